#include "core/server/api_server.h"
#include "core/server/api_server_listening.h"
#include "core/utils/secure_compare.h"

#include "core/data/db_busy_error.h"
#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server_http.h"
#include "core/server/api_server_p.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <qcoronetworkreply.h>
#include <qcorosignal.h>
#include <variant>

#include <sys/resource.h>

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

QString ApiRequest::queryValue(const QString& key, const QString& fallback) const
{
    const QUrlQuery query(QString::fromUtf8(rawQuery));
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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(request.body);
    if (decoder.hasError())
        throw AppError(QStringLiteral("请求体不是有效的UTF-8"));
    return text;
}

bool ApiServer::constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    return ::constantTimeEquals(a, b);
}

bool ApiServer::verifyAdminToken(const QString& token)
{
    auto& st = ApiServerPrivate::s();
    if (st.adminToken.isEmpty())
        return false;
    if (!constantTimeEquals(token.toUtf8(), st.adminToken.toUtf8()))
        return false;
    if (!st.adminTokenExpiryMs)
        return true;
    if (Clock::nowMs() > *st.adminTokenExpiryMs) {
        st.adminToken.clear(); // the expiry stays as it was
        return false;
    }
    return true;
}

std::optional<ApiResponse> ApiServer::requireAdminAuth(const ApiRequest& request)
{
    // Header values arrive with surrounding blanks removed: a bare "Bearer" is "Bearer "
    // with an empty token.
    const QByteArray auth = request.header("Authorization");
    if (request.hasHeader("Authorization") && (auth == "Bearer" || auth.startsWith("Bearer "))) {
        if (verifyAdminToken(QString::fromUtf8(auth.mid(7))))
            return std::nullopt;
        return ApiServerPrivate::refusal(403, QStringLiteral("Token无效或已过期"));
    }
    return ApiServerPrivate::refusal(401, QStringLiteral("需要管理员权限"));
}

// ===== Admin token =====

QString ApiServerPrivate::generateAdminToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

QString ApiServerPrivate::generateSecureToken()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString token;
    token.reserve(32);
    for (int i = 0; i < 32; ++i)
        token.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]));
    return token;
}

// ===== Caller address and origin =====

namespace
{

// An address text from a forwarding header: "1.2.3.4", "1.2.3.4:5678", "[v6]:port", quoted.
std::optional<QHostAddress> parseForwardedAddress(QByteArray text)
{
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2).trimmed();
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        text = text.mid(1, close - 1);
    } else if (text.count(':') == 1) {
        text = text.left(text.indexOf(':'));
    }
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(QString::fromLatin1(text)))
        return std::nullopt;
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok)
        address = QHostAddress(v4);
    return address;
}

QByteArray lastHeader(const HttpHeaders& headers, const QByteArray& name, bool& found)
{
    found = false;
    QByteArray value;
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            found = true;
            value = h.second;
        }
    }
    return value;
}

} // namespace

ApiServer::Caller ApiServer::callerAddress(const QHostAddress& peer, const HttpHeaders& headers)
{
    QHostAddress plain = peer;
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);
    if (ok)
        plain = QHostAddress(v4);
    Caller caller { plain.toString(), false };
    if (!plain.isLoopback())
        return caller; // forwarding headers count only from the local tunnel client

    // The tunnel client adds its own entry last; earlier ones are whatever the caller sent.
    bool found = false;
    QByteArray forwardedText;
    QByteArray value = lastHeader(headers, "X-Forwarded-For", found);
    if (found) {
        const QList<QByteArray> entries = value.split(',');
        forwardedText = entries.last();
    } else if (value = lastHeader(headers, "X-Real-IP", found); found) {
        forwardedText = value;
    } else if (value = lastHeader(headers, "Forwarded", found); found) {
        QByteArray lastFor;
        for (const QByteArray& element : value.split(',')) {
            for (const QByteArray& pair : element.split(';')) {
                const QByteArray p = pair.trimmed();
                if (p.size() > 4 && p.left(4).toLower() == "for=")
                    lastFor = p.mid(4);
            }
        }
        forwardedText = lastFor;
    } else {
        // A tunnel client that adds no forwarding header still names the public host: such
        // a request comes from the Internet, never from the LAN.
        const QString tunnelHost = ApiServerPrivate::s().tunnelHost;
        if (tunnelHost.isEmpty())
            return caller;
        QByteArray host = lastHeader(headers, "Host", found).trimmed().toLower();
        if (!found)
            return caller;
        if (!host.startsWith('[') && host.count(':') == 1)
            host = host.left(host.indexOf(':'));
        if (host != tunnelHost.toLatin1())
            return caller;
        caller.forwarded = true;
        caller.address = QStringLiteral("forwarded-unknown");
        return caller;
    }
    caller.forwarded = true;
    const auto address = parseForwardedAddress(forwardedText);
    // Anything that is not an address shares one key, so junk cannot mint fresh ones.
    caller.address = address ? address->toString() : QStringLiteral("forwarded-unknown");
    return caller;
}

bool ApiServer::isLanCaller(const Caller& caller)
{
    if (caller.forwarded)
        return false;
    QHostAddress address;
    if (!address.setAddress(caller.address))
        return false;
    return address.isLoopback() || address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16)
        || address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8);
}

bool ApiServer::isLocalCaller(const Caller& caller)
{
    if (caller.forwarded)
        return false;
    QHostAddress address;
    return address.setAddress(caller.address) && address.isLoopback();
}

bool ApiServer::originAllowed(const QString& origin, const QString& publicUrl)
{
    if (origin.isEmpty())
        return false;
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return false;
    if (!publicUrl.isEmpty()) {
        const QUrl pub(publicUrl);
        const auto defaultPort
            = [](const QUrl& u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
        if (pub.isValid() && url.scheme() == pub.scheme() && url.host() == pub.host()
            && defaultPort(url) == defaultPort(pub))
            return true;
    }
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1"))
        return true;
    // Only an IPv4 literal in dotted form: a name like 192.168.evil.example is no address.
    QHostAddress address;
    if (host.count(QLatin1Char('.')) != 3 || !address.setAddress(host)
        || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16)
        || address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8);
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

void ApiServer::setTunnelHost(const QString& host)
{
    ApiServerPrivate::s().tunnelHost = host.toLower();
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
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        AppLogger::info(QStringLiteral("已提高可打开文件数上限"),
            { { QStringLiteral("from"), qint64(before) }, { QStringLiteral("to"), qint64(limit.rlim_cur) } });
}

QCoro::Task<> selfCheck(QString url)
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request { QUrl(url) };
    request.setTransferTimeout(5000);
    QNetworkReply* reply = nam.get(request);
    // Only that an answer comes matters; it is not read.
    co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(5000));
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}
} // namespace

QCoro::Task<bool> ApiServer::start()
{
    auto& st = ApiServerPrivate::s();
    if (st.running)
        co_return true;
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
    co_await selfCheck(base + QStringLiteral("/api/health"));
    co_return true;
}

bool ApiServerListening::pause()
{
    auto& st = ApiServerPrivate::s();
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
    return st.gate->listen(st.listenAddress, static_cast<quint16>(st.port));
}

// ===== Rate-limit cleanup =====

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

// ===== Pipeline =====

namespace
{
const QByteArray kSecurityHeaders[][2] = {
    { "X-Frame-Options", "SAMEORIGIN" },
    { "X-Content-Type-Options", "nosniff" },
    { "Referrer-Policy", "strict-origin-when-cross-origin" },
    { "X-XSS-Protection", "1; mode=block" },
};

void addCorsHeaders(ApiResponse& response, const QByteArray& origin)
{
    response.setHeader("Access-Control-Allow-Origin", origin);
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
    response.setHeader("Access-Control-Allow-Credentials", "true");
}
} // namespace

QCoro::Task<ApiResponse> ApiServerPrivate::dispatch(ApiRequest request)
{
    QElapsedTimer timer;
    timer.start();
    const auto caller = ApiServer::callerAddress(request.peer, request.headers);
    request.clientIp = caller.address;
    request.forwarded = caller.forwarded;
    const QString method = QString::fromLatin1(request.method);
    const QString path = request.path; // never the query: table tokens travel there
    const bool eventsPath = path.startsWith(QLatin1String("/api/events"));
    if (!(request.method == "GET" && eventsPath))
        AppLogger::apiRequest(method, path);
    ApiResponse response;
    try {
        response = co_await pipeline(std::move(request));
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("API未捕获异常"),
            { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
                { QStringLiteral("duration_ms"), timer.elapsed() } },
            QString::fromUtf8(e.what()));
        throw;
    } catch (...) {
        AppLogger::error(QStringLiteral("API未捕获异常"),
            { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
                { QStringLiteral("duration_ms"), timer.elapsed() } },
            QStringLiteral("unknown"));
        throw;
    }
    if (!eventsPath && !response.takeOver)
        AppLogger::apiResponse(method, path, response.status, {}, timer.elapsed());
    co_return response;
}

namespace
{

// Answers that a retry with the same Idempotency-Key gets again.
bool keptForRetry(const ApiResponse& response)
{
    return !response.takeOver && response.status != 401 && response.status != 403 && response.status != 429
        && response.status != 503;
}

} // namespace

// A write of a route with group commit. The handler runs inside the next group, and with it
// the answer kept for its Idempotency-Key, in one savepoint: after a crash both are in the
// file or neither is. The answer goes out once the group's commit has returned; when the
// commit fails, every write of the group is answered a failure and none of them is kept.
QCoro::Task<ApiResponse> ApiServerPrivate::groupedWrite(ApiServer::Handler handler, ApiRequest request,
    QString key, quint64 seq, std::shared_ptr<IdempotencyPending> pending)
{
    struct Outcome {
        ApiResponse response;
        bool storeFailed = false;
        std::optional<QCoro::Task<ApiResponse>> late;
    };
    auto outcome = std::make_shared<Outcome>();
    const QString path = request.path;
    const std::shared_ptr<DbWriteTicket> ticket = DbWriteGroup::join(
        [handler = std::move(handler), request = std::move(request), key, pending, outcome]() mutable {
            QCoro::Task<ApiResponse> task = handler(std::move(request));
            if (!task.isReady()) {
                // A handler that waits cannot hold the group: it ends outside of it.
                outcome->late.emplace(std::move(task));
                return;
            }
            ApiResponse response = QCoro::waitFor(task); // ready: no loop runs here
            if (pending && keptForRetry(response)) {
                try {
                    IdempotencyStore::store(key, ApiServerPrivate::s().idempotency.value(key), response);
                } catch (...) {
                    outcome->storeFailed = true;
                    throw;
                }
            }
            outcome->response = std::move(response);
        });
    if (!ticket->isEnded())
        co_await qCoro(ticket.get(), &DbWriteTicket::ended);
    // The key is in the file now, or nothing is: a waiting retry looks again.
    const auto release = [&] {
        if (pending) {
            ApiServerPrivate::forgetIdempotencyKey(key, seq);
            emit pending->finished();
        }
    };
    if (!ticket->isCommitted()) {
        release();
        try {
            std::rethrow_exception(ticket->failure());
        } catch (const DbBusyError&) {
            co_return ApiServerPrivate::busyResponse();
        } catch (const std::exception& e) {
            if (!ticket->failedInCommit() && !outcome->storeFailed)
                throw; // the handler's own failure, answered as without a group
            AppLogger::error(QStringLiteral("保存请求结果失败"), { { QStringLiteral("path"), path } },
                QString::fromUtf8(e.what()));
            co_return ApiServer::errorResponse(QStringLiteral("服务器内部错误"), 500);
        }
    }
    if (outcome->late) {
        ApiResponse response;
        try {
            response = co_await std::move(*outcome->late);
        } catch (...) {
            release();
            throw;
        }
        release();
        co_return response;
    }
    release();
    co_return std::move(outcome->response);
}

// CORS and security headers, rate limit, admin check, idempotency and router, in one frame.
QCoro::Task<ApiResponse> ApiServerPrivate::pipeline(ApiRequest request)
{
    const quint64 busyBefore = DBHelper::busyFailureCount();
    const QString path = request.path;
    const QByteArray origin = request.header("Origin");
    const bool corsAllowed = ApiServer::originAllowed(QString::fromUtf8(origin), s().publicUrl);
    const auto finish = [&](ApiResponse&& response) {
        if (response.takeOver)
            return std::move(response);
        for (const auto& h : kSecurityHeaders)
            response.setHeader(h[0], h[1]);
        if (corsAllowed)
            addCorsHeaders(response, origin);
        return std::move(response);
    };
    if (request.method == "OPTIONS") {
        ApiResponse preflight;
        if (corsAllowed)
            addCorsHeaders(preflight, origin);
        co_return preflight;
    }
    if (auto refused = rateLimitStage(request))
        co_return finish(std::move(*refused));
    if (auto refused = adminStage(request))
        co_return finish(std::move(*refused));

    // Idempotency: a retried write is answered from the first one's answer.
    QString key;
    quint64 seq = 0;
    std::shared_ptr<IdempotencyPending> pending;
    // Only writes are kept: a read's answer can be large and changes by itself.
    const bool write = request.method != "GET" && request.method != "HEAD";
    if (write && request.hasHeader("Idempotency-Key")) {
        const QByteArray keyBytes = request.header("Idempotency-Key");
        bool valid = !keyBytes.isEmpty() && keyBytes.size() <= 128;
        for (const char c : keyBytes)
            valid = valid && c >= 0x21 && c <= 0x7e;
        if (!valid)
            co_return finish(ApiServer::errorResponse(QStringLiteral("Idempotency-Key无效"), 400));
        // Admin login writes nothing and its answer holds the token: never kept.
        if (!(request.method == "POST" && request.path == QLatin1String("/api/admin/login"))) {
            key = QString::fromLatin1(keyBytes);
            auto& st = s();
            for (;;) {
                auto it = st.idempotency.find(key);
                if (it != st.idempotency.end() && !it->pending
                    && Clock::nowMs() - it->storedAtMs > st.idempotencyTtlMs) {
                    st.idempotency.erase(it);
                    it = st.idempotency.end();
                }
                std::optional<IdempotencyEntry> stored;
                if (it != st.idempotency.end() && !it->pending)
                    stored = *it;
                else if (it == st.idempotency.end())
                    stored = IdempotencyStore::find(key);
                if (it == st.idempotency.end() && !stored)
                    break;
                const IdempotencyEntry& entry = stored ? *stored : *it;
                if (entry.method != request.method || entry.path != request.path)
                    co_return finish(
                        ApiServer::errorResponse(QStringLiteral("Idempotency-Key已用于其他请求"), 409));
                if (!stored) {
                    // The first request with this key is still running: wait for its answer.
                    const std::shared_ptr<IdempotencyPending> first = it->pending;
                    co_await qCoro(first.get(), &IdempotencyPending::finished);
                    continue;
                }
                ApiResponse replay = stored->response;
                replay.setHeader("Idempotent-Replayed", "true");
                co_return finish(std::move(replay));
            }
            IdempotencyEntry entry;
            entry.method = request.method;
            entry.path = request.path;
            entry.pending = pending = std::make_shared<IdempotencyPending>();
            entry.seq = seq = ++st.idempotencySeq;
            st.idempotency.insert(key, entry);
        }
    }

    ApiResponse response;
    // With the database open, a kept answer is written in the same transaction as the writes
    // it answers: after a crash both are in the file or neither is.
    std::optional<DBHelper::Transaction> tx;
    const auto release = [&] {
        if (pending) {
            forgetIdempotencyKey(key, seq);
            emit pending->finished();
        }
    };
    bool wasGrouped = false;
    try {
        bool grouped = false;
        auto routed = route(request, nullptr, &grouped);
        if (auto* answer = std::get_if<ApiResponse>(&routed)) {
            response = std::move(*answer);
        } else if (grouped && IdempotencyStore::available()) {
            wasGrouped = true;
            response = co_await groupedWrite(
                std::get<ApiServer::Handler>(routed), std::move(request), key, seq, pending);
        } else {
            if (pending && IdempotencyStore::available())
                tx.emplace();
            QCoro::Task<ApiResponse> task = std::get<ApiServer::Handler>(routed)(std::move(request));
            if (tx && !task.isReady()) {
                // The handler waits for something: other requests run meanwhile and must not
                // write into this transaction. What it wrote so far is kept as it stands.
                tx->commit();
                tx.reset();
            }
            response = co_await std::move(task);
        }
    } catch (const DbBusyError&) {
        tx.reset();
        if (!wasGrouped)
            release();
        co_return finish(busyResponse());
    } catch (const RefusedError& refused) {
        // The one place where a refusal becomes its answer; what the handler wrote is undone.
        tx.reset();
        if (!wasGrouped)
            release();
        co_return finish(refusedResponse(refused));
    } catch (...) {
        tx.reset();
        if (!wasGrouped) // groupedWrite released the key itself
            release();
        throw;
    }
    if (wasGrouped) {
        // groupedWrite kept the answer and released the key.
    } else if (pending) {
        const bool keep = keptForRetry(response);
        try {
            if (keep && IdempotencyStore::available()) {
                if (!tx)
                    tx.emplace();
                IdempotencyStore::store(
                    key, pending ? s().idempotency.value(key) : IdempotencyEntry {}, response);
                forgetIdempotencyKey(key, seq);
            } else if (keep) {
                keepIdempotentAnswer(key, seq, response);
            } else {
                forgetIdempotencyKey(key, seq);
            }
            if (tx)
                tx->commit();
        } catch (const std::exception& e) {
            // Neither the writes nor their answer are in the file: the caller may try again.
            tx.reset();
            forgetIdempotencyKey(key, seq);
            emit pending->finished();
            AppLogger::error(QStringLiteral("保存请求结果失败"), { { QStringLiteral("path"), path } },
                QString::fromUtf8(e.what()));
            if (dynamic_cast<const DbBusyError*>(&e))
                co_return finish(busyResponse());
            co_return finish(ApiServer::errorResponse(QStringLiteral("服务器内部错误"), 500));
        }
        emit pending->finished();
    } else if (tx) {
        tx->commit();
    }
    if (response.status == 500 && busyBefore != DBHelper::busyFailureCount())
        response = busyResponse();
    co_return finish(std::move(response));
}

void ApiServerPrivate::forgetIdempotencyKey(const QString& key, quint64 seq)
{
    auto& st = s();
    const auto found = st.idempotency.find(key);
    if (found != st.idempotency.end() && found->seq == seq)
        st.idempotency.erase(found);
}

void ApiServerPrivate::keepIdempotentAnswer(const QString& key, quint64 seq, const ApiResponse& response)
{
    auto& st = s();
    const auto found = st.idempotency.find(key);
    if (found == st.idempotency.end() || found->seq != seq)
        return;
    found->response = response;
    found->storedAtMs = Clock::nowMs();
    found->pending.reset();
    st.idempotencyOrder.emplace_back(seq, key);
    // Oldest out first: expired ones, then whatever passes the key limit.
    while (!st.idempotencyOrder.empty()) {
        const auto& [oldSeq, oldKey] = st.idempotencyOrder.front();
        const auto old = st.idempotency.find(oldKey);
        const bool stale = old == st.idempotency.end() || old->seq != oldSeq;
        if (!stale) {
            const bool expired = Clock::nowMs() - old->storedAtMs > st.idempotencyTtlMs;
            const bool over = st.idempotency.size() > st.idempotencyMaxKeys;
            if (!expired && !over)
                break;
            st.idempotency.erase(old);
        }
        st.idempotencyOrder.pop_front();
    }
}

ApiResponse ApiServerPrivate::busyResponse()
{
    ApiResponse response = ApiServer::errorResponse(DbBusyError().message(), 503);
    response.setHeader("Retry-After", "1");
    return response;
}

// ===== Kept answers in the database file =====

namespace
{
QByteArray headerText(const HttpHeaders& headers)
{
    QByteArray out;
    for (const auto& [name, value] : headers)
        out += name + ": " + value + '\n';
    return out;
}

HttpHeaders headersOf(const QByteArray& text)
{
    HttpHeaders out;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0)
            out.append({ line.left(colon), line.mid(colon + 2) });
    }
    return out;
}
} // namespace

bool IdempotencyStore::available()
{
    return DBHelper::isOpen() && !DBHelper::openedReadOnly();
}

std::optional<IdempotencyEntry> IdempotencyStore::find(const QString& key)
{
    if (!available())
        return std::nullopt;
    Record row;
    try {
        row = DBHelper::queryOne(QStringLiteral("SELECT method, path, status, headers, body, stored_at "
                                                "FROM idempotency_keys WHERE key = ?"),
            { key });
    } catch (const std::exception&) {
        return std::nullopt; // no such table yet: nothing kept
    }
    if (row.isEmpty())
        return std::nullopt;
    const qint64 storedAt = row.value(QStringLiteral("stored_at")).toLongLong();
    if (Clock::nowMs() - storedAt > ApiServerPrivate::s().idempotencyTtlMs)
        return std::nullopt;
    IdempotencyEntry entry;
    entry.method = row.value(QStringLiteral("method")).toString().toLatin1();
    entry.path = row.value(QStringLiteral("path")).toString();
    entry.storedAtMs = storedAt;
    entry.response.status = row.value(QStringLiteral("status")).toInt();
    entry.response.headers = headersOf(row.value(QStringLiteral("headers")).toByteArray());
    entry.response.body = row.value(QStringLiteral("body")).toByteArray();
    return entry;
}

void IdempotencyStore::store(const QString& key, const IdempotencyEntry& entry, const ApiResponse& response)
{
    auto& st = ApiServerPrivate::s();
    // A file restored from a backup or made new may lack the table: made when missing.
    DBHelper::exec(QStringLiteral("CREATE TABLE IF NOT EXISTS idempotency_keys (key TEXT PRIMARY KEY, "
                                  "method TEXT NOT NULL, path TEXT NOT NULL, status INTEGER NOT NULL, "
                                  "headers TEXT NOT NULL, body BLOB NOT NULL, stored_at INTEGER NOT NULL)"));
    const qint64 now = Clock::nowMs();
    DBHelper::exec(
        QStringLiteral("INSERT OR REPLACE INTO idempotency_keys "
                       "(key, method, path, status, headers, body, stored_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        { key, QString::fromLatin1(entry.method), entry.path, response.status,
            QString::fromLatin1(headerText(response.headers)), response.body, now });
    // Keys older than the newest stores over the limit go at once (a stored key takes the next
    // rowid, so this is a range on the rowid); keys past their day now and then.
    DBHelper::exec(QStringLiteral("DELETE FROM idempotency_keys WHERE rowid <= "
                                  "(SELECT MAX(rowid) FROM idempotency_keys) - ?"),
        { st.idempotencyMaxKeys });
    if (++st.idempotencyStores % 64 == 1)
        DBHelper::exec(QStringLiteral("DELETE FROM idempotency_keys WHERE stored_at < ?"),
            { now - st.idempotencyTtlMs });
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

bool ApiServerPrivate::isOpen(const QByteArray& method, const QString& path)
{
    const auto& st = s();
    if (path == QLatin1String("/api/events") || path == QLatin1String("/") || path == QLatin1String("/order")
        || path == QLatin1String("/download") || path.startsWith(QLatin1String("/updates/")))
        return true;
    if (method == "GET" || method == "HEAD") {
        for (const QString& entry : st.openGet) {
            if (path == entry)
                return true;
            if (entry.size() > 1 && entry.endsWith(QLatin1Char('/')) && path.startsWith(entry))
                return true;
        }
        return false;
    }
    if (method == "POST")
        return st.openPost.contains(path);
    return false;
}

std::optional<ApiResponse> ApiServerPrivate::adminStage(const ApiRequest& request)
{
    if (isOpen(request.method, request.path))
        return std::nullopt;
    return ApiServer::requireAdminAuth(request);
}

namespace
{
bool matchPattern(const ApiRoute& route, const QStringList& parts, QHash<QString, QString>* params)
{
    const QStringList& segs = route.segments;
    if (route.tail) {
        if (parts.size() < segs.size())
            return false;
    } else if (parts.size() != segs.size()) {
        return false;
    }
    for (qsizetype i = 0; i < segs.size(); ++i) {
        const QString& seg = segs[i];
        if (seg.startsWith(QLatin1Char('<'))) {
            QString name = seg.mid(1, seg.size() - 2);
            if (const qsizetype bar = name.indexOf(QLatin1Char('|')); bar >= 0)
                name.truncate(bar);
            if (route.tail && i == segs.size() - 1) {
                if (params)
                    params->insert(name, parts.mid(i).join(QLatin1Char('/')));
                return true;
            }
            if (parts[i].isEmpty())
                return false;
            if (params)
                params->insert(name, parts[i]);
        } else if (seg != parts[i]) {
            return false;
        }
    }
    return true;
}
} // namespace

// The handler for the request, or the router's own answer (404, 405, 415). `maxBody`: the
// chosen route's own body limit (0 = by its access).
std::variant<ApiServer::Handler, ApiResponse> ApiServerPrivate::route(
    ApiRequest& request, qint64* maxBody, bool* grouped)
{
    ensureRoutes();
    const QStringList parts = request.path.split(QLatin1Char('/'));
    const QByteArray wanted = request.method == "HEAD" ? QByteArray("GET") : request.method;
    const ApiRoute* chosen = nullptr;
    QByteArrayList allowed;
    for (const ApiRoute& route : s().routes) {
        if (!matchPattern(route, parts, nullptr))
            continue;
        if (route.method == wanted) {
            chosen = &route;
            break;
        }
        if (!allowed.contains(route.method)) {
            allowed.append(route.method);
            if (route.method == "GET")
                allowed.append("HEAD");
        }
    }
    if (!chosen) {
        if (allowed.isEmpty())
            return ApiResponse::text(QStringLiteral("Route not found"), 404);
        ApiResponse response = ApiResponse::text(QStringLiteral("Method Not Allowed"), 405);
        response.setHeader("Allow", allowed.join(", "));
        return response;
    }
    matchPattern(*chosen, parts, &request.params);
    if (maxBody)
        *maxBody = chosen->maxBody;
    if (grouped)
        *grouped = chosen->grouped;
    if (chosen->jsonBody && !ApiServer::checkContentType(request))
        return ApiServer::errorResponse(QStringLiteral("Content-Type必须为application/json"), 415);
    // A copy: a handler may replace the table entry while it runs.
    return chosen->handler;
}

// What the head alone decides: the pipeline answers without a handler (refused caller,
// unknown path, wrong method, wrong content type), or the body limit of the route.
ApiHttp::HeadVerdict ApiServerPrivate::screen(const ApiRequest& head)
{
    ApiHttp::HeadVerdict verdict;
    verdict.maxBody = ApiServer::kJsonBodyLimit;
    if (head.method == "OPTIONS" || adminStage(head)) {
        verdict.withoutBody = true;
        return verdict;
    }
    ApiRequest probe = head;
    qint64 routeLimit = 0;
    if (std::holds_alternative<ApiResponse>(route(probe, &routeLimit))) {
        verdict.withoutBody = true;
        return verdict;
    }
    if (routeLimit > 0)
        verdict.maxBody = routeLimit;
    else if (isOpen(head.method, head.path) && ApiServer::requireAdminAuth(head))
        verdict.maxBody = ApiServer::kOpenBodyLimit; // anyone may send these: phones' bodies are small
    return verdict;
}

// ===== Route table =====

namespace
{
ApiRoute makeRoute(
    const QByteArray& method, const QString& pattern, ApiServer::Handler handler, bool jsonBody)
{
    ApiRoute route;
    route.method = method.toUpper();
    route.pattern = pattern;
    route.segments = pattern.split(QLatin1Char('/'));
    route.tail = route.segments.last().contains(QLatin1String("|.*>"));
    route.jsonBody = jsonBody;
    route.handler = std::move(handler);
    return route;
}
} // namespace

void ApiServerPrivate::addPlaceholder(const QByteArray& method, const QString& pattern, bool jsonBody)
{
    s().routes.append(makeRoute(
        method, pattern,
        [](ApiRequest) -> QCoro::Task<ApiResponse> {
            co_return ApiServer::errorResponse(QStringLiteral("该接口尚未开放"), 501);
        },
        jsonBody));
}

void ApiServer::setHandler(const QByteArray& method, const QString& pattern, Handler handler)
{
    for (ApiRoute& route : ApiServerPrivate::s().routes) {
        if (route.method == method.toUpper() && route.pattern == pattern) {
            route.handler = std::move(handler);
            return;
        }
    }
    throw AppError(
        QStringLiteral("没有这个路由: ") + QString::fromLatin1(method) + QLatin1Char(' ') + pattern);
}

void ApiServer::addRoute(const QByteArray& method, const QString& pattern, Handler handler, bool jsonBody)
{
    ApiServerPrivate::s().routes.append(makeRoute(method, pattern, std::move(handler), jsonBody));
}

void ApiServerPrivate::setGroupCommit(const QByteArray& method, const QString& pattern)
{
    for (ApiRoute& route : ApiServerPrivate::s().routes) {
        if (route.method == method.toUpper() && route.pattern == pattern) {
            route.grouped = true;
            return;
        }
    }
    throw AppError(
        QStringLiteral("没有这个路由: ") + QString::fromLatin1(method) + QLatin1Char(' ') + pattern);
}

void ApiServer::setBodyLimit(const QByteArray& method, const QString& pattern, qint64 bytes)
{
    for (ApiRoute& route : ApiServerPrivate::s().routes) {
        if (route.method == method.toUpper() && route.pattern == pattern) {
            route.maxBody = bytes;
            return;
        }
    }
    throw AppError(
        QStringLiteral("没有这个路由: ") + QString::fromLatin1(method) + QLatin1Char(' ') + pattern);
}

int ApiServer::routeCount()
{
    ApiServerPrivate::ensureRoutes();
    return static_cast<int>(ApiServerPrivate::s().routes.size());
}

// ===== Test seams =====

void ApiServer::setPortForTest(int port)
{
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
    ApiServerPrivate::s().interfaces = std::move(addresses);
}
void ApiServer::setIdempotencyLimitsForTest(int maxKeys, qint64 ttlMs)
{
    ApiServerPrivate::s().idempotencyMaxKeys = maxKeys;
    ApiServerPrivate::s().idempotencyTtlMs = ttlMs;
}
quint16 ApiServer::boundPort()
{
    auto& st = ApiServerPrivate::s();
    return st.gate && st.gate->isListening() ? st.gate->serverPort() : 0;
}
QString ApiServer::adminTokenForTest()
{
    return ApiServerPrivate::s().adminToken;
}
void ApiServer::setAdminTokenForTest(const QString& token, const QDateTime& expiry)
{
    ApiServerPrivate::s().adminToken = token;
    ApiServerPrivate::s().adminTokenExpiryMs
        = expiry.isValid() ? std::optional<qint64>(expiry.toMSecsSinceEpoch()) : std::nullopt;
}

void ApiServer::resetForTest()
{
    auto& st = ApiServerPrivate::s();
    ApiServerPrivate::closeAllEventClients();
    if (st.gate) {
        st.gate->close();
        st.gate->closeConnections();
        delete st.gate;
    }
    delete st.rateLimitCleanupTimer;
    for (auto& entry : st.idempotency)
        if (entry.pending)
            emit entry.pending->finished();
    st = ApiServerPrivate::State {};
    ApiHttp::settings() = ApiHttp::Settings {};
}
