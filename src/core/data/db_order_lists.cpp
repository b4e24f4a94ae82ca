// Order lists with their lines, read for the HTTP answers: one order by id, slices of the
// whole history newest first, and the lines of many orders in one query.
//
// A slice continues after the last order of the previous one by (created_at, id) on
// idx_orders_created_at, so no statement stays open between slices and no offset is counted
// off. Orders without created_at come last (SQLite sorts NULL last when descending), newest
// id first, as in getOrders.
#include "core/data/db_helper.h"

#include "core/utils/json_writer.h"

#include <limits>

Record DBHelper::getOrderById(qint64 orderId)
{
    return queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { orderId });
}

RecordList DBHelper::nextOrderSlice(OrderCursor& cursor, int limit)
{
    const QString id = QStringLiteral("id");
    const QString createdAt = QStringLiteral("created_at");
    RecordList rows;
    while (!cursor.done && rows.isEmpty()) {
        if (!cursor.nullPhase) {
            rows = cursor.started
                ? query(QStringLiteral("SELECT * FROM orders WHERE (created_at, id) < (?, ?)"
                                       " ORDER BY created_at DESC, id DESC LIMIT ?"),
                    { cursor.createdAt, cursor.id, limit })
                : query(QStringLiteral("SELECT * FROM orders WHERE created_at IS NOT NULL"
                                       " ORDER BY created_at DESC, id DESC LIMIT ?"),
                    { limit });
            cursor.started = true;
            if (rows.size() < limit) {
                cursor.nullPhase = true;
                cursor.id = std::numeric_limits<qint64>::max();
            } else {
                cursor.createdAt = rows.last().value(createdAt);
                cursor.id = rows.last().value(id).toLongLong();
            }
        } else {
            rows = query(QStringLiteral("SELECT * FROM orders WHERE created_at IS NULL AND id < ?"
                                        " ORDER BY id DESC LIMIT ?"),
                { cursor.id, limit });
            if (rows.size() < limit)
                cursor.done = true;
            else
                cursor.id = rows.last().value(id).toLongLong();
        }
    }
    return rows;
}

QHash<qint64, RecordList> DBHelper::getOrderItemsOf(const QList<qint64>& orderIds)
{
    QHash<qint64, RecordList> byOrder;
    if (orderIds.isEmpty())
        return byOrder;
    // One statement for any number of orders: the ids travel as one JSON array.
    QVariantList ids;
    ids.reserve(orderIds.size());
    for (const qint64 orderId : orderIds)
        ids << orderId;
    const RecordList lines = query(QStringLiteral("SELECT * FROM order_items WHERE order_id IN"
                                                  " (SELECT value FROM json_each(?)) ORDER BY order_id, id"),
        { QString::fromUtf8(JsonWriter::write(ids)) });
    const QString orderId = QStringLiteral("order_id");
    for (const Record& line : lines)
        byOrder[line.value(orderId).toLongLong()].append(line);
    return byOrder;
}

RecordList DBHelper::withItems(const RecordList& orders)
{
    const QString id = QStringLiteral("id");
    QList<qint64> ids;
    ids.reserve(orders.size());
    for (const Record& order : orders)
        if (order.contains(id) && !order.value(id).isNull())
            ids << order.value(id).toLongLong();
    const QHash<qint64, RecordList> lines = getOrderItemsOf(ids);
    RecordList out;
    out.reserve(orders.size());
    const QString items = QStringLiteral("items");
    for (Record order : orders) {
        if (order.contains(id) && !order.value(id).isNull()) {
            QVariantList list;
            for (const Record& line : lines.value(order.value(id).toLongLong()))
                list << line;
            order.insert(items, list);
        }
        out << order;
    }
    return out;
}
