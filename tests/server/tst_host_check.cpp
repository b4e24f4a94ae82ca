// The Host check: a request is served only when its Host names this station, so that a page
// that reaches the station under a name of its own (DNS rebinding) gets nowhere.

#include "back_office_fixture.h"

#include <QSysInfo>

namespace
{
// Refusals are compared with this byte for byte, so key order and spacing count as well as the
// text.
const QByteArray k421 = R"({"code":-1,"message":"主机名无效"})";

// Stands in for a route's handler and counts its runs. The handler keeps a pointer to this object,
// so the Counter must stay alive and in place for as long as requests can reach it.
struct Counter {
    int calls = 0;
    ApiServer::Handler handler()
    {
        return [this](ApiRequest) -> QCoro::Task<ApiResponse> {
            ++calls;
            co_return ApiServer::successResponse(QVariantMap { { "n", calls } });
        };
    }
};
} // namespace

class TestHostCheck : public QObject
{
    Q_OBJECT
private slots:
    void hostNames_data();
    void hostNames();
    void refusedRunsNothing();
};

void TestHostCheck::hostNames_data()
{
    // Holds whole header lines with their line ends, so that a row can send no Host at all or two
    // of them.
    QTest::addColumn<QByteArray>("hostLines"); // "PORT", "machine" and "MACHINE" are filled in
    QTest::addColumn<int>("status");

    QTest::newRow("localhost") << QByteArray("Host: localhost\r\n") << 200;
    QTest::newRow("127.0.0.1 with port") << QByteArray("Host: 127.0.0.1:PORT\r\n") << 200;
    QTest::newRow("computer name") << QByteArray("Host: machine\r\n") << 200;
    QTest::newRow("computer name, upper case, port") << QByteArray("Host: MACHINE:8080\r\n") << 200;
    QTest::newRow("[::1] with port") << QByteArray("Host: [::1]:PORT\r\n") << 200;
    QTest::newRow("upper case with port") << QByteArray("Host: LocalHost:8080\r\n") << 200;
    QTest::newRow("own LAN address") << QByteArray("Host: 192.168.1.50:8080\r\n") << 200;
    // Not among the interface addresses the test sets, yet still served.
    QTest::newRow("another loopback address") << QByteArray("Host: 127.0.0.37:PORT\r\n") << 200;
    // The tunnel host is set in lower case, so this row also shows that case is ignored.
    QTest::newRow("published tunnel host") << QByteArray("Host: Shop1.cpolar.top\r\n") << 200;
    QTest::newRow("no Host (HTTP/1.0)") << QByteArray() << 200;

    QTest::newRow("foreign name") << QByteArray("Host: evil.example:8080\r\n") << 421;
    QTest::newRow("foreign name ending like ours") << QByteArray("Host: localhost.evil.example\r\n") << 421;
    QTest::newRow("another LAN address") << QByteArray("Host: 192.168.1.51:8080\r\n") << 421;
    QTest::newRow("empty") << QByteArray("Host: \r\n") << 421;
    QTest::newRow("port not a number") << QByteArray("Host: localhost:80a\r\n") << 421;
    QTest::newRow("bracket not closed") << QByteArray("Host: [::1\r\n") << 421;
    QTest::newRow("user before the host") << QByteArray("Host: evil@localhost\r\n") << 421;
    QTest::newRow("two Host headers") << QByteArray("Host: localhost\r\nHost: evil.example\r\n") << 421;
}

void TestHostCheck::hostNames()
{
    QFETCH(QByteArray, hostLines);
    QFETCH(int, status);
    const QByteArray machine = QSysInfo::machineHostName().toUtf8();
    // Lower-casing first catches both the "machine" and the "MACHINE" rows; without a name they
    // would send an empty host.
    if (hostLines.toLower().contains("machine") && machine.isEmpty())
        QSKIP("this machine has no name");
    ServerFixture f;
    // A fixed interface list keeps the LAN rows independent of the network of the computer running
    // the test.
    ApiServer::setInterfacesForTest(
        QList<QHostAddress> { QHostAddress::LocalHost, QHostAddress(QStringLiteral("192.168.1.50")) });
    QVERIFY(f.start());
    ApiServer::setTunnelHost(QStringLiteral("shop1.cpolar.top"));
    // The port goes in before the names, so a computer name that happens to contain "PORT" is left
    // whole.
    hostLines.replace("PORT", QByteArray::number(f.port));
    hostLines.replace("machine", machine);
    hostLines.replace("MACHINE", machine.toUpper());
    // HTTP/1.1 requires a Host header, so the row without one is sent as HTTP/1.0.
    const QByteArray version = hostLines.isEmpty() ? "HTTP/1.0" : "HTTP/1.1";
    const HttpReply r = f.call("GET /api/health " + version + "\r\n" + hostLines + "\r\n");
    QCOMPARE(r.status, status);
    if (status == 421)
        QCOMPARE(r.body, k421);
}

void TestHostCheck::refusedRunsNothing()
{
    // A write under a foreign name: no handler runs and its retry key is not kept, so the same
    // key under the station's own name runs the write once.
    BackOffice s;
    QVERIFY(s.started);
    Counter counter;
    ApiServer::setHandlerForTest("POST", "/api/employee", counter.handler());
    const QByteArray body = R"({"name":"小王"})";
    // Both calls carry the same Idempotency-Key and body and differ only in Host. Content-Length
    // counts UTF-8 bytes: the two Chinese characters take three each, which makes 17 for this
    // body.
    const auto post = [&](const QByteArray& host) {
        return s.f.call("POST /api/employee HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: " + s.f.bearer()
            + "\r\nContent-Type: application/json\r\nIdempotency-Key: emp-7\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    const HttpReply refused = post("evil.example:8080");
    QCOMPARE(refused.status, 421);
    QCOMPARE(refused.body, k421);
    QCOMPARE(counter.calls, 0);
    const HttpReply first = post("127.0.0.1");
    QCOMPARE(first.status, 200);
    // Had the refusal been stored under emp-7, this call would be a replay; no replay header and a
    // count of 1 show that the handler itself answered.
    QVERIFY(!first.hasHeader("Idempotent-Replayed"));
    QCOMPARE(counter.calls, 1);
}

QTEST_GUILESS_MAIN(TestHostCheck)
#include "tst_host_check.moc"
