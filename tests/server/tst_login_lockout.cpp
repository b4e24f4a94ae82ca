// The staff login's lock-out by account, who it holds back (callers without the admin token,
// never client stations, which send it), and callers whose forwarded address cannot be read.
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

class TestLoginLockout : public QObject
{
    Q_OBJECT
private slots:
    void accountLocksAcrossAddresses();
    void stationsAreNeverLockedOutByOthers_data();
    void stationsAreNeverLockedOutByOthers();
    void unreadableForwardedAddress_data();
    void unreadableForwardedAddress();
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
    QTest::newRow("a station's address locks after five failures")
        << attempts(5, Station, 10, false, 400, true) + attempts(1, Station, 10, true, 429)
            + attempts(1, Stranger, 10, true, 429) + attempts(1, Station, 11, true, 200);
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

QTEST_GUILESS_MAIN(TestLoginLockout)
#include "tst_login_lockout.moc"
