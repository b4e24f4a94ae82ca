#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"

// Payment and refunds of order lines. The local road: this station's own database file.

QCoro::Task<qint64> LocalDataClient::payOrder(
    qint64 orderId, QString paymentMethod, std::optional<qint64> memberId)
{
    co_return DBHelper::payOrder(orderId, paymentMethod, memberId);
}

QCoro::Task<void> LocalDataClient::refundOrderItem(qint64 itemId, QString reason, QString operatorName)
{
    DBHelper::refundOrderItem(itemId, reason, operatorName);
    co_return;
}

QCoro::Task<void> LocalDataClient::refundOrderItemWithReason(
    qint64 itemId, QString reason, QString cancelReason, QString operatorName)
{
    DBHelper::refundOrderItemWithReason(itemId, reason, cancelReason, operatorName);
    co_return;
}
