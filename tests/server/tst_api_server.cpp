// The server frame: start, route table, pipeline stages, admin token routes, idempotency.

#include "server_fixture.h"

#include "core/data/db_helper.h"
#include "core/server/api_server_p.h"
#include "core/utils/app_error.h"
#include "core/utils/json_writer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

using Headers = QList<std::pair<QByteArray, QByteArray>>;
// Makes the header list usable as a column of the data tables, because addColumn and QFETCH carry
// values through Qt's metatype system. The macro takes the alias since the comma inside std::pair
// would split its argument in two.
Q_DECLARE_METATYPE(Headers)

namespace
{
const QByteArray kJson = "application/json";
// Both refusals are compared byte for byte, so the key order and the lack of a "data" key count.
// The 401 text goes with a request that carries no Bearer header, the 403 text with one whose
// token does not match.
const QByteArray k401 = R"({"code":-1,"message":"需要管理员权限"})";
const QByteArray k403 = R"({"code":-1,"message":"Token无效或已过期"})";

// Text that is not JSON, or whose top level is not an object, gives an empty object. A lookup in
// it then yields an empty value and the caller's comparison fails, rather than the helper itself.
QJsonObject jsonOf(const HttpReply& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// A handler that counts its calls and answers the envelope with the route parameters.
struct Counter {
    // One Counter may be installed on several routes; the number then covers them all, which
    // idempotencyReplay uses to prove that neither of two paths ran its handler again.
    int calls = 0;
    // Holds the parameters of the latest call only; each call overwrites those of the one before.
    QHash<QString, QString> lastParams;
    // The returned handler keeps a pointer to this object, so the Counter has to stay in place and
    // alive for as long as requests can reach the route it is installed on.
    ApiServer::Handler handler()
    {
        // The captured pointer lives in the lambda object and not in the coroutine's frame. The
        // body has no co_await, so nothing is read through the capture after a suspension; keep
        // that in mind when adding one.
        return [this](ApiRequest request) -> QCoro::Task<ApiResponse> {
            ++calls;
            lastParams = request.params;
            // The running count goes into the answer, so a second run has a different body from
            // the first: n is 2 instead of 1. Equal bodies therefore mean a replay.
            co_return ApiServer::successResponse(QVariantMap { { QStringLiteral("n"), calls } });
        };
    }
};
} // namespace

// Qt Test calls the private slots in the order they are declared and runs a slot once per row when
// a slot of the same name with _data exists. ApiServer is driven through static functions, so each
// test that sends requests builds its own ServerFixture first and sets limits, clock and handlers
// after that, instead of counting on what an earlier test left.
class TestApiServer : public QObject
{
    Q_OBJECT

private slots:
    void jsonWriter_data();
    void jsonWriter();
    void callerAddress_data();
    void callerAddress();
    void originRule_data();
    void originRule();
    void localIp_data();
    void localIp();

    void startTwiceAndAfterFailedBind();
    void pipeline_data();
    void pipeline();
    void headAnswersWithoutBody();
    void routeParamsAndPrecedence();
    void everyRouteReachable();
    void corsOnAnswers_data();
    void corsOnAnswers();
    void handlerExceptionIs500AndLogged();
    void requestLogLines();
    void rateLimitWindow();
    void rateLimitKeys();
    void rateLimitStats();

    void adminLogin_data();
    void adminLogin();
    void adminLoginAttemptLimit();
    void adminTokenExpiry();
    void adminSecretFile_data();
    void adminSecretFile();
    void internalToken_data();
    void internalToken();
    void health_data();
    void health();

    void idempotencyReplay();
    void idempotencyRefusals_data();
    void idempotencyRefusals();
    void idempotencyAgeAndLimit();
    void thrownWriteLeavesNothing_data();
    void thrownWriteLeavesNothing();
};

// ---------- pure rules ----------

void TestApiServer::jsonWriter_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("json");
    // JsonObject writes its keys in the order given. A sorted map would put "data" before
    // "message", and the exact text would no longer match. An invalid QVariant becomes null.
    QTest::newRow("ordered") << JsonObject { { "code", 0 }, { "message", "success" },
        { "data", QVariant() } }.toVariant()
                             << QByteArray(R"({"code":0,"message":"success","data":null})");
    QTest::newRow("chinese and escapes")
        << QVariant(QStringLiteral("牛肉面\"\\\n\x01")) << QByteArray("\"牛肉面\\\"\\\\\\n\\u0001\"");
    // A whole double loses its fraction, so 12.0 reads the same as the integer 12. NaN has no form
    // in JSON and becomes null.
    QTest::newRow("numbers") << QVariant(QVariantList { qint64(12), 12.0, 12.5, 0.1, qQNaN(), true })
                             << QByteArray("[12,12,12.5,0.1,null,true]");
    // Two rules meet here: the outer QVariantMap sorts, so "a" comes before "b" although it was
    // added second, while the nested JsonObject keeps "z" before "y".
    QTest::newRow("map sorted, nested ordered")
        << QVariant(QVariantMap { { "b", 1 }, { "a", JsonObject { { "z", 1 }, { "y", 2 } }.toVariant() } })
        << QByteArray(R"({"a":{"z":1,"y":2},"b":1})");
}

void TestApiServer::jsonWriter()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, json);
    // Compares the raw bytes instead of parsed documents, since parsing would hide differences in
    // key order and number format.
    QCOMPARE(JsonWriter::write(value), json);
}

void TestApiServer::callerAddress_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("forwarded");
    // The last two columns are answers of isLanCaller and isLocalCaller. A loopback peer without
    // proxy headers is both; a forwarded caller is neither, whatever address it ends up with.
    QTest::addColumn<bool>("lan");
    QTest::addColumn<bool>("local");
    QTest::newRow("lan peer") << "192.168.1.20" << Headers {} << "192.168.1.20" << false << true << false;
    // Proxy headers count only when the peer is loopback, where the tunnel connects from. This
    // peer is a LAN machine, so its header changes neither the address nor the flags.
    QTest::newRow("lan peer, forged XFF ignored")
        << "192.168.1.20" << Headers { { "X-Forwarded-For", "127.0.0.1" } } << "192.168.1.20" << false << true
        << false;
    // The LAN rule covers 10/8 and 192.168/16 but not this private range, so such a peer is
    // treated as an outside caller.
    QTest::newRow("172.16 is not lan")
        << "172.16.0.5" << Headers {} << "172.16.0.5" << false << false << false;
    QTest::newRow("10/8 lan") << "10.1.2.3" << Headers {} << "10.1.2.3" << false << true << false;
    QTest::newRow("loopback") << "127.0.0.1" << Headers {} << "127.0.0.1" << false << true << true;
    // The IPv4 address is taken out of its IPv6-mapped form before the tests. Otherwise the same
    // machine would have two different addresses and fail the local check on one of them.
    QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << Headers {} << "127.0.0.1" << false << true
                                     << true;
    // Each proxy appends the address it saw, so only the last entry comes from the tunnel; those
    // before it are whatever the caller sent.
    QTest::newRow("tunnel XFF: last entry")
        << "127.0.0.1" << Headers { { "X-Forwarded-For", "10.0.0.1, 203.0.113.9" } } << "203.0.113.9" << true
        << false << false;
    // The address alone would pass as LAN. The forwarded flag is what makes both checks say no, so
    // neither check may look at the address only.
    QTest::newRow("tunnel XFF claiming lan is still forwarded")
        << "127.0.0.1" << Headers { { "X-Forwarded-For", "192.168.1.5" } } << "192.168.1.5" << true << false
        << false;
    // X-Real-IP stands first in the list and still loses, so the choice follows a fixed precedence
    // and not the order in which the headers arrive.
    QTest::newRow("XFF before X-Real-IP")
        << "127.0.0.1" << Headers { { "X-Real-IP", "198.51.100.1" }, { "X-Forwarded-For", "203.0.113.9" } }
        << "203.0.113.9" << true << false << false;
    QTest::newRow("X-Real-IP") << "127.0.0.1" << Headers { { "X-Real-IP", "198.51.100.1" } } << "198.51.100.1"
                               << true << false << false;
    // Of the two "for" entries the last one is taken, then its quotes, brackets and port are
    // removed, leaving the bare IPv6 address.
    QTest::newRow("Forwarded last for, quoted v6 with port")
        << "127.0.0.1" << Headers { { "Forwarded", R"(for=1.1.1.1;proto=http, for="[2001:db8::1]:4711")" } }
        << "2001:db8::1" << true << false << false;
    // Text that does not parse as an address is not passed on as one. A fixed word replaces it,
    // and the request still counts as forwarded, so it is neither LAN nor local.
    QTest::newRow("not an ip: one shared key") << "127.0.0.1" << Headers { { "X-Forwarded-For", "evil" } }
                                               << "forwarded-unknown" << true << false << false;
}

// Peer and headers are handed in directly, without a socket, which lets a row use any peer
// address. Both checks get the caller record just built, so they are tested on the address and
// flag the server would derive.
void TestApiServer::callerAddress()
{
    QFETCH(QString, peer);
    QFETCH(Headers, headers);
    QFETCH(QString, address);
    QFETCH(bool, forwarded);
    QFETCH(bool, lan);
    QFETCH(bool, local);
    const auto caller = ApiServer::callerAddress(QHostAddress(peer), headers);
    QCOMPARE(caller.address, address);
    QCOMPARE(caller.forwarded, forwarded);
    QCOMPARE(ApiServer::isLanCaller(caller), lan);
    QCOMPARE(ApiServer::isLocalCaller(caller), local);
}

void TestApiServer::originRule_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("lan with port") << "http://192.168.1.5:3000"
                                   << "" << true;
    QTest::newRow("10/8") << "http://10.2.3.4"
                          << "" << true;
    QTest::newRow("localhost") << "http://localhost:8080"
                               << "" << true;
    QTest::newRow("loopback") << "http://127.0.0.1"
                              << "" << true;
    // The host has to be a complete address. A test for the leading text "192.168." would let this
    // name in, and the two rows after it do the same for the other allowed forms.
    QTest::newRow("prefix trick") << "http://192.168.evil.example"
                                  << "" << false;
    QTest::newRow("localhost prefix trick") << "http://localhost.evil.example"
                                            << "" << false;
    QTest::newRow("10 prefix trick") << "http://10.evil.example"
                                     << "" << false;
    // The LAN rule holds for plain http only; an https origin is accepted only when it equals the
    // public URL.
    QTest::newRow("https lan") << "https://192.168.1.5"
                               << "" << false;
    QTest::newRow("172.16") << "http://172.16.0.1"
                            << "" << false;
    // Origin and public URL are both empty here and so equal as strings. The answer must still be
    // no, or a missing origin would pass whenever no public URL is set.
    QTest::newRow("empty") << ""
                           << "" << false;
    QTest::newRow("public equal") << "https://shop.example.net"
                                  << "https://shop.example.net" << true;
    // Scheme, host and port are compared, not the text: the explicit 443 is the https default and
    // the closing slash is no part of an origin, so both sides come out the same.
    QTest::newRow("public default port") << "https://shop.example.net:443"
                                         << "https://shop.example.net/" << true;
    QTest::newRow("public other port") << "https://shop.example.net:8443"
                                       << "https://shop.example.net" << false;
    // The public URL is a prefix of this origin's text, but the host goes on after it, so a
    // startsWith test would be wrong here.
    QTest::newRow("public as prefix") << "https://shop.example.net.evil.io"
                                      << "https://shop.example.net" << false;
}

void TestApiServer::originRule()
{
    QFETCH(QString, origin);
    QFETCH(QString, publicUrl);
    QFETCH(bool, allowed);
    QCOMPARE(ApiServer::originAllowed(origin, publicUrl), allowed);
}

void TestApiServer::localIp_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("expected");
    QTest::newRow("only 10.0.0.5") << QStringList { "10.0.0.5" } << "10.0.0.5";
    // The 10/8 address is listed first and still loses, so the choice goes by range before it goes
    // by order.
    QTest::newRow("192.168 wins") << QStringList { "10.0.0.5", "192.168.1.20" } << "192.168.1.20";
    QTest::newRow("no network") << QStringList {} << "127.0.0.1";
    // The remaining 172.20 address is accepted as this machine's own, although isLanCaller does
    // not count the 172.16 range as LAN: the two rules are separate.
    QTest::newRow("loopback, link-local and v6 skipped")
        << QStringList { "127.0.0.1", "169.254.3.4", "fe80::1", "2001:db8::5", "172.20.0.3" } << "172.20.0.3";
}

void TestApiServer::localIp()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, expected);
    QList<QHostAddress> list;
    for (const QString& a : addresses)
        list.append(QHostAddress(a));
    // Replaces the real network interfaces, which differ from machine to machine; std::nullopt
    // below takes the fixed list away again, because the setting is static.
    ApiServer::setInterfacesForTest(list);
    // getLocalIp returns a QCoro task, so waitFor runs the event loop until its value is there.
    QCOMPARE(QCoro::waitFor(ApiServer::getLocalIp()), expected);
    ApiServer::setInterfacesForTest(std::nullopt);
}

// ---------- start ----------

void TestApiServer::startTwiceAndAfterFailedBind()
{
    ServerFixture f;
    QStringList lines;
    // Message and error are joined into one line so that a single filter finds text from either.
    // The sink writes to the local list by reference.
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant& error) {
        lines << text + QLatin1Char(' ') + error.toString();
    });
    // Holds a port chosen by the system for the rest of the test, so the first start is certain to
    // find its port taken.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    ApiServer::setPortForTest(blocker.serverPort());
    // A failed bind comes back as false and not as an exception, and leaves the server marked as
    // not running.
    QVERIFY(!QCoro::waitFor(ApiServer::start()));
    QVERIFY(!ApiServer::isRunning());
    QVERIFY(lines.filter(QStringLiteral("启动API服务器失败")).size() == 1);
    // The admin token exists even though the bind failed: 64 hex digits, unlike the 32 letters and
    // digits a later login makes. It is kept here to see whether the second try replaces it.
    const QString token = ApiServer::adminTokenForTest();
    QCOMPARE(token.size(), 64);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
    // The default secret is in force: a warning names the file, never the value.
    QVERIFY(!lines.filter(QStringLiteral("admin_secret.txt")).isEmpty());
    // Looks for part of the default secret only, so a line that shows it cut or quoted is found as
    // well.
    QVERIFY(lines.filter(QStringLiteral("marlowe")).isEmpty());

    // Port 0 lets the system pick a free port, which the fixture then reports as f.port.
    ApiServer::setPortForTest(0);
    QVERIFY(f.start());
    QVERIFY(ApiServer::isRunning());
    // Starting again after the failure keeps the token made the first time, so a token handed out
    // in between stays good.
    QCOMPARE(ApiServer::adminTokenForTest(), token);
    QVERIFY(!lines.filter(QStringLiteral("API服务器已启动")).isEmpty());
    QVERIFY(!lines.filter(QStringLiteral("http://127.0.0.1:%1").arg(f.port)).isEmpty());
    // The self-check reached the server through the pipeline.
    QTRY_VERIFY(!lines.filter(QStringLiteral("→ GET /api/health")).isEmpty());

    // A second start changes nothing: same token, same table, public address not read again.
    Prefs::setString(QStringLiteral("public_url"), QStringLiteral("https://shop.example.net"));
    // The expected number is exact: adding or removing a route in the table means changing it here
    // too. It is taken again after the second start, where a table built twice would show a larger
    // count.
    const int routes = ApiServer::routeCount();
    // Every declared route, once.
    QCOMPARE(routes, 112);
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    QCOMPARE(ApiServer::adminTokenForTest(), token);
    QCOMPARE(ApiServer::routeCount(), routes);
    // The preference was written while the server was running, and the public address is still the
    // empty one read at the first start.
    QCOMPARE(ApiServer::publicUrl(), QString());
    QCOMPARE(ApiServer::boundPort(), f.port);
}

// ---------- pipeline ----------

void TestApiServer::pipeline_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("auth"); // "TOKEN" = the valid admin token
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // exact when not empty
    // Compared in every row. An empty value means that the answer must carry no Allow value.
    QTest::addColumn<QByteArray>("allow");

    const QByteArray none;
    // Only a caller past the token check learns which methods the path takes. HEAD is listed along
    // with GET.
    QTest::newRow("wrong method with token: 405")
        << QByteArray("DELETE") << QByteArray("/api/menu") << QByteArray("TOKEN") << none << 405
        << QByteArray("Method Not Allowed") << QByteArray("GET, HEAD");
    // The token check comes before the route lookup. With the two swapped, an anonymous caller
    // could tell existing paths from unknown ones by getting 405 or 404.
    QTest::newRow("wrong method without token: 401")
        << QByteArray("DELETE") << QByteArray("/api/menu") << none << none << 401 << k401 << none;
    QTest::newRow("POST on a GET-only path with token: 405")
        << QByteArray("POST") << QByteArray("/api/menu") << QByteArray("TOKEN") << kJson << 405 << none
        << QByteArray("GET, HEAD");
    // A method unknown to the server gets no early answer of its own; it meets the token check
    // like the others.
    QTest::newRow("unknown method without token: 401")
        << QByteArray("BREW") << QByteArray("/api/menu") << none << none << 401 << k401 << none;
    QTest::newRow("trailing slash without token: 401")
        << QByteArray("GET") << QByteArray("/api/menu/") << none << none << 401 << k401 << none;
    // Paths are matched exactly, so the version with a slash is a different path with no route,
    // and it is not redirected.
    QTest::newRow("trailing slash with token: plain 404")
        << QByteArray("GET") << QByteArray("/api/menu/") << QByteArray("TOKEN") << none << 404
        << QByteArray("Route not found") << none;
    // An open prefix only waives the token; the path still needs a route of its own.
    QTest::newRow("unrouted under open prefix: 404")
        << QByteArray("GET") << QByteArray("/api/table/1/nothing") << none << none << 404
        << QByteArray("Route not found") << none;
    QTest::newRow("admin route with token: answered") << QByteArray("GET") << QByteArray("/api/employees")
                                                      << QByteArray("TOKEN") << none << 200 << none << none;
    QTest::newRow("open prefix /api/dish/: answered without token")
        << QByteArray("GET") << QByteArray("/api/dish/5/specs") << none << none << 200
        << QByteArray(R"({"code":0,"message":"success","data":[]})") << none;
    // The open prefix ends in a slash, so it does not cover this longer name that merely begins
    // with the same letters.
    QTest::newRow("/api/dishes is not open")
        << QByteArray("GET") << QByteArray("/api/dishes") << none << none << 401 << k401 << none;
    QTest::newRow("POST /api/order/items is not open")
        << QByteArray("POST") << QByteArray("/api/order/items") << none << kJson << 401 << k401 << none;
    QTest::newRow("PUT pay without header: 401")
        << QByteArray("PUT") << QByteArray("/api/order/pay") << none << kJson << 401 << k401 << none;
    QTest::newRow("PUT pay wrong token: 403") << QByteArray("PUT") << QByteArray("/api/order/pay")
                                              << QByteArray("Bearer nope") << kJson << 403 << k403 << none;
    // The scheme is there but nothing follows it. That counts as a wrong token and not as a
    // missing one, hence 403.
    QTest::newRow("PUT pay empty bearer: 403") << QByteArray("PUT") << QByteArray("/api/order/pay")
                                               << QByteArray("Bearer ") << kJson << 403 << k403 << none;
    QTest::newRow("Basic: 401") << QByteArray("PUT") << QByteArray("/api/order/pay")
                                << QByteArray("Basic YWRtaW46eA==") << kJson << 401 << k401 << none;
    // The test puts the valid token in place of TOKEN, so the case of the scheme word is the only
    // thing wrong with this header.
    QTest::newRow("lower-case bearer: 401") << QByteArray("PUT") << QByteArray("/api/order/pay")
                                            << QByteArray("bearer TOKEN") << kJson << 401 << k401 << none;
    // The content type is checked before the handler runs: the next row sends the same path as
    // JSON and gets the handler's own 403 instead.
    QTest::newRow("JSON route, text/plain: 415")
        << QByteArray("POST") << QByteArray("/api/external/order") << none << QByteArray("text/plain") << 415
        << QByteArray(R"({"code":-1,"message":"Content-Type必须为application/json","data":null})") << none;
    QTest::newRow("JSON with charset passes")
        << QByteArray("POST") << QByteArray("/api/external/order") << none
        << QByteArray("application/json; charset=utf-8") << 403
        << QByteArray(R"({"code":-1,"message":"开放API未启用","data":null})") << none;
    QTest::newRow("events sub-path is not open")
        << QByteArray("GET") << QByteArray("/api/events/x") << none << none << 401 << k401 << none;
    // The DELETE passes the token check because the prefix is open whatever the method, and is
    // stopped only by the route table.
    QTest::newRow("updates prefix open for any method")
        << QByteArray("DELETE") << QByteArray("/updates/a.zip") << none << none << 405 << none
        << QByteArray("GET, HEAD");
    QTest::newRow("unrouted path with token: 404")
        << QByteArray("GET") << QByteArray("/api/order/1/x") << QByteArray("TOKEN") << none << 404
        << QByteArray("Route not found") << none;
    // The path matches a route with a parameter, but that route takes PUT alone, so the answer is
    // 405 and not 404, and Allow names no GET or HEAD.
    QTest::newRow("order by id: PUT only")
        << QByteArray("GET") << QByteArray("/api/order/1") << QByteArray("TOKEN") << none << 405
        << QByteArray("Method Not Allowed") << QByteArray("PUT");
}

// Each row starts a server of its own and sends one request, so no row can use up another's limits
// or token.
void TestApiServer::pipeline()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, auth);
    QFETCH(QByteArray, contentType);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, allow);
    ServerFixture f;
    QVERIFY(f.start());
    Headers headers;
    // A column that is exactly "TOKEN" becomes the complete valid header. In longer text only the
    // word is replaced: "bearer TOKEN" ends up with a valid token behind a lower-case scheme, and
    // "Bearer nope" stays as it is.
    if (!auth.isEmpty())
        headers.append({ "Authorization", auth == "TOKEN" ? f.bearer() : auth.replace("TOKEN", f.token()) });
    if (!contentType.isEmpty())
        headers.append({ "Content-Type", contentType });
    // A body goes along only with a content type. The empty object is valid JSON, so a JSON route
    // that refuses it does so for another reason than its syntax.
    const QByteArray payload = contentType.isEmpty() ? QByteArray() : QByteArray("{}");
    const HttpReply r = f.call(request(method, target, headers, payload));
    QVERIFY(r.complete);
    QCOMPARE(r.status, status);
    // Rows that leave the body empty do not claim that the answer has none; they only skip the
    // comparison.
    if (!body.isEmpty())
        QCOMPARE(r.body, body);
    QCOMPARE(r.header("Allow"), allow);
    // Every answer of the pipeline carries the security headers.
    QCOMPARE(r.header("X-Frame-Options"), QByteArray("SAMEORIGIN"));
    QCOMPARE(r.header("X-Content-Type-Options"), QByteArray("nosniff"));
    QCOMPARE(r.header("Referrer-Policy"), QByteArray("strict-origin-when-cross-origin"));
    QCOMPARE(r.header("X-XSS-Protection"), QByteArray("1; mode=block"));
}

void TestApiServer::headAnswersWithoutBody()
{
    ServerFixture f;
    QVERIFY(f.start());
    // All three requests use one connection on purpose. Bytes wrongly sent after the HEAD answer
    // would be read as the beginning of the third answer and spoil it.
    RawClient client(f.port);
    client.send(request("GET", "/api/health"));
    const HttpReply get = client.read();
    client.send(request("HEAD", "/api/health"));
    // The reader has to know that this answers a HEAD, because Content-Length announces a body
    // that does not follow.
    const HttpReply head = client.read(5000, true);
    QCOMPARE(head.status, 200);
    QVERIFY(head.body.isEmpty());
    QCOMPARE(head.header("Content-Type"), QByteArray("application/json"));
    // The two answers were made at different moments, but the time in the health body has a fixed
    // width, so both bodies have the same length.
    QCOMPARE(head.header("Content-Length").toInt(), get.body.size());
    // Nothing followed the head: the next answer on the connection is intact.
    client.send(request("GET", "/api/health"));
    QCOMPARE(client.read().status, 200);
}

void TestApiServer::routeParamsAndPrecedence()
{
    ServerFixture f;
    QVERIFY(f.start());
    // One counter per route, so that the test can tell which of two matching patterns took a
    // request.
    Counter available, dish, updates, specs;
    // Both this fixed path and the parameter pattern below match "/api/dish/available". The fixed
    // one has to win, or "available" would arrive as a dish id.
    ApiServer::setHandlerForTest("PUT", "/api/dish/available", available.handler());
    ApiServer::setHandlerForTest("PUT", "/api/dish/<id>", dish.handler());
    // This kind of parameter runs across slashes, so "/updates/a/b.zip" gives "a/b.zip", while a
    // plain parameter such as <id> ends at the next slash.
    ApiServer::setHandlerForTest("GET", "/updates/<path|.*>", updates.handler());
    ApiServer::setHandlerForTest("GET", "/api/dish/<id>/specs", specs.handler());
    const Headers json { { "Authorization", f.bearer() }, { "Content-Type", kJson } };

    QCOMPARE(f.call(request("PUT", "/api/dish/available", json, "{}")).status, 200);
    QCOMPARE(available.calls, 1);
    QCOMPARE(dish.calls, 0);
    QCOMPARE(f.call(request("PUT", "/api/dish/7", json, "{}")).status, 200);
    QCOMPARE(dish.calls, 1);
    QCOMPARE(dish.lastParams.value("id"), QString("7"));

    QCOMPARE(f.call(request("GET", "/updates/a/b.zip")).status, 200);
    QCOMPARE(updates.lastParams.value("path"), QString("a/b.zip"));
    // The path is matched as sent: %2F stays inside one segment.
    QCOMPARE(f.call(request("GET", "/api/dish/a%2Fb/specs?x=1")).status, 200);
    // Decoding before the match would turn the path into "/api/dish/a/b/specs", which has one
    // segment too many for the pattern. The handler therefore receives the encoded text. The query
    // is no part of it.
    QCOMPARE(specs.lastParams.value("id"), QString("a%2Fb"));
    // An empty segment is no parameter.
    QCOMPARE(f.call(request("GET", "/api/dish//specs")).status, 404);

    // A handler can only replace one that is in the table. The exception keeps a misspelt pattern
    // in a test from quietly leaving the real handler in place.
    QVERIFY_THROWS_EXCEPTION(
        std::exception, ApiServer::setHandlerForTest("GET", "/api/nothing", dish.handler()));
}

void TestApiServer::everyRouteReachable()
{
    ServerFixture f;
    ApiServer::routeCount(); // builds the routes
    // Has to be a reference to the live table: the check below compares addresses of its elements,
    // and in a copy none of them would match.
    const QList<ApiRoute>& routes = ApiServerPrivate::s().routes;
    QSet<QString> declared;
    for (const ApiRoute& route : routes) {
        const QString name = QString::fromLatin1(route.method) + QLatin1Char(' ') + route.pattern;
        QVERIFY2(!declared.contains(name), qPrintable(name + " declared twice"));
        declared.insert(name);
        QVERIFY2(route.handler, qPrintable(name + " without a handler"));
        // A path made of the route's own pattern reaches it: no route declared earlier takes it.
        QString path = route.pattern;
        // Parameters that cross slashes are filled first and get a value with a slash in it; the
        // simpler expression below would also take them and give a plain 7. So
        // "/updates/<path|.*>" becomes "/updates/a/b", and "/api/dish/<id>/specs" becomes
        // "/api/dish/7/specs".
        path.replace(QRegularExpression(QStringLiteral("<[^>|]+\\|\\.\\*>")), QStringLiteral("a/b"));
        path.replace(QRegularExpression(QStringLiteral("<[^>]+>")), QStringLiteral("7"));
        const ApiRoute* chosen = ApiServerPrivate::match(route.method, path);
        // Compares the route itself, not its pattern or handler. The match may also be null, which
        // the message shows as "nothing".
        QVERIFY2(chosen == &route,
            qPrintable(name + " taken by " + (chosen ? chosen->pattern : QStringLiteral("nothing"))));
    }
}

void TestApiServer::corsOnAnswers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("cors");
    QTest::newRow("GET, lan origin") << QByteArray("GET") << QByteArray("http://192.168.1.9:5173") << true;
    // The LAN rule takes http origins only, so this one is answered without the CORS headers, not
    // refused.
    QTest::newRow("GET, https origin") << QByteArray("GET") << QByteArray("https://192.168.1.9") << false;
    QTest::newRow("OPTIONS, lan origin") << QByteArray("OPTIONS") << QByteArray("http://192.168.1.9") << true;
    QTest::newRow("OPTIONS, foreign origin")
        << QByteArray("OPTIONS") << QByteArray("http://evil.example") << false;
}

void TestApiServer::corsOnAnswers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, origin);
    QFETCH(bool, cors);
    ServerFixture f;
    QVERIFY(f.start());
    // With room for a single request, the OPTIONS rows can prove that a preflight is not counted:
    // the GET after it still gets the only place.
    ApiServer::setRateLimitForTest(1);
    // OPTIONS needs no token on a closed path and is not counted by the rate limit.
    const QByteArray path = method == "OPTIONS" ? "/api/employees" : "/api/health";
    const HttpReply r = f.call(request(method, path, { { "Origin", origin } }), "127.0.0.7");
    // A foreign origin gets 200 as well. What keeps its page from the data is the browser, which
    // finds no CORS headers.
    QCOMPARE(r.status, 200);
    // The origin is sent back as it came, not as "*", because browsers refuse the wildcard
    // together with Allow-Credentials. A header that is absent reads as empty, which covers the
    // refused rows.
    QCOMPARE(r.header("Access-Control-Allow-Origin"), cors ? origin : QByteArray());
    QCOMPARE(r.hasHeader("Access-Control-Allow-Methods"), cors);
    QCOMPARE(r.header("Access-Control-Allow-Credentials"), cors ? QByteArray("true") : QByteArray());
    if (method == "OPTIONS") {
        QVERIFY(r.body.isEmpty());
        // Preflight answers leave the pipeline early, without the security headers that its other
        // answers carry.
        QVERIFY(!r.hasHeader("X-Frame-Options"));
        QCOMPARE(f.call(request("GET", "/api/health"), "127.0.0.7").status, 200); // the one counted request
    }
}

void TestApiServer::handlerExceptionIs500AndLogged()
{
    ServerFixture f;
    QVERIFY(f.start());
    // The sink is set after the start, so the list holds only lines written from here on.
    QStringList lines;
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant& error) {
        lines << text + QLatin1Char(' ') + error.toString();
    });
    // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
    // exception is then stored in the task and comes out where the server awaits it, as with a
    // real handler.
    ApiServer::setHandlerForTest("GET", "/api/menu", [](ApiRequest) -> QCoro::Task<ApiResponse> {
        throw std::runtime_error("boom");
        co_return ApiResponse {};
    });
    // The query carries a marker that must not turn up in the log, while the path has to: the line
    // is written without the query.
    const HttpReply r = f.call(request("GET", "/api/menu?table_token=SECRET1"));
    QCOMPARE(r.status, 500);
    // This handler was installed without a Failure text, so the answer is the plain one and not a
    // JSON envelope. The thrown writes at the end of the file show the other case.
    QCOMPARE(r.body, QByteArray("Internal Server Error"));
    QVERIFY(!r.hasHeader("X-Frame-Options"));
    const QStringList logged = lines.filter(QStringLiteral("API未捕获异常"));
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged.first().contains(QStringLiteral("/api/menu")));
    QVERIFY(logged.first().contains(QStringLiteral("boom")));
    QVERIFY(lines.filter(QStringLiteral("SECRET1")).isEmpty());
    // The connection's server goes on.
    QCOMPARE(f.call(request("GET", "/api/health")).status, 200);
}

void TestApiServer::requestLogLines()
{
    ServerFixture f;
    QVERIFY(f.start());
    QStringList lines;
    // Only the message text is kept here; the error value is left out.
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant&) { lines << text; });
    // Carries one marker in the query and another in the header, so one request tests both ways a
    // credential could reach the log.
    f.call(request("GET", "/api/order/track?table_token=SECRET2", { { "Authorization", "Bearer SECRET3" } }));
    f.call(request("POST", "/api/events", { { "Content-Type", kJson } }, "{}"));
    // The token check stops this request with 401, and it leaves no line, neither for its arrival
    // nor for its refusal. The 401 of the login below comes from its handler and is logged.
    f.call(request("GET", "/api/events/x"));
    f.call(request("POST", "/api/admin/login", {}, R"({"secret":"SECRET4"})"));
    const QString all = lines.join(QLatin1Char('\n'));
    QVERIFY(all.contains(QStringLiteral("→ GET /api/order/track")));
    QVERIFY(all.contains(QStringLiteral("← ✗ GET /api/order/track [400]")));
    QVERIFY(all.contains(QStringLiteral("→ POST /api/events")));
    QVERIFY(!all.contains(QStringLiteral("← ✗ POST /api/events")));
    QVERIFY(!all.contains(QStringLiteral("/api/events/x")));
    QVERIFY(all.contains(QStringLiteral("← ✗ POST /api/admin/login [401]")));
    // The first three were sent in a query, a header and a body. The last is part of the default
    // secret, which was not sent and must not appear either.
    for (const char* secret : { "SECRET2", "SECRET3", "SECRET4", "marlowe" })
        QVERIFY2(!all.contains(QLatin1String(secret)), secret);
}

void TestApiServer::rateLimitWindow()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::setRateLimitForTest(3);
    // The limits are tested to the millisecond, so the clock is set by hand and moves only through
    // Clock::advance.
    Clock::setNow(QDateTime::currentDateTime());
    const QString from = QStringLiteral("127.0.0.8");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(f.call(request("GET", "/api/health"), from).status, 200);
    const HttpReply refused = f.call(request("GET", "/api/health"), from);
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.body, QByteArray(R"({"code":-1,"message":"请求过于频繁，请稍后再试"})"));
    QCOMPARE(refused.header("X-Frame-Options"), QByteArray("SAMEORIGIN"));
    // Exactly 60,000 ms old still counts; one millisecond later it is gone, and refused
    // requests did not prolong the block.
    Clock::advance(60000);
    QCOMPARE(f.call(request("GET", "/api/health"), from).status, 429);
    Clock::advance(1);
    QCOMPARE(f.call(request("GET", "/api/health"), from).status, 200);
}

void TestApiServer::rateLimitKeys()
{
    ServerFixture f;
    QVERIFY(f.start());
    // The limit of two is the least that lets two different header texts share a window and still
    // have a third request refused.
    ApiServer::setRateLimitForTest(2);
    // Distinct peers have their own windows.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(f.call(request("GET", "/api/health"), "127.0.0.2").status, 200);
    QCOMPARE(f.call(request("GET", "/api/health"), "127.0.0.2").status, 429);
    QCOMPARE(f.call(request("GET", "/api/health"), "127.0.0.3").status, 200);
    // Through the tunnel the key is the address the tunnel added, not what the caller wrote.
    const Headers a { { "X-Forwarded-For", "1.1.1.1, 203.0.113.9" } };
    const Headers b { { "X-Forwarded-For", "9.9.9.9, 203.0.113.9" } };
    QCOMPARE(f.call(request("GET", "/api/health", a)).status, 200);
    QCOMPARE(f.call(request("GET", "/api/health", b)).status, 200);
    // The texts of a and b differ only in the first entry, which the caller writes. Together they
    // have used both places of the tunnel's address, so this third request is refused.
    QCOMPARE(f.call(request("GET", "/api/health", a)).status, 429);
    QCOMPARE(f.call(request("GET", "/api/health", { { "X-Forwarded-For", "203.0.113.10" } })).status, 200);
}

void TestApiServer::rateLimitStats()
{
    ServerFixture f;
    QVERIFY(f.start());
    // Worked through: the first peer is counted at 0 ms, the second twice at 30,000 ms, and the
    // statistics are read at 60,001 ms. The first entry is then 60,001 ms old and gone; the other
    // two are 30,001 ms old and still there.
    Clock::setNow(QDateTime::currentDateTime());
    f.call(request("GET", "/api/health"), "127.0.0.4");
    Clock::advance(30000);
    f.call(request("GET", "/api/health"), "127.0.0.5");
    f.call(request("GET", "/api/health"), "127.0.0.5");
    Clock::advance(30001);
    // Reading the statistics is a request like any other, so it finds itself in its own answer.
    // The limit in the body is the one in force when no test sets another.
    const HttpReply r = f.call(request("GET", "/api/stats/rate-limit", { { "Authorization", f.bearer() } }));
    QCOMPARE(r.status, 200);
    // 127.0.0.4 is older than the window; this request itself counts for 127.0.0.1.
    QCOMPARE(r.body, QByteArray(R"({"code":0,"data":{"127.0.0.1":1,"127.0.0.5":2},"limit":600})"));
}

// ---------- admin login, internal token, health ----------

void TestApiServer::adminLogin_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QByteArray good = R"({"secret":"marlowe8316"})";
    QTest::newRow("loopback, right secret") << "127.0.0.1" << Headers {} << good << 200 << "";
    // Login is exempt from the JSON content type rule, under which other routes answer text/plain
    // with 415.
    QTest::newRow("no content type needed")
        << "127.0.0.1" << Headers { { "Content-Type", "text/plain" } } << good << 200 << "";
    // Where the caller comes from is decided before the secret, so the right one does not help and
    // the answer does not tell whether it was right.
    QTest::newRow("through the tunnel: 403 with the right secret")
        << "127.0.0.1" << Headers { { "X-Forwarded-For", "203.0.113.9" } } << good << 403
        << "仅限本机或内网访问";
    QTest::newRow("tunnel claiming a lan address: 403")
        << "127.0.0.1" << Headers { { "X-Forwarded-For", "192.168.1.2" } } << good << 403
        << "仅限本机或内网访问";
    QTest::newRow("wrong secret") << "127.0.0.1" << Headers {} << QByteArray(R"({"secret":"x"})") << 401
                                  << "认证失败";
    // An object without the key counts as a wrong secret, 401. A value of the wrong type, as in
    // the next row, is a malformed request, 400.
    QTest::newRow("no secret key") << "127.0.0.1" << Headers {} << QByteArray("{}") << 401 << "认证失败";
    QTest::newRow("secret not text") << "127.0.0.1" << Headers {} << QByteArray(R"({"secret":123})") << 400
                                     << "请求格式错误";
    QTest::newRow("not an object") << "127.0.0.1" << Headers {} << QByteArray(R"(["marlowe8316"])") << 400
                                   << "请求格式错误";
    QTest::newRow("not JSON") << "127.0.0.1" << Headers {} << QByteArray("secret=marlowe8316") << 400
                              << "请求格式错误";
    // The bytes FF and FE cannot occur in UTF-8. The whole body is refused instead of the text
    // being repaired and compared.
    QTest::newRow("bad UTF-8") << "127.0.0.1" << Headers {} << QByteArray("{\"secret\":\"\xff\xfe\"}") << 400
                               << "请求格式错误";
}

void TestApiServer::adminLogin()
{
    QFETCH(QString, from);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    ServerFixture f;
    QVERIFY(f.start());
    const HttpReply r = f.call(request("POST", "/api/admin/login", headers, body), from);
    QCOMPARE(r.status, status);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    if (status == 200) {
        // A login while the start token is valid answers that same token.
        QCOMPARE(r.body, QByteArray(R"({"code":0,"data":{"admin_token":")") + f.token() + "\"}}");
    } else {
        // The extra parentheses are needed: braces do not protect their commas from the macro,
        // which would otherwise see too many arguments.
        QCOMPARE(r.body, (JsonObject { { "code", -1 }, { "message", message } }.toJson()));
    }
}

void TestApiServer::adminLoginAttemptLimit()
{
    ServerFixture f;
    QVERIFY(f.start());
    Clock::setNow(QDateTime::currentDateTime());
    // The two raw requests are built once and sent again and again; only the peer address decides
    // whose list they count in.
    const QByteArray wrong = request("POST", "/api/admin/login", {}, R"({"secret":"x"})");
    const QByteArray right = request("POST", "/api/admin/login", {}, R"({"secret":"marlowe8316"})");
    // Five attempts are allowed within the window. The sixth is refused before its secret is
    // looked at, and is itself added to the list.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.call(wrong, "127.0.0.2").status, 401);
    QCOMPARE(f.call(right, "127.0.0.2").status, 429); // even with the right secret
    QCOMPARE(f.call(right, "127.0.0.3").status, 200); // another address is not affected
    // Refused attempts count too: 14 minutes later the window still holds them all.
    Clock::advance(14 * 60 * 1000);
    QCOMPARE(f.call(right, "127.0.0.2").status, 429);
    // Once the first six are 15 minutes old, two remain and the right secret passes.
    Clock::advance(60 * 1000);
    // The two are the attempt at 14 minutes and this one. An entry aged exactly 15 minutes is
    // already out, unlike in the request limit, where one aged exactly 60,000 ms still counts.
    QCOMPARE(f.call(right, "127.0.0.2").status, 200);

    // A correct login before the sixth attempt empties the list.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(f.call(wrong, "127.0.0.6").status, 401);
    QCOMPARE(f.call(right, "127.0.0.6").status, 200);
    // Had the list not been emptied, four wrong attempts and the login would already fill it, and
    // the first of these five would get 429.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.call(wrong, "127.0.0.6").status, 401);
}

void TestApiServer::adminTokenExpiry()
{
    ServerFixture f;
    // The clock is set before the start, because the start token's day begins there.
    Clock::setNow(QDateTime::currentDateTime());
    QVERIFY(f.start());
    const QByteArray old = f.token();
    // Goes to one second before the end of the day; the step of two seconds below then lands one
    // second past it.
    Clock::advance(86400LL * 1000 - 1000);
    QCOMPARE(f.call(request("GET", "/api/employees", { { "Authorization", "Bearer " + old } })).status, 200);
    Clock::advance(2000);
    // The first test after the expiry refuses and clears the token.
    QCOMPARE(f.call(request("GET", "/api/employees", { { "Authorization", "Bearer " + old } })).status, 403);
    QVERIFY(ApiServer::adminTokenForTest().isEmpty());
    // The stored token is now empty, and the old one has to be refused against that too, not only
    // against the expiry time.
    QCOMPARE(f.call(request("GET", "/api/employees", { { "Authorization", "Bearer " + old } })).status, 403);
    // The next login makes a new 32-character token, valid for a day from the login.
    const HttpReply login = f.call(request("POST", "/api/admin/login", {}, R"({"secret":"marlowe8316"})"));
    QCOMPARE(login.status, 200);
    const QString fresh = jsonOf(login)["data"].toObject()["admin_token"].toString();
    // The form tells the two kinds apart: a login makes 32 letters and digits, the start makes 64
    // hex digits.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{32}$")).match(fresh).hasMatch());
    QVERIFY(fresh.toUtf8() != old);
    Clock::advance(86400LL * 1000 - 1000);
    QCOMPARE(
        f.call(request("GET", "/api/employees", { { "Authorization", "Bearer " + fresh.toUtf8() } })).status,
        200);
    // A second login while valid answers the same token.
    const HttpReply again = f.call(request("POST", "/api/admin/login", {}, R"({"secret":"marlowe8316"})"));
    // This login comes one second before the token's end. Since it does not make a new one,
    // whoever holds the first keeps access.
    QCOMPARE(jsonOf(again)["data"].toObject()["admin_token"].toString(), fresh);
}

void TestApiServer::adminSecretFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<int>("status");
    QTest::newRow("trailing line break") << QByteArray("s3cret-main\n") << QByteArray("s3cret-main") << 200;
    // A secret in the file replaces the default; it is not accepted beside it.
    QTest::newRow("default no longer accepted")
        << QByteArray("s3cret-main\n") << QByteArray("marlowe8316") << 401;
    // After trimming nothing is left, so the file counts as absent and the default secret applies
    // again.
    QTest::newRow("blank file counts as missing") << QByteArray("  \n") << QByteArray("marlowe8316") << 200;
    // An empty secret must not match the empty content of the file, which a plain comparison of
    // the two would allow.
    QTest::newRow("blank file, empty secret refused") << QByteArray("  \n") << QByteArray("") << 401;
}

void TestApiServer::adminSecretFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, secret);
    QFETCH(int, status);
    ServerFixture f;
    QFile out(f.dir.filePath(QStringLiteral("config/admin_secret.txt")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    // Closing flushes the text to disk before the server can read it.
    out.close();
    // As an installer may leave it: readable by everyone.
    QVERIFY(out.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QVERIFY(f.start());
    // The secret goes into the JSON text as it is, so the rows must not use quotes or backslashes.
    QCOMPARE(
        f.call(request("POST", "/api/admin/login", {}, "{\"secret\":\"" + secret + "\"}")).status, status);
    // A file holding a secret is its owner's alone once read; a blank one holds none.
    const bool holdsSecret = !file.trimmed().isEmpty();
    // For a file with a secret, the read rights of group and others must be gone. For a blank one
    // the expected value is true: the rights given above are left alone.
    QCOMPARE(bool(out.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), !holdsSecret);
}

void TestApiServer::internalToken_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<Headers>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("local with valid token") << "127.0.0.1" << Headers {} << 200 << "";
    // The header names loopback, and the token is valid. Being forwarded is enough for the
    // refusal, whatever address the header gives.
    QTest::newRow("forwarded") << "127.0.0.1" << Headers { { "X-Forwarded-For", "127.0.0.1" } } << 403
                               << "此接口仅限本地访问";
    QTest::newRow("forwarded by X-Real-IP")
        << "127.0.0.1" << Headers { { "X-Real-IP", "10.0.0.2" } } << 403 << "此接口仅限本地访问";
}

void TestApiServer::internalToken()
{
    QFETCH(QString, from);
    QFETCH(Headers, extra);
    QFETCH(int, status);
    QFETCH(QString, message);
    ServerFixture f;
    QVERIFY(f.start());
    // Every row sends the valid token, so the refusals can only come from the rule about local
    // callers.
    Headers headers { { "Authorization", f.bearer() } };
    headers.append(extra);
    const HttpReply r = f.call(request("GET", "/api/internal/token", headers), from);
    QCOMPARE(r.status, status);
    if (status == 200)
        QCOMPARE(r.body, QByteArray(R"({"code":0,"data":{"admin_token":")") + f.token() + "\"}}");
    else
        QCOMPARE(r.body, (JsonObject { { "code", -1 }, { "message", message } }.toJson()));
}

void TestApiServer::health_data()
{
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<QString>("mode");
    // The mode follows from the public URL alone: empty gives the first text, anything set the
    // second.
    QTest::newRow("lan") << ""
                         << "局域网模式";
    QTest::newRow("public") << "https://shop.example.net"
                            << "公网模式";
}

void TestApiServer::health()
{
    QFETCH(QString, publicUrl);
    QFETCH(QString, mode);
    ServerFixture f;
    // Has to be written before the start, as a running server does not read the public URL again.
    Prefs::setString(QStringLiteral("public_url"), publicUrl);
    // A fixed moment makes the time in the body predictable. The milliseconds are not zero, so the
    // test sees that they are written with three digits.
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
    QVERIFY(f.start());
    const HttpReply r = f.call(request("GET", "/api/health"));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    // Key order, time format and version are all part of the comparison, so a new version number
    // has to be entered here as well.
    QCOMPARE(r.body,
        QByteArray(R"({"code":0,"data":{"version":"6.2.0","server_time":"2026-12-14T18:30:05.123",)")
            + R"("access_mode":")" + mode.toUtf8() + "\"}}");
}

// ---------- idempotency ----------

void TestApiServer::idempotencyReplay()
{
    ServerFixture f;
    QVERIFY(f.start());
    // Shared by both POST routes, so a handler run by mistake on either path shows in the same
    // count.
    Counter counter;
    ApiServer::setHandlerForTest("POST", "/api/employee", counter.handler());
    ApiServer::setHandlerForTest("POST", "/api/dish", counter.handler());
    const Headers h { { "Authorization", f.bearer() }, { "Content-Type", kJson },
        { "Idempotency-Key", "k1" } };
    const HttpReply first = f.call(request("POST", "/api/employee", h, "{}"));
    QCOMPARE(first.status, 200);
    QVERIFY(!first.hasHeader("Idempotent-Replayed"));
    const HttpReply second = f.call(request("POST", "/api/employee", h, "{}"));
    QCOMPARE(second.status, 200);
    QCOMPARE(second.header("Idempotent-Replayed"), QByteArray("true"));
    // The kept body says n is 1. A second run would have said 2, so equality shows that the stored
    // answer was sent.
    QCOMPARE(second.body, first.body);
    // The replay does not come from the handler, yet it has to go through the stage that adds the
    // security headers.
    QCOMPARE(second.header("X-Frame-Options"), QByteArray("SAMEORIGIN"));
    QCOMPARE(counter.calls, 1);
    // The same key on another path or method.
    const HttpReply other = f.call(request("POST", "/api/dish", h, "{}"));
    QCOMPARE(other.status, 422);
    QCOMPARE(other.body, QByteArray(R"({"code":-1,"message":"幂等键已用于其他请求"})"));
    // Here the method differs as well as the path. The real handler of this route must not run, as
    // the key is already bound to the first request.
    QCOMPARE(f.call(request("PUT", "/api/employee/1", h, "{}")).status, 422);
    QCOMPARE(counter.calls, 1);
    // Without a key every request runs.
    const Headers plain { { "Authorization", f.bearer() }, { "Content-Type", kJson } };
    f.call(request("POST", "/api/employee", plain, "{}"));
    f.call(request("POST", "/api/employee", plain, "{}"));
    // One run from the first keyed request and two from those without a key; the replay and the
    // two 422 answers added none.
    QCOMPARE(counter.calls, 3);
    // Reads are not kept: a GET with a key runs each time.
    Counter reads;
    ApiServer::setHandlerForTest("GET", "/api/employees", reads.handler());
    const Headers get { { "Authorization", f.bearer() }, { "Idempotency-Key", "k9" } };
    f.call(request("GET", "/api/employees", get));
    QVERIFY(!f.call(request("GET", "/api/employees", get)).hasHeader("Idempotent-Replayed"));
    QCOMPARE(reads.calls, 2);
}

void TestApiServer::idempotencyRefusals_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<bool>("secondReplayed");
    QTest::newRow("key too long") << QByteArray("/api/employee") << QByteArray(129, 'a') << true << 400
                                  << false;
    // Shows where the limit lies: 128 characters are kept and replayed, one more is refused with
    // 400.
    QTest::newRow("128 characters fine")
        << QByteArray("/api/employee") << QByteArray(128, 'a') << true << 200 << true;
    // A space lies just outside visible ASCII, so the key is refused before the handler runs.
    QTest::newRow("not visible ASCII")
        << QByteArray("/api/employee") << QByteArray("k 1") << true << 400 << false;
    QTest::newRow("non-ASCII") << QByteArray("/api/employee") << QByteArray("k\xc3\xa9") << true << 400
                               << false;
    // The first request has no token and gets 401. The second brings the token with the same key
    // and must be run, not answered with the kept refusal.
    QTest::newRow("401 not kept") << QByteArray("/api/employee") << QByteArray("k2") << false << 401 << false;
    // The first login succeeds with 200 and is still not kept, so success alone does not decide
    // whether an answer is stored.
    QTest::newRow("admin login not kept")
        << QByteArray("/api/admin/login") << QByteArray("k3") << true << 200 << false;
}

void TestApiServer::idempotencyRefusals()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, key);
    QFETCH(bool, withToken);
    QFETCH(int, firstStatus);
    QFETCH(bool, secondReplayed);
    ServerFixture f;
    QVERIFY(f.start());
    Counter counter;
    ApiServer::setHandlerForTest("POST", "/api/employee", counter.handler());
    Headers h { { "Content-Type", kJson }, { "Idempotency-Key", key } };
    if (withToken)
        h.append({ "Authorization", f.bearer() });
    const QByteArray body = path == "/api/admin/login" ? R"({"secret":"marlowe8316"})" : "{}";
    QCOMPARE(f.call(request("POST", path, h, body)).status, firstStatus);
    // Removing the header before adding it leaves exactly one Authorization header in the second
    // request, whether or not the first had one.
    h.removeIf([](const auto& p) { return p.first == "Authorization"; });
    h.append({ "Authorization", f.bearer() });
    const HttpReply second = f.call(request("POST", path, h, body));
    QCOMPARE(second.header("Idempotent-Replayed") == "true", secondReplayed);
    if (firstStatus == 401)
        QCOMPARE(counter.calls, 1); // the refused first try did not take the key
}

void TestApiServer::idempotencyAgeAndLimit()
{
    ServerFixture f;
    QVERIFY(f.start());
    Clock::setNow(QDateTime::currentDateTime());
    // Room for two keys makes the third push one out; the age limit is one day in milliseconds.
    ApiServer::setIdempotencyLimitsForTest(2, 24LL * 3600 * 1000);
    // The clock will go past the start token's day. Without the longer expiry the last request
    // would be refused with 403 and say nothing about the age of its key.
    ApiServer::setAdminTokenForTest(QString::fromUtf8(f.token()), Clock::now().addDays(3));
    Counter counter;
    ApiServer::setHandlerForTest("POST", "/api/employee", counter.handler());
    auto post = [&](const QByteArray& key) {
        return f.call(request("POST", "/api/employee",
            { { "Authorization", f.bearer() }, { "Content-Type", kJson }, { "Idempotency-Key", key } },
            "{}"));
    };
    post("a");
    post("b");
    // A replay does not renew the key's place: "a" was used last, yet it is the one dropped when
    // "c" arrives. The order is that of storing, not of use.
    QCOMPARE(post("a").header("Idempotent-Replayed"), QByteArray("true"));
    post("c"); // the oldest key, "a", is dropped
    QCOMPARE(counter.calls, 3);
    // Running "a" again stores it anew and pushes out "b", not "c". The kept keys go from a, b to
    // b, c to c, a, which is why "c" can still be replayed below.
    QVERIFY(!post("a").hasHeader("Idempotent-Replayed"));
    QCOMPARE(counter.calls, 4);
    QCOMPARE(post("c").header("Idempotent-Replayed"), QByteArray("true"));
    // After 24 hours a key is forgotten.
    Clock::advance(24LL * 3600 * 1000 + 1);
    // The handler count rises from 4 to 5: the key is still known to the test but no longer to the
    // server, so the request runs as a new one.
    QVERIFY(!post("c").hasHeader("Idempotent-Replayed"));
    QCOMPARE(counter.calls, 5);
}

// A write that throws is answered in one place and leaves nothing behind, inside a group commit
// (POST /api/order) or alone in the transaction of its retry key; the key is not kept.
void TestApiServer::thrownWriteLeavesNothing_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // The two bodies differ in shape: a refusal in the Bare form has no "data" key, while the
    // failure envelope carries it as null.
    const QByteArray refused = R"({"code":-1,"message":"桌台已锁定"})";
    const QByteArray failed = R"({"code":-1,"message":"写入失败","data":null})";
    QTest::newRow("refusal in a group") << QByteArray("/api/order") << true << 409 << refused;
    QTest::newRow("failure in a group") << QByteArray("/api/order") << false << 500 << failed;
    QTest::newRow("refusal alone") << QByteArray("/api/employee") << true << 409 << refused;
    QTest::newRow("failure alone") << QByteArray("/api/employee") << false << 500 << failed;
}

void TestApiServer::thrownWriteLeavesNothing()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, refuse);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    ServerFixture f;
    // The handler below runs real SQL, so the database has to be open before a request can reach
    // it.
    DBHelper::init();
    QVERIFY(f.start());
    QStringList lines;
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant& error) {
        lines << text + QLatin1Char(' ') + error.toString();
    });
    int calls = 0;
    ApiServer::setHandlerForTest(
        "POST", QString::fromLatin1(path),
        [&calls, refuse](ApiRequest) -> QCoro::Task<ApiResponse> {
            ++calls;
            // The row is written before the throw, so there is something to undo. Without that,
            // the empty table at the end would prove nothing.
            DBHelper::exec(QStringLiteral("INSERT INTO call_records (table_name) VALUES ('甲')"));
            // A refusal brings its own status, text and body form, and these go to the caller as
            // they are.
            if (refuse)
                throw RefusedError(QStringLiteral("桌台已锁定"), 409, RefusedError::Body::Bare);
            // This text is for the log only. The caller gets the route's general message, so the
            // cause does not leave the server.
            throw AppError(QStringLiteral("磁盘坏了"));
            co_return ApiResponse {};
        },
        ApiServer::Failure::envelope(QStringLiteral("测试写入失败"), QStringLiteral("写入失败")));
    // A key of its own per row: the rows share the station's file, where kept answers stay.
    const QByteArray key = "k-" + QByteArray(QTest::currentDataTag()).replace(' ', '-');
    // The same bytes are sent twice, key included, which is what a client's retry looks like. The
    // key is built from the row's name with dashes for the spaces, since a key with a space would
    // be refused with 400.
    const QByteArray raw = request("POST", path,
        { { "Authorization", f.bearer() }, { "Content-Type", kJson }, { "Idempotency-Key", key } }, "{}");
    // A refusal is the request's answer, kept for its key: the retry gets it again and runs
    // nothing. A failure of the station is not: the retry runs.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const HttpReply r = f.call(raw);
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
        QCOMPARE(r.hasHeader("Idempotent-Replayed"), refuse && attempt == 2);
        QCOMPARE(r.header("X-Frame-Options"), QByteArray("SAMEORIGIN"));
        // After two attempts a refusal has run once, its second answer being the kept one. A
        // failure has run twice, because its key was given up each time.
        QCOMPARE(calls, refuse ? 1 : attempt);
    }
    // For the failures this covers two inserts and for the refusals one; all were rolled back.
    // Keeping a refusal under its key must therefore not save the handler's own writes with it.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM call_records")).toInt(), 0);
    // Each failure is logged once, with its route's text and the error; a refusal is no failure.
    QCOMPARE(lines.filter(QStringLiteral("测试写入失败")).filter(QStringLiteral("磁盘坏了")).size(),
        refuse ? 0 : 2);
    // Both kinds are caught by the route's own error handling and do not reach the last resort
    // that handlerExceptionIs500AndLogged tests.
    QVERIFY(lines.filter(QStringLiteral("API未捕获异常")).isEmpty());
    DBHelper::closeDb();
}

// Creates a QCoreApplication, whose event loop the server and the awaited tasks need, without
// requiring a display. The generated moc code is included after it because the class is declared
// in this source and not in a header.
QTEST_GUILESS_MAIN(TestApiServer)
#include "tst_api_server.moc"
