#include "core/platform/clock.h"
#include "core/platform/clock_text.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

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
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The zone's offset from UTC at an instant. Converting to local time asks the C library, which
// looks at TZ and the zone file (a stat of /etc/localtime) each time; a phone order asks the
// clock several times. One reading holds for its whole UTC second (offsets change only at
// whole seconds); the next second, or a new TZ value, reads it again, so a change of the
// station's zone shows within a second. Per thread: worker threads ask the clock too.
int offsetSecondsAt(qint64 epochMs)
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local int offset = 0;
    thread_local std::string tz;
    thread_local bool tzSet = false;
    const qint64 s = floorDiv(epochMs, 1000);
    const char* env = std::getenv("TZ");
    const bool envSame = env ? (tzSet && tz == env) : !tzSet;
    if (s != second || !envSame) {
        offset = QDateTime::fromMSecsSinceEpoch(s * 1000, Qt::LocalTime).offsetFromUtc();
        second = s;
        tzSet = env != nullptr;
        tz = env ? env : "";
    }
    return offset;
}

struct LocalParts {
    int year, month, day, hour, minute, second, msec;
};

LocalParts localParts(qint64 epochMs)
{
    const qint64 local = epochMs + qint64(offsetSecondsAt(epochMs)) * 1000;
    const qint64 days = floorDiv(local, 86400000);
    const qint64 msOfDay = local - days * 86400000;
    const QDate date = QDate::fromJulianDay(days + 2440588); // 1970-01-01
    return { date.year(), date.month(), date.day(), int(msOfDay / 3600000), int(msOfDay / 60000 % 60),
        int(msOfDay / 1000 % 60), int(msOfDay % 1000) };
}

} // namespace

QString ClockText::isoAt(qint64 epochMs)
{
    const LocalParts p = localParts(epochMs);
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month,
        p.day, p.hour, p.minute, p.second, p.msec);
    return QString::fromLatin1(text, n);
}

QString ClockText::compactAt(qint64 epochMs)
{
    const LocalParts p = localParts(epochMs);
    char text[32];
    const int n = std::snprintf(
        text, sizeof text, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
    return QString::fromLatin1(text, n);
}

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
    return fixedNow() ? toIso(*fixedNow()) : ClockText::isoAt(QDateTime::currentMSecsSinceEpoch());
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
