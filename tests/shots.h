#pragma once

// With ORVANTA_SHOTS set to a folder, the screens and dialogs a test shows are saved there as
// pictures, to be looked at. A window is saved with its open dialogs over it, as a person sees
// it.
#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace shots
{
inline void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVANTA_SHOTS");
    if (dir.isEmpty())
        return;
    QPixmap picture = w->grab();
    if (w->isWindow()) {
        QPainter painter(&picture);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(top);
            if (dialog && dialog->isVisible() && dialog->parentWidget()
                && dialog->parentWidget()->window() == w)
                painter.drawPixmap(w->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->grab());
        }
    }
    picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace shots
