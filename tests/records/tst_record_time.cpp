// The one formatter behind the record screens' time lines, all four forms in one table.

#include "app/records/record_time.h"

#include <QtTest>

class TstRecordTime : public QObject
{
    Q_OBJECT
private slots:
    void format_data();
    void format();
};

void TstRecordTime::format_data()
{
    QTest::addColumn<QString>("stored");
    // The form travels as an int and is cast back to TimeForm in format().
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("shown");
    const int days = int(TimeForm::RelativeWithDays);
    const int noDays = int(TimeForm::RelativeNoDays);
    const int padded = int(TimeForm::MonthDayPadded);
    const int plain = int(TimeForm::MonthDay);
    // now = 2026-12-14 12:00:00
    QTest::newRow("empty") << "" << days << "";
    QTest::newRow("spaces") << "  " << noDays << "";
    QTest::newRow("not a date") << "昨天" << noDays << "昨天";
    // A stored value that does not hold a valid date and time comes back unchanged. That covers a
    // date without a time and, in the next row, month 13.
    QTest::newRow("date only") << "2026-12-14" << days << "2026-12-14";
    QTest::newRow("bad month") << "2026-13-14T10:00:00" << padded << "2026-13-14T10:00:00";
    QTest::newRow("30 s") << "2026-12-14T11:59:30" << noDays << "刚刚";
    // Units round down: 90 seconds is one minute.
    QTest::newRow("90 s") << "2026-12-14T11:58:30" << days << "1分钟前";
    QTest::newRow("59 min") << "2026-12-14T11:01:00" << days << "59分钟前";
    QTest::newRow("30 min space") << "2026-12-14 11:30:00" << noDays << "30分钟前";
    // 07:00:00.123 is 4 h 59 min 59.877 s before noon, so it is still 4 hours. The next row is
    // half a second past 5 hours and gives 5.
    QTest::newRow("fraction rounds down") << "2026-12-14T07:00:00.123" << noDays << "4小时前";
    QTest::newRow("5 h fraction") << "2026-12-14T06:59:59.500" << noDays << "5小时前";
    QTest::newRow("25 h with days") << "2026-12-13T11:00:00" << days << "1天前";
    // This form has no day step, so an older time turns into a date. The form with days does the
    // same at 8 days. The hour is not padded, the minutes are.
    QTest::newRow("2 d no days") << "2026-12-12T09:05:00" << noDays << "12/12 9:05";
    QTest::newRow("8 d") << "2026-12-06T09:05:00" << days << "12/6 9:05";
    // A time ahead of now counts as just now, whether by seconds or by a whole day.
    QTest::newRow("future") << "2026-12-15T12:00:00" << days << "刚刚";
    QTest::newRow("future no days") << "2026-12-14T12:00:30" << noDays << "刚刚";
    // Padding applies to the hour only; month and day stay as 3/7.
    QTest::newRow("padded") << "2026-03-07T08:05:00" << padded << "3/7 08:05";
    QTest::newRow("padded space fraction") << "2026-03-07 08:05:09.5" << padded << "3/7 08:05";
    QTest::newRow("plain") << "2026-03-07T08:05:00" << plain << "3/7 8:05";
    QTest::newRow("plain evening") << "2026-11-30T21:40:00" << plain << "11/30 21:40";
}

void TstRecordTime::format()
{
    QFETCH(QString, stored);
    QFETCH(int, form);
    QFETCH(QString, shown);
    // A fixed now keeps the expected texts independent of the day the test runs.
    const QDateTime now(QDate(2026, 12, 14), QTime(12, 0, 0));
    QCOMPARE(RecordTime::format(stored, TimeForm(form), now), shown);
}

QTEST_GUILESS_MAIN(TstRecordTime)
#include "tst_record_time.moc"
