// The staff login over the real server on 127.0.0.1 with passwords stored in either form: an
// old unsalted digest logs in once and is stored anew, and a burst of logins at the real
// hashing cost leaves the event loop free to answer other requests.
#include "back_office_fixture.h"

#include "core/data/password_hash.h"

#include <QCryptographicHash>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
const QString kStaffPassword = QStringLiteral("907318"); // the seed's default for 收银员

QByteArray loginBody(const QString& name, const QString& password)
{
    return QJsonDocument(QJsonObject { { "username", name }, { "password", password } })
        .toJson(QJsonDocument::Compact);
}

QString storedOf(const QString& name)
{
    return DBHelper::scalar("SELECT password FROM employees WHERE name = ?", { name }).toString();
}
} // namespace

class TestLoginHashing : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { PasswordHash::setLightCostForTest(true); }
    void oldDigestRenewedAtLogin();
    void burstLeavesLoopAnswering();
    void queuedAttemptsCountTowardsLockOut();
};

void TestLoginHashing::oldDigestRenewedAtLogin()
{
    BackOffice s;
    QVERIFY(s.started);
    const QString old = QString::fromLatin1(
        QCryptographicHash::hash(kStaffPassword.toUtf8(), QCryptographicHash::Sha256).toHex());
    DBHelper::exec("UPDATE employees SET password = ? WHERE name = '收银员'", { old });

    HttpReply r = s.call("POST", "/api/auth/login", loginBody("收银员", "wrong1"), false);
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("密码错误"));
    QCOMPARE(storedOf("收银员"), old);

    r = s.call("POST", "/api/auth/login", loginBody("收银员", kStaffPassword), false);
    QCOMPARE(r.status, 200);
    const QString renewed = storedOf("收银员");
    QVERIFY2(renewed.startsWith("$argon2id$"), qPrintable(renewed));
    QVERIFY(PasswordHash::verify(kStaffPassword, renewed).matches);

    // The new form logs in and stays as it is; the old digest no longer works as a password.
    r = s.call("POST", "/api/auth/login", loginBody("收银员", kStaffPassword), false);
    QCOMPARE(r.status, 200);
    QCOMPARE(storedOf("收银员"), renewed);
    QCOMPARE(s.call("POST", "/api/auth/login", loginBody("收银员", old), false).status, 400);
}

void TestLoginHashing::burstLeavesLoopAnswering()
{
    BackOffice s;
    QVERIFY(s.started);
    PasswordHash::setLightCostForTest(false);
    DBHelper::exec(
        "UPDATE employees SET password = ? WHERE name = '收银员'", { PasswordHash::hash(kStaffPassword) });
    QCOMPARE(s.call("GET", "/api/health", {}, false).status, 200);

    // Twenty logins from twenty addresses (so that no address lock-out cuts the burst short).
    const QByteArray login = request("POST", "/api/auth/login", { { "Content-Type", "application/json" } },
        loginBody("收银员", kStaffPassword));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<RawClient>(s.f.port, QStringLiteral("127.0.0.%1").arg(i + 2)));
        QVERIFY(clients.back()->connected);
        clients.back()->send(login);
    }
    const auto answered = [&] {
        int n = 0;
        for (const auto& c : clients) {
            c->socket.waitForReadyRead(0); // takes in what has already arrived
            n += c->socket.bytesAvailable() > 0 ? 1 : 0;
        }
        return n;
    };
    // The loop has taken the logins in and the hashing is under way once the first answers.
    QTRY_VERIFY_WITH_TIMEOUT(answered() > 0, 20000);
    // The loop answers a request of its own while the burst still hashes: a loop that hashed
    // itself would answer it only after the logins that arrived before it. (How soon it answers
    // is bench_back_office's figure.)
    RawClient health(s.f.port);
    health.send(request("GET", "/api/health"));
    const HttpReply h = health.read(20000);
    QCOMPARE(h.status, 200);
    const int pending = int(clients.size()) - answered();
    QVERIFY2(pending > 0, "the burst was over before the health request was answered");

    for (const auto& c : clients) {
        const HttpReply r = c->read(60000);
        QCOMPARE(r.status, 200);
        QCOMPARE(jsonOf(r)["data"].toObject()["employee"].toObject()["name"].toString(), QString("收银员"));
    }
}

void TestLoginHashing::queuedAttemptsCountTowardsLockOut()
{
    BackOffice s;
    QVERIFY(s.started);
    PasswordHash::setLightCostForTest(false);
    DBHelper::exec(
        "UPDATE employees SET password = ? WHERE name = '收银员'", { PasswordHash::hash(kStaffPassword) });
    // Seven wrong guesses from one address at once: all wait for the workers together, yet
    // only five are checked and the rest are locked out.
    const QByteArray guess = request("POST", "/api/auth/login", { { "Content-Type", "application/json" } },
        loginBody("收银员", "guess12"));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 7; ++i) {
        clients.push_back(std::make_unique<RawClient>(s.f.port, QStringLiteral("127.0.0.9")));
        QVERIFY(clients.back()->connected);
        clients.back()->send(guess);
    }
    QList<int> statuses;
    for (const auto& c : clients)
        statuses << c->read(60000).status;
    std::sort(statuses.begin(), statuses.end());
    QCOMPARE(statuses, (QList<int> { 400, 400, 400, 400, 400, 429, 429 }));
}

QTEST_GUILESS_MAIN(TestLoginHashing)
#include "tst_login_hashing.moc"
