// A table is free only while none of its orders is open, whichever step frees it (payment,
// completion, a merge released, a switch), and a new party is seated only at a table that
// holds no open order, on the local road and on a client station against the real main
// station. A phone's order is placed at the main station as its order route places it.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/orders/order_service.h"
#include "core/orders/order_status.h"
#include "core/tables/table_rules.h"
#include "core/utils/app_error.h"

#include <functional>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{

const QString kFree = QStringLiteral("空闲");
const QString kDining = QStringLiteral("用餐中");

QString statusOf(qint64 table)
{
    return DBHelper::scalar(QStringLiteral("SELECT status FROM tables_info WHERE id = ?"), { table })
        .toString();
}

// "id:table_id:order_status" of each order, in id order.
QString ordersText()
{
    return DBHelper::scalar(QStringLiteral("SELECT group_concat(id || ':' || table_id || ':' || "
                                           "COALESCE(order_status, '-'), ' ') FROM (SELECT * FROM orders "
                                           "ORDER BY id)"))
        .toString();
}

QString orderNo(qint64 orderId)
{
    return DBHelper::scalar(QStringLiteral("SELECT order_no FROM orders WHERE id = ?"), { orderId })
        .toString();
}

void seedShift()
{
    DBHelper::startShift(1, QStringLiteral("管理员"));
}

// A phone's order at a table, as the order route places it: it joins the table's open order
// or makes a new one.
qint64 phoneOrder(qint64 table, double price)
{
    OrderDraft draft;
    draft.tableId = table;
    draft.orderType = OrderStatus::DineIn;
    OrderLineDraft line;
    line.dishName = QStringLiteral("酸菜鱼");
    line.price = price;
    draft.lines << line;
    return OrderService::placeOrAppend(draft).orderId;
}

// A station's order at a table through the data client.
qint64 stationOrder(qint64 table, double price)
{
    const Record order { { QStringLiteral("table_id"), table } };
    const RecordList lines { { { QStringLiteral("dish_name"), QStringLiteral("红烧肉") },
        { QStringLiteral("price"), price }, { QStringLiteral("quantity"), 1 } } };
    return run(ApiClient::createOrder(order, lines)).orderId;
}

void pay(qint64 orderId)
{
    QVERIFY(run(ApiClient::payOrder(orderId, QStringLiteral("现金"), std::nullopt, std::nullopt)) > 0);
}

// 开台 for `guests` with the must-order tea (with dishes) or without.
QCoro::Task<void> openTable(qint64 table, bool withDishes, int guests = 2)
{
    const Record order { { QStringLiteral("table_id"), table } };
    RecordList lines;
    if (withDishes)
        lines << Record { { QStringLiteral("dish_name"), QStringLiteral("茶位费") },
            { QStringLiteral("price"), 2.0 }, { QStringLiteral("quantity"), guests } };
    co_await ApiClient::openTable(table, order, lines);
}

// What an opening came to: "seated", or the words it was refused with.
QCoro::Task<QString> outcome(QCoro::Task<void> opening)
{
    try {
        co_await opening;
        co_return QStringLiteral("seated");
    } catch (const std::exception& e) {
        co_return errorText(e);
    }
}

// Two openings started together: each has sent its first request before either is answered.
QCoro::Task<QStringList> together(qint64 table, bool firstWithDishes, bool secondWithDishes)
{
    QCoro::Task<QString> first = outcome(openTable(table, firstWithDishes));
    QCoro::Task<QString> second = outcome(openTable(table, secondWithDishes));
    QStringList out;
    out << co_await first;
    out << co_await second;
    co_return out;
}

QString refusedFor(qint64 orderId)
{
    return TableRules::openOrderRefusal(orderNo(orderId));
}

enum class Release { PayMain, Unmerge, RetakenThenPayMain };

} // namespace
Q_DECLARE_METATYPE(Release)

class TestTableState : public QObject
{
    Q_OBJECT

private slots:
    void releaseKeepsPartyWithItsBill_data();
    void releaseKeepsPartyWithItsBill();
    void completionJudgesTable_data();
    void completionJudgesTable();
    void switchTakesEveryOrderInService();
    void openingRefusedOverOpenOrder_data();
    void openingRefusedOverOpenOrder();
    void twoOpeningsAtOnce_data();
    void twoOpeningsAtOnce();
};

void TestTableState::releaseKeepsPartyWithItsBill_data()
{
    QTest::addColumn<Release>("release");
    QTest::addColumn<QString>("mainAfter"); // table 1 once the merge is released
    QTest::newRow("paying the main table") << Release::PayMain << kFree;
    QTest::newRow("拆台") << Release::Unmerge << kDining;
    QTest::newRow("re-taken by a new party, then the main table paid")
        << Release::RetakenThenPayMain << kFree;
}

// 9号桌 merged into 1号桌, then a phone orders at 9: when the merge is released, 9 keeps its
// party and its bill, which is found and paid by the table as any other; then it is free.
void TestTableState::releaseKeepsPartyWithItsBill()
{
    QFETCH(Release, release);
    QFETCH(QString, mainAfter);
    TwoRoads roads;
    for (Road road : { Road::Local, Road::Client }) {
        const QString on = tworoads::roadName(road);
        QVERIFY(roads.begin(road, seedShift));
        const qint64 mainOrder = stationOrder(1, 88.0);
        const qint64 merge = run(ApiClient::mergeTables(1, { 9 }));
        QVERIFY(merge > 0);
        qint64 ninesOrder = phoneOrder(9, 41.0);
        QVERIFY2(ninesOrder != mainOrder, qPrintable(on));
        QCOMPARE(statusOf(9), kDining);

        switch (release) {
        case Release::PayMain:
            pay(mainOrder);
            break;
        case Release::Unmerge:
            QVERIFY2(run(ApiClient::unmergeTables(merge)) > 0, qPrintable(on));
            break;
        case Release::RetakenThenPayMain:
            // The phone's party pays and leaves; a new party sits down at 9 while the merge holds.
            pay(ninesOrder);
            QCOMPARE(statusOf(9), kFree);
            QCOMPARE(run(outcome(openTable(9, true))), QStringLiteral("seated"));
            ninesOrder
                = run(ApiClient::getOrdersByTableId(9)).value(0).value(QStringLiteral("id")).toLongLong();
            QVERIFY2(ninesOrder > 0, qPrintable(on));
            pay(mainOrder);
            break;
        }

        QVERIFY2(run(ApiClient::getActiveMerge(9)).isEmpty(), qPrintable(on));
        QCOMPARE(statusOf(1), mainAfter);
        QCOMPARE(statusOf(9), kDining);
        const RecordList bills = run(ApiClient::getOrdersByTableId(9));
        QCOMPARE(bills.size(), 1);
        QCOMPARE(bills.first().value(QStringLiteral("id")).toLongLong(), ninesOrder);
        pay(ninesOrder);
        QCOMPARE(statusOf(9), kFree);
    }
}

void TestTableState::completionJudgesTable_data()
{
    QTest::addColumn<bool>("clientOnly");
    QTest::addColumn<bool>("olderMain"); // the main station answers no table_freed
    // 0: no other order; 1: 9号桌's bill merged in before 完成; 2: a phone's order between the
    // read and the write of a screen that judges the table itself
    QTest::addColumn<int>("otherAt");
    QTest::addColumn<QString>("after");
    QTest::newRow("no other order") << false << false << 0 << kFree;
    QTest::newRow("another bill on the table") << false << false << 1 << kDining;
    QTest::newRow("phone order between the read and the write") << true << false << 2 << kDining;
    QTest::newRow("older main station, no other order") << true << true << 0 << kFree;
    QTest::newRow("older main station, another bill on the table") << true << true << 1 << kDining;
}

// 完成 of one order frees its table only when no other order of the table is open, including
// one a phone placed while the screen went about it.
void TestTableState::completionJudgesTable()
{
    QFETCH(bool, clientOnly);
    QFETCH(bool, olderMain);
    QFETCH(int, otherAt);
    QFETCH(QString, after);
    TwoRoads roads;
    for (Road road : { Road::Local, Road::Client }) {
        if (clientOnly && road == Road::Local)
            continue;
        QVERIFY(roads.begin(road, seedShift));
        const qint64 done = stationOrder(3, 30.0);
        qint64 other = 0;
        if (otherAt == 1) {
            other = stationOrder(9, 41.0);
            QVERIFY(run(ApiClient::mergeTables(3, { 9 })) > 0);
        }
        if (olderMain) {
            // Completes the order and says nothing of the table, as a main station did before.
            ApiServer::setHandlerForTest(
                "PUT", QStringLiteral("/api/order/<id>"), [](ApiRequest request) -> QCoro::Task<ApiResponse> {
                    const qint64 id = request.param(QStringLiteral("id")).toLongLong();
                    DBHelper::exec(
                        QStringLiteral("UPDATE orders SET order_status = '已完成' WHERE id = ?"), { id });
                    co_return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), id } });
                });
        }
        if (otherAt == 2) {
            // A screen that reads the table's orders before it frees the table: the phone's
            // order lands right after that read is answered.
            ApiServer::setHandlerForTest("GET", QStringLiteral("/api/order"),
                [&other](ApiRequest request) -> QCoro::Task<ApiResponse> {
                    QVariantList read;
                    for (const Record& o : DBHelper::getOrdersByTableId(
                             request.queryValue(QStringLiteral("table_id")).toLongLong()))
                        read << o;
                    other = phoneOrder(3, 41.0);
                    co_return ApiServer::successResponse(QVariantMap { { QStringLiteral("orders"), read } });
                });
        }
        run(ApiClient::completeOrder(done, qint64(3)));
        if (otherAt == 2 && other == 0)
            other = phoneOrder(3, 41.0); // completed in one step: the phone's order comes after it
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT order_status FROM orders WHERE id = ?"), { done })
                     .toString(),
            OrderStatus::Completed);
        QCOMPARE(statusOf(3), after);
        if (other > 0)
            QCOMPARE(DBHelper::openOrderOf(3).value(QStringLiteral("id")).toLongLong(), other);
    }
}

// A switch takes every order still in service along, one without a status too, and leaves
// the table free; a settled order stays where it was served.
void TestTableState::switchTakesEveryOrderInService()
{
    TwoRoads roads;
    for (Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, [] {
            seedShift();
            int n = 0;
            for (const char* status : std::initializer_list<const char*> { "进行中", nullptr, "已完成" }) {
                const bool settled = status && QByteArray(status) == "已完成";
                DBHelper::insert(QStringLiteral("orders"),
                    { { QStringLiteral("order_no"), QStringLiteral("T4%1").arg(++n) },
                        { QStringLiteral("table_id"), 4 },
                        { QStringLiteral("table_name"), QStringLiteral("4号桌") },
                        { QStringLiteral("final_amount"), 20.0 },
                        { QStringLiteral("payment_status"),
                            settled ? QStringLiteral("已支付") : QStringLiteral("未支付") },
                        { QStringLiteral("order_status"),
                            status ? QVariant(QString::fromUtf8(status)) : QVariant() } });
            }
            DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = 4"));
        }));
        QVERIFY(run(ApiClient::switchTable(4, 5)) > 0);
        QCOMPARE(ordersText(), QStringLiteral("1:5:进行中 2:5:- 3:4:已完成"));
        QCOMPARE(statusOf(4), kFree);
        QCOMPARE(statusOf(5), kDining);
    }
}

void TestTableState::openingRefusedOverOpenOrder_data()
{
    QTest::addColumn<bool>("withDishes");
    QTest::addColumn<bool>("tableSaysFree"); // a file whose table says 空闲 over the open bill
    QTest::newRow("without dishes, table says 空闲") << false << true;
    QTest::newRow("with dishes, table says 空闲") << true << true;
    QTest::newRow("with dishes, phone order since the plan was read") << true << false;
    QTest::newRow("without dishes, phone order since the plan was read") << false << false;
}

// 开台 at a table that holds an open order is refused with its number and writes nothing; the
// bill is still found and paid by the table, and then the table opens.
void TestTableState::openingRefusedOverOpenOrder()
{
    QFETCH(bool, withDishes);
    QFETCH(bool, tableSaysFree);
    TwoRoads roads;
    for (Road road : { Road::Local, Road::Client }) {
        const QString on = tworoads::roadName(road);
        QVERIFY(roads.begin(road, seedShift));
        const qint64 open = phoneOrder(9, 41.0);
        if (tableSaysFree)
            DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '空闲' WHERE id = 9"));
        else
            QCOMPARE(statusOf(9), kDining); // the table screen showed it free before the phone ordered
        const QString before = ordersText();
        const QString status = statusOf(9);

        QCOMPARE(run(outcome(openTable(9, withDishes))), refusedFor(open));
        QCOMPARE(ordersText(), before);
        QCOMPARE(statusOf(9), status);
        QCOMPARE(
            DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items WHERE order_id = ?"), { open })
                .toLongLong(),
            qint64(1));

        const RecordList bills = run(ApiClient::getOrdersByTableId(9));
        QCOMPARE(bills.size(), 1);
        pay(bills.first().value(QStringLiteral("id")).toLongLong());
        QCOMPARE(statusOf(9), kFree);
        QVERIFY2(run(outcome(openTable(9, withDishes))) == QStringLiteral("seated"), qPrintable(on));
        QCOMPARE(statusOf(9), kDining);
    }
}

void TestTableState::twoOpeningsAtOnce_data()
{
    QTest::addColumn<bool>("firstWithDishes");
    QTest::addColumn<bool>("secondWithDishes");
    QTest::newRow("both with dishes") << true << true;
    QTest::newRow("both without") << false << false;
    QTest::newRow("with and without") << true << false;
    QTest::newRow("without and with") << false << true;
}

// Two client stations open one free table at the same moment: one party is seated, the other
// refused, and the table holds at most the seated party's order.
void TestTableState::twoOpeningsAtOnce()
{
    QFETCH(bool, firstWithDishes);
    QFETCH(bool, secondWithDishes);
    TwoRoads roads;
    QVERIFY(roads.begin(Road::Client, seedShift));
    const QStringList outcomes = run(together(7, firstWithDishes, secondWithDishes));
    QCOMPARE(outcomes.count(QStringLiteral("seated")), 1);
    const int seated = outcomes.indexOf(QStringLiteral("seated"));
    const bool seatedWithDishes = seated == 0 ? firstWithDishes : secondWithDishes;
    const QString refusal = outcomes.at(1 - seated);
    const Record open = DBHelper::openOrderOf(7);
    QVERIFY2(refusal == QStringLiteral("桌台不是空闲状态")
            || (!open.isEmpty() && refusal == refusedFor(open.value(QStringLiteral("id")).toLongLong())),
        qPrintable(refusal));
    QCOMPARE(statusOf(7), kDining);
    // One order of two guests' tea when the seated party had must-order dishes, none otherwise.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT group_concat(o.id || ':' || i.quantity) FROM orders o "
                                             "JOIN order_items i ON i.order_id = o.id WHERE o.table_id = 7"))
                 .toString(),
        seatedWithDishes ? QStringLiteral("%1:2").arg(open.value(QStringLiteral("id")).toLongLong())
                         : QString());
}

QTEST_MAIN(TestTableState)
#include "tst_table_state.moc"
