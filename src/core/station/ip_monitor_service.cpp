/*
 * Compares the station's current LAN address with the one kept in preferences, and finds the
 * machine's name. checkIpChange wraps the synchronous checkNow as a task. The name lookup starts a
 * process only when the local host name is unusable.
 */
#include "core/station/ip_monitor_service.h"

#include "core/platform/prefs.h"
#include "core/platform/process_runner.h"
#include "core/server/api_server.h"
#include "core/utils/app_error.h"

#include <QHostInfo>

namespace
{
std::optional<QString>& hostNameSeam()
{
    static std::optional<QString> name;
    return name;
}

QString usableName(const QString& raw)
{
    // Trimming also removes the line end after the name in the command's output.
    const QString name = raw.trimmed().toUpper();
    return name == QLatin1String("LOCALHOST") ? QString() : name;
}
} // namespace

IpCheckResult IpMonitorService::checkNow()
{
    IpCheckResult result;
    result.current = ApiServer::localIpNow();
    const bool stored = Prefs::contains(kPrefKey);
    // Whatever type the stored value has, it is compared as text.
    result.previous = stored ? Prefs::getString(kPrefKey) : QString();
    if (result.current == kFallbackIp)
        return result;
    if (stored && result.previous == result.current)
        return result;
    Prefs::setString(kPrefKey, result.current);
    if (!Prefs::lastWriteOk())
        throw AppError(QStringLiteral("无法保存当前IP地址"));
    // A first check stores the address but has nothing to compare it with, so it reports no
    // change.
    result.changed = stored;
    return result;
}

QCoro::Task<IpCheckResult> IpMonitorService::checkIpChange()
{
    co_return checkNow();
}

QCoro::Task<QString> IpMonitorService::getComputerName()
{
    // An override that is set but empty still falls through to the process.
    const QString local = usableName(hostNameSeam() ? *hostNameSeam() : QHostInfo::localHostName());
    if (!local.isEmpty())
        co_return local;
    const ProcessResult run
        = co_await ProcessRunner::run(QStringLiteral("hostname"), {}, {}, kHostnameTimeout);
    if (!run.succeeded())
        co_return QString();
    co_return usableName(QString::fromLocal8Bit(run.standardOutput));
}

void IpMonitorService::setLocalHostNameForTest(std::optional<QString> name)
{
    hostNameSeam() = std::move(name);
}
