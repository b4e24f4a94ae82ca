// Backup, restore and reset of the database file as a whole.
#include "core/data/db_helper.h"

#include "core/data/db_handle.h"
#include "core/data/db_schema_check.h"
#include "core/data/db_write_group.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace
{
DBHelper::MaintenanceFault s_fault = DBHelper::MaintenanceFault::None;
QString s_refusal;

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

// Copies a database file and its log to `to` (a temporary name first, so that `to` is
// complete or absent). False when any part could not be copied.
bool copyWithSides(const QString& from, const QString& to)
{
    for (const QString& s : QStringList { QString(), QStringLiteral("-wal") }) {
        if (!s.isEmpty() && !QFile::exists(from + s))
            continue;
        const QString part = to + s + QStringLiteral(".part");
        QFile::remove(part);
        if (!QFile::copy(from + s, part) || !renameOver(part, to + s)) {
            QFile::remove(part);
            return false;
        }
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

namespace
{
// "<backups>/orvanta_backup_yyyyMMdd_HHmmss.db", one clock reading for the whole name.
QString newBackupPath()
{
    const QDateTime now = Clock::now();
    const QString name
        = QStringLiteral("orvanta_backup_%1.db").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss")));
    return QDir(DBHelper::getBackupDirectory()).filePath(name);
}

// Writes waiting for their group belong in the copy.
void flushWaitingWrites()
{
    if (DBHelper::isOpen() && DbWriteGroup::waiting() > 0 && !DbWriteGroup::inGroup())
        DbWriteGroup::flush();
}

// A copy that stopped half-way leaves nothing behind: the file and whatever the engine
// opened beside it.
void removePartial(const QString& temp)
{
    QFile::remove(temp);
    for (const char* s : { "-journal", "-wal", "-shm" })
        QFile::remove(temp + QLatin1String(s));
}

// While a copy is written, sends what it has written so far to the disk a little at a time,
// one piece on its way at once, each held back while the station commits. Otherwise the
// whole copy (gigabytes of a large file) sits in memory until its final flush, that flush
// fills the disk's queue for seconds, and every commit of the station, each of which waits
// for its own flush, waits behind it: phones wait for their orders.
class PacedWriteBack
{
public:
    explicit PacedWriteBack(const QString& path)
        : m_path(QFile::encodeName(path))
    {
    }
    ~PacedWriteBack()
    {
#ifdef __linux__
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    PacedWriteBack(const PacedWriteBack&) = delete;
    PacedWriteBack& operator=(const PacedWriteBack&) = delete;

    // Installed as the connection's progress handler: runs on the copying thread.
    static int step(void* self)
    {
        static_cast<PacedWriteBack*>(self)->writeBack();
        return 0; // never stops the copy
    }

private:
    // Small enough that a commit arriving while a piece is on its way waits well under a
    // millisecond behind it (2 MB pieces held the station's commits at 2-5 ms).
    static constexpr qint64 kChunk = 256 * 1024;
    // Commits come in bursts (a group per turn of the station's loop): a piece goes in a gap
    // this long after the last one...
    static constexpr qint64 kGapUs = 300;
    // ...and a station committing without pause still lets the copy on a piece this often.
    static constexpr int kMaxHoldMs = 5;

    static void holdForCommits()
    {
        QElapsedTimer held;
        held.start();
        while (DBHelper::usSinceCommit() < kGapUs && held.elapsed() < kMaxHoldMs)
            QThread::usleep(250);
    }

    void writeBack()
    {
#ifdef __linux__
        if (m_fd < 0 && (m_fd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC)) < 0)
            return;
        struct stat st {
        };
        if (::fstat(m_fd, &st) != 0)
            return;
        while (qint64(st.st_size) - m_written >= kChunk) {
            holdForCommits();
            ::sync_file_range(m_fd, m_written, kChunk,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            m_written += kChunk;
        }
#endif
    }

    QByteArray m_path;
    int m_fd = -1;
    qint64 m_written = 0;
};

// The copying thread's own disk requests go behind the station's: a commit's flush is served
// before the copy's next write. Restored afterwards, as pool threads are reused.
class BackgroundDiskPriority
{
public:
    BackgroundDiskPriority()
    {
#ifdef __linux__
        m_old = int(::syscall(SYS_ioprio_get, kWhoThread, 0));
        if (m_old >= 0)
            ::syscall(SYS_ioprio_set, kWhoThread, 0, kIdleClass << kClassShift);
#endif
    }
    ~BackgroundDiskPriority()
    {
#ifdef __linux__
        if (m_old >= 0)
            ::syscall(SYS_ioprio_set, kWhoThread, 0, m_old);
#endif
    }
    BackgroundDiskPriority(const BackgroundDiskPriority&) = delete;
    BackgroundDiskPriority& operator=(const BackgroundDiskPriority&) = delete;

private:
    // The kernel's values; the C library has no header for them.
    static constexpr int kWhoThread = 1;
    static constexpr int kClassShift = 13;
    static constexpr int kIdleClass = 3;
    int m_old = -1;
};

// Copies the live file to `target` through a read-only connection of its own, so it may run
// on any thread. VACUUM INTO writes a consistent image of everything committed, the
// write-ahead log included, while the station goes on writing; it refuses an existing target,
// hence the temporary name and the rename over the final one. Answers what failed, "" on success.
QString copyDatabase(const QString& live, const QString& target)
{
    const QString temp = target + QStringLiteral(".part");
    removePartial(temp);
    QString error;
    const QString name = QStringLiteral("orvanta_backup_") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(live);
        h.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1")
                                .arg(DBHelper::kOpenBusyTimeoutMs));
        if (!h.open()) {
            error = h.lastError().text();
        } else {
            const BackgroundDiskPriority lowPriority;
            PacedWriteBack writeBack(temp);
            sqlite3* handle = sqliteHandleOf(h);
            if (handle)
                sqlite3_progress_handler(handle, 4096, &PacedWriteBack::step, &writeBack);
            QSqlQuery q(h);
            q.prepare(QStringLiteral("VACUUM INTO ?"));
            q.bindValue(0, temp);
            if (!q.exec()) {
                const QSqlError e = q.lastError();
                error = e.databaseText().isEmpty() ? e.text() : e.databaseText();
            }
            q.finish();
            if (handle)
                sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (error.isEmpty() && !renameOver(temp, target))
        error = QStringLiteral("%1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
    if (!error.isEmpty())
        removePartial(temp);
    return error;
}
} // namespace

namespace
{
// An image of the file page by page, for a file kept to show what it held: VACUUM INTO writes
// the schema anew and leaves out rows whose type is spelt otherwise than the engine spells it.
QString copyPages(const QString& live, const QString& target)
{
    const QString temp = target + QStringLiteral(".part");
    removePartial(temp);
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(live).constData(), &from, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(from, DBHelper::kOpenBusyTimeoutMs);
        rc = sqlite3_open_v2(
            QFile::encodeName(temp).constData(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
        if (!b) {
            rc = sqlite3_errcode(to);
        } else {
            rc = sqlite3_backup_step(b, -1);
            const int finished = sqlite3_backup_finish(b);
            rc = rc == SQLITE_DONE ? finished : rc;
        }
    }
    QString error = rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close(to);
    sqlite3_close(from);
    if (error.isEmpty() && !renameOver(temp, target))
        error = QStringLiteral("%1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
    if (!error.isEmpty())
        removePartial(temp);
    return error;
}
} // namespace

QString DBHelper::backupDatabase()
{
    const QString live = dbPath();
    if (!QFileInfo(live).isFile())
        throw AppError(QStringLiteral("数据库文件不存在: ") + live);
    const QString target = newBackupPath();
    flushWaitingWrites();
    const QString error = copyDatabase(live, target);
    if (!error.isEmpty())
        throw AppError(error); // the notice adds "备份失败: "
    return target;
}

// The work and its future are locals: g++ 12 mishandles temporaries inside a co_await expression.
QCoro::Task<QString> DBHelper::backupLater()
{
    const QString live = dbPath();
    if (!QFileInfo(live).isFile())
        throw AppError(QStringLiteral("数据库文件不存在: ") + live);
    const QString target = newBackupPath();
    flushWaitingWrites();
    AppLogger::info(QStringLiteral("开始备份数据库"), { { QStringLiteral("path"), target } });
    const auto work = [live, target] { return copyDatabase(live, target); };
    QFuture<QString> future = QtConcurrent::run(work);
    const QString error = co_await future;
    if (!error.isEmpty()) {
        AppLogger::warning(QStringLiteral("备份失败"), { { QStringLiteral("path"), target } }, error);
        throw AppError(error);
    }
    AppLogger::info(QStringLiteral("备份完成"), { { QStringLiteral("path"), target } });
    co_return target;
}

namespace
{
DBHelper::ForeignCodeRemoval s_lastRemoval;

QString engineText(const QSqlError& e)
{
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}

QString quotedName(const QString& name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}
} // namespace

QStringList DBHelper::ForeignCodeRemoval::describe() const
{
    if (!any())
        return {};
    QStringList out;
    out << (copy.isEmpty() ? QStringLiteral("原文件未能复制: ") + copyError
                           : QStringLiteral("原文件已复制到: ") + copy);
    if (!dropped.isEmpty())
        out << QStringLiteral("已删除: ") + dropped.join(QStringLiteral("、"));
    if (!kept.isEmpty())
        out << QStringLiteral("未能删除: ") + kept.join(QStringLiteral("、"));
    // The values the file computed are kept as plain values, which the owner can now edit.
    if (!rebuilt.isEmpty())
        out << QStringLiteral("已按程序的定义重建（原有数值保留，可修改）: ")
                + rebuilt.join(QStringLiteral("、"));
    if (!notRebuilt.isEmpty())
        out << QStringLiteral("未能重建: ") + notRebuilt.join(QStringLiteral("、"));
    return out;
}

DBHelper::ForeignCodeRemoval DBHelper::lastForeignCodeRemoval()
{
    return s_lastRemoval;
}

namespace
{
bool schemaRowExists(QSqlDatabase& handle, qint64 rowid)
{
    QSqlQuery q(handle);
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE rowid = ?"));
    q.addBindValue(rowid);
    return !q.exec() || !q.next() || q.value(0).toLongLong() > 0;
}

// Drops one trigger or view; "" when its row is gone from sqlite_master, else why it stays.
// The engine's DROP deletes the row by the name its SQL text gives and by the type in lower
// case (a view's: by its table name, which is its own name): a row spelt otherwise would stay
// and be loaded again at the next open. So the row is first spelt as the engine reads it.
QString dropCodeObject(QSqlDatabase& handle, const DbSchemaCheck::CodeObject& o)
{
    const bool trigger = o.type == QLatin1String("trigger");
    const QString name = o.createdName.isEmpty() ? o.name : o.createdName;
    QSqlQuery q(handle);
    q.exec(QStringLiteral("SAVEPOINT drop_code_object"));
    QString why;
    if (!trigger && name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) {
        // The engine refuses to drop a view of a name it reserves: the row goes by itself, the
        // schema's version moves on as a drop moves it (every connection reads the schema
        // again) and this connection forgets the view at once.
        q.exec(QStringLiteral("PRAGMA writable_schema = ON"));
        q.prepare(QStringLiteral("DELETE FROM sqlite_master WHERE rowid = ?"));
        q.addBindValue(o.rowid);
        bool ok = q.exec() && q.exec(QStringLiteral("PRAGMA schema_version")) && q.next();
        const qint64 version = ok ? q.value(0).toLongLong() : 0;
        q.finish();
        ok = ok && q.exec(QStringLiteral("PRAGMA schema_version = %1").arg(version + 1));
        if (!ok)
            why = engineText(q.lastError());
        q.exec(QStringLiteral("PRAGMA writable_schema = RESET"));
        if (why.isEmpty() && schemaRowExists(handle, o.rowid))
            why = QStringLiteral("删除后仍在文件中");
        if (!why.isEmpty()) {
            q.exec(QStringLiteral("ROLLBACK TO drop_code_object"));
            q.exec(QStringLiteral("PRAGMA writable_schema = RESET"));
        }
        q.exec(QStringLiteral("RELEASE drop_code_object"));
        return why;
    }
    if (!o.createdName.isEmpty()) {
        q.exec(QStringLiteral("PRAGMA writable_schema = ON"));
        q.prepare(trigger
                ? QStringLiteral("UPDATE sqlite_master SET type = 'trigger', name = ? WHERE rowid = ?")
                : QStringLiteral("UPDATE sqlite_master SET type = 'view', name = ?, tbl_name = ? "
                                 "WHERE rowid = ?"));
        q.addBindValue(name);
        if (!trigger)
            q.addBindValue(name);
        q.addBindValue(o.rowid);
        if (!q.exec())
            why = engineText(q.lastError());
        q.exec(QStringLiteral("PRAGMA writable_schema = OFF"));
    }
    if (why.isEmpty()
        && !q.exec(
            (trigger ? QStringLiteral("DROP TRIGGER ") : QStringLiteral("DROP VIEW ")) + quotedName(name)))
        why = engineText(q.lastError());
    if (why.isEmpty() && schemaRowExists(handle, o.rowid))
        why = QStringLiteral("删除后仍在文件中");
    if (!why.isEmpty())
        q.exec(QStringLiteral("ROLLBACK TO drop_code_object"));
    q.exec(QStringLiteral("RELEASE drop_code_object"));
    return why;
}

// Rebuilds a table of the program whose columns the file computes with the program's own
// definition, every row's values copied as they read now; "" on success, else why not.
// Foreign keys are off (the caller's job: the switch is ignored inside a transaction) and the
// old table is renamed the legacy way, so the tables that refer to it keep their references.
QString rebuildTable(QSqlDatabase& handle, const DbSchemaCheck::ComputedTable& t)
{
    if (t.createSql.isEmpty())
        return QStringLiteral("没有程序的定义");
    const QString old = t.table + QStringLiteral("_before_rebuild");
    QStringList columns;
    for (const QString& c : t.columnsKept)
        columns << quotedName(c);
    const QString list = columns.join(QStringLiteral(", "));
    QStringList steps {
        QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quotedName(t.table), quotedName(old)), t.createSql,
        QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
            .arg(quotedName(t.table), list, quotedName(old))
    };
    // Ids are never reused: the old table's sequence goes on.
    QSqlQuery q(handle);
    if (q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'")) && q.next()) {
        const QString newName = QStringLiteral("'")
            + QString(t.table).replace(QLatin1Char('\''), QStringLiteral("''")) + QStringLiteral("'");
        const QString oldName = QStringLiteral("'")
            + QString(old).replace(QLatin1Char('\''), QStringLiteral("''")) + QStringLiteral("'");
        steps << QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT %1, 0 WHERE NOT EXISTS "
                                "(SELECT 1 FROM sqlite_sequence WHERE name = %1)")
                     .arg(newName)
              << QStringLiteral("UPDATE sqlite_sequence SET seq = MAX(seq, IFNULL((SELECT seq FROM "
                                "sqlite_sequence WHERE name = %2), 0)) WHERE name = %1")
                     .arg(newName, oldName);
    }
    q.finish();
    steps << QStringLiteral("DROP TABLE ") + quotedName(old);
    steps << t.indexSql;

    q.exec(QStringLiteral("SAVEPOINT rebuild_table"));
    q.exec(QStringLiteral("PRAGMA legacy_alter_table = ON"));
    QString why;
    for (const QString& sql : steps) {
        if (!q.exec(sql)) {
            why = engineText(q.lastError());
            break;
        }
    }
    q.exec(QStringLiteral("PRAGMA legacy_alter_table = OFF"));
    if (!why.isEmpty())
        q.exec(QStringLiteral("ROLLBACK TO rebuild_table"));
    q.exec(QStringLiteral("RELEASE rebuild_table"));
    return why;
}
} // namespace

DBHelper::ForeignCodeRemoval DBHelper::removeForeignCode(QSqlDatabase& handle, QSqlError* notLocked)
{
    ForeignCodeRemoval r;
    s_lastRemoval = r;
    const QList<DbSchemaCheck::CodeObject> foreign = DbSchemaCheck::foreignCode(handle);
    const QList<DbSchemaCheck::ComputedTable> computed = DbSchemaCheck::computedOwnTables(handle);
    if (foreign.isEmpty() && computed.isEmpty())
        return r;

    // One transaction, begun first: no other program changes the file between the copy and the
    // drops, a stop half-way leaves all of them for the next open, and a file held elsewhere is
    // neither copied nor opened (the open fails as busy and is tried again).
    QSqlQuery q(handle);
    if (!computed.isEmpty())
        q.exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    const auto keysBackOn = [&q, &computed] {
        if (!computed.isEmpty())
            q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    };
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *notLocked = q.lastError();
        keysBackOn();
        return r;
    }
    // The file as it was, for whoever needs to see what was in it. Dropped even when it cannot
    // be copied (a full disk): the triggers must not run; their names are in the warning.
    const QString live = dbPath();
    const QString target = QDir(getBackupDirectory())
                               .filePath(QStringLiteral("orvanta_before_removing_foreign_code_%1.db")
                                             .arg(Clock::now().toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    r.copyError = copyPages(live, target);
    if (r.copyError.isEmpty())
        r.copy = target;

    QList<DbSchemaCheck::CodeObject> gone;
    for (const DbSchemaCheck::CodeObject& o : foreign) {
        const bool trigger = o.type == QLatin1String("trigger");
        const QString what = (trigger ? QStringLiteral("触发器 ") : QStringLiteral("视图 ")) + o.name;
        const QString why = dropCodeObject(handle, o);
        if (why.isEmpty()) {
            r.dropped << what;
            gone << o;
        } else {
            r.kept << what + QStringLiteral("（") + why + QStringLiteral("）");
        }
    }
    for (const DbSchemaCheck::ComputedTable& t : computed) {
        const QString what = QStringLiteral("表 ") + t.table;
        const QString why = rebuildTable(handle, t);
        if (why.isEmpty())
            r.rebuilt << what;
        else
            r.notRebuilt << what + QStringLiteral("（") + why + QStringLiteral("）");
    }
    if (!q.exec(QStringLiteral("COMMIT"))) {
        const QString why = engineText(q.lastError());
        q.exec(QStringLiteral("ROLLBACK"));
        for (const QString& what : std::exchange(r.dropped, {}))
            r.kept << what + QStringLiteral("（") + why + QStringLiteral("）");
        for (const QString& what : std::exchange(r.rebuilt, {}))
            r.notRebuilt << what + QStringLiteral("（") + why + QStringLiteral("）");
        gone.clear();
    }
    keysBackOn();
    q.finish();

    // Only what the file read back no longer holds counts as done.
    const QList<DbSchemaCheck::CodeObject> left = DbSchemaCheck::foreignCode(handle);
    for (const DbSchemaCheck::CodeObject& o : gone) {
        const bool stays = std::any_of(left.cbegin(), left.cend(), [&o](const DbSchemaCheck::CodeObject& l) {
            return l.type == o.type
                && (l.name.compare(o.name, Qt::CaseInsensitive) == 0
                    || (!o.createdName.isEmpty() && l.name.compare(o.createdName, Qt::CaseInsensitive) == 0));
        });
        if (!stays)
            continue;
        const QString what
            = (o.type == QLatin1String("trigger") ? QStringLiteral("触发器 ") : QStringLiteral("视图 "))
            + o.name;
        r.dropped.removeAll(what);
        r.kept << what + QStringLiteral("（删除后仍在文件中）");
    }
    if (!r.rebuilt.isEmpty()) {
        for (const DbSchemaCheck::ComputedTable& t : DbSchemaCheck::computedOwnTables(handle)) {
            const QString what = QStringLiteral("表 ") + t.table;
            if (r.rebuilt.removeAll(what) > 0)
                r.notRebuilt << what + QStringLiteral("（重建后仍由文件计算）");
        }
    }
    AppLogger::warning(QStringLiteral("数据库含有程序不创建的内容, 已处理"),
        { { QStringLiteral("copy"), r.copy.isEmpty() ? r.copyError : r.copy },
            { QStringLiteral("dropped"), r.dropped.join(QLatin1Char(',')) },
            { QStringLiteral("kept"), r.kept.join(QLatin1Char(',')) },
            { QStringLiteral("rebuilt"), r.rebuilt.join(QLatin1Char(',')) },
            { QStringLiteral("not_rebuilt"), r.notRebuilt.join(QLatin1Char(',')) } });
    return s_lastRemoval = r;
}

QString DBHelper::restoreRefusal()
{
    return s_refusal;
}

bool DBHelper::restoreDatabase(const QString& path)
{
    s_refusal.clear();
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
        // Only what the program itself creates: a trigger, a view or a foreign index would run
        // or be kept inside every later write.
        const QStringList problems = DbSchemaCheck::problemsOf(copy);
        if (!problems.isEmpty()) {
            s_refusal = problems.join(QStringLiteral("；"));
            AppLogger::warning(QStringLiteral("恢复文件含有程序不创建的内容, 未恢复"),
                { { QStringLiteral("path"), path }, { QStringLiteral("reason"), s_refusal } });
            removeWithSides(copy);
            return false;
        }

        // The current file is kept as a copy beside it, its log included, and the checked file
        // then takes its name in one rename: there is never a moment without a database file.
        const QString old = live + QStringLiteral(".old");
        closeDb();
        removeWithSides(old);
        if (!copyWithSides(live, old)) {
            removeWithSides(old);
            removeWithSides(copy);
            init();
            return false;
        }
        try {
            if (s_fault == MaintenanceFault::RestoreAfterSetAside)
                throw AppError(QStringLiteral("恢复测试故障"));
            // The old file's log must not be replayed into the new one.
            for (const QString& side : kSideSuffixes) {
                QFile::remove(live + side);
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
            // The kept copy goes back over whatever is there, again in one rename.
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

QString DBHelper::putBackRestoreLeftover()
{
    const QString live = dbPath();
    if (QFile::exists(live))
        return {};
    // A restore stopped between its steps: the data that was live is kept as ".old"; the
    // checked new file waits as ".restore". The data that was live goes back first.
    for (const QString& suffix : { QStringLiteral(".old"), QStringLiteral(".restore") }) {
        const QString left = live + suffix;
        QString why;
        if (!QFileInfo(left).isFile() || !hasSqliteHeader(left) || !isUsableDatabase(left, &why))
            continue;
        if (!moveWithSides(left, live))
            continue;
        AppLogger::warning(QStringLiteral("数据库文件缺失, 已放回恢复留下的文件"),
            { { QStringLiteral("from"), left }, { QStringLiteral("path"), live } });
        return QStringLiteral("数据库文件缺失，已放回上次恢复留下的文件: ") + left;
    }
    return {};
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
