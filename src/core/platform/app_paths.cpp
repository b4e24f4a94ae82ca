#include "core/platform/app_paths.h"

#include "core/utils/app_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace
{
struct Overrides {
    QString exe, work, documents;
};
Overrides& ov()
{
    static Overrides o;
    return o;
}
} // namespace

QString AppPaths::exeDir()
{
    if (!ov().exe.isEmpty())
        return ov().exe;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString AppPaths::dataDir()
{
    return exeDir() + QStringLiteral("/data");
}
QString AppPaths::backupsDir()
{
    return exeDir() + QStringLiteral("/backups");
}
QString AppPaths::updateDir()
{
    return exeDir() + QStringLiteral("/update");
}

QString AppPaths::workDir()
{
    return ov().work.isEmpty() ? QDir::currentPath() : ov().work;
}
QString AppPaths::configDir()
{
    return workDir() + QStringLiteral("/config");
}

QString AppPaths::documentsDir()
{
    if (!ov().documents.isEmpty())
        return ov().documents;
    QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return d.isEmpty() ? QDir::homePath() : d;
}

QString AppPaths::tempDir()
{
    return QDir::tempPath();
}

QString AppPaths::ensureDir(const QString& path)
{
    if (!QDir().mkpath(path))
        throw AppError(QStringLiteral("无法创建文件夹: ") + path);
    return path;
}

void AppPaths::setRoot(const QString& root)
{
    ov().exe = root;
    ov().work = root;
    ov().documents = root + QStringLiteral("/documents");
}
void AppPaths::setExeDir(const QString& dir)
{
    ov().exe = dir;
}
void AppPaths::setWorkDir(const QString& dir)
{
    ov().work = dir;
}
void AppPaths::setDocumentsDir(const QString& dir)
{
    ov().documents = dir;
}
void AppPaths::reset()
{
    ov() = {};
}
