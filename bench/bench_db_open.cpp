// Prints how long the station's database takes to open: an existing current file (and the
// restore's check of a file on a connection of its own), a current file of 200,000 orders beside
// a bare open of it (the open carries every id counter past the ids the rows name, and must
// write nothing when none is behind), a new file with its seed, and an old (version 9) file of
// 1,000,000 order lines that the upgrade must bring to the current schema, dish-id backfill
// included; a current file of 100,000 orders with a trigger another program added, imported
// into a new file. Then the write-ahead log's size while the station commits without pause and the
// checkpoint worker keeps up as the machine lets it. It builds all its data itself.
#include "../tests/data/old_db_files.h"

#include "core/data/db_checkpoint.h"
#include "core/data/db_helper.h"
#include "core/data/db_id_counters.h"
#include "core/data/db_own_files_p.h"
#include "core/data/db_schema_check.h"
#include "core/platform/app_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace
{

double medianMs(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

bool runRaw(const QString& path, const QStringList& statements)
{
    const QString name = QStringLiteral("bench_builder");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        for (const QString& s : statements) {
            if (ok && !q.exec(s)) {
                std::fprintf(
                    stderr, "setup failed: %s\n  %s\n", qPrintable(q.lastError().text()), qPrintable(s));
                ok = false;
            }
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Opens the file under `root` as a start does, in a process of its own; its time in ms, or a
// negative number when it failed.
double firstOpenOfAProcess(const QString& self, const QString& root)
{
    QProcess p;
    p.start(self, { QStringLiteral("--first-open"), root });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    return p.readAllStandardOutput().trimmed().toDouble();
}

// The open of an existing file at the current version, repeated in this process, then once each
// in processes of their own, where the program's own schema is read first; and the check a
// restore makes of a chosen file, on a connection of its own (a start plans inside its open).
bool timeOpens(const QString& self, const QString& root, const char* label)
{
    AppPaths::setRoot(root);
    DBHelper::init();
    DBHelper::closeDb();
    QList<double> times;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        DBHelper::init();
        times << t.nsecsElapsed() / 1e6;
        if (DBHelper::lastFileImport().any())
            return false;
        DBHelper::closeDb();
    }
    QList<double> firsts;
    for (int i = 0; i < 5; ++i)
        firsts << firstOpenOfAProcess(self, root);
    QList<double> checks;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer t;
        t.start();
        if (!DbSchemaCheck::problemsOf(DBHelper::dbPath()).isEmpty())
            return false;
        checks << t.nsecsElapsed() / 1e6;
    }
    std::printf(
        "%s %8.2f ms  (median of %lld; target <= 50 ms)\n", label, medianMs(times), qint64(times.size()));
    std::printf("    first open of a process:        %8.2f ms  (median of %lld)\n", medianMs(firsts),
        qint64(firsts.size()));
    std::printf("    restore's check of a file:      %8.2f ms  (median of %lld, own connection)\n",
        medianMs(checks), qint64(checks.size()));
    return std::all_of(firsts.cbegin(), firsts.cend(), [](double ms) { return ms >= 0; });
}

using DbOwnFiles::digestOf;

// What a bare open costs: the engine's own connection to the file and its first read (the
// schema), no pragma, no plan, no counter; on a connection of its own each time.
double bareOpenMs(const QString& path)
{
    const QString name = QStringLiteral("bench_bare");
    QElapsedTimer t;
    t.start();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
            q.next();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return t.nsecsElapsed() / 1e6;
}

// A year and more of a busy station, 200,000 orders: their lines, cash entries and log lines name
// members, employees, dishes and orders (some deleted since), and 10,000 retry keys are kept.
QStringList yearOfRows()
{
    return { QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("BEGIN"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                       "INSERT INTO members (name, phone, balance, created_at) SELECT '会员' || i, "
                       "printf('139%08d', i), 100, '2025-01-01T10:00:00.000' FROM n"),
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
            "INSERT INTO orders (order_no, table_id, table_name, total_amount, final_amount, payment_method, "
            "payment_status, order_status, operator_id, operator_name, created_at, paid_at, member_id) "
            "SELECT printf('2026%08d', i), i % 30 + 1, (i % 30 + 1) || '号桌', 75, 75, '现金', '已支付', "
            "'已完成', i % 5 + 1, '收银员', strftime('%Y-%m-%dT%H:%M:%S.000', '2025-06-01', '+' || (i * 3) "
            "|| "
            "' minutes'), strftime('%Y-%m-%dT%H:%M:%S.000', '2025-06-01', '+' || (i * 3 + 1) || ' minutes'), "
            "CASE WHEN i % 10 = 0 THEN i % 2000 + 1 END FROM n"),
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599999) "
            "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal, status) "
            "SELECT i / 3 + 1, i % 10 + 1, '菜品' || (i % 10 + 1), 25, 1, 25, '已出餐' FROM n"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                       "INSERT INTO cash_records (type, amount, category, related_order_id, payment_method, "
                       "operator_id, operator_name, created_at) SELECT '收入', 75, '营业收入', i, '现金', "
                       "i % 5 + 1, '收银员', '2025-06-01 10:00:00' FROM n"),
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                       "INSERT INTO operation_logs (employee_id, employee_name, action, detail, created_at) "
                       "SELECT i % 5 + 1, '收银员', '收款', '订单 ' || i, '2025-06-01T10:00:00.000' FROM n"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS idempotency_keys (key TEXT PRIMARY KEY, method TEXT NOT NULL, "
            "path TEXT NOT NULL, status INTEGER NOT NULL, headers TEXT NOT NULL, body BLOB NOT NULL, "
            "stored_at INTEGER NOT NULL, digest TEXT)"),
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
            "INSERT INTO idempotency_keys (key, method, path, status, headers, body, stored_at, digest) "
            "SELECT 'key-' || i, 'POST', '/api/order', 200, 'Content-Type: application/json', "
            "'{\"code\":0,\"data\":{\"order_id\":' || i || '}}', 1700000000000 + i, hex(randomblob(32)) FROM "
            "n"),
        QStringLiteral("COMMIT"), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)") };
}

// A current file of 200,000 orders: a bare open of it, the station's open of it (in this
// process and in processes of their own), and whether that open wrote anything. Then the same
// file as version 22 left it, opened once: what the first start after the update costs.
bool timeYearFile(const QString& self, const QString& root)
{
    AppPaths::setRoot(root);
    DBHelper::init();
    DBHelper::closeDb();
    const QString path = DBHelper::dbPath();
    QElapsedTimer build;
    build.start();
    if (!runRaw(path, yearOfRows()))
        return false;
    // The first open after the rows went in may carry a counter: from then on none is behind.
    DBHelper::init();
    DBHelper::closeDb();
    const double buildS = build.elapsed() / 1000.0;
    const QByteArray before = digestOf(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    QList<double> bare, opens, firsts, plans, counters, keys, rest;
    for (int i = 0; i < 30; ++i) {
        bare << bareOpenMs(path);
        QElapsedTimer t;
        t.start();
        DBHelper::init();
        opens << t.nsecsElapsed() / 1e6;
        // The open's own split of the same run: what is not the plan, the counters or the retry
        // keys is the engine's open, the log mode and the connection's settings.
        const DBHelper::OpenSplit& split = DBHelper::lastOpenSplit();
        plans << split.planNs / 1e6;
        counters << split.countersNs / 1e6;
        keys << split.keysNs / 1e6;
        rest << opens.last() - (split.planNs + split.countersNs + split.keysNs) / 1e6;
        if (DBHelper::lastFileImport().any())
            return false;
        DBHelper::closeDb();
    }
    for (int i = 0; i < 5; ++i)
        firsts << firstOpenOfAProcess(self, root);
    QStringList written;
    if (digestOf(path) != before)
        written << QStringLiteral("its bytes changed");
    if (QFileInfo(path).lastModified() != modified)
        written << QStringLiteral("its time changed");
    // A process that ends without closing leaves its log behind, empty unless something was written.
    if (QFileInfo(path + QStringLiteral("-wal")).size() > 0)
        written << QStringLiteral("its log holds pages");
    const bool untouched = written.isEmpty();
    std::printf("current file of 200,000 orders:     (600,000 lines, 200,000 cash entries and log lines,\n"
                "                                     10,000 retry keys; %.1f MB, built in %.1f s)\n",
        QFileInfo(path).size() / 1048576.0, buildS);
    std::printf("    bare open (engine + schema):    %8.2f ms  (median of %lld)\n", medianMs(bare),
        qint64(bare.size()));
    std::printf(
        "    station's open:                 %8.2f ms  (median of %lld; +%.2f ms, target <= +50 ms)\n",
        medianMs(opens), qint64(opens.size()), medianMs(opens) - medianMs(bare));
    std::printf(
        "      of which the plan of the file: %7.2f ms  (medians of the same opens)\n", medianMs(plans));
    std::printf("      the id counters:               %7.2f ms\n", medianMs(counters));
    std::printf("      the retry keys' times:         %7.2f ms\n", medianMs(keys));
    std::printf("      the rest (engine, log mode):   %7.2f ms\n", medianMs(rest));
    std::printf("    first open of a process:        %8.2f ms  (median of %lld)\n", medianMs(firsts),
        qint64(firsts.size()));
    std::printf("    file written by the opens:      %s\n",
        untouched ? "no" : qPrintable(QStringLiteral("YES: ") + written.join(QStringLiteral(", "))));

    // As version 22 left it: without the indexes on the ids that name other tables' rows.
    QStringList older;
    for (const DbIdCounters::Reference& r : DbIdCounters::references()) {
        if (r.index)
            older << QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(r.index));
    }
    older << QStringLiteral("PRAGMA user_version = 22");
    if (!runRaw(path, older))
        return false;
    QElapsedTimer t;
    t.start();
    try {
        DBHelper::init();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "open of the version-22 file failed: %s\n", e.what());
        return false;
    }
    const double updateMs = t.nsecsElapsed() / 1e6;
    const int version = DBHelper::scalar(QStringLiteral("PRAGMA user_version")).toInt();
    DBHelper::closeDb();
    std::printf("    same file at version 22, opened: %7.0f ms  (once, the first start after the update;"
                " now at %d)\n",
        updateMs, version);
    return untouched && std::all_of(firsts.cbegin(), firsts.cend(), [](double ms) { return ms >= 0; });
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    initDesktopDb();
    if (argc == 3 && qstrcmp(argv[1], "--first-open") == 0) {
        AppPaths::setRoot(QString::fromLocal8Bit(argv[2]));
        QElapsedTimer t;
        t.start();
        DBHelper::init();
        std::printf("%.3f\n", t.nsecsElapsed() / 1e6);
        return DBHelper::lastFileImport().any() ? 1 : 0;
    }
    const QString self = QCoreApplication::applicationFilePath();

    QTemporaryDir root;
    if (!root.isValid())
        return 1;

    // 1. Opening an existing current file (what every start after the first does): a file made
    // new, and one upgraded from the first version, whose forms the upgrade steps left are
    // compared with theirs as well.
    {
        if (!timeOpens(self, root.filePath(QStringLiteral("existing")), "open existing current file:       "))
            return 1;
        const QString upgraded = root.filePath(QStringLiteral("upgraded"));
        AppPaths::setRoot(upgraded);
        QDir().mkpath(AppPaths::dataDir());
        if (!runRaw(DBHelper::dbPath(), OldDbFiles::build(1, OldDbFiles::Shifts::None)))
            return 1;
        if (!timeOpens(self, upgraded, "open current file upgraded from v1:"))
            return 1;
    }

    // 1b. A current file of 200,000 orders, beside a bare open of it.
    const bool yearFileMet = timeYearFile(self, root.filePath(QStringLiteral("year")));

    // 2. Creating and seeding a new file (the first start, and every reset).
    {
        QList<double> times;
        for (int i = 0; i < 10; ++i) {
            AppPaths::setRoot(root.filePath(QStringLiteral("new%1").arg(i)));
            QElapsedTimer t;
            t.start();
            DBHelper::init();
            times << t.nsecsElapsed() / 1e6;
            DBHelper::closeDb();
        }
        std::printf("create + seed new file:            %8.2f ms  (median of %lld; target <= 300 ms)\n",
            medianMs(times), qint64(times.size()));
    }

    // 3. Upgrading a version-9 file of 1,000,000 order lines.
    {
        AppPaths::setRoot(root.filePath(QStringLiteral("v9")));
        QDir().mkpath(AppPaths::dataDir());
        const int kOrders = 250000;
        const int kLinesPerOrder = 4;
        QStringList sql = OldDbFiles::build(9, OldDbFiles::Shifts::None, false);
        sql.removeLast(); // the version stamp goes last, after the rows
        sql << QStringLiteral("PRAGMA journal_mode = WAL") << QStringLiteral("BEGIN");
        // 200 dishes; lines name them, plus one name in 50 that no longer exists on the menu.
        sql << QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
            "INSERT INTO dishes (name, category, price) SELECT '菜品' || i, '热菜', 10 + i % 40 FROM n");
        sql << QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO orders (order_no, table_id, table_name, total_amount, final_amount, "
            "payment_method, payment_status, order_status, created_at) "
            "SELECT printf('2024%08d', i), i % 30, (i % 30) || '号桌', 100, 100, '现金', '已支付', "
            "'已完成', datetime('2024-01-01', '+' || (i / 500) || ' minutes') FROM n")
                   .arg(kOrders);
        sql << QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO order_items (order_id, dish_name, price, quantity, subtotal, status) "
            "SELECT i / %2 + 1, CASE WHEN i % 50 = 0 THEN '旧菜' || i ELSE '菜品' || (i * 7 % 200 + 1) END, "
            "25, 1, 25, '已出餐' FROM n")
                   .arg(kOrders * kLinesPerOrder - 1)
                   .arg(kLinesPerOrder);
        sql << QStringLiteral("COMMIT") << QStringLiteral("PRAGMA user_version = 9")
            << QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)");
        QElapsedTimer build;
        build.start();
        if (!runRaw(DBHelper::dbPath(), sql))
            return 1;
        const double buildS = build.elapsed() / 1000.0;

        QElapsedTimer t;
        t.start();
        try {
            DBHelper::init();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "upgrade failed: %s\n", e.what());
            return 1;
        }
        const double upgradeS = t.nsecsElapsed() / 1e9;
        const qint64 lines
            = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toLongLong();
        const qint64 withDish
            = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items WHERE dish_id IS NOT NULL"))
                  .toLongLong();
        const int version = DBHelper::scalar(QStringLiteral("PRAGMA user_version")).toInt();
        std::printf("upgrade v9 file, 1,000,000 lines:  %8.2f s   (target <= 10 s)\n", upgradeS);
        std::printf(
            "    %lld lines, %lld backfilled with a dish id, now at version %d (file built in %.1f s)\n",
            lines, withDish, version, buildS);
        DBHelper::closeDb();
    }
    // 4. A current file of 100,000 orders and 300,000 lines that another program gave a trigger:
    //    the open sets it aside and imports it into a new file. The time, and the room it took
    //    beside the file (the copy set aside stays; the copy read from goes).
    {
        AppPaths::setRoot(root.filePath(QStringLiteral("import")));
        DBHelper::init();
        DBHelper::closeDb();
        const QStringList sql { QStringLiteral("PRAGMA journal_mode = WAL"), QStringLiteral("BEGIN"),
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                "INSERT INTO orders (order_no, table_id, table_name, total_amount, final_amount, "
                "payment_method, payment_status, order_status, created_at) "
                "SELECT printf('2026%08d', i), i % 30 + 1, (i % 30 + 1) || '号桌', 75, 75, '现金', '已支付', "
                "'已完成', strftime('%Y-%m-%dT%H:%M:%S.000', '2026-01-01', '+' || (i * 3) || ' minutes') "
                "FROM n"),
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999) "
                "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal, status) "
                "SELECT i / 3 + 1, i % 10 + 1, '菜品' || (i % 10 + 1), 25, 1, 25, '已出餐' FROM n"),
            QStringLiteral("COMMIT"),
            QStringLiteral("CREATE TRIGGER cheap AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = "
                           "0.01; END"),
            QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)") };
        if (!runRaw(DBHelper::dbPath(), sql))
            return 1;
        const qint64 size = QFileInfo(DBHelper::dbPath()).size();
        QElapsedTimer t;
        t.start();
        try {
            DBHelper::init();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "import failed: %s\n", e.what());
            return 1;
        }
        const double importS = t.nsecsElapsed() / 1e9;
        const DBHelper::FileImport report = DBHelper::lastFileImport();
        const qint64 lines
            = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toLongLong();
        if (!report.imported || lines != 300000)
            return 1;
        std::printf("import a file of 100,000 orders:   %8.2f s   (300,000 lines, file %.1f MB)\n", importS,
            size / 1048576.0);
        std::printf("    room asked beside it: %.1f MB; copy set aside %.1f MB, new file %.1f MB\n",
            3 * size / 1048576.0, QFileInfo(report.copy).size() / 1048576.0,
            QFileInfo(DBHelper::dbPath()).size() / 1048576.0);
        DBHelper::closeDb();
        // The next open of the new file: nothing to do, nothing written.
        const QDateTime before = QFileInfo(DBHelper::dbPath()).lastModified();
        t.start();
        DBHelper::init();
        const double againMs = t.nsecsElapsed() / 1e6;
        DBHelper::closeDb();
        std::printf("    next open %.2f ms, %s\n", againMs,
            QFileInfo(DBHelper::dbPath()).lastModified() == before ? "file not written" : "FILE WRITTEN");
    }
    // 5. The log while the station writes: four rounds of 90 commits of about 100 KB each (some
    //    40 MB of log in all), 300 ms between the rounds. The worker copies the log into the
    //    file whenever a commit leaves it at 1,000 pages; how far it lags is the machine's.
    {
        AppPaths::setRoot(root.filePath(QStringLiteral("log")));
        DBHelper::init();
        const QString log = DBHelper::dbPath() + QStringLiteral("-wal");
        const quint64 checkpointsBefore = DbCheckpointer::checkpointsRun();
        const quint64 askedBefore = DbCheckpointer::copiesAsked();
        QList<double> rounds;
        qint64 largest = 0;
        for (int round = 0; round < 4; ++round) {
            qint64 roundLargest = 0;
            for (int b = 0; b < 90; ++b) {
                DBHelper::Transaction tx;
                DBHelper::exec(
                    QStringLiteral(
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                        " INSERT INTO operation_logs (employee_id, employee_name, action, detail, "
                        "created_at) SELECT 1, '管理员', ?, hex(randomblob(500)), "
                        "'2026-12-14T18:30:05.123' FROM n"),
                    { QStringLiteral("检查点%1").arg(b) });
                tx.commit();
                roundLargest = std::max(roundLargest, QFileInfo(log).size());
            }
            rounds << roundLargest / 1048576.0;
            largest = std::max(largest, roundLargest);
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 300)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        std::printf(
            "log while writing 4 x 90 commits:   %8.1f MB largest  (rounds %.1f / %.1f / %.1f / %.1f MB;"
            " target < 24 MB)\n",
            largest / 1048576.0, rounds.value(0), rounds.value(1), rounds.value(2), rounds.value(3));
        std::printf("    %llu copies asked, %llu checkpoints run\n",
            static_cast<unsigned long long>(DbCheckpointer::copiesAsked() - askedBefore),
            static_cast<unsigned long long>(DbCheckpointer::checkpointsRun() - checkpointsBefore));
        DBHelper::closeDb();
    }
    AppPaths::reset();
    return yearFileMet ? 0 : 1;
}
