// Payment, refund, the payment callback, the provider placeholders and the order update over
// the real server on 127.0.0.1 and a real database file; the data client's client road against
// the same server.

#include "server_fixture.h"

#include "../client/task_runner.h"
#include "../data/db_fixture.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

// The fixed time that Station sets as the current one. Tests that need a later moment add seconds
// to it, so an expected time stamp can be computed exactly and does not depend on when the test
// runs.
const QDateTime kNow(QDate(2026, 12, 14), QTime(18, 30, 5, 123));
// Shared by writeKey's callers and by sign(), which takes it as its default key. A test that puts
// another key in the file must sign with that key too.
const QByteArray kKey = "shop-callback-key";

// A body that is not a JSON object, such as the bare FAIL of the payment callback, gives an empty
// object here and no error. Every value read from it is then a default, so a compare with an
// expected text fails instead of crashing.
QJsonObject jsonOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}
QString messageOf(const HttpReply& r)
{
    return jsonOf(r).value("message").toString();
}
// A NULL or non-numeric result converts to 0, so compare with a count that is not 0 where the
// row's presence matters, or use it on COUNT(*), which gives a number even for no rows.
qint64 count(const QString& sql, const QVariantList& args = {})
{
    return DBHelper::scalar(sql, args).toLongLong();
}
QVariant cell(const QString& sql, const QVariantList& args = {})
{
    return DBHelper::scalar(sql, args);
}

// A seeded station with its server on an ephemeral port.
class Station
{
public:
    // The fixture f is a member, so it is complete before this body runs. The clock is set first,
    // so that whatever the database setup or the server takes from Clock is already the fixed
    // time. A constructor cannot report a failed start to the test, hence the started flag, which
    // a test can check with QVERIFY.
    Station()
    {
        Clock::setNow(kNow);
        DBHelper::init();
        ApiServer::setRateLimitForTest(0);
        started = f.start();
    }
    // A destructor's body runs before the members are destroyed, so the database is closed while f
    // still exists.
    ~Station() { DBHelper::closeDb(); }

    // An unpaid order at table 1 with the given lines {dish, price, quantity}; final = total.
    static qint64 order(const QString& no, const QList<std::tuple<QString, double, int>>& lines)
    {
        double total = 0;
        RecordList items;
        for (const auto& [dish, price, qty] : lines) {
            total += price * qty;
            items << Record { { "dish_name", dish }, { "price", price }, { "quantity", qty },
                { "subtotal", price * qty } };
        }
        Record o { { "order_no", no }, { "table_id", 1 }, { "table_name", "A1" }, { "total_amount", total },
            { "final_amount", total }, { "operator_name", "收银员" } };
        return DBHelper::createOrder(o, items);
    }
    // Returns the new row's id, which is 1 for the first member of a new database; request bodies
    // that say "member_id":1 count on this. No points are given here, so a later points value
    // comes from the table's default and from what the payment adds.
    static qint64 member(double balance)
    {
        return DBHelper::insert("members",
            { { "name", "王芳" }, { "phone", "13800000000" }, { "balance", balance },
                { "created_at", "2020-01-01T08:00:00.000" } });
    }

    // The headers are taken by value, so adding the Authorization line changes neither the
    // caller's list nor the default argument. With admin false the request goes out without the
    // token, which is how a test asks as an outsider.
    HttpReply send(const QByteArray& method, const QByteArray& path, const QByteArray& body,
        bool admin = true, Headers headers = { { "Content-Type", "application/json" } })
    {
        if (admin)
            headers.append({ "Authorization", f.bearer() });
        return f.call(request(method, path, headers, body));
    }
    // The provider has no admin token, so none is sent and the signature header alone vouches for
    // the body. The test is isNull and not isEmpty: a null array leaves the header out, while an
    // empty but non-null one would still send it with no value.
    HttpReply callback(
        const QByteArray& body, const QByteArray& signature, const QByteArray& type = "application/json")
    {
        Headers headers { { "Content-Type", type } };
        if (!signature.isNull())
            headers.append({ "X-Payment-Signature", signature });
        return f.call(request("POST", "/api/payment/callback", headers, body));
    }
    // Call it after the Station exists, because the path lies in the fixture's directory; opening
    // the file does not create the config folder. The server is already running by then, so the
    // tests also show that it takes the key up after its start. QVERIFY returns only from this
    // helper: on a failed open the test is marked failed but its body goes on.
    void writeKey(const QByteArray& key)
    {
        QFile file(f.dir.filePath("config/payment_callback_secret.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(key);
    }

    ServerFixture f;
    bool started = false;
};

// HMAC-SHA256 over the exact body bytes, as 64 lower-case hex digits.
// QMessageAuthenticationCode::hash takes the message first and the key second; swapping them still
// compiles and gives another signature. Sign the same bytes that are sent, since one changed space
// gives another result.
QByteArray sign(const QByteArray& body, const QByteArray& key = kKey)
{
    return QMessageAuthenticationCode::hash(body, key, QCryptographicHash::Sha256).toHex();
}

// Data rows are written before the order exists, so they carry the word ORDER and get the id here.
// The body is a copy, and the row itself stays as it was. The replacement is case-sensitive and
// leaves the key order_id alone: with id 1, {"order_id":ORDER} becomes {"order_id":1}, and a
// quoted "ORDER" becomes the text "1".
QByteArray withOrder(QByteArray body, qint64 id)
{
    return body.replace("ORDER", QByteArray::number(id));
}

// The events of an event stream's bytes: name and data object, in order.
QList<std::pair<QString, QJsonObject>> streamEvents(const QByteArray& bytes)
{
    QList<std::pair<QString, QJsonObject>> out;
    qsizetype at = 0;
    // The 7 and 6 below are the lengths of "event: " and "data: ". For "event: connected\ndata:
    // {}\n\n" the event begins at 0 and its line ends at 16, so the name is the 9 bytes from 7.
    // The data line begins at 17, the blank line at 25, so the JSON is the 2 bytes from 23.
    while ((at = bytes.indexOf("event: ", at)) >= 0) {
        const qsizetype eol = bytes.indexOf('\n', at);
        const qsizetype data = bytes.indexOf("data: ", eol);
        const qsizetype end = bytes.indexOf("\n\n", data);
        // An event whose end has not arrived yet is left out, not half parsed. The three searches
        // run before this check; a failed one passes -1 on as the next start, which is harmless
        // because nothing is used until all three are known to be found.
        if (eol < 0 || data < 0 || end < 0)
            break;
        const QString name = QString::fromUtf8(bytes.mid(at + 7, eol - at - 7));
        out.append({ name, QJsonDocument::fromJson(bytes.mid(data + 6, end - data - 6)).object() });
        // Continuing from the end of this event's data, and not from just past its name, keeps a
        // text "event: " inside the JSON from being taken for a new event.
        at = end;
    }
    return out;
}

} // namespace

// Each test sets up its orders directly in the database, sends real HTTP requests and then checks
// both the reply and the rows. For a refusal, a dump taken before the request must equal one taken
// after it, which catches a stray write in places the test does not name. Qt Test pairs a slot
// with its _data slot by name and runs it once for each row, so a rename must change both.
class TestApiPayment : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after every test and every data row, also when a compare failed and left
    // the test early. Without it the fixed time that Station set would last beyond the test.
    void cleanup() { Clock::reset(); }

    void pay_data();
    void pay();
    void payTwiceBooksOnce();
    void payChangingNothingWritesNothing();
    void payFailureAfterPaymentLeavesNothing();
    void refund_data();
    void refund();
    void refundOfPaidOrderBooksOneRefund();
    void refundGoesBackToTheBalance_data();
    void refundGoesBackToTheBalance();
    void callback_data();
    void callback();
    void callbackRepeatedWritesNothing();
    void paymentAnnouncedOnTheStream_data();
    void paymentAnnouncedOnTheStream();
    void placeholders_data();
    void placeholders();
    void updateOrder_data();
    void updateOrder();
    void clientRoad();
};

// ---------- pay ----------

void TestApiPayment::pay_data()
{
    QTest::addColumn<QByteArray>("body"); // ORDER = the order's id (final 88)
    QTest::addColumn<double>("balance"); // member 1's balance; < 0: no member made
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored"); // stored method when paid, else empty

    // The reply and the database use different words: the reply repeats "wechat" as sent, while
    // the order and the cash book hold 微信. The stored column is the second of these; pay() works
    // out the first from the body.
    QTest::newRow("wechat") << QByteArray(R"({"order_id":ORDER,"payment_method":"wechat"})") << -1.0 << 200
                            << "success"
                            << "微信";
    QTest::newRow("method key") << QByteArray(R"({"order_id":ORDER,"method":"alipay"})") << -1.0 << 200
                                << "success"
                                << "支付宝";
    QTest::newRow("none sent: cash") << QByteArray(R"({"order_id":ORDER})") << -1.0 << 200 << "success"
                                     << "现金";
    // A method that has no translation is stored as it came and is not refused, so a new word from
    // a client reaches the order and the cash book unchanged.
    QTest::newRow("other word kept") << QByteArray(R"({"order_id":ORDER,"payment_method":"bank"})") << -1.0
                                     << 200 << "success"
                                     << "bank";
    QTest::newRow("right version") << QByteArray(R"({"order_id":ORDER,"version":0})") << -1.0 << 200
                                   << "success"
                                   << "现金";
    // A new order has version 0, as the row above shows, so 3 stands for a bill the client saw in
    // another state. A body with no version at all is not checked for this and is paid.
    QTest::newRow("stale version") << QByteArray(R"({"order_id":ORDER,"version":3})") << -1.0 << 409
                                   << "订单已被其他人操作，请刷新后重试"
                                   << "";
    QTest::newRow("no order_id") << QByteArray(R"({"payment_method":"cash"})") << -1.0 << 400
                                 << "缺少order_id"
                                 << "";
    QTest::newRow("no such order") << QByteArray(R"({"order_id":999})") << -1.0 << 404 << "订单不存在"
                                   << "";
    QTest::newRow("order_id as text")
        << QByteArray(R"({"order_id":"ORDER"})") << -1.0 << 400 << "参数错误: order_id"
        << "";
    // 1e30 and the 1.5 below are both valid JSON numbers but no row ids. They must be refused by
    // name; rounding or cutting them to an integer could pay some other order.
    QTest::newRow("order_id beyond 64 bits")
        << QByteArray(R"({"order_id":1e30})") << -1.0 << 400 << "参数错误: order_id"
        << "";
    QTest::newRow("order_id fraction")
        << QByteArray(R"({"order_id":1.5})") << -1.0 << 400 << "参数错误: order_id"
        << "";
    QTest::newRow("version as text") << QByteArray(R"({"order_id":ORDER,"version":"0"})") << -1.0 << 400
                                     << "参数错误: version"
                                     << "";
    // A field of the wrong type refuses the payment, yet only after the payment's own refusals.
    QTest::newRow("employee_id as text")
        << QByteArray(R"({"order_id":ORDER,"employee_id":"2"})") << -1.0 << 400 << "参数错误: employee_id"
        << "";
    QTest::newRow("employee_name a number, stale version")
        << QByteArray(R"({"order_id":ORDER,"version":3,"employee_name":5})") << -1.0 << 409
        << "订单已被其他人操作，请刷新后重试"
        << "";
    QTest::newRow("member without member_id") << QByteArray(R"({"order_id":ORDER,"payment_method":"会员"})")
                                              << 100.0 << 400 << "会员余额支付需指定member_id"
                                              << "";
    // The bill is 88.00 and the balance 50.00, so the refusal must come before anything is taken;
    // pay() then finds the database unchanged, the member's balance included.
    QTest::newRow("member balance too low")
        << QByteArray(R"({"order_id":ORDER,"payment_method":"会员余额","member_id":1})") << 50.0 << 400
        << "会员余额不足"
        << "";
    // Unlike a quoted order_id, which is reported as a bad parameter, a quoted member_id gets the
    // same answer as an unknown member. The balance of 100.0 would cover the bill, so the id alone
    // causes the refusal.
    QTest::newRow("member_id quoted")
        << QByteArray(R"({"order_id":ORDER,"payment_method":"会员","member_id":"1"})") << 100.0 << 400
        << "会员不存在"
        << "";
    QTest::newRow("member unknown") << QByteArray(
        R"({"order_id":ORDER,"payment_method":"会员","member_id":7})")
                                    << 100.0 << 400 << "会员不存在"
                                    << "";
    // 87.99 + 0.01 is 87.99999999999999 in binary: whole fen say the balance covers 88.00.
    QTest::newRow("member balance exactly due")
        << QByteArray(R"({"order_id":ORDER,"payment_method":"会员","member_id":1})") << 87.99 + 0.01 << 200
        << "success"
        << "会员";
}

void TestApiPayment::pay()
{
    QFETCH(QByteArray, body);
    QFETCH(double, balance);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, stored);
    Station st;
    QVERIFY(st.started);
    const qint64 id = Station::order("OV1", { { "宫保鸡丁", 38.0, 1 }, { "水煮鱼", 50.0, 1 } });
    // A negative balance in the row means that no member is wanted. The compare with 1 makes sure
    // the member has the id that the bodies name.
    if (balance >= 0)
        QCOMPARE(Station::member(balance), 1);
    // Taken after the order and the member are in place and just before the request, so that any
    // difference later is the request's own doing.
    const QString before = DbFixture::dump();

    const HttpReply r = st.send("PUT", "/api/order/pay", withOrder(body, id));
    QCOMPARE(r.status, status);
    QCOMPARE(messageOf(r), message);
    // An empty stored method marks a row that must be refused. Its status and message were
    // compared above, so what is left to show is that the refusal wrote nothing.
    if (stored.isEmpty()) {
        QCOMPARE(DbFixture::dump(), before);
        return;
    }
    const QJsonObject data = jsonOf(r).value("data").toObject();
    QCOMPARE(data.value("order_id").toInteger(), id);
    QCOMPARE(data.value("status").toString(), QString("已支付"));
    const QJsonObject sent = QJsonDocument::fromJson(withOrder(body, id)).object();
    // Rebuilds the word the reply should repeat, in the route's order of preference:
    // payment_method, then method, then 现金 when neither was sent. A body with "method":"alipay"
    // therefore expects alipay here, although 支付宝 is stored.
    const QString word = sent.contains("payment_method") ? sent.value("payment_method").toString()
                                                         : sent.value("method").toString("现金");
    QCOMPARE(data.value("payment_method").toString(), word);

    const Record order = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(order.value("payment_status").toString(), QString("已支付"));
    QCOMPARE(order.value("payment_method").toString(), stored);
    QCOMPARE(order.value("version").toLongLong(), 1);
    // The whole table is read without a filter, so a second record of whatever kind fails the size
    // check. Comparing the size first also keeps cash[0] from being read in an empty list.
    const RecordList cash = DBHelper::query("SELECT * FROM cash_records");
    QCOMPARE(cash.size(), 1);
    QCOMPARE(cash[0].value("type").toString(), QString("收入"));
    QCOMPARE(cash[0].value("amount").toDouble(), 88.0);
    QCOMPARE(cash[0].value("category").toString(), QString("订单收款"));
    QCOMPARE(cash[0].value("related_order_id").toLongLong(), id);
    QCOMPARE(cash[0].value("payment_method").toString(), stored);
    QCOMPARE(cash[0].value("operator_name").toString(), QString("管理员"));
    QCOMPARE(cash[0].value("remark").toString(), QString("订单OV1收款"));
    QCOMPARE(cell("SELECT detail FROM operation_logs WHERE action = '结账'").toString(),
        QStringLiteral("订单#%1 %2 ¥88.0").arg(id).arg(stored));
    // Only the exact-balance row gets here with a member. The rest of 87.99 + 0.01 - 88.00 may be
    // a tiny binary fraction on either side of zero, so the test asks for less than half a fen and
    // not for 0.
    if (balance >= 0)
        QCOMPARE(cell("SELECT balance FROM members WHERE id = 1").toDouble() * 100 < 0.5, true);
}

void TestApiPayment::payTwiceBooksOnce()
{
    Station st;
    const qint64 id = Station::order("OV1", { { "宫保鸡丁", 38.0, 1 } });
    const QByteArray body = withOrder(
        R"({"order_id":ORDER,"payment_method":"cash","employee_id":2,"employee_name":"李四"})", id);
    // Two stations press at once: the requests arrive together on two connections.
    RawClient a(st.f.port), b(st.f.port);
    // Both requests are written out before either reply is read; reading a's reply first would
    // turn the race into two payments in a row. The headers are built by hand because
    // Station::send waits for its reply.
    const Headers headers { { "Content-Type", "application/json" }, { "Authorization", st.f.bearer() } };
    a.send(request("PUT", "/api/order/pay", headers, body));
    b.send(request("PUT", "/api/order/pay", headers, body));
    const QList<int> statuses { a.read().status, b.read().status };
    // Which connection wins is not fixed, so the test counts statuses and does not tie one to a or
    // b. Exactly one 200 and one 400 means that one payment went through and the other was turned
    // away.
    QCOMPARE(statuses.count(200), 1);
    QCOMPARE(statuses.count(400), 1);
    const HttpReply again = st.send("PUT", "/api/order/pay", body);
    QCOMPARE(again.status, 400);
    QCOMPARE(messageOf(again), QString("订单已支付，不能重复支付"));
    // Three payments were tried by now, two at once and one afterwards, and they must have left
    // one income and one log entry between them.
    QCOMPARE(count("SELECT COUNT(*) FROM cash_records"), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM operation_logs WHERE action = '结账'"), 1);
    QCOMPARE(
        cell("SELECT employee_name FROM operation_logs WHERE action = '结账'").toString(), QString("李四"));
}

// The order was paid between the checks and the payment (here another writer's update is made
// to change no row): no log entry, no cash-book record, and the caller is told so.
void TestApiPayment::payChangingNothingWritesNothing()
{
    Station st;
    const qint64 id = Station::order("OV1", { { "宫保鸡丁", 38.0, 1 } });
    // In SQLite, RAISE(IGNORE) in a BEFORE trigger drops the update of that row without an error.
    // The order still reads as unpaid, so the earlier checks pass, and the update then reports no
    // changed row. Only code that looks at the number of changed rows can notice this.
    DBHelper::exec("CREATE TRIGGER paid_elsewhere BEFORE UPDATE OF payment_status ON orders "
                   "BEGIN SELECT RAISE(IGNORE); END");
    const QString before = DbFixture::dump();
    const HttpReply r = st.send("PUT", "/api/order/pay", withOrder(R"({"order_id":ORDER})", id));
    QCOMPARE(r.status, 400);
    QCOMPARE(messageOf(r), QString("订单已支付，不能重复支付"));
    QCOMPARE(DbFixture::dump(), before);
}

// The income must reach the cash book with the payment or not at all.
void TestApiPayment::payFailureAfterPaymentLeavesNothing()
{
    Station st;
    const qint64 id = Station::order("OV1", { { "宫保鸡丁", 38.0, 1 } });
    // RAISE(ABORT) makes the insert into the cash book fail with an error after the order was
    // already marked paid. The dump can match only if the payment's update is rolled back together
    // with it.
    DBHelper::exec(
        "CREATE TRIGGER book_broken BEFORE INSERT ON cash_records BEGIN SELECT RAISE(ABORT, 'disk'); END");
    const QString before = DbFixture::dump();
    const HttpReply r = st.send("PUT", "/api/order/pay", withOrder(R"({"order_id":ORDER})", id));
    QCOMPARE(r.status, 500);
    // The caller gets the general message; the trigger's own text 'disk' must not appear in the
    // reply.
    QCOMPARE(messageOf(r), QString("服务器内部错误"));
    QCOMPARE(DbFixture::dump(), before);
}

// ---------- refund ----------

void TestApiPayment::refund_data()
{
    QTest::addColumn<QByteArray>("body"); // ORDER = order 1 (鱼 50, 鸡 38, 鸡 38), OTHER = order 2
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("refundedLine"); // 1..3 lines of order 1, 0 none

    QTest::newRow("item_id") << QByteArray(R"({"item_id":2})") << 200 << "success" << 2;
    QTest::newRow("order_item_id") << QByteArray(R"({"order_item_id":1,"order_id":ORDER})") << 200
                                   << "success" << 1;
    QTest::newRow("by dish name") << QByteArray(R"({"order_id":ORDER,"dish_name":"宫保鸡丁"})") << 200
                                  << "success" << 2;
    QTest::newRow("nothing named") << QByteArray(R"({"reason":"x"})") << 400 << "缺少item_id或order_item_id"
                                   << 0;
    QTest::newRow("dish not in order")
        << QByteArray(R"({"order_id":ORDER,"dish_name":"可乐"})") << 400 << "缺少item_id或order_item_id" << 0;
    QTest::newRow("already refunded") << QByteArray(R"({"item_id":3})") << 400 << "该菜品已退" << 0;
    QTest::newRow("another order's line")
        << QByteArray(R"({"item_id":2,"order_id":OTHER})") << 400 << "菜品与订单不匹配" << 0;
    QTest::newRow("no such line") << QByteArray(R"({"item_id":99})") << 404 << "订单明细不存在: 99" << 0;
    QTest::newRow("item_id as text") << QByteArray(R"({"item_id":"2"})") << 400 << "参数错误: item_id" << 0;
    // 1e19 is a whole number but larger than the greatest signed 64-bit value, about 9.22e18, so
    // it cannot be turned into an id without overflowing.
    QTest::newRow("item_id beyond 64 bits")
        << QByteArray(R"({"item_id":1e19})") << 400 << "参数错误: item_id" << 0;
}

void TestApiPayment::refund()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, refundedLine);
    Station st;
    const qint64 id
        = Station::order("OV1", { { "水煮鱼", 50.0, 1 }, { "宫保鸡丁", 38.0, 1 }, { "宫保鸡丁", 38.0, 1 } });
    const qint64 other = Station::order("OV2", { { "可乐", 5.0, 2 } });
    DBHelper::refundOrderItem(3, "顾客要求", "收银员"); // line 3 was refunded before
    const QString before = DbFixture::dump();

    // Changes the fetched copy for this row in place. The two placeholders share no text, so the
    // order of the two replacements does not matter.
    body.replace("ORDER", QByteArray::number(id)).replace("OTHER", QByteArray::number(other));
    const HttpReply r = st.send("POST", "/api/order/refund", body);
    QCOMPARE(r.status, status);
    QCOMPARE(messageOf(r), message);
    if (!refundedLine) {
        QCOMPARE(DbFixture::dump(), before);
        return;
    }
    QCOMPARE(jsonOf(r).value("data").toObject().value("item_id").toInteger(), refundedLine);
    QCOMPARE(
        cell("SELECT status FROM order_items WHERE id = ?", { refundedLine }).toString(), QString("已退菜"));
    // None of the successful rows sends a reason, so the remark holds the default text 未说明.
    QCOMPARE(cell("SELECT remark FROM order_items WHERE id = ?", { refundedLine }).toString(),
        QString("退菜原因: 未说明"));
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE status = '已退菜'"), 2);
    const double left = refundedLine == 1 ? 38.0 : 50.0;
    QCOMPARE(cell("SELECT total_amount FROM orders WHERE id = ?", { id }).toDouble(), left);
    QCOMPARE(cell("SELECT final_amount FROM orders WHERE id = ?", { id }).toDouble(), left);
    QCOMPARE(cell("SELECT total_amount FROM orders WHERE id = ?", { other }).toDouble(), 10.0);
}

void TestApiPayment::refundOfPaidOrderBooksOneRefund()
{
    Station st;
    const qint64 id = Station::order("OV1", { { "水煮鱼", 50.0, 1 }, { "宫保鸡丁", 38.0, 1 } });
    // Paid through DBHelper and not over the pay route, so this test is about the refund alone.
    // The payment must come first: the refund record checked below is for money already received.
    QCOMPARE(DBHelper::payOrder(id, "现金"), 1);
    const QByteArray body = R"({"item_id":2,"reason":"出品问题","operator":"张三"})";
    // Asked beforehand, the amount writes nothing and is what the refund then answers.
    const QString before = DbFixture::dump();
    const HttpReply quote = st.send("GET", "/api/order/refund-amount?item_id=2", {});
    QCOMPARE(quote.status, 200);
    QCOMPARE(jsonOf(quote).value("data").toObject().value("refund_amount").toDouble(), 38.0);
    QCOMPARE(DbFixture::dump(), before);
    // The id arrives in the query string here, as text, so the route has to parse it itself.
    // Letters and a fraction are bad parameters, while an empty query counts as a missing one and
    // has its own message.
    const QList<std::pair<QByteArray, QString>> refused { { "item_id=abc", "参数错误: item_id" },
        { "item_id=1.5", "参数错误: item_id" }, { "", "缺少item_id" } };
    for (const auto& [query, message] : refused) {
        const HttpReply r = st.send("GET", "/api/order/refund-amount?" + query, {});
        QCOMPARE(r.status, 400);
        QCOMPARE(messageOf(r), message);
    }
    const HttpReply unknown = st.send("GET", "/api/order/refund-amount?item_id=99", {});
    QCOMPARE(unknown.status, 404);
    QCOMPARE(messageOf(unknown), QString("订单明细不存在"));
    const HttpReply done = st.send("POST", "/api/order/refund", body);
    QCOMPARE(done.status, 200);
    const QJsonObject data = jsonOf(done).value("data").toObject();
    QCOMPARE(data.value("item_id").toInteger(), 2);
    QCOMPARE(data.value("status").toString(), QString("已退菜"));
    QCOMPARE(data.value("refund_amount").toDouble(), 38.0);
    // Once the line is refunded, asking for the amount is refused with the same message as a
    // second refund, so both roads agree on the line's state.
    QCOMPARE(messageOf(st.send("GET", "/api/order/refund-amount?item_id=2", {})), QString("该菜品已退"));
    const HttpReply again = st.send("POST", "/api/order/refund", body);
    QCOMPARE(again.status, 400);
    QCOMPARE(messageOf(again), QString("该菜品已退"));
    // Read after the repeated refund, so one record shows that the refused second request booked
    // nothing.
    const RecordList refunds = DBHelper::query("SELECT * FROM cash_records WHERE type = '退款'");
    QCOMPARE(refunds.size(), 1);
    QCOMPARE(refunds[0].value("amount").toDouble(), 38.0);
    QCOMPARE(refunds[0].value("operator_name").toString(), QString("张三"));
    QCOMPARE(cell("SELECT remark FROM order_items WHERE id = 2").toString(), QString("退菜原因: 出品问题"));
}

// A bill paid at the pay route from a member's balance: each line's refund goes back to that
// balance under its method; without the member to give back to, nothing is written.
void TestApiPayment::refundGoesBackToTheBalance_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("member"); // kept, unrecorded (paid before it was kept), gone
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("balances"); // after the pay, each refund, and a repeated one

    QTest::newRow("会员") << "会员"
                          << "kept"
                          << "" << QStringList { "12.00", "62.00", "62.00", "100.00" };
    QTest::newRow("会员余额") << "会员余额"
                              << "kept"
                              << "" << QStringList { "12.00", "62.00", "62.00", "100.00" };
    QTest::newRow("member not recorded") << "会员"
                                         << "unrecorded"
                                         << "无法退回会员余额：该订单未记录付款会员" << QStringList();
    QTest::newRow("member gone") << "会员余额"
                                 << "gone"
                                 << "无法退回会员余额：付款会员已不存在" << QStringList();
}

void TestApiPayment::refundGoesBackToTheBalance()
{
    QFETCH(QString, word);
    QFETCH(QString, member);
    QFETCH(QString, refusal);
    QFETCH(QStringList, balances);
    Station st;
    QVERIFY(st.started);
    const qint64 id = Station::order("OV1", { { "水煮鱼", 50.0, 1 }, { "宫保鸡丁", 38.0, 1 } });
    QCOMPARE(Station::member(100), 1);
    const QString pay
        = QStringLiteral(R"({"order_id":%1,"payment_method":"%2","member_id":1})").arg(id).arg(word);
    QCOMPARE(st.send("PUT", "/api/order/pay", pay.toUtf8()).status, 200);
    QCOMPARE(cell("SELECT member_id FROM orders WHERE id = ?", { id }).toLongLong(), 1);
    // The order is first paid in the normal way and only then changed, so these two cases differ
    // from the good one in nothing but the payer: either the order no longer names a member, or
    // the member it names has no row.
    if (member == "unrecorded")
        DBHelper::exec("UPDATE orders SET member_id = NULL");
    else if (member == "gone")
        DBHelper::exec("DELETE FROM members");
    // Formats with two decimals, so balances compare as text such as "62.00" and a tiny binary
    // remainder in the double cannot fail the test.
    auto balance = [] { return QString::number(cell("SELECT balance FROM members").toDouble(), 'f', 2); };

    if (!refusal.isEmpty()) {
        const QString before = DbFixture::dump();
        // Every way to the refund must refuse alike: the question for the amount, the refund by
        // line id and the refund by dish name. One dump taken before all three shows afterwards
        // that none of them wrote.
        const QList<std::tuple<QByteArray, QByteArray, QByteArray>> asks {
            { "GET", "/api/order/refund-amount?item_id=1", {} },
            { "POST", "/api/order/refund", R"({"item_id":1})" },
            { "POST", "/api/order/refund", withOrder(R"({"order_id":ORDER,"dish_name":"宫保鸡丁"})", id) }
        };
        for (const auto& [method, path, body] : asks) {
            const HttpReply r = st.send(method, path, body);
            QCOMPARE(r.status, 400);
            QCOMPARE(messageOf(r), refusal);
        }
        QCOMPARE(DbFixture::dump(), before);
        return;
    }
    QStringList seen { balance() };
    for (const int item : { 1, 1, 2 }) {
        const QByteArray body = QStringLiteral(R"({"item_id":%1})").arg(item).toUtf8();
        const HttpReply r = st.send("POST", "/api/order/refund", body);
        QCOMPARE(r.status, seen.size() == 2 ? 400 : 200);
        seen << balance();
    }
    QCOMPARE(seen, balances);
    // The book keeps the method and the drawer does not hear of it; points stay as earned.
    QCOMPARE(
        DBHelper::query("SELECT group_concat(amount || ' ' || payment_method, ',') AS r FROM cash_records "
                        "WHERE type = '退款'")
            .first()
            .value("r")
            .toString(),
        QStringLiteral("50.0 %1,38.0 %1").arg(word));
    QCOMPARE(DBHelper::getCashSummary().refund, 0.0);
    // The payment of 88.00 brought 88 points, and they are still there although both lines have
    // been refunded by now.
    QCOMPARE(cell("SELECT points FROM members").toLongLong(), 88);
}

// ---------- payment callback ----------

void TestApiPayment::callback_data()
{
    QTest::addColumn<QByteArray>("key"); // null: no file
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("signature"); // "SIGN": the right one; null: header absent
    QTest::addColumn<QByteArray>("answer"); // exact body
    QTest::addColumn<bool>("paid");

    const QByteArray json = "application/json";
    // The order in callback() comes to 100.0, so 100.005 is half a fen off and is accepted. The
    // row with 99.98 is two fen off and is refused.
    const QByteArray ok = R"({"out_trade_no":"OV1","trade_state":"SUCCESS","total_fee":100.005})";
    const QByteArray success = R"({"code":"SUCCESS","message":"OK"})";
    const QByteArray none;
    // Two forms of refusal appear in this table. A missing or empty key, a wrong signature and a
    // trade that did not succeed get the bare word FAIL. A missing order number, an unknown order,
    // an empty body and a differing amount get JSON with a message. The answers are compared byte
    // for byte, so the form matters.
    QTest::newRow("no key file") << none << json << ok << QByteArray("SIGN") << QByteArray("FAIL") << false;
    QTest::newRow("empty key file") << QByteArray(" \n") << json << ok << QByteArray("SIGN")
                                    << QByteArray("FAIL") << false;
    QTest::newRow("signed, within a fen") << kKey << json << ok << QByteArray("SIGN") << success << true;
    QTest::newRow("key file with newline") << kKey + "\n"
                                           << json << ok << QByteArray("SIGN") << success << true;
    QTest::newRow("trade_status TRADE_SUCCESS")
        << kKey << json
        << QByteArray(R"({"out_trade_no":"OV1","trade_status":"TRADE_SUCCESS","total_amount":100})")
        << QByteArray("SIGN") << success << true;
    QTest::newRow("amount as text not compared")
        << kKey << json << QByteArray(R"({"out_trade_no":"OV1","trade_state":"SUCCESS","total_fee":"1"})")
        << QByteArray("SIGN") << success << true;
    QTest::newRow("amount off by two fen")
        << kKey << json << QByteArray(R"({"out_trade_no":"OV1","trade_state":"SUCCESS","total_fee":99.98})")
        << QByteArray("SIGN") << QByteArray(R"({"code":"FAIL","message":"金额不匹配"})") << false;
    QTest::newRow("trade not successful")
        << kKey << json << QByteArray(R"({"out_trade_no":"OV1","trade_state":"CLOSED"})")
        << QByteArray("SIGN") << QByteArray("FAIL") << false;
    QTest::newRow("wrong signature") << kKey << json << ok << sign(ok, "another key") << QByteArray("FAIL")
                                     << false;
    // This signature is genuine and made with the right key, but for a body without the amount. It
    // must not be accepted for a body that has one.
    QTest::newRow("signature of another body")
        << kKey << json << ok << sign(R"({"out_trade_no":"OV1","trade_state":"SUCCESS"})")
        << QByteArray("FAIL") << false;
    QTest::newRow("missing signature") << kKey << json << ok << none << QByteArray("FAIL") << false;
    QTest::newRow("short signature") << kKey << json << ok << sign(ok).left(40) << QByteArray("FAIL")
                                     << false;
    // The same digest in other letters is refused: the header has to match the lower-case hex that
    // sign() produces.
    QTest::newRow("upper-case signature")
        << kKey << json << ok << sign(ok).toUpper() << QByteArray("FAIL") << false;
    QTest::newRow("non-hex signature")
        << kKey << json << ok << QByteArray(64, 'z') << QByteArray("FAIL") << false;
    QTest::newRow("unknown order") << kKey << json
                                   << QByteArray(R"({"out_trade_no":"OV9","trade_state":"SUCCESS"})")
                                   << QByteArray("SIGN")
                                   << QByteArray(R"({"code":"FAIL","message":"订单不存在"})") << false;
    QTest::newRow("empty body") << kKey << json << QByteArray() << QByteArray("SIGN")
                                << QByteArray(R"({"code":"FAIL","message":"空回调体"})") << false;
    QTest::newRow("form body") << kKey << QByteArray("application/x-www-form-urlencoded")
                               << QByteArray("out_trade_no=OV1&trade_state=SUCCESS") << QByteArray("SIGN")
                               << QByteArray(R"({"code":"FAIL","message":"缺少订单号"})") << false;
    QTest::newRow("no order number") << kKey << json << QByteArray(R"({"trade_state":"SUCCESS"})")
                                     << QByteArray("SIGN")
                                     << QByteArray(R"({"code":"FAIL","message":"缺少订单号"})") << false;
    // An array has neither an order number nor a trade state. The answer names the missing order
    // number, so that is looked at before the state of the trade.
    QTest::newRow("not an object") << kKey << json << QByteArray("[1]") << QByteArray("SIGN")
                                   << QByteArray(R"({"code":"FAIL","message":"缺少订单号"})") << false;
}

void TestApiPayment::callback()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, answer);
    QFETCH(bool, paid);
    Station st;
    QStringList lines;
    AppLogger::setSink(
        [&](AppLogger::Level, const QString& text, const QVariant& e) { lines << text + e.toString(); });
    if (!key.isNull())
        st.writeKey(key);
    const qint64 id = Station::order("OV1", { { "水煮鱼", 100.0, 1 } });
    // The order was created at kNow and the notice arrives ten minutes later. The paid_at check
    // below can thus tell the time of payment from the time of the order.
    Clock::setNow(kNow.addSecs(600));
    const QString before = DbFixture::dump();

    // The key is trimmed before signing, as the server has to trim what it reads. For the row
    // whose file ends in a newline, a server that used the raw bytes would compute another
    // signature and answer FAIL.
    const QByteArray sent = signature == "SIGN" ? sign(body, key.trimmed()) : signature;
    const HttpReply r = st.callback(body, sent, type);
    // The HTTP status is 200 for refusals too; success or failure is told by the body alone.
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, answer);
    QVERIFY(!r.hasHeader("Content-Type"));
    if (paid) {
        const Record o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
        QCOMPARE(o.value("payment_status").toString(), QString("已支付"));
        QCOMPARE(o.value("order_status").toString(), QString("已完成"));
        QCOMPARE(o.value("paid_at").toString(), Clock::nowIso());
        // Paid as at the desk: the provider's method and its cash-book income.
        const QString method = body.contains("trade_state") ? "微信" : "支付宝";
        QCOMPARE(o.value("payment_method").toString(), method);
        // The booked amount must be the order's own 100, also when the notice said 100.005, so the
        // cash book follows the bill and not the provider's number.
        QCOMPARE(count("SELECT COUNT(*) FROM cash_records WHERE type = '收入' AND payment_method = ? "
                       "AND amount = 100",
                     { method }),
            1);
    } else {
        QCOMPARE(DbFixture::dump(), before);
    }
    // Neither the body nor the signature reaches the log.
    for (const QString& line : lines) {
        // The first 16 characters are enough to search for and also catch a log line that shows a
        // shortened signature. The isEmpty checks are needed because every string contains the
        // empty one, so rows without a signature or a body would otherwise fail.
        QVERIFY2(sent.isEmpty() || !line.contains(QString::fromLatin1(sent.left(16))), qPrintable(line));
        QVERIFY2(body.isEmpty() || !line.contains(QString::fromUtf8(body)), qPrintable(line));
    }
}

void TestApiPayment::callbackRepeatedWritesNothing()
{
    Station st;
    st.writeKey(kKey);
    const qint64 id = Station::order("OV1", { { "水煮鱼", 100.0, 1 } });
    // A second unpaid order for the same amount at the same table. The final count of one paid
    // order shows that the notice was matched by its order number and that the repeated one did
    // not go to this order instead.
    Station::order("OV2", { { "水煮鱼", 100.0, 1 } });
    const QByteArray body = R"({"out_trade_no":"OV1","trade_state":"SUCCESS","total_fee":100})";
    QCOMPARE(st.callback(body, sign(body)).body, QByteArray(R"({"code":"SUCCESS","message":"OK"})"));
    // With the clock moved on, a second payment would write a later paid_at. Without this step the
    // stamps would be equal and a rewrite of the order could go unseen.
    Clock::setNow(kNow.addSecs(60));
    const QString before = DbFixture::dump();
    // The repeated notice gets the same success answer as the first, although nothing is left to
    // do. Over the pay route a second payment is an error; here it is not.
    QCOMPARE(st.callback(body, sign(body)).body, QByteArray(R"({"code":"SUCCESS","message":"OK"})"));
    QCOMPARE(DbFixture::dump(), before);
    QCOMPARE(cell("SELECT paid_at FROM orders WHERE id = ?", { id }).toString(), Clock::toIso(kNow));
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE payment_status = '已支付'"), 1);
}

// ---------- placeholders ----------

// A payment on the pay route or by the provider's callback is told to every station on the
// stream: order_paid with the keys of the local signal, then table_update for the table it
// freed, none while another order keeps the table busy.
void TestApiPayment::paymentAnnouncedOnTheStream_data()
{
    QTest::addColumn<bool>("callback");
    QTest::addColumn<bool>("otherOrderOpen");
    QTest::newRow("pay route") << false << false;
    QTest::newRow("provider callback") << true << false;
    QTest::newRow("pay route, another order at the table") << false << true;
    QTest::newRow("provider callback, another order at the table") << true << true;
}

void TestApiPayment::paymentAnnouncedOnTheStream()
{
    QFETCH(bool, callback);
    QFETCH(bool, otherOrderOpen);
    Station st;
    QVERIFY(st.started);
    st.writeKey(kKey);
    const qint64 id = Station::order("OV1", { { "水煮鱼", 100.0, 1 } });
    // Both orders sit at table 1, so paying the first one does not free the table.
    if (otherOrderOpen)
        Station::order("OV2", { { "米饭", 2.0, 1 } });
    QCOMPARE(cell("SELECT status FROM tables_info WHERE id = 1").toString(), QString("用餐中"));
    RawClient stream(st.f.port);
    stream.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Waits until the server counts the subscriber. A payment sent earlier could be announced
    // before this connection is listening, and the event would be lost.
    QTRY_COMPARE(ApiServer::eventClientCount(), 1);

    if (callback) {
        const QByteArray body = R"({"out_trade_no":"OV1","trade_state":"SUCCESS","total_fee":100})";
        QCOMPARE(st.callback(body, sign(body)).body, QByteArray(R"({"code":"SUCCESS","message":"OK"})"));
    } else {
        QCOMPARE(st.send("PUT", "/api/order/pay", withOrder(R"({"order_id":ORDER})", id)).status, 200);
    }
    // A marker after the payment: whatever the payment sent is on the stream before it.
    ApiServer::broadcastEvent(QStringLiteral("call_waiter"), QVariantMap { { "table_id", 9 } });
    // QTRY_VERIFY evaluates this again and again while the event loop runs. Each round adds the
    // newly arrived bytes to the buffer, so a stream that comes in pieces is complete for
    // streamEvents afterwards.
    QTRY_VERIFY(stream.buffer.append(stream.socket.readAll()).contains("event: call_waiter"));

    QStringList names;
    const auto events = streamEvents(stream.buffer);
    for (const auto& e : events)
        names << e.first;
    const QStringList expected = otherOrderOpen
        ? QStringList { "connected", "order_paid", "call_waiter" }
        : QStringList { "connected", "order_paid", "table_update", "call_waiter" };
    // Comparing the whole list of names checks the number and the order of events in one go. It
    // also guards the indexes below: a failed compare leaves the test before events[1] or
    // events[2] is read from a list that is too short.
    QCOMPARE(names, expected);
    const QJsonObject paid = events[1].second.value("data").toObject();
    QCOMPARE(paid.value("order_id").toInteger(), id);
    QCOMPARE(paid.value("order_no").toString(), QString("OV1"));
    QCOMPARE(paid.value("table_id").toInteger(), 1);
    QCOMPARE(paid.value("table_name").toString(), QString("A1"));
    // The pay request names no method, so the event carries the default 现金; the callback's
    // trade_state gives 微信. The event holds the stored word and not the provider's.
    QCOMPARE(paid.value("payment_method").toString(), callback ? QString("微信") : QString("现金"));
    QCOMPARE(paid.value("final_amount").toDouble(), 100.0);
    if (!otherOrderOpen) {
        const QJsonObject freed = events[2].second.value("data").toObject();
        QCOMPARE(freed.value("table_id").toInteger(), 1);
        QCOMPARE(freed.value("table_name").toString(), QString("A1"));
        QCOMPARE(freed.value("status").toString(), QString("空闲"));
        QCOMPARE(freed.value("table_ids").toArray(), QJsonArray { 1 });
    }
    QCOMPARE(cell("SELECT status FROM tables_info WHERE id = 1").toString(),
        otherOrderOpen ? QString("用餐中") : QString("空闲"));
}

void TestApiPayment::placeholders_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer"); // exact

    // The answers are compared as raw bytes, so the order of the keys counts as well as the
    // values. Both successful forms end with this message.
    const QByteArray msg = "接口预留，需配置支付商户信息后使用";
    QTest::newRow("scan-pay")
        << QByteArray("POST") << QByteArray("/api/payment/scan-pay")
        << QByteArray(R"({"auth_code":"134","amount":12.5})") << 200
        << QByteArray(R"({"code":0,"message":"success","data":{"trade_id":"","auth_code":"134",)"
                      R"("amount":12.5,"channel":"auto","status":"pending","message":")")
            + msg + "\"}}";
    QTest::newRow("scan-pay amount 0") << QByteArray("POST") << QByteArray("/api/payment/scan-pay")
                                       << QByteArray(R"({"auth_code":"134","amount":0})") << 400
                                       << QByteArray(R"({"code":-1,"message":"金额无效","data":null})");
    QTest::newRow("scan-pay no code")
        << QByteArray("POST") << QByteArray("/api/payment/scan-pay") << QByteArray(R"({"amount":3})") << 400
        << QByteArray(R"({"code":-1,"message":"缺少付款码","data":null})");
    // The payment code must be text. A number is refused even though its digits are the same as in
    // the accepted row.
    QTest::newRow("scan-pay numeric code") << QByteArray("POST") << QByteArray("/api/payment/scan-pay")
                                           << QByteArray(R"({"auth_code":134,"amount":3})") << 400
                                           << QByteArray(R"({"code":-1,"message":"请求异常: ","data":null})");
    QTest::newRow("qrcode bare")
        << QByteArray("GET") << QByteArray("/api/payment/qrcode") << QByteArray() << 200
        << QByteArray(R"({"code":0,"message":"success","data":{"qrcode_url":"","amount":null,)"
                      R"("method":"wechat","message":")")
            + msg + "\"}}";
    // Values from the query string stay text, so the amount comes back as "9.9" in quotes, while
    // scan-pay repeats the JSON number 12.5. Without a query the amount is null and the method
    // wechat.
    QTest::newRow("qrcode with values")
        << QByteArray("GET") << QByteArray("/api/payment/qrcode?amount=9.9&method=alipay") << QByteArray()
        << 200
        << QByteArray(R"({"code":0,"message":"success","data":{"qrcode_url":"",)"
                      R"("amount":"9.9","method":"alipay","message":")")
            + msg + "\"}}";
}

void TestApiPayment::placeholders()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    Station st;
    const QString before = DbFixture::dump();
    const HttpReply r = st.send(method, target, body);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, answer);
    // The placeholders only answer, so the database must be unchanged for the successful rows as
    // well as the refused ones.
    QCOMPARE(DbFixture::dump(), before);
}

// ---------- PUT /api/order/<id> ----------

void TestApiPayment::updateOrder_data()
{
    QTest::addColumn<QByteArray>("path"); // ORDER = the order's id
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("version"); // after; -1: nothing written

    QTest::newRow("complete") << QByteArray("/api/order/ORDER") << QByteArray(R"({"order_status":"已完成"})")
                              << 200 << "success" << qint64(1);
    // New amounts are a new bill: a checkout that showed the old one is refused.
    QTest::newRow("shares raise the version")
        << QByteArray("/api/order/ORDER")
        << QByteArray(
               R"({"discount_type":"amount","discount_amount":8,"rounding_amount":-0.3,"final_amount":79.7})")
        << 200 << "success" << qint64(1);
    QTest::newRow("other key") << QByteArray("/api/order/ORDER") << QByteArray(R"({"total_amount":1})") << 400
                               << "不支持的字段: total_amount" << qint64(-1);
    // The first field is valid by itself, yet it must not be written when the second is refused.
    // The request is taken as a whole or not at all.
    QTest::newRow("good and bad together")
        << QByteArray("/api/order/ORDER")
        << QByteArray(R"({"order_status":"已完成","payment_status":"已支付"})") << 400
        << "不支持的字段: payment_status" << qint64(-1);
    // 已支付 is a value of payment_status, not of order_status, so a known word in the wrong field is
    // refused.
    QTest::newRow("unknown status") << QByteArray("/api/order/ORDER")
                                    << QByteArray(R"({"order_status":"已支付"})") << 400
                                    << "字段值无效: order_status" << qint64(-1);
    QTest::newRow("negative discount")
        << QByteArray("/api/order/ORDER") << QByteArray(R"({"discount_amount":-1})") << 400
        << "字段值无效: discount_amount" << qint64(-1);
    QTest::newRow("final as text") << QByteArray("/api/order/ORDER") << QByteArray(R"({"final_amount":"5"})")
                                   << 400 << "字段值无效: final_amount" << qint64(-1);
    QTest::newRow("empty object") << QByteArray("/api/order/ORDER") << QByteArray("{}") << 400
                                  << "缺少要更新的字段" << qint64(-1);
    QTest::newRow("not an object") << QByteArray("/api/order/ORDER") << QByteArray("[]") << 400
                                   << "请求体不是JSON对象" << qint64(-1);
    // With order id 1 the path ends in 01. That is refused as a malformed id and is not read as
    // order 1, so an order has just one address.
    QTest::newRow("leading zero") << QByteArray("/api/order/0ORDER")
                                  << QByteArray(R"({"order_status":"已完成"})") << 400 << "订单ID格式无效"
                                  << qint64(-1);
    // Twenty nines exceed the largest signed 64-bit number, 9223372036854775807. The answer is the
    // one for a bad format and not the one for an unknown order.
    QTest::newRow("beyond 64 bits") << QByteArray("/api/order/99999999999999999999")
                                    << QByteArray(R"({"order_status":"已完成"})") << 400 << "订单ID格式无效"
                                    << qint64(-1);
    QTest::newRow("no such order") << QByteArray("/api/order/77")
                                   << QByteArray(R"({"order_status":"已完成"})") << 404 << "订单不存在"
                                   << qint64(-1);
}

void TestApiPayment::updateOrder()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(qint64, version);
    Station st;
    const qint64 id = Station::order("OV1", { { "宫保鸡丁", 38.0, 1 }, { "水煮鱼", 50.0, 1 } });
    const QString before = DbFixture::dump();
    const HttpReply r = st.send("PUT", withOrder(path, id), body);
    QCOMPARE(r.status, status);
    QCOMPARE(messageOf(r), message);
    if (version < 0) {
        QCOMPARE(DbFixture::dump(), before);
        return;
    }
    QCOMPARE(jsonOf(r).value("data").toObject().value("id").toInteger(), id);
    const Record o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(o.value("version").toLongLong(), version);
    const QJsonObject sent = QJsonDocument::fromJson(body).object();
    // The route uses the column names as its JSON keys, so every field that was sent can be looked
    // up in the row under its own name. A field added to a row above is checked without further
    // code.
    for (auto it = sent.begin(); it != sent.end(); ++it)
        QCOMPARE(o.value(it.key()), it.value().toVariant());
    // Without the admin token the route is closed.
    QCOMPARE(st.send("PUT", withOrder(path, id), body, false).status, 401);
}

// ---------- client road ----------

void TestApiPayment::clientRoad()
{
    Station st;
    const qint64 paid = Station::order("OV1", { { "宫保鸡丁", 38.0, 1 } });
    const qint64 done = Station::order("OV2", { { "水煮鱼", 50.0, 1 }, { "米饭", 2.0, 2 } });
    ApiClient::setTimeScaleForTests(0.02);
    // From here ApiClient sends its calls to this Station's server. It needs the address with the
    // port picked at the start and the admin token, as these routes are closed without it.
    ApiClient::setMode("client");
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(st.f.port));
    ApiClient::setAuthToken(st.f.token());

    QCOMPARE(run(ApiClient::payOrder(paid, "微信")), paid);
    QCOMPARE(cell("SELECT payment_method FROM orders WHERE id = ?", { paid }).toString(), QString("微信"));
    QString refusal; // refused: paid already, with the main station's message
    try {
        run(ApiClient::payOrder(paid, "微信"));
    } catch (const std::exception& e) {
        refusal = QString::fromUtf8(e.what());
    }
    QCOMPARE(refusal, QString("订单已支付，不能重复支付"));
    // The order was offered for payment twice through the client, and the refused second attempt
    // must not have added an income.
    QCOMPARE(count("SELECT COUNT(*) FROM cash_records WHERE type = '收入'"), 1);

    run(ApiClient::refundOrderItemWithReason(3, "下错单", "下错单", "收银员"));
    QCOMPARE(cell("SELECT status FROM order_items WHERE id = 3").toString(), QString("已退菜"));
    QCOMPARE(cell("SELECT total_amount FROM orders WHERE id = ?", { done }).toDouble(), 50.0);
    bool raised = false;
    try {
        run(ApiClient::refundOrderItemWithReason(3, "下错单", "下错单", "收银员"));
    } catch (const std::exception& e) {
        // Looks for the message inside the exception's text, so added words around it do not
        // matter. The flag stays false both when nothing is thrown and when the error is a
        // different one; either way the QVERIFY below fails.
        raised = QString::fromUtf8(e.what()).contains("该菜品已退");
    }
    QVERIFY(raised);

    // Called with the id alone, the client's update sets the order to 已完成, and its result is the
    // order's id.
    QCOMPARE(run(ApiClient::updateOrder(done)), done);
    QCOMPARE(cell("SELECT order_status FROM orders WHERE id = ?", { done }).toString(), QString("已完成"));
    // Asked without the admin token and without a content type, as a guest's browser might, the
    // tracking route must show the status that the client's update has just written.
    const HttpReply track = st.send("GET", "/api/order/track?id=" + QByteArray::number(done), {}, false, {});
    QCOMPARE(jsonOf(track).value("data").toObject().value("order_status").toString(), QString("已完成"));

    // These settings are static and do not end with the Station. They still point at a server that
    // is about to go away, so the client is put back into standalone mode with no address or token
    // and with a time scale of 1.
    ApiClient::setMode("standalone");
    ApiClient::setServerUrl({});
    ApiClient::setAuthToken({});
    ApiClient::setTimeScaleForTests(1.0);
}

// Makes a core application without a GUI, whose event loop the sockets and the QTRY macros need.
// The .moc include below is required because the class with Q_OBJECT is defined in this .cpp file
// and not in a header.
QTEST_GUILESS_MAIN(TestApiPayment)
#include "tst_api_payment.moc"
