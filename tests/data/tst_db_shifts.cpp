/*
 * Tests the shift and cash functions of DBHelper on a station file, with the clock set by hand.
 * The usual path is to set the clock and start a shift, add orders or cash entries with times of
 * their own, move the clock on, then read the figures or end the shift. The start of the shift and
 * the current clock bound what is counted, so the order of these steps matters. Refusals are
 * caught as error texts, and stored rows are compared before and after to show that nothing was
 * written.
 */
#include "db_reports_fixture.h"

#include "../in_zone.h"

#include "core/utils/app_error.h"

#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace
{
// Turns an exception into its text; an empty result is read as f having thrown nothing. Exceptions
// not derived from std::exception pass through.
QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

Record shiftRow(qint64 id)
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = ?"), { id });
}

// SQLite keeps a bound NaN as NULL, so one that got through would look like an amount that was not
// given. Such values have to be refused before the statement runs.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
} // namespace

class TstDbShifts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { m_station.open(); }
    void cleanup() { m_station.close(); }

    void statsWindow_data();
    void statsWindow();
    void cashTopUpsOfTheShift_data();
    void cashTopUpsOfTheShift();
    void topUpFigureOfAnAnswer_data();
    void topUpFigureOfAnAnswer();
    void openingCompletesActiveShift();
    void activeShiftFollowsEveryWrite_data();
    void activeShiftFollowsEveryWrite();
    void endShift_data();
    void endShift();
    void endingAFinishedShiftIsRefused_data();
    void endingAFinishedShiftIsRefused();
    void unknownOrBrokenShiftRaisesAndRollsBack();
    void nonFiniteAndUnknownKeysRefused_data();
    void nonFiniteAndUnknownKeysRefused();
    void listsNewestFirst();
    void cashSummary_data();
    void cashSummary();

private:
    StationFolder m_station;
    // Created in initTestCase and held as long as the test object, so the zone applies to the
    // whole run.
    std::unique_ptr<InZone> m_zone;
};

void TstDbShifts::initTestCase()
{
    // A zone east of UTC, where the engine's UTC default lands on the previous day before 08:00.
    m_zone = std::make_unique<InZone>("Asia/Shanghai");
}

void TstDbShifts::statsWindow_data()
{
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("method");
    QTest::addColumn<qint64>("orders");
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("cash");
    QTest::addColumn<double>("wechat");
    QTest::addColumn<double>("alipay");
    QTest::addColumn<double>("member");
    QTest::addColumn<double>("balance");
    // Shift starts 09:00:00.000, the figures are read at 17:00:00.000; every order is 25.5.
    const QString paid = QStringLiteral("已支付");
    QTest::newRow("cash inside") << "2025-03-12T12:00:00.000" << paid << "现金" << 1LL << 25.5 << 25.5 << 0.0
                                 << 0.0 << 0.0 << 0.0;
    QTest::newRow("wechat") << "2025-03-12T12:00:00.000" << paid << "微信" << 1LL << 25.5 << 0.0 << 25.5
                            << 0.0 << 0.0 << 0.0;
    QTest::newRow("alipay") << "2025-03-12T12:00:00.000" << paid << "支付宝" << 1LL << 25.5 << 0.0 << 0.0
                            << 25.5 << 0.0 << 0.0;
    // Paying as 会员 counts in both the member and the balance figure, while 会员余额 in the row below
    // counts in the balance figure alone. Both are part of the total.
    QTest::newRow("member") << "2025-03-12T12:00:00.000" << paid << "会员" << 1LL << 25.5 << 0.0 << 0.0 << 0.0
                            << 25.5 << 25.5;
    QTest::newRow("member balance: totals and balance line")
        << "2025-03-12T12:00:00.000" << paid << "会员余额" << 1LL << 25.5 << 0.0 << 0.0 << 0.0 << 0.0 << 25.5;
    // Both ends of the window belong to it: 09:00:00.000 and 17:00:00.000 count, while one
    // millisecond earlier or later, 08:59:59.999 and 17:00:00.001, does not.
    QTest::newRow("start included") << "2025-03-12T09:00:00.000" << paid << "现金" << 1LL << 25.5 << 25.5
                                    << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("now included") << "2025-03-12T17:00:00.000" << paid << "现金" << 1LL << 25.5 << 25.5 << 0.0
                                  << 0.0 << 0.0 << 0.0;
    QTest::newRow("before start") << "2025-03-12T08:59:59.999" << paid << "现金" << 0LL << 0.0 << 0.0 << 0.0
                                  << 0.0 << 0.0 << 0.0;
    QTest::newRow("after now") << "2025-03-12T17:00:00.001" << paid << "现金" << 0LL << 0.0 << 0.0 << 0.0
                               << 0.0 << 0.0 << 0.0;
    QTest::newRow("unpaid") << "2025-03-12T12:00:00.000"
                            << "未支付"
                            << "现金" << 0LL << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
}

void TstDbShifts::statsWindow()
{
    QFETCH(QString, createdAt);
    QFETCH(QString, status);
    QFETCH(QString, method);
    // startShift takes its start time from the clock, so the clock is set to 09:00 first. The
    // order carries its own time and may lie before the start or after the reading.
    Clock::setNow(at(2025, 3, 12, 9));
    const qint64 id = DBHelper::startShift(1, QStringLiteral("默认收银员"));
    addOrder(createdAt, status, method, 25.5);
    // Moving the clock to 17:00 sets the end of the window, as an active shift has no end time
    // yet.
    Clock::setNow(at(2025, 3, 12, 17));
    const ShiftStats s = DBHelper::getActiveShiftStats(id);
    QTEST(s.total_orders, "orders");
    QTEST(s.total_amount, "total");
    QTEST(s.cash_amount, "cash");
    QTEST(s.wechat_amount, "wechat");
    QTEST(s.alipay_amount, "alipay");
    QTEST(s.member_amount, "member");
    QTEST(s.member_balance_amount, "balance");
}

void TstDbShifts::cashTopUpsOfTheShift_data()
{
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("method");
    QTest::addColumn<double>("topUps");
    // Shift starts 09:00:00.000, the figures are read at 17:00:00.000; every entry is 500.
    const QString in = QStringLiteral("收入");
    const QString topUp = QStringLiteral("会员充值");
    // Four things must hold for an entry to count: it is income, of category 会员充值, in cash and
    // inside the window. The rows that expect 0.0 each break just one of them.
    QTest::newRow("cash top-up") << "2025-03-12T12:00:00.000" << in << topUp << "现金" << 500.0;
    QTest::newRow("at the start") << "2025-03-12T09:00:00.000" << in << topUp << "现金" << 500.0;
    QTest::newRow("before the start") << "2025-03-12T08:59:59.999" << in << topUp << "现金" << 0.0;
    QTest::newRow("after now") << "2025-03-12T17:00:00.001" << in << topUp << "现金" << 0.0;
    QTest::newRow("by wechat") << "2025-03-12T12:00:00.000" << in << topUp << "微信" << 0.0;
    QTest::newRow("a sale's cash") << "2025-03-12T12:00:00.000" << in << "营业收款"
                                   << "现金" << 0.0;
    QTest::newRow("an expense") << "2025-03-12T12:00:00.000"
                                << "支出" << topUp << "现金" << 0.0;
}

void TstDbShifts::cashTopUpsOfTheShift()
{
    QFETCH(QString, createdAt);
    QFETCH(QString, type);
    QFETCH(QString, category);
    QFETCH(QString, method);
    Clock::setNow(at(2025, 3, 12, 9));
    const qint64 id = DBHelper::startShift(1, QStringLiteral("默认收银员"));
    DBHelper::createCashRecord({ { "type", type }, { "amount", 500.0 }, { "category", category },
        { "payment_method", method }, { "created_at", createdAt } });
    Clock::setNow(at(2025, 3, 12, 17));
    const ShiftStats s = DBHelper::getActiveShiftStats(id);
    // The figure must be present even when no entry counts: 0.0 means that nothing was taken,
    // while an empty optional means that the figure is not known.
    QVERIFY(s.cash_topup_amount.has_value());
    QTEST(*s.cash_topup_amount, "topUps");
    // Answered, never stored with the shift.
    QVERIFY(!s.toMap().contains("cash_topup_amount"));
    QCOMPARE(ShiftStats::fromMap(s.toAnswer()).cash_topup_amount, s.cash_topup_amount);
}

void TstDbShifts::topUpFigureOfAnAnswer_data()
{
    QTest::addColumn<Record>("answer");
    QTest::addColumn<std::optional<double>>("topUps");
    QTest::newRow("sent") << Record { { "cash_amount", 31.29 }, { "cash_topup_amount", 500.0 } }
                          << std::optional<double>(500.0);
    // A 0 sent as a whole number must come out as a present 0.0 and not be taken for a missing
    // figure.
    QTest::newRow("sent as nothing") << Record { { "cash_amount", 31.29 }, { "cash_topup_amount", 0 } }
                                     << std::optional<double>(0.0);
    // A main station of the previous version: no figure, so the hand-over names none.
    QTest::newRow("previous version") << Record { { "cash_amount", 31.29 } } << std::optional<double>();
}

void TstDbShifts::topUpFigureOfAnAnswer()
{
    QFETCH(Record, answer);
    QTEST(ShiftStats::fromMap(answer).cash_topup_amount, "topUps");
}

void TstDbShifts::activeShiftFollowsEveryWrite_data()
{
    // Each step after the first read of shift 1: a statement of this station, "other:" one
    // of another program on the file, "rollback:" one inside a transaction taken back,
    // "reopen" the file closed and opened again. The active shift is then the expected id.
    QTest::addColumn<QStringList>("steps");
    // 0 stands for no active shift. Ids start at 1 in the new file, so 0 cannot be mistaken for a
    // shift.
    QTest::addColumn<qint64>("expected");
    QTest::newRow("ended here") << QStringList { "UPDATE shift_records SET status = 'completed'" } << 0LL;
    QTest::newRow("ended by another program")
        << QStringList { "other:UPDATE shift_records SET status = 'completed'" } << 0LL;
    // The other program first ends shift 1 and then inserts its own, which gets id 2 as the next
    // free one.
    QTest::newRow("opened by another program")
        << QStringList { "other:UPDATE shift_records SET status = 'completed'",
               "other:INSERT INTO shift_records (employee_id, employee_name, start_time, status)"
               " VALUES (2, '乙', '2025-03-12T12:00:00.000', 'active')" }
        << 2LL;
    QTest::newRow("ended, taken back")
        << QStringList { "rollback:UPDATE shift_records SET status = 'completed'" } << 1LL;
    QTest::newRow("a cash entry changes nothing") << QStringList {
        "INSERT INTO cash_records (type, amount, created_at) VALUES ('收入', 1, '2025-03-12T10:00:00.000')"
    } << 1LL;
    QTest::newRow("reopened after another program ended it")
        << QStringList { "reopen", "other:UPDATE shift_records SET status = 'completed'" } << 0LL;
}

void TstDbShifts::activeShiftFollowsEveryWrite()
{
    QFETCH(QStringList, steps);
    QFETCH(qint64, expected);
    Clock::setNow(at(2025, 3, 12, 9));
    QCOMPARE(DBHelper::startShift(1, QStringLiteral("甲")), 1LL);
    QCOMPARE(DBHelper::getActiveShift().value("id").toLongLong(), 1LL); // kept from here on
    for (const QString& step : steps) {
        if (step == "reopen") {
            DBHelper::closeDb();
            DBHelper::init();
            // Read again so that the new connection, too, has seen the active shift before the
            // next step changes it.
            QCOMPARE(DBHelper::getActiveShift().value("id").toLongLong(), 1LL);
        } else if (step.startsWith("other:")) {
            const QString error = runAsOtherProgram(step.mid(6));
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else if (step.startsWith("rollback:")) {
            // The transaction is not committed, so leaving this branch takes the statement back.
            // Inside it the shift already reads as ended, and afterwards shift 1 must be active
            // again: an answer kept from inside would be wrong.
            DBHelper::Transaction tx;
            DBHelper::exec(step.mid(9));
            QVERIFY(DBHelper::getActiveShift().isEmpty()); // seen inside the transaction
        } else {
            DBHelper::exec(step);
        }
    }
    const Record shift = DBHelper::getActiveShift();
    QCOMPARE(shift.isEmpty() ? 0LL : shift.value("id").toLongLong(), expected);
}

void TstDbShifts::openingCompletesActiveShift()
{
    Clock::setNow(at(2025, 3, 12, 9));
    const qint64 first = DBHelper::startShift(1, QStringLiteral("甲"));
    QCOMPARE(DBHelper::getActiveShift().value("id").toLongLong(), first);
    // The two paid orders make 30.25 + 20 = 50.25 in the completed shift; the unpaid 99 adds
    // neither to the count nor to the sums.
    addPaid(at(2025, 3, 12, 10), QStringLiteral("现金"), 30.25);
    addPaid(at(2025, 3, 12, 11), QStringLiteral("微信"), 20);
    addOrder(Clock::toIso(at(2025, 3, 12, 11, 30)), QStringLiteral("未支付"), QStringLiteral("现金"), 99);

    Clock::setNow(at(2025, 3, 12, 12));
    // The second start at 12:00 ends the first shift at that same instant, with its figures worked
    // out up to then, so the old end_time equals the new start_time.
    const qint64 second = DBHelper::startShift(2, QStringLiteral("乙"));
    QVERIFY(second > first);

    const Record old = shiftRow(first);
    // A shift ended by the next start gets the status completed; one ended by endShift gets
    // closed. Both count as finished, and neither can be ended again, as
    // endingAFinishedShiftIsRefused shows.
    QCOMPARE(old.value("status").toString(), QString("completed"));
    QCOMPARE(old.value("end_time").toString(), QString("2025-03-12T12:00:00.000"));
    QCOMPARE(old.value("total_orders").toLongLong(), 2LL);
    QCOMPARE(old.value("total_amount").toDouble(), 50.25);
    QCOMPARE(old.value("cash_amount").toDouble(), 30.25);
    QCOMPARE(old.value("wechat_amount").toDouble(), 20.0);
    QCOMPARE(old.value("member_amount").toDouble(), 0.0);

    const Record now = DBHelper::getActiveShift();
    QCOMPARE(now.value("id").toLongLong(), second);
    QCOMPARE(now.value("employee_name").toString(), QString("乙"));
    QCOMPARE(now.value("start_time").toString(), QString("2025-03-12T12:00:00.000"));
    QCOMPARE(now.value("created_at").toString(), QString("2025-03-12T12:00:00.000"));
    QVERIFY(now.value("end_time").isNull());
    QCOMPARE(
        DBHelper::scalar("SELECT COUNT(*) FROM shift_records WHERE status = 'active'").toLongLong(), 1LL);
}

void TstDbShifts::endShift_data()
{
    QTest::addColumn<bool>("counted");
    QTest::addColumn<double>("actual");
    QTest::addColumn<double>("difference");
    // 500 counted against 512.5 in cash sales gives 500 - 512.5 = -12.5. The caller hands in the
    // difference and endShift stores it as given.
    QTest::newRow("counted cash") << true << 500.0 << -12.5;
    QTest::newRow("no counted cash") << false << 0.0 << 0.0;
}

void TstDbShifts::endShift()
{
    QFETCH(bool, counted);
    QFETCH(double, actual);
    QFETCH(double, difference);
    Clock::setNow(at(2025, 3, 12, 9));
    const qint64 id = DBHelper::startShift(1, QStringLiteral("甲"));
    addPaid(at(2025, 3, 12, 10), QStringLiteral("现金"), 512.5);
    addPaid(at(2025, 3, 12, 10, 5), QStringLiteral("会员"), 40);
    Clock::setNow(at(2025, 3, 12, 18));
    // The form without counted cash leaves actual_cash and difference NULL, which keeps a drawer
    // that was not counted apart from one counted as 0.
    const qint64 changed = counted ? DBHelper::endShift(id, actual, difference) : DBHelper::endShift(id);
    QCOMPARE(changed, 1LL);

    const Record row = shiftRow(id);
    QCOMPARE(row.value("status").toString(), QString("closed"));
    QCOMPARE(row.value("end_time").toString(), QString("2025-03-12T18:00:00.000"));
    QCOMPARE(row.value("total_orders").toLongLong(), 2LL);
    QCOMPARE(row.value("total_amount").toDouble(), 552.5);
    QCOMPARE(row.value("cash_amount").toDouble(), 512.5);
    QCOMPARE(row.value("member_amount").toDouble(), 40.0);
    if (counted) {
        QCOMPARE(row.value("actual_cash").toDouble(), actual);
        QCOMPARE(row.value("difference").toDouble(), difference);
    } else {
        QVERIFY(row.value("actual_cash").isNull());
        QVERIFY(row.value("difference").isNull());
    }
    QVERIFY(DBHelper::getActiveShift().isEmpty());
}

void TstDbShifts::endingAFinishedShiftIsRefused_data()
{
    QTest::addColumn<bool>("byHandOver");
    QTest::newRow("closed by a hand-over") << true;
    QTest::newRow("completed by the next shift") << false;
}

void TstDbShifts::endingAFinishedShiftIsRefused()
{
    QFETCH(bool, byHandOver);
    Clock::setNow(at(2025, 3, 12, 9));
    const qint64 id = DBHelper::startShift(1, QStringLiteral("甲"));
    addPaid(at(2025, 3, 12, 10), QStringLiteral("现金"), 100);
    Clock::setNow(at(2025, 3, 12, 12));
    if (byHandOver)
        DBHelper::endShift(id, 100.0, 0.0);
    else
        DBHelper::startShift(2, QStringLiteral("乙"));
    // The row as the first ending left it. Ending it again at 20:00 would also count the 70 sold
    // after 12:00, making 100 + 70 = 170.
    const Record before = shiftRow(id);

    // Later sales would change the figures if the shift were closed again.
    addPaid(at(2025, 3, 12, 13), QStringLiteral("现金"), 70);
    Clock::setNow(at(2025, 3, 12, 20));
    QCOMPARE(errorOf([&] { DBHelper::endShift(id, 170.0, 0.0); }), QString("该班次已结束"));
    QCOMPARE(shiftRow(id), before);
}

void TstDbShifts::unknownOrBrokenShiftRaisesAndRollsBack()
{
    Clock::setNow(at(2025, 3, 12, 9));
    // No shift exists yet. An unknown id has to raise in both calls, and neither may create a row
    // on the way.
    QVERIFY(!errorOf([] { DBHelper::endShift(999, 1.0, 0.0); }).isEmpty());
    QVERIFY(!errorOf([] { DBHelper::getActiveShiftStats(999); }).isEmpty());
    QCOMPARE(countRows("shift_records"), 0LL);

    // An active shift whose figures cannot be computed stops the opening of the next one:
    // nothing of it is written.
    const qint64 broken = DBHelper::insert("shift_records",
        { { "employee_id", 1 }, { "employee_name", "甲" }, { "start_time", "" }, { "status", "active" } });
    // Completing the old shift and opening the new one have to succeed or fail together:
    // afterwards there is still one row, active and without an end time.
    QVERIFY(!errorOf([] { DBHelper::startShift(2, QStringLiteral("乙")); }).isEmpty());
    QCOMPARE(countRows("shift_records"), 1LL);
    QCOMPARE(shiftRow(broken).value("status").toString(), QString("active"));
    QVERIFY(shiftRow(broken).value("end_time").isNull());
}

void TstDbShifts::nonFiniteAndUnknownKeysRefused_data()
{
    // call is the index into the array calls in the test below, so the rows here and the lambdas
    // there must stay in the same order.
    QTest::addColumn<int>("call");
    QTest::newRow("endShift NaN cash") << 0;
    QTest::newRow("endShift infinite difference") << 1;
    QTest::newRow("updateShiftRecord infinite cash") << 2;
    QTest::newRow("updateShiftRecord unknown key") << 3;
    QTest::newRow("createCashRecord NaN amount") << 4;
    QTest::newRow("createCashRecord -inf amount") << 5;
    QTest::newRow("createCashRecord unknown key") << 6;
}

void TstDbShifts::nonFiniteAndUnknownKeysRefused()
{
    QFETCH(int, call);
    Clock::setNow(at(2025, 3, 12, 9));
    const qint64 id = DBHelper::startShift(1, QStringLiteral("甲"));
    const Record before = shiftRow(id);
    const std::function<void()> calls[] = {
        [&] { DBHelper::endShift(id, kNaN, 0.0); },
        [&] { DBHelper::endShift(id, 10.0, kInf); },
        [&] {
            DBHelper::updateShiftRecord(id, { { "actual_cash", kInf } });
        },
        [&] {
            // One valid key with one unknown: the remark must not be written either, which the
            // comparison of the whole row shows.
            DBHelper::updateShiftRecord(id, { { "remark", "交接" }, { "is_deleted", 1 } });
        },
        [&] {
            DBHelper::createCashRecord({ { "type", "收入" }, { "amount", kNaN } });
        },
        [&] {
            DBHelper::createCashRecord({ { "type", "支出" }, { "amount", -kInf } });
        },
        [&] {
            DBHelper::createCashRecord({ { "type", "收入" }, { "amount", 5.0 }, { "is_deleted", 1 } });
        },
    };
    QVERIFY(!errorOf(calls[call]).isEmpty());
    QCOMPARE(shiftRow(id), before);
    QCOMPARE(countRows("cash_records"), 0LL);
}

void TstDbShifts::listsNewestFirst()
{
    QDateTime t = at(2025, 3, 1, 9);
    qint64 last = 0;
    // Each start completes the shift before it, so of the 25 just the last stays active. They
    // start an hour apart, from 09:00 on 1 March to 09:00 on 2 March, which gives the list
    // distinct times to sort by.
    for (int i = 0; i < 25; ++i) {
        Clock::setNow(t.addSecs(3600LL * i));
        last = DBHelper::startShift(1, QStringLiteral("甲"));
    }
    QCOMPARE(DBHelper::updateShiftRecord(last, { { "remark", "交接正常" } }), 1LL);

    const RecordList all = DBHelper::getShiftRecords();
    QCOMPARE(all.size(), 25);
    QCOMPARE(all.first().value("id").toLongLong(), last);
    QCOMPARE(all.first().value("remark").toString(), QString("交接正常"));
    QCOMPARE(all.last().value("status").toString(), QString("completed"));

    const PagedResult page = DBHelper::getShiftRecordsPaginated();
    QCOMPARE(page.list.size(), 20);
    QCOMPARE(page.list.first().value("id").toLongLong(), last);
    // The ids run without gaps, so 20 rows counted from the newest end at last - 19. The total
    // below is that of the table, 25, and not the number of rows on the page.
    QCOMPARE(page.list.last().value("id").toLongLong(), last - 19);
    QCOMPARE(page.total, 25LL);
    QCOMPARE(page.page, 1);
    QCOMPARE(page.pageSize, 20);
}

void TstDbShifts::cashSummary_data()
{
    // Entries "type|amount|when": when is today, yesterday, utc (the engine's default text of
    // this instant) or none (the caller gives no time). The clock reads 07:30 in UTC+8.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<double>("income");
    QTest::addColumn<double>("expense");
    QTest::addColumn<double>("initial");
    QTest::addColumn<double>("refund");
    QTest::addColumn<double>("balance");
    QTest::newRow("no entries") << QStringList {} << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    // The balance is opening plus income less expense: 500 + 200 - 50 = 650. The opening amount is
    // not counted as income.
    QTest::newRow("opening, income, expense")
        << QStringList { "期初|500|today", "收入|200|today", "支出|50|today" } << 200.0 << 50.0 << 500.0
        << 0.0 << 650.0;
    // A refund has its own figure and is not added to the expenses, but it lowers the balance: 100
    // - 30 = 70.
    QTest::newRow("refund leaves the drawer")
        << QStringList { "收入|100|today", "退款|30|today" } << 100.0 << 0.0 << 0.0 << 30.0 << 70.0;
    // Yesterday's 100 is ignored, so the balance of today can fall below zero: 0 - 10 = -10.
    QTest::newRow("yesterday left out")
        << QStringList { "收入|100|yesterday", "支出|10|today" } << 0.0 << 10.0 << 0.0 << 0.0 << -10.0;
    QTest::newRow("no time before 08:00 counts today")
        << QStringList { "收入|88|none" } << 88.0 << 0.0 << 0.0 << 0.0 << 88.0;
    // 07:30 in UTC+8 is 23:30 on 11 March in UTC, and the stored text is read as a local time. The
    // entry thus falls on the day before and adds to no figure.
    QTest::newRow("UTC text of the same instant is yesterday")
        << QStringList { "收入|88|utc" } << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
}

void TstDbShifts::cashSummary()
{
    QFETCH(QStringList, entries);
    const QDateTime now = at(2025, 3, 12, 7, 30);
    Clock::setNow(now);
    // Guards the test itself: with the clock's zone at UTC this date would be 12 March, and the
    // rows about the time before 08:00 would prove nothing.
    QCOMPARE(now.toUTC().date(), QDate(2025, 3, 11)); // the zone is in force
    for (const QString& e : entries) {
        const QStringList f = e.split('|');
        Record row { { "type", f[0] }, { "amount", f[1].toDouble() }, { "operator_name", "收银员" } };
        if (f[2] == "today")
            row.insert("created_at", Clock::toIso(now.addSecs(-600)));
        else if (f[2] == "yesterday")
            row.insert("created_at", Clock::toIso(now.addDays(-1)));
        else if (f[2] == "utc")
            row.insert("created_at", now.toUTC().toString("yyyy-MM-dd HH:mm:ss"));
        const qint64 id = DBHelper::createCashRecord(row);
        // With no time given, createCashRecord must store the program's clock in local time and
        // not leave it to the engine's UTC default, which would put the entry on 11 March.
        if (f[2] == "none") {
            const QString stored
                = DBHelper::scalar("SELECT created_at FROM cash_records WHERE id = ?", { id }).toString();
            QCOMPARE(stored, QString("2025-03-12T07:30:00.000"));
        }
    }
    const CashSummary s = DBHelper::getCashSummary();
    QTEST(s.income, "income");
    QTEST(s.expense, "expense");
    QTEST(s.initial, "initial");
    QTEST(s.refund, "refund");
    QTEST(s.balance, "balance");
    // The list is not limited to today: yesterday's entries are in it too, though the summary
    // leaves them out.
    QCOMPARE(DBHelper::getCashRecords().size(), entries.size());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstDbShifts)
#include "tst_db_shifts.moc"
