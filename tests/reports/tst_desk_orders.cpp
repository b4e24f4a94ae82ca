// The checkout desk's read on both roads (a station with its own file, and a client station
// against the real main station on 127.0.0.1): the orders in progress not yet paid, newest
// first, and today's paid orders and takings; the same as picking them out of every order.

#include "../client/two_roads.h"

#include "core/data/db_report_types.h"

using namespace tworoads;

namespace
{

// Orders of every kind the desk tells apart; the clock stands at 2026-12-14 18:30.
void seed()
{
    const QString insert = QStringLiteral(
        "INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount,"
        " payment_status, order_status, created_at) VALUES (?, ?, 1, '1号桌', ?, ?, ?, ?, ?)");
    const QVariant none;
    const QList<QVariantList> rows {
        { 1, "D1", 30, 28.5, "未支付", "进行中", "2026-12-14T11:00:00.000" }, // on the desk
        { 2, "D2", 12, 12, none, "进行中", "2026-12-14T12:00:00.000" }, // no status: on the desk
        { 3, "D3", 40, 40, "已支付", "进行中", "2026-12-14T12:30:00.000" }, // paid today
        { 4, "D4", 18, 18, "未支付", "已完成", "2026-12-14T09:00:00.000" }, // completed: off
        { 5, "D5", 22, 20.25, "已支付", "已完成", "2026-12-14T00:00:00.000" }, // paid today
        { 6, "D6", 99, 99, "已支付", "已完成", "2026-12-13T23:59:59.999" }, // yesterday
        { 7, "D7", 15, 15, "未支付", "进行中", "2026-12-10T19:00:00.000" }, // older, on the desk
        { 8, "D8", 10, 10, "已退款", "进行中", "2026-12-14T13:00:00.000" }, // refunded: on the desk
    };
    for (const QVariantList& r : rows)
        DBHelper::exec(insert, { r[0], r[1], r[2], r[3], r[4], r[5], r[6] });
}

QStringList idsOf(const RecordList& orders)
{
    QStringList ids;
    for (const Record& o : orders)
        ids << o.value(QStringLiteral("id")).toString();
    return ids;
}

} // namespace

class TstDeskOrders : public QObject
{
    Q_OBJECT

private slots:
    void sameAsEveryOrder_data();
    void sameAsEveryOrder();

private:
    TwoRoads m_roads;
};

void TstDeskOrders::sameAsEveryOrder_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("local") << Road::Local;
    QTest::newRow("client") << Road::Client;
}

void TstDeskOrders::sameAsEveryOrder()
{
    QFETCH(Road, road);
    QVERIFY(m_roads.begin(road, seed));

    const DeskOrders desk = QCoro::waitFor(ApiClient::getDeskOrders(ApiClient::Read::Strict));
    QCOMPARE(idsOf(desk.orders), (QStringList { "8", "2", "1", "7" }));
    QCOMPARE(desk.todayOrders, qint64(2));
    QCOMPARE(desk.todayAmount, 60.25);
    const Record first = desk.orders.first();
    QCOMPARE(first.value(QStringLiteral("order_no")).toString(), QStringLiteral("D8"));
    QCOMPARE(first.value(QStringLiteral("final_amount")).toDouble(), 10.0);
    QCOMPARE(first.value(QStringLiteral("table_name")).toString(), QStringLiteral("1号桌"));

    // The same orders and figures as picking them out of every order, as the desk once did.
    const RecordList all = QCoro::waitFor(ApiClient::getOrders(ApiClient::Read::Strict));
    RecordList open;
    qint64 count = 0;
    double amount = 0;
    for (const Record& o : all) {
        const QString payment = o.value(QStringLiteral("payment_status")).toString();
        if (o.value(QStringLiteral("order_status")).toString() == QStringLiteral("进行中")
            && payment != QStringLiteral("已支付"))
            open << o;
        if (payment == QStringLiteral("已支付")
            && o.value(QStringLiteral("created_at")).toString().startsWith(QStringLiteral("2026-12-14"))) {
            ++count;
            amount += o.value(QStringLiteral("final_amount")).toDouble();
        }
    }
    QCOMPARE(idsOf(desk.orders), idsOf(open));
    QCOMPARE(desk.todayOrders, count);
    QCOMPARE(desk.todayAmount, amount);

    // A payment shows at once: no earlier answer is reused.
    DBHelper::exec(QStringLiteral("UPDATE orders SET payment_status = '已支付' WHERE id = 1"));
    const DeskOrders after = QCoro::waitFor(ApiClient::getDeskOrders(ApiClient::Read::Strict));
    QCOMPARE(idsOf(after.orders), (QStringList { "8", "2", "7" }));
    QCOMPARE(after.todayOrders, qint64(3));
    QCOMPARE(after.todayAmount, 88.75);
    m_roads.end();
}

QTEST_MAIN(TstDeskOrders)
#include "tst_desk_orders.moc"
