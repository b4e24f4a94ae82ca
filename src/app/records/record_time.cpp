/*
 * Reads stored time texts and formats them for record screens, either as a date or relative to a
 * given now. The text overload of format() goes through parse() and then the QDateTime overload.
 */
#include "app/records/record_time.h"

namespace RecordTime
{

QDateTime parse(const QString& text)
{
    QString t = text.trimmed();
    if (t.size() > 10 && t.at(10) == QLatin1Char(' '))
        t[10] = QLatin1Char('T');
    // The shortest accepted form, "2024-05-01T12:30", has exactly 16 characters; a bare date is
    // refused.
    if (t.size() < 16 || t.at(10) != QLatin1Char('T'))
        return {};
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        return {};
    // Stored times carry no zone: they are the station's local time.
    if (dt.timeSpec() != Qt::LocalTime)
        dt = dt.toLocalTime();
    return dt;
}

static QString monthDay(const QDateTime& t, bool padHour)
{
    return QStringLiteral("%1/%2 %3:%4")
        .arg(t.date().month())
        .arg(t.date().day())
        .arg(padHour ? QStringLiteral("%1").arg(t.time().hour(), 2, 10, QLatin1Char('0'))
                     : QString::number(t.time().hour()))
        .arg(t.time().minute(), 2, 10, QLatin1Char('0'));
}

QString format(const QDateTime& time, TimeForm form, const QDateTime& now)
{
    if (!time.isValid())
        return {};
    switch (form) {
    case TimeForm::MonthDayPadded:
        return monthDay(time, true);
    case TimeForm::MonthDay:
        return monthDay(time, false);
    case TimeForm::RelativeWithDays:
    case TimeForm::RelativeNoDays:
        break;
    }
    // Integer division rounds down: 119 seconds give 1 minute. At 90000 seconds RelativeWithDays
    // shows 1 day, while RelativeNoDays already shows the date.
    const qint64 secs = time.secsTo(now);
    if (secs < 60)
        return QStringLiteral("刚刚"); // also a time ahead of the clock
    if (secs < 3600)
        return QStringLiteral("%1分钟前").arg(secs / 60);
    if (secs < 86400)
        return QStringLiteral("%1小时前").arg(secs / 3600);
    if (form == TimeForm::RelativeWithDays && secs < 7 * 86400)
        return QStringLiteral("%1天前").arg(secs / 86400);
    return monthDay(time, false);
}

QString format(const QString& text, TimeForm form, const QDateTime& now)
{
    if (text.trimmed().isEmpty())
        return {};
    const QDateTime t = parse(text);
    return t.isValid() ? format(t, form, now) : text;
}

} // namespace RecordTime
