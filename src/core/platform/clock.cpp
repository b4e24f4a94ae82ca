#include "core/platform/clock.h"

#include <QElapsedTimer>

namespace
{
std::optional<QDateTime>& fixedNow()
{
    static std::optional<QDateTime> t;
    return t;
}
qint64& monotonicOffset()
{
    static qint64 offset = 0;
    return offset;
}

// While a test holds the wall clock, the monotonic one stands still too and moves only with
// advance(); setting the wall clock again does not move it.
std::optional<qint64>& frozenMonotonic()
{
    static std::optional<qint64> t;
    return t;
}

qint64 realMonotonic()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Starts well above zero, so "no time yet" (0) is never a reading.
    return started.elapsed() + monotonicOffset() + 1000000000LL;
}
} // namespace

qint64 Clock::monotonicMs()
{
    return frozenMonotonic() ? *frozenMonotonic() : realMonotonic();
}

QDateTime Clock::now()
{
    return fixedNow() ? *fixedNow() : QDateTime::currentDateTime();
}
// No local-time conversion on the fast path: it reads the zone file on every call.
qint64 Clock::nowMs()
{
    return fixedNow() ? fixedNow()->toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}
QString Clock::toIso(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}
QString Clock::nowIso()
{
    return toIso(now());
}
void Clock::setNow(const QDateTime& fixed)
{
    if (!frozenMonotonic())
        frozenMonotonic() = realMonotonic();
    fixedNow() = fixed;
}
void Clock::advance(qint64 ms)
{
    if (!fixedNow())
        setNow(QDateTime::currentDateTime());
    *fixedNow() = fixedNow()->addMSecs(ms);
    *frozenMonotonic() += ms;
}
void Clock::reset()
{
    fixedNow().reset();
    if (frozenMonotonic()) {
        // Never backwards: the real clock resumes from where the held one stood.
        const qint64 held = *frozenMonotonic();
        frozenMonotonic().reset();
        if (realMonotonic() < held)
            monotonicOffset() += held - realMonotonic();
    }
}
