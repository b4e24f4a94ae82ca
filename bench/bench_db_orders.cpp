// Order writes and the screens' reads on a year of data: about 200,000 orders with
// 1,000,000 lines, a few dozen still open, in a file opened and seeded by the program
// itself with its own settings (WAL, SQLite's default synchronous FULL).
//
// usage: bench_db_orders [folder]   (default: a temporary folder under the current one)
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace
{
// Text stays in the stream's buffer until a Qt::endl flushes it, so read and writes can append
// their target to a line they have already begun.
QTextStream out(stdout);

// fill spaces orders 157 s apart, so 200,000 of them span 31,400,000 s, a little over 363 days.
// Raising this count without shortening that step pushes the data past a year.
constexpr int kOrders = 200000;
constexpr int kLinesPerOrder = 5;
// The open orders are the last ones by id: 200,000 - 40 leaves ids 199961 to 200000 open.
constexpr int kOpen = 40;

// Takes nanoseconds and divides by 1e6, so results are milliseconds with a fraction and calls
// shorter than 1 ms still show.
double msOf(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

// The median of a few runs after one warm-up, and the worst of them.
void read(const QString& what, const std::function<qsizetype()>& f, double targetMs)
{
    // The untimed warm-up, so the cost of a first, cold run stays out of the figures.
    qsizetype rows = f();
    QList<double> times;
    // Seven runs put the median at times[3] once sorted, so a new count here needs a new index
    // below.
    for (int i = 0; i < 7; ++i)
        times << msOf([&] { rows = f(); });
    std::sort(times.begin(), times.end());
    out << QStringLiteral("  %1: median %2 ms, worst %3 ms (%4 rows)")
               .arg(what, -42)
               .arg(times[3], 0, 'f', 2)
               .arg(times.last(), 0, 'f', 2)
               .arg(rows);
    // A target of 0 means the figure is for information only: no target is printed and nothing can
    // be marked MISSED.
    if (targetMs > 0)
        out << QStringLiteral("   target <= %1 ms %2")
                   .arg(targetMs)
                   .arg(times[3] <= targetMs ? "ok" : "MISSED");
    out << Qt::endl;
}

void fill()
{
    // One transaction spans all the statements, so the fill pays for a single commit.
    DBHelper::Transaction tx;
    // Orders spread over a year, one every 157 s; all paid and served but the last few dozen.
    DBHelper::exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO orders (order_no, table_id, table_name, total_amount, final_amount, payment_method, "
        "payment_status, order_status, kitchen_status, order_type, operator_name, version, created_at) "
        "SELECT 'OVB' || printf('%07d', i), i % 10 + 1, (i % 10 + 1) || '号桌', 120.0, 120.0, "
        "CASE i % 4 WHEN 0 THEN '现金' WHEN 1 THEN '微信' WHEN 2 THEN '支付宝' ELSE '会员' END, "
        "'已支付', '已完成', '已出餐', '堂食', '收银员', 1, "
        "strftime('%Y-%m-%dT%H:%M:%S', '2025-12-14 09:00:00', '+' || (i * 157) || ' seconds') || '.000' FROM "
        "n")
                       .arg(kOrders));
    // Counts from 0 so that integer division groups the lines: i = 0 to 4 give order 1, i = 5 to 9
    // give order 2, and i = 999999 gives order 200000. This relies on the orders above having ids
    // from 1 up. The join needs dishes with ids 1 to 15; a missing id drops its lines, which shows
    // in the line count main prints.
    DBHelper::exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal, status, "
        "kitchen_station, "
        "skip_kitchen) "
        "SELECT i / %2 + 1, d.id, d.name, d.price, 1, d.price, '已出餐', d.kitchen_station, d.skip_kitchen "
        "FROM n JOIN dishes d ON d.id = i % 15 + 1")
                       .arg(kOrders * kLinesPerOrder - 1)
                       .arg(kLinesPerOrder));
    // Reopens the newest orders after the bulk insert. The kitchen status follows the id: 199962
    // divides by 3 and gets 制作中, 199961 does not and gets 待制作.
    DBHelper::exec(QStringLiteral("UPDATE orders SET payment_status = '未支付', order_status = '进行中', "
                                  "kitchen_status = CASE id % 3 WHEN 0 THEN '制作中' ELSE '待制作' END "
                                  "WHERE id > %1")
                       .arg(kOrders - kOpen));
    // Lines with skip_kitchen set keep 已出餐, so open orders hold both waiting and finished lines.
    DBHelper::exec(
        QStringLiteral("UPDATE order_items SET status = '待制作' WHERE order_id > %1 AND skip_kitchen = 0")
            .arg(kOrders - kOpen));
    DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '用餐中'"));
    tx.commit();
    // Runs after the commit, outside the fill's transaction. The getActiveMerge(3) read in main
    // depends on this merge to find a row.
    DBHelper::mergeTables(1, { 2, 3 }, QStringLiteral("聚餐"), QStringLiteral("收银员"));
    // Write the fill through to the file before anything is timed, as if it had been built
    // long ago: otherwise the first timed commits wait behind its write-back.
    DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// Five lines of 10.0 each add up to the 50.0 that writes and rawWrites put in the order's total,
// so the prices and those totals must change together.
RecordList fiveLines()
{
    static const QStringList dishes { QStringLiteral("宫保鸡丁"), QStringLiteral("凉拌黄瓜"),
        QStringLiteral("米饭"), QStringLiteral("水饺"), QStringLiteral("可乐") };
    RecordList lines;
    for (const QString& d : dishes)
        lines << Record { { QStringLiteral("dish_name"), d }, { QStringLiteral("price"), 10.0 },
            { QStringLiteral("quantity"), 1 }, { QStringLiteral("subtotal"), 10.0 } };
    return lines;
}

// Inserts 2,000 orders one after another and leaves them in the file, so each later pass works on
// slightly larger tables.
void writes(bool withNumbers)
{
    constexpr int n = 2000;
    const double ms = msOf([&] {
        for (int i = 0; i < n; ++i) {
            Record order { { QStringLiteral("table_id"), i % 10 + 1 },
                { QStringLiteral("table_name"), QStringLiteral("%1号桌").arg(i % 10 + 1) },
                { QStringLiteral("total_amount"), 50.0 }, { QStringLiteral("final_amount"), 50.0 },
                { QStringLiteral("operator_name"), QStringLiteral("收银员") } };
            // Called inside the timed loop, so the cost of making the number counts in this
            // variant's figure.
            if (withNumbers)
                order.insert(QStringLiteral("order_no"), DBHelper::genOrderNo());
            // A new list for each order. Building it is part of the measured time here, while
            // rawWrites builds its list once, before its clock starts.
            RecordList lines = fiveLines();
            DBHelper::createOrder(order, lines);
        }
    });
    // For example, 2,000 orders in 2,000 ms give 1,000 orders/s, which just meets the target.
    const double perSecond = n / (ms / 1000.0);
    out << QStringLiteral("  %1: %2 orders/s (%3 orders in %4 ms)")
               .arg(withNumbers ? QStringLiteral("genOrderNo + createOrder") : QStringLiteral("createOrder"),
                   -42)
               .arg(perSecond, 0, 'f', 0)
               .arg(n)
               .arg(ms, 0, 'f', 0);
    if (!withNumbers)
        out << QStringLiteral("   target >= 1000 orders/s %1").arg(perSecond >= 1000 ? "ok" : "MISSED");
    out << Qt::endl;
}

// The same rows through statements prepared once and reused, with no checks: what this disk
// allows right now, to read the figures above against (fsync time varies with the load).
void rawWrites()
{
    // Same count as in writes, so the figures compare like for like.
    constexpr int n = 2000;
    QSqlDatabase h = DBHelper::db();
    // One query object per statement on the same connection. Each keeps its prepared form for the
    // whole loop, and tx is left free for BEGIN and COMMIT.
    QSqlQuery tx(h), order(h), line(h), table(h);
    order.prepare(QStringLiteral(
        "INSERT INTO orders (table_id, table_name, total_amount, final_amount, operator_name, "
        "created_at, kitchen_status, order_type) VALUES (?, ?, ?, ?, ?, ?, '待制作', '堂食')"));
    line.prepare(QStringLiteral("INSERT INTO order_items (order_id, dish_name, price, quantity, subtotal, "
                                "kitchen_station, status) VALUES (?, ?, 10.0, 1, 10.0, '热菜间', '待制作')"));
    table.prepare(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = ?"));
    const RecordList lines = fiveLines();
    const double ms = msOf([&] {
        for (int i = 0; i < n; ++i) {
            // IMMEDIATE takes the write lock at the start instead of at the first INSERT.
            tx.exec(QStringLiteral("BEGIN IMMEDIATE"));
            order.addBindValue(i % 10 + 1);
            order.addBindValue(QStringLiteral("%1号桌").arg(i % 10 + 1));
            order.addBindValue(50.0);
            order.addBindValue(50.0);
            order.addBindValue(QStringLiteral("收银员"));
            order.addBindValue(QStringLiteral("2026-12-14T12:00:00.000"));
            order.exec();
            // Must be read before any line is inserted: SQLite keeps the last row id per
            // connection, so afterwards it would be the id of a line.
            const QVariant id = order.lastInsertId();
            for (const Record& l : lines) {
                // Values bind by position, and exec starts the positions over, so each turn must
                // bind both placeholders again in the order of the VALUES list.
                line.addBindValue(id);
                line.addBindValue(l.value(QStringLiteral("dish_name")));
                line.exec();
            }
            table.addBindValue(i % 10 + 1);
            table.exec();
            // With WAL and synchronous FULL each COMMIT syncs the log, so the loop pays for 2,000
            // syncs.
            tx.exec(QStringLiteral("COMMIT"));
        }
    });
    out << QStringLiteral("  %1: %2 orders/s (%3 orders in %4 ms)")
               .arg(QStringLiteral("same rows, reused raw statements"), -42)
               .arg(n / (ms / 1000.0), 0, 'f', 0)
               .arg(n)
               .arg(ms, 0, 'f', 0)
        << Qt::endl;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An argument names the parent folder. The XXXXXX part is replaced with random characters, so
    // repeated runs do not collide, and the folder is deleted when dir goes out of scope.
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench_db_XXXXXX")
                               : QStringLiteral("bench_db_XXXXXX"));
    if (!dir.isValid()) {
        out << "cannot make a folder: " << dir.errorString() << Qt::endl;
        return 1;
    }
    // Both locations move into the temporary folder before the first DBHelper call, so the run
    // starts from its own empty preferences.
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));

#ifdef NDEBUG
    const char* build = "release";
#else
    const char* build = "debug (figures of a release build are the ones that count)";
#endif
    out << "bench_db_orders, " << build << " build, file " << DBHelper::dbPath() << Qt::endl;
    const double openMs = msOf([] { DBHelper::init(); });
    out << QStringLiteral("  journal_mode %1, synchronous %2 (2 = FULL), new seeded file opened in %3 ms")
               .arg(DBHelper::scalar(QStringLiteral("PRAGMA journal_mode")).toString())
               .arg(DBHelper::scalar(QStringLiteral("PRAGMA synchronous")).toInt())
               .arg(openMs, 0, 'f', 0)
        << Qt::endl;
    const double fillMs = msOf(fill);
    out << QStringLiteral("  filled %1 orders, %2 lines, %3 open, in %4 ms")
               .arg(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong())
               .arg(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toLongLong())
               .arg(kOpen)
               .arg(fillMs, 0, 'f', 0)
        << Qt::endl;

    // Rounds up to whole pages of 20: 200,000 orders give page 10000, and one order more would
    // give page 10001.
    const qint64 lastPage
        = (DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong() + 19) / 20;
    const qint64 someOrder = kOrders / 2;
    // The reads come before the writes, so they are measured on the filled amount of data without
    // the benchmark's extra orders.
    out << "Reads:" << Qt::endl;
    read(
        QStringLiteral("getOrdersPaginated page 1"),
        [] { return DBHelper::getOrdersPaginated(1, 20).list.size(); }, 20);
    read(
        QStringLiteral("getOrdersPaginated page 100"),
        [] { return DBHelper::getOrdersPaginated(100, 20).list.size(); }, 20);
    read(
        QStringLiteral("getOrdersPaginated last page (%1)").arg(lastPage),
        [&] { return DBHelper::getOrdersPaginated(int(lastPage), 20).list.size(); }, 0);
    read(
        QStringLiteral("getTables"), [] { return DBHelper::getTables().size(); }, 20);
    read(
        QStringLiteral("getTableAreas"), [] { return DBHelper::getTableAreas().size(); }, 20);
    read(
        QStringLiteral("getOrdersByTableId"), [] { return DBHelper::getOrdersByTableId(1).size(); }, 20);
    // Returns one record rather than a list, so the row count is 1 if a merge was found and 0 if
    // not.
    read(
        QStringLiteral("getActiveMerge (merged table)"),
        [] { return qsizetype(DBHelper::getActiveMerge(3).isEmpty() ? 0 : 1); }, 20);
    read(
        QStringLiteral("getOrderItems"), [&] { return DBHelper::getOrderItems(someOrder).size(); }, 20);
    read(
        QStringLiteral("getKitchenOrders (kitchen queue)"),
        [] { return DBHelper::getKitchenOrders().size(); }, 20);
    read(
        QStringLiteral("getOrders (whole table, for information)"),
        [] { return DBHelper::getOrders().size(); }, 0);

    out << "Writes (each order its own transaction, 1 order + 5 lines of seeded dishes):" << Qt::endl;
    writes(false);
    writes(true);
    rawWrites();

    // Closes the file before dir is destroyed and removes the folder that holds it.
    DBHelper::closeDb();
    return 0;
}
