#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMessageAuthenticationCode>

#include <cmath>

// Payment, refund, the payment callback, the order update of client stations, and the two
// placeholders of a provider connection (scan-pay, pay QR).
//
// Every route here moves money. Checks answer before anything is written; what a route writes
// commits in one transaction, so a charge or a refund is booked once and whole. The callback is
// outside input: it changes an order only when its body is signed with the station's key.

namespace
{

using namespace ApiValues;

const QString kServerError = QStringLiteral("服务器内部错误");
const QString kPaid = QStringLiteral("已支付");
const QString kRefunded = QStringLiteral("已退菜");
const QString kAlreadyPaid = QStringLiteral("订单已支付，不能重复支付");
const QString kNeedMember = QStringLiteral("会员余额支付需指定member_id");
const QString kNoMember = QStringLiteral("会员不存在");
const QString kLowBalance = QStringLiteral("会员余额不足");
const QString kNotConfigured = QStringLiteral("接口预留，需配置支付商户信息后使用");
const QString kCallbackSecretFile = QStringLiteral("payment_callback_secret.txt");

struct Refusal {
    int status;
    QString message;
};

QJsonObject bodyObject(const ApiRequest& request)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(ApiServer::readBody(request).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw AppError(QStringLiteral("请求体不是JSON对象"));
    return doc.object();
}

bool absent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

// A whole number within 64 bits, or nullopt when absent; anything else is a wrong type.
std::optional<qint64> optionalId(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (const std::optional<qint64> id = wholeInt64(v))
        return id;
    throw AppError(key + QStringLiteral("必须为整数"));
}

QString optionalString(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return {};
    if (!v.isString())
        throw AppError(key + QStringLiteral("必须为文本"));
    return v.toString();
}

bool isMemberMethod(const QString& method)
{
    return method == QStringLiteral("会员") || method == QStringLiteral("会员余额");
}

QString storedMethod(const QString& word)
{
    if (word == QStringLiteral("cash"))
        return QStringLiteral("现金");
    if (word == QStringLiteral("wechat"))
        return QStringLiteral("微信");
    if (word == QStringLiteral("alipay"))
        return QStringLiteral("支付宝");
    return word;
}

Record orderRow(qint64 id)
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { id });
}

double amountOf(const Record& r, const QString& key)
{
    return r.value(key).isNull() ? 0.0 : r.value(key).toDouble();
}

// ----- pay -----

ApiResponse payOrder(const ApiRequest& request)
{
    if (!ApiServer::checkContentType(request))
        return ApiServer::errorResponse(QStringLiteral("Content-Type必须为application/json"), 415);
    const QJsonObject body = bodyObject(request);

    QString word = optionalString(body, QStringLiteral("payment_method"));
    if (word.isEmpty())
        word = optionalString(body, QStringLiteral("method"));
    if (word.isEmpty())
        word = QStringLiteral("现金");
    const QString method = storedMethod(word);
    const std::optional<qint64> version = optionalId(body, QStringLiteral("version"));

    if (absent(body.value(QStringLiteral("order_id"))))
        throw Refusal { 400, QStringLiteral("缺少order_id") };
    const qint64 orderId = *optionalId(body, QStringLiteral("order_id"));
    const Record order = orderRow(orderId);
    if (order.isEmpty())
        throw Refusal { 404, QStringLiteral("订单不存在") };
    if (order.value(QStringLiteral("payment_status")).toString() == kPaid)
        throw Refusal { 400, kAlreadyPaid };
    if (version && *version != order.value(QStringLiteral("version")).toLongLong())
        throw Refusal { 409, QStringLiteral("订单已被其他人操作，请刷新后重试") };

    // A member id sent as text or a fraction names no member.
    const QJsonValue memberValue = body.value(QStringLiteral("member_id"));
    const std::optional<qint64> memberId = absent(memberValue) ? std::nullopt : wholeInt64(memberValue);
    const double due = amountOf(order, QStringLiteral("final_amount"));
    if (isMemberMethod(method)) {
        if (absent(memberValue))
            throw Refusal { 400, kNeedMember };
        const Record member = memberId
            ? DBHelper::queryOne(QStringLiteral("SELECT balance FROM members WHERE id = ?"), { *memberId })
            : Record();
        if (member.isEmpty())
            throw Refusal { 400, kNoMember };
        if (fenOf(amountOf(member, QStringLiteral("balance"))) < fenOf(due))
            throw Refusal { 400, kLowBalance };
    } else if (!absent(memberValue) && !memberId) {
        throw AppError(QStringLiteral("member_id必须为整数"));
    }
    const std::optional<qint64> employeeId = optionalId(body, QStringLiteral("employee_id"));
    const QString employeeName = optionalString(body, QStringLiteral("employee_name"));

    // The payment, its log entry and its cash-book income stand or fall together.
    DBHelper::Transaction tx;
    qint64 changed = 0;
    try {
        changed = DBHelper::payOrder(orderId, method, memberId);
    } catch (const AppError& e) {
        const QString text = QString::fromUtf8(e.what());
        if (text == kNeedMember || text == kNoMember || text == kLowBalance)
            throw Refusal { 400, text };
        throw;
    }
    if (changed == 0) // paid by another request since the checks
        throw Refusal { 400, kAlreadyPaid };
    DBHelper::addLog(employeeId, employeeName, QStringLiteral("结账"),
        QStringLiteral("订单#%1 %2 ¥%3").arg(orderId).arg(method, decimalText(due)));
    const Record paid = orderRow(orderId);
    DBHelper::createCashRecord({ { QStringLiteral("type"), QStringLiteral("收入") },
        { QStringLiteral("amount"), amountOf(paid, QStringLiteral("final_amount")) },
        { QStringLiteral("category"), QStringLiteral("订单收款") },
        { QStringLiteral("related_order_id"), orderId }, { QStringLiteral("payment_method"), method },
        { QStringLiteral("operator_name"), QStringLiteral("管理员") },
        { QStringLiteral("remark"),
            QStringLiteral("订单%1收款").arg(paid.value(QStringLiteral("order_no")).toString()) } });
    tx.commit();
    AppLogger::business(QStringLiteral("订单支付"),
        QVariantMap { { QStringLiteral("order_id"), orderId }, { QStringLiteral("method"), method } });
    const JsonObject data { { QStringLiteral("order_id"), orderId },
        { QStringLiteral("payment_method"), word }, { QStringLiteral("status"), kPaid } };
    return ApiServer::successResponse(data.toVariant());
}

QCoro::Task<ApiResponse> handlePayOrder(ApiRequest request)
{
    try {
        co_return payOrder(request);
    } catch (const Refusal& r) {
        co_return ApiServer::errorResponse(r.message, r.status);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("订单支付失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServer::errorResponse(kServerError, 500);
    }
}

// ----- refund -----

// A value "used as text": absent or null gives the fallback.
QString textOr(const QJsonObject& o, const QString& key, const QString& fallback)
{
    const QJsonValue v = o.value(key);
    return absent(v) ? fallback : textForm(v);
}

ApiResponse refundItem(const ApiRequest& request)
{
    if (!ApiServer::checkContentType(request))
        return ApiServer::errorResponse(QStringLiteral("Content-Type必须为application/json"), 415);
    const QJsonObject body = bodyObject(request);

    std::optional<qint64> itemId = optionalId(body, QStringLiteral("item_id"));
    if (!itemId)
        itemId = optionalId(body, QStringLiteral("order_item_id"));
    const std::optional<qint64> orderId = optionalId(body, QStringLiteral("order_id"));
    const QJsonValue dishValue = body.value(QStringLiteral("dish_name"));
    const QString reason = textOr(body, QStringLiteral("reason"), QStringLiteral("未说明"));
    const QString operatorName = textOr(body, QStringLiteral("operator"), QStringLiteral("管理员"));

    DBHelper::Transaction tx;
    if (!itemId && orderId && !absent(dishValue)) {
        const QVariant id = DBHelper::scalar(
            QStringLiteral("SELECT id FROM order_items WHERE order_id = ? AND dish_name = ? "
                           "AND COALESCE(status, '') <> ? ORDER BY id LIMIT 1"),
            { *orderId, textForm(dishValue), kRefunded });
        if (!id.isNull())
            itemId = id.toLongLong();
    }
    if (!itemId)
        throw Refusal { 400, QStringLiteral("缺少item_id或order_item_id") };

    const Record line
        = DBHelper::queryOne(QStringLiteral("SELECT * FROM order_items WHERE id = ?"), { *itemId });
    if (line.isEmpty())
        throw AppError(QStringLiteral("订单明细不存在"));
    const qint64 lineOrder = line.value(QStringLiteral("order_id")).toLongLong();
    // Recalculating another order would rewrite its final amount without its rounding.
    if (orderId && *orderId != lineOrder)
        throw Refusal { 400, QStringLiteral("菜品与订单不匹配") };
    if (line.value(QStringLiteral("status")).toString() == kRefunded)
        throw Refusal { 400, QStringLiteral("该菜品已退") };

    DBHelper::refundOrderItem(*itemId, reason, operatorName);
    if (orderId)
        DBHelper::recalcOrderTotal(*orderId);
    tx.commit();
    AppLogger::business(QStringLiteral("退菜"),
        QVariantMap { { QStringLiteral("order_id"), lineOrder }, { QStringLiteral("item_id"), *itemId },
            { QStringLiteral("dish"), line.value(QStringLiteral("dish_name")) },
            { QStringLiteral("reason"), reason } });
    const JsonObject data { { QStringLiteral("item_id"), *itemId }, { QStringLiteral("status"), kRefunded } };
    return ApiServer::successResponse(data.toVariant());
}

QCoro::Task<ApiResponse> handleRefundOrderItem(ApiRequest request)
{
    try {
        co_return refundItem(request);
    } catch (const Refusal& r) {
        co_return ApiServer::errorResponse(r.message, r.status);
    } catch (const std::exception&) {
        co_return ApiServer::errorResponse(kServerError, 500);
    }
}

// ----- payment callback -----

// The callback's JSON answers carry no content type of their own.
ApiResponse callbackAnswer(const QString& code, const QString& message)
{
    ApiResponse r;
    r.body = JsonObject { { QStringLiteral("code"), code }, { QStringLiteral("message"), message } }.toJson();
    return r;
}

ApiResponse callbackFail()
{
    ApiResponse r;
    r.body = QByteArrayLiteral("FAIL");
    return r;
}

// The key shared with the payment provider: config/payment_callback_secret.txt, trimmed, read at
// each notification and kept readable by its owner only. Empty when missing or blank.
QByteArray callbackSecret()
{
    QFile f(AppPaths::configDir() + QLatin1Char('/') + kCallbackSecretFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = f.readAll().trimmed();
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser);
    if (!key.isEmpty() && (f.permissions() & others) != QFileDevice::Permissions()
        && !f.setPermissions(ownerOnly))
        AppLogger::warning(QStringLiteral("Cannot restrict payment callback secret file"),
            { { QStringLiteral("path"), QStringLiteral("config/") + kCallbackSecretFile } });
    return key;
}

// Proved to come from the provider (lower-case hex HMAC-SHA256 of the raw body under the shared
// key in X-Payment-Signature) and reporting a successful trade. Without a key nothing is proved.
bool callbackVerified(const ApiRequest& request, const QString& tradeState)
{
    static const QStringList successStates { QStringLiteral("SUCCESS"), QStringLiteral("TRADE_SUCCESS"),
        QStringLiteral("TRADE_FINISHED") };
    const QByteArray key = callbackSecret();
    if (key.isEmpty())
        return false;
    const QByteArray signature = request.header("X-Payment-Signature");
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(QString::fromLatin1(signature)).hasMatch())
        return false;
    const QByteArray expected
        = QMessageAuthenticationCode::hash(request.body, key, QCryptographicHash::Sha256).toHex();
    return ApiServer::constantTimeEquals(signature, expected) && successStates.contains(tradeState);
}

ApiResponse paymentCallback(const ApiRequest& request)
{
    if (ApiServer::readBody(request).isEmpty())
        return callbackAnswer(QStringLiteral("FAIL"), QStringLiteral("空回调体"));

    QString orderNo;
    QString tradeState;
    std::optional<double> amount;
    if (request.header("Content-Type").toLower().contains("json")) {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        if (doc.isObject()) {
            const QJsonObject o = doc.object();
            orderNo = textForm(o.value(QStringLiteral("out_trade_no")));
            const QJsonValue state = o.contains(QStringLiteral("trade_state"))
                ? o.value(QStringLiteral("trade_state"))
                : o.value(QStringLiteral("trade_status"));
            tradeState = textForm(state);
            const QJsonValue fee = o.contains(QStringLiteral("total_fee"))
                ? o.value(QStringLiteral("total_fee"))
                : o.value(QStringLiteral("total_amount"));
            if (fee.isDouble())
                amount = fee.toDouble();
        }
    }
    if (orderNo.isEmpty()) {
        AppLogger::warning(QStringLiteral("支付回调: 缺少 orderId"));
        return callbackAnswer(QStringLiteral("FAIL"), QStringLiteral("缺少订单号"));
    }
    if (!callbackVerified(request, tradeState) || (amount && !std::isfinite(*amount))) {
        AppLogger::warning(QStringLiteral("支付回调: 验证未通过"));
        return callbackFail();
    }

    try {
        const Record order = DBHelper::queryOne(
            QStringLiteral("SELECT * FROM orders WHERE order_no = ? ORDER BY id LIMIT 1"), { orderNo });
        if (order.isEmpty()) {
            AppLogger::warning(QStringLiteral("支付回调: 订单不存在 orderId=") + orderNo);
            return callbackAnswer(QStringLiteral("FAIL"), QStringLiteral("订单不存在"));
        }
        if (order.value(QStringLiteral("payment_status")).toString() == kPaid) {
            AppLogger::info(QStringLiteral("支付回调: 订单已支付（幂等）orderId=") + orderNo);
            return callbackAnswer(QStringLiteral("SUCCESS"), QStringLiteral("OK"));
        }
        if (amount) {
            const QVariant finalAmount = order.value(QStringLiteral("final_amount"));
            const QVariant total = order.value(QStringLiteral("total_amount"));
            const double expected = !finalAmount.isNull() ? finalAmount.toDouble()
                : !total.isNull()                         ? total.toDouble()
                                                          : 0.0;
            // Whole fen, one fen either way allowed.
            if (std::abs(fenOf(*amount) - fenOf(expected)) > 1) {
                AppLogger::warning(QStringLiteral("支付回调: 金额不匹配 orderId=%1, expected=%2, got=%3")
                                       .arg(orderNo, decimalText(expected), decimalText(*amount)));
                return callbackAnswer(QStringLiteral("FAIL"), QStringLiteral("金额不匹配"));
            }
        }
        // Only that order, and only while it is unpaid.
        DBHelper::exec(
            QStringLiteral("UPDATE orders SET payment_status = ?, order_status = '已完成', paid_at = ? "
                           "WHERE id = ? AND COALESCE(payment_status, '') <> ?"),
            { kPaid, Clock::nowIso(), order.value(QStringLiteral("id")), kPaid });
        AppLogger::info(
            QStringLiteral("支付回调: 订单支付成功 orderId=%1, status=%2, amount=%3")
                .arg(orderNo, tradeState, amount ? decimalText(*amount) : QStringLiteral("null")));
        return callbackAnswer(QStringLiteral("SUCCESS"), QStringLiteral("OK"));
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("支付回调处理异常"), {}, QString::fromUtf8(e.what()));
        return callbackFail();
    }
}

QCoro::Task<ApiResponse> handlePaymentCallback(ApiRequest request)
{
    try {
        co_return paymentCallback(request);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("支付回调外层异常"), {}, QString::fromUtf8(e.what()));
        co_return callbackFail();
    }
}

// ----- provider placeholders -----

QCoro::Task<ApiResponse> handleScanPay(ApiRequest request)
{
    if (!ApiServer::checkContentType(request))
        co_return ApiServer::errorResponse(QStringLiteral("Content-Type必须为application/json"), 415);
    try {
        const QJsonObject body = bodyObject(request);
        const QJsonValue code = body.value(QStringLiteral("auth_code"));
        const QJsonValue amountValue = body.value(QStringLiteral("amount"));
        const QJsonValue channelValue = body.value(QStringLiteral("channel"));
        if ((!code.isUndefined() && !code.isString())
            || (!amountValue.isUndefined() && !amountValue.isDouble())
            || (!channelValue.isUndefined() && !channelValue.isString()))
            throw AppError(QStringLiteral("字段类型错误"));
        const QString authCode = code.toString();
        const double amount = amountValue.toDouble(0.0);
        const QString channel = channelValue.isUndefined() ? QStringLiteral("auto") : channelValue.toString();
        if (authCode.isEmpty())
            co_return ApiServer::errorResponse(QStringLiteral("缺少付款码"), 400);
        if (!(amount > 0))
            co_return ApiServer::errorResponse(QStringLiteral("金额无效"), 400);
        const JsonObject data { { QStringLiteral("trade_id"), QString("") },
            { QStringLiteral("auth_code"), authCode }, { QStringLiteral("amount"), amount },
            { QStringLiteral("channel"), channel }, { QStringLiteral("status"), QStringLiteral("pending") },
            { QStringLiteral("message"), kNotConfigured } };
        co_return ApiServer::successResponse(data.toVariant());
    } catch (const std::exception&) {
        co_return ApiServer::errorResponse(QStringLiteral("请求异常: "), 400);
    }
}

QCoro::Task<ApiResponse> handleGetPayQrcode(ApiRequest request)
{
    const QVariant amount = request.hasQuery(QStringLiteral("amount"))
        ? QVariant(request.queryValue(QStringLiteral("amount")))
        : QVariant();
    const QString method = request.queryValue(QStringLiteral("method"), QStringLiteral("wechat"));
    const JsonObject data { { QStringLiteral("qrcode_url"), QString("") },
        { QStringLiteral("amount"), amount }, { QStringLiteral("method"), method },
        { QStringLiteral("message"), kNotConfigured } };
    co_return ApiServer::successResponse(data.toVariant());
}

// ----- order update (client stations) -----

ApiResponse updateOrder(const ApiRequest& request)
{
    const std::optional<qint64> id = canonicalId(request.param(QStringLiteral("id")));
    if (!id)
        throw Refusal { 400, QStringLiteral("订单ID格式无效") };
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw Refusal { 400, QStringLiteral("请求体不是JSON对象") };
    const QJsonObject body = doc.object();
    if (body.isEmpty())
        throw Refusal { 400, QStringLiteral("缺少要更新的字段") };

    Record fields;
    bool statusChange = false;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        if (key == QStringLiteral("order_status")) {
            static const QStringList states { QStringLiteral("进行中"), QStringLiteral("已完成"),
                QStringLiteral("已取消") };
            if (!v.isString() || !states.contains(v.toString()))
                throw Refusal { 400, QStringLiteral("字段值无效: ") + key };
            statusChange = true;
            fields.insert(key, v.toString());
        } else if (key == QStringLiteral("discount_type")) {
            if (!v.isString())
                throw Refusal { 400, QStringLiteral("字段值无效: ") + key };
            fields.insert(key, v.toString());
        } else if (key == QStringLiteral("discount_amount") || key == QStringLiteral("rounding_amount")
            || key == QStringLiteral("final_amount")) {
            const bool signedField = key == QStringLiteral("rounding_amount");
            if (!v.isDouble() || !std::isfinite(v.toDouble()) || (!signedField && v.toDouble() < 0))
                throw Refusal { 400, QStringLiteral("字段值无效: ") + key };
            fields.insert(key, v.toDouble());
        } else {
            throw Refusal { 400, QStringLiteral("不支持的字段: ") + key };
        }
    }

    DBHelper::Transaction tx;
    if (orderRow(*id).isEmpty())
        throw Refusal { 404, QStringLiteral("订单不存在") };
    DBHelper::updateOrderFields(*id, fields);
    if (statusChange)
        DBHelper::exec(
            QStringLiteral("UPDATE orders SET version = COALESCE(version, 0) + 1 WHERE id = ?"), { *id });
    tx.commit();
    return ApiServer::successResponse(JsonObject { { QStringLiteral("id"), *id } }.toVariant());
}

QCoro::Task<ApiResponse> handleUpdateOrder(ApiRequest request)
{
    try {
        co_return updateOrder(request);
    } catch (const Refusal& r) {
        co_return ApiServer::errorResponse(r.message, r.status);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("更新订单失败"), {}, QString::fromUtf8(e.what()));
        co_return ApiServer::errorResponse(kServerError, 500);
    }
}

} // namespace

void ApiServer::installPaymentRoutes()
{
    addRoutes({
        { "PUT", "/api/order/pay", handlePayOrder, Body::Json,
            Failure::envelope(QStringLiteral("订单支付失败")) },
        { "POST", "/api/order/refund", handleRefundOrderItem, Body::Json,
            Failure::envelope(QStringLiteral("退菜失败")) },
        // The provider's callback answers in the provider's own form, failures too.
        { "POST", "/api/payment/callback", handlePaymentCallback },
        { "GET", "/api/payment/qrcode", handleGetPayQrcode },
        { "POST", "/api/payment/scan-pay", handleScanPay, Body::Json,
            Failure::envelope(QStringLiteral("扫码支付失败"), QStringLiteral("请求异常: "), 400) },
        // Declared after every literal PUT path under /api/order/ (the group comes last).
        { "PUT", "/api/order/<id>", handleUpdateOrder, Body::Json,
            Failure::envelope(QStringLiteral("更新订单失败")) },
    });
}
