#pragma once

#include <QString>

// The local wall-clock text of an instant (milliseconds since the epoch), as the clock writes
// it. The zone's offset is read once per second of the clock (and again when TZ changes), not
// per call: zones change their offset only at whole seconds (clock.cpp).
namespace ClockText
{
QString isoAt(qint64 epochMs); // yyyy-MM-ddTHH:mm:ss.zzz, the form of Clock::nowIso
QString compactAt(qint64 epochMs); // yyyyMMddHHmmss
} // namespace ClockText
