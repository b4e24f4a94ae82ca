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

void ReloadPacer::request(int quietMs)
{
    const qint64 now = m_clock.elapsed();
    const bool pending = m_timer.isActive();
    if (!pending) {
        m_firstMs = now;
        m_urgent = false;
    }
    qint64 due = std::min(m_firstMs + m_longestMs, now + std::max(0, quietMs));
    due = std::max(due, m_lastRunMs + m_gapMs);
    if (pending && (m_urgent || quietMs <= 0))
        due = std::min(due, m_dueMs);
    m_urgent = m_urgent || quietMs <= 0;
    m_dueMs = due;
    m_timer.start(int(std::max<qint64>(0, due - now)));
}

void ReloadPacer::fire()
{
    m_lastRunMs = m_clock.elapsed();
    m_urgent = false;
    m_reload();
}
