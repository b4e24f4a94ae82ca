#include "core/notify/sse_service.h"

#include "core/client/api_client.h"

#include "core/notify/notification_service.h"
#include "core/platform/prefs.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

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

const QString DingAsset = QStringLiteral("sounds/ding.wav");

// A value as text, with a fallback for absent or null.
QString textOr(const QVariant& v, const QString& fallback)
{
    return v.isNull() ? fallback : v.toString();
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
        if (m_active)
            connectOnce();
    });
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
    stop();
    m_url = eventsUrl;
    m_active = true;
    connectOnce();
}

void SSEService::stop()
{
    m_active = false;
    m_retryTimer.stop();
    if (m_reply) {
        m_end = End::Quiet;
        m_reply->abort();
    }
}

void SSEService::connectOnce()
{
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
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
    return true;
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
        const QJsonValue value = doc.array().at(0);
        QVariant data = value.toVariant();
        QVariant time;
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            const QJsonValue inner = object.value(QLatin1String("data"));
            if (!inner.isUndefined() && !inner.isNull())
                data = inner.toVariant();
            if (object.contains(QLatin1String("time")))
                time = object.value(QLatin1String("time")).toVariant();
        }
        const QVariantMap event { { QStringLiteral("type"), type }, { QStringLiteral("data"), data },
            { QStringLiteral("time"), time } };
        QMetaObject::invokeMethod(
            this, [this, event] { emit onEvent(event); }, Qt::QueuedConnection);
        if (data.typeId() == QMetaType::QVariantMap)
            handleEvent(type, data.toMap());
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
    if (m_active)
        m_retryTimer.start(s_retryMs);
}

void SSEService::handleEvent(const QString& type, const QVariantMap& data)
{
    if (type == QLatin1String("new_order"))
        handleNewOrder(data);
    else if (type == QLatin1String("call_waiter"))
        handleCallWaiter(data);
    else if (type == QLatin1String("kitchen_update"))
        handleKitchenUpdate(data);
    else if (type == QLatin1String("item_urgent"))
        handleItemUrgent(data);
    else if (type == QLatin1String("update_available"))
        handleUpdateAvailable(data);
}

void SSEService::handleNewOrder(const QVariantMap& data)
{
    const QString table = textOr(data.value(QStringLiteral("table_name")), QStringLiteral("未知桌"));
    QVariantList items;
    QStringList dishes;
    const QVariant list = data.value(QStringLiteral("items"));
    if (list.typeId() == QMetaType::QVariantList) {
        for (const QVariant& entry : list.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            items << entry;
            const QString name = textOr(entry.toMap().value(QStringLiteral("dish_name")), QString());
            if (!name.isEmpty())
                dishes << name;
        }
    }
    AppLogger::business(QStringLiteral("新订单SSE"),
        QVariantMap { { QStringLiteral("table"), table },
            { QStringLiteral("dishes"), dishes.join(QStringLiteral("、")) } });
    playDing();
    NotificationService::instance().notifyNewOrder(NewOrderNotice {
        { QStringLiteral("id"), data.value(QStringLiteral("order_id")) },
        { QStringLiteral("table_name"), table },
        { QStringLiteral("total_amount"), data.value(QStringLiteral("total_amount")) },
        { QStringLiteral("items"), items },
    });
}

void SSEService::handleCallWaiter(const QVariantMap& data)
{
    const QVariant nameValue = data.value(QStringLiteral("table_name"));
    const QVariant table = nameValue.isNull() ? QVariant(QStringLiteral("未知桌")) : nameValue;
    AppLogger::business(QStringLiteral("呼叫服务员"), QVariantMap { { QStringLiteral("table"), table } });
    playCallRing();

    // JSON numbers arrive as doubles: a whole one is an integer, anything else is refused.
    const QVariant idValue = data.value(QStringLiteral("table_id"));
    qint64 tableId = 0;
    if (!idValue.isNull()) {
        const int t = idValue.typeId();
        if (t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::ULongLong
            || t == QMetaType::UInt) {
            tableId = idValue.toLongLong();
        } else {
            const double d = idValue.toDouble();
            if (t != QMetaType::Double || !std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15)
                throw AppError(QStringLiteral("table_id不是整数: ") + idValue.toString());
            tableId = static_cast<qint64>(d);
        }
    }
    if (table.typeId() != QMetaType::QString)
        throw AppError(QStringLiteral("table_name不是文本"));
    NotificationService::instance().notifyCallWaiter(tableId, table.toString());
}

void SSEService::handleKitchenUpdate(const QVariantMap& data)
{
    const QVariant status = data.value(QStringLiteral("kitchen_status"));
    if (status.typeId() != QMetaType::QString || status.toString() != QStringLiteral("已出餐"))
        return;
    AppLogger::business(QStringLiteral("菜品已出餐SSE"));
    playDing();
    NotificationService::instance().notifyKitchenDone(
        QStringLiteral("出餐完成"), QStringLiteral("菜品已出餐，请上菜"));
}

void SSEService::handleItemUrgent(const QVariantMap& data)
{
    const QString table = textOr(data.value(QStringLiteral("table_name")), QStringLiteral("未知桌"));
    const QVariant dishName = data.value(QStringLiteral("dish_name"));
    const QString dish
        = dishName.isNull() ? textOr(data.value(QStringLiteral("message")), QString()) : dishName.toString();
    AppLogger::business(QStringLiteral("催菜SSE"),
        QVariantMap { { QStringLiteral("table"), table }, { QStringLiteral("dish"), dish } });
    playCallRing();
    NotificationService::instance().speak(
        QStringLiteral("催菜提醒，") + table + QStringLiteral("，") + dish + QStringLiteral("，请优先制作"));
}

void SSEService::handleUpdateAvailable(const QVariantMap& data)
{
    const QString version = textOr(data.value(QStringLiteral("version")), QString());
    QString notes = textOr(data.value(QStringLiteral("release_notes")), QString());
    if (notes.isEmpty())
        notes = QStringLiteral("请前往设置 → 检查更新");
    AppLogger::business(
        QStringLiteral("收到更新通知"), QVariantMap { { QStringLiteral("version"), version } });
    NotificationService::instance().notifyKitchenDone(QStringLiteral("发现新版本 v") + version, notes);
}

void SSEService::playDing()
{
    try {
        m_dingPlayer.stop();
        m_dingPlayer.play(DingAsset, 0.8);
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("播放ding失败"), {}, errorText(e));
    }
}

// Three rings, 600 ms apart; each call restarts the ring player.
void SSEService::playCallRing()
{
    m_ringPlayer.stop();
    ringStep(0);
}

void SSEService::ringStep(int played)
{
    if (played >= 3)
        return;
    try {
        m_ringPlayer.play(DingAsset, 1.0);
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("播放呼叫铃声失败"), {}, errorText(e));
        return;
    }
    QTimer::singleShot(600, this, [this, played] { ringStep(played + 1); });
}
