#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"

#include "core/kitchen/kitchen_status.h"
#include "core/orders/order_status.h"
#include "core/orders/payment_service.h"
#include "core/platform/app_paths.h"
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
// The routes read the request and answer; PaymentService checks, writes and logs, as it does
// for the data client's local road. The handlers do not catch: the pipeline answers a refusal,
// and any other failure with the route's failure answer; only the callback, which answers the
// provider in its own form, catches its failures itself. The callback is outside input: it
// changes an order only when its body is signed with the station's key.

namespace
{

using namespace ApiValues;

const QString kNotConfigured = QStringLiteral("接口预留，需配置支付商户信息后使用");
const QString kCallbackSecretFile = QStringLiteral("payment_callback_secret.txt");

QJsonObject bodyObject(const ApiRequest& request)
{
    return ApiServer::readObject(request);
}

bool absent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

// An id (a whole number the program could have handed out), or nullopt when absent; anything else is a wrong
// type.
std::optional<qint64> optionalId(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (const std::optional<qint64> id = wholeNumber(v))
        return id;
    throw RefusedError::badInput(key);
}

QString optionalString(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return {};
    if (!v.isString())
        throw RefusedError::badInput(key);
    return v.toString();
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
    PaymentRequest pay;
    pay.method = word;
    pay.version = optionalId(body, QStringLiteral("version"));
    if (absent(body.value(QStringLiteral("order_id"))))
        throw RefusedError(QStringLiteral("缺少order_id"));
    pay.orderId = *optionalId(body, QStringLiteral("order_id"));
    // A member id sent as text or a fraction names no member.
    const QJsonValue memberValue = body.value(QStringLiteral("member_id"));
    pay.memberNamed = !absent(memberValue);
    pay.memberId = pay.memberNamed ? wholeNumber(memberValue) : std::nullopt;

    // Fields of the wrong type fail the request, yet only after the payment's own refusals.
    const QJsonValue employeeId = body.value(QStringLiteral("employee_id"));
    const QJsonValue employeeName = body.value(QStringLiteral("employee_name"));
    QString wrongType;
    if (pay.memberNamed && !pay.memberId
        && !PaymentService::isMemberMethod(PaymentService::storedMethod(word)))
        wrongType = QStringLiteral("member_id");
    else if (!absent(employeeId) && !wholeNumber(employeeId))
        wrongType = QStringLiteral("employee_id");
    else if (!absent(employeeName) && !employeeName.isString())
        wrongType = QStringLiteral("employee_name");
    if (!wrongType.isEmpty()) {
        PaymentService::checkPayment(pay);
        throw RefusedError::badInput(wrongType);
    }
    pay.employeeId = optionalId(body, QStringLiteral("employee_id"));
    pay.employeeName = optionalString(body, QStringLiteral("employee_name"));

    PaymentService::pay(pay);
    const JsonObject data { { QStringLiteral("order_id"), pay.orderId },
        { QStringLiteral("payment_method"), word }, { QStringLiteral("status"), OrderStatus::Paid } };
    return ApiServer::successResponse(data.toVariant());
}

QCoro::Task<ApiResponse> handlePayOrder(ApiRequest request)
{
    co_return payOrder(request);
}

// ----- refund -----

// A value "used as text": absent or null gives the fallback.
QString textOr(const QJsonObject& o, const QString& key, const QString& fallback)
{
    const QJsonValue v = o.value(key);
    return absent(v) ? fallback : textForm(v, key);
}

ApiResponse refundItem(const ApiRequest& request)
{
    if (!ApiServer::checkContentType(request))
        return ApiServer::errorResponse(QStringLiteral("Content-Type必须为application/json"), 415);
    const QJsonObject body = bodyObject(request);

    RefundRequest refund;
    refund.itemId = optionalId(body, QStringLiteral("item_id"));
    if (!refund.itemId)
        refund.itemId = optionalId(body, QStringLiteral("order_item_id"));
    refund.orderId = optionalId(body, QStringLiteral("order_id"));
    const QJsonValue dishValue = body.value(QStringLiteral("dish_name"));
    refund.reason = textOr(body, QStringLiteral("reason"), QStringLiteral("未说明"));
    refund.operatorName = textOr(body, QStringLiteral("operator"), QStringLiteral("管理员"));
    refund.operatorId = wholeNumber(body.value(QStringLiteral("employee_id")));
    // Sent by the order detail screen of a client station: kept as that screen keeps it locally.
    const QJsonValue cancelValue = body.value(QStringLiteral("cancel_reason"));
    if (!absent(cancelValue))
        refund.cancelReason = textForm(cancelValue, QStringLiteral("cancel_reason"));
    if (!refund.itemId && refund.orderId && !absent(dishValue))
        refund.dishName = textForm(dishValue, QStringLiteral("dish_name"));

    const PaymentService::Refunded done = PaymentService::refundLine(refund);
    const JsonObject data { { QStringLiteral("item_id"), done.itemId },
        { QStringLiteral("status"), KitchenStatus::Refunded },
        { QStringLiteral("refund_amount"), done.refundAmount } };
    return ApiServer::successResponse(data.toVariant());
}

QCoro::Task<ApiResponse> handleRefundOrderItem(ApiRequest request)
{
    co_return refundItem(request);
}

// What a refund of the line would give back, for the refund dialog of a client station.
QCoro::Task<ApiResponse> handleRefundAmount(ApiRequest request)
{
    const QString key = QStringLiteral("item_id");
    if (!request.hasQuery(key))
        throw RefusedError(QStringLiteral("缺少item_id"));
    const std::optional<qint64> itemId = canonicalId(request.queryValue(key));
    if (!itemId)
        throw RefusedError(QStringLiteral("参数错误: item_id"));
    const JsonObject data { { key, *itemId },
        { QStringLiteral("refund_amount"), PaymentService::refundAmount(*itemId) } };
    co_return ApiServer::successResponse(data.toVariant());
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
    auto provider = PaymentService::Provider::Alipay;
    if (request.header("Content-Type").toLower().contains("json")) {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        if (doc.isObject()) {
            const QJsonObject o = doc.object();
            orderNo = textForm(o.value(QStringLiteral("out_trade_no")), QStringLiteral("out_trade_no"));
            const QJsonValue state = o.contains(QStringLiteral("trade_state"))
                ? o.value(QStringLiteral("trade_state"))
                : o.value(QStringLiteral("trade_status"));
            tradeState = textForm(state, QStringLiteral("trade_state"));
            if (o.contains(QStringLiteral("trade_state")))
                provider = PaymentService::Provider::WeChat;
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

    // The provider is answered in its own form, a failure too ("FAIL", HTTP 200), which no
    // failure answer of the pipeline gives: both catches here stay.
    try {
        switch (PaymentService::markPaidByProvider(orderNo, tradeState, amount, provider)) {
        case PaymentService::ProviderOutcome::UnknownOrder:
            return callbackAnswer(QStringLiteral("FAIL"), QStringLiteral("订单不存在"));
        case PaymentService::ProviderOutcome::AmountMismatch:
            return callbackAnswer(QStringLiteral("FAIL"), QStringLiteral("金额不匹配"));
        case PaymentService::ProviderOutcome::AlreadyPaid:
        case PaymentService::ProviderOutcome::Paid:
            break;
        }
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
    // Payment terminals already read this route's one text for a body it cannot take.
    const RefusedError unreadable(QStringLiteral("请求异常: "));
    QJsonObject body;
    try {
        body = bodyObject(request);
    } catch (const RefusedError&) {
        throw unreadable;
    }
    const QJsonValue code = body.value(QStringLiteral("auth_code"));
    const QJsonValue amountValue = body.value(QStringLiteral("amount"));
    const QJsonValue channelValue = body.value(QStringLiteral("channel"));
    if ((!code.isUndefined() && !code.isString()) || (!amountValue.isUndefined() && !amountValue.isDouble())
        || (!channelValue.isUndefined() && !channelValue.isString()))
        throw unreadable;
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
        throw RefusedError(QStringLiteral("订单ID格式无效"));
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw RefusedError(QStringLiteral("请求体不是JSON对象"));
    const PaymentService::FieldsWritten written
        = PaymentService::writeFields(*id, doc.object().toVariantMap());
    JsonObject data { { QStringLiteral("id"), *id } };
    // A completion says whether it freed the table, so that the client station need not judge
    // the table itself across requests.
    if (written.tableFreed)
        data.add(QStringLiteral("table_freed"), *written.tableFreed);
    return ApiServer::successResponse(data.toVariant());
}

QCoro::Task<ApiResponse> handleUpdateOrder(ApiRequest request)
{
    co_return updateOrder(request);
}

} // namespace

void ApiServer::installPaymentRoutes()
{
    addRoutes({
        // Payments and refunds that come together share one durable commit, each answered
        // after it: one flush each would hold the desk behind the disk.
        { "PUT", "/api/order/pay", handlePayOrder, Body::Json,
            Failure::envelope(QStringLiteral("订单支付失败")), 0, Commit::Grouped },
        { "POST", "/api/order/refund", handleRefundOrderItem, Body::Json,
            Failure::envelope(QStringLiteral("退菜失败")), 0, Commit::Grouped },
        { "GET", "/api/order/refund-amount", handleRefundAmount, Body::Any,
            Failure::envelope(QStringLiteral("读取退款金额失败")) },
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
