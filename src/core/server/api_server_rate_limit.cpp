#include "core/server/api_server_p.h"

#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

// Requests per caller address in a sliding minute, and the lock-out after failed attempts at
// a secret.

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

namespace
{

constexpr int kMaxLoginFailures = 5;
constexpr qint64 kLoginWindowMs = 15LL * 60 * 1000;
constexpr int kMaxTrackedKeys = 10000; // per table

void pruneFailures(QList<qint64>& times, qint64 now)
{
    times.removeIf([now](qint64 t) { return now - t >= kLoginWindowMs; });
}

} // namespace

bool LoginLockout::lockedOut(FailureTable& all, const QString& key)
{
    const auto it = all.find(key);
    if (it == all.end())
        return false;
    pruneFailures(*it, Clock::nowMs());
    if (it->isEmpty()) {
        all.erase(it);
        return false;
    }
    return it->size() >= kMaxLoginFailures;
}

void LoginLockout::recordFailure(FailureTable& all, const QString& key)
{
    const qint64 now = Clock::nowMs();
    if (!all.contains(key) && all.size() >= kMaxTrackedKeys) {
        // Full: forget expired entries, then the one whose last failure is the oldest among
        // those without a lock. A lock is never forgotten early, or a flood of fresh keys would
        // lift it; when every entry holds one, the new key is not counted (another table may
        // still count the attempt).
        for (auto it = all.begin(); it != all.end();) {
            pruneFailures(*it, now);
            it = it->isEmpty() ? all.erase(it) : std::next(it);
        }
        if (all.size() >= kMaxTrackedKeys) {
            auto oldest = all.end();
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it->size() < kMaxLoginFailures && (oldest == all.end() || it->last() < oldest->last()))
                    oldest = it;
            if (oldest == all.end())
                return;
            all.erase(oldest);
        }
    }
    QList<qint64>& times = all[key];
    pruneFailures(times, now);
    times.append(now);
}

ApiResponse LoginLockout::tooManyAttempts()
{
    return ApiServer::errorResponse(QStringLiteral("尝试次数过多，请15分钟后重试"), 429);
}
