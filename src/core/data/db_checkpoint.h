#pragma once

#include <QSqlDatabase>
#include <QString>

// WAL checkpoints off the event loop.
//
// SQLite's automatic checkpoint runs inside the commit that takes the log past 1,000 pages,
// on the committing connection: the loop's. It copies the log into the file and flushes the
// file there; while a backup's reader holds its snapshot it can copy nothing, and after the
// backup it copies everything at once, all while the loop waits.
//
// Instead, the loop's connection only signals: a commit that leaves the log at kPages or more
// wakes a worker thread, which checkpoints on a connection of its own. Its checkpoints are
// PASSIVE: they copy what no reader still needs and never wait for, nor block, a writer. Only a
// log grown long under a steady stream of commits is started over, which may hold the write
// lock for a moment (see the worker). Once no commit has come for kIdleMs after a checkpoint,
// the worker truncates the log, if no reader uses it and no writer holds the file at that
// moment (it never waits for either), so the log file does not stay at its largest size.
//
// A checkpoint-only worker: it changes no rows, it only moves committed pages from the log
// into the file; durability is the commit's, as before.
class DbCheckpointer
{
public:
    static constexpr int kPages = 1000;
    static constexpr int kIdleMs = 1000;

    // After the station's connection opened the file read-write: its commits hand the log to
    // the worker. When the worker's connection cannot be opened, the connection keeps SQLite's
    // own automatic checkpoint.
    static void attach(const QSqlDatabase& handle, const QString& path);
    // Before that connection closes or the file is moved away: stops the worker and closes its
    // connection. A checkpoint under way is interrupted; the log still holds what it did not
    // copy.
    static void detach();
    static bool isRunning();

    // Checkpoints the worker has run (passive and truncating), for tests and benchmarks.
    static quint64 checkpointsRun();
    // Commits that found the log at kPages or more and woke the worker (one while it is still
    // asked counts once), for tests and benchmarks.
    static quint64 copiesAsked();
    // Truncations of the log the worker has made. Each moves the file's `PRAGMA data_version`
    // for every other connection, though no row changed.
    static quint64 truncationsRun();
    // Whether closing `handle` folds its log into the file, as SQLite does when the last
    // connection closes. The open holds it back until it serves the file: a file it refuses or
    // cannot serve keeps its log and its main file as they were found.
    static void foldAtClose(const QSqlDatabase& handle, bool fold);
    // Folds the whole log into the file and empties it now, waiting (the connection's busy
    // time) for readers and writers of other programs; "" or the engine's text.
    static QString foldNow(const QSqlDatabase& handle);
    // Test seam: how long the station must be quiet before the log is truncated.
    static void setIdleMsForTest(int ms);
};
