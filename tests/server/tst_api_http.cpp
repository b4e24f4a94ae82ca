// The HTTP layer under the server: junk, limits, time-outs, keep-alive and pipelining.

#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace
{
const QByteArray k413 = R"({"code":-1,"message":"请求体过大"})";
const QByteArray k431 = R"({"code":-1,"message":"请求头过大"})";

const QString kSenderAddress = QStringLiteral("127.0.0.7");

// A client as simple HTTP libraries are: it sends its whole request without looking for an
// answer, and only then reads. On its own thread with plain blocking sockets, so the server's
// loop runs meanwhile and a reset shows as it would to such a client.
struct Sender {
    std::atomic<bool> done { false };
    bool sentAll = false;
    QByteArray statusLine;

    // From 127.0.0.7 (kSenderAddress).
    void run(quint16 port, const QByteArray& bytes)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval wait { 10, 0 }; // a server that never answers fails the test, it does not hang it
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        // A send buffer of a common size, not loopback's: the body is still being sent when
        // the answer comes.
        const int sendBuffer = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7f000007);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
            && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            qsizetype sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n
                    = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            sentAll = sent == bytes.size();
            QByteArray got;
            char buffer[4096];
            while (!got.contains("\r\n")) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                got.append(buffer, n);
            }
            statusLine = got.left(got.indexOf("\r\n"));
        }
        if (fd >= 0)
            ::close(fd);
        done = true;
    }
};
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
    void earlyRefusalReachesSender_data();
    void earlyRefusalReachesSender();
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

// Refused from its head while a large body is still coming (a picture upload with an expired
// token): the body is read and dropped before the connection closes, so the sender gets its
// status instead of a reset, every time.
void TestApiHttp::earlyRefusalReachesSender_data()
{
    QTest::addColumn<QByteArray>("head"); // "TOKEN" stands for a valid admin token
    QTest::addColumn<bool>("full"); // the address already holds all the connections it may
    QTest::addColumn<int>("status");
    const QByteArray picture = "Content-Type: image/jpeg\r\n";
    QTest::newRow("no token") << "POST /api/dish/image HTTP/1.1\r\nHost: 127.0.0.1\r\n" + picture << false
                              << 401;
    QTest::newRow("stale token") << "POST /api/dish/image HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Authorization: Bearer expired0token\r\n"
            + picture << false << 403;
    QTest::newRow("no route") << QByteArray("POST /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Authorization: Bearer TOKEN\r\n")
                              << false << 404;
    QTest::newRow("wrong method") << QByteArray("DELETE /api/menu HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Authorization: Bearer TOKEN\r\n")
                                  << false << 405;
    QTest::newRow("not JSON") << "POST /api/employee HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Authorization: Bearer TOKEN\r\n"
            + picture << false << 415;
    QTest::newRow("foreign host") << "POST /api/dish/image HTTP/1.1\r\nHost: pos.example\r\n" + picture
                                  << false << 421;
    QTest::newRow("too many connections")
        << "POST /api/dish/image HTTP/1.1\r\nHost: 127.0.0.1\r\n" + picture << true << 503;
}

void TestApiHttp::earlyRefusalReachesSender()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, full);
    QFETCH(int, status);
    ServerFixture f;
    QVERIFY(f.start());
    std::unique_ptr<RawClient> held;
    if (full) {
        ApiServer::setConnectionLimitsForTest(1, 1024 * 1024);
        held = std::make_unique<RawClient>(f.port, kSenderAddress);
        QVERIFY(held->connected);
        held->send(request("GET", "/api/health"));
        QCOMPARE(held->read().status, 200); // taken: the address is at its limit now
    }
    const QByteArray body(3 * 1024 * 1024, 'x');
    const QByteArray bytes = QByteArray(head).replace("TOKEN", f.token())
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray expected = "HTTP/1.1 " + QByteArray::number(status) + ' ';
    for (int round = 0; round < 5; ++round) {
        Sender sender;
        std::thread client([&] { sender.run(f.port, bytes); });
        QTRY_VERIFY_WITH_TIMEOUT(sender.done.load(), 30000);
        client.join();
        QVERIFY2(sender.sentAll, qPrintable(QStringLiteral("round %1: the body was cut off").arg(round)));
        QVERIFY2(sender.statusLine.startsWith(expected),
            qPrintable(
                QStringLiteral("round %1: %2").arg(round).arg(QString::fromLatin1(sender.statusLine))));
    }
    held.reset();
    QTRY_COMPARE(f.call(request("GET", "/api/health")).status, 200);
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
    const HttpReply r = client.read(20000);
    QCOMPARE(r.status, 408);
    QCOMPARE(r.body, QByteArray(R"({"code":-1,"message":"请求超时"})"));
    QVERIFY(client.waitClosed());
    // A body that stops short gets the same.
    RawClient partial(f.port);
    partial.send(
        "POST /api/order HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\"");
    QCOMPARE(partial.read(20000).status, 408);
}

void TestApiHttp::idleKeepAliveCloses()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setTimeoutsForTest(5000, 1000);
    RawClient client(f.port);
    client.send(request("GET", "/api/health"));
    QCOMPARE(client.read().status, 200);
    // Kept open after the answer: the next request on it is answered.
    client.send(request("GET", "/api/health"));
    QCOMPARE(client.read().status, 200);
    QVERIFY(client.socket.state() == QAbstractSocket::ConnectedState);
    // Then, idle, it is closed.
    QVERIFY(client.waitClosed(20000));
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
