#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The station's clock: local time, settable by tests.
class Clock {
public:
    static QDateTime now();
    static qint64 nowMs();
    // Local ISO-8601 text without a zone, with milliseconds: 2026-12-14T18:30:05.123
    static QString nowIso();
    static QString toIso(const QDateTime& t);

    // Test seams.
    static void setNow(const QDateTime& fixed);
    static void advance(qint64 ms);
    static void reset();
};
