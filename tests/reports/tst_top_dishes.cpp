// The best sellers of a period on both roads (a station with its own file, and a client station
// against the real main station on 127.0.0.1): only what paid orders of those days sold,
// refunded lines left out, adding up to no more than the period's takings. The route's answer
// without a period stays the best sellers of every line ever written.

#include "../client/task_runner.h"
#include "../client/two_roads.h"
#include "../server/server_fixture.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{
qint64 order(const QString& createdAt, const QString& payment, double total, double discount = 0)
{
    return DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", "T" + createdAt }, { "table_id", 1 }, { "table_name", "1号桌" },
            { "total_amount", total }, { "discount_amount", discount }, { "final_amount", total - discount },
            { "payment_method", "现金" }, { "payment_status", payment }, { "order_status", "已完成" },
            { "created_at", createdAt } });
}

void line(qint64 orderId, const QString& dish, double price, int quantity,
    const QString& status = QStringLiteral("已出餐"))
{
    DBHelper::insert(QStringLiteral("order_items"),
        { { "order_id", orderId }, { "dish_name", dish }, { "price", price }, { "quantity", quantity },
            { "subtotal", price * quantity }, { "status", status } });
}

// Monday 2026-12-14 (the fixture's today) and the days around it.
void seed()
{
    // Paid, with a line refunded after the order was placed (its money is off the order).
    const qint64 paid = order("2026-12-14T11:00:00.000", "已支付", 82);
    line(paid, "宫保鸡丁", 38, 2);
    line(paid, "米饭", 3, 2);
    line(paid, "可乐", 5, 1, "已退菜");
    // Paid with ¥11 off its ¥55 of lines: its dishes take their share of the ¥44 paid.
    const qint64 discounted = order("2026-12-14T12:30:00.000", "已支付", 55, 11);
    line(discounted, "鱼香肉丝", 26, 2);
    line(discounted, "米饭", 3, 1);
    const qint64 unpaid = order("2026-12-14T13:00:00.000", "未支付", 240);
    line(unpaid, "宫保鸡丁", 38, 5);
    line(unpaid, "可乐", 5, 10);
    // Paid, just before and just after the day.
    line(order("2026-12-13T23:59:59.999", "已支付", 114), "宫保鸡丁", 38, 3);
    line(order("2026-12-15T00:00:00.000", "已支付", 48), "啤酒", 8, 6);
}

QStringList shown(const QList<TopDishRow>& rows)
{
    QStringList out;
    for (const TopDishRow& r : rows)
        out << QStringLiteral("%1×%2=%3").arg(r.dish_name).arg(r.qty).arg(r.amt, 0, 'f', 2);
    return out;
}

QJsonObject jsonOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

HttpReply get(const QByteArray& target)
{
    RawClient client(ApiServer::boundPort());
    client.send(
        request("GET", target, { { "Authorization", "Bearer " + ApiServer::adminTokenForTest().toUtf8() } }));
    return client.read();
}
} // namespace

class TstTopDishes : public QObject
{
    Q_OBJECT
private slots:
    void periodOnBothRoads_data();
    void periodOnBothRoads();
    void startAfterEndRefusedOnBothRoads();
    void routeWithoutPeriodAsBefore();
    void routeRefusesBadDays_data();
    void routeRefusesBadDays();
};

void TstTopDishes::periodOnBothRoads_data()
{
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QStringList>("top");
    const QDate d13(2026, 12, 13), d14(2026, 12, 14), d15(2026, 12, 15);
    // Equal quantities: the larger amount first.
    QTest::newRow("the day") << d14 << d14
                             << QStringList { "米饭×3=8.40", "宫保鸡丁×2=76.00", "鱼香肉丝×2=41.60" };
    QTest::newRow("with the day before")
        << d13 << d14 << QStringList { "宫保鸡丁×5=190.00", "米饭×3=8.40", "鱼香肉丝×2=41.60" };
    QTest::newRow("with the day after")
        << d14 << d15
        << QStringList { "啤酒×6=48.00", "米饭×3=8.40", "宫保鸡丁×2=76.00", "鱼香肉丝×2=41.60" };
    QTest::newRow("days without sales") << QDate(2026, 12, 10) << QDate(2026, 12, 12) << QStringList();
}

void TstTopDishes::periodOnBothRoads()
{
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QStringList, top);
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, seed));
        const QString name = tworoads::roadName(road);
        const QList<TopDishRow> rows = run(ApiClient::getTopDishes(start, end, ApiClient::Read::Strict));
        QVERIFY2(shown(rows) == top, qPrintable(name + ": " + shown(rows).join(", ")));
        // The takings of the same days, as the report reads them.
        double takings = 0;
        for (QDate d = start; d <= end; d = d.addDays(1))
            takings
                += run(ApiClient::getDailyReport(d.toString(Qt::ISODate), ApiClient::Read::Strict)).amount;
        double sold = 0;
        for (const TopDishRow& r : rows)
            sold += r.amt;
        QVERIFY2(sold <= takings + 0.005,
            qPrintable(QStringLiteral("%1: %2 > %3").arg(name).arg(sold).arg(takings)));
        roads.end();
    }
}

void TstTopDishes::startAfterEndRefusedOnBothRoads()
{
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, seed));
        QString raised;
        try {
            run(ApiClient::getTopDishes(QDate(2026, 12, 15), QDate(2026, 12, 14), ApiClient::Read::Strict));
        } catch (const std::exception& e) {
            raised = QString::fromUtf8(e.what());
        }
        QVERIFY2(raised.contains(QStringLiteral("开始日期不能晚于结束日期")),
            qPrintable(tworoads::roadName(road) + ": " + raised));
        roads.end();
    }
}

void TstTopDishes::routeWithoutPeriodAsBefore()
{
    // Every line ever written, whatever its order, payment, status or day; amounts as written.
    TwoRoads roads;
    QVERIFY(roads.begin(Road::Local, seed));
    const HttpReply reply = get("/api/report/dish-analysis");
    QCOMPARE(reply.status, 200);
    const QJsonObject answer = jsonOf(reply.body);
    QCOMPARE(answer.value("code").toInt(), 0);
    QStringList rows;
    for (const QJsonValue& v : answer.value("data").toArray()) {
        const QJsonObject o = v.toObject();
        rows << QStringLiteral("%1×%2=%3")
                    .arg(o.value("dish_name").toString())
                    .arg(o.value("qty").toDouble())
                    .arg(o.value("amt").toDouble(), 0, 'f', 2);
    }
    QCOMPARE(rows,
        (QStringList {
            "可乐×11=55.00", "宫保鸡丁×10=380.00", "啤酒×6=48.00", "米饭×3=9.00", "鱼香肉丝×2=52.00" }));
}

void TstTopDishes::routeRefusesBadDays_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("start only") << QByteArray("start=2026-12-14");
    QTest::newRow("end only") << QByteArray("end=2026-12-14");
    QTest::newRow("empty") << QByteArray("start=&end=2026-12-14");
    QTest::newRow("no such day") << QByteArray("start=2026-02-30&end=2026-03-01");
    QTest::newRow("single-digit month") << QByteArray("start=2026-1-05&end=2026-12-14");
    QTest::newRow("no dashes") << QByteArray("start=20261214&end=20261214");
    QTest::newRow("with a time") << QByteArray("start=2026-12-14T00:00&end=2026-12-14");
    QTest::newRow("full-width digits") << QByteArray("start=2026-12-14&end=%EF%BC%92026-12-14");
    QTest::newRow("start after end") << QByteArray("start=2026-12-15&end=2026-12-14");
}

void TstTopDishes::routeRefusesBadDays()
{
    QFETCH(QByteArray, query);
    TwoRoads roads;
    QVERIFY(roads.begin(Road::Local, seed));
    const HttpReply reply = get("/api/report/dish-analysis?" + query);
    QCOMPARE(reply.status, 400);
    const QJsonObject answer = jsonOf(reply.body);
    QCOMPARE(answer.value("code").toInt(), -1);
    QVERIFY(!answer.value("message").toString().isEmpty());
    QVERIFY(!answer.contains("data") || answer.value("data").isNull());
}

QTEST_MAIN(TstTopDishes)
#include "tst_top_dishes.moc"
