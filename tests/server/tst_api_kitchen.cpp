// The kitchen routes over the real server on 127.0.0.1 and a real database file: the queue
// with the dishes just done, rushed and finished dishes, whole-order kitchen states and dish
// availability, with what each tells the connected stations.

#include "server_fixture.h"

#include "core/data/db_helper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

// Both the instant the seeded orders are created at and the zero point for the later clock
// arithmetic. The non-zero milliseconds make the whole created_at text count when queueShape
// compares it with Clock::toIso.
const QDateTime kNow(QDate(2026, 12, 14), QTime(18, 30, 5, 123));

// A body that is not a JSON object gives an empty object, so later lookups yield empty values and
// the comparisons fail instead of crashing.
QJsonObject jsonOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}
QString text(const char* s)
{
    return QString::fromUtf8(s);
}
// Reads the database from the test's side, past the HTTP layer, so a check does not lean on what a
// route reports about itself.
QVariant value(const QString& sql, const QVariantList& args = {})
{
    return DBHelper::scalar(sql, args);
}

// Everything the kitchen routes may touch, to show that a refusal wrote nothing.
QString snapshot()
{
    // Each column is written as key=value, and a NULL as the word NULL, so a column that changed
    // from NULL to an empty text also shows as a difference. Ordering by rowid keeps two snapshots
    // of unchanged tables equal.
    QString out;
    for (const char* table : { "orders", "order_items", "dishes", "tables_info", "operation_logs" })
        for (const Record& r :
            DBHelper::query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
            for (auto it = r.cbegin(); it != r.cend(); ++it)
                out += it.key() + '=' + (it.value().isNull() ? QStringLiteral("NULL") : it.value().toString())
                    + '|';
            out += '\n';
        }
    return out;
}

// A raw /api/events client; collects what arrives.
class Stream
{
public:
    // Returns only after the greeting arrived or three seconds passed. A test builds its Stream
    // before the request under test, so the station is already subscribed when the route announces
    // something.
    explicit Stream(quint16 port)
        : client(port)
    {
        client.send(request("GET", "/api/events"));
        connected = wait("SSE connected");
    }
    // Searches everything received so far, not just new bytes, so a text that arrived earlier
    // returns at once. The last look after the loop catches a text that came with the final pump.
    bool wait(const QByteArray& text, int ms = 3000)
    {
        QDeadlineTimer deadline(ms);
        while (!seen.contains(text) && !deadline.hasExpired())
            pump(10);
        return seen.contains(text);
    }
    // Alternates between this thread's event loop and a short wait on the socket, then moves
    // whatever arrived into seen.
    void pump(int ms)
    {
        QDeadlineTimer deadline(ms);
        // The body runs before the deadline is tested, so even a wait of 0 ms reads once.
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            client.socket.waitForReadyRead(5);
            seen.append(client.socket.readAll());
        } while (!deadline.hasExpired());
    }
    // Every event after the greeting as "type data-json", in arrival order.
    QStringList events()
    {
        // Gives late events 100 ms to arrive, so an empty list means that nothing came within that
        // time. Since seen is not cleared, each call returns all the events since connecting, not
        // just those since the previous call.
        pump(100);
        QStringList out;
        // An "event: " line opens an entry and the data line after it completes that entry. The
        // types used here have no space, so a space in the last entry means its data is already
        // attached and a further data line is skipped.
        for (const QByteArray& block : seen.split('\n')) {
            if (block.startsWith("event: "))
                out << QString::fromUtf8(block.mid(7));
            else if (block.startsWith("data: ") && !out.isEmpty() && !out.last().contains(' ')) {
                // The event's data object as sent, keys in their order.
                const qsizetype start = block.indexOf("\"data\":{") + 7;
                // The search text is found at its opening quote, and adding 7 steps over "data":
                // to the brace. If there is no nested data object, indexOf gives -1 and start
                // becomes 6, the first character after "data: ", so the outer object is taken
                // instead.
                qsizetype end = start;
                // Counts braces until the one opened at start is closed. For {"a":{}} the depth
                // runs 1, 2, 1, 0, and end stops on the last brace, which is why the cut below
                // takes end + 1 - start bytes.
                for (int depth = 0; end < block.size(); ++end) {
                    depth += block[end] == '{' ? 1 : block[end] == '}' ? -1 : 0;
                    if (depth == 0)
                        break;
                }
                out.last() += ' ' + QString::fromUtf8(block.mid(start, end + 1 - start));
            }
        }
        // The greeting and the heartbeats come without any kitchen action, and heartbeats depend
        // on timing, so they would upset the exact lists the tests compare.
        out.removeIf([](const QString& e) {
            return e.startsWith(QStringLiteral("connected")) || e.startsWith(QStringLiteral("heartbeat"));
        });
        return out;
    }
    RawClient client;
    // Raw bytes since the connection was opened. They only grow, which lets wait() and events()
    // look at the same data repeatedly.
    QByteArray seen;
    // Result of waiting for the greeting. Without it, an empty event list could simply mean that
    // the station was not listening.
    bool connected = false;
};

// A station with a seeded database and the server started. Order A (table 3) holds 宫保鸡丁,
// 麻婆豆腐 and 水饺; order B (table 5) holds 红烧肉.
class Station
{
public:
    // The fixture member is constructed before this body runs. The clock is set before the orders
    // are created, because queueShape expects their created_at to be exactly kNow.
    Station()
    {
        Clock::setNow(kNow);
        DBHelper::init();
        // Set before the server starts. Tests such as recentlyDone send dozens of requests in
        // quick succession and expect each item-done call to answer 200.
        ApiServer::setRateLimitForTest(0);
        started = f.start();
        // The lines carry only a name and a quantity. Station, status and the other columns are
        // filled in by the code under test, and queueShape checks the result for order B.
        orderA = DBHelper::createOrder(
            Record { { "table_id", 3 }, { "table_name", text("3号桌") }, { "order_no", "A1" } },
            RecordList { { { "dish_name", text("宫保鸡丁") }, { "quantity", 1 } },
                { { "dish_name", text("麻婆豆腐") }, { "quantity", 1 } },
                { { "dish_name", text("水饺") }, { "quantity", 2 } } });
        orderB = DBHelper::createOrder(
            Record { { "table_id", 5 }, { "table_name", text("5号桌") }, { "order_no", "B1" } },
            RecordList { { { "dish_name", text("红烧肉") }, { "quantity", 1 } } });
        // Tests pick lines by position: itemDone expects linesA[0] to be 宫保鸡丁, and dishAvailable
        // aside, the order tests count on three entries here. Adding or reordering dishes above
        // changes what these indexes mean.
        for (const Record& r : DBHelper::getOrderItems(orderA))
            linesA << r.value("id").toLongLong();
        lineB = DBHelper::getOrderItems(orderB).first().value("id").toLongLong();
    }
    // A destructor's body runs before its members are destroyed, so the database connection is
    // closed while the fixture still exists.
    ~Station() { DBHelper::closeDb(); }

    // Sends the admin bearer with each request, so the refusals tested through it come from the
    // body or its type. An empty type leaves the Content-Type header out altogether.
    HttpReply put(const QByteArray& path, const QByteArray& body, const QByteArray& type = "application/json")
    {
        Headers headers { { "Authorization", f.bearer() } };
        if (!type.isEmpty())
            headers.append({ "Content-Type", type });
        return f.call(request("PUT", path, headers, body));
    }
    HttpReply queue()
    {
        return f.call(request("GET", "/api/order/kitchen", { { "Authorization", f.bearer() } }));
    }
    // A NULL in the column reads as an empty text here, whereas the queue route reports it as 待制作.
    QString kitchenStatus(qint64 order)
    {
        return value(QStringLiteral("SELECT kitchen_status FROM orders WHERE id = ?"), { order }).toString();
    }
    QString lineStatus(qint64 line)
    {
        return value(QStringLiteral("SELECT status FROM order_items WHERE id = ?"), { line }).toString();
    }

    ServerFixture f;
    bool started = false;
    qint64 orderA = 0;
    qint64 orderB = 0;
    QList<qint64> linesA;
    qint64 lineB = 0;
};

// Ids are spliced into JSON bodies as bytes, without quotes, so they arrive as JSON numbers.
QByteArray num(qint64 n)
{
    return QByteArray::number(n);
}

} // namespace

// The class has no fields: each test builds its own Station, so no test relies on another having
// run. Qt Test calls a slot once per row of the slot with the same name plus _data.
class TestApiKitchen : public QObject
{
    Q_OBJECT

private slots:
    void queueShape();
    void queueMembership_data();
    void queueMembership();
    void recentlyDone();

    void itemUrgent_data();
    void itemUrgent();
    void itemDone_data();
    void itemDone();
    void lastDishFinishesTheOrder();
    void wholeCardDoneTellsOnce();

    void kitchenStatusWords_data();
    void kitchenStatusWords();
    void kitchenStatusRefusals_data();
    void kitchenStatusRefusals();
    void kitchenStatusDoneTellsTheStations();

    void dishAvailable_data();
    void dishAvailable();
};

// ---------- the queue ----------

void TestApiKitchen::queueShape()
{
    // Checks the reply as raw bytes where key order matters, since parsing into a QJsonObject
    // would lose the order in which the keys were sent.
    Station s;
    QVERIFY(s.started);
    // Empties the optional columns of order B and its line, so the reply has to supply the
    // defaults: 待制作 for the kitchen status, empty texts for remark and spec_name, and 0 for
    // is_urgent.
    DBHelper::exec("UPDATE orders SET kitchen_status = NULL WHERE id = ?", { s.orderB });
    DBHelper::exec(
        "UPDATE order_items SET remark = NULL, spec_name = NULL, is_urgent = NULL WHERE id = ?", { s.lineB });

    const HttpReply r = s.queue();
    QCOMPARE(r.status, 200);
    // Keys in their fixed order; the envelope has no message.
    QVERIFY(r.body.startsWith("{\"code\":0,\"data\":[{\"order_id\":"));
    // The list of finished dishes sits beside data at the top level, closes the envelope, and is
    // sent as an empty list, not left out, when nothing is done.
    QVERIFY(r.body.endsWith(",\"recently_done\":[]}"));
    const QJsonArray data = jsonOf(r).value("data").toArray();
    QCOMPARE(data.size(), 2);
    // Newest first: B was created after A at the same clock time, so by id.
    const QJsonObject b = data.at(0).toObject();
    QCOMPARE(b.value("order_id").toInteger(), s.orderB);
    QCOMPARE(b.value("kitchen_status").toString(), text("待制作"));
    QCOMPARE(b.value("table_name").toString(), text("5号桌"));
    // Cuts out the part of order B before its items. Its lines also have a created_at, so a search
    // through the whole body could find a key in the wrong object.
    const qsizetype at = r.body.indexOf("{\"order_id\":" + num(s.orderB));
    const QByteArray head = r.body.mid(at, r.body.indexOf("\"items\"", at) - at);
    QStringList keys;
    const QByteArrayList names { "order_id", "order_no", "table_name", "kitchen_status", "final_amount",
        "created_at" };
    // Stores the position of each key as text, so a failure can print them joined. The head starts
    // with order_id at position 1, and a missing key gives -1, which breaks the rising order
    // tested below.
    for (const QByteArray& k : names)
        keys << QString::number(head.indexOf("\"" + k + "\""));
    for (int i = 1; i < keys.size(); ++i)
        QVERIFY2(keys[i].toInt() > keys[i - 1].toInt(), qPrintable(keys.join(',')));

    // Order objects open with order_id, so an object opening with id is a line. The expected text
    // ends with the closing brace, so an additional key at the end of the line would fail the test
    // too.
    const QByteArray line = r.body.mid(r.body.indexOf("{\"id\":" + num(s.lineB)));
    QVERIFY2(line.startsWith("{\"id\":" + num(s.lineB) + ",\"dish_name\":\"" + text("红烧肉").toUtf8()
                 + "\",\"quantity\":1,\"remark\":\"\",\"spec_name\":\"\",\"status\":\""
                 + text("待制作").toUtf8() + "\",\"kitchen_station\":\"" + text("热菜间").toUtf8()
                 + "\",\"skip_kitchen\":0,\"is_urgent\":0,\"created_at\":\"" + Clock::toIso(kNow).toUtf8()
                 + "\"}"),
        line.left(300).constData());
    // Order A comes second and still has all three lines, so the defaults set for B did not come
    // at its expense.
    QCOMPARE(data.at(1).toObject().value("items").toArray().size(), 3);
}

// A change may hold several statements separated by a semicolon and a space, each with a single
// placeholder for order A's id. Keep that separator out of the statements themselves.
void TestApiKitchen::queueMembership_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("listed");
    QTest::newRow("in progress") << "UPDATE orders SET kitchen_status = '制作中' WHERE id = ?" << true;
    QTest::newRow("null kitchen status") << "UPDATE orders SET kitchen_status = NULL WHERE id = ?" << true;
    QTest::newRow("all out") << "UPDATE orders SET kitchen_status = '已出餐' WHERE id = ?" << false;
    // Served orders are gone from the queue as well as those that are all out, so both words must
    // be treated as finished by the kitchen.
    QTest::newRow("served") << "UPDATE orders SET kitchen_status = '已上菜' WHERE id = ?" << false;
    // Paying or completing an order hides none of its dishes; only the kitchen's marks and a
    // cancellation take it off.
    QTest::newRow("completed") << "UPDATE orders SET order_status = '已完成' WHERE id = ?" << true;
    QTest::newRow("paid")
        << "UPDATE orders SET order_status = '已完成', payment_status = '已支付' WHERE id = ?" << true;
    QTest::newRow("cancelled") << "UPDATE orders SET order_status = '已取消' WHERE id = ?" << false;
    // The CASE turns 水饺 into a refunded line and the other two into finished ones. Neither
    // statement writes kitchen_status, so the order has to leave the queue without its own kitchen
    // mark being set.
    QTest::newRow("paid, every dish done or refunded")
        << "UPDATE order_items SET status = CASE WHEN dish_name = '水饺' THEN '已退菜' ELSE '已出餐' END "
           "WHERE order_id = ?; UPDATE orders SET payment_status = '已支付' WHERE id = ?"
        << false;
}

void TestApiKitchen::queueMembership()
{
    QFETCH(QString, change);
    QFETCH(bool, listed);
    Station s;
    // Each statement is run on its own with one argument, because every part binds the order id
    // once.
    for (const QString& sql : change.split("; "))
        DBHelper::exec(sql, { s.orderA });
    QList<qint64> ids;
    for (const QJsonValue& o : jsonOf(s.queue()).value("data").toArray())
        ids << o.toObject().value("order_id").toInteger();
    QCOMPARE(ids.contains(s.orderA), listed);
    // Order B is untouched in every row. Finding it shows that the queue was really answered, so a
    // failed or empty reply cannot pass for "not listed".
    QVERIFY(ids.contains(s.orderB));
}

void TestApiKitchen::recentlyDone()
{
    Station s;
    // 25 one-dish orders, each dish done one second after the previous.
    QList<qint64> done;
    // 25 is more than the 20 entries the list holds, so both the limit and the order can be seen.
    // order_no is given as an integer on purpose and is read back as text further down.
    for (int i = 0; i < 25; ++i) {
        const qint64 o = DBHelper::createOrder(
            Record { { "table_name", QStringLiteral("T%1").arg(i) }, { "order_no", i } },
            RecordList { { { "dish_name", text("红烧肉") }, { "quantity", 1 } } });
        const qint64 line = DBHelper::getOrderItems(o).first().value("id").toLongLong();
        // Each order has one dish, so this call finishes the whole order. It leaves the queue's
        // data but must still turn up in recently_done.
        QCOMPARE(s.put("/api/order/item-done", "{\"item_id\":" + num(line) + ",\"order_id\":" + num(o) + "}")
                     .status,
            200);
        done << line;
        // Gives every dish its own time: dish i is done at kNow + i seconds, and after the loop
        // the clock stands at kNow + 25 s.
        Clock::advance(1000);
    }
    // A line set done outside markItemDone (no time) is not listed.
    DBHelper::updateKitchenStatus(s.orderB, text("已出餐"));

    // Fetches the queue anew on each call, so the same lambda shows what the route answers after
    // the clock or the database was changed.
    auto listed = [&] {
        QList<qint64> ids;
        for (const QJsonValue& v : jsonOf(s.queue()).value("recently_done").toArray())
            ids << v.toObject().value("item_id").toInteger();
        return ids;
    };
    // Now 25 s after the first: the 20 newest, newest first.
    QList<qint64> expected;
    // Runs from 24 down to 5, which is 20 entries. Dishes 0 to 4 are still within the time window
    // and drop out only because of the limit.
    for (int i = 24; i >= 5; --i)
        expected << done[i];
    QCOMPARE(listed(), expected);
    const QJsonObject first = jsonOf(s.queue()).value("recently_done").toArray().first().toObject();
    QCOMPARE(first.keys().size(), 5);
    QCOMPARE(first.value("table_name").toString(), QString("T24"));
    // toString() on a JSON number gives an empty text, so this also shows that the integer 24
    // given above is sent as a string.
    QCOMPARE(first.value("order_no").toString(), QString("24"));
    QCOMPARE(first.value("dish_name").toString(), text("红烧肉"));

    // Dish i was done at kNow + i s: the last is in 299 s later, the one before is not.
    Clock::setNow(kNow.addSecs(299 + 24));
    // Dish 23 is exactly 300 s old at this moment and is already out, so the window ends before
    // 300 s and does not include it.
    QCOMPARE(listed(), QList<qint64> { done[24] });
    Clock::setNow(kNow.addSecs(301 + 24));
    // Dish 24 is now 301 s old, so even the newest one has left the list.
    QCOMPARE(listed(), QList<qint64> {});

    // The same window after the connection was opened anew (the list is read from the file).
    DBHelper::closeDb();
    // Sets the clock back to 299 s after dish 0, so that all 25 dishes are in the window again.
    // The limit of 20 must hold for what is read back as well.
    Clock::setNow(kNow.addSecs(299));
    QCOMPARE(listed().size(), 20);
    // At kNow + 20 s, dishes 21 to 24 carry times ahead of the clock and are still expected in the
    // list. Refunding dish 24 then makes dish 23 the first entry.
    Clock::setNow(kNow.addSecs(20));
    DBHelper::exec("UPDATE order_items SET status = '已退菜' WHERE id = ?", { done[24] });
    QCOMPARE(listed().first(), done[23]);
}

// ---------- rushed and finished dishes ----------

void TestApiKitchen::itemUrgent_data()
{
    // LINE in a body stands for the id of order A's second line, which is known only once the
    // Station exists. itemUrgent replaces it before sending.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("a line of order A")
        << QByteArray("{\"item_id\":LINE}") << QByteArray("application/json") << 200 << text("已催菜");
    QTest::newRow("whole part of the id")
        << QByteArray("{\"item_id\":LINE.9}") << QByteArray("application/json") << 200 << text("已催菜");
    QTest::newRow("no such line") << QByteArray("{\"item_id\":999999}") << QByteArray("application/json")
                                  << 404 << text("菜品不存在");
    QTest::newRow("no id") << QByteArray("{}") << QByteArray("application/json") << 400
                           << text("缺少item_id");
    // An explicit null counts as a missing id and gets the same message as an absent key, not the
    // one for a wrong type.
    QTest::newRow("null id") << QByteArray("{\"item_id\":null}") << QByteArray("application/json") << 400
                             << text("缺少item_id");
    QTest::newRow("id as text") << QByteArray("{\"item_id\":\"LINE\"}") << QByteArray("application/json")
                                << 400 << text("参数错误: item_id");
    // 1e300 is a valid JSON number but does not fit a 64-bit id, so it is refused as a bad
    // parameter and not looked up as some other line.
    QTest::newRow("id past 64 bits") << QByteArray("{\"item_id\":1e300}") << QByteArray("application/json")
                                     << 400 << text("参数错误: item_id");
    QTest::newRow("not an object") << QByteArray("[LINE]") << QByteArray("application/json") << 400
                                   << text("请求体必须为JSON对象");
    // The body is the same valid one as in the first row. Only the declared type differs, so the
    // 415 has to come from the header.
    QTest::newRow("not JSON") << QByteArray("{\"item_id\":LINE}") << QByteArray("text/plain") << 415
                              << text("Content-Type必须为application/json");
}

void TestApiKitchen::itemUrgent()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    QFETCH(QString, message);
    Station s;
    Stream stream(s.f.port);
    QVERIFY(stream.connected);
    // Taken after the stations are seeded and right before the request, so any difference later is
    // the request's doing.
    const QString before = snapshot();
    const qint64 line = s.linesA[1];
    // A body without the placeholder passes through replace() unchanged. body is this row's own
    // copy, so changing it does not affect other rows.
    const HttpReply r = s.put("/api/order/item-urgent", body.replace("LINE", num(line)), type);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r).value("message").toString(), message);
    if (status == 200) {
        // Compared byte for byte: this route sends a data key holding null, while the
        // kitchen-status route sends none.
        QCOMPARE(r.body, QByteArray("{\"code\":0,\"message\":\"") + message.toUtf8() + "\",\"data\":null}");
        QCOMPARE(value("SELECT is_urgent FROM order_items WHERE id = ?", { line }).toLongLong(), 1);
        // Exactly one event is expected. Its message is 催菜, addressed to the stations, while the
        // caller is answered 已催菜.
        QCOMPARE(stream.events(),
            QStringList { "item_urgent {\"item_id\":" + QString::number(line)
                + ",\"table_name\":\"3号桌\",\"message\":\"催菜\"}" });
    } else {
        // A refusal must leave all five tables as they were and tell the stations nothing.
        QCOMPARE(snapshot(), before);
        QCOMPARE(stream.events(), QStringList {});
    }
}

// The capital words are placeholders: LINE and SECOND are the first two lines of order A, LINEB is
// the line of B, ORDER is A and OTHER is B. With refundFirst, LINE is marked as refunded before
// the call.
void TestApiKitchen::itemDone_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("refundFirst");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("first dish of A") << QByteArray("{\"item_id\":LINE,\"order_id\":ORDER}") << false << 200
                                     << text("菜品已出餐");
    // The line and the order both exist, but the line belongs to A and the id sent is B's. The
    // route has to compare the two, not just look each one up.
    QTest::newRow("another order's id")
        << QByteArray("{\"item_id\":LINE,\"order_id\":OTHER}") << false << 400 << text("菜品与订单不匹配");
    QTest::newRow("refunded line") << QByteArray("{\"item_id\":LINE,\"order_id\":ORDER}") << true << 400
                                   << text("该菜品已退");
    QTest::newRow("no such line") << QByteArray("{\"item_id\":999999,\"order_id\":ORDER}") << false << 404
                                  << text("菜品不存在");
    QTest::newRow("no item id") << QByteArray("{\"order_id\":ORDER}") << false << 400 << text("缺少item_id");
    QTest::newRow("no order id") << QByteArray("{\"item_id\":LINE}") << false << 400 << text("缺少order_id");
    QTest::newRow("order id as text") << QByteArray("{\"item_id\":LINE,\"order_id\":\"ORDER\"}") << false
                                      << 400 << text("参数错误: order_id");
    // A whole card: one line refused refuses them all, the lines before it too.
    QTest::newRow("card with another order's line")
        << QByteArray("{\"item_ids\":[LINE,LINEB],\"order_id\":ORDER}") << false << 400
        << text("菜品与订单不匹配");
    // The good line stands before the refunded one. If lines were written as they are checked,
    // SECOND would already be marked done when LINE is refused, and the snapshot would differ.
    QTest::newRow("card with a refunded line")
        << QByteArray("{\"item_ids\":[SECOND,LINE],\"order_id\":ORDER}") << true << 400 << text("该菜品已退");
    QTest::newRow("card with no such line") << QByteArray("{\"item_ids\":[SECOND,999999],\"order_id\":ORDER}")
                                            << false << 404 << text("菜品不存在");
    // An empty list is a bad parameter and not a success with nothing to do.
    QTest::newRow("card of no lines")
        << QByteArray("{\"item_ids\":[],\"order_id\":ORDER}") << false << 400 << text("参数错误: item_ids");
    // item_ids must be an array even for a single dish; a bare number is not taken as a list of
    // one.
    QTest::newRow("card not a list") << QByteArray("{\"item_ids\":LINE,\"order_id\":ORDER}") << false << 400
                                     << text("参数错误: item_ids");
}

void TestApiKitchen::itemDone()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, refundFirst);
    QFETCH(int, status);
    QFETCH(QString, message);
    Station s;
    Stream stream(s.f.port);
    const qint64 line = s.linesA[0];
    // The refund is written before the snapshot, so it belongs to the state that a refusal has to
    // preserve.
    if (refundFirst)
        DBHelper::exec("UPDATE order_items SET status = '已退菜' WHERE id = ?", { line });
    const QString before = snapshot();
    // LINEB must be replaced before LINE. The other way round, LINEB would become the id of LINE
    // followed by a stray B, and the body would no longer be valid JSON. The lower-case keys are
    // left alone because replace() is case-sensitive.
    body.replace("LINEB", num(s.lineB))
        .replace("LINE", num(line))
        .replace("SECOND", num(s.linesA[1]))
        .replace("OTHER", num(s.orderB))
        .replace("ORDER", num(s.orderA));
    const HttpReply r = s.put("/api/order/item-done", body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r).value("message").toString(), message);
    if (status != 200) {
        QCOMPARE(snapshot(), before);
        QCOMPARE(stream.events(), QStringList {});
        return;
    }
    QCOMPARE(s.lineStatus(line), text("已出餐"));
    // The order is still being cooked, and the stations hear that, not "已出餐".
    QCOMPARE(s.kitchenStatus(s.orderA), text("制作中"));
    const QString o = QString::number(s.orderA);
    // The dish is announced first and the order's state second. The exact list also rules out a
    // second announcement of either.
    QCOMPARE(stream.events(),
        (QStringList { "item_done {\"item_id\":" + QString::number(line) + ",\"order_id\":" + o
                + ",\"table_name\":\"3号桌\",\"dish_name\":\"宫保鸡丁\"}",
            "kitchen_update {\"order_id\":" + o + ",\"kitchen_status\":\"制作中\"}" }));
}

// 全部出餐 sends a card's lines together: every station hears of the card once, naming its lines
// and no dish; the card that finishes the order tells "已出餐" once.
void TestApiKitchen::wholeCardDoneTellsOnce()
{
    // Two requests finish the order: a card with the first two lines, then one with the third.
    Station s;
    Stream stream(s.f.port);
    const QString o = QString::number(s.orderA);
    const QList<qint64>& l = s.linesA;
    HttpReply r = s.put("/api/order/item-done",
        "{\"item_ids\":[" + num(l[0]) + ',' + num(l[1]) + "],\"order_id\":" + num(s.orderA) + '}');
    QCOMPARE(r.status, 200);
    QCOMPARE(jsonOf(r).value("message").toString(), text("菜品已出餐"));
    QCOMPARE(s.lineStatus(l[0]), text("已出餐"));
    QCOMPARE(s.lineStatus(l[1]), text("已出餐"));
    // The line that was not on the card must stay as it was, so the order as a whole is still
    // being cooked.
    QCOMPARE(s.lineStatus(l[2]), text("待制作"));
    // A card's event has no item_id: dish_name is empty and item_ids comes last, in the order
    // sent. That differs from the event for a single dish in itemDone.
    QCOMPARE(stream.events(),
        (QStringList { "item_done {\"order_id\":" + o + text(",\"table_name\":\"3号桌\",\"dish_name\":\"\",")
                + "\"item_ids\":[" + QString::number(l[0]) + ',' + QString::number(l[1]) + "]}",
            "kitchen_update {\"order_id\":" + o + text(",\"kitchen_status\":\"制作中\"}") }));

    // A card with just one line still uses item_ids, and it is the one that completes the order.
    r = s.put(
        "/api/order/item-done", "{\"item_ids\":[" + num(l[2]) + "],\"order_id\":" + num(s.orderA) + '}');
    QCOMPARE(r.status, 200);
    QCOMPARE(s.kitchenStatus(s.orderA), text("已出餐"));
    // The stream keeps all it received, so these are the events of both cards together: two
    // item_done events in all, one per card and not one per line.
    const QStringList events = stream.events();
    QCOMPARE(events.filter(QStringLiteral("item_done")).size(), 2);
    QCOMPARE(events.last(), "kitchen_update {\"order_id\":" + o + text(",\"kitchen_status\":\"已出餐\"}"));
    // Three lines in two requests leave a single log row for 出餐, so the log does not grow with
    // every dish or card.
    QCOMPARE(
        value(QStringLiteral("SELECT COUNT(*) FROM operation_logs WHERE action = '出餐'")).toLongLong(), 1);
}

void TestApiKitchen::lastDishFinishesTheOrder()
{
    Station s;
    Stream stream(s.f.port);
    // Without a table name the events must fall back to 外卖, which is checked on the first event
    // below.
    DBHelper::exec("UPDATE orders SET table_name = NULL WHERE id = ?", { s.orderA });
    // Sends the dishes one at a time, in contrast to the card above. Each must answer 200, the
    // last one included.
    for (const qint64 line : s.linesA)
        QCOMPARE(s.put("/api/order/item-done",
                      "{\"item_id\":" + num(line) + ",\"order_id\":" + num(s.orderA) + "}")
                     .status,
            200);
    QCOMPARE(s.kitchenStatus(s.orderA), text("已出餐"));
    const QStringList events = stream.events();
    // Three dishes give two events each, an item_done and a kitchen_update.
    QCOMPARE(events.size(), 6);
    QVERIFY2(events[0].contains(text("\"table_name\":\"外卖\"")), qPrintable(events[0]));
    // Only one of the six events may mention 已出餐: the final kitchen_update. The two updates before
    // it must still report the order as being cooked.
    QCOMPARE(events.filter(text("已出餐")).size(), 1);
    QVERIFY(events[5].endsWith(text("\"kitchen_status\":\"已出餐\"}")));
    // The order left the queue.
    const QJsonArray queue = jsonOf(s.queue()).value("data").toArray();
    QCOMPARE(queue.size(), 1);
    QCOMPARE(queue.first().toObject().value("order_id").toInteger(), s.orderB);
}

// ---------- an order's kitchen state ----------

void TestApiKitchen::kitchenStatusWords_data()
{
    // word is a fragment of JSON, key included, that is spliced into the body. This lets a row
    // choose between the keys status and kitchen_status, or send both.
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("orderStatus");
    QTest::newRow("DONE") << QByteArray("\"kitchen_status\":\"DONE\"") << text("已出餐") << text("进行中");
    // The English words are matched without regard to case. Served is stored as 已出餐, not 已上菜, and
    // leaves order_status alone.
    QTest::newRow("Served") << QByteArray("\"status\":\"Served\"") << text("已出餐") << text("进行中");
    QTest::newRow("Cooking") << QByteArray("\"status\":\"Cooking\"") << text("制作中") << text("进行中");
    // cancelled changes only the kitchen's mark to 已退菜; the order itself stays 进行中.
    QTest::newRow("cancelled") << QByteArray("\"status\":\"cancelled\"") << text("已退菜") << text("进行中");
    // 已上菜 sent as such is the one word in these rows that also completes the order.
    QTest::newRow("served in Chinese")
        << QByteArray("\"status\":\"已上菜\"") << text("已上菜") << text("已完成");
    // A word the route does not know is stored exactly as sent, capital letter included, and is
    // not refused.
    QTest::newRow("other word kept as sent")
        << QByteArray("\"status\":\"Plated\"") << text("Plated") << text("进行中");
    // When both keys are present, kitchen_status wins: pending is stored as 待制作 although status
    // says done.
    QTest::newRow("kitchen_status first") << QByteArray("\"kitchen_status\":\"pending\",\"status\":\"done\"")
                                          << text("待制作") << text("进行中");
}

void TestApiKitchen::kitchenStatusWords()
{
    QFETCH(QByteArray, word);
    QFETCH(QString, stored);
    QFETCH(QString, orderStatus);
    Station s;
    Stream stream(s.f.port);
    // Read before the call, because every accepted change has to raise the version; otherwise a
    // station holding the old one could not be told that it is stale.
    const qint64 version = value("SELECT version FROM orders WHERE id = ?", { s.orderA }).toLongLong();
    const HttpReply r
        = s.put("/api/order/kitchen-status", "{\"order_id\":" + num(s.orderA) + "," + word + "}");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, text("{\"code\":0,\"message\":\"状态更新成功\"}").toUtf8());
    QCOMPARE(s.kitchenStatus(s.orderA), stored);
    QCOMPARE(value("SELECT order_status FROM orders WHERE id = ?", { s.orderA }).toString(), orderStatus);
    QVERIFY(value("SELECT version FROM orders WHERE id = ?", { s.orderA }).toLongLong() > version);
    // Only the first event is compared, as a word meaning done brings a further item_done event
    // after it. The event carries the stored word, not the one that was sent.
    QCOMPARE(stream.events().first(),
        "kitchen_update {\"order_id\":" + QString::number(s.orderA) + ",\"kitchen_status\":\"" + stored
            + "\"}");
}

// ORDER stands for order A, whose version the test sets to 4. That makes 3 stale.
void TestApiKitchen::kitchenStatusRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("stale version") << QByteArray("{\"order_id\":ORDER,\"status\":\"done\",\"version\":3}")
                                   << 409 << text("订单已被其他人操作，请刷新后重试");
    QTest::newRow("no word") << QByteArray("{\"order_id\":ORDER}") << 400 << text("参数错误: kitchen_status");
    // The message names the key that was sent. When neither key is there, as in the row above, it
    // names kitchen_status.
    QTest::newRow("word not text") << QByteArray("{\"order_id\":ORDER,\"status\":5}") << 400
                                   << text("参数错误: status");
    // 4.5 lies next to the real version 4. It must be refused as a bad parameter, since cutting it
    // to 4 would let the change through.
    QTest::newRow("version not whole")
        << QByteArray("{\"order_id\":ORDER,\"status\":\"done\",\"version\":4.5}") << 400
        << text("参数错误: version");
    QTest::newRow("no order id") << QByteArray("{\"status\":\"done\"}") << 400 << text("缺少order_id");
    QTest::newRow("no such order") << QByteArray("{\"order_id\":999999,\"status\":\"done\"}") << 404
                                   << text("订单不存在");
}

void TestApiKitchen::kitchenStatusRefusals()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    Station s;
    Stream stream(s.f.port);
    // Fixes the version before the snapshot is taken, so the stale row and the later check work
    // with known numbers.
    DBHelper::exec("UPDATE orders SET version = 4 WHERE id = ?", { s.orderA });
    const QString before = snapshot();
    const HttpReply r = s.put("/api/order/kitchen-status", body.replace("ORDER", num(s.orderA)));
    QCOMPARE(r.status, status);
    // Refusals carry code -1 and a message, with no data key at all.
    QCOMPARE(r.body, QByteArray("{\"code\":-1,\"message\":\"") + message.toUtf8() + "\"}");
    QCOMPARE(snapshot(), before);
    QCOMPARE(stream.events(), QStringList {});

    // The matching version goes through and raises it by one.
    if (status == 409) {
        // Repeats the refused change with version 4. The order's id is sent under order_item_id
        // here, which the route has to accept in place of order_id.
        QCOMPARE(s.put("/api/order/kitchen-status",
                      "{\"order_item_id\":" + num(s.orderA) + ",\"status\":\"done\",\"version\":4}")
                     .status,
            200);
        QCOMPARE(value("SELECT version FROM orders WHERE id = ?", { s.orderA }).toLongLong(), 5);
    }
}

void TestApiKitchen::kitchenStatusDoneTellsTheStations()
{
    Station s;
    Stream stream(s.f.port);
    // ready is a further word that must be stored as 已出餐.
    QCOMPARE(s.put("/api/order/kitchen-status", "{\"order_id\":" + num(s.orderA) + ",\"status\":\"ready\"}")
                 .status,
        200);
    const QString o = QString::number(s.orderA);
    // The sequence is the reverse of item-done: the order's state comes first, then an item_done
    // for the whole order. That event names no line, has an empty dish_name, and carries the
    // kitchen status.
    QCOMPARE(stream.events(),
        (QStringList { "kitchen_update {\"order_id\":" + o + ",\"kitchen_status\":\"已出餐\"}",
            "item_done {\"order_id\":" + o
                + ",\"table_name\":\"3号桌\",\"dish_name\":\"\",\"kitchen_status\":\"已出餐\"}" }));
    // Marking the order as done has to reach its lines too; otherwise they would still read as
    // waiting.
    for (const qint64 line : s.linesA)
        QCOMPARE(s.lineStatus(line), text("已出餐"));
    // Sorting by id in descending order puts the newest entry first, so the value read is the
    // detail of the latest 出餐 row.
    QCOMPARE(value("SELECT detail FROM operation_logs WHERE action = '出餐' ORDER BY id DESC").toString(),
        "订单#" + o);
}

// ---------- dish availability ----------

void TestApiKitchen::dishAvailable_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("stored"); // dish 7's is_available afterwards (seeded 1)
    // The dish may be named by dish_id or by id, and the value by available or is_available. The
    // rows mix these to pin down which forms are taken.
    QTest::newRow("dish_id, available false")
        << QByteArray("{\"dish_id\":7,\"available\":false}") << 200 << text("设置成功") << 0;
    // is_available accepts numbers given as text. The dish starts at 1, so this row shows that the
    // request is accepted rather than that a value changes.
    QTest::newRow("is_available text 1")
        << QByteArray("{\"id\":7,\"is_available\":\"1\"}") << 200 << text("设置成功") << 1;
    // A text that is no number counts as 0 and still answers 200, so the dish goes off the menu.
    QTest::newRow("is_available text no number")
        << QByteArray("{\"id\":7,\"is_available\":\"yes\"}") << 200 << text("设置成功") << 0;
    QTest::newRow("is_available integer")
        << QByteArray("{\"id\":7,\"is_available\":0}") << 200 << text("设置成功") << 0;
    // With both keys present and contradicting each other, is_available decides and the dish ends
    // at 0.
    QTest::newRow("is_available before available")
        << QByteArray("{\"id\":7,\"is_available\":false,\"available\":true}") << 200 << text("设置成功") << 0;
    QTest::newRow("id alone") << QByteArray("{\"id\":7}") << 400 << text("参数错误: available") << 1;
    // An id written as 7.0 is refused here although its value is whole, unlike the kitchen's
    // item_id, where a fraction is merely cut off.
    QTest::newRow("id 7.0") << QByteArray("{\"id\":7.0,\"available\":false}") << 400 << text("参数错误: id")
                            << 1;
    // available takes no text, not even "false", while is_available does. The two keys have
    // different rules.
    QTest::newRow("available as text")
        << QByteArray("{\"id\":7,\"available\":\"false\"}") << 400 << text("参数错误: available") << 1;
    QTest::newRow("no such dish") << QByteArray("{\"id\":999,\"available\":false}") << 404
                                  << text("菜品不存在") << 1;
}

void TestApiKitchen::dishAvailable()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, stored);
    Station s;
    Stream stream(s.f.port);
    const HttpReply r = s.put("/api/dish/available", body);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body,
        QByteArray(status == 200 ? "{\"code\":0,\"message\":\"" : "{\"code\":-1,\"message\":\"")
            + message.toUtf8() + "\"}");
    // Dish 7 is read in every row, also when the request named dish 999, so a refusal that touched
    // it would be noticed.
    QCOMPARE(value("SELECT is_available FROM dishes WHERE id = 7").toInt(), stored);
    // Changing the availability sends no event to the stations, whether the request succeeds or
    // not.
    QCOMPARE(stream.events(), QStringList {});
}

// Supplies a main() with a QCoreApplication and no GUI, which Stream::pump needs for its
// processEvents call. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestApiKitchen)
#include "tst_api_kitchen.moc"
