#include "core/data/db_checkpoint.h"
#include "core/data/db_handle.h"

#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

// After a checkpoint that could not copy the whole log (a reader still needs part of it), the
// next one comes soon while the copies make progress (the loop's reads are short) and backs off
// up to this while they make none (a backup's reader holds its snapshot for many seconds).
constexpr int kLongestRetryMs = 100;
// Under a steady stream of commits the copy, started by a commit, may never catch up with the
// log's end before the next commit begins, so the log would never start over. Past this length
// (64 MB of 4 KB pages), a copy that caught up is followed at once by a restart of the log. It
// gives up at once when a writer or a reader is in the way, but when it gets the write lock it
// holds it while it copies what came in between, with its flushes: the station's next commit
// waits that long. Rare enough at this length not to show in the phones' p99; at 16 MB it did.
constexpr int kRestartFrames = 16 * DbCheckpointer::kPages;

std::atomic<int> s_idleMs { DbCheckpointer::kIdleMs };
std::atomic<quint64> s_checkpoints { 0 };
std::atomic<quint64> s_truncations { 0 };
std::atomic<quint64> s_asked { 0 };

// Shared by the loop's commit hook and the worker. Heap-held and freed only after the worker
// is joined; the mutex guards the flags and the worker's handle, never a checkpoint.
struct Worker {
    std::mutex m;
    std::condition_variable wake;
    bool stop = false;
    bool wanted = false;
    sqlite3* db = nullptr; // the worker's connection, while it is open
    std::atomic<bool> asked { false }; // a request is on its way: commits need not take the lock
    std::atomic<quint64> commits { 0 };
    std::thread thread;
};

Worker* s_worker = nullptr;
sqlite3* s_loopDb = nullptr;

// Failures are told on the loop (the logger is the loop's), once per kind.
void tellOnLoop(const QString& message, int code)
{
    static std::atomic<int> lastCode { 0 };
    if (lastCode.exchange(code) == code)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [message, code] {
                AppLogger::warning(
                    message, { { QStringLiteral("code"), code } }, QString::fromUtf8(sqlite3_errstr(code)));
            },
            Qt::QueuedConnection);
}

// Runs on the loop after each commit of the station's connection; `pages` is the log's length.
int onCommit(void* arg, sqlite3*, const char*, int pages)
{
    auto* w = static_cast<Worker*>(arg);
    w->commits.fetch_add(1, std::memory_order_relaxed);
    if (pages >= DbCheckpointer::kPages && !w->asked.exchange(true)) {
        s_asked.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(w->m);
        w->wanted = true;
        w->wake.notify_one();
    }
    return SQLITE_OK;
}

struct Outcome {
    bool whole = false; // the whole log is in the file now
    int logFrames = 0;
    int copied = 0;
};

Outcome checkpoint(sqlite3* db, int mode)
{
    Outcome o;
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", mode, &o.logFrames, &o.copied);
    s_checkpoints.fetch_add(1, std::memory_order_relaxed);
    // BUSY: another checkpoint, or a reader or writer in the way of a restart; next time.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_INTERRUPT)
        tellOnLoop(QStringLiteral("数据库检查点失败"), rc);
    o.whole = rc == SQLITE_OK && o.copied >= o.logFrames;
    return o;
}

void run(Worker* w)
{
    std::unique_lock<std::mutex> lock(w->m);
    bool truncateWhenQuiet = false;
    quint64 commitsSeen = 0;
    Clock::time_point quietUntil;
    int lastCopied = -1;
    int retryMs = 1;
    while (!w->stop) {
        if (w->wanted) {
            w->wanted = false;
            w->asked.store(false);
            lock.unlock();
            Outcome o = checkpoint(w->db, SQLITE_CHECKPOINT_PASSIVE);
            if (o.whole && o.logFrames >= kRestartFrames)
                o = checkpoint(w->db, SQLITE_CHECKPOINT_RESTART);
            lock.lock();
            truncateWhenQuiet = true;
            commitsSeen = w->commits.load();
            quietUntil = Clock::now() + std::chrono::milliseconds(s_idleMs.load());
            if (o.whole) {
                retryMs = 1;
            } else {
                // Not all of it: again soon, sooner while the copies move on.
                retryMs = o.copied != lastCopied ? 1 : std::min(retryMs * 2, kLongestRetryMs);
                w->wanted = true;
                w->wake.wait_for(lock, std::chrono::milliseconds(retryMs), [w] { return w->stop; });
            }
            lastCopied = o.copied;
            continue;
        }
        if (!truncateWhenQuiet) {
            w->wake.wait(lock, [w] { return w->stop || w->wanted; });
            continue;
        }
        if (w->wake.wait_until(lock, quietUntil, [w] { return w->stop || w->wanted; }))
            continue;
        const quint64 commits = w->commits.load();
        if (commits != commitsSeen) {
            commitsSeen = commits;
            quietUntil = Clock::now() + std::chrono::milliseconds(s_idleMs.load());
            continue;
        }
        lock.unlock();
        // No busy handler on this connection: a writer or a reader in the way makes it give up
        // at once instead of holding the write lock while it waits.
        if (checkpoint(w->db, SQLITE_CHECKPOINT_TRUNCATE).whole)
            s_truncations.fetch_add(1, std::memory_order_release);
        lock.lock();
        truncateWhenQuiet = false;
    }
    sqlite3* db = w->db;
    w->db = nullptr;
    lock.unlock();
    sqlite3_close_v2(db);
}

} // namespace

void DbCheckpointer::attach(const QSqlDatabase& handle, const QString& path)
{
    detach();
    sqlite3* loopDb = sqliteHandleOf(handle);
    if (!loopDb)
        return;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        AppLogger::warning(QStringLiteral("检查点连接无法打开, 由写入连接自行检查点"),
            { { QStringLiteral("path"), path } }, QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return;
    }
    // The copy into the file is flushed as the station's commits are.
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    auto* w = new Worker;
    w->db = db;
    w->thread = std::thread(run, w);
    s_worker = w;
    s_loopDb = loopDb;
    // Replaces the automatic checkpoint of the station's connection.
    sqlite3_wal_hook(loopDb, onCommit, w);
}

void DbCheckpointer::detach()
{
    Worker* w = s_worker;
    if (!w)
        return;
    if (s_loopDb)
        sqlite3_wal_hook(s_loopDb, nullptr, nullptr);
    s_loopDb = nullptr;
    s_worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(w->m);
        w->stop = true;
        if (w->db)
            sqlite3_interrupt(w->db);
        w->wake.notify_one();
    }
    w->thread.join();
    delete w;
}

bool DbCheckpointer::isRunning()
{
    return s_worker != nullptr;
}

quint64 DbCheckpointer::truncationsRun()
{
    return s_truncations.load(std::memory_order_acquire);
}

quint64 DbCheckpointer::checkpointsRun()
{
    return s_checkpoints.load();
}

quint64 DbCheckpointer::copiesAsked()
{
    return s_asked.load(std::memory_order_relaxed);
}

void DbCheckpointer::setIdleMsForTest(int ms)
{
    s_idleMs.store(ms);
}

void DbCheckpointer::foldAtClose(const QSqlDatabase& handle, bool fold)
{
    if (sqlite3* db = sqliteHandleOf(handle))
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, fold ? 0 : 1, nullptr);
}

QString DbCheckpointer::foldNow(const QSqlDatabase& handle)
{
    sqlite3* db = sqliteHandleOf(handle);
    if (!db)
        return QStringLiteral("SQLite 句柄不可用");
    int logFrames = 0;
    int copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied);
    if (rc != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(db));
    // A file not in log mode answers -1 for both: nothing to fold.
    if (logFrames >= 0 && copied < logFrames)
        return QStringLiteral("日志未能全部并入（%1/%2 页）").arg(copied).arg(logFrames);
    return {};
}
