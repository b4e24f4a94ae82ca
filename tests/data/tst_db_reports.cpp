/*
 * Checks the sales reports, dish rankings and live counters that DBHelper reads from a station's
 * database against figures worked out by hand. Qt Test runs init before and cleanup after each
 * test function and each data row, so a test starts with an open station and a fixed clock, writes
 * its own orders and lines, calls a reader and compares the answer. Several tests share the sales
 * of buildSales and the expected days held as constants, so changing one sale moves the figures of
 * many tests. The pending kitchen count gets the closest look: it is compared with a direct scan
 * of the table across rollbacks, other programs' writes, log truncation and reopening.
 */
#include "db_reports_fixture.h"

#include "core/data/db_checkpoint.h"

#include <QtTest>

namespace
{
// Sales around Wednesday 2025-03-12, local times unless noted.
void buildSales()
{
    // Created yesterday, paid this morning: a sale of yesterday.
    const qint64 a = addPaid(at(2025, 3, 11, 20), "现金", 30.1);
    // Only paid_at moves to the 12th. created_at stays on the 11th, so a report that grouped by
    // payment time would put these 30.1 on the wrong day.
    DBHelper::update("orders", { { "paid_at", "2025-03-12T09:00:00.000" } }, "id = ?", { a });
    // The third decimals show where rounding happens: cash of the 12th is 10.125 + 7 = 17.125,
    // reported as 17.13, and the whole day is 97.626, reported as 97.63.
    addPaid(at(2025, 3, 12, 9), "现金", 10.125);
    addPaid(at(2025, 3, 12, 10), "微信", 20.001);
    addPaid(at(2025, 3, 12, 11), "支付宝", 5.5);
    // This method counts in both member_amount and member_balance_amount, the next one in the
    // balance line alone. That gives 40 for the first and 40 + 15 = 55 for the second.
    addPaid(at(2025, 3, 12, 12), "会员", 40);
    addPaid(at(2025, 3, 12, 12, 30), "会员余额", 15);
    // Unpaid, so its 99 must show up in no takings and its order in no report count.
    addOrder("2025-03-12T13:00:00.000", "未支付", "现金", 99, "进行中");
    addPaid(at(2025, 3, 10, 8), "微信", 12);
    // The engine's UTC default form of a time: counts by its own date text.
    addOrder("2025-03-12 02:00:00", "已支付", "现金", 7);
}

// Expected figures of one day. member is a part of balance that is shown separately, so the lines
// that add up to amount are cash, wechat, alipay, balance and other.
struct Day {
    qint64 orders;
    double amount, cash, wechat, alipay, member, balance, other;
};

// Compares every figure of a report with the expected day. QCOMPARE returns from this helper only:
// on a mismatch the test is marked failed, but the calling test function carries on.
void compareDay(const DailyReport& r, const QString& date, const Day& d)
{
    QCOMPARE(r.date, date);
    QCOMPARE(r.orders, d.orders);
    QCOMPARE(r.amount, d.amount);
    QCOMPARE(r.cash, d.cash);
    QCOMPARE(r.wechat, d.wechat);
    QCOMPARE(r.alipay, d.alipay);
    QCOMPARE(r.member_amount, d.member);
    QCOMPARE(r.member_balance_amount, d.balance);
    QCOMPARE(r.other_amount, d.other);
}

// Field order is orders, amount, cash, wechat, alipay, member, balance, other. Here 17.13 + 20 +
// 5.5 + 55 + 0 = 97.63; adding the member 40 as well would count it twice.
const Day kMar12 { 6, 97.63, 17.13, 20.0, 5.5, 40.0, 55.0, 0 };
const Day kMar11 { 1, 30.1, 30.1, 0, 0, 0, 0, 0 };
const Day kMar10 { 1, 12, 0, 12, 0, 0, 0, 0 };
const Day kZero { 0, 0, 0, 0, 0, 0, 0, 0 };
} // namespace

// Lets Day travel through addColumn and QFETCH as a QVariant. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Day)

class TstDbReports : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The tests count on an empty order table here: several of them expect exact totals or
        // name rows by ids starting at 1.
        m_station.open();
        // Wednesday 14:00, after the last sale of the day, makes 2025-03-12 the today of getStats
        // and of the weekly report.
        Clock::setNow(at(2025, 3, 12, 14));
    }
    void cleanup()
    {
        m_station.close();
        // The idle time is shared by the whole process, so the short one set by a truncate step
        // would otherwise carry over into later tests.
        DbCheckpointer::setIdleMsForTest(DbCheckpointer::kIdleMs);
    }

    void todayStatsAreNotRounded();
    void dailyReport_data();
    void dailyReport();
    void paymentLinesAddUp_data();
    void paymentLinesAddUp();
    void rangeMatchesPrefixRule_data();
    void rangeMatchesPrefixRule();
    void weeklyReport_data();
    void weeklyReport();
    void monthlyReport_data();
    void monthlyReport();
    void yearlyReport_data();
    void yearlyReport();
    void bestSellersAndDishAnalysis();
    void counters();
    void pendingKitchenCountFollowsEveryWrite_data();
    void pendingKitchenCountFollowsEveryWrite();
    void readersAnswerEmptyOnFailure();

private:
    StationFolder m_station;
};

void TstDbReports::todayStatsAreNotRounded()
{
    // Today's stats keep the raw sum, 10.125 + 20.001 + 5.5 + 40 + 15 + 7 = 97.626, where the
    // daily report of the same sales says 97.63.
    buildSales();
    const TodayStats s = DBHelper::getStats();
    QCOMPARE(s.orders, 6LL);
    QCOMPARE(s.amount, 97.626);
    QCOMPARE(s.wechat, 20.001);
    QCOMPARE(s.alipay, 5.5);
    const Record m = s.toMap();
    // The exact key list guards the shape of the map: a renamed or additional key fails here.
    QCOMPARE(m.keys(), (QStringList { "alipay", "amount", "orders", "wechat" }));
    QCOMPARE(TodayStats::fromMap(m).amount, 97.626);
}

void TstDbReports::dailyReport_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<Day>("day");
    QTest::newRow("today: both member words on one line, sums rounded") << "2025-03-12" << kMar12;
    QTest::newRow("created yesterday, paid today") << "2025-03-11" << kMar11;
    QTest::newRow("monday") << "2025-03-10" << kMar10;
    QTest::newRow("no sales") << "2025-03-09" << kZero;
    // From here on the dates are SQL wildcards or no dates at all. They must be taken as plain
    // text: read as a LIKE pattern, "2025-03-1_" would match the sales of the 10th, 11th and 12th.
    QTest::newRow("percent") << "%" << kZero;
    QTest::newRow("underscore") << "_" << kZero;
    QTest::newRow("empty") << "" << kZero;
    QTest::newRow("wildcard day") << "2025-03-1_" << kZero;
    QTest::newRow("wildcard tail") << "2025-03-%" << kZero;
    QTest::newRow("letters") << "ab-cd" << kZero;
}

void TstDbReports::dailyReport()
{
    QFETCH(QString, date);
    QFETCH(Day, day);
    buildSales();
    const DailyReport r = DBHelper::getDailyReport(date);
    // The report carries the requested text back as its date even if that text is no date.
    compareDay(r, date, day);
    const Record m = r.toMap();
    QCOMPARE(m.value("member_amount").toDouble(), day.member);
    // The trip through the map and back must lose no field, so the rebuilt report is compared in
    // full again.
    compareDay(DailyReport::fromMap(m), date, day);
}

void TstDbReports::paymentLinesAddUp_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("line"); // cash, wechat, alipay, balance or other
    QTest::addColumn<bool>("member"); // counts in member_amount too
    // Amounts have at most two decimals, so adding one to the already rounded 97.63 gives the same
    // result as rounding the new raw sum: 97.626 + 8.88 = 106.506 and 97.63 + 8.88 both come to
    // 106.51.
    QTest::newRow("现金") << "现金" << 3.0 << "cash" << false;
    QTest::newRow("会员") << "会员" << 27.0 << "balance" << true;
    QTest::newRow("会员余额") << "会员余额" << 41.0 << "balance" << false;
    QTest::newRow("a word of no line") << "刷卡" << 8.88 << "other" << false;
    QTest::newRow("an outside system's word") << "bank" << 1.12 << "other" << false;
    QTest::newRow("no method") << "" << 2.0 << "other" << false;
}

// One more payment on top of a day's sales lands on the line of its method, and the lines
// still add up to the takings.
void TstDbReports::paymentLinesAddUp()
{
    QFETCH(QString, method);
    QFETCH(double, amount);
    QFETCH(QString, line);
    QFETCH(bool, member);
    buildSales();
    const qint64 id = addPaid(at(2025, 3, 12, 13), method, amount);
    // Turns the empty method into a real NULL, which SQL comparisons neither match nor reject, so
    // such an order could easily drop out of all lines, the other line included.
    if (method.isEmpty())
        DBHelper::exec("UPDATE orders SET payment_method = NULL WHERE id = ?", { id });
    const DailyReport r = DBHelper::getDailyReport("2025-03-12");
    Day d = kMar12;
    d.orders += 1;
    d.amount = roundMoney(d.amount + amount);
    (line == "cash" ? d.cash : line == "balance" ? d.balance : d.other) += amount;
    // With 27 paid by 会员, member goes from 40 to 67 and balance from 55 to 82, while the takings
    // rise by 27 just once.
    d.member += member ? amount : 0;
    compareDay(r, "2025-03-12", d);
    // Compared in whole cents, so that binary fractions in the sum cannot decide the result.
    // member_amount is left out because the balance line already holds it.
    QCOMPARE(std::llround((r.cash + r.wechat + r.alipay + r.member_balance_amount + r.other_amount) * 100),
        std::llround(r.amount * 100));
}

// Prefixes for a full day, a cut day, a month and a year, along with ones that end in a separator,
// a wildcard or a character at the edge of the sort order.
void TstDbReports::rangeMatchesPrefixRule_data()
{
    QTest::addColumn<QString>("prefix");
    for (const char* p : { "2025-03-12", "2025-03-1", "2025-03-19", "2025-03", "2025-", "2025-03-12T",
             "2025-03-12 ", "2025-03-1%", "%", "_", "", "2025-03-1:", "2025-03-1\xef\xbf\xbf" })
        QTest::newRow(p[0] ? p : "(empty)") << QString::fromUtf8(p);
}

// Works out the expected answer with QString::startsWith and requires getDailyReport to select
// exactly the same orders, whatever range of texts it searches.
void TstDbReports::rangeMatchesPrefixRule()
{
    QFETCH(QString, prefix);
    // Local and UTC-form times, texts cut short, and neighbours of the range bounds.
    const QStringList times { "2025-03-12T00:00:00.000", "2025-03-12T23:59:59.999", "2025-03-12 01:02:03",
        "2025-03-11 23:59:59", "2025-03-13T00:00:00.000", "2025-03-1", "2025-03-12",
        "2025-03-1:", "2025-03-19T10:00:00.000", "2025-03-2", "2025-03-20 00:00:00", "2025-03-1%x",
        "2025-03-1\xef\xbf\xbf", "2025-03-1\xf0\x9f\x8d\x9c", "%", "2025-04-01T00:00:00.000" };
    qint64 expectOrders = 0;
    double expectAmount = 0;
    // Amounts double from row to row, so a sum names the rows behind it. For "2025-03-12" the
    // matches are 1 + 2 + 4 + 64 = 71, and no other selection of these paid rows gives 71.
    double amount = 1;
    for (const QString& t : times) {
        addOrder(t, "已支付", "现金", amount);
        // An unpaid twin at the same time. Its 1000 must not reach the takings, nor its order the
        // count.
        addOrder(t, "未支付", "现金", 1000);
        // startsWith is true for an empty prefix, yet the report must then be empty, hence the
        // separate check.
        if (!prefix.isEmpty() && t.startsWith(prefix)) {
            ++expectOrders;
            expectAmount += amount;
        }
        amount *= 2;
    }
    const DailyReport r = DBHelper::getDailyReport(prefix);
    QCOMPARE(r.orders, expectOrders);
    QCOMPARE(r.amount, expectAmount);
}

void TstDbReports::weeklyReport_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("dates");
    // The week starts on Monday and ends with today, so Monday at midnight gives one day and the
    // last second of Sunday gives seven.
    QTest::newRow("monday") << at(2025, 3, 10, 0, 0) << QStringList { "2025-03-10" };
    QTest::newRow("wednesday") << at(2025, 3, 12, 14)
                               << QStringList { "2025-03-10", "2025-03-11", "2025-03-12" };
    QTest::newRow("sunday night") << at(2025, 3, 16, 23, 59, 59)
                                  << QStringList { "2025-03-10", "2025-03-11", "2025-03-12", "2025-03-13",
                                         "2025-03-14", "2025-03-15", "2025-03-16" };
    // 2025-01-01 is a Wednesday, so its week starts in the old year, on 2024-12-30.
    QTest::newRow("across the new year")
        << at(2025, 1, 1, 8) << QStringList { "2024-12-30", "2024-12-31", "2025-01-01" };
}

void TstDbReports::weeklyReport()
{
    QFETCH(QDateTime, now);
    QFETCH(QStringList, dates);
    buildSales();
    // Set after the sales are written, as only the report depends on it; it replaces the time
    // given by init.
    Clock::setNow(now);
    const QList<DailyReport> week = DBHelper::getWeeklyReport();
    QStringList got;
    for (const DailyReport& d : week)
        got << d.date;
    QCOMPARE(got, dates);
    if (dates.size() >= 3) {
        // The March weeks start with the sales of Monday the 10th. The week across the new year
        // has none, so its first day is all zero. The one-day row checks its dates only.
        compareDay(week[0], dates[0], now.date().year() == 2025 && now.date().month() == 3 ? kMar10 : kZero);
        if (now.date().month() == 3) {
            compareDay(week[1], "2025-03-11", kMar11);
            compareDay(week[2], "2025-03-12", kMar12);
        }
    }
}

void TstDbReports::monthlyReport_data()
{
    QTest::addColumn<QString>("month");
    QTest::addColumn<int>("days");
    QTest::newRow("leap february") << "2024-02" << 29;
    QTest::newRow("february") << "2025-02" << 28;
    QTest::newRow("30 days") << "2025-04" << 30;
    QTest::newRow("march with sales, future days included") << "2025-03" << 31;
    QTest::newRow("december stays in its year") << "2025-12" << 31;
    // Texts that are no valid month give an empty list, not a list of empty days.
    QTest::newRow("month 13") << "2025-13" << 0;
    QTest::newRow("month 00") << "2025-00" << 0;
    QTest::newRow("letters") << "ab-cd" << 0;
    QTest::newRow("no dash") << "202503" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("percent") << "%" << 0;
    QTest::newRow("percent year") << "%-03" << 0;
    QTest::newRow("month with letters") << "2025-1a" << 0;
}

void TstDbReports::monthlyReport()
{
    QFETCH(QString, month);
    QFETCH(int, days);
    buildSales();
    const QList<DailyReport> list = DBHelper::getMonthlyReport(month);
    QCOMPARE(list.size(), days);
    // Day i + 1 sits at index i with a two-digit day, so the 12th is list[11]. There is no gap for
    // a day without sales.
    for (int i = 0; i < list.size(); ++i)
        QCOMPARE(list[i].date, month + QStringLiteral("-%1").arg(i + 1, 2, 10, QLatin1Char('0')));
    qint64 orders = 0;
    for (const DailyReport& d : list)
        orders += d.orders;
    if (month == "2025-03") {
        compareDay(list[11], "2025-03-12", kMar12);
        compareDay(list[30], "2025-03-31", kZero);
        // 6 orders on the 12th and one each on the 10th and 11th. The unpaid order is not among
        // them.
        QCOMPARE(orders, 8LL);
    } else {
        QCOMPARE(orders, 0LL);
    }
}

void TstDbReports::yearlyReport_data()
{
    QTest::addColumn<QString>("year");
    QTest::addColumn<qint64>("orders");
    QTest::addColumn<double>("amount");
    QTest::addColumn<qint64>("marchOrders");
    QTest::addColumn<double>("marchAmount");
    QTest::addColumn<double>("decemberAmount");
    // March: 8 paid orders, 139.726 unrounded (month 139.73); 31 December: 0.004 twice.
    QTest::newRow("2025") << "2025" << 10LL << 139.73 << 8LL << 139.73 << 0.01;
    QTest::newRow("a year without sales") << "2023" << 0LL << 0.0 << 0LL << 0.0 << 0.0;
    QTest::newRow("percent") << "%" << 0LL << 0.0 << 0LL << 0.0 << 0.0;
    QTest::newRow("underscore") << "____" << 0LL << 0.0 << 0LL << 0.0 << 0.0;
    QTest::newRow("not a number") << "abc" << 0LL << 0.0 << 0LL << 0.0 << 0.0;
    QTest::newRow("empty") << "" << 0LL << 0.0 << 0LL << 0.0 << 0.0;
}

void TstDbReports::yearlyReport()
{
    QFETCH(QString, year);
    buildSales();
    // Rounded one by one, the two December amounts would vanish; summed first, 0.008 becomes 0.01.
    addPaid(at(2025, 12, 31, 23, 59, 59, 999), "现金", 0.004);
    addPaid(at(2025, 12, 31, 12), "微信", 0.004);
    // One sale just after the year and one just before it. Their large amounts would stand out at
    // once if a bound were off.
    addPaid(at(2026, 1, 1, 0), "现金", 500);
    addPaid(at(2024, 12, 31, 23, 59, 59, 999), "现金", 700);
    const YearlyReport y = DBHelper::getYearlyReport(year);
    QCOMPARE(y.year, year);
    QTEST(y.total_orders, "orders");
    QTEST(y.total_amount, "amount");
    // Twelve months come back even for a year text that is no number, numbered 1 to 12 and filled
    // with zeros.
    QCOMPARE(y.months.size(), 12);
    for (int m = 0; m < 12; ++m)
        QCOMPARE(y.months[m].month, m + 1);
    QTEST(y.months[2].orders, "marchOrders");
    QTEST(y.months[2].amount, "marchAmount");
    QTEST(y.months[11].amount, "decemberAmount");
    QCOMPARE(y.months[0].orders, 0LL);
    const YearlyReport back = YearlyReport::fromMap(y.toMap());
    QCOMPARE(back.months.size(), 12);
    QCOMPARE(back.total_orders, y.total_orders);
}

void TstDbReports::bestSellersAndDishAnalysis()
{
    // A second dish of the seeded name 宫保鸡丁 (id 1, 热菜, 38).
    const qint64 twin
        = DBHelper::insert("dishes", { { "name", "宫保鸡丁" }, { "category", "特价" }, { "price", 30.0 } });
    const qint64 paid = addPaid(at(2025, 3, 12, 12), "现金", 0);
    const qint64 other = addPaid(at(2025, 3, 11, 12), "微信", 0);
    const qint64 unpaid = addOrder("2025-03-12T13:00:00.000", "未支付", "现金", 0, "进行中");
    addLine(paid, 1, "宫保鸡丁", 38, 2);
    addLine(paid, twin, "宫保鸡丁", 30, 3);
    addLine(other, QVariant(), "宫保鸡丁", 38, 1); // no dish id: the first dish of the name
    addLine(other, 9, "米饭", 3, 4, "已退菜"); // refunded lines still count
    addLine(other, QVariant(), "神秘菜", 50, 1); // no dish of that name
    addLine(unpaid, 11, "可乐", 5, 5);
    addLine(unpaid, 999, "可乐", 5, 0.5); // a dish id that is gone: found by name

    // Top dishes group by the name on the line: both dishes called 宫保鸡丁 merge into 2 + 3 + 1 = 6.
    // Lines of unpaid orders count too, which is how 可乐 reaches 5 + 0.5.
    const QList<TopDishRow> top = DBHelper::getTopDishes();
    QCOMPARE(top.size(), 4);
    QCOMPARE(top[0].dish_name, QString("宫保鸡丁"));
    QCOMPARE(top[0].qty, 6.0);
    QCOMPARE(top[0].amt, 76.0 + 90.0 + 38.0);
    QCOMPARE(top[1].dish_name, QString("可乐"));
    QCOMPARE(top[1].qty, 5.5);
    QCOMPARE(top[2].dish_name, QString("米饭"));
    QCOMPARE(top[3].dish_name, QString("神秘菜"));
    // A whole quantity, here 4, must enter the map as an integer and not as a double.
    QCOMPARE(top[2].toMap().value("qty").typeId(), QMetaType::LongLong);

    const QList<DishAnalysisRow> rows = DBHelper::getDishAnalysis();
    QCOMPARE(rows.size(), 5);
    // The analysis splits a shared name by dish, so name and category together form the key; "-"
    // stands for a missing category.
    QHash<QString, DishAnalysisRow> byKey;
    double quantity = 0;
    for (const DishAnalysisRow& r : rows) {
        byKey.insert(r.dish_name + "/" + r.category.value_or("-"), r);
        quantity += r.total_quantity;
    }
    QCOMPARE(quantity, 6.0 + 5.5 + 4 + 1); // nothing counted twice
    const DishAnalysisRow hot = byKey.value("宫保鸡丁/热菜");
    // 2 lines' worth of dish 1: quantity 2 by id and 1 by name, 76 + 38 = 114. The twin keeps just
    // the 3 that carry its own id.
    QCOMPARE(hot.total_quantity, 3.0);
    QCOMPARE(hot.total_amount, 114.0);
    QCOMPARE(hot.price.value_or(-1), 38.0);
    const DishAnalysisRow cheap = byKey.value("宫保鸡丁/特价");
    QCOMPARE(cheap.total_quantity, 3.0);
    QCOMPARE(cheap.total_amount, 90.0);
    QCOMPARE(cheap.price.value_or(-1), 30.0);
    QCOMPARE(byKey.value("可乐/饮品").total_quantity, 5.5);
    QCOMPARE(byKey.value("米饭/主食").total_amount, 12.0);
    const DishAnalysisRow unknown = byKey.value("神秘菜/-");
    QCOMPARE(unknown.total_quantity, 1.0);
    QVERIFY(!unknown.price.has_value());
    const Record m = unknown.toMap();
    // An unknown dish still has both keys in its map, holding null, so a reader of the map can
    // tell no value from an empty text or a price of 0.
    QVERIFY(m.contains("category") && m.value("category").isNull());
    QVERIFY(m.contains("price") && m.value("price").isNull());
    QCOMPARE(rows.first().total_quantity, 5.5); // highest quantity first
}

void TstDbReports::counters()
{
    // The payment status is a QVariant so that a default-constructed one can store NULL.
    auto order = [](const QVariant& payment, const QString& state) {
        return DBHelper::insert("orders",
            { { "order_no", "X" }, { "payment_status", payment }, { "order_status", state },
                { "final_amount", 10.0 }, { "created_at", "2025-03-12T10:00:00.000" } });
    };
    const qint64 open = order("未支付", "进行中");
    const qint64 openPaid = order("已支付", "进行中");
    const qint64 donePaid = order("已支付", "已完成");
    const qint64 openNoStatus = order(QVariant(), "进行中");
    const qint64 oldFile = order("已支付", "已完成");
    order("未支付", "已完成");
    // Two pending lines in one order count once, because the kitchen count is about orders. Paid
    // and finished orders with a pending line count as well, while 制作中 and 正常 do not, which makes
    // 3.
    addLine(open, 1, "宫保鸡丁", 38, 1, "待制作");
    addLine(open, 2, "鱼香肉丝", 36, 1, "待制作");
    addLine(openPaid, 3, "麻婆豆腐", 28, 1, "待制作");
    addLine(donePaid, 4, "红烧肉", 48, 1, "待制作");
    addLine(openNoStatus, 5, "清炒时蔬", 22, 1, "制作中");
    addLine(oldFile, 6, "凉拌黄瓜", 16, 1, "正常");
    for (const char* s : { "待处理", "待处理", "handled" })
        DBHelper::insert("call_records", { { "table_id", 1 }, { "table_name", "1号桌" }, { "status", s } });

    QCOMPARE(DBHelper::getActiveOrderCount(), 3LL);
    QCOMPARE(DBHelper::getServedUnpaidCount(), 2LL);
    QCOMPARE(DBHelper::getPendingKitchenCount(), 3LL);
    QCOMPARE(DBHelper::getPendingCallCount(), 2LL);
}

void TstDbReports::pendingKitchenCountFollowsEveryWrite_data()
{
    // Steps are statements of this station, unless marked: "fails:" one the engine refuses,
    // "other:" another program on the
    // file, "rollback:" inside a transaction taken back, "nested:" inside a savepoint taken
    // back within a committed transaction, "reopen" the file closed and opened again,
    // "truncate" a long log written and truncated by the checkpoint worker once quiet.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qint64>("expected");
    // Before each row: order 1 has lines 1, 2 pending; order 2 lines 3 pending, 4 done;
    // order 3 line 5 done. Count 2.
    QTest::newRow("new pending line")
        << QStringList { "INSERT INTO order_items (order_id, dish_name, status) VALUES (3, 'x', '待制作')" }
        << 3LL;
    QTest::newRow("one of two done") << QStringList {
        "UPDATE order_items SET status = '已出餐' WHERE id = 1"
    } << 2LL;
    QTest::newRow("both done") << QStringList {
        "UPDATE order_items SET status = '已出餐' WHERE order_id = 1"
    } << 1LL;
    QTest::newRow("refunded") << QStringList { "UPDATE order_items SET status = '已退菜' WHERE id = 3" }
                              << 1LL;
    QTest::newRow("back to pending") << QStringList {
        "UPDATE order_items SET status = '待制作' WHERE id = 5"
    } << 3LL;
    QTest::newRow("same status again")
        << QStringList { "UPDATE order_items SET status = '待制作' WHERE id = 1" } << 2LL;
    // The status stays the same here, only the order changes: order 1 drops out and order 3 comes
    // in, so the count must follow order_id too.
    QTest::newRow("moved to another order")
        << QStringList { "UPDATE order_items SET order_id = 3 WHERE id IN (1, 2)" } << 2LL;
    QTest::newRow("order's lines deleted")
        << QStringList { "DELETE FROM order_items WHERE order_id = 1" } << 1LL;
    QTest::newRow("every line deleted") << QStringList { "DELETE FROM order_items" } << 0LL;
    // COUNT(DISTINCT order_id) skips NULL, so the kept count must not take this line for an order
    // of its own.
    QTest::newRow("line without order")
        << QStringList { "INSERT INTO order_items (dish_name, status) VALUES ('x', '待制作')" } << 2LL;
    QTest::newRow("another program adds") << QStringList {
        "other:INSERT INTO order_items (order_id, dish_name, status) VALUES (3, 'x', '待制作')"
    } << 3LL;
    QTest::newRow("another program finishes")
        << QStringList { "other:UPDATE order_items SET status = '已出餐'" } << 0LL;
    QTest::newRow("rolled back") << QStringList { "rollback:UPDATE order_items SET status = '已出餐'" }
                                 << 2LL;
    QTest::newRow("savepoint rolled back") << QStringList {
        "nested:INSERT INTO order_items (order_id, dish_name, status) VALUES (3, 'x', '待制作')",
        "UPDATE order_items SET status = '已出餐' WHERE id = 3"
    } << 1LL;
    // The first row is fine and the second clashes with the existing id 1. SQLite then undoes the
    // whole statement, so row 100 must leave no trace in the count.
    QTest::newRow("statement failed halfway")
        << QStringList { "fails:INSERT INTO order_items (id, order_id, dish_name, status)"
                         " VALUES (100, 3, 'x', '待制作'), (1, 3, 'y', '待制作')" }
        << 2LL;
    // The new table lacks the lines of order 1, leaving order 2 as the one pending. The last step
    // writes to the renamed table, whose rows must no longer count.
    QTest::newRow("table rebuilt") << QStringList { "ALTER TABLE order_items RENAME TO order_items_old",
        "CREATE TABLE order_items AS SELECT * FROM order_items_old WHERE order_id <> 1",
        "UPDATE order_items_old SET status = '待制作'" }
                                   << 1LL;
    // A truncation moves the file's data version though no row changed: the count stays, and a
    // later commit of another program is still seen.
    QTest::newRow("log truncated") << QStringList { "truncate" } << 2LL;
    QTest::newRow("another program after a truncation")
        << QStringList { "truncate", "other:UPDATE order_items SET status = '已出餐'" } << 0LL;
    QTest::newRow("reopened") << QStringList { "reopen",
        "UPDATE order_items SET status = '已出餐' WHERE id = 3" }
                              << 1LL;
}

void TstDbReports::pendingKitchenCountFollowsEveryWrite()
{
    QFETCH(QStringList, steps);
    QFETCH(qint64, expected);
    const qint64 o1 = addOrder("2025-03-12T10:00:00.000", "未支付", "", 10, "进行中");
    const qint64 o2 = addOrder("2025-03-12T10:01:00.000", "已支付", "", 10, "已完成");
    const qint64 o3 = addOrder("2025-03-12T10:02:00.000", "未支付", "", 10, "进行中");
    // The SQL in the rows names orders and lines by fixed ids, so the test stops here if the
    // numbering does not start at 1.
    QCOMPARE(QList<qint64>({ o1, o2, o3 }), QList<qint64>({ 1, 2, 3 }));
    addLine(o1, 1, "a", 1, 1, "待制作");
    addLine(o1, 2, "b", 1, 1, "待制作");
    addLine(o2, 3, "c", 1, 1, "待制作");
    addLine(o2, 4, "d", 1, 1, "已出餐");
    addLine(o3, 5, "e", 1, 1, "已出餐");
    QCOMPARE(DBHelper::getPendingKitchenCount(), 2LL); // the kept count is built here

    // The reference answer, read from the table itself each time, for comparison with the count
    // DBHelper keeps.
    auto scan = [] {
        return DBHelper::scalar("SELECT COUNT(DISTINCT order_id) FROM order_items WHERE status = '待制作'")
            .toLongLong();
    };
    for (const QString& step : steps) {
        if (step == "reopen") {
            DBHelper::closeDb();
            DBHelper::init();
        } else if (step == "truncate") {
            QVERIFY(DbCheckpointer::isRunning());
            // Taken before the big write, so that the wait below ends on a truncation that came
            // after it.
            const quint64 before = DbCheckpointer::truncationsRun();
            DbCheckpointer::setIdleMsForTest(50);
            // About 1,250 pages of log in one commit: past the worker's threshold.
            DBHelper::exec(
                "INSERT INTO operation_logs (employee_id, employee_name, action, detail, created_at)"
                " VALUES (1, '管理员', '截断', hex(randomblob(2500000)), '2025-03-12T14:00:00.000')");
            QCOMPARE(DBHelper::getPendingKitchenCount(), scan());
            QTRY_VERIFY_WITH_TIMEOUT(DbCheckpointer::truncationsRun() > before, 10000);
            QCOMPARE(DBHelper::getPendingKitchenCount(), scan());
        } else if (step.startsWith("other:")) {
            // The number given to mid is the length of the step's marker, 6 for "other:"; the rest
            // is the SQL to run.
            const QString error = runAsOtherProgram(step.mid(6));
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else if (step.startsWith("rollback:")) {
            // tx leaves scope without a commit, which takes the change back. Inside, the count
            // must show the uncommitted 0, and after the step it must be 2 again.
            DBHelper::Transaction tx;
            DBHelper::exec(step.mid(9));
            QCOMPARE(DBHelper::getPendingKitchenCount(), scan()); // read inside the transaction
        } else if (step.startsWith("fails:")) {
            QVERIFY_THROWS_EXCEPTION(std::exception, DBHelper::exec(step.mid(6)));
        } else if (step.startsWith("nested:")) {
            DBHelper::Transaction tx;
            {
                // The inner transaction ends uncommitted while the outer one commits, so the count
                // must forget the inner insert although a commit follows.
                DBHelper::Transaction inner;
                DBHelper::exec(step.mid(7));
            }
            tx.commit();
        } else {
            DBHelper::exec(step);
        }
    }
    QCOMPARE(scan(), expected);
    QCOMPARE(DBHelper::getPendingKitchenCount(), expected);
    // Still kept after the rebuild: one more pending line of a new order counts at once.
    DBHelper::exec("INSERT INTO order_items (order_id, dish_name, status) VALUES (99, 'z', '待制作')");
    QCOMPARE(DBHelper::getPendingKitchenCount(), expected + 1);
}

void TstDbReports::readersAnswerEmptyOnFailure()
{
    buildSales();
    // A pending line and real sales make sure that the zeros below come from the failing queries
    // and not from empty tables.
    addLine(1, 1, "宫保鸡丁", 38, 1, "待制作");
    // With the tables renamed, the readers' queries fail. Each reader must answer with zeros or an
    // empty list and let no exception out.
    DBHelper::exec("ALTER TABLE orders RENAME TO orders_gone");
    DBHelper::exec("ALTER TABLE order_items RENAME TO order_items_gone");
    DBHelper::exec("ALTER TABLE call_records RENAME TO call_records_gone");
    DBHelper::exec("ALTER TABLE cash_records RENAME TO cash_records_gone");

    QCOMPARE(DBHelper::getStats().orders, 0LL);
    compareDay(DBHelper::getDailyReport("2025-03-12"), "2025-03-12", kZero);
    const YearlyReport y = DBHelper::getYearlyReport("2025");
    QCOMPARE(y.year, QString("2025"));
    QCOMPARE(y.total_orders, 0LL);
    // A failed read leaves months empty, unlike a year without sales, which has twelve months of
    // zeros.
    QVERIFY(y.months.isEmpty());
    QVERIFY(DBHelper::getTopDishes().isEmpty());
    QVERIFY(DBHelper::getDishAnalysis().isEmpty());
    QCOMPARE(DBHelper::getActiveOrderCount(), 0LL);
    QCOMPARE(DBHelper::getServedUnpaidCount(), 0LL);
    QCOMPARE(DBHelper::getPendingKitchenCount(), 0LL);
    QCOMPARE(DBHelper::getPendingCallCount(), 0LL);
    QCOMPARE(DBHelper::getCashSummary().balance, 0.0);
    QVERIFY(DBHelper::getCashRecords().isEmpty());
}

// Provides main with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstDbReports)
#include "tst_db_reports.moc"
