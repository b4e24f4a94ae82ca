#include "core/server/api_server_p.h"

#include "core/data/db_helper.h"
#include "core/data/db_kitchen.h"
#include "core/notify/notification_service.h"
#include "core/notify/station_events.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>
#include <optional>

// Kitchen queue, dishes rushed and done, an order's kitchen state, dish availability.
//
// Every station rings for "item_urgent" and shows "item_done", so an event goes out only for a
// line that exists and was really changed: the line is read by its key first, and a refusal
// writes nothing and sends nothing.

namespace
{

const QString kServerError = QStringLiteral("服务器内部错误");
const QString kToCook = QStringLiteral("待制作");
const QString kDone = QStringLiteral("已出餐");
const QString kServed = QStringLiteral("已上菜");
const QString kRefunded = QStringLiteral("已退菜");
const QString kTakeaway = QStringLiteral("外卖");
const QString kNoDish = QStringLiteral("菜品不存在");
constexpr int kRecentSeconds = 300;
constexpr int kRecentLimit = 20;

// A malformed request body or field: answered 500 like any other failure of the route.
struct BadField {
};

ApiResponse jsonAnswer(const JsonObject& body, int status = 200)
{
    return ApiResponse::json(body.toJson(), status);
}

QVariant orDefault(const Record& r, const QString& key, const QVariant& fallback)
{
    const QVariant v = r.value(key);
    return v.isNull() ? fallback : v;
}

QJsonObject bodyObject(const ApiRequest& request)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(ApiServer::readBody(request).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw BadField {};
    return doc.object();
}

bool present(const QJsonValue& v)
{
    return !v.isUndefined() && !v.isNull();
}

// An id sent as a number, taken by its whole part. Not a number, not finite or beyond 64 bits:
// refused, never cast.
qint64 wholeId(const QJsonValue& v)
{
    if (!v.isDouble())
        throw BadField {};
    const QVariant raw = v.toVariant();
    if (raw.typeId() == QMetaType::LongLong)
        return raw.toLongLong();
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        throw BadField {};
    return qint64(d);
}

// An integer exactly as sent ("7", not "7.0").
std::optional<qint64> exactInteger(const QJsonValue& v)
{
    const QVariant raw = v.toVariant();
    if (raw.typeId() == QMetaType::LongLong)
        return raw.toLongLong();
    return std::nullopt;
}

// The raw text of a top-level member's value in a JSON object already known to be valid
// ("7" or "7.0"): the parser hands both over as the same integer, the text tells them apart.
QByteArray rawMember(const QByteArray& json, const QString& key)
{
    QByteArray found;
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
        if (name == key)
            found = json.mid(valueStart, i - valueStart).trimmed();
        ++i; // ',' or the closing brace
    }
    return found;
}

// The line with its own order's table name and number; empty when there is no such line.
Record lineById(qint64 itemId)
{
    return DBHelper::queryOne(
        QStringLiteral("SELECT i.id, i.order_id, i.dish_name, i.status, o.id AS owner_id, "
                       "o.table_name FROM order_items i LEFT JOIN orders o ON o.id = i.order_id "
                       "WHERE i.id = ?"),
        { itemId });
}

QVariant itemEntry(const Record& line)
{
    return JsonObject {
        { QStringLiteral("id"), line.value(QStringLiteral("id")) },
        { QStringLiteral("dish_name"), line.value(QStringLiteral("dish_name")) },
        { QStringLiteral("quantity"), line.value(QStringLiteral("quantity")) },
        { QStringLiteral("remark"), orDefault(line, QStringLiteral("remark"), QString("")) },
        { QStringLiteral("spec_name"), orDefault(line, QStringLiteral("spec_name"), QString("")) },
        { QStringLiteral("status"), orDefault(line, QStringLiteral("status"), QString("")) },
        { QStringLiteral("kitchen_station"),
            orDefault(line, QStringLiteral("kitchen_station"), QString("")) },
        { QStringLiteral("skip_kitchen"), orDefault(line, QStringLiteral("skip_kitchen"), qint64(0)) },
        { QStringLiteral("is_urgent"), orDefault(line, QStringLiteral("is_urgent"), qint64(0)) },
    }
        .toVariant();
}

// ----- GET /api/order/kitchen -----

QCoro::Task<ApiResponse> handleKitchenOrders(ApiRequest)
{
    try {
        QVariantList orders;
        for (const Record& o : DBHelper::getKitchenOrders()) {
            QVariantList items;
            for (const QVariant& line : o.value(QStringLiteral("items")).toList())
                items << itemEntry(line.toMap());
            orders << JsonObject{
                {QStringLiteral("order_id"), o.value(QStringLiteral("id"))},
                {QStringLiteral("order_no"), o.value(QStringLiteral("order_no"))},
                {QStringLiteral("table_name"), o.value(QStringLiteral("table_name"))},
                {QStringLiteral("kitchen_status"), orDefault(o, QStringLiteral("kitchen_status"), kToCook)},
                {QStringLiteral("final_amount"), o.value(QStringLiteral("final_amount"))},
                {QStringLiteral("created_at"), o.value(QStringLiteral("created_at"))},
                {QStringLiteral("items"), items},
            }
                          .toVariant();
        }

        QVariantList recent;
        try {
            for (const Record& r : KitchenRecent::recentlyDone(kRecentSeconds, kRecentLimit))
                recent << JsonObject{
                    {QStringLiteral("item_id"), r.value(QStringLiteral("item_id"))},
                    {QStringLiteral("order_id"), r.value(QStringLiteral("order_id"))},
                    {QStringLiteral("dish_name"), r.value(QStringLiteral("dish_name"))},
                    {QStringLiteral("table_name"), r.value(QStringLiteral("table_name"))},
                    {QStringLiteral("order_no"), r.value(QStringLiteral("order_no"))},
                }
                              .toVariant();
        } catch (const std::exception& e) {
            AppLogger::warning(QStringLiteral("读取最近出餐失败"), {}, QString::fromUtf8(e.what()));
            recent.clear();
        }
        co_return jsonAnswer({ { QStringLiteral("code"), 0 }, { QStringLiteral("data"), orders },
            { QStringLiteral("recently_done"), recent } });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("读取后厨队列失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, kServerError);
    }
}

// ----- PUT /api/order/item-urgent -----

ApiResponse markItemUrgent(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QJsonValue idValue = body.value(QStringLiteral("item_id"));
    if (!present(idValue))
        return ApiServer::errorResponse(QStringLiteral("缺少item_id"), 400);
    const qint64 itemId = wholeId(idValue);

    const Record line = lineById(itemId);
    if (line.isEmpty())
        return ApiServer::errorResponse(kNoDish, 404);
    DBHelper::markOrderItemUrgent(itemId);
    const QVariant name = line.value(QStringLiteral("table_name"));
    StationEvents::instance().announceItemUrgent(itemId,
        JsonObject { { QStringLiteral("item_id"), itemId },
            { QStringLiteral("table_name"), name.isNull() ? QString("") : name.toString() },
            { QStringLiteral("message"), QStringLiteral("催菜") } }
            .toVariant());
    return ApiServer::successResponse(QVariant(), QStringLiteral("已催菜"));
}

QCoro::Task<ApiResponse> handleMarkItemUrgent(ApiRequest request)
{
    try {
        co_return markItemUrgent(request);
    } catch (const BadField&) {
        co_return ApiServer::errorResponse(kServerError, 500);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("催菜失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServer::errorResponse(kServerError, 500);
    }
}

// ----- PUT /api/order/item-done -----

ApiResponse markItemDone(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QJsonValue itemValue = body.value(QStringLiteral("item_id"));
    const QJsonValue orderValue = body.value(QStringLiteral("order_id"));
    if (!present(itemValue))
        return ApiServer::errorResponse(QStringLiteral("缺少item_id"), 400);
    if (!present(orderValue))
        return ApiServer::errorResponse(QStringLiteral("缺少order_id"), 400);
    const qint64 itemId = wholeId(itemValue);
    const qint64 orderId = wholeId(orderValue);

    // The line decides: it must exist, belong to the order named, and not be refunded.
    const Record line = lineById(itemId);
    if (line.isEmpty())
        return ApiServer::errorResponse(kNoDish, 404);
    if (line.value(QStringLiteral("order_id")).isNull()
        || line.value(QStringLiteral("order_id")).toLongLong() != orderId)
        return ApiServer::errorResponse(QStringLiteral("菜品与订单不匹配"), 400);
    if (line.value(QStringLiteral("status")).toString() == kRefunded)
        return ApiServer::errorResponse(QStringLiteral("该菜品已退"), 400);

    {
        DBHelper::Transaction tx;
        DBHelper::markItemDone(itemId, orderId);
        tx.commit();
    }

    const Record order = DBHelper::queryOne(
        QStringLiteral("SELECT table_name, kitchen_status FROM orders WHERE id = ?"), { orderId });
    const QVariant tableName = order.value(QStringLiteral("table_name"));
    const QVariant dishName = line.value(QStringLiteral("dish_name"));
    StationEvents::instance().announceItemDone(itemId, orderId,
        JsonObject { { QStringLiteral("item_id"), itemId }, { QStringLiteral("order_id"), orderId },
            { QStringLiteral("table_name"), tableName.isNull() ? kTakeaway : tableName.toString() },
            { QStringLiteral("dish_name"), dishName.isNull() ? QString("") : dishName.toString() } }
            .toVariant());
    // The order's state as stored: 制作中 until its last dish is out, so stations announce the
    // order once, not once per dish.
    StationEvents::instance().announceKitchenChanged(orderId,
        JsonObject { { QStringLiteral("order_id"), orderId },
            { QStringLiteral("kitchen_status"),
                orDefault(order, QStringLiteral("kitchen_status"), kToCook) } }
            .toVariant());
    return ApiServer::successResponse(QVariant(), QStringLiteral("菜品已出餐"));
}

QCoro::Task<ApiResponse> handleMarkItemDone(ApiRequest request)
{
    try {
        co_return markItemDone(request);
    } catch (const BadField&) {
        co_return ApiServer::errorResponse(kServerError, 500);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("出餐失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServer::errorResponse(kServerError, 500);
    }
}

// ----- PUT /api/order/kitchen-status -----

QString storedKitchenWord(const QString& word)
{
    static const QHash<QString, QString> words {
        { QStringLiteral("pending"), QStringLiteral("待制作") },
        { QStringLiteral("cooking"), QStringLiteral("制作中") },
        { QStringLiteral("preparing"), QStringLiteral("制作中") },
        { QStringLiteral("done"), QStringLiteral("已出餐") },
        { QStringLiteral("ready"), QStringLiteral("已出餐") },
        { QStringLiteral("served"), QStringLiteral("已出餐") },
        { QStringLiteral("cancelled"), QStringLiteral("已退菜") },
    };
    return words.value(word.toLower(), word);
}

ApiResponse updateKitchenStatus(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    std::optional<qint64> orderId;
    if (present(body.value(QStringLiteral("order_id"))))
        orderId = wholeId(body.value(QStringLiteral("order_id")));
    else if (present(body.value(QStringLiteral("order_item_id"))))
        orderId = wholeId(body.value(QStringLiteral("order_item_id")));
    QJsonValue wordValue = body.value(QStringLiteral("kitchen_status"));
    if (!present(wordValue))
        wordValue = body.value(QStringLiteral("status"));
    if (!wordValue.isString())
        throw BadField {};
    std::optional<qint64> version;
    if (present(body.value(QStringLiteral("version")))) {
        version = exactInteger(body.value(QStringLiteral("version")));
        if (!version)
            throw BadField {};
    }

    if (!orderId)
        return ApiServerPrivate::refusal(400, QStringLiteral("缺少order_id"));
    const QString stored = storedKitchenWord(wordValue.toString());
    {
        // The version test and the update are one step: no other writer comes between them.
        DBHelper::Transaction tx;
        const Record order
            = DBHelper::queryOne(QStringLiteral("SELECT id, version FROM orders WHERE id = ?"), { *orderId });
        if (order.isEmpty())
            return ApiServerPrivate::refusal(404, QStringLiteral("订单不存在"));
        if (version && order.value(QStringLiteral("version")).toLongLong() != *version)
            return ApiServerPrivate::refusal(409, QStringLiteral("订单已被其他人操作，请刷新后重试"));
        DBHelper::updateKitchenStatus(*orderId, stored);
        tx.commit();
    }

    AppLogger::business(QStringLiteral("后厨状态更新"),
        QVariantMap { { QStringLiteral("order_id"), *orderId }, { QStringLiteral("status"), stored } });
    StationEvents::instance().announceKitchenChanged(*orderId,
        JsonObject { { QStringLiteral("order_id"), *orderId }, { QStringLiteral("kitchen_status"), stored } }
            .toVariant());
    if (stored == kDone) {
        try {
            DBHelper::addLog(
                std::nullopt, QString(), QStringLiteral("出餐"), QStringLiteral("订单#%1").arg(*orderId));
            const Record order = DBHelper::queryOne(
                QStringLiteral("SELECT table_name FROM orders WHERE id = ?"), { *orderId });
            if (!order.isEmpty()) {
                const QVariant name = order.value(QStringLiteral("table_name"));
                const QString tableName = name.isNull() ? kTakeaway : name.toString();
                NotificationService::instance().notifyKitchenDone(
                    tableName, QStringLiteral("菜品已出餐，请上菜"));
                StationEvents::instance().announceItemDone(0, *orderId,
                    JsonObject { { QStringLiteral("order_id"), *orderId },
                        { QStringLiteral("table_name"), tableName },
                        { QStringLiteral("dish_name"), QString("") },
                        { QStringLiteral("kitchen_status"), kDone } }
                        .toVariant());
            }
        } catch (const std::exception& e) {
            AppLogger::warning(QStringLiteral("出餐通知失败"), {}, QString::fromUtf8(e.what()));
        }
    }
    if (stored == kServed)
        DBHelper::updateOrder(*orderId);
    return jsonAnswer(
        { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), QStringLiteral("状态更新成功") } });
}

QCoro::Task<ApiResponse> handleUpdateKitchenStatus(ApiRequest request)
{
    try {
        co_return updateKitchenStatus(request);
    } catch (const BadField&) {
        co_return ApiServerPrivate::refusal(500, kServerError);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("后厨状态更新失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, kServerError);
    }
}

// ----- PUT /api/dish/available -----

ApiResponse setDishAvailable(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    QString idKey = QStringLiteral("id");
    if (!present(body.value(idKey)))
        idKey = QStringLiteral("dish_id");
    const std::optional<qint64> dishId = exactInteger(body.value(idKey));
    static const QRegularExpression integerText(QStringLiteral("^-?(0|[1-9][0-9]*)$"));
    if (!dishId || !integerText.match(QString::fromLatin1(rawMember(request.body, idKey))).hasMatch())
        throw BadField {};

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
            throw BadField {};
    } else {
        const QJsonValue available = body.value(QStringLiteral("available"));
        if (!available.isBool())
            throw BadField {};
        value = available.toBool() ? 1 : 0;
    }

    if (DBHelper::getDishById(*dishId).isEmpty())
        return ApiServerPrivate::refusal(404, kNoDish);
    DBHelper::setDishAvailable(*dishId, value);
    return jsonAnswer(
        { { QStringLiteral("code"), 0 }, { QStringLiteral("message"), QStringLiteral("设置成功") } });
}

QCoro::Task<ApiResponse> handleSetDishAvailable(ApiRequest request)
{
    try {
        co_return setDishAvailable(request);
    } catch (const BadField&) {
        co_return ApiServerPrivate::refusal(500, kServerError);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("设置菜品状态失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServerPrivate::refusal(500, kServerError);
    }
}

} // namespace

void ApiServer::installKitchenRoutes()
{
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
