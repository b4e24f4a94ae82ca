#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QJsonObject;
class QTcpSocket;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as a route handler sees it.
struct ApiRequest {
    QByteArray method; // upper case
    QString path; // from "/", as sent (not percent-decoded), without the query
    QByteArray rawQuery; // after "?", as sent
    HttpHeaders headers;
    QByteArray body;
    QHostAddress peer; // the socket's peer address (plain IPv4)
    QString clientIp; // the caller's address by the forwarding rule (ApiServer::callerAddress)
    bool forwarded = false; // came in through a local forwarder (the tunnel)
    bool forwardedUnreadable = false; // forwarded, but the forwarder's address for the caller is junk
    QHash<QString, QString> params; // route parameters, as sent

    // Header value by name, compared without regard to case; the last one when repeated.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // Query value, percent-decoded; `fallback` when the key is absent.
    QString queryValue(const QString& key, const QString& fallback = {}) const;
    bool hasQuery(const QString& key) const;
    // What counts and cooldowns of a caller go by: its address, a forwarded one kept apart from
    // the same address connecting directly (a forwarder's caller may name any address).
    QString callerKey() const;
    QString param(const QString& name) const { return params.value(name); }
};

// A body handed out piece by piece, for answers too large to build whole (a year of orders).
// The connection asks for the next piece only while little of the answer waits unsent.
struct ApiBodyStream {
    // The next piece; an empty one ends the body. A throw after the headers went out cuts
    // the connection short of the end, so the client never takes a cut answer for a whole one.
    std::function<QByteArray()> next;
    // Known total length (sent as Content-Length), or -1: chunked on HTTP/1.1, on HTTP/1.0
    // the body ends with the connection.
    qint64 length = -1;
    QString name; // method and path, for the log line of a cut answer
};

// One answer. The HTTP layer adds Content-Length (or Transfer-Encoding) and Connection.
struct ApiResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // When set, the body comes from here instead of `body`.
    std::shared_ptr<ApiBodyStream> stream;
    // Set by the event stream: the connection's socket is handed over instead of answered.
    std::function<void(QTcpSocket*)> takeOver;

    QByteArray header(const QByteArray& name) const;
    // Replaces every header of the same name (case-insensitive).
    void setHeader(const QByteArray& name, const QByteArray& value);

    static ApiResponse json(const QByteArray& body, int status = 200);
    static ApiResponse text(const QString& text, int status);
    static ApiResponse bytes(const QByteArray& body, const QByteArray& contentType, int status = 200);
};

// The main station's HTTP server: static members only, state for the life of the process.
// Every request passes, from the outside in: request log, Host check (421 for a name that is
// not the station's), CORS and security headers, rate limit, admin check, idempotency (writes
// with an Idempotency-Key, bound to their method, path and body), router (404 for an
// unrouted path, 405 with Allow for another method, 415 for a JSON route without a JSON
// body), handler. A handler does not catch: a RefusedError it throws is answered by the
// pipeline with its status and message, any other failure with its route's failure answer
// (logged once there); a route without one lets it escape, logged and answered 500
// "Internal Server Error".
//
// Routes: each group's file (api_server_<group>.cpp) declares its routes once, beside their
// handlers, in its install function; api_server_routes.cpp lists the groups in the order
// that decides which of two patterns wins.
class ApiServer
{
public:
    using Handler = std::function<QCoro::Task<ApiResponse>(ApiRequest)>;

    // What a route takes as its body. Json: the router answers 415 before the handler for a
    // body whose Content-Type is not JSON.
    enum class Body { Any, Json };
    // Alone: the handler writes as it goes. Grouped: its writes join a group commit
    // (DbWriteGroup): writes that arrive close together share one durable commit, each
    // answered after it. A grouped handler must not wait.
    enum class Commit { Alone, Grouped };
    // A route's answer to a failure that is no refusal: logged once as `log` with the error,
    // answered `message` with `status`, in the error envelope {code -1, message, data null} or
    // bare {code -1, message}; an empty `message` is answered as internalError(). What the
    // handler wrote is undone where the pipeline holds the transaction (a write with an
    // Idempotency-Key, a grouped write).
    struct Failure {
        QString log;
        QString message;
        int status = 500;
        bool withData = true; // false: {code -1, message} without data

        // 500 "服务器内部错误" unless said.
        static Failure envelope(
            const QString& log, const QString& message = internalError(), int status = 500);
        static Failure bare(const QString& log, const QString& message = internalError(), int status = 500);
        static QString internalError();
    };
    // One route. Patterns are split at "/": "<name>" takes one non-empty segment, a last
    // segment "<name|.*>" the rest of the path.
    struct Route {
        const char* method; // upper case
        const char* pattern;
        Handler handler {};
        Body body = Body::Any;
        // None: a failure escapes the pipeline (logged, answered 500 "Internal Server Error").
        std::optional<Failure> failure {};
        // Own body limit in bytes (a file upload); 0: kOpenBodyLimit for a caller without an
        // admin token on an open route, else kJsonBodyLimit.
        qint64 maxBody = 0;
        Commit commit = Commit::Alone;
    };

    static constexpr const char* kVersion = "6.2.0";
    static constexpr int kDefaultPort = 8080;
    // Request body limits, decided from the head before the body is read (413 above them).
    static constexpr qint64 kOpenBodyLimit = 64 * 1024; // open routes, caller without admin token
    static constexpr qint64 kJsonBodyLimit = 1024 * 1024; // every other route
    static constexpr qint64 kUploadBodyLimit = 16LL * 1024 * 1024; // file uploads (pictures, restore)

    // ===== Lifetime =====
    // True when the server runs (also when it already ran); false when binding failed.
    static QCoro::Task<bool> start();
    static bool isRunning();
    static int port();
    static QString publicUrl();
    // The station's LAN IPv4 address: the first 192.168.x.x, else the first other, else 127.0.0.1.
    static QCoro::Task<QString> getLocalIp();
    static QString localIpNow();
    // The addresses of the machine's interfaces that are up (the test list when one is set).
    static QList<QHostAddress> interfaceAddresses();
    // The public host a running tunnel publishes this server at (empty: none). A loopback
    // request naming it in its Host header counts as forwarded from the Internet.
    static void setTunnelHost(const QString& host);
    // "公网模式" with a public address, else "局域网模式".
    static QCoro::Task<QString> getAccessMode();

    // ===== Event stream =====
    // Writes one event to every open /api/events stream; never fails towards the caller.
    static void broadcastEvent(const QString& type, const QVariantMap& data);
    static void broadcastEvent(const QString& type, const QVariant& data);
    static int eventClientCount();

    // ===== Answers and helpers for route handlers =====
    static ApiResponse successResponse(
        const QVariant& data = {}, const QString& message = QStringLiteral("success"));
    static ApiResponse errorResponse(const QString& message, int statusCode = 400);
    // The Content-Type header, lower-cased, contains "application/json".
    static bool checkContentType(const ApiRequest& request);
    // The body as UTF-8 text; refuses (400) malformed UTF-8.
    static QString readBody(const ApiRequest& request);
    // The body as a JSON object; refuses (400 "请求体必须为JSON对象") any other body.
    static QJsonObject readObject(const ApiRequest& request);
    // nullopt when the request carries a valid admin token, else the refusal to answer.
    static std::optional<ApiResponse> requireAdminAuth(const ApiRequest& request);
    static bool verifyAdminToken(const QString& token);
    // Equal texts, compared in time that does not depend on where they differ.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

    // ===== Pages for phones =====
    // The table QR address: the public URL, else http://<LAN address>:<port>; then
    // "/order?table=0&t=" and table 0's (empty) token.
    static QCoro::Task<QString> getQrCodeUrl();
    // "&", "<", ">", the double and the single quote as character references.
    static QString escapeHtml(const QString& text);

    // ===== Table tokens =====
    // 8 lower-case hex digits of HMAC-SHA256("table_<id>_<local date>") under the station's
    // secret; empty for an id below 1. Both throw when the secret cannot be read or made.
    static QCoro::Task<QString> generateTableToken(qint64 tableId);
    static QCoro::Task<bool> verifyTableToken(qint64 tableId, QString token);

    // ===== Routes =====
    static int routeCount();

    // ===== Caller address and origin rules (pure) =====
    struct Caller {
        QString address;
        bool forwarded = false;
        // A forwarding header was read but names no address: such callers share one key.
        bool unreadable = false;
    };
    // Also forwarded: a loopback request whose Host is the running tunnel's public host.
    static Caller callerAddress(const QHostAddress& peer, const HttpHeaders& headers);
    // The caller may try the admin login: loopback or a private LAN, never forwarded.
    static bool isLanCaller(const Caller& caller);
    static bool isLocalCaller(const Caller& caller);
    static bool originAllowed(const QString& origin, const QString& publicUrl);

    // ===== Test seams =====
    static void setPortForTest(int port); // 0 = ephemeral
    static void setListenAddressForTest(const QHostAddress& address);
    static void setLimitsForTest(qint64 maxBody, int maxHeader);
    static void setTimeoutsForTest(int requestMs, int idleMs);
    static void setConnectionLimitsForTest(int perAddress, qint64 maxOutput);
    static void setHeartbeatForTest(int ms);
    static void setRateLimitForTest(int perWindow); // 0 = off
    static void setFailureTableLimitForTest(int keys); // of the tables of failed logins and keys
    static void setMaxEventClientsForTest(int count);
    static void setEventClientsPerAddressForTest(int perAddress);
    static void setEventBufferLimitForTest(qint64 bytes);
    static void setInterfacesForTest(std::optional<QList<QHostAddress>> addresses);
    static void setIdempotencyLimitsForTest(int maxKeys, qint64 ttlMs);
    // Replaces the handler and the failure answer of a declared route (method upper case,
    // pattern as declared, e.g. "/api/dish/<id>"); its body kind, limit and commit stay.
    // Throws AppError for an undeclared route.
    static void setHandlerForTest(const QByteArray& method, const QString& pattern, Handler handler,
        std::optional<Failure> failure = std::nullopt);
    // Whether a declared route's writes join a group commit (as setHandlerForTest, it throws
    // for an undeclared route).
    static void setCommitForTest(const QByteArray& method, const QString& pattern, Commit commit);
    // Streamed answers: the most bytes seen waiting unsent on one connection since the last
    // reset (-1 resets it), the orders per slice of the streamed order lists (0 = 500), and
    // a slice (counting from 1) whose read fails (0 = none).
    static qint64 streamQueuePeakForTest(bool reset = false);
    static void setOrderSliceForTest(int orders);
    static void setOrderSliceFaultForTest(int slice);
    // The address actually bound (the port differs from port() only for an ephemeral port).
    static quint16 boundPort();
    static QString adminTokenForTest();
    static void setAdminTokenForTest(const QString& token, const QDateTime& expiry);
    // Stops listening, closes every connection and clears the static state.
    static void resetForTest();

private:
    friend class ApiServerPrivate;

    // config/table_token_secret.txt, read once (made when missing or blank).
    static QCoro::Task<QString> getTableTokenSecret();

    // Adds a group's routes after those added before. Throws AppError for a route declared
    // twice (same method and pattern).
    static void addRoutes(const QList<Route>& routes);

    // Route groups: each lives in its own api_server_<group>.cpp and declares its routes
    // through addRoutes.
    static void installCoreRoutes(); // health, admin login, internal token, rate-limit stats
    static void installEventRoutes(); // /api/events
    static void installPageRoutes(); // /, /order, /download
    static void installPhoneRoutes(); // menu, table reads, orders from phones, calls, tracking
    static void installUpdateRoutes(); // check-update, installer, /updates/
    static void installPaymentRoutes(); // pay, refund, callback, qrcode, scan-pay
    static void installExternalRoutes(); // outside orders, hardware
    static void installKitchenRoutes(); // kitchen queue and states, dish availability
    static void installDishRoutes(); // dishes, sets, specs, images, inventory
    static void installTableRoutes(); // tables, areas, merge, switch
    static void installStaffRoutes(); // employees, staff login, password, attendance, logs
    static void installMemberRoutes(); // members
    static void installShiftRoutes(); // shifts, cash book
    static void installReportRoutes(); // reports, exports, stats, order queries, call records
};
