// Ordering from phones and stations over the real server on 127.0.0.1 and a real database
// file: table tokens, the create checks, new orders and appends, added items, waiter calls,
// tracking and the table routes.

#include "server_fixture.h"

#include "../data/db_fixture.h"
#include "core/data/db_helper.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

// Sends real HTTP requests to a server inside the test process and compares the status, often the
// exact body, and the rows left in the database. Station prepares a folder, a clock that stands at
// a fixed time, a seeded database and the server; its post, get and phoneOrder build the requests.
// Stream holds an event connection open beside them to show what the server pushes. Refusal tests
// dump the database before and after the request, so a refusal that wrote something fails. Data
// rows use placeholders for tokens, since these depend on a secret that exists only once a station
// runs.
const QDateTime kNow(QDate(2026, 12, 14), QTime(18, 30, 5, 123));
const QByteArray kJson = "application/json";
const QString kSecretPath = QStringLiteral("/config/table_token_secret.txt");

// A body that is not a JSON object gives an empty object, so a later comparison of a field fails
// in the usual way.
QJsonObject jsonOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// A null value reads as 0, so this suits counts and not columns where null has a meaning of its
// own.
qint64 count(const QString& sql, const QVariantList& args = {})
{
    return DBHelper::scalar(sql, args).toLongLong();
}

// A station folder with a seeded database, a shift open and the server started. Dish 10 is
// off the menu, dish 11 (可乐) sold out.
class Station
{
public:
    // Tests that pass false get a station before opening time, where orders are refused. The
    // tables, dishes and order ids used in the tests rest on the seeded data and on no order
    // existing yet.
    explicit Station(bool shift = true)
    {
        // Set before the database is made and the server starts, so times and numbers can be
        // compared exactly. The first number the server makes is OV202612141830050001: the date,
        // the time to the second, then 0001.
        Clock::setNow(kNow);
        DBHelper::init();
        if (shift)
            DBHelper::startShift(1, QStringLiteral("管理员"));
        DBHelper::exec(QStringLiteral("UPDATE dishes SET is_available = 0 WHERE id = 10"));
        DBHelper::exec(QStringLiteral("UPDATE dishes SET is_sold_out = 1 WHERE id = 11"));
        // The tests send many requests from one address. With this limit set to 0, the 429 answers
        // they look for are those of the waiter calls.
        ApiServer::setRateLimitForTest(0);
        // The result is kept in a field because a constructor cannot use the QVERIFY macros to end
        // the test; the tests check it before anything else.
        started = f.start();
    }
    // This body runs before the members are destroyed, so the database is closed while the fixture
    // and its folder still exist.
    ~Station() { DBHelper::closeDb(); }

    QString folder() const { return f.dir.path(); }
    // Blocks until the coroutine has its result. The day comes from the clock at the time of the
    // call, so a test gets yesterday's token by moving the clock, calling this and moving it back.
    static QByteArray token(qint64 table)
    {
        return QCoro::waitFor(ApiServer::generateTableToken(table)).toUtf8();
    }

    HttpReply post(const QByteArray& path, const QByteArray& body, bool admin = false, Headers headers = {},
        const QByteArray& type = kJson)
    {
        // An empty type sends the request without a Content-Type header at all.
        if (!type.isEmpty())
            headers.append({ "Content-Type", type });
        // Added to the headers given, so a test that passes its own Authorization header leaves
        // admin false.
        if (admin)
            headers.append({ "Authorization", f.bearer() });
        return f.call(request("POST", path, headers, body));
    }
    HttpReply get(const QByteArray& target, bool admin = false)
    {
        Headers headers;
        if (admin)
            headers.append({ "Authorization", f.bearer() });
        return f.call(request("GET", target, headers));
    }
    // A phone order for a table with today's token.
    HttpReply phoneOrder(qint64 table, const QByteArray& items)
    {
        return post("/api/order",
            "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\"" + token(table)
                + "\",\"items\":" + items + "}");
    }

    ServerFixture f;
    bool started = false;
};

// A raw /api/events client; collects what arrives.
class Stream
{
public:
    // Waits for the server's greeting, so that the stream is known to the server before the test
    // does something that sends an event.
    explicit Stream(quint16 port)
        : client(port)
    {
        client.send(request("GET", "/api/events"));
        wait("SSE connected");
    }
    // Everything received stays in seen, so text that came before the call counts too and the wait
    // ends at once.
    bool wait(const QByteArray& text, int ms = 3000)
    {
        QDeadlineTimer deadline(ms);
        while (!seen.contains(text) && !deadline.hasExpired())
            pump(10);
        return seen.contains(text);
    }
    void pump(int ms)
    {
        QDeadlineTimer deadline(ms);
        // The server lives in this process and needs its events handled to answer, so the loop
        // alternates between them and the socket. It runs at least once, even with 0 ms.
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            client.socket.waitForReadyRead(5);
            seen.append(client.socket.readAll());
        } while (!deadline.hasExpired());
    }
    // The data objects of every event of that type so far.
    QList<QJsonObject> events(const QByteArray& type)
    {
        // Collects for another 50 ms first; a test that expects no event relies on this time for a
        // stray one to arrive.
        pump(50);
        QList<QJsonObject> out;
        const QByteArray head = "event: " + type + "\ndata: ";
        // The search goes on one byte after the last hit, so repeated events of a type are
        // returned in the order they arrived. The payload ends at the next line feed, and just its
        // inner data object is kept.
        for (qsizetype at = seen.indexOf(head); at >= 0; at = seen.indexOf(head, at + 1)) {
            const qsizetype start = at + head.size();
            const qsizetype end = seen.indexOf('\n', start);
            out << QJsonDocument::fromJson(seen.mid(start, end - start)).object().value("data").toObject();
        }
        return out;
    }
    RawClient client;
    QByteArray seen;
};

// Pairs are dish id and quantity: { 1, 1 }, { 2, 1 } becomes a list of two objects with
// menu_item_id 1 and 2. No price or name is sent, so the server has to take them from the dish.
QString itemsJson(const QList<std::pair<int, int>>& lines)
{
    QStringList parts;
    for (const auto& [dish, qty] : lines)
        parts << QStringLiteral("{\"menu_item_id\":%1,\"quantity\":%2}").arg(dish).arg(qty);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

// Every test builds a Station of its own, and data-driven ones build one per row, so order ids
// start at 1 each time and the expected answers can name them.
class TestPhoneOrders : public QObject
{
    Q_OBJECT

private slots:
    void secretFile_data();
    void secretFile();
    void secretFailureAnswers_data();
    void secretFailureAnswers();
    void tokenRules();

    void createRefusals_data();
    void createRefusals();
    void phoneOrderTakesTheDish();
    void lengthsCountCharacters();
    void appendKeepsServedDishes();
    void newOrderAfterPayment();
    void openTableField_data();
    void openTableField();
    void stationOrders();
    void failingLineLeavesNothing();
    void retriedOrderCreatedOnce();

    void addItems_data();
    void addItems();
    void addItemsKeepsDiscountAndServedDishes();

    void callWaiter();
    void callWaiterWithoutTablePerAddress_data();
    void callWaiterWithoutTablePerAddress();
    void callWaiterAnswers_data();
    void callWaiterAnswers();

    void menu();
    void tableRoutes_data();
    void tableRoutes();
    void track_data();
    void track();
    void orderStatus();
};

// ---------- table tokens ----------

void TestPhoneOrders::secretFile_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    // True means that the file stays byte for byte as it was, even where the key taken from it is
    // trimmed.
    QTest::addColumn<bool>("kept");
    QTest::newRow("missing: made") << false << QByteArray() << false;
    QTest::newRow("empty: refilled") << true << QByteArray() << false;
    QTest::newRow("blank: refilled") << true << QByteArray(" \r\n\t") << false;
    QTest::newRow("with a line end: trimmed") << true << QByteArray("my-secret\n") << true;
    QTest::newRow("any form: kept") << true << QByteArray("x") << true;
}

void TestPhoneOrders::secretFile()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(bool, kept);
    Station s;
    QVERIFY(s.started);
    const QString path = s.folder() + kSecretPath;
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Group and others may read the file here, so the check of the permissions further down
        // also shows that the server narrows them on a file whose content it keeps.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
            | QFileDevice::ReadGroup));
    }
    QStringList warnings;
    QString all;
    // Gathers every logged text and error in one string, to show later that the secret is in none
    // of them, and separately the warnings about the secret, to count them.
    AppLogger::setSink([&](AppLogger::Level level, const QString& text, const QVariant& error) {
        all += text + error.toString() + QLatin1Char('\n');
        if (level == AppLogger::Level::Warning && text.contains(QStringLiteral("table token secret")))
            warnings << text;
    });

    // The first check of a token makes or reads the secret.
    const HttpReply r = s.get("/api/table/3/orders?token=00000000");
    QCOMPARE(r.status, 401);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray secret = file.readAll();
    // Qt reports the rights of the current user beside those of the owner. Those bits are masked
    // out, which leaves owner, group and others to compare.
    QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (kept) {
        QCOMPARE(secret, content);
        QVERIFY(warnings.isEmpty());
    } else {
        // A made secret is 32 bytes in URL-safe base64: thirty bytes give 40 characters, and the
        // last two give three more and one '=' sign, 44 in all.
        QCOMPARE(secret.size(), 44);
        QVERIFY(secret.endsWith('='));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$"))
                    .match(QString::fromLatin1(secret))
                    .hasMatch());
        // One warning names the file that was made, and the secret itself must not stand in any
        // log line.
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QStringLiteral("config/table_token_secret.txt")));
        QVERIFY(!all.contains(QString::fromLatin1(secret)));
    }
    // The token is the keyed digest under the secret as text, and it is read once.
    const QByteArray key = kept ? content.trimmed() : secret;
    // Works the token out independently of the server: HMAC-SHA256 over the table id and the local
    // date, of whose 64 hex digits the first eight are used.
    const QByteArray expected
        = QMessageAuthenticationCode::hash("table_3_2026-12-14", key, QCryptographicHash::Sha256)
              .toHex()
              .left(8);
    QCOMPARE(Station::token(3), expected);
    // With the file gone the token stays the same and no further warning comes, so the secret is
    // held in memory and not made anew.
    QVERIFY(QFile::remove(path));
    QCOMPARE(Station::token(3), expected);
    QCOMPARE(warnings.size(), kept ? 0 : 1);
}

void TestPhoneOrders::secretFailureAnswers_data()
{
    QTest::addColumn<QString>("blocker"); // what stands where the secret should be
    QTest::newRow("secret path is a folder") << QStringLiteral("/config/table_token_secret.txt");
    QTest::newRow("config is a file") << QStringLiteral("/config");
}

void TestPhoneOrders::secretFailureAnswers()
{
    QFETCH(QString, blocker);
    Station s;
    QVERIFY(s.started);
    // The folder has to go first, since neither a folder at the secret's path nor a file named
    // config could be put in place otherwise.
    QVERIFY(QDir(s.folder() + QStringLiteral("/config")).removeRecursively());
    // The suffix picks the obstacle: a folder where the secret file belongs, or a plain file where
    // its folder belongs. Either way the secret can be neither read nor written.
    if (blocker.endsWith(QLatin1String(".txt"))) {
        QVERIFY(QDir().mkpath(s.folder() + blocker));
    } else {
        QFile file(s.folder() + blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QStringList errors;
    AppLogger::setSink([&](AppLogger::Level level, const QString& text, const QVariant&) {
        if (level == AppLogger::Level::Error)
            errors << text;
    });
    // The token has the right shape, but without a secret nothing can be said about it. The answer
    // must therefore be a server error and not the refusal for a wrong token.
    const HttpReply order = s.post(
        "/api/order", R"({"table_id":3,"table_token":"abcdef12","items":[{"dish_id":1,"quantity":1}]})");
    QCOMPARE(order.status, 500);
    QCOMPARE(order.body, QByteArray(R"({"code":-1,"message":"创建订单失败，请检查参数后重试","data":null})"));
    const HttpReply orders = s.get("/api/table/3/orders?token=abcdef12");
    QCOMPARE(orders.status, 500);
    QCOMPARE(orders.body, QByteArray(R"({"code":-1,"message":"获取桌台订单失败","data":null})"));
    // At least one error for each of the two requests: a failed load is not remembered as a
    // result, and the second request tries again.
    QVERIFY(errors.filter(QStringLiteral("Failed to load table token secret")).size() >= 2);
}

void TestPhoneOrders::tokenRules()
{
    Station s;
    QVERIFY(s.started);
    // Calls the check directly, without a request, and blocks on the coroutine as token does.
    const auto verify = [](qint64 id, const QByteArray& token) {
        return QCoro::waitFor(ApiServer::verifyTableToken(id, QString::fromLatin1(token)));
    };
    QVERIFY(Station::token(0).isEmpty());
    QVERIFY(Station::token(-3).isEmpty());
    // The token of table 0 is empty, so comparing an empty token with it would match; ids that are
    // not positive must be refused before any comparison.
    QVERIFY(!verify(0, ""));
    QVERIFY(!verify(-3, "anything"));
    const QByteArray t5 = Station::token(5);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(QString::fromLatin1(t5)).hasMatch());
    QVERIFY(Station::token(6) != t5);
    QVERIFY(verify(5, t5));
    QVERIFY(!verify(6, t5));
    QVERIFY(!verify(5, ""));
    QByteArray upper = t5.toUpper();
    if (upper == t5) // all digits: change one digit's case cannot happen, so change a digit
        upper[0] = upper[0] == '0' ? '1' : '0';
    // The comparison is exact, so the right digits in capital letters do not count as the token.
    QVERIFY(!verify(5, upper));

    // Valid all day, refused from local midnight on.
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(0, 0, 0)));
    QCOMPARE(Station::token(5), t5);
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999)));
    QCOMPARE(Station::token(5), t5);
    // Built while the clock still shows the 14th, so the request sent after midnight carries a
    // token that was valid one millisecond before.
    const QByteArray order
        = "{\"table_id\":5,\"table_token\":\"" + t5 + "\",\"items\":[{\"menu_item_id\":1,\"quantity\":1}]}";
    Clock::setNow(QDateTime(QDate(2026, 12, 15), QTime(0, 0, 0)));
    QVERIFY(Station::token(5) != t5);
    const HttpReply r = s.post("/api/order", order);
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r).value("message").toString(), QStringLiteral("桌台凭证无效"));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), 0);
}

// ---------- creating orders ----------

void TestPhoneOrders::createRefusals_data()
{
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body"); // T3 = table 3's token today, Y3 = yesterday's
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer"); // exact; "*" = {code -1, message <any>} without data

    // The route answers refusals in two shapes, with "data":null and without a data field. The
    // bodies are compared byte for byte, so each row has to pick the right helper.
    const auto err = [](const char* message) {
        return QByteArray(R"({"code":-1,"message":")") + message + R"(","data":null})";
    };
    const auto bare
        = [](const char* message) { return QByteArray(R"({"code":-1,"message":")") + message + R"("})"; };
    // Starts with a comma so that it can follow a table_id; the row without a table cuts that
    // comma off again with mid(1).
    const QByteArray ok = R"(,"items":[{"menu_item_id":1,"quantity":1}])";
    // The object is left open here, and the rows add their items and the closing brace.
    const QByteArray t3 = R"({"table_id":3,"table_token":"T3")";
    const auto item = [&](const QByteArray& line) { return t3 + R"(,"items":[)" + line + "]}"; };

    // The content type and the body are wrong as well, so this answer shows that the shift is
    // checked before either of them.
    QTest::newRow("no shift, before the content type")
        << false << false << QByteArray("text/plain") << QByteArray("x") << 400
        << err("当前未开班，请先开班再下单");
    QTest::newRow("no shift, station") << false << true << kJson << QByteArray(R"({"table_id":3)" + ok + "}")
                                       << 400 << err("当前未开班，请先开班再下单");
    QTest::newRow("text/plain") << true << false << QByteArray("text/plain") << QByteArray("{}") << 415
                                << bare("Content-Type必须为application/json");
    // The message is left open in this row; just its presence and the missing data field are
    // checked.
    QTest::newRow("not JSON") << true << false << kJson << QByteArray("{\"table_id\":") << 400
                              << QByteArray("*");
    QTest::newRow("body a list") << true << false << kJson << QByteArray("[1]") << 400
                                 << bare("请求体必须为JSON对象");
    // No token is sent in this row and the next ones, so their answers show that the form of the
    // table id is checked before the token.
    QTest::newRow("table 5.5") << true << false << kJson << QByteArray(R"({"table_id":5.5)" + ok + "}") << 400
                               << err("桌台ID必须为整数");
    QTest::newRow("table as text") << true << false << kJson << QByteArray(R"({"table_id":"5")" + ok + "}")
                                   << 400 << err("桌台ID必须为数字");
    QTest::newRow("table true") << true << false << kJson << QByteArray(R"({"table_id":true)" + ok + "}")
                                << 400 << err("桌台ID格式无效");
    QTest::newRow("table nested") << true << false << kJson
                                  << QByteArray(R"({"table_id":{"id":3})" + ok + "}") << 400
                                  << err("桌台ID格式无效");
    // This is 2 to the power of 53, one past the largest number up to which a JSON double can tell
    // all whole numbers apart.
    QTest::newRow("table past the largest id")
        << true << true << kJson << QByteArray(R"({"table_id":9007199254740992)" + ok + "}") << 400
        << err("桌台ID格式无效");
    // Sent without a token too: a table that does not exist is reported as such before the token
    // is asked for.
    QTest::newRow("table missing") << true << false << kJson << QByteArray(R"({"table_id":99)" + ok + "}")
                                   << 400 << err("桌台ID不存在，请选择有效的桌台");
    QTest::newRow("table -1") << true << true << kJson << QByteArray(R"({"table_id":-1)" + ok + "}") << 400
                              << bare("无效的桌台ID");
    // From a phone, a missing, zero or null table is answered as a missing token, so a phone
    // cannot order without a table; a station can, as stationOrders shows.
    QTest::newRow("phone without table") << true << false << kJson << QByteArray("{" + ok.mid(1) + "}") << 400
                                         << err("缺少桌台凭证(table_token)");
    QTest::newRow("phone table 0") << true << false << kJson << QByteArray(R"({"table_id":0)" + ok + "}")
                                   << 400 << err("缺少桌台凭证(table_token)");
    QTest::newRow("phone table null with name")
        << true << false << kJson << QByteArray(R"({"table_id":null,"table_name":"x")" + ok + "}") << 400
        << err("缺少桌台凭证(table_token)");
    QTest::newRow("phone without token")
        << true << false << kJson << QByteArray(R"({"table_id":3)" + ok + "}") << 400
        << err("缺少桌台凭证(table_token)");
    QTest::newRow("phone empty token")
        << true << false << kJson << QByteArray(R"({"table_id":3,"table_token":"")" + ok + "}") << 400
        << err("缺少桌台凭证(table_token)");
    QTest::newRow("yesterday's token")
        << true << false << kJson << QByteArray(R"({"table_id":3,"table_token":"Y3")" + ok + "}") << 400
        << err("桌台凭证无效");
    // The token belongs to table 3 and the order names table 4, so a valid token of one table does
    // not open another.
    QTest::newRow("another table's token")
        << true << false << kJson << QByteArray(R"({"table_id":4,"table_token":"T3")" + ok + "}") << 400
        << err("桌台凭证无效");
    QTest::newRow("token in upper case")
        << true << false << kJson << QByteArray(R"({"table_id":3,"table_token":"U3")" + ok + "}") << 400
        << err("桌台凭证无效");
    QTest::newRow("items not a list")
        << true << false << kJson << QByteArray(t3 + R"(,"items":{"a":1}})") << 400 << err("参数错误: items");
    QTest::newRow("item not an object")
        << true << false << kJson << item("1") << 400 << err("参数错误: items");
    QTest::newRow("quantity as text")
        << true << false << kJson << item(R"({"menu_item_id":1,"quantity":"2"})") << 400
        << err("菜品数量格式无效");
    QTest::newRow("quantity missing")
        << true << false << kJson << item(R"({"menu_item_id":1})") << 400 << err("菜品数量格式无效");
    QTest::newRow("quantity true") << true << false << kJson << item(R"({"menu_item_id":1,"quantity":true})")
                                   << 400 << err("菜品数量格式无效");
    QTest::newRow("quantity nested") << true << false << kJson << item(R"({"menu_item_id":1,"quantity":[2]})")
                                     << 400 << err("菜品数量格式无效");
    QTest::newRow("quantity 1.5") << true << false << kJson << item(R"({"menu_item_id":1,"quantity":1.5})")
                                  << 400 << err("菜品数量必须为整数");
    // This is 2 to the power of 32 plus 1. Cut down to 32 bits it would be 1 and look like a fair
    // quantity, so the range has to be checked before any narrowing.
    QTest::newRow("quantity past 32 bits")
        << true << true << kJson << item(R"({"menu_item_id":1,"quantity":4294967297})") << 400
        << err("菜品数量格式无效");
    // The dish's own price would be stored in any case, yet a negative price sent with it still
    // refuses the order.
    QTest::newRow("negative price, although the dish's replaces it")
        << true << false << kJson << item(R"({"menu_item_id":3,"quantity":1,"price":-1})") << 400
        << bare("菜品价格不能为负数");
    QTest::newRow("price as text") << true << false << kJson
                                   << item(R"({"menu_item_id":3,"quantity":1,"price":"3"})") << 400
                                   << err("参数错误: price");
    QTest::newRow("quantity 0") << true << false << kJson << item(R"({"menu_item_id":1,"quantity":0})") << 400
                                << bare("菜品数量必须大于等于1");
    // 99 is the most a phone may order in one line.
    QTest::newRow("quantity 100 from a phone")
        << true << false << kJson << item(R"({"menu_item_id":1,"quantity":100})") << 400
        << err("菜品数量不能超过99");
    QByteArray many;
    // One line more than the 200 allowed, with the comma left out before the first.
    for (int i = 0; i < 201; ++i)
        many += QByteArray(i ? "," : "") + R"({"menu_item_id":1,"quantity":1})";
    QTest::newRow("201 lines from a phone")
        << true << false << kJson << item(many) << 400 << err("订单菜品不能超过200行");
    // A phone's own name and price do not make up for a dish that does not exist. A station
    // sending such a dish has it stored with what it sent.
    QTest::newRow("unknown dish from a phone")
        << true << false << kJson << item(R"({"menu_item_id":999,"quantity":1,"price":5,"name":"x"})") << 400
        << err("菜品不存在或已下架");
    QTest::newRow("dish off the menu") << true << false << kJson << item(R"({"dish_id":10,"quantity":1})")
                                       << 400 << err("菜品不存在或已下架");
    QTest::newRow("dish sold out") << true << false << kJson << item(R"({"menu_item_id":11,"quantity":1})")
                                   << 400 << err("菜品已售罄: 可乐");
    // The name is that of a real dish, but dishes are looked up by id and not by name.
    QTest::newRow("no dish id from a phone")
        << true << false << kJson << item(R"({"name":"宫保鸡丁","price":1,"quantity":1})") << 400
        << err("菜品不存在或已下架");
    // For a phone an id sent as text counts as an unknown dish; a station that sends the same gets
    // a parameter error, as a later row shows.
    QTest::newRow("dish id as text from a phone")
        << true << false << kJson << item(R"({"menu_item_id":"1","quantity":1})") << 400
        << err("菜品不存在或已下架");
    // 201 letters are one past the limit; the emoji row below does the same with characters that
    // take several bytes.
    QTest::newRow("remark of 201") << true << false << kJson
                                   << item(R"({"menu_item_id":1,"quantity":1,"remark":")"
                                          + QByteArray(201, 'r') + "\"}")
                                   << 400 << err("remark不能超过200个字符");
    QTest::newRow("spec_name of 51") << true << false << kJson
                                     << item(R"({"menu_item_id":1,"quantity":1,"spec_name":")"
                                            + QByteArray(51, 's') + "\"}")
                                     << 400 << err("spec_name不能超过50个字符");
    QTest::newRow("remark not text") << true << false << kJson
                                     << item(R"({"menu_item_id":1,"quantity":1,"remark":{"a":1}})") << 400
                                     << err("参数错误: remark");
    QTest::newRow("no items") << true << false << kJson << QByteArray(t3 + R"(,"items":[]})") << 400
                              << bare("订单不能为空");
    // An absent list is treated like an empty one and gets the same answer.
    QTest::newRow("items absent") << true << false << kJson << QByteArray(t3 + "}") << 400
                                  << bare("订单不能为空");
    QTest::newRow("station: table_name not text")
        << true << true << kJson << QByteArray(R"({"table_name":5)" + ok + "}") << 400
        << err("参数错误: table_name");
    QTest::newRow("station: dish id as text")
        << true << true << kJson << QByteArray(R"({"items":[{"dish_id":"1","quantity":1}]})") << 400
        << err("参数错误: dish_id");
    QTest::newRow("station: negative discount")
        << true << true << kJson << QByteArray(R"({"discount_amount":-5)" + ok + "}") << 400
        << err("优惠金额不能为负数");
    // Station-sent values: a number already taken, amounts beyond the order's total.
    QTest::newRow("station: order number taken")
        << true << true << kJson << QByteArray(R"({"order_no":"OV20261214000000000001")" + ok + "}") << 400
        << err("订单号已存在");
    // The order comes to 38, so any larger discount would leave a negative amount to pay.
    QTest::newRow("station: discount above the total")
        << true << true << kJson << QByteArray(R"({"discount_amount":1e9)" + ok + "}") << 400
        << err("优惠金额不能超过订单总额");
    // The size of the rounding is limited in both directions, so this row and the next differ in
    // nothing but the sign.
    QTest::newRow("station: rounding 1e308")
        << true << true << kJson << QByteArray(R"({"rounding_amount":1e308)" + ok + "}") << 400
        << err("抹零金额不能超过订单总额");
    QTest::newRow("station: rounding -1e308")
        << true << true << kJson << QByteArray(R"({"rounding_amount":-1e308)" + ok + "}") << 400
        << err("抹零金额不能超过订单总额");
    // Lengths count characters; half a surrogate pair is no character.
    QByteArray emoji201;
    for (int i = 0; i < 201; ++i)
        emoji201 += "\xF0\x9F\x8D\x9C"; // U+1F35C
    QTest::newRow("remark of 201 emoji")
        << true << false << kJson << item(R"({"menu_item_id":1,"quantity":1,"remark":")" + emoji201 + "\"}")
        << 400 << err("remark不能超过200个字符");
    // The escapes are valid JSON syntax, so it is the text check that has to refuse them: half a
    // pair at the end, before a letter, and the lower half alone.
    QTest::newRow("remark with a lone high surrogate")
        << true << false << kJson << item(R"({"menu_item_id":1,"quantity":1,"remark":"a\ud83d"})") << 400
        << err("文本包含无效字符");
    QTest::newRow("lone high surrogate before a letter")
        << true << false << kJson << item(R"({"menu_item_id":1,"quantity":1,"remark":"\ud83dA"})") << 400
        << err("文本包含无效字符");
    QTest::newRow("lone low surrogate")
        << true << false << kJson << item(R"({"menu_item_id":1,"quantity":1,"spec_name":"\udc00"})") << 400
        << err("文本包含无效字符");
}

void TestPhoneOrders::createRefusals()
{
    QFETCH(bool, shift);
    QFETCH(bool, admin);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    Station s(shift);
    QVERIFY(s.started);
    const QByteArray t3 = Station::token(3);
    // Both tokens come from the same station and so from the same secret; they differ by the day
    // alone. The clock must be back at kNow before the request, or yesterday's token would be
    // accepted.
    Clock::setNow(kNow.addDays(-1));
    const QByteArray y3 = Station::token(3);
    Clock::setNow(kNow);
    QByteArray u3 = t3.toUpper();
    // A token made of digits alone has no upper case and would still be valid, so its first
    // character is changed to make it wrong.
    if (u3 == t3)
        u3[0] = 'A';
    // The quotes are part of the search, so a whole JSON value is replaced and not the same two
    // characters inside another text.
    body.replace("\"T3\"", "\"" + t3 + "\"")
        .replace("\"Y3\"", "\"" + y3 + "\"")
        .replace("\"U3\"", "\"" + u3 + "\"");
    // An order that already has the number a station may send again.
    DBHelper::exec(QStringLiteral("INSERT INTO orders (order_no, order_status, payment_status) "
                                  "VALUES ('OV20261214000000000001', '已完成', '已支付')"));

    // Taken after the order above is stored, so the comparison at the end sees nothing but what
    // the request did.
    const QString before = DbFixture::dump();
    const HttpReply r = s.post("/api/order", body, admin, {}, type);
    QCOMPARE(r.status, status);
    if (answer == "*") {
        const QJsonObject o = jsonOf(r);
        QCOMPARE(o.value("code").toInt(), -1);
        QVERIFY(!o.value("message").toString().isEmpty());
        QVERIFY(!o.contains("data"));
    } else {
        // Compared as QString so that a failure prints readable Chinese instead of escaped bytes.
        QCOMPARE(QString::fromUtf8(r.body), QString::fromUtf8(answer));
    }
    QCOMPARE(DbFixture::dump(), before);
}

void TestPhoneOrders::lengthsCountCharacters()
{
    Station s;
    QVERIFY(s.started);
    QString remark;
    // 200 emoji are 800 bytes in UTF-8 and 400 units in a QString. A limit counting either would
    // refuse them; counted as characters they just fit, and they must come back unshortened.
    for (int i = 0; i < 200; ++i)
        remark += QString::fromUcs4(U"\U0001F35C", 1);
    const QByteArray items = R"([{"menu_item_id":1,"quantity":1,"remark":")" + remark.toUtf8() + R"("}])";
    QCOMPARE(s.phoneOrder(3, items).status, 200);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT remark FROM order_items")).toString(), remark);
}

void TestPhoneOrders::phoneOrderTakesTheDish()
{
    Station s;
    QVERIFY(s.started);
    // Opened before the order is sent, as the event goes out while the order is being answered.
    Stream stream(s.f.port);
    QStringList business;
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant&) { business << text; });
    // A phone's price, name, operator and order type are not taken.
    const QByteArray items
        = R"([{"menu_item_id":1,"quantity":2,"price":0.01,"name":"白送","remark":"少辣","spec_name":"大份"},)"
          R"({"dish_id":6,"quantity":1,"price":0}])";
    // The order number has the right form but comes from a phone, so the answer carries the
    // server's own number, ending in 0001.
    const HttpReply r = s.post("/api/order",
        "{\"table_id\":3,\"table_token\":\"" + Station::token(3)
            + R"(","operator_id":7,"operator_name":"店长","employee_name":"张三",)"
              R"("order_type":"外卖","order_no":"OV202612141830050999","items":)"
            + items + "}");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body,
        QByteArray(
            R"({"code":0,"message":"下单成功","data":{"order_id":1,"order_no":"OV202612141830050001","total_amount":92}})"));

    const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = 1"));
    QCOMPARE(order.value("table_id").toLongLong(), 3);
    QCOMPARE(order.value("table_name").toString(), QStringLiteral("3号桌"));
    QCOMPARE(order.value("total_amount").toDouble(), 92.0);
    QCOMPARE(order.value("final_amount").toDouble(), 92.0);
    // The name is the one the shift was started with, not one of the two that the phone sent, and
    // the operator's id stays null.
    QCOMPARE(order.value("operator_name").toString(), QStringLiteral("管理员"));
    QVERIFY(order.value("operator_id").isNull());
    QCOMPARE(order.value("order_type").toString(), QStringLiteral("堂食"));
    // One line still needs the kitchen, so the order waits, although its cold dish below is marked
    // as out from the start.
    QCOMPARE(order.value("kitchen_status").toString(), QStringLiteral("待制作"));
    const RecordList lines = DBHelper::getOrderItems(1);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].value("dish_name").toString(), QStringLiteral("宫保鸡丁"));
    QCOMPARE(lines[0].value("price").toDouble(), 38.0);
    QCOMPARE(lines[0].value("subtotal").toDouble(), 76.0);
    QCOMPARE(lines[0].value("remark").toString(), QStringLiteral("少辣"));
    QCOMPARE(lines[0].value("spec_name").toString(), QStringLiteral("大份"));
    QCOMPARE(lines[0].value("status").toString(), QStringLiteral("待制作"));
    QCOMPARE(lines[1].value("dish_name").toString(), QStringLiteral("凉拌黄瓜"));
    QCOMPARE(lines[1].value("kitchen_station").toString(), QStringLiteral("凉菜间"));
    QCOMPARE(lines[1].value("status").toString(), QStringLiteral("已出餐"));
    QCOMPARE(DBHelper::queryOne(QStringLiteral("SELECT status FROM tables_info WHERE id = 3"))
                 .value("status")
                 .toString(),
        QStringLiteral("用餐中"));
    const Record log
        = DBHelper::queryOne(QStringLiteral("SELECT * FROM operation_logs WHERE action = '下单'"));
    // The entry counts lines and not portions: three portions in two lines are written as 2道菜.
    QCOMPARE(log.value("detail").toString(), QStringLiteral("3号桌 ¥92.0 2道菜"));
    QCOMPARE(log.value("employee_name").toString(), QStringLiteral("管理员"));
    QVERIFY(business.filter(QStringLiteral("新订单创建")).size() == 1);

    const QList<QJsonObject> events = stream.events("new_order");
    QCOMPARE(events.size(), 1);
    // QJsonObject keeps its keys sorted, so this text shows the fields in alphabetical order,
    // whatever order they were sent in.
    QCOMPARE(QJsonDocument(events.first()).toJson(QJsonDocument::Compact),
        QByteArray(
            R"({"items":[{"dish_name":"宫保鸡丁","quantity":2},{"dish_name":"凉拌黄瓜","quantity":1}],)"
            R"("order_id":1,"order_no":"OV202612141830050001","table_id":3,"table_name":"3号桌",)"
            R"("total_amount":92})"));

    // Dishes that all skip the kitchen make an order that is out at once.
    const HttpReply drinks = s.phoneOrder(4, itemsJson({ { 6, 1 }, { 9, 2 } }).toUtf8());
    QCOMPARE(drinks.status, 200);
    QCOMPARE(DBHelper::queryOne(QStringLiteral("SELECT kitchen_status FROM orders WHERE id = 2"))
                 .value("kitchen_status")
                 .toString(),
        QStringLiteral("已出餐"));
    QCOMPARE(
        count(QStringLiteral("SELECT COUNT(*) FROM order_items WHERE order_id = 2 AND status = '已出餐'")),
        2);
}

void TestPhoneOrders::appendKeepsServedDishes()
{
    Station s;
    QVERIFY(s.started);
    Stream stream(s.f.port);
    QCOMPARE(s.phoneOrder(3, itemsJson({ { 1, 1 }, { 2, 1 } }).toUtf8()).status, 200);
    const RecordList first = DBHelper::getOrderItems(1);
    // Marks both lines as done, after which the whole order counts as out; the appends below start
    // from that state.
    for (const Record& line : first)
        DBHelper::markItemDone(line.value("id").toLongLong(), 1);
    QCOMPARE(DBHelper::queryOne(QStringLiteral("SELECT kitchen_status FROM orders WHERE id = 1"))
                 .value("kitchen_status")
                 .toString(),
        QStringLiteral("已出餐"));
    // Read after the dishes were marked as done, so the difference checked below comes from the
    // two appends alone.
    const qint64 version
        = DBHelper::scalar(QStringLiteral("SELECT version FROM orders WHERE id = 1")).toLongLong();

    // A drink needs no kitchen: the order stays out.
    // The answer names the order the dishes joined, by its own number.
    const QByteArray no
        = DBHelper::scalar(QStringLiteral("SELECT order_no FROM orders WHERE id = 1")).toByteArray();
    // The order stood at 38 + 36 = 74, and two drinks at 5 bring it to 84. The answer gives the
    // total of the whole order, not of the append.
    HttpReply r = s.phoneOrder(3, itemsJson({ { 12, 2 } }).toUtf8());
    QCOMPARE(r.body,
        R"({"code":0,"message":"追加点菜成功","data":{"order_id":1,"order_no":")" + no
            + R"(","total_amount":84}})");
    QCOMPARE(DBHelper::queryOne(QStringLiteral("SELECT kitchen_status FROM orders WHERE id = 1"))
                 .value("kitchen_status")
                 .toString(),
        QStringLiteral("已出餐"));

    // A dish for the kitchen brings the order back, and the served dishes stay served.
    r = s.phoneOrder(3, itemsJson({ { 3, 1 } }).toUtf8());
    // The dish costs 28, so 84 becomes 112.
    QCOMPARE(r.body,
        R"({"code":0,"message":"追加点菜成功","data":{"order_id":1,"order_no":")" + no
            + R"(","total_amount":112}})");
    const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = 1"));
    QCOMPARE(order.value("kitchen_status").toString(), QStringLiteral("制作中"));
    // Each append changes the bill (one each), and the kitchen's reopening once more.
    QCOMPARE(order.value("version").toLongLong(), version + 3);
    QCOMPARE(order.value("total_amount").toDouble(), 112.0);
    QCOMPARE(order.value("final_amount").toDouble(), 112.0);
    QStringList states;
    for (const Record& line : DBHelper::getOrderItems(1))
        states << line.value("status").toString();
    // In the order they were written: the two first dishes, the drink that skips the kitchen, and
    // the new dish that waits for it.
    QCOMPARE(states, (QStringList { "已出餐", "已出餐", "已出餐", "待制作" }));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), 1);
    // An append is not logged under this action, so the number of these entries equals the number
    // of orders.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM operation_logs WHERE action = '下单'")), 1);
    QCOMPARE(stream.events("new_order").size(), 1); // an append sends none
}

void TestPhoneOrders::newOrderAfterPayment()
{
    Station s;
    QVERIFY(s.started);
    QCOMPARE(s.phoneOrder(3, itemsJson({ { 1, 1 } }).toUtf8()).status, 200);
    // With its only order paid, table 3 has no open order, and the next phone order must start
    // number 2 instead of joining number 1.
    DBHelper::payOrder(1, QStringLiteral("现金"));
    HttpReply r = s.phoneOrder(3, itemsJson({ { 2, 1 } }).toUtf8());
    QCOMPARE(jsonOf(r).value("message").toString(), QStringLiteral("下单成功"));
    QCOMPARE(jsonOf(r).value("data").toObject().value("order_id").toInt(), 2);
    // Paid but still in progress is no open order either.
    DBHelper::exec(QStringLiteral("UPDATE orders SET payment_status = '已支付' WHERE id = 2"));
    r = s.phoneOrder(3, itemsJson({ { 2, 1 } }).toUtf8());
    QCOMPARE(jsonOf(r).value("data").toObject().value("order_id").toInt(), 3);
    // A cancelled order takes no further dishes either, so the next one gets id 4.
    DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = '已取消' WHERE id = 3"));
    r = s.phoneOrder(3, itemsJson({ { 2, 1 } }).toUtf8());
    QCOMPARE(jsonOf(r).value("data").toObject().value("order_id").toInt(), 4);
    // Table 5.0 is table 5, with table 5's token.
    r = s.post("/api/order",
        "{\"table_id\":5.0,\"table_token\":\"" + Station::token(5)
            + "\",\"items\":" + itemsJson({ { 1, 1 } }).toUtf8() + "}");
    QCOMPARE(r.status, 200);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT table_id FROM orders WHERE id = 5")).toLongLong(), 5);
}

void TestPhoneOrders::openTableField_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("before"); // "open": a phone's order at table 3; "dining": 3 taken, no order
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("orders"); // orders afterwards

    QTest::newRow("a phone's open_table joins the open order")
        << false << "open" << QStringLiteral("追加点菜成功") << qint64(1);
    // The %1 stands for the number of the open order, which is known only once that order has been
    // made; the test fills it in.
    QTest::newRow("a station's 开台 over an open order")
        << true << "open" << QStringLiteral("该桌还有未结账的订单 %1，请先到收银台结账") << qint64(1);
    // The table is marked as taken but has no order, so the table's status alone is enough to
    // refuse.
    QTest::newRow("a station's 开台 at a table taken")
        << true << "dining" << QStringLiteral("桌台不是空闲状态") << qint64(0);
    QTest::newRow("a station's 开台 at a free table")
        << true << "" << QStringLiteral("下单成功") << qint64(1);
}

// "open_table" from a station opens the table with its order in one step, refused at a table
// that is taken or holds an open order; a phone sending it orders as every phone does.
void TestPhoneOrders::openTableField()
{
    QFETCH(bool, admin);
    QFETCH(QString, before);
    QFETCH(QString, message);
    QFETCH(qint64, orders);
    Station s;
    QVERIFY(s.started);
    if (before == QStringLiteral("open"))
        QCOMPARE(s.phoneOrder(3, itemsJson({ { 1, 1 } }).toUtf8()).status, 200);
    if (before == QStringLiteral("dining"))
        DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = 3"));
    // Empty when the row starts without an order; just the message with a %1 uses it.
    const QString openNo
        = DBHelper::scalar(QStringLiteral("SELECT order_no FROM orders WHERE id = 1")).toString();
    // The table may hold a line already, so the check at the end looks at the change and not at a
    // fixed count.
    const qint64 lines = count(QStringLiteral("SELECT COUNT(*) FROM order_items"));
    const QByteArray items = itemsJson({ { 2, 2 } }).toUtf8();
    const HttpReply r = admin
        ? s.post("/api/order", R"({"table_id":3,"open_table":true,"items":)" + items + "}", true)
        : s.post("/api/order",
            R"({"table_id":3,"open_table":true,"table_token":")" + Station::token(3) + R"(","items":)" + items
                + "}");
    // Whether the order goes through is read from the expected message: two of the messages report
    // success, the others a refusal that must write nothing.
    const bool taken = message == QStringLiteral("追加点菜成功") || message == QStringLiteral("下单成功");
    QCOMPARE(r.status, taken ? 200 : 400);
    QCOMPARE(jsonOf(r).value("message").toString(),
        message.contains(QStringLiteral("%1")) ? message.arg(openNo) : message);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), orders);
    // One dish with quantity 2 is a single line, so a successful request adds exactly one.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM order_items")), taken ? lines + 1 : lines);
    if (taken)
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT status FROM tables_info WHERE id = 3")).toString(),
            QStringLiteral("用餐中"));
}

void TestPhoneOrders::stationOrders()
{
    Station s;
    QVERIFY(s.started);
    // A counter sale: no table, no token, its own number, discount and rounding kept; an
    // unknown dish keeps what was sent, a known one takes the dish's price.
    HttpReply r = s.post("/api/order",
        R"({"order_no":"OV202612141829590042","discount_type":"减¥","discount_amount":10,)"
        R"("rounding_amount":-0.5,"final_amount":1,"operator_id":2,"operator_name":"收银员",)"
        R"("order_type":"POS","items":[{"dish_id":999,"price":12.5,"quantity":2},)"
        R"({"dish_id":1,"name":"招牌鸡丁","price":1,"quantity":1},{"name":"","price":3,"quantity":1}]})",
        true);
    // 2 × 12.5 for the unknown dish, 38 for the known one at its own price, and 3 for the nameless
    // one make 66.
    QCOMPARE(r.body,
        QByteArray(
            R"({"code":0,"message":"下单成功","data":{"order_id":1,"order_no":"OV202612141829590042","total_amount":66}})"));
    Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = 1"));
    QVERIFY(order.value("table_id").isNull());
    // An order without a table and without a table name gets this one.
    QCOMPARE(order.value("table_name").toString(), QStringLiteral("外卖"));
    QCOMPARE(order.value("discount_type").toString(), QStringLiteral("减¥"));
    QCOMPARE(order.value("discount_amount").toDouble(), 10.0);
    QCOMPARE(order.value("rounding_amount").toDouble(), -0.5);
    // 66 less the discount of 10, plus the rounding of -0.5, makes 55.5. The final amount of 1
    // that the station sent is not used.
    QCOMPARE(order.value("final_amount").toDouble(), 55.5);
    QCOMPARE(order.value("operator_id").toLongLong(), 2);
    QCOMPARE(order.value("operator_name").toString(), QStringLiteral("收银员"));
    QCOMPARE(order.value("order_type").toString(), QStringLiteral("POS"));
    RecordList lines = DBHelper::getOrderItems(1);
    // Three cases of naming: an unknown dish without a name is called by its id, a known dish
    // keeps the name the station sent, and a line with neither id nor name gets a general one.
    QCOMPARE(lines[0].value("dish_name").toString(), QStringLiteral("菜品#999"));
    QCOMPARE(lines[0].value("price").toDouble(), 12.5);
    QCOMPARE(lines[1].value("dish_name").toString(), QStringLiteral("招牌鸡丁"));
    QCOMPARE(lines[1].value("price").toDouble(), 38.0);
    QCOMPARE(lines[2].value("dish_name").toString(), QStringLiteral("未知菜品"));
    // The operator the station named is also the one in the log entry.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT employee_id FROM operation_logs WHERE action = '下单'"))
                 .toLongLong(),
        2);

    // A number not of our form is replaced; a discount of the whole total ends at 0; a table
    // with the admin token needs no table token; employee_name stands in for the operator.
    const QByteArray dishTwoPrice = QByteArray::number(DBHelper::getDishById(2).value("price").toDouble());
    r = s.post("/api/order",
        R"({"table_id":6,"order_no":"X-1","discount_amount":)" + dishTwoPrice
            + R"(,"employee_name":"李四",)"
              R"("items":[{"dish_id":2,"quantity":1}]})",
        true);
    // The first order brought its own number, so this is the first number the server makes at this
    // time and it ends in 0001.
    QCOMPARE(jsonOf(r).value("data").toObject().value("order_no").toString(),
        QStringLiteral("OV202612141830050001"));
    order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = 2"));
    QCOMPARE(order.value("final_amount").toDouble(), 0.0);
    QCOMPARE(order.value("operator_name").toString(), QStringLiteral("李四"));
    QCOMPARE(order.value("table_name").toString(), QStringLiteral("6号桌"));

    // Table 0 from a station: appended to the newest open order of table 0.
    r = s.post(
        "/api/order", R"({"table_id":0,"table_name":"吧台","items":[{"dish_id":2,"quantity":1}]})", true);
    QCOMPARE(jsonOf(r).value("message").toString(), QStringLiteral("下单成功"));
    // The id and the number are taken from the answer, as the append below must name this same
    // order.
    const int zero = jsonOf(r).value("data").toObject().value("order_id").toInt();
    const QByteArray zeroNo = jsonOf(r).value("data").toObject().value("order_no").toString().toUtf8();
    QCOMPARE(
        DBHelper::scalar(QStringLiteral("SELECT table_name FROM orders WHERE id = ?"), { zero }).toString(),
        QStringLiteral("吧台"));
    r = s.post("/api/order", R"({"table_id":0,"items":[{"dish_id":3,"quantity":1}]})", true);
    // The append leaves out the table name and still finds the order by table 0; 36 and 28 make
    // 64.
    QCOMPARE(r.body,
        "{\"code\":0,\"message\":\"追加点菜成功\",\"data\":{\"order_id\":" + QByteArray::number(zero)
            + ",\"order_no\":\"" + zeroNo + "\",\"total_amount\":64}}");
    // A wrong admin token counts as none.
    r = s.post("/api/order", R"({"table_name":"x","items":[{"dish_id":3,"quantity":1}]})", false,
        { { "Authorization", "Bearer wrong" } });
    QCOMPARE(jsonOf(r).value("message").toString(), QStringLiteral("缺少桌台凭证(table_token)"));
}

void TestPhoneOrders::failingLineLeavesNothing()
{
    Station s;
    QVERIFY(s.started);
    QCOMPARE(s.phoneOrder(4, itemsJson({ { 1, 1 } }).toUtf8()).status, 200);
    // The third line written for any order fails.
    DBHelper::exec(
        QStringLiteral("CREATE TRIGGER fail_third BEFORE INSERT ON order_items "
                       "WHEN (SELECT COUNT(*) FROM order_items WHERE order_id = NEW.order_id) >= 2 "
                       "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END"));
    Stream stream(s.f.port);
    const QString before = DbFixture::dump();
    // A new order of five lines.
    HttpReply r = s.phoneOrder(3, itemsJson({ { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 1 } }).toUtf8());
    QCOMPARE(r.status, 500);
    // The order, its first two lines, the table's status and the log entry must be gone together,
    // since the dump has to be the same as before.
    QCOMPARE(DbFixture::dump(), before);
    // An append of two lines to an order of one.
    r = s.phoneOrder(4, itemsJson({ { 2, 1 }, { 3, 1 } }).toUtf8());
    QCOMPARE(r.status, 500);
    QCOMPARE(DbFixture::dump(), before);
    // Added items from a station.
    r = s.post("/api/order/add-items",
        R"({"order_id":1,"items":[{"dish_name":"a","price":1},{"dish_name":"b","price":1}]})", true);
    QCOMPARE(r.status, 500);
    QCOMPARE(r.body, QByteArray(R"({"code":-1,"message":"服务器内部错误","data":null})"));
    QCOMPARE(DbFixture::dump(), before);
    // The new order was undone, so the kitchen must not have been told about it.
    QCOMPARE(stream.events("new_order").size(), 0);
    // Within the limit the same routes write.
    QCOMPARE(s.phoneOrder(4, itemsJson({ { 2, 1 } }).toUtf8()).status, 200);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM order_items WHERE order_id = 1")), 2);
}

void TestPhoneOrders::retriedOrderCreatedOnce()
{
    Station s;
    QVERIFY(s.started);
    const QByteArray body = "{\"table_id\":3,\"table_token\":\"" + Station::token(3)
        + "\",\"items\":" + itemsJson({ { 1, 1 } }).toUtf8() + "}";
    const HttpReply first = s.post("/api/order", body, false, { { "Idempotency-Key", "phone-1" } });
    // The same body with the same key: the stored answer comes back and no order is processed.
    const HttpReply again = s.post("/api/order", body, false, { { "Idempotency-Key", "phone-1" } });
    QCOMPARE(first.status, 200);
    QCOMPARE(again.body, first.body);
    QCOMPARE(again.header("Idempotent-Replayed"), QByteArray("true"));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), 1);
    // Processed twice, the order would have been joined by a second line at the same table, with
    // still just one order; it is the line count that shows it.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM order_items")), 1);
}

// ---------- added items ----------

void TestPhoneOrders::addItems_data()
{
    QTest::addColumn<QByteArray>("auth"); // TOKEN = the admin token
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    const auto err
        = [](const char* m) { return QByteArray(R"({"code":-1,"message":")") + m + R"(","data":null})"; };
    // The items are empty too, which alone would give 400, so this row shows that the admin token
    // is checked before the body.
    QTest::newRow("no token") << QByteArray() << QByteArray(R"({"order_id":1,"items":[]})") << 401
                              << QByteArray(R"({"code":-1,"message":"需要管理员权限"})");
    QTest::newRow("wrong token") << QByteArray("Bearer nope") << QByteArray(R"({"order_id":1,"items":[]})")
                                 << 403 << QByteArray(R"({"code":-1,"message":"Token无效或已过期"})");
    QTest::newRow("no order_id") << QByteArray("TOKEN") << QByteArray(R"({"items":[{"dish_name":"a"}]})")
                                 << 400 << err("缺少order_id");
    QTest::newRow("empty items") << QByteArray("TOKEN") << QByteArray(R"({"order_id":1,"items":[]})") << 400
                                 << err("缺少items");
    // Order 2 is paid in addItems before the request, so it takes no more dishes, and the answer
    // is the same as for an order that does not exist.
    QTest::newRow("completed order") << QByteArray("TOKEN")
                                     << QByteArray(R"({"order_id":2,"items":[{"dish_name":"a"}]})") << 404
                                     << err("订单不存在或已完成");
    // The id is compared as written: 01 is not read as 1, although order 1 exists and is open.
    QTest::newRow("order id 01") << QByteArray("TOKEN")
                                 << QByteArray(R"({"order_id":"01","items":[{"dish_name":"a"}]})") << 404
                                 << err("订单不存在或已完成");
    QTest::newRow("negative price") << QByteArray("TOKEN")
                                    << QByteArray(R"({"order_id":1,"items":[{"dish_name":"a","price":-1}]})")
                                    << 400 << err("菜品价格不能为负数");
    QTest::newRow("quantity 1.5") << QByteArray(
        "TOKEN") << QByteArray(R"({"order_id":1,"items":[{"dish_name":"a","quantity":1.5}]})")
                                  << 400 << err("菜品数量必须为整数");
    QTest::newRow("quantity 0") << QByteArray("TOKEN")
                                << QByteArray(R"({"order_id":1,"items":[{"dish_name":"a","quantity":0}]})")
                                << 400 << err("菜品数量必须大于等于1");
    QTest::newRow("quantity as text")
        << QByteArray("TOKEN") << QByteArray(R"({"order_id":1,"items":[{"dish_name":"a","quantity":"2"}]})")
        << 400 << err("菜品数量格式无效");
    // Unlike the create route's row for broken JSON, this route's message is fixed and is compared
    // whole.
    QTest::newRow("not JSON") << QByteArray("TOKEN") << QByteArray("{") << 400 << err("请求体必须为JSON对象");
    QTest::newRow("item not an object") << QByteArray("TOKEN") << QByteArray(R"({"order_id":1,"items":[3]})")
                                        << 400 << err("参数错误: items");
}

void TestPhoneOrders::addItems()
{
    QFETCH(QByteArray, auth);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    Station s;
    QVERIFY(s.started);
    // Makes order 1, which stays open, and order 2, which is then paid. The data rows refer to
    // them by these ids.
    QCOMPARE(s.phoneOrder(3, itemsJson({ { 1, 1 } }).toUtf8()).status, 200);
    QCOMPARE(s.phoneOrder(4, itemsJson({ { 1, 1 } }).toUtf8()).status, 200);
    DBHelper::payOrder(2, QStringLiteral("现金"));
    const QString before = DbFixture::dump();
    Headers headers;
    // The real token exists only once the station runs, so the rows write TOKEN for it. Other text
    // is sent as it stands, and an empty value sends no header.
    if (!auth.isEmpty())
        headers.append({ "Authorization", auth == "TOKEN" ? s.f.bearer() : auth });
    const HttpReply r = s.post("/api/order/add-items", body, false, headers);
    QCOMPARE(r.status, status);
    QCOMPARE(QString::fromUtf8(r.body), QString::fromUtf8(answer));
    QCOMPARE(DbFixture::dump(), before);
}

void TestPhoneOrders::addItemsKeepsDiscountAndServedDishes()
{
    Station s;
    QVERIFY(s.started);
    QCOMPARE(s.post("/api/order",
                  R"({"table_id":3,"discount_amount":10,"items":[{"dish_id":1,"quantity":1}]})", true)
                 .status,
        200);
    // The only line is done, so the order counts as out before the dishes are added.
    DBHelper::markItemDone(1, 1);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT kitchen_status FROM orders WHERE id = 1")).toString(),
        QStringLiteral("已出餐"));
    const HttpReply r = s.post("/api/order/add-items",
        R"({"order_id":1,"items":[{"dish_name":"麻婆豆腐","price":20,"quantity":2,"remark":"微辣"},)"
        R"({"dish_name":"自带酒水","price":0}]})",
        true);
    // The answer counts added lines and not portions: two lines, though the first one has quantity
    // 2.
    QCOMPARE(r.body, QByteArray(R"({"code":0,"message":"success","data":{"order_id":1,"added":2}})"));
    const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = 1"));
    // 38 + 2 × 20 + 0 make 78, and the discount of 10 given when the order was made still applies,
    // so 68 is left to pay.
    QCOMPARE(order.value("total_amount").toDouble(), 78.0);
    QCOMPARE(order.value("final_amount").toDouble(), 68.0);
    // New dishes bring the order back to the kitchen, while the dish served before keeps its
    // status, as the first line below shows.
    QCOMPARE(order.value("kitchen_status").toString(), QStringLiteral("制作中"));
    const RecordList lines = DBHelper::getOrderItems(1);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].value("status").toString(), QStringLiteral("已出餐"));
    QCOMPARE(lines[1].value("price").toDouble(), 20.0); // as sent
    QCOMPARE(lines[1].value("subtotal").toDouble(), 40.0);
    QCOMPARE(lines[1].value("remark").toString(), QStringLiteral("微辣"));
    // A quantity left out means 1 here, whereas the create route refuses a line without one. A
    // line that names no kitchen station goes to the hot kitchen.
    QCOMPARE(lines[2].value("quantity").toLongLong(), 1);
    QCOMPARE(lines[2].value("kitchen_station").toString(), QStringLiteral("热菜间"));
}

// ---------- waiter calls ----------

void TestPhoneOrders::callWaiter()
{
    Station s;
    QVERIFY(s.started);
    Stream stream(s.f.port);
    const auto calls = [] { return count(QStringLiteral("SELECT COUNT(*) FROM call_records")); };
    const QByteArray ok = R"({"code":0,"message":"呼叫成功"})";
    const QByteArray tooSoon = R"({"code":-1,"message":"呼叫过于频繁，请稍后再试"})";

    // The table is known, so its stored name is used and the name sent with the call is not.
    QCOMPARE(s.post("/api/call-waiter", R"({"table_id":1,"table_name":"x"})").body, ok);
    const Record call = DBHelper::queryOne(QStringLiteral("SELECT * FROM call_records"));
    QCOMPARE(call.value("table_id").toLongLong(), 1);
    QCOMPARE(call.value("table_name").toString(), QStringLiteral("1号桌"));
    QCOMPARE(call.value("call_type").toString(), QStringLiteral("呼叫服务员"));
    QCOMPARE(call.value("status").toString(), QStringLiteral("待处理"));
    QCOMPARE(call.value("created_at").toString(), QStringLiteral("2026-12-14T18:30:05.123"));

    // A table may call again 30 seconds after an accepted call: at 29,999 ms it is still refused,
    // and with one more millisecond the call goes through. The refused calls in between do not
    // start the wait again.
    Clock::advance(29999);
    HttpReply r = s.post("/api/call-waiter", R"({"table_id":1})");
    QCOMPARE(r.status, 429);
    QCOMPARE(r.body, tooSoon);
    QCOMPARE(calls(), 1);
    // Another table is not held back; 1.9 is table 1's whole part.
    QCOMPARE(s.post("/api/call-waiter", R"({"table_id":2})").body, ok);
    // Refused because 1.9 is taken as table 1; if it were not, it would count as another table and
    // pass.
    QCOMPARE(s.post("/api/call-waiter", R"({"table_id":1.9})").status, 429);
    Clock::advance(1);
    QCOMPARE(s.post("/api/call-waiter", R"({"table_id":1.9})").body, ok);
    QCOMPARE(calls(), 3);

    // A call without a table waits per caller address: this address is held back.
    QCOMPARE(s.post("/api/call-waiter", R"({})").body, ok);
    const Record anonymous
        = DBHelper::queryOne(QStringLiteral("SELECT * FROM call_records ORDER BY id DESC LIMIT 1"));
    QVERIFY(anonymous.value("table_id").isNull());
    QCOMPARE(anonymous.value("table_name").toString(), QStringLiteral("未知桌"));
    QCOMPARE(s.post("/api/call-waiter", R"({"table_name":"外面"})").status, 429);
    // Table 0 counts as no table, so it shares the wait of this address with the two calls above.
    QCOMPARE(s.post("/api/call-waiter", R"({"table_id":0})").status, 429);
    QCOMPARE(calls(), 4);

    const QList<QJsonObject> events = stream.events("call_waiter");
    // Four calls were recorded and four events went out; the refused ones sent none. The first is
    // table 1's and the last the one without a table, whose id is sent as null.
    QCOMPARE(events.size(), 4);
    QCOMPARE(QJsonDocument(events[0]).toJson(QJsonDocument::Compact),
        QByteArray(R"({"table_id":1,"table_name":"1号桌"})"));
    QCOMPARE(QJsonDocument(events[3]).toJson(QJsonDocument::Compact),
        QByteArray(R"({"table_id":null,"table_name":"未知桌"})"));
}

void TestPhoneOrders::callWaiterWithoutTablePerAddress_data()
{
    QTest::addColumn<QString>("fromA"); // the local address the call is sent from
    QTest::addColumn<QByteArray>("forwardedA"); // X-Forwarded-For, empty for none
    QTest::addColumn<QString>("fromB");
    QTest::addColumn<QByteArray>("forwardedB");
    // Here the callers differ by the address they connect from, without any forwarding header.
    QTest::newRow("own addresses") << QStringLiteral("127.0.0.5") << QByteArray()
                                   << QStringLiteral("127.0.0.6") << QByteArray();
    // Both connect from the same local address, as a tunnel on this machine would, so they can be
    // told apart by the forwarded address alone.
    QTest::newRow("through the tunnel") << QStringLiteral("127.0.0.1") << QByteArray("203.0.113.5")
                                        << QStringLiteral("127.0.0.1") << QByteArray("203.0.113.6");
}

void TestPhoneOrders::callWaiterWithoutTablePerAddress()
{
    QFETCH(QString, fromA);
    QFETCH(QByteArray, forwardedA);
    QFETCH(QString, fromB);
    QFETCH(QByteArray, forwardedB);
    Station s;
    QVERIFY(s.started);
    // The second argument of the call sets the local address the request comes from, and the
    // header is added just where a row gives one.
    const auto call = [&](const QString& from, const QByteArray& forwarded, const QByteArray& body) {
        Headers headers { { "Content-Type", kJson } };
        if (!forwarded.isEmpty())
            headers.append({ "X-Forwarded-For", forwarded });
        return s.f.call(request("POST", "/api/call-waiter", headers, body), from).status;
    };
    QCOMPARE(call(fromA, forwardedA, "{}"), 200);
    // Sent right after the first call and not held back, so the wait belongs to the caller and not
    // to calls without a table as a whole.
    QCOMPARE(call(fromB, forwardedB, R"({"table_name":"门口"})"), 200);
    Clock::advance(29999);
    // A table of 0, a name alone and an empty object are three ways to call without a table; an
    // address has one wait for them together.
    QCOMPARE(call(fromA, forwardedA, R"({"table_id":0})"), 429);
    QCOMPARE(call(fromB, forwardedB, "{}"), 429);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM call_records WHERE table_id IS NULL")), 2);
    Clock::advance(1);
    // Exactly 30 seconds after its first call the address may call again, which makes the third
    // record.
    QCOMPARE(call(fromA, forwardedA, "{}"), 200);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM call_records")), 3);
}

void TestPhoneOrders::callWaiterAnswers_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("missing table") << kJson << QByteArray(R"({"table_id":99})") << 404
                                   << QByteArray(R"({"code":-1,"message":"桌台不存在","data":null})");
    QTest::newRow("table as text") << kJson << QByteArray(R"({"table_id":"abc"})") << 400
                                   << QByteArray(R"({"code":-1,"message":"参数错误: table_id","data":null})");
    QTest::newRow("table past the largest id")
        << kJson << QByteArray(R"({"table_id":9007199254740992})") << 400
        << QByteArray(R"({"code":-1,"message":"参数错误: table_id","data":null})");
    // One character past the limit of 32.
    QTest::newRow("name of 33") << kJson << QByteArray(R"({"table_name":")" + QByteArray(33, 'n') + "\"}")
                                << 400
                                << QByteArray(
                                       R"({"code":-1,"message":"table_name不能超过32个字符","data":null})");
    QTest::newRow("name not text") << kJson << QByteArray(R"({"table_name":[1]})") << 400
                                   << QByteArray(
                                          R"({"code":-1,"message":"参数错误: table_name","data":null})");
    QTest::newRow("not JSON") << kJson << QByteArray("{") << 400
                              << QByteArray(R"({"code":-1,"message":"请求体必须为JSON对象","data":null})");
    QTest::newRow("text/plain") << QByteArray("text/plain") << QByteArray("{}") << 415
                                << QByteArray(
                                       R"({"code":-1,"message":"Content-Type必须为application/json"})");
}

void TestPhoneOrders::callWaiterAnswers()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    Station s;
    QVERIFY(s.started);
    Stream stream(s.f.port);
    const HttpReply r = s.post("/api/call-waiter", body, false, {}, type);
    QCOMPARE(r.status, status);
    QCOMPARE(QString::fromUtf8(r.body), QString::fromUtf8(answer));
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM call_records")), 0);
    // Neither a record nor an event: a refused call must not reach the staff's screens.
    QCOMPARE(stream.events("call_waiter").size(), 0);
    // A refused call starts no wait.
    QCOMPARE(s.post("/api/call-waiter", R"({})").status, 200);
}

// ---------- menu, tables, tracking ----------

void TestPhoneOrders::menu()
{
    Station s;
    QVERIFY(s.started);
    // An empty menu has to answer with two empty lists, not with null or missing fields.
    DBHelper::exec(QStringLiteral("DELETE FROM dishes"));
    QCOMPARE(s.get("/api/menu").body, QByteArray(R"({"code":0,"data":{"categories":[],"dishes":[]}})"));
    // The three dishes each show one case: sold out but still on the menu, optional columns left
    // null, and taken off the menu.
    DBHelper::exec(QStringLiteral("INSERT INTO dishes (id, name, category, price, is_available, is_sold_out, "
                                  "unit, kitchen_station, image_path) VALUES "
                                  "(1, '汤', '汤类', 9.5, 1, 1, '碗', '热菜间', 'dish_1_1.png'),"
                                  "(2, '冰粉', NULL, 6, 1, 0, NULL, NULL, NULL),"
                                  "(3, '季节菜', '时令', 20, 0, 0, '份', '热菜间', NULL)"));
    // The sold-out dish is listed with its mark, and the one off the menu is missing together with
    // its category. A null category stays null at the dish but is listed as 其他; other nulls become
    // an empty text or the default unit.
    QCOMPARE(s.get("/api/menu").body,
        QByteArray(
            R"({"code":0,"data":{"categories":["汤类","其他"],"dishes":[)"
            R"({"id":1,"name":"汤","price":9.5,"category":"汤类","description":"","spicy_level":0,)"
            R"("image_path":"dish_1_1.png","kitchen_station":"热菜间","skip_kitchen":0,"is_sold_out":1,"unit":"碗"},)"
            R"({"id":2,"name":"冰粉","price":6,"category":null,"description":"","spicy_level":0,)"
            R"("image_path":"","kitchen_station":"","skip_kitchen":0,"is_sold_out":0,"unit":"份"}]}})"));
    // This route also lists the category of the dish that is off the menu, so its answer is longer
    // than the list inside the menu.
    QCOMPARE(s.get("/api/menu/categories").body, QByteArray(R"({"code":0,"data":["汤类","其他","时令"]})"));
}

void TestPhoneOrders::tableRoutes_data()
{
    QTest::addColumn<QByteArray>("target"); // T5 / Y5 = table 5's token today / yesterday
    QTest::addColumn<bool>("admin");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer"); // exact, or a prefix when it ends in "…"
    // The status is 空闲 because the test sets the tables free again after its order.
    const QByteArray t5 = R"({"id":5,"name":"5号桌","capacity":4,"area":"大厅","status":"空闲"})";
    QTest::newRow("table by query") << QByteArray("/api/table?id=5") << false << 200
                                    << QByteArray(R"({"code":0,"data":)" + t5 + "}");
    // As a query value the id must be written exactly as stored, so 05 finds nothing. In the path
    // further down, 05 is read as a number and means table 5.
    QTest::newRow("query 05") << QByteArray("/api/table?id=05") << false << 404
                              << QByteArray(R"({"code":-1,"message":"桌台不存在"})");
    QTest::newRow("query blank 5") << QByteArray("/api/table?id=%205") << false << 404
                                   << QByteArray(R"({"code":-1,"message":"桌台不存在"})");
    QTest::newRow("query 1e3") << QByteArray("/api/table?id=1e3") << false << 404
                               << QByteArray(R"({"code":-1,"message":"桌台不存在"})");
    // Twenty digits do not fit into 64 bits. As a query value this is just a table that does not
    // exist, while in the path it is a parameter error.
    QTest::newRow("query 20 digits") << QByteArray("/api/table?id=12345678901234567890") << false << 404
                                     << QByteArray(R"({"code":-1,"message":"桌台不存在"})");
    QTest::newRow("query missing") << QByteArray("/api/table") << false << 400
                                   << QByteArray(R"({"code":-1,"message":"缺少桌台ID"})");
    // The token is nonsense and the answer still 200: this route does not ask for one.
    QTest::newRow("info") << QByteArray("/api/table/5/info?token=whatever") << false << 200
                          << QByteArray(R"({"code":0,"message":"success","data":)" + t5 + "}");
    QTest::newRow("info 05") << QByteArray("/api/table/05/info") << false << 200
                             << QByteArray(R"({"code":0,"message":"success","data":)" + t5 + "}");
    QTest::newRow("info abc") << QByteArray("/api/table/abc/info") << false << 400
                              << QByteArray(R"({"code":-1,"message":"参数错误: id","data":null})");
    QTest::newRow("info 1e3") << QByteArray("/api/table/1e3/info") << false << 400
                              << QByteArray(R"({"code":-1,"message":"参数错误: id","data":null})");
    QTest::newRow("info 20 digits") << QByteArray("/api/table/12345678901234567890/info") << false << 400
                                    << QByteArray(R"({"code":-1,"message":"参数错误: id","data":null})");
    QTest::newRow("info 99") << QByteArray("/api/table/99/info") << false << 404
                             << QByteArray(R"({"code":-1,"message":"桌台不存在","data":null})");
    // A whole number, so it passes as a parameter and fails as a table, with 404 where abc gets
    // 400.
    QTest::newRow("info -1") << QByteArray("/api/table/-1/info") << false << 404
                             << QByteArray(R"({"code":-1,"message":"桌台不存在","data":null})");
    // The message ends in a bracket followed by a quote, which would close a plain raw string,
    // hence the x in the delimiter.
    QTest::newRow("orders without token")
        << QByteArray("/api/table/5/orders") << false << 401
        << QByteArray(R"x({"code":-1,"message":"缺少桌台凭证(token)","data":null})x");
    QTest::newRow("orders, yesterday's token")
        << QByteArray("/api/table/5/orders?token=Y5") << false << 401
        << QByteArray(R"({"code":-1,"message":"桌台凭证无效","data":null})");
    QTest::newRow("orders of table 0") << QByteArray("/api/table/0/orders?token=abc") << false << 401
                                       << QByteArray(R"({"code":-1,"message":"桌台凭证无效","data":null})");
    // The id is refused although a real token is sent with it, so the answer is about the
    // parameter and not about the token.
    QTest::newRow("orders abc") << QByteArray("/api/table/abc/orders?token=T5") << false << 400
                                << QByteArray(R"({"code":-1,"message":"参数错误: id","data":null})");
    QTest::newRow("orders with token")
        << QByteArray("/api/table/5/orders?token=T5") << false << 200
        << QByteArray(R"({"code":0,"message":"success","data":[{"created_at":…)");
    QTest::newRow("orders with admin token")
        << QByteArray("/api/table/5/orders") << true << 200
        << QByteArray(R"({"code":0,"message":"success","data":[{"created_at":…)");
    // A table without orders gives an empty list and not an error.
    QTest::newRow("orders of a table without any") << QByteArray(
        "/api/table/6/orders") << true << 200 << QByteArray(R"({"code":0,"message":"success","data":[]})");
}

void TestPhoneOrders::tableRoutes()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, admin);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    Station s;
    QVERIFY(s.started);
    QCOMPARE(s.phoneOrder(5, itemsJson({ { 1, 1 } }).toUtf8()).status, 200);
    // The order above marked its table as taken; this brings back the status that the expected
    // table rows name.
    DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '空闲'"));
    const QByteArray t5 = Station::token(5);
    Clock::setNow(kNow.addDays(-1));
    const QByteArray y5 = Station::token(5);
    Clock::setNow(kNow);
    // The equals sign is part of the search, so just the value of the token parameter is replaced.
    target.replace("=T5", "=" + t5).replace("=Y5", "=" + y5);
    const HttpReply r = s.get(target, admin);
    QCOMPARE(r.status, status);
    const QString ellipsis = QStringLiteral("…");
    const QString expected = QString::fromUtf8(answer);
    if (expected.endsWith(ellipsis)) {
        // Drops the ellipsis, which is one QString unit, and compares what stands before it; the
        // rest of the body is too long to spell out in the row.
        QVERIFY2(QString::fromUtf8(r.body).startsWith(expected.chopped(1)), r.body.constData());
        QCOMPARE(jsonOf(r).value("data").toArray().first().toObject().value("table_id").toInt(), 5);
    } else {
        QCOMPARE(QString::fromUtf8(r.body), expected);
    }
}

void TestPhoneOrders::track_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray notFound = R"({"code":-1,"message":"订单不存在"})";
    // Both orders come to 38, the newest stands first, and the refunded dish of order 1 is not
    // among its items.
    const QByteArray table3
        = R"({"code":0,"data":[{"order_id":3,"order_no":"OV202612141830050003","table_name":"3号桌",)"
          R"("order_status":"进行中","kitchen_status":"待制作","payment_status":"已支付","total":38,)"
          R"("items":[{"name":"宫保鸡丁","quantity":1,"price":38}]},)"
          R"({"order_id":1,"order_no":"OV202612141830050001","table_name":"3号桌","order_status":"进行中",)"
          R"("kitchen_status":"待制作","payment_status":"未支付","total":38,"items":[{"name":"宫保鸡丁","quantity":1,"price":38}]}]})";
    QTest::newRow("neither") << QByteArray("") << 400
                             << QByteArray(R"({"code":-1,"message":"缺少订单ID或桌台ID"})");
    // Asked for by id, the order does list the refunded dish, with the reason in its remark, while
    // the total has gone from 74 to 38.
    QTest::newRow("by id, refunded dish listed")
        << QByteArray("id=1") << 200
        << QByteArray(
               R"({"code":0,"data":{"order_id":1,"order_no":"OV202612141830050001","table_name":"3号桌",)"
               R"("order_status":"进行中","kitchen_status":"待制作","total_amount":38,"discount_amount":0,)"
               R"("items":[{"dish_name":"宫保鸡丁","quantity":1,"price":38,"remark":""},)"
               R"({"dish_name":"鱼香肉丝","quantity":1,"price":36,"remark":"退菜原因: 太慢"}],)"
               R"("created_at":"2026-12-14T18:30:05.123"}})");
    QTest::newRow("order_id") << QByteArray("order_id=2") << 200
                              << QByteArray("{\"code\":0,\"data\":{\"order_id\":2,…");
    // With both parameters given the id is not used: order 2 belongs to the same table but is
    // completed, and it is missing from the answer.
    QTest::newRow("table wins, paid in progress listed, refunded and completed left out")
        << QByteArray("id=2&table=3") << 200 << table3;
    QTest::newRow("table_id") << QByteArray("table_id=3") << 200 << table3;
    QTest::newRow("table without open orders")
        << QByteArray("table=7") << 200 << QByteArray(R"({"code":0,"data":[]})");
    // A table id with a leading zero matches nothing and gives an empty list, whereas an order id
    // written like this gives 404.
    QTest::newRow("table 03") << QByteArray("table=03") << 200 << QByteArray(R"({"code":0,"data":[]})");
    QTest::newRow("id 01") << QByteArray("id=01") << 404 << notFound;
    QTest::newRow("id blank 1") << QByteArray("id=%201") << 404 << notFound;
    QTest::newRow("id abc") << QByteArray("id=abc") << 404 << notFound;
    QTest::newRow("id -1") << QByteArray("id=-1") << 404 << notFound;
    QTest::newRow("id 1e3") << QByteArray("id=1e3") << 404 << notFound;
    QTest::newRow("id of 20 digits") << QByteArray("id=12345678901234567890") << 404 << notFound;
}

void TestPhoneOrders::track()
{
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    Station s;
    QVERIFY(s.started);
    // Table 3: 1 open with one dish refunded, 2 completed, 3 paid but still in progress.
    QVERIFY(s.phoneOrder(3, itemsJson({ { 1, 1 }, { 2, 1 } }).toUtf8()).status == 200);
    DBHelper::refundOrderItem(2, QStringLiteral("太慢"), QStringLiteral("管理员"));
    // Order 1 is closed for a moment, as the next phone order at this table would otherwise join
    // it. It is opened again further down, once orders 2 and 3 exist.
    DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = '已完成' WHERE id = 1"));
    QVERIFY(s.phoneOrder(3, itemsJson({ { 1, 1 } }).toUtf8()).status == 200);
    DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = '已完成' WHERE id = 2"));
    // A station's number in the right form is kept, which fixes the number that the expected
    // answers show for order 3.
    QVERIFY(
        s.post("/api/order",
             R"({"table_id":3,"order_no":"OV202612141830050003","items":[{"dish_id":1,"quantity":1}]})", true)
            .status
        == 200);
    DBHelper::exec(QStringLiteral("UPDATE orders SET payment_status = '已支付' WHERE id = 3"));
    DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = '进行中' WHERE id = 1"));
    // The clock stands still, so the orders share one creation time; a later one for order 3 makes
    // it clearly the newest.
    DBHelper::exec(QStringLiteral("UPDATE orders SET created_at = '2026-12-14T18:31:00.000' WHERE id = 3"));

    const HttpReply r = s.get("/api/order/track?" + query);
    QCOMPARE(r.status, status);
    const QString expected = QString::fromUtf8(answer);
    if (expected.endsWith(QStringLiteral("…")))
        QVERIFY2(QString::fromUtf8(r.body).startsWith(expected.chopped(1)), r.body.constData());
    else
        QCOMPARE(QString::fromUtf8(r.body), expected);
}

void TestPhoneOrders::orderStatus()
{
    Station s;
    QVERIFY(s.started);
    QVERIFY(s.phoneOrder(3, itemsJson({ { 1, 1 } }).toUtf8()).status == 200);
    // The route needs the admin token even though the order exists, unlike track, which answers
    // the same id without one.
    QCOMPARE(s.get("/api/order/status?id=1").status, 401);
    QCOMPARE(s.get("/api/order/status", true).body, QByteArray(R"({"code":-1,"message":"缺少订单ID"})"));
    // The id is matched as written here too, so 01 does not find order 1.
    QCOMPARE(
        s.get("/api/order/status?id=01", true).body, QByteArray(R"({"code":-1,"message":"订单不存在"})"));
    QCOMPARE(s.get("/api/order/status?id=2", true).status, 404);
    QCOMPARE(s.get("/api/order/status?id=1", true).body,
        QByteArray(R"({"code":0,"data":{"order_id":1,"order_no":"OV202612141830050001","status":"进行中",)"
                   R"("kitchen_status":"待制作","payment_status":"未支付","total_amount":38}})"));
}

QTEST_GUILESS_MAIN(TestPhoneOrders)
#include "tst_phone_orders.moc"
