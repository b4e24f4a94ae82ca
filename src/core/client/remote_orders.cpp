/*
 * Creates, reads, changes and completes orders. Writes return only after the answer has been
 * checked, and a refusal raises. The order list may come bare or inside data, so the readers of
 * that route look in data when the key is there and otherwise in the answer itself. Completing an
 * order can take further requests, which read the table's other orders and then free the table.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/tables/table_rules.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QJsonDocument>
#include <QJsonObject>

// Orders and their lines. The client road: one request to the main station per call.

namespace
{
// Keeps the order of the rows; each Record becomes a map in a generic list, the form Qt's JSON
// conversion writes as an array of objects.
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

QCoro::Task<CreatedOrder> RemoteDataClient::createOrder(Record order, RecordList items)
{
    Record body = order;
    // Replaces a value the order may already hold under items.
    body.insert(QStringLiteral("items"), asVariantList(items));
    const Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/order"), body);
    if (!ApiClient::isSuccess(answer)) {
        // A table refused for opening ("open_table") is told in the words the table route
        // uses, so that the table screen knows its plan was behind.
        const QString message = ApiClient::messageOf(answer);
        if (!TableRules::staleOpenRefusal(QString(), message).isEmpty())
            throw AppError(message);
        throw AppError(QStringLiteral("下单失败[") + codeText(answer) + QStringLiteral("]: ") + message);
    }
    const QVariantMap data = answer.value(QStringLiteral("data")).toMap();
    const QVariant id = data.value(QStringLiteral("order_id"));
    qint64 orderId = 0;
    // A missing, null or unreadable id ends up as 0, so the one test below covers these cases and
    // its message can show the entire answer instead of the conversion error alone.
    try {
        orderId = id.isNull() ? 0 : ApiClient::toInteger(id, QStringLiteral("order_id"));
    } catch (const AppError&) {
        orderId = 0;
    }
    // A success code is not enough: without an id the caller could not refer to the order. The
    // station may still have booked it, so sending it again after this exception can create a
    // second one.
    if (orderId == 0)
        throw AppError(QStringLiteral("下单返回异常: ")
            + QString::fromUtf8(
                QJsonDocument(QJsonObject::fromVariantMap(answer)).toJson(QJsonDocument::Compact)));
    // Only text is taken as the number; with any other type it stays empty, and the order still
    // counts as created.
    const QVariant number = data.value(QStringLiteral("order_no"));
    // The last value rests on the exact wording of the station's message. If that text changes
    // there, even by one character, it becomes false without an error.
    co_return CreatedOrder { orderId, number.typeId() == QMetaType::QString ? number.toString() : QString(),
        ApiClient::messageOf(answer) == QStringLiteral("追加点菜成功") };
}

QCoro::Task<QString> RemoteDataClient::genOrderNo()
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/order/gen-no"));
    if (!ApiClient::isSuccess(answer))
        throw AppError(QStringLiteral("获取订单号失败: ") + ApiClient::messageOf(answer));
    // Only a failing code raises. A success without order_no gives an empty string, which the
    // caller has to expect.
    const QVariant no = answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("order_no"));
    co_return no.isNull() ? QString() : no.toString();
}

QCoro::Task<RecordList> RemoteDataClient::getOrders(Read read)
{
    // The main station answers the bare object {orders}, without data.
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/order"));
    checkBareRead(answer, read);
    // Wrapping the answer itself lets extractList find orders in both forms, {orders: [...]} and
    // {data: {orders: [...]}}.
    co_return ApiClient::extractList(
        answer.contains(QStringLiteral("data")) ? answer.value(QStringLiteral("data")) : QVariant(answer),
        QStringLiteral("orders"), read);
}

QCoro::Task<RecordList> RemoteDataClient::getOrdersByTableId(qint64 tableId, Read read)
{
    const Envelope answer
        = co_await ApiClient::httpGet(QStringLiteral("/api/order?table_id=") + ApiClient::q(tableId));
    checkBareRead(answer, read);
    co_return ApiClient::extractList(
        answer.contains(QStringLiteral("data")) ? answer.value(QStringLiteral("data")) : QVariant(answer),
        QStringLiteral("orders"));
}

QCoro::Task<PagedResult> RemoteDataClient::getOrdersPaginated(int page, int pageSize, Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/orders/paginated?page=")
        + ApiClient::q(page) + QStringLiteral("&pageSize=") + ApiClient::q(pageSize));
    ApiClient::checkRead(answer, read);
    co_return ApiClient::readPage(answer, page, pageSize);
}

QCoro::Task<RecordList> RemoteDataClient::getOrderItems(qint64 orderId, Read read)
{
    const Envelope answer
        = co_await ApiClient::httpGet(QStringLiteral("/api/order/items?order_id=") + ApiClient::q(orderId));
    ApiClient::checkRead(answer, read);
    co_return ApiClient::extractList(answer.value(QStringLiteral("data")), QStringLiteral("items"));
}

// Same route as getOrderItems, but selected by after_id and returning the whole data map, not just
// a list. Data of another type gives an empty Record, even for a strict read.
QCoro::Task<Record> RemoteDataClient::getAddedItemsAfter(qint64 afterId, Read read)
{
    const Envelope answer
        = co_await ApiClient::httpGet(QStringLiteral("/api/order/items?after_id=") + ApiClient::q(afterId));
    ApiClient::checkRead(answer, read);
    const QVariant data = answer.value(QStringLiteral("data"));
    co_return data.typeId() == QMetaType::QVariantMap ? data.toMap() : Record();
}

QCoro::Task<qint64> RemoteDataClient::updateOrder(qint64 orderId)
{
    // The status is fixed: despite its general name this method can only complete an order. It
    // does not look at the table, as completeOrder does.
    Record body { { QStringLiteral("order_status"), QStringLiteral("已完成") } };
    const Envelope answer
        = co_await ApiClient::httpPut(QStringLiteral("/api/order/") + ApiClient::q(orderId), body);
    ApiClient::requireSuccess(answer);
    co_return orderId;
}

QCoro::Task<void> RemoteDataClient::completeOrder(qint64 orderId, std::optional<qint64> tableId)
{
    const Record body { { QStringLiteral("order_status"), QStringLiteral("已完成") } };
    const Envelope answer
        = co_await ApiClient::httpPut(QStringLiteral("/api/order/") + ApiClient::q(orderId), body);
    ApiClient::requireSuccess(answer);
    // The presence of the key counts, not its value: table_freed set to false also means that the
    // station has judged the table. From here on the order is already completed, and an exception
    // in the steps below does not undo that.
    if (!tableId || answer.value(QStringLiteral("data")).toMap().contains(QStringLiteral("table_freed")))
        co_return;
    // An older main station completed the order only: the table is judged here, as before.
    const RecordList unpaid = co_await getOrdersByTableId(*tableId, Read::Strict);
    // The read above is strict because an empty list from a failed request would free a table
    // still in use. The order just completed is left out in case the list still holds it: with 12
    // completed and 12 and 15 listed, only 15 is judged.
    RecordList others;
    for (const Record& o : unpaid)
        if (o.value(QStringLiteral("id")).toLongLong() != orderId)
            others << o;
    // The table is freed only when no open order is found among the others.
    if (TableRules::openOrderAmong(others).isEmpty())
        co_await updateTable(*tableId, TableRules::kFree);
}

QCoro::Task<qint64> RemoteDataClient::updateOrderFields(qint64 orderId, Record fields)
{
    // Uses the same route as completion, so an order_status in fields changes the status too.
    const Envelope answer
        = co_await ApiClient::httpPut(QStringLiteral("/api/order/") + ApiClient::q(orderId), fields);
    ApiClient::requireSuccess(answer);
    co_return orderId;
}

QCoro::Task<Record> RemoteDataClient::getOrderById(qint64 orderId)
{
    // The main station answers the bare object {orders}; a refusal carries code and message.
    const Envelope answer
        = co_await ApiClient::httpGet(QStringLiteral("/api/order?id=") + ApiClient::q(orderId));
    // Raising here keeps a refusal apart from an order that was not found, which gives an empty
    // Record.
    if (answer.contains(QStringLiteral("code")) && !ApiClient::isSuccess(answer))
        throw AppError(ApiClient::messageOf(answer));
    const RecordList orders = ApiClient::extractList(
        answer.contains(QStringLiteral("data")) ? answer.value(QStringLiteral("data")) : QVariant(answer),
        QStringLiteral("orders"));
    // Matches on the id instead of taking the first row, so an answer that lists other orders
    // can't yield a wrong one.
    for (const Record& order : orders)
        if (order.value(QStringLiteral("id")).toLongLong() == orderId)
            co_return order;
    co_return Record {};
}
