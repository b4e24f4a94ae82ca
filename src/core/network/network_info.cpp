/*
 * Answers what this machine is called, which IPv4 addresses it has and what a name resolves to.
 * The two questions that can take time are coroutines: one awaits a `hostname` process, the other
 * a signal fired from a lookup callback, both with a time limit. Failures come back as an empty
 * text or list.
 */
#include "core/network/network_info.h"

#include "core/platform/process_runner.h"
#include "core/server/api_server.h"

#include <QCoroSignal>
#include <QHostInfo>
#include <QPointer>

#include <memory>
#include <optional>

namespace
{
std::optional<QString>& hostNameOverride()
{
    static std::optional<QString> name;
    return name;
}

// Empty tells computerName to use its next source: " pc-1 " gives "PC-1", while blanks and
// "localhost" in any case give nothing.
QString usable(const QString& text)
{
    const QString upper = text.trimmed().toUpper();
    return upper.isEmpty() || upper == QLatin1String("LOCALHOST") ? QString() : upper;
}

// Carries a lookup's answer to an awaiting coroutine.
class LookupWaiter : public QObject
{
    Q_OBJECT
signals:
    void done(const QHostInfo& info);
};
} // namespace

void NetworkInfo::setLocalHostNameForTest(std::optional<QString> name)
{
    hostNameOverride() = std::move(name);
}

QCoro::Task<QString> NetworkInfo::computerName()
{
    const QString local = usable(hostNameOverride() ? *hostNameOverride() : QHostInfo::localHostName());
    if (!local.isEmpty())
        co_return local;
    const ProcessResult r
        = co_await ProcessRunner::run(QStringLiteral("hostname"), {}, {}, std::chrono::seconds(5));
    if (!r.succeeded())
        co_return QString();
    co_return usable(QString::fromLocal8Bit(r.standardOutput));
}

QStringList NetworkInfo::allIpv4Addresses()
{
    QStringList out;
    for (const QHostAddress& a : ApiServer::interfaceAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isLinkLocal())
            continue;
        out << a.toString();
    }
    return out;
}

QCoro::Task<QList<QHostAddress>> NetworkInfo::resolve(QString name, std::chrono::milliseconds limit)
{
    auto waiter = std::make_unique<LookupWaiter>();
    LookupWaiter* w = waiter.get();
    // The waiter is also the lookup's context object, so the callback is dropped once the waiter
    // dies with the coroutine.
    const int id = QHostInfo::lookupHost(name, w, [w](const QHostInfo& info) { emit w->done(info); });
    const auto info = co_await qCoro(w, &LookupWaiter::done, limit);
    // Null means the limit passed; a failed lookup does answer, and carries its error.
    if (!info) {
        QHostInfo::abortHostLookup(id);
        co_return {};
    }
    if (info->error() != QHostInfo::NoError)
        co_return {};
    co_return info->addresses();
}

#include "network_info.moc"
