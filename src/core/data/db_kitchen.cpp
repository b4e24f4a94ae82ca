// Kitchen progress: dishes done, whole-order kitchen states, rushed dishes, and the queue.
#include "core/data/db_kitchen.h"
#include "core/data/db_handle.h"
#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/data/db_write_stamp.h"

#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>

namespace
{
const QString kDone = QStringLiteral("已出餐");
const QString kCooking = QStringLiteral("制作中");

// A paid order whose dishes are all out is complete; its table is free once no open order
// sits on it (the table's one rule, DBHelper::freeTable). An unpaid order stays open and
// keeps its table until payment.
void completePaidOrder(qint64 orderId)
{
    const Record order = DBHelper::queryOne(
        QStringLiteral("SELECT payment_status, table_id FROM orders WHERE id = ?"), { orderId });
    if (order.value(QStringLiteral("payment_status")).toString() != QStringLiteral("已支付"))
        return;
    // The completion and the table's judgement are one step: a phone order landing between
    // them would be left on a free table.
    DBHelper::Transaction tx;
    DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = '已完成' WHERE id = ?"), { orderId });
    const qint64 tableId = order.value(QStringLiteral("table_id")).toLongLong();
    if (tableId > 0)
        DBHelper::freeTable(tableId);
    tx.commit();
}

// Lines marked done lately, so that the list of dishes just done reads a few lines by key
// instead of scanning every line (neither status nor updated_at has an index). Every writer of
// updated_at is markItemDone in this process; the set is seeded by one full read when first
// needed and again whenever the connection is new (restore, reset, reopen): a new connection
// lacks the temporary mark table that the seed leaves on its own connection.
struct RecentDone {
    bool seeded = false;
    QSet<qint64> ids;
};

RecentDone& recentDone()
{
    static RecentDone r;
    return r;
}

const QString kSeedMark = QStringLiteral("kitchen_recent_mark");

bool connectionSeeded()
{
    return DBHelper::scalar(
               QStringLiteral("SELECT COUNT(*) FROM temp.sqlite_master WHERE name = ?"), { kSeedMark })
               .toLongLong()
        > 0;
}

// The queue: every order with a line still to cook (neither done nor refunded, as
// markItemDone counts them) that is not cancelled, paid or not (a counter sale is paid
// before it is cooked). The kitchen's own marks still take an order off.
// Candidates come from the two indexed columns: open orders by their status, and paid or
// completed ones by their kitchen state, which stays 待制作 or 制作中 until the last dish is out.
// Lines written before lines kept their own time (created_at NULL) come back only with an open
// order: paying used to take an order off the queue, so the dishes of orders paid before that
// were never marked, and a file's whole history would return to the kitchen.
QString queueFilter()
{
    const bool lineTimes
        = DBHelper::columns(QStringLiteral("order_items")).contains(QStringLiteral("created_at"));
    return QStringLiteral(
        "id IN (SELECT id FROM orders WHERE order_status = '进行中' "
        "UNION SELECT id FROM orders WHERE kitchen_status IS NULL OR kitchen_status IN ('待制作', '制作中')) "
        "AND COALESCE(order_status, '') <> '已取消' "
        "AND (kitchen_status IS NULL OR kitchen_status NOT IN ('已上菜', '已出餐')) "
        "AND EXISTS (SELECT 1 FROM order_items i WHERE i.order_id = orders.id "
        "AND COALESCE(i.status, '') NOT IN ('已出餐', '已退菜')%1)")
        .arg(lineTimes ? QStringLiteral(" AND (orders.order_status = '进行中' OR i.created_at IS NOT NULL)")
                       : QStringLiteral(" AND orders.order_status = '进行中'"));
}
} // namespace

void DBHelper::markItemDone(qint64 itemId, qint64 orderId)
{
    try {
        if (exec(QStringLiteral(
                     "UPDATE order_items SET status = ?, updated_at = ? WHERE id = ? AND status <> '已退菜'"),
                { kDone, Clock::nowIso(), itemId })
            > 0) {
            RecentDone& recent = recentDone();
            if (recent.seeded)
                recent.ids.insert(itemId);
        }
    } catch (const std::exception&) {
        // Older files have no updated_at on their lines.
        exec(QStringLiteral("UPDATE order_items SET status = ? WHERE id = ? AND status <> '已退菜'"),
            { kDone, itemId });
    }

    // The order judged is the one the line belongs to, whatever the caller named.
    qint64 owner = orderId;
    const QVariant lineOrder
        = scalar(QStringLiteral("SELECT order_id FROM order_items WHERE id = ?"), { itemId });
    if (!lineOrder.isNull() && lineOrder.toLongLong() != orderId) {
        owner = lineOrder.toLongLong();
        AppLogger::warning(QStringLiteral("出餐的菜品不属于所给订单, 按其所属订单处理"),
            { { QStringLiteral("item_id"), itemId }, { QStringLiteral("order_id"), orderId },
                { QStringLiteral("owner_order_id"), owner } });
    }

    const qint64 left = scalar(QStringLiteral("SELECT COUNT(*) FROM order_items WHERE order_id = ? "
                                              "AND status NOT IN ('已出餐', '已退菜')"),
        { owner })
                            .toLongLong();
    // A dish out changes what every kitchen board shows of the order, not its bill.
    orderChanged(owner, OrderChange::Card);
    if (left == 0) {
        exec(QStringLiteral("UPDATE orders SET kitchen_status = ? WHERE id = ?"), { kDone, owner });
        completePaidOrder(owner);
    } else {
        exec(
            QStringLiteral("UPDATE orders SET kitchen_status = ? WHERE id = ? AND kitchen_status = '待制作'"),
            { kCooking, owner });
    }
}

qint64 DBHelper::updateKitchenStatus(qint64 orderId, const QString& status)
{
    const qint64 changed
        = exec(QStringLiteral("UPDATE orders SET kitchen_status = ? WHERE id = ?"), { status, orderId });
    if (changed == 0)
        return 0;
    orderChanged(orderId, OrderChange::BillAndCard);
    if (status == kDone) {
        exec(QStringLiteral("UPDATE order_items SET status = ? WHERE order_id = ? AND status <> '已退菜'"),
            { kDone, orderId });
        completePaidOrder(orderId);
    } else if (status == kCooking) {
        exec(QStringLiteral("UPDATE order_items SET status = ? WHERE order_id = ? AND status <> '已退菜'"),
            { kCooking, orderId });
    }
    return changed;
}

qint64 DBHelper::markOrderItemUrgent(qint64 itemId)
{
    const qint64 changed
        = exec(QStringLiteral("UPDATE order_items SET is_urgent = 1 WHERE id = ?"), { itemId });
    if (changed > 0) {
        const QVariant owner
            = scalar(QStringLiteral("SELECT order_id FROM order_items WHERE id = ?"), { itemId });
        if (!owner.isNull())
            orderChanged(owner.toLongLong(), OrderChange::Card); // the bill stays as it was
    }
    return changed;
}

RecordList DBHelper::getKitchenOrders()
{
    try {
        const QString filter = queueFilter();
        RecordList orders = query(
            QStringLiteral("SELECT * FROM orders WHERE %1 ORDER BY created_at DESC, id DESC").arg(filter));
        if (orders.isEmpty())
            return orders;
        // Every line of every queued order in one read, handed out by order.
        QHash<qint64, QVariantList> linesByOrder;
        const RecordList lines = query(
            QStringLiteral("SELECT * FROM order_items WHERE order_id IN (SELECT id FROM orders WHERE %1) "
                           "ORDER BY order_id, id")
                .arg(filter));
        for (const Record& line : lines)
            linesByOrder[line.value(QStringLiteral("order_id")).toLongLong()] << line;
        for (Record& order : orders)
            order.insert(
                QStringLiteral("items"), linesByOrder.value(order.value(QStringLiteral("id")).toLongLong()));
        return orders;
    } catch (const std::exception&) {
        return {};
    }
}

KitchenQueue::Reads KitchenQueue::reads()
{
    // Only what the board shows, each column by position; older files lack some of them.
    const auto pick = [](const QString& table, const QStringList& names) {
        const QStringList have = DBHelper::columns(table);
        QStringList out;
        for (const QString& name : names)
            out << (have.contains(name) ? name : QStringLiteral("NULL"));
        return out.join(QStringLiteral(", "));
    };
    const QString filter = queueFilter();
    const QString orderColumns = pick(QStringLiteral("orders"),
        { QStringLiteral("id"), QStringLiteral("order_no"), QStringLiteral("table_name"),
            QStringLiteral("created_at"), QStringLiteral("kitchen_stamp") });
    const QString lineColumns = pick(QStringLiteral("order_items"),
        { QStringLiteral("order_id"), QStringLiteral("id"), QStringLiteral("dish_name"),
            QStringLiteral("quantity"), QStringLiteral("remark"), QStringLiteral("spec_name"),
            QStringLiteral("status"), QStringLiteral("kitchen_station"), QStringLiteral("is_urgent"),
            QStringLiteral("created_at") });
    Reads r;
    r.orders = QStringLiteral("SELECT %1 FROM orders WHERE %2 ORDER BY created_at DESC, id DESC")
                   .arg(orderColumns, filter);
    r.lines = QStringLiteral("SELECT %1 FROM order_items WHERE order_id IN (SELECT id FROM orders WHERE %2) "
                             "ORDER BY order_id, id")
                  .arg(lineColumns, filter);
    r.queueIds = QStringLiteral("SELECT id, %1 FROM orders WHERE %2 ORDER BY created_at DESC, id DESC")
                     .arg(pick(QStringLiteral("orders"), { QStringLiteral("kitchen_stamp") }), filter);
    r.ordersOf
        = QStringLiteral("SELECT %1 FROM orders WHERE id IN (%2)").arg(orderColumns, QStringLiteral("%1"));
    r.linesOf = QStringLiteral("SELECT %1 FROM order_items WHERE order_id IN (%2) ORDER BY order_id, id")
                    .arg(lineColumns, QStringLiteral("%1"));
    // By id alone: a range of the table's key (by order first would walk every line of the file).
    r.linesAfter = QStringLiteral("SELECT %1 FROM order_items WHERE id > %2 ORDER BY id")
                       .arg(lineColumns, QStringLiteral("%1"));
    r.lastLineId = QStringLiteral("SELECT MAX(id) FROM order_items");
    return r;
}

void KitchenQueue::read(
    const std::function<void(const DbRows::Row&)>& order, const std::function<void(const DbRows::Row&)>& line)
{
    const Reads r = reads();
    DbRows::each(r.orders, {}, order);
    DbRows::each(r.lines, {}, line);
}

std::optional<QString> KitchenQueue::fileForApart()
{
    if (!DBHelper::isOpen() || DbWrites::inTransaction())
        return std::nullopt;
    if (DbWriteGroup::waiting() > 0) {
        if (DbWriteGroup::inGroup())
            return std::nullopt;
        DbWriteGroup::flush();
    }
    return DBHelper::dbPath();
}

void KitchenQueue::readApart(const QString& path, const std::function<void(ApartReader&)>& work)
{
    // SQLite's own interface: Qt's driver copies every row into a cache of its own first, a
    // good part of the read for some 100,000 lines.
    struct Reader final : ApartReader {
        sqlite3* db = nullptr;
        void each(const QString& sql, const std::function<void(const DbRows::Row&)>& row) override
        {
            struct Current final : DbRows::Row {
                sqlite3_stmt* stmt = nullptr;
                QVariant value(int column) const override { return sqliteColumnValue(stmt, column); }
            } current;
            if (sqlite3_prepare16_v2(
                    db, sql.constData(), int(sql.size() * sizeof(QChar)), &current.stmt, nullptr)
                != SQLITE_OK)
                fail("prepare");
            int rc;
            try {
                while ((rc = sqlite3_step(current.stmt)) == SQLITE_ROW)
                    row(current);
            } catch (...) {
                sqlite3_finalize(current.stmt);
                throw;
            }
            sqlite3_finalize(current.stmt);
            if (rc != SQLITE_DONE)
                fail("step");
        }
        [[noreturn]] void fail(const char* what) const
        {
            throw AppError(
                QStringLiteral("读取厨房队列失败: %1: %2")
                    .arg(QString::fromUtf8(what),
                        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory")));
        }
    } reader;
    std::exception_ptr thrown;
    try {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &reader.db, SQLITE_OPEN_READONLY, nullptr)
            != SQLITE_OK)
            reader.fail("open");
        sqlite3_busy_timeout(reader.db, 5000);
        // One snapshot for every read: an order and its lines as they stood together.
        if (sqlite3_exec(reader.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            reader.fail("begin");
        work(reader);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (reader.db)
        sqlite3_exec(reader.db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader.db);
    if (thrown)
        std::rethrow_exception(thrown);
}

RecordList KitchenRecent::recentlyDone(int seconds, int limit)
{
    const QString since = Clock::toIso(Clock::now().addSecs(-seconds));
    RecentDone& recent = recentDone();
    if (!recent.seeded || !connectionSeeded()) {
        recent.ids.clear();
        for (const Record& r :
            DBHelper::query(QStringLiteral("SELECT id FROM order_items WHERE status = ? "
                                           "AND updated_at IS NOT NULL AND updated_at > ?"),
                { kDone, since }))
            recent.ids.insert(r.value(QStringLiteral("id")).toLongLong());
        DBHelper::exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (x INTEGER)").arg(kSeedMark));
        recent.seeded = true;
    }
    if (recent.ids.isEmpty())
        return {};

    QVariantList args;
    QStringList marks;
    for (const qint64 id : std::as_const(recent.ids)) {
        args << id;
        marks << QStringLiteral("?");
    }
    args << kDone << since;
    RecordList rows = DBHelper::query(
        QStringLiteral(
            "SELECT i.id AS item_id, i.order_id, i.dish_name, o.table_name, o.order_no, i.updated_at "
            "FROM order_items i JOIN orders o ON o.id = i.order_id "
            "WHERE i.id IN (%1) AND i.status = ? AND i.updated_at IS NOT NULL AND i.updated_at > ?")
            .arg(marks.join(QLatin1Char(','))),
        args);
    // Lines that left the window (or were refunded, or deleted) are forgotten.
    QSet<qint64> still;
    for (const Record& r : rows)
        still.insert(r.value(QStringLiteral("item_id")).toLongLong());
    recent.ids = still;

    std::sort(rows.begin(), rows.end(), [](const Record& a, const Record& b) {
        const QString ta = a.value(QStringLiteral("updated_at")).toString();
        const QString tb = b.value(QStringLiteral("updated_at")).toString();
        if (ta != tb)
            return ta > tb;
        return a.value(QStringLiteral("item_id")).toLongLong()
            > b.value(QStringLiteral("item_id")).toLongLong();
    });
    if (rows.size() > limit)
        rows.resize(limit);
    return rows;
}
