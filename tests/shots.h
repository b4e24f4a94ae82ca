#pragma once

// With ORVANTA_SHOTS set to a folder, the screens and dialogs a test shows are saved there as
// pictures, to be looked at.
#include <QString>
#include <QWidget>

namespace shots
{
inline void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace shots
