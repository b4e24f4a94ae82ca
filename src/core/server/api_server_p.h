#pragma once

class RefusedError;
class DbUnavailableError;

// Internal state and stages of ApiServer, shared by its api_server_*.cpp files only.

#include "core/server/api_server.h"
#include "core/server/idempotency_store.h"
#include "core/utils/json_writer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>
#include <variant>

class QTcpSocket;
namespace ApiHttp
{
class Gate;
struct HeadVerdict;
}

// A declared route as the router matches it (see ApiServer::Route).
struct ApiRoute {
    QByteArray method;
    QString pattern;
    QStringList segments; // the pattern split at "/"
    bool tail = false; // the last segment takes the rest of the path ("<path|.*>")
    bool jsonBody = false;
    qint64 maxBody = 0; // 0: by the caller's access
    bool grouped = false; // its writes join a group commit
    ApiServer::Handler handler;
    std::optional<ApiServer::Failure> failure;
};

struct EventClient {
    QPointer<QTcpSocket> socket;
    QString address; // the caller's address (forwarding rule)
    QTimer* heartbeat = nullptr;
};

// Failed attempts at a secret (the staff login's password, the outside orders' key), counted
// per key (a caller address, an account): five within 15 minutes lock that key out until its
// oldest failure is 15 minutes old, whatever is sent meanwhile. A table of callers is bounded
// and never forgets a lock to make room: once it holds nothing but locks, it refuses every
// new caller (fails closed) until one of them expires. A table of accounts is not bounded:
// it only takes names of employees.
namespace LoginLockout
{
struct FailureTable {
    enum class Bound { Bounded, Unbounded };
    explicit FailureTable(Bound b = Bound::Bounded)
        : bounded(b == Bound::Bounded)
    {
    }
    void remove(const QString& key)
    {
        times.remove(key);
        locksOnlyUntil = 0;
    }
    void clear()
    {
        times.clear();
        locksOnlyUntil = 0;
    }

    QHash<QString, QList<qint64>> times; // failure times per key, oldest first
    bool bounded = true;
    // Known full of locks until then (ms since the epoch): new keys are refused without a sweep.
    qint64 locksOnlyUntil = 0;
};
// The key may not try now: it is locked, or it is new and the table is full of locks.
bool lockedOut(FailureTable& all, const QString& key);
void recordFailure(FailureTable& all, const QString& key);
// 429 "尝试次数过多，请15分钟后重试".
ApiResponse tooManyAttempts();
}

class ApiServerPrivate
{
public:
    struct State {
        // Lifetime
        bool running = false;
        int port = ApiServer::kDefaultPort;
        int configuredPort = ApiServer::kDefaultPort;
        QHostAddress listenAddress = QHostAddress(QHostAddress::AnyIPv4);
        QString publicUrl;
        ApiHttp::Gate* gate = nullptr;
        std::optional<QList<QHostAddress>> interfaces;
        // The public host of the running tunnel (lower case), empty when none publishes.
        QString tunnelHost;

        // Admin token and login attempts
        QString adminToken;
        std::optional<qint64> adminTokenExpiryMs; // ms since the epoch
        QHash<QString, QList<qint64>> adminLoginAttempts;

        // Rate limit
        QHash<QString, QList<qint64>> rateLimits;
        QTimer* rateLimitCleanupTimer = nullptr;
        int rateLimit = 600;
        // Keys a table of failed attempts at a secret holds at most (LoginLockout).
        int failureTableLimit = 10000;

        // Open lists of the admin check. GET and HEAD: an entry ending in "/" (longer than
        // "/") also opens every path below it. POST: equal paths only. A route group may
        // change them in its install function.
        QStringList openGet {
            QStringLiteral("/api/menu"),
            QStringLiteral("/api/menu/categories"),
            QStringLiteral("/api/order/track"),
            QStringLiteral("/api/order/items"),
            QStringLiteral("/api/health"),
            QStringLiteral("/api/check-update"),
            QStringLiteral("/api/dish/image/"),
            QStringLiteral("/api/dish/"),
            QStringLiteral("/api/table"),
            QStringLiteral("/api/table/"),
            QStringLiteral("/api/tables"),
            QStringLiteral("/api/events"),
            QStringLiteral("/api/external/order/status"),
            QStringLiteral("/api/download/apk"),
            QStringLiteral("/updates/"),
            QStringLiteral("/download"),
            QStringLiteral("/order"),
            QStringLiteral("/"),
        };
        QStringList openPost {
            // Added items need the admin token: phones append through POST /api/order.
            QStringLiteral("/api/order"),
            QStringLiteral("/api/auth/login"),
            QStringLiteral("/api/admin/login"),
            QStringLiteral("/api/call-waiter"),
            QStringLiteral("/api/payment/callback"),
            QStringLiteral("/api/external/order"),
        };

        // Routes
        QList<ApiRoute> routes;
        bool routesBuilt = false;

        // Event stream
        std::map<int, EventClient> eventClients; // ordered by id = registration order
        int nextEventClientId = 0;
        int heartbeatMs = 30000;
        int maxEventClients = 200;
        int maxEventClientsPerAddress = 10; // for callers without it
        qint64 eventBufferLimit = 1024 * 1024;

        // Phone ordering: the table-token secret once read; the last waiter call per table
        // ("table:<id>") and, for calls without a table, per caller address ("from:<address>")
        QString tableTokenSecret;
        QHash<QString, qint64> waiterCalls;

        // Reports: the dashboard figures and the best sellers are reused for a while; the
        // streamed order lists read this many orders per slice, and a test may fail one.
        QByteArray statsAnswer;
        std::optional<qint64> statsAtMs;
        quint64 statsStamp = 0; // the data layer's write stamp of what the figures count
        qint64 statsDataVersion = 0;
        QByteArray topDishesAnswer;
        std::optional<qint64> topDishesAtMs;
        int orderSlice = 500;
        int orderSliceFault = 0;

        // When a full disk was last logged (monotonic clock).
        std::optional<qint64> diskFullLoggedAtMs;
    };
    static State& s();

    static constexpr qint64 kRateWindowMs = 60000;
    static constexpr qint64 kTokenLifetimeSecs = 86400;

    // The whole pipeline: log, Host check, CORS and security headers, rate limit, admin check,
    // idempotency, router, the one mapping of refusals and failures. Throws what a handler of
    // a route without a failure answer throws (the HTTP layer answers 500).
    static QCoro::Task<ApiResponse> dispatch(ApiRequest request);
    // Decided from the head, before any body byte is read (see ApiHttp::HeadVerdict).
    static ApiHttp::HeadVerdict screen(const ApiRequest& head);
    // The Host header names this station (or there is none): one of its addresses, its
    // computer name, localhost, the published tunnel host or the configured public address,
    // with or without a port, in any case. Other names are pages that reached the station
    // through a name of their own (DNS rebinding): refused before anything else.
    static bool hostAllowed(const ApiRequest& request);

    // {code -1, message} without data, as the pipeline's own refusals are.
    static ApiResponse refusal(int status, const QString& message);
    // A RefusedError as its route answers it (the pipeline's one mapping of refusals).
    static ApiResponse refusedResponse(const RefusedError& refused);
    // A route's failure answer.
    static ApiResponse failureResponse(const ApiServer::Failure& failure);
    // 503 "系统繁忙，请稍后重试" with Retry-After: 1, for a write that met another program's
    // lock on the database file. Handlers may answer it themselves; a 500 after a busy
    // failure is turned into it by the pipeline.
    static ApiResponse busyResponse();
    // A write that failed because the disk, or the database file, is full (SQLite's
    // SQLITE_FULL): nothing of it was written. Its answer is 503 "存储空间不足，请清理磁盘" with
    // Retry-After: 30 instead of the route's failure answer; it is logged once a minute at most,
    // for a full disk fails every write until someone frees space.
    static bool diskFull(const std::exception& failure);
    static ApiResponse diskFullResponse(const std::exception& failure);
    // The station's file cannot take the request (down, or open for reading only): 503, never
    // kept for a retry key, in the station's words for a caller with the admin token and in a
    // guest's words (no path) for anyone else.
    static ApiResponse unavailableResponse(const DbUnavailableError& failure, const ApiRequest& request);
    // Whether the route reads the station's database file: all but the health check, the admin
    // login, the event stream, the pages, the update files and the dish pictures.
    static bool readsDatabase(const ApiRoute& route);

    // Routes (api_server_routes.cpp lists the groups, api_server_router.cpp matches)
    static void ensureRoutes();
    // The route for a method and a path as sent (HEAD as GET), with its parameters; nullptr
    // when none matches, and then the methods that would (GET with HEAD after it), in order.
    static const ApiRoute* match(const QByteArray& method, const QString& path,
        QHash<QString, QString>* params = nullptr, QByteArrayList* allowed = nullptr);

    // Rate limit
    static void startRateLimitCleanup();
    static void cleanupRateLimits();

    // CORS and security headers
    static void addSecurityHeaders(ApiResponse& response);
    static void addCorsHeaders(ApiResponse& response, const QByteArray& origin);

    // Admin token
    static QString generateAdminToken();
    static QString generateSecureToken();
    static QString getAdminSecret();
    static bool adminSecretIsDefault();

    // Event stream
    static void openEventStream(QTcpSocket* socket, const QString& address);
    static bool sendToClient(int id, const QByteArray& chunk);
    static void endEventClient(int id);
    static QByteArray chunk(const QByteArray& message);
    static void closeAllEventClients();

    static QString localIpFrom(const QList<QHostAddress>& addresses);

private:
    static QCoro::Task<ApiResponse> pipeline(ApiRequest request);
    static QCoro::Task<ApiResponse> groupedWrite(
        ApiServer::Handler handler, ApiRequest request, IdempotencyClaim claim);
    // The request's route: its handler, or the router's own answer (404, 405, 415).
    static std::variant<const ApiRoute*, ApiResponse> route(ApiRequest& request);
    static std::optional<ApiResponse> rateLimitStage(const ApiRequest& request);
    static std::optional<ApiResponse> adminStage(const ApiRequest& request);
    static bool isOpen(const QByteArray& method, const QString& path);
};
