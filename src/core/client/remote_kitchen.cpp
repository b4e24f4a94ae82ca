/*
 * Reads the kitchen queue and marks its lines as done or urgent. The board is built from the same
 * request and checks as the plain list. The marking methods name their lines in the body, not in
 * the path, and finish only after requireSuccess has accepted the answer.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/utils/app_error.h"

// The kitchen queue. The client road: one request to the main station per call.

QCoro::Task<RecordList> RemoteDataClient::getKitchenOrders(Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/order/kitchen"));
    ApiClient::checkRead(answer, read);
    const QVariant data = answer.value(QStringLiteral("data"));
    // Tested before the type, so that absent or null data means an empty queue and not a format
    // error.
    if (data.isNull())
        co_return RecordList {};
    // Raises whatever read says: an object in place of the list must not pass for an empty
    // kitchen.
    if (data.typeId() != QMetaType::QVariantList)
        throw AppError(QStringLiteral("数据格式错误: data 不是列表"));
    co_return ApiClient::toRecordList(data, QStringLiteral("data"));
}

// The main station answers the whole queue: every read is whole.
QCoro::Task<KitchenBoard> RemoteDataClient::getKitchenBoard(
    Read read, QDateTime now, std::optional<QSet<qint64>>)
{
    const RecordList queue = co_await getKitchenOrders(read);
    co_return KitchenModel::build(queue, now);
}

QCoro::Task<qint64> RemoteDataClient::markItemDone(qint64 itemId, qint64 orderId)
{
    Record body { { QStringLiteral("item_id"), itemId }, { QStringLiteral("order_id"), orderId } };
    addSignedIn(body);
    const Envelope answer = co_await ApiClient::httpPut(QStringLiteral("/api/order/item-done"), body);
    ApiClient::requireSuccess(answer);
    co_return itemId;
}

QCoro::Task<void> RemoteDataClient::markItemsDone(qint64 orderId, QList<qint64> itemIds)
{
    // Shares its route with markItemDone; the key tells the two forms apart, item_id with one
    // number or item_ids with a list such as [4, 9].
    QVariantList ids;
    for (qint64 id : itemIds)
        ids << id;
    Record body { { QStringLiteral("item_ids"), ids }, { QStringLiteral("order_id"), orderId } };
    addSignedIn(body);
    const Envelope answer = co_await ApiClient::httpPut(QStringLiteral("/api/order/item-done"), body);
    ApiClient::requireSuccess(answer);
}

QCoro::Task<qint64> RemoteDataClient::markOrderItemUrgent(qint64 itemId)
{
    // Unlike the two done calls, this body names no employee.
    Record body { { QStringLiteral("item_id"), itemId } };
    const Envelope answer = co_await ApiClient::httpPut(QStringLiteral("/api/order/item-urgent"), body);
    ApiClient::requireSuccess(answer);
    co_return itemId;
}
