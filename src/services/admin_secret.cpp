/*
 * Reads the admin secret from its file on every call, so an edit counts from the next call; a
 * missing, unreadable or blank file gives kDeploymentDefault.
 */
#include "services/admin_secret.h"

#include "platform/app_paths.h"

#include <QFile>

QString AdminSecret::filePath() { return AppPaths::configDir() + QStringLiteral("/admin_secret.txt"); }

namespace {
QString fileText()
{
    QFile f(AdminSecret::filePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}
} // namespace

QString AdminSecret::current()
{
    const QString text = fileText();
    return text.isEmpty() ? kDeploymentDefault : text;
}

bool AdminSecret::usingDefault() { return fileText().isEmpty(); }
