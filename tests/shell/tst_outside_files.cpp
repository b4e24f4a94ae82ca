// Database files that come from outside the program (restored from a backup, or found in place
// at start), each run through both roads: the restore takes or refuses it, naming why, and
// leaves the live data alone when it refuses; a real start imports it (the original set aside,
// its history carried into a new file) or keeps it as it is, and then the station serves over
// HTTP without doubling anything or crediting the wrong member.
#include "../data/crafted_schema.h"
#include "../data/old_db_files.h"
#include "../in_zone.h"
#include "../server/server_fixture.h"
#include "app/shell/my_app.h"
#include "app/shell/startup.h"
#include "core/assistant/ai_api_server.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/data/db_own_files_p.h"
#include "core/data/db_side_tables.h"
#include "core/notify/sse_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"
#include "startup_station.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace
{
const QDateTime kNow(QDate(2026, 12, 14), QTime(9, 30, 0));

using StartupStation::copyMidWrite;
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

using DbOwnFiles::digestOf;

// The station's past, in plain SQL that a file of the current version and one of version 21
// both take: a paid order of two lines of dish 5, an order paid from the balance of member 11
// (who joined before), an open order at table 3, a finished shift of employee 2.
const QString kHistory = QStringLiteral(
    "INSERT OR IGNORE INTO tables_info (id, name, capacity) VALUES (3, '3号桌', 4), (4, '4号桌', 4);"
    "INSERT OR IGNORE INTO employees (id, name, role) VALUES (2, '收银员', 'cashier');"
    "INSERT INTO members (id, name, phone, balance, created_at) VALUES (11, '王五', '13900000011', 78, "
    "'2026-12-01T10:00:00.000');"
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
    // What the file says of its ids and times, and what an interrupted step left beside it.
    void idsAndTimesOfTheFile_data();
    void idsAndTimesOfTheFile();
    void retryKeysOfTheFile();
    void leftoversOfAnInterruptedStep();
    void backupTakenMidWrite();
    void ownNamesSpeltOtherwise();
    void dataFolderThatCannotBeWritten();
    void chosenFileOfTheProgramsName_data();
    void chosenFileOfTheProgramsName();
    void chosenThroughALink_data();
    void chosenThroughALink();
    // Ids the routes can carry.
    void countersPastTheRoutesIds_data();
    void countersPastTheRoutesIds();
    void idsUsedUp_data();
    void idsUsedUp();
    // Counters the engine reads one way and another reader another.
    void countersReadOneWay_data();
    void countersReadOneWay();
    void refusedFileLeftAsFound();
    void backupsFolderThatCannotBeWritten();
    void fileOpenedReadOnly();
    void hotJournalIsNotCalledUnchanged();

private:
    std::unique_ptr<MyApp> runStartup() { return std::unique_ptr<MyApp>(QCoro::waitFor(Startup::run())); }
    QStringList warnings() const { return m_lines.filter("[BOOT] init-warn "); }
    QString makeStation(int version);
    void placeAsLive(const QString& file);
    Answer call(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
        const QByteArray& key = {});
    void serves(bool payerKept);
    void secondStartFindsNothing(std::unique_ptr<MyApp>& window);
    void restoreTaken(const QString& file);
    void startInPlace(const QString& file, std::unique_ptr<MyApp>& window);
    void farTopUpAnsweredFromItsFirst();
    void restoreStartServe(
        const QString& file, bool payerKept, const std::function<void(bool started)>& check = {});
    void startWithoutWritableData(const QString& folder);
    void servesPastDeletedIds();
    void startWithoutWritableBackups(const QString& folder);
    void readOnlyFileServes(const QString& folder);
    void asStationUser(const char* function, const QStringList& rootsOwn, const std::function<void()>& here,
        QString* skipped);

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_lines;
    QString m_payerRefusal; // why serves(false) expects the balance refund refused
};

void TstOutsideFiles::initTestCase()
{
    AiApiServer::setPortForTest(0);
}

void TstOutsideFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_payerRefusal = QStringLiteral("无法退回会员余额：付款会员已不存在");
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
    // No id handed out twice: the new order's id is no id older lines name.
    QVERIFY(order > count("SELECT IFNULL(MAX(order_id), 0) FROM order_items WHERE order_id <> ?", { order }));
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

    // A new member never takes an id a past order names as its payer (every open carries each
    // counter past the ids the rows refer to), and the refund below never reaches a member newer
    // than the payment.
    const Answer added = call("POST", "/api/members", R"({"name":"新会员","phone":"13700000009"})");
    QCOMPARE(added.status, 200);
    const qint64 newcomer = added.data().value("id").toInteger();
    QVERIFY(newcomer > 0);
    QVERIFY(newcomer > count("SELECT IFNULL(MAX(member_id), 0) FROM orders"));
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
        QCOMPARE(refund.message(), m_payerRefusal);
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
    // The program's names spelt otherwise: taken by the restore, whose open imports the file as a
    // start does, under the program's spelling.
    QTest::newRow("own table named in capitals")
        << 0 << QStringList {}
        << "PRAGMA writable_schema=ON; UPDATE sqlite_master SET name = 'MEMBERS', tbl_name = 'MEMBERS', sql "
           "= "
           "replace(sql, 'CREATE TABLE members', 'CREATE TABLE MEMBERS') WHERE name = 'members';"
        << QStringList {}
        << QStringList { "表 MEMBERS 的名称写法与程序不同（程序为 members）", rebuilt + "members" }
        << QStringList { "SELECT COUNT(*) FROM sqlite_master WHERE name = 'members'" }
        << QStringList { "SELECT COUNT(*) FROM sqlite_master WHERE name = 'MEMBERS'" } << true;
    // Rows would come back keyed ORDER_ID: every reader asking a line for its order would get none.
    QTest::newRow("own column named in capitals")
        << 0 << QStringList {}
        << "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = replace(sql, 'order_id INTEGER', "
           "'ORDER_ID INTEGER') WHERE name = 'order_items';"
        << QStringList {}
        << QStringList { "表 order_items 的列名写法与程序不同: ORDER_ID（程序为 order_id）",
               rebuilt + "order_items" }
        << QStringList { "SELECT COUNT(*) FROM pragma_table_info('order_items') WHERE name = 'order_id'",
               "SELECT COUNT(*) = 5 FROM order_items WHERE order_id IN (101, 102, 103)" }
        << QStringList { "SELECT COUNT(*) FROM pragma_table_info('order_items') WHERE name = 'ORDER_ID'" }
        << true;
    // A spelling beside any other difference is refused as that difference is.
    QTest::newRow("own table named in capitals, beside a trigger")
        << 0 << QStringList {}
        << trigger
            + "PRAGMA writable_schema=ON; UPDATE sqlite_master SET name = 'MEMBERS', tbl_name = 'MEMBERS', "
              "sql = replace(sql, 'CREATE TABLE members', 'CREATE TABLE MEMBERS') WHERE name = 'members';"
        << QStringList { "包含未知的触发器: t", "表 MEMBERS 的名称写法与程序不同（程序为 members）" }
        << QStringList { "表 MEMBERS 的名称写法与程序不同（程序为 members）", "已删除: 触发器 t" }
        << QStringList { noTrigger, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'members'" }
        << QStringList { theTrigger, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'MEMBERS'" } << true;
    // A negative version claims none: the file is judged by what it holds, alike on both roads.
    QTest::newRow("version -1") << 0 << QStringList {} << "PRAGMA user_version = -1;" << QStringList {}
                                << QStringList {} << QStringList { atCurrent } << QStringList {} << true;
    QTest::newRow("version -2^31") << 0 << QStringList {} << "PRAGMA user_version = -2147483648;"
                                   << QStringList {} << QStringList {} << QStringList { atCurrent }
                                   << QStringList {} << true;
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

    restoreStartServe(backup, true, [&backup](bool) {
        QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = 104 AND order_no = 'W104'"), 1LL);
        QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = 104"), 1LL);
        // The chosen backup is read through a copy: it and its log stay as they were.
        QVERIFY(QFileInfo(backup + "-wal").size() > 0);
    });
}

// ===== What the file says of its ids and times, and what an interrupted step left =====

namespace
{
// The counters pass every id the past rows hold or name: no new row takes one of them.
bool countersPassTheRows()
{
    return count("SELECT (SELECT IFNULL(MAX(seq), 0) FROM sqlite_sequence WHERE name = 'members') >= "
                 "(SELECT IFNULL(MAX(member_id), 0) FROM orders) AND "
                 "(SELECT IFNULL(MAX(seq), 0) FROM sqlite_sequence WHERE name = 'orders') >= "
                 "(SELECT IFNULL(MAX(order_id), 0) FROM order_items)")
        == 1;
}

// Retry keys whose time is later than now, or no number.
const QString kKeysFromLater
    = "SELECT COUNT(*) FROM idempotency_keys WHERE stored_at > ? OR typeof(stored_at) <> 'integer'";
} // namespace

// The file restored over the station's data: taken, its counters past its rows' ids.
void TstOutsideFiles::restoreTaken(const QString& file)
{
    DBHelper::init();
    QVERIFY(DBHelper::restoreDatabase(file));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QVERIFY(countersPassTheRows());
}

// The same file (and its rollback journal, when it has one) found in place at a real start:
// served without a warning, nothing set aside, its counters past its rows' ids.
void TstOutsideFiles::startInPlace(const QString& file, std::unique_ptr<MyApp>& window)
{
    placeAsLive(file);
    if (QFile::exists(file + "-journal"))
        QVERIFY(QFile::copy(file + "-journal", DBHelper::dbPath() + "-journal"));
    window = runStartup();
    QCOMPARE(warnings(), QStringList());
    QCOMPARE(copiesAside(), QStringList());
    QVERIFY(ApiServer::isRunning());
    QVERIFY(countersPassTheRows());
}

// The file restored over the station's data, then found in place at a real start (a link's
// target, with its sides), then serving, and a second start that finds nothing to say. `check`
// runs after the restore and again after the start, before the station serves.
void TstOutsideFiles::restoreStartServe(
    const QString& file, bool payerKept, const std::function<void(bool started)>& check)
{
    restoreTaken(file);
    if (QTest::currentTestFailed())
        return;
    if (check)
        check(false);
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<MyApp> window;
    // The engine reads a link's target, with the target's sides.
    const QString target = QFileInfo(file).canonicalFilePath();
    startInPlace(target.isEmpty() ? file : target, window);
    if (QTest::currentTestFailed())
        return;
    if (check)
        check(true);
    if (QTest::currentTestFailed())
        return;
    serves(payerKept);
    if (QTest::currentTestFailed())
        return;
    secondStartFindsNothing(window);
}

void TstOutsideFiles::idsAndTimesOfTheFile_data()
{
    QTest::addColumn<QString>("sql"); // run on the file from outside
    QTest::addColumn<QByteArray>("zone"); // the station's time zone; empty: the test's own
    QTest::addColumn<bool>("payerKept"); // the refund of order 102 reaches member 11's balance
    QTest::addColumn<double>("balanceOf11"); // afterwards; negative: no member 11
    QTest::addColumn<QString>("refusal"); // why the refund is refused; empty: the payer is gone

    // The next order would take id 104 and the two lines still naming it.
    QTest::newRow("orders counter set back below a deleted order whose lines remain")
        << "INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount, "
           "payment_status, order_status, created_at) VALUES (104, 'H104', 4, '4号桌', 36, 36, '已支付', "
           "'已完成', '2026-12-13T18:00:00.000');"
           "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal) VALUES "
           "(104, 5, '菜5', 18, 1, 18), (104, 5, '菜5', 18, 1, 18);"
           "DELETE FROM orders WHERE id = 104; UPDATE sqlite_sequence SET seq = 103 WHERE name = 'orders';"
        << QByteArray() << true << 78.0 << QString();
    // The newcomer would take the deleted payer's id, and with it the payer's refunds.
    QTest::newRow("members counter set back below a deleted payer, station in Los Angeles")
        << "DELETE FROM members WHERE id = 11; UPDATE sqlite_sequence SET seq = 10 WHERE name = 'members';"
        << QByteArray("America/Los_Angeles") << false << -1.0 << QString();
    // An id reused by hand reaches the guard: the member joined after the payment.
    QTest::newRow("a member joined after the payment under the payer's id")
        << "DELETE FROM members WHERE id = 11; INSERT INTO members (id, name, phone, balance, created_at) "
           "VALUES (11, '后来者', '13900000012', 5, '2026-12-14T08:00:00.000');"
        << QByteArray() << false << 5.0 << QString();
    // A payer who cannot be told apart from a newcomer: nothing is paid back to anyone.
    const QString noJoinTime = QStringLiteral("无法退回会员余额：付款会员的入会时间缺失，请改用其他方式退款");
    QTest::newRow("a payer with no join time") << "UPDATE members SET created_at = NULL WHERE id = 11;"
                                               << QByteArray() << false << 78.0 << noJoinTime;
    QTest::newRow("a payer whose join time reads as no time")
        << "UPDATE members SET created_at = 'early' WHERE id = 11;" << QByteArray() << false << 78.0
        << noJoinTime;
    QTest::newRow("the payer's payment dated 2099")
        << "UPDATE orders SET paid_at = '2099-01-01T12:00:00.000' WHERE id = 102;" << QByteArray() << false
        << 78.0 << QStringLiteral("无法退回会员余额：本机时钟早于付款时间，请先校准时钟");
}

void TstOutsideFiles::idsAndTimesOfTheFile()
{
    QFETCH(QString, sql);
    QFETCH(QByteArray, zone);
    QFETCH(bool, payerKept);
    QFETCH(double, balanceOf11);
    QFETCH(QString, refusal);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const InZone inZone(zone);
    if (!refusal.isEmpty())
        m_payerRefusal = refusal;
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    QVERIFY(sqliteShell(outside, sql));

    restoreStartServe(outside, payerKept);
    if (QTest::currentTestFailed())
        return;
    if (balanceOf11 < 0)
        QCOMPARE(count("SELECT COUNT(*) FROM members WHERE id = 11"), 0LL);
    else if (!payerKept)
        QCOMPARE(balanceOf(11), balanceOf11);
    if (!refusal.isEmpty())
        QCOMPARE(count("SELECT COUNT(*) FROM cash_records WHERE type = '退款'"), 0LL);
}

// 10,000 kept answers another program dated in the year 5138 or gave a text for a time: each
// counts as kept at the open, so none outlives the keys the station keeps, and a top-up sent
// again after more than one prune's worth of other keyed writes is answered from its first.
void TstOutsideFiles::retryKeysOfTheFile()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    QVERIFY(sqliteShell(outside,
        DbSideTables::idempotencyKeys()
            + "; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
              "INSERT INTO idempotency_keys (key, method, path, status, headers, body, stored_at, digest) "
              "SELECT 'file-' || i, 'POST', '/api/call-waiter', 200, '', '{}', "
              "CASE WHEN i % 2 = 0 THEN 99999999999999 ELSE 'later' END, '' FROM n;"));

    restoreStartServe(outside, true, [this](bool started) {
        QCOMPARE(count(kKeysFromLater, { Clock::nowMs() }), 0LL);
        if (!started)
            QCOMPARE(count("SELECT COUNT(*) FROM idempotency_keys"), 10000LL);
        else
            farTopUpAnsweredFromItsFirst();
    });
}

// A top-up sent again after more than one prune's worth of other keyed writes is answered from
// its first.
void TstOutsideFiles::farTopUpAnsweredFromItsFirst()
{
    const Answer added = call("POST", "/api/members", R"({"name":"储值会员","phone":"13700000021"})");
    QCOMPARE(added.status, 200);
    const qint64 member = added.data().value("id").toInteger();
    const QByteArray topUp = "/api/member/" + QByteArray::number(member) + "/recharge";
    const Answer first = call("POST", topUp, R"({"amount":100})", "far-top-up");
    QCOMPARE(first.status, 200);
    // The limit of 10,000 is restored every 156 keys kept: 200 go past one restoring.
    for (int i = 0; i < 200; ++i) {
        const Answer other = call("POST", topUp, R"({"amount":1})", "other-" + QByteArray::number(i));
        QCOMPARE(other.status, 200);
        QVERIFY(!other.replayed);
    }
    QVERIFY(count("SELECT COUNT(*) FROM idempotency_keys") <= 10000 + 200 + 1);
    const Answer resent = call("POST", topUp, R"({"amount":100})", "far-top-up");
    QCOMPARE(resent.status, 200);
    QVERIFY(resent.replayed);
    QCOMPARE(resent.body, first.body);
    QCOMPARE(balanceOf(member), 300.0);
}

// What a copy, a restore or an import stopped half-way left under the program's own names is
// gone after the next restore and the next start; the data kept before a restore, whole
// copies and anything of other names stay.
void TstOutsideFiles::leftoversOfAnInterruptedStep()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    const QString live = DBHelper::dbPath();
    const QString backups = AppPaths::backupsDir() + "/";
    const QStringList leftovers { live + ".restore", live + ".restore-wal", live + ".restore-shm",
        live + ".restore-journal", live + ".restore.part", live + ".restore.part-wal",
        live + ".restore-wal.part", live + ".old.part", live + ".old.part-shm", live + ".import",
        live + ".import-journal", live + ".import-source", live + ".import-source-journal",
        backups + "orvanta_before_import_20261213_120000.db.part",
        backups + "orvanta_before_import_20261213_120000.db.part-journal",
        backups + "orvanta_backup_20261213_120000.db.part",
        backups + "orvanta_backup_20261213_120000.db.part-wal" };
    const QStringList kept { live + ".old", live + ".import.bak",
        backups + "orvanta_backup_20261213_110000.db", backups + "orvanta_before_import_20261212_080000.db",
        backups + "notes.db.part", backups + "orvanta_backup_20261213_120000.db.part.txt" };
    const QString folder = backups + "orvanta_backup_20261213_130000.db.part";
    const auto place = [&] {
        for (const QString& f : leftovers + kept) {
            QFile::remove(f);
            QVERIFY(QFile::copy(outside, f));
        }
        QVERIFY(QDir().mkpath(folder));
    };
    const auto leftOver = [&] {
        QStringList out;
        for (const QString& f : leftovers) {
            if (QFileInfo::exists(f))
                out << f;
        }
        return out;
    };
    const auto allKept = [&] {
        for (const QString& f : kept)
            QVERIFY2(QFileInfo(f).isFile(), qPrintable(f));
        QVERIFY(QFileInfo(folder).isDir());
    };

    DBHelper::init();
    place();
    QVERIFY(DBHelper::restoreDatabase(outside));
    QCOMPARE(leftOver(), QStringList());
    allKept();

    DBHelper::closeDb();
    place();
    auto window = runStartup();
    QCOMPARE(warnings(), QStringList());
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(leftOver(), QStringList());
    allKept();
    serves(true);
    if (QTest::currentTestFailed())
        return;
    secondStartFindsNothing(window);
}

// A backup copied while its writer was in the middle of a write in rollback-journal mode: the
// file holds part of the write, its journal what the write replaced. The restore takes the two
// together, as the engine reads them (the write taken back), and so does a start.
void TstOutsideFiles::backupTakenMidWrite()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    const QString pastLines = shellValue(outside, kPastLines);
    const QString backup = m_dir->filePath("mid_write.db");
    copyMidWrite(outside, backup, "UPDATE order_items SET remark = '写入中'");
    if (QTest::currentTestFailed())
        return;
    // The file alone holds part of the write, or reads as damaged.
    const QString alone = m_dir->filePath("alone.db");
    QVERIFY(QFile::copy(backup, alone));
    QVERIFY(readColumn(alone, "PRAGMA quick_check") != QStringList { "ok" }
        || readColumn(alone, "SELECT COUNT(*) FROM operation_logs WHERE action = '写入中'").value(0).toInt()
            > 0);
    const QByteArray journal = digestOf(backup + "-journal");
    const QString written = "SELECT (SELECT COUNT(*) FROM operation_logs WHERE action = '写入中') + "
                            "(SELECT COUNT(*) FROM order_items WHERE remark = '写入中')";

    restoreStartServe(backup, true, [&](bool started) {
        QCOMPARE(count(written), 0LL);
        QCOMPARE(DBHelper::scalar(kPastLines).toString(), pastLines);
        if (started)
            return;
        // The chosen backup is read through a copy: it and its journal stay as they were.
        QCOMPARE(digestOf(backup + "-journal"), journal);
        for (const char* side : { "", "-journal", "-wal", "-shm" })
            QVERIFY(!QFileInfo::exists(DBHelper::dbPath() + ".restore" + side));
    });
}

// ===== The program's names, and a folder the station cannot write =====

namespace
{
// The file's own table `table` named in capitals, as another program with writable_schema
// names it: its statement, its row, its indexes' rows and its id counter.
QString inCapitals(const QString& table)
{
    const QString upper = table.toUpper();
    return QString("PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE TABLE %2' || "
                   "substr(sql, %3) WHERE type = 'table' AND name = '%1'; UPDATE sqlite_master SET name = "
                   "'%2' WHERE type = 'table' AND name = '%1'; UPDATE sqlite_master SET tbl_name = '%2' "
                   "WHERE tbl_name = '%1'; PRAGMA writable_schema=OFF; UPDATE sqlite_sequence SET name = "
                   "'%2' WHERE name = '%1';")
        .arg(table, upper)
        .arg(QString("CREATE TABLE ").size() + table.size() + 1);
}
} // namespace

// Orders, members and the retry keys spelt in capitals, with a deleted order's lines left and its
// counter set back, a deleted payer and 10,050 kept answers dated far ahead: the restore takes
// the file and its open imports it, and so does a start; then no new bill takes the deleted
// order's lines, no newcomer the payer's id, and a keyed top-up resent after 200 others is
// answered from its first.
void TstOutsideFiles::ownNamesSpeltOtherwise()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    QVERIFY(sqliteShell(outside,
        "INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount, "
        "payment_status, order_status, created_at) VALUES (104, 'H104', 4, '4号桌', 36, 36, '已支付', "
        "'已完成', '2026-12-13T18:00:00.000');"
        "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal) VALUES "
        "(104, 5, '菜5', 18, 1, 18), (104, 5, '菜5', 18, 1, 18);"
        "DELETE FROM orders WHERE id = 104; UPDATE sqlite_sequence SET seq = 103 WHERE name = 'orders';"
        "DELETE FROM members WHERE id = 11; UPDATE sqlite_sequence SET seq = 10 WHERE name = 'members';"
            + DbSideTables::idempotencyKeys()
            + "; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10050) "
              "INSERT INTO idempotency_keys (key, method, path, status, headers, body, stored_at, digest) "
              "SELECT 'file-' || i, 'POST', '/api/call-waiter', 200, '', '{}', 99999999999999, '' FROM n;"));
    for (const char* table : { "orders", "members", "idempotency_keys" })
        QVERIFY(sqliteShell(outside, inCapitals(table)));
    QCOMPARE(shellValue(outside,
                 "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                 "name IN ('ORDERS', 'MEMBERS', 'IDEMPOTENCY_KEYS') ORDER BY name)"),
        QString("IDEMPOTENCY_KEYS,MEMBERS,ORDERS"));
    QCOMPARE(shellValue(outside, "SELECT seq FROM sqlite_sequence WHERE name = 'ORDERS'"), QString("103"));
    const QString spelling = "表 %1 的名称写法与程序不同（程序为 %2）";

    DBHelper::init();
    QVERIFY(DBHelper::restoreDatabase(outside));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QVERIFY(DBHelper::lastFileImport().imported);
    QCOMPARE(copiesAside().size(), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('orders', 'members', "
                   "'idempotency_keys')"),
        3LL);
    QVERIFY(countersPassTheRows());
    QCOMPARE(count(kKeysFromLater, { Clock::nowMs() }), 0LL);
    QCOMPARE(count("SELECT COUNT(*) FROM idempotency_keys"), 10050LL);

    placeAsLive(outside);
    auto window = runStartup();
    const QStringList warns = warnings();
    QCOMPARE(warns.size(), 1);
    for (const auto& [file, program] : { std::pair { "ORDERS", "orders" }, std::pair { "MEMBERS", "members" },
             std::pair { "IDEMPOTENCY_KEYS", "idempotency_keys" } })
        QVERIFY2(warns[0].contains(spelling.arg(file, program)), qPrintable(warns[0]));
    QCOMPARE(copiesAside().size(), 1);
    QVERIFY(ApiServer::isRunning());
    QVERIFY(countersPassTheRows());
    QCOMPARE(count(kKeysFromLater, { Clock::nowMs() }), 0LL);
    // The deleted order's lines are still there, naming it.
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = 104"), 2LL);

    const Answer added = call("POST", "/api/members", R"({"name":"储值会员","phone":"13700000021"})");
    QCOMPARE(added.status, 200);
    const qint64 member = added.data().value("id").toInteger();
    QVERIFY(member > 11);
    const QByteArray topUp = "/api/member/" + QByteArray::number(member) + "/recharge";
    const Answer first = call("POST", topUp, R"({"amount":100})", "far-top-up");
    QCOMPARE(first.status, 200);
    for (int i = 0; i < 200; ++i) {
        const Answer other = call("POST", topUp, R"({"amount":1})", "other-" + QByteArray::number(i));
        QCOMPARE(other.status, 200);
        QVERIFY(!other.replayed);
    }
    const Answer resent = call("POST", topUp, R"({"amount":100})", "far-top-up");
    QCOMPARE(resent.status, 200);
    QVERIFY(resent.replayed);
    QCOMPARE(balanceOf(member), 300.0);

    serves(false);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = 104"), 2LL);
    secondStartFindsNothing(window);
}

namespace
{
// The environment variable under which this test program, started again as another user, runs
// the start of dataFolderThatCannotBeWritten on the folder it names.
constexpr char kStationFolderVariable[] = "TST_OUTSIDE_FILES_STATION";

// Functions that run as ctest entries of their own (tests/CMakeLists.txt), so that ctest lists
// them as skipped where they cannot run: the main entry leaves them out.
bool runsApart()
{
    return qEnvironmentVariable("ORVANTA_TEST_APART")
        .split(QLatin1Char(','))
        .contains(QString::fromLatin1(QTest::currentTestFunction()));
}

// Gives a folder and everything in it to a user.
bool giveTo(const QString& folder, uid_t uid, gid_t gid)
{
    bool ok = ::chown(QFile::encodeName(folder).constData(), uid, gid) == 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), uid, gid) == 0 && ok;
    return ok;
}
} // namespace

// The start, on a station folder whose data/ it cannot write: it does not serve, and says which
// folder it could not write.
void TstOutsideFiles::startWithoutWritableData(const QString& folder)
{
    DBHelper::closeDb();
    AppPaths::setRoot(folder);
    Prefs::setStorePath(folder + "/prefs.ini");
    Prefs::setBool("first_run_done", true);
    QVERIFY(!QFileInfo(AppPaths::dataDir()).isWritable());
    QVERIFY(QFileInfo(DBHelper::dbPath()).isWritable());
    auto window = runStartup();
    const QStringList warns = warnings();
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains("数据文件夹 " + AppPaths::dataDir() + " 无法写入"), qPrintable(warns[0]));
    QVERIFY2(warns[0].contains("数据库文件未作任何修改"), qPrintable(warns[0]));
    QVERIFY(!DBHelper::isOpen());
    QVERIFY(!ApiServer::isRunning());
    QVERIFY(!m_lines.contains("API Server启动完成: true"));
}

// A file the station's user can write, with its log, in a data/ it cannot (the station run as
// another user): the file holds a price trigger and lines that go with their dish. Nothing runs
// on it: the start does not serve, says why, and leaves the file's bytes as they were.
void TstOutsideFiles::dataFolderThatCannotBeWritten()
{
    if (runsApart())
        QSKIP("runs as a ctest entry of its own");
    const QByteArray stationFolder = qgetenv(kStationFolderVariable);
    if (!stationFolder.isEmpty()) {
        startWithoutWritableData(QString::fromLocal8Bit(stationFolder));
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const passwd* nobody = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() == 0 && (!nobody || setpriv.isEmpty()))
        QSKIP("running as root, and no user 'nobody' or no setpriv to start the station as another user");
    QVERIFY(!makeStation(0).isEmpty());
    const QString live = DBHelper::dbPath();
    QVERIFY(sqliteShell(live,
        "PRAGMA journal_mode = WAL; "
        "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; END; "
        "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = replace(sql, 'dish_id INTEGER,', "
        "'dish_id INTEGER REFERENCES dishes(id) ON DELETE CASCADE,') WHERE name = 'order_items';"));
    QCOMPARE(shellValue(live,
                 "SELECT COUNT(*) FROM pragma_foreign_key_list('order_items') WHERE on_delete = "
                 "'CASCADE'"),
        QString("1"));
    // The log and its index stand beside the file, as another user's run left them.
    for (const char* side : { "-wal", "-shm" }) {
        QFile f(live + side);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QByteArray bytes = digestOf(live);
    const QString data = AppPaths::dataDir();

    if (::geteuid() == 0) {
        // Root writes any folder: the station runs as 'nobody', to whom the station's folder and
        // the file belong, but not data/.
        QVERIFY(giveTo(m_dir->path(), nobody->pw_uid, nobody->pw_gid));
        QVERIFY(::chown(QFile::encodeName(data).constData(), 0, 0) == 0);
        QVERIFY(QFile::setPermissions(data,
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kStationFolderVariable, m_dir->path());
        env.insert("HOME", m_dir->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::MergedChannels);
        station.start(setpriv,
            { "--reuid", QString::number(nobody->pw_uid), "--regid", QString::number(nobody->pw_gid),
                "--clear-groups", "--", QCoreApplication::applicationFilePath(),
                "dataFolderThatCannotBeWritten" });
        QVERIFY(station.waitForFinished(240000));
        const QString output = QString::fromUtf8(station.readAll());
        // A build kept in a folder only root may enter (a private temporary folder) cannot be
        // run as another user at all: nothing of the station ran, so there is nothing to judge.
        if (output.contains("error while loading shared libraries"))
            QSKIP("the build's folder cannot be entered by the user nobody");
        QVERIFY2(station.exitStatus() == QProcess::NormalExit && station.exitCode() == 0, qPrintable(output));
        QVERIFY2(
            output.contains("PASS   : TstOutsideFiles::dataFolderThatCannotBeWritten()"), qPrintable(output));
    } else {
        QVERIFY(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        startWithoutWritableData(m_dir->path());
        QVERIFY(QFile::setPermissions(
            data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        if (QTest::currentTestFailed())
            return;
    }
    DBHelper::closeDb();
    QCOMPARE(digestOf(live), bytes);
    QCOMPARE(shellValue(live, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 't'"),
        QString("1"));
    QCOMPARE(copiesAside(), QStringList());
}

// A file the manager chose that lies under a name of the program's own steps beside the live
// file (what an interrupted restore or import leaves, the data kept before a restore), alone or
// with a log holding an order: the restore takes it with its log and leaves it and its log as
// they were, and a real start then serves.
void TstOutsideFiles::chosenFileOfTheProgramsName_data()
{
    QTest::addColumn<QString>("suffix"); // after the live file's name
    QTest::addColumn<bool>("withLog"); // the order is in the chosen file's log only
    QTest::newRow("a restore's copy left by an interrupted restore") << ".restore" << false;
    QTest::newRow("a restore's copy whose log holds an order") << ".restore" << true;
    QTest::newRow("an import's new file whose log holds an order") << ".import" << true;
    QTest::newRow("the data kept before the last restore, with its log") << ".old" << true;
}

void TstOutsideFiles::chosenFileOfTheProgramsName()
{
    QFETCH(QString, suffix);
    QFETCH(bool, withLog);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    const QString chosen = DBHelper::dbPath() + suffix;
    const QString order
        = "INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount, "
          "payment_status, order_status, created_at) VALUES (104, 'W104', 6, '6号桌', 18, 18, "
          "'未支付', '进行中', '2026-12-14T09:20:00.000');"
          "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal) "
          "VALUES (104, 5, '菜5', 18, 1, 18)";
    if (!withLog) {
        QVERIFY(sqliteShell(outside, order));
        QVERIFY(QFile::copy(outside, chosen));
    } else {
        QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "tst_chosen_writer");
        writer.setDatabaseName(outside);
        QVERIFY(writer.open());
        QSqlQuery q(writer);
        QVERIFY(q.exec("PRAGMA journal_mode = WAL"));
        QVERIFY(q.exec("PRAGMA wal_autocheckpoint = 0"));
        for (const QString& sql : order.split(';'))
            QVERIFY(q.exec(sql));
        q.finish();
        // Copied while the writer still holds the order in its log.
        QVERIFY(QFile::copy(outside, chosen));
        QVERIFY(QFile::copy(outside + "-wal", chosen + "-wal"));
        QVERIFY(QFileInfo(chosen + "-wal").size() > 0);
        writer.close();
        QSqlDatabase::removeDatabase("tst_chosen_writer");
    }
    QStringList files { chosen };
    if (withLog)
        files << chosen + "-wal";
    QList<QByteArray> digests;
    for (const QString& f : files)
        digests << digestOf(f);

    DBHelper::init();
    QVERIFY(DBHelper::restoreDatabase(chosen));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = 104 AND order_no = 'W104'"), 1LL);
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = 104"), 1LL);
    QVERIFY(countersPassTheRows());
    for (qsizetype i = 0; i < files.size(); ++i)
        QVERIFY2(digestOf(files[i]) == digests[i] && !digests[i].isEmpty(), qPrintable(files[i]));

    DBHelper::closeDb();
    auto window = runStartup();
    QCOMPARE(warnings(), QStringList());
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = 104 AND order_no = 'W104'"), 1LL);
    serves(true);
    if (QTest::currentTestFailed())
        return;
    secondStartFindsNothing(window);
}

namespace
{
// The names in a folder, and each file's digest: what a look at a file could have changed or
// left beside it.
QStringList folderState(const QString& folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        out << name + " " + QString::fromLatin1(digestOf(dir.filePath(name)).toHex());
    return out;
}
} // namespace

void TstOutsideFiles::chosenThroughALink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal"); // a part of why; empty: taken
    QTest::newRow("a symbolic link to a backup whose log holds committed rows")
        << "link to a backup" << QString();
    QTest::newRow("the live file by a symbolic link") << "link to the live file"
                                                      << "正在使用的数据库文件";
    QTest::newRow("the live file by a hard link") << "hard link to the live file"
                                                  << "正在使用的数据库文件";
    QTest::newRow("a text file") << "text"
                                 << "不是数据库文件";
    QTest::newRow("a missing path") << "missing"
                                    << "不存在";
}

// A file chosen through a link is read as the engine reads it: the target with the target's log.
// The live file under another name is refused as the live file is; every refusal says why. Nothing
// chosen is written or given a side file, the link's target included.
void TstOutsideFiles::chosenThroughALink()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    // The backup on a stick: its log holds an order committed by a writer that never folded it
    // (the writer's files copied while it was open, as a process killed before its checkpoint
    // leaves them).
    const QString stick = m_dir->filePath("stick");
    const QString picked = m_dir->filePath("picked");
    QVERIFY(QDir().mkpath(stick) && QDir().mkpath(picked));
    const QString backup = stick + "/orvanta_backup.db";
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "tst_link_writer");
        writer.setDatabaseName(outside);
        QVERIFY(writer.open());
        QSqlQuery q(writer);
        QVERIFY(q.exec("PRAGMA journal_mode = WAL"));
        QVERIFY(q.exec("PRAGMA wal_autocheckpoint = 0"));
        QVERIFY(q.exec("INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount, "
                       "payment_status, order_status, created_at) VALUES (104, 'W104', 6, '6号桌', 18, 18, "
                       "'未支付', '进行中', '2026-12-14T09:20:00.000')"));
        q.finish();
        QVERIFY(QFile::copy(outside, backup));
        QVERIFY(QFile::copy(outside + "-wal", backup + "-wal"));
        writer.close();
    }
    QSqlDatabase::removeDatabase("tst_link_writer");
    QVERIFY(QFileInfo(backup + "-wal").size() > 0);

    DBHelper::init();
    const QString live = DBHelper::dbPath();
    QString chosen = picked + "/最新备份.db";
    if (kind == "link to a backup")
        QVERIFY(QFile::link(backup, chosen));
    else if (kind == "link to the live file")
        QVERIFY(QFile::link(live, chosen));
    else if (kind == "hard link to the live file")
        QCOMPARE(::link(QFile::encodeName(live).constData(), QFile::encodeName(chosen).constData()), 0);
    else if (kind == "text") {
        QFile f(chosen);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("营业日报 2026-12-13\n");
    } else {
        chosen = picked + "/不在了.db";
    }
    // The live file is open: its state is judged with it closed, before and after.
    const QStringList before = liveData();
    DBHelper::closeDb();
    const QStringList pickedBefore = folderState(picked);
    const QStringList stickBefore = folderState(stick);
    const QByteArray liveBytes = digestOf(live);
    DBHelper::init();

    const bool restored = DBHelper::restoreDatabase(chosen);
    QCOMPARE(restored, refusal.isEmpty());
    if (restored) {
        QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = 104 AND order_no = 'W104'"), 1LL);
    } else {
        QVERIFY2(DBHelper::restoreRefusal().contains(refusal), qPrintable(DBHelper::restoreRefusal()));
        QVERIFY(DBHelper::isOpen());
        QCOMPARE(liveData(), before);
    }
    DBHelper::closeDb();
    QCOMPARE(folderState(picked), pickedBefore);
    QCOMPARE(folderState(stick), stickBefore);
    if (!restored) {
        QCOMPARE(digestOf(live), liveBytes);
        return;
    }
    restoreStartServe(chosen, true, [](bool) {
        QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = 104 AND order_no = 'W104'"), 1LL);
    });
    QCOMPARE(folderState(stick), stickBefore);
}

// ===== Ids the routes can carry, and a payer the refund cannot be sure of =====

namespace
{
const QString kLargestId = QStringLiteral("9007199254740991"); // 2^53 − 1
const QString kCounterOf = QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?");
} // namespace

void TstOutsideFiles::countersPastTheRoutesIds_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("counter");
    for (const char* table : { "orders", "members", "cash_records" }) {
        for (const char* counter : { "9007199254740991", "9007199254740992", "9223372036854775807" })
            QTest::addRow("%s counter at %s", table, counter) << QString(table) << QString(counter);
    }
}

// A counter at or past the last id the routes carry, ahead of every id its table holds or its rows name:
// the open carries it back (said once at start), and every id handed out afterwards is one the
// routes take: the phone order, its append and payment, a new member and its top-up by id.
void TstOutsideFiles::countersPastTheRoutesIds()
{
    QFETCH(QString, table);
    QFETCH(QString, counter);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    QVERIFY(sqliteShell(outside,
        QString("DELETE FROM sqlite_sequence WHERE name = '%1'; "
                "INSERT INTO sqlite_sequence (name, seq) VALUES ('%1', %2);")
            .arg(table, counter)));
    const qint64 highest
        = shellValue(outside, QString("SELECT IFNULL(MAX(id), 0) FROM %1").arg(table)).toLongLong();

    DBHelper::init();
    QVERIFY(DBHelper::restoreDatabase(outside));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QCOMPARE(count(kCounterOf, { table }), highest);

    placeAsLive(outside);
    auto window = runStartup();
    // At the bound the counter is not past it, yet leaves no id within it.
    const QString where = counter == kLargestId ? "已到上限" : "超出上限";
    QCOMPARE(warnings(),
        QStringList { QString("[BOOT] init-warn 数据库文件的编号计数: 表 %1 的编号计数 %2 %3 %4，"
                              "已退回到已用的最大编号 %5")
                          .arg(table, counter, where, kLargestId)
                          .arg(highest) });
    QCOMPARE(copiesAside(), QStringList());
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(count(kCounterOf, { table }), highest);

    serves(true);
    if (QTest::currentTestFailed())
        return;
    for (const char* t : { "orders", "order_items", "members", "cash_records" })
        QVERIFY2(count(QString("SELECT IFNULL(MAX(id), 0) <= %1 FROM %2").arg(kLargestId, t)) == 1, t);
    secondStartFindsNothing(window);
}

void TstOutsideFiles::idsUsedUp_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("table"); // whose ids are used up
    QTest::addColumn<QString>("highest");

    QTest::newRow("orders: a deleted order's line names the largest id")
        << "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal) VALUES "
           "(9223372036854775807, 5, '菜5', 18, 1, 18);"
        << "orders"
        << "9223372036854775807";
    QTest::newRow("members: a member at 2^53")
        << "INSERT INTO members (id, name, phone, balance, created_at) VALUES (9007199254740992, '远号', "
           "'13900000099', 0, '2026-12-01T10:00:00.000');"
        << "members"
        << "9007199254740992";
    QTest::newRow("cash_records: an entry at the largest id")
        << "INSERT INTO cash_records (id, type, amount) VALUES (9223372036854775807, '收入', 1);"
        << "cash_records"
        << "9223372036854775807";
}

// Ids past the routes' range already in use: the counter stays (no id is handed out twice),
// the start says the table's ids are used up, and a write that would make a row of it is
// refused saying so, not as a full disk; the other tables go on.
void TstOutsideFiles::idsUsedUp()
{
    QFETCH(QString, sql);
    QFETCH(QString, table);
    QFETCH(QString, highest);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    QVERIFY(sqliteShell(outside, sql));

    DBHelper::init();
    QVERIFY(DBHelper::restoreDatabase(outside));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QCOMPARE(DBHelper::scalar(kCounterOf, { table }).toString(), highest);

    placeAsLive(outside);
    auto window = runStartup();
    QCOMPARE(warnings(),
        QStringList {
            QString("[BOOT] init-warn 数据库文件的编号计数: 表 %1 的编号已用完（已用到 %2，上限 %3），"
                    "该表不能再新增记录，请联系技术支持")
                .arg(table, highest, kLargestId) });
    QVERIFY(ApiServer::isRunning());
    DBHelper::startShift(1, "管理员");
    DBHelper::exec("INSERT OR IGNORE INTO dishes (id, name, price, is_available) VALUES (1, '菜1', 10, 1)");

    struct Write {
        QByteArray method;
        QByteArray path;
        QByteArray body;
        QString makes; // the table it adds a row to
    };
    const QList<Write> writes {
        { "POST", "/api/order", R"({"table_id":4,"items":[{"dish_id":1,"quantity":1}]})", "orders" },
        { "POST", "/api/members", R"({"name":"新会员","phone":"13700000009"})", "members" },
        { "PUT", "/api/order/pay", R"({"order_id":103,"payment_method":"cash"})", "cash_records" },
        { "POST", "/api/member/11/recharge", R"({"amount":100})", "cash_records" },
    };
    for (const Write& w : writes) {
        const QString rows = QString("SELECT COUNT(*) FROM %1").arg(w.makes);
        const qint64 before = count(rows);
        const Answer a = call(w.method, w.path, w.body);
        if (w.makes != table) {
            QVERIFY2(a.status == 200, w.path.constData());
            QCOMPARE(count(rows), before + 1);
            continue;
        }
        // Refused in the route's own form (adding a member answers {code 1}), never as a fault.
        QVERIFY2(a.status == (w.makes == "members" ? 200 : 409), w.path.constData());
        QVERIFY2(a.body.value("code").toInt() != 0, QJsonDocument(a.body).toJson().constData());
        QCOMPARE(a.message(), QString("表 %1 的编号已用完，无法新增记录").arg(table));
        QCOMPARE(count(rows), before);
    }
    QCOMPARE(DBHelper::scalar(kCounterOf, { table }).toString(), highest);
    QCOMPARE(DBHelper::scalar("SELECT payment_status FROM orders WHERE id = 103").toString(),
        table == "cash_records" ? QString("未支付") : QString("已支付"));
    QCOMPARE(balanceOf(11), table == "cash_records" ? 78.0 : 178.0);
}

// ===== Counters read one way =====

namespace
{
// A paid order 104 of two lines, paid from member 11's balance, deleted with its lines left; cash
// entries 7 and 8, 8 deleted. Each counter then stands at the deleted id.
const QString kDeletedIds = QStringLiteral(
    "INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount, payment_method, "
    "payment_status, order_status, created_at, member_id) VALUES (104, 'H104', 4, '4号桌', 28, 28, '会员', "
    "'已支付', '已完成', '2026-12-13T18:00:00.000', 11);"
    "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal) VALUES "
    "(104, 5, '菜5', 18, 1, 18), (104, 1, '菜1', 10, 1, 10);"
    "DELETE FROM orders WHERE id = 104;"
    "INSERT INTO cash_records (id, type, amount) VALUES (7, '收入', 5), (8, '收入', 6);"
    "DELETE FROM cash_records WHERE id = 8;");

// Every counter row the engine's one way: one a table, a whole number, for a table the file has.
const QString kCountersSound = QStringLiteral(
    "SELECT COUNT(*) = COUNT(DISTINCT name) AND COUNT(*) = SUM(typeof(seq) = 'integer' AND name IN "
    "(SELECT name FROM sqlite_master WHERE type = 'table')) FROM sqlite_sequence");
} // namespace

void TstOutsideFiles::countersReadOneWay_data()
{
    QTest::addColumn<QString>("sql"); // run on the file after kDeletedIds
    QTest::addColumn<QString>("problem"); // named by the restore's import and by the start

    const QString twoRows = "DELETE FROM sqlite_sequence WHERE name = '%1'; "
                            "INSERT INTO sqlite_sequence (name, seq) VALUES ('%1', %2), ('%1', %3);";
    const QString payerGone = "DELETE FROM members WHERE id = 11;";
    const struct {
        const char* table;
        qint64 deleted;
        QString before;
    } counted[] { { "orders", 104, {} }, { "members", 11, payerGone }, { "cash_records", 8, {} } };
    for (const auto& c : counted) {
        // The engine reads the first row: below the deleted id, the next row would take it.
        QTest::addRow("two rows for %s, the lower first", c.table)
            << c.before + twoRows.arg(c.table).arg(c.deleted - 1).arg(c.deleted)
            << QString("表 %1 的编号计数有 2 行（应只有 1 行）").arg(c.table);
        QTest::addRow("two rows for %s, the higher first", c.table)
            << c.before + twoRows.arg(c.table).arg(c.deleted).arg(c.deleted - 1)
            << QString("表 %1 的编号计数有 2 行（应只有 1 行）").arg(c.table);
    }
    QTest::newRow("a row for a name that is no table")
        << "INSERT INTO sqlite_sequence (name, seq) VALUES ('orders_2025', 500);"
        << "编号计数属于不存在的表: orders_2025";
    QTest::newRow("a text counter") << "UPDATE sqlite_sequence SET seq = '104' WHERE name = 'orders';"
                                    << "表 orders 的编号计数不是整数: 104";
    // The engine takes 10.5 as 10: the newcomer would be 11, the deleted payer.
    QTest::newRow("a counter with a fraction, the payer gone")
        << payerGone + "UPDATE sqlite_sequence SET seq = 10.5 WHERE name = 'members';"
        << "表 members 的编号计数不是整数: 10.5";
}

// Counters kept in rows the engine reads one way (the first row of a name, as a whole number)
// and another reader another: the restore takes the file and its closing open imports it, and
// so does a start, saying so; afterwards no new row takes a deleted one's id.
void TstOutsideFiles::countersReadOneWay()
{
    QFETCH(QString, sql);
    QFETCH(QString, problem);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString outside = makeStation(0);
    QVERIFY(!outside.isEmpty());
    QVERIFY(sqliteShell(outside, kDeletedIds + sql));
    QCOMPARE(shellValue(outside, kCountersSound), QString("0"));

    DBHelper::init();
    QVERIFY(DBHelper::restoreDatabase(outside));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QVERIFY(DBHelper::lastFileImport().imported);
    QVERIFY2(DBHelper::lastFileImport().problems.contains(problem),
        qPrintable(DBHelper::lastFileImport().problems.join("；")));
    QCOMPARE(count(kCountersSound), 1LL);
    for (const auto& [table, deleted] :
        { std::pair { "orders", 104 }, std::pair { "members", 11 }, std::pair { "cash_records", 8 } })
        QVERIFY2(count("SELECT seq FROM sqlite_sequence WHERE name = ?", { table }) >= deleted, table);

    placeAsLive(outside);
    auto window = runStartup();
    const QStringList warns = warnings();
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains(problem), qPrintable(warns[0]));
    QVERIFY2(warns[0].contains("原文件已复制到: "), qPrintable(warns[0]));
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(count(kCountersSound), 1LL);
    servesPastDeletedIds();
    if (QTest::currentTestFailed())
        return;
    secondStartFindsNothing(window);
}

// No new row takes a deleted one's id: a phone order's bill holds its own two lines; a refund of
// the deleted order's line is refused for its reason and pays nobody; a newcomer takes no deleted
// payer's id; the cash entry of a payment takes no deleted entry's id.
void TstOutsideFiles::servesPastDeletedIds()
{
    if (DBHelper::getActiveShift().isEmpty())
        DBHelper::startShift(1, "管理员");
    DBHelper::exec("INSERT OR IGNORE INTO dishes (id, name, price, is_available) VALUES (1, '菜1', 10, 1), "
                   "(2, '菜2', 12, 1), (5, '菜5', 18, 1)");
    const Answer placed = call("POST", "/api/order",
        R"({"table_id":4,"items":[{"dish_id":1,"quantity":1},{"dish_id":2,"quantity":1}]})", "phone-order-1");
    QCOMPARE(placed.status, 200);
    const qint64 order = placed.data().value("order_id").toInteger();
    QVERIFY2(order > 104, qPrintable(QString::number(order)));
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = ?", { order }), 2LL);
    // Its bill is its own lines.
    QCOMPARE(count("SELECT total_amount = (SELECT SUM(subtotal) FROM order_items WHERE order_id = ?) FROM "
                   "orders WHERE id = ?",
                 { order, order }),
        1LL);

    const QString balances
        = DBHelper::scalar("SELECT group_concat(id || ':' || balance) FROM members").toString();
    const qint64 entries = count("SELECT COUNT(*) FROM cash_records");
    const qint64 line = count("SELECT id FROM order_items WHERE order_id = 104 AND dish_id = 1");
    QVERIFY(line > 0);
    const Answer refund = call("POST", "/api/order/refund", QString(R"({"item_id":%1})").arg(line).toUtf8());
    QCOMPARE(refund.status, 409);
    QCOMPARE(refund.message(), QString("该菜品所属订单不存在: 104"));
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE id = ? AND status = '已退'", { line }), 0LL);
    QCOMPARE(DBHelper::scalar("SELECT group_concat(id || ':' || balance) FROM members").toString(), balances);
    QCOMPARE(count("SELECT COUNT(*) FROM cash_records"), entries);

    const Answer added = call("POST", "/api/members", R"({"name":"新会员","phone":"13700000009"})");
    QCOMPARE(added.status, 200);
    QVERIFY2(added.data().value("id").toInteger() > 11, qPrintable(QJsonDocument(added.body).toJson()));

    QCOMPARE(call("PUT", "/api/order/pay",
                 QString(R"({"order_id":%1,"payment_method":"cash"})").arg(order).toUtf8())
                 .status,
        200);
    QCOMPARE(count("SELECT COUNT(*) FROM cash_records"), entries + 1);
    QCOMPARE(count("SELECT COUNT(*) FROM cash_records WHERE id = 8"), 0LL);
}

// ===== Files the station may not write =====

namespace
{
// Writes `sql` into the file's log and leaves it there: the rows are committed in the `-wal`
// beside the file and not yet in the file itself, as a program killed before its checkpoint
// leaves them.
bool writeIntoLog(const QString& path, const QString& sql)
{
    const QString keptFile = path + ".kept";
    bool ok = false;
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "tst_log_writer");
        writer.setDatabaseName(path);
        if (writer.open()) {
            QSqlQuery q(writer);
            ok = q.exec("PRAGMA journal_mode = WAL") && q.exec("PRAGMA wal_autocheckpoint = 0");
            for (const QString& statement : sql.split(';', Qt::SkipEmptyParts))
                ok = ok && q.exec(statement);
            q.finish();
            // Copied while the writer still holds the rows in its log; its close folds them in.
            ok = ok && QFile::copy(path, keptFile) && QFile::copy(path + "-wal", keptFile + "-wal");
            writer.close();
        }
    }
    QSqlDatabase::removeDatabase("tst_log_writer");
    for (const char* side : { "", "-wal", "-shm" })
        QFile::remove(path + side);
    return ok && QFile::rename(keptFile, path) && QFile::rename(keptFile + "-wal", path + "-wal")
        && QFileInfo(path + "-wal").size() > 0;
}

const QFileDevice::Permissions kReadAndEnter = QFileDevice::ReadOwner | QFileDevice::ExeOwner
    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
const QFileDevice::Permissions kFolderAsMade = kReadAndEnter | QFileDevice::WriteOwner;
const QFileDevice::Permissions kReadOnlyFile
    = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Words a client station takes for a lost login.
bool soundsLikeLogin(const QString& text)
{
    return text.contains("权限") || text.contains("Token", Qt::CaseInsensitive) || text.contains("认证");
}
} // namespace

// Runs the station's part of the test function `function` as a user the test can keep from
// writing: as root, who writes any folder, this program started again through setpriv as the
// user nobody, to whom the station's folder belongs but `rootsOwn`; as any other user, `here`,
// in this process. `skipped` says why it could not be run.
void TstOutsideFiles::asStationUser(
    const char* function, const QStringList& rootsOwn, const std::function<void()>& here, QString* skipped)
{
    if (::geteuid() != 0) {
        here();
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (!nobody || setpriv.isEmpty()) {
        *skipped = "running as root, and no user 'nobody' or no setpriv to start the station as another user";
        return;
    }
    QVERIFY(giveTo(m_dir->path(), nobody->pw_uid, nobody->pw_gid));
    for (const QString& path : rootsOwn)
        QVERIFY(::chown(QFile::encodeName(path).constData(), 0, 0) == 0);
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kStationFolderVariable, m_dir->path());
    env.insert("HOME", m_dir->path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    station.setProcessEnvironment(env);
    station.setProcessChannelMode(QProcess::MergedChannels);
    station.start(setpriv,
        { "--reuid", QString::number(nobody->pw_uid), "--regid", QString::number(nobody->pw_gid),
            "--clear-groups", "--", QCoreApplication::applicationFilePath(), function });
    QVERIFY(station.waitForFinished(240000));
    const QString output = QString::fromUtf8(station.readAll());
    if (output.contains("error while loading shared libraries")) {
        *skipped = "the build's folder cannot be entered by the user nobody";
        return;
    }
    QVERIFY2(station.exitStatus() == QProcess::NormalExit && station.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QString("PASS   : TstOutsideFiles::%1()").arg(function)), qPrintable(output));
}

// A file the station reads but does not serve (data/ takes no import's new file), holding a
// trigger the program never makes and a log whose committed rows are not in the file yet: the
// start says why and leaves the file and its log as they were, byte for byte.
void TstOutsideFiles::refusedFileLeftAsFound()
{
    if (runsApart())
        QSKIP("runs as a ctest entry of its own");
    const QByteArray stationFolder = qgetenv(kStationFolderVariable);
    if (!stationFolder.isEmpty()) {
        startWithoutWritableData(QString::fromLocal8Bit(stationFolder));
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    QVERIFY(!makeStation(0).isEmpty());
    const QString live = DBHelper::dbPath();
    QVERIFY(sqliteShell(
        live, "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; END"));
    QVERIFY(writeIntoLog(live,
        "INSERT INTO orders (id, order_no, table_id, table_name, total_amount, final_amount, payment_status, "
        "order_status, created_at) VALUES (104, 'W104', 6, '6号桌', 18, 18, '未支付', '进行中', "
        "'2026-12-14T09:20:00.000')"));
    {
        // The log's index, as the writer's user left it: the engine may build it again.
        QFile index(live + "-shm");
        QVERIFY(index.open(QIODevice::WriteOnly));
    }
    const QStringList files { live, live + "-wal", live + "-journal" };
    QList<QByteArray> before;
    for (const QString& f : files)
        before << digestOf(f);
    const QString data = AppPaths::dataDir();
    QVERIFY(QFile::setPermissions(data, kReadAndEnter));
    QString skipped;
    asStationUser(
        "refusedFileLeftAsFound", { data }, [&] { startWithoutWritableData(m_dir->path()); }, &skipped);
    QVERIFY(QFile::setPermissions(data, kFolderAsMade));
    if (QTest::currentTestFailed())
        return;
    if (!skipped.isEmpty())
        QSKIP(qPrintable(skipped));
    DBHelper::closeDb();
    for (qsizetype i = 0; i < files.size(); ++i)
        QVERIFY2(digestOf(files[i]) == before[i], qPrintable(files[i]));
    QCOMPARE(copiesAside(), QStringList());
    // Nothing of the log was lost either: whoever opens the file next finds the order.
    QCOMPARE(shellValue(live, "SELECT COUNT(*) FROM orders WHERE id = 104"), QString("1"));
}

// The start, on a station folder whose backups/ it cannot write: the file needs its original set
// aside there before an import, so it is not served, and the words name backups/, not the file.
void TstOutsideFiles::startWithoutWritableBackups(const QString& folder)
{
    DBHelper::closeDb();
    AppPaths::setRoot(folder);
    Prefs::setStorePath(folder + "/prefs.ini");
    Prefs::setBool("first_run_done", true);
    QVERIFY(!QFileInfo(AppPaths::backupsDir()).isWritable());
    QVERIFY(QFileInfo(AppPaths::dataDir()).isWritable());
    QVERIFY(QFileInfo(DBHelper::dbPath()).isWritable());
    auto window = runStartup();
    const QStringList warns = warnings();
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains("备份文件夹 " + AppPaths::backupsDir() + " 无法写入"), qPrintable(warns[0]));
    QVERIFY2(warns[0].contains("数据库文件未作任何修改"), qPrintable(warns[0]));
    QVERIFY2(!warns[0].contains("读写数据库文件"), qPrintable(warns[0]));
    QVERIFY(!DBHelper::isOpen());
    QVERIFY(!ApiServer::isRunning());
}

void TstOutsideFiles::backupsFolderThatCannotBeWritten()
{
    if (runsApart())
        QSKIP("runs as a ctest entry of its own");
    const QByteArray stationFolder = qgetenv(kStationFolderVariable);
    if (!stationFolder.isEmpty()) {
        startWithoutWritableBackups(QString::fromLocal8Bit(stationFolder));
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    QVERIFY(!makeStation(0).isEmpty());
    const QString live = DBHelper::dbPath();
    QVERIFY(sqliteShell(
        live, "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; END"));
    const QByteArray bytes = digestOf(live);
    const QString backups = AppPaths::backupsDir();
    QVERIFY(QFile::setPermissions(backups, kReadAndEnter));
    QString skipped;
    asStationUser(
        "backupsFolderThatCannotBeWritten", { backups }, [&] { startWithoutWritableBackups(m_dir->path()); },
        &skipped);
    QVERIFY(QFile::setPermissions(backups, kFolderAsMade));
    if (QTest::currentTestFailed())
        return;
    if (!skipped.isEmpty())
        QSKIP(qPrintable(skipped));
    DBHelper::closeDb();
    QCOMPARE(digestOf(live), bytes);
    QCOMPARE(copiesAside(), QStringList());
}

// A clean file the station's user may only read, served read-only: every write answers 503 in
// the manager's words on the station's road and in a guest's on the phones', never as the
// route's own failure; it is not kept for its retry key, so once the file can be written the
// resend is carried out, once.
void TstOutsideFiles::readOnlyFileServes(const QString& folder)
{
    DBHelper::closeDb();
    AppPaths::setRoot(folder);
    Prefs::setStorePath(folder + "/prefs.ini");
    Prefs::setBool("first_run_done", true);
    const QString live = DBHelper::dbPath();
    QVERIFY(!QFileInfo(live).isWritable());
    auto window = runStartup();
    QVERIFY(ApiServer::isRunning());
    QVERIFY(DBHelper::openedReadOnly());
    const qint64 orders = count("SELECT COUNT(*) FROM orders");
    const QByteArray topUp = "/api/member/11/recharge";
    const QByteArray stationOrder = R"({"table_id":4,"items":[{"dish_id":1,"quantity":1}]})";
    for (const auto& [path, body, key] : { std::tuple { topUp, QByteArray(R"({"amount":100})"), "top-up-ro" },
             std::tuple { QByteArray("/api/order"), stationOrder, "order-ro" } }) {
        const Answer refused = call("POST", path, body, key);
        QCOMPARE(refused.status, 503);
        QVERIFY2(refused.message().contains("只读") && refused.message().contains(live),
            qPrintable(refused.message()));
        QVERIFY2(!soundsLikeLogin(refused.message()), qPrintable(refused.message()));
    }
    // A phone, with its table's token and no admin token: a guest's words, no path.
    const QString tableToken = QCoro::waitFor(ApiServer::generateTableToken(4));
    RawClient phone(ApiServer::boundPort());
    phone.send(request("POST", "/api/order", { { "Content-Type", "application/json" } },
        QString(R"({"table_id":4,"table_token":"%1","items":[{"dish_id":1,"quantity":1}]})")
            .arg(tableToken)
            .toUtf8()));
    const HttpReply guest = phone.read();
    QCOMPARE(guest.status, 503);
    QCOMPARE(QJsonDocument::fromJson(guest.body).object().value("message").toString(),
        QString("暂时无法下单，请联系服务员"));
    QCOMPARE(balanceOf(11), 78.0);
    QCOMPARE(count("SELECT COUNT(*) FROM orders"), orders);

    // Mended: the same requests with their keys are carried out, once.
    QVERIFY(QFile::setPermissions(live, kReadOnlyFile | QFileDevice::WriteOwner));
    for (int i = 0; i < 2; ++i) {
        const Answer topped = call("POST", topUp, R"({"amount":100})", "top-up-ro");
        QVERIFY2(topped.status == 200, qPrintable(topped.message()));
        QCOMPARE(topped.replayed, i > 0);
        const Answer placed = call("POST", "/api/order", stationOrder, "order-ro");
        QCOMPARE(placed.status, 200);
        QCOMPARE(placed.replayed, i > 0);
    }
    QCOMPARE(balanceOf(11), 178.0);
    QCOMPARE(count("SELECT COUNT(*) FROM orders"), orders + 1);
}

void TstOutsideFiles::fileOpenedReadOnly()
{
    if (runsApart())
        QSKIP("runs as a ctest entry of its own");
    const QByteArray stationFolder = qgetenv(kStationFolderVariable);
    if (!stationFolder.isEmpty()) {
        readOnlyFileServes(QString::fromLocal8Bit(stationFolder));
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    QVERIFY(!makeStation(0).isEmpty());
    // Phones order while a shift runs, from the menu.
    DBHelper::init();
    DBHelper::startShift(1, "管理员");
    DBHelper::exec("INSERT OR IGNORE INTO dishes (id, name, price, is_available) VALUES (1, '菜1', 10, 1)");
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    QVERIFY(!QFile::exists(live + "-wal"));
    QVERIFY(QFile::setPermissions(live, kReadOnlyFile));
    QString skipped;
    asStationUser(
        "fileOpenedReadOnly", {}, [&] { readOnlyFileServes(m_dir->path()); }, &skipped);
    QVERIFY(QFile::setPermissions(live, kReadOnlyFile | QFileDevice::WriteOwner));
    if (QTest::currentTestFailed())
        return;
    if (!skipped.isEmpty())
        QSKIP(qPrintable(skipped));
}

// A file left with a hot journal by a writer killed mid-transaction: the engine rolls the
// journal back into the file as it reads it. When the station then does not serve the file, its
// words do not say that the file was left unchanged, and the rows stand as committed.
void TstOutsideFiles::hotJournalIsNotCalledUnchanged()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    QVERIFY(!makeStation(0).isEmpty());
    const QString live = DBHelper::dbPath();
    QVERIFY(sqliteShell(live,
        "PRAGMA journal_mode = DELETE; "
        "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; END"));
    // The import needs backups/ for the original, and a plain file has its name.
    QVERIFY(QDir(AppPaths::backupsDir()).removeRecursively());
    {
        QFile blocker(AppPaths::backupsDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString marker = m_dir->filePath("mid-transaction");
    QProcess writer;
    writer.start(QStandardPaths::findExecutable("sqlite3"), { live });
    QVERIFY(writer.waitForStarted());
    // A cache of one page spills the changed pages into the file before the commit.
    writer.write(QString("PRAGMA cache_size = 1;\nBEGIN;\nUPDATE orders SET table_name = 'x' || id;\n"
                         "INSERT INTO members (name) SELECT 'm' || value FROM generate_series(1, 2000);\n"
                         ".shell touch '%1'\n")
                     .arg(marker)
                     .toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
    writer.kill();
    QVERIFY(writer.waitForFinished());
    QVERIFY(QFileInfo(live + "-journal").size() > 0);

    Prefs::setBool("first_run_done", true);
    auto window = runStartup();
    const QStringList warns = warnings();
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains(AppPaths::backupsDir()), qPrintable(warns[0]));
    QVERIFY2(!warns[0].contains("未作任何修改") && !warns[0].contains("未作修改"), qPrintable(warns[0]));
    QVERIFY(!DBHelper::isOpen());
    QCOMPARE(shellValue(live, "SELECT COUNT(*) FROM orders WHERE table_name LIKE 'x%'"), QString("0"));
    QCOMPARE(shellValue(live, "SELECT COUNT(*) FROM members WHERE name LIKE 'm%'"), QString("0"));
}

QTEST_MAIN(TstOutsideFiles)
#include "tst_outside_files.moc"
