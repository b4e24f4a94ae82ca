#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"
#include "core/server/open_input.h"

#include "core/devices/device_settings.h"

#include "core/orders/order_service.h"
#include "core/platform/prefs.h"
#include "core/print/print_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

#include <cmath>
#include <limits>

// Orders from outside ordering platforms and the hardware routes.
//
// The order interface faces the Internet behind one key: it is shut unless the restaurant
// switched it on and set a key, the key is read at each request (a new key acts at once) and
// compared in constant time, and it is never logged. Wrong keys from one address lock it out
// as failed staff logins do. The route reads the platform's order and refuses it whole for one
// bad line: quantities as phones may order them, dishes that are on the menu and switched on,
// a takeaway without a table. The order service names and prices each line from the menu and
// writes the order whole or not at all: the order, its lines and the log entry holding the
// customer's details commit in one transaction.

namespace
{

const QString kParseFailed = QStringLiteral("解析订单失败: ");

// Failed key checks per caller address. Cleared with the route table.
LoginLockout::FailureTable& keyFailures()
{
    static LoginLockout::FailureTable failures;
    return failures;
}

// Unless the interface is on with a key set (403) and the request carries that key (401). An
// address locked out by its wrong keys is refused (429) whatever it sends, and so is a new one
// while the count holds nothing but locked addresses.
std::optional<ApiResponse> checkApiKey(const ApiRequest& request)
{
    const bool enabled = Prefs::getBool(QStringLiteral("ext_openapi_enabled"), false);
    const QString key = Prefs::getString(QStringLiteral("ext_openapi_key"));
    if (!enabled || key.isEmpty())
        return ApiServer::errorResponse(QStringLiteral("开放API未启用"), 403);
    // Junk forwarded addresses share one key, where one caller could lock out every other.
    if (request.forwardedUnreadable)
        return ApiServerPrivate::refusal(400, QStringLiteral("无法识别来源地址"));
    if (LoginLockout::lockedOut(keyFailures(), request.callerKey()))
        return LoginLockout::tooManyAttempts();
    if (!request.hasHeader("X-API-Key")
        || !ApiServer::constantTimeEquals(request.header("X-API-Key"), key.toUtf8())) {
        LoginLockout::recordFailure(keyFailures(), request.callerKey());
        return ApiServer::errorResponse(QStringLiteral("API Key无效"), 401);
    }
    keyFailures().remove(request.callerKey());
    return std::nullopt;
}

// An id taken from a JSON number: its whole part, within the ids the program hands out. Absent
// or null: nullopt. Anything else (text, NaN, a value out of range) is refused naming the field.
std::optional<qint64> wholeNumber(const QJsonValue& v, const QString& field)
{
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    const double d = v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(d))
        throw RefusedError(kParseFailed + field + QStringLiteral("必须为数字"));
    const double whole = std::trunc(d);
    if (std::abs(whole) > double(DbIdRange::kLargestId))
        throw RefusedError(kParseFailed + field + QStringLiteral("超出范围"));
    return qint64(whole);
}

// A value used as text: texts as they are, numbers and flags in their JSON form, lists and
// objects as compact JSON; absent or null gives the fallback.
QString textOf(const QJsonValue& v, const QString& fallback = {})
{
    switch (v.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return fallback;
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (d == std::trunc(d) && std::abs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return fallback;
}

// A text field: absent or null gives the fallback; any other kind than text is refused.
QString textField(const QJsonObject& o, const QString& key, const QString& fallback = {})
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        throw RefusedError(kParseFailed + key + QStringLiteral("必须为文本"));
    return v.toString();
}

// The first of two keys that is present and not null.
QJsonValue firstOf(const QJsonObject& o, const QString& a, const QString& b)
{
    const QJsonValue v = o.value(a);
    return v.isUndefined() || v.isNull() ? o.value(b) : v;
}

ApiResponse createExternalOrder(const ApiRequest& request)
{
    const std::optional<QString> text = ApiValues::utf8Text(request.body);
    if (!text)
        throw RefusedError(kParseFailed + ApiValues::notUtf8Text());
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw RefusedError(kParseFailed + error.errorString());
    OpenInput::refuseControlCharacters(doc);
    if (!doc.isObject())
        throw RefusedError(kParseFailed + QStringLiteral("请求体必须为JSON对象"));
    const QJsonObject body = doc.object();

    OutsideOrderDraft draft;
    // A takeaway has no table: an id of 0 or below names none either, and is not stored.
    const std::optional<qint64> tableId
        = wholeNumber(body.value(QStringLiteral("table_id")), QStringLiteral("table_id"));
    if (tableId && *tableId > 0)
        throw RefusedError(QStringLiteral("外卖订单不能指定桌台"));
    draft.tableName = textField(body, QStringLiteral("table_name"), QStringLiteral("外卖"));
    draft.customerName = textField(body, QStringLiteral("customer_name"), QStringLiteral("外部订单"));
    draft.customerPhone = textField(body, QStringLiteral("customer_phone"));
    draft.remark = textOf(body.value(QStringLiteral("remark")), QStringLiteral("外部订单"));
    const QJsonValue itemsValue = body.value(QStringLiteral("items"));
    if (!itemsValue.isUndefined() && !itemsValue.isNull() && !itemsValue.isArray())
        throw RefusedError(kParseFailed + QStringLiteral("items必须为列表"));
    const QJsonArray items = itemsValue.toArray();
    if (items.isEmpty())
        throw RefusedError(QStringLiteral("订单不能为空"));

    // Every item is judged before anything is looked up, so a bad one refuses the whole order.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items[i].isObject())
            throw RefusedError(kParseFailed + QStringLiteral("items[%1]必须为对象").arg(i));
        const QJsonObject item = items[i].toObject();
        const bool hasDishId = !item.value(QStringLiteral("dish_id")).isUndefined()
            && !item.value(QStringLiteral("dish_id")).isNull();
        OrderLineDraft line;
        line.dishId = wholeNumber(firstOf(item, QStringLiteral("dish_id"), QStringLiteral("menu_item_id")),
            hasDishId ? QStringLiteral("dish_id") : QStringLiteral("menu_item_id"));
        line.dishName = textOf(firstOf(item, QStringLiteral("name"), QStringLiteral("dish_name")));
        line.quantity = OpenInput::wholeQuantity(item.value(QStringLiteral("quantity")));
        OpenInput::checkGuestQuantity(line.quantity);
        line.remark = textOf(item.value(QStringLiteral("remark")));
        line.specName = textOf(item.value(QStringLiteral("spec_name")));
        draft.lines << line;
    }
    // Then every line must name a dish of the menu: the menu sets what the order costs.
    try {
        OrderService::refreshMenu();
    } catch (const AppError& e) {
        throw RefusedError(kParseFailed + e.message());
    }
    // A dish switched off or sold out is refused as phones are refused it, naming the menu's
    // dish: the platform's own name for it may be anything.
    for (const OrderLineDraft& line : std::as_const(draft.lines)) {
        const Record dish = line.dishId ? OrderService::menuDish(*line.dishId) : Record {};
        if (dish.isEmpty())
            throw RefusedError(QStringLiteral("菜品不存在: ") + line.dishName);
        if (dish.value(QStringLiteral("is_available")).toLongLong() != 1)
            throw RefusedError(
                QStringLiteral("菜品不存在或已下架: ") + OrderService::menuDishName(*line.dishId, dish));
        if (dish.value(QStringLiteral("is_sold_out")).toLongLong() == 1)
            throw RefusedError(
                QStringLiteral("菜品已售罄: ") + OrderService::menuDishName(*line.dishId, dish));
    }

    const auto [orderId, total] = OrderService::placeOutsideOrder(draft);
    return ApiServer::successResponse(JsonObject { { QStringLiteral("order_id"), orderId },
        { QStringLiteral("status"), QStringLiteral("received") }, { QStringLiteral("total_amount"), total },
        { QStringLiteral("message"), QStringLiteral("订单已创建") } }
                                          .toVariant());
}

QCoro::Task<ApiResponse> handleExternalOrder(ApiRequest request)
{
    // The key is judged before the body is looked at.
    if (auto refused = checkApiKey(request))
        co_return *refused;
    co_return createExternalOrder(request);
}

QCoro::Task<ApiResponse> handleExternalOrderStatus(ApiRequest request)
{
    if (auto refused = checkApiKey(request))
        co_return *refused;
    if (!request.hasQuery(QStringLiteral("order_id")))
        co_return ApiServer::errorResponse(QStringLiteral("缺少order_id参数"), 400);
    co_return ApiServer::successResponse(
        JsonObject { { QStringLiteral("order_id"), request.queryValue(QStringLiteral("order_id")) },
            { QStringLiteral("status"), QStringLiteral("unknown") },
            { QStringLiteral("message"), QStringLiteral("接口预留，待对接") } }
            .toVariant());
}

// Read through the device settings' table (the hardware screen's types and defaults), as stored.
QCoro::Task<ApiResponse> handleGetHardwareStatus(ApiRequest)
{
    const auto flag = [](const char* key, bool) {
        return DeviceSettings::read(QString::fromLatin1(key), false).toBool();
    };
    const auto text = [](const char* key, const QString&) {
        return DeviceSettings::read(QString::fromLatin1(key), false).toString();
    };
    const JsonObject data {
        { QStringLiteral("printer"),
            JsonObject { { QStringLiteral("enabled"), flag("hw_printer_enabled", true) },
                { QStringLiteral("connected"), PrintService::instance().isConnected() },
                { QStringLiteral("type"), text("hw_printer_conn", QStringLiteral("usb")) },
                { QStringLiteral("paper_width"),
                    DeviceSettings::read(QStringLiteral("hw_paper_width"), false).toInt() } }
                .toVariant() },
        { QStringLiteral("cloud_printer"),
            JsonObject { { QStringLiteral("enabled"), flag("hw_cloud_printer_enabled", false) },
                { QStringLiteral("type"), text("hw_cloud_printer_type", QStringLiteral("飞鹅")) } }
                .toVariant() },
        { QStringLiteral("scanner"),
            JsonObject { { QStringLiteral("enabled"), flag("hw_scanner_enabled", false) },
                { QStringLiteral("mode"), text("hw_scanner_mode", QStringLiteral("usb")) } }
                .toVariant() },
        { QStringLiteral("secondary_display"),
            JsonObject { { QStringLiteral("enabled"), flag("hw_secondary_display", false) },
                { QStringLiteral("mode"), text("hw_display_mode", QStringLiteral("结账展示")) } }
                .toVariant() },
        { QStringLiteral("cash_drawer"),
            JsonObject { { QStringLiteral("enabled"), flag("hw_cash_drawer_enabled", false) },
                { QStringLiteral("port"), text("hw_cash_drawer_port", QStringLiteral("/dev/ttyS0")) } }
                .toVariant() },
        { QStringLiteral("card_reader"),
            JsonObject { { QStringLiteral("enabled"), flag("hw_card_reader_enabled", false) },
                { QStringLiteral("type"), text("hw_card_reader_type", QStringLiteral("串口")) } }
                .toVariant() },
    };
    co_return ApiServer::successResponse(data.toVariant());
}

QCoro::Task<ApiResponse> handleGetPrinterList(ApiRequest)
{
    co_return ApiServer::successResponse(JsonObject { { QStringLiteral("printers"), QVariantList {} },
        { QStringLiteral("message"),
            QStringLiteral("接口预留") } }.toVariant());
}

// No drawer is opened and the body is not read.
QCoro::Task<ApiResponse> handleOpenCashDrawer(ApiRequest)
{
    co_return ApiServer::successResponse(JsonObject { { QStringLiteral("status"), QStringLiteral("ok") },
        { QStringLiteral("message"), QStringLiteral("钱箱指令已发送(接口预留)") } }
                                             .toVariant());
}

} // namespace

void ApiServer::installExternalRoutes()
{
    // A new route table starts a new count of wrong keys.
    keyFailures().clear();
    addRoutes({
        { "POST", "/api/external/order", handleExternalOrder, Body::Json,
            Failure::envelope(
                QStringLiteral("外部订单处理失败"), kParseFailed + Failure::internalError(), 400) },
        { "GET", "/api/external/order/status", handleExternalOrderStatus },
        { "GET", "/api/hardware/printers", handleGetPrinterList },
        // The body is not read, so no content type is asked for.
        { "POST", "/api/hardware/cash-drawer", handleOpenCashDrawer, Body::Any },
        { "GET", "/api/hardware/status", handleGetHardwareStatus },
    });
}
