/*
 * Serves order, payment, refund and kitchen calls from one of two sources: when useLocalDb()
 * holds, the local helpers and services are called directly; otherwise a request goes to the main
 * station and its JSON answer is converted to the same return type. Remote writes raise when the
 * station refuses, so a normal return means the write was accepted. Reads leave it to the Read
 * argument, where they take one, whether a failing answer raises. Payment is the one remote step
 * that needs an earlier one: payOrder first asks orderVersion for the order's version and sends it
 * along when it is known.
 */
#include "core/client/api_client.h"

#include "core/data/db_helper.h"
#include "core/kitchen/kitchen_service.h"
#include "core/notify/station_events.h"
#include "core/orders/payment_service.h"
#include "core/server/api_server.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QJsonDocument>
#include <QJsonObject>

// Orders, order lines, payment, refunds and the kitchen queue.

namespace
{
// Turns the rows into a list of QVariants, in the same order, so that the whole list can be stored
// under a single key of a request body.
QVariantList asVariantList(const RecordList& records)
{
    QVariantList out;
    out.reserve(records.size());
    for (const Record& r : records)
        out << r;
    return out;
}

// The order lists come back as the bare object {orders}, without a code: only an answer
// that carries a failing code (a refusal, or the network error) fails a strict read.
void checkBareRead(const ApiClient::Envelope& answer, ApiClient::Read read)
{
    if (answer.contains(QStringLiteral("code")))
        ApiClient::checkRead(answer, read);
}

QString codeText(const ApiClient::Envelope& answer)
{
    return AppLogger::plainForm(answer.value(QStringLiteral("code")));
}

} // namespace

// The remote path does not return 0: a refusal and a success answer without a usable id both raise
// AppError.
QCoro::Task<qint64> ApiClient::createOrder(Record order, RecordList items)
{
    if (useLocalDb())
        co_return DBHelper::createOrder(order, items);
    Record body = order;
    // Order and lines go out in one request. An items key already present in the order is replaced
    // in the copy, not in the caller's record.
    body.insert(QStringLiteral("items"), asVariantList(items));
    const Envelope answer = co_await httpPost(QStringLiteral("/api/order"), body);
    if (!isSuccess(answer))
        throw AppError(
            QStringLiteral("下单失败[") + codeText(answer) + QStringLiteral("]: ") + messageOf(answer));
    // A missing data, or one that is not an object, becomes an empty map in toMap(), so the id is
    // then simply a null value and is handled below.
    const QVariant id = answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("order_id"));
    qint64 orderId = 0;
    // A malformed id is folded into 0, so that missing, malformed and zero ids all end in the one
    // error below, which quotes the complete answer.
    try {
        orderId = id.isNull() ? 0 : toInteger(id, QStringLiteral("order_id"));
    } catch (const AppError&) {
        orderId = 0;
    }
    // The station has already answered success here, so the order may exist there even though this
    // call raises; repeating the call could create a second one.
    if (orderId == 0)
        throw AppError(QStringLiteral("下单返回异常: ")
            + QString::fromUtf8(
                QJsonDocument(QJsonObject::fromVariantMap(answer)).toJson(QJsonDocument::Compact)));
    co_return orderId;
}

QCoro::Task<QString> ApiClient::genOrderNo()
{
    if (useLocalDb())
        co_return DBHelper::genOrderNo();
    const Envelope answer = co_await httpGet(QStringLiteral("/api/order/gen-no"));
    if (!isSuccess(answer))
        throw AppError(QStringLiteral("获取订单号失败: ") + messageOf(answer));
    const QVariant no = answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("order_no"));
    // A success answer without a number gives an empty string, not an exception, so the caller has
    // to test for it.
    co_return no.isNull() ? QString() : no.toString();
}

QCoro::Task<RecordList> ApiClient::getOrders(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getOrders();
    // The main station answers the bare object {orders}, without data.
    const Envelope answer = co_await httpGet(QStringLiteral("/api/order"));
    checkBareRead(answer, read);
    // extractList gets data when the answer has one and the envelope itself otherwise, so {data:
    // {orders: [...]}} and {orders: [...]} are both read.
    co_return extractList(
        answer.contains(QStringLiteral("data")) ? answer.value(QStringLiteral("data")) : QVariant(answer),
        QStringLiteral("orders"), read);
}

QCoro::Task<RecordList> ApiClient::getOrdersByTableId(qint64 tableId, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getOrdersByTableId(tableId);
    const Envelope answer = co_await httpGet(QStringLiteral("/api/order?table_id=") + q(tableId));
    checkBareRead(answer, read);
    co_return extractList(
        answer.contains(QStringLiteral("data")) ? answer.value(QStringLiteral("data")) : QVariant(answer),
        QStringLiteral("orders"));
}

// The page size 20 stands in the local call, the query and readPage. Change all three together, or
// local and remote pages stop holding the same rows.
QCoro::Task<PagedResult> ApiClient::getOrdersPaginated(int page, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getOrdersPaginated(page, 20);
    const Envelope answer = co_await httpGet(
        QStringLiteral("/api/orders/paginated?page=") + q(page) + QStringLiteral("&pageSize=20"));
    checkRead(answer, read);
    co_return readPage(answer, page, 20);
}

QCoro::Task<RecordList> ApiClient::getOrderItems(qint64 orderId, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getOrderItems(orderId);
    const Envelope answer = co_await httpGet(QStringLiteral("/api/order/items?order_id=") + q(orderId));
    // Item rows are read from inside data, unlike the bare order lists, so the full checkRead
    // applies here instead of checkBareRead.
    checkRead(answer, read);
    co_return extractList(answer.value(QStringLiteral("data")), QStringLiteral("items"));
}

// Sets the order to completed and nothing else; the local path leaves the work to
// PaymentService::complete.
QCoro::Task<qint64> ApiClient::updateOrder(qint64 orderId)
{
    if (useLocalDb())
        co_return PaymentService::complete(orderId);
    Record body { { QStringLiteral("order_status"), QStringLiteral("已完成") } };
    const Envelope answer = co_await httpPut(QStringLiteral("/api/order/") + q(orderId), body);
    requireSuccess(answer);
    co_return orderId;
}

QCoro::Task<qint64> ApiClient::updateOrderFields(qint64 orderId, Record fields)
{
    if (useLocalDb())
        co_return PaymentService::updateFields(orderId, fields);
    // The same route as updateOrder, but the caller's fields are sent unchanged, so an
    // order_status among them also goes out.
    const Envelope answer = co_await httpPut(QStringLiteral("/api/order/") + q(orderId), fields);
    requireSuccess(answer);
    co_return orderId;
}

// The order's current version as the main station holds it. The newest page is looked at
// first (the usual case: an order being paid is recent); an order missing from it is asked
// for by id, never through the whole history, which outlasts the attempt limit on a year.
QCoro::Task<std::optional<qint64>> ApiClient::orderVersion(qint64 orderId)
{
    // Only a whole number in range is a version: 3.5 or 1e300 sent back as an integer would
    // name a version the station never had.
    auto versionOf = [](const Record& order) -> std::optional<qint64> {
        // A version that toInteger rejects counts the same as a missing one, so a bad value cannot
        // stop the payment that asked for it.
        try {
            const QVariant v = order.value(QStringLiteral("version"));
            if (v.isValid() && !v.isNull())
                return toInteger(v, QStringLiteral("version"));
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    // The lookup is best effort: an exception from either request or from reading its list ends in
    // nullopt, and payOrder then goes on without a version.
    try {
        const Envelope page = co_await httpGet(QStringLiteral("/api/orders/paginated?page=1&pageSize=50"));
        if (!isSuccess(page))
            co_return std::nullopt;
        // Lists are held in locals: g++ 12 ends a range-for temporary early in a coroutine.
        const RecordList newest = extractList(page.value(QStringLiteral("data")), QStringLiteral("list"));
        // The first row with this id settles the result. If its version is unreadable the answer
        // is nullopt, and the request by id is not made.
        for (const Record& order : newest)
            if (order.value(QStringLiteral("id")).toLongLong() == orderId)
                co_return versionOf(order);
        const Envelope one = co_await httpGet(QStringLiteral("/api/order?id=") + q(orderId));
        const RecordList orders = extractList(one, QStringLiteral("orders"));
        for (const Record& order : orders)
            if (order.value(QStringLiteral("id")).toLongLong() == orderId)
                co_return versionOf(order);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// The result differs by path: for order 42 it is 1 locally and 42 from the station. Callers can
// rely on it only as a sign that nothing was raised.
QCoro::Task<qint64> ApiClient::payOrder(qint64 orderId, QString paymentMethod, std::optional<qint64> memberId)
{
    if (useLocalDb()) {
        PaymentRequest pay;
        pay.orderId = orderId;
        pay.method = paymentMethod;
        pay.memberId = memberId;
        PaymentService::pay(pay);
        co_return 1; // the one order paid
    }
    // Fetched right before the payment to be as recent as possible, at the cost of one or two
    // extra requests.
    const std::optional<qint64> version = co_await orderVersion(orderId);
    Record body { { QStringLiteral("order_id"), orderId },
        { QStringLiteral("payment_method"), paymentMethod } };
    // Unknown values are left out of the body instead of being sent as null.
    if (version)
        body.insert(QStringLiteral("version"), *version);
    if (memberId)
        body.insert(QStringLiteral("member_id"), *memberId);
    const Envelope answer = co_await httpPut(QStringLiteral("/api/order/pay"), body);
    requireSuccess(answer);
    co_return orderId;
}

// There is no result to inspect: returning without an exception is the success signal.
QCoro::Task<void> ApiClient::refundOrderItem(qint64 itemId, QString reason, QString operatorName)
{
    if (useLocalDb()) {
        RefundRequest refund;
        refund.itemId = itemId;
        refund.reason = reason;
        refund.operatorName = operatorName;
        PaymentService::refundLine(refund);
        co_return;
    }
    Record body { { QStringLiteral("item_id"), itemId }, { QStringLiteral("reason"), reason },
        { QStringLiteral("operator"), operatorName } };
    const Envelope answer = co_await httpPost(QStringLiteral("/api/order/refund"), body);
    requireSuccess(answer);
}

QCoro::Task<void> ApiClient::refundOrderItemWithReason(
    qint64 itemId, QString reason, QString cancelReason, QString operatorName)
{
    if (useLocalDb()) {
        RefundRequest refund;
        refund.itemId = itemId;
        refund.reason = reason;
        refund.cancelReason = cancelReason;
        refund.operatorName = operatorName;
        PaymentService::refundLine(refund);
        co_return;
    }
    // Posts to the same route as refundOrderItem; cancel_reason is the one extra key and travels
    // beside reason without replacing it.
    Record body { { QStringLiteral("item_id"), itemId }, { QStringLiteral("reason"), reason },
        { QStringLiteral("cancel_reason"), cancelReason }, { QStringLiteral("operator"), operatorName } };
    const Envelope answer = co_await httpPost(QStringLiteral("/api/order/refund"), body);
    requireSuccess(answer);
}

QCoro::Task<RecordList> ApiClient::getKitchenOrders(Read read)
{
    if (useLocalDb())
        co_return KitchenService::kitchenOrders();
    const Envelope answer = co_await httpGet(QStringLiteral("/api/order/kitchen"));
    checkRead(answer, read);
    const QVariant data = answer.value(QStringLiteral("data"));
    // Covers both an absent data and a JSON null: the queue is then empty. A failing answer that
    // checkRead lets through ends here too if it has no data.
    if (data.isNull())
        co_return RecordList {};
    // Any other shape raises whatever the read mode is, so an object under data is not mistaken
    // for an empty kitchen.
    if (data.typeId() != QMetaType::QVariantList)
        throw AppError(QStringLiteral("数据格式错误: data 不是列表"));
    co_return toRecordList(data, QStringLiteral("data"));
}

QCoro::Task<qint64> ApiClient::markItemDone(qint64 itemId, qint64 orderId)
{
    if (useLocalDb()) {
        KitchenService::markItemDone(itemId, orderId);
        co_return itemId;
    }
    Record body { { QStringLiteral("item_id"), itemId }, { QStringLiteral("order_id"), orderId } };
    const Envelope answer = co_await httpPut(QStringLiteral("/api/order/item-done"), body);
    requireSuccess(answer);
    co_return itemId;
}

QCoro::Task<qint64> ApiClient::markOrderItemUrgent(qint64 itemId)
{
    if (useLocalDb()) {
        KitchenService::markItemUrgent(itemId);
        co_return itemId;
    }
    Record body { { QStringLiteral("item_id"), itemId } };
    const Envelope answer = co_await httpPut(QStringLiteral("/api/order/item-urgent"), body);
    requireSuccess(answer);
    co_return itemId;
}

QCoro::Task<Record> ApiClient::getOrderById(qint64 orderId)
{
    if (useLocalDb())
        co_return DBHelper::getOrderById(orderId);
    // The main station answers the bare object {orders}; a refusal carries code and message.
    const Envelope answer = co_await httpGet(QStringLiteral("/api/order?id=") + q(orderId));
    // The presence of code is tested first because a normal {orders} answer has none for isSuccess
    // to judge.
    if (answer.contains(QStringLiteral("code")) && !isSuccess(answer))
        throw AppError(messageOf(answer));
    const RecordList orders = extractList(
        answer.contains(QStringLiteral("data")) ? answer.value(QStringLiteral("data")) : QVariant(answer),
        QStringLiteral("orders"));
    // The id is compared instead of taking the first row, so an answer holding other orders cannot
    // return the wrong one.
    for (const Record& order : orders)
        if (order.value(QStringLiteral("id")).toLongLong() == orderId)
            co_return order;
    // An unknown order gives an empty record, not an exception; callers must check for it before
    // using fields.
    co_return Record {};
}
