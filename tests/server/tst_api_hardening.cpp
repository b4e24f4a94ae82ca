// The server under hostile callers: answers that are not read, bodies refused from the head,
// per-route limits, connections and streams per address, the descriptor limit, a database
// locked by another program, clock steps.

#include "server_fixture.h"

#include "../data/db_fixture.h"
#include "core/data/db_helper.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <sys/resource.h>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{
const QByteArray kJson = "application/json";

// Takes the place of a route's handler and answers with body. The lambda holds this, so the
// Counter must stay alive and in place while requests can still reach the route; body is read at
// each call, not when handler() is made.
struct Counter {
    int calls = 0;
    QByteArray body;
    ApiServer::Handler handler()
    {
        return [this](ApiRequest) -> QCoro::Task<ApiResponse> {
            ++calls;
            co_return ApiResponse::bytes(body, "text/plain");
        };
    }
};

// A request head with the given body length; the body itself is not part of it.
QByteArray head(const QByteArray& method, const QByteArray& path, const Headers& headers, qint64 length)
{
    // request() would derive the length from a body and send both. Here the length is announced
    // alone, so a test can see what the server does before any body exists: 16 MiB gives
    // "Content-Length: 16777216" and then the blank line.
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    return out + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

// Serves the loop for a while (no assertion on time: only lets the server work).
void serve(int ms)
{
    // The server runs in this thread, so a plain sleep would halt it too; it works while
    // processEvents runs, here in slices of up to 5 ms.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
} // namespace

// The tests set small limits so that a few connections or bytes reach them. One runs the server as
// a separate process, because the limit it needs holds for a whole process. Callers are told apart
// by their loopback address, 127.0.0.x, which RawClient binds before connecting. The _data slots
// supply the rows for the tests of the same name.
class TestApiHardening : public QObject
{
    Q_OBJECT

private slots:
    void unreadAnswersStopReading();
    void undrainedOutputIsDropped();
    void refusedFromTheHead_data();
    void refusedFromTheHead();
    void bodyLimitsPerRoute_data();
    void bodyLimitsPerRoute();
    void connectionsPerAddress();
    void descriptorLimitRaisedAtStart();
    void acceptResumesAfterDescriptorsRunOut();
    void streamsPerAddressAndStationReserve();
    void lockedDatabaseAnswersBusy();
    void clockSteppedBackDoesNotExtendBlocks();
};

void TestApiHardening::unreadAnswersStopReading()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setConnectionLimitsForTest(64, 64 * 1024);
    Counter counter;
    // One answer is four times the 64 KiB set above, and all 200 come to 50 MiB, far more than
    // socket buffers usually take. So the answers do pile up on the server's side.
    counter.body = QByteArray(256 * 1024, 'x');
    ApiServer::setHandlerForTest("GET", "/api/menu", counter.handler());
    RawClient client(f.port);
    client.socket.setReadBufferSize(1); // reads nothing more: the answers stay with the server
    QByteArray burst;
    for (int i = 0; i < 200; ++i)
        burst += request("GET", "/api/menu");
    client.send(burst);
    serve(1500);
    // The server stopped taking requests while its answers were not read...
    QVERIFY2(counter.calls < 200, qPrintable(QString::number(counter.calls)));
    // ...and takes them again as they drain.
    client.socket.setReadBufferSize(0);
    int answers = 0;
    while (answers < 200) {
        // Reading drains the answers and runs the server, so the requests it had left waiting get
        // their turn. Any other status, including 0 from a read that timed out, ends the loop, and
        // the count then shows how far it got.
        const HttpReply r = client.read();
        if (r.status != 200)
            break;
        ++answers;
    }
    QCOMPARE(answers, 200);
    QCOMPARE(counter.calls, 200);
}

void TestApiHardening::undrainedOutputIsDropped()
{
    ServerFixture f;
    QVERIFY(f.start());
    // The second value, 500 ms, is the idle time that counts here; serve(2000) below waits four
    // times as long. Three answers of 8 MiB make 24 MiB, too much to slip into the socket buffers
    // before the cut-off.
    ApiServer::setTimeoutsForTest(5000, 500);
    Counter counter;
    counter.body = QByteArray(8 * 1024 * 1024, 'x');
    ApiServer::setHandlerForTest("GET", "/api/menu", counter.handler());
    RawClient client(f.port);
    client.socket.setReadBufferSize(1);
    client.send(request("GET", "/api/menu") + request("GET", "/api/menu") + request("GET", "/api/menu"));
    // A peer that does not read for longer than the idle time is cut off, its answers dropped:
    // when it reads at last, far less than the three answers arrive and the connection ends.
    serve(2000);
    client.socket.setReadBufferSize(0);
    qint64 received = 0;
    QDeadlineTimer deadline(RawClient::kAnswerWaitMs);
    while (client.socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.socket.waitForReadyRead(5);
        received += client.socket.readAll().size();
    }
    received += client.socket.readAll().size();
    QVERIFY(client.socket.state() != QAbstractSocket::ConnectedState);
    QVERIFY2(received < 3 * counter.body.size(), qPrintable(QString::number(received)));
    QCOMPARE(f.call(request("GET", "/api/health")).status, 200);
}

void TestApiHardening::refusedFromTheHead_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("auth"); // "T" = the admin token
    QTest::addColumn<int>("status");
    QTest::newRow("unknown path") << QByteArray("POST") << QByteArray("/api/nowhere") << QByteArray("T")
                                  << 404;
    QTest::newRow("wrong method") << QByteArray("PUT") << QByteArray("/api/menu") << QByteArray("T") << 405;
    QTest::newRow("admin route, no token")
        << QByteArray("POST") << QByteArray("/api/employee") << QByteArray() << 401;
    QTest::newRow("admin route, wrong token")
        << QByteArray("POST") << QByteArray("/api/employee") << QByteArray("Bearer nope") << 403;
    // With the token the same path gives 404, without it 401: the token is asked for before the
    // server says whether a path exists.
    QTest::newRow("unknown path, no token")
        << QByteArray("POST") << QByteArray("/api/nowhere") << QByteArray() << 401;
}

void TestApiHardening::refusedFromTheHead()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, auth);
    QFETCH(int, status);
    ServerFixture f;
    QVERIFY(f.start());
    Headers headers { { "Content-Type", kJson } };
    // The token is known once the server has started, after the rows were made, so "T" is swapped
    // for it here. An empty value leaves the header out, which is a different case from a wrong
    // one: 401 against 403.
    if (!auth.isEmpty())
        headers.append({ "Authorization", auth == "T" ? f.bearer() : auth });
    // Only the head is sent: the answer comes without waiting for 16 MiB, and the connection
    // closes, its body never read.
    RawClient client(f.port);
    client.send(head(method, path, headers, 16LL * 1024 * 1024));
    const HttpReply r = client.read();
    QCOMPARE(r.status, status);
    // The announced 16 MiB are still to come on this connection. Kept open, it would have to take
    // them in or read them as the next request, so the refusal ends it.
    QCOMPARE(r.header("Connection"), QByteArray("close"));
    QVERIFY(client.waitClosed());
}

void TestApiHardening::bodyLimitsPerRoute_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("tooLarge");
    const qint64 kib = 1024;
    QTest::newRow("phone order at 64 KiB") << QByteArray("/api/order") << false << 64 * kib << false;
    // Sizes sit at a limit or one byte over it: 65536 bytes pass from a phone and 65537 do not.
    // The next row sends the same 65537 to the same path with the admin token, for which a higher
    // limit holds.
    QTest::newRow("phone order over 64 KiB") << QByteArray("/api/order") << false << 64 * kib + 1 << true;
    QTest::newRow("station order over 64 KiB") << QByteArray("/api/order") << true << 64 * kib + 1 << false;
    QTest::newRow("admin route at 1 MiB") << QByteArray("/api/employee") << true << 1024 * kib << false;
    QTest::newRow("admin route over 1 MiB") << QByteArray("/api/employee") << true << 1024 * kib + 1 << true;
    QTest::newRow("picture upload over 1 MiB")
        << QByteArray("/api/dish/image") << true << 1024 * kib + 1 << false;
    QTest::newRow("picture upload over 16 MiB")
        << QByteArray("/api/dish/image") << true << 16 * 1024 * kib + 1 << true;
}

void TestApiHardening::bodyLimitsPerRoute()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, admin);
    QFETCH(qint64, size);
    QFETCH(bool, tooLarge);
    ServerFixture f;
    QVERIFY(f.start());
    Counter counter;
    // Replaces the route's own handler so that the answer depends on the size alone: a body of
    // spaces gives 200 once its length is accepted.
    ApiServer::setHandlerForTest("POST", QString::fromLatin1(path), counter.handler());
    Headers headers { { "Content-Type", kJson } };
    if (admin)
        headers.append({ "Authorization", f.bearer() });
    RawClient client(f.port);
    client.send(head("POST", path, headers, size));
    if (tooLarge) {
        const HttpReply r = client.read();
        QCOMPARE(r.status, 413);
        QVERIFY(client.waitClosed());
        return;
    }
    client.send(QByteArray(size, ' '));
    QCOMPARE(client.read().status, 200);
    QCOMPARE(counter.calls, 1);
}

void TestApiHardening::connectionsPerAddress()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setConnectionLimitsForTest(3, 1024 * 1024);
    const QString from = QStringLiteral("127.0.0.5");
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(f.port, from));
        QVERIFY(held.back()->connected);
    }
    // The kernel completes a connection before the server accepts it, so connected being true does
    // not yet mean counted. Running the loop lets the server take in the three before the fourth
    // arrives.
    serve(100);
    RawClient fourth(f.port, from);
    const HttpReply r = fourth.read();
    QCOMPARE(r.status, 503);
    QCOMPARE(QJsonDocument::fromJson(r.body).object().value("message").toString(),
        QStringLiteral("连接数过多，请稍后重试"));
    QVERIFY(fourth.waitClosed());
    // Other addresses are served, and so is this one once a connection ends.
    QCOMPARE(f.call(request("GET", "/api/health"), QStringLiteral("127.0.0.6")).status, 200);
    held.pop_back();
    serve(100);
    QCOMPARE(f.call(request("GET", "/api/health"), from).status, 200);
}

void TestApiHardening::descriptorLimitRaisedAtStart()
{
    rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 256)
        QSKIP("hard limit of open files too low to lower the soft one");
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ServerFixture f;
    QVERIFY(f.start());
    rlimit after {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &after), 0);
    ::setrlimit(RLIMIT_NOFILE, &before);
    // Checked after the old limits are back, because a failing QCOMPARE leaves the function at
    // once and the later tests would run with changed limits.
    QCOMPARE(after.rlim_cur, before.rlim_max);
}

void TestApiHardening::acceptResumesAfterDescriptorsRunOut()
{
    // The station runs with 64 descriptors; 80 idle connections exhaust them. Once some end,
    // the station takes new connections again (before, it stopped accepting for good).
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit not installed");
    QTemporaryDir dir;
    QProcess station;
    // Soft and hard limit are both 64, so the raise at start has no room and the descriptors do
    // run out. A separate process keeps the limit off the test, which needs 80 sockets itself.
    station.start(prlimit,
        { QStringLiteral("--nofile=64:64"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/station_fixture"), dir.path() });
    QVERIFY(station.waitForStarted());
    quint16 port = 0;
    QDeadlineTimer deadline(RawClient::kAnswerWaitMs);
    while (!port && !deadline.hasExpired()) {
        station.waitForReadyRead(50);
        while (station.canReadLine()) {
            const QByteArray line = station.readLine().trimmed();
            if (line.startsWith("port="))
                port = line.mid(5).toUShort();
        }
    }
    QVERIFY(port > 0);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 80; ++i)
        idle.push_back(std::make_unique<RawClient>(port, QStringLiteral("127.0.0.%1").arg(10 + i % 4)));
    serve(500);
    idle.clear();
    serve(500);
    RawClient late(port);
    late.send(request("GET", "/api/health"));
    QCOMPARE(late.read().status, 200);
    station.write("quit\n");
    station.waitForFinished(RawClient::kAnswerWaitMs);
}

void TestApiHardening::streamsPerAddressAndStationReserve()
{
    ServerFixture f;
    ApiServer::setMaxEventClientsForTest(8); // six for callers without the admin token
    ApiServer::setEventClientsPerAddressForTest(2);
    QVERIFY(f.start());
    std::vector<std::unique_ptr<RawClient>> streams;
    // A stream's head has no Content-Length, so read() returns at its blank line and leaves the
    // chunks in the buffer. The client is moved into streams to keep the connection open; dropping
    // it would free a slot that the later calls expect to be taken.
    const auto open = [&](const QString& from, bool admin) {
        auto c = std::make_unique<RawClient>(f.port, from);
        Headers h;
        if (admin)
            h.append({ "Authorization", f.bearer() });
        c->send(request("GET", "/api/events", h));
        const HttpReply r = c->read();
        streams.push_back(std::move(c));
        return r.status;
    };
    QCOMPARE(open("127.0.0.21", false), 200);
    QCOMPARE(open("127.0.0.21", false), 200);
    QCOMPARE(open("127.0.0.21", false), 503); // two per address
    QCOMPARE(open("127.0.0.21", true), 200); // a station is not held to it
    QCOMPARE(open("127.0.0.22", false), 200);
    QCOMPARE(open("127.0.0.23", false), 200);
    QCOMPARE(open("127.0.0.24", false), 200);
    // One of these six is the station's stream from .21, so the limit for callers without the
    // token looks at the total of open streams: 8 less a quarter is 6, and the next such caller is
    // refused although just five of its kind are connected. The two stations after it bring the
    // total to 8.
    QCOMPARE(ApiServer::eventClientCount(), 6);
    QCOMPARE(open("127.0.0.25", false), 503); // the last quarter is kept for stations
    QCOMPARE(open("127.0.0.25", true), 200);
    QCOMPARE(open("127.0.0.26", true), 200);
    QCOMPARE(open("127.0.0.26", true), 503); // all slots taken
}

void TestApiHardening::lockedDatabaseAnswersBusy()
{
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (cli.isEmpty())
        QSKIP("sqlite3 command-line shell not installed");
    ServerFixture f;
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5)));
    DBHelper::init();
    DBHelper::startShift(1, QStringLiteral("管理员"));
    ApiServer::setRateLimitForTest(0);
    QVERIFY(f.start());
    const QByteArray body = R"({"table_id":1,"items":[{"dish_id":1,"quantity":1}]})";
    const Headers headers { { "Content-Type", kJson }, { "Authorization", f.bearer() } };

    // Another program holds the write lock.
    QProcess other;
    other.start(cli, { DBHelper::dbPath() });
    QVERIFY(other.waitForStarted());
    // BEGIN IMMEDIATE takes SQLite's write lock at once, and the shell prints "locked" after the
    // insert has run. Waiting for that word makes sure the lock is held before the first order.
    other.write(
        "BEGIN IMMEDIATE;\nINSERT INTO call_records (table_name) VALUES ('held');\nSELECT 'locked';\n");
    QVERIFY(other.waitForReadyRead(RawClient::kAnswerWaitMs));
    QCOMPARE(other.readAll().trimmed(), QByteArray("locked"));

    const QString before = DbFixture::dump();
    HttpReply r = f.call(request("POST", "/api/order", headers, body));
    QCOMPARE(r.status, 503);
    QCOMPARE(r.header("Retry-After"), QByteArray("1"));
    QCOMPARE(QJsonDocument::fromJson(r.body).object().value("message").toString(),
        QStringLiteral("系统繁忙，请稍后重试"));
    // The same with a retry key: the key is not kept with the refusal.
    r = f.call(request("POST", "/api/order", headers + Headers { { "Idempotency-Key", "busy-1" } }, body));
    QCOMPARE(r.status, 503);
    // Screens get the same message from the data layer.
    try {
        DBHelper::createCallRecord({ { QStringLiteral("table_name"), QStringLiteral("x") } });
        QFAIL("the write should have been refused");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("系统繁忙，请稍后重试"));
    }
    // Reads go on meanwhile.
    QCOMPARE(f.call(request("GET", "/api/menu")).status, 200);
    QCOMPARE(DbFixture::dump(), before);

    other.write("ROLLBACK;\n.quit\n");
    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(RawClient::kAnswerWaitMs));
    r = f.call(request("POST", "/api/order", headers + Headers { { "Idempotency-Key", "busy-1" } }, body));
    QCOMPARE(r.status, 200);
    // This was the third post of the order and the second with this key. Had the 503 been stored
    // under busy-1, it would come back here marked as replayed; instead the order is carried out,
    // and the count below is one.
    QVERIFY(!r.hasHeader("Idempotent-Replayed"));
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toInt(), 1);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM call_records")).toInt(), 0);
    DBHelper::closeDb();
}

void TestApiHardening::clockSteppedBackDoesNotExtendBlocks()
{
    ServerFixture f;
    QVERIFY(f.start());
    Clock::setNow(QDateTime::currentDateTime());
    ApiServer::setRateLimitForTest(2);
    const QString from = QStringLiteral("127.0.0.31");
    QCOMPARE(f.call(request("GET", "/api/health"), from).status, 200);
    QCOMPARE(f.call(request("GET", "/api/health"), from).status, 200);
    QCOMPARE(f.call(request("GET", "/api/health"), from).status, 429);
    // Five wrong secrets lock the admin login out.
    const QByteArray wrong = R"({"secret":"wrong"})";
    // Switches off the per-request limit, which would answer 429 before five logins are through;
    // the 429 on the sixth try then comes from the login lock.
    ApiServer::setRateLimitForTest(0);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.call(request("POST", "/api/admin/login", {}, wrong), from).status, 401);
    QCOMPARE(f.call(request("POST", "/api/admin/login", {}, wrong), from).status, 429);
    ApiServer::setRateLimitForTest(2);

    // The wall clock is set back an hour; the windows end when their time has passed.
    Clock::setNow(Clock::now().addSecs(-3600));
    // This is 1 ms more than a minute, while the wall clock still stands 58 min 59.999 s before
    // the time of the block. A window measured on wall time would thus hold for almost another
    // hour.
    Clock::advance(60001);
    QCOMPARE(f.call(request("GET", "/api/health"), from).status, 200);
    ApiServer::setRateLimitForTest(0);
    Clock::advance(15 * 60 * 1000);
    QCOMPARE(f.call(request("POST", "/api/admin/login", {}, wrong), from).status, 401);
}

QTEST_GUILESS_MAIN(TestApiHardening)
#include "tst_api_hardening.moc"
