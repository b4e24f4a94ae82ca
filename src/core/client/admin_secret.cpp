#include "core/client/admin_secret.h"

#include "core/platform/app_paths.h"
#include "core/utils/app_logger.h"

#include <QFile>

QString AdminSecret::filePath()
{
    return AppPaths::configDir() + QStringLiteral("/admin_secret.txt");
}

namespace
{
QString fileText()
{
    QFile f(AdminSecret::filePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(f.readAll()).trimmed();
    // Whoever can read the secret can act as administrator on every station: the file is
    // kept to its owner, as the installer may have left it readable by all.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser);
    if (!text.isEmpty() && (f.permissions() & others) != QFileDevice::Permissions()
        && !f.setPermissions(ownerOnly))
        AppLogger::warning(QStringLiteral("Cannot restrict admin secret file"),
            { { QStringLiteral("path"), QStringLiteral("config/admin_secret.txt") } });
    return text;
}
} // namespace

QString AdminSecret::current()
{
    const QString text = fileText();
    return text.isEmpty() ? kDeploymentDefault : text;
}

bool AdminSecret::usingDefault()
{
    return fileText().isEmpty();
}
