#include "core/platform/clock.h"

#include <QElapsedTimer>

namespace {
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
} // namespace

qint64 Clock::monotonicMs()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Starts well above zero, so "no time yet" (0) is never a real reading.
    return started.elapsed() + monotonicOffset() + 1000000000LL;
}

QDateTime Clock::now() { return fixedNow() ? *fixedNow() : QDateTime::currentDateTime(); }
// No local-time conversion on the fast path: it reads the zone file on every call.
qint64 Clock::nowMs() { return fixedNow() ? fixedNow()->toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch(); }
QString Clock::toIso(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }
QString Clock::nowIso() { return toIso(now()); }
void Clock::setNow(const QDateTime& fixed) { fixedNow() = fixed; }
void Clock::advance(qint64 ms)
{
    if (!fixedNow())
        fixedNow() = QDateTime::currentDateTime();
    *fixedNow() = fixedNow()->addMSecs(ms);
    monotonicOffset() += ms;
}
void Clock::reset() { fixedNow().reset(); }
