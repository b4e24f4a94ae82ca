// Retry keys (Idempotency-Key) are bound to their request: the same key with the same method,
// path and body replays the first answer; with anything else it is refused and nothing runs.
// Over the real server and a real database file, where the kept answers live.

#include "back_office_fixture.h"

#include "../data/db_fixture.h"

#include "core/data/db_side_tables.h"
#include "core/data/db_write_group.h"
#include "core/notify/station_events.h"
#include "core/tables/table_service.h"
#include "core/utils/app_error.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSignalSpy>
#include <qcorotimer.h>

#include <limits>

namespace
{
const QByteArray k422 = R"({"code":-1,"message":"幂等键已用于其他请求"})";

struct Counter {
    int calls = 0;
    int waitMs = 0; // the handler waits this long before it answers
    ApiServer::Handler handler()
    {
        return [this](ApiRequest) -> QCoro::Task<ApiResponse> {
            const int n = ++calls;
            if (waitMs > 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(waitMs));
            co_return ApiServer::successResponse(QVariantMap { { "n", n } });
        };
    }
};

QByteArray keyed(const QByteArray& method, const QByteArray& path, const QByteArray& key,
    const QByteArray& body, const QByteArray& bearer)
{
    return request(method, path,
        { { "Authorization", bearer }, { "Content-Type", "application/json" }, { "Idempotency-Key", key } },
        body);
}

// The file as DbFixture::dump shows it, without the kept answers.
QString dumpWithoutKeys()
{
    const QString all = DbFixture::dump();
    const qsizetype from = all.indexOf(QLatin1String("[idempotency_keys]\n"));
    if (from < 0)
        return all;
    const qsizetype next = all.indexOf(QLatin1String("\n["), from);
    return all.left(from) + (next < 0 ? QString() : all.mid(next + 1));
}

QString messageOf(const HttpReply& r)
{
    return jsonOf(r).value(QStringLiteral("message")).toString();
}
} // namespace

class TestRetryKeys : public QObject
{
    Q_OBJECT
private slots:
    void secondRequest_data();
    void secondRequest();
    void otherRequestWhileFirstRuns();
    void refusalKeptOrRetried_data();
    void refusalKeptOrRetried();
    void refusalReplayedAfterCauseGone_data();
    void refusalReplayedAfterCauseGone();
    void refusalKeepsNoWrites_data();
    void refusalKeepsNoWrites();
    void announcedOnlyWhenItLands_data();
    void announcedOnlyWhenItLands();
    void rowKeptBeforeDigests();
    void answerWithoutHeadersKept_data();
    void answerWithoutHeadersKept();
    void providerNoticeAppliedOnce_data();
    void providerNoticeAppliedOnce();
    void keysOfAFileFromOutside_data();
    void keysOfAFileFromOutside();
};

void TestRetryKeys::secondRequest_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("replayed"); // else refused with 422

    const QByteArray first = R"({"name":"小王"})";
    QTest::newRow("same request") << QByteArray("POST") << QByteArray("/api/employee") << first << true;
    QTest::newRow("other body") << QByteArray("POST") << QByteArray("/api/employee")
                                << QByteArray(R"({"name":"小李"})") << false;
    QTest::newRow("body one byte longer")
        << QByteArray("POST") << QByteArray("/api/employee") << first + ' ' << false;
    QTest::newRow("other path") << QByteArray("POST") << QByteArray("/api/dish") << first << false;
    QTest::newRow("other method") << QByteArray("PUT") << QByteArray("/api/employee/1") << first << false;
}

void TestRetryKeys::secondRequest()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, replayed);
    BackOffice s;
    QVERIFY(s.started);
    Counter counter;
    ApiServer::setHandlerForTest("POST", "/api/employee", counter.handler());
    ApiServer::setHandlerForTest("POST", "/api/dish", counter.handler());
    ApiServer::setHandlerForTest("PUT", "/api/employee/<id>", counter.handler());
    const QByteArray bearer = s.f.bearer();

    const HttpReply first = s.f.call(keyed("POST", "/api/employee", "emp-1", R"({"name":"小王"})", bearer));
    QCOMPARE(first.status, 200);
    QCOMPARE(countOf("SELECT COUNT(*) FROM idempotency_keys WHERE key = 'emp-1'"), 1);
    const HttpReply second = s.f.call(keyed(method, path, "emp-1", body, bearer));
    QCOMPARE(counter.calls, 1);
    if (replayed) {
        QCOMPARE(second.status, 200);
        QCOMPARE(second.header("Idempotent-Replayed"), QByteArray("true"));
        QCOMPARE(second.body, first.body);
    } else {
        QCOMPARE(second.status, 422);
        QCOMPARE(second.body, k422);
        // The refusal took nothing from the key: the first request still replays.
        const HttpReply again
            = s.f.call(keyed("POST", "/api/employee", "emp-1", R"({"name":"小王"})", bearer));
        QCOMPARE(again.header("Idempotent-Replayed"), QByteArray("true"));
        QCOMPARE(again.body, first.body);
        QCOMPARE(counter.calls, 1);
    }
}

void TestRetryKeys::otherRequestWhileFirstRuns()
{
    // While the first request with a key still runs, another body with that key does not wait
    // for it: it is refused at once.
    BackOffice s;
    QVERIFY(s.started);
    Counter counter;
    counter.waitMs = 3000;
    ApiServer::setHandlerForTest("POST", "/api/employee", counter.handler());
    RawClient running(s.f.port);
    running.send(keyed("POST", "/api/employee", "emp-2", R"({"name":"小王"})", s.f.bearer()));
    QTRY_COMPARE(counter.calls, 1);
    RawClient other(s.f.port);
    other.send(keyed("POST", "/api/employee", "emp-2", R"({"name":"小李"})", s.f.bearer()));
    const HttpReply refused = other.read(20000);
    QCOMPARE(refused.status, 422);
    QCOMPARE(refused.body, k422);
    // Refused while the first still ran: its answer had not come yet.
    running.socket.waitForReadyRead(0);
    QCOMPARE(running.socket.bytesAvailable(), qint64(0));
    QCOMPARE(running.read(20000).status, 200);
    QCOMPARE(counter.calls, 1);
}

// Only what the route made of the request is kept for its key (a success or a refusal of what
// it says); a refusal of its form (the content type) or a failure of the station is not, so
// the corrected retry, same key and same body, is processed.
void TestRetryKeys::refusalKeptOrRetried_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QList<int>>("answers"); // the test handler's statuses in turn; empty: the real route
    QTest::addColumn<QByteArray>("firstType");
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<bool>("replayed"); // the retry gets the first answer again
    const QByteArray json = "application/json";
    const QByteArray text = "text/plain";
    QTest::newRow("415 from the router")
        << QByteArray("/api/employee") << QList<int> { 200 } << text << 415 << false;
    QTest::newRow("415 from the route")
        << QByteArray("/api/call-waiter") << QList<int>() << text << 415 << false;
    QTest::newRow("500 answered") << QByteArray("/api/employee") << QList<int> { 500, 200 } << json << 500
                                  << false;
    QTest::newRow("502 answered") << QByteArray("/api/employee") << QList<int> { 502, 200 } << json << 502
                                  << false;
    QTest::newRow("403 of the route")
        << QByteArray("/api/employee") << QList<int> { 403, 200 } << json << 403 << false;
    QTest::newRow("400 of the route kept")
        << QByteArray("/api/employee") << QList<int> { 400, 200 } << json << 400 << true;
    QTest::newRow("409 of the route kept")
        << QByteArray("/api/employee") << QList<int> { 409, 200 } << json << 409 << true;
    QTest::newRow("422 of the route kept")
        << QByteArray("/api/employee") << QList<int> { 422, 200 } << json << 422 << true;
    QTest::newRow("success kept") << QByteArray("/api/employee") << QList<int> { 200, 200 } << json << 200
                                  << true;
}

void TestRetryKeys::refusalKeptOrRetried()
{
    QFETCH(QByteArray, path);
    QFETCH(QList<int>, answers);
    QFETCH(QByteArray, firstType);
    QFETCH(int, firstStatus);
    QFETCH(bool, replayed);
    BackOffice s;
    QVERIFY(s.started);
    int calls = 0;
    if (!answers.isEmpty()) {
        ApiServer::setHandlerForTest(
            "POST", QString::fromLatin1(path), [&calls, answers](ApiRequest) -> QCoro::Task<ApiResponse> {
                const int status = answers.value(calls++, 200);
                if (status == 200)
                    co_return ApiServer::successResponse(QVariantMap { { "n", calls } });
                co_return ApiServer::errorResponse(QStringLiteral("第%1次").arg(calls), status);
            });
    }
    const auto post = [&](const QByteArray& type) {
        return s.f.call(request("POST", path,
            { { "Authorization", s.f.bearer() }, { "Content-Type", type }, { "Idempotency-Key", "fix-1" } },
            "{}"));
    };
    const HttpReply first = post(firstType);
    QCOMPARE(first.status, firstStatus);
    const HttpReply second = post("application/json");
    const int ran = answers.isEmpty() ? int(countOf("SELECT COUNT(*) FROM call_records")) : calls;
    if (replayed) {
        QCOMPARE(second.status, firstStatus);
        QCOMPARE(second.header("Idempotent-Replayed"), QByteArray("true"));
        QCOMPARE(second.body, first.body);
        QCOMPARE(ran, 1);
    } else {
        QCOMPARE(second.status, 200);
        QVERIFY(!second.hasHeader("Idempotent-Replayed"));
        QCOMPARE(ran, firstStatus == 415 ? 1 : 2);
        // The processed retry's answer is the one kept now.
        const HttpReply third = post("application/json");
        QCOMPARE(third.header("Idempotent-Replayed"), QByteArray("true"));
        QCOMPARE(third.body, second.body);
    }
}

void TestRetryKeys::refusalReplayedAfterCauseGone_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("grouped"); // the route's writes join a group commit
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString taken = QStringLiteral("目标桌台不是空闲状态");
    const QString notMergeable = QStringLiteral("只能合并空闲或用餐中的桌台");
    const QString unknownDish = QStringLiteral("菜品不存在或已下架");
    const QString noShift = QStringLiteral("当前未开班，请先开班再下单");
    const QString stale = QStringLiteral("订单已被其他人操作，请刷新后重试");
    for (const bool grouped : { false, true }) {
        const char* road = grouped ? "grouped" : "alone";
        QTest::addRow("switch to a taken table, %s", road) << "switch" << grouped << 400 << taken;
        QTest::addRow("merge of a reserved table, %s", road) << "merge" << grouped << 400 << notMergeable;
        // Thrown by the route.
        QTest::addRow("phone order of a dish off the menu, %s", road)
            << "dish" << grouped << 400 << unknownDish;
        // Returned by the route.
        QTest::addRow("phone order without a shift, %s", road) << "shift" << grouped << 400 << noShift;
        QTest::addRow("payment of a changed bill, %s", road) << "bill" << grouped << 409 << stale;
    }
}

// A keyed write refused for a business reason keeps its answer for its key, on the grouped road
// and the other alike: resent with the same key after the reason went away it gets the first
// answer again and does nothing, while the same request under a new key now goes through.
void TestRetryKeys::refusalReplayedAfterCauseGone()
{
    QFETCH(QString, cause);
    QFETCH(bool, grouped);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    QVERIFY(s.started);
    DBHelper::exec(DbSideTables::idempotencyKeys()); // counted below whatever is kept
    if (cause != QLatin1String("shift"))
        DBHelper::startShift(1, QStringLiteral("管理员"));
    const auto placed = [&](int table) {
        const HttpReply r = s.call("POST", "/api/order",
            "{\"table_id\":" + QByteArray::number(table)
                + R"(,"items":[{"dish_id":1,"name":"宫保鸡丁","price":38,"quantity":1}]})");
        return jsonOf(r).value("data").toObject().value("order_id").toInteger();
    };
    const auto phoneOrder = [&](int dish) {
        const QByteArray token = QCoro::waitFor(ApiServer::generateTableToken(3)).toUtf8();
        return "{\"table_id\":3,\"table_token\":\"" + token
            + "\",\"items\":[{\"dish_id\":" + QByteArray::number(dish) + ",\"quantity\":1}]}";
    };
    QByteArray method = "POST";
    QByteArray path;
    QByteArray body;
    bool admin = true;
    std::function<void()> mend;
    if (cause == QLatin1String("switch")) {
        const qint64 moving = placed(10);
        const qint64 staying = placed(3);
        QVERIFY(moving > 0 && staying > 0);
        path = "/api/table/switch";
        body = R"({"from_id":10,"to_id":3})";
        mend = [&s, staying] {
            QCOMPARE(
                s.call("PUT", "/api/order/pay", "{\"order_id\":" + QByteArray::number(staying) + "}").status,
                200);
        };
    } else if (cause == QLatin1String("merge")) {
        DBHelper::exec("UPDATE tables_info SET status = '已预订' WHERE id = 2");
        path = "/api/table/merge";
        body = R"({"main_table_id":1,"merged_ids":[2]})";
        mend = [] { DBHelper::exec("UPDATE tables_info SET status = '空闲' WHERE id = 2"); };
    } else if (cause == QLatin1String("dish")) {
        DBHelper::exec("UPDATE dishes SET is_available = 0 WHERE id = 10");
        path = "/api/order";
        body = phoneOrder(10);
        admin = false;
        mend = [] { DBHelper::exec("UPDATE dishes SET is_available = 1 WHERE id = 10"); };
    } else if (cause == QLatin1String("shift")) {
        path = "/api/order";
        body = phoneOrder(1);
        admin = false;
        mend = [] { DBHelper::startShift(1, QStringLiteral("管理员")); };
    } else {
        const qint64 order = placed(1);
        QVERIFY(order > 0);
        const qint64 seen = countOf("SELECT version FROM orders WHERE id = ?", { order });
        // The bill changed after the payer read it, then was put back as it was read.
        DBHelper::exec("UPDATE orders SET version = version + 1 WHERE id = ?", { order });
        method = "PUT";
        path = "/api/order/pay";
        body
            = "{\"order_id\":" + QByteArray::number(order) + ",\"version\":" + QByteArray::number(seen) + "}";
        mend = [order, seen] {
            DBHelper::exec("UPDATE orders SET version = ? WHERE id = ?", { seen, order });
        };
    }
    ApiServer::setCommitForTest(
        method, QString::fromLatin1(path), grouped ? ApiServer::Commit::Grouped : ApiServer::Commit::Alone);
    const auto send = [&](const QByteArray& key) {
        return s.call(method, path, body, admin, QStringLiteral("127.0.0.1"), { { "Idempotency-Key", key } });
    };

    const QString before = dumpWithoutKeys();
    const HttpReply first = send("refused-1");
    QCOMPARE(first.status, status);
    QCOMPARE(messageOf(first), message);
    QCOMPARE(dumpWithoutKeys(), before);
    QCOMPARE(countOf("SELECT COUNT(*) FROM idempotency_keys WHERE key = 'refused-1'"), 1);

    mend();
    const QString mended = DbFixture::dump();
    const HttpReply again = send("refused-1");
    QCOMPARE(again.status, status);
    QCOMPARE(again.header("Idempotent-Replayed"), QByteArray("true"));
    QCOMPARE(again.body, first.body);
    QCOMPARE(DbFixture::dump(), mended);

    // The cause is gone indeed: the same request under a new key is carried out.
    QCOMPARE(send("fresh-1").status, 200);
    QVERIFY(DbFixture::dump() != mended);
}

void TestRetryKeys::refusalKeepsNoWrites_data()
{
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<bool>("thrown"); // else returned
    QTest::addColumn<int>("status");
    QTest::newRow("thrown, alone") << false << true << 409;
    QTest::newRow("returned, alone") << false << false << 422;
    QTest::newRow("thrown, grouped") << true << true << 404;
    QTest::newRow("returned, grouped") << true << false << 409;
}

// A handler that wrote, then refused: its writes and what it meant to announce after the commit
// are taken back, its answer is kept for its key, and the resend runs nothing.
void TestRetryKeys::refusalKeepsNoWrites()
{
    QFETCH(bool, grouped);
    QFETCH(bool, thrown);
    QFETCH(int, status);
    BackOffice s;
    QVERIFY(s.started);
    DBHelper::exec(DbSideTables::idempotencyKeys()); // counted below whatever is kept
    int calls = 0;
    int announced = 0;
    ApiServer::setHandlerForTest("POST", "/api/employee",
        [&calls, &announced, thrown, status](ApiRequest) -> QCoro::Task<ApiResponse> {
            ++calls;
            DBHelper::exec("INSERT INTO call_records (table_name, call_type, status) VALUES ('T', 'x', 'y')");
            DbWriteGroup::afterCommit([&announced] { ++announced; });
            if (thrown)
                throw RefusedError(QStringLiteral("已被拒绝"), status);
            co_return ApiServer::errorResponse(QStringLiteral("已被拒绝"), status);
        });
    ApiServer::setCommitForTest(
        "POST", "/api/employee", grouped ? ApiServer::Commit::Grouped : ApiServer::Commit::Alone);
    const QByteArray bearer = s.f.bearer();

    const HttpReply first = s.f.call(keyed("POST", "/api/employee", "wrote-1", "{}", bearer));
    QCOMPARE(first.status, status);
    QCOMPARE(messageOf(first), QStringLiteral("已被拒绝"));
    QCOMPARE(countOf("SELECT COUNT(*) FROM call_records"), 0);
    QCOMPARE(countOf("SELECT COUNT(*) FROM idempotency_keys WHERE key = 'wrote-1'"), 1);
    // On both roads an announcement waits for the commit, and went with the writes.
    QCOMPARE(announced, 0);
    const HttpReply again = s.f.call(keyed("POST", "/api/employee", "wrote-1", "{}", bearer));
    QCOMPARE(again.status, status);
    QCOMPARE(again.header("Idempotent-Replayed"), QByteArray("true"));
    QCOMPARE(again.body, first.body);
    QCOMPARE(calls, 1);
    QCOMPARE(countOf("SELECT COUNT(*) FROM call_records"), 0);
}

void TestRetryKeys::announcedOnlyWhenItLands_data()
{
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QString>("outcome"); // after the service's own write committed
    QTest::addColumn<int>("status");
    for (const bool grouped : { false, true }) {
        const char* road = grouped ? "grouped" : "alone";
        QTest::addRow("lands, %s", road) << grouped << "lands" << 200;
        QTest::addRow("refused, %s", road) << grouped << "refused" << 409;
        QTest::addRow("fails, %s", road) << grouped << "fails" << 500;
    }
}

// A service commits its own transaction and announces, inside a request whose writes are then
// refused or fail: the request's transaction takes the write back, and the event stream hears
// nothing. A write that lands is heard once.
void TestRetryKeys::announcedOnlyWhenItLands()
{
    QFETCH(bool, grouped);
    QFETCH(QString, outcome);
    QFETCH(int, status);
    BackOffice s;
    QVERIFY(s.started);
    QCOMPARE(countOf("SELECT COUNT(*) FROM tables_info WHERE id = 1 AND is_locked = 0"), 1);
    qint64 locked = 0;
    ApiServer::setHandlerForTest(
        "POST", "/api/employee", [outcome, &locked](ApiRequest) -> QCoro::Task<ApiResponse> {
            locked = TableService::lockTable(1, true);
            if (outcome == "refused")
                throw RefusedError(QStringLiteral("已被拒绝"), 409);
            if (outcome == "fails")
                throw AppError(QStringLiteral("disk I/O error"));
            co_return ApiServer::successResponse(QVariantMap {});
        });
    ApiServer::setCommitForTest(
        "POST", "/api/employee", grouped ? ApiServer::Commit::Grouped : ApiServer::Commit::Alone);
    QSignalSpy heard(&StationEvents::instance(), &StationEvents::announced);

    const HttpReply r = s.f.call(keyed("POST", "/api/employee", "lock-1", "{}", s.f.bearer()));
    QCOMPARE(r.status, status);
    QCOMPARE(locked, 1);
    const bool lands = outcome == "lands";
    QCOMPARE(countOf("SELECT COUNT(*) FROM tables_info WHERE id = 1 AND is_locked = 1"), lands ? 1 : 0);
    QCoreApplication::processEvents();
    QCOMPARE(heard.size(), lands ? 1 : 0);
    if (lands)
        QCOMPARE(heard.first().first().toString(), QStringLiteral("table_update"));
}

void TestRetryKeys::rowKeptBeforeDigests()
{
    // A file whose table of kept answers predates the digest column: its rows replay whatever
    // body comes with their key, and the first new answer kept adds the column.
    BackOffice s;
    QVERIFY(s.started);
    DBHelper::exec(
        "CREATE TABLE idempotency_keys (key TEXT PRIMARY KEY, method TEXT NOT NULL, path TEXT NOT "
        "NULL, status INTEGER NOT NULL, headers TEXT NOT NULL, body BLOB NOT NULL, stored_at INTEGER "
        "NOT NULL)");
    const QByteArray oldAnswer = R"({"code":0,"message":"success","data":{"id":77}})";
    DBHelper::exec("INSERT INTO idempotency_keys VALUES ('old-1', 'POST', '/api/employee', 200, "
                   "'Content-Type: application/json\n', ?, ?)",
        { oldAnswer, Clock::nowMs() });
    Counter counter;
    ApiServer::setHandlerForTest("POST", "/api/employee", counter.handler());
    const QByteArray bearer = s.f.bearer();

    HttpReply r = s.f.call(keyed("POST", "/api/employee", "old-1", R"({"name":"任意"})", bearer));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Idempotent-Replayed"), QByteArray("true"));
    QCOMPARE(r.body, oldAnswer);
    QCOMPARE(counter.calls, 0);

    const HttpReply fresh = s.f.call(keyed("POST", "/api/employee", "new-1", R"({"name":"小王"})", bearer));
    QCOMPARE(fresh.status, 200);
    QCOMPARE(counter.calls, 1);
    QCOMPARE(countOf("SELECT COUNT(*) FROM idempotency_keys WHERE digest IS NOT NULL AND digest <> ''"), 1);
    r = s.f.call(keyed("POST", "/api/employee", "new-1", R"({"name":"小李"})", bearer));
    QCOMPARE(r.status, 422);
    r = s.f.call(keyed("POST", "/api/employee", "new-1", R"({"name":"小王"})", bearer));
    QCOMPARE(r.body, fresh.body);
    // The older row still replays after the column came.
    r = s.f.call(keyed("POST", "/api/employee", "old-1", R"({"name":"别的"})", bearer));
    QCOMPARE(r.body, oldAnswer);
    QCOMPARE(counter.calls, 1);
}

void TestRetryKeys::answerWithoutHeadersKept_data()
{
    QTest::addColumn<QByteArray>("body"); // null: none at all
    QTest::newRow("a body, no headers") << QByteArray("SUCCESS");
    QTest::newRow("neither body nor headers") << QByteArray();
}

// An answer of a route without headers (or body) is kept with empty ones, and the write it
// answers stays.
void TestRetryKeys::answerWithoutHeadersKept()
{
    QFETCH(QByteArray, body);
    BackOffice s;
    QVERIFY(s.started);
    int calls = 0;
    ApiServer::setHandlerForTest(
        "POST", "/api/employee", [&calls, body](ApiRequest) -> QCoro::Task<ApiResponse> {
            ++calls;
            DBHelper::exec("INSERT INTO call_records (table_name, call_type, status) VALUES ('T', 'x', 'y')");
            ApiResponse bare;
            bare.body = body;
            co_return bare;
        });
    const QByteArray bearer = s.f.bearer();
    const HttpReply first = s.f.call(keyed("POST", "/api/employee", "bare-1", "{}", bearer));
    QCOMPARE(first.status, 200);
    QCOMPARE(first.body, body);
    QCOMPARE(countOf("SELECT COUNT(*) FROM call_records"), 1);
    QCOMPARE(countOf("SELECT COUNT(*) FROM idempotency_keys WHERE key = 'bare-1' AND headers = '' "
                     "AND length(body) = ?",
                 { body.size() }),
        1);
    const HttpReply again = s.f.call(keyed("POST", "/api/employee", "bare-1", "{}", bearer));
    QCOMPARE(again.status, 200);
    QCOMPARE(again.header("Idempotent-Replayed"), QByteArray("true"));
    QCOMPARE(again.body, body);
    QCOMPARE(calls, 1);
    QCOMPARE(countOf("SELECT COUNT(*) FROM call_records"), 1);
}

void TestRetryKeys::providerNoticeAppliedOnce_data()
{
    // The retry keys of the first and of the repeated notice; null: none sent.
    QTest::addColumn<QByteArray>("firstKey");
    QTest::addColumn<QByteArray>("secondKey");
    const QByteArray none;
    const QByteArray tooLong(200, 'k'); // not a valid key
    QTest::newRow("a key, then the same key") << QByteArray("pay-1") << QByteArray("pay-1");
    QTest::newRow("a key, then another") << QByteArray("pay-1") << QByteArray("pay-2");
    QTest::newRow("a key, then none") << QByteArray("pay-1") << none;
    QTest::newRow("none, then a key") << none << QByteArray("pay-1");
    QTest::newRow("a key that is not valid, twice") << tooLong << tooLong;
}

// The payment provider's signed notice is answered in the provider's form whatever retry key it
// carries, applied by the first and not again by a repeat: the order's state decides.
void TestRetryKeys::providerNoticeAppliedOnce()
{
    QFETCH(QByteArray, firstKey);
    QFETCH(QByteArray, secondKey);
    BackOffice s;
    QVERIFY(s.started);
    const QByteArray secret = "shop-callback-key";
    {
        QFile file(s.folder() + "/config/payment_callback_secret.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(secret);
    }
    const qint64 id
        = DBHelper::createOrder({ { "order_no", "OV1" }, { "table_id", 1 }, { "table_name", "A1" },
                                    { "total_amount", 100.0 }, { "final_amount", 100.0 } },
            { { { "dish_name", "水煮鱼" }, { "price", 100.0 }, { "quantity", 1 }, { "subtotal", 100.0 } } });
    const QByteArray body = R"({"out_trade_no":"OV1","trade_state":"SUCCESS","total_fee":100})";
    const QByteArray signature
        = QMessageAuthenticationCode::hash(body, secret, QCryptographicHash::Sha256).toHex();
    const auto notice = [&](const QByteArray& key) {
        Headers headers { { "Content-Type", "application/json" }, { "X-Payment-Signature", signature } };
        if (!key.isNull())
            headers.append({ "Idempotency-Key", key });
        return s.f.call(request("POST", "/api/payment/callback", headers, body));
    };
    const QByteArray success = R"({"code":"SUCCESS","message":"OK"})";
    const QString paid = "SELECT COUNT(*) FROM orders WHERE id = ? AND payment_status = '已支付'";
    const QString income = "SELECT COUNT(*) FROM cash_records WHERE type = '收入'";

    const HttpReply first = notice(firstKey);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.body, success);
    QVERIFY(!first.hasHeader("Content-Type"));
    QCOMPARE(countOf(paid, { id }), 1);
    QCOMPARE(countOf(income), 1);
    Clock::advance(60000);
    const QString before = DbFixture::dump();
    const HttpReply second = notice(secondKey);
    QCOMPARE(second.status, 200);
    QCOMPARE(second.body, success);
    QVERIFY(!second.hasHeader("Idempotent-Replayed"));
    QCOMPARE(DbFixture::dump(), before);
    QCOMPARE(countOf(income), 1);
}

void TestRetryKeys::keysOfAFileFromOutside_data()
{
    // Kept-answer rows the station did not write, as a restored or found file may hold them.
    QTest::addColumn<QList<qint64>>("rowids");
    QTest::addColumn<QVariant>("storedAt"); // ms before now; negative: in the future; or a text
    QTest::addColumn<bool>("beforeOpen"); // in the file when it was opened, or written after
    QTest::addColumn<int>("kept"); // how many of the station's newest keys still replay
    const qint64 largest = std::numeric_limits<qint64>::max();
    const QVariant century = -100LL * 365 * 24 * 3600 * 1000;
    QTest::newRow("an hour-old row at the largest row id")
        << QList<qint64> { largest } << QVariant(3600000LL) << false << 3;
    // Written behind the open's back, a row from the future holds its slot: no more.
    QTest::newRow("a row from the far future at the largest row id")
        << QList<qint64> { largest } << century << false << 2;
    // What the file brings counts as kept at the open at the latest: the station's keys outlive it.
    QTest::newRow("rows from the far future filling the limit")
        << QList<qint64> { 1000, 1001, 1002 } << century << true << 3;
    QTest::newRow("rows with a text for a time filling the limit")
        << QList<qint64> { 1000, 1001, 1002 } << QVariant("later") << true << 3;
}

// Old keys go by when the station kept them, not by a row id the file hands out: a row from
// outside takes at most its own slot and never makes a key just kept vanish.
void TestRetryKeys::keysOfAFileFromOutside()
{
    QFETCH(QList<qint64>, rowids);
    QFETCH(QVariant, storedAt);
    QFETCH(bool, beforeOpen);
    QFETCH(int, kept);
    BackOffice s;
    QVERIFY(s.started);
    const int limit = 3;
    ApiServer::setIdempotencyLimitsForTest(limit, 24LL * 3600 * 1000);
    DBHelper::exec(DbSideTables::idempotencyKeys());
    const QVariant stored = storedAt.typeId() == QMetaType::QString
        ? storedAt
        : QVariant(Clock::nowMs() - storedAt.toLongLong());
    for (const qint64 rowid : rowids)
        DBHelper::exec("INSERT INTO idempotency_keys (rowid, key, method, path, status, headers, body, "
                       "stored_at, digest) VALUES (?, ?, 'POST', '/api/employee', 200, '', '{}', ?, '')",
            { rowid, QString("outside-%1").arg(rowid), stored });
    if (beforeOpen) {
        DBHelper::closeDb();
        DBHelper::init();
    }
    DBHelper::addMember({ { "name", "张三" } });
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.call("POST", "/api/member/1/recharge", R"({"amount":100})", true, "127.0.0.1",
                      { { "Idempotency-Key", "topup-1" } })
                     .status,
            200);
    QCOMPARE(
        DBHelper::queryOne("SELECT balance FROM members WHERE id = 1").value("balance").toDouble(), 100.0);
    QCOMPARE(countOf("SELECT COUNT(*) FROM cash_records"), 1);

    // Past the limit the oldest of the station's keys go; each one kept replays at once.
    Counter counter;
    ApiServer::setHandlerForTest("POST", "/api/employee", counter.handler());
    const QByteArray bearer = s.f.bearer();
    const QList<QByteArray> keys { "k1", "k2", "k3", "k4" };
    for (const QByteArray& key : keys) {
        Clock::advance(1000);
        const HttpReply first = s.f.call(keyed("POST", "/api/employee", key, "{}", bearer));
        QCOMPARE(first.status, 200);
        const HttpReply again = s.f.call(keyed("POST", "/api/employee", key, "{}", bearer));
        QCOMPARE(again.header("Idempotent-Replayed"), QByteArray("true"));
    }
    QCOMPARE(counter.calls, keys.size());
    for (int i = keys.size() - kept; i < keys.size(); ++i)
        QCOMPARE(
            s.f.call(keyed("POST", "/api/employee", keys[i], "{}", bearer)).header("Idempotent-Replayed"),
            QByteArray("true"));
    QCOMPARE(counter.calls, keys.size());
    const QByteArray dropped = keys[keys.size() - kept - 1];
    QVERIFY(
        !s.f.call(keyed("POST", "/api/employee", dropped, "{}", bearer)).hasHeader("Idempotent-Replayed"));
    QCOMPARE(counter.calls, keys.size() + 1);
}

QTEST_GUILESS_MAIN(TestRetryKeys)
#include "tst_retry_keys.moc"
