// The cash in the drawer on both roads: a station with its own file and a client station against
// the real main station read the same figures from a day's cash book (cash only: income and
// refunds paid another way stay out), and a hand-over expects exactly the balance they show.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"

#include <QtTest>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{
// The clock of TwoRoads reads 2026-12-14 18:30.
const QString kToday = QStringLiteral("2026-12-14T09:00:00.000");
// Just 22.5 hours before the clock's 18:30, so a filter on the last 24 hours would let it in,
// while one on the calendar day keeps it out.
const QString kYesterday = QStringLiteral("2026-12-13T20:00:00.000");

// Entries "type|amount|method|day": method "-" is none (NULL), "" an empty text; day is
// "today" or "yesterday".
void writeBook(const QStringList& entries)
{
    // An entry needs all four fields. split() keeps empty parts, so "收入|6||today" still gives
    // four, with an empty method. A day other than "today" is taken as yesterday.
    for (const QString& e : entries) {
        const QStringList f = e.split(QLatin1Char('|'));
        Record row { { "type", f[0] }, { "amount", f[1].toDouble() },
            { "created_at", f[3] == QLatin1String("today") ? kToday : kYesterday } };
        // Leaving the key out stores NULL, while an empty method is inserted as empty text, so
        // both forms reach the summary.
        if (f[2] != QLatin1String("-"))
            row.insert("payment_method", f[2]);
        DBHelper::createCashRecord(row);
    }
}

// Six of the ten entries count for today's drawer. The WeChat income of 200, the member balance of
// 88, the WeChat refund of 50 and yesterday's 999 must stay out.
const QStringList kDay { "期初|200|-|today", "收入|44|现金|today", "收入|30|-|today", "收入|6||today",
    "收入|200|微信|today", "收入|88|会员余额|today", "支出|15|-|today", "退款|12|现金|today",
    "退款|50|微信|today", "收入|999|现金|yesterday" };
} // namespace

// The tests go through both roads in a loop: begin() with a function that fills the book, the
// calls under test, then end() before the other road starts. The expected figures are the same for
// both, so a difference between the roads fails one of them.
class TstCashDrawer : public QObject
{
    Q_OBJECT
private slots:
    void summaryOnBothRoads_data();
    void summaryOnBothRoads();
    void handOverExpectsCardBalance();
    void topUpsByMethod_data();
    void topUpsByMethod();
};

// The expected balance is initial + income - expense - refund in each row.
void TstCashDrawer::summaryOnBothRoads_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<double>("initial");
    QTest::addColumn<double>("income");
    QTest::addColumn<double>("expense");
    QTest::addColumn<double>("refund");
    QTest::addColumn<double>("balance");
    QTest::newRow("opening balance") << QStringList { "期初|200|-|today" } << 200.0 << 0.0 << 0.0 << 0.0
                                     << 200.0;
    QTest::newRow("cash income") << QStringList { "收入|44|现金|today" } << 0.0 << 44.0 << 0.0 << 0.0 << 44.0;
    // An entry without a method counts as cash, and so does one with an empty method in the next
    // row.
    QTest::newRow("income without a method")
        << QStringList { "收入|30|-|today" } << 0.0 << 30.0 << 0.0 << 0.0 << 30.0;
    QTest::newRow("income with an empty method")
        << QStringList { "收入|6||today" } << 0.0 << 6.0 << 0.0 << 0.0 << 6.0;
    QTest::newRow("WeChat income") << QStringList { "收入|200|微信|today" } << 0.0 << 0.0 << 0.0 << 0.0
                                   << 0.0;
    // Paying from a member's balance brings no new money into the drawer.
    QTest::newRow("member income") << QStringList { "收入|88|会员余额|today" } << 0.0 << 0.0 << 0.0 << 0.0
                                   << 0.0;
    // The balance may go below zero: 0 - 15 gives -15 and is not raised to 0.
    QTest::newRow("expense") << QStringList { "支出|15|-|today" } << 0.0 << 0.0 << 15.0 << 0.0 << -15.0;
    QTest::newRow("cash refund") << QStringList { "退款|12|现金|today" } << 0.0 << 0.0 << 0.0 << 12.0
                                 << -12.0;
    // Refunds follow the same rule as income: no method means cash, so 9 leaves the drawer.
    QTest::newRow("refund without a method")
        << QStringList { "退款|9|-|today" } << 0.0 << 0.0 << 0.0 << 9.0 << -9.0;
    QTest::newRow("WeChat refund") << QStringList { "退款|50|微信|today" } << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("yesterday's entry")
        << QStringList { "收入|999|现金|yesterday" } << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
    // 200 + (44 + 30 + 6) - 15 - 12.
    QTest::newRow("the whole day") << kDay << 200.0 << 80.0 << 15.0 << 12.0 << 253.0;
}

void TstCashDrawer::summaryOnBothRoads()
{
    QFETCH(QStringList, entries);
    QFETCH(double, initial);
    QFETCH(double, income);
    QFETCH(double, expense);
    QFETCH(double, refund);
    QFETCH(double, balance);
    // Puts the five figures into one string, so a failed comparison shows them all at once.
    const auto figures = [](double a, double b, double c, double d, double e) {
        return QStringLiteral("期初 %1 收入 %2 支出 %3 退款 %4 余额 %5").arg(a).arg(b).arg(c).arg(d).arg(e);
    };
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, [entries] { writeBook(entries); }));
        const CashSummary s = run(ApiClient::getCashSummary(ApiClient::Read::Strict));
        const QString on = tworoads::roadName(road) + QStringLiteral(": ");
        // The road's name stands on both sides, so it cannot affect the result and merely tells
        // which road failed.
        QCOMPARE(on + figures(s.initial, s.income, s.expense, s.refund, s.balance),
            on + figures(initial, income, expense, refund, balance));
        // Non-cash entries stay in the book.
        QCOMPARE(run(ApiClient::getCashRecords(ApiClient::Read::Strict)).size(), entries.size());
        roads.end();
    }
}

// Ties the hand-over to the summary: the balance is read first, then the shift is closed with a
// counted amount, and the stored difference must be measured from that same balance.
void TstCashDrawer::handOverExpectsCardBalance()
{
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, [] {
            writeBook(kDay);
            // The shift opened here is the one with id 1 that endShift() and the query below use.
            DBHelper::startShift(3, QStringLiteral("小李"));
        }));
        const double balance = run(ApiClient::getCashSummary(ApiClient::Read::Strict)).balance;
        QCOMPARE(balance, 253.0);
        run(ApiClient::endShift(1, 260.5));
        const Record ended = DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = 1"));
        QCOMPARE(ended.value("status").toString(), QStringLiteral("closed"));
        QCOMPARE(ended.value("actual_cash").toDouble(), 260.5);
        // Counted minus expected: 260.5 - 253 = 7.5, so a surplus is positive.
        QCOMPARE(ended.value("difference").toDouble(), 260.5 - balance);
        roads.end();
    }
}

void TstCashDrawer::topUpsByMethod_data()
{
    QTest::addColumn<QString>("method");
    // What the top-up adds to the drawer: the full 150.5 for cash, nothing for the other methods.
    QTest::addColumn<double>("drawerIncome");
    QTest::newRow("cash") << "现金" << 150.5;
    QTest::newRow("WeChat") << "微信" << 0.0;
    QTest::newRow("Alipay") << "支付宝" << 0.0;
}

// A top-up paid in cash is money in the drawer, counted as income and expected at the
// hand-over; one paid another way is booked but stays out. No top-up is a sale.
void TstCashDrawer::topUpsByMethod()
{
    QFETCH(QString, method);
    QFETCH(double, drawerIncome);
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        // The opening 200 gives a balance to add to; the member and the shift made here are the
        // ones used below as id 1.
        QVERIFY(roads.begin(road, [] {
            writeBook({ "期初|200|-|today" });
            DBHelper::addMember(Record { { "name", "张三" }, { "phone", "13800000001" } });
            DBHelper::startShift(3, QStringLiteral("小李"));
        }));
        const QString on = tworoads::roadName(road);
        run(ApiClient::recharge(1, 150.5, method));
        const CashSummary s = run(ApiClient::getCashSummary(ApiClient::Read::Strict));
        // Cash gives 200 + 150.5 = 350.5 and the other methods leave 200. These values are exact
        // in binary, so == is enough.
        QVERIFY2(s.income == drawerIncome && s.balance == 200 + drawerIncome,
            qPrintable(on + QStringLiteral(": 收入 %1 余额 %2").arg(s.income).arg(s.balance)));
        // The opening entry is written without this category, so the query finds the row that the
        // top-up booked.
        const Record booked = DBHelper::queryOne(
            QStringLiteral("SELECT * FROM cash_records WHERE category = ?"), { QStringLiteral("会员充值") });
        QCOMPARE(booked.value("payment_method").toString(), method);
        QCOMPARE(booked.value("amount").toDouble(), 150.5);
        // The day has no orders, so a sales figure other than 0 here or in the daily report would
        // come from the top-up.
        QCOMPARE(run(ApiClient::getStats(ApiClient::Read::Strict)).amount, 0.0);
        QCOMPARE(run(ApiClient::getDailyReport(QStringLiteral("2026-12-14"), ApiClient::Read::Strict)).amount,
            0.0);
        QVERIFY(
            run(ApiClient::getTopDishes(QDate(2026, 12, 14), QDate(2026, 12, 14), ApiClient::Read::Strict))
                .isEmpty());
        // The hand-over expects the drawer with the cash top-up in it.
        run(ApiClient::endShift(1, 400.0));
        const Record ended = DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = 1"));
        // With 400 counted, cash leaves 400 - 200 - 150.5 = 49.5 and the other methods leave 200.
        QCOMPARE(ended.value("difference").toDouble(), 400.0 - 200.0 - drawerIncome);
        roads.end();
    }
}

QTEST_GUILESS_MAIN(TstCashDrawer)
#include "tst_cash_drawer.moc"
