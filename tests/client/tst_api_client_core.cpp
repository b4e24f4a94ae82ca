// The data client's transport against a scripted main station: mode and settings, the
// retry loop, token refresh, idempotent writes, query encoding, connection test, login.

#include "fake_main_station.h"
#include "task_runner.h"

#include "core/client/admin_secret.h"
#include "core/client/api_client.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

using Responses = QList<FakeResponse>;
// Test data columns need a known metatype. Declaring the element type also covers Responses,
// because Qt registers a QList of a declared type by itself.
Q_DECLARE_METATYPE(FakeResponse)

namespace
{
// init() writes this to the secret file with blanks around it, and the tests compare it bare with
// what the station receives.
const QString kSecret = QStringLiteral("s3cret-of-the-house");
} // namespace

// QtTest runs init() and cleanup() around each test, and around each row where a _data slot fills
// a table. ApiClient and Prefs keep static state from one test to the next, so init() has to reset
// it. A typical test scripts a FakeMainStation, points the client at it with useStation(), waits
// for a call with run(), then checks both the answer and the requests the station recorded.
class TstApiClientCore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void settingsAndModes();
    void initLoadsAndRefreshes();
    void retryRules_data();
    void retryRules();
    void authRefresh_data();
    void authRefresh();
    void concurrentRefreshIsOneLogin();
    void refusalAfterRestartRenewsOnce_data();
    void refusalAfterRestartRenewsOnce();
    void staffLoginRenewsRefusedTokenFirst_data();
    void staffLoginRenewsRefusedTokenFirst();
    void emptyOrUnusableServerUrl_data();
    void emptyOrUnusableServerUrl();
    void writesCarryOneIdempotencyKey();
    void lostAnswerIsCarriedOutOnce();
    void queryValuesStayWhole();
    void nonFiniteBodyIsRefused();
    void testConnection_data();
    void testConnection();
    void clientLogin_data();
    void clientLogin();
    void integerReading_data();
    void integerReading();
    void noSecretInLogs();

private:
    void useStation(FakeMainStation& station, const QString& token = {});
    // Replaced by init() for each test or row; it holds the application root and prefs.ini, so
    // stored settings do not leak into the next one.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The root has to be set before configDir() and filePath() are asked for, and the directory made
// before the file is opened, since QFile creates no missing folders.
void TstApiClientCore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    AppPaths::setRoot(m_dir->path());
    Prefs::setStorePath(m_dir->filePath("prefs.ini"));
    QDir().mkpath(AppPaths::configDir());
    QFile f(AdminSecret::filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The blanks and the newline are deliberate: testConnection() expects the station to receive
    // the bare secret, so the client has to trim what it reads.
    f.write(("  " + kSecret + "\n").toUtf8());
    f.close();
    ApiClient::setTimeScaleForTests(0.02); // attempts of 200 ms, waits of 20, 40 and 80 ms
    // These three are static in ApiClient and would otherwise carry over from the previous test.
    ApiClient::setMode("standalone");
    ApiClient::setServerUrl({});
    ApiClient::setAuthToken({});
}

// Runs after a failed check too. The sinks set by the tests capture their local variables by
// reference, so the sink must be gone before anything logs again.
void TstApiClientCore::cleanup()
{
    AppLogger::setSink({});
    m_dir.reset();
}

// Replaces mode, address and token together. Without a token argument the client starts with an
// empty one, not with the previous one.
void TstApiClientCore::useStation(FakeMainStation& station, const QString& token)
{
    ApiClient::setMode("client");
    ApiClient::setServerUrl(station.url());
    ApiClient::setAuthToken(token);
}

void TstApiClientCore::settingsAndModes()
{
    // init() left the mode at standalone, which works on the local database and also starts the
    // HTTP server.
    QVERIFY(ApiClient::useLocalDb());
    QVERIFY(ApiClient::startHttpServer());
    // Request paths begin with a slash, so trailing slashes of the address are cut before it is
    // kept. The getter and the stored value must agree on the shortened form.
    ApiClient::setServerUrl("http://10.0.0.2:8080///");
    QCOMPARE(ApiClient::serverUrl(), QString("http://10.0.0.2:8080"));
    QCOMPARE(Prefs::getString("server_url"), QString("http://10.0.0.2:8080"));
    ApiClient::setMode("kiosk"); // stored unchecked, behaves as a local mode
    QCOMPARE(Prefs::getString("server_mode"), QString("kiosk"));
    QVERIFY(ApiClient::useLocalDb());
    QVERIFY(!ApiClient::isClient() && !ApiClient::isServer());
    ApiClient::setMode("server");
    QVERIFY(ApiClient::isServer() && ApiClient::useLocalDb());
    ApiClient::setMode("client");
    QVERIFY(ApiClient::isClient() && !ApiClient::useLocalDb() && !ApiClient::startHttpServer());
}

void TstApiClientCore::initLoadsAndRefreshes()
{
    // Nothing stored: the defaults.
    Prefs::clear();
    // clear() also removes what the setters in init() stored, so the three values below are the
    // defaults of ApiClient::init() itself.
    run(ApiClient::init());
    QCOMPARE(ApiClient::mode(), QString("standalone"));
    QCOMPARE(ApiClient::serverUrl(), QString());
    QCOMPARE(ApiClient::authToken(), QString());

    // A client station renews its admin token at start.
    FakeMainStation station;
    station.playAdmin(kSecret, "tok-new");
    // Written straight to Prefs, not through the ApiClient setters, so that only init() can bring
    // these values into the client.
    Prefs::setString("server_mode", "client");
    Prefs::setString("server_url", station.url());
    Prefs::setString("server_auth_token", "tok-old");
    run(ApiClient::init());
    QCOMPARE(ApiClient::mode(), QString("client"));
    QCOMPARE(ApiClient::authToken(), QString("tok-new"));
    QCOMPARE(station.count("POST", "/api/admin/login"), 1);
    // The login is the first request and must carry no authorization header: tok-old is not sent
    // along when it is being replaced.
    QCOMPARE(station.requests().first().header("authorization"), QByteArray());
    Prefs::setStorePath(m_dir->filePath("prefs.ini"));
    QCOMPARE(Prefs::getString("server_auth_token"), QString("tok-new"));
    // The settings file now holds the admin token, so group and others must not be able to read
    // it, nor the group to write it.
    const auto perms = QFile::permissions(m_dir->filePath("prefs.ini"));
    QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup)));
}

// The rows separate two kinds of answer. A complete JSON object is final whatever its HTTP status,
// so 404, 401 and 500 take one attempt. Text, HTML, a JSON array, a cut body, a closed connection
// or a timeout count as network failures and are tried 4 times: the first attempt and 3 retries.
void TstApiClientCore::retryRules_data()
{
    QTest::addColumn<Responses>("answers");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Qt's HTTP layer may resend once on its own when a connection closes without an
    // answer: such rows count at least `attempts` requests (writes are safe by their key).
    QTest::addColumn<bool>("closes");

    // Only the start of the message; the client appends the reason of the failure, which differs
    // from row to row.
    const QString failed = QStringLiteral("网络错误，3次重试均失败: ");
    QTest::newRow("json 404 returned at once")
        << Responses { FakeResponse::fail("订单不存在", 404) } << 1 << -1 << "订单不存在" << false;
    // Code 1 keeps this from being taken as a refused token. authRefresh_data() has the same text
    // and status with code -1, and there the client does log in again.
    QTest::newRow("code 1 with 401 returned at once")
        << Responses { FakeResponse::json({ { "code", 1 }, { "message", "需要管理员权限" } }, 401) } << 1 << 1
        << "需要管理员权限" << false;
    QTest::newRow("json 500 returned at once")
        << Responses { FakeResponse::fail("", 500) } << 1 << -1 << "" << false;
    QTest::newRow("plain-text 404") << Responses { FakeResponse::notFound() } << 4 << -1 << failed << false;
    QTest::newRow("json array") << Responses { FakeResponse::raw("[1,2]", "application/json") } << 4 << -1
                                << failed << false;
    QTest::newRow("html page") << Responses {
        FakeResponse::raw("<html><body>502</body></html>", "text/html", 502)
    } << 4 << -1 << failed << false;
    // The body is long enough to be cut in the middle, so the client gets a status line and
    // headers but no complete JSON.
    QTest::newRow("truncated body") << Responses { FakeResponse::withMode(
        FakeResponse::ok(QVariantMap { { "x", QString(200, 'a') } }), FakeResponse::Mode::MidBody) }
                                    << 4 << -1 << failed << true;
    QTest::newRow("dropped connection")
        << Responses { FakeResponse::withMode(FakeResponse::ok(), FakeResponse::Mode::Drop) } << 4 << -1
        << failed << true;
    // The delay of 60 s is far beyond the scaled attempt limit of 200 ms, so the client's own
    // limit ends each attempt.
    FakeResponse slow = FakeResponse::ok();
    slow.delayMs = 60000;
    QTest::newRow("silent past the limit") << Responses { slow } << 4 << -1 << failed << false;
    QTest::newRow("trickled endless body")
        << Responses { FakeResponse::withMode(FakeResponse::ok(), FakeResponse::Mode::Trickle) } << 4 << -1
        << failed << false;
    // Two different failures come first, and the good answer to the third request ends the loop
    // with one attempt unused.
    QTest::newRow("recovers on attempt 3") << Responses { FakeResponse::notFound(),
        FakeResponse::raw("oops", "text/plain", 500), FakeResponse::ok(QVariantMap { { "n", 1 } }) }
                                           << 3 << 0 << "success" << false;
}

void TstApiClientCore::retryRules()
{
    QFETCH(Responses, answers);
    QFETCH(int, attempts);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, closes);
    FakeMainStation station;
    station.script("GET", "/api/probe", answers);
    useStation(station, "tok");
    int failedAttempts = 0;
    // Counts the warnings the client logs for each failed attempt, recognised by their wording; a
    // change of that log text breaks the count. Unlike the station's request count, it does not
    // include requests that Qt resends by itself.
    AppLogger::setSink([&](AppLogger::Level level, const QString& text, const QVariant&) {
        if (level == AppLogger::Level::Warning && text.contains(QStringLiteral("次尝试失败")))
            ++failedAttempts;
    });
    QElapsedTimer clock;
    clock.start();
    const auto answer = run(ApiClient::httpGet("/api/probe"));
    if (closes)
        QVERIFY(station.count("GET", "/api/probe") >= attempts);
    else
        QCOMPARE(station.count("GET", "/api/probe"), attempts);
    // The conditional applies to the whole "or" expression. A recovery on attempt 3 leaves 2
    // warnings and an answer returned at once leaves 0; a call that used up its attempts leaves 4.
    QCOMPARE(failedAttempts, code == 0 || attempts == 1 ? attempts - 1 : 4);
    QCOMPARE(answer.value("code").toInt(), code);
    // Network failures are compared by their beginning only, answers of the station by the whole
    // message.
    if (message.startsWith(QStringLiteral("网络错误")))
        QVERIFY2(ApiClient::messageOf(answer).startsWith(message), qPrintable(ApiClient::messageOf(answer)));
    else
        QCOMPARE(ApiClient::messageOf(answer), message);
    // Once all attempts have failed, the answer must not carry a data key that a caller could take
    // for a result.
    if (attempts == 4)
        QVERIFY(!answer.contains("data"));
    // None of these rows is a token refusal, so no admin login may be sent, not even for the 401
    // with code 1.
    QCOMPARE(station.count("POST", "/api/admin/login"), 0);
    // Every attempt, a trickled one included, ends at its limit (4 x 200 ms and the waits between
    // them), not with the answer: the silent station would answer after a minute, the trickle
    // never. The bound is far above the limits, so that a busy machine does not reach it.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
}

// The refusals differ in how they can be recognised: by status 401, by status 403, or, with status
// 200, only by the word in the message. stationSecret decides whether the login that follows
// succeeds.
void TstApiClientCore::authRefresh_data()
{
    QTest::addColumn<FakeResponse>("refusal");
    QTest::addColumn<QString>("stationSecret");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("secondAuth");

    QTest::newRow("401 then renewed token")
        << FakeResponse::fail("需要管理员权限", 401) << kSecret << 0 << QByteArray("Bearer tok-new");
    QTest::newRow("403 then renewed token")
        << FakeResponse::fail("Token无效或已过期", 403) << kSecret << 0 << QByteArray("Bearer tok-new");
    QTest::newRow("200 naming 权限") << FakeResponse::fail("无权限", 200) << kSecret << 0
                                     << QByteArray("Bearer tok-new");
    // The refresh fails: attempt 2 goes on with the old token and its refusal is returned.
    QTest::newRow("refresh refused") << FakeResponse::fail("Token无效或已过期", 403) << QString("other") << -1
                                     << QByteArray("Bearer tok-old");
}

// Trace of the first row: the GET with tok-old is refused, the client logs in with the secret from
// its file and receives tok-new, and the second GET gets code 0. With the secret "other" the login
// is refused, the second GET still carries tok-old, and its refusal comes back as code -1.
void TstApiClientCore::authRefresh()
{
    QFETCH(FakeResponse, refusal);
    QFETCH(QString, stationSecret);
    QFETCH(int, code);
    QFETCH(QByteArray, secondAuth);
    FakeMainStation station;
    station.playAdmin(stationSecret, "tok-new");
    // The answer depends on the token sent, not on the number of the request, so the second GET
    // succeeds only if it really carries the new token.
    station.handle("GET", "/api/stats", [&](const FakeRequest& r) {
        return r.header("authorization") == "Bearer tok-new"
            ? FakeResponse::ok(QVariantMap { { "orders", 3 } })
            : refusal;
    });
    useStation(station, "tok-old");
    const auto answer = run(ApiClient::httpGet("/api/stats"));
    QCOMPARE(answer.value("code").toInt(), code);
    const auto gets = station.requests("GET", "/api/stats");
    QCOMPARE(gets.size(), 2); // a refresh uses up one attempt, with no wait
    QCOMPARE(gets[0].header("authorization"), QByteArray("Bearer tok-old"));
    QCOMPARE(gets[1].header("authorization"), secondAuth);
    // One login even where the refresh failed: the second refusal must not start another refresh.
    QCOMPARE(station.count("POST", "/api/admin/login"), 1);
}

// Three calls are refused at about the same time and must share one running refresh instead of
// each logging in.
void TstApiClientCore::concurrentRefreshIsOneLogin()
{
    FakeMainStation station;
    station.playAdmin(kSecret, "tok-new");
    FakeResponse login = FakeResponse::ok(QVariantMap { { "admin_token", "tok-new" } });
    login.delayMs = 60; // the refresh is still running when the other refusals arrive
    // Takes the place of the login that playAdmin() set up, to add the delay.
    station.handle("POST", "/api/admin/login", [&](const FakeRequest&) { return login; });
    station.handle("GET", "/api/tables", [](const FakeRequest& r) {
        return r.header("authorization") == "Bearer tok-new" ? FakeResponse::ok(QVariantList {})
                                                             : FakeResponse::fail("Token无效或已过期", 403);
    });
    useStation(station, "tok-old");
    // A QCoro task starts running when it is created, so all three requests are under way with
    // tok-old before the first run() enters its event loop. That loop drives the other two calls
    // as well.
    auto a = ApiClient::httpGet("/api/tables");
    auto b = ApiClient::httpGet("/api/tables");
    auto c = ApiClient::httpGet("/api/tables");
    QCOMPARE(run(std::move(a)).value("code").toInt(), 0);
    QCOMPARE(run(std::move(b)).value("code").toInt(), 0);
    QCOMPARE(run(std::move(c)).value("code").toInt(), 0);
    QCOMPARE(station.count("POST", "/api/admin/login"), 1);
    // Three refused requests and three repeats with the new token.
    QCOMPARE(station.count("GET", "/api/tables"), 6);
    QCOMPARE(ApiClient::authToken(), QString("tok-new"));
}

// In the row with 3 dropped attempts the refusal arrives on the fourth and last one. The client
// must still log in and repeat, which makes 5 requests, one more than the usual limit.
void TstApiClientCore::refusalAfterRestartRenewsOnce_data()
{
    QTest::addColumn<int>("down"); // attempts that meet the main station down first
    QTest::addColumn<bool>("refusedAfterLogin");
    QTest::newRow("refused at once") << 0 << false;
    QTest::newRow("refused once it is back") << 1 << false;
    QTest::newRow("refused at the last attempt") << 3 << false;
    QTest::newRow("refused after the login too") << 1 << true;
}

// A main station that restarted refuses the token it gave before: the write logs in again
// once, silently, and is repeated with its same key, whichever attempt met the refusal.
void TstApiClientCore::refusalAfterRestartRenewsOnce()
{
    QFETCH(int, down);
    QFETCH(bool, refusedAfterLogin);
    FakeMainStation station;
    station.playAdmin(kSecret, "tok-new");
    // The station keeps expecting tok-new, so the repeat with tok-other is refused as well. This
    // shows that a second refusal ends the call instead of starting a second login.
    if (refusedAfterLogin) // a login that gives a token the station does not take
        station.handle("POST", "/api/admin/login", [](const FakeRequest&) {
            return FakeResponse::ok(QVariantMap { { "admin_token", "tok-other" } });
        });
    // Drops the first requests whatever they are; they are still recorded, which is why the count
    // below includes them.
    station.dropNext(down);
    station.on("POST", "/api/order/pay", FakeResponse::ok(QVariantMap { { "order_id", 9 } }));
    useStation(station, "tok-old");
    const auto answer = run(ApiClient::httpPost("/api/order/pay", { { "order_id", 9 } }));
    const auto sent = station.requests("POST", "/api/order/pay");
    QCOMPARE(station.count("POST", "/api/admin/login"), 1);
    QCOMPARE(sent.size(), down + 2); // the refusal, then the repeat after the login
    // The key must survive both the dropped attempts and the login in between, or the station
    // would take the repeat for a new payment.
    for (const auto& r : sent)
        QCOMPARE(r.header("idempotency-key"), sent.first().header("idempotency-key"));
    QVERIFY(!sent.first().header("idempotency-key").isEmpty());
    QCOMPARE(sent.last().header("authorization"),
        refusedAfterLogin ? QByteArray("Bearer tok-other") : QByteArray("Bearer tok-new"));
    // A refused or dropped request does not count as an execution: the payment is carried out once
    // after a good login, and not at all if the new token is refused too.
    QCOMPARE(station.executions("POST", "/api/order/pay"), refusedAfterLogin ? 0 : 1);
    if (refusedAfterLogin) {
        QCOMPARE(answer.value("code").toInt(), -1);
        QCOMPARE(ApiClient::messageOf(answer), QStringLiteral("Token无效或已过期"));
    } else {
        QCOMPARE(answer.value("code").toInt(), 0);
        QCOMPARE(answer.value("data").toMap().value("order_id").toInt(), 9);
    }
}

void TstApiClientCore::staffLoginRenewsRefusedTokenFirst_data()
{
    QTest::addColumn<bool>("refusedBefore");
    QTest::newRow("token refused, its renewal failed") << true;
    QTest::newRow("token never refused") << false;
}

// The main station counts a staff login sent without a valid admin token against the
// account: after a refusal whose renewal failed, the login renews the token first.
void TstApiClientCore::staffLoginRenewsRefusedTokenFirst()
{
    QFETCH(bool, refusedBefore);
    FakeMainStation station;
    int logins = 0;
    station.handle("POST", "/api/admin/login", [&](const FakeRequest&) {
        // The first renewal meets the station still starting.
        return ++logins == 1 ? FakeResponse::fail("服务器内部错误", 500)
                             : FakeResponse::ok(QVariantMap { { "admin_token", "tok-new" } });
    });
    // Skips the failing first answer, so that in this row an admin login would succeed at once;
    // the order check below still expects none.
    if (!refusedBefore)
        ++logins;
    station.handle("GET", "/api/stats", [](const FakeRequest& r) {
        return r.header("authorization") == "Bearer tok-new" ? FakeResponse::ok(QVariantMap {})
                                                             : FakeResponse::fail("Token无效或已过期", 403);
    });
    station.on("POST", "/api/auth/login",
        FakeResponse::ok(QVariantMap { { "employee", QVariantMap { { "id", 4 }, { "name", "小王" } } } }));
    useStation(station, refusedBefore ? "tok-old" : "tok-new");
    QCOMPARE(run(ApiClient::httpGet("/api/stats")).value("code").toInt(), refusedBefore ? -1 : 0);
    // Forgets the GETs and the failed renewal, so that the recorded order covers the staff login
    // alone.
    station.clearRecords();

    QCOMPARE(run(ApiClient::authLogin("小王", "pw")).value("code").toInt(), 0);
    QStringList order;
    for (const auto& r : station.requests())
        order << r.path;
    const QStringList expected = refusedBefore ? QStringList { "/api/admin/login", "/api/auth/login" }
                                               : QStringList { "/api/auth/login" };
    QCOMPARE(order, expected);
    QCOMPARE(station.requests("POST", "/api/auth/login").first().header("authorization"),
        QByteArray("Bearer tok-new"));
}

// Each row gives an address to which no request can be made. The reason tells an empty address
// apart from one that is present but has no http scheme or cannot be parsed.
void TstApiClientCore::emptyOrUnusableServerUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QString() << QStringLiteral("服务器地址为空");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:8080") << QStringLiteral("服务器地址无效");
    QTest::newRow("spaces") << QStringLiteral("http://127.0.0.1 :8080") << QStringLiteral("服务器地址无效");
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1") << QStringLiteral("服务器地址无效");
}

void TstApiClientCore::emptyOrUnusableServerUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    ApiClient::setMode("client");
    ApiClient::setServerUrl(url);
    // GET, PUT and DELETE report an unusable address as an ordinary failed answer with code -1,
    // worded like a network failure, and do not throw.
    for (const auto& answer : { run(ApiClient::httpGet("/api/tables")),
             run(ApiClient::httpPut("/api/table/1", { { "status", "空闲" } })),
             run(ApiClient::httpDelete("/api/table/1")) }) {
        QCOMPARE(answer.value("code").toInt(), -1);
        QVERIFY2(
            ApiClient::messageOf(answer).startsWith(QStringLiteral("网络错误，3次重试均失败: ") + reason),
            qPrintable(ApiClient::messageOf(answer)));
    }
    // POST differs for an empty address: it throws an AppError that names the path. The connection
    // test gives plain false for the same address and does not throw.
    if (url.isEmpty()) {
        try {
            run(ApiClient::httpPost("/api/order", { { "a", 1 } }));
            QFAIL("a POST without address must raise");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), QStringLiteral("服务器地址为空，无法发送POST请求到 /api/order"));
        }
        QCOMPARE(run(ApiClient::testConnection()), false);
    }
}

// The key belongs to the call, not to its content: every attempt of one call repeats it, while a
// second call with the same body gets a new one. This is how the station tells a retry from a dish
// that is really entered twice.
void TstApiClientCore::writesCarryOneIdempotencyKey()
{
    FakeMainStation station;
    station.script("POST", "/api/dish",
        { FakeResponse::withMode(FakeResponse::ok(), FakeResponse::Mode::Drop),
            FakeResponse::ok(QVariantMap { { "id", 7 } }) });
    station.on("PUT", "/api/dish/7", FakeResponse::ok());
    station.on("DELETE", "/api/dish/7", FakeResponse::ok());
    station.on("GET", "/api/menu", FakeResponse::ok());
    useStation(station, "tok");
    QCOMPARE(run(ApiClient::httpPost("/api/dish", { { "name", "鱼香肉丝" } })).value("code").toInt(), 0);
    // Copied before the second POST, so it holds the attempts of the first call only. There may be
    // more than two, because Qt can resend after the dropped connection.
    const auto firstCall = station.requests("POST", "/api/dish");
    QVERIFY(firstCall.size() >= 2);
    const QByteArray key = firstCall.first().header("idempotency-key");
    QVERIFY(!key.isEmpty());
    for (const auto& r : firstCall)
        QCOMPARE(r.header("idempotency-key"), key); // every attempt of one call
    QCOMPARE(run(ApiClient::httpPost("/api/dish", { { "name", "鱼香肉丝" } })).value("code").toInt(), 0);
    QVERIFY(station.requests("POST", "/api/dish").last().header("idempotency-key") != key); // a new call
    // Two calls, two executions, however many requests it took.
    QCOMPARE(station.executions("POST", "/api/dish"), 2);
    run(ApiClient::httpPut("/api/dish/7", { { "price", 28.0 } }));
    run(ApiClient::httpDelete("/api/dish/7"));
    run(ApiClient::httpGet("/api/menu"));
    QVERIFY(!station.requests("PUT", "/api/dish/7").first().header("idempotency-key").isEmpty());
    QVERIFY(!station.requests("DELETE", "/api/dish/7").first().header("idempotency-key").isEmpty());
    // A GET carries no key, as repeating it changes nothing on the station.
    QVERIFY(station.requests("GET", "/api/menu").first().header("idempotency-key").isEmpty());
    QCOMPARE(firstCall[0].header("content-type"), QByteArray("application/json"));
    QCOMPARE(firstCall[0].header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(firstCall[0].json().value("name").toString(), QString("鱼香肉丝"));
    // The entry still names the POST although a PUT, a DELETE and a GET came after it, so those
    // calls must leave it alone.
    QVERIFY(Prefs::getString("last_http_debug").startsWith("POST " + station.url() + "/api/dish at "));
}

// Covers writes that the station carried out although the client never saw the answer. The repeat
// has the same key, so the station must replay its first answer and not act again.
void TstApiClientCore::lostAnswerIsCarriedOutOnce()
{
    FakeMainStation station;
    // First case: the PUT is carried out and its answer lost. The second request is answered from
    // the record, giving 2 requests but 1 execution.
    FakeResponse paid = FakeResponse::ok(QVariantMap { { "order_id", 9 }, { "status", "已支付" } });
    station.script(
        "PUT", "/api/order/pay", { FakeResponse::withMode(paid, FakeResponse::Mode::AnswerLost), paid });
    FakeResponse created
        = FakeResponse::json({ { "code", 0 }, { "data", QVariantMap { { "order_id", 41 } } } });
    created.delayMs = 4000; // the answer comes after the attempt limit (3 s at the least)
    // The second scripted answer would come up only if the order were carried out again, so
    // receiving code 0 with order 41 proves that the late first answer was replayed.
    station.script("POST", "/api/order", { created, FakeResponse::fail("不应再次下单", 500) });
    useStation(station, "tok");

    const auto pay
        = run(ApiClient::httpPut("/api/order/pay", { { "order_id", 9 }, { "payment_method", "现金" } }));
    QCOMPARE(pay.value("code").toInt(), 0);
    QCOMPARE(station.count("PUT", "/api/order/pay"), 2);
    QCOMPARE(station.executions("PUT", "/api/order/pay"), 1);

    const auto order = run(ApiClient::httpPost("/api/order", { { "table_id", 2 } }));
    QCOMPARE(order.value("code").toInt(), 0);
    QCOMPARE(order.value("data").toMap().value("order_id").toLongLong(), 41LL);
    QCOMPARE(station.executions("POST", "/api/order"), 1);
    QVERIFY(station.count("POST", "/api/order") >= 2);
    // At least one replay for each of the two writes.
    QVERIFY(station.replays() >= 2);
}

void TstApiClientCore::queryValuesStayWhole()
{
    FakeMainStation station;
    station.on("GET", "/api/logs", FakeResponse::ok(QVariantMap { { "logs", QVariantList {} } }));
    useStation(station, "tok");
    // Each special character would damage an unencoded query: & would start a third item, # would
    // cut off the rest as a fragment, and + or %20 could be read as a blank.
    const QString action = QStringLiteral("结账&limit=1#x+y%20 上班");
    run(ApiClient::httpGet("/api/logs?limit=200&action=" + ApiClient::q(action)));
    // value(0) gives a default request if none arrived, so the checks below fail instead of
    // indexing into an empty list.
    const auto r = station.requests("GET", "/api/logs").value(0);
    // Only limit and action may arrive; a count of 3 would mean that the "&limit=1" inside the
    // value was split off.
    QCOMPARE(r.queryItems.size(), 2);
    QCOMPARE(r.query.value("limit"), QString("200"));
    QCOMPARE(r.query.value("action"), action);
}

// JSON has no form for NaN or infinity, and Qt would write null in their place. The client
// therefore has to throw before sending, for a value at the top level as well as for one inside a
// nested map.
void TstApiClientCore::nonFiniteBodyIsRefused()
{
    FakeMainStation station;
    useStation(station, "tok");
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        QVERIFY_THROWS_EXCEPTION(
            AppError, run(ApiClient::httpPost("/api/cash/record", { { "amount", bad } })));
        QVERIFY_THROWS_EXCEPTION(AppError,
            run(ApiClient::httpPut("/api/dish/1", { { "nested", QVariantMap { { "price", bad } } } })));
    }
    // All four calls must have failed before a request left the client.
    QCOMPARE(station.requests().size(), 0);
}

// The 3 logins of the wrong secret are the test's own two attempts and the refresh between them,
// which uses the same login path.
void TstApiClientCore::testConnection_data()
{
    QTest::addColumn<QString>("stationSecret");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("logins");
    QTest::newRow("right secret") << kSecret << true << 1;
    // Attempt 1 is refused "认证失败" (401): one refresh, then attempt 2, then false.
    QTest::newRow("wrong secret") << QString("not-ours") << false << 3;
}

void TstApiClientCore::testConnection()
{
    QFETCH(QString, stationSecret);
    QFETCH(bool, ok);
    QFETCH(int, logins);
    FakeMainStation station;
    station.playAdmin(stationSecret, "tok-live");
    useStation(station, "");
    QCOMPARE(run(ApiClient::testConnection()), ok);
    QCOMPARE(station.count("POST", "/api/admin/login"), logins);
    // The secret read from the file arrives without the blanks and newline that init() put around
    // it.
    QCOMPARE(station.requests().first().json().value("secret").toString(), kSecret);
    // The token is kept only when the login succeeds; a failed test leaves the empty token as it
    // was.
    QCOMPARE(ApiClient::authToken(), ok ? QString("tok-live") : QString());
    if (ok) {
        // A successful test stores the token, so the settings file must be closed to group and
        // others here too.
        const auto perms = QFile::permissions(Prefs::storePath());
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
    }
}

void TstApiClientCore::clientLogin_data()
{
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // Has no status on purpose; the rows build on it, and by itself it shows that a missing status
    // does not lock an employee out.
    const QVariantMap base { { "id", 4 }, { "name", "小王" }, { "role", "收银员" } };
    QVariantMap active = base;
    // The hash or password may come under three spellings, and all of them must be gone from the
    // result.
    active.insert("status", "active");
    active.insert("password", "abc");
    active.insert("password_hash", "abc");
    active.insert("passwordHash", "abc");
    QVariantMap disabled = base;
    disabled.insert("status", "disabled");
    QTest::newRow("active, password keys stripped")
        << FakeResponse::ok(QVariantMap { { "employee", active } }) << 0 << "success";
    QTest::newRow("no status counts as active")
        << FakeResponse::ok(QVariantMap { { "employee", base } }) << 0 << "success";
    // The station accepts this login with code 0. The client itself looks at the status and turns
    // the answer into code 1 with its own message.
    QTest::newRow("disabled") << FakeResponse::ok(QVariantMap { { "employee", disabled } }) << 1
                              << QStringLiteral("该员工已禁用，请联系管理员");
    QTest::newRow("refusal passed on")
        << FakeResponse::fail("密码错误", 400) << -1 << QStringLiteral("密码错误");
}

void TstApiClientCore::clientLogin()
{
    QFETCH(FakeResponse, answer);
    QFETCH(int, code);
    QFETCH(QString, message);
    FakeMainStation station;
    station.on("POST", "/api/auth/login", answer);
    useStation(station, "tok");
    const auto result = run(ApiClient::authLogin("小王", "pa&ss 1"));
    // An absent request gives an empty object here, so the comparisons fail and nothing is read
    // out of range.
    const auto sent = station.requests("POST", "/api/auth/login").value(0).json();
    QCOMPARE(sent.value("username").toString(), QString("小王"));
    // The ampersand and the blank travel in a JSON body, so they must not be encoded as they would
    // be in a query.
    QCOMPARE(sent.value("password").toString(), QString("pa&ss 1")); // as typed
    QCOMPARE(result.value("code").toInt(), code);
    QCOMPARE(ApiClient::messageOf(result), message);
    if (code == 0) {
        const auto employee = result.value("data").toMap().value("employee").toMap();
        QCOMPARE(employee.value("id").toLongLong(), 4LL);
        QVERIFY(!employee.contains("password") && !employee.contains("password_hash")
            && !employee.contains("passwordHash"));
    }
}

// Whole numbers are accepted even when written 12.0, and an absent or null value reads as 0. A
// fraction, a string or a boolean must throw and not be rounded or converted; the value column is
// not used in those rows.
void TstApiClientCore::integerReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");
    QTest::newRow("integer") << QByteArray(R"({"code":0,"data":{"id":12}})") << true << qint64(12);
    QTest::newRow("12.0") << QByteArray(R"({"code":0,"data":{"id":12.0}})") << true << qint64(12);
    // Just below 2^53 (9007199254740992), so the number is still exact if it passes through a
    // double.
    QTest::newRow("large") << QByteArray(R"({"code":0,"data":{"id":9007199254740000}})") << true
                           << qint64(9007199254740000LL);
    QTest::newRow("missing") << QByteArray(R"({"code":0,"data":{}})") << true << qint64(0);
    QTest::newRow("null") << QByteArray(R"({"code":0,"data":{"id":null}})") << true << qint64(0);
    QTest::newRow("no data") << QByteArray(R"({"code":-1,"message":"x"})") << true << qint64(0);
    QTest::newRow("12.5") << QByteArray(R"({"code":0,"data":{"id":12.5}})") << false << qint64(0);
    QTest::newRow("text") << QByteArray(R"({"code":0,"data":{"id":"12"}})") << false << qint64(0);
    QTest::newRow("true") << QByteArray(R"({"code":0,"data":{"id":true}})") << false << qint64(0);
}

void TstApiClientCore::integerReading()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    FakeMainStation station;
    // Sent as raw bytes, so that forms such as 12.0 reach the client's parser exactly as written
    // in the row.
    station.on("GET", "/api/x", FakeResponse::raw(json, "application/json"));
    useStation(station, "tok");
    const auto answer = run(ApiClient::httpGet("/api/x"));
    if (valid)
        QCOMPARE(ApiClient::readIntAt(answer, "id"), value);
    else
        QVERIFY_THROWS_EXCEPTION(AppError, ApiClient::readIntAt(answer, "id"));
}

// Drives the paths that handle the secret and tokens (start-up renewal, connection test, refresh
// after a refusal) and collects the message and the error of each log entry.
void TstApiClientCore::noSecretInLogs()
{
    QStringList lines;
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant& error) {
        lines << text + AppLogger::plainForm(error);
    });
    FakeMainStation station;
    station.playAdmin(kSecret, "tok-very-private");
    station.on("GET", "/api/stats", FakeResponse::ok());
    ApiClient::setMode("client");
    ApiClient::setServerUrl(station.url());
    // Put into the store directly, so that init() loads it as a token left over from an earlier
    // run.
    Prefs::setString("server_auth_token", "tok-stale-private");
    run(ApiClient::init());
    QVERIFY(run(ApiClient::testConnection()));
    // Brings the stale token back, because init() and testConnection() have replaced it by now and
    // the next GET would not be refused.
    ApiClient::setAuthToken("tok-stale-private");
    run(ApiClient::httpGet("/api/stats")); // refused, refreshed, retried
    // Without this the loop below would also pass if nothing had been logged.
    QVERIFY(lines.size() >= 4);
    for (const QString& line : lines) {
        QVERIFY2(!line.contains(kSecret), qPrintable(line));
        // Both tokens contain this word, so one check covers the old and the new one.
        QVERIFY2(!line.contains("private"), qPrintable(line));
    }
}

// Supplies main() and the application object that networking and event loops need. As the Q_OBJECT
// class is defined in a source file, its generated moc code has to be included below.
QTEST_MAIN(TstApiClientCore)
#include "tst_api_client_core.moc"
