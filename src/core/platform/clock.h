#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The station's clock: local time, settable by tests.
class Clock
{
public:
    static QDateTime now();
    static qint64 nowMs();
    // Local ISO-8601 text without a zone, with milliseconds: 2026-12-14T18:30:05.123
    static QString nowIso();
    static QString toIso(const QDateTime& t);
    // Milliseconds on a clock that never steps (arbitrary origin): for windows and time-outs
    // that must not follow a wall clock set back or forward. While a test holds the wall
    // clock it stands still and moves only with advance(); setNow() leaves it where it is,
    // as a stepped wall clock would.
    static qint64 monotonicMs();

    // Test seams.
    static void setNow(const QDateTime& fixed);
    static void advance(qint64 ms);
    static void reset();
};
