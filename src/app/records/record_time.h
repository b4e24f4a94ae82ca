#pragma once

#include <QDateTime>
#include <QString>

// How a record screen shows a stored time.
enum class TimeForm {
    RelativeWithDays, // 刚刚 / N分钟前 / N小时前 / N天前, from 7 days M/D H:mm
    RelativeNoDays, // 刚刚 / N分钟前 / N小时前, from 1 day M/D H:mm
    MonthDayPadded, // M/D HH:mm
    MonthDay, // M/D H:mm
};

namespace RecordTime
{
// A local ISO-8601 text, "T" or a space between date and time, with or without fractions.
// An invalid QDateTime when it cannot be read.
QDateTime parse(const QString& text);
// An empty text stays empty; a text that is no date and time is shown as stored.
QString format(const QString& text, TimeForm form, const QDateTime& now);
QString format(const QDateTime& time, TimeForm form, const QDateTime& now);
} // namespace RecordTime
