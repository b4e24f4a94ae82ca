#include "core/server/api_server_p.h"

#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <algorithm>
#include <limits>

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
    QList<qint64>& window = st.rateLimits[request.callerKey()];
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
// Keys per bounded table.
int maxTrackedKeys()
{
    return ApiServerPrivate::s().failureTableLimit;
}

void pruneFailures(QList<qint64>& times, qint64 now)
{
    times.removeIf([now](qint64 t) { return now - t >= kLoginWindowMs; });
}

// Drops the expired failures of every key, and keys left without any.
void sweep(LoginLockout::FailureTable& all, qint64 now)
{
    for (auto it = all.times.begin(); it != all.times.end();) {
        pruneFailures(*it, now);
        it = it->isEmpty() ? all.times.erase(it) : std::next(it);
    }
}

// A bounded table at its limit with a lock in every entry. Checked once a full table's next
// lock has expired; until then the answer is kept.
bool fullOfLocks(LoginLockout::FailureTable& all, qint64 now)
{
    if (now < all.locksOnlyUntil)
        return true;
    all.locksOnlyUntil = 0;
    sweep(all, now);
    if (all.times.size() < maxTrackedKeys())
        return false;
    qint64 firstOpen = std::numeric_limits<qint64>::max();
    for (const QList<qint64>& times : std::as_const(all.times)) {
        if (times.size() < kMaxLoginFailures)
            return false;
        // Locked until its fifth newest failure is a window old.
        firstOpen = std::min(firstOpen, times[times.size() - kMaxLoginFailures] + kLoginWindowMs);
    }
    all.locksOnlyUntil = firstOpen;
    return true;
}

} // namespace

bool LoginLockout::lockedOut(FailureTable& all, const QString& key)
{
    const qint64 now = Clock::nowMs();
    const auto it = all.times.find(key);
    if (it != all.times.end()) {
        pruneFailures(*it, now);
        if (!it->isEmpty())
            return it->size() >= kMaxLoginFailures;
        all.times.erase(it);
    }
    // A new key: a table that holds nothing but locks cannot count it, so it is not let try.
    return all.bounded && all.times.size() >= maxTrackedKeys() && fullOfLocks(all, now);
}

void LoginLockout::recordFailure(FailureTable& all, const QString& key)
{
    const qint64 now = Clock::nowMs();
    if (all.bounded && !all.times.contains(key) && all.times.size() >= maxTrackedKeys()) {
        // Full: forget expired entries, then the one whose last failure is the oldest among
        // those without a lock. A lock is never forgotten early, or a flood of fresh keys would
        // lift it; when every entry holds one, the new key is not counted (lockedOut refuses
        // such keys before they try).
        sweep(all, now);
        if (all.times.size() >= maxTrackedKeys()) {
            auto oldest = all.times.end();
            for (auto it = all.times.begin(); it != all.times.end(); ++it)
                if (it->size() < kMaxLoginFailures
                    && (oldest == all.times.end() || it->last() < oldest->last()))
                    oldest = it;
            if (oldest == all.times.end())
                return;
            all.times.erase(oldest);
        }
    }
    QList<qint64>& times = all.times[key];
    pruneFailures(times, now);
    times.append(now);
}

ApiResponse LoginLockout::tooManyAttempts()
{
    return ApiServer::errorResponse(QStringLiteral("尝试次数过多，请15分钟后重试"), 429);
}
