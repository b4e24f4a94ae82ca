// The station's server while a tunnel publishes it: a raw socket on 127.0.0.1 speaks to the
// real server as a tunnel client would, with and without forwarding headers.

#include "../server/server_fixture.h"
#include "core/network/tunnel_service.h"

#include <QJsonDocument>
#include <QJsonObject>

using Headers = QList<std::pair<QByteArray, QByteArray>>;
// The alias is needed as well as the declaration: the comma inside std::pair would split the
// macro's argument in two.
Q_DECLARE_METATYPE(Headers)

namespace
{
// Builds the request byte by byte, so that a test decides on the Host and forwarding headers
// itself. Extra headers follow Host in the order given. A body needs the method "POST", since no
// Content-Length is written for other methods.
QByteArray rawRequest(const QByteArray& method, const QByteArray& target, const QByteArray& host,
    const Headers& headers, const QByteArray& body = {})
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    // The length counts bytes, not characters: {"secret":"wrong"} gives 18. The server needs it to
    // know where the body ends.
    if (method == "POST")
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n";
    out += "\r\n" + body;
    return out;
}

// A body that is not a JSON object, or has no message, gives an empty string, so a comparison
// fails with a readable difference.
QString messageOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object().value("message").toString();
}
} // namespace

// Every row starts a server of its own through ServerFixture, but TunnelService is one instance
// for the whole process. It is therefore reset before and after each row; otherwise a public
// address set by one row would still count as a name of the station in the next.
class TstTunnelServer : public QObject
{
    Q_OBJECT
private slots:
    void init() { TunnelService::instance().resetForTest(); }
    void cleanup() { TunnelService::instance().resetForTest(); }
    void adminRoutes_data();
    void adminRoutes();
    void orderPageApiBase_data();
    void orderPageApiBase();
};

// The login is tried with a wrong secret, so its status tells how far the request came: 401 means
// it reached the secret check, 403 that the caller was not taken as local, 421 that the host name
// was not accepted. An empty internalMessage means the internal token is handed out. Hosts are
// spelled QByteArray(...) because QTest stores a bare literal as QString.
void TstTunnelServer::adminRoutes_data()
{
    QTest::addColumn<QString>("tunnel"); // the tunnel's public address, "" = none
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("loginStatus");
    QTest::addColumn<QString>("internalMessage");

    const QString pub = "https://shop1.cpolar.top";
    const QString lan; // a local caller gets the internal token
    const QString refused = "此接口仅限本地访问"; // anyone else
    QTest::newRow("LAN caller, no tunnel") << "" << QByteArray("127.0.0.1") << Headers {} << 401 << lan;
    QTest::newRow("LAN caller, tunnel running")
        << pub << QByteArray("127.0.0.1:8080") << Headers {} << 401 << lan;
    QTest::newRow("tunnel without headers")
        << pub << QByteArray("shop1.cpolar.top") << Headers {} << 403 << refused;
    // The host is matched without its port and without regard to case, so this is the same name as
    // in the row above.
    QTest::newRow("tunnel host with port, upper case")
        << pub << QByteArray("SHOP1.cpolar.TOP:443") << Headers {} << 403 << refused;
    // No longer a name of this station: refused before anything looks at the caller.
    QTest::newRow("public host after the tunnel stopped")
        << "" << QByteArray("shop1.cpolar.top") << Headers {} << 421 << QString("主机名无效");
    // The socket and the host are both local here and no tunnel is set; the forwarding header
    // alone makes the caller count as remote.
    QTest::newRow("X-Forwarded-For") << "" << QByteArray("127.0.0.1")
                                     << Headers { { "X-Forwarded-For", "203.0.113.5" } } << 403 << refused;
    QTest::newRow("X-Real-IP, tunnel running")
        << pub << QByteArray("shop1.cpolar.top") << Headers { { "X-Real-IP", "203.0.113.5" } } << 403
        << refused;
    QTest::newRow("Forwarded") << "" << QByteArray("127.0.0.1")
                               << Headers { { "Forwarded", "for=203.0.113.5" } } << 403 << refused;
}

void TstTunnelServer::adminRoutes()
{
    QFETCH(QString, tunnel);
    QFETCH(QByteArray, host);
    QFETCH(Headers, headers);
    QFETCH(int, loginStatus);
    QFETCH(QString, internalMessage);
    ServerFixture fx;
    QVERIFY(fx.start());
    if (!tunnel.isEmpty()) {
        TunnelService::instance().setPublicUrlForTest(tunnel);
        TunnelService::instance().setStatusForTest(TunnelStatus::active);
    } else if (host.startsWith("shop1")) {
        // It ran, then stopped.
        TunnelService::instance().setPublicUrlForTest("https://shop1.cpolar.top");
        // Waits for the coroutine to finish, so the address is gone before the first request is
        // sent.
        QCoro::waitFor(TunnelService::instance().stop());
    }
    const HttpReply login
        = fx.call(rawRequest("POST", "/api/admin/login", host, headers, R"({"secret":"wrong"})"));
    QCOMPARE(login.status, loginStatus);
    // With the admin token: only a local caller gets the internal token.
    Headers withToken = headers;
    // Added to a copy that keeps the row's forwarding headers, so a 403 below is due to the caller
    // and not to a lacking token.
    withToken.append({ "Authorization", fx.bearer() });
    const HttpReply internal = fx.call(rawRequest("GET", "/api/internal/token", host, withToken));
    if (internalMessage.isEmpty()) {
        QCOMPARE(internal.status, 200);
    } else {
        // A refused host gives 421 on both routes; the other refused rows give 403 even with a
        // valid admin token.
        QCOMPARE(internal.status, loginStatus == 421 ? 421 : 403);
        QCOMPARE(messageOf(internal), internalMessage);
    }
}

// apiBase is the JavaScript literal expected in the page, quotes included. A visitor through the
// tunnel or with a forwarding header gets an empty string, not the LAN address.
void TstTunnelServer::orderPageApiBase_data()
{
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QString>("publicUrlPref");
    QTest::addColumn<QByteArray>("apiBase"); // "LAN" = the LAN base on the server's port

    QTest::newRow("LAN") << "" << QByteArray("127.0.0.1") << Headers {} << "" << QByteArray("LAN");
    QTest::newRow("forwarded") << "" << QByteArray("127.0.0.1")
                               << Headers { { "X-Forwarded-For", "203.0.113.5" } } << ""
                               << QByteArray(R"("")");
    QTest::newRow("tunnel host") << "https://shop1.cpolar.top" << QByteArray("shop1.cpolar.top") << Headers {}
                                 << "" << QByteArray(R"("")");
    // The setting wins over the LAN base, and its http scheme is expected as https in the page.
    QTest::newRow("LAN with public_url")
        << "" << QByteArray("127.0.0.1") << Headers {} << "http://pub.example.org"
        << QByteArray(R"("https://pub.example.org")");
}

void TstTunnelServer::orderPageApiBase()
{
    QFETCH(QString, tunnel);
    QFETCH(QByteArray, host);
    QFETCH(Headers, headers);
    QFETCH(QString, publicUrlPref);
    QFETCH(QByteArray, apiBase);
    ServerFixture fx;
    // Set before start(), so the server has the preference from its first moment.
    if (!publicUrlPref.isEmpty())
        Prefs::setString("public_url", publicUrlPref);
    QVERIFY(fx.start());
    if (!tunnel.isEmpty())
        TunnelService::instance().setPublicUrlForTest(tunnel);
    const HttpReply page = fx.call(rawRequest("GET", "/order?table=1", host, headers));
    QCOMPARE(page.status, 200);
    // The port is known only once the server runs, so the data row cannot hold it and the
    // placeholder is replaced here.
    if (apiBase == "LAN")
        apiBase = "\"http://127.0.0.1:" + QByteArray::number(ApiServer::port()) + "\"";
    // The search takes in the closing semicolon, so a longer base that merely starts the same does
    // not match. On failure the first 400 bytes of the page are shown.
    QVERIFY2(page.body.contains("const API_BASE = " + apiBase + ";"), page.body.left(400).constData());
}

QTEST_GUILESS_MAIN(TstTunnelServer)
#include "tst_tunnel_server.moc"
