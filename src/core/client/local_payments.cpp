#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"
#include "core/orders/payment_service.h"
#include "core/roles/role_helper.h"

// Payment and refunds of order lines. The local road: this station's own database file.

QCoro::Task<qint64> LocalDataClient::payOrder(
    qint64 orderId, QString paymentMethod, std::optional<qint64> memberId, std::optional<qint64> version)
{
    PaymentRequest pay;
    pay.orderId = orderId;
    pay.method = paymentMethod;
    pay.memberId = memberId;
    pay.version = version;
    pay.employeeId = RoleHelper::getCurrentId();
    pay.employeeName = RoleHelper::getCurrentName();
    PaymentService::pay(pay);
    co_return 1; // the one order paid
}

namespace
{
// A line taken back by the signed-in employee; answers what was given back.
double refundLine(
    qint64 itemId, const QString& reason, std::optional<QString> cancelReason, const QString& operatorName)
{
    RefundRequest refund;
    refund.itemId = itemId;
    refund.reason = reason;
    refund.cancelReason = std::move(cancelReason);
    refund.operatorName = operatorName;
    refund.operatorId = RoleHelper::getCurrentId();
    return PaymentService::refundLine(refund).refundAmount;
}
} // namespace

QCoro::Task<std::optional<double>> LocalDataClient::refundOrderItem(
    qint64 itemId, QString reason, QString operatorName)
{
    co_return refundLine(itemId, reason, std::nullopt, operatorName);
}

QCoro::Task<std::optional<double>> LocalDataClient::refundOrderItemWithReason(
    qint64 itemId, QString reason, QString cancelReason, QString operatorName)
{
    co_return refundLine(itemId, reason, cancelReason, operatorName);
}

QCoro::Task<double> LocalDataClient::refundAmount(qint64 itemId)
{
    co_return PaymentService::refundAmount(itemId);
}
