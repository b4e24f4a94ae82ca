// The HTTP layer under the server: junk, limits, time-outs, keep-alive and pipelining.

#include "server_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const QByteArray k413 = R"({"code":-1,"message":"请求体过大"})";
const QByteArray k431 = R"({"code":-1,"message":"请求头过大"})";

const QString kSenderAddress = QStringLiteral("127.0.0.7");

// Serves the loop for a while (no assertion on time: only lets the server work).
void serve(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A client as simple HTTP libraries are: it sends its whole request without looking for an
// answer, and only then reads. A plain socket that never blocks, driven on the server's own
// thread, so that the server's end of the connection (FIN) and a reset are told apart.
class Peer
{
public:
    explicit Peer(quint16 port, quint32 from = 0x7f000007) // 127.0.0.7 (kSenderAddress)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A send buffer of a common size, not loopback's: the body is still being sent when
        // the answer comes.
        const int sendBuffer = 64 * 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake with a listening socket on its own.
        m_connected = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
            && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return m_connected; }

    // Sends all of `bytes`, serving the loop while the server has not taken them yet. False
    // when the connection was reset or closed on it.
    bool send(const QByteArray& bytes)
    {
        QDeadlineTimer deadline(RawClient::kAnswerWaitMs);
        qsizetype sent = 0;
        while (sent < bytes.size() && !deadline.hasExpired()) {
            const ssize_t n = ::send(
                m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return sent == bytes.size();
    }

    // Reads until the server ends its sending: true for an orderly end, false for a reset.
    bool readToEnd()
    {
        QDeadlineTimer deadline(RawClient::kAnswerWaitMs);
        char buffer[4096];
        while (!deadline.hasExpired()) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, n);
            else if (n == 0)
                return true;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            else
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return false;
    }

    // Whether the server dropped the connection: what is sent on meets a reset.
    bool cutOff()
    {
        QDeadlineTimer deadline(RawClient::kAnswerWaitMs);
        while (!deadline.hasExpired()) {
            if (!send(QByteArray(1024, 'x')))
                return true;
            serve(20);
        }
        return false;
    }

    // Whether the server still reads what is sent: a closed side would answer the first
    // piece with a reset, and the second would fail.
    bool stillRead()
    {
        const bool first = send(QByteArray(1024, 'x'));
        serve(50);
        return first && send(QByteArray(1024, 'x'));
    }

    QByteArray got;

private:
    int m_fd = -1;
    bool m_connected = false;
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
    void drainsCountPerAddress();
    void drainEndsAtTheRequestTimeLimit();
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
    // A client that pushes its whole body without reading: the 413 (over a phone order's
    // 64 KiB) reaches it, and the connection closes.
    ServerFixture f;
    QVERIFY(f.start());
    RawClient client(f.port);
    const qint64 length = 8LL * 1024 * 1024;
    client.socket.write("POST /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: "
        + QByteArray::number(length) + "\r\n\r\n");
    const QByteArray piece(64 * 1024, ' ');
    for (qint64 sent = 0; sent < length; sent += piece.size())
        client.socket.write(piece);
    const HttpReply r = client.read();
    QCOMPARE(r.status, 413);
    QCOMPARE(r.body, k413);
    QCOMPARE(r.header("Connection"), QByteArray("close"));
    QVERIFY(client.waitClosed(RawClient::kAnswerWaitMs));
}

// Refused from its head while a large body is still coming slowly (a phone order or a
// picture on a weak link, with an expired token): the sender reads its refusal once it has
// sent everything, however long that took, and the end after it, never a reset.
void TestApiHttp::earlyRefusalReachesSender_data()
{
    QTest::addColumn<QByteArray>("head"); // "TOKEN" stands for a valid admin token
    QTest::addColumn<bool>("full"); // the address already holds all the connections it may
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QByteArray picture = "Content-Type: image/jpeg\r\n";
    QTest::newRow("body over the limit")
        << QByteArray("POST /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n")
        << false << 413 << QStringLiteral("请求体过大");
    QTest::newRow("no token") << "POST /api/dish/image HTTP/1.1\r\nHost: 127.0.0.1\r\n" + picture << false
                              << 401 << QStringLiteral("需要管理员权限");
    QTest::newRow("stale token") << "POST /api/dish/image HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Authorization: Bearer expired0token\r\n"
            + picture << false << 403
                                 << QStringLiteral("Token无效或已过期");
    QTest::newRow("no route") << QByteArray("POST /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Authorization: Bearer TOKEN\r\n")
                              << false << 404 << QStringLiteral("Route not found");
    QTest::newRow("wrong method") << QByteArray("DELETE /api/menu HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Authorization: Bearer TOKEN\r\n")
                                  << false << 405 << QStringLiteral("Method Not Allowed");
    QTest::newRow("not JSON") << "POST /api/employee HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Authorization: Bearer TOKEN\r\n"
            + picture << false << 415
                              << QStringLiteral("Content-Type必须为application/json");
    QTest::newRow("foreign host") << "POST /api/dish/image HTTP/1.1\r\nHost: pos.example\r\n" + picture
                                  << false << 421 << QStringLiteral("主机名无效");
    QTest::newRow("too many connections") << "POST /api/dish/image HTTP/1.1\r\nHost: 127.0.0.1\r\n" + picture
                                          << true << 503 << QStringLiteral("连接数过多，请稍后重试");
}

void TestApiHttp::earlyRefusalReachesSender()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, full);
    QFETCH(int, status);
    QFETCH(QString, message);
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
    const qsizetype length = 2 * 1024 * 1024;
    const qsizetype piece = 64 * 1024;
    Peer sender(f.port);
    QVERIFY(sender.connected());
    QVERIFY(sender.send(QByteArray(head).replace("TOKEN", f.token())
        + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n"));
    // 64 KiB every 100 ms: seconds for the whole body.
    for (qsizetype sent = 0; sent < length; sent += piece) {
        QVERIFY2(sender.send(QByteArray(piece, 'x')),
            qPrintable(QStringLiteral("the body was cut off after %1 bytes").arg(sent)));
        serve(100);
    }
    QVERIFY2(sender.readToEnd(), "the answer was reset");
    HttpReply r;
    QVERIFY2(takeReply(sender.got, r), sender.got.constData());
    QCOMPARE(r.status, status);
    QVERIFY2(r.body.contains(message.toUtf8()), r.body.constData());
    QCOMPARE(r.header("Connection"), QByteArray("close"));
    held.reset();
    QTRY_COMPARE(f.call(request("GET", "/api/health")).status, 200);
}

// Connections that drain refused bodies count against their address's limit; when a new one
// needs the room, the oldest of them is closed, never one that is served.
void TestApiHttp::drainsCountPerAddress()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setConnectionLimitsForTest(2, 1024 * 1024);
    const QByteArray refused
        = "POST /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n"
        + QByteArray(1024, 'x');
    Peer first(f.port);
    Peer second(f.port);
    for (Peer* peer : { &first, &second }) {
        QVERIFY(peer->connected());
        QVERIFY(peer->send(refused));
        QVERIFY(peer->readToEnd());
        HttpReply r;
        QVERIFY(takeReply(peer->got, r));
        QCOMPARE(r.status, 401);
    }
    QVERIFY(first.stillRead());
    // A third connection takes the oldest drain's room.
    RawClient served(f.port, kSenderAddress);
    served.send(request("GET", "/api/health"));
    QCOMPARE(served.read().status, 200);
    QVERIFY(first.cutOff());
    QVERIFY(second.stillRead());
    // A fourth takes the other's.
    RawClient another(f.port, kSenderAddress);
    another.send(request("GET", "/api/health"));
    QCOMPARE(another.read().status, 200);
    QVERIFY(second.cutOff());
    // No drain is left to give way: the next one is refused, and the served ones go on.
    RawClient over(f.port, kSenderAddress);
    const HttpReply r = over.read();
    QCOMPARE(r.status, 503);
    served.send(request("GET", "/api/health"));
    QCOMPARE(served.read().status, 200);
    another.send(request("GET", "/api/health"));
    QCOMPARE(another.read().status, 200);
}

// A refused body is read for as long as an accepted one could take to come, and no longer.
void TestApiHttp::drainEndsAtTheRequestTimeLimit()
{
    ServerFixture f;
    QVERIFY(f.start());
    // Far past the second a refused body used to get; the idle time far past anything this test
    // waits for, so only the limit can end the drain.
    constexpr int kLimitMs = 10000;
    constexpr int kIdleMs = 600000;
    ApiServer::setTimeoutsForTest(kLimitMs, kIdleMs);
    // Started before the head is sent: the server's count starts later, never earlier.
    QElapsedTimer sinceHead;
    sinceHead.start();
    Peer sender(f.port);
    QVERIFY(sender.connected());
    QVERIFY(sender.send("POST /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: 8388608\r\n\r\n"
        + QByteArray(4096, 'x')));
    // The answer and the end of the server's sending come at once.
    QVERIFY(sender.readToEnd());
    HttpReply r;
    QVERIFY(takeReply(sender.got, r));
    QCOMPARE(r.status, 413);
    // Until about the limit (a coarse timer may fire up to 5% early), what comes is still
    // read; far less than the declared body is sent meanwhile, so only the time can end it...
    while (sinceHead.elapsed() < kLimitMs * 9 / 10) {
        QVERIFY2(sender.send(QByteArray(4096, 'x')),
            qPrintable(QStringLiteral("cut off after %1 ms").arg(sinceHead.elapsed())));
        serve(100);
    }
    // ...and then the connection is dropped, the sender still sending.
    QVERIFY2(sender.cutOff(), qPrintable(QStringLiteral("still read after %1 ms").arg(sinceHead.elapsed())));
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
