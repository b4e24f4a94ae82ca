#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <chrono>
#include <optional>

// What the station knows of its own place on the network: its name, its addresses, and
// whether a name resolves. Shared by the network screen and the LAN address monitor.
namespace NetworkInfo
{

// The machine's name in upper case: the local host name, else what `hostname` prints
// (5 s at most). Empty when both are empty or "localhost".
QCoro::Task<QString> computerName();
// The IPv4 addresses of the interfaces that are up, loopback and link-local left out, in
// the order the system lists them (ApiServer's test list when one is set).
QStringList allIpv4Addresses();
// The addresses `name` resolves to, any family; empty when it does not resolve within `limit`.
QCoro::Task<QList<QHostAddress>> resolve(
    QString name, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Test seam: the local host name to use instead of the system's (nullopt: the system's).
void setLocalHostNameForTest(std::optional<QString> name);

} // namespace NetworkInfo
