#include "core/platform/clock.h"

namespace {
std::optional<QDateTime>& fixedNow()
{
    static std::optional<QDateTime> t;
    return t;
}
} // namespace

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
}
void Clock::reset() { fixedNow().reset(); }
