#include "core/server/api_server_p.h"

#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

// Requests per caller address in a sliding minute.

void ApiServerPrivate::startRateLimitCleanup()
{
    auto& st = s();
    delete st.rateLimitCleanupTimer;
    st.rateLimitCleanupTimer = new QTimer;
    st.rateLimitCleanupTimer->setInterval(60000);
    QObject::connect(st.rateLimitCleanupTimer, &QTimer::timeout, [] { cleanupRateLimits(); });
    st.rateLimitCleanupTimer->start();
}

void ApiServerPrivate::cleanupRateLimits()
{
    auto& st = s();
    const qint64 now = Clock::monotonicMs();
    for (auto it = st.rateLimits.begin(); it != st.rateLimits.end();) {
        it->removeIf([now](qint64 t) { return now - t > kRateWindowMs; });
        if (it->isEmpty())
            it = st.rateLimits.erase(it);
        else
            ++it;
    }
}

std::optional<ApiResponse> ApiServerPrivate::rateLimitStage(const ApiRequest& request)
{
    auto& st = s();
    if (st.rateLimit <= 0)
        return std::nullopt;
    // Windows on the monotonic clock: a wall clock set back must not keep an address blocked.
    const qint64 now = Clock::monotonicMs();
    QList<qint64>& window = st.rateLimits[request.clientIp];
    window.removeIf([now](qint64 t) { return now - t > kRateWindowMs; });
    if (window.size() < st.rateLimit) {
        window.append(now);
        return std::nullopt;
    }
    AppLogger::warning(QStringLiteral("请求限流"),
        { { QStringLiteral("ip"), request.clientIp }, { QStringLiteral("count"), window.size() } });
    return refusal(429, QStringLiteral("请求过于频繁，请稍后再试"));
}
