// Orders from outside platforms and the hardware routes over the real server on 127.0.0.1, a
// real database file and the preferences in a temporary file: the key check and the lock-out
// after wrong keys, orders written whole or not at all, bad bodies and refused lines, and the
// hardware status with a real printer listener.

#include "server_fixture.h"

#include "../data/db_fixture.h"
#include "../print/printer_fixtures.h"
#include "core/data/db_helper.h"
#include "core/print/print_service.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

// The one body type the order route takes; keyCheck_data sends text/plain instead and gets 415.
const QByteArray kJson = "application/json";
// Holds both letter cases and is longer than five characters, because keyCheck_data builds its
// wrong keys from it: the first five characters, a tail of "x", and the upper-case form. A key
// without lower-case letters would make the "other case" row send the right key.
const QByteArray kKey = "k3y-Ab9_outside";

// A body that is not a JSON object gives an empty object, so a field read from it comes out empty
// or zero and the comparison in the test fails instead of crashing.
QJsonObject jsonOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}
// Takes a query that yields one number, such as SELECT COUNT(*).
qint64 count(const QString& sql)
{
    return DBHelper::scalar(sql).toLongLong();
}

// One running server with its database and preferences, built anew in each test function and so
// for each data row. Orders, stored keys and counted failures of one row must not reach the next.
class Station
{
public:
    Station()
    {
        // The clock stands still until a test calls Clock::advance, so the lock-out times can be
        // checked to the millisecond. It is set before the database and the server start.
        Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
        DBHelper::init();
        // Set before the server starts. The tests send many calls in a row from one address, and
        // the 429 answers they look for are those of the wrong-key lock-out.
        ApiServer::setRateLimitForTest(0);
        // The print service is one shared instance; without a reset here and in the destructor a
        // printer set by hardwarePrinterConnected would still be there for the next test.
        PrintService::resetInstance();
        started = f.start();
    }
    // The body runs before the members are destroyed, so the print service is reset and the
    // database closed while the fixture still exists.
    ~Station()
    {
        PrintService::resetInstance();
        DBHelper::closeDb();
    }
    // Switches the interface on and stores the key. It writes only preferences and the server
    // reads them anew for its calls, so a test may call it after the start or change either value
    // later, as newKeyActsAtOnce does.
    static void openInterface(const QString& key = QString::fromLatin1(kKey))
    {
        Prefs::setBool(QStringLiteral("ext_openapi_enabled"), true);
        Prefs::setString(QStringLiteral("ext_openapi_key"), key);
    }
    // A null key leaves the X-API-Key header out, while an empty key that is not null sends the
    // header with no value. keyCheck needs both: the first is a missing header, the second an
    // empty key.
    HttpReply order(const QByteArray& body, const QByteArray& key = kKey, const QByteArray& type = kJson)
    {
        Headers headers { { "Content-Type", type } };
        if (!key.isNull())
            headers.append({ "X-API-Key", key });
        return f.call(request("POST", "/api/external/order", headers, body));
    }
    // Adds no key and no login of its own: the caller passes X-API-Key for the outside routes or
    // Authorization for the hardware routes.
    HttpReply get(const QByteArray& target, Headers headers = {})
    {
        return f.call(request("GET", target, headers));
    }

    // Declared before the flag and built before the constructor body runs, which then calls
    // start() on it.
    ServerFixture f;
    // QVERIFY only leaves the function it stands in, so a failed start cannot end the test from
    // the constructor. The result is kept here and each test checks it first.
    bool started = false;
};

} // namespace

// Qt Test runs the private slots in this order, and a slot with a _data partner once for each row.
// No test relies on another, since each builds its own Station, so they can be moved or run alone.
class TestApiOutsideOrders : public QObject
{
    Q_OBJECT
private slots:
    void keyCheck_data();
    void keyCheck();
    void newKeyActsAtOnce();
    void wrongKeysLockTheAddressOut();
    void countFullOfLocksRefusesNewCallers();
    void keyNeverLoggedAndStoreOwnerOnly();
    void orderIsWritten();
    void namesFromTheMenu();
    void menuDecidesEachLine_data();
    void menuDecidesEachLine();
    void tableIdBelowOneIsNoTable_data();
    void tableIdBelowOneIsNoTable();
    void badInput_data();
    void badInput();
    void failedWriteLeavesNothing_data();
    void failedWriteLeavesNothing();
    void retriedOrderIsWrittenOnce();
    void statusPlaceholder();
    void hardwareDefaults();
    void hardwareStoredSettings();
    void hardwarePrinterConnected();
    void hardwarePlaceholders();
};

// Ten cases for each of the two methods and one for the content type make 21 rows. Running the
// same cases through POST and GET shows that the order route and the status route judge the key
// alike.
void TestApiOutsideOrders::keyCheck_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("enabled"); // -1 not stored, 0 false, 1 true, 2 stored as junk
    QTest::addColumn<QString>("key"); // null: not stored
    // Null and empty differ here: QByteArray() means no header at all, QByteArray("") a header
    // with an empty value.
    QTest::addColumn<QByteArray>("sent"); // null: no header
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Answered with 403 whenever there is nothing to compare a key with: the switch is not a
    // stored true, or no key or an empty one is stored. An empty key sent against an empty stored
    // key must not count as a match.
    const QString off = QStringLiteral("开放API未启用");
    // Answered with 401 once the interface is open and the key is missing or differs in any way,
    // be it length or letter case.
    const QString bad = QStringLiteral("API Key无效");
    const QString key = QString::fromLatin1(kKey);
    for (const QByteArray& method : { QByteArray("POST"), QByteArray("GET") }) {
        // Returns a pointer because an auto return type would drop the reference and copy the row,
        // and the values streamed into the copy would be lost. QTest::newRow keeps its own copy of
        // the name, so the temporary string may go.
        const auto row = [&](const char* name) { return &QTest::newRow((method + ": " + name).constData()); };
        *row("switch never set") << method << -1 << key << kKey << kJson << 403 << off;
        *row("switched off, right key") << method << 0 << key << kKey << kJson << 403 << off;
        *row("switch stored as junk") << method << 2 << key << kKey << kJson << 403 << off;
        *row("on, no key stored") << method << 1 << QString() << QByteArray("") << kJson << 403 << off;
        *row("on, empty key") << method << 1 << QStringLiteral("") << QByteArray("") << kJson << 403 << off;
        *row("missing header") << method << 1 << key << QByteArray() << kJson << 401 << bad;
        *row("wrong key") << method << 1 << key << QByteArray("nope") << kJson << 401 << bad;
        *row("key prefix") << method << 1 << key << kKey.left(5) << kJson << 401 << bad;
        *row("key with a tail") << method << 1 << key << kKey + "x" << kJson << 401 << bad;
        *row("other case") << method << 1 << key << kKey.toUpper() << kJson << 401 << bad;
    }
    // The content type is judged before the key.
    QTest::newRow("POST: text body, interface off")
        << QByteArray("POST") << 0 << key << kKey << QByteArray("text/plain") << 415
        << QStringLiteral("Content-Type必须为application/json");
}

// Stores the switch and key as the row says, sends one call, and compares status, message and the
// whole database with what was there before.
void TestApiOutsideOrders::keyCheck()
{
    QFETCH(QByteArray, method);
    QFETCH(int, enabled);
    QFETCH(QString, key);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    QFETCH(QString, message);
    Station s;
    QVERIFY(s.started);
    // The junk value goes in as text under the name of a true/false setting. With -1 neither
    // branch runs and the switch stays unset, which must count as off.
    if (enabled == 2)
        Prefs::setString(QStringLiteral("ext_openapi_enabled"), QStringLiteral("yes please"));
    else if (enabled >= 0)
        Prefs::setBool(QStringLiteral("ext_openapi_enabled"), enabled == 1);
    // An empty but non-null key is stored as empty text, which keeps "no key stored" and "empty
    // key" two different cases.
    if (!key.isNull())
        Prefs::setString(QStringLiteral("ext_openapi_key"), key);
    // Taken after the set-up, so the comparison at the end covers only what the refused call might
    // have written.
    const QString before = DbFixture::dump();
    // The body is a good order, so nothing but the key, the switch or the content type can refuse
    // it. The type column matters for POST only; the GET rows carry it but send none.
    HttpReply r = method == "POST" ? s.order(R"({"items":[{"dish_id":1,"quantity":1}]})", sent, type)
                                   : s.get("/api/external/order/status?order_id=1",
                                       sent.isNull() ? Headers {} : Headers { { "X-API-Key", sent } });
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r).value("message").toString(), message);
    QCOMPARE(DbFixture::dump(), before);
}

// Changes the key and then the switch while the server runs and expects the very next call to
// follow. A server that kept the values from its start would still take "first-key" at the third
// step.
void TestApiOutsideOrders::newKeyActsAtOnce()
{
    Station s;
    QVERIFY(s.started);
    Station::openInterface(QStringLiteral("first-key"));
    const QByteArray body = R"({"items":[{"dish_id":1,"quantity":1}]})";
    QCOMPARE(s.order(body, "first-key").status, 200);
    Prefs::setString(QStringLiteral("ext_openapi_key"), QStringLiteral("second-key"));
    QCOMPARE(s.order(body, "first-key").status, 401);
    QCOMPARE(s.order(body, "second-key").status, 200);
    Prefs::setBool(QStringLiteral("ext_openapi_enabled"), false);
    QCOMPARE(s.order(body, "second-key").status, 403);
    // Two of the four calls were answered with 200, so two orders: neither the old key nor the
    // closed interface wrote one.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), 2);
}

// Walks one address through the lock: four failures, a success, five failures, the lock and its
// end. The clock is moved by hand, so the limits are hit exactly and nothing waits.
void TestApiOutsideOrders::wrongKeysLockTheAddressOut()
{
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    const QByteArray body = R"({"items":[{"dish_id":1,"quantity":1}]})";
    // The second argument of the call is the address it comes from, which lets one test act as two
    // callers.
    const auto order = [&](const QByteArray& key, const QString& from) {
        return s.f.call(
            request("POST", "/api/external/order", { { "Content-Type", kJson }, { "X-API-Key", key } }, body),
            from);
    };
    const QString kTooMany = QStringLiteral("尝试次数过多，请15分钟后重试");
    const QString a = QStringLiteral("127.0.0.5");
    // Four wrong keys, then the right one clears the count.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(order("wrong", a).status, 401);
    // If this success did not clear the count, the first wrong key below would be the fifth in all
    // and the second would get 429 instead of 401.
    QCOMPARE(order(kKey, a).status, 200);
    // Five wrong keys within 15 minutes lock the address out, the right key too, on both routes.
    for (int i = 0; i < 5; ++i) {
        // The fifth wrong key is itself still answered with 401; the lock shows from the next call
        // on. The failures fall at minutes 0, 1, 2, 3 and 4, and the loop leaves the clock at
        // minute 5.
        QCOMPARE(order("wrong", a).status, 401);
        Clock::advance(60 * 1000);
    }
    // Counted before the locked calls, because the right key sent above has already written one
    // order.
    const qint64 orders = count(QStringLiteral("SELECT COUNT(*) FROM orders"));
    HttpReply r = order(kKey, a);
    QCOMPARE(r.status, 429);
    QCOMPARE(jsonOf(r).value("message").toString(), kTooMany);
    // The status route shares the count with the order route: the failures were made on the one
    // and lock the other.
    r = s.f.call(request("GET", "/api/external/order/status?order_id=1", { { "X-API-Key", kKey } }), a);
    QCOMPARE(r.status, 429);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), orders);
    // Another address is not locked.
    QCOMPARE(order(kKey, QStringLiteral("127.0.0.6")).status, 200);
    // Locked until the oldest failure is 15 minutes old: it was made 5 minutes ago.
    Clock::advance(10 * 60 * 1000 - 1);
    // The clock stands at 14 minutes 59.999 seconds after the oldest failure, so all five still
    // count.
    QCOMPARE(order(kKey, a).status, 429);
    Clock::advance(1);
    // At exactly 15 minutes the oldest failure drops out and four are left, one short of a lock.
    QCOMPARE(order(kKey, a).status, 200);
}

// More addresses locked by wrong keys than the count holds: a new caller is refused whatever
// key it sends until the first lock expires; none of the locks is dropped to make room.
void TestApiOutsideOrders::countFullOfLocksRefusesNewCallers()
{
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    constexpr int limit = 3;
    // Lowers the number of addresses the count can hold to three, so that three locked callers
    // fill it.
    ApiServer::setFailureTableLimitForTest(limit);
    const QByteArray body = R"({"items":[{"dish_id":1,"quantity":1}]})";
    // The caller is told apart by X-Forwarded-For here, which gives as many addresses as needed
    // over one local connection.
    const auto order = [&](const QByteArray& key, const QByteArray& forwarded) {
        return s.f.call(request("POST", "/api/external/order",
            { { "Content-Type", kJson }, { "X-API-Key", key }, { "X-Forwarded-For", forwarded } }, body));
    };
    // Five wrong keys from each of three addresses. The second between them sets the locks at 0, 1
    // and 2 seconds and leaves the clock at 3, so that later one lock can end while the others
    // hold.
    for (int n = 0; n < limit; ++n) {
        for (int i = 0; i < 5; ++i)
            QCOMPARE(order("wrong", "203.0.113." + QByteArray::number(n + 1)).status, 401);
        Clock::advance(1000);
    }
    // This address has made no failure and sends the right key, yet is refused because the count
    // has no room for it.
    HttpReply r = order(kKey, "203.0.113.50");
    QCOMPARE(r.status, 429);
    QCOMPARE(jsonOf(r).value("message").toString(), QStringLiteral("尝试次数过多，请15分钟后重试"));
    // The oldest lock is still in force after the new caller was refused, so it was not given up
    // to make room.
    QCOMPARE(order(kKey, "203.0.113.1").status, 429);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), 0);
    // The first address's lock ends 15 minutes after its failures: a new caller is let in.
    Clock::advance(15 * 60 * 1000 - 3000);
    // The clock is now 15 minutes after the first lock, 3 seconds plus 15 minutes less 3 seconds.
    // That frees one place.
    QCOMPARE(order(kKey, "203.0.113.50").status, 200);
    // The second address failed one second later, so its failures are 14 minutes 59 seconds old
    // and it stays locked.
    QCOMPARE(order(kKey, "203.0.113.2").status, 429);
}

// Collects what the logger gets while the key is stored, accepted and refused, then checks the
// rights on the preferences file that holds the key.
void TestApiOutsideOrders::keyNeverLoggedAndStoreOwnerOnly()
{
    Station s;
    QVERIFY(s.started);
    QStringList lines;
    // Takes lines of all levels and joins the error value to the text, since a key could show up
    // in either. It is set before openInterface so that storing the key is covered too.
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant& error) {
        lines << text + QLatin1Char(' ') + error.toString();
    });
    Station::openInterface();
    QCOMPARE(s.order(R"({"items":[{"dish_id":1,"quantity":1}]})").status, 200);
    QCOMPARE(s.order(R"({"items":[{"dish_id":1,"quantity":1}]})", "wrong").status, 401);
    QCOMPARE(s.get("/api/external/order/status?order_id=1", { { "X-API-Key", kKey } }).status, 200);
    // Without this an empty log would pass the loop below without checking a single line.
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QString::fromLatin1(kKey)), qPrintable(line));
    const QFileDevice::Permissions perms = QFile(Prefs::storePath()).permissions();
    QVERIFY(perms.testFlag(QFileDevice::ReadOwner) && perms.testFlag(QFileDevice::WriteOwner));
    // Group and others must have no right at all on the file. The owner needs read and write,
    // checked above.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(perms & others, QFileDevice::Permissions());
}

// Follows one full order from the body to the answer, the orders row, its lines and the log entry.
// The total is 2 x 12.5 + 1 x 8 = 33, from the menu's prices; with the platform's 0.01 it would be
// 8.02.
void TestApiOutsideOrders::orderIsWritten()
{
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    DBHelper::exec(QStringLiteral("UPDATE dishes SET price = 12.5, kitchen_station = '凉菜间' WHERE id = 1"));
    DBHelper::exec(QStringLiteral("UPDATE dishes SET price = 8 WHERE id = 2"));
    // Read from the database instead of written out, so the test does not depend on what the menu
    // calls these dishes.
    const QString dish1 = DBHelper::getDishById(1).value("name").toString();
    const QString dish2 = DBHelper::getDishById(2).value("name").toString();
    // The platform's prices and names are ignored; table 0 is no table.
    const QByteArray body = QString(R"({"table_id":0,"table_name":"美团#12","customer_name":"张三",
        "customer_phone":"13800000000","remark":"少辣",
        "items":[{"dish_id":1,"quantity":2,"price":0.01,"remark":"不要葱","spec_name":"大份"},
                 {"menu_item_id":2,"name":"平台名","quantity":1}]})")
                                .toUtf8();
    const HttpReply r = s.order(body);
    QCOMPARE(r.status, 200);
    const QJsonObject data = jsonOf(r).value("data").toObject();
    const qint64 id = data.value("order_id").toInteger();
    QVERIFY(id > 0);
    // This status belongs to the answer only; the stored row has its own order_status, checked
    // below.
    QCOMPARE(data.value("status").toString(), QStringLiteral("received"));
    QCOMPARE(data.value("total_amount").toDouble(), 33.0);
    QCOMPARE(data.value("message").toString(), QStringLiteral("订单已创建"));
    QCOMPARE(jsonOf(r).value("message").toString(), QStringLiteral("success"));

    const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { id });
    QVERIFY(order.value("table_id").isNull());
    // The platform's table name is kept as text although the order has no table id.
    QCOMPARE(order.value("table_name").toString(), QStringLiteral("美团#12"));
    QCOMPARE(order.value("order_type").toString(), QStringLiteral("外卖"));
    QCOMPARE(order.value("payment_status").toString(), QStringLiteral("未支付"));
    QCOMPARE(order.value("order_status").toString(), QStringLiteral("进行中"));
    QCOMPARE(order.value("total_amount").toDouble(), 33.0);
    QCOMPARE(order.value("final_amount").toDouble(), 33.0);
    QCOMPARE(order.value("discount_amount").toDouble(), 0.0);
    // Orders from outside have no employee behind them: operator 0 with a fixed name, and the log
    // entry below carries the same pair.
    QCOMPARE(order.value("operator_id").toLongLong(), 0);
    QCOMPARE(order.value("operator_name").toString(), QStringLiteral("外部接口"));
    QVERIFY(order.value("order_no").isNull());
    // A takeaway order does not occupy the table.
    const RecordList items = DBHelper::getOrderItems(id);
    // The lines come back in the order they were sent, so the index matches the body. The second
    // one names its dish by menu_item_id, which works like dish_id.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].value("dish_name").toString(), dish1);
    QCOMPARE(items[0].value("dish_id").toLongLong(), 1);
    QCOMPARE(items[0].value("price").toDouble(), 12.5);
    QCOMPARE(items[0].value("quantity").toLongLong(), 2);
    QCOMPARE(items[0].value("subtotal").toDouble(), 25.0);
    QCOMPARE(items[0].value("remark").toString(), QStringLiteral("不要葱"));
    QCOMPARE(items[0].value("spec_name").toString(), QStringLiteral("大份"));
    // Not part of the body: the kitchen station is taken over from the dish, as the price is.
    QCOMPARE(items[0].value("kitchen_station").toString(), QStringLiteral("凉菜间"));
    QCOMPARE(items[1].value("dish_name").toString(), dish2);
    QCOMPARE(items[1].value("price").toDouble(), 8.0);
    QCOMPARE(items[1].value("quantity").toLongLong(), 1);
    // Makes sure the name check above means something: if the menu used the platform's name,
    // taking the wrong one would go unnoticed.
    QVERIFY(dish2 != QStringLiteral("平台名"));

    const RecordList logs = DBHelper::getLogs(QStringLiteral("外部订单"), 10);
    // The limit of 10 leaves room for a second entry to show up, so this proves that one order
    // logs once.
    QCOMPARE(logs.size(), 1);
    QCOMPARE(logs[0].value("employee_id").toLongLong(), 0);
    QCOMPARE(logs[0].value("employee_name").toString(), QStringLiteral("外部接口"));
    // Customer name, phone and order remark are looked for in this log text, which also carries
    // the new order's id.
    QCOMPARE(logs[0].value("detail").toString(),
        QStringLiteral("订单%1 顾客:张三 电话:13800000000 备注:少辣").arg(id));
}

// Covers the fallbacks: a dish without a name is stored under its number, a missing table name
// becomes the order type, and a missing customer gets a fixed name while a missing phone stays
// empty.
void TestApiOutsideOrders::namesFromTheMenu()
{
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    DBHelper::exec(QStringLiteral("UPDATE dishes SET name = NULL WHERE id = 4"));
    // A number is taken as text for the remark, so 12 ends up in the log. table_name is stricter:
    // badInput_data has a number there refused.
    const HttpReply r = s.order(R"({"items":[{"dish_id":4,"quantity":1}],"remark":12})");
    QCOMPARE(r.status, 200);
    const qint64 id = jsonOf(r).value("data").toObject().value("order_id").toInteger();
    const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { id });
    QCOMPARE(order.value("table_name").toString(), QStringLiteral("外卖"));
    QVERIFY(order.value("table_id").isNull());
    const RecordList items = DBHelper::getOrderItems(id);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].value("dish_name").toString(), QStringLiteral("菜品#4"));
    const QString detail
        = DBHelper::getLogs(QStringLiteral("外部订单"), 1).value(0).value("detail").toString();
    QCOMPARE(detail, QStringLiteral("订单%1 顾客:外部订单 电话: 备注:12").arg(id));
}

// Whatever the platform calls a dish, the line is the menu's dish of that id; a dish switched
// off or sold out refuses the whole order, naming the menu's dish.
void TestApiOutsideOrders::menuDecidesEachLine_data()
{
    // The ids refer to the six dishes menuDecidesEachLine sets up: 1 and 2 can be ordered, 3 and 4
    // are switched off, 5 is sold out, 6 is both.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("names"); // of the stored lines
    // Worked out from the menu's prices: dish 2 twice is 2 x 30 = 60, dishes 1 and 2 once each are
    // 12 + 30 = 42. Refused rows never reach the comparison and hold 0.
    QTest::addColumn<double>("total");
    const QString off = QStringLiteral("菜品不存在或已下架: ");
    QTest::newRow("another dish's name")
        << QByteArray(R"({"items":[{"dish_id":2,"name":"龙虾","quantity":1}]})") << 200 << QString()
        << QStringList { QStringLiteral("红烧肉") } << 30.0;
    QTest::newRow("dish_name by menu_item_id")
        << QByteArray(R"({"items":[{"menu_item_id":2,"dish_name":"龙虾","quantity":2}]})") << 200 << QString()
        << QStringList { QStringLiteral("红烧肉") } << 60.0;
    QTest::newRow("name and dish_name both") << QByteArray(
        R"({"items":[{"dish_id":1,"quantity":1},{"dish_id":2,"name":"","dish_name":"龙虾","quantity":1}]})")
                                             << 200 << QString()
                                             << QStringList { QStringLiteral("凉拌黄瓜"),
                                                    QStringLiteral("红烧肉") }
                                             << 42.0;
    QTest::newRow("switched off") << QByteArray(R"({"items":[{"dish_id":3,"name":"龙虾","quantity":1}]})")
                                  << 400 << off + QStringLiteral("清蒸鱼") << QStringList() << 0.0;
    // The bad line comes last on purpose: the two good ones before it must not stay behind in the
    // database.
    QTest::newRow("switched off after good lines") << QByteArray(
        R"({"items":[{"dish_id":1,"quantity":1},{"dish_id":2,"quantity":1},{"menu_item_id":3,"quantity":1}]})")
                                                   << 400 << off + QStringLiteral("清蒸鱼") << QStringList()
                                                   << 0.0;
    QTest::newRow("switched off, no name on the menu")
        << QByteArray(R"({"items":[{"dish_id":4,"name":"龙虾","quantity":1}]})") << 400
        << off + QStringLiteral("菜品#4") << QStringList() << 0.0;
    const QString soldOut = QStringLiteral("菜品已售罄: ");
    QTest::newRow("sold out") << QByteArray(R"({"items":[{"dish_id":5,"name":"龙虾","quantity":1}]})") << 400
                              << soldOut + QStringLiteral("酸菜鱼") << QStringList() << 0.0;
    QTest::newRow("sold out after a good line")
        << QByteArray(R"({"items":[{"dish_id":1,"quantity":1},{"menu_item_id":5,"quantity":2}]})") << 400
        << soldOut + QStringLiteral("酸菜鱼") << QStringList() << 0.0;
    // With both flags set the answer says switched off, so that check comes before the one for
    // sold out.
    QTest::newRow("sold out and switched off")
        << QByteArray(R"({"items":[{"dish_id":6,"quantity":1}]})") << 400 << off + QStringLiteral("毛血旺")
        << QStringList() << 0.0;
}

// Gives six dishes known names, prices and flags, sends the row's body, and then checks either the
// refusal or the stored lines.
void TestApiOutsideOrders::menuDecidesEachLine()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QStringList, names);
    QFETCH(double, total);
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    DBHelper::exec(
        QStringLiteral("UPDATE dishes SET name = '凉拌黄瓜', price = 12, is_available = 1 WHERE id = 1"));
    DBHelper::exec(
        QStringLiteral("UPDATE dishes SET name = '红烧肉', price = 30, is_available = 1 WHERE id = 2"));
    DBHelper::exec(
        QStringLiteral("UPDATE dishes SET name = '清蒸鱼', price = 58, is_available = 0 WHERE id = 3"));
    DBHelper::exec(QStringLiteral("UPDATE dishes SET name = NULL, price = 9, is_available = 0 WHERE id = 4"));
    DBHelper::exec(QStringLiteral(
        "UPDATE dishes SET name = '酸菜鱼', price = 48, is_available = 1, is_sold_out = 1 WHERE id = 5"));
    DBHelper::exec(QStringLiteral(
        "UPDATE dishes SET name = '毛血旺', price = 45, is_available = 0, is_sold_out = 1 WHERE id = 6"));
    // An UPDATE on an id that does not exist changes nothing and reports no error, so this checks
    // that both sold-out dishes are really there before the rows rely on them.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM dishes WHERE id IN (5, 6) AND is_sold_out = 1")), 2);
    // Taken after the menu changes; a refused order must leave the database exactly so.
    const QString before = DbFixture::dump();
    const HttpReply r = s.order(body);
    QCOMPARE(r.status, status);
    if (status != 200) {
        QCOMPARE(jsonOf(r).value("message").toString(), message);
        QCOMPARE(DbFixture::dump(), before);
        return;
    }
    const qint64 id = jsonOf(r).value("data").toObject().value("order_id").toInteger();
    QStringList stored;
    for (const Record& line : DBHelper::getOrderItems(id))
        stored << line.value("dish_name").toString();
    // Comparing the whole list also catches a missing line, an extra one or a changed order.
    QCOMPARE(stored, names);
    QCOMPARE(jsonOf(r).value("data").toObject().value("total_amount").toDouble(), total);
}

void TestApiOutsideOrders::tableIdBelowOneIsNoTable_data()
{
    QTest::addColumn<QByteArray>("tableId"); // as sent; empty: no key
    QTest::newRow("0") << QByteArray("0");
    QTest::newRow("-5") << QByteArray("-5");
    // A fraction between -1 and 0; like the whole numbers below one it means no table and is not
    // refused.
    QTest::newRow("-0.5") << QByteArray("-0.5");
    QTest::newRow("lowest 32-bit") << QByteArray("-2147483648");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("absent") << QByteArray();
}

// A takeaway is stored without a table whatever id below one the platform sends, and occupies
// no table.
void TestApiOutsideOrders::tableIdBelowOneIsNoTable()
{
    QFETCH(QByteArray, tableId);
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    // Builds the member with its comma, or nothing for the "absent" row. For "-5" the body starts
    // {"table_id":-5,"items": and for the empty value {"items":.
    const QByteArray key = tableId.isEmpty() ? QByteArray() : R"("table_id":)" + tableId + ',';
    const HttpReply r = s.order("{" + key + R"("items":[{"dish_id":1,"quantity":1}]})");
    QCOMPARE(r.status, 200);
    const qint64 id = jsonOf(r).value("data").toObject().value("order_id").toInteger();
    const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { id });
    QCOMPARE(order.value("order_type").toString(), QStringLiteral("外卖"));
    // Prints the stored id on failure, which shows which number got through.
    QVERIFY2(order.value("table_id").isNull(), qPrintable(order.value("table_id").toString()));
    QCOMPARE(order.value("table_name").toString(), QStringLiteral("外卖"));
    // Sees a table marked as occupied even if the order row itself looks right.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM tables_info WHERE status != '空闲'")), 0);
}

void TestApiOutsideOrders::badInput_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // the whole message, or its start when it ends with "*"
    // Starts the messages for a body whose form is wrong. A body of good form that breaks a rule
    // for orders, such as quantity 0, is answered without it.
    const QString p = QStringLiteral("解析订单失败: ");
    QTest::newRow("not JSON") << QByteArray("{\"items\":") << p + "*";
    // The two bytes can never occur in UTF-8. The JSON around them is complete, so only the
    // encoding can be the reason for refusal.
    QTest::newRow("broken UTF-8") << QByteArray("{\"table_name\":\"\xff\xfe\"}") << p + "*";
    QTest::newRow("a list") << QByteArray("[]") << p + QStringLiteral("请求体必须为JSON对象");
    QTest::newRow("a number") << QByteArray("5") << p + "*";
    QTest::newRow("no items") << QByteArray("{}") << QStringLiteral("订单不能为空");
    QTest::newRow("empty items") << QByteArray(R"({"items":[]})") << QStringLiteral("订单不能为空");
    QTest::newRow("items an object") << QByteArray(R"({"items":{"dish_id":1}})")
                                     << p + QStringLiteral("items必须为列表");
    // The index in the message counts from zero, so the 7 in second place is items[1].
    QTest::newRow("item a number") << QByteArray(R"({"items":[{"dish_id":1,"quantity":1},7]})")
                                   << p + QStringLiteral("items[1]必须为对象");
    // Quantities as a phone may order them, in the phone order's words.
    const QString below1 = QStringLiteral("菜品数量必须大于等于1");
    const QString notWhole = QStringLiteral("菜品数量格式无效");
    QTest::newRow("quantity 0 among good lines")
        << QByteArray(R"({"items":[{"dish_id":1,"quantity":1},{"dish_id":2,"quantity":0}]})") << below1;
    QTest::newRow("negative quantity") << QByteArray(R"({"items":[{"dish_id":1,"quantity":-3}]})") << below1;
    QTest::newRow("quantity 100") << QByteArray(R"({"items":[{"dish_id":1,"quantity":100}]})")
                                  << QStringLiteral("菜品数量不能超过99");
    QTest::newRow("quantity 1.5") << QByteArray(R"({"items":[{"dish_id":1,"quantity":1.5}]})")
                                  << QStringLiteral("菜品数量必须为整数");
    QTest::newRow("quantity missing") << QByteArray(R"({"items":[{"dish_id":1}]})") << notWhole;
    QTest::newRow("quantity as text")
        << QByteArray(R"({"items":[{"dish_id":1,"quantity":"2"}]})") << notWhole;
    // 4294967297 is 2^32 + 1. Cut down to 32 bits it would be 1 and pass as a good quantity.
    QTest::newRow("quantity past 32 bits")
        << QByteArray(R"({"items":[{"dish_id":1,"quantity":4294967297}]})") << notWhole;
    // A whole number far beyond any integer type, so the range has to be checked before the value
    // is converted.
    QTest::newRow("quantity 1e300") << QByteArray(R"({"items":[{"dish_id":1,"quantity":1e300}]})")
                                    << notWhole;
    // Every line names a dish of the menu.
    QTest::newRow("no dish id") << QByteArray(R"({"items":[{"name":"自带","quantity":3,"price":99}]})")
                                << QStringLiteral("菜品不存在: 自带");
    // The platform's name for the dish appears in the message, as there is no menu entry to take
    // one from. For dishes that are on the menu, menuDecidesEachLine_data expects the menu's name.
    QTest::newRow("unknown dish after a good line") << QByteArray(
        R"({"items":[{"dish_id":1,"quantity":1},{"dish_id":999999,"dish_name":"不存在","quantity":1}]})")
                                                    << QStringLiteral("菜品不存在: 不存在");
    // Without a name the message just ends after the colon and space.
    QTest::newRow("unknown dish without a name")
        << QByteArray(R"({"items":[{"menu_item_id":999999,"quantity":1}]})")
        << QStringLiteral("菜品不存在: ");
    // A takeaway has no table.
    QTest::newRow("table id 3") << QByteArray(R"({"table_id":3,"items":[{"dish_id":1,"quantity":1}]})")
                                << QStringLiteral("外卖订单不能指定桌台");
    // A fraction above one counts as a table like the 3 above, whereas -0.5 in
    // tableIdBelowOneIsNoTable_data does not.
    QTest::newRow("table id 7.9") << QByteArray(R"({"table_id":7.9,"items":[{"dish_id":1,"quantity":1}]})")
                                  << QStringLiteral("外卖订单不能指定桌台");
    // Text that looks like a number is not converted, for ids no more than for quantities.
    QTest::newRow("dish id as text") << QByteArray(R"({"items":[{"dish_id":"1","quantity":1}]})")
                                     << p + QStringLiteral("dish_id必须为数字");
    QTest::newRow("menu item id a list") << QByteArray(R"({"items":[{"menu_item_id":[1],"quantity":1}]})")
                                         << p + QStringLiteral("menu_item_id必须为数字");
    // The value is -2^53. It is refused for its size, not looked up and reported as an unknown
    // dish.
    QTest::newRow("dish id past the largest id")
        << QByteArray(R"({"items":[{"dish_id":-9007199254740992,"quantity":1}]})")
        << p + QStringLiteral("dish_id超出范围");
    QTest::newRow("table id as text")
        << QByteArray(R"({"table_id":"3","items":[{"dish_id":1,"quantity":1}]})")
        << p + QStringLiteral("table_id必须为数字");
    // 1e20 is above the largest 64-bit integer, about 9.2e18, so the answer is out of range and
    // not the one for a table on a takeaway.
    QTest::newRow("table id huge") << QByteArray(R"({"table_id":1e20,"items":[{"dish_id":1,"quantity":1}]})")
                                   << p + QStringLiteral("table_id超出范围");
    QTest::newRow("table name a number")
        << QByteArray(R"({"table_name":5,"items":[{"dish_id":1,"quantity":1}]})")
        << p + QStringLiteral("table_name必须为文本");
    QTest::newRow("phone an object") << QByteArray(
        R"({"customer_phone":{},"items":[{"dish_id":1,"quantity":1}]})")
                                     << p + QStringLiteral("customer_phone必须为文本");
    // A true must not be read as the number 1, and the good line before it must not be written.
    QTest::newRow("a later bad line refuses all")
        << QByteArray(R"({"items":[{"dish_id":1,"quantity":1},{"dish_id":2,"quantity":true}]})") << notWhole;
}

// Sends the row's body with the right key on an open interface, so a refusal can only come from
// the body. The database has to be the same before and after.
void TestApiOutsideOrders::badInput()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    const QString before = DbFixture::dump();
    const HttpReply r = s.order(body);
    QCOMPARE(r.status, 400);
    const QString got = jsonOf(r).value("message").toString();
    // With a star only the start is compared, because the rest is the parser's own text. The
    // second condition asks for at least one character after the start: "解析订单失败: " has 8, so the
    // answer needs 9 or more.
    if (message.endsWith(QLatin1Char('*')))
        QVERIFY2(got.startsWith(message.chopped(1)) && got.size() > message.size() - 1, qPrintable(got));
    else
        QCOMPARE(got, message);
    QCOMPARE(DbFixture::dump(), before);
}

// Each trigger makes SQLite fail at another point of the write, and in all three cases nothing of
// the order may remain.
void TestApiOutsideOrders::failedWriteLeavesNothing_data()
{
    QTest::addColumn<QString>("trigger");
    // Lets two lines of the order in and stops the third, so the order row and two lines are
    // already written when the failure comes.
    QTest::newRow("third line fails") << QStringLiteral(
        "CREATE TRIGGER t BEFORE INSERT ON order_items WHEN (SELECT COUNT(*) FROM order_items "
        "WHERE order_id = NEW.order_id) >= 2 BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    QTest::newRow("first line fails") << QStringLiteral(
        "CREATE TRIGGER t BEFORE INSERT ON order_items BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    // The order and its lines are complete by the time the log entry fails. They have to go too,
    // so the log entry belongs to the same transaction.
    QTest::newRow("log entry fails") << QStringLiteral(
        "CREATE TRIGGER t BEFORE INSERT ON operation_logs BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
}

// Installs the row's trigger, sends a good order of four lines and expects a refusal that leaves
// no trace in the database.
void TestApiOutsideOrders::failedWriteLeavesNothing()
{
    QFETCH(QString, trigger);
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    DBHelper::exec(trigger);
    // Taken after the trigger is created, so the trigger itself cannot make the two dumps differ.
    const QString before = DbFixture::dump();
    QStringList errors;
    // Keeps error lines only, because the database's text has to be logged as an error and not at
    // some lower level.
    AppLogger::setSink([&](AppLogger::Level level, const QString& text, const QVariant& error) {
        if (level == AppLogger::Level::Error)
            errors << text + QLatin1Char(' ') + error.toString();
    });
    const HttpReply r = s.order(R"({"customer_name":"李四","items":[{"dish_id":1,"quantity":1},
        {"dish_id":2,"quantity":1},{"dish_id":3,"quantity":1},{"dish_id":4,"quantity":1}]})");
    QCOMPARE(r.status, 400);
    // The database's own text stays in the log, not in the answer.
    QCOMPARE(jsonOf(r).value("message").toString(), QStringLiteral("解析订单失败: 服务器内部错误"));
    QVERIFY(errors.join(QLatin1Char('\n')).contains(QStringLiteral("disk trouble")));
    QCOMPARE(DbFixture::dump(), before);
}

// The same request sent twice under one Idempotency-Key must give one order, as when a platform
// repeats a call whose answer it missed.
void TestApiOutsideOrders::retriedOrderIsWrittenOnce()
{
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    const Headers headers { { "Content-Type", kJson }, { "X-API-Key", kKey },
        { "Idempotency-Key", "platform-order-88" } };
    const QByteArray raw
        = request("POST", "/api/external/order", headers, R"({"items":[{"dish_id":1,"quantity":1}]})");
    const HttpReply first = s.f.call(raw);
    const HttpReply second = s.f.call(raw);
    QCOMPARE(first.status, 200);
    // The second answer is the first one byte for byte, so the platform gets the same order id
    // again.
    QCOMPARE(second.body, first.body);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), 1);
    // A repeat must not add a log entry either.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM operation_logs WHERE action = '外部订单'")), 1);
}

// The status route looks nothing up yet: order 42 was never written, and the answer is still 200
// with "unknown". The id comes back as the text it was sent as.
void TestApiOutsideOrders::statusPlaceholder()
{
    Station s;
    QVERIFY(s.started);
    Station::openInterface();
    HttpReply r = s.get("/api/external/order/status?order_id=42", { { "X-API-Key", kKey } });
    QCOMPARE(r.status, 200);
    // Compared as bytes, so the order of the members and the quotes around 42 are fixed as well.
    QCOMPARE(r.body,
        QByteArray(R"({"code":0,"message":"success","data":{"order_id":"42","status":"unknown",)"
                   R"("message":"接口预留，待对接"}})"));
    r = s.get("/api/external/order/status", { { "X-API-Key", kKey } });
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r).value("message").toString(), QStringLiteral("缺少order_id参数"));
}

// With no hardware settings stored, the answer shows the default of each device. Only the printer
// is enabled by default, and it is not connected because none has been set.
void TestApiOutsideOrders::hardwareDefaults()
{
    Station s;
    QVERIFY(s.started);
    // The hardware routes ask for a login, not for the outside key, so the interface need not be
    // opened here.
    QCOMPARE(s.get("/api/hardware/status").status, 401);
    const HttpReply r = s.get("/api/hardware/status", { { "Authorization", s.f.bearer() } });
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body,
        QByteArray(R"({"code":0,"message":"success","data":{)"
                   R"("printer":{"enabled":true,"connected":false,"type":"usb","paper_width":58},)"
                   R"("cloud_printer":{"enabled":false,"type":"飞鹅"},)"
                   R"("scanner":{"enabled":false,"mode":"usb"},)"
                   R"("secondary_display":{"enabled":false,"mode":"结账展示"},)"
                   R"("cash_drawer":{"enabled":false,"port":"/dev/ttyS0"},)"
                   R"("card_reader":{"enabled":false,"type":"串口"}}})"));
}

// Stores values that differ from the defaults and expects them in the answer, then stores values
// of the wrong form and expects the defaults back.
void TestApiOutsideOrders::hardwareStoredSettings()
{
    Station s;
    QVERIFY(s.started);
    Prefs::setBool(QStringLiteral("hw_printer_enabled"), false);
    Prefs::setString(QStringLiteral("hw_printer_conn"), QStringLiteral("network"));
    Prefs::setInt(QStringLiteral("hw_paper_width"), 80);
    Prefs::setBool(QStringLiteral("hw_cloud_printer_enabled"), true);
    Prefs::setString(QStringLiteral("hw_cash_drawer_port"), QStringLiteral("/dev/ttyS0"));
    Prefs::setBool(QStringLiteral("hw_card_reader_enabled"), true);
    // Stored in another form: read as the defaults.
    Prefs::setString(QStringLiteral("hw_scanner_enabled"), QStringLiteral("maybe"));
    Prefs::setString(QStringLiteral("hw_secondary_display"), QStringLiteral("[1,2]"));
    HttpReply r = s.get("/api/hardware/status", { { "Authorization", s.f.bearer() } });
    QCOMPARE(r.status, 200);
    QJsonObject data = jsonOf(r).value("data").toObject();
    QCOMPARE(data.value("printer").toObject().value("enabled").toBool(), false);
    QCOMPARE(data.value("printer").toObject().value("type").toString(), QStringLiteral("network"));
    QCOMPARE(data.value("printer").toObject().value("paper_width").toInt(), 80);
    QCOMPARE(data.value("cloud_printer").toObject().value("enabled").toBool(), true);
    QCOMPARE(data.value("cash_drawer").toObject().value("port").toString(), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(data.value("card_reader").toObject().value("enabled").toBool(), true);
    QCOMPARE(data.value("scanner").toObject().value("enabled").toBool(), false);
    QCOMPARE(data.value("secondary_display").toObject().value("enabled").toBool(), false);

    // Both settings held good values before (80 and false), so 58 and true show that junk leads to
    // the default and not to the last good value. For the printer switch the default is true,
    // unlike the scanner's.
    Prefs::setString(QStringLiteral("hw_paper_width"), QStringLiteral("wide"));
    Prefs::setString(QStringLiteral("hw_printer_enabled"), QStringLiteral("nope"));
    r = s.get("/api/hardware/status", { { "Authorization", s.f.bearer() } });
    QCOMPARE(r.status, 200);
    data = jsonOf(r).value("data").toObject();
    QCOMPARE(data.value("printer").toObject().value("paper_width").toInt(), 58);
    QCOMPARE(data.value("printer").toObject().value("enabled").toBool(), true);
}

// Checks that the status follows the print service in both directions: connected after reaching a
// real listener, not connected after a failed attempt.
void TestApiOutsideOrders::hardwarePrinterConnected()
{
    Station s;
    QVERIFY(s.started);
    PrinterListener printer;
    QVERIFY(printer.listening());
    PrinterInfo info;
    info.name = QStringLiteral("厨房打印机");
    info.type = PrinterType::network;
    info.address = printer.address();
    PrintService::instance().setPrinter(info);
    // Connecting is a coroutine; waitFor runs the event loop until it is done, so the listener in
    // this same thread can answer.
    QVERIFY(QCoro::waitFor(PrintService::instance().connect()));
    // Asks the server anew at each call, since the state changes between the two checks.
    const auto connected = [&] {
        const HttpReply r = s.get("/api/hardware/status", { { "Authorization", s.f.bearer() } });
        return jsonOf(r).value("data").toObject().value("printer").toObject().value("connected").toBool();
    };
    QVERIFY(connected());

    // A printer that no longer answers.
    quint16 closedPort = 0;
    {
        // Listening without a port number lets the system pick a free one. The server closes at
        // the end of the block, which leaves a port number nobody listens on and so a connection
        // that is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        closedPort = closed.serverPort();
    }
    info.address = QStringLiteral("127.0.0.1:%1").arg(closedPort);
    // Only the address differs from the first printer; name and type stay as set above.
    PrintService::instance().setPrinter(info);
    QVERIFY(!QCoro::waitFor(PrintService::instance().connect()));
    QVERIFY(!connected());
}

// Both routes give fixed answers: an empty printer list, and an "ok" for the cash drawer.
void TestApiOutsideOrders::hardwarePlaceholders()
{
    Station s;
    QVERIFY(s.started);
    const Headers auth { { "Authorization", s.f.bearer() } };
    HttpReply r = s.get("/api/hardware/printers", auth);
    QCOMPARE(r.status, 200);
    QCOMPARE(
        r.body, QByteArray(R"({"code":0,"message":"success","data":{"printers":[],"message":"接口预留"}})"));
    Headers post = auth;
    post.append({ "Content-Type", kJson });
    r = s.f.call(request("POST", "/api/hardware/cash-drawer", post, "{}"));
    QCOMPARE(r.status, 200);
    // The second part needs the delimiter j because its text contains a closing bracket followed
    // by a quote, which would end a plain raw string early.
    QCOMPARE(r.body,
        QByteArray(R"({"code":0,"message":"success","data":{"status":"ok",)"
                   R"j("message":"钱箱指令已发送(接口预留)"}})j"));
    // The same call without the login, so even the placeholder is closed to callers who are not
    // signed in.
    QCOMPARE(
        s.f.call(request("POST", "/api/hardware/cash-drawer", { { "Content-Type", kJson } }, "{}")).status,
        401);
}

// Gives the tests an application object without a GUI, which the sockets and the event loop need;
// no display is required.
QTEST_GUILESS_MAIN(TestApiOutsideOrders)
#include "tst_api_outside_orders.moc"
