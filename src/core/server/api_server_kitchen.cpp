/*
 * Turns the kitchen screens' HTTP requests into calls on KitchenService and DBHelper and writes
 * the JSON answers. installKitchenRoutes binds each path to a coroutine; the PUT coroutines hand
 * the request to a plain function that reads the body, converts its fields and only then calls the
 * service or the data layer. Bad input leaves as a thrown RefusedError, while a missing id is
 * mostly answered directly with 400. Numbers are read in two ways: wholeId cuts off fractions,
 * exactInteger does not accept them. Nothing is remembered here between requests.
 */
#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"

#include "core/data/db_helper.h"
#include "core/data/db_id_range.h"
#include "core/kitchen/kitchen_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>
#include <optional>

// Kitchen queue, dishes rushed and done, an order's kitchen state, dish availability. The
// kitchen's operations are KitchenService's: here a request is read and its answer written.

namespace
{

const QString kNoDish = QStringLiteral("菜品不存在");

// Sends the body just as built, which the queue needs for recently_done beside data, and the bare
// routes for code and message alone.
ApiResponse jsonAnswer(const JsonObject& body, int status = 200)
{
    return ApiResponse::json(body.toJson(), status);
}

QJsonObject bodyObject(const ApiRequest& request)
{
    return ApiServer::readObject(request);
}

// JSON null counts as not sent, so {"item_id": null} is treated like a missing key. 0, false and
// "" do count as sent.
bool present(const QJsonValue& v)
{
    return !v.isUndefined() && !v.isNull();
}

// An id sent as a number, taken by its whole part. Not a number, not finite or beyond the ids
// the program hands out (2^53 − 1): refused, never cast.
qint64 wholeId(const QJsonValue& v, const QString& field)
{
    if (!v.isDouble())
        throw RefusedError::badInput(field);
    // The variant keeps an integer as a 64-bit value, so the range check sees the exact id;
    // through a double, 2^53 + 1 would already be rounded.
    const QVariant raw = v.toVariant();
    if (raw.typeId() == QMetaType::LongLong) {
        if (!DbIdRange::carried(raw.toLongLong()))
            throw RefusedError::badInput(field);
        return raw.toLongLong();
    }
    // Rounds toward zero: 7.9 becomes 7 and -7.9 becomes -7.
    const double d = std::trunc(v.toDouble());
    // Must come before the cast below, since converting a double outside the range of qint64 is
    // undefined behaviour.
    if (!std::isfinite(d) || std::abs(d) > double(DbIdRange::kLargestId))
        throw RefusedError::badInput(field);
    return qint64(d);
}

// An integer exactly as sent ("7", not "7.0").
std::optional<qint64> exactInteger(const QJsonValue& v)
{
    const QVariant raw = v.toVariant();
    if (raw.typeId() == QMetaType::LongLong)
        return raw.toLongLong();
    // Fractions such as 1.5, strings, booleans, null and a missing key all end here; the caller
    // decides whether that is a refusal or another form to read.
    return std::nullopt;
}

// The raw text of a top-level member's value in a JSON object already known to be valid
// ("7" or "7.0"): the parser hands both over as the same integer, the text tells them apart.
QByteArray rawMember(const QByteArray& json, const QString& key)
{
    QByteArray found;
    // Starts just after the opening brace. Without a brace indexOf gives -1, i becomes 0 and the
    // loop below does not run.
    qsizetype i = json.indexOf('{') + 1;
    auto skipSpace = [&] {
        while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r'))
            ++i;
    };
    auto skipString = [&] { // from the opening quote to after the closing one
        for (++i; i < json.size() && json[i] != '"'; ++i)
            if (json[i] == '\\')
                ++i;
        ++i;
    };
    while (i > 0 && i < json.size()) {
        skipSpace();
        // Also the way out for an empty object, where the closing brace stands in place of a key.
        if (i >= json.size() || json[i] != '"')
            break;
        const qsizetype keyStart = i;
        skipString();
        const QString name
            = QJsonDocument::fromJson("[" + json.mid(keyStart, i - keyStart) + "]").array().at(0).toString();
        skipSpace();
        ++i; // ':'
        skipSpace();
        const qsizetype valueStart = i;
        // Counts open brackets inside the value, so that in {"a":[1,{"b":2}],"id":7} the comma
        // after 1 does not end the value of a. Strings are skipped whole, so brackets and commas
        // within them do not count.
        int depth = 0;
        while (i < json.size()) {
            const char c = json[i];
            if (c == '"') {
                skipString();
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && depth > 0)
                --depth;
            else if ((c == ',' || c == '}') && depth == 0)
                break;
            ++i;
        }
        // The scan goes on after a match, so the last of several equal keys wins. If none matches,
        // the result stays empty.
        if (name == key)
            found = json.mid(valueStart, i - valueStart).trimmed();
        ++i; // ',' or the closing brace
    }
    return found;
}

// A view's fields in the order the answer writes them; lists of records in the same way.
QVariant ordered(const QVariant& value, const QStringList& keys, const QStringList& lineKeys = {})
{
    // The map iterates sorted by key, so the order comes from the key list alone. Fields not
    // listed there are dropped.
    const Record r = value.toMap();
    JsonObject out;
    for (const QString& key : keys) {
        const QVariant v = r.value(key);
        // The inner call passes no lineKeys, so only one level of lists is reordered; a list
        // inside a line is copied as it is.
        if (!lineKeys.isEmpty() && v.typeId() == QMetaType::QVariantList) {
            QVariantList lines;
            for (const QVariant& line : v.toList())
                lines << ordered(line, lineKeys);
            out.add(key, lines);
        } else {
            out.add(key, v);
        }
    }
    return out.toVariant();
}

// ----- GET /api/order/kitchen -----

QCoro::Task<ApiResponse> handleKitchenOrders(ApiRequest)
{
    QVariantList orders;
    for (const Record& view : KitchenService::kitchenOrders())
        orders << ordered(view, KitchenService::viewKeys(), KitchenService::lineKeys());

    // The recent list is an extra: when it cannot be read the queue still goes out, with none.
    RecordList done;
    // A throw leaves done empty, so recently_done goes out as an empty list. The queue itself is
    // read outside this try: its failure ends the request.
    try {
        done = KitchenService::recentlyDone();
    } catch (const AppError& e) {
        AppLogger::warning(QStringLiteral("读取最近出餐失败"), {}, e.message());
    }
    QVariantList recent;
    for (const Record& r : done)
        recent << ordered(r, KitchenService::doneKeys());
    co_return jsonAnswer({ { QStringLiteral("code"), 0 }, { QStringLiteral("data"), orders },
        { QStringLiteral("recently_done"), recent } });
}

// ----- PUT /api/order/item-urgent -----

ApiResponse markItemUrgent(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QJsonValue idValue = body.value(QStringLiteral("item_id"));
    if (!present(idValue))
        return ApiServer::errorResponse(QStringLiteral("缺少item_id"), 400);
    KitchenService::markItemUrgent(wholeId(idValue, QStringLiteral("item_id")));
    return ApiServer::successResponse(QVariant(), QStringLiteral("已催菜"));
}

// Taking the request by value keeps it in the coroutine's frame while the plain function works on
// a reference to it.
QCoro::Task<ApiResponse> handleMarkItemUrgent(ApiRequest request)
{
    co_return markItemUrgent(request);
}

// ----- PUT /api/order/item-done -----

ApiResponse markItemDone(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QJsonValue itemValue = body.value(QStringLiteral("item_id"));
    const QJsonValue listValue = body.value(QStringLiteral("item_ids"));
    const QJsonValue orderValue = body.value(QStringLiteral("order_id"));
    if (!present(itemValue) && !present(listValue))
        return ApiServer::errorResponse(QStringLiteral("缺少item_id"), 400);
    if (!present(orderValue))
        return ApiServer::errorResponse(QStringLiteral("缺少order_id"), 400);
    const ApiValues::SentOperator by = ApiValues::sentOperator(body);
    // item_id wins when both keys are sent; item_ids is then not looked at.
    if (!present(itemValue)) {
        // A whole kitchen card ("全部出餐"): its lines together.
        if (!listValue.isArray())
            throw RefusedError::badInput(QStringLiteral("item_ids"));
        // Every entry is converted before the service is called, so one bad id refuses the whole
        // card with no line marked. An empty array is passed on as an empty list.
        QList<qint64> itemIds;
        for (const QJsonValue& v : listValue.toArray())
            itemIds << wholeId(v, QStringLiteral("item_ids"));
        KitchenService::markItemsDone(
            wholeId(orderValue, QStringLiteral("order_id")), itemIds, by.id, by.name);
        return ApiServer::successResponse(QVariant(), QStringLiteral("菜品已出餐"));
    }
    // Converted ahead of the call because C++ leaves the evaluation order of arguments open: with
    // both ids bad, the refusal names item_id.
    const qint64 itemId = wholeId(itemValue, QStringLiteral("item_id"));
    KitchenService::markItemDone(itemId, wholeId(orderValue, QStringLiteral("order_id")), by.id, by.name);
    return ApiServer::successResponse(QVariant(), QStringLiteral("菜品已出餐"));
}

QCoro::Task<ApiResponse> handleMarkItemDone(ApiRequest request)
{
    co_return markItemDone(request);
}

// The kitchen-status and dish-available routes answer every refusal without data, as the
// kitchen screens read them; unreadable input among them.
template <typename Handler> ApiResponse withBareRefusals(Handler&& handler)
{
    try {
        return handler();
    } catch (const RefusedError& refused) {
        // Only the form of the answer changes; message and status are kept. Other exceptions pass
        // through, and answers the handler returns are left alone.
        throw RefusedError(refused.message(), refused.status(), RefusedError::Body::Bare);
    }
}

// ----- PUT /api/order/kitchen-status -----

ApiResponse updateKitchenStatus(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    // order_item_id is read only when order_id is missing or null, and its value is then used as
    // the order's id, without a lookup.
    std::optional<qint64> orderId;
    if (present(body.value(QStringLiteral("order_id"))))
        orderId = wholeId(body.value(QStringLiteral("order_id")), QStringLiteral("order_id"));
    else if (present(body.value(QStringLiteral("order_item_id"))))
        orderId = wholeId(body.value(QStringLiteral("order_item_id")), QStringLiteral("order_item_id"));
    // A refusal names the key the caller sent; with neither, the one the route asks for.
    QString wordKey = QStringLiteral("kitchen_status");
    QJsonValue wordValue = body.value(wordKey);
    // A kitchen_status of the wrong type does not fall back to status: {"kitchen_status": 5,
    // "status": "x"} is refused for kitchen_status.
    if (!present(wordValue) && present(body.value(QStringLiteral("status")))) {
        wordKey = QStringLiteral("status");
        wordValue = body.value(wordKey);
    }
    if (!wordValue.isString())
        throw RefusedError::badInput(wordKey);
    // Stays empty when no version was sent, and the service is told so. A sent 2.5 is refused
    // instead of being cut to 2 as an id would be.
    std::optional<qint64> version;
    if (present(body.value(QStringLiteral("version")))) {
        version = exactInteger(body.value(QStringLiteral("version")));
        if (!version)
            throw RefusedError::badInput(QStringLiteral("version"));
    }

    const ApiValues::SentOperator by = ApiValues::sentOperator(body);

    // Tested after the other fields, so a request lacking both the order and a usable status is
    // refused for the status.
    if (!orderId)
        return ApiServerPrivate::refusal(400, QStringLiteral("缺少order_id"));
    KitchenService::setOrderKitchenStatus(*orderId, wordValue.toString(), version, by.id, by.name);
    return jsonAnswer(
        { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), QStringLiteral("状态更新成功") } });
}

QCoro::Task<ApiResponse> handleUpdateKitchenStatus(ApiRequest request)
{
    co_return withBareRefusals([&request] { return updateKitchenStatus(request); });
}

// ----- PUT /api/dish/available -----

ApiResponse setDishAvailable(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    // A null id falls through to dish_id too; with neither key sent, the refusal names dish_id.
    QString idKey = QStringLiteral("id");
    if (!present(body.value(idKey)))
        idKey = QStringLiteral("dish_id");
    const std::optional<qint64> dishId = exactInteger(body.value(idKey));
    static const QRegularExpression integerText(QStringLiteral("^-?(0|[1-9][0-9]*)$"));
    // 7.0 passes as an integer by value, but its text fails the pattern. The text is searched only
    // once the parsed body has given an integer for this key.
    if (!dishId || !integerText.match(QString::fromLatin1(rawMember(request.body, idKey))).hasMatch())
        throw RefusedError::badInput(idKey);

    qint64 value = 0;
    const QJsonValue flag = body.value(QStringLiteral("is_available"));
    if (present(flag)) {
        if (flag.isBool())
            value = flag.toBool() ? 1 : 0;
        else if (const std::optional<qint64> whole = exactInteger(flag))
            value = *whole;
        else if (flag.isString())
            value = flag.toString().toLongLong(); // 0 when the text is no integer
        else if (flag.isDouble())
            value = 0; // a fraction's text form ("1.5") is no integer
        else
            throw RefusedError::badInput(QStringLiteral("is_available"));
    } else {
        // Reached only when is_available is missing or null. This key takes true or false alone,
        // so 1 is refused, as is a body with neither key.
        const QJsonValue available = body.value(QStringLiteral("available"));
        if (!available.isBool())
            throw RefusedError::badInput(QStringLiteral("available"));
        value = available.toBool() ? 1 : 0;
    }

    // Looked up after all input checks, so a bad flag for an unknown dish is answered as bad
    // input, not 404.
    if (DBHelper::getDishById(*dishId).isEmpty())
        return ApiServerPrivate::refusal(404, kNoDish);
    DBHelper::setDishAvailable(*dishId, value);
    return jsonAnswer(
        { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), QStringLiteral("设置成功") } });
}

QCoro::Task<ApiResponse> handleSetDishAvailable(ApiRequest request)
{
    co_return withBareRefusals([&request] { return setDishAvailable(request); });
}

} // namespace

void ApiServer::installKitchenRoutes()
{
    // Each route's failure answer has the same form as its refusals: bare for the two handlers run
    // through withBareRefusals, the envelope for item-done and item-urgent.
    addRoutes({
        { "GET", "/api/order/kitchen", handleKitchenOrders, Body::Any,
            Failure::bare(QStringLiteral("读取后厨队列失败")) },
        { "PUT", "/api/order/kitchen-status", handleUpdateKitchenStatus, Body::Json,
            Failure::bare(QStringLiteral("后厨状态更新失败")) },
        { "PUT", "/api/order/item-done", handleMarkItemDone, Body::Json,
            Failure::envelope(QStringLiteral("出餐失败")) },
        { "PUT", "/api/order/item-urgent", handleMarkItemUrgent, Body::Json,
            Failure::envelope(QStringLiteral("催菜失败")) },
        // Before the dishes' PUT /api/dish/<id>.
        { "PUT", "/api/dish/available", handleSetDishAvailable, Body::Json,
            Failure::bare(QStringLiteral("设置菜品状态失败")) },
    });
}
