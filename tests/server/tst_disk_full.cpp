// Writes that fail because the disk is full, over the real server on 127.0.0.1 and a real
// database file: the open and the staff routes answer 503 "存储空间不足，请清理磁盘" with
// Retry-After, write nothing, and the station logs it once a minute at most.
//
// The test cannot count on the right to mount a small file system, so the database file is
// made full instead: PRAGMA max_page_count caps it at its present size and its free pages are
// used up. SQLite then fails a write that needs another page with SQLITE_FULL, exactly as it
// does when the disk itself has no room left.

#include "server_fixture.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/platform/prefs.h"
#include "core/utils/app_error.h"

#include <QJsonDocument>
#include <QJsonObject>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

qint64 count(const QString& sql)
{
    return DBHelper::scalar(sql).toLongLong();
}

// Runs `write` until the file has no room for it; true when it ran out of room.
template <typename Write> bool fillWith(Write write)
{
    for (int i = 0; i < 100000; ++i) {
        try {
            write();
        } catch (const AppError& e) {
            return e.message().contains(QLatin1String("database or disk is full"));
        }
    }
    return false;
}

// A seeded station with a shift open and the server started.
class Station
{
public:
    Station()
    {
        openEvening();
        started = f.start();
    }
    ~Station()
    {
        DbWriteGroup::setBeforeCommitForTest({});
        DBHelper::closeDb();
    }

    // The file may not grow any more, and its free pages are taken.
    static bool fillDisk()
    {
        DBHelper::exec(QStringLiteral("CREATE TABLE filler (x BLOB)"));
        const qint64 pages = count(QStringLiteral("PRAGMA page_count"));
        DBHelper::exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
        return fillWith(
            [] { DBHelper::exec(QStringLiteral("INSERT INTO filler VALUES (randomblob(3000))")); });
    }
    static void freeDisk() { DBHelper::exec(QStringLiteral("PRAGMA max_page_count = 1073741823")); }

    HttpReply post(const QByteArray& path, QByteArray body, bool admin = false)
    {
        body = withTableToken(body);
        Headers headers { { "Content-Type", "application/json" } };
        if (admin)
            headers.append({ "Authorization", f.bearer() });
        if (path.startsWith("/api/external/")) {
            Prefs::setBool(QStringLiteral("ext_openapi_enabled"), true);
            Prefs::setString(QStringLiteral("ext_openapi_key"), QStringLiteral("platform-key"));
            headers.append({ QByteArray("X-API-Key"), QByteArray("platform-key") });
        }
        return f.call(request("POST", path, headers, body));
    }

    ServerFixture f;
    bool started = false;
};

QByteArray bigEmployee()
{
    return QJsonDocument(QJsonObject { { "name", QString(30000, QChar(0x6EE1)) }, { "role", "服务员" } })
        .toJson(QJsonDocument::Compact);
}

QByteArray phoneOrder(int lines, int remarkLength)
{
    QByteArray items;
    const QByteArray remark = QString(remarkLength, QChar(0x8FA3)).toUtf8();
    for (int i = 0; i < lines; ++i)
        items += (i ? "," : "") + QByteArray(R"({"menu_item_id":1,"quantity":1,"remark":")") + remark + "\"}";
    return R"({"table_id":3,"table_token":"T3","items":[)" + items + "]}";
}

} // namespace

class TestDiskFull : public QObject
{
    Q_OBJECT
private slots:
    void fullDiskAnswers_data();
    void fullDiskAnswers();
    void loggedOncePerMinute();
};

void TestDiskFull::fullDiskAnswers_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("written"); // a count that must not move
    QTest::addColumn<int>("how"); // 0: a big write, 1: the group's commit fails, 2: the table is full

    QTest::newRow("staff: add an employee") << QByteArray("/api/employee") << bigEmployee() << true
                                            << QStringLiteral("SELECT COUNT(*) FROM employees") << 0;
    QTest::newRow("phone order") << QByteArray("/api/order") << phoneOrder(60, 200) << false
                                 << QStringLiteral("SELECT COUNT(*) FROM order_items") << 0;
    QTest::newRow("phone order, the group's commit fails")
        << QByteArray("/api/order") << phoneOrder(1, 2) << false
        << QStringLiteral("SELECT COUNT(*) FROM orders") << 1;
    QTest::newRow("outside order") << QByteArray("/api/external/order")
                                   << QByteArray(R"({"customer_name":")"
                                          + QString(20000, QChar(0x5F20)).toUtf8()
                                          + R"(","items":[{"dish_id":1,"quantity":1}]})")
                                   << false << QStringLiteral("SELECT COUNT(*) FROM orders") << 0;
    QTest::newRow("waiter call") << QByteArray("/api/call-waiter") << QByteArray("{}") << false
                                 << QStringLiteral("SELECT COUNT(*) FROM call_records") << 2;
}

void TestDiskFull::fullDiskAnswers()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, admin);
    QFETCH(QString, written);
    QFETCH(int, how);
    Station s;
    QVERIFY(s.started);
    QVERIFY(Station::fillDisk());
    if (how == 1) {
        DbWriteGroup::setBeforeCommitForTest(
            [] { DBHelper::exec(QStringLiteral("INSERT INTO filler VALUES (randomblob(100000))")); });
    } else if (how == 2) {
        // Rows such as the call writes, until the next one no longer fits.
        QVERIFY(fillWith([] {
            DBHelper::createCallRecord({ { "table_id", QVariant() },
                { "table_name", QStringLiteral("未知桌") }, { "call_type", QStringLiteral("呼叫服务员") },
                { "status", QStringLiteral("待处理") }, { "created_at", Clock::nowIso() } });
        }));
    }
    const qint64 before = count(written);

    const HttpReply r = s.post(path, body, admin);
    QCOMPARE(r.status, 503);
    const QJsonObject answer = QJsonDocument::fromJson(r.body).object();
    QCOMPARE(answer.value("code").toInt(), -1);
    QCOMPARE(answer.value("message").toString(), QStringLiteral("存储空间不足，请清理磁盘"));
    QCOMPARE(r.header("Retry-After"), QByteArray("30"));
    QCOMPARE(count(written), before);

    // Room again: the same request goes through.
    DbWriteGroup::setBeforeCommitForTest({});
    Station::freeDisk();
    QCOMPARE(s.post(path, body, admin).status, 200);
    QVERIFY(count(written) > before);
}

void TestDiskFull::loggedOncePerMinute()
{
    Station s;
    QVERIFY(s.started);
    QVERIFY(Station::fillDisk());
    QStringList lines;
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant& error) {
        const QString line = text + QLatin1Char(' ') + error.toString();
        if (line.contains(QStringLiteral("存储空间不足")) || line.contains(QLatin1String("disk is full")))
            lines << line;
    });
    for (int i = 0; i < 3; ++i)
        QCOMPARE(s.post("/api/order", phoneOrder(60, 200)).status, 503);
    QCOMPARE(s.post("/api/employee", bigEmployee(), true).status, 503);
    QCOMPARE(lines.size(), 1);
    Clock::advance(59 * 1000);
    QCOMPARE(s.post("/api/employee", bigEmployee(), true).status, 503);
    QCOMPARE(lines.size(), 1);
    Clock::advance(1000);
    QCOMPARE(s.post("/api/employee", bigEmployee(), true).status, 503);
    QCOMPARE(lines.size(), 2);
}

QTEST_GUILESS_MAIN(TestDiskFull)
#include "tst_disk_full.moc"
