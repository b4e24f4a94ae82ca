// Placing an order and adding dishes to it: the same rows and the same announcements on the
// local road and on a client station against a real main station, and refusals that leave
// the file and the stations untouched.

#include "../client/task_runner.h"
#include "../client/two_roads.h"
#include "../data/db_fixture.h"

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
    void openOrderOfATable_data();
    void openOrderOfATable();
    void linesGoToTheKitchenOfTheFirstDishOfTheirName_data();
    void linesGoToTheKitchenOfTheFirstDishOfTheirName();
    void addedLinesReadAfterALineId_data();
    void addedLinesReadAfterALineId();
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

// The open order of a table is the newest (by time, then id) that is neither finished,
// cancelled nor paid, whichever index finds it: the table's own for a short history, the
// order status index for a long one, the table's again when the station has many open orders.
void TestOrderService::openOrderOfATable_data()
{
    QTest::addColumn<int>("history"); // finished, paid orders of table 7 before the rows
    QTest::addColumn<int>("openElsewhere"); // open orders of other tables
    QTest::addColumn<QVariantList>("rows"); // {order_no, order_status, payment_status, created_at}
    QTest::addColumn<QString>("expected"); // order_no, "" for none

    const auto row = [](const char* no, const QVariant& status, const char* payment, const char* at) {
        return QVariant(QVariantList {
            QString::fromUtf8(no), status, QString::fromUtf8(payment), QString::fromUtf8(at) });
    };
    const QVariant inProgress = QStringLiteral("进行中");
    const QVariantList one { row("T1", inProgress, "未支付", "2026-12-14T12:00:00.000") };
    const QVariantList laterWithLowerId { row("T1", inProgress, "未支付", "2026-12-14T13:00:00.000"),
        row("T2", inProgress, "未支付", "2026-12-14T12:00:00.000") };
    const QVariantList finalWords { row("C", QStringLiteral("已取消"), "未支付", "2026-12-14T14:00:00.000"),
        row("F", QStringLiteral("已完成"), "未支付", "2026-12-14T14:00:00.000"),
        row("P", inProgress, "已支付", "2026-12-14T14:00:00.000"),
        row("N", QVariant(), "未支付", "2026-12-14T11:00:00.000"),
        row("O", QStringLiteral("待确认"), "未支付", "2026-12-14T10:00:00.000") };
    for (const auto& [name, history, elsewhere] : { std::tuple { "short history", 10, 5 },
             std::tuple { "long history", 80, 5 }, std::tuple { "long history, many open", 80, 1100 } }) {
        QTest::addRow("%s: one open", name) << history << elsewhere << one << "T1";
        QTest::addRow("%s: none open", name) << history << elsewhere << QVariantList() << "";
        QTest::addRow("%s: later time, lower id", name) << history << elsewhere << laterWithLowerId << "T1";
        QTest::addRow("%s: final words, paid, no status", name) << history << elsewhere << finalWords << "N";
    }
}

void TestOrderService::openOrderOfATable()
{
    QFETCH(int, history);
    QFETCH(int, openElsewhere);
    QFETCH(QVariantList, rows);
    QFETCH(QString, expected);
    DbFixture db;
    db.fresh();
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
                       " INSERT INTO orders (order_no, table_id, order_status, payment_status, created_at)"
                       " SELECT 'H' || i, 7, '已完成', '已支付', '2026-11-01T12:00:00.000' FROM n"),
        { history });
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
                       " INSERT INTO orders (order_no, table_id, order_status, payment_status, created_at)"
                       " SELECT 'E' || i, 100 + i, '进行中', '未支付', '2026-12-14T15:00:00.000' FROM n"),
        { openElsewhere });
    for (const QVariant& r : rows) {
        const QVariantList v = r.toList();
        DBHelper::exec(
            QStringLiteral(
                "INSERT INTO orders (order_no, table_id, order_status, payment_status, "
                "kitchen_status, table_name, created_at) VALUES (?, 7, ?, ?, '待制作', '7号桌', ?)"),
            { v[0], v[1], v[2], v[3] });
    }
    const Record open = OrderService::openOrderOf(7);
    QCOMPARE(open.value(QStringLiteral("order_no")).toString(), expected);
    if (!expected.isEmpty()) {
        QCOMPARE(open.value(QStringLiteral("table_id")).toLongLong(), 7LL);
        QCOMPARE(open.value(QStringLiteral("table_name")).toString(), QStringLiteral("7号桌"));
        QCOMPARE(open.value(QStringLiteral("kitchen_status")).toString(), QStringLiteral("待制作"));
        QVERIFY(open.value(QStringLiteral("id")).toLongLong() > 0);
    }
    db.done();
}

void TestOrderService::linesGoToTheKitchenOfTheFirstDishOfTheirName_data()
{
    QTest::addColumn<QString>("change"); // after the menu was read for an earlier order
    QTest::addColumn<QStringList>("lines"); // dish names; "#N" orders the N-th added dish by id
    QTest::addColumn<QString>("expected"); // name:kitchen:status of each line
    QTest::addColumn<QString>("orderKitchen");

    QTest::newRow("a later namesake") << "" << QStringList { "#2" } << "拍黄瓜:凉菜间:待制作"
                                      << "待制作";
    QTest::newRow("all skip the kitchen") << "" << QStringList { "#3" } << "可乐:酒水间:已出餐"
                                          << "已出餐";
    QTest::newRow("unknown name, mixed")
        << "" << QStringList { "自带酒水", "#3" } << "自带酒水:热菜间:待制作 可乐:酒水间:已出餐"
        << "待制作";
    QTest::newRow("changed by this station") << "station" << QStringList { "#2" } << "拍黄瓜:面点间:已出餐"
                                             << "已出餐";
    QTest::newRow("changed by another program")
        << "another program" << QStringList { "#2" } << "拍黄瓜:面点间:已出餐"
        << "已出餐";
}

// The kitchen follows the first dish of a line's name, also after the menu changed since the
// last order read it.
void TestOrderService::linesGoToTheKitchenOfTheFirstDishOfTheirName()
{
    QFETCH(QString, change);
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    QFETCH(QString, orderKitchen);
    DbFixture db;
    db.fresh();
    openShift();
    QList<qint64> added;
    for (const auto& [name, kitchen, skip] : { std::tuple { "拍黄瓜", "凉菜间", 0 },
             std::tuple { "拍黄瓜", "热菜间", 1 }, std::tuple { "可乐", "酒水间", 1 } })
        added << DBHelper::insert(QStringLiteral("dishes"),
            { { QStringLiteral("name"), QString::fromUtf8(name) }, { QStringLiteral("price"), 8.0 },
                { QStringLiteral("kitchen_station"), QString::fromUtf8(kitchen) },
                { QStringLiteral("skip_kitchen"), skip } });
    const auto place = [&added](const QStringList& names) {
        OrderDraft draft;
        for (const QString& n : names)
            draft.lines << (n.startsWith(QLatin1Char('#'))
                    ? line(QString(), 0, 1, added[n.mid(1).toInt() - 1])
                    : line(n, 5, 1));
        return OrderService::placeOrder(draft).orderId;
    };
    place({ QStringLiteral("#1") });
    const QString moved
        = QStringLiteral("UPDATE dishes SET kitchen_station = '面点间', skip_kitchen = 1 WHERE id = %1")
              .arg(added[0]);
    if (change == QLatin1String("station")) {
        DBHelper::exec(moved);
    } else if (change == QLatin1String("another program")) {
        {
            QSqlDatabase other
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(DBHelper::dbPath());
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY(q.exec(moved));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    const qint64 id = place(lines);
    QCOMPARE(
        DBHelper::scalar(QStringLiteral("SELECT group_concat(dish_name || ':' || kitchen_station || ':' || "
                                        "status, ' ') FROM (SELECT * FROM order_items WHERE order_id = ? "
                                        "ORDER BY id)"),
            { id })
            .toString(),
        expected);
    QCOMPARE(
        DBHelper::scalar(QStringLiteral("SELECT kitchen_status FROM orders WHERE id = ?"), { id }).toString(),
        orderKitchen);
    db.done();
}

void TestOrderService::addedLinesReadAfterALineId_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("local") << Road::Local;
    QTest::newRow("client") << Road::Client;
}

// What a station that missed the stream reads back: the lines added to orders after their
// placement (the same moment but after another order's line, or a later moment), never an
// order's own first lines; each with the id its items_added event carried.
void TestOrderService::addedLinesReadAfterALineId()
{
    QFETCH(Road, road);
    TwoRoads roads;
    QVERIFY(roads.begin(road, openShift));
    QList<qint64> announced;
    const auto conn = QObject::connect(&StationEvents::instance(), &StationEvents::dishesAdded,
        [&announced](qint64, qint64, const QVariantMap& data) {
            for (const QVariant& item : data.value(QStringLiteral("items")).toList())
                announced << item.toMap().value(QStringLiteral("id")).toLongLong();
        });
    const auto place = [](qint64 table, const QString& name, const QList<OrderLineDraft>& lines) {
        OrderDraft draft;
        draft.tableId = table;
        draft.tableName = name;
        draft.lines = lines;
        draft.orderNo = run(ApiClient::genOrderNo());
        return run(ApiClient::createOrder(draft.orderRecord(), draft.lineRecords())).orderId;
    };
    const qint64 a
        = place(3, QStringLiteral("3号桌"), { line(QStringLiteral("米饭"), 2, 2), line(QString(), 0, 1, 1) });
    const qint64 b = place(5, QStringLiteral("5号桌"), { line(QStringLiteral("米饭"), 2, 1) });
    OrderService::appendItems(a, { line(QStringLiteral("可乐"), 5, 2) }); // same moment, after b's line
    Clock::setNow(Clock::now().addSecs(60));
    OrderService::appendItems(b, { line(QStringLiteral("茶"), 3, 1) });
    place(
        7, QStringLiteral("7号桌"), { line(QStringLiteral("米饭"), 2, 4), line(QStringLiteral("茶"), 3, 4) });
    QObject::disconnect(conn);

    const QList<qint64> added = {
        DBHelper::scalar(QStringLiteral("SELECT id FROM order_items WHERE dish_name = '可乐'")).toLongLong(),
        DBHelper::scalar(
            QStringLiteral("SELECT id FROM order_items WHERE dish_name = '茶' AND order_id = ?"), { b })
            .toLongLong()
    };
    QCOMPARE(announced, added);
    const qint64 newest = DBHelper::scalar(QStringLiteral("SELECT MAX(id) FROM order_items")).toLongLong();
    QVERIFY(newest > added[1]);

    Record answer = run(ApiClient::getAddedItemsAfter(0, ApiClient::Read::Strict));
    QCOMPARE(answer.value(QStringLiteral("latest_id")).toLongLong(), newest);
    QVariantList items = answer.value(QStringLiteral("items")).toList();
    QCOMPARE(items.size(), 2);
    const QVariantMap first = items[0].toMap();
    QCOMPARE(first.value(QStringLiteral("id")).toLongLong(), added[0]);
    QCOMPARE(first.value(QStringLiteral("order_id")).toLongLong(), a);
    QCOMPARE(first.value(QStringLiteral("table_name")).toString(), QStringLiteral("3号桌"));
    QCOMPARE(first.value(QStringLiteral("dish_name")).toString(), QStringLiteral("可乐"));
    QCOMPARE(first.value(QStringLiteral("quantity")).toDouble(), 2.0);
    QCOMPARE(items[1].toMap().value(QStringLiteral("id")).toLongLong(), added[1]);
    QCOMPARE(items[1].toMap().value(QStringLiteral("order_id")).toLongLong(), b);

    // Above a line id: only what came after it.
    answer = run(ApiClient::getAddedItemsAfter(added[0], ApiClient::Read::Strict));
    items = answer.value(QStringLiteral("items")).toList();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].toMap().value(QStringLiteral("id")).toLongLong(), added[1]);
    answer = run(ApiClient::getAddedItemsAfter(newest, ApiClient::Read::Strict));
    QVERIFY(answer.value(QStringLiteral("items")).toList().isEmpty());
    QCOMPARE(answer.value(QStringLiteral("latest_id")).toLongLong(), newest);
}

QTEST_GUILESS_MAIN(TestOrderService)
#include "tst_order_service.moc"
