#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/utils/app_error.h"

#include <cmath>

// Payment and refunds of order lines. The client road: one request to the main station per call.

namespace
{
// The answer's refund_amount: a number of money not below 0, else nothing (a main station of
// an older version does not send it; what it sends otherwise is not trusted).
std::optional<double> refundedAmount(const DataClient::Envelope& answer)
{
    const QVariant v = answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("refund_amount"));
    const auto type = v.typeId();
    if (type != QMetaType::Double && type != QMetaType::LongLong && type != QMetaType::Int)
        return std::nullopt;
    const double amount = v.toDouble();
    if (!std::isfinite(amount) || amount < 0 || amount > 1e12)
        return std::nullopt;
    return amount;
}
} // namespace

// The order's current version as the main station holds it. The newest page is looked at
// first (the usual case: an order being paid is recent); an order missing from it is asked
// for by id, never through the whole history, which outlasts the attempt limit on a year.
QCoro::Task<std::optional<qint64>> RemoteDataClient::orderVersion(qint64 orderId)
{
    // Only a whole number in range is a version: 3.5 or 1e300 sent back as an integer would
    // name a version the station never had.
    auto versionOf = [](const Record& order) -> std::optional<qint64> {
        try {
            const QVariant v = order.value(QStringLiteral("version"));
            if (v.isValid() && !v.isNull())
                return ApiClient::toInteger(v, QStringLiteral("version"));
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    try {
        const Envelope page
            = co_await ApiClient::httpGet(QStringLiteral("/api/orders/paginated?page=1&pageSize=50"));
        if (!ApiClient::isSuccess(page))
            co_return std::nullopt;
        // Lists are held in locals: g++ 12 ends a range-for temporary early in a coroutine.
        const RecordList newest
            = ApiClient::extractList(page.value(QStringLiteral("data")), QStringLiteral("list"));
        for (const Record& order : newest)
            if (order.value(QStringLiteral("id")).toLongLong() == orderId)
                co_return versionOf(order);
        const Envelope one
            = co_await ApiClient::httpGet(QStringLiteral("/api/order?id=") + ApiClient::q(orderId));
        const RecordList orders = ApiClient::extractList(one, QStringLiteral("orders"));
        for (const Record& order : orders)
            if (order.value(QStringLiteral("id")).toLongLong() == orderId)
                co_return versionOf(order);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<qint64> RemoteDataClient::payOrder(
    qint64 orderId, QString paymentMethod, std::optional<qint64> memberId, std::optional<qint64> shown)
{
    std::optional<qint64> version = shown;
    if (!version)
        version = co_await orderVersion(orderId);
    Record body { { QStringLiteral("order_id"), orderId },
        { QStringLiteral("payment_method"), paymentMethod } };
    if (version)
        body.insert(QStringLiteral("version"), *version);
    if (memberId)
        body.insert(QStringLiteral("member_id"), *memberId);
    addSignedIn(body);
    const Envelope answer = co_await ApiClient::httpPut(QStringLiteral("/api/order/pay"), body);
    ApiClient::requireSuccess(answer);
    co_return orderId;
}

QCoro::Task<std::optional<double>> RemoteDataClient::refundOrderItem(
    qint64 itemId, QString reason, QString operatorName)
{
    Record body { { QStringLiteral("item_id"), itemId }, { QStringLiteral("reason"), reason },
        { QStringLiteral("operator"), operatorName } };
    addSignedIn(body);
    const Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/order/refund"), body);
    ApiClient::requireSuccess(answer);
    co_return refundedAmount(answer);
}

QCoro::Task<std::optional<double>> RemoteDataClient::refundOrderItemWithReason(
    qint64 itemId, QString reason, QString cancelReason, QString operatorName)
{
    Record body { { QStringLiteral("item_id"), itemId }, { QStringLiteral("reason"), reason },
        { QStringLiteral("cancel_reason"), cancelReason }, { QStringLiteral("operator"), operatorName } };
    addSignedIn(body);
    const Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/order/refund"), body);
    ApiClient::requireSuccess(answer);
    co_return refundedAmount(answer);
}

QCoro::Task<double> RemoteDataClient::refundAmount(qint64 itemId)
{
    const Envelope answer = co_await ApiClient::httpGet(
        QStringLiteral("/api/order/refund-amount?item_id=") + ApiClient::q(itemId));
    ApiClient::requireSuccess(answer);
    const std::optional<double> amount = refundedAmount(answer);
    if (!amount)
        throw AppError(QStringLiteral("退款金额无效"));
    co_return *amount;
}
