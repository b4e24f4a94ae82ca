// Dashboard counters and the day, week, month and year sales reports.
//
// Sales count paid orders by the local date their created_at text begins with (the creation
// day, not the payment day). Day filters run as text ranges on idx_orders_created_at; the
// payment test is written "+payment_status" so the planner does not pick that column's
// nearly useless index instead.
#include "core/data/db_checkpoint.h"
#include "core/data/db_helper.h"
#include "core/data/db_report_range.h"
#include "core/data/db_write_group.h"
#include "core/data/db_write_stamp.h"

#include "core/kitchen/kitchen_status.h"
#include "core/orders/order_status.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"

#include <QDate>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <optional>

namespace
{
const QString kDaySql = QStringLiteral(
    "SELECT COUNT(*) AS n, TOTAL(final_amount) AS amount,"
    " TOTAL(CASE WHEN payment_method = '现金' THEN final_amount END) AS cash,"
    " TOTAL(CASE WHEN payment_method = '微信' THEN final_amount END) AS wechat,"
    " TOTAL(CASE WHEN payment_method = '支付宝' THEN final_amount END) AS alipay,"
    " TOTAL(CASE WHEN payment_method = '会员' THEN final_amount END) AS member,"
    " TOTAL(CASE WHEN payment_method IN ('会员', '会员余额') THEN final_amount END) AS balance"
    " FROM orders WHERE created_at >= ? AND created_at < ? AND +payment_status = '已支付'");

Record dayFigures(const QString& prefix)
{
    const PrefixRange r = PrefixRange::of(prefix);
    return DBHelper::queryOne(kDaySql, { r.low, r.high });
}

QString today()
{
    return Clock::now().date().toString(Qt::ISODate);
}

double dbl(const Record& r, const char* key)
{
    return r.value(QLatin1String(key)).toDouble();
}

QList<TopDishRow> topRows(const RecordList& rows)
{
    QList<TopDishRow> list;
    for (const Record& r : rows)
        list << TopDishRow { r.value(QStringLiteral("dish_name")).toString(), dbl(r, "qty"), dbl(r, "amt") };
    return list;
}

qint64 countOf(const QString& sql)
{
    try {
        return DBHelper::scalar(sql).toLongLong();
    } catch (const std::exception&) {
        return 0;
    }
}
} // namespace

TodayStats DBHelper::getStats()
{
    try {
        const Record r = dayFigures(today());
        TodayStats s;
        s.orders = r.value(QStringLiteral("n")).toLongLong();
        s.amount = dbl(r, "amount");
        s.wechat = dbl(r, "wechat");
        s.alipay = dbl(r, "alipay");
        return s;
    } catch (const std::exception&) {
        return {};
    }
}

qint64 DBHelper::getServedUnpaidCount()
{
    // A missing payment status is "other than paid" too.
    return countOf(QStringLiteral("SELECT COUNT(*) FROM orders WHERE order_status = '进行中'"
                                  " AND IFNULL(payment_status, '') <> '已支付'"));
}

DeskOrders DBHelper::getDeskOrders()
{
    // The orders getServedUnpaidCount counts, found through the order status index.
    DeskOrders d;
    try {
        d.orders = query(QStringLiteral("SELECT * FROM orders WHERE order_status = '进行中'"
                                        " AND IFNULL(payment_status, '') <> '已支付'"
                                        " ORDER BY created_at DESC, id DESC"));
    } catch (const std::exception&) {
        d.orders.clear();
    }
    const TodayStats today = getStats();
    d.todayOrders = today.orders;
    d.todayAmount = today.amount;
    return d;
}

namespace
{
// The count by a scan of every line: there is no index on the line status, and the file's
// index set may not grow for it.
const QString kPendingScanSql
    = QStringLiteral("SELECT COUNT(DISTINCT order_id) FROM order_items WHERE status = '待制作'");

// The connection keeps, per order, how many of its lines are "待制作" in a table of its own
// temporary database, kept current by temporary triggers on every insert, delete and change
// of a line's status or order. Temporary objects live outside the file, so its format stays
// as it is, and they roll back with the transaction or savepoint that made the change. The
// table is built again from a scan when it may have missed writes: another connection or
// program committed (data_version), the schema changed (a rebuilt order_items has no
// triggers), or the file was closed and opened again.
const char* const kPendingSchema[] = {
    "CREATE TEMP TABLE IF NOT EXISTS kitchen_pending (order_id UNIQUE NOT NULL, n INTEGER NOT NULL)",
    "CREATE TEMP TRIGGER IF NOT EXISTS kitchen_pending_insert AFTER INSERT ON main.order_items"
    " WHEN NEW.status = '待制作' AND NEW.order_id IS NOT NULL BEGIN"
    " INSERT INTO kitchen_pending (order_id, n) VALUES (NEW.order_id, 1)"
    " ON CONFLICT (order_id) DO UPDATE SET n = n + 1; END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kitchen_pending_delete AFTER DELETE ON main.order_items"
    " WHEN OLD.status = '待制作' AND OLD.order_id IS NOT NULL BEGIN"
    " UPDATE kitchen_pending SET n = n - 1 WHERE order_id = OLD.order_id; END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kitchen_pending_update AFTER UPDATE OF status, order_id ON "
    "main.order_items"
    " WHEN (OLD.status = '待制作' AND OLD.order_id IS NOT NULL)"
    " OR (NEW.status = '待制作' AND NEW.order_id IS NOT NULL) BEGIN"
    " UPDATE kitchen_pending SET n = n - 1"
    " WHERE OLD.status = '待制作' AND OLD.order_id IS NOT NULL AND order_id = OLD.order_id;"
    " INSERT INTO kitchen_pending (order_id, n) SELECT NEW.order_id, 1"
    " WHERE NEW.status = '待制作' AND NEW.order_id IS NOT NULL"
    " ON CONFLICT (order_id) DO UPDATE SET n = n + 1; END",
};

struct PendingKept {
    bool built = false;
    quint64 closes = 0;
    qint64 dataVersion = 0;
    qint64 schemaVersion = 0;
    quint64 truncations = 0;
};
PendingKept s_pending;

qint64 keptPendingCount()
{
    // Read before data_version: a truncation counted here has already moved it.
    const quint64 truncations = DbCheckpointer::truncationsRun();
    const qint64 dataVersion = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    const qint64 schemaVersion = DBHelper::scalar(QStringLiteral("PRAGMA main.schema_version")).toLongLong();
    bool current = s_pending.built && s_pending.closes == DbWrites::closes()
        && s_pending.dataVersion == dataVersion && s_pending.schemaVersion == schemaVersion;
    // The checkpoint worker's truncation of the log moves data_version too, though no row
    // changed: the rebuild (a scan of every line, on the loop) is left to other programs'
    // commits.
    if (!current && s_pending.built && s_pending.closes == DbWrites::closes()
        && s_pending.schemaVersion == schemaVersion && s_pending.truncations != truncations) {
        s_pending.dataVersion = dataVersion;
        s_pending.truncations = truncations;
        current = true;
    }
    if (!current) {
        // Inside a screen's transaction a rebuild would roll back with it: count by the scan.
        if (DbWrites::inTransaction())
            return DBHelper::scalar(kPendingScanSql).toLongLong();
        // No transaction: only the temporary database changes, and no write of the file can
        // come between these statements on the one connection; a commit by another program
        // meanwhile moves data_version past the value read above, so the next read rebuilds.
        s_pending.built = false;
        // Triggers follow a renamed table: made afresh, they sit on today's order_items.
        for (const char* name :
            { "kitchen_pending_insert", "kitchen_pending_delete", "kitchen_pending_update" })
            DBHelper::exec(QStringLiteral("DROP TRIGGER IF EXISTS temp.") + QLatin1String(name));
        for (const char* sql : kPendingSchema)
            DBHelper::exec(QString::fromUtf8(sql));
        DBHelper::exec(QStringLiteral("DELETE FROM kitchen_pending"));
        DBHelper::exec(QStringLiteral("INSERT INTO kitchen_pending (order_id, n)"
                                      " SELECT order_id, COUNT(*) FROM order_items"
                                      " WHERE status = '待制作' AND order_id IS NOT NULL GROUP BY order_id"));
        s_pending = { true, DbWrites::closes(), dataVersion, schemaVersion, truncations };
    }
    return DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM kitchen_pending WHERE n > 0")).toLongLong();
}
} // namespace

qint64 DBHelper::getPendingKitchenCount()
{
    try {
        return keptPendingCount();
    } catch (const std::exception&) {
        s_pending.built = false;
        return countOf(kPendingScanSql);
    }
}

qint64 DBHelper::getPendingCallCount()
{
    return countOf(QStringLiteral("SELECT COUNT(*) FROM call_records WHERE status = '待处理'"));
}

qint64 DBHelper::getActiveOrderCount()
{
    return countOf(QStringLiteral("SELECT COUNT(*) FROM orders WHERE order_status = '进行中'"));
}

DailyReport DBHelper::getDailyReport(const QString& date)
{
    DailyReport d;
    d.date = date;
    try {
        const Record r = dayFigures(date);
        d.orders = r.value(QStringLiteral("n")).toLongLong();
        d.amount = roundMoney(dbl(r, "amount"));
        d.cash = roundMoney(dbl(r, "cash"));
        d.wechat = roundMoney(dbl(r, "wechat"));
        d.alipay = roundMoney(dbl(r, "alipay"));
        d.member_amount = roundMoney(dbl(r, "member"));
        d.member_balance_amount = roundMoney(dbl(r, "balance"));
        // Any other word (刷卡, 扫码支付, an outside system's own, none at all): what the
        // named lines leave, so that they add up to the day's takings.
        d.other_amount = d.remainder();
    } catch (const std::exception&) {
        DailyReport zero;
        zero.date = date;
        return zero;
    }
    return d;
}

QList<DailyReport> DBHelper::getWeeklyReport()
{
    QList<DailyReport> list;
    try {
        const QDateTime now = Clock::now();
        const QDateTime monday = now.addDays(-(now.date().dayOfWeek() - 1));
        for (int i = 0; i < 7; ++i) {
            const QDateTime day = monday.addDays(i);
            if (day > now)
                break;
            list << getDailyReport(day.date().toString(Qt::ISODate));
        }
    } catch (const std::exception&) {
        return {};
    }
    return list;
}

QList<DailyReport> DBHelper::getMonthlyReport(const QString& month)
{
    QList<DailyReport> list;
    try {
        const QStringList parts = month.split(QLatin1Char('-'));
        if (parts.size() < 2)
            return {};
        bool okYear = false, okMonth = false;
        const int y = parts[0].toInt(&okYear);
        const int m = parts[1].toInt(&okMonth);
        // A month outside 1..12 is refused rather than carried into another year.
        if (!okYear || !okMonth || m < 1 || m > 12)
            return {};
        const QDate first(y, m, 1);
        if (!first.isValid())
            return {};
        const int days = first.daysInMonth();
        for (int d = 1; d <= days; ++d)
            list << getDailyReport(
                month + QLatin1Char('-') + QStringLiteral("%1").arg(d, 2, 10, QLatin1Char('0')));
    } catch (const std::exception&) {
        return {};
    }
    return list;
}

YearlyReport DBHelper::getYearlyReport(const QString& year)
{
    YearlyReport y;
    y.year = year;
    try {
        double total = 0;
        for (int m = 1; m <= 12; ++m) {
            const PrefixRange r = PrefixRange::of(
                year + QLatin1Char('-') + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')));
            const Record row = queryOne(
                QStringLiteral("SELECT COUNT(*) AS n, TOTAL(final_amount) AS amount FROM orders"
                               " WHERE created_at >= ? AND created_at < ? AND +payment_status = '已支付'"),
                { r.low, r.high });
            MonthFigures f;
            f.month = m;
            f.orders = row.value(QStringLiteral("n")).toLongLong();
            const double amount = dbl(row, "amount");
            f.amount = roundMoney(amount);
            y.months << f;
            y.total_orders += f.orders;
            total += amount;
        }
        y.total_amount = roundMoney(total);
    } catch (const std::exception&) {
        YearlyReport empty;
        empty.year = year;
        return empty;
    }
    return y;
}

namespace
{
// A plain pass over the lines beats walking the dish-name index by about three times; grouping
// first by (dish_id, dish_name) sorts on an integer before the text, which makes that pass
// faster again. The sums per name are the same.
const QString kTopAllSql = QStringLiteral("SELECT dish_name, TOTAL(q) AS qty, TOTAL(a) AS amt FROM ("
                                          "  SELECT dish_name, TOTAL(quantity) AS q, TOTAL(subtotal) AS a"
                                          "  FROM order_items NOT INDEXED GROUP BY dish_id, dish_name)"
                                          " GROUP BY dish_name ORDER BY qty DESC LIMIT 10");
} // namespace

QList<TopDishRow> DBHelper::getTopDishes()
{
    try {
        return topRows(query(kTopAllSql));
    } catch (const std::exception&) {
        return {};
    }
}

namespace
{
// The period's paid orders on idx_orders_created_at, their lines on idx_order_items_order_id:
// the work grows with the period, not with the history. A line's amount is its subtotal, scaled
// down in proportion when its order took less than its lines (a discount, a rounding), so that
// each order gives the TOP10 no more than its final_amount. The orders with their line totals
// are made once (MATERIALIZED): folded into the outer query, the line total would be summed
// again for every line.
const QString kPeriodTopSql = QStringLiteral(
    "WITH paid AS MATERIALIZED ("
    "  SELECT o.id AS id, MAX(IFNULL(o.final_amount, 0), 0) AS took,"
    "   (SELECT TOTAL(subtotal) FROM order_items WHERE order_id = o.id AND status IS NOT ?) AS lines"
    "  FROM orders o WHERE o.created_at >= ? AND o.created_at < ? AND +o.payment_status = ?)"
    " SELECT i.dish_name AS dish_name, TOTAL(i.quantity) AS qty,"
    "  TOTAL(CASE WHEN p.lines > 0 AND p.lines > p.took THEN i.subtotal * p.took / p.lines"
    "   ELSE i.subtotal END) AS amt"
    " FROM paid p JOIN order_items i ON i.order_id = p.id WHERE i.status IS NOT ?"
    " GROUP BY i.dish_name ORDER BY qty DESC, amt DESC, i.dish_name LIMIT 10");

// The period's bounds for kPeriodTopSql, refused as getTopDishes(start, end) says.
QVariantList periodTopArgs(const QDate& start, const QDate& end)
{
    if (!start.isValid() || !end.isValid())
        throw RefusedError(QStringLiteral("日期无效"));
    if (start > end)
        throw RefusedError(QStringLiteral("开始日期不能晚于结束日期"));
    // The same days as the takings: created_at from the start day's text up to the end of the
    // texts that begin with the end day.
    const QVariant low = start.toString(Qt::ISODate);
    const QVariant high = PrefixRange::of(end.toString(Qt::ISODate)).high;
    return { KitchenStatus::Refunded, low, high, OrderStatus::Paid, KitchenStatus::Refunded };
}
} // namespace

QList<TopDishRow> DBHelper::getTopDishes(const QDate& start, const QDate& end)
{
    const QVariantList args = periodTopArgs(start, end);
    try {
        return topRows(query(kPeriodTopSql, args));
    } catch (const std::exception&) {
        return {};
    }
}

namespace
{
// Each line belongs to its own dish_id; a line without one (or whose dish is gone) to the first
// dish of its name; else to no dish. Joining on the name alone would count a line once per dish
// of that name. The lines are summed per (dish_id, name) first, so the attribution runs over a
// handful of groups, not every line.
const QString kDishAnalysisSql = QStringLiteral(
    "WITH per AS ("
    "  SELECT dish_id, dish_name, TOTAL(quantity) AS q, TOTAL(subtotal) AS a"
    "  FROM order_items NOT INDEXED GROUP BY dish_id, dish_name),"
    " owned AS ("
    "  SELECT COALESCE((SELECT d.id FROM dishes d WHERE d.id = per.dish_id),"
    "                  (SELECT MIN(d.id) FROM dishes d WHERE d.name = per.dish_name)) AS did,"
    "         dish_name, q, a FROM per)"
    " SELECT owned.dish_name AS dish_name, d.category AS category, d.price AS price,"
    "        d.id AS did, TOTAL(owned.q) AS total_quantity, TOTAL(owned.a) AS total_amount"
    " FROM owned LEFT JOIN dishes d ON d.id = owned.did"
    " GROUP BY owned.did, owned.dish_name"
    " ORDER BY total_quantity DESC, owned.dish_name, owned.did");

QList<DishAnalysisRow> analysisRows(const RecordList& rows)
{
    QList<DishAnalysisRow> list;
    for (const Record& r : rows) {
        DishAnalysisRow row;
        row.dish_name = r.value(QStringLiteral("dish_name")).toString();
        const QVariant category = r.value(QStringLiteral("category"));
        const QVariant price = r.value(QStringLiteral("price"));
        if (!category.isNull())
            row.category = category.toString();
        if (!price.isNull())
            row.price = price.toDouble();
        row.total_quantity = dbl(r, "total_quantity");
        row.total_amount = dbl(r, "total_amount");
        list << row;
    }
    return list;
}

// One read-only query on a connection of its own, for a worker thread; nullopt when the file
// cannot be opened or the query fails.
std::optional<RecordList> readApart(const QString& path, const QString& sql, const QVariantList& args)
{
    std::optional<RecordList> out;
    const QString name = QStringLiteral("orvanta_read_") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(path);
        h.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (h.open()) {
            QSqlQuery q(h);
            q.setForwardOnly(true);
            bool ran = q.prepare(sql);
            for (int i = 0; ran && i < args.size(); ++i)
                q.bindValue(i, args[i]);
            if (ran && q.exec()) {
                RecordList rows;
                while (q.next()) {
                    const QSqlRecord rec = q.record();
                    Record r;
                    for (int i = 0; i < rec.count(); ++i)
                        r.insert(rec.fieldName(i), q.value(i));
                    rows << r;
                }
                if (!q.lastError().isValid())
                    out = std::move(rows);
            }
            q.finish();
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}
} // namespace

QList<DishAnalysisRow> DBHelper::getDishAnalysis()
{
    try {
        return analysisRows(query(kDishAnalysisSql));
    } catch (const std::exception&) {
        return {};
    }
}

namespace
{
// A long read (every line, or a period's lines), on a worker thread with a read-only connection
// of its own (the file is in WAL mode, so writers on the loop go on), after the writes waiting
// for their group are in the file. Inside a transaction another connection would not see its
// writes: read here.
QCoro::Task<std::optional<RecordList>> readOnWorker(QString sql, QVariantList args = {})
{
    if (!DBHelper::isOpen())
        co_return std::nullopt;
    if (DbWriteGroup::waiting() > 0 && !DbWriteGroup::inGroup())
        DbWriteGroup::flush();
    if (DbWrites::inTransaction()) {
        try {
            co_return DBHelper::query(sql, args);
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    }
    // A caller that comes while the same read of the same data runs takes its answer: screens
    // opened one after another never pile up reads of every line. The data is the same while
    // this connection changed no row and no other connection committed.
    struct Running {
        QString path;
        quint64 closes = 0;
        qint64 changes = -1;
        qint64 version = -1;
        QFuture<std::optional<RecordList>> future;
    };
    static QHash<QString, Running> running;
    const QString path = DBHelper::dbPath();
    const quint64 closes = DbWrites::closes();
    qint64 changes = -1;
    qint64 version = -1;
    try {
        changes = DBHelper::scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
        version = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    } catch (const std::exception&) {
        changes = -1; // not known: a read of its own
    }
    QString key = sql;
    for (const QVariant& a : std::as_const(args))
        key += QChar(0x1f) + a.toString();
    const auto it = running.constFind(key);
    QFuture<std::optional<RecordList>> future;
    if (changes >= 0 && it != running.cend() && !it->future.isFinished() && it->path == path
        && it->closes == closes && it->changes == changes && it->version == version) {
        future = it->future;
    } else {
        const auto work = [path, sql, args] { return readApart(path, sql, args); };
        future = QtConcurrent::run(work);
        running.insert(key, { path, closes, changes, version, future });
    }
    co_return co_await future;
}
} // namespace

QCoro::Task<QList<DishAnalysisRow>> DBHelper::getDishAnalysisLater()
{
    const std::optional<RecordList> rows = co_await readOnWorker(kDishAnalysisSql);
    co_return rows ? analysisRows(*rows) : QList<DishAnalysisRow>();
}

QCoro::Task<QList<TopDishRow>> DBHelper::getTopDishesLater()
{
    const std::optional<RecordList> rows = co_await readOnWorker(kTopAllSql);
    co_return rows ? topRows(*rows) : QList<TopDishRow>();
}

QCoro::Task<QList<TopDishRow>> DBHelper::getTopDishesLater(QDate start, QDate end)
{
    const QVariantList args = periodTopArgs(start, end);
    const std::optional<RecordList> rows = co_await readOnWorker(kPeriodTopSql, args);
    co_return rows ? topRows(*rows) : QList<TopDishRow>();
}
