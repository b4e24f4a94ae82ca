#include "app/widgets/reload_pacer.h"

#include <algorithm>

ReloadPacer::ReloadPacer(std::function<void()> reload, QObject* parent, int longestMs, int gapMs)
    : QObject(parent)
    , m_reload(std::move(reload))
    , m_longestMs(longestMs)
    , m_gapMs(gapMs)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may run a gap short
    connect(&m_timer, &QTimer::timeout, this, &ReloadPacer::fire);
}

qint64 ReloadPacer::nextEarliest(qint64 startMs, qint64 endMs, int gapMs)
{
    const qint64 cost = std::max<qint64>(0, endMs - startMs);
    const qint64 byCost = endMs + kCostShare * cost;
    return std::max(startMs + gapMs, std::min(byCost, std::max(endMs, startMs + kLongestGapMs)));
}

void ReloadPacer::request(int quietMs)
{
    const qint64 now = m_clock.elapsed();
    if (quietMs <= 0) {
        if (!m_atOnceDueMs)
            m_atOnceDueMs = now;
    } else {
        if (!m_debouncedDueMs)
            m_firstMs = now;
        m_debouncedDueMs = std::min(m_firstMs + m_longestMs, now + quietMs);
    }
    schedule();
}

void ReloadPacer::reloadTook(qint64 costMs)
{
    const qint64 now = m_clock.elapsed();
    m_earliestMs = std::max(m_earliestMs, nextEarliest(now - costMs, now, m_gapMs));
    if (m_timer.isActive())
        schedule();
}

void ReloadPacer::schedule()
{
    std::optional<qint64> due;
    for (const auto& d : { m_atOnceDueMs, m_debouncedDueMs })
        if (d)
            due = due ? std::min(*due, *d) : *d;
    if (!due) {
        m_timer.stop();
        return;
    }
    const qint64 at = std::max(*due, m_earliestMs);
    m_timer.start(int(std::max<qint64>(0, at - m_clock.elapsed())));
}

void ReloadPacer::fire()
{
    const qint64 start = m_clock.elapsed();
    // What was due is answered by this reload (whole milliseconds: one early counts); what is
    // still waiting keeps its time.
    if (m_atOnceDueMs && *m_atOnceDueMs <= start + 1)
        m_atOnceDueMs.reset();
    if (m_debouncedDueMs && *m_debouncedDueMs <= start + 1)
        m_debouncedDueMs.reset();
    m_earliestMs = start + m_gapMs;
    // The reload may delete the screen, and this pacer with it.
    QPointer<ReloadPacer> self(this);
    m_reload();
    if (!self)
        return;
    m_earliestMs = std::max(m_earliestMs, nextEarliest(start, m_clock.elapsed(), m_gapMs));
    schedule();
}
