#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// What the LAN address check answers.
struct IpCheckResult {
    QString current;
    QString previous; // empty on the first check
    bool changed = false;
};

// Remembers the station's LAN address (preference `last_known_ip`) and tells whether it
// changed since the last check: printed table codes that carry the address stop working then.
class IpMonitorService
{
public:
    static inline const QString kPrefKey = QStringLiteral("last_known_ip");
    static inline const QString kFallbackIp = QStringLiteral("127.0.0.1");
    static constexpr std::chrono::milliseconds kHostnameTimeout { 5000 };

    // The address is ApiServer::localIpNow(). When only the 127.0.0.1 fallback is found the
    // answer is "not changed" and nothing is written: no network is no new address. Raises
    // when the preferences store cannot be written.
    static QCoro::Task<IpCheckResult> checkIpChange();
    static IpCheckResult checkNow();

    // The machine's name in upper case, or empty: the local host name, else the output of
    // `hostname` (at most 5 s); "LOCALHOST" in any letter case counts as no name.
    static QCoro::Task<QString> getComputerName();

    // Test seam: the local host name the lookup starts from (nullopt: the system's).
    static void setLocalHostNameForTest(std::optional<QString> name);
};
