// The HTTP layer under the server: junk, limits, time-outs, keep-alive and pipelining.

#include "server_fixture.h"

namespace
{
const QByteArray k413 = R"({"code":-1,"message":"请求体过大"})";
const QByteArray k431 = R"({"code":-1,"message":"请求头过大"})";
} // namespace

class TestApiHttp : public QObject
{
    Q_OBJECT

private slots:
    void badInputCloses_data();
    void badInputCloses();
    void bodyAtTheLimit();
    void oversizedBodyAlreadySent();
    void oversizedBodyStillSending();
    void slowSenderGets408();
    void idleKeepAliveCloses();
    void keepAliveRules_data();
    void keepAliveRules();
    void pipelinedRequestsInOrder();
    void expectContinue();
};

void TestApiHttp::badInputCloses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("junk bytes") << QByteArray("\x16\x03\x01\x02\x00\x01", 6) << 400
                                << QByteArray("Bad Request");
    QTest::newRow("two-part request line")
        << QByteArray("GET /api/health\r\n\r\n") << 400 << QByteArray("Bad Request");
    QTest::newRow("unknown version") << QByteArray("GET /api/health HTTP/2.0\r\n\r\n") << 400
                                     << QByteArray("Bad Request");
    QTest::newRow("header without colon")
        << QByteArray("GET /api/health HTTP/1.1\r\nHost\r\n\r\n") << 400 << QByteArray("Bad Request");
    QTest::newRow("control byte in target")
        << QByteArray("GET /api/he\x01lth HTTP/1.1\r\n\r\n") << 400 << QByteArray("Bad Request");
    QTest::newRow("bad content length")
        << QByteArray("POST /api/order HTTP/1.1\r\nContent-Length: 12x\r\n\r\n") << 400
        << QByteArray("Bad Request");
    QTest::newRow("conflicting content lengths")
        << QByteArray("POST /api/order HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}") << 400
        << QByteArray("Bad Request");
    QTest::newRow("declared body over 16 MiB, nothing sent") << QByteArray(
        "POST /api/order HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 17825792\r\n\r\n")
                                                             << 413 << k413;
    QTest::newRow("header block over 16 KiB")
        << QByteArray("GET /api/health HTTP/1.1\r\nX-Pad: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n") << 431
        << k431;
    QTest::newRow("header block over 16 KiB, unfinished")
        << QByteArray("GET /api/health HTTP/1.1\r\nX-Pad: " + QByteArray(17 * 1024, 'a')) << 431 << k431;
    // Junk is answered as soon as it can be told from a request, not after a time-out.
    QTest::newRow("request line that is not one, head unfinished")
        << QByteArray("GET /a\r\nHost: x\r\n") << 400 << QByteArray("Bad Request");
    QTest::newRow("control byte in the target, line unfinished")
        << QByteArray("GET /api/he\x01lth") << 400 << QByteArray("Bad Request");
    QTest::newRow("junk longer than the header limit")
        << QByteArray(17 * 1024, '\x16') << 400 << QByteArray("Bad Request");
    QTest::newRow("junk after an answered request")
        << QByteArray("GET /api/nothing HTTP/1.1\r\nConnection: keep-alive\r\n\r\n\x16\x03\x01") << 401
        << QByteArray(R"({"code":-1,"message":"需要管理员权限"})");
    // A line end without its CR is refused at once, wherever it stands in the head.
    QTest::newRow("bare LF after the request line")
        << QByteArray("GET /api/health HTTP/1.1\nHost: 127.0.0.1\n\n") << 400 << QByteArray("Bad Request");
    QTest::newRow("bare LF after a header line")
        << QByteArray("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\nX-A: b\r\n\r\n") << 400
        << QByteArray("Bad Request");
    QTest::newRow("bare LF ending the head")
        << QByteArray("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\n") << 400
        << QByteArray("Bad Request");
    QTest::newRow("chunked request body")
        << QByteArray("POST /api/order HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << 501
        << QByteArray("Not Implemented");
}

void TestApiHttp::badInputCloses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    ServerFixture f;
    QVERIFY(f.start());
    RawClient client(f.port);
    client.send(bytes);
    HttpReply r = client.read();
    if (r.status == 401) {
        // The request before the junk is answered and keeps the connection; the junk closes it.
        QCOMPARE(r.body, body);
        r = client.read();
        QCOMPARE(r.status, 400);
        QCOMPARE(r.body, QByteArray("Bad Request"));
    } else {
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
    }
    QCOMPARE(r.header("Connection"), QByteArray("close"));
    QVERIFY(client.waitClosed());
    // The server itself goes on.
    QCOMPARE(f.call(request("GET", "/api/health")).status, 200);
}

void TestApiHttp::bodyAtTheLimit()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setLimitsForTest(1000, 16 * 1024);
    int seen = -1;
    ApiServer::setHandlerForTest("POST", "/api/order", [&seen](ApiRequest r) -> QCoro::Task<ApiResponse> {
        seen = static_cast<int>(r.body.size());
        co_return ApiServer::successResponse();
    });
    const QList<std::pair<QByteArray, QByteArray>> json { { "Content-Type", "application/json" } };
    QCOMPARE(f.call(request("POST", "/api/order", json, QByteArray(1000, ' '))).status, 200);
    QCOMPARE(seen, 1000);
    RawClient client(f.port);
    client.send(request("POST", "/api/order", json, QByteArray(1001, ' ')));
    QCOMPARE(client.read().status, 413);
    QVERIFY(client.waitClosed());
}

void TestApiHttp::oversizedBodyAlreadySent()
{
    // A sender that does not wait for an answer still reads the 413: its body is drained,
    // not answered with a reset.
    ServerFixture f;
    QVERIFY(f.start());
    RawClient client(f.port);
    client.send(
        "POST /api/order HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 17825792\r\n\r\n"
        + QByteArray(512 * 1024, ' '));
    QTest::qWait(200);
    client.send(QByteArray(512 * 1024, ' '));
    const HttpReply r = client.read();
    QCOMPARE(r.status, 413);
    QVERIFY(client.waitClosed());
}

void TestApiHttp::oversizedBodyStillSending()
{
    // A client that pushes its whole body without reading: the 413 reaches it, and the
    // connection closes once the body has been read and dropped.
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setLimitsForTest(1000, 16 * 1024);
    RawClient client(f.port);
    const qint64 length = 8LL * 1024 * 1024;
    client.socket.write("POST /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: "
        + QByteArray::number(length) + "\r\n\r\n");
    const QByteArray piece(64 * 1024, ' ');
    for (qint64 sent = 0; sent < length; sent += piece.size())
        client.socket.write(piece);
    const HttpReply r = client.read(5000);
    QCOMPARE(r.status, 413);
    QCOMPARE(r.body, k413);
    QCOMPARE(r.header("Connection"), QByteArray("close"));
    QVERIFY(client.waitClosed());
}

void TestApiHttp::slowSenderGets408()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setTimeoutsForTest(300, 5000);
    RawClient client(f.port);
    // A head sent in pieces, never finished: the time counts from the first byte.
    client.send("GET /api/heal");
    QTest::qWait(150);
    client.send("th HTTP/1.1\r\n");
    QElapsedTimer timer;
    timer.start();
    const HttpReply r = client.read(3000);
    QCOMPARE(r.status, 408);
    QCOMPARE(r.body, QByteArray(R"({"code":-1,"message":"请求超时"})"));
    QVERIFY(client.waitClosed());
    // A body that stops short gets the same.
    RawClient partial(f.port);
    partial.send(
        "POST /api/order HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\"");
    QCOMPARE(partial.read(3000).status, 408);
}

void TestApiHttp::idleKeepAliveCloses()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setTimeoutsForTest(5000, 1000);
    RawClient client(f.port);
    client.send(request("GET", "/api/health"));
    QCOMPARE(client.read().status, 200);
    QTest::qWait(200);
    QVERIFY(client.socket.state() == QAbstractSocket::ConnectedState);
    QVERIFY(client.waitClosed(3000));
}

void TestApiHttp::keepAliveRules_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("stays");
    QTest::newRow("HTTP/1.1 default") << QByteArray("GET /api/health HTTP/1.1\r\n\r\n") << true;
    QTest::newRow("HTTP/1.1 Connection: close")
        << QByteArray("GET /api/health HTTP/1.1\r\nConnection: close\r\n\r\n") << false;
    QTest::newRow("HTTP/1.0 default") << QByteArray("GET /api/health HTTP/1.0\r\n\r\n") << false;
    QTest::newRow("HTTP/1.0 keep-alive")
        << QByteArray("GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << true;
}

void TestApiHttp::keepAliveRules()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, stays);
    ServerFixture f;
    QVERIFY(f.start());
    RawClient client(f.port);
    client.send(head);
    const HttpReply r = client.read();
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Connection") == "close", !stays);
    if (stays) {
        client.send(head);
        QCOMPARE(client.read().status, 200);
    } else {
        QVERIFY(client.waitClosed());
    }
}

void TestApiHttp::pipelinedRequestsInOrder()
{
    ServerFixture f;
    QVERIFY(f.start());
    RawClient client(f.port);
    client.send(request("GET", "/api/health") + request("GET", "/api/nothing-here")
        + request("OPTIONS", "/api/menu"));
    QCOMPARE(client.read().status, 200);
    QCOMPARE(client.read().status, 401);
    const HttpReply third = client.read();
    QCOMPARE(third.status, 200);
    QVERIFY(third.body.isEmpty());
}

void TestApiHttp::expectContinue()
{
    ServerFixture f;
    QVERIFY(f.start());
    RawClient client(f.port);
    client.send("POST /api/admin/login HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 24\r\n\r\n");
    QCOMPARE(client.readRaw(25), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    client.send(R"({"secret":"marlowe8316"})");
    QCOMPARE(client.read().status, 200);
}

QTEST_GUILESS_MAIN(TestApiHttp)
#include "tst_api_http.moc"
