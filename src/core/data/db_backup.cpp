// Backup, restore and reset of the database file as a whole.
#include "core/data/db_helper.h"

#include "core/data/db_handle.h"
#include "core/data/db_own_files_p.h"
#include "core/data/db_page_copy_p.h"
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
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

using DbOwnFiles::copyWithSides;
using DbOwnFiles::removeWithSides;
using DbOwnFiles::renameOver;

// Backup copies under way on worker threads: their files in backups/ are not leftovers.
std::atomic<int> s_copiesRunning { 0 };

// Tables every file of any version holds; a file without them is not one of ours.
const QStringList kBaseTables { QStringLiteral("dishes"), QStringLiteral("tables_info"),
    QStringLiteral("orders"), QStringLiteral("order_items"), QStringLiteral("members"),
    QStringLiteral("inventory"), QStringLiteral("employees") };

// Moves a database file and its side files, replacing those at the target. False when the
// main file could not be moved; then nothing was moved. A side file that cannot follow is
// deleted: a stale log left beside another file would be replayed into it.
bool moveWithSides(const QString& from, const QString& to)
{
    if (QFile::exists(from) && !renameOver(from, to))
        return false;
    for (const QString& s : DbOwnFiles::kSides) {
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
    int version = 0;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(path);
        if (!h.open()) {
            *why = h.lastError().text();
        } else {
            QSqlQuery q(h);
            if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
                *why = QStringLiteral("文件无法读取: ") + q.lastError().text();
            } else if (q.value(0).toString() != QLatin1String("ok")) {
                *why = QStringLiteral("文件已损坏: ") + q.value(0).toString();
            } else if (q.finish(), !DbSchemaCheck::readVersion(q, &version)) {
                *why = q.lastError().text();
            } else {
                // A file at version 0 (a dump carries no version, nor does one below 0) is judged
                // by what it holds.
                if (version > DBHelper::kSchemaVersion) {
                    *why = QStringLiteral("文件来自更新版本的程序（版本 %1，本程序为 %2）")
                               .arg(version)
                               .arg(DBHelper::kSchemaVersion);
                } else {
                    // Names as the engine compares them: "MEMBERS" is the members table.
                    QStringList tables;
                    if (q.exec(QStringLiteral(
                            "SELECT lower(name) FROM sqlite_master WHERE lower(type) = 'table'"))) {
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
                        *why = QStringLiteral("缺少表: ") + missing.join(QStringLiteral(", "));
                }
            }
            q.finish();
            h.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}
// Folds a copied file's log into it: the last connection to close checkpoints the log and
// removes it. False with why when a log is left.
bool foldLog(const QString& path, QString* why)
{
    if (!QFile::exists(path + QStringLiteral("-wal")))
        return true;
    const QString name = QStringLiteral("orvanta_restore_fold");
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(path);
        if (!h.open()) {
            *why = h.lastError().text();
        } else {
            QSqlQuery q(h);
            if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")))
                *why = q.lastError().text();
            q.finish();
            h.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (why->isEmpty() && QFileInfo(path + QStringLiteral("-wal")).size() > 0)
        *why = QStringLiteral("日志未能并入");
    if (why->isEmpty())
        QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    return why->isEmpty();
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
// opened beside it. Runs on the copying thread: a name of backups/ under way is no file a
// manager chose, so it asks nothing of the restore's state.
void removePartial(const QString& temp)
{
    for (const QString& f : DbOwnFiles::withSides(temp))
        QFile::remove(f);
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
    struct Running {
        Running() { ++s_copiesRunning; }
        ~Running() { --s_copiesRunning; }
    } running;
    const QString temp = target + DbOwnFiles::kPart;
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

// An image of the file page by page, for a file kept to show what it held: VACUUM INTO writes
// the schema anew and leaves out rows whose type is spelt otherwise than the engine spells it.
QString copyDatabasePages(const QString& live, const QString& target)
{
    const QString temp = target + DbOwnFiles::kPart;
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

QString DBHelper::restoreRefusal()
{
    return s_refusal;
}

DBHelper::RestoreCopy::~RestoreCopy()
{
    if (m_copy.isEmpty())
        return;
    const DbOwnFiles::ChosenFile chosen(m_chosen);
    removeWithSides(m_copy);
}

DBHelper::RestoreCopy::RestoreCopy(RestoreCopy&& other) noexcept
    : m_chosen(std::move(other.m_chosen))
    , m_copy(std::exchange(other.m_copy, QString()))
    , m_refusal(std::move(other.m_refusal))
{
}

DBHelper::RestoreCopy& DBHelper::RestoreCopy::operator=(RestoreCopy&& other) noexcept
{
    if (this != &other) {
        RestoreCopy gone(std::move(*this));
        m_chosen = std::move(other.m_chosen);
        m_copy = std::exchange(other.m_copy, QString());
        m_refusal = std::move(other.m_refusal);
    }
    return *this;
}

QString DBHelper::restoredText(const QString& chosen)
{
    // The backup's time is its file's (a link's target's), as the page's list shows it.
    const QFileInfo f(DbOwnFiles::fileBehind(chosen));
    return QStringLiteral("数据库已从备份恢复: %1（备份时间 %2）")
        .arg(chosen, f.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

DBHelper::RestoreCopy DBHelper::copyForRestore(const QString& path)
{
    RestoreCopy out;
    out.m_chosen = path;
    s_refusal.clear();
    const auto refuse = [&out](const QString& why) -> RestoreCopy {
        out.m_refusal = why;
        s_refusal = why;
        return std::move(out);
    };
    try {
        const QString live = dbPath();
        const QString source = DbOwnFiles::fileBehind(path);
        const QFileInfo src(source);
        if (path.isEmpty())
            return refuse(QStringLiteral("没有选择文件"));
        if (!src.exists())
            return refuse(QStringLiteral("所选文件不存在: ") + path);
        if (!src.isFile())
            return refuse(QStringLiteral("所选的不是文件: ") + path);
        if (!src.isReadable())
            return refuse(QStringLiteral("所选文件无法读取（没有读取权限）: ") + path);
        // The live file under any name (a symbolic or a hard link) would be restored onto itself.
        if (DbOwnFiles::sameFile(path, live))
            return refuse(
                QStringLiteral("所选文件就是本站正在使用的数据库文件 %1，不能用它恢复自己").arg(live));
        if (!hasSqliteHeader(source))
            return refuse(QStringLiteral("所选文件不是数据库文件（可能是文本或其他文件）: ") + path);
        // The manager's file is only read, whatever its name: one that an interrupted step of the
        // program left (".restore", ".import") is no leftover now, nor is its log, and the
        // restore's own files take other names than it.
        const DbOwnFiles::ChosenFile chosen(path);

        // A private copy is judged: the live database stays open and untouched until the copy is
        // known to be good, and the chosen file is never opened in place, which would give it
        // side files of its own.
        AppPaths::ensureDir(AppPaths::dataDir());
        removeLeftovers(path);
        const QString copy = DbOwnFiles::freeName(live + DbOwnFiles::kRestoreCopy);
        removeWithSides(copy);
        if (!copyWithSides(path, copy)) {
            removeWithSides(copy);
            return refuse(QStringLiteral("无法把所选文件复制到数据文件夹 ") + AppPaths::dataDir());
        }
        QString why;
        if (!foldLog(copy, &why) || !isUsableDatabase(copy, &why)) {
            // What the file holds beside the program's tables says more than the engine's error
            // it causes (an index of a collation this program lacks fails every read).
            // A later program's file is refused for its version alone.
            const bool later = why.startsWith(QStringLiteral("文件来自更新版本的程序"));
            const QStringList problems
                = why.isEmpty() || later ? QStringList() : DbSchemaCheck::problemsOf(copy);
            AppLogger::warning(QStringLiteral("恢复文件不可用"), { { QStringLiteral("reason"), why } });
            removeWithSides(copy);
            return refuse(problems.isEmpty() ? QStringLiteral("文件不能作为本程序的数据库恢复: ") + why
                                             : problems.join(QStringLiteral("；")));
        }
        // Only what the program itself creates: a trigger, a view or a foreign index would run
        // or be kept inside every later write. A file that only spells the program's names
        // otherwise, or keeps its id counters in rows the engine reads one way and another
        // reader another, is taken: the open that ends the restore imports it as a start would.
        const DbSchemaCheck::Plan plan = DbSchemaCheck::planOf(copy);
        if (!plan.isEmpty() && !plan.onlyMendedByImport()) {
            AppLogger::warning(QStringLiteral("恢复文件含有程序不创建的内容, 未恢复"),
                { { QStringLiteral("path"), path },
                    { QStringLiteral("reason"), plan.problems.join(QStringLiteral("；")) } });
            removeWithSides(copy);
            return refuse(plan.problems.join(QStringLiteral("；")));
        }
        // What the checks left beside the copy (a reader's log index) is not the new file's.
        for (const QString& side : DbOwnFiles::kSides)
            QFile::remove(copy + side);
        out.m_copy = copy;
        return out;
    } catch (const std::exception& e) {
        return refuse(QStringLiteral("无法读取所选文件: ") + errorText(e));
    }
}

bool DBHelper::putInPlace(RestoreCopy& restore)
{
    s_refusal = restore.refusal();
    if (!restore.usable())
        return false;
    const QString copy = std::exchange(restore.m_copy, QString());
    const DbOwnFiles::ChosenFile chosen(restore.chosen());
    const auto fail = [](const QString& why) {
        s_refusal = why;
        return false;
    };
    try {
        const QString live = dbPath();
        // The current file is kept as a copy beside it, its log included, and the checked file
        // then takes its name in one rename: there is never a moment without a database file.
        const QString old = DbOwnFiles::freeName(live + DbOwnFiles::kKeptBeforeRestore);
        closeDb();
        removeWithSides(old);
        if (QFile::exists(live) && !copyWithSides(live, old)) {
            removeWithSides(old);
            removeWithSides(copy);
            try {
                init();
            } catch (const std::exception&) {
            }
            return fail(QStringLiteral("无法在数据文件夹 %1 中保存当前数据库文件的副本，未恢复")
                            .arg(AppPaths::dataDir()));
        }
        try {
            if (s_fault == MaintenanceFault::RestoreAfterSetAside)
                throw AppError(QStringLiteral("恢复测试故障"));
            // The old file's log must not be replayed into the new one.
            for (const QString& side : DbOwnFiles::kSides) {
                QFile::remove(live + side);
                if (QFile::exists(live + side))
                    throw AppError(QStringLiteral("无法移走 ") + live + side);
            }
            for (const QString& side : DbOwnFiles::kSides)
                QFile::remove(copy + side);
            if (!renameOver(copy, live))
                throw AppError(QStringLiteral("无法放置恢复文件 ") + live);
            init(); // migrates an older file; carries the id counters past the rows' ids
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
            return fail(QStringLiteral("恢复未完成，已放回原数据库文件: ") + errorText(e));
        }
    } catch (const std::exception& e) {
        removeWithSides(copy);
        return fail(QStringLiteral("恢复未完成: ") + errorText(e));
    }
}

bool DBHelper::restoreDatabase(const QString& path)
{
    RestoreCopy copy = copyForRestore(path);
    return putInPlace(copy);
}

QString DBHelper::setAsideDamaged()
{
    const QString live = dbPath();
    const QString dirPath = AppPaths::backupsDir();
    const QFileInfo dirInfo(dirPath);
    if (dirInfo.exists() && !dirInfo.isDir())
        throw AppError(
            QStringLiteral("备份文件夹 %1 不是文件夹（同名的文件挡住了它），损坏的数据库文件无法保存到那里。"
                           "请移走或改名这个文件后再恢复。")
                .arg(dirPath));
    if (!QDir().mkpath(dirPath))
        throw AppError(QStringLiteral(
            "无法创建备份文件夹 %1，损坏的数据库文件无法保存到那里。请检查这个文件夹的写入权限。")
                           .arg(dirPath));
    const QString stem = QDir(dirPath).filePath(
        QStringLiteral("orvanta_%1_%2")
            .arg(DbOwnFiles::kDamagedMark, Clock::now().toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    // A name that is free with every side: two set-asides in one second keep both.
    QString target;
    for (int n = 1; target.isEmpty(); ++n) {
        const QString name
            = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".db");
        bool free = true;
        for (const QString& f : DbOwnFiles::withSides(name))
            free = free && !QFileInfo(f).exists() && !QFileInfo(f).isSymLink();
        if (free)
            target = name;
    }
    if (!copyWithSides(live, target))
        throw AppError(QStringLiteral(
            "损坏的数据库文件无法复制到备份文件夹 %1（可能没有写入权限，或磁盘已满）。请先处理好再恢复。")
                           .arg(dirPath));
    AppLogger::warning(QStringLiteral("损坏的数据库文件已保存到备份文件夹"),
        { { QStringLiteral("from"), live }, { QStringLiteral("to"), target } });
    return target;
}

QString DBHelper::putBackRestoreLeftover()
{
    const QString live = dbPath();
    if (QFile::exists(live))
        return {};
    // A restore stopped between its steps: the data that was live is kept as ".old"; the
    // checked new file waits as ".restore". The data that was live goes back first.
    for (const QString& suffix : { DbOwnFiles::kKeptBeforeRestore, DbOwnFiles::kRestoreCopy }) {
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

QStringList DBHelper::removeLeftovers(const QString& keep)
{
    const QString live = dbPath();
    QStringList removed;
    // Without the live file nothing is sure of what is left: the manager decides.
    if (!QFileInfo(live).isFile())
        return removed;
    QStringList names;
    for (const QString& step :
        { DbOwnFiles::kRestoreCopy, DbOwnFiles::kImportNew, DbOwnFiles::kImportSource }) {
        for (const QString& name : DbOwnFiles::namesOf(live + step))
            names << DbOwnFiles::withSides(name);
    }
    // Copies under way of a restore's copy and of the data kept before it; the data kept
    // itself (".old") stays: it is what was live before the last restore.
    for (const QString& copied : { DbOwnFiles::kRestoreCopy, DbOwnFiles::kKeptBeforeRestore }) {
        for (const QString& name : DbOwnFiles::namesOf(live + copied)) {
            // With whatever the engine made beside a copy under way ("orvanta.db.restore.part-wal").
            for (const QString& side : QStringList { QString() } + DbOwnFiles::kSidesWithData)
                names << DbOwnFiles::withSides(name + side + DbOwnFiles::kPart);
        }
    }
    if (s_copiesRunning.load() == 0) {
        static const QRegularExpression part(DbOwnFiles::kBackupPartPattern);
        const QDir backups(AppPaths::backupsDir());
        for (const QString& name : backups.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (part.match(name).hasMatch())
                names << backups.filePath(name);
        }
    }
    const DbOwnFiles::ChosenFile kept(keep);
    for (const QString& name : std::as_const(names)) {
        const QFileInfo f(name);
        // Only files of the program's naming; never a folder, nor the file being restored or a
        // side of it.
        if (!f.isFile() || f.isSymLink() || DbOwnFiles::isChosen(name))
            continue;
        if (QFile::remove(name))
            removed << name;
    }
    if (!removed.isEmpty())
        AppLogger::info(QStringLiteral("已删除中断的复制、恢复或导入留下的文件"),
            { { QStringLiteral("files"), removed.join(QLatin1Char(',')) } });
    return removed;
}

void DBHelper::resetDatabase()
{
    const QString live = dbPath();
    closeDb();
    if (s_fault != MaintenanceFault::ResetDelete)
        removeWithSides(live);
    // Reopening an undeleted file would look like a reset while every order is still there.
    if (QFile::exists(live)) {
        init();
        throw AppError(QStringLiteral("重置失败: 无法删除数据库文件"));
    }
    init();
}
