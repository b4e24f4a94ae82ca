#include "core/notify/sse_service.h"

#include "core/client/api_client.h"

#include "core/notify/event_names.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/program_end.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"
#include "core/utils/json_writer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cmath>

namespace
{

constexpr int DefaultRetryMs = 5000;
constexpr int DefaultConnectMs = 10000;
constexpr int DefaultHeadMs = 15000;
// The server sends a heartbeat every 30 s; a stream silent for longer than two of them is dead.
constexpr int DefaultIdleMs = 75000;

int s_retryMs = DefaultRetryMs;
int s_connectMs = DefaultConnectMs;
int s_headMs = DefaultHeadMs;
int s_idleMs = DefaultIdleMs;
bool s_holdRetry = false;

// An echo comes back within moments over the station's own stream; older announcements are
// forgotten, and at most this many are kept.
constexpr qint64 EchoWindowMs = 30000;
constexpr int MaxAnnounced = 256;

bool isWholeNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Double: {
        // JSON numbers may arrive as doubles: a whole one within the exact range counts.
        const double d = v.toDouble();
        return std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9.0e15;
    }
    default:
        return false;
    }
}

// The typed events carry ids as integers, and a waiter call names its table: a field given
// with another type makes the event unusable. Absent and null fields take their defaults.
void checkFields(const QString& type, const QVariantMap& fields)
{
    QStringList ids;
    if (type == EventNames::NewOrder)
        ids = { QStringLiteral("order_id"), QStringLiteral("table_id") };
    else if (type == EventNames::CallWaiter)
        ids = { QStringLiteral("table_id") };
    else if (type == EventNames::ItemUrgent)
        ids = { QStringLiteral("item_id") };
    else if (type == EventNames::ItemDone)
        ids = { QStringLiteral("item_id"), QStringLiteral("order_id") };
    else if (type == EventNames::KitchenUpdate)
        ids = { QStringLiteral("order_id") };
    else if (type == EventNames::OrderPaid)
        ids = { QStringLiteral("order_id"), QStringLiteral("table_id") };
    for (const QString& key : ids) {
        const QVariant v = fields.value(key);
        if (!v.isNull() && !isWholeNumber(v))
            throw AppError(key + QStringLiteral("不是整数: ") + v.toString());
    }
    if (type == EventNames::CallWaiter) {
        const QVariant name = fields.value(QStringLiteral("table_name"));
        if (!name.isNull() && name.typeId() != QMetaType::QString)
            throw AppError(QStringLiteral("table_name不是文本"));
    }
    // A payment moves screens only: one the station cannot read in full is not shown at all.
    if (type == EventNames::OrderPaid) {
        if (fields.value(QStringLiteral("order_id")).isNull())
            throw AppError(QStringLiteral("order_paid缺少order_id"));
        for (const char* key : { "order_no", "table_name", "payment_method" }) {
            const QVariant v = fields.value(QString::fromLatin1(key));
            if (!v.isNull() && v.typeId() != QMetaType::QString)
                throw AppError(QString::fromLatin1(key) + QStringLiteral("不是文本"));
        }
        const QVariant amount = fields.value(QStringLiteral("final_amount"));
        bool number = false;
        if (!amount.isNull()) {
            const int t = amount.typeId();
            number = (t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::Double)
                && std::isfinite(amount.toDouble());
        }
        if (!amount.isNull() && !number)
            throw AppError(QStringLiteral("final_amount不是数字"));
    }
}

// One JSON value as compact text, the same for a payload written by the event stream and
// read back, whatever the integer or decimal types it was held in.
QByteArray compactJson(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
}

} // namespace

SSEService& SSEService::instance()
{
    // Never destroyed: its timers and reply belong to the application's event loop.
    static auto* s = new SSEService;
    return *s;
}

SSEService::SSEService()
{
    for (QTimer* t : { &m_connectTimer, &m_headTimer, &m_idleTimer, &m_retryTimer })
        t->setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { fail(QStringLiteral("连接超时")); });
    connect(&m_headTimer, &QTimer::timeout, this, [this] { fail(QStringLiteral("等待响应超时")); });
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { fail(QStringLiteral("事件流无数据超时")); });
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (!m_active)
            return;
        if (s_holdRetry)
            m_retryHeld = true;
        else
            connectOnce();
    });
    connect(&StationEvents::instance(), &StationEvents::announced, this, &SSEService::rememberAnnounced);
    // At the program's end the stream closes quietly and no retry follows; the end then ends
    // the manager and its thread.
    ProgramEnd::onEnd([this] { stop(); });
}

void SSEService::setRetryDelayMs(int ms)
{
    s_retryMs = ms;
}
void SSEService::setConnectTimeoutMs(int ms)
{
    s_connectMs = ms;
}
void SSEService::setHeadTimeoutMs(int ms)
{
    s_headMs = ms;
}
void SSEService::setIdleTimeoutMs(int ms)
{
    s_idleMs = ms;
}
void SSEService::resetTimings()
{
    s_retryMs = DefaultRetryMs;
    s_connectMs = DefaultConnectMs;
    s_headMs = DefaultHeadMs;
    s_idleMs = DefaultIdleMs;
    setReconnectHeldForTest(false);
}

void SSEService::setReconnectHeldForTest(bool held)
{
    s_holdRetry = held;
    SSEService& s = instance();
    if (held || !s.m_retryHeld)
        return;
    s.m_retryHeld = false;
    if (s.m_active && !s.m_reply)
        s.connectOnce();
}

void SSEService::start()
{
    try {
        const QString mode = Prefs::getString(QStringLiteral("server_mode"), QStringLiteral("standalone"));
        m_serverUrl = Prefs::getString(QStringLiteral("server_url"), QString());
        const bool listens = mode == QLatin1String("client") || mode == QLatin1String("standalone");
        if (listens && !m_serverUrl.isEmpty())
            listen(QUrl(m_serverUrl + QStringLiteral("/api/events")));
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("SSE启动失败"), {}, errorText(e));
    }
}

void SSEService::listen(const QUrl& eventsUrl)
{
    // What the stream brings rings and lists its notices, as start-up arranges on every station.
    StationNotices::instance().start();
    stop();
    m_url = eventsUrl;
    m_active = true;
    connectOnce();
}

void SSEService::stop()
{
    m_active = false;
    m_retryTimer.stop();
    m_retryHeld = false;
    m_link = Link::Unknown;
    m_wasUp = false;
    if (m_reply) {
        m_end = End::Quiet;
        m_reply->abort();
    }
}

void SSEService::connectOnce()
{
    if (!m_nam)
        m_nam = ProgramEnd::adopt(new QNetworkAccessManager(this));
    m_end = End::None;
    m_failReason.clear();
    m_connected = false;
    m_buffer.clear();
    m_scanFrom = 0;
    m_tailStart = 0;
    ++m_attempt;

    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // A station shows its admin token: the main station keeps stream slots for stations.
    if (const QString token = ApiClient::authToken(); !token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = m_nam->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        if (reply != m_reply)
            return;
        m_connectTimer.stop();
        m_headTimer.start(s_headMs);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == m_reply)
            onMetaData();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply)
            onReadyRead();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_reply)
            onFinished();
        reply->deleteLater();
    });
    m_connectTimer.start(s_connectMs);
}

void SSEService::fail(const QString& reason)
{
    if (!m_reply || m_end != End::None)
        return;
    m_end = End::Failure;
    m_failReason = reason;
    m_reply->abort();
}

// True once the answer is known to be 200; any other status ends the attempt quietly.
bool SSEService::checkStatus()
{
    if (m_connected)
        return true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    m_connectTimer.stop();
    m_headTimer.stop();
    if (status.toInt() != 200) {
        if (m_end == End::None)
            m_end = End::Quiet;
        // Not from inside the reply's own signal: it may still be reporting the status as an error.
        QMetaObject::invokeMethod(
            this,
            [reply = m_reply] {
                if (reply && reply->isRunning())
                    reply->abort();
            },
            Qt::QueuedConnection);
        return false;
    }
    m_connected = true;
    AppLogger::sync(QStringLiteral("SSE已连接"), { { QStringLiteral("url"), m_url.toString() } },
        QStringLiteral("server"), QStringLiteral("client"));
    m_idleTimer.start(s_idleMs);
    setUp(true);
    return true;
}

void SSEService::setUp(bool up)
{
    const Link now = up ? Link::Up : Link::Down;
    if (m_link == now)
        return;
    const bool again = up && m_wasUp;
    m_link = now;
    if (up)
        m_wasUp = true;
    emit connectionChanged(up);
    if (again)
        emit reconnected();
}

void SSEService::onMetaData()
{
    checkStatus();
}

void SSEService::onReadyRead()
{
    if (!checkStatus())
        return;
    m_idleTimer.start(s_idleMs);
    const qsizetype oldSize = m_buffer.size();
    m_buffer.append(m_reply->readAll());
    // Where the last complete message ends, looked for in the new bytes only (linear time).
    const char* data = m_buffer.constData();
    for (qsizetype i = m_buffer.size() - 2; i >= qMax<qsizetype>(oldSize - 1, m_tailStart); --i) {
        if (data[i] == '\n' && data[i + 1] == '\n') {
            m_tailStart = i + 2;
            break;
        }
    }
    if (m_buffer.size() - m_tailStart > MaxPendingBytes) {
        fail(QStringLiteral("单条消息超过1MiB"));
        return;
    }
    parseAvailable(true);
}

// Messages end with a blank line. The bytes are kept until then and decoded as a whole, so
// a character split across chunks arrives intact. With a budget, a burst is parsed over
// several turns of the event loop so that screens stay responsive.
void SSEService::parseAvailable(bool budgeted)
{
    static const QByteArray End = QByteArrayLiteral("\n\n");
    constexpr qint64 BudgetMs = 5;
    QElapsedTimer budget;
    budget.start();
    qsizetype consumed = 0;
    bool more = false;
    for (;;) {
        const qsizetype at = m_buffer.indexOf(End, m_scanFrom);
        if (at < 0) {
            // The next search starts where this one stopped ("\n" + "\n" may straddle chunks).
            m_scanFrom = qMax<qsizetype>(consumed, m_buffer.size() - 1);
            break;
        }
        const QString message = QString::fromUtf8(m_buffer.constData() + consumed, at - consumed);
        consumed = at + End.size();
        m_scanFrom = consumed;
        parseMessage(message);
        if (budgeted && budget.elapsed() >= BudgetMs) {
            more = true;
            break;
        }
    }
    if (consumed > 0) {
        m_buffer.remove(0, consumed);
        m_scanFrom -= consumed;
        m_tailStart -= consumed;
    }
    if (more && !m_parsePosted) {
        m_parsePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this, attempt = m_attempt] {
                m_parsePosted = false;
                if (attempt == m_attempt)
                    parseAvailable(true);
            },
            Qt::QueuedConnection);
    }
}

void SSEService::parseMessage(const QString& message)
{
    QString type = QStringLiteral("message");
    QString dataText;
    for (const QString& line : message.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("event: ")))
            type = line.mid(7);
        else if (line.startsWith(QLatin1String("data: ")))
            dataText = line.mid(6);
    }
    if (dataText.isEmpty())
        return;
    try {
        // Wrapped in a list so that any JSON value decodes, not only objects and arrays.
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson('[' + dataText.toUtf8() + ']', &error);
        if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
            throw AppError(QStringLiteral("无效的JSON: ") + dataText.left(80));
        // The payload is the object's "data" member, else the whole value.
        QJsonValue payload = doc.array().at(0);
        if (payload.isObject()) {
            const QJsonValue inner = payload.toObject().value(QLatin1String("data"));
            if (!inner.isUndefined() && !inner.isNull())
                payload = inner;
        }
        const QVariant data = payload.toVariant();
        // A payload that is not an object carries no fields: the event stands with its defaults.
        const QVariantMap fields = data.typeId() == QMetaType::QVariantMap ? data.toMap() : QVariantMap {};
        checkFields(type, fields);
        if (takeEcho(type, payload))
            return;
        StationEvents::instance().emitFromStream(type, fields);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("SSE解析失败"), {}, errorText(e));
    }
}

void SSEService::onFinished()
{
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    m_connectTimer.stop();
    m_headTimer.stop();
    m_idleTimer.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString reason;
    if (m_end == End::Failure)
        reason = m_failReason;
    else if (m_end == End::None && reply->error() != QNetworkReply::NoError && (status == 0 || status == 200))
        reason = reply->errorString();
    if (!reason.isEmpty())
        AppLogger::warning(
            QStringLiteral("SSE连接断开"), { { QStringLiteral("url"), m_url.toString() } }, reason);
    // Complete messages that arrived before the end still count.
    if (m_active)
        parseAvailable(false);
    m_connected = false;
    m_buffer.clear();
    m_scanFrom = 0;
    m_tailStart = 0;
    ++m_attempt;
    m_end = End::None;
    if (m_active) {
        m_retryTimer.start(s_retryMs);
        setUp(false);
    }
}

void SSEService::rememberAnnounced(const QString& type, const QVariant& data)
{
    // Only a listening station can hear its own events come back.
    if (!m_active || type.isEmpty())
        return;
    // Written as the event stream writes it, then read back as the push client reads it.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + JsonWriter::write(data) + ']');
    const qint64 now = Clock::monotonicMs();
    m_announced.removeIf([now](const Announced& a) { return now - a.atMs > EchoWindowMs; });
    if (m_announced.size() >= MaxAnnounced)
        m_announced.removeFirst();
    m_announced.append({ type, compactJson(doc.array().at(0)), now });
}

bool SSEService::takeEcho(const QString& type, const QJsonValue& payloadValue)
{
    if (m_announced.isEmpty())
        return false;
    const qint64 now = Clock::monotonicMs();
    m_announced.removeIf([now](const Announced& a) { return now - a.atMs > EchoWindowMs; });
    const QByteArray payload = compactJson(payloadValue);
    for (qsizetype i = 0; i < m_announced.size(); ++i) {
        if (m_announced[i].type == type && m_announced[i].payload == payload) {
            m_announced.removeAt(i);
            return true;
        }
    }
    return false;
}
