// The data client on a station with its own database, and against a real main station
// (the HTTP server of this program on 127.0.0.1) for staff accounts made from a client.

#include "../data/db_fixture.h"
#include "task_runner.h"

#include "core/client/api_client.h"
#include "core/data/password_hash.h"
#include "core/server/api_server.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpSocket>

// Exercises the data client on its two roads inside one process: directly against the station's
// own database, and over HTTP against this program's server listening on the loopback address.
// init() puts the client back into standalone mode with a fresh database before every test and
// data row, and cleanup() resets the server before the database goes. Tests of the client road
// start the server first, read its bound port, then switch mode and address, which are static
// state of ApiClient. Many results are checked twice, through the client and by reading the
// database with DBHelper.
class TstApiClientLocal : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void localLogin_data();
    void localLogin();
    void loginRecordKeepsColumnsButPassword();
    void passwordsStoredAsDigests();
    void oldDigestRenewedAtLogin();
    void localRoadReturnsDatabaseResults();
    void tableCountsAsTheTablesRead_data();
    void tableCountsAsTheTablesRead();
    void kitchenViewKeepsNullKitchenState();
    void rushedDishIsBroadcast();
    void accountsMadeOnClientStationLogIn();
    void backOfficeOnClientRoad();

private:
    qint64 employee(
        const QString& name, const QVariant& password, const QVariant& status = QStringLiteral("active"));
    DbFixture m_db;
};

void TstApiClientLocal::init()
{
    // Mode, address, token and time scale are static, so a test that ended in client mode would
    // otherwise send the next one over HTTP to a server that has been reset. Qt Test calls init()
    // before each data row too, so every row of localLogin starts from its own database.
    m_db.fresh();
    ApiClient::setMode("standalone");
    ApiClient::setServerUrl({});
    ApiClient::setAuthToken({});
    ApiClient::setTimeScaleForTests(0.01);
}

void TstApiClientLocal::cleanup()
{
    // The server answers from the same database, so it is reset first and the fixture is taken
    // down after it.
    ApiServer::resetForTest();
    m_db.done();
}

// Inserts the row with DBHelper instead of ApiClient::addEmployee, so the password column receives
// exactly the text given: a new hash, an old digest or nothing usable. The status is a QVariant so
// that a caller can pass an invalid one and store NULL, which a string default could not express.
// Returns the new row's id.
qint64 TstApiClientLocal::employee(const QString& name, const QVariant& password, const QVariant& status)
{
    return DBHelper::insert("employees",
        { { "name", name }, { "role", "收银员" }, { "password", password }, { "status", status } });
}

// The rows fix the order of the login checks as well as their messages. Code 0 means logged in,
// and the message column is then not compared.
void TstApiClientLocal::localLogin_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("right password, newest of two") << "小王"
                                                   << "pw1234" << 0 << "";
    // Two employees share this name, and only the one added last is tried. The older one's correct
    // password is therefore refused like a wrong one, not matched against both rows.
    QTest::newRow("older namesake's password") << "小王"
                                               << "old999" << 1 << "密码错误";
    QTest::newRow("wrong password") << "小王"
                                    << "PW1234" << 1 << "密码错误";
    QTest::newRow("unknown name") << "小汪"
                                  << "pw1234" << 1 << "未找到该员工，请检查用户名";
    QTest::newRow("empty name") << ""
                                << "pw1234" << 1 << "未找到该员工，请检查用户名";
    QTest::newRow("disabled") << "停用"
                              << "pw1234" << 1 << "该员工已禁用，请联系管理员";
    // The password is checked before the status: a wrong password for a disabled account says so,
    // and the disabled message appears only once the password is right.
    QTest::newRow("disabled, wrong password") << "停用"
                                              << "nope" << 1 << "密码错误";
    QTest::newRow("no status counts as active") << "无状态"
                                                << "pw1234" << 0 << "";
    QTest::newRow("no password stored") << "未设置"
                                        << "pw1234" << 1 << "该员工未设置密码，请联系管理员";
    QTest::newRow("digest of empty, empty typed") << "空密码"
                                                  << "" << 1 << "请输入密码";
    QTest::newRow("digest of empty, text typed") << "空密码"
                                                 << "x" << 1 << "密码错误";
}

void TstApiClientLocal::localLogin()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, message);
    // The whole staff is seeded for every row, and the order matters: the namesake with old999
    // goes in first, so the second 小王 has the later id, which the successful login must return.
    employee("小王", DBHelper::hashPassword("old999"));
    const qint64 newest = employee("小王", DBHelper::hashPassword("pw1234"));
    employee("停用", DBHelper::hashPassword("pw1234"), "disabled");
    employee("无状态", DBHelper::hashPassword("pw1234"), QVariant());
    employee("未设置", QString());
    employee("空密码", DBHelper::hashPassword(""));
    const auto answer = run(ApiClient::authLogin(user, password));
    QCOMPARE(answer.value("code").toInt(), code);
    if (code == 0) {
        const auto e = answer.value("data").toMap().value("employee").toMap();
        QCOMPARE(e.value("name").toString(), user);
        if (user == "小王")
            QCOMPARE(e.value("id").toLongLong(), newest);
    } else {
        QCOMPARE(ApiClient::messageOf(answer), message);
    }
}

void TstApiClientLocal::loginRecordKeepsColumnsButPassword()
{
    employee("小李", DBHelper::hashPassword("abc123"));
    const auto answer = run(ApiClient::authLogin("小李", "abc123"));
    const auto e = answer.value("data").toMap().value("employee").toMap();
    // The expected keys come from the table itself, so a column added later is covered without
    // touching this test. Both lists are sorted because only the set of names matters, and
    // password is the one column that must not leave the login.
    QStringList expected = DBHelper::columns("employees");
    expected.removeAll("password");
    QStringList keys = e.keys();
    expected.sort();
    keys.sort();
    QCOMPARE(keys, expected);
}

void TstApiClientLocal::passwordsStoredAsDigests()
{
    // Callers pass passwords as typed; the local road stores a salted hash, so they log in.
    const qint64 id
        = run(ApiClient::addEmployee({ { "name", "新人" }, { "role", "服务员" }, { "password", "abc123" } }));
    const QString stored = DBHelper::queryOne("SELECT password FROM employees WHERE id = ?", { id })
                               .value("password")
                               .toString();
    // The prefix names the Argon2id scheme. A salted hash differs from one run to the next, so the
    // test checks the prefix and then verifies the typed password instead of comparing with a
    // fixed text.
    QVERIFY2(stored.startsWith("$argon2id$"), qPrintable(stored));
    QVERIFY(PasswordHash::verify("abc123", stored).matches);
    QCOMPARE(run(ApiClient::authLogin("新人", "abc123")).value("code").toInt(), 0);
    // On the local road an update answers the number of rows changed, hence 1 here; on the client
    // road the same method answers the employee's id.
    QCOMPARE(run(ApiClient::updateEmployee(id, { { "password", "xyz789" } })), 1);
    QCOMPARE(run(ApiClient::authLogin("新人", "xyz789")).value("code").toInt(), 0);
    QCOMPARE(run(ApiClient::updateEmployee(id, { { "role", "收银员" } })), 1); // no password key: unchanged
    QCOMPARE(run(ApiClient::authLogin("新人", "xyz789")).value("code").toInt(), 0);
    // Changing one's own password: the old one is checked; the local road sets no rule.
    const auto wrong = run(ApiClient::changePassword(id, "nope", "123"));
    QCOMPARE(wrong.value("code").toInt(), 1);
    QCOMPARE(ApiClient::messageOf(wrong), QString("旧密码错误"));
    // The new password has three characters and is accepted here, while the main station's refusal
    // in the client road tests asks for at least six. A length rule for local changes would have
    // to come from the caller.
    QCOMPARE(run(ApiClient::changePassword(id, "xyz789", "123")).value("code").toInt(), 0);
    QCOMPARE(run(ApiClient::authLogin("新人", "123")).value("code").toInt(), 0);
}

// An account stored as a plain SHA-256 hex digest must still log in, and its first successful
// login replaces the digest with an Argon2id hash. A failed attempt must leave the stored text
// alone, since only a matching password can be hashed anew.
void TstApiClientLocal::oldDigestRenewedAtLogin()
{
    const QString old
        = QString::fromLatin1(QCryptographicHash::hash("pw1234", QCryptographicHash::Sha256).toHex());
    const qint64 id = employee("老员工", old);
    // Reads the column afresh at each call, so the same lambda shows the value before and after
    // the logins.
    const auto storedNow
        = [id] { return DBHelper::scalar("SELECT password FROM employees WHERE id = ?", { id }).toString(); };
    QCOMPARE(ApiClient::messageOf(run(ApiClient::authLogin("老员工", "pw12345"))), QString("密码错误"));
    QCOMPARE(storedNow(), old);
    QCOMPARE(run(ApiClient::authLogin("老员工", "pw1234")).value("code").toInt(), 0);
    const QString renewed = storedNow();
    QVERIFY2(renewed.startsWith("$argon2id$"), qPrintable(renewed));
    QVERIFY(PasswordHash::verify("pw1234", renewed).matches);
    QCOMPARE(run(ApiClient::authLogin("老员工", "pw1234")).value("code").toInt(), 0);
    // A second login must not write again. Because the hash is salted, hashing the same password
    // once more would give a different text, so equality proves that the row was left as it was.
    QCOMPARE(storedNow(), renewed);
}

void TstApiClientLocal::localRoadReturnsDatabaseResults()
{
    const qint64 table
        = run(ApiClient::addTable({ { "name", "T9" }, { "capacity", 4 }, { "status", "空闲" } }));
    QVERIFY(table > 0);
    QCOMPARE(run(ApiClient::updateTable(table, "用餐中")), 1); // rows changed, not the id
    // An id far beyond the one just created matches no row, so the update answers 0 and raises
    // nothing. Callers on this road have to look at the count to notice a missing table.
    QCOMPARE(run(ApiClient::updateTable(table + 1000, "空闲")), 0);
    QCOMPARE(run(ApiClient::lockTable(table, true)), 1);
    QCOMPARE(DBHelper::queryOne("SELECT is_locked FROM tables_info WHERE id = ?", { table })
                 .value("is_locked")
                 .toInt(),
        1);
    // The local road keeps sold-out dishes that are on sale.
    const qint64 soldOut = DBHelper::addDish(
        { { "name", "售罄菜" }, { "price", 10.0 }, { "is_available", 1 }, { "is_sold_out", 1 } });
    const qint64 off = DBHelper::addDish({ { "name", "下架菜" }, { "price", 10.0 }, { "is_available", 0 } });
    QList<qint64> ids;
    for (const Record& d : run(ApiClient::getAvailableDishes()))
        ids << d.value("id").toLongLong();
    QVERIFY(ids.contains(soldOut));
    QVERIFY(!ids.contains(off));
    // The operation log is written locally, with an empty detail.
    run(ApiClient::addLog(3, "小王", "登录"));
    const RecordList logs = run(ApiClient::getLogs("登录"));
    QCOMPARE(logs.size(), 1);
    QCOMPARE(logs.first().value("employee_name").toString(), QString("小王"));
    QCOMPARE(logs.first().value("detail").toString(), QString());
    // Maintenance works on a station with its own database.
    const QString backup = run(ApiClient::backupDatabase());
    QVERIFY(QFileInfo::exists(backup));
    QCOMPARE(
        QFileInfo(backup).absolutePath(), QFileInfo(run(ApiClient::getBackupDirectory())).absoluteFilePath());
}

void TstApiClientLocal::kitchenViewKeepsNullKitchenState()
{
    // Four orders cover the kitchen filter: OV1 has no kitchen state, OV2 is already served, OV3
    // is completed but uncooked, and OV4 is cancelled. The first and third must be listed.
    const qint64 waiting = DBHelper::createOrder({ { "order_no", "OV1" }, { "table_name", "A1" },
                                                     { "order_status", "进行中" }, { "final_amount", 20.0 } },
        { { { "dish_name", "水饺" }, { "quantity", 2 }, { "subtotal", 4.0 } } });
    // The state is cleared by SQL after creation so that the row really holds NULL. A filter
    // written as a plain "not equal to served" would drop it, because in SQL a comparison with
    // NULL is not true. The view must list the order and show 待制作 in place of the NULL.
    DBHelper::exec("UPDATE orders SET kitchen_status = NULL WHERE id = ?", { waiting });
    const qint64 served = DBHelper::createOrder({ { "order_no", "OV2" }, { "order_status", "进行中" } },
        { { { "dish_name", "汤" }, { "quantity", 1 } } });
    DBHelper::exec("UPDATE orders SET kitchen_status = '已出餐' WHERE id = ?", { served });
    // Completed (paid) with a dish still to cook: listed; cancelled: not.
    const qint64 done = DBHelper::createOrder({ { "order_no", "OV3" }, { "order_status", "已完成" } },
        { { { "dish_name", "面" }, { "quantity", 1 } } });
    const qint64 cancelled = DBHelper::createOrder({ { "order_no", "OV4" }, { "order_status", "已取消" } },
        { { { "dish_name", "面" }, { "quantity", 1 } } });
    const RecordList views = run(ApiClient::getKitchenOrders());
    QList<qint64> ids;
    for (const Record& v : views)
        ids << v.value("order_id").toLongLong();
    QVERIFY(ids.contains(waiting) && ids.contains(done));
    QVERIFY(!ids.contains(served) && !ids.contains(cancelled));
    // The views come in no order this test relies on, so the position is looked up by id; ids was
    // filled in step with views and shares its indexes.
    const Record view = views.at(ids.indexOf(waiting));
    QCOMPARE(view.value("kitchen_status").toString(), QString("待制作"));
    QCOMPARE(view.value("order_no").toString(), QString("OV1"));
    QCOMPARE(view.value("table_name").toString(), QString("A1"));
    QCOMPARE(view.value("final_amount").toDouble(), 20.0);
    const QVariantList items = view.value("items").toList();
    QCOMPARE(items.size(), 1);
    for (const char* key : { "id", "dish_name", "quantity", "remark", "spec_name", "status",
             "kitchen_station", "skip_kitchen", "is_urgent", "created_at" })
        QVERIFY2(items.first().toMap().contains(key), key);
}

void TstApiClientLocal::rushedDishIsBroadcast()
{
    const qint64 order = DBHelper::createOrder({ { "order_no", "OV9" }, { "order_status", "进行中" } },
        { { { "dish_name", "米饭" }, { "quantity", 1 } } });
    const qint64 item = DBHelper::getOrderItems(order).first().value("id").toLongLong();
    ApiServer::resetForTest();
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // is known only after start(), through boundPort().
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    QVERIFY(run(ApiServer::start()));
    QTcpSocket stream;
    stream.connectToHost(QHostAddress::LocalHost, ApiServer::boundPort());
    QVERIFY(stream.waitForConnected(3000));
    stream.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray received;
    // The event stream stays open and arrives in pieces, so every poll of the macro appends to
    // received and searches the whole text. Waiting for the greeting makes sure the subscription
    // exists before the dish is rushed; an event sent earlier could be missed.
    QTRY_VERIFY_WITH_TIMEOUT((received += stream.readAll()).contains("event: connected"), 20000);

    // The client is still in standalone mode here: the mark is written by the local road, and the
    // running server must nevertheless tell its listeners.
    QCOMPARE(run(ApiClient::markOrderItemUrgent(item)), item);
    QCOMPARE(DBHelper::getOrderItems(order).first().value("is_urgent").toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT((received += stream.readAll()).contains("event: item_urgent"), 20000);
    const QByteArray tail = received.mid(received.indexOf("event: item_urgent"));
    const int dataAt = tail.indexOf("data: ");
    // Cuts the JSON out of the event's data line. "data: " is six characters long, so with dataAt
    // 19 and the newline at 80 the text starts at 25 and runs for 80 - 19 - 6 = 55 bytes.
    const QByteArray line = tail.mid(dataAt + 6, tail.indexOf('\n', dataAt) - dataAt - 6);
    const QVariantMap event = QJsonDocument::fromJson(line).object().toVariantMap();
    QCOMPARE(event.value("type").toString(), QString("item_urgent"));
    QCOMPARE(event.value("data").toMap().value("item_id").toLongLong(), item);
    QCOMPARE(event.value("data").toMap().value("message").toString(), QString("催菜"));
}

void TstApiClientLocal::accountsMadeOnClientStationLogIn()
{
    // This process plays both sides: its HTTP server is the main station (with the local
    // database), and the data client in client mode talks to it.
    ApiServer::resetForTest();
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    // The test sends its requests in quick succession from one address, so the rate limit is set
    // to 0 for this run.
    ApiServer::setRateLimitForTest(0);
    QVERIFY(run(ApiServer::start()));
    ApiClient::setMode("client");
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    QVERIFY(run(ApiClient::testConnection()));

    const qint64 id = run(
        ApiClient::addEmployee({ { "name", "远程新人" }, { "role", "收银员" }, { "password", "abc123" } }));
    QVERIFY(id > 0);
    auto answer = run(ApiClient::authLogin("远程新人", "abc123"));
    QCOMPARE(answer.value("code").toInt(), 0);
    const auto e = answer.value("data").toMap().value("employee").toMap();
    QCOMPARE(e.value("id").toLongLong(), id);
    QVERIFY(!e.contains("password"));
    // The same account on the main station's own login road.
    ApiClient::setMode("standalone");
    QCOMPARE(run(ApiClient::authLogin("远程新人", "abc123")).value("code").toInt(), 0);
    // Disabled from a client station, refused on both roads.
    ApiClient::setMode("client");
    // Over HTTP the update answers the id, not the row count that the local road gives.
    QCOMPARE(run(ApiClient::updateEmployee(id, { { "status", "disabled" } })), id);
    answer = run(ApiClient::authLogin("远程新人", "abc123"));
    // The two roads refuse a disabled account with different codes, -1 here and 1 locally, but
    // with the same message. Code that tells refusals apart should not rely on one number.
    QCOMPARE(answer.value("code").toInt(), -1); // refused by the main station itself
    QCOMPARE(ApiClient::messageOf(answer), QString("该员工已禁用，请联系管理员"));
    ApiClient::setMode("standalone");
    QCOMPARE(ApiClient::messageOf(run(ApiClient::authLogin("远程新人", "abc123"))),
        QString("该员工已禁用，请联系管理员"));
}

void TstApiClientLocal::backOfficeOnClientRoad()
{
    ApiServer::resetForTest();
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setRateLimitForTest(0);
    QVERIFY(run(ApiServer::start()));
    ApiClient::setMode("client");
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));

    // A dish's spec added, edited, read back and deleted from a client station.
    const qint64 spec
        = run(ApiClient::addDishSpec({ { "dish_id", 2 }, { "spec_name", "大份" }, { "price_adjust", 3.0 } }));
    QVERIFY(spec > 0);
    QCOMPARE(run(ApiClient::updateDishSpec(spec, { { "price_adjust", 5.5 } })), spec);
    RecordList specs = run(ApiClient::getDishSpecs(2));
    QCOMPARE(specs.size(), 1);
    QCOMPARE(specs.first().value("spec_name").toString(), QString("大份"));
    QCOMPARE(specs.first().value("price_adjust").toDouble(), 5.5);
    QCOMPARE(run(ApiClient::deleteDishSpec(spec)), spec);
    QVERIFY(run(ApiClient::getDishSpecs(2)).isEmpty());
    // Read once more straight from the database, so an empty answer over HTTP cannot hide a row
    // that is still stored.
    QVERIFY(DBHelper::getDishSpecs(2).isEmpty());

    // A top-up reaches a member or reads as not done.
    const qint64 member = run(ApiClient::addMember({ { "name", "王女士" } }));
    QVERIFY(member > 0);
    QCOMPARE(run(ApiClient::recharge(member, 100.0)), member);
    // A top-up of no member is refused by the main station and raises its message.
    QString refused;
    try {
        // No member has this id, since only one was added. The call has to raise; if it returned
        // normally, refused would stay empty and the check below would fail.
        run(ApiClient::recharge(member + 100, 100.0));
    } catch (const std::exception& e) {
        refused = QString::fromUtf8(e.what());
    }
    QVERIFY2(refused.contains(QStringLiteral("会员不存在")), qPrintable(refused));
    QCOMPARE(DBHelper::queryOne("SELECT balance FROM members WHERE id = ?", { member })
                 .value("balance")
                 .toDouble(),
        100.0);
    QCOMPARE(run(ApiClient::getMembers()).size(), 1);

    // A cash entry at 07:30 local time counts in today's summary.
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(7, 30)));
    QCOMPARE(
        run(ApiClient::createCashRecord({ { "type", "收入" }, { "amount", 120.0 }, { "remark", "早市" } })),
        1);
    // The member's cash top-up of 100 above is in the drawer too.
    QCOMPARE(run(ApiClient::getCashSummary()).income, 220.0);

    // A shift started and handed over from the client station.
    const qint64 shift = run(ApiClient::startShift(1, QStringLiteral("默认收银员")));
    QVERIFY(shift > 0);
    QCOMPARE(run(ApiClient::getActiveShift()).value("id").toLongLong(), shift);
    QCOMPARE(run(ApiClient::endShift(shift, 0.0, std::nullopt)), shift);
    QVERIFY(DBHelper::getActiveShift().isEmpty());
}

void TstApiClientLocal::tableCountsAsTheTablesRead_data()
{
    QTest::addColumn<QVariantList>("statuses"); // of tables added to the seeded ones
    QTest::addColumn<int>("free"); // of those added
    QTest::newRow("none added") << QVariantList {} << 0;
    // Two of the six entries are literally 空闲. The expected 3 means that just one more of the
    // others is counted as free.
    QTest::newRow("free, dining, no status, empty")
        << QVariantList { "空闲", "用餐中", QVariant::fromValue(nullptr), "", "待清台", "空闲" } << 3;
}

// The home screen's table counts: the local road counts in the file what the tables read says.
void TstApiClientLocal::tableCountsAsTheTablesRead()
{
    QFETCH(QVariantList, statuses);
    QFETCH(int, free);
    // The fixture already holds tables, so the counts are taken before anything is added and the
    // test compares differences, not fixed totals.
    const TableCounts seeded = TableCounts::of(run(ApiClient::getTables()));
    for (int i = 0; i < statuses.size(); ++i) {
        const qint64 id
            = run(ApiClient::addTable({ { "name", QStringLiteral("C%1").arg(i) }, { "capacity", 4 } }));
        // The status is written by SQL because the values include a null, which has to reach the
        // column unchanged for the two ways of counting to be compared on it.
        DBHelper::exec("UPDATE tables_info SET status = ? WHERE id = ?", { statuses[i], id });
    }
    const TableCounts read = TableCounts::of(run(ApiClient::getTables()));
    QCOMPARE(read.all, seeded.all + statuses.size());
    QCOMPARE(read.free, seeded.free + free);
    const TableCounts counted = run(ApiClient::getTableCounts(DataClient::Read::Strict));
    QCOMPARE(counted.all, read.all);
    QCOMPARE(counted.free, read.free);
}

QTEST_MAIN(TstApiClientLocal)
#include "tst_api_client_local.moc"
