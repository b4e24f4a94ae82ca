#include "core/station/lan_search.h"

#include "core/platform/program_end.h"
#include "core/utils/reply_finished.h"

#include <QCoroAbstractSocket>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace LanSearch
{

namespace
{
bool usable(const QHostAddress& a)
{
    return a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal();
}

QString hostAddress(const Options& o, int host)
{
    return o.prefix + QLatin1Char('.') + QString::number(host);
}

// The end of one connection attempt: connected, refused or failed, or out of time. A refused
// host answers at once, so the search does not sit out the time limit for every empty address.
class ConnectWait : public QObject
{
    Q_OBJECT
public:
    ConnectWait(QTcpSocket* socket, std::chrono::milliseconds limit)
    {
        connect(socket, &QTcpSocket::connected, this, [this] { finish(true); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this] { finish(false); });
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] { finish(false); });
        m_limit.start(limit);
    }
    bool ended() const { return m_ended; }
    bool connected() const { return m_connected; }

signals:
    void done();

private:
    void finish(bool connected)
    {
        if (m_ended)
            return;
        m_ended = true;
        m_connected = connected;
        m_limit.stop();
        // From the loop, not from inside the socket's own signal: the waiting attempt resumes,
        // ends and deletes the socket, which must not happen while the socket is emitting.
        QMetaObject::invokeMethod(this, &ConnectWait::done, Qt::QueuedConnection);
    }

    QTimer m_limit;
    bool m_ended = false;
    bool m_connected = false;
};

// One connection attempt on its own socket; the socket is closed at once.
QCoro::Task<bool> connects(QString host, quint16 port, std::chrono::milliseconds limit, Stats* stats)
{
    int open = 0;
    static int s_open = 0;
    ++s_open;
    open = s_open;
    if (stats) {
        ++stats->attempts;
        stats->maxOpen = std::max(stats->maxOpen, open);
    }
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    ConnectWait wait(&socket, limit);
    socket.connectToHost(host, port);
    // The outcome may already be known (a bad address fails inside connectToHost).
    if (!wait.ended())
        co_await qCoro(&wait, &ConnectWait::done);
    const bool ok = wait.connected();
    socket.abort();
    --s_open;
    co_return ok;
}
} // namespace

QString prefixFrom(const QList<QList<QHostAddress>>& interfaces)
{
    QString prefix = QStringLiteral("192.168.31");
    for (const QList<QHostAddress>& addresses : interfaces) {
        for (const QHostAddress& a : addresses) {
            if (!usable(a))
                continue;
            const QString text = a.toString();
            if (!text.startsWith(QLatin1String("192.168.")))
                continue;
            prefix = text.left(text.lastIndexOf(QLatin1Char('.')));
            break; // the interface's first such address; a later interface replaces it
        }
    }
    return prefix;
}

QString systemPrefix()
{
    QList<QList<QHostAddress>> all;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::IsUp))
            continue;
        QList<QHostAddress> addresses;
        for (const QNetworkAddressEntry& e : iface.addressEntries())
            addresses << e.ip();
        all << addresses;
    }
    return prefixFrom(all);
}

const QList<int>& firstPass()
{
    static const QList<int> hosts { 1, 2, 100, 140, 200, 248 };
    return hosts;
}

QList<QList<int>> batches()
{
    QList<QList<int>> out;
    for (int start = 2; start <= 254; start += 30) {
        QList<int> batch;
        for (int h = start; h < start + 30 && h <= 254; ++h)
            batch << h;
        out << batch;
    }
    return out;
}

QCoro::Task<bool> answersHealth(QString host, quint16 port, Options options)
{
    ScopedNetwork nam;
    nam->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/api/health").arg(host).arg(port)));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = nam->get(request);
    // 2 s to connect and send, 3 s in all, 64 KiB of body at most: a host that accepts and
    // never answers holds the search no longer. The timers live in this frame.
    bool sent = false;
    bool tooLong = false;
    QTimer connectLimit;
    connectLimit.setSingleShot(true);
    QObject::connect(&connectLimit, &QTimer::timeout, reply, [reply, &sent] {
        if (!sent)
            reply->abort();
    });
    QTimer totalLimit;
    totalLimit.setSingleShot(true);
    QObject::connect(&totalLimit, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::requestSent, &connectLimit, [&sent] { sent = true; });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &totalLimit,
        [reply, &tooLong, max = options.maxBody](qint64 received, qint64) {
            if (received > max) {
                tooLong = true;
                reply->abort();
            }
        });
    connectLimit.start(options.healthConnect);
    totalLimit.start(options.healthTotal);
    // Resumed straight from the reply's end, so that the program's end, which aborts it,
    // lets this frame finish too.
    co_await ReplyFinished { reply };
    connectLimit.stop();
    totalLimit.stop();
    const bool fine = !tooLong && reply->error() == QNetworkReply::NoError;
    const QByteArray body = fine ? reply->read(options.maxBody + 1) : QByteArray();
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->deleteLater();
    if (!fine || body.size() > options.maxBody)
        co_return false;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        co_return false;
    const QJsonValue code = doc.object().value(QStringLiteral("code"));
    co_return code.isDouble() && code.toDouble() == 0;
}

QCoro::Task<QString> search(Options options, Stats* stats)
{
    auto hit = [&options](int host) {
        return QStringLiteral("http://") + hostAddress(options, host) + QLatin1Char(':')
            + QString::number(options.port);
    };
    for (int host : firstPass()) {
        if (!co_await connects(hostAddress(options, host), options.port, options.firstPassConnect, stats))
            continue;
        if (stats)
            ++stats->healthRequests;
        if (co_await answersHealth(hostAddress(options, host), options.port, options))
            co_return hit(host);
    }
    for (const QList<int>& batch : batches()) {
        // All attempts of a batch run at once: each task starts when it is made.
        std::vector<QCoro::Task<bool>> attempts;
        attempts.reserve(batch.size());
        for (int host : batch)
            attempts.push_back(
                connects(hostAddress(options, host), options.port, options.batchConnect, stats));
        QList<int> accepted;
        for (int i = 0; i < batch.size(); ++i)
            if (co_await std::move(attempts[i]))
                accepted << batch.at(i);
        for (int host : accepted) {
            if (stats)
                ++stats->healthRequests;
            if (co_await answersHealth(hostAddress(options, host), options.port, options))
                co_return hit(host);
        }
    }
    co_return QString();
}

} // namespace LanSearch

#include "lan_search.moc"
