/*
 * Answers the health, admin login, internal token and rate-limit routes that installCoreRoutes
 * registers at the end. Login is the only handler here that makes a token: it counts the attempt,
 * reads the body, compares the secret, then issues or reuses the token in the shared
 * ApiServerPrivate::s() state. The internal token route hands that same token back to a local
 * caller who already holds it. The handlers change shared state without a co_await in between, so
 * no other coroutine on the same thread runs midway.
 */
#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"

#include "core/client/admin_secret.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

// Health, admin login, the internal token and the rate-limit statistics.

namespace
{
constexpr int kMaxLoginAttempts = 5;
constexpr qint64 kLoginAttemptWindowMs = 15LL * 60 * 1000;

ApiResponse tokenAnswer(const QString& token)
{
    return ApiResponse::json(JsonObject { { QStringLiteral("code"), 0 },
        { QStringLiteral("data"), JsonObject { { QStringLiteral("admin_token"), token } }.toVariant() } }
                                 .toJson());
}

QCoro::Task<ApiResponse> handleHealth(ApiRequest)
{
    const QString mode = co_await ApiServer::getAccessMode();
    const JsonObject data { { QStringLiteral("version"), QString::fromLatin1(ApiServer::kVersion) },
        { QStringLiteral("server_time"), Clock::nowIso() }, { QStringLiteral("access_mode"), mode } };
    co_return ApiResponse::json(
        JsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("data"), data.toVariant() } }.toJson());
}

QCoro::Task<ApiResponse> handleRateLimitStats(ApiRequest)
{
    auto& st = ApiServerPrivate::s();
    const qint64 now = Clock::monotonicMs();
    QVariantMap data;
    for (auto it = st.rateLimits.begin(); it != st.rateLimits.end(); ++it) {
        // Old entries are dropped from the live lists, not from a copy. A key whose list ends up
        // empty is left out of the answer but stays in the map.
        it->removeIf([now](qint64 t) { return now - t > ApiServerPrivate::kRateWindowMs; });
        if (!it->isEmpty())
            data.insert(it.key(), static_cast<qint64>(it->size()));
    }
    // A configured limit of 0 or less is reported as 600.
    co_return ApiResponse::json(JsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("data"), data },
        { QStringLiteral("limit"), st.rateLimit > 0 ? st.rateLimit : 600 } }
                                    .toJson());
}

QCoro::Task<ApiResponse> handleAdminLogin(ApiRequest request)
{
    auto& st = ApiServerPrivate::s();
    const QString clientIp = request.clientIp;
    const QVariantMap logData { { QStringLiteral("clientIp"), clientIp } };
    if (!ApiServer::isLanCaller({ request.clientIp, request.forwarded })) {
        AppLogger::warning(QStringLiteral("Admin login rejected from external IP"), logData);
        co_return ApiServerPrivate::refusal(403, QStringLiteral("仅限本机或内网访问"));
    }
    // Record before counting, in one step: a refused attempt counts as well. The window is
    // measured on the monotonic clock, so a wall clock set back does not extend a lock-out.
    const qint64 now = Clock::monotonicMs();
    QList<qint64>& attempts = st.adminLoginAttempts[clientIp];
    attempts.removeIf([now](qint64 t) { return now - t >= kLoginAttemptWindowMs; });
    attempts.append(now);
    // The current attempt is already in the list, so five pass and the sixth inside 15 minutes
    // gets 429. Refused tries are stored too, so a caller that keeps retrying keeps the list full.
    if (attempts.size() > kMaxLoginAttempts)
        co_return ApiServerPrivate::refusal(429, QStringLiteral("尝试次数过多，请15分钟后重试"));

    // Unreadable text or an unreadable secret file: the route's failure answer.
    const RefusedError badFormat(QStringLiteral("请求格式错误"), 400, RefusedError::Body::Bare);
    // The attempt above stays counted when the body turns out to be unreadable.
    const std::optional<QString> text = ApiValues::utf8Text(request.body);
    if (!text)
        throw badFormat;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw badFormat;
    const QJsonValue value = doc.object().value(QStringLiteral("secret"));
    // A missing secret goes on to the 401 below, while null or a number makes the body malformed
    // and gets 400.
    if (!value.isUndefined() && !value.isString())
        throw badFormat;
    if (!value.isString()
        || !ApiServer::constantTimeEquals(
            value.toString().toUtf8(), ApiServerPrivate::getAdminSecret().toUtf8())) {
        AppLogger::warning(QStringLiteral("Admin login failed: wrong secret"), logData);
        co_return ApiServerPrivate::refusal(401, QStringLiteral("认证失败"));
    }
    // Success clears the count for this address; the attempts reference must not be used from here
    // on.
    st.adminLoginAttempts.remove(clientIp);
    const qint64 nowMs = Clock::nowMs();
    // A live token is handed out again with its expiry unchanged, so earlier logins keep working.
    // A token without an expiry is replaced here, and its holders must log in again.
    if (st.adminToken.isEmpty() || !st.adminTokenExpiryMs || nowMs > *st.adminTokenExpiryMs) {
        st.adminToken = ApiServerPrivate::generateSecureToken();
        st.adminTokenExpiryMs = nowMs + ApiServerPrivate::kTokenLifetimeSecs * 1000;
    }
    AppLogger::info(QStringLiteral("Admin login success"), logData);
    co_return tokenAnswer(st.adminToken);
}

// Checks the token itself and answers 403 for each refusal, where requireAdminAuth gives 401 for a
// missing header. verifyAdminToken runs before the stored token is read, since it clears an
// expired one.
QCoro::Task<ApiResponse> handleGetInternalToken(ApiRequest request)
{
    if (!ApiServer::isLocalCaller({ request.clientIp, request.forwarded }))
        co_return ApiServerPrivate::refusal(403, QStringLiteral("此接口仅限本地访问"));
    const QByteArray auth = request.header("Authorization");
    if (!request.hasHeader("Authorization") || !(auth == "Bearer" || auth.startsWith("Bearer ")))
        co_return ApiServerPrivate::refusal(403, QStringLiteral("需要管理员Token"));
    const QString token = QString::fromUtf8(auth.mid(7));
    if (!ApiServer::verifyAdminToken(token))
        co_return ApiServerPrivate::refusal(403, QStringLiteral("Token无效或已过期"));
    co_return tokenAnswer(ApiServerPrivate::s().adminToken);
}
} // namespace

// The secret and its deployment default are shared with the data client.
QString ApiServerPrivate::getAdminSecret()
{
    return AdminSecret::current();
}

bool ApiServerPrivate::adminSecretIsDefault()
{
    return AdminSecret::usingDefault();
}

void ApiServer::installCoreRoutes()
{
    addRoutes({
        { "GET", "/api/health", handleHealth },
        // A body that is not the expected JSON is answered 400 "请求格式错误", whatever failed.
        { "POST", "/api/admin/login", handleAdminLogin, Body::Any,
            Failure::bare(QStringLiteral("Admin login exception"), QStringLiteral("请求格式错误"), 400) },
        { "GET", "/api/internal/token", handleGetInternalToken },
        { "GET", "/api/stats/rate-limit", handleRateLimitStats },
    });
}
