// Kitchen progress: dishes done, whole-order kitchen states, rushed dishes, and the queue.
#include "core/data/db_helper.h"

#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <QHash>

namespace {
const QString kDone = QStringLiteral("已出餐");
const QString kCooking = QStringLiteral("制作中");

// A paid order whose dishes are all out is complete; its table is free once no other
// open order sits on it. An unpaid order stays open and keeps its table until payment.
void completePaidOrder(qint64 orderId)
{
    const Record order = DBHelper::queryOne(QStringLiteral("SELECT payment_status, table_id FROM orders WHERE id = ?"),
                                            {orderId});
    if (order.value(QStringLiteral("payment_status")).toString() != QStringLiteral("已支付"))
        return;
    DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = '已完成' WHERE id = ?"), {orderId});
    const qint64 tableId = order.value(QStringLiteral("table_id")).toLongLong();
    if (tableId <= 0)
        return;
    const qint64 open = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders WHERE table_id = ? AND id <> ? "
                                                        "AND order_status = '进行中'"),
                                         {tableId, orderId}).toLongLong();
    if (open == 0)
        DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '空闲' WHERE id = ?"), {tableId});
}

const QString kQueueFilter = QStringLiteral(
    "order_status = '进行中' AND (kitchen_status IS NULL OR kitchen_status NOT IN ('已上菜', '已出餐'))");
} // namespace

void DBHelper::markItemDone(qint64 itemId, qint64 orderId)
{
    try {
        exec(QStringLiteral("UPDATE order_items SET status = ?, updated_at = ? WHERE id = ? AND status <> '已退菜'"),
             {kDone, Clock::nowIso(), itemId});
    } catch (const std::exception&) {
        // Older files have no updated_at on their lines.
        exec(QStringLiteral("UPDATE order_items SET status = ? WHERE id = ? AND status <> '已退菜'"), {kDone, itemId});
    }

    // The order judged is the one the line belongs to, whatever the caller named.
    qint64 owner = orderId;
    const QVariant lineOrder = scalar(QStringLiteral("SELECT order_id FROM order_items WHERE id = ?"), {itemId});
    if (!lineOrder.isNull() && lineOrder.toLongLong() != orderId) {
        owner = lineOrder.toLongLong();
        AppLogger::warning(QStringLiteral("出餐的菜品不属于所给订单, 按其所属订单处理"),
                           {{QStringLiteral("item_id"), itemId},
                            {QStringLiteral("order_id"), orderId},
                            {QStringLiteral("owner_order_id"), owner}});
    }

    const qint64 left = scalar(QStringLiteral("SELECT COUNT(*) FROM order_items WHERE order_id = ? "
                                              "AND status NOT IN ('已出餐', '已退菜')"),
                               {owner}).toLongLong();
    if (left == 0) {
        exec(QStringLiteral("UPDATE orders SET kitchen_status = ? WHERE id = ?"), {kDone, owner});
        completePaidOrder(owner);
    } else {
        exec(QStringLiteral("UPDATE orders SET kitchen_status = ? WHERE id = ? AND kitchen_status = '待制作'"),
             {kCooking, owner});
    }
}

qint64 DBHelper::updateKitchenStatus(qint64 orderId, const QString& status)
{
    const qint64 changed = exec(QStringLiteral("UPDATE orders SET kitchen_status = ?, version = COALESCE(version, 0) + 1 "
                                               "WHERE id = ?"),
                                {status, orderId});
    if (changed == 0)
        return 0;
    if (status == kDone) {
        exec(QStringLiteral("UPDATE order_items SET status = ? WHERE order_id = ? AND status <> '已退菜'"), {kDone, orderId});
        completePaidOrder(orderId);
    } else if (status == kCooking) {
        exec(QStringLiteral("UPDATE order_items SET status = ? WHERE order_id = ? AND status <> '已退菜'"),
             {kCooking, orderId});
    }
    return changed;
}

qint64 DBHelper::markOrderItemUrgent(qint64 itemId)
{
    return exec(QStringLiteral("UPDATE order_items SET is_urgent = 1 WHERE id = ?"), {itemId});
}

RecordList DBHelper::getKitchenOrders()
{
    try {
        RecordList orders = query(QStringLiteral("SELECT * FROM orders WHERE %1 ORDER BY created_at DESC, id DESC")
                                      .arg(kQueueFilter));
        if (orders.isEmpty())
            return orders;
        // Every line of every queued order in one read, handed out by order.
        QHash<qint64, QVariantList> linesByOrder;
        const RecordList lines = query(
            QStringLiteral("SELECT * FROM order_items WHERE order_id IN (SELECT id FROM orders WHERE %1) "
                           "ORDER BY order_id, id")
                .arg(kQueueFilter));
        for (const Record& line : lines)
            linesByOrder[line.value(QStringLiteral("order_id")).toLongLong()] << line;
        for (Record& order : orders)
            order.insert(QStringLiteral("items"), linesByOrder.value(order.value(QStringLiteral("id")).toLongLong()));
        return orders;
    } catch (const std::exception&) {
        return {};
    }
}
