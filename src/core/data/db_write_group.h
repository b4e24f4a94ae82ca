#pragma once

#include <QObject>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// Group commit: writes that arrive close together share one durable transaction.
//
// A joined write does not run at once: it waits for the end of the event loop's current turn
// (when the ready sockets have been read; on a disk whose commits are slow, up to
// kMaxGatherMs for more) or until the group holds kMaxGroupSize writes. Then the whole group
// runs in one transaction, each write in its own savepoint, and commits once. A write that
// throws takes back its own savepoint only; a commit that fails takes back the whole group, and
// every write of it learns so. No other code runs while a group is written: it runs
// synchronously, start to commit, in one call, and never inside someone else's transaction.
//
// A write learns its outcome from its DbWriteTicket only after the commit that holds it has
// returned; actions it registers with afterCommit() (events, tickets, log lines) run then,
// and never for a write that was taken back. The same holds outside a group: an action waits
// for the outermost DBHelper::Transaction open when it is registered.

// What a joined write learns once its group has ended.
class DbWriteTicket : public QObject
{
    Q_OBJECT
public:
    bool isEnded() const { return m_ended; }
    // Committed: its writes are on disk. Otherwise failure() says why (its own exception, or
    // the group's failed commit).
    bool isCommitted() const { return m_ended && !m_failure; }
    bool failedInCommit() const { return m_failedInCommit; }
    std::exception_ptr failure() const { return m_failure; }

signals:
    void ended();

private:
    friend class DbWriteGroup;
    bool m_ended = false;
    bool m_failedInCommit = false;
    std::exception_ptr m_failure;
};

class DbWriteGroup
{
public:
    static constexpr int kMaxGroupSize = 64;
    static constexpr int kMaxGatherMs = 2;

    // Queues `work` for the next group. The work must not wait (no co_await).
    static std::shared_ptr<DbWriteTicket> join(std::function<void()> work);
    // Runs `action` once the writes made so far are in the file: after the commit of the
    // outermost transaction (a group's, or any DBHelper::Transaction), dropped when that
    // transaction or a savepoint opened after it is taken back. With none open: now.
    static void afterCommit(std::function<void()> action);
    // Writes the waiting group now (no-op when none waits).
    static void flush();
    // Inside a work: runs `part` in a savepoint of its own. When it returns false or throws,
    // its writes and the actions it registered with afterCommit() are taken back (what it
    // threw goes on), and the rest of the work stands: a write refused after it began keeps
    // its answer, not its writes.
    static void runPart(const std::function<bool()>& part);
    static bool inGroup();
    static int waiting();

    // Groups committed so far and the size of the last one, for tests and benchmarks.
    static quint64 groupsCommitted();
    static int lastGroupSize();

    // Test seam: runs inside each group's transaction right before its commit; what it does
    // to the transaction (or throws) decides the commit, as a disk or constraint fault would.
    static void setBeforeCommitForTest(std::function<void()> hook);

    // For DBHelper::Transaction: the actions waiting when it begins (its mark); those registered
    // since a mark, dropped when it is taken back; all of them, run when the outermost commits.
    static std::size_t actionsWaiting();
    static void dropActionsFrom(std::size_t mark);
    static void runActionsCommitted();

private:
    static void arm();
};
