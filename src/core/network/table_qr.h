#pragma once

#include "core/utils/record.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

// What the table codes carry: the Wi-Fi join option, the table records as each screen reads
// them, and the station's LAN base address. Shared by the network screen and the table
// QR-code screen, so both build the same texts.
namespace TableQr
{

// The three wifi_ preferences. A value of the wrong type reads as absent; the name is read
// trimmed and a blank one counts as empty. The password is kept as typed.
struct WifiSettings {
    bool enabled = false;
    QString name;
    QString password;
};
WifiSettings readWifiSettings();
// Writes all three keys: the name trimmed, the password as typed.
void saveWifiSettings(bool enabled, const QString& name, const QString& password);
// "WIFI:T:WPA;S:<name>;P:<password>;H:false;;" with \ ; , : " escaped by a backslash.
QString wifiJoinString(const QString& name, const QString& password);
// The join string applies: option on, a name, and no public address in use.
bool wifiJoinApplies(const WifiSettings& wifi, const QString& publicUrl);

// An integral number within 64 bits, else nullopt (null, text, fraction, out of range).
std::optional<qint64> integralId(const QVariant& value);
// The network screen's reading: table_id, else id, else 0; name, else "<id>号桌".
qint64 tableId(const Record& table);
QString tableName(const Record& table);
// The table QR-code screen's reading: id (missing: 0); name (missing: "").
qint64 plainTableId(const Record& table);
QString plainTableName(const Record& table);

// "http://<host>:8080" for the network screen: the computer name when known, else the LAN
// address; on a client station the scheme, host and port of `server_url`.
QString lanBaseUrl(const QString& computerName, const QString& localIp);
// (publicUrl, else the LAN base) + "/order?table=<id>".
QString scanUrl(const QString& publicUrl, const QString& lanBase, qint64 tableId);
// The base of server_url on a client station, empty otherwise.
QString clientStationBase();

// This machine's Wi-Fi IPv4 address: the first up, running, non-loopback IPv4 address of an
// interface Qt reports as Wi-Fi or the kernel marks as wireless; "127.0.0.1" when none.
QString wifiAddress();
// Test seam: the interfaces to look at, and the names the kernel marks wireless.
struct InterfaceInfo {
    QString name;
    bool up = true;
    bool running = true;
    bool loopback = false;
    bool wifiType = false; // QNetworkInterface::Wifi
    QList<QHostAddress> addresses;
};
QString wifiAddressFrom(const QList<InterfaceInfo>& interfaces, const QStringList& wirelessNames);
void setInterfacesForTest(std::optional<QList<InterfaceInfo>> interfaces, QStringList wirelessNames = {});

} // namespace TableQr
