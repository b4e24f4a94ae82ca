#include "core/data/db_write_group.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_stamp.h"
#include "core/utils/app_logger.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <utility>

namespace
{

struct Entry {
    std::function<void()> work;
    std::shared_ptr<DbWriteTicket> ticket;
    std::vector<std::function<void()>> after;
};

std::vector<Entry> s_waiting;
Entry* s_current = nullptr; // the write running inside a group
QTimer* s_timer = nullptr;
quint64 s_groups = 0;
int s_lastSize = 0;
std::function<void()> s_beforeCommit;
QElapsedTimer s_firstJoin; // since the first write of the waiting group
qint64 s_lastCommitUs = 0; // how long the disk took for the last commit
// Actions waiting for the outermost transaction's commit, in the order they were registered.
std::vector<std::function<void()>> s_pending;

void runLogged(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& ex) {
        AppLogger::error(QStringLiteral("提交后处理失败"), {}, QString::fromUtf8(ex.what()));
    }
}

// How long a group may wait for more writes: half of what a commit costs, at most
// kMaxGatherMs. A quick disk commits at once; on a slow one (a flush of several
// milliseconds) the writes that come in meanwhile share the commit instead of queueing
// behind it.
int gatherMs()
{
    return int(std::min<qint64>(DbWriteGroup::kMaxGatherMs, s_lastCommitUs / 2000));
}

} // namespace

std::shared_ptr<DbWriteTicket> DbWriteGroup::join(std::function<void()> work)
{
    auto ticket = std::make_shared<DbWriteTicket>();
    if (s_waiting.empty())
        s_firstJoin.start();
    s_waiting.push_back({ std::move(work), ticket, {} });
    if (int(s_waiting.size()) >= kMaxGroupSize && !DbWrites::inTransaction())
        flush();
    else
        arm();
    return ticket;
}

void DbWriteGroup::arm()
{
    // A zero timer fires once the loop has handled what is ready now: the requests read in
    // this turn, and those that arrived while the last group was committing, write together.
    if (!s_timer) {
        s_timer = new QTimer();
        s_timer->setSingleShot(true);
        s_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(s_timer, &QTimer::timeout, [] { flush(); });
    }
    if (!s_timer->isActive())
        s_timer->start(int(std::max<qint64>(0, gatherMs() - s_firstJoin.elapsed())));
}

void DbWriteGroup::afterCommit(std::function<void()> action)
{
    if (DbWrites::inTransaction())
        s_pending.push_back(std::move(action));
    else
        action();
}

std::size_t DbWriteGroup::actionsWaiting()
{
    return s_pending.size();
}

void DbWriteGroup::dropActionsFrom(std::size_t mark)
{
    if (s_pending.size() > mark)
        s_pending.erase(s_pending.begin() + std::ptrdiff_t(mark), s_pending.end());
}

void DbWriteGroup::runActionsCommitted()
{
    // Taken first: an action may open a transaction of its own.
    const std::vector<std::function<void()>> actions = std::exchange(s_pending, {});
    for (const auto& action : actions)
        runLogged(action);
}

void DbWriteGroup::runPart(const std::function<bool()>& part)
{
    // Its savepoint takes back the actions registered inside it with its writes.
    DBHelper::Transaction own;
    if (part())
        own.commit();
}

bool DbWriteGroup::inGroup()
{
    return s_current != nullptr;
}
int DbWriteGroup::waiting()
{
    return int(s_waiting.size());
}
quint64 DbWriteGroup::groupsCommitted()
{
    return s_groups;
}
int DbWriteGroup::lastGroupSize()
{
    return s_lastSize;
}
void DbWriteGroup::setBeforeCommitForTest(std::function<void()> hook)
{
    s_beforeCommit = std::move(hook);
}

void DbWriteGroup::flush()
{
    if (s_waiting.empty() || s_current)
        return;
    // Someone holds a transaction open (a nested loop inside it): never write into it, and
    // never commit its half-done work. Try again on the next turn.
    if (DbWrites::inTransaction()) {
        arm();
        return;
    }
    std::vector<Entry> group;
    group.swap(s_waiting);
    std::exception_ptr commitFailure;
    try {
        DBHelper::Transaction tx;
        for (Entry& e : group) {
            s_current = &e;
            const std::size_t mark = actionsWaiting();
            try {
                DBHelper::Transaction own;
                e.work();
                own.commit();
                // The write's actions wait with its ticket, to go out in the writes' order.
                e.after.assign(std::make_move_iterator(s_pending.begin() + std::ptrdiff_t(mark)),
                    std::make_move_iterator(s_pending.end()));
                dropActionsFrom(mark);
            } catch (...) {
                e.ticket->m_failure = std::current_exception();
                e.after.clear();
            }
            s_current = nullptr;
        }
        if (s_beforeCommit)
            s_beforeCommit();
        QElapsedTimer commitTime;
        commitTime.start();
        tx.commit();
        s_lastCommitUs = commitTime.nsecsElapsed() / 1000;
    } catch (...) {
        s_current = nullptr;
        commitFailure = std::current_exception();
    }
    if (!commitFailure) {
        ++s_groups;
        s_lastSize = int(group.size());
    }
    for (Entry& e : group) {
        if (commitFailure && !e.ticket->m_failure) {
            e.ticket->m_failure = commitFailure;
            e.ticket->m_failedInCommit = true;
        }
        e.ticket->m_ended = true;
    }
    // Outcomes go out in the order the writes came.
    for (Entry& e : group) {
        if (!e.ticket->m_failure) {
            for (const auto& action : e.after)
                runLogged(action);
        }
        emit e.ticket->ended();
    }
}
