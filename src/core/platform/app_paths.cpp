/*
 * Works out the station's folders afresh on each call, from the executable's folder, the working
 * directory and the user's documents folder. The data, backups and update folders hang off
 * exeDir(), while configDir() prefers the working folder and falls back to the executable's.
 * configProblem() examines the folder configDir() picked and only reports; ensureDir() alone
 * creates anything. The setters fill one shared set of overrides with no lock around it, so they
 * belong before other threads ask for paths.
 */
#include "core/platform/app_paths.h"

#include "core/utils/app_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace
{
// An empty string means no override, so a setter given one restores the real folder.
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
    // applicationDirPath() needs the application object; a call made before it exists gets the
    // current directory instead.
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
    // exists() follows links and is false for one whose target is gone, so isSymLink() is asked as
    // well: a broken link still counts as present.
    const QString work = workDir() + QStringLiteral("/config");
    // One that exists in the working folder is used even when it cannot be read: start-up
    // warns about it rather than quietly reading another.
    if (QFileInfo::exists(work) || QFileInfo(work).isSymLink())
        return work;
    const QString beside = exeDir() + QStringLiteral("/config");
    return QFileInfo(beside).isDir() ? beside : work;
}

QString AppPaths::configProblem()
{
    const QString dir = configDir();
    const QFileInfo info(dir);
    // An absent folder is a normal set-up and gives no warning; a dangling link goes on to the
    // next check.
    if (!info.exists() && !info.isSymLink())
        return {};
    // Listing a folder takes the read permission, opening the files in it takes the execute one.
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return QStringLiteral("配置文件夹无法读取，密钥等设置将使用内置默认值: ") + dir;
    QStringList unreadable;
    // System: links whose target is gone are listed too.
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.exists() && !entry.isFile())
            continue; // a pipe or a device: nothing the station reads, and opening may block
        QFile file(entry.filePath());
        // Opening is the test itself. A dangling link passes the check above, fails here and is
        // listed.
        if (!file.open(QIODevice::ReadOnly))
            unreadable << entry.filePath();
    }
    if (unreadable.isEmpty())
        return {};
    return QStringLiteral("配置文件无法读取，将使用内置默认值: ") + unreadable.join(QStringLiteral(", "));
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
    // mkpath() also succeeds when the folder is already there.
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
