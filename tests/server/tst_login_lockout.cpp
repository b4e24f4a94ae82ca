// The staff login's lock-out by account, who it holds back (callers without the admin token,
// never client stations, which send it), a crowd of addresses that fills the table of callers,
// callers whose forwarded address cannot be read, and forwarded callers kept apart from the
// stations that connect directly (logins, waiter calls, the outside-order key).
// (The lock-out by address and the bound of its table are in tst_api_people_routes.)

#include "back_office_fixture.h"

Q_DECLARE_METATYPE(Headers)

namespace
{

QByteArray loginBody(const QString& name, const QString& password)
{
    return QJsonDocument(QJsonObject { { "username", name }, { "password", password } })
        .toJson(QJsonDocument::Compact);
}

const QString kStaffPassword = QStringLiteral("907318"); // the seed's default for 收银员
const QString kTooMany = QStringLiteral("尝试次数过多，请15分钟后重试");

QString messageOf(const HttpReply& r)
{
    return jsonOf(r)["message"].toString();
}

// Who sends an attempt: a client station (the admin token), a stranger (none), or a caller
// whose token is not valid (a stranger too).
enum class Who { Station, Stranger, BadToken };

// One login attempt and the status it must get.
struct Attempt {
    Who who;
    int from; // 127.0.0.<from>
    bool right; // the right password, or a wrong one
    int status;
};
using Attempts = QList<Attempt>;

// n attempts from n addresses, first..first+n-1 (or all from first when oneAddress).
Attempts attempts(int n, Who who, int first, bool right, int status, bool oneAddress = false)
{
    Attempts out;
    for (int i = 0; i < n; ++i)
        out << Attempt { who, oneAddress ? first : first + i, right, status };
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Attempts)
Q_DECLARE_METATYPE(Who)

class TestLoginLockout : public QObject
{
    Q_OBJECT
private slots:
    void accountLocksAcrossAddresses();
    void stationsAreNeverLockedOutByOthers_data();
    void stationsAreNeverLockedOutByOthers();
    void unreadableForwardedAddress_data();
    void unreadableForwardedAddress();
    void madeUpNamesLeaveAccountsCounted();
    void fullTableOfLocksFailsClosed_data();
    void fullTableOfLocksFailsClosed();
    void forwardedCallerKeptApart_data();
    void forwardedCallerKeptApart();
};

void TestLoginLockout::accountLocksAcrossAddresses()
{
    BackOffice s;
    QVERIFY(s.started);
    const QByteArray wrong = loginBody("收银员", "nope12");
    const QByteArray right = loginBody("收银员", kStaffPassword);
    const auto login = [&](const QByteArray& body, int from) {
        return s.call("POST", "/api/auth/login", body, false, "127.0.0." + QString::number(from));
    };
    // Four failures from four addresses, then a success clears the account's count.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(login(wrong, 10 + i).status, 400);
    QCOMPARE(login(right, 20).status, 200);
    // Five more from five other addresses lock the account for every address.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(login(wrong, 30 + i).status, 400);
        Clock::advance(60 * 1000);
    }
    HttpReply r = login(right, 40);
    QCOMPARE(r.status, 429);
    QCOMPARE(messageOf(r), kTooMany);
    // Another name from the same address is not locked.
    r = login(loginBody("老板", "x"), 40);
    QCOMPARE(r.status, 400);
    QCOMPARE(messageOf(r), QString("未找到该员工，请检查用户名"));
    // Locked until its oldest failure is 15 minutes old: it was made 5 minutes ago.
    Clock::advance(10 * 60 * 1000 - 1);
    QCOMPARE(login(right, 41).status, 429);
    Clock::advance(1);
    QCOMPARE(login(right, 41).status, 200);
}

void TestLoginLockout::stationsAreNeverLockedOutByOthers_data()
{
    using enum Who;
    QTest::addColumn<Attempts>("script");
    QTest::newRow("strangers lock the account for strangers only") << attempts(5, Stranger, 10, false, 400)
            + attempts(1, Stranger, 20, true, 429) + attempts(1, BadToken, 21, true, 429)
            + attempts(1, Station, 22, true, 200) + attempts(1, Station, 22, false, 400);
    QTest::newRow("a station's failures count for its address only") << attempts(5, Station, 10, false, 400)
            + attempts(1, Stranger, 20, true, 200) + attempts(1, Station, 21, true, 200);
    // Stations are counted in a table of their own: a stranger at that address is not held.
    QTest::newRow("a station's address locks after five failures")
        << attempts(5, Station, 10, false, 400, true) + attempts(1, Station, 10, true, 429)
            + attempts(1, Stranger, 10, true, 200) + attempts(1, Station, 11, true, 200);
    QTest::newRow("a stranger's address lock holds no station there")
        << attempts(5, Stranger, 10, false, 400, true) + attempts(1, Stranger, 10, true, 429)
            + attempts(1, Station, 10, true, 200);
    QTest::newRow("a token that is not valid counts as none") << attempts(5, BadToken, 10, false, 400)
            + attempts(1, Stranger, 20, true, 429) + attempts(1, Station, 21, true, 200);
    QTest::newRow("a station's success leaves the strangers' count") << attempts(4, Stranger, 10, false, 400)
            + attempts(1, Station, 20, true, 200) + attempts(1, Stranger, 30, false, 400)
            + attempts(1, Stranger, 31, true, 429);
    QTest::newRow("a stranger's success clears it") << attempts(4, Stranger, 10, false, 400)
            + attempts(1, Stranger, 20, true, 200) + attempts(4, Stranger, 30, false, 400)
            + attempts(1, Stranger, 40, true, 200);
}

// Through the real server: each attempt in turn, each with the status it must get.
void TestLoginLockout::stationsAreNeverLockedOutByOthers()
{
    QFETCH(Attempts, script);
    BackOffice s;
    QVERIFY(s.started);
    const QByteArray wrong = loginBody("收银员", "nope12");
    const QByteArray right = loginBody("收银员", kStaffPassword);
    for (int i = 0; i < script.size(); ++i) {
        const Attempt& a = script[i];
        Headers headers;
        if (a.who == Who::BadToken)
            headers << std::pair<QByteArray, QByteArray>("Authorization", "Bearer 0123456789abcdef");
        const HttpReply r = s.call("POST", "/api/auth/login", a.right ? right : wrong, a.who == Who::Station,
            "127.0.0." + QString::number(a.from), headers);
        QVERIFY2(r.status == a.status,
            qPrintable(QStringLiteral("attempt %1: %2 %3").arg(i + 1).arg(r.status).arg(messageOf(r))));
        if (a.status == 429)
            QCOMPARE(messageOf(r), kTooMany);
    }
}

void TestLoginLockout::unreadableForwardedAddress_data()
{
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<bool>("tunnel"); // the tunnel publishes shop1.cpolar.top
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString unreadable = QStringLiteral("无法识别来源地址");
    QTest::newRow("X-Forwarded-For not an address")
        << Headers { { "X-Forwarded-For", "evil" } } << false << 400 << unreadable;
    QTest::newRow("X-Forwarded-For empty")
        << Headers { { "X-Forwarded-For", "" } } << false << 400 << unreadable;
    QTest::newRow("X-Forwarded-For, last entry junk")
        << Headers { { "X-Forwarded-For", "203.0.113.9, junk" } } << false << 400 << unreadable;
    QTest::newRow("X-Real-IP not an address")
        << Headers { { "X-Real-IP", "unknown" } } << false << 400 << unreadable;
    QTest::newRow("Forwarded without for")
        << Headers { { "Forwarded", "proto=https" } } << false << 400 << unreadable;
    // Readable addresses, and no forwarding header at all, are served.
    QTest::newRow("X-Forwarded-For address")
        << Headers { { "X-Forwarded-For", "203.0.113.9" } } << false << 400 << QString("密码错误");
    QTest::newRow("tunnel host without forwarding header")
        << Headers { { "Host", "shop1.cpolar.top" } } << true << 400 << QString("密码错误");
}

void TestLoginLockout::unreadableForwardedAddress()
{
    QFETCH(Headers, headers);
    QFETCH(bool, tunnel);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    QVERIFY(s.started);
    if (tunnel)
        ApiServer::setTunnelHost(QStringLiteral("shop1.cpolar.top"));
    QByteArray raw = request("POST", "/api/auth/login",
        headers + Headers { { "Content-Type", "application/json" } }, loginBody("收银员", "nope12"));
    if (tunnel) // the request's own Host line gives way to the tunnel's
        raw.replace("Host: 127.0.0.1\r\n", "");
    const HttpReply r = s.f.call(raw);
    QCOMPARE(r.status, status);
    QCOMPARE(messageOf(r), message);
    if (message == QLatin1String("无法识别来源地址"))
        QCOMPARE(r.body, QByteArray(R"({"code":-1,"message":"无法识别来源地址"})"));
}

namespace
{

constexpr int kTableLimit = 20; // keys per table of callers, for the crowds below

Headers forwardedFrom(const QByteArray& address)
{
    return { { "X-Forwarded-For", address } };
}

// The n-th address of a crowd behind the tunnel.
QByteArray crowdAddress(int n)
{
    return "198.18." + QByteArray::number(n / 256) + '.' + QByteArray::number(n % 256);
}

} // namespace

// Made-up names are counted per address only: a crowd guessing names that are no account
// cannot push a real account out of the count, whose lock then holds.
void TestLoginLockout::madeUpNamesLeaveAccountsCounted()
{
    BackOffice s;
    QVERIFY(s.started);
    ApiServer::setFailureTableLimitForTest(kTableLimit);
    int caller = 0;
    const auto login = [&](const QString& name, const QString& password) {
        return s.call("POST", "/api/auth/login", loginBody(name, password), false, "127.0.0.1",
            forwardedFrom(crowdAddress(++caller)));
    };
    // More locked made-up names than a table of callers holds, each failure from a new address.
    for (int name = 0; name <= kTableLimit; ++name)
        for (int i = 0; i < 5; ++i)
            QCOMPARE(login("访客" + QString::number(name), "x").status, 400);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(login("收银员", "nope12").status, 400);
    const HttpReply r = login("收银员", kStaffPassword);
    QCOMPARE(r.status, 429);
    QCOMPARE(messageOf(r), kTooMany);
}

void TestLoginLockout::fullTableOfLocksFailsClosed_data()
{
    QTest::addColumn<QString>("floodName"); // the name the crowd guesses at
    QTest::addColumn<Who>("who");
    QTest::addColumn<QString>("from"); // the new caller's direct address
    QTest::addColumn<QByteArray>("forwarded"); // and the address its forwarder names, if any
    QTest::addColumn<bool>("right");
    QTest::addColumn<qint64>("laterMs"); // after the flood
    QTest::addColumn<int>("status");

    const QString cashier = QStringLiteral("收银员");
    const QString madeUp = QStringLiteral("访客");
    const qint64 window = 15 * 60 * 1000;
    for (const QString& name : { cashier, madeUp }) {
        const auto row = [&](const char* what) {
            return &QTest::newRow(qPrintable(
                (name == cashier ? "guessing 收银员: " : "made-up names: ") + QString::fromUtf8(what)));
        };
        *row("a new stranger, right password")
            << name << Who::Stranger << "127.0.0.9" << QByteArray() << true << 0LL << 429;
        *row("a new forwarded stranger")
            << name << Who::Stranger << "127.0.0.1" << QByteArray("203.0.113.50") << true << 0LL << 429;
        *row("a locked member of the crowd")
            << name << Who::Stranger << "127.0.0.1" << crowdAddress(0) << true << 0LL << 429;
        *row("a bad token is no station")
            << name << Who::BadToken << "127.0.0.9" << QByteArray() << true << 0LL << 429;
        *row("a station, right password")
            << name << Who::Station << "127.0.0.9" << QByteArray() << true << 0LL << 200;
        *row("a station, wrong password")
            << name << Who::Station << "127.0.0.9" << QByteArray() << false << 0LL << 400;
        *row("a station named by the crowd's forwarder")
            << name << Who::Station << "127.0.0.1" << crowdAddress(3) << true << 0LL << 200;
        *row("a stranger once the first locks expire")
            << name << Who::Stranger << "127.0.0.9" << QByteArray() << true << window << 200;
        *row("a stranger a moment before")
            << name << Who::Stranger << "127.0.0.9" << QByteArray() << true << window - 1 << 429;
    }
}

// A crowd locks more addresses than the table of callers holds: new callers without a valid
// admin token are refused until a lock expires, and client stations, counted in a table of
// their own, log in as before.
void TestLoginLockout::fullTableOfLocksFailsClosed()
{
    QFETCH(QString, floodName);
    QFETCH(Who, who);
    QFETCH(QString, from);
    QFETCH(QByteArray, forwarded);
    QFETCH(bool, right);
    QFETCH(qint64, laterMs);
    QFETCH(int, status);
    BackOffice s;
    QVERIFY(s.started);
    ApiServer::setFailureTableLimitForTest(kTableLimit);
    const QByteArray wrong = loginBody(floodName, "nope12");
    // Guesses at an account lock it after the first five; made-up names lock each address of the
    // crowd, and the one address past the limit is never let try. The first address's failures
    // are a second older than the others'.
    const bool account = floodName == QStringLiteral("收银员");
    for (int n = 0; n <= kTableLimit; ++n) {
        for (int i = 0; i < 5; ++i) {
            const HttpReply r = s.call(
                "POST", "/api/auth/login", wrong, false, "127.0.0.1", forwardedFrom(crowdAddress(n)));
            QCOMPARE(r.status, (account ? n == 0 : n < kTableLimit) ? 400 : 429);
        }
        if (n == 0)
            Clock::advance(1000);
    }
    Clock::advance(laterMs - 1000);
    Headers headers;
    if (!forwarded.isEmpty())
        headers << forwardedFrom(forwarded);
    if (who == Who::BadToken)
        headers << std::pair<QByteArray, QByteArray>("Authorization", "Bearer 0123456789abcdef");
    const HttpReply r = s.call("POST", "/api/auth/login",
        loginBody("收银员", right ? kStaffPassword : QStringLiteral("nope12")), who == Who::Station, from,
        headers);
    QVERIFY2(r.status == status, qPrintable(QString::number(r.status) + ' ' + messageOf(r)));
    if (status == 429)
        QCOMPARE(messageOf(r), kTooMany);
}

enum class Road { Login, WaiterCall, OutsideKey };
Q_DECLARE_METATYPE(Road)

void TestLoginLockout::forwardedCallerKeptApart_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<bool>("forwardedFirst"); // the first caller is forwarded, the second direct
    QTest::addColumn<bool>("station"); // the second caller sends the admin token
    for (const bool forwardedFirst : { true, false }) {
        const char* order = forwardedFirst ? "forwarded, then direct" : "direct, then forwarded";
        QTest::addRow("logins: %s", order) << Road::Login << forwardedFirst << false;
        QTest::addRow("logins, a station: %s", order) << Road::Login << forwardedFirst << true;
        QTest::addRow("waiter calls: %s", order) << Road::WaiterCall << forwardedFirst << false;
        QTest::addRow("outside-order key: %s", order) << Road::OutsideKey << forwardedFirst << false;
    }
}

// A caller whose forwarder names a station's address is not that station: it uses up its own
// count or cooldown, never the station's, and the other way round.
void TestLoginLockout::forwardedCallerKeptApart()
{
    QFETCH(Road, road);
    QFETCH(bool, forwardedFirst);
    QFETCH(bool, station);
    BackOffice s;
    QVERIFY(s.started);
    Prefs::setBool(QStringLiteral("ext_openapi_enabled"), true);
    Prefs::setString(QStringLiteral("ext_openapi_key"), QStringLiteral("k3y-outside"));
    const QString stationAddress = QStringLiteral("127.0.5.5");
    const auto send = [&](bool forwarded, bool admin, bool good) {
        Headers headers;
        if (forwarded)
            headers << forwardedFrom(stationAddress.toLatin1());
        const QString from = forwarded ? QStringLiteral("127.0.0.1") : stationAddress;
        switch (road) {
        case Road::Login:
            return s.call("POST", "/api/auth/login",
                good ? loginBody("收银员", kStaffPassword) : loginBody("访客", "x"), admin, from, headers);
        case Road::WaiterCall:
            return s.call("POST", "/api/call-waiter", R"({"table_name":"门口"})", admin, from, headers);
        case Road::OutsideKey:
            headers << std::pair<QByteArray, QByteArray>("X-API-Key", good ? "k3y-outside" : "wrong");
            return s.call("POST", "/api/external/order", R"({"items":[{"dish_id":1,"quantity":1}]})", admin,
                from, headers);
        }
        return HttpReply {};
    };
    // The first caller spends its count (five failures) or its cooldown (one call) and is held.
    const int spend = road == Road::WaiterCall ? 1 : 5;
    const int spent = road == Road::WaiterCall ? 200 : road == Road::Login ? 400 : 401;
    for (int i = 0; i < spend; ++i)
        QCOMPARE(send(forwardedFirst, false, false).status, spent);
    QCOMPARE(send(forwardedFirst, false, true).status, 429);
    // The second caller, at the same address by the other road, is served.
    const HttpReply r = send(!forwardedFirst, station, true);
    QVERIFY2(r.status == 200, qPrintable(QString::number(r.status) + ' ' + messageOf(r)));
}

QTEST_GUILESS_MAIN(TestLoginLockout)
#include "tst_login_lockout.moc"
