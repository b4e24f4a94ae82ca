// Database files that come from outside the program (restored from a backup, or found in place
// at start), each run through both roads: the restore takes or refuses it, naming why, and
// leaves the live data alone when it refuses; a real start imports it (the original set aside,
// its history carried into a new file) or keeps it as it is, and then the station serves over
// HTTP without doubling anything or crediting the wrong member.
#include "../data/crafted_schema.h"
#include "../data/old_db_files.h"
#include "../server/server_fixture.h"
#include "app/shell/my_app.h"
#include "app/shell/startup.h"
#include "core/assistant/ai_api_server.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/data/db_side_tables.h"
#include "core/notify/sse_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"
#include "startup_station.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace
{
const QDateTime kNow(QDate(2026, 12, 14), QTime(9, 30, 0));

using StartupStation::sqliteShell;

// The first line the shell answers, or a marker that cannot be mistaken for a value.
QString shellValue(const QString& path, const QString& sql)
{
    const auto out = sqliteShell(path, sql);
    return out && !out->isEmpty() ? out->first() : QStringLiteral("<no answer>");
}

// One column of a query on a file, read on a connection of the test's own.
QStringList readColumn(const QString& path, const QString& sql)
{
    QStringList out;
    const QString name = QStringLiteral("tst_outside_reader");
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(path);
        if (h.open()) {
            QSqlQuery q(h);
            if (q.exec(sql)) {
                while (q.next())
                    out << q.value(0).toString();
            }
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

QByteArray digestOf(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

// The station's past, in plain SQL that a file of the current version and one of version 21
// both take: a paid order of two lines of dish 5, an order paid from member 11's balance, an
// open order at table 3, a finished shift of employee 2.
const QString kHistory = QStringLiteral(
    "INSERT OR IGNORE INTO tables_info (id, name, capacity) VALUES (3, '3号桌', 4), (4, '4号桌', 4);"
    "INSERT OR IGNORE INTO employees (id, name, role) VALUES (2, '收银员', 'cashier');"
    "INSERT INTO members (id, name, phone, balance) VALUES (11, '王五', '13900000011', 78);"
    "INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount, payment_method, "
    "payment_status, order_status, created_at, member_id) VALUES "
    "(101, 'H101', 1, '1号桌', 36, 36, '现金', '已支付', '已完成', '2026-12-13T12:00:00.000', NULL), "
    "(102, 'H102', 1, '1号桌', 22, 22, '会员', '已支付', '已完成', '2026-12-13T13:00:00.000', 11), "
    "(103, 'H103', 3, '3号桌', 18, 18, NULL, '未支付', '进行中', '2026-12-14T09:00:00.000', NULL);"
    "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal) VALUES "
    "(101, 5, '菜5', 18, 1, 18), (101, 5, '菜5', 18, 1, 18), (102, 1, '菜1', 10, 1, 10), "
    "(102, 2, '菜2', 12, 1, 12), (103, 5, '菜5', 18, 1, 18);"
    "INSERT INTO shift_records (employee_id, employee_name, start_time, end_time, total_orders, "
    "total_amount) VALUES (2, '收银员', '2026-12-13T08:00:00.000', '2026-12-13T20:00:00.000', 2, 58);");

// The lines of the past orders, each as id:order:dish.
const QString kPastLines
    = QStringLiteral("SELECT group_concat(id || ':' || order_id || ':' || dish_id, ',') FROM "
                     "(SELECT * FROM order_items WHERE order_id IN (101, 102, 103) ORDER BY id)");

QStringList copiesAside()
{
    return QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files);
}

qint64 count(const QString& sql, const QVariantList& args = {})
{
    return DBHelper::scalar(sql, args).toLongLong();
}

double balanceOf(qint64 member)
{
    return DBHelper::scalar("SELECT balance FROM members WHERE id = ?", { member }).toDouble();
}

// What the station holds, to tell that a refused restore changed nothing.
QStringList liveData()
{
    QStringList out;
    for (const QString& sql :
        { QStringLiteral(
              "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master ORDER BY 1"),
            QStringLiteral("SELECT id || ' ' || IFNULL(member_id, '') || ' ' || payment_status FROM orders "
                           "ORDER BY id"),
            QStringLiteral("SELECT id || ' ' || balance FROM members ORDER BY id"), kPastLines }) {
        for (const Record& r : DBHelper::query(sql))
            out << r.first().toString();
    }
    return out;
}

// The `sql` of a row whose file is made again from the sqlite3 shell's dump of it.
const QString kDumped = QStringLiteral("<dump>");

struct Answer {
    int status = 0;
    QJsonObject body;
    bool replayed = false;
    QJsonObject data() const { return body.value("data").toObject(); }
    QString message() const { return body.value("message").toString(); }
};
} // namespace

class TstOutsideFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void restoreThenStart_data();
    void restoreThenStart();
    void copyThatCannotBeWrittenChangesNothing_data();
    void copyThatCannotBeWrittenChangesNothing();
    void backupWithItsLog();

private:
    std::unique_ptr<MyApp> runStartup() { return std::unique_ptr<MyApp>(QCoro::waitFor(Startup::run())); }
    QStringList warnings() const { return m_lines.filter("[BOOT] init-warn "); }
    QString makeStation(int version);
    void placeAsLive(const QString& file);
    Answer call(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
        const QByteArray& key = {});
    void serves(bool payerKept);
    void secondStartFindsNothing(std::unique_ptr<MyApp>& window);

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_lines;
};

void TstOutsideFiles::initTestCase()
{
    AiApiServer::setPortForTest(0);
}

void TstOutsideFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    StartupStation::open(*m_dir, kNow, &m_lines);
    Prefs::setBool("first_run_done", true);
    // Each row's station serves on a port of its own, with no kept answers from the row before.
    ApiServer::resetForTest();
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    AppLogger::setSink([](AppLogger::Level, const QString&, const QVariant&) {});
}

void TstOutsideFiles::cleanup()
{
    StartupStation::close();
    ApiServer::resetForTest();
}

// The live file: a new station's with the past written in. Answers a file from outside with
// the same past: a copy of the live one, or one the program of version 21 left.
QString TstOutsideFiles::makeStation(int version)
{
    DBHelper::init();
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    if (!sqliteShell(live, kHistory + "UPDATE shift_records SET status = 'closed' WHERE employee_id = 2;"))
        return {};
    const QString outside = m_dir->filePath("outside.db");
    if (version == 0) {
        if (!QFile::copy(live, outside))
            return {};
    } else if (!sqliteShell(outside,
                   OldDbFiles::build(version, OldDbFiles::Shifts::V4Form).join(";\n") + ";" + kHistory)) {
        return {};
    }
    return outside;
}

void TstOutsideFiles::placeAsLive(const QString& file)
{
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    for (const char* side : { "", "-wal", "-shm" })
        QFile::remove(live + side);
    QVERIFY(QFile::copy(file, live));
    if (QFile::exists(file + "-wal"))
        QVERIFY(QFile::copy(file + "-wal", live + "-wal"));
}

Answer TstOutsideFiles::call(
    const QByteArray& method, const QByteArray& path, const QByteArray& body, const QByteArray& key)
{
    QList<std::pair<QByteArray, QByteArray>> headers { { "Content-Type", "application/json" },
        { "Authorization", "Bearer " + ApiServer::adminTokenForTest().toUtf8() } };
    if (!key.isEmpty())
        headers.append({ "Idempotency-Key", key });
    RawClient client(ApiServer::boundPort());
    client.send(request(method, path, headers, body));
    const HttpReply r = client.read();
    if (r.status != 200)
        qWarning("%s %s: %d %s", method.constData(), path.constData(), r.status, r.body.constData());
    return { r.status, QJsonDocument::fromJson(r.body).object(), r.header("Idempotent-Replayed") == "true" };
}

// What the station does after the file came in: a phone order and its retry, an append, a
// payment, a new member topped up by a request sent three times, a refund of the line paid from
// member 11's balance (to that member, or refused when the member is gone), a waiter call, and
// deletes that leave the past whole.
void TstOutsideFiles::serves(bool payerKept)
{
    if (DBHelper::getActiveShift().isEmpty())
        DBHelper::startShift(1, "管理员"); // phones order while a shift runs
    DBHelper::exec("INSERT OR IGNORE INTO dishes (id, name, price, is_available) VALUES (1, '菜1', 10, 1), "
                   "(2, '菜2', 12, 1), (5, '菜5', 18, 1)");
    const qint64 orders = count("SELECT COUNT(*) FROM orders");
    const qint64 calls = count("SELECT COUNT(*) FROM call_records");
    const QString pastLines = DBHelper::scalar(kPastLines).toString();
    const QString prices = DBHelper::scalar("SELECT group_concat(id || ':' || price) FROM dishes").toString();

    const QByteArray phoneOrder
        = R"({"table_id":4,"items":[{"dish_id":1,"quantity":1},{"dish_id":2,"quantity":1}]})";
    const Answer placed = call("POST", "/api/order", phoneOrder, "phone-order-1");
    QCOMPARE(placed.status, 200);
    const Answer resent = call("POST", "/api/order", phoneOrder, "phone-order-1");
    QCOMPARE(resent.status, 200);
    QVERIFY(resent.replayed);
    const qint64 order = placed.data().value("order_id").toInteger();
    QCOMPARE(resent.data().value("order_id").toInteger(), order);
    QVERIFY(order > 103);
    QCOMPARE(count("SELECT COUNT(*) FROM orders"), orders + 1);
    QCOMPARE(DBHelper::scalar("SELECT group_concat(id || ':' || price) FROM dishes").toString(), prices);
    const QString linesOf = "SELECT COUNT(*) FROM order_items WHERE order_id = ?";
    QCOMPARE(count(linesOf, { order }), 2LL);
    QCOMPARE(call("POST", "/api/order/add-items",
                 QString(R"({"order_id":%1,"items":[{"dish_name":"追加","price":22}]})").arg(order).toUtf8())
                 .status,
        200);
    QCOMPARE(count(linesOf, { order }), 3LL);
    QCOMPARE(call("PUT", "/api/order/pay",
                 QString(R"({"order_id":%1,"payment_method":"cash"})").arg(order).toUtf8())
                 .status,
        200);
    QCOMPARE(DBHelper::scalar("SELECT payment_status FROM orders WHERE id = ?", { order }).toString(),
        QString("已支付"));

    // A new member of a file found in place may take an id a past order names as its payer (a
    // start carries each counter past the ids its table holds; a restore or an import also past
    // those the rows refer to), but the refund below never reaches a member newer than the payment.
    const Answer added = call("POST", "/api/members", R"({"name":"新会员","phone":"13700000009"})");
    QCOMPARE(added.status, 200);
    const qint64 newcomer = added.data().value("id").toInteger();
    QVERIFY(newcomer > 0);
    const QByteArray topUp = "/api/member/" + QByteArray::number(newcomer) + "/recharge";
    for (int i = 0; i < 3; ++i) {
        const Answer r = call("POST", topUp, R"({"amount":100})", "top-up-1");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.replayed, i > 0);
    }
    QCOMPARE(balanceOf(newcomer), 100.0);

    const qint64 paidFromBalance = count("SELECT id FROM order_items WHERE order_id = 102 AND dish_id = 1");
    QVERIFY(paidFromBalance > 0);
    const Answer refund
        = call("POST", "/api/order/refund", QString(R"({"item_id":%1})").arg(paidFromBalance).toUtf8());
    if (payerKept) {
        QCOMPARE(refund.status, 200);
        QCOMPARE(balanceOf(11), 88.0);
    } else {
        QCOMPARE(refund.message(), QString("无法退回会员余额：付款会员已不存在"));
        QVERIFY(refund.status >= 400);
        QCOMPARE(
            count("SELECT COUNT(*) FROM order_items WHERE id = ? AND status = '已退'", { paidFromBalance }),
            0LL);
    }
    QCOMPARE(balanceOf(newcomer), 100.0);

    Clock::advance(60000); // past the pause a table keeps between its calls
    QCOMPARE(call("POST", "/api/call-waiter", R"({"table_id":1})").status, 200);
    QCOMPARE(count("SELECT COUNT(*) FROM call_records"), calls + 1);

    for (const char* path : { "/api/dish/5", "/api/table/3", "/api/employee/2" })
        QCOMPARE(call("DELETE", path).status, 200);
    if (payerKept)
        QCOMPARE(call("DELETE", "/api/member/11").status, 200);
    QCOMPARE(DBHelper::scalar(kPastLines).toString(), pastLines);
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = 103 AND table_id = 3"), 1LL);
    QCOMPARE(count("SELECT member_id FROM orders WHERE id = 102"), 11LL);
    QCOMPARE(count("SELECT COUNT(*) FROM shift_records WHERE employee_id = 2"), 1LL);
    QCOMPARE(count("SELECT COUNT(*) FROM orders"), orders + 1);
}

void TstOutsideFiles::secondStartFindsNothing(std::unique_ptr<MyApp>& window)
{
    const QStringList copies = copiesAside();
    window.reset();
    m_lines.clear();
    DBHelper::closeDb();
    window = runStartup();
    QCOMPARE(warnings(), QStringList());
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(copiesAside(), copies);
}

void TstOutsideFiles::restoreThenStart_data()
{
    QTest::addColumn<int>("version"); // of the file from outside; 0: the current one
    QTest::addColumn<QStringList>("rebuild"); // a table of the file made again with a clause added
    QTest::addColumn<QString>("sql"); // then run on the file
    QTest::addColumn<QStringList>("refused"); // in the restore's refusal; empty: restored
    QTest::addColumn<QStringList>("warned"); // in the start's warning; empty: no warning, no copy
    QTest::addColumn<QStringList>("live"); // queries answering 1 on the live file after the start
    QTest::addColumn<QStringList>("aside"); // queries answering 1 on the copy set aside
    QTest::addColumn<bool>("payerKept"); // member 11, who paid order 102 from the balance

    const QString rebuilt = "已按程序的定义重建（原有数值保留，可修改）: 表 ";
    const QString keys = DbSideTables::idempotencyKeys();
    const QString keyRow
        = "INSERT INTO idempotency_keys (rowid, key, method, path, status, headers, body, "
          "stored_at, digest) VALUES (%1, 'kept-1', 'POST', '/api/call-waiter', 200, '', '{}', "
        + QString::number(kNow.toMSecsSinceEpoch()) + ", '');";
    // The engine adds no column with an expression for its default: it is written into the
    // table's statement instead, as a program that edits the schema would.
    const QString exprDefault
        = "ALTER TABLE %1 ADD COLUMN %2; PRAGMA writable_schema=ON; UPDATE sqlite_master "
          "SET sql = replace(sql, '%2', '%2 DEFAULT (%3)') WHERE name = '%1';";
    const QString plainIndex = "CREATE INDEX my_ix ON orders(table_id, created_at);";
    const QString plainTable = "CREATE TABLE owner_notes (id INTEGER PRIMARY KEY, note TEXT); "
                               "INSERT INTO owner_notes VALUES (1, '记事');";
    const QString trigger
        = "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; END;";
    const QString noTrigger = "SELECT COUNT(*) = 0 FROM sqlite_master WHERE type = 'trigger'";
    const QString theTrigger = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 't'";
    const QStringList plainKept {
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'my_ix' "
        "AND sql = 'CREATE INDEX my_ix ON orders(table_id, created_at)'",
        "SELECT COUNT(*) FROM owner_notes WHERE id = 1 AND note = '记事'"
    };

    QTest::newRow("lines cascading with their dish, beside a table of the rebuild's name")
        << 0 << QStringList { "order_items", "FOREIGN KEY (dish_id) REFERENCES dishes(id) ON DELETE CASCADE" }
        << "CREATE TABLE order_items_before_rebuild (id INTEGER PRIMARY KEY, order_id INTEGER, dish_name "
           "TEXT); "
           "INSERT INTO order_items_before_rebuild VALUES (1, 101, '旧行');"
        << QStringList { "表 order_items 与程序的定义不同: " }
        << QStringList { "表 order_items 与程序的定义不同: ", rebuilt + "order_items" }
        << QStringList { "SELECT COUNT(*) FROM order_items_before_rebuild WHERE dish_name = '旧行'",
               "SELECT COUNT(*) = 0 FROM pragma_foreign_key_list('order_items') WHERE on_delete = 'CASCADE'" }
        << QStringList { "SELECT COUNT(*) FROM pragma_foreign_key_list('order_items') WHERE on_delete = "
                         "'CASCADE'" }
        << true;
    QTest::newRow("version 21, lines cascading with the old shifts")
        << 21
        << QStringList { "order_items",
               "FOREIGN KEY (order_id) REFERENCES shift_records(id) ON DELETE CASCADE" }
        << "" << QStringList { "表 order_items 与程序的定义不同: " }
        << QStringList { "表 order_items 与程序的定义不同: ", rebuilt + "order_items" } << QStringList {}
        << QStringList {} << true;
    QTest::newRow("retry key near the largest row id")
        << 0 << QStringList {} << keys + ";" + keyRow.arg("9223372036854775000") << QStringList {}
        << QStringList {} << QStringList { "SELECT COUNT(*) FROM idempotency_keys WHERE key = 'kept-1'" }
        << QStringList {} << true;
    // Past the largest row id the engine gives each new key a random one below the kept row.
    QTest::newRow("retry key at the largest row id")
        << 0 << QStringList {} << keys + ";" + keyRow.arg("9223372036854775807") << QStringList {}
        << QStringList {} << QStringList { "SELECT COUNT(*) FROM idempotency_keys WHERE key = 'kept-1'" }
        << QStringList {} << true;
    QTest::newRow("retry keys refusing every success")
        << 0 << QStringList {} << QString(keys).insert(keys.lastIndexOf(')'), ", CHECK (status <> 200)") + ";"
        << QStringList { "表 idempotency_keys 与程序的定义不同: " }
        << QStringList { "表 idempotency_keys 与程序的定义不同: ", rebuilt + "idempotency_keys" }
        << QStringList { "SELECT COUNT(*) = 0 FROM sqlite_master WHERE name = 'idempotency_keys' AND sql "
                         "LIKE '%CHECK%'" }
        << QStringList { "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idempotency_keys' AND sql LIKE "
                         "'%CHECK (status <> 200)%'" }
        << true;
    // A newcomer given the deleted payer's id would take the refunds of the payer's orders.
    QTest::newRow("member counter set back below a deleted payer")
        << 0 << QStringList {}
        << "DELETE FROM members WHERE id = 11; UPDATE sqlite_sequence SET seq = 10 WHERE name = 'members';"
        << QStringList {} << QStringList {}
        << QStringList { "SELECT COUNT(*) = 0 FROM members WHERE id = 11" } << QStringList {} << false;
    QTest::newRow("unknown column with a failing default")
        << 0 << QStringList {} << exprDefault.arg("orders", "audit INTEGER", "abs(-9223372036854775807 - 1)")
        << QStringList { "表 orders 与程序的定义不同: 列 audit 的默认值为表达式 " }
        << QStringList { "表 orders 与程序的定义不同: 列 audit 的默认值为表达式 ", rebuilt + "orders",
               "程序不认识、只留在原文件副本中的列: orders.audit" }
        << QStringList { "SELECT COUNT(*) = 0 FROM pragma_table_info('orders') WHERE name = 'audit'" }
        << QStringList { "SELECT COUNT(*) FROM pragma_table_info('orders') WHERE name = 'audit'" } << true;
    QTest::newRow("unknown table referring to dishes and members")
        << 0 << QStringList {}
        << "CREATE TABLE owner_links (id INTEGER PRIMARY KEY, dish_id INTEGER REFERENCES dishes(id), "
           "member_id INTEGER REFERENCES members(id)); INSERT INTO owner_links VALUES (1, 5, 11);"
        << QStringList { "包含未知的表: owner_links（引用程序的表 " }
        << QStringList { "包含未知的表: owner_links（引用程序的表 ", "已删除: 表 owner_links" }
        << QStringList { "SELECT COUNT(*) = 0 FROM sqlite_master WHERE name = 'owner_links'" }
        << QStringList { "SELECT COUNT(*) FROM owner_links WHERE dish_id = 5 AND member_id = 11" } << true;
    QTest::newRow("no dishes table")
        << 0 << QStringList {} << "DROP TABLE dishes;" << QStringList { "缺少表: dishes" }
        << QStringList { "缺少表: dishes", "已按程序的定义补建: 表 dishes" }
        << QStringList { "SELECT COUNT(*) = 0 FROM dishes" }
        << QStringList { "SELECT COUNT(*) = 0 FROM sqlite_master WHERE name = 'dishes'" } << true;
    QTest::newRow("owner's plain index and table")
        << 0 << QStringList {} << plainIndex + plainTable << QStringList {} << QStringList {} << plainKept
        << QStringList {} << true;
    QTest::newRow("owner's plain index and table beside a trigger")
        << 0 << QStringList {} << plainIndex + plainTable + trigger << QStringList { "包含未知的触发器: t" }
        << QStringList { "包含未知的触发器: t", "已删除: 触发器 t" }
        << (plainKept + QStringList { noTrigger }) << (plainKept + QStringList { theTrigger }) << true;
    QTest::newRow("index with an unknown collation")
        << 0 << QStringList {}
        << "CREATE INDEX ix ON members(phone); PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = "
           "'CREATE INDEX ix ON members(phone COLLATE pinyin)' WHERE name = 'ix';"
        << QStringList { "包含未知的索引: ix（members(phone COLLATE PINYIN)）" }
        << QStringList { "包含未知的索引: ix", "已删除: 索引 ix" }
        << QStringList { "SELECT COUNT(*) = 0 FROM sqlite_master WHERE name = 'ix'" }
        << QStringList { "SELECT COUNT(*) FROM sqlite_master WHERE name = 'ix' AND sql LIKE '%pinyin%'" }
        << true;
    QTest::newRow("unknown column with an expression default")
        << 0 << QStringList {} << exprDefault.arg("members", "note TEXT", "lower(''X'')")
        << QStringList { "表 members 与程序的定义不同: 列 note 的默认值为表达式 " }
        << QStringList { "表 members 与程序的定义不同: 列 note 的默认值为表达式 ",
               "程序不认识、只留在原文件副本中的列: members.note" }
        << QStringList { "SELECT COUNT(*) = 0 FROM pragma_table_info('members') WHERE name = 'note'" }
        << QStringList { "SELECT COUNT(*) FROM pragma_table_info('members') WHERE name = 'note'" } << true;

    // What a file says of itself decides nothing: its version, its column types, the case of its
    // names, a value it computes.
    const QString current = QString::number(DBHelper::kSchemaVersion);
    const QString later = QString::number(DBHelper::kSchemaVersion + 3);
    const QString atCurrent = "SELECT user_version = " + current + " FROM pragma_user_version";
    QTest::newRow("later version, lines cascading with their dish, prices set by a trigger")
        << 0 << QStringList { "order_items", "FOREIGN KEY (dish_id) REFERENCES dishes(id) ON DELETE CASCADE" }
        << trigger + "PRAGMA user_version = " + later + ";"
        << QStringList { "文件来自更新版本的程序（版本 " + later + "，本程序为 " + current + "）" }
        << QStringList { "表 order_items 与程序的定义不同: ", "包含未知的触发器: t", "已删除: 触发器 t",
               "文件来自更新版本的程序（版本 " + later + "，本程序为 " + current
                   + "），该版本新增的内容只保留在原文件副本中" }
        << QStringList { noTrigger, atCurrent,
               "SELECT COUNT(*) = 0 FROM pragma_foreign_key_list('order_items') WHERE on_delete = 'CASCADE'" }
        << QStringList { theTrigger, "SELECT user_version = " + later + " FROM pragma_user_version",
               "SELECT COUNT(*) FROM pragma_foreign_key_list('order_items') WHERE on_delete = 'CASCADE'" }
        << true;
    QTest::newRow("later version holding only what the program makes")
        << 0 << QStringList {} << "PRAGMA user_version = " + later + ";" << QStringList { "版本 " + later }
        << QStringList {} << QStringList { atCurrent } << QStringList {} << true;
    // The upgrade's first step gives every member the time of the upgrade as the join time: a
    // payer so made newer than the payment would refuse the refund to the balance.
    QTest::newRow("current file claiming version 1")
        << 0 << QStringList {}
        << "UPDATE members SET created_at = '2026-12-01T08:00:00.000' WHERE id = 11; PRAGMA user_version = 1;"
        << QStringList {} << QStringList {}
        << QStringList { atCurrent,
               "SELECT COUNT(*) FROM members WHERE id = 11 AND created_at = '2026-12-01T08:00:00.000'",
               "SELECT COUNT(*) = 4 FROM table_areas" }
        << QStringList {} << true;
    QTest::newRow("dump of a current file, at version 0")
        << 0 << QStringList {} << kDumped << QStringList {} << QStringList {}
        << QStringList { atCurrent, "SELECT COUNT(*) = 3 FROM orders WHERE id IN (101, 102, 103)" }
        << QStringList {} << true;
    QTest::newRow("column typed as a CHECK, beside a trigger")
        << 0 << QStringList {} << "ALTER TABLE orders ADD COLUMN flag 'TEXT CHECK (0)';" + trigger
        << QStringList { "包含未知的触发器: t" } << QStringList { "包含未知的触发器: t", "已删除: 触发器 t" }
        << QStringList { noTrigger, "SELECT COUNT(*) = 3 FROM orders",
               "SELECT COUNT(*) FROM pragma_table_info('orders') WHERE name = 'flag' AND type = 'TEXT CHECK "
               "(0)'",
               "SELECT sql NOT LIKE '%CHECK (0))%' FROM sqlite_master WHERE name = 'orders'" }
        << QStringList { theTrigger } << true;
    QTest::newRow("column typed as a cascading reference, beside a trigger")
        << 0 << QStringList {}
        << "ALTER TABLE order_items ADD COLUMN audit 'INTEGER REFERENCES dishes(id) ON DELETE CASCADE'; "
           "UPDATE order_items SET audit = dish_id;"
            + trigger
        << QStringList { "包含未知的触发器: t" } << QStringList { "包含未知的触发器: t", "已删除: 触发器 t" }
        << QStringList { noTrigger, "SELECT COUNT(*) = 0 FROM pragma_foreign_key_list('order_items')",
               "SELECT COUNT(*) = 5 FROM order_items WHERE audit = dish_id",
               "SELECT COUNT(*) FROM pragma_table_info('order_items') WHERE name = 'audit' AND type = "
               "'INTEGER REFERENCES dishes(id) ON DELETE CASCADE'" }
        << QStringList { theTrigger } << true;
    // Every value of every row reads but one column's, which overflows in every order.
    QTest::newRow("computed column whose value fails to read")
        << 0 << QStringList {}
        << "ALTER TABLE orders DROP COLUMN kitchen_stamp; "
           "ALTER TABLE orders ADD COLUMN kitchen_stamp INTEGER AS (abs(-9223372036854775807 - 1));"
        << QStringList { "表 orders 的列由文件自行计算: kitchen_stamp" }
        << QStringList { "表 orders 的列由文件自行计算: kitchen_stamp", rebuilt + "orders",
               "无法读取、已取列的默认值的数值（原值只留在原文件副本中）: orders.kitchen_stamp 的 3 个值" }
        << QStringList { "SELECT COUNT(*) = 3 FROM orders WHERE kitchen_stamp = 0 AND final_amount > 0",
               "SELECT COUNT(*) = 0 FROM pragma_table_xinfo('orders') WHERE hidden <> 0" }
        << QStringList { "SELECT COUNT(*) FROM pragma_table_xinfo('orders') WHERE name = 'kitchen_stamp' AND "
                         "hidden = 2" }
        << true;
    QTest::newRow("own table named in capitals")
        << 0 << QStringList {}
        << "PRAGMA writable_schema=ON; UPDATE sqlite_master SET name = 'MEMBERS', tbl_name = 'MEMBERS', sql "
           "= "
           "replace(sql, 'CREATE TABLE members', 'CREATE TABLE MEMBERS') WHERE name = 'members';"
        << QStringList {} << QStringList {}
        << QStringList { "SELECT COUNT(*) FROM sqlite_master WHERE name = 'MEMBERS'" } << QStringList {}
        << true;
}

void TstOutsideFiles::restoreThenStart()
{
    QFETCH(int, version);
    QFETCH(QStringList, rebuild);
    QFETCH(QString, sql);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, warned);
    QFETCH(QStringList, live);
    QFETCH(QStringList, aside);
    QFETCH(bool, payerKept);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");

    const QString outside = makeStation(version);
    QVERIFY(!outside.isEmpty());
    if (!rebuild.isEmpty()) {
        const QString& table = rebuild[0];
        const QString ddl
            = readColumn(outside, QString("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(table))
                  .value(0);
        QVERIFY(!ddl.isEmpty());
        const qsizetype close = ddl.lastIndexOf(')');
        sql = CraftedSchema::rebuiltAs(table, ddl.left(close) + ", " + rebuild[1] + ddl.mid(close),
                  readColumn(outside, QString("SELECT name FROM pragma_table_info('%1')").arg(table)),
                  readColumn(outside,
                      QString(
                          "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = '%1' AND sql "
                          "IS NOT NULL")
                          .arg(table)))
            + sql;
    }
    // A dump carries no version: the file made again from it is at version 0.
    if (sql == kDumped) {
        const auto dump = sqliteShell(outside, ".dump");
        QVERIFY(dump && !dump->isEmpty());
        QVERIFY(QFile::remove(outside));
        QVERIFY(sqliteShell(outside, dump->join('\n')));
    } else if (!sql.isEmpty()) {
        QVERIFY(sqliteShell(outside, sql));
    }
    const QString lines = shellValue(outside, "SELECT COUNT(*) FROM order_items");
    const QString pastLines = shellValue(outside, kPastLines);
    QCOMPARE(pastLines.count(':'), 10);

    // The restore, over the station's own data.
    DBHelper::init();
    const QStringList before = liveData();
    const bool restored = DBHelper::restoreDatabase(outside);
    QCOMPARE(restored, refused.isEmpty());
    if (restored) {
        QCOMPARE(DBHelper::restoreRefusal(), QString());
        QCOMPARE(QString::number(count("SELECT COUNT(*) FROM order_items")), lines);
        // Counters pass every id the rows refer to.
        QCOMPARE(count("SELECT IFNULL((SELECT seq FROM sqlite_sequence WHERE name = 'members'), 0) >= "
                       "(SELECT MAX(member_id) FROM orders)"),
            1LL);
    } else {
        for (const QString& part : refused)
            QVERIFY2(DBHelper::restoreRefusal().contains(part), qPrintable(DBHelper::restoreRefusal()));
        QVERIFY(DBHelper::isOpen());
        QCOMPARE(liveData(), before);
    }

    // The same file found in place at start.
    placeAsLive(outside);
    auto window = runStartup();
    const QStringList warns = warnings();
    const QStringList copies = copiesAside();
    if (warned.isEmpty()) {
        QCOMPARE(warns, QStringList());
        QCOMPARE(copies, QStringList());
    } else {
        QCOMPARE(warns.size(), 1);
        QCOMPARE(copies.size(), 1);
        const QString copy = QDir(AppPaths::backupsDir()).filePath(copies[0]);
        QVERIFY2(
            warns[0].startsWith("[BOOT] init-warn 数据库文件含有程序不创建的内容: "), qPrintable(warns[0]));
        QVERIFY2(warns[0].contains("；原文件已复制到: " + copy + "；"), qPrintable(warns[0]));
        for (const QString& part : warned)
            QVERIFY2(warns[0].contains(part), qPrintable(part + " not in: " + warns[0]));
        QCOMPARE(shellValue(copy, "SELECT COUNT(*) FROM order_items"), lines);
        QCOMPARE(shellValue(copy, kPastLines), pastLines);
        for (const QString& q : aside)
            QVERIFY2(shellValue(copy, q) == "1", qPrintable(q));
    }
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(QString::number(count("SELECT COUNT(*) FROM order_items")), lines);
    QCOMPARE(DBHelper::scalar(kPastLines).toString(), pastLines);
    for (const QString& q : live)
        QVERIFY2(count(q) == 1, qPrintable(q));

    serves(payerKept);
    if (QTest::currentTestFailed())
        return;
    secondStartFindsNothing(window);
}

// A file that must be set aside while the copy cannot be written: the start leaves it as it
// is and does not serve, saying why; once the folder can take the copy, a start imports it.
void TstOutsideFiles::copyThatCannotBeWrittenChangesNothing_data()
{
    QTest::addColumn<QString>("logMode");
    QTest::newRow("write-ahead log, as the station keeps it") << "WAL";
    // Switching the log mode writes the file's header: not before the file is known.
    QTest::newRow("rollback journal of another program") << "DELETE";
}

void TstOutsideFiles::copyThatCannotBeWrittenChangesNothing()
{
    QFETCH(QString, logMode);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    QVERIFY(!makeStation(0).isEmpty());
    const QString live = DBHelper::dbPath();
    QVERIFY(sqliteShell(live,
        "PRAGMA journal_mode = " + logMode
            + "; CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; END;"));
    const QString pastLines = shellValue(live, kPastLines);
    QVERIFY(QDir(AppPaths::backupsDir()).removeRecursively());
    {
        QFile blocker(AppPaths::backupsDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    const QByteArray bytes = digestOf(live);

    auto window = runStartup();
    const QStringList warns = warnings();
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains(AppPaths::backupsDir()), qPrintable(warns[0]));
    QVERIFY2(warns[0].contains("数据库文件未作任何修改"), qPrintable(warns[0]));
    QVERIFY(!ApiServer::isRunning());
    QVERIFY(!m_lines.contains("API Server启动完成: true"));
    DBHelper::closeDb();
    QCOMPARE(digestOf(live), bytes);
    QCOMPARE(shellValue(live, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 't'"),
        QString("1"));

    QVERIFY(QFile::remove(AppPaths::backupsDir()));
    window.reset();
    m_lines.clear();
    window = runStartup();
    const QStringList copies = copiesAside();
    QCOMPARE(copies.size(), 1);
    const QString copy = QDir(AppPaths::backupsDir()).filePath(copies[0]);
    QCOMPARE(warnings().size(), 1);
    QVERIFY2(warnings()[0].contains("；原文件已复制到: " + copy + "；"), qPrintable(warnings()[0]));
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 0LL);
    QCOMPARE(shellValue(copy, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 't'"),
        QString("1"));
    QCOMPARE(DBHelper::scalar(kPastLines).toString(), pastLines);
    serves(true);
    if (QTest::currentTestFailed())
        return;
    secondStartFindsNothing(window);
}

// A backup taken while its writer still held an order in the log: the restore takes the file
// with its log, and so does a start that finds both in place.
void TstOutsideFiles::backupWithItsLog()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    const QString backup = m_dir->filePath("backup.db");
    const QString withoutLog = m_dir->filePath("without_log.db");
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "tst_writer");
        writer.setDatabaseName(outside);
        QVERIFY(writer.open());
        QSqlQuery q(writer);
        QVERIFY(q.exec("PRAGMA journal_mode = WAL"));
        QVERIFY(q.exec("PRAGMA wal_autocheckpoint = 0"));
        QVERIFY(q.exec("INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount, "
                       "payment_status, order_status, created_at) VALUES (104, 'W104', 6, '6号桌', 18, 18, "
                       "'未支付', '进行中', '2026-12-14T09:20:00.000')"));
        QVERIFY(q.exec("INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal) "
                       "VALUES (104, 5, '菜5', 18, 1, 18)"));
        q.finish();
        // Copied while the writer still holds the order in its log.
        QVERIFY(QFile::copy(outside, backup));
        QVERIFY(QFile::copy(outside + "-wal", backup + "-wal"));
        QVERIFY(QFile::copy(outside, withoutLog));
        QVERIFY(QFileInfo(backup + "-wal").size() > 0);
        writer.close();
    }
    QSqlDatabase::removeDatabase("tst_writer");
    // The order is in the log only.
    QCOMPARE(shellValue(withoutLog, "SELECT COUNT(*) FROM orders WHERE id = 104"), QString("0"));

    DBHelper::init();
    QVERIFY(DBHelper::restoreDatabase(backup));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = 104 AND order_no = 'W104'"), 1LL);
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = 104"), 1LL);
    // The chosen backup is read through a copy: it and its log stay as they were.
    QVERIFY(QFileInfo(backup + "-wal").size() > 0);

    placeAsLive(backup);
    auto window = runStartup();
    QCOMPARE(warnings(), QStringList());
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = 104 AND order_no = 'W104'"), 1LL);
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = 104"), 1LL);
    serves(true);
    if (QTest::currentTestFailed())
        return;
    secondStartFindsNothing(window);
}

QTEST_MAIN(TstOutsideFiles)
#include "tst_outside_files.moc"
