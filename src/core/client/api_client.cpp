#include "core/client/api_client.h"

#include "core/client/admin_secret.h"
#include "core/client/api_client_p.h"
#include "core/client/local_data_client.h"
#include "core/client/remote_data_client.h"
#include "core/platform/prefs.h"
#include "core/platform/program_end.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"
#include "core/utils/reply_finished.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <memory>
#include <utility>

namespace
{

constexpr int kAttempts = 4;
constexpr int kAttemptLimitMs = 10000;
// A test's scaled attempt limit goes no lower: an answer of a real station on a busy machine
// can take longer than a scaled tenth of a second, and the test would see a failure the code
// did not cause. Its waits between attempts stay scaled.
constexpr int kScaledAttemptFloorMs = 3000;
constexpr int kWaitsMs[] = { 1000, 2000, 4000 };

// The data client of a mode: only "client" sends to the main station.
DataClient* clientFor(const QString& mode)
{
    static LocalDataClient local;
    static RemoteDataClient remote;
    if (mode == QLatin1String("client"))
        return &remote;
    return &local;
}

struct State {
    QString mode = QStringLiteral("standalone");
    QString serverUrl;
    QString authToken;
    bool refreshing = false;
    bool tokenRefused = false; // the main station refused the token and no login has renewed it since
    double timeScale = 1.0;
    QPointer<QNetworkAccessManager> network; // ended with the program (ProgramEnd)
    ApiClientRefreshSignal* refreshSignal = nullptr;
    DataClient* client = clientFor(mode); // chosen again whenever the mode is set
    bool ended = false; // the application object is going: nothing is sent or waited for
    ApiClientEnding* ending = new ApiClientEnding; // raised once, when it is

    State();
};

// When the application object goes (the program's exit, a test program's end), nothing may
// stay suspended waiting on the main station: such a coroutine (a screen's load, a retry's
// pause) would never resume, and its frame and what it holds would never be freed. Pauses
// are cut short here, and then the program's end aborts the open replies (ProgramEnd), so
// every waiting call resumes and fails at once; nothing is sent after that.
void endEverything();

State& st()
{
    static State s;
    return s;
}

State::State()
{
    ProgramEnd::onEnd(endEverything);
}

void endEverything()
{
    State& s = st();
    s.ended = true;
    emit s.ending->ended();
}

// A pause between attempts, cut short by the ending. The waiter is resumed directly from
// the timer or the ending signal: a queued call (QCoro's signal awaiter) would not be
// delivered once the application object is going.
class Pause
{
public:
    explicit Pause(std::chrono::milliseconds time)
        : m_state(std::make_shared<State>())
    {
        m_state->time = time;
    }
    bool await_ready() const noexcept { return st().ended; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        State* s = m_state.get();
        s->waiter = waiter;
        s->timer.setSingleShot(true);
        QObject::connect(&s->timer, &QTimer::timeout, &s->timer, [s] { s->wake(); });
        QObject::connect(st().ending, &ApiClientEnding::ended, &s->timer, [s] { s->wake(); });
        s->timer.start(s->time);
    }
    void await_resume() const noexcept { }

private:
    // Shared by the copies QCoro may take of the awaiter.
    struct State {
        std::chrono::milliseconds time {};
        QTimer timer;
        std::coroutine_handle<> waiter;

        void wake()
        {
            timer.stop();
            QObject::disconnect(&timer, nullptr, nullptr, nullptr);
            QObject::disconnect(st().ending, nullptr, &timer, nullptr);
            std::exchange(waiter, {}).resume();
        }
    };
    std::shared_ptr<State> m_state;
};

std::chrono::milliseconds scaled(int ms)
{
    return std::chrono::milliseconds(qMax<qint64>(1, qRound64(ms * st().timeScale)));
}

std::chrono::milliseconds attemptLimit()
{
    return std::max(scaled(kAttemptLimitMs), std::chrono::milliseconds(kScaledAttemptFloorMs));
}

ApiClientRefreshSignal* refreshSignal()
{
    if (!st().refreshSignal)
        st().refreshSignal = new ApiClientRefreshSignal;
    return st().refreshSignal;
}

// Numbers that JSON cannot carry are refused before anything is sent.
bool allFinite(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(v.toDouble());
    case QMetaType::QVariantMap: {
        const auto map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!allFinite(it.value()))
                return false;
        return true;
    }
    case QMetaType::QVariantList:
        for (const auto& item : v.toList())
            if (!allFinite(item))
                return false;
        return true;
    default:
        return true;
    }
}

QByteArray jsonBody(const Record& body)
{
    if (!allFinite(body))
        throw AppError(QStringLiteral("请求数据含有无效数字(NaN或无穷大)，未发送"));
    return QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact);
}

// The full address of one request, or an error text when it cannot be used.
QUrl requestUrl(const QString& path, QString* error)
{
    const QString base = st().serverUrl;
    if (base.isEmpty()) {
        *error = QStringLiteral("服务器地址为空");
        return {};
    }
    const QUrl url(base + path, QUrl::StrictMode);
    const bool usable = url.isValid() && !base.contains(QRegularExpression(QStringLiteral("\\s")))
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
    if (!usable) {
        *error = QStringLiteral("服务器地址无效: ") + base;
        return {};
    }
    return url;
}

QString pathWithoutQuery(const QString& path)
{
    return path.section(QLatin1Char('?'), 0, 0);
}

struct Attempt {
    bool ok = false;
    int status = 0;
    ApiClient::Envelope answer;
    QString error;
};

// One request, bounded as a whole by the attempt limit (a trickled body cannot hold it).
QCoro::Task<Attempt> sendOnce(QByteArray verb, QUrl url, std::optional<QByteArray> body,
    QByteArray idempotencyKey, bool withToken, std::chrono::milliseconds limit)
{
    Attempt result;
    if (st().ended) {
        result.error = QStringLiteral("程序正在退出，请求未发送");
        co_return result;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withToken && !st().authToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + st().authToken.toUtf8());
    if (!idempotencyKey.isEmpty())
        request.setRawHeader("Idempotency-Key", idempotencyKey);

    QNetworkReply* reply = body ? ApiClient::network()->sendCustomRequest(request, verb, *body)
                                : ApiClient::network()->sendCustomRequest(request, verb);
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort(); // never delete: the awaiting coroutine must resume
    });
    timer.start(limit);
    co_await ReplyFinished { reply };
    timer.stop();
    reply->deleteLater();

    // Errors below 200 are transport and proxy failures (refused, dropped, cut short): no
    // whole answer arrived. The other codes of QNetworkReply stand for HTTP statuses, whose
    // bodies are read like any other.
    const auto error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        result.error = QStringLiteral("请求超时(%1秒)").arg(limit.count() / 1000.0);
        co_return result;
    }
    if ((error != QNetworkReply::NoError && error < 200) || !status.isValid()) {
        result.error = reply->errorString();
        co_return result;
    }
    result.status = status.toInt();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("响应不是JSON: ") + parseError.errorString();
        co_return result;
    }
    if (!doc.isObject()) {
        result.error = QStringLiteral("响应不是JSON对象");
        co_return result;
    }
    result.ok = true;
    result.answer = doc.object().toVariantMap();
    co_return result;
}

bool isAuthFailure(int status, const QString& message)
{
    if (status == 401)
        return true;
    for (const char* word : { "Token", "权限", "认证", "authorized" })
        if (message.contains(QString::fromUtf8(word)))
            return true;
    return false;
}

bool codeIs(const ApiClient::Envelope& answer, int wanted)
{
    const QVariant code = answer.value(QStringLiteral("code"));
    switch (code.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return code.toDouble() == wanted;
    default:
        return false;
    }
}

} // namespace

// ===== Mode, address and token =====

QCoro::Task<void> ApiClient::init()
{
    try {
        st().mode = Prefs::getString(QStringLiteral("server_mode"), QStringLiteral("standalone"));
        st().serverUrl = Prefs::getString(QStringLiteral("server_url"));
        st().authToken = Prefs::getString(QStringLiteral("server_auth_token"));
    } catch (...) {
        // Unreadable preferences keep the defaults of what was not read yet.
    }
    st().client = clientFor(st().mode);
    AppLogger::info(QStringLiteral("ApiClient初始化"),
        { { QStringLiteral("mode"), st().mode }, { QStringLiteral("serverUrl"), st().serverUrl } });
    if (isClient() && !st().serverUrl.isEmpty())
        co_await refreshToken();
}

bool ApiClient::useLocalDb()
{
    return st().mode != QLatin1String("client");
}
bool ApiClient::startHttpServer()
{
    return useLocalDb();
}
bool ApiClient::isClient()
{
    return st().mode == QLatin1String("client");
}
bool ApiClient::isServer()
{
    return st().mode == QLatin1String("server");
}
QString ApiClient::mode()
{
    return st().mode;
}
QString ApiClient::serverUrl()
{
    return st().serverUrl;
}
QString ApiClient::authToken()
{
    return st().authToken;
}

void ApiClient::setMode(const QString& mode)
{
    st().mode = mode;
    st().client = clientFor(mode);
    Prefs::setString(QStringLiteral("server_mode"), mode);
}

void ApiClient::setServerUrl(const QString& url)
{
    QString u = url;
    while (u.endsWith(QLatin1Char('/')))
        u.chop(1);
    st().serverUrl = u;
    st().tokenRefused = false; // another main station has refused nothing yet
    Prefs::setString(QStringLiteral("server_url"), u);
}

void ApiClient::setAuthToken(const QString& token)
{
    st().authToken = token;
    Prefs::setString(QStringLiteral("server_auth_token"), token);
}

DataClient& ApiClient::client()
{
    return *st().client;
}

QNetworkAccessManager* ApiClient::network()
{
    if (!st().network)
        st().network = ProgramEnd::adopt(new QNetworkAccessManager);
    return st().network;
}

void ApiClient::setTimeScaleForTests(double factor)
{
    st().timeScale = factor > 0 ? factor : 1.0;
}

QString ApiClient::q(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// ===== Token =====

QCoro::Task<void> ApiClient::refreshToken()
{
    if (st().refreshing || st().serverUrl.isEmpty())
        co_return;
    st().refreshing = true;
    try {
        QString error;
        const QUrl url = requestUrl(QStringLiteral("/api/admin/login"), &error);
        if (!url.isValid())
            throw AppError(error);
        Record secret;
        secret.insert(QStringLiteral("secret"), AdminSecret::current());
        const QByteArray body = jsonBody(secret);
        const Attempt a = co_await sendOnce("POST", url, body, {}, false, attemptLimit());
        if (!a.ok)
            throw AppError(a.error);
        if (!codeIs(a.answer, 0)) {
            AppLogger::warning(QStringLiteral("ApiClient: 刷新token失败, code=")
                + AppLogger::plainForm(a.answer.value(QStringLiteral("code"))) + QStringLiteral(", msg=")
                + messageOf(a.answer));
        } else {
            st().tokenRefused = false;
            const QVariant token
                = a.answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("admin_token"));
            if (token.typeId() == QMetaType::QString && !token.toString().isEmpty()
                && token.toString() != st().authToken) {
                setAuthToken(token.toString());
                AppLogger::info(QStringLiteral("ApiClient: 通过admin/login刷新token成功"));
            }
        }
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("ApiClient: 刷新token失败"), {}, errorText(e));
    }
    st().refreshing = false;
    emit refreshSignal()->finished();
}

bool ApiClient::tokenRefused()
{
    return st().tokenRefused;
}

QCoro::Task<void> ApiClient::renewRefusedToken()
{
    if (!st().tokenRefused)
        co_return;
    if (st().refreshing)
        co_await qCoro(refreshSignal(), &ApiClientRefreshSignal::finished);
    else
        co_await refreshToken();
}

QCoro::Task<bool> ApiClient::testConnection()
{
    if (st().serverUrl.isEmpty())
        co_return false;
    try {
        Record body;
        body.insert(QStringLiteral("secret"), AdminSecret::current());
        const Envelope answer = co_await httpPost(QStringLiteral("/api/admin/login"), body);
        if (codeIs(answer, 0)) {
            const QVariant token
                = answer.value(QStringLiteral("data")).toMap().value(QStringLiteral("admin_token"));
            if (token.typeId() == QMetaType::QString && !token.toString().isEmpty()) {
                setAuthToken(token.toString());
                AppLogger::info(QStringLiteral("ApiClient: 通过admin/login获取token成功"));
            }
            co_return true;
        }
        AppLogger::warning(QStringLiteral("ApiClient: admin/login返回非0 code=")
            + AppLogger::plainForm(answer.value(QStringLiteral("code"))));
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("ApiClient: admin/login失败"), {}, errorText(e));
    }
    co_return false;
}

// ===== Request functions =====

QCoro::Task<ApiClient::Envelope> ApiClient::withRetry(
    QByteArray verb, QString path, std::optional<QByteArray> body)
{
    // One key for every attempt of this call: the main station replays the stored answer
    // of a write it already carried out instead of carrying it out again.
    const QByteArray key
        = verb == "GET" ? QByteArray() : QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    QString lastError;
    bool renewed = false; // one silent login per call
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QString urlError;
        const QUrl url = requestUrl(path, &urlError);
        Attempt a;
        if (url.isValid())
            a = co_await sendOnce(verb, url, body, key, true, attemptLimit());
        else
            a.error = urlError;
        if (a.ok) {
            // A main station that restarted refuses the token it gave before, also to a call
            // whose first attempts met it down: log in again once and repeat the call (a write
            // with its same key), so the screen gets its answer rather than the refusal.
            if (!renewed && codeIs(a.answer, -1) && isAuthFailure(a.status, messageOf(a.answer))) {
                renewed = true;
                st().tokenRefused = true;
                if (st().refreshing)
                    co_await qCoro(refreshSignal(), &ApiClientRefreshSignal::finished);
                else
                    co_await refreshToken();
                if (st().ended)
                    break;
                if (attempt == kAttempts)
                    --attempt; // the repeat always follows the login
                continue;
            }
            co_return a.answer;
        }
        lastError = a.error;
        AppLogger::warning(
            QStringLiteral("ApiClient %1 第%2次尝试失败").arg(QString::fromLatin1(verb)).arg(attempt),
            { { QStringLiteral("path"), pathWithoutQuery(path) } }, lastError);
        if (st().ended)
            break;
        if (attempt < kAttempts) {
            Pause pause(scaled(kWaitsMs[attempt - 1]));
            co_await pause;
        }
    }
    co_return Envelope { { QStringLiteral("code"), -1 },
        { QStringLiteral("message"), QStringLiteral("网络错误，3次重试均失败: ") + lastError } };
}

QCoro::Task<ApiClient::Envelope> ApiClient::httpGet(QString path)
{
    AppLogger::sync(QStringLiteral("GET"), { { QStringLiteral("path"), path } }, QStringLiteral("client"),
        st().serverUrl);
    co_return co_await withRetry("GET", path, std::nullopt);
}

QCoro::Task<ApiClient::Envelope> ApiClient::httpPost(QString path, Record body)
{
    AppLogger::sync(QStringLiteral("POST"), { { QStringLiteral("path"), path } }, QStringLiteral("client"),
        st().serverUrl);
    try {
        Prefs::setString(QStringLiteral("last_http_debug"),
            QStringLiteral("POST ") + st().serverUrl + path + QStringLiteral(" at ")
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    } catch (...) {
    }
    if (st().serverUrl.isEmpty())
        throw AppError(QStringLiteral("服务器地址为空，无法发送POST请求到 ") + path);
    const QByteArray bytes = jsonBody(body);
    co_return co_await withRetry("POST", path, bytes);
}

QCoro::Task<ApiClient::Envelope> ApiClient::httpPut(QString path, Record body)
{
    AppLogger::sync(QStringLiteral("PUT"), { { QStringLiteral("path"), path } }, QStringLiteral("client"),
        st().serverUrl);
    const QByteArray bytes = jsonBody(body);
    co_return co_await withRetry("PUT", path, bytes);
}

QCoro::Task<ApiClient::Envelope> ApiClient::httpDelete(QString path)
{
    co_return co_await withRetry("DELETE", path, std::nullopt);
}

// ===== Reading kinds =====

QString ApiClient::messageOf(const Envelope& answer)
{
    const QVariant m = answer.value(QStringLiteral("message"));
    return m.isNull() ? QString() : m.toString();
}

bool ApiClient::isSuccess(const Envelope& answer)
{
    return codeIs(answer, 0);
}

void ApiClient::requireSuccess(const Envelope& answer)
{
    if (isSuccess(answer))
        return;
    const QString message = messageOf(answer);
    throw AppError(message.isEmpty()
            ? QStringLiteral("请求失败[%1]").arg(AppLogger::plainForm(answer.value(QStringLiteral("code"))))
            : message);
}

void ApiClient::checkRead(const Envelope& answer, Read read)
{
    if (read == Read::Strict)
        requireSuccess(answer);
}

RecordList ApiClient::toRecordList(const QVariant& list, const QString& what)
{
    RecordList out;
    const QVariantList items = list.toList();
    out.reserve(items.size());
    for (const QVariant& item : items) {
        if (item.typeId() != QMetaType::QVariantMap)
            throw AppError(QStringLiteral("数据格式错误: %1 的列表项不是记录").arg(what));
        out.append(item.toMap());
    }
    return out;
}

RecordList ApiClient::toList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantList)
        return toRecordList(value, QStringLiteral("data"));
    return {};
}

RecordList ApiClient::extractList(const QVariant& value, const QString& key)
{
    if (value.typeId() == QMetaType::QVariantList)
        return toRecordList(value, QStringLiteral("data"));
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariant inner = value.toMap().value(key);
        if (inner.typeId() == QMetaType::QVariantList)
            return toRecordList(inner, key);
    }
    return {};
}

RecordList ApiClient::extractList(const QVariant& value, const QString& key, Read read)
{
    const bool present = value.typeId() == QMetaType::QVariantList
        || (value.typeId() == QMetaType::QVariantMap
            && value.toMap().value(key).typeId() == QMetaType::QVariantList);
    if (!present && read == Read::Strict)
        throw AppError(QStringLiteral("数据格式错误: 回答中没有 %1 列表").arg(key));
    return extractList(value, key);
}

Record ApiClient::readRecord(const Envelope& answer)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    if (data.isNull())
        return {};
    if (data.typeId() != QMetaType::QVariantMap)
        throw AppError(QStringLiteral("数据格式错误: data 不是记录"));
    return data.toMap();
}

// A null record already reads as the empty one.
Record ApiClient::readRecordOrNull(const Envelope& answer)
{
    return readRecord(answer);
}

PagedResult ApiClient::readPage(const Envelope& answer, int page, int pageSize)
{
    Record m = readRecord(answer);
    toRecordList(m.value(QStringLiteral("list")), QStringLiteral("list")); // shape check
    if (!m.contains(QStringLiteral("page")))
        m.insert(QStringLiteral("page"), page);
    if (!m.contains(QStringLiteral("pageSize")))
        m.insert(QStringLiteral("pageSize"), pageSize);
    return PagedResult::fromMap(m);
}

qint64 ApiClient::toInteger(const QVariant& value, const QString& what)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::Double: {
        // 12.0 is the integer 12; 12.5 is not an integer.
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return static_cast<qint64>(d);
        break;
    }
    default:
        break;
    }
    throw AppError(QStringLiteral("数据格式错误: %1 不是整数").arg(what));
}

qint64 ApiClient::readIntAt(const Envelope& answer, const QString& key)
{
    const QVariant data = answer.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariant v = data.toMap().value(key);
    if (v.isNull())
        return 0;
    return toInteger(v, key);
}
