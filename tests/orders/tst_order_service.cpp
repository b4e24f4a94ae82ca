// Placing an order and adding dishes to it: the same rows and the same announcements on the
// local road and on a client station against a real main station, and refusals that leave
// the file and the stations untouched.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/notify/station_events.h"
#include "core/orders/order_service.h"

#include <QtTest>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{

const QStringList kWritten { QStringLiteral("orders"), QStringLiteral("order_items"),
    QStringLiteral("operation_logs"), QStringLiteral("order_seq") };

OrderLineDraft line(const QString& name, double price, double quantity, std::optional<qint64> dishId = {})
{
    OrderLineDraft l;
    l.dishName = name;
    l.price = price;
    l.quantity = quantity;
    l.dishId = dishId;
    return l;
}

// Counts what the station announces while it lives.
struct Heard {
    Heard()
    {
        auto& events = StationEvents::instance();
        placedConn = QObject::connect(&events, &StationEvents::orderPlaced,
            [this](qint64 orderId, qint64 tableId, const QVariantMap& data) {
                placed << QVariantList { orderId, tableId, data };
            });
        addedConn = QObject::connect(&events, &StationEvents::dishesAdded,
            [this](qint64 orderId, qint64, const QVariantMap&) { added << orderId; });
    }
    ~Heard()
    {
        QObject::disconnect(placedConn);
        QObject::disconnect(addedConn);
    }
    QList<QVariantList> placed;
    QList<qint64> added;
    QMetaObject::Connection placedConn;
    QMetaObject::Connection addedConn;
};

void openShift()
{
    DBHelper::startShift(1, QStringLiteral("管理员"));
}

} // namespace

class TestOrderService : public QObject
{
    Q_OBJECT
private slots:
    void bothRoadsWriteTheSame();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
};

// A cashier's order for table 3 (a dish of the menu at a stale price, a dish of its own) and
// two more dishes for the same table: through the data client on either road, the append
// through the service itself (local) or the order route (client).
void TestOrderService::bothRoadsWriteTheSame()
{
    TwoRoads roads;
    QMap<Road, QStringList> written;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, openShift));
        Heard heard;
        OrderDraft draft;
        draft.tableId = 3;
        draft.tableName = QStringLiteral("3号桌");
        draft.discountAmount = 5;
        draft.roundingAmount = -0.5;
        draft.discountType = QStringLiteral("减¥");
        draft.operatorId = 2;
        draft.operatorName = QStringLiteral("小王");
        draft.lines = { line(QString(), 1.0, 2, 1), line(QStringLiteral("自带酒水"), 10, 1) };
        draft.lines[1].remark = QStringLiteral("冰的");
        draft.orderNo = run(ApiClient::genOrderNo());
        const qint64 id = run(ApiClient::createOrder(draft.orderRecord(), draft.lineRecords())).orderId;
        QVERIFY(id > 0);

        const QList<OrderLineDraft> more { line(QStringLiteral("米饭"), 2, 3), line(QString(), 0, 1, 2) };
        if (road == Road::Local) {
            const AppendedItems added = OrderService::appendItems(id, more);
            QCOMPARE(added.added, 2);
        } else {
            OrderDraft again;
            again.tableId = 3;
            again.lines = more;
            QCOMPARE(run(ApiClient::createOrder(again.orderRecord(), again.lineRecords())).orderId, id);
        }

        QCOMPARE(heard.placed.size(), 1);
        QCOMPARE(heard.placed[0][0].toLongLong(), id);
        QCOMPARE(heard.placed[0][1].toLongLong(), 3);
        const QVariantMap data = heard.placed[0][2].toMap();
        QCOMPARE(data.value(QStringLiteral("table_id")).toLongLong(), 3);
        QCOMPARE(data.value(QStringLiteral("order_no")).toString(), draft.orderNo);
        QCOMPARE(data.value(QStringLiteral("items")).toList().size(), 2);
        QCOMPARE(heard.added, QList<qint64> { id });
        // The menu's price for the dish named by id, a name taken as given, the discount kept;
        // the appended lines in the totals (a recount keeps the discount only).
        const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders"));
        QCOMPARE(order.value(QStringLiteral("total_amount")).toDouble(), 76.0 + 10 + 6 + 36);
        QCOMPARE(order.value(QStringLiteral("final_amount")).toDouble(), 128.0 - 5);
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT group_concat(dish_name || '=' || price, ' ') "
                                                 "FROM order_items"))
                     .toString(),
            QStringLiteral("宫保鸡丁=38.0 自带酒水=10.0 米饭=2.0 鱼香肉丝=36.0"));
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT detail FROM operation_logs WHERE action = '下单'"))
                     .toString(),
            QStringLiteral("3号桌 ¥86.0 2道菜"));
        written[road] = TwoRoads::tables(kWritten);
        roads.end();
    }
    QCOMPARE(written[Road::Client], written[Road::Local]);
}

void TestOrderService::refusalsWriteNothing_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("bare");
    QTest::newRow("table below 0") << 0 << "无效的桌台ID" << 400 << true;
    QTest::newRow("no such table") << 1 << "桌台ID不存在，请选择有效的桌台" << 400 << false;
    QTest::newRow("no lines") << 2 << "订单不能为空" << 400 << true;
    QTest::newRow("negative price") << 3 << "菜品价格不能为负数" << 400 << true;
    QTest::newRow("quantity 0") << 4 << "菜品数量必须大于等于1" << 400 << true;
    QTest::newRow("discount above the total") << 5 << "优惠金额不能超过订单总额" << 400 << false;
    QTest::newRow("rounding beyond the total") << 6 << "抹零金额不能超过订单总额" << 400 << false;
    QTest::newRow("own number taken") << 7 << "订单号已存在" << 400 << false;
    QTest::newRow("append to a paid order") << 8 << "订单不存在或已完成" << 404 << false;
    QTest::newRow("append a negative price") << 9 << "菜品价格不能为负数" << 400 << false;
}

void TestOrderService::refusalsWriteNothing()
{
    QFETCH(int, fault);
    QFETCH(QString, message);
    QFETCH(int, status);
    QFETCH(bool, bare);
    TwoRoads roads;
    QVERIFY(roads.begin(Road::Local));
    // An open order of table 1 and a paid one of table 2.
    OrderDraft seed;
    seed.tableId = 1;
    seed.lines = { line(QStringLiteral("米饭"), 2, 1) };
    const PlacedOrder open = OrderService::placeOrder(seed);
    seed.tableId = 2;
    const PlacedOrder paid = OrderService::placeOrder(seed);
    QVERIFY(DBHelper::payOrder(paid.orderId, QStringLiteral("现金")) > 0);

    OrderDraft draft;
    draft.tableId = 4;
    draft.lines = { line(QStringLiteral("米饭"), 2, 3) };
    QList<OrderLineDraft> more { line(QStringLiteral("米饭"), 2, 1) };
    qint64 appendTo = open.orderId;
    switch (fault) {
    case 0:
        draft.tableId = -1;
        break;
    case 1:
        draft.tableId = 999;
        break;
    case 2:
        draft.lines.clear();
        break;
    case 3:
        draft.lines[0].price = -0.01;
        break;
    case 4:
        draft.lines[0].quantity = 0;
        break;
    case 5:
        draft.discountAmount = 6.01;
        break;
    case 6:
        draft.roundingAmount = -7;
        break;
    case 7:
        draft.orderNo = paid.orderNo;
        break;
    case 8:
        appendTo = paid.orderId;
        break;
    case 9:
        more[0].price = -1;
        break;
    }

    const QStringList before = TwoRoads::tables(kWritten);
    Heard heard;
    try {
        if (fault >= 8)
            OrderService::appendItems(appendTo, more);
        else
            OrderService::placeOrder(draft);
        QFAIL("not refused");
    } catch (const RefusedError& e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(e.status(), status);
        QCOMPARE(e.body() == RefusedError::Body::Bare, bare);
    }
    QCOMPARE(TwoRoads::tables(kWritten), before);
    QVERIFY(heard.placed.isEmpty());
    QVERIFY(heard.added.isEmpty());
}

QTEST_GUILESS_MAIN(TestOrderService)
#include "tst_order_service.moc"
