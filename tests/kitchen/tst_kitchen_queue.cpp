// Paid or not, an order's dishes stay in the kitchen queue until they are done: a counter
// sale (placed and paid at once), a phone order, dishes a phone adds to it, and an order paid
// by the payment provider's notice, on a station with its own database and on a client
// station against the real main station (127.0.0.1). The counter sale, the phone's order and
// the dishes it adds announce themselves and print their kitchen tickets (a real TCP listener
// as the printer); what a station's own screen sends is printed by that screen, not twice.

#include "../client/task_runner.h"
#include "../client/two_roads.h"
#include "../print/printer_fixtures.h"
#include "../server/server_fixture.h"

#include "core/kitchen/kitchen_status.h"
#include "core/notify/event_names.h"
#include "core/notify/station_events.h"
#include "core/orders/order_draft.h"
#include "core/orders/payment_service.h"
#include "core/pos/checkout_service.h"
#include "core/print/kitchen_ticket.h"
#include "core/print/print_service.h"
#include "core/utils/json_writer.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace tworoads;

namespace
{

// What the station announces onto the event stream while it lives: "type payload".
struct Stream {
    Stream()
    {
        conn = QObject::connect(&StationEvents::instance(), &StationEvents::announced,
            [this](const QString& type, const QVariant& data) {
                events << type + QLatin1Char(' ') + QString::fromUtf8(JsonWriter::write(data));
            });
    }
    ~Stream() { QObject::disconnect(conn); }
    QStringList ofType(const QString& type) const
    {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(type + QLatin1Char(' ')))
                out << e.mid(type.size() + 1);
        return out;
    }
    QStringList events;
    QMetaObject::Connection conn;
};

// A phone's order for table 3 with today's token, sent to the main station; its answer.
QJsonObject phoneOrder(const QByteArray& items)
{
    const QByteArray token = QCoro::waitFor(ApiServer::generateTableToken(3)).toUtf8();
    RawClient phone(ApiServer::boundPort());
    phone.send(request("POST", "/api/order", { { "Content-Type", "application/json" } },
        R"({"table_id":3,"table_token":")" + token + R"(","items":)" + items + "}"));
    return QJsonDocument::fromJson(phone.read().body).object();
}

// The order's lines the queue lists as still to cook, by id; empty when it is not queued.
QMap<qint64, Record> queued(qint64 orderId)
{
    QMap<qint64, Record> out;
    for (const Record& view : run(ApiClient::getKitchenOrders(ApiClient::Read::Strict))) {
        if (view.value("order_id").toLongLong() != orderId)
            continue;
        for (const QVariant& v : view.value("items").toList()) {
            const Record line = v.toMap();
            const QString status = line.value("status").toString();
            if (status != KitchenStatus::Done && status != KitchenStatus::Refunded)
                out.insert(line.value("id").toLongLong(), line);
        }
    }
    return out;
}

QStringList dishNames(const QMap<qint64, Record>& lines)
{
    QStringList out;
    for (const Record& line : lines)
        out << line.value("dish_name").toString();
    return out;
}

// A line as the kitchen ticket prints it; quantities as stored (whole numbers as integers).
Record ticketLine(const QString& dish, qint64 quantity, double subtotal, const QString& remark = {})
{
    return { { "dish_name", dish }, { "quantity", quantity }, { "subtotal", subtotal }, { "remark", remark },
        { "spec_name", "" } };
}

} // namespace

class TstKitchenQueue : public QObject
{
    Q_OBJECT
private slots:
    void staysUntilCooked_data();
    void staysUntilCooked();
};

void TstKitchenQueue::staysUntilCooked_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("way");
    for (const Road road : { Road::Local, Road::Client })
        for (const char* way :
            { "counter sale", "phone order", "phone adds dishes", "station adds dishes", "paid by callback" })
            QTest::addRow("%s, %s", qPrintable(roadName(road)), way) << int(road) << QString(way);
}

void TstKitchenQueue::staysUntilCooked()
{
    QFETCH(int, road);
    QFETCH(QString, way);
    TwoRoads roads;
    QVERIFY(roads.begin(Road(road), [] { DBHelper::startShift(1, QStringLiteral("管理员")); }));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("收银员"));
    PrinterListener printer;
    QVERIFY(printer.listening());
    PrintService::Timeouts timeouts;
    timeouts.settle = std::chrono::milliseconds(10);
    PrintService::setTimeouts(timeouts);
    PrintService::resetInstance();
    PrintService::instance().setPrinter(PrinterInfo { "后厨", PrinterType::network, printer.address(), 58 });
    Stream stream;
    const QString at = Clock::nowIso();

    qint64 orderId = 0;
    QStringList toCook; // the dishes the kitchen must cook, as the queue lists them
    QByteArray printed; // what the printer must have got
    if (way == "counter sale") {
        // 米饭 skips the kitchen: done at once, not on the kitchen ticket.
        CheckoutData data;
        data.items = { { "宫保鸡丁", 38, 1, "少辣", "热菜间", "" }, { "米饭", 3, 2, "", "面点间", "" } };
        data.subtotal = data.finalAmount = 44;
        data.operatorName = "小王";
        QObject context;
        QVERIFY(run(CheckoutService::processPayment(&context, data, "现金", {}, {})).paid());
        const Record order = DBHelper::queryOne("SELECT * FROM orders ORDER BY id DESC LIMIT 1");
        orderId = order.value("id").toLongLong();
        toCook = QStringList { "宫保鸡丁" };
        QCOMPARE(stream.ofType(EventNames::NewOrder).size(), 1);
        QVERIFY(stream.ofType(EventNames::NewOrder)[0].startsWith(
            QStringLiteral(R"({"order_id":%1,)").arg(orderId)));
        QVariantList receiptItems;
        for (const CheckoutItem& item : data.items)
            receiptItems << item.toMap();
        const Record receipt { { "id", orderId }, { "order_no", order.value("order_no") },
            { "table_name", "柜台" }, { "total_amount", 44.0 }, { "final_amount", 44.0 },
            { "payment_method", "现金" }, { "discount_amount", 0.0 }, { "rounding_amount", 0.0 },
            { "items", receiptItems }, { "created_at", at } };
        printed = PrintService::receiptBytes(receipt)
            + PrintService::receiptBytes(KitchenTicket::of(orderId, order.value("order_no").toString(),
                "柜台", { ticketLine("宫保鸡丁", 1, 38, "少辣") }));
    } else if (way.startsWith("phone") || way == "station adds dishes") {
        const QJsonObject placed = phoneOrder(R"([{"dish_id":1,"quantity":1}])");
        QCOMPARE(placed.value("code").toInt(), 0);
        orderId = placed.value("data").toObject().value("order_id").toInteger();
        const QString orderNo = placed.value("data").toObject().value("order_no").toString();
        QVERIFY(!orderNo.isEmpty());
        toCook = QStringList { "宫保鸡丁" };
        // A phone has no printer: the serving station prints the new order's ticket.
        printed = PrintService::receiptBytes(
            KitchenTicket::of(orderId, orderNo, "3号桌", { ticketLine("宫保鸡丁", 1, 38) }));
        if (way == "station adds dishes") {
            // A station's own ordering screen prints its ticket: the serving station prints none.
            OrderDraft draft;
            draft.tableId = 3;
            OrderLineDraft line;
            line.dishName = "红烧肉";
            line.price = 48;
            line.quantity = 1;
            draft.lines << line;
            const CreatedOrder created
                = run(ApiClient::createOrder(draft.orderRecord(), draft.lineRecords()));
            if (Road(road) == Road::Client) {
                // The main station adds to the table's open order and names it, no new number.
                QVERIFY(created.appended);
                QCOMPARE(created.orderId, orderId);
                QCOMPARE(created.orderNo, orderNo);
                toCook << "红烧肉";
            } else {
                // This station's own file: a second order of the table, with a number of its own.
                QVERIFY(!created.appended);
                QVERIFY(created.orderId != orderId);
                QCOMPARE(
                    created.orderNo, DBHelper::getOrderById(created.orderId).value("order_no").toString());
                QVERIFY(created.orderNo != orderNo);
            }
        }
        if (way == "phone adds dishes") {
            // Added a minute later: the added dishes wait from then, and only they are printed.
            Clock::advance(60000);
            const QJsonObject added
                = phoneOrder(R"([{"dish_id":2,"quantity":2,"remark":"不要葱"},{"dish_id":9,"quantity":1}])");
            QCOMPARE(added.value("message").toString(), QStringLiteral("追加点菜成功"));
            QCOMPARE(added.value("data").toObject().value("order_id").toInteger(), orderId);
            QCOMPARE(added.value("data").toObject().value("order_no").toString(), orderNo);
            QCOMPARE(stream.ofType(EventNames::ItemsAdded),
                QStringList {
                    QStringLiteral(R"({"order_id":%1,"order_no":"%2","table_id":3,)"
                                   R"("table_name":"3号桌","items":[)"
                                   R"({"id":2,"dish_name":"鱼香肉丝","quantity":2,"remark":"不要葱"},)"
                                   R"({"id":3,"dish_name":"米饭","quantity":1,"remark":""}]})")
                        .arg(orderId)
                        .arg(orderNo) });
            printed += PrintService::receiptBytes(
                KitchenTicket::of(orderId, orderNo, "3号桌", { ticketLine("鱼香肉丝", 2, 72, "不要葱") }));
            toCook << "鱼香肉丝";
            const QMap<qint64, Record> lines = queued(orderId);
            QCOMPARE(dishNames(lines), toCook);
            QCOMPARE(lines.first().value("created_at").toString(), at);
            QCOMPARE(lines.last().value("created_at").toString(), Clock::nowIso());
        }
        QVERIFY(run(ApiClient::payOrder(orderId, "现金", std::nullopt, std::nullopt)) > 0);
    } else {
        OrderDraft draft;
        draft.tableId = 5;
        OrderLineDraft line;
        line.dishName = "红烧肉";
        line.price = 48;
        line.quantity = 1;
        draft.lines << line;
        orderId = run(ApiClient::createOrder(draft.orderRecord(), draft.lineRecords())).orderId;
        const QString orderNo = DBHelper::getOrderById(orderId).value("order_no").toString();
        QCOMPARE(
            PaymentService::markPaidByProvider(orderNo, "SUCCESS", 48.0, PaymentService::Provider::WeChat),
            PaymentService::ProviderOutcome::Paid);
        toCook = QStringList { "红烧肉" };
    }

    // Paid, and still cooking: every dish stays listed until the kitchen marks it done.
    QCOMPARE(DBHelper::getOrderById(orderId).value("payment_status").toString(), QString("已支付"));
    QMap<qint64, Record> lines = queued(orderId);
    QCOMPARE(dishNames(lines), toCook);
    while (!lines.isEmpty()) {
        run(ApiClient::markItemDone(lines.firstKey(), orderId));
        lines.remove(lines.firstKey());
        QCOMPARE(dishNames(queued(orderId)), dishNames(lines));
    }
    QCOMPARE(DBHelper::getOrderById(orderId).value("order_status").toString(), QString("已完成"));

    // The kitchen tickets of the sale or of the added dishes, and nothing else.
    if (printed.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(printer.connections(), 0);
    } else {
        QTRY_COMPARE(printer.data().size(), printed.size());
        QCOMPARE(printer.data(), printed);
    }
}

QTEST_GUILESS_MAIN(TstKitchenQueue)
#include "tst_kitchen_queue.moc"
