#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"
#include "core/notify/station_events.h"

// The kitchen queue. The local road: this station's own database file.

namespace
{
// An order as the kitchen display reads it.
Record kitchenView(const Record& order)
{
    const QVariant status = order.value(QStringLiteral("kitchen_status"));
    return { { QStringLiteral("order_id"), order.value(QStringLiteral("id")) },
        { QStringLiteral("order_no"), order.value(QStringLiteral("order_no")) },
        { QStringLiteral("table_name"), order.value(QStringLiteral("table_name")) },
        { QStringLiteral("kitchen_status"),
            status.isNull() || status.toString().isEmpty() ? QVariant(QStringLiteral("待制作")) : status },
        { QStringLiteral("final_amount"), order.value(QStringLiteral("final_amount")) },
        { QStringLiteral("created_at"), order.value(QStringLiteral("created_at")) },
        { QStringLiteral("items"), order.value(QStringLiteral("items")).toList() } };
}
} // namespace

QCoro::Task<RecordList> LocalDataClient::getKitchenOrders(Read)
{
    RecordList views;
    const RecordList queue = DBHelper::getKitchenOrders();
    for (const Record& order : queue)
        views << kitchenView(order);
    co_return views;
}

QCoro::Task<qint64> LocalDataClient::markItemDone(qint64 itemId, qint64 orderId)
{
    DBHelper::markItemDone(itemId, orderId);
    co_return itemId;
}

QCoro::Task<qint64> LocalDataClient::markOrderItemUrgent(qint64 itemId)
{
    DBHelper::markOrderItemUrgent(itemId);
    StationEvents::instance().announceItemUrgent(itemId,
        QVariantMap {
            { QStringLiteral("item_id"), itemId }, { QStringLiteral("message"), QStringLiteral("催菜") } });
    co_return itemId;
}
