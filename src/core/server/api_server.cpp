/*
 * Brings the HTTP server up and down, and gives its answers their common shapes. start() fills one
 * static State with port, token and public address, then opens a gate built on the dispatch and
 * screen functions; pause() and resume() close and reopen that gate and leave the rest as it is.
 * Handlers read bodies through helpers that throw a refusal on bad input. Refusals, route failures
 * and a busy, full or unavailable database are turned into answers by the ApiServerPrivate
 * functions here.
 */
#include "core/server/api_server.h"
#include "core/server/api_server_listening.h"

#include "core/data/db_busy_error.h"
#include "core/data/db_open_failure.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/program_end.h"
#include "core/server/api_server_http.h"
#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"
#include "core/utils/reply_finished.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <qcoronetworkreply.h>

#include <sys/resource.h>

// The server's state, its answers, its lifetime and its test seams. The request pipeline, the
// router, the caller address, CORS, the rate limit and the admin check have files of their
// own (api_server_<part>.cpp); the kept answers of retried writes live in idempotency_store.

// ===== Request and response =====

QByteArray ApiRequest::header(const QByteArray& name) const
{
    for (auto it = headers.crbegin(); it != headers.crend(); ++it)
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    return {};
}

bool ApiRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString ApiRequest::callerKey() const
{
    return forwarded ? QStringLiteral("via:") + clientIp : clientIp;
}

QString ApiRequest::queryValue(const QString& key, const QString& fallback) const
{
    const QUrlQuery query(QString::fromUtf8(rawQuery));
    // A key that is present without a value ("?table=") gives an empty text, not the fallback.
    // QUrlQuery leaves "+" alone: "a+b" stays "a+b", while "a%20b" becomes "a b".
    if (!query.hasQueryItem(key))
        return fallback;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

bool ApiRequest::hasQuery(const QString& key) const
{
    return QUrlQuery(QString::fromUtf8(rawQuery)).hasQueryItem(key);
}

QByteArray ApiResponse::header(const QByteArray& name) const
{
    // Takes the first match, where ApiRequest::header() takes the last. The two differ only if a
    // name was appended to `headers` twice, as setHeader() keeps a name single.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

void ApiResponse::setHeader(const QByteArray& name, const QByteArray& value)
{
    headers.removeIf([&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({ name, value });
}

ApiResponse ApiResponse::json(const QByteArray& body, int status)
{
    return bytes(body, QByteArrayLiteral("application/json"), status);
}

ApiResponse ApiResponse::text(const QString& text, int status)
{
    return bytes(text.toUtf8(), QByteArrayLiteral("text/plain; charset=utf-8"), status);
}

ApiResponse ApiResponse::bytes(const QByteArray& body, const QByteArray& contentType, int status)
{
    ApiResponse r;
    r.status = status;
    r.body = body;
    r.headers.append({ QByteArrayLiteral("Content-Type"), contentType });
    return r;
}

// ===== State =====

ApiServerPrivate::State& ApiServerPrivate::s()
{
    // Built at the first call and shared by all of the server's functions. References to it stay
    // good for the whole process, since resetForTest() assigns over this object and does not
    // replace it.
    static State state;
    return state;
}

bool ApiServer::isRunning()
{
    return ApiServerPrivate::s().running;
}
int ApiServer::port()
{
    return ApiServerPrivate::s().port;
}
QString ApiServer::publicUrl()
{
    return ApiServerPrivate::s().publicUrl;
}

// ===== Answers =====

ApiResponse ApiServer::successResponse(const QVariant& data, const QString& message)
{
    return ApiResponse::json(JsonObject { { QStringLiteral("code"), 0 },
        { QStringLiteral("message"), message },
        { QStringLiteral("data"),
            data } }.toJson());
}

ApiResponse ApiServer::errorResponse(const QString& message, int statusCode)
{
    return ApiResponse::json(
        JsonObject { { QStringLiteral("code"), -1 }, { QStringLiteral("message"), message },
            { QStringLiteral("data"), QVariant() } }
            .toJson(),
        statusCode);
}

ApiResponse ApiServerPrivate::refusedResponse(const RefusedError& refused)
{
    return refused.body() == RefusedError::Body::Bare
        ? refusal(refused.status(), refused.message())
        : ApiServer::errorResponse(refused.message(), refused.status());
}

ApiResponse ApiServerPrivate::refusal(int status, const QString& message)
{
    // The `data` key is left out entirely here, where errorResponse() sends it as null.
    return ApiResponse::json(
        JsonObject { { QStringLiteral("code"), -1 }, { QStringLiteral("message"), message } }.toJson(),
        status);
}

bool ApiServer::checkContentType(const ApiRequest& request)
{
    return request.header("Content-Type").toLower().contains("application/json");
}

QString ApiServer::readBody(const ApiRequest& request)
{
    std::optional<QString> text = ApiValues::utf8Text(request.body);
    if (!text)
        throw RefusedError(ApiValues::notUtf8Text());
    return std::move(*text);
}

QJsonObject ApiServer::readObject(const ApiRequest& request)
{
    const QString text = readBody(request);
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // An empty body fails in the parser, while "[1]" parses but is no object; both get the same
    // refusal. Malformed UTF-8 does not come this far, as readBody() has already thrown.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw ApiValues::notAnObject();
    return doc.object();
}

ApiResponse ApiServerPrivate::failureResponse(const ApiServer::Failure& failure)
{
    // A fault of the station always says so: never an empty message.
    const QString message = failure.message.isEmpty() ? ApiServer::Failure::internalError() : failure.message;
    return failure.withData ? ApiServer::errorResponse(message, failure.status)
                            : refusal(failure.status, message);
}

ApiResponse ApiServerPrivate::busyResponse()
{
    ApiResponse response = ApiServer::errorResponse(DbBusyError().message(), 503);
    response.setHeader("Retry-After", "1");
    return response;
}

// The match is on the text of what(), so a layer that wraps the error has to keep this phrase in
// it.
bool ApiServerPrivate::diskFull(const std::exception& failure)
{
    // The data layer passes the engine's own text on; this is SQLite's text for SQLITE_FULL,
    // from a statement or a commit alike.
    return QString::fromUtf8(failure.what()).contains(QLatin1String("database or disk is full"));
}

ApiResponse ApiServerPrivate::diskFullResponse(const std::exception& failure)
{
    constexpr qint64 kLogEveryMs = 60000;
    // A reference into the shared state, so the time of the last log line outlasts this call.
    std::optional<qint64>& loggedAt = s().diskFullLoggedAtMs;
    const qint64 now = Clock::monotonicMs();
    // At most one log line a minute, as a full disk can fail every write: after a line at 0 ms, a
    // failure at 59,999 ms is silent and one at 60,000 ms is logged again. The caller gets the 503
    // either way. The monotonic clock keeps a change of the wall clock from stretching or cutting
    // the interval.
    if (!loggedAt || now - *loggedAt >= kLogEveryMs) {
        loggedAt = now;
        AppLogger::error(QStringLiteral("存储空间不足，写入失败"), {}, errorText(failure));
    }
    ApiResponse response = ApiServer::errorResponse(QStringLiteral("存储空间不足，请清理磁盘"), 503);
    response.setHeader("Retry-After", "30");
    return response;
}

ApiResponse ApiServerPrivate::unavailableResponse(
    const DbUnavailableError& failure, const ApiRequest& request)
{
    // requireAdminAuth() returns the refusal, so an empty result means a valid admin token. Only
    // such a caller is shown the station's own text; others get the guest text below.
    if (!ApiServer::requireAdminAuth(request))
        return ApiServer::errorResponse(failure.stationText(), 503);
    // The first test is a prefix: a POST to "/api/order/12" counts as ordering, a GET of it does
    // not. The external path has to match whole.
    const bool ordering = request.method == "POST"
        && (request.path.startsWith(QLatin1String("/api/order"))
            || request.path == QLatin1String("/api/external/order"));
    return ApiServer::errorResponse(DbUnavailableError::guestText(ordering), 503);
}

bool ApiServerPrivate::readsDatabase(const ApiRoute& route)
{
    static const QStringList withoutFile { QStringLiteral("/api/health"), QStringLiteral("/api/admin/login"),
        QStringLiteral("/api/events"), QStringLiteral("/"), QStringLiteral("/order"),
        QStringLiteral("/download"), QStringLiteral("/updates/<path|.*>"),
        QStringLiteral("/api/dish/image/<filename>") };
    // Compares the declared pattern, not the requested path, so "/updates/<path|.*>" is plain text
    // here and has to equal the route's declaration. A route that is not listed counts as reading
    // the database.
    return !withoutFile.contains(route.pattern);
}

QString ApiServer::Failure::internalError()
{
    return QStringLiteral("服务器内部错误");
}

ApiServer::Failure ApiServer::Failure::envelope(const QString& log, const QString& message, int status)
{
    return { log, message, status, true };
}

ApiServer::Failure ApiServer::Failure::bare(const QString& log, const QString& message, int status)
{
    return { log, message, status, false };
}

// ===== Local address =====

QString ApiServerPrivate::localIpFrom(const QList<QHostAddress>& addresses)
{
    QList<QHostAddress> usable;
    for (const QHostAddress& a : addresses) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal())
            continue;
        usable.append(a);
    }
    for (const QHostAddress& a : usable)
        if (a.toString().startsWith(QLatin1String("192.168.")))
            return a.toString();
    if (!usable.isEmpty())
        return usable.first().toString();
    return QStringLiteral("127.0.0.1");
}

QList<QHostAddress> ApiServer::interfaceAddresses()
{
    auto& st = ApiServerPrivate::s();
    // A list that was set wins even when it is empty; localIpNow() then falls back to 127.0.0.1.
    if (st.interfaces)
        return *st.interfaces;
    QList<QHostAddress> addresses;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            addresses.append(entry.ip());
    }
    return addresses;
}

QString ApiServer::localIpNow()
{
    return ApiServerPrivate::localIpFrom(interfaceAddresses());
}

QCoro::Task<QString> ApiServer::getLocalIp()
{
    co_return localIpNow();
}

QCoro::Task<QString> ApiServer::getAccessMode()
{
    co_return ApiServerPrivate::s().publicUrl.isEmpty() ? QStringLiteral("局域网模式")
                                                        : QStringLiteral("公网模式");
}

// ===== Start =====

namespace
{
// Each open connection takes a descriptor; the common soft limit of 1,024 is reached by a
// thousand idle phones. The hard limit is what the system allows this process.
void raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // A refusal by the system is passed over: the old limit stays in force and the start goes on.
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        AppLogger::info(QStringLiteral("已提高可打开文件数上限"),
            { { QStringLiteral("from"), qint64(before) }, { QStringLiteral("to"), qint64(limit.rlim_cur) } });
}

// The url is taken by value so that the coroutine frame owns it while it is suspended.
QCoro::Task<> selfCheck(QString url)
{
    ScopedNetwork nam;
    // The request goes to this machine's own address, which a configured proxy might not be able
    // to reach.
    nam->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request { QUrl(url) };
    request.setTransferTimeout(5000);
    QNetworkReply* reply = nam->get(request);
    // Only that an answer comes matters; it is not read. Resumed straight from the reply's
    // end, so that the program's end, which aborts it, lets this frame finish too.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit.start(5000);
    co_await ReplyFinished { reply };
    // The frame may be running inside the reply's own end signal, where deleting it directly would
    // destroy an object still in use.
    reply->deleteLater();
}
} // namespace

QCoro::Task<bool> ApiServer::start()
{
    // Nothing is awaited between the test of `running` and the line that sets it, so an
    // overlapping second call cannot bind the port again. After a failed bind `running` stays
    // false, and a later call tries again with the token and gate already made.
    auto& st = ApiServerPrivate::s();
    if (st.running)
        co_return true;
    // Copied anew at each start, because a configured port of 0 is replaced below by the one the
    // system picked.
    st.port = st.configuredPort;
    if (st.adminToken.isEmpty())
        st.adminToken = ApiServerPrivate::generateAdminToken();
    if (!st.adminTokenExpiryMs)
        st.adminTokenExpiryMs = Clock::nowMs() + ApiServerPrivate::kTokenLifetimeSecs * 1000;
    ApiServerPrivate::startRateLimitCleanup();
    st.publicUrl = Prefs::getString(QStringLiteral("public_url"), st.publicUrl);
    ApiServerPrivate::ensureRoutes();
    if (ApiServerPrivate::adminSecretIsDefault())
        AppLogger::warning(QStringLiteral("管理员密钥仍是部署默认值，请在 config/admin_secret.txt 中设置"));

    raiseDescriptorLimit();
    if (!st.gate)
        st.gate = new ApiHttp::Gate(&ApiServerPrivate::dispatch, &ApiServerPrivate::screen);
    // Token, public address and routes are set up before this line, since requests can arrive as
    // soon as the port is bound.
    if (!st.gate->listen(st.listenAddress, static_cast<quint16>(st.port))) {
        AppLogger::error(QStringLiteral("启动API服务器失败"), {}, st.gate->errorString());
        co_return false;
    }
    if (st.port == 0)
        st.port = st.gate->serverPort();
    st.running = true;
    const QString base
        = QStringLiteral("http://") + localIpNow() + QLatin1Char(':') + QString::number(st.port);
    AppLogger::info(QStringLiteral("API服务器已启动"), { { QStringLiteral("url"), base } });
    if (!st.publicUrl.isEmpty())
        AppLogger::info(QStringLiteral("公网地址已配置"), { { QStringLiteral("url"), st.publicUrl } });
    // The check is answered by this same server, so it has to be awaited: blocking here would keep
    // the event loop from serving it. Its outcome is not looked at, and start() returns true even
    // when no answer came in time.
    co_await selfCheck(base + QStringLiteral("/api/health"));
    co_return true;
}

bool ApiServerListening::pause()
{
    auto& st = ApiServerPrivate::s();
    // False also for a second pause in a row. `running` stays true while paused, which is how
    // resume() tells a paused server from one that was never started.
    if (!st.running || !st.gate || !st.gate->isListening())
        return false;
    st.gate->close();
    return true;
}

bool ApiServerListening::resume()
{
    auto& st = ApiServerPrivate::s();
    if (!st.running || !st.gate)
        return false;
    if (st.gate->isListening())
        return true;
    // Uses the port in use, not the configured one, so a server on a system-picked port comes back
    // at the address callers already know. False when the port can no longer be bound.
    return st.gate->listen(st.listenAddress, static_cast<quint16>(st.port));
}

// ===== Test seams =====

void ApiServer::setPortForTest(int port)
{
    // Read by start() only; a server that is already running keeps its port.
    ApiServerPrivate::s().configuredPort = port;
}
void ApiServer::setListenAddressForTest(const QHostAddress& address)
{
    ApiServerPrivate::s().listenAddress = address;
}
void ApiServer::setLimitsForTest(qint64 maxBody, int maxHeader)
{
    ApiHttp::settings().maxBody = maxBody;
    ApiHttp::settings().maxHeader = maxHeader;
}
void ApiServer::setTimeoutsForTest(int requestMs, int idleMs)
{
    ApiHttp::settings().requestTimeoutMs = requestMs;
    ApiHttp::settings().idleTimeoutMs = idleMs;
}
void ApiServer::setConnectionLimitsForTest(int perAddress, qint64 maxOutput)
{
    ApiHttp::settings().maxConnectionsPerAddress = perAddress;
    ApiHttp::settings().maxOutput = maxOutput;
}
void ApiServer::setHeartbeatForTest(int ms)
{
    ApiServerPrivate::s().heartbeatMs = ms;
}
void ApiServer::setRateLimitForTest(int perWindow)
{
    ApiServerPrivate::s().rateLimit = perWindow;
}
void ApiServer::setFailureTableLimitForTest(int keys)
{
    ApiServerPrivate::s().failureTableLimit = keys;
}
void ApiServer::setMaxEventClientsForTest(int count)
{
    ApiServerPrivate::s().maxEventClients = count;
}
void ApiServer::setEventClientsPerAddressForTest(int perAddress)
{
    ApiServerPrivate::s().maxEventClientsPerAddress = perAddress;
}
void ApiServer::setEventBufferLimitForTest(qint64 bytes)
{
    ApiServerPrivate::s().eventBufferLimit = bytes;
}
void ApiServer::setInterfacesForTest(std::optional<QList<QHostAddress>> addresses)
{
    // nullopt brings back the machine's real interfaces.
    ApiServerPrivate::s().interfaces = std::move(addresses);
}
void ApiServer::setIdempotencyLimitsForTest(int maxKeys, qint64 ttlMs)
{
    IdempotencyStore::setLimits(maxKeys, ttlMs);
}
quint16 ApiServer::boundPort()
{
    auto& st = ApiServerPrivate::s();
    // 0 before the start and while paused, when port() still gives the number in use.
    return st.gate && st.gate->isListening() ? st.gate->serverPort() : 0;
}
QString ApiServer::adminTokenForTest()
{
    return ApiServerPrivate::s().adminToken;
}
void ApiServer::setAdminTokenForTest(const QString& token, const QDateTime& expiry)
{
    ApiServerPrivate::s().adminToken = token;
    // An invalid date clears the expiry, and a later start() then gives the token a full new
    // lifetime.
    ApiServerPrivate::s().adminTokenExpiryMs
        = expiry.isValid() ? std::optional<qint64>(expiry.toMSecsSinceEpoch()) : std::nullopt;
}

void ApiServer::resetForTest()
{
    auto& st = ApiServerPrivate::s();
    // Event streams are closed first, while the state they are listed in still stands. The gate
    // then stops listening before it drops its connections, so no new one slips in between.
    ApiServerPrivate::closeAllEventClients();
    if (st.gate) {
        st.gate->close();
        st.gate->closeConnections();
        delete st.gate;
    }
    delete st.rateLimitCleanupTimer;
    IdempotencyStore::reset();
    // Overwriting the state forgets its pointers, so the gate and the timer have to be deleted
    // before this. The HTTP settings and the idempotency store live outside it and are reset on
    // their own.
    st = ApiServerPrivate::State {};
    ApiHttp::settings() = ApiHttp::Settings {};
}
