// The kitchen's operations on both roads: on a station with its own database and on a client
// station against the real main station (127.0.0.1), from the same seeded file. Each road
// must leave the same rows, announce the same events, refuse the same way without writing or
// announcing, and show the kitchen display the same queue.

#include "../client/task_runner.h"
#include "../client/two_roads.h"
#include "core/kitchen/kitchen_service.h"
#include "core/notify/notification_service.h"
#include "core/notify/station_events.h"
#include "core/utils/app_error.h"
#include "core/utils/json_writer.h"

using namespace tworoads;

namespace
{

const QStringList kTables { QStringLiteral("orders"), QStringLiteral("order_items"),
    QStringLiteral("operation_logs"), QStringLiteral("tables_info") };

// Order A (table 3, version 4): 宫保鸡丁, 麻婆豆腐 and a refunded 水饺. Order B (table 5): 红烧肉.
struct Seed {
    qint64 orderA = 0;
    qint64 orderB = 0;
    QList<qint64> linesA;
    qint64 lineB = 0;
    bool paidA = false;

    void operator()()
    {
        orderA = DBHelper::createOrder(
            Record { { "table_id", 3 }, { "table_name", "3号桌" }, { "order_no", "A1" } },
            RecordList { { { "dish_name", "宫保鸡丁" }, { "quantity", 1 } },
                { { "dish_name", "麻婆豆腐" }, { "quantity", 1 } },
                { { "dish_name", "水饺" }, { "quantity", 2 } } });
        orderB = DBHelper::createOrder(
            Record { { "table_id", 5 }, { "table_name", "5号桌" }, { "order_no", "B1" } },
            RecordList { { { "dish_name", "红烧肉" }, { "quantity", 1 } } });
        linesA.clear();
        for (const Record& r : DBHelper::getOrderItems(orderA))
            linesA << r.value("id").toLongLong();
        lineB = DBHelper::getOrderItems(orderB).first().value("id").toLongLong();
        DBHelper::exec("UPDATE order_items SET status = '已退菜' WHERE id = ?", { linesA[2] });
        DBHelper::exec("UPDATE orders SET version = 4 WHERE id = ?", { orderA });
        if (paidA)
            DBHelper::exec("UPDATE orders SET payment_status = '已支付' WHERE id = ?", { orderA });
    }
};

// The station's events as they are emitted: "type ids data", and as the stream writes them.
class EventLog
{
public:
    EventLog()
    {
        StationEvents& ev = StationEvents::instance();
        m_connections << QObject::connect(&ev, &StationEvents::itemUrgent,
            [this](qint64 item, const QVariantMap& data) { add("item_urgent", { item }, data); });
        m_connections << QObject::connect(
            &ev, &StationEvents::itemDone, [this](qint64 item, qint64 order, const QVariantMap& data) {
                add("item_done", { item, order }, data);
            });
        m_connections << QObject::connect(&ev, &StationEvents::kitchenChanged,
            [this](qint64 order, const QVariantMap& data) { add("kitchen_update", { order }, data); });
        m_connections << QObject::connect(
            &ev, &StationEvents::announced, [this](const QString& type, const QVariant& data) {
                stream << type + QLatin1Char(' ') + QString::fromUtf8(JsonWriter::write(data));
            });
    }
    ~EventLog()
    {
        for (const QMetaObject::Connection& c : std::as_const(m_connections))
            QObject::disconnect(c);
    }
    QStringList events; // the typed signals
    QStringList stream; // what the event stream writes, keys in its order
    QStringList types() const
    {
        QStringList out;
        for (const QString& e : events)
            out << e.section(QLatin1Char(' '), 0, 0);
        return out;
    }

private:
    void add(const QString& type, const QList<qint64>& ids, const QVariantMap& data)
    {
        QStringList parts { type };
        for (const qint64 id : ids)
            parts << QString::number(id);
        parts << QString::fromUtf8(JsonWriter::write(data));
        events << parts.join(QLatin1Char(' '));
    }
    QList<QMetaObject::Connection> m_connections;
};

// The kitchen-status operation: the service itself on the local road, the main station's
// route on the client road; a refusal rises with its message on both.
void setKitchenStatus(Road road, qint64 orderId, const QString& word, std::optional<qint64> version)
{
    if (road == Road::Local) {
        KitchenService::setOrderKitchenStatus(orderId, word, version);
        return;
    }
    Record body { { "order_id", orderId }, { "status", word } };
    if (version)
        body.insert("version", *version);
    const ApiClient::Envelope answer
        = run(ApiClient::httpPut(QStringLiteral("/api/order/kitchen-status"), body));
    if (answer.value("code").toInt() != 0)
        throw AppError(answer.value("message").toString());
}

// One operation by name: "urgent LINE", "done LINE ORDER", "all-done" (every open line of A),
// "status WORD [VERSION]" (on order A). LINE is a0, a1, a2, b or an id; ORDER is a, b or an id.
void apply(Road road, const Seed& s, const QString& op)
{
    const QStringList w = op.split(QLatin1Char(' '));
    auto id = [&](const QString& name) -> qint64 {
        if (name == QLatin1String("a"))
            return s.orderA;
        if (name == QLatin1String("b"))
            return s.orderB;
        if (name == QLatin1String("b0"))
            return s.lineB;
        if (name.startsWith(QLatin1Char('a')))
            return s.linesA.at(name.mid(1).toInt());
        return name.toLongLong();
    };
    if (w[0] == QLatin1String("urgent")) {
        QCOMPARE(run(ApiClient::markOrderItemUrgent(id(w[1]))), id(w[1]));
    } else if (w[0] == QLatin1String("done")) {
        QCOMPARE(run(ApiClient::markItemDone(id(w[1]), id(w[2]))), id(w[1]));
    } else if (w[0] == QLatin1String("all-done")) {
        run(ApiClient::markItemDone(s.linesA[0], s.orderA));
        run(ApiClient::markItemDone(s.linesA[1], s.orderA));
    } else {
        setKitchenStatus(
            road, s.orderA, w[1], w.size() > 2 ? std::optional<qint64>(w[2].toLongLong()) : std::nullopt);
    }
}

int kitchenNotices()
{
    return int(NotificationService::instance().getByType(QStringLiteral("kitchen")).size());
}

// The queue as JSON text, keys sorted and nulls kept, as the main station writes values.
QByteArray jsonText(const RecordList& list)
{
    QVariantList values;
    for (const Record& r : list)
        values << r;
    return JsonWriter::write(values);
}

} // namespace

class TstKitchenService : public QObject
{
    Q_OBJECT

private slots:
    void init() { NotificationService::instance().resetForTest(); }

    void sameOnBothRoads_data();
    void sameOnBothRoads();
    void refusalsWriteAndAnnounceNothing_data();
    void refusalsWriteAndAnnounceNothing();
    void kitchenViewSameOnBothRoads();
};

void TstKitchenService::sameOnBothRoads_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("paid");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<int>("served"); // "出餐" lines in the operation log: one per order served
    QTest::newRow("rush a line") << "urgent a0" << false << QStringList { "item_urgent" } << 0;
    QTest::newRow("first dish done") << "done a1 a" << false << QStringList { "item_done", "kitchen_update" }
                                     << 0;
    QTest::newRow("last dish of a paid order")
        << "all-done" << true << QStringList { "item_done", "kitchen_update", "item_done", "kitchen_update" }
        << 1;
    QTest::newRow("last dish of an unpaid order")
        << "all-done" << false << QStringList { "item_done", "kitchen_update", "item_done", "kitchen_update" }
        << 1;
    QTest::newRow("whole order done")
        << "status done" << true << QStringList { "kitchen_update", "item_done" } << 1;
    QTest::newRow("served at its version")
        << "status 已上菜 4" << false << QStringList { "kitchen_update" } << 0;
    QTest::newRow("cooking") << "status Cooking" << false << QStringList { "kitchen_update" } << 0;
}

void TstKitchenService::sameOnBothRoads()
{
    QFETCH(QString, op);
    QFETCH(bool, paid);
    QFETCH(QStringList, types);
    QFETCH(int, served);
    TwoRoads roads;
    QStringList rows[2];
    QStringList events[2];
    int notices[2] = {};
    for (const Road road : { Road::Local, Road::Client }) {
        const int i = road == Road::Local ? 0 : 1;
        Seed seed;
        seed.paidA = paid;
        QVERIFY(roads.begin(road, std::ref(seed)));
        const QStringList before = TwoRoads::tables(kTables);
        const int noticesBefore = kitchenNotices();
        EventLog log;
        apply(road, seed, op);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(log.types(), types);
        rows[i] = TwoRoads::tables(kTables);
        QVERIFY2(rows[i] != before, qPrintable(roadName(road)));
        events[i] = log.events + log.stream;
        notices[i] = kitchenNotices() - noticesBefore;
        roads.end();
    }
    QCOMPARE(rows[1], rows[0]);
    QCOMPARE(rows[0].filter(QStringLiteral("action=出餐|")).size(), served);
    QCOMPARE(events[1], events[0]);
    // A kitchen notice, if any, comes from the event on both roads, never from a route alone.
    QCOMPARE(notices[1], notices[0]);
}

void TstKitchenService::refusalsWriteAndAnnounceNothing_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("message");
    QTest::newRow("rush an unknown line") << "urgent 999999"
                                          << "菜品不存在";
    QTest::newRow("unknown line done") << "done 999999 a"
                                       << "菜品不存在";
    QTest::newRow("line of another order") << "done b0 a"
                                           << "菜品与订单不匹配";
    QTest::newRow("refunded line") << "done a2 a"
                                   << "该菜品已退";
    QTest::newRow("stale version") << "status done 3"
                                   << "订单已被其他人操作，请刷新后重试";
}

void TstKitchenService::refusalsWriteAndAnnounceNothing()
{
    QFETCH(QString, op);
    QFETCH(QString, message);
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        Seed seed;
        QVERIFY(roads.begin(road, std::ref(seed)));
        const QStringList before = TwoRoads::tables(kTables);
        EventLog log;
        QString refused;
        try {
            apply(road, seed, op);
        } catch (const AppError& e) {
            refused = e.message();
        }
        QCOMPARE(refused, message);
        QCOMPARE(TwoRoads::tables(kTables), before);
        QCOMPARE(log.events + log.stream, QStringList {});
        roads.end();
    }
}

void TstKitchenService::kitchenViewSameOnBothRoads()
{
    auto seed = [] {
        Seed base;
        base();
        // Null and empty kitchen states, missing line texts and flags, a fractional quantity,
        // and an order already served that the queue leaves out.
        DBHelper::exec("UPDATE orders SET kitchen_status = NULL WHERE id = ?", { base.orderB });
        DBHelper::exec("UPDATE orders SET kitchen_status = '' WHERE id = ?", { base.orderA });
        DBHelper::exec("UPDATE order_items SET remark = NULL, spec_name = NULL, is_urgent = NULL, "
                       "kitchen_station = NULL, quantity = 1.5 WHERE id = ?",
            { base.lineB });
        const qint64 served
            = DBHelper::createOrder(Record { { "table_name", "6号桌" }, { "order_no", "C1" } },
                RecordList { { { "dish_name", "米饭" }, { "quantity", 1 } } });
        DBHelper::exec("UPDATE orders SET kitchen_status = '已上菜' WHERE id = ?", { served });
    };
    TwoRoads roads;
    QByteArray views[2];
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, seed));
        const RecordList queue = run(ApiClient::getKitchenOrders(ApiClient::Read::Strict));
        QCOMPARE(queue.size(), 2);
        for (const Record& view : queue) {
            // A null state reads as not started; an empty one is shown as it is stored.
            QCOMPARE(view.value("kitchen_status").toString(),
                view.value("order_no") == "B1" ? QString("待制作") : QString());
            for (const QVariant& line : view.value("items").toList()) {
                QStringList keys = KitchenService::lineKeys();
                keys.sort();
                QCOMPARE(line.toMap().keys(), keys);
            }
        }
        views[road == Road::Local ? 0 : 1] = jsonText(queue);
        roads.end();
    }
    QCOMPARE(views[1], views[0]);
}

QTEST_GUILESS_MAIN(TstKitchenService)
#include "tst_kitchen_service.moc"
