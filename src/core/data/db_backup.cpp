// Backup, restore and reset of the database file as a whole.
#include "core/data/db_helper.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
DBHelper::MaintenanceFault s_fault = DBHelper::MaintenanceFault::None;

const QStringList kSideSuffixes { QStringLiteral("-wal"), QStringLiteral("-shm") };

// Tables every file of any version holds; a file without them is not one of ours.
const QStringList kBaseTables { QStringLiteral("dishes"), QStringLiteral("tables_info"),
    QStringLiteral("orders"), QStringLiteral("order_items"), QStringLiteral("members"),
    QStringLiteral("inventory"), QStringLiteral("employees") };

// POSIX rename replaces an existing target in one step; QFile::rename refuses one.
bool renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void removeWithSides(const QString& path)
{
    QFile::remove(path);
    for (const QString& s : kSideSuffixes)
        QFile::remove(path + s);
}

// Moves a database file and its side files, replacing those at the target. False when the
// main file could not be moved; then nothing was moved. A side file that cannot follow is
// deleted: a stale log left beside another file would be replayed into it.
bool moveWithSides(const QString& from, const QString& to)
{
    if (QFile::exists(from) && !renameOver(from, to))
        return false;
    for (const QString& s : kSideSuffixes) {
        QFile::remove(to + s);
        if (QFile::exists(from + s) && !renameOver(from + s, to + s))
            QFile::remove(from + s);
    }
    return true;
}

bool hasSqliteHeader(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(16);
    return head.startsWith("SQLite format 3");
}

// Opens a candidate file on a connection of its own and checks that it is a sound database
// of ours at a version this program can open. The connection is gone afterwards.
bool isUsableDatabase(const QString& path, QString* why)
{
    const QString name = QStringLiteral("orvanta_restore_check");
    bool ok = false;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(path);
        if (!h.open()) {
            *why = h.lastError().text();
        } else {
            QSqlQuery q(h);
            if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
                *why = QStringLiteral("quick_check: ") + q.lastError().text();
            } else if (q.value(0).toString() != QLatin1String("ok")) {
                *why = QStringLiteral("quick_check: ") + q.value(0).toString();
            } else if (q.finish(), !q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
                *why = q.lastError().text();
            } else {
                const int version = q.value(0).toInt();
                q.finish();
                if (version < 1 || version > DBHelper::kSchemaVersion) {
                    *why = QStringLiteral("user_version %1").arg(version);
                } else {
                    QStringList tables;
                    if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
                        while (q.next())
                            tables << q.value(0).toString();
                    }
                    QStringList missing;
                    for (const QString& t : kBaseTables) {
                        if (!tables.contains(t))
                            missing << t;
                    }
                    if (missing.isEmpty())
                        ok = true;
                    else
                        *why = QStringLiteral("missing tables: ") + missing.join(QLatin1Char(','));
                }
            }
            q.finish();
            h.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}
} // namespace

void DBHelper::setMaintenanceFaultForTest(MaintenanceFault fault)
{
    s_fault = fault;
}

QString DBHelper::getBackupDirectory()
{
    return AppPaths::ensureDir(AppPaths::backupsDir());
}

QString DBHelper::backupDatabase()
{
    // One clock reading for the whole name.
    const QDateTime now = Clock::now();
    const QString live = dbPath();
    if (!QFileInfo(live).isFile())
        throw AppError(QStringLiteral("数据库文件不存在: ") + live);
    const QString dir = getBackupDirectory();
    const QString name
        = QStringLiteral("orvanta_backup_%1.db").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString target = QDir(dir).filePath(name);
    const QString temp = target + QStringLiteral(".part");
    QFile::remove(temp);
    // VACUUM INTO writes a consistent image of everything committed, the write-ahead log
    // included, while the handle stays open; it refuses an existing target, hence the
    // temporary name and the rename over the final one.
    try {
        exec(QStringLiteral("VACUUM INTO ?"), { temp });
    } catch (const std::exception& e) {
        QFile::remove(temp);
        throw AppError(errorText(e)); // the notice adds "备份失败: "
    }
    if (!renameOver(temp, target)) {
        const QString err = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        throw AppError(QStringLiteral("%1: %2").arg(target, err));
    }
    return target;
}

bool DBHelper::restoreDatabase(const QString& path)
{
    try {
        const QString live = dbPath();
        const QFileInfo src(path);
        if (path.isEmpty() || !src.isFile() || !hasSqliteHeader(path))
            return false;
        const QFileInfo liveInfo(live);
        // Restoring the live file onto itself would destroy it, whatever the spelling.
        if (liveInfo.exists() && src.canonicalFilePath() == liveInfo.canonicalFilePath())
            return false;

        // Check a private copy first: the live database stays open and untouched until the
        // copy is known to be good.
        AppPaths::ensureDir(AppPaths::dataDir());
        const QString copy = live + QStringLiteral(".restore");
        removeWithSides(copy);
        if (!QFile::copy(path, copy)) {
            QFile::remove(copy);
            return false;
        }
        QString why;
        if (!isUsableDatabase(copy, &why)) {
            AppLogger::warning(QStringLiteral("恢复文件不可用"), { { QStringLiteral("reason"), why } });
            removeWithSides(copy);
            return false;
        }

        const QString old = live + QStringLiteral(".old");
        closeDb();
        removeWithSides(old);
        if (!moveWithSides(live, old)) {
            removeWithSides(copy);
            init();
            return false;
        }
        try {
            if (s_fault == MaintenanceFault::RestoreAfterSetAside)
                throw AppError(QStringLiteral("恢复测试故障"));
            for (const QString& side : kSideSuffixes) {
                if (QFile::exists(live + side))
                    throw AppError(QStringLiteral("无法移走 ") + live + side);
            }
            if (!renameOver(copy, live))
                throw AppError(QStringLiteral("无法放置恢复文件"));
            init(); // migrates an older file
            return true;
        } catch (const std::exception& e) {
            AppLogger::warning(
                QStringLiteral("恢复失败, 还原原数据库"), { { QStringLiteral("error"), errorText(e) } });
            closeDb();
            removeWithSides(copy);
            removeWithSides(live);
            moveWithSides(old, live);
            try {
                init();
            } catch (const std::exception&) {
            }
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}

void DBHelper::resetDatabase()
{
    const QString live = dbPath();
    closeDb();
    if (s_fault != MaintenanceFault::ResetDelete) {
        QFile::remove(live);
        for (const QString& s :
            { QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") })
            QFile::remove(live + s);
    }
    // Reopening an undeleted file would look like a reset while every order is still there.
    if (QFile::exists(live)) {
        init();
        throw AppError(QStringLiteral("重置失败: 无法删除数据库文件"));
    }
    init();
}
