/*
 * Tests the backup, restore, reset and start-up repair of the station's SQLite file against real
 * files on disk. Each test fills a station with a few orders, calls DBHelper, then opens the
 * resulting files through separate connections to count rows or read the schema version. Row
 * counts serve as fingerprints: the live file gets more orders than the backup, so a count tells
 * which file is now in place. The tests share the DBHelper connection, the set clock and an
 * injected fault, which init() and cleanup() set up and put back around every test.
 */
#include "db_reports_fixture.h"

#include "../client/task_runner.h"
#include "core/data/db_own_files_p.h"
#include "core/utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using DbOwnFiles::digestOf;

// A file that cannot be opened reads as empty, the same as a file of no bytes, so compare the
// result with content that is not empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs statements on a file through a connection of its own; answers the first value of the
// last statement.
QVariant onFile(const QString& path, const QStringList& statements)
{
    const QString name = QStringLiteral("tst_side");
    QVariant last;
    {
        // The inner scope ends the query and the handle before removeDatabase(), because Qt warns
        // and leaves queries unusable if a connection is removed while still referenced. The name
        // is fixed, so calls must not overlap.
        QSqlDatabase h = QSqlDatabase::addDatabase("QSQLITE", name);
        h.setDatabaseName(path);
        if (!h.open())
            return {};
        QSqlQuery q(h);
        for (const QString& s : statements) {
            if (!q.exec(s))
                return QStringLiteral("ERROR ") + s;
            last = q.next() ? q.value(0) : QVariant();
        }
        q.finish();
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return last;
}

qint64 orderCount()
{
    return countRows("orders");
}

// Turns a raised error into its text so that it can be compared. An empty result means that f
// returned normally; something thrown that is not a std::exception passes through.
QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
} // namespace

class TstDbBackup : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before every test and again before every data row, so rows do not build on
    // each other. The clock is set because backup names are made from it.
    void init()
    {
        m_station.open();
        Clock::setNow(at(2025, 3, 12, 14));
    }
    void cleanup()
    {
        // The fault is held by DBHelper, not by this object, so a test that stops early at a
        // failed check would otherwise hand it on to the next one.
        DBHelper::setMaintenanceFaultForTest(DBHelper::MaintenanceFault::None);
        m_station.close();
    }

    void backupName_data();
    void backupName();
    void secondBackupInTheSameSecondReplacesTheFirst();
    void backupHoldsWhatIsOnlyInTheLog();
    void backupWithoutLiveFileRaises();
    void badRestoreSourceKeepsLiveData_data();
    void badRestoreSourceKeepsLiveData();
    void olderBackupIsRestoredAndMigrated();
    void failureAfterSetAsideBringsLiveFileBack();
    void resetLeavesExactlyTheSeed();
    void resetThatCannotDeleteRaises();
    void restoreKeepsTheOldFileWithItsLogAndNeverLeavesNoFile();
    void startPutsBackWhatAnInterruptedRestoreLeft_data();
    void startPutsBackWhatAnInterruptedRestoreLeft();
    void backupOnWorkerLetsTheLoopWrite();
    void backupThatRunsOutOfSpaceLeavesNoPartialFile();
    void damagedFileSetAsideNeverReplacesAnEarlierOne();

private:
    QString path(const QString& name) const { return m_station.dir->filePath(name); }
    StationFolder m_station;
};

void TstDbBackup::backupName_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("name");
    // Milliseconds are cut off, not rounded: 23:59:59.999 stays 20241231_235959 and does not move
    // into 2025.
    QTest::newRow("last second of the year")
        << at(2024, 12, 31, 23, 59, 59, 999) << "orvanta_backup_20241231_235959.db";
    QTest::newRow("padded morning") << at(2025, 1, 2, 9, 5, 7) << "orvanta_backup_20250102_090507.db";
}

void TstDbBackup::backupName()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, name);
    addPaid(at(2025, 1, 1), "现金", 12);
    Clock::setNow(now);
    const QString file = DBHelper::backupDatabase();
    QCOMPARE(file, QDir(AppPaths::backupsDir()).filePath(name));
    QCOMPARE(DBHelper::getBackupDirectory(), AppPaths::backupsDir());
    // Opening the copy on its own shows that it is a complete database: its structure is sound,
    // the one order is in it, and it carries the current schema version, which a later restore
    // depends on.
    QCOMPARE(onFile(file, { "PRAGMA quick_check" }).toString(), QString("ok"));
    QCOMPARE(onFile(file, { "SELECT COUNT(*) FROM orders" }).toLongLong(), 1LL);
    QCOMPARE(onFile(file, { "PRAGMA user_version" }).toInt(), DBHelper::kSchemaVersion);
}

void TstDbBackup::secondBackupInTheSameSecondReplacesTheFirst()
{
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    const QString first = DBHelper::backupDatabase();
    addPaid(at(2025, 3, 12, 11), "微信", 20);
    const QString second = DBHelper::backupDatabase();
    // The clock is not moved between the two calls, so both arrive at the same name. The count of
    // 2 shows that the later copy won, and the folder listing shows that no second or temporary
    // file stayed behind.
    QCOMPARE(second, first);
    QCOMPARE(onFile(second, { "SELECT COUNT(*) FROM orders" }).toLongLong(), 2LL);
    QCOMPARE(
        QDir(AppPaths::backupsDir()).entryList(QDir::Files), QStringList { QFileInfo(first).fileName() });
}

void TstDbBackup::backupHoldsWhatIsOnlyInTheLog()
{
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    // The order of these two steps matters. The checkpoint first moves order one into the main
    // file and empties the log; switching off automatic checkpoints then keeps the following
    // writes in the log alone.
    DBHelper::scalar("PRAGMA wal_checkpoint(TRUNCATE)");
    DBHelper::scalar("PRAGMA wal_autocheckpoint = 0");
    const qint64 id = addOrder("2025-03-12T11:00:00.000", "未支付", "现金", 88, "进行中");
    DBHelper::update(
        "orders", { { "payment_status", "已支付" }, { "payment_method", "微信" } }, "id = ?", { id });

    // The main file alone does not hold the payment yet.
    QVERIFY(QFileInfo(DBHelper::dbPath() + "-wal").size() > 0);
    const QString mainOnly = path("main-only.db");
    QVERIFY(QFile::copy(DBHelper::dbPath(), mainOnly));
    // Proves that the setup works: the main file copied without its log shows 1 order, not 2. A
    // backup made by plainly copying that file would therefore lose the payment of 88.
    QCOMPARE(onFile(mainOnly, { "SELECT COUNT(*) FROM orders" }).toLongLong(), 1LL);

    const QString file = DBHelper::backupDatabase();
    QCOMPARE(onFile(file, { "PRAGMA quick_check" }).toString(), QString("ok"));
    QCOMPARE(onFile(file, { "SELECT payment_status FROM orders WHERE final_amount = 88" }).toString(),
        QString("已支付"));
}

void TstDbBackup::backupWithoutLiveFileRaises()
{
    DBHelper::closeDb();
    QVERIFY(QFile::remove(DBHelper::dbPath()));
    QVERIFY(!errorOf([] { DBHelper::backupDatabase(); }).isEmpty());
    // SQLite creates an empty database when it opens a path that does not exist, so raising is not
    // enough: the folder must also hold no file that could pass for a backup.
    QVERIFY(QDir(AppPaths::backupsDir()).entryList(QDir::Files).isEmpty());
}

void TstDbBackup::badRestoreSourceKeepsLiveData_data()
{
    QTest::addColumn<QString>("kind");
    // Each row name is also the key that the test branches on. A name without a branch would leave
    // source.db uncreated and quietly repeat the "missing" case.
    for (const char* k : { "missing", "empty", "text", "text behind the header", "truncated", "other program",
             "other program with a version", "newer version", "folder", "unreadable", "live file",
             "live file by another spelling", "link to the live file", "hard link to the live file" })
        QTest::newRow(k) << QString::fromLatin1(k);
}

void TstDbBackup::badRestoreSourceKeepsLiveData()
{
    QFETCH(QString, kind);
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    const QString backup = DBHelper::backupDatabase();
    // The backup holds 1 order and the live file 2, so a restore that went through by mistake
    // would show up as a changed count.
    addPaid(at(2025, 3, 12, 11), "现金", 20); // only in the live file

    QString source = path("source.db");
    // The file is closed when the lambda returns, so the bytes are on disk before the restore
    // reads them.
    auto write = [&](const QByteArray& bytes) {
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    if (kind == "missing") {
        source = path("nothing.db");
    } else if (kind == "empty") {
        write({});
    } else if (kind == "text") {
        write("just some text\n");
    } else if (kind == "text behind the header") {
        // The first 15 characters match a real SQLite header, but the 16th byte is a space where
        // the format has a zero byte.
        write("SQLite format 3 and then plain text, no database at all\n");
    } else if (kind == "truncated") {
        QFile f(backup);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Half of a real backup keeps a valid header and version, but the pages that the header
        // promises are missing.
        write(f.read(f.size() / 2));
    } else if (kind == "other program") {
        QVERIFY(onFile(source,
            { "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)",
                "INSERT INTO notes (body) VALUES ('x')" })
                    .isNull());
    } else if (kind == "other program with a version") {
        // The table name and a version older than the current one make this look like an old
        // backup to migrate; only the missing columns and tables give it away.
        QVERIFY(onFile(source, { "CREATE TABLE orders (id INTEGER PRIMARY KEY)", "PRAGMA user_version = 7" })
                    .isNull());
    } else if (kind == "newer version") {
        // A genuine backup in all but its version, one above what this program knows, so the
        // version alone must cause the refusal.
        QVERIFY(QFile::copy(backup, source));
        QVERIFY(
            onFile(source, { QStringLiteral("PRAGMA user_version = %1").arg(DBHelper::kSchemaVersion + 1) })
                .isNull());
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(source));
    } else if (kind == "unreadable") {
        if (geteuid() == 0) {
            source = "/proc/self/mem"; // a file even root cannot read from its start
        } else {
            // Permission bits do not stop root, so this way of making a file unreadable works only
            // for an ordinary user.
            QVERIFY(QFile::copy(backup, source));
            QVERIFY(QFile::setPermissions(source, QFileDevice::Permissions()));
        }
    } else if (kind == "live file") {
        source = DBHelper::dbPath();
    } else if (kind == "live file by another spelling") {
        // Names the same file with a different string, so comparing the paths as text would not
        // recognise it.
        source = AppPaths::dataDir() + "/../data/./orvanta.db";
    } else if (kind == "link to the live file") {
        QVERIFY(QFile::link(DBHelper::dbPath(), source));
    } else if (kind == "hard link to the live file") {
        // A hard link has no target to resolve: even its canonical path differs from the live one,
        // and only the file's identity on disk shows that they are the same.
        QCOMPARE(
            ::link(QFile::encodeName(DBHelper::dbPath()).constData(), QFile::encodeName(source).constData()),
            0);
    }
    // Taken before the restore and compared before the next order is added, since that write may
    // itself change the file. Four kinds contain "live file"; the others leave this empty and
    // unused.
    const QByteArray liveBytes = kind.contains("live file") ? digestOf(DBHelper::dbPath()) : QByteArray();

    const qint64 before = orderCount();
    QCOMPARE(before, 2LL);
    QCOMPARE(DBHelper::restoreDatabase(source), false);
    // Every refusal says why; the live file under any name is refused as the live file.
    QVERIFY2(!DBHelper::restoreRefusal().isEmpty(), qPrintable(kind));
    if (kind.contains("live file")) {
        QVERIFY2(DBHelper::restoreRefusal().contains("正在使用的数据库文件"),
            qPrintable(DBHelper::restoreRefusal()));
        QCOMPARE(digestOf(DBHelper::dbPath()), liveBytes);
    }
    QVERIFY(DBHelper::isOpen());
    QCOMPARE(orderCount(), before);
    addPaid(at(2025, 3, 12, 12), "现金", 30); // still writable
    QCOMPARE(orderCount(), before + 1);
    // A refusal must leave neither a set-aside file nor a working copy, since
    // putBackRestoreLeftover() looks for those names at a later start.
    QVERIFY(!QFile::exists(DBHelper::dbPath() + ".old"));
    QVERIFY(!QFile::exists(DBHelper::dbPath() + ".restore"));
    DBHelper::closeDb();
    QCOMPARE(onFile(DBHelper::dbPath(), { "PRAGMA quick_check" }).toString(), QString("ok"));
}

// The backup is cut down to an older schema by hand while the live file moves on to 3 orders.
// After the restore, 1 order shows that the backup is live, and the attendance table shows that
// migration ran on it.
void TstDbBackup::olderBackupIsRestoredAndMigrated()
{
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    const QString backup = DBHelper::backupDatabase();
    // Make it a file of version 15: before the operation log and attendance existed.
    QVERIFY(
        onFile(backup, { "DROP TABLE attendance", "DROP TABLE operation_logs", "PRAGMA user_version = 15" })
            .isNull());
    addPaid(at(2025, 3, 12, 11), "现金", 20);
    addPaid(at(2025, 3, 12, 12), "现金", 30);

    QCOMPARE(DBHelper::restoreDatabase(backup), true);
    QVERIFY(DBHelper::isOpen());
    QCOMPARE(orderCount(), 1LL);
    QCOMPARE(DBHelper::scalar("PRAGMA user_version").toInt(), DBHelper::kSchemaVersion);
    QVERIFY(DBHelper::columns("attendance").contains("action"));
    // Only the order of 10 from the backup counts towards the day; with the replaced data the
    // total would be 10 + 20 + 30 = 60.
    QCOMPARE(DBHelper::getDailyReport("2025-03-12").amount, 10.0);
    addPaid(at(2025, 3, 12, 13), "现金", 40);
    QCOMPARE(orderCount(), 2LL);
    // The replaced data is kept aside.
    QCOMPARE(onFile(DBHelper::dbPath() + ".old", { "SELECT COUNT(*) FROM orders" }).toLongLong(), 3LL);
    QVERIFY(!QFile::exists(DBHelper::dbPath() + ".restore"));
}

void TstDbBackup::failureAfterSetAsideBringsLiveFileBack()
{
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    const QString backup = DBHelper::backupDatabase();
    addPaid(at(2025, 3, 12, 11), "现金", 20);
    // Set only after the backup is made, so that it strikes the restore. A count of 2 afterwards
    // means the live file came back; 1 would mean the backup had taken its place.
    DBHelper::setMaintenanceFaultForTest(DBHelper::MaintenanceFault::RestoreAfterSetAside);
    QCOMPARE(DBHelper::restoreDatabase(backup), false);
    QVERIFY(DBHelper::isOpen());
    QCOMPARE(orderCount(), 2LL);
    addPaid(at(2025, 3, 12, 12), "现金", 30);
    QCOMPARE(orderCount(), 3LL);
    QVERIFY(!QFile::exists(DBHelper::dbPath() + ".old"));
    QVERIFY(!QFile::exists(DBHelper::dbPath() + ".restore"));
}

// Puts rows into seeded tables and into ones that start empty, because a reset has to drop
// additions to the first and clear the second.
void TstDbBackup::resetLeavesExactlyTheSeed()
{
    const qint64 order = addPaid(at(2025, 3, 12, 10), "现金", 10);
    addLine(order, 1, "宫保鸡丁", 38, 1);
    DBHelper::insert("members", { { "name", "张三" }, { "phone", "13800000000" } });
    DBHelper::insert("dishes", { { "name", "新菜" }, { "price", 9.0 } });
    DBHelper::startShift(1, "默认收银员");
    DBHelper::createCashRecord({ { "type", "收入" }, { "amount", 5.0 } });
    DBHelper::insert("operation_logs", { { "action", "下单" } });

    DBHelper::resetDatabase();
    QVERIFY(DBHelper::isOpen());
    const QList<QPair<QString, qint64>> expected { { "dishes", 15 }, { "tables_info", 10 },
        { "employees", 4 }, { "table_areas", 4 }, { "orders", 0 }, { "order_items", 0 }, { "members", 0 },
        { "shift_records", 0 }, { "cash_records", 0 }, { "operation_logs", 0 } };
    for (const auto& [table, rows] : expected)
        QCOMPARE(countRows(table), rows);
    // With 15 rows, a lowest id of 1 and a highest of 15 leave no gaps, so the added dish is gone
    // and the seed is numbered afresh.
    QCOMPARE(DBHelper::scalar("SELECT MIN(id) FROM dishes").toLongLong(), 1LL);
    QCOMPARE(DBHelper::scalar("SELECT MAX(id) FROM dishes").toLongLong(), 15LL);
    // New rows start again at id 1, so the old numbering did not survive the reset either.
    QCOMPARE(addPaid(at(2025, 3, 12, 11), "现金", 10), 1LL);
    QCOMPARE(DBHelper::insert("members", { { "name", "李四" } }), 1LL);
}

// The injected fault makes the deletion fail. The reset must then raise this exact text, reopen
// the untouched file with its 2 orders and still accept a third.
void TstDbBackup::resetThatCannotDeleteRaises()
{
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    addPaid(at(2025, 3, 12, 11), "现金", 20);
    DBHelper::setMaintenanceFaultForTest(DBHelper::MaintenanceFault::ResetDelete);
    QCOMPARE(errorOf([] { DBHelper::resetDatabase(); }), QString("重置失败: 无法删除数据库文件"));
    QVERIFY(DBHelper::isOpen());
    QCOMPARE(orderCount(), 2LL);
    addPaid(at(2025, 3, 12, 12), "现金", 30);
    QCOMPARE(orderCount(), 3LL);
}

void TstDbBackup::restoreKeepsTheOldFileWithItsLogAndNeverLeavesNoFile()
{
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    const QString backup = DBHelper::backupDatabase();
    const QString live = DBHelper::dbPath();
    // Another program keeps the file open, so the last rows stay in the log when the station
    // closes its own connection.
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "tst_other");
    other.setDatabaseName(live);
    QVERIFY(other.open());
    QSqlQuery(other).exec("PRAGMA wal_autocheckpoint = 0");
    // SQLite opens the file and its log only at the first read, so without this query the other
    // connection would not yet hold them.
    QSqlQuery(other).exec("SELECT COUNT(*) FROM orders");
    // The setting belongs to a connection, not to the file, so it has to be made on the station's
    // own connection as well.
    DBHelper::exec("PRAGMA wal_autocheckpoint = 0");
    addPaid(at(2025, 3, 12, 11), "现金", 20);
    addPaid(at(2025, 3, 12, 12), "现金", 30);

    // Watches the live name on a thread of its own for the whole restore.
    std::atomic<bool> stop { false };
    std::atomic<int> misses { 0 };
    std::atomic<int> looks { 0 };
    QThread* watcher = QThread::create([&] {
        const QByteArray name = QFile::encodeName(live);
        while (!stop) {
            // Asks only whether the name exists. One look that finds nothing is enough to fail the
            // test, so the live name must point to some file throughout the swap.
            if (::access(name.constData(), F_OK) != 0)
                ++misses;
            ++looks;
        }
    });
    watcher->start();
    // Waits for the first look, since a quick restore could otherwise finish before the thread had
    // started and prove nothing.
    QTRY_VERIFY(looks > 0);
    const bool restored = DBHelper::restoreDatabase(backup);
    // The thread uses local variables by reference, so it is stopped, joined and deleted before
    // the checks below, which return from the function when they fail.
    stop = true;
    watcher->wait();
    delete watcher;
    QVERIFY(restored);
    QCOMPARE(misses.load(), 0);
    // The other program lets go (its last close tidies the log names, so the station's own
    // connection is closed first, as it would be at a restart).
    DBHelper::closeDb();
    other.close();
    // Drops the last handle to the connection, which must be gone before removeDatabase().
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("tst_other");
    DBHelper::init();
    QCOMPARE(orderCount(), 1LL); // no stale log replayed into the restored file
    QCOMPARE(DBHelper::scalar("PRAGMA quick_check").toString(), QString("ok"));
    // The kept copy holds what was only in the old file's log.
    QCOMPARE(onFile(live + ".old", { "SELECT COUNT(*) FROM orders" }).toLongLong(), 3LL);
}

// The expected count names the file that must win: 2 orders are in the set-aside live data, 1 in
// the checked copy of the backup. With both present the set-aside data goes first, as it is the
// newer.
void TstDbBackup::startPutsBackWhatAnInterruptedRestoreLeft_data()
{
    QTest::addColumn<bool>("old");
    QTest::addColumn<bool>("restore");
    QTest::addColumn<qint64>("orders"); // in the file that is back; -1: none, a new file
    // The two-rename scheme stopped between its renames: the set-aside data goes back.
    QTest::newRow("set-aside and checked copy") << true << true << 2LL;
    QTest::newRow("set-aside only") << true << false << 2LL;
    QTest::newRow("checked copy only") << false << true << 1LL;
    QTest::newRow("nothing left") << false << false << -1LL;
}

void TstDbBackup::startPutsBackWhatAnInterruptedRestoreLeft()
{
    QFETCH(bool, old);
    QFETCH(bool, restore);
    QFETCH(qint64, orders);
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    const QString backup = DBHelper::backupDatabase();
    addPaid(at(2025, 3, 12, 11), "现金", 20);
    // When the last connection closes, SQLite folds the log into the main file, so renaming that
    // file alone carries both orders.
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    if (old)
        QVERIFY(QFile::rename(live, live + ".old"));
    else
        QVERIFY(QFile::remove(live));
    if (restore)
        QVERIFY(QFile::copy(backup, live + ".restore"));

    const QString said = DBHelper::putBackRestoreLeftover();
    if (orders < 0) {
        // With nothing to put back, the call reports nothing and creates no file.
        QCOMPARE(said, QString());
        QVERIFY(!QFile::exists(live));
        return;
    }
    // The message must name the leftover that was used; when both exist that is ".old".
    QVERIFY2(said.contains(old ? ".old" : ".restore"), qPrintable(said));
    QVERIFY(QFile::exists(live));
    DBHelper::init();
    QCOMPARE(orderCount(), orders);
    // Once the file is there, nothing more is put back.
    QCOMPARE(DBHelper::putBackRestoreLeftover(), QString());
}

void TstDbBackup::backupOnWorkerLetsTheLoopWrite()
{
    for (int i = 0; i < 200; ++i)
        addPaid(at(2025, 3, 12, 10), "现金", i);
    bool wroteDuring = false;
    QCoro::Task<QString> task = DBHelper::backupLater();
    // The timer cannot fire until waitFor() turns the event loop, by which time the backup has
    // been started. If the copy blocked this thread, the task would already be ready here and
    // wroteDuring would stay false.
    QTimer::singleShot(0, [&] {
        // The loop turns while the copy runs: an order is taken meanwhile.
        wroteDuring = !task.isReady();
        addPaid(at(2025, 3, 12, 11), "现金", 1);
    });
    const QString file = QCoro::waitFor(task);
    QVERIFY(wroteDuring);
    QVERIFY(QFile::exists(file));
    QVERIFY(!QFile::exists(file + ".part"));
    const qint64 copied = onFile(file, { "SELECT COUNT(*) FROM orders" }).toLongLong();
    // The order taken meanwhile may fall before or after the copied state, so 200 and 201 are both
    // consistent backups; the live file must have 201.
    QVERIFY2(copied == 200 || copied == 201, qPrintable(QString::number(copied)));
    QCOMPARE(orderCount(), 201LL);
}

void TstDbBackup::backupThatRunsOutOfSpaceLeavesNoPartialFile()
{
    // About 2 MB of orders; then no file of this process may grow past 256 KB, as on a full disk.
    DBHelper::Transaction tx;
    // The 200-character text alone comes to 8000 × 200 = 1.6 MB, far above the limit set below.
    for (int i = 0; i < 8000; ++i)
        addPaid(at(2025, 3, 12, 10), QString(200, QChar('x')), i);
    tx.commit();
    // Moves the rows into the main file while it may still grow; under the limit this write would
    // fail.
    DBHelper::exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const QString dir = DBHelper::getBackupDirectory();
    rlimit before {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
    // By default this signal ends the process. When it is ignored, a write past the limit fails
    // with an error, which the backup can report.
    auto* const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered; the hard one stays, so an ordinary process may raise it
    // again afterwards.
    small.rlim_cur = 256 * 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    QString error;
    // The error is caught here and checked only after the limit and the signal handler are back. A
    // check that returned earlier would leave the following tests under the 256 KB limit.
    try {
        run(DBHelper::backupLater());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!error.isEmpty());
    // Lists every file, so a partial copy under its temporary name fails the test as much as one
    // under the final name.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList());
    QCOMPARE(orderCount(), 8000LL);
}

// A damaged file set aside twice in one second (two restores tried from the page): each copy
// keeps its own name, with the file's log beside it, and the earlier one stays as it was.
void TstDbBackup::damagedFileSetAsideNeverReplacesAnEarlierOne()
{
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    const QString live = DBHelper::dbPath();
    DBHelper::closeDb();
    // The bytes are no real SQLite log; they only need to be recognisable in the copy. The
    // station's connection is closed first so that it neither reads nor replaces them.
    const auto writeLog = [&live](const QByteArray& bytes) {
        QFile f(live + "-wal");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    writeLog("the first log");
    const QString first = DBHelper::setAsideDamaged();
    // Overwrites the live log between the two calls, so the texts show which log went with which
    // copy and that the first pair was not touched again.
    writeLog("the second log, longer");
    const QString second = DBHelper::setAsideDamaged();
    QVERIFY(first != second);
    QVERIFY2(first.contains("损坏") && second.contains("损坏"), qPrintable(first + " " + second));
    QCOMPARE(digestOf(first), digestOf(live));
    QCOMPARE(digestOf(second), digestOf(live));
    QCOMPARE(readAll(first + "-wal"), QByteArray("the first log"));
    QCOMPARE(readAll(second + "-wal"), QByteArray("the second log, longer"));
    // The trailing wildcard also catches temporary names with a further suffix, such as one ending
    // in ".part-wal".
    const QStringList parts = QDir(AppPaths::backupsDir()).entryList({ "*.part*" }, QDir::Files);
    QCOMPARE(parts, QStringList());
}

// Runs without a display but still creates a core application, whose event loop the worker backup
// test needs.
QTEST_GUILESS_MAIN(TstDbBackup)
#include "tst_db_backup.moc"
