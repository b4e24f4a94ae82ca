// The staff, member, shift and cash-book routes over the real server and a real database
// file: employees and their passwords, the staff login and its lock-out, attendance and the
// log, the member pages and top-ups, shifts and the cash book.

#include "back_office_fixture.h"

#include "core/data/password_hash.h"

#include <QCryptographicHash>

namespace
{

// Builds the body through QJsonDocument rather than by joining strings, so names and passwords
// with any characters are escaped correctly. The login tests use it where both values are text;
// rows that need a missing or mistyped key write their JSON by hand.
QByteArray loginBody(const QString& name, const QString& password)
{
    return QJsonDocument(QJsonObject { { "username", name }, { "password", password } })
        .toJson(QJsonDocument::Compact);
}

// Digits only, so the change-password route would refuse it as a new password although login
// accepts it. login() also searches the captured log lines for this value.
const QString kStaffPassword = QStringLiteral("907318"); // the seed's default for 收银员

// Whether an employee row stores the new form of `password`.
bool storesHashOf(qint64 id, const QString& password)
{
    // The count comes first so that a missing employee gives an empty string, which fails the
    // prefix test below and makes the helper return false.
    const QString stored = countOf("SELECT COUNT(*) FROM employees WHERE id = ?", { id }) == 1
        ? DBHelper::queryOne("SELECT password FROM employees WHERE id = ?", { id })
              .value("password")
              .toString()
        : QString();
    // The prefix is tested apart from the match, so a password kept in another form fails here
    // even if verify() would accept it.
    return stored.startsWith("$argon2id$") && PasswordHash::verify(password, stored).matches;
}

} // namespace

// Qt Test runs the private slots in order, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test function builds its own BackOffice, once per row where there
// are rows, so the ids and row counts expected below start from the seeded data and not from what
// an earlier test left behind.
class TestApiPeopleRoutes : public QObject
{
    Q_OBJECT
private slots:
    void employees();
    void employeeBodies_data();
    void employeeBodies();
    void login_data();
    void login();
    void loginLockOut();
    void loginFailureTableIsBounded();
    void changePassword_data();
    void changePassword();
    void attendanceAndLogs();
    void memberPages_data();
    void memberPages();
    void memberWrites();
    void recharge_data();
    void recharge();
    void retriedTopUpCountsOnce();
    void shifts();
    void endShiftChecks();
    void cashBook();
};

// Takes one employee through add, list, update and delete over HTTP, and reads the table directly
// after the writes, because the replies leave out the password.
void TestApiPeopleRoutes::employees()
{
    BackOffice s;
    // Gives the table a second password column and fills it in the seeded rows, so the loop over
    // the list below can show that this column is left out of the reply too, even when the table
    // has it.
    DBHelper::exec("ALTER TABLE employees ADD COLUMN password_hash TEXT");
    DBHelper::exec("UPDATE employees SET password_hash = 'x'");
    HttpReply r = s.call("POST", "/api/employee", R"({"name":"小王","password":"abc123"})");
    QCOMPARE(r.status, 200);
    const qint64 id = jsonOf(r)["data"].toObject()["id"].toInteger();
    const Record row = DBHelper::queryOne("SELECT * FROM employees WHERE id = ?", { id });
    // The body held just a name and a password; role, phone and status are the route's defaults.
    QCOMPARE(row.value("role").toString(), QString("服务员"));
    QCOMPARE(row.value("phone").toString(), QString(""));
    QCOMPARE(row.value("status").toString(), QString("active"));
    QVERIFY(storesHashOf(id, "abc123"));

    r = s.get("/api/employees");
    QCOMPARE(r.status, 200);
    const QJsonArray list = jsonOf(r)["data"].toArray();
    // Four seeded employees plus the new one.
    QCOMPARE(list.size(), 5);
    QCOMPARE(list.first().toObject()["id"].toInteger(), id); // newest first
    for (const QJsonValue& e : list) {
        // contains() looks for the key itself, so a password sent as null or as an empty string
        // would fail as well.
        QVERIFY(!e.toObject().contains("password"));
        QVERIFY(!e.toObject().contains("password_hash"));
    }
    // The false sends the request without a sign-in.
    QCOMPARE(s.get("/api/employees", false).status, 401);

    // An empty password empties the stored one; a body without password keeps it.
    QCOMPARE(s.call("PUT", "/api/employee/" + QByteArray::number(id), R"({"role":"收银员"})").status, 200);
    // The update above changed the role alone, so the hash of the first password must still
    // verify.
    QVERIFY(storesHashOf(id, "abc123"));
    r = s.call("PUT", "/api/employee/" + QByteArray::number(id), R"({"password":"xyz789"})");
    QCOMPARE(r.status, 200);
    // A successful update answers with an explicit null. A missing key would read as undefined,
    // for which isNull() is false.
    QVERIFY(jsonOf(r)["data"].isNull());
    QVERIFY(storesHashOf(id, "xyz789"));
    QCOMPARE(s.call("PUT", "/api/employee/" + QByteArray::number(id), R"({"password":""})").status, 200);
    // The column holds a real empty string here, not a hash of the empty password, so
    // storesHashOf() could not be used for this check.
    QCOMPARE(DBHelper::queryOne("SELECT password FROM employees WHERE id = ?", { id })
                 .value("password")
                 .toString(),
        QString(""));
    QCOMPARE(s.call("DELETE", "/api/employee/" + QByteArray::number(id)).status, 200);
    QCOMPARE(countOf("SELECT COUNT(*) FROM employees WHERE id = ?", { id }), 0);
}

// Rows of one request each with the expected status and message. Employee 1 is the single seeded
// admin, and the names taken belong to seeded employees, so the rows depend on the seed's ids and
// names.
void TestApiPeopleRoutes::employeeBodies_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("password as number")
        << QByteArray("POST") << QByteArray("/api/employee")
        << QByteArray(R"({"name":"a","password":123456})") << 400 << "参数错误: password";
    // Adding skips keys it does not take: the new employee is still active and gets an id of its
    // own. Updating is stricter and refuses an unknown key, as a later row shows.
    QTest::newRow("add ignores other keys")
        << QByteArray("POST") << QByteArray("/api/employee")
        << QByteArray(R"({"name":"a","status":"disabled","id":1})") << 200 << "success";
    // The id in the body differs from the one in the path. The role sent along must not be applied
    // either, which the admin count in employeeBodies() would reveal.
    QTest::newRow("update other id") << QByteArray("PUT") << QByteArray("/api/employee/2")
                                     << QByteArray(R"({"id":1,"role":"admin"})") << 400 << "不能修改ID";
    // One unknown key refuses the whole update, including the valid role next to it.
    QTest::newRow("update unknown column")
        << QByteArray("PUT") << QByteArray("/api/employee/2")
        << QByteArray(R"({"role":"admin","is_admin":1})") << 400 << "参数错误: is_admin";
    QTest::newRow("update password as number")
        << QByteArray("PUT") << QByteArray("/api/employee/2") << QByteArray(R"({"password":123456})") << 400
        << "参数错误: password";
    QTest::newRow("update nested") << QByteArray("PUT") << QByteArray("/api/employee/2")
                                   << QByteArray(R"({"role":{"a":1}})") << 400 << "参数错误: role";
    QTest::newRow("add a taken name")
        << QByteArray("POST") << QByteArray("/api/employee")
        << QByteArray(R"({"name":"收银员","password":"abcd"})") << 400 << "该姓名已存在";
    QTest::newRow("rename onto a taken name") << QByteArray("PUT") << QByteArray("/api/employee/3")
                                              << QByteArray(R"({"name":"收银员"})") << 400 << "该姓名已存在";
    // This row and the next two try the three ways to lose the last admin: changing the role,
    // disabling and deleting. All must leave employee 1 as it was.
    QTest::newRow("last admin demoted") << QByteArray("PUT") << QByteArray("/api/employee/1")
                                        << QByteArray(R"({"role":"服务员"})") << 400 << "至少保留一名管理员";
    QTest::newRow("last admin disabled")
        << QByteArray("PUT") << QByteArray("/api/employee/1") << QByteArray(R"({"status":"disabled"})") << 400
        << "至少保留一名管理员";
    QTest::newRow("last admin deleted") << QByteArray("DELETE") << QByteArray("/api/employee/1")
                                        << QByteArray() << 400 << "至少保留一名管理员";
    // The path id must be a number as a whole. Reading "2x" as 2 would make employee 2 an admin
    // and raise the admin count to two.
    QTest::newRow("update bad path id") << QByteArray("PUT") << QByteArray("/api/employee/2x")
                                        << QByteArray(R"({"role":"admin"})") << 400 << "参数错误: id";
}

// Sends one row's request, then checks the reply and the state of the whole table, so a request
// that is refused but partly applied still fails.
void TestApiPeopleRoutes::employeeBodies()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    const HttpReply r = s.call(method, path, body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    // These counts hold for all rows, accepted or not: one admin, nobody disabled, and four
    // employees, or five after an accepted POST.
    QCOMPARE(countOf("SELECT COUNT(*) FROM employees WHERE role = 'admin'"), 1);
    QCOMPARE(countOf("SELECT COUNT(*) FROM employees WHERE status <> 'active'"), 0);
    QCOMPARE(countOf("SELECT COUNT(*) FROM employees"), method == "POST" && status == 200 ? 5 : 4);
}

// Rows for a single login attempt. Two of them rely on changes login() makes first: 后厨 has its
// password set to NULL and 服务员 is disabled.
void TestApiPeopleRoutes::login_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("right") << loginBody("收银员", kStaffPassword) << 200 << "success";
    QTest::newRow("no user name") << QByteArray(R"({"password":"x"})") << 400 << "请输入用户名";
    // An empty password gets the message for a missing one, before any comparison with the stored
    // value.
    QTest::newRow("no password") << QByteArray(R"({"username":"收银员","password":""})") << 400
                                 << "请输入密码";
    QTest::newRow("unknown") << loginBody("老板", "x") << 400 << "未找到该员工，请检查用户名";
    // The leading space makes this a different name: the lookup does not trim what was typed.
    QTest::newRow("other case and spaces")
        << loginBody(" 收银员", kStaffPassword) << 400 << "未找到该员工，请检查用户名";
    QTest::newRow("no stored password")
        << loginBody("后厨", kStaffPassword) << 400 << "该员工未设置密码，请联系管理员";
    QTest::newRow("wrong") << loginBody("收银员", "wrong1") << 400 << "密码错误";
    // Sends the hex SHA-256 of the right password. It must count as an ordinary wrong password, so
    // that knowing such a digest is not enough to sign in.
    QTest::newRow("the old digest as the password") << loginBody("收银员",
        QString::fromLatin1(
            QCryptographicHash::hash(kStaffPassword.toUtf8(), QCryptographicHash::Sha256).toHex()))
                                                    << 400 << "密码错误";
    QTest::newRow("disabled") << loginBody("服务员", kStaffPassword) << 400 << "该员工已禁用，请联系管理员";
    // The number has the same digits as the right password but is refused for its type, not
    // converted to text.
    QTest::newRow("password as number")
        << QByteArray(R"({"username":"收银员","password":907318})") << 400 << "参数错误: password";
}

// Runs one login attempt while collecting what the server logs, and checks that the seeded
// password does not appear in the log whether the login succeeds or fails.
void TestApiPeopleRoutes::login()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    DBHelper::exec("UPDATE employees SET password = NULL WHERE name = '后厨'");
    DBHelper::exec("UPDATE employees SET status = 'disabled' WHERE name = '服务员'");
    // The sink writes into this local list by reference, so it has to be removed before the
    // function returns. QCOMPARE returns at once on failure, which is why the sink is cleared
    // before the first check and not at the end.
    QStringList logged;
    AppLogger::setSink([&](AppLogger::Level, const QString& line, const QVariant& error) {
        // The error value is joined to the line so that the search below covers both.
        logged << line + error.toString();
    });
    const HttpReply r = s.call("POST", "/api/auth/login", body, false); // open route
    AppLogger::setSink({});
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    for (const QString& line : logged)
        QVERIFY2(!line.contains(kStaffPassword), qPrintable(line));
    if (status == 200) {
        const QJsonObject employee = jsonOf(r)["data"].toObject()["employee"].toObject();
        QCOMPARE(employee["name"].toString(), QString("收银员"));
        // The employee record goes back to the client without its password field.
        QVERIFY(!employee.contains("password"));
    }
}

// Drives the failure counter with a clock set by hand, so both edges of the 15-minute window can
// be tested to the millisecond. The sixth argument of call() is the address the request comes
// from.
void TestApiPeopleRoutes::loginLockOut()
{
    BackOffice s;
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(12, 0)));
    const QByteArray wrong = loginBody("收银员", "nope12");
    const QByteArray right = loginBody("收银员", kStaffPassword);
    // Four failures, a success clears them, five more lock the address.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(s.call("POST", "/api/auth/login", wrong, false, "127.0.0.2").status, 400);
    // Four failures stay below the limit. This success must wipe them; otherwise the first failure
    // of the next round would already be the fifth and the rest would not answer 400.
    QCOMPARE(s.call("POST", "/api/auth/login", right, false, "127.0.0.2").status, 200);
    // One of the five names another employee, so the address reaches five failures while 收银员 has
    // four in this round. That keeps the account's own count below the address's, and 收银员 can
    // still sign in from other addresses below.
    const QByteArray kinds[] = { wrong, loginBody("老板", "x"), wrong, wrong, wrong };
    for (const QByteArray& body : kinds) {
        QCOMPARE(s.call("POST", "/api/auth/login", body, false, "127.0.0.2").status, 400);
        // Spreads the failures over 12:00, 12:01, 12:02, 12:03 and 12:04, leaving the clock at
        // 12:05 for the next attempt.
        Clock::advance(60 * 1000);
    }
    // Even the right password is turned away while the address is locked, with 429 instead of 400.
    HttpReply r = s.call("POST", "/api/auth/login", right, false, "127.0.0.2");
    QCOMPARE(r.status, 429);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("尝试次数过多，请15分钟后重试"));
    // Another address is not affected; a tunnel caller counts by its forwarded address (its
    // failures go to an account of their own, which locks by itself).
    QCOMPARE(s.call("POST", "/api/auth/login", right, false, "127.0.0.3").status, 200);
    for (int i = 0; i < 5; ++i)
        s.call("POST", "/api/auth/login", loginBody("访客", "x"), false, "127.0.0.1",
            { { "X-Forwarded-For", "203.0.113.7" } });
    QCOMPARE(
        s.call("POST", "/api/auth/login", right, false, "127.0.0.1", { { "X-Forwarded-For", "203.0.113.7" } })
            .status,
        429);
    // Same connection address as the locked caller, but another forwarded one, so it must get in.
    QCOMPARE(
        s.call("POST", "/api/auth/login", right, false, "127.0.0.1", { { "X-Forwarded-For", "203.0.113.8" } })
            .status,
        200);
    // Locked until the oldest failure is 15 minutes old: it was made 5 minutes ago.
    Clock::advance(10 * 60 * 1000 - 1);
    QCOMPARE(s.call("POST", "/api/auth/login", right, false, "127.0.0.2").status, 429);
    // At exactly 12:15 the failure of 12:00 drops out and four remain, so the address is free
    // again. It also shows that the attempts refused with 429 were not counted as failures, since
    // those would have kept the count at five or more.
    Clock::advance(1);
    QCOMPARE(s.call("POST", "/api/auth/login", right, false, "127.0.0.2").status, 200);
}

// Fills the table of failures past its limit and then finds out, from login replies alone, which
// addresses were forgotten. By the code there are 10,002 addresses: one with five failures, one
// with four, and 10,000 with one each.
void TestApiPeopleRoutes::loginFailureTableIsBounded()
{
    BackOffice s;
    // 10,001 forwarded addresses fail once each: the oldest one without a lock is dropped, a
    // locked one and the newest are kept. Every attempt names an account of its own, so that
    // no account locks.
    int names = 0;
    // The counter gives each call a fresh name, across all the loops in this test.
    const auto wrong = [&names] { return loginBody("访客" + QString::number(++names), "x"); };
    for (int i = 0; i < 5; ++i)
        s.call("POST", "/api/auth/login", wrong(), false, "127.0.0.1",
            { { "X-Forwarded-For", "198.51.100.2" } });
    // The pause makes the locked address older than the unlocked one. Dropping purely by age would
    // therefore remove the locked address first, which the last check rules out.
    Clock::advance(1000);
    for (int i = 0; i < 4; ++i)
        s.call("POST", "/api/auth/login", wrong(), false, "127.0.0.1",
            { { "X-Forwarded-For", "198.51.100.1" } });
    Clock::advance(1000);
    AppLogger::setFilterOverride(false); // 20,000 request lines would only slow the test
    // One connection carries all 10,000 requests, one at a time: the next is sent after the reply
    // to the previous one has been read.
    RawClient client(s.f.port);
    for (int i = 0; i < 10000; ++i) {
        // Spells the index as the last three parts of the address, so no two are equal: 9999 is 39
        // * 256 + 15 and becomes 10.0.39.15.
        const QByteArray ip = "10." + QByteArray::number(i / 65536) + '.'
            + QByteArray::number((i / 256) % 256) + '.' + QByteArray::number(i % 256);
        client.send(request("POST", "/api/auth/login",
            { { "Content-Type", "application/json" }, { "X-Forwarded-For", ip } }, wrong()));
        // Served by polling the loop only: a blocking wait would stall the server in this thread.
        HttpReply reply;
        // Bounds the wait, so a reply that does not come ends this loop after five seconds instead
        // of hanging the test.
        QDeadlineTimer deadline(5000);
        // Tries the bytes already received first. If they do not hold a full reply, it lets the
        // event loop run the server and the socket, then collects what has arrived.
        while (!takeReply(client.buffer, reply) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            client.buffer.append(client.socket.readAll());
        }
        QCOMPARE(reply.status, 400);
    }
    // Gives the log filter back to its normal setting for the tests that follow.
    AppLogger::setFilterOverride(std::nullopt);
    // 198.51.100.1 had the oldest failures without a lock and was forgotten: four more do not
    // lock it. 198.51.100.2, older still, keeps its lock.
    for (int i = 0; i < 4; ++i)
        s.call("POST", "/api/auth/login", wrong(), false, "127.0.0.1",
            { { "X-Forwarded-For", "198.51.100.1" } });
    const QByteArray right = loginBody("收银员", kStaffPassword);
    // Had the first four failures been kept, the four just made would bring the total to eight and
    // lock the address. A 200 therefore proves they were dropped.
    QCOMPARE(s.call("POST", "/api/auth/login", right, false, "127.0.0.1",
                  { { "X-Forwarded-For", "198.51.100.1" } })
                 .status,
        200);
    // No failure in this test named 收银员, so the 429 can come from the address's lock alone and not
    // from the account's.
    QCOMPARE(s.call("POST", "/api/auth/login", right, false, "127.0.0.1",
                  { { "X-Forwarded-For", "198.51.100.2" } })
                 .status,
        429);
}

// Rows for employee 2, whose stored password is the seed's default. Each refused row is built to
// break one rule while passing those checked before it.
void TestApiPeopleRoutes::changePassword_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Joins the passwords into the JSON as they are, without escaping, so a row must not use
    // quotes or backslashes in them.
    const auto body = [](const char* oldPw, const char* newPw) {
        return QByteArray(R"({"employee_id":2,"old_password":")") + oldPw + R"(","new_password":")" + newPw
            + "\"}";
    };
    QTest::newRow("ok") << body("907318", "abc1234") << 200 << "success";
    QTest::newRow("no id") << QByteArray(R"({"old_password":"907318","new_password":"abc1234"})") << 400
                           << "缺少employee_id";
    QTest::newRow("no old") << body("", "abc1234") << 400 << "请输入旧密码";
    // Has letters and digits, so its length of five is the one thing wrong with it.
    QTest::newRow("five characters") << body("907318", "ab1c2") << 400 << "新密码至少6位";
    // Seven characters, so it is long enough; the plus sign does not count as a letter and the
    // rest is digits.
    QTest::newRow("digits only") << body("907318", "+123456") << 400 << "密码不能为纯数字，请加字母";
    QTest::newRow("letters only") << body("907318", "abcdefg") << 400 << "密码必须包含字母和数字";
    // The old password given here is not the stored one, yet the answer is about the two being
    // equal. The rules for the new password are thus checked before the old one is verified.
    QTest::newRow("same") << body("abc1234", "abc1234") << 400 << "新密码不能与旧密码相同";
    QTest::newRow("wrong old") << body("000000", "abc1234") << 400 << "旧密码错误";
    QTest::newRow("id as text") << QByteArray(
        R"({"employee_id":"2","old_password":"907318","new_password":"abc1234"})")
                                << 400 << "参数错误: employee_id";
}

// Changes the password while signed in and then checks which password the row holds, not just what
// the reply claims.
void TestApiPeopleRoutes::changePassword()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    BackOffice s;
    const HttpReply r = s.call("POST", "/api/auth/change-password", body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    // A refused change must leave the seeded password working. The helper also demands the new
    // hash form, so this covers how the seed stores its passwords.
    QVERIFY(storesHashOf(2, status == 200 ? "abc1234" : kStaffPassword));
    if (status == 200)
        QCOMPARE(jsonOf(r)["data"].toObject()["changed"].toBool(), true);
}

// Covers clocking in and out and the operation log, mainly what the two lists do with filters and
// limits they cannot use.
void TestApiPeopleRoutes::attendanceAndLogs()
{
    BackOffice s;
    HttpReply r = s.call("POST", "/api/attendance", R"({"employee_id":3})");
    QCOMPARE(r.status, 200);
    const Record row = DBHelper::queryOne("SELECT * FROM attendance ORDER BY id DESC LIMIT 1");
    // With just an employee id, the action defaults to 上班 and the name is stored empty; it is not
    // looked up from the id.
    QCOMPARE(row.value("action").toString(), QString("上班"));
    QCOMPARE(row.value("employee_name").toString(), QString(""));
    // A name cannot stand in for the id.
    QCOMPARE(s.call("POST", "/api/attendance", R"({"employee_name":"x"})").status, 400);
    r = s.call("POST", "/api/attendance", R"({"employee_id":"3"})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: employee_id"));
    // Three rows for employee 4, which with the one for employee 3 make the four that the counts
    // below expect.
    for (int i = 0; i < 3; ++i)
        s.call("POST", "/api/attendance", R"({"employee_id":4,"action":"下班"})");
    QCOMPARE(jsonOf(s.get("/api/attendance?employee_id=4&limit=2"))["data"]
                 .toObject()["attendance"]
                 .toArray()
                 .size(),
        2);
    // An employee id that is not a number is ignored as a filter, so all four rows come back and
    // no error.
    QCOMPARE(
        jsonOf(s.get("/api/attendance?employee_id=abc"))["data"].toObject()["attendance"].toArray().size(),
        4);
    // A negative limit does not cut the attendance list.
    QCOMPARE(jsonOf(s.get("/api/attendance?limit=-1"))["data"].toObject()["attendance"].toArray().size(), 4);

    // Adds 205 entries, five more than the log list's default limit of 200. Odd values of i are
    // 结账: 1 to 203 gives 102 of them, and the other 103 are 下单.
    for (int i = 0; i < 205; ++i)
        DBHelper::addLog(1, "管理员", i % 2 ? "结账" : "下单", {});
    QCOMPARE(jsonOf(s.get("/api/logs?limit=abc"))["data"].toObject()["logs"].toArray().size(), 200);
    QCOMPARE(jsonOf(s.get("/api/logs?limit=0"))["data"].toObject()["logs"].toArray().size(), 200);
    QCOMPARE(jsonOf(s.get("/api/logs?limit=-1"))["data"].toObject()["logs"].toArray().size(), 200);
    QCOMPARE(jsonOf(s.get("/api/logs?limit=3"))["data"].toObject()["logs"].toArray().size(), 3);
    // The action is the UTF-8 form of 结账, percent-encoded as a query needs it.
    const QJsonArray checkout
        = jsonOf(s.get("/api/logs?action=%E7%BB%93%E8%B4%A6"))["data"].toObject()["logs"].toArray();
    // All 102 must be found, so the filter has to work before the limit. Taking the newest 200
    // entries first and filtering afterwards would leave 100.
    QCOMPARE(checkout.size(), 102);
    QCOMPARE(checkout.first().toObject()["action"].toString(), QString("结账"));
}

// Rows for a list of 45 members, newest first, with 20 to a page by default: page 1 starts at id
// 45, page 2 at 25 and page 3 at 5 with the last five. firstId is not looked at when size is 0.
void TestApiPeopleRoutes::memberPages_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("firstId");

    QTest::newRow("default") << QByteArray("") << 0 << 20 << 45;
    QTest::newRow("page 3") << QByteArray("?page=3") << 0 << 5 << 5;
    QTest::newRow("page 4") << QByteArray("?page=4") << 0 << 0 << 0;
    // A page that is not a number falls back to the first page, while the numbers 0 and -5 in the
    // next two rows are errors.
    QTest::newRow("page abc") << QByteArray("?page=abc") << 0 << 20 << 45;
    QTest::newRow("page 0") << QByteArray("?page=0") << 1 << 0 << 0;
    QTest::newRow("negative size") << QByteArray("?pageSize=-5") << 1 << 0 << 0;
    QTest::newRow("size 500") << QByteArray("?page=1&pageSize=500") << 0 << 45 << 45;
    // The page is the largest signed 64-bit number, so page times size does not fit in 64 bits.
    // The result has to be an empty page, not a window that wrapped round to some members.
    QTest::newRow("window past 64 bits")
        << QByteArray("?page=9223372036854775807&pageSize=1000") << 0 << 0 << 0;
}

// Checks the members list's own reply form: errors come with HTTP status 200 and a nonzero code,
// so the status alone does not tell success from failure.
void TestApiPeopleRoutes::memberPages()
{
    QFETCH(QByteArray, query);
    QFETCH(int, code);
    QFETCH(int, size);
    QFETCH(int, firstId);
    BackOffice s;
    for (int i = 1; i <= 45; ++i)
        DBHelper::addMember({ { "name", QStringLiteral("会员%1").arg(i) } });
    const HttpReply r = s.get("/api/members" + query);
    QCOMPARE(r.status, 200);
    const QJsonObject body = jsonOf(r);
    QCOMPARE(body["code"].toInt(), code);
    if (code != 0) {
        QCOMPARE(body["message"].toString(), QString("操作失败，请重试"));
        // An error has a message and no data; a success, checked below, has data and no message.
        QVERIFY(!body.contains("data"));
        return;
    }
    QVERIFY(!body.contains("message"));
    const QJsonArray list = body["data"].toObject()["list"].toArray();
    QCOMPARE(list.size(), size);
    // The total counts all members, also when the page asked for lies past the end and is empty.
    QCOMPARE(body["data"].toObject()["total"].toInt(), 45);
    if (size > 0)
        QCOMPARE(list.first().toObject()["id"].toInt(), firstId);
}

// Follows one member through add, update and delete, with bad bodies in between that must change
// nothing.
void TestApiPeopleRoutes::memberWrites()
{
    BackOffice s;
    HttpReply r
        = s.call("POST", "/api/members", R"({"name":"王女士","balance":100,"points":50,"phone":"138"})");
    QCOMPARE(r.status, 200);
    QVERIFY(!jsonOf(r).contains("message"));
    const qint64 id = jsonOf(r)["data"].toObject()["id"].toInteger();
    Record member = DBHelper::queryOne("SELECT * FROM members WHERE id = ?", { id });
    // The balance and points in the body are ignored when a member is added: both start at zero,
    // whatever the client sends.
    QCOMPARE(member.value("balance").toDouble(), 0.0);
    QCOMPARE(member.value("points").toInt(), 0);
    QCOMPARE(member.value("level").toString(), QString("普通会员"));

    r = s.call("POST", "/api/members", R"({"name":"   "})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("会员姓名不能为空"));
    // Apart from a blank name, which gets a 400, bad bodies on this route answer with status 200
    // and code 1. The four are a wrong type for the name, an unknown key, an array instead of an
    // object, and a phone sent as a number.
    for (const QByteArray& bad : { QByteArray(R"({"name":5})"), QByteArray(R"({"name":"a","vip":1})"),
             QByteArray("[1]"), QByteArray(R"({"name":"a","phone":13800138000})") }) {
        r = s.call("POST", "/api/members", bad);
        QCOMPARE(r.status, 200);
        QCOMPARE(jsonOf(r)["code"].toInt(), 1);
    }
    // Just the first member exists, so none of the refused bodies left a row.
    QCOMPARE(countOf("SELECT COUNT(*) FROM members"), 1);

    const QByteArray path = "/api/member/" + QByteArray::number(id);
    r = s.call("PUT", path, R"({"balance":20.5,"level":"金卡"})");
    QCOMPARE(r.status, 200);
    // The update sends the id back as text, whereas adding a member returned it as a number.
    QCOMPARE(jsonOf(r)["data"].toObject()["id"], QJsonValue(QString::number(id)));
    QCOMPARE(s.call("PUT", path, R"({"id":77})").status, 400);
    r = s.call("PUT", path, R"({"balance":"1e9"})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: balance"));
    // Read again after the two refused updates, so the values must be those of the one accepted:
    // 20.5 and 金卡.
    member = DBHelper::queryOne("SELECT * FROM members WHERE id = ?", { id });
    QCOMPARE(member.value("balance").toDouble(), 20.5);
    QCOMPARE(member.value("level").toString(), QString("金卡"));
    QCOMPARE(s.call("GET", "/api/members", QByteArray(), false).status, 401);
    QCOMPARE(s.call("DELETE", path).status, 200);
    QCOMPARE(countOf("SELECT COUNT(*) FROM members"), 0);
}

// Rows for a top-up of member 1, who starts with 10.0. The balance column is what that member must
// have afterwards, so it stays 10.0 in each refused row, also in those whose path names another
// id.
void TestApiPeopleRoutes::recharge_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<double>("balance");
    QTest::addColumn<QString>("booked"); // the cash-book entry's method; "" for none

    // The limit itself is allowed, and it applies to the amount and not to the resulting balance:
    // 10 + 100000 = 100010.
    QTest::newRow("at the limit") << QByteArray("/api/member/1/recharge")
                                  << QByteArray(R"({"amount":100000})") << 200 << "success" << 100010.0
                                  << "现金";
    QTest::newRow("over the limit") << QByteArray("/api/member/1/recharge")
                                    << QByteArray(R"({"amount":100000.01})") << 400
                                    << "充值金额必须在0-100000之间" << 10.0 << "";
    QTest::newRow("zero") << QByteArray("/api/member/1/recharge") << QByteArray(R"({"amount":0})") << 400
                          << "充值金额必须在0-100000之间" << 10.0 << "";
    QTest::newRow("negative") << QByteArray("/api/member/1/recharge") << QByteArray(R"({"amount":-5})") << 400
                              << "充值金额必须在0-100000之间" << 10.0 << "";
    QTest::newRow("absent") << QByteArray("/api/member/1/recharge") << QByteArray("{}") << 400
                            << "充值金额必须在0-100000之间" << 10.0 << "";
    QTest::newRow("as text") << QByteArray("/api/member/1/recharge") << QByteArray(R"({"amount":"50"})")
                             << 400 << "参数错误: amount" << 10.0 << "";
    QTest::newRow("no such member") << QByteArray("/api/member/99/recharge") << QByteArray(R"({"amount":50})")
                                    << 404 << "会员不存在" << 10.0 << "";
    // "1.0" is refused as an id instead of being read as 1.
    QTest::newRow("bad path id") << QByteArray("/api/member/1.0/recharge") << QByteArray(R"({"amount":50})")
                                 << 400 << "参数错误: id" << 10.0 << "";
    QTest::newRow("by WeChat") << QByteArray("/api/member/1/recharge")
                               << QByteArray(R"({"amount":50,"payment_method":"微信"})") << 200 << "success"
                               << 60.0 << "微信";
    // A null payment method counts as one left out and is booked as cash. An unknown text or a
    // number is refused.
    QTest::newRow("null method is cash")
        << QByteArray("/api/member/1/recharge") << QByteArray(R"({"amount":50,"payment_method":null})") << 200
        << "success" << 60.0 << "现金";
    QTest::newRow("unknown method") << QByteArray("/api/member/1/recharge")
                                    << QByteArray(R"({"amount":50,"payment_method":"银联"})") << 400
                                    << "参数错误: payment_method" << 10.0 << "";
    QTest::newRow("method not text") << QByteArray("/api/member/1/recharge")
                                     << QByteArray(R"({"amount":50,"payment_method":1})") << 400
                                     << "参数错误: payment_method" << 10.0 << "";
}

// Checks that the balance and the cash book move together: an accepted top-up changes both, a
// refused one neither.
void TestApiPeopleRoutes::recharge()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(double, balance);
    QFETCH(QString, booked);
    BackOffice s;
    // Added through DBHelper, which takes a starting balance; the HTTP route would set it to zero.
    // In the fresh database this member gets id 1.
    DBHelper::addMember({ { "name", "张三" }, { "balance", 10.0 } });
    const HttpReply r = s.call("POST", path, body);
    QCOMPARE(r.status, status);
    QCOMPARE(jsonOf(r)["message"].toString(), message);
    QCOMPARE(
        DBHelper::queryOne("SELECT balance FROM members WHERE id = 1").value("balance").toDouble(), balance);
    QCOMPARE(countOf("SELECT COUNT(*) FROM cash_records"), booked.isEmpty() ? 0 : 1);
    if (!booked.isEmpty()) {
        const Record entry = DBHelper::queryOne("SELECT * FROM cash_records");
        QCOMPARE(entry.value("payment_method").toString(), booked);
        QCOMPARE(entry.value("category").toString(), QString("会员充值"));
        QCOMPARE(entry.value("type").toString(), QString("收入"));
        // The booked amount is the growth of the balance, for example 60 - 10 = 50, and not the
        // new balance.
        QCOMPARE(entry.value("amount").toDouble(), balance - 10.0);
    }
}

// A client that repeats a request with the same Idempotency-Key gets a 200 each time, but the work
// is done once: the balance is 50 and not 150, with one cash-book entry.
void TestApiPeopleRoutes::retriedTopUpCountsOnce()
{
    BackOffice s;
    DBHelper::addMember({ { "name", "张三" } });
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.call("POST", "/api/member/1/recharge", R"({"amount":50})", true, "127.0.0.1",
                      { { "Idempotency-Key", "topup-1" } })
                     .status,
            200);
    QCOMPARE(
        DBHelper::queryOne("SELECT balance FROM members WHERE id = 1").value("balance").toDouble(), 50.0);
    QCOMPARE(countOf("SELECT COUNT(*) FROM cash_records"), 1);
    for (int i = 0; i < 2; ++i)
        s.call("POST", "/api/employee", R"({"name":"新人"})", true, "127.0.0.1",
            { { "Idempotency-Key", "emp-1" } });
    QCOMPARE(countOf("SELECT COUNT(*) FROM employees WHERE name = '新人'"), 1);
}

// Follows two shifts from start to hand-over. Starting the second ends the first, so at most one
// is active at a time.
void TestApiPeopleRoutes::shifts()
{
    BackOffice s;
    // With no shift running the data key is present and null; a missing key would not compare
    // equal.
    QCOMPARE(jsonOf(s.get("/api/shift/current"))["data"], QJsonValue(QJsonValue::Null));
    HttpReply r = s.call("POST", "/api/shift/start", "{}");
    QCOMPARE(r.status, 200);
    const qint64 first = jsonOf(r)["data"].toObject()["id"].toInteger();
    Record shift = DBHelper::getActiveShift();
    // An empty body is accepted: the shift gets employee id 0 and the name 管理员.
    QCOMPARE(shift.value("employee_id").toInt(), 0);
    QCOMPARE(shift.value("employee_name").toString(), QString("管理员"));
    r = s.call("POST", "/api/shift/start", R"({"employee_id":"3"})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: employee_id"));

    r = s.call("POST", "/api/shift/start", R"({"employee_id":3,"employee_name":"收银员"})");
    const qint64 second = jsonOf(r)["data"].toObject()["id"].toInteger();
    QCOMPARE(countOf("SELECT COUNT(*) FROM shift_records WHERE status = 'active'"), 1);
    // A shift replaced by the next one becomes "completed", while one handed over through the end
    // route below becomes "closed".
    QCOMPARE(DBHelper::queryOne("SELECT status FROM shift_records WHERE id = ?", { first })
                 .value("status")
                 .toString(),
        QString("completed"));

    // Cash orders of 480 in the shift (with their cash-book income, as a payment writes it),
    // then a hand-over with 500 counted against the drawer's 480.
    Clock::advance(60000);
    Record order { { "order_no", "A1" }, { "total_amount", 480.0 }, { "final_amount", 480.0 } };
    RecordList items { { { "dish_id", 1 }, { "dish_name", "宫保鸡丁" }, { "price", 480.0 }, { "quantity", 1 },
        { "subtotal", 480.0 } } };
    DBHelper::payOrder(DBHelper::createOrder(order, items), "现金");
    DBHelper::createCashRecord({ { "type", "收入" }, { "amount", 480.0 }, { "payment_method", "现金" } });
    // The clock moves a minute before and after the order, so its time lies clearly inside the
    // shift and not on its edge.
    Clock::advance(60000);
    r = s.get("/api/shift/current");
    QCOMPARE(jsonOf(r)["data"].toObject()["id"].toInteger(), second);
    // The order and its cash-book income are the same money, so the figure is 480 and not 960.
    QCOMPARE(jsonOf(r)["data"].toObject()["cash_amount"].toDouble(), 480.0);
    QCOMPARE(jsonOf(s.get("/api/shift/" + QByteArray::number(second) + "/stats"))["data"]
                 .toObject()["total_orders"]
                 .toInt(),
        1);
    QCOMPARE(s.get("/api/shift/999/stats").status, 404);

    r = s.call(
        "POST", "/api/shift/end", "{\"shift_id\":" + QByteArray::number(second) + ",\"end_cash\":500}");
    QCOMPARE(r.status, 200);
    const QJsonObject ended = jsonOf(r)["data"].toObject();
    QCOMPARE(ended["status"].toString(), QString("closed"));
    QCOMPARE(ended["actual_cash"].toDouble(), 500.0);
    // Counted less expected: 500 - 480 = 20, so a surplus is positive.
    QCOMPARE(ended["difference"].toDouble(), 20.0);
    const QJsonArray records = jsonOf(s.get("/api/shift/records"))["data"].toArray();
    QCOMPARE(records.size(), 2);

    r = s.call("PUT", "/api/shift/" + QByteArray::number(second), R"({"remark":"对账"})");
    // As with members, an update returns the id as text.
    QCOMPARE(jsonOf(r)["data"].toObject()["id"], QJsonValue(QString::number(second)));
    r = s.call("PUT", "/api/shift/" + QByteArray::number(second), R"({"bonus":1})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: bonus"));
    // The id in the body is not the one in the path, so the update is refused.
    QCOMPARE(s.call("PUT", "/api/shift/" + QByteArray::number(second), R"({"id":1})").status, 400);
    // The remark from the accepted update survives the two refused ones.
    QCOMPARE(DBHelper::queryOne("SELECT remark FROM shift_records WHERE id = ?", { second })
                 .value("remark")
                 .toString(),
        QString("对账"));
}

// Covers when a hand-over is refused and what it stores without a counted amount. After each
// refusal that has a running shift, that shift must still be active.
void TestApiPeopleRoutes::endShiftChecks()
{
    BackOffice s;
    // No active shift: refused before the body is read.
    HttpReply r = s.call("POST", "/api/shift/end", "not json");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("当前没有活跃班次"));
    // Starting the second shift ends the first, which leaves an ended shift to name in the request
    // below.
    const qint64 old = DBHelper::startShift(1, "管理员");
    const qint64 current = DBHelper::startShift(2, "收银员");
    // A station handing over a shift that has already ended changes nothing.
    r = s.call("POST", "/api/shift/end", "{\"shift_id\":" + QByteArray::number(old) + ",\"end_cash\":10}");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("该班次已结束"));
    QCOMPARE(DBHelper::getActiveShift().value("id").toLongLong(), current);
    // Without a shift_id the request is about the active shift. The amount sent as text must be
    // refused before that shift is closed.
    r = s.call("POST", "/api/shift/end", R"({"end_cash":"500"})");
    QCOMPARE(r.status, 400);
    QCOMPARE(jsonOf(r)["message"].toString(), QString("参数错误: end_cash"));
    QCOMPARE(DBHelper::getActiveShift().value("id").toLongLong(), current);
    // Without a counted amount neither figure is stored.
    r = s.call("POST", "/api/shift/end", "{}");
    QCOMPARE(r.status, 200);
    // Both keys have to be in the reply with the value null, since isNull() is false for a missing
    // key. A difference of 0 would wrongly say that the drawer had been counted and was right.
    QVERIFY(jsonOf(r)["data"].toObject()["actual_cash"].isNull());
    QVERIFY(jsonOf(r)["data"].toObject()["difference"].isNull());
    QVERIFY(DBHelper::getActiveShift().isEmpty());
}

// Writes one entry each of expense, opening amount and income, then some bad bodies, and checks
// that the summary adds up the three accepted entries alone.
void TestApiPeopleRoutes::cashBook()
{
    BackOffice s;
    // Before 08:00 local time, when the UTC date is still yesterday's at UTC+8.
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(7, 30)));
    HttpReply r = s.call("POST", "/api/cash/record", R"({"type":"支出","amount":50})");
    QCOMPARE(r.status, 200);
    const Record entry = DBHelper::queryOne(
        "SELECT * FROM cash_records WHERE id = ?", { jsonOf(r)["data"].toObject()["id"].toInteger() });
    // Type and amount are enough for an entry: the category falls back to 其他, and remark and
    // operator name to empty text.
    QCOMPARE(entry.value("category").toString(), QString("其他"));
    QCOMPARE(entry.value("remark").toString(), QString(""));
    QCOMPARE(entry.value("operator_name").toString(), QString(""));
    // The entry must carry the local date. At UTC+8, 07:30 is 23:30 of the day before in UTC, so a
    // UTC date would start with 2026-12-13.
    QVERIFY(entry.value("created_at").toString().startsWith("2026-12-14"));
    s.call("POST", "/api/cash/record",
        R"({"type":"期初","amount":200,"operator_id":9,"created_at":"2020-01-01"})");
    s.call("POST", "/api/cash/record", R"({"type":"收入","amount":300,"remark":"找零"})");
    // Type and amount are both required, and the type must be text and the amount a number; "3" is
    // not converted.
    const QList<std::pair<QByteArray, QString>> bad { { R"({"type":"收入"})", "参数错误: amount" },
        { R"({"type":"收入","amount":"3"})", "参数错误: amount" },
        { R"({"type":1,"amount":3})", "参数错误: type" }, { R"({"amount":3})", "参数错误: type" } };
    for (const auto& [body, message] : bad) {
        r = s.call("POST", "/api/cash/record", body);
        QCOMPARE(r.status, 400);
        QCOMPARE(jsonOf(r)["message"].toString(), message);
    }
    QCOMPARE(countOf("SELECT COUNT(*) FROM cash_records"), 3);
    // Who wrote an entry comes from the body (the client station's signed-in employee).
    QCOMPARE(countOf("SELECT COUNT(*) FROM cash_records WHERE operator_id = 9 AND type = '期初'"), 1);
    const QJsonObject summary = jsonOf(s.get("/api/cash/summary"))["data"].toObject();
    // Opening 200 plus income 300 less expense 50 gives 450. The expense was sent as a positive
    // amount; its type is what makes it count against the balance.
    QCOMPARE(summary["balance"].toDouble(), 450.0);
    QCOMPARE(summary["expense"].toDouble(), 50.0);
    QCOMPARE(jsonOf(s.get("/api/cash/records"))["data"].toArray().size(), 3);
}

// Runs the tests with a QCoreApplication, which supplies the event loop the server needs but no
// GUI. The .moc include after it is required because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestApiPeopleRoutes)
#include "tst_api_people_routes.moc"
