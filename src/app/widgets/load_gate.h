#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

// One load at a time, for screens whose loads are triggered from several places (a timer,
// push events, a pull to refresh) and would otherwise overlap, the one finishing last
// deciding what shows. A trigger during a load marks the screen dirty and exactly one more
// load follows that load, however many triggers came meanwhile.
//
// The load shows its own result and its own failure; an exception that escapes it is
// logged and ends that load. Give the gate the screen as parent: the load is not started
// again once the gate is gone.
class LoadGate : public QObject
{
    Q_OBJECT
public:
    LoadGate(std::function<QCoro::Task<void>()> load, QObject* parent);

    // Starts a load now, or marks a running one dirty.
    void trigger();
    // Starts a load on the next turn of the event loop, so triggers delivered together (a
    // burst of pushed events) share one load even when the load itself does not wait.
    void triggerSoon();
    // From a trigger until the last load it caused has ended.
    bool isLoading() const { return m_running || m_scheduled; }
    // Loads started so far.
    int loadsStarted() const { return m_started; }
    // Ends when the running load, and the one more it may owe, has ended; at once when none
    // runs. The running load itself ends the wait, so it also ends when the gate and its
    // screen go away meanwhile (awaiting the finished signal would then wait for ever); the
    // waiter finds its screen gone.
    QCoro::Task<void> untilDone() const;

signals:
    // A load ended and none follows: what the screen shows is current.
    void finished();

private:
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> load);

    std::function<QCoro::Task<void>()> m_load;
    std::optional<QCoro::Task<void>> m_run; // the latest load's run
    bool m_running = false;
    bool m_dirty = false;
    bool m_scheduled = false;
    int m_started = 0;
};
