// The table, area, merge and switch routes over the real server on 127.0.0.1 and a real
// database file: the list with its unpaid figures, the writes with their body checks, and
// the merge and switch rules.

#include "server_fixture.h"

#include "core/data/db_helper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

// A body that is not a JSON object gives an empty object here, not an error. Missing keys then
// read as 0, empty text or Undefined, so it is the comparisons in the tests that have to notice a
// broken answer.
QJsonObject jsonOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// Writes the order straight into the database, past the HTTP routes, so a test can set up states
// without depending on them. An invalid QVariant as finalAmount makes an order without an amount.
// The result of the insert is the id of the new row, which listFigures uses to change that order
// afterwards.
qint64 addOrder(qint64 table, const QVariant& finalAmount, const QVariant& payment,
    const QString& orderStatus = QStringLiteral("进行中"))
{
    return DBHelper::insert(QStringLiteral("orders"),
        { { QStringLiteral("order_no"), QStringLiteral("T") }, { QStringLiteral("table_id"), table },
            { QStringLiteral("final_amount"), finalAmount }, { QStringLiteral("payment_status"), payment },
            { QStringLiteral("order_status"), orderStatus } });
}

// A seeded station (tables 1-10, areas 1-4) with the server started; order 1 is unpaid on
// table 2, order 2 unpaid on table 3.
class Station
{
public:
    // The schema and seed data must be there before the orders go in, and the orders go in before
    // the server starts, so the first request already sees them. The result of start() is kept in
    // a member for the tests to check: a QVERIFY in here would leave only the constructor, and the
    // test would run on.
    Station()
    {
        DBHelper::init();
        ApiServer::setRateLimitForTest(0);
        addOrder(2, 30.0, QStringLiteral("未支付"));
        addOrder(3, 12.5, QStringLiteral("未支付"));
        started = f.start();
    }
    // The body runs before the members are destroyed, so the database is closed while the fixture
    // f still exists. As a Station is a local of its test, this also happens when a failed check
    // leaves the test early.
    ~Station() { DBHelper::closeDb(); }

    // Sends one request and returns its reply. The type counts only for POST and PUT: a DELETE row
    // may pass one, but no Content-Type header goes out. An empty type leaves the header away, and
    // admin = false leaves the token away.
    HttpReply call(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
        bool admin = true, const QByteArray& type = "application/json")
    {
        Headers headers;
        if (!type.isEmpty() && (method == "POST" || method == "PUT"))
            headers.append({ "Content-Type", type });
        if (admin)
            headers.append({ "Authorization", f.bearer() });
        return f.call(request(method, target, headers, body));
    }

    ServerFixture f;
    bool started = false;
};

// Reads one value as text so that a single QString column can hold the expected result of any
// check query. NULL becomes "<null>", which keeps it apart from an empty string.
QString scalarText(const QString& sql)
{
    const QVariant v = DBHelper::scalar(sql);
    return v.isNull() ? QStringLiteral("<null>") : v.toString();
}

} // namespace

// Tests and data rows each build their own Station and rely on the seeded state, such as exactly
// 10 tables and 4 areas. A row must therefore not see what an earlier one wrote.
class TestApiTables : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each test function and after each data row. The destructor of
    // Station has already closed the database by then, so closeDb() has to stand a second call.
    void cleanup() { DBHelper::closeDb(); }

    void routes_data();
    void routes();
    void listFigures();
    void listFollowsWrites_data();
    void listFollowsWrites();
    void listKeys_data();
    void listKeys();
    void emptyList();
    void mergeLookup();
    void areasBySortOrder();
};

// A row holds one request, the answer it must get and a query that shows what the request did to
// the database. For refused requests the query proves that nothing was written: the count stays 0
// or the old name is still there. Values must follow the order and types of the columns. A bare
// string literal would be stored as a QString, hence the explicit QByteArray around method, target
// and body.
void TestApiTables::routes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // "-" = not checked
    QTest::addColumn<QString>("check"); // SQL read after the call
    QTest::addColumn<QString>("expected");

    const QByteArray json = "application/json";
    const QString ok = QStringLiteral("success");
    // No seeded table is called A1, so a count of 0 after a refused add means that no row was
    // created.
    const QString countA1 = QStringLiteral("SELECT COUNT(*) FROM tables_info WHERE name = 'A1'");
    const QString name3 = QStringLiteral("SELECT name FROM tables_info WHERE id = 3");
    const QString area1 = QStringLiteral("SELECT name FROM table_areas WHERE id = 1");
    // Order 1 starts on table 2 and order 2 on table 3. Merging and switching move orders, so
    // these two queries show whether a move took place.
    const QString order1Table = QStringLiteral("SELECT table_id FROM orders WHERE id = 1");
    const QString order2Table = QStringLiteral("SELECT table_id FROM orders WHERE id = 2");
    const QString status2 = QStringLiteral("SELECT status FROM tables_info WHERE id = 2");
    const QString merges = QStringLiteral("SELECT COUNT(*) FROM table_merges");

    // Adding tables
    QTest::newRow("add: type becomes table_type")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"({"name":"A1","type":"square"})")
        << json << true << 200 << ok << QStringLiteral("SELECT table_type FROM tables_info WHERE name = 'A1'")
        << QStringLiteral("square");
    // Both keys mean the same column on this route, and neither wins: the request is refused and
    // the message names type.
    QTest::newRow("add: type beside table_type refused")
        << QByteArray("POST") << QByteArray("/api/table")
        << QByteArray(R"({"name":"A1","type":"square","table_type":"rect"})") << json << true << 400
        << QStringLiteral("参数错误: type") << countA1 << QStringLiteral("0");
    // order_count is a figure that the list answers with, but it cannot be sent back as input.
    QTest::newRow("add: non-column key refused")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"({"name":"A1","order_count":2})")
        << json << true << 400 << QStringLiteral("参数错误: order_count") << countA1 << QStringLiteral("0");
    QTest::newRow("add: capacity as text refused")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"({"name":"A1","capacity":"4"})")
        << json << true << 400 << QStringLiteral("参数错误: capacity") << countA1 << QStringLiteral("0");
    // The number is neither rounded nor cut to 4; a capacity has to be whole.
    QTest::newRow("add: capacity 4.5 refused")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"({"name":"A1","capacity":4.5})")
        << json << true << 400 << QStringLiteral("参数错误: capacity") << countA1 << QStringLiteral("0");
    // The object inside the list would be a valid table by itself. It is the outer array that gets
    // refused.
    QTest::newRow("add: a list is not a body")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"([{"name":"A1"}])") << json << true
        << 400 << QStringLiteral("请求体必须为JSON对象") << countA1 << QStringLiteral("0");
    QTest::newRow("add: is_locked true stored as 1")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"({"name":"A1","is_locked":true})")
        << json << true << 200 << ok << QStringLiteral("SELECT is_locked FROM tables_info WHERE name = 'A1'")
        << QStringLiteral("1");
    // The three columns are joined into one text: "空闲", "round" and 0 give "空闲round0". In SQL a
    // NULL in any of them would make the whole result NULL, so the row also shows that each
    // default is filled in.
    QTest::newRow("add: defaults of the table")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"({"name":"A1"})") << json << true
        << 200 << ok
        << QStringLiteral("SELECT status || table_type || is_locked FROM tables_info WHERE name = 'A1'")
        << QStringLiteral("空闲round0");
    // The body is valid JSON, so the header alone decides the 415.
    QTest::newRow("add: text/plain is 415")
        << QByteArray("POST") << QByteArray("/api/table") << QByteArray(R"({"name":"A1"})")
        << QByteArray("text/plain") << true << 415 << QStringLiteral("Content-Type必须为application/json")
        << countA1 << QStringLiteral("0");
    QTest::newRow("add: no token") << QByteArray("POST") << QByteArray("/api/table")
                                   << QByteArray(R"({"name":"A1"})") << json << false << 401
                                   << QStringLiteral("需要管理员权限") << countA1 << QStringLiteral("0");

    // Updating and deleting tables
    QTest::newRow("update: name") << QByteArray("PUT") << QByteArray("/api/table/3")
                                  << QByteArray(R"({"name":"X"})") << json << true << 200 << ok << name3
                                  << QStringLiteral("X");
    // typeof() tells a stored integer 0 from a stored text such as "false"; joined with the value
    // it gives "integer0".
    QTest::newRow("update: is_locked false stored as 0")
        << QByteArray("PUT") << QByteArray("/api/table/3") << QByteArray(R"({"is_locked":false})") << json
        << true << 200 << ok
        << QStringLiteral("SELECT typeof(is_locked) || is_locked FROM tables_info WHERE id = 3")
        << QStringLiteral("integer0");
    // Only adding translates type to table_type. The valid name next to it is not written either:
    // table 3 keeps its name, so one bad key stops the whole update.
    QTest::newRow("update: type is no column here")
        << QByteArray("PUT") << QByteArray("/api/table/3") << QByteArray(R"({"name":"X","type":"round"})")
        << json << true << 400 << QStringLiteral("参数错误: type") << name3 << QStringLiteral("3号桌");
    QTest::newRow("update: id abc") << QByteArray("PUT") << QByteArray("/api/table/abc")
                                    << QByteArray(R"({"name":"X"})") << json << true << 400
                                    << QStringLiteral("参数错误: id") << name3 << QStringLiteral("3号桌");
    // A lenient parser would read 03 as 3 and rename table 3, which is the very table the query
    // looks at.
    QTest::newRow("update: id 03 is not canonical")
        << QByteArray("PUT") << QByteArray("/api/table/03") << QByteArray(R"({"name":"X"})") << json << true
        << 400 << QStringLiteral("参数错误: id") << name3 << QStringLiteral("3号桌");
    // This number is 2^64 + 3. A parser that wraps around at 64 bits would end up at 3, so the
    // query again looks at table 3.
    QTest::newRow("update: id beyond 64 bits")
        << QByteArray("PUT") << QByteArray("/api/table/18446744073709551619") << QByteArray(R"({"name":"X"})")
        << json << true << 400 << QStringLiteral("参数错误: id") << name3 << QStringLiteral("3号桌");
    // Setting the status to "用餐中" needs an existing table and answers 404 without one, unlike the
    // plain rename in the next row.
    QTest::newRow("update: opening a missing table refused")
        << QByteArray("PUT") << QByteArray("/api/table/999") << QByteArray(R"({"status":"用餐中"})") << json
        << true << 404 << QStringLiteral("桌台不存在")
        << QStringLiteral("SELECT COUNT(*) FROM tables_info WHERE status = '用餐中'") << QStringLiteral("0");
    // An update that matches no row still counts as success. The query shows that no rename landed
    // on table 3 instead.
    QTest::newRow("update: missing table succeeds")
        << QByteArray("PUT") << QByteArray("/api/table/999") << QByteArray(R"({"name":"X"})") << json << true
        << 200 << ok << name3 << QStringLiteral("3号桌");
    QTest::newRow("delete: id abc") << QByteArray("DELETE") << QByteArray("/api/table/abc") << QByteArray()
                                    << json << true << 400 << QStringLiteral("参数错误: id")
                                    << QStringLiteral("SELECT COUNT(*) FROM tables_info")
                                    << QStringLiteral("10");
    // Order 1 is unpaid on table 2, and that does not stop the table from being deleted.
    QTest::newRow("delete: table 2") << QByteArray("DELETE") << QByteArray("/api/table/2") << QByteArray()
                                     << json << true << 200 << ok
                                     << QStringLiteral("SELECT COUNT(*) FROM tables_info WHERE id = 2")
                                     << QStringLiteral("0");

    // Areas
    QTest::newRow("area add: defaults")
        << QByteArray("POST") << QByteArray("/api/table/area") << QByteArray(R"({"name":"露台"})") << json
        << true << 200 << ok
        << QStringLiteral("SELECT sort_order || is_private FROM table_areas WHERE name = '露台'")
        << QStringLiteral("00");
    // The 4 areas are the seeded ones, so the count shows that no nameless area was added.
    QTest::newRow("area add: name required")
        << QByteArray("POST") << QByteArray("/api/table/area") << QByteArray(R"({"sort_order":1})") << json
        << true << 400 << QStringLiteral("参数错误: name")
        << QStringLiteral("SELECT COUNT(*) FROM table_areas") << QStringLiteral("4");
    QTest::newRow("area update: rename")
        << QByteArray("PUT") << QByteArray("/api/table/area/1") << QByteArray(R"({"name":"大厅"})") << json
        << true << 200 << ok << area1 << QStringLiteral("大厅");
    // As with tables, one unknown key refuses the whole body, and the valid name beside it is not
    // applied.
    QTest::newRow("area update: other key refused")
        << QByteArray("PUT") << QByteArray("/api/table/area/1") << QByteArray(R"({"name":"大厅","x":1})")
        << json << true << 400 << QStringLiteral("参数错误: x") << area1 << QStringLiteral("大厅A区");
    // An empty object is a valid body, but it changes nothing and is answered with an error
    // instead of a silent success.
    QTest::newRow("area update: empty body refused")
        << QByteArray("PUT") << QByteArray("/api/table/area/1") << QByteArray("{}") << json << true << 400
        << QStringLiteral("没有要修改的字段") << area1 << QStringLiteral("大厅A区");
    // The message "-" makes routes() skip the text; the status and the unchanged name are what
    // count here.
    QTest::newRow("area update: text/plain is 415")
        << QByteArray("PUT") << QByteArray("/api/table/area/1") << QByteArray(R"({"name":"大厅"})")
        << QByteArray("text/plain") << true << 415 << QStringLiteral("-") << area1
        << QStringLiteral("大厅A区");
    QTest::newRow("area update: no token")
        << QByteArray("PUT") << QByteArray("/api/table/area/1") << QByteArray(R"({"name":"大厅"})") << json
        << false << 401 << QStringLiteral("-") << area1 << QStringLiteral("大厅A区");
    // Same rule as for tables: renaming an area that does not exist succeeds and leaves area 1
    // alone.
    QTest::newRow("area update: missing area succeeds")
        << QByteArray("PUT") << QByteArray("/api/table/area/99") << QByteArray(R"({"name":"大厅"})") << json
        << true << 200 << ok << area1 << QStringLiteral("大厅A区");
    QTest::newRow("area delete") << QByteArray("DELETE") << QByteArray("/api/table/area/4") << QByteArray()
                                 << json << true << 200 << ok
                                 << QStringLiteral("SELECT COUNT(*) FROM table_areas WHERE id = 4")
                                 << QStringLiteral("0");

    // Merging
    QTest::newRow("merge: merge_table_ids")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":1,"merge_table_ids":[2,3]})") << json << true << 200 << ok
        << order2Table << QStringLiteral("1");
    // A null merged_ids counts as not sent, so the list under merge_table_ids is used and table 2
    // gets merged.
    QTest::newRow("merge: merged_ids null falls back")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":1,"merged_ids":null,"merge_table_ids":[2]})") << json << true << 200
        << ok << status2 << QStringLiteral("已合并");
    QTest::newRow("merge: missing main table")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":99,"merged_ids":[2]})") << json << true << 404
        << QStringLiteral("桌台不存在") << order1Table << QStringLiteral("2");
    // Table 2 exists and comes first in the list, yet order 1 stays on it: one missing table stops
    // the merge before any order has moved for good.
    QTest::newRow("merge: missing listed table")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":1,"merged_ids":[2,99]})") << json << true << 404
        << QStringLiteral("桌台不存在") << order1Table << QStringLiteral("2");
    // The id of the main table does not count as a table to merge, nor does its repetition, so
    // [1,1] leaves an empty selection.
    QTest::newRow("merge: only the main table")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":1,"merged_ids":[1,1]})") << json << true << 400
        << QStringLiteral("请选择要合并的桌台") << merges << QStringLiteral("0");
    // Cut to 1, the id would be the main table and give the message of the row above. It has to be
    // reported as a wrong parameter instead.
    QTest::newRow("merge: fractional id")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":1,"merged_ids":[1.5]})") << json << true << 400
        << QStringLiteral("参数错误: merged_ids") << merges << QStringLiteral("0");
    QTest::newRow("merge: id as text")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":1,"merged_ids":["2"]})") << json << true << 400
        << QStringLiteral("参数错误: merged_ids") << status2 << QStringLiteral("空闲");
    // The valid id 2 before the null is not merged on its own; table 2 stays free.
    QTest::newRow("merge: null entry")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":1,"merged_ids":[2,null]})") << json << true << 400
        << QStringLiteral("参数错误: merged_ids") << status2 << QStringLiteral("空闲");
    // The message names the key the client really sent, so here it must be merge_table_ids and not
    // merged_ids.
    QTest::newRow("merge: the older key named")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":1,"merge_table_ids":[2,"3"]})") << json << true << 400
        << QStringLiteral("参数错误: merge_table_ids") << status2 << QStringLiteral("空闲");
    QTest::newRow("merge: main id as text")
        << QByteArray("POST") << QByteArray("/api/table/merge")
        << QByteArray(R"({"main_table_id":"1","merged_ids":[2]})") << json << true << 400
        << QStringLiteral("参数错误: main_table_id") << merges << QStringLiteral("0");

    // Unmerging and switching
    QTest::newRow("unmerge: unknown merge")
        << QByteArray("POST") << QByteArray("/api/table/unmerge") << QByteArray(R"({"merge_id":999})") << json
        << true << 200 << ok << merges << QStringLiteral("0");
    // The form of the id is checked before any lookup: a text is an error, while the unknown but
    // numeric 999 above succeeds.
    QTest::newRow("unmerge: merge_id as text")
        << QByteArray("POST") << QByteArray("/api/table/unmerge") << QByteArray(R"({"merge_id":"1"})") << json
        << true << 400 << QStringLiteral("参数错误: merge_id") << merges << QStringLiteral("0");
    // A from_id of 0 counts as not given, so order_id and new_table_id decide and order 2 moves
    // from table 3 to table 5.
    QTest::newRow("switch: by order") << QByteArray("POST") << QByteArray("/api/table/switch")
                                      << QByteArray(R"({"from_id":0,"order_id":2,"new_table_id":5})") << json
                                      << true << 200 << ok << order2Table << QStringLiteral("5");
    // With both pairs sent, from_id and to_id are used: order 1 moves from table 2 to 6, while
    // order 2 stays on table 3 and does not go to 5. The query joins the two table ids to "6/3".
    QTest::newRow("switch: from_id wins over order_id")
        << QByteArray("POST") << QByteArray("/api/table/switch")
        << QByteArray(R"({"from_id":2,"to_id":6,"order_id":2,"new_table_id":5})") << json << true << 200 << ok
        << QStringLiteral("SELECT table_id || '/' || (SELECT table_id FROM orders WHERE id = 2) FROM orders "
                          "WHERE id = 1")
        << QStringLiteral("6/3");
    QTest::newRow("switch: order without new_table_id")
        << QByteArray("POST") << QByteArray("/api/table/switch") << QByteArray(R"({"order_id":2})") << json
        << true << 400 << QStringLiteral("参数错误: new_table_id") << order2Table << QStringLiteral("3");
    QTest::newRow("switch: missing target refused")
        << QByteArray("POST") << QByteArray("/api/table/switch") << QByteArray(R"({"from_id":3,"to_id":99})")
        << json << true << 404 << QStringLiteral("桌台不存在") << order2Table << QStringLiteral("3");
    // Table 3 is free by its status, and a switch to a free table would be allowed. With source
    // and target the same, it is still refused with the message for a target that is not free.
    QTest::newRow("switch: onto itself refused")
        << QByteArray("POST") << QByteArray("/api/table/switch") << QByteArray(R"({"from_id":3,"to_id":3})")
        << json << true << 400 << QStringLiteral("目标桌台不是空闲状态")
        << QStringLiteral("SELECT status FROM tables_info WHERE id = 3") << QStringLiteral("空闲");
    QTest::newRow("switch: text/plain is 415")
        << QByteArray("POST") << QByteArray("/api/table/switch") << QByteArray(R"({"from_id":3,"to_id":5})")
        << QByteArray("text/plain") << true << 415 << QStringLiteral("-") << order2Table
        << QStringLiteral("3");
}

// Runs one row of routes_data: a new Station, one request, then status, code, message and database
// in that order. The query runs after the reply has come in, so it sees the finished effect of the
// request.
void TestApiTables::routes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(bool, admin);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, check);
    QFETCH(QString, expected);

    Station st;
    QVERIFY(st.started);
    const HttpReply r = st.call(method, target, body, admin, type);
    QCOMPARE(r.status, status);
    const QJsonObject answer = jsonOf(r);
    // The code in the body follows the HTTP status: 0 with 200 and -1 with any other status.
    QCOMPARE(answer.value(QStringLiteral("code")).toInt(), status == 200 ? 0 : -1);
    if (message != QLatin1String("-"))
        QCOMPARE(answer.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(scalarText(check), expected);
}

void TestApiTables::listFigures()
{
    Station st;
    QVERIFY(st.started);
    // Table 4: unpaid 30 and unpaid without amount; a paid one; an unpaid completed one;
    // one with no payment status at all.
    addOrder(4, 30.0, QStringLiteral("未支付"));
    // Without an amount the order still adds one to order_count, but nothing to total_amount.
    addOrder(4, QVariant(), QStringLiteral("未支付"));
    addOrder(4, 100.0, QStringLiteral("已支付"), QStringLiteral("已完成"));
    addOrder(4, 5.5, QStringLiteral("未支付"), QStringLiteral("已完成"));
    // The inner addOrder runs first and its id fills the placeholder. The order starts as unpaid
    // with an amount of 1 and then loses its payment status; it still has to count as unpaid.
    DBHelper::exec(QStringLiteral("UPDATE orders SET payment_status = NULL WHERE id = ?"),
        { addOrder(4, 1.0, QStringLiteral("未支付")) });

    const HttpReply r = st.call("GET", "/api/tables", {}, false);
    QCOMPARE(r.status, 200);
    const QJsonArray list = jsonOf(r).value(QStringLiteral("data")).toArray();
    QCOMPARE(list.size(), 10);
    const QJsonObject t4 = list.at(3).toObject();
    QCOMPARE(t4.value(QStringLiteral("id")).toInt(), 4);
    // Of the five orders on table 4 only the paid one for 100 drops out. That leaves 4 orders and
    // 30 + 0 + 5.5 + 1 = 36.5; being completed does not take the unpaid 5.5 out of the sum.
    QCOMPARE(t4.value(QStringLiteral("order_count")).toInt(), 4);
    QCOMPARE(t4.value(QStringLiteral("total_amount")).toDouble(), 36.5);
    const QJsonObject t1 = list.at(0).toObject();
    QCOMPARE(t1.value(QStringLiteral("order_count")).toInt(), 0);
    QCOMPARE(t1.value(QStringLiteral("total_amount")).toDouble(), 0.0);
    // Index 1 is table 2, whose single order is the one for 30 that Station adds.
    QCOMPARE(list.at(1).toObject().value(QStringLiteral("total_amount")).toDouble(), 30.0);
}

void TestApiTables::listFollowsWrites_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("admin");
    QTest::newRow("plain") << QByteArray("/api/tables") << false;
    // This row needs the token: without it full=1 answers with the plain list, as listKeys shows,
    // and the full one would go untested.
    QTest::newRow("full=1") << QByteArray("/api/tables?full=1") << true;
}

void TestApiTables::listFollowsWrites()
{
    // The list is kept between requests: every write to the orders or the tables, by this
    // program or by another one on the same file, shows in the next answer.
    QFETCH(QByteArray, target);
    QFETCH(bool, admin);
    Station st;
    QVERIFY(st.started);
    // Sends a new request on each call, so every check below reads a fresh answer. The index is
    // the position in the list, not the id: index 1 is table 2 and index 4 is table 5.
    const auto table = [&](int index) {
        const HttpReply r = st.call("GET", target, {}, admin);
        return jsonOf(r).value(QStringLiteral("data")).toArray().at(index).toObject();
    };
    const QByteArray first = st.call("GET", target, {}, admin).body;
    QCOMPARE(st.call("GET", target, {}, admin).body, first);
    QCOMPARE(table(1).value(QStringLiteral("total_amount")).toDouble(), 30.0);

    // The write goes past the server's routes, and the list must still follow: 30 + 4.5 = 34.5
    // with two orders.
    addOrder(2, 4.5, QStringLiteral("未支付"));
    QCOMPARE(table(1).value(QStringLiteral("total_amount")).toDouble(), 34.5);
    QCOMPARE(table(1).value(QStringLiteral("order_count")).toInt(), 2);
    DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = 5"));
    QCOMPARE(table(4).value(QStringLiteral("status")).toString(), QStringLiteral("用餐中"));

    {
        // Another connection to the file, as another program would write.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(DBHelper::dbPath());
        QVERIFY(other.open());
        QSqlQuery q(other);
        // Marks both orders of table 2 as paid, so its figures must fall from 2 and 34.5 to zero.
        QVERIFY(q.exec(QStringLiteral("UPDATE orders SET payment_status = '已支付' WHERE table_id = 2")));
        q.finish();
        other.close();
    }
    // Qt wants no QSqlDatabase or QSqlQuery object left on a connection when it is removed. The
    // block above ends the life of other and q first.
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    QCOMPARE(table(1).value(QStringLiteral("order_count")).toInt(), 0);
    QCOMPARE(table(1).value(QStringLiteral("total_amount")).toDouble(), 0.0);
    // With nothing changed since, the answer stays as it was built.
    const QByteArray last = st.call("GET", target, {}, admin).body;
    QCOMPARE(st.call("GET", target, {}, admin).body, last);
    // Two equal answers alone would also come from a list that never changes. This check rules
    // that out, since table 2 and table 5 now differ from the start.
    QVERIFY(last != first);
}

void TestApiTables::listKeys_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("full");
    QTest::newRow("plain, no token") << QByteArray("/api/tables") << false << false;
    QTest::newRow("plain, token") << QByteArray("/api/tables") << true << false;
    // Asking for the full list without a token is not refused: the answer is still 200, just
    // without the additional keys.
    QTest::newRow("full=1, no token") << QByteArray("/api/tables?full=1") << false << false;
    QTest::newRow("full=1, token") << QByteArray("/api/tables?full=1") << true << true;
}

void TestApiTables::listKeys()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, admin);
    QFETCH(bool, full);
    Station st;
    QVERIFY(st.started);
    // The values differ from the defaults, such as rect instead of round, so the full answer must
    // show what is really stored.
    DBHelper::exec(QStringLiteral(
        "UPDATE tables_info SET area_id = 2, table_type = 'rect', sort_order = 7 WHERE id = 1"));
    // A QJsonObject sorts its keys and would hide the order the server wrote them in, hence the
    // raw bytes. The cut starts at the first "[{" and ends with the "}" of the first "},{"; the +
    // 1 keeps that brace. This needs at least two tables in the list.
    const HttpReply r = st.call("GET", target, {}, admin);
    QCOMPARE(r.status, 200);
    // Keys in their order, read from the raw answer.
    const QByteArray first
        = r.body.mid(r.body.indexOf("[{"), r.body.indexOf("},{") - r.body.indexOf("[{") + 1);
    QByteArray expected
        = R"([{"id":1,"name":"1号桌","capacity":4,"area":"大厅","status":"空闲","is_locked":0,)"
          R"("order_count":0,"total_amount":0)";
    // The full form appends its three keys after total_amount; the plain form closes the object
    // right there.
    expected += full ? QByteArray(R"(,"area_id":2,"table_type":"rect","sort_order":7})") : QByteArray("}");
    QCOMPARE(first, expected);
}

void TestApiTables::emptyList()
{
    Station st;
    QVERIFY(st.started);
    // With no table left, the answer must carry an empty array, not null and not a missing key.
    DBHelper::exec(QStringLiteral("DELETE FROM tables_info"));
    const HttpReply r = st.call("GET", "/api/tables", {}, false);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray(R"({"code":0,"message":"success","data":[]})"));
}

void TestApiTables::mergeLookup()
{
    Station st;
    QVERIFY(st.started);
    // The merge is made directly in the database, with table 2 as the main table. Its id is needed
    // twice: to compare with the lookup and to undo the merge through the route.
    const qint64 mergeId = DBHelper::mergeTables(2, { 7 });
    const QJsonObject merged = jsonOf(st.call("GET", "/api/table/7/merge", {}, false));
    QCOMPARE(
        merged.value(QStringLiteral("data")).toObject().value(QStringLiteral("main_table_id")).toInt(), 2);
    QCOMPARE(
        merged.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInteger(), mergeId);
    const QJsonObject none = jsonOf(st.call("GET", "/api/table/5/merge", {}, false));
    QCOMPARE(none.value(QStringLiteral("code")).toInt(), 0);
    // A missing key would be Undefined, for which isNull() is false. The answer must therefore
    // hold data with an explicit null, and code 0 shows that having no merge is no error.
    QVERIFY(none.value(QStringLiteral("data")).isNull());
    // Unmerged through the route, table 7 is free again and the lookup finds nothing.
    const HttpReply r
        = st.call("POST", "/api/table/unmerge", "{\"merge_id\":" + QByteArray::number(mergeId) + "}");
    QCOMPARE(r.body, QByteArray(R"({"code":0,"message":"success","data":{}})"));
    QCOMPARE(
        scalarText(QStringLiteral("SELECT status FROM tables_info WHERE id = 7")), QStringLiteral("空闲"));
    QVERIFY(jsonOf(st.call("GET", "/api/table/7/merge", {}, false)).value(QStringLiteral("data")).isNull());
}

void TestApiTables::areasBySortOrder()
{
    Station st;
    QVERIFY(st.started);
    // A sort_order of 9 moves area 1 from the front to the end. Sorted by id, "大厅A区" would still
    // come first.
    DBHelper::exec(QStringLiteral("UPDATE table_areas SET sort_order = 9 WHERE id = 1"));
    const QJsonArray list
        = jsonOf(st.call("GET", "/api/table/areas", {}, false)).value(QStringLiteral("data")).toArray();
    QStringList names;
    for (const QJsonValue& a : list)
        names << a.toObject().value(QStringLiteral("name")).toString();
    QCOMPARE(names,
        (QStringList { QStringLiteral("大厅B区"), QStringLiteral("二楼"), QStringLiteral("包厢区"),
            QStringLiteral("大厅A区") }));
}

// Runs the tests with a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// declared in this .cpp, which is why the moc file has to be included after it.
QTEST_GUILESS_MAIN(TestApiTables)
#include "tst_api_tables.moc"
