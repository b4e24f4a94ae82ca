/*
 * Hands each kitchen call to KitchenService and returns the answer as a coroutine task. Only the
 * board read suspends; the others finish within the call. The done marks also pass the signed-in
 * employee from RoleHelper, which the urgent mark does not.
 */
#include "core/client/local_data_client.h"

#include "core/kitchen/kitchen_service.h"
#include "core/roles/role_helper.h"

// The kitchen queue. The local road: this station's own database file.

QCoro::Task<RecordList> LocalDataClient::getKitchenOrders(Read)
{
    co_return KitchenService::kitchenOrders();
}

QCoro::Task<KitchenBoard> LocalDataClient::getKitchenBoard(
    Read, QDateTime now, std::optional<QSet<qint64>> changed)
{
    co_return co_await KitchenService::kitchenBoardLater(now, std::move(changed));
}

QCoro::Task<qint64> LocalDataClient::markItemDone(qint64 itemId, qint64 orderId)
{
    KitchenService::markItemDone(itemId, orderId, RoleHelper::getCurrentId(), RoleHelper::getCurrentName());
    // The id passed in comes back, not a result of the service, so it says nothing about what
    // changed.
    co_return itemId;
}

QCoro::Task<void> LocalDataClient::markItemsDone(qint64 orderId, QList<qint64> itemIds)
{
    KitchenService::markItemsDone(orderId, itemIds, RoleHelper::getCurrentId(), RoleHelper::getCurrentName());
    co_return;
}

QCoro::Task<qint64> LocalDataClient::markOrderItemUrgent(qint64 itemId)
{
    KitchenService::markItemUrgent(itemId);
    co_return itemId;
}
