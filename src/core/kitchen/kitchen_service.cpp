#include "core/kitchen/kitchen_service.h"

#include "core/data/db_helper.h"
#include "core/data/db_kitchen.h"
#include "core/data/db_write_group.h"
#include "core/data/db_write_stamp.h"
#include "core/kitchen/kitchen_status.h"
#include "core/notify/station_events.h"
#include "core/orders/order_status.h"
#include "core/roles/role_helper.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"
#include "core/utils/json_writer.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <exception>
#include <functional>

namespace
{

constexpr int kRecentSeconds = 300;
constexpr int kRecentLimit = 20;
const QString kNoDish = QStringLiteral("菜品不存在");

QVariant orDefault(const Record& r, const QString& key, const QVariant& fallback)
{
    const QVariant v = r.value(key);
    return v.isNull() ? fallback : v;
}

QString textOr(const QVariant& v, const QString& fallback)
{
    return v.isNull() ? fallback : v.toString();
}

// The line with its own order's table name; empty when there is no such line.
Record lineById(qint64 itemId)
{
    return DBHelper::queryOne(
        QStringLiteral("SELECT i.id, i.order_id, i.dish_name, i.status, o.table_name "
                       "FROM order_items i LEFT JOIN orders o ON o.id = i.order_id WHERE i.id = ?"),
        { itemId });
}

Record lineView(const Record& line)
{
    const QString empty = QStringLiteral("");
    return { { QStringLiteral("id"), line.value(QStringLiteral("id")) },
        { QStringLiteral("dish_name"), line.value(QStringLiteral("dish_name")) },
        { QStringLiteral("quantity"), line.value(QStringLiteral("quantity")) },
        { QStringLiteral("remark"), orDefault(line, QStringLiteral("remark"), empty) },
        { QStringLiteral("spec_name"), orDefault(line, QStringLiteral("spec_name"), empty) },
        { QStringLiteral("status"), orDefault(line, QStringLiteral("status"), empty) },
        { QStringLiteral("kitchen_station"), orDefault(line, QStringLiteral("kitchen_station"), empty) },
        { QStringLiteral("skip_kitchen"), orDefault(line, QStringLiteral("skip_kitchen"), qint64(0)) },
        { QStringLiteral("is_urgent"), orDefault(line, QStringLiteral("is_urgent"), qint64(0)) },
        { QStringLiteral("created_at"), line.value(QStringLiteral("created_at")) } };
}

// A line about to be marked done: it must exist, belong to the order named, and not be refunded.
Record lineToMarkDone(qint64 itemId, qint64 orderId)
{
    const Record line = lineById(itemId);
    if (line.isEmpty())
        throw RefusedError(kNoDish, 404);
    const QVariant owner = line.value(QStringLiteral("order_id"));
    if (owner.isNull() || owner.toLongLong() != orderId)
        throw RefusedError(QStringLiteral("菜品与订单不匹配"));
    if (line.value(QStringLiteral("status")).toString() == KitchenStatus::Refunded)
        throw RefusedError(QStringLiteral("该菜品已退"));
    return line;
}

// The order after dishes were marked done, inside their transaction. The last dish out serves
// the order: logged once, as a whole-order 出餐 is.
Record orderAfterDishesDone(qint64 orderId, const QVariant& stateBefore, std::optional<qint64> employeeId,
    const QString& employeeName)
{
    const Record order = DBHelper::queryOne(
        QStringLiteral("SELECT table_name, kitchen_status FROM orders WHERE id = ?"), { orderId });
    if (stateBefore.toString() != KitchenStatus::Done
        && order.value(QStringLiteral("kitchen_status")).toString() == KitchenStatus::Done)
        DBHelper::addLog(employeeId, RoleHelper::nameOrAdmin(employeeName), QStringLiteral("出餐"),
            QStringLiteral("订单#%1").arg(orderId));
    return order;
}

// The order's kitchen state as stored: 制作中 until its last dish is out, so stations announce
// the order once, not once per dish.
QVariant kitchenStateOf(qint64 orderId, const Record& order)
{
    return JsonObject {
        { QStringLiteral("order_id"), orderId },
        { QStringLiteral("kitchen_status"),
            orDefault(order, QStringLiteral("kitchen_status"), KitchenStatus::ToCook) }
    }.toVariant();
}

} // namespace

const QStringList& KitchenService::viewKeys()
{
    static const QStringList keys { QStringLiteral("order_id"), QStringLiteral("order_no"),
        QStringLiteral("table_name"), QStringLiteral("kitchen_status"), QStringLiteral("final_amount"),
        QStringLiteral("created_at"), QStringLiteral("items") };
    return keys;
}

const QStringList& KitchenService::lineKeys()
{
    static const QStringList keys { QStringLiteral("id"), QStringLiteral("dish_name"),
        QStringLiteral("quantity"), QStringLiteral("remark"), QStringLiteral("spec_name"),
        QStringLiteral("status"), QStringLiteral("kitchen_station"), QStringLiteral("skip_kitchen"),
        QStringLiteral("is_urgent"), QStringLiteral("created_at") };
    return keys;
}

const QStringList& KitchenService::doneKeys()
{
    static const QStringList keys { QStringLiteral("item_id"), QStringLiteral("order_id"),
        QStringLiteral("dish_name"), QStringLiteral("table_name"), QStringLiteral("order_no") };
    return keys;
}

// ----- the queue -----

RecordList KitchenService::kitchenOrders()
{
    RecordList views;
    const RecordList queue = DBHelper::getKitchenOrders();
    views.reserve(queue.size());
    for (const Record& order : queue)
        views << kitchenView(order);
    return views;
}

namespace
{
using RowFn = std::function<void(const DbRows::Row&)>;

// The first refusal of a run of additions; the additions after it are skipped.
struct Refusal {
    std::exception_ptr first;
    template <typename Add> void guard(const Add& add)
    {
        if (first)
            return;
        try {
            add();
        } catch (const std::exception&) {
            first = std::current_exception();
        }
    }
    explicit operator bool() const { return bool(first); }
};

// A line row of KitchenQueue's columns, added to the builder's order `index`.
void addLineRow(KitchenModel::BoardBuilder& builder, int index, const DbRows::Row& r)
{
    builder.addLine(index, r.value(1), r.value(2), r.value(3), r.value(4), r.value(5), r.value(6), r.value(7),
        r.value(8), r.value(9));
}

// The board of the queue `read` hands out (KitchenQueue's columns); empty when the read fails.
// Throws AppError where build would.
KitchenBoard boardOf(const QDateTime& now, const std::function<void(const RowFn&, const RowFn&)>& read)
{
    KitchenModel::BoardBuilder builder(now);
    QHash<qint64, int> indexOf;
    // A value the board refuses is told as build() tells it; a read that fails reads as an
    // empty queue, as getKitchenOrders answers then.
    Refusal refused;
    const auto guarded = [&](const auto& add) { refused.guard(add); };
    try {
        read(
            [&](const DbRows::Row& r) {
                guarded([&] {
                    const QVariant id = r.value(0);
                    indexOf.insert(id.toLongLong(), builder.addOrder(id, r.value(1), r.value(2), r.value(3)));
                });
            },
            [&](const DbRows::Row& r) {
                guarded([&] {
                    const auto it = indexOf.constFind(r.value(0).toLongLong());
                    if (it == indexOf.cend())
                        return;
                    addLineRow(builder, *it, r);
                });
            });
    } catch (const std::exception&) {
        return KitchenModel::BoardBuilder(now).finish();
    }
    if (refused)
        std::rethrow_exception(refused.first);
    return builder.finish();
}

struct BoardOrError {
    KitchenBoard board;
    std::exception_ptr refused;
};

// The orders of the last board read apart, each with its cards and the kitchen stamp it was
// read at, so that a later read takes the cards of the orders it does not read again from it.
// Sound while the file, its connection and the queue's reads stay the same, while every writer
// that changes what a card shows raises its order's kitchen stamp (DBHelper::orderChanged: a
// refund, a table switched or merged, a dish done or rushed, a whole order's state, dishes
// added, a cancellation, a payment), and while lines are added with ids above every earlier
// one. A read finds the changed orders from the file itself: those whose stamp is not the one
// kept, whatever station or program wrote them.
struct BoardCache {
    QMutex mutex;
    QString key;
    qint64 lastLine = 0; // the file's highest line id when it was read
    QHash<qint64, KitchenOrderCards> orders;
    QHash<qint64, QVariant> stamps; // each order's kitchen stamp as its cards were read
};

BoardCache& boardCache()
{
    static BoardCache cache;
    return cache;
}

// More orders to read again than this: the whole queue is read instead.
constexpr int kMostOrdersByName = 1000;

KitchenBoard readBoardApart(const QString& path, const QString& key, const KitchenQueue::Reads& reads,
    const QDateTime& now, const std::optional<QSet<qint64>>& changed)
{
    BoardCache& cache = boardCache();
    QMutexLocker lock(&cache.mutex);
    const bool known = cache.key == key;
    cache.key.clear(); // unsound until this read has ended well

    KitchenModel::BoardBuilder fresh(now); // orders read whole
    KitchenModel::BoardBuilder later(now); // lines added to orders read before
    QHash<qint64, int> freshIndex;
    QList<qint64> queue; // the queue's order ids, newest first
    QHash<qint64, QVariant> stamps; // the queue's orders' kitchen stamps, as this read sees them
    qint64 lastLine = 0;
    // A value the board refuses is told as build() tells it; a read that fails reads as an
    // empty queue, as getKitchenOrders answers then.
    Refusal refused;
    const auto guarded = [&](const auto& add) { refused.guard(add); };
    const RowFn order = [&](const DbRows::Row& r) {
        guarded([&] {
            const QVariant id = r.value(0);
            freshIndex.insert(id.toLongLong(), fresh.addOrder(id, r.value(1), r.value(2), r.value(3)));
        });
    };
    const RowFn line = [&](const DbRows::Row& r) {
        guarded([&] {
            const auto it = freshIndex.constFind(r.value(0).toLongLong());
            if (it != freshIndex.cend())
                addLineRow(fresh, *it, r);
        });
    };
    // The lines added since the last read, by order, held until it is known which orders are
    // read whole: those only extend the cards of the others.
    struct AddedLine final : DbRows::Row {
        QVariant values[10];
        QVariant value(int column) const override
        {
            return column >= 0 && column < 10 ? values[column] : QVariant();
        }
    };
    QHash<qint64, QList<AddedLine>> added;
    const RowFn addedLine = [&](const DbRows::Row& r) {
        const qint64 owner = r.value(0).toLongLong();
        if (!cache.orders.contains(owner))
            return; // new to the board, or not on it: read whole if queued
        AddedLine copy;
        for (int i = 0; i < 10; ++i)
            copy.values[i] = r.value(i);
        added[owner].append(std::move(copy));
    };
    // Dishes added to an order raise its stamp once a batch, and a batch's lines share their
    // time: an order whose stamp moved by its batches of added lines alone keeps its cards and
    // takes the lines; any other move (a refund, a switch, a dish done...) reads it whole. Lines
    // without a time cannot be told apart: their order is read whole.
    const auto movedByAddedLinesAlone = [&](qint64 id, const QVariant& stamp) {
        const auto lines = added.constFind(id);
        if (lines == added.cend())
            return false;
        QSet<QString> batches;
        for (const AddedLine& l : *lines) {
            if (l.values[9].isNull())
                return false;
            batches.insert(l.values[9].toString());
        }
        const QVariant before = cache.stamps.value(id);
        return !before.isNull() && !stamp.isNull()
            && stamp.toLongLong() == before.toLongLong() + batches.size();
    };
    try {
        KitchenQueue::readApart(path, [&](KitchenQueue::ApartReader& r) {
            r.each(reads.lastLineId, [&](const DbRows::Row& row) { lastLine = row.value(0).toLongLong(); });
            QStringList named;
            bool whole = true;
            if (changed && known) {
                r.each(reads.queueIds, [&](const DbRows::Row& row) {
                    const qint64 id = row.value(0).toLongLong();
                    queue << id;
                    stamps.insert(id, row.value(1));
                });
                if (lastLine > cache.lastLine)
                    r.each(reads.linesAfter.arg(cache.lastLine), addedLine);
                for (const qint64 id : std::as_const(queue)) {
                    const QVariant stamp = stamps.value(id);
                    const auto kept = cache.stamps.constFind(id);
                    if (kept == cache.stamps.cend() || changed->contains(id)
                        || (*kept != stamp && !movedByAddedLinesAlone(id, stamp)))
                        named << QString::number(id);
                }
                whole = named.size() > kMostOrdersByName;
            }
            if (whole) {
                queue.clear();
                stamps.clear();
                r.each(reads.orders, [&](const DbRows::Row& row) {
                    const qint64 id = row.value(0).toLongLong();
                    queue << id;
                    stamps.insert(id, row.value(4));
                    order(row);
                });
                r.each(reads.lines, line);
                return;
            }
            if (!named.isEmpty()) {
                const QString ids = named.join(QLatin1Char(','));
                r.each(reads.ordersOf.arg(ids), order);
                r.each(reads.linesOf.arg(ids), line);
            }
            for (auto it = added.cbegin(); it != added.cend(); ++it) {
                if (freshIndex.contains(it.key()) || !stamps.contains(it.key()))
                    continue; // read whole already, or off the queue
                const int index = later.addOrder(cache.orders.constFind(it.key())->order);
                for (const AddedLine& l : it.value())
                    guarded([&] { addLineRow(later, index, l); });
            }
        });
    } catch (const std::exception&) {
        return KitchenModel::BoardBuilder(now).finish(); // the next read reads the whole queue
    }
    if (refused)
        std::rethrow_exception(refused.first);

    QHash<qint64, KitchenOrderCards> read;
    for (KitchenOrderCards& part : fresh.finishOrders())
        read.insert(part.orderId, std::move(part));
    QHash<qint64, KitchenOrderCards> kept;
    kept.reserve(queue.size());
    for (const qint64 id : std::as_const(queue)) {
        const auto it = read.find(id);
        kept.insert(id, it != read.end() ? std::move(*it) : cache.orders.take(id));
    }
    for (const KitchenOrderCards& added : later.finishOrders()) {
        const auto it = kept.find(added.orderId);
        if (it != kept.end())
            KitchenModel::BoardBuilder::extend(*it, added);
    }
    QList<const KitchenOrderCards*> inOrder;
    inOrder.reserve(queue.size());
    for (const qint64 id : std::as_const(queue))
        inOrder.append(&*kept.constFind(id));
    KitchenBoard board = KitchenModel::BoardBuilder::assemble(inOrder);
    cache.orders = std::move(kept);
    cache.stamps = std::move(stamps);
    cache.lastLine = lastLine;
    cache.key = key;
    return board;
}
} // namespace

KitchenBoard KitchenService::kitchenBoard(const QDateTime& now)
{
    return boardOf(now, [](const RowFn& order, const RowFn& line) { KitchenQueue::read(order, line); });
}

QCoro::Task<KitchenBoard> KitchenService::kitchenBoardLater(
    QDateTime now, std::optional<QSet<qint64>> changed)
{
    const std::optional<QString> path = KitchenQueue::fileForApart();
    KitchenQueue::Reads reads;
    try {
        if (path)
            reads = KitchenQueue::reads();
    } catch (const std::exception&) {
        co_return KitchenModel::BoardBuilder(now).finish();
    }
    if (!path)
        co_return kitchenBoard(now);
    const QString key
        = *path + QChar(0x1f) + QString::number(DbWrites::closes()) + QChar(0x1f) + reads.orders;
    QFuture<BoardOrError> future = QtConcurrent::run([file = *path, key, reads, now, changed] {
        BoardOrError out;
        try {
            out.board = readBoardApart(file, key, reads, now, changed);
        } catch (...) {
            out.refused = std::current_exception();
        }
        return out;
    });
    BoardOrError result = co_await future;
    if (result.refused)
        std::rethrow_exception(result.refused);
    co_return std::move(result.board);
}

Record KitchenService::kitchenView(const Record& order)
{
    QVariantList items;
    const QVariantList lines = order.value(QStringLiteral("items")).toList();
    items.reserve(lines.size());
    for (const QVariant& line : lines)
        items << lineView(line.toMap());
    const QVariant status = order.value(QStringLiteral("kitchen_status"));
    return { { QStringLiteral("order_id"), order.value(QStringLiteral("id")) },
        { QStringLiteral("order_no"), order.value(QStringLiteral("order_no")) },
        { QStringLiteral("table_name"), order.value(QStringLiteral("table_name")) },
        { QStringLiteral("kitchen_status"), status.isNull() ? QVariant(KitchenStatus::ToCook) : status },
        { QStringLiteral("final_amount"), order.value(QStringLiteral("final_amount")) },
        { QStringLiteral("created_at"), order.value(QStringLiteral("created_at")) },
        { QStringLiteral("items"), items } };
}

RecordList KitchenService::recentlyDone()
{
    RecordList out;
    for (const Record& r : KitchenRecent::recentlyDone(kRecentSeconds, kRecentLimit)) {
        Record entry;
        for (const QString& key : doneKeys())
            entry.insert(key, r.value(key));
        out << entry;
    }
    return out;
}

// ----- rushed and finished dishes -----

// Every station rings for "item_urgent" and shows "item_done", so an event goes out only for
// a line that exists and was really changed.
void KitchenService::markItemUrgent(qint64 itemId)
{
    DBHelper::Transaction tx;
    const Record line = lineById(itemId);
    if (line.isEmpty())
        throw RefusedError(kNoDish, 404);
    DBHelper::markOrderItemUrgent(itemId);
    tx.commit();

    const QVariant data = JsonObject {
        { QStringLiteral("item_id"), itemId },
        { QStringLiteral("table_name"),
            textOr(line.value(QStringLiteral("table_name")), QStringLiteral("")) },
        { QStringLiteral("message"), QStringLiteral("催菜") }
    }.toVariant();
    DbWriteGroup::afterCommit([itemId, data] { StationEvents::instance().announceItemUrgent(itemId, data); });
}

void KitchenService::markItemDone(
    qint64 itemId, qint64 orderId, std::optional<qint64> employeeId, const QString& employeeName)
{
    DBHelper::Transaction tx;
    const Record line = lineToMarkDone(itemId, orderId);
    const QVariant stateBefore
        = DBHelper::scalar(QStringLiteral("SELECT kitchen_status FROM orders WHERE id = ?"), { orderId });
    DBHelper::markItemDone(itemId, orderId);
    const Record order = orderAfterDishesDone(orderId, stateBefore, employeeId, employeeName);
    tx.commit();

    const QVariant done = JsonObject {
        { QStringLiteral("item_id"), itemId }, { QStringLiteral("order_id"), orderId },
        { QStringLiteral("table_name"),
            textOr(order.value(QStringLiteral("table_name")), OrderStatus::Takeaway) },
        { QStringLiteral("dish_name"), textOr(line.value(QStringLiteral("dish_name")), QStringLiteral("")) }
    }.toVariant();
    const QVariant changed = kitchenStateOf(orderId, order);
    DbWriteGroup::afterCommit([itemId, orderId, done, changed] {
        StationEvents::instance().announceItemDone(itemId, orderId, done);
        StationEvents::instance().announceKitchenChanged(orderId, changed);
    });
}

// The lines of one kitchen card ("全部出餐"): all of them, or none when one is refused, and the
// stations hear of them once, as a card whose dishes are all out (item_done naming no dish,
// with the lines' ids), not dish by dish.
void KitchenService::markItemsDone(qint64 orderId, const QList<qint64>& itemIds,
    std::optional<qint64> employeeId, const QString& employeeName)
{
    if (itemIds.isEmpty())
        throw RefusedError::badInput(QStringLiteral("item_ids"));
    DBHelper::Transaction tx;
    const QVariant stateBefore
        = DBHelper::scalar(QStringLiteral("SELECT kitchen_status FROM orders WHERE id = ?"), { orderId });
    QVariantList marked;
    for (qint64 itemId : itemIds) {
        lineToMarkDone(itemId, orderId);
        if (marked.contains(itemId))
            continue;
        DBHelper::markItemDone(itemId, orderId);
        marked << itemId;
    }
    const Record order = orderAfterDishesDone(orderId, stateBefore, employeeId, employeeName);
    tx.commit();

    const QVariant done = JsonObject {
        { QStringLiteral("order_id"), orderId },
        { QStringLiteral("table_name"),
            textOr(order.value(QStringLiteral("table_name")), OrderStatus::Takeaway) },
        { QStringLiteral("dish_name"), QStringLiteral("") }, { QStringLiteral("item_ids"), marked }
    }.toVariant();
    const QVariant changed = kitchenStateOf(orderId, order);
    DbWriteGroup::afterCommit([orderId, done, changed] {
        StationEvents::instance().announceItemDone(0, orderId, done);
        StationEvents::instance().announceKitchenChanged(orderId, changed);
    });
}

// ----- an order's kitchen state -----

QString KitchenService::storedWord(const QString& word)
{
    static const QHash<QString, QString> words {
        { QStringLiteral("pending"), KitchenStatus::ToCook },
        { QStringLiteral("cooking"), KitchenStatus::Cooking },
        { QStringLiteral("preparing"), KitchenStatus::Cooking },
        { QStringLiteral("done"), KitchenStatus::Done },
        { QStringLiteral("ready"), KitchenStatus::Done },
        { QStringLiteral("served"), KitchenStatus::Done },
        { QStringLiteral("cancelled"), KitchenStatus::Refunded },
    };
    return words.value(word.toLower(), word);
}

QString KitchenService::setOrderKitchenStatus(qint64 orderId, const QString& word,
    std::optional<qint64> version, std::optional<qint64> employeeId, const QString& employeeName)
{
    const QString stored = storedWord(word);
    std::optional<QString> doneAt; // the table name an order that is now out is announced with
    {
        // The version test and the writes are one step: no other writer comes between them.
        DBHelper::Transaction tx;
        const Record order = DBHelper::queryOne(
            QStringLiteral("SELECT id, version, table_name FROM orders WHERE id = ?"), { orderId });
        if (order.isEmpty())
            throw RefusedError(QStringLiteral("订单不存在"), 404, RefusedError::Body::Bare);
        if (version && order.value(QStringLiteral("version")).toLongLong() != *version)
            throw RefusedError(
                QStringLiteral("订单已被其他人操作，请刷新后重试"), 409, RefusedError::Body::Bare);
        DBHelper::updateKitchenStatus(orderId, stored);
        if (stored == KitchenStatus::Done) {
            DBHelper::addLog(employeeId, RoleHelper::nameOrAdmin(employeeName), QStringLiteral("出餐"),
                QStringLiteral("订单#%1").arg(orderId));
            doneAt = textOr(order.value(QStringLiteral("table_name")), OrderStatus::Takeaway);
        }
        if (stored == KitchenStatus::Served)
            DBHelper::updateOrder(orderId);
        tx.commit();
    }

    DbWriteGroup::afterCommit([orderId, stored, doneAt] {
        AppLogger::business(QStringLiteral("后厨状态更新"),
            QVariantMap { { QStringLiteral("order_id"), orderId }, { QStringLiteral("status"), stored } });
        StationEvents::instance().announceKitchenChanged(orderId,
            JsonObject {
                { QStringLiteral("order_id"), orderId }, { QStringLiteral("kitchen_status"), stored } }
                .toVariant());
        if (doneAt)
            StationEvents::instance().announceItemDone(0, orderId,
                JsonObject { { QStringLiteral("order_id"), orderId },
                    { QStringLiteral("table_name"), *doneAt },
                    { QStringLiteral("dish_name"), QStringLiteral("") },
                    { QStringLiteral("kitchen_status"), KitchenStatus::Done } }
                    .toVariant());
    });
    return stored;
}
