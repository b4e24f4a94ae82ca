#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"
#include "core/orders/payment_service.h"

// Payment and refunds of order lines. The local road: this station's own database file.

QCoro::Task<qint64> LocalDataClient::payOrder(
    qint64 orderId, QString paymentMethod, std::optional<qint64> memberId)
{
    PaymentRequest pay;
    pay.orderId = orderId;
    pay.method = paymentMethod;
    pay.memberId = memberId;
    PaymentService::pay(pay);
    co_return 1; // the one order paid
}

QCoro::Task<void> LocalDataClient::refundOrderItem(qint64 itemId, QString reason, QString operatorName)
{
    RefundRequest refund;
    refund.itemId = itemId;
    refund.reason = reason;
    refund.operatorName = operatorName;
    PaymentService::refundLine(refund);
    co_return;
}

QCoro::Task<void> LocalDataClient::refundOrderItemWithReason(
    qint64 itemId, QString reason, QString cancelReason, QString operatorName)
{
    RefundRequest refund;
    refund.itemId = itemId;
    refund.reason = reason;
    refund.cancelReason = cancelReason;
    refund.operatorName = operatorName;
    PaymentService::refundLine(refund);
    co_return;
}
