#pragma once

class RefusedError;

// Internal state and stages of ApiServer, shared by its api_server_*.cpp files only.

#include "core/server/api_server.h"
#include "core/utils/json_writer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <variant>

class QTcpSocket;
namespace ApiHttp
{
class Gate;
struct HeadVerdict;
}

// Wakes requests that wait for an earlier one with the same Idempotency-Key.
class IdempotencyPending : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

struct ApiRoute {
    QByteArray method;
    QString pattern;
    QStringList segments; // the pattern split at "/"
    bool tail = false; // the last segment takes the rest of the path ("<path|.*>")
    bool jsonBody = false;
    // Body limit in bytes; 0: 64 KiB for a caller without an admin token on an open route,
    // else 1 MiB. Routes that take a file upload set 16 MiB with ApiServer::setBodyLimit.
    qint64 maxBody = 0;
    // Its writes join a group commit (ApiServer::setGroupCommit).
    bool grouped = false;
    ApiServer::Handler handler;
};

struct EventClient {
    QPointer<QTcpSocket> socket;
    QString address; // the caller's address (forwarding rule)
    QTimer* heartbeat = nullptr;
};

struct IdempotencyEntry {
    QByteArray method;
    QString path;
    ApiResponse response;
    qint64 storedAtMs = 0;
    quint64 seq = 0;
    std::shared_ptr<IdempotencyPending> pending; // set while the first request runs
};

// Answers of writes with an Idempotency-Key in the database file (table idempotency_keys,
// outside the numbered schema), written inside the transaction of the write they answer.
// Without an open, writable file the server keeps them in memory instead.
class IdempotencyStore
{
public:
    static bool available();
    static std::optional<IdempotencyEntry> find(const QString& key);
    static void store(const QString& key, const IdempotencyEntry& entry, const ApiResponse& response);
};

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

        // Idempotency
        QHash<QString, IdempotencyEntry> idempotency;
        std::deque<std::pair<quint64, QString>> idempotencyOrder;
        quint64 idempotencySeq = 0;
        int idempotencyMaxKeys = 10000;
        qint64 idempotencyTtlMs = 24LL * 3600 * 1000;
        quint64 idempotencyStores = 0;

        // Phone ordering: the table-token secret once read, the last waiter call per table
        QString tableTokenSecret;
        QHash<qint64, qint64> waiterCalls;

        // Reports: the dashboard figures and the best sellers are reused for a while; the
        // streamed order lists read this many orders per slice, and a test may fail one.
        QByteArray statsAnswer;
        std::optional<qint64> statsAtMs;
        QByteArray topDishesAnswer;
        std::optional<qint64> topDishesAtMs;
        int orderSlice = 500;
        int orderSliceFault = 0;
    };
    static State& s();

    static constexpr qint64 kRateWindowMs = 60000;
    static constexpr qint64 kTokenLifetimeSecs = 86400;

    // The whole pipeline: log, CORS and security headers, rate limit, admin check,
    // idempotency, router. Throws what a handler throws (the HTTP layer answers 500).
    static QCoro::Task<ApiResponse> dispatch(ApiRequest request);
    // Decided from the head, before any body byte is read (see ApiHttp::HeadVerdict).
    static ApiHttp::HeadVerdict screen(const ApiRequest& head);

    // {code -1, message} without data, as the pipeline's own refusals are.
    static ApiResponse refusal(int status, const QString& message);
    // A RefusedError as its route answers it (the pipeline's one mapping of refusals).
    static ApiResponse refusedResponse(const RefusedError& refused);
    // 503 "系统繁忙，请稍后重试" with Retry-After: 1, for a write that met another program's
    // lock on the database file. Handlers may answer it themselves; a handler's 500 after a
    // busy failure is turned into it by the pipeline.
    static ApiResponse busyResponse();
    // The route's handler runs inside a group commit (DbWriteGroup): writes that arrive close
    // together share one durable commit, each answered after it. Its handler must not wait.
    static void setGroupCommit(const QByteArray& method, const QString& pattern);
    static void ensureRoutes();
    static void addPlaceholder(const QByteArray& method, const QString& pattern, bool jsonBody);
    static void startRateLimitCleanup();
    static void cleanupRateLimits();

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
    static void forgetIdempotencyKey(const QString& key, quint64 seq);
    static QCoro::Task<ApiResponse> groupedWrite(ApiServer::Handler handler, ApiRequest request, QString key,
        quint64 seq, std::shared_ptr<IdempotencyPending> pending);
    static void keepIdempotentAnswer(const QString& key, quint64 seq, const ApiResponse& response);
    static std::variant<ApiServer::Handler, ApiResponse> route(
        ApiRequest& request, qint64* maxBody, bool* grouped = nullptr);
    static std::optional<ApiResponse> rateLimitStage(const ApiRequest& request);
    static std::optional<ApiResponse> adminStage(const ApiRequest& request);
    static bool isOpen(const QByteArray& method, const QString& path);
};
