// Route handlers that leave their failures to the request pipeline, over the real server on
// 127.0.0.1 and a real database file: a write that fails is answered with the route's own
// status and message, logged once under the route's text, and leaves the file as it was; the
// failure is not kept for its Idempotency-Key, so the same request runs again once the fault
// is gone. Bad input that a route refuses is answered with the same bytes as before.

#include "back_office_fixture.h"

#include "../data/db_fixture.h"
#include "core/utils/app_error.h"

namespace
{

// The text the trigger raises and failedWrite() later looks for in the log, which ties a logged
// line to this very fault. It is pasted between single quotes in the trigger's SQL, so it must
// hold no single quote, and it is read as Latin-1.
const QByteArray kFault = "disk trouble";

// The exact bytes of a failure from routes whose answer has a data member: envelope("x") gives
// {"code":-1,"message":"x","data":null}. Tests compare whole bodies with it, so the order of
// members and the lack of spaces count.
QByteArray envelope(const QString& message)
{
    // The message is joined in without JSON escaping, so a quote or backslash in it would make the
    // expected body invalid JSON.
    return R"({"code":-1,"message":")" + message.toUtf8() + R"(","data":null})";
}

// The shorter failure, with no data member: bare("x") gives {"code":-1,"message":"x"}. Which of
// the two forms a route uses is part of what the rows check, so they are not interchangeable.
QByteArray bare(const QString& message)
{
    return R"({"code":-1,"message":")" + message.toUtf8() + R"("})";
}

// A trigger that fails every `event` ("INSERT ON call_records") of the table.
QString faultOn(const char* event)
{
    // RAISE(ABORT) undoes the failing statement but keeps what earlier statements of the same
    // transaction wrote, so an unchanged file shows that the route rolled those back itself. The
    // trigger fires per row: a statement that touches no row would not fail. Both arguments go
    // into one arg() call, so text put in for %1 is not searched for %2.
    return QStringLiteral("CREATE TRIGGER fault BEFORE %1 BEGIN SELECT RAISE(ABORT, '%2'); END")
        .arg(QLatin1String(event), QString::fromLatin1(kFault));
}

} // namespace

// Qt Test runs the private slots in order and pairs a test with the slot of the same name ending
// in _data, calling the test once per row. Each test starts a BackOffice of its own, sets up its
// state, takes a dump of the database, sends the request, and compares a second dump with the
// first.
class TestRouteFailures : public QObject
{
    Q_OBJECT
private slots:
    void failedWrite_data();
    void failedWrite();
    void refusedInput_data();
    void refusedInput();
    void unreadableInput_data();
    void unreadableInput();
    void missingRecord_data();
    void missingRecord();
    void missingReference_data();
    void missingReference();
    void idsTheRoutesCarry_data();
    void idsTheRoutesCarry();
};

// Each row pairs a request with a trigger on a table that the route writes to. The same request
// must succeed with 200 once the trigger is gone, so the body has to be valid against the
// fixture's data.
void TestRouteFailures::failedWrite_data()
{
    // QFETCH finds a column by name and needs exactly its declared type, which is why the rows
    // below wrap their literals in QByteArray or QStringLiteral. The << values follow the order of
    // these declarations.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("log");

    // The merge is written before the tables' states, which fail.
    QTest::newRow("tables: merge") << QByteArray("POST") << QByteArray("/api/table/merge")
                                   << QByteArray(R"({"main_table_id":1,"merged_ids":[2]})") << true
                                   << faultOn("UPDATE ON tables_info") << 500
                                   << envelope(QStringLiteral("服务器内部错误"))
                                   << QStringLiteral("合并桌台失败");
    QTest::newRow("kitchen: dish availability")
        << QByteArray("PUT") << QByteArray("/api/dish/available")
        << QByteArray(R"({"id":1,"available":false})") << true << faultOn("UPDATE ON dishes") << 500
        << bare(QStringLiteral("服务器内部错误")) << QStringLiteral("设置菜品状态失败");
    // Unlike the other three rows, this one is sent without the admin flag and expects the route's
    // own wording instead of the general server error.
    QTest::newRow("phone: waiter call")
        << QByteArray("POST") << QByteArray("/api/call-waiter") << QByteArray(R"({"table_id":1})") << false
        << faultOn("INSERT ON call_records") << 500 << bare(QStringLiteral("呼叫失败"))
        << QStringLiteral("呼叫服务员失败");
    QTest::newRow("shifts: start") << QByteArray("POST") << QByteArray("/api/shift/start") << QByteArray("{}")
                                   << true << faultOn("INSERT ON shift_records") << 500
                                   << envelope(QStringLiteral("服务器内部错误"))
                                   << QStringLiteral("开班失败");
}

// Sends the same request twice under one idempotency key: first with the trigger in place, then
// without it. The first call checks the answer, the file and the log; the second checks that the
// failure did not settle the key.
void TestRouteFailures::failedWrite()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, admin);
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, log);
    BackOffice s;
    // QVERIFY leaves the test on failure, so nothing below runs against a station that did not
    // start.
    QVERIFY(s.started);
    // A shift is open: starting one also ends it, a write before the failing one.
    DBHelper::startShift(1, QStringLiteral("管理员"));
    QStringList lines;
    // Text and error are joined into one string so that a single line can be searched for both the
    // route's text and the database's reason.
    AppLogger::setSink([&lines](AppLogger::Level, const QString& text, const QVariant& error) {
        lines << text + QLatin1Char(' ') + error.toString();
    });
    DBHelper::exec(fault);
    // Taken after the shift and the trigger are in place, so that a difference later can come only
    // from the request.
    const QString before = DbFixture::dump();
    const Headers key { { "Idempotency-Key", "failing-write-1" } };

    HttpReply r = s.call(method, path, body, admin, QStringLiteral("127.0.0.1"), key);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, answer);
    QCOMPARE(DbFixture::dump(), before);
    // The two filters are chained, so a line counts only if it holds both the route's text and the
    // fault. Exactly one must: none means the cause was lost, two means it was logged twice.
    QCOMPARE(lines.filter(log).filter(QString::fromLatin1(kFault)).size(), 1);
    // This is the text of the general handler for uncaught errors. Its absence shows that the
    // failure was logged under the route's text alone.
    QVERIFY(lines.filter(QStringLiteral("API未捕获异常")).isEmpty());

    // Must come before the second call, which would otherwise meet the same fault and fail again.
    DBHelper::exec(QStringLiteral("DROP TRIGGER fault"));
    r = s.call(method, path, body, admin, QStringLiteral("127.0.0.1"), key);
    QCOMPARE(r.status, 200);
    // A stored answer would carry this header. Together with the 200 it shows that the handler
    // really ran the second time.
    QVERIFY(!r.hasHeader("Idempotent-Replayed"));
}

// These rows are compared byte for byte, database wording included, while unreadableInput() looks
// only at the code and message of its answers.
void TestRouteFailures::refusedInput_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer"); // empty: the outside order's menu failure, worked out
    QTest::addColumn<QString>("warning");

    // The byte 0xFF never occurs in valid UTF-8. An ordinary literal is used because a raw string
    // would keep \xff as four characters; the backslash that follows ends the hex escape.
    QTest::newRow("dish import: not UTF-8")
        << QByteArray("/api/dish/import") << QByteArray("{\"dishes\":\"\xff\"}") << 400
        << envelope(QStringLiteral("请求体必须为JSON对象")) << QString();
    // The answer gives the dish's place in the list counted from one, so the first entry is 第1个,
    // followed by the database's complaint about the unknown column balance.
    QTest::newRow("dish import: no such column")
        << QByteArray("/api/dish/import")
        << QByteArray(R"({"dishes":[{"name":"乙","price":1,"category":"热菜","balance":5}]})") << 400
        << envelope(QStringLiteral("第1个菜品：table dishes has no column named balance")) << QString();
    // The same bad byte as in the first row, but this route answers with another message in the
    // short form and also logs a warning.
    QTest::newRow("phone order: not UTF-8")
        << QByteArray("/api/order") << QByteArray("{\"table_name\":\"\xff\"}") << 400
        << bare(QStringLiteral("请求体不是有效的UTF-8")) << QStringLiteral("创建订单参数错误");
    QTest::newRow("outside order: menu unreadable")
        << QByteArray("/api/external/order") << QByteArray(R"({"items":[{"dish_id":1,"quantity":1}]})") << 400
        << QByteArray() << QString();
}

// Sends input that must be turned down without a write. An empty answer column switches on the
// extra setup for the outside order, whose expected text depends on the database's own error.
void TestRouteFailures::refusedInput()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, warning);
    BackOffice s;
    QVERIFY(s.started);
    DBHelper::startShift(1, QStringLiteral("管理员"));
    Headers headers;
    if (answer.isEmpty()) {
        // The outside order needs its interface switched on and a key that matches the X-API-Key
        // header; without them the request could be turned down before the menu is read.
        Prefs::setBool(QStringLiteral("ext_openapi_enabled"), true);
        Prefs::setString(QStringLiteral("ext_openapi_key"), QStringLiteral("k3y"));
        headers.emplaceBack("X-API-Key", "k3y");
        // Renaming the table makes the menu unreadable while the database itself stays open. It
        // happens before the dump, so the rename does not count as a change made by the request.
        DBHelper::exec(QStringLiteral("ALTER TABLE dishes RENAME TO dishes_gone"));
        // The platform is told the database's own reason the menu could not be read.
        try {
            DBHelper::query(QStringLiteral("SELECT * FROM dishes ORDER BY id"));
            // QFAIL leaves the test, so a menu that can still be read is reported as such and not
            // as a mismatch with an empty answer.
            QFAIL("the menu is still readable");
        } catch (const AppError& e) {
            answer = envelope(QStringLiteral("解析订单失败: ") + e.message());
        }
    }
    QStringList warnings;
    // Installed after the provoked query above, so whatever that failure may log is not counted.
    // Levels other than Warning are dropped.
    AppLogger::setSink([&warnings](AppLogger::Level level, const QString& text, const QVariant&) {
        if (level == AppLogger::Level::Warning)
            warnings << text;
    });
    const QString before = DbFixture::dump();

    const HttpReply r = s.call("POST", path, body, true, QStringLiteral("127.0.0.1"), headers);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, answer);
    QCOMPARE(DbFixture::dump(), before);
    // The column acts as a yes or no: an empty value demands that no such warning was logged, a
    // filled one demands exactly one. The text searched for is the literal here, and other
    // warnings are not counted.
    QCOMPARE(warnings.filter(QStringLiteral("创建订单参数错误")).size(), warning.isEmpty() ? 0 : 1);
}

// Input a route cannot read is refused with 400 and a message that names what is wrong,
// whatever the route, and nothing is written.
void TestRouteFailures::unreadableInput_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body"); // null: no body
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("message");

    // Shared by the rows whose body is valid JSON but not an object: a list for login and for
    // switch, a bare number for kitchen status.
    const QString notObject = QStringLiteral("请求体必须为JSON对象");
    QTest::newRow("login: a list") << QByteArray("POST") << QByteArray("/api/auth/login") << QByteArray("[]")
                                   << false << notObject;
    QTest::newRow("login: password a number") << QByteArray("POST") << QByteArray("/api/auth/login")
                                              << QByteArray(R"({"username":"管理员","password":5})") << false
                                              << QStringLiteral("参数错误: password");
    QTest::newRow("waiter call: table id a text")
        << QByteArray("POST") << QByteArray("/api/call-waiter") << QByteArray(R"({"table_id":"abc"})")
        << false << QStringLiteral("参数错误: table_id");
    QTest::newRow("table info: id a word") << QByteArray("GET") << QByteArray("/api/table/abc/info")
                                           << QByteArray() << false << QStringLiteral("参数错误: id");
    QTest::newRow("table orders: id a word") << QByteArray("GET") << QByteArray("/api/table/abc/orders")
                                             << QByteArray() << true << QStringLiteral("参数错误: id");
    // A fraction must be refused as a whole. A reader that stopped at the point would take 1.5 as
    // dish 1 and answer for the wrong record.
    QTest::newRow("dish specs: id a fraction") << QByteArray("GET") << QByteArray("/api/dish/1.5/specs")
                                               << QByteArray() << true << QStringLiteral("参数错误: id");
    QTest::newRow("merge record: id a word") << QByteArray("GET") << QByteArray("/api/table/x/merge")
                                             << QByteArray() << true << QStringLiteral("参数错误: id");
    QTest::newRow("order items: order id a word")
        << QByteArray("GET") << QByteArray("/api/order/items?order_id=abc") << QByteArray() << true
        << QStringLiteral("参数错误: order_id");
    // The text "2" is not taken as a list of one id; the refusal names the list field.
    QTest::newRow("merge: ids not a list") << QByteArray("POST") << QByteArray("/api/table/merge")
                                           << QByteArray(R"({"main_table_id":1,"merged_ids":"2"})") << true
                                           << QStringLiteral("参数错误: merged_ids");
    QTest::newRow("switch: a list") << QByteArray("POST") << QByteArray("/api/table/switch")
                                    << QByteArray("[]") << true << notObject;
    // A required field that is absent gets the same wording as one of the wrong type, here naming
    // amount although the body never mentions it.
    QTest::newRow("cash entry: no amount")
        << QByteArray("POST") << QByteArray("/api/cash/record") << QByteArray(R"({"type":"收入"})") << true
        << QStringLiteral("参数错误: amount");
    QTest::newRow("spec group: no name")
        << QByteArray("POST") << QByteArray("/api/dish/1/spec-group") << QByteArray("{}") << true
        << QStringLiteral("参数错误: group_name");
    QTest::newRow("table: capacity a text")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"({"name":"T9","capacity":"four"})")
        << true << QStringLiteral("参数错误: capacity");
    QTest::newRow("member update: id a fraction")
        << QByteArray("PUT") << QByteArray("/api/member/1.5") << QByteArray("{}") << true
        << QStringLiteral("参数错误: id");
    // The id is readable here, so the refusal comes from the body: a field the route does not know
    // is named, not skipped.
    QTest::newRow("member update: unknown field")
        << QByteArray("PUT") << QByteArray("/api/member/1") << QByteArray(R"({"nickname":"x"})") << true
        << QStringLiteral("参数错误: nickname");
    // Digits inside quotes stay a text: "7" is not converted to 7, even though the conversion
    // would succeed. The pay row below holds order_id to the same rule.
    QTest::newRow("dish out: employee id a text")
        << QByteArray("PUT") << QByteArray("/api/order/item-done")
        << QByteArray(R"({"item_id":1,"order_id":1,"employee_id":"7"})") << true
        << QStringLiteral("参数错误: employee_id");
    QTest::newRow("switch: employee name a number")
        << QByteArray("POST") << QByteArray("/api/table/switch")
        << QByteArray(R"({"from_id":1,"to_id":2,"employee_name":5})") << true
        << QStringLiteral("参数错误: employee_name");
    QTest::newRow("kitchen status: a number") << QByteArray("PUT") << QByteArray("/api/order/kitchen-status")
                                              << QByteArray("7") << true << notObject;
    QTest::newRow("pay: order id a text")
        << QByteArray("PUT") << QByteArray("/api/order/pay") << QByteArray(R"({"order_id":"1"})") << true
        << QStringLiteral("参数错误: order_id");
    QTest::newRow("shift start: not UTF-8")
        << QByteArray("POST") << QByteArray("/api/shift/start") << QByteArray("{\"employee_name\":\"\xff\"}")
        << true << QStringLiteral("请求体不是有效的UTF-8");
}

// Compares the code and message, not the whole body, so a row need not say whether its route sends
// a data member.
void TestRouteFailures::unreadableInput()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, admin);
    QFETCH(QString, message);
    BackOffice s;
    QVERIFY(s.started);
    DBHelper::startShift(1, QStringLiteral("管理员"));
    const QString before = DbFixture::dump();

    const HttpReply r = s.call(method, path, body, admin);
    QCOMPARE(r.status, 400);
    const QJsonObject answer = QJsonDocument::fromJson(r.body).object();
    // An answer that is not a JSON object parses to an empty one, where toInt() gives 0. The check
    // for -1 therefore also fails on unreadable answers or a missing code.
    QCOMPARE(answer.value(QStringLiteral("code")).toInt(), -1);
    QCOMPARE(answer.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(DbFixture::dump(), before);
}

// Ids here are well formed but match no record, which calls for 404 and not the 400 of unreadable
// input.
void TestRouteFailures::missingRecord_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    QTest::newRow("stats of a shift that never was")
        << QByteArray("GET") << QByteArray("/api/shift/999/stats") << QByteArray()
        << QStringLiteral("班次不存在");
    QTest::newRow("spec group of a dish that is not there")
        << QByteArray("POST") << QByteArray("/api/dish/999/spec-group")
        << QByteArray(R"({"group_name":"辣度"})") << QStringLiteral("菜品不存在");
    QTest::newRow("spec item of a group that is not there")
        << QByteArray("POST") << QByteArray("/api/spec-item")
        << QByteArray(R"({"group_id":999,"spec_name":"微辣"})") << QStringLiteral("规格组不存在");
    // Zero is a readable number that no group can have, so it is answered like the unknown group
    // 999 and not as a parameter error.
    QTest::newRow("spec item, group id below one")
        << QByteArray("POST") << QByteArray("/api/spec-item")
        << QByteArray(R"({"group_id":0,"spec_name":"微辣"})") << QStringLiteral("规格组不存在");
}

// A record that is not there is named, not answered as a failure of the station, and nothing
// is written.
void TestRouteFailures::missingRecord()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    BackOffice s;
    QVERIFY(s.started);
    // No shift is opened first, unlike in the other tests: these answers must come out without
    // one.
    const QString before = DbFixture::dump();

    const HttpReply r = s.call(method, path, body);
    QCOMPARE(r.status, 404);
    QCOMPARE(r.body, envelope(message));
    QCOMPARE(DbFixture::dump(), before);
}

// Each row removes one row directly in the database after the orders are placed, then sends a
// request that leads to it. The ids in the bodies depend on the order in which missingReference()
// creates its records.
void TestRouteFailures::missingReference_data()
{
    QTest::addColumn<QString>("gone"); // the SQL that takes the row away under the station
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Order 1 (lines 1 and 2) is open on table 1; order 2 (lines 3 and 4) paid on table 2.
    const QString paidOrderGone = QStringLiteral("DELETE FROM orders WHERE id = 2");
    const QString openOrderGone = QStringLiteral("DELETE FROM orders WHERE id = 1");
    // The number at the end is the id of the missing order, so the answer names the order even
    // when the request gave only a line id, such as 3.
    const QString paidOrderMissing = QStringLiteral("该菜品所属订单不存在: 2");
    QTest::newRow("refund of a paid line whose order is gone")
        << paidOrderGone << QByteArray("POST") << QByteArray("/api/order/refund")
        << QByteArray(R"({"item_id":3,"reason":"上错菜"})") << 409 << paidOrderMissing;
    QTest::newRow("refund by dish name, the order gone")
        << paidOrderGone << QByteArray("POST") << QByteArray("/api/order/refund")
        << QByteArray(R"({"order_id":2,"dish_name":"鱼香肉丝","reason":"上错菜"})") << 409
        << paidOrderMissing;
    QTest::newRow("refund of an open line whose order is gone")
        << openOrderGone << QByteArray("POST") << QByteArray("/api/order/refund")
        << QByteArray(R"({"item_id":1,"reason":"上错菜"})") << 409
        << QStringLiteral("该菜品所属订单不存在: 1");
    // A plain read is held to the same answer as the refund itself, so asking for the amount and
    // asking for the refund agree.
    QTest::newRow("refund amount of a line whose order is gone")
        << paidOrderGone << QByteArray("GET") << QByteArray("/api/order/refund-amount?item_id=3")
        << QByteArray() << 409 << paidOrderMissing;
    // Order 1 still exists but the table it sits on does not, so the answer is 404 for the table
    // and not 409 for an order.
    QTest::newRow("switch of an order whose table is gone")
        << QStringLiteral("DELETE FROM tables_info WHERE id = 1") << QByteArray("POST")
        << QByteArray("/api/table/switch") << QByteArray(R"({"order_id":1,"new_table_id":7})") << 404
        << QStringLiteral("桌台不存在");
}

// A route that follows a reference to a row the file no longer holds refuses, naming what is
// missing, and writes nothing: the station itself has not failed.
void TestRouteFailures::missingReference()
{
    QFETCH(QString, gone);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    QVERIFY(s.started);
    DBHelper::startShift(1, QStringLiteral("管理员"));
    const QByteArray lines = R"([{"dish_id":1,"name":"宫保鸡丁","price":38,"quantity":1},)"
                             R"({"dish_id":2,"name":"鱼香肉丝","price":36,"quantity":1}])";
    for (const QByteArray table : { "1", "2" })
        QCOMPARE(
            s.call("POST", "/api/order", "{\"table_id\":" + table + ",\"items\":" + lines + "}").status, 200);
    QCOMPARE(s.call("PUT", "/api/order/pay", R"({"order_id":2})").status, 200);
    // Confirms the assumed line ids before anything is deleted. Without it, a row could pass or
    // fail because of a line that never belonged to order 2.
    QCOMPARE(countOf("SELECT COUNT(*) FROM order_items WHERE order_id = 2 AND id IN (3, 4)"), 2);
    // Runs once both orders exist and one is paid, and before the dump, so the deletion is part of
    // the starting state.
    DBHelper::exec(gone);
    const QString before = DbFixture::dump();

    const HttpReply r = s.call(method, path, body);
    QCOMPARE(r.status, status);
    QCOMPARE(r.body, envelope(message));
    QCOMPARE(DbFixture::dump(), before);
}

// Every road that takes an id takes 1 to 2^53 − 1 (the largest whole number a phone's page and
// the body reader hold exactly), and nothing past it: in the path at most 16 digits, in a body
// no number above it, in a query the same as in the path. An id within is looked for; one past
// it is refused as unreadable, naming the field, and nothing is written.
void TestRouteFailures::idsTheRoutesCarry_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body"); // null: no body
    QTest::addColumn<QString>("field"); // empty: the id is taken

    // A request template with a gap for the id. A null body means that the request has none; field
    // is the name a refusal must give.
    struct Road {
        const char* name;
        QByteArray method;
        QByteArray path; // "%1" stands for the id
        QByteArray body; // the same
        QString field;
    };
    const QList<Road> roads {
        { "path, table info", "GET", "/api/table/%1/info", QByteArray(), "id" },
        { "path, member top-up", "POST", "/api/member/%1/recharge", R"({"amount":1})", "id" },
        { "path, dish specs", "GET", "/api/dish/%1/specs", QByteArray(), "id" },
        { "body, payment", "PUT", "/api/order/pay", R"({"order_id":%1,"payment_method":"cash"})",
            "order_id" },
        { "body, kitchen line done", "PUT", "/api/order/item-done", R"({"item_id":%1,"order_id":1})",
            "item_id" },
        { "query, order lines", "GET", "/api/order/items?order_id=%1", QByteArray(), "order_id" },
        { "query, refund amount", "GET", "/api/order/refund-amount?item_id=%1", QByteArray(), "item_id" },
    };
    for (const Road& road : roads) {
        // The first id is 2^53 − 1, the last one accepted. The second is one more and still has 16
        // digits, so a check on length alone would let it through. The third has 17 digits.
        for (const char* id : { "9007199254740991", "9007199254740992", "12345678901234567" }) {
            // The templates are copied before replace(), which edits in place, because the same
            // road is used again for the next id. A null body is passed on as null, not as an
            // empty text.
            QTest::addRow("%s, %s", road.name, id)
                << road.method << QByteArray(road.path).replace("%1", id)
                << (road.body.isNull() ? QByteArray() : QByteArray(road.body).replace("%1", id))
                << (QByteArray(id) == "9007199254740991" ? QString() : road.field);
        }
    }
}

void TestRouteFailures::idsTheRoutesCarry()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, field);
    BackOffice s;
    QVERIFY(s.started);
    DBHelper::startShift(1, QStringLiteral("管理员"));
    const QString before = DbFixture::dump();

    const HttpReply r = s.call(method, path, body, true);
    const QString message
        = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("message")).toString();
    // No record has the accepted id, so both 200 with an empty list and 404 are right; what
    // matters is that the id itself was not refused.
    if (field.isEmpty()) {
        // Looked for, and not there (or an empty list).
        QVERIFY2(!message.startsWith(QStringLiteral("参数错误")), qPrintable(message));
        QVERIFY2(r.status == 200 || r.status == 404, r.body.constData());
    } else {
        QCOMPARE(r.status, 400);
        QCOMPARE(message, QStringLiteral("参数错误: ") + field);
    }
    // Holds for both branches: even an accepted id, as in the member top-up or the payment, must
    // leave nothing behind when no such record exists.
    QCOMPARE(DbFixture::dump(), before);
}

// Supplies main() with a core application and no GUI. The .moc include after it is needed because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRouteFailures)
#include "tst_route_failures.moc"
