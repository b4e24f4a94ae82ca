/*
 * Builds the texts that go into table codes: a Wi-Fi join string and an order link. The join
 * string comes from three stored preferences; the link joins a base address and a table id read
 * from a loosely typed record. The base is the public address when there is one, else one from
 * lanBaseUrl, which on a client station follows the configured server. A separate search picks
 * this machine's Wi-Fi address from the system's interfaces or from a test list held in one
 * process-wide seam.
 */
#include "core/network/table_qr.h"

#include "core/client/api_client.h"
#include "core/platform/prefs.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <cmath>
#include <optional>

namespace
{
const QString kEnabled = QStringLiteral("wifi_qr_enabled");
const QString kName = QStringLiteral("wifi_name");
const QString kPassword = QStringLiteral("wifi_password");

struct Seam {
    std::optional<QList<TableQr::InterfaceInfo>> interfaces;
    QStringList wireless;
};
Seam& seam()
{
    static Seam s;
    return s;
}

// The stored value as a text, or nullopt for another type. The store is an INI file: a value
// written as text reads back as a string, a number or a list does not.
std::optional<QString> storedText(const QString& key)
{
    if (!Prefs::contains(key))
        return std::nullopt;
    QSettings s(Prefs::storePath(), QSettings::IniFormat);
    const QVariant v = s.value(key);
    if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toString();
}

// One pass over the input, so the backslashes it adds are not escaped again: a;b becomes a\;b, and
// a single backslash becomes two.
QString escapeJoin(const QString& text)
{
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        if (c == u'\\' || c == u';' || c == u',' || c == u':' || c == u'"')
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}
} // namespace

namespace TableQr
{

WifiSettings readWifiSettings()
{
    WifiSettings w;
    // Only the exact text "true" turns the option on; "True", "1" or a missing key leave it off.
    if (const auto enabled = storedText(kEnabled))
        w.enabled = *enabled == QLatin1String("true");
    w.name = storedText(kName).value_or(QString()).trimmed();
    w.password = storedText(kPassword).value_or(QString());
    return w;
}

void saveWifiSettings(bool enabled, const QString& name, const QString& password)
{
    Prefs::setBool(kEnabled, enabled);
    Prefs::setString(kName, name.trimmed());
    // Not trimmed, unlike the name: spaces at either end may belong to the password.
    Prefs::setString(kPassword, password);
}

QString wifiJoinString(const QString& name, const QString& password)
{
    return QStringLiteral("WIFI:T:WPA;S:") + escapeJoin(name) + QStringLiteral(";P:") + escapeJoin(password)
        + QStringLiteral(";H:false;;");
}

bool wifiJoinApplies(const WifiSettings& wifi, const QString& publicUrl)
{
    // The name is trimmed again because the settings may not have come from readWifiSettings. A
    // public address turns the join string off whatever the settings say.
    return wifi.enabled && !wifi.name.trimmed().isEmpty() && publicUrl.isEmpty();
}

std::optional<qint64> integralId(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // Larger values would turn negative in the cast.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    case QMetaType::Double: {
        // The upper bound is exclusive because 2^63 is one more than qint64 can hold, while -2^63
        // itself fits. Casting a double outside that range is undefined, so the test must come
        // first.
        const double d = value.toDouble();
        // Within 64 bits: below 2^63 and not below -2^63.
        if (!std::isfinite(d) || d != std::floor(d) || d >= 9223372036854775808.0
            || d < -9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    default:
        return std::nullopt;
    }
}

qint64 tableId(const Record& table)
{
    // An id of the wrong type counts as missing: a table_id of "7" as text falls through to `id`.
    if (const auto id = integralId(table.value(QStringLiteral("table_id"))))
        return *id;
    return integralId(table.value(QStringLiteral("id"))).value_or(0);
}

QString tableName(const Record& table)
{
    const QVariant name = table.value(QStringLiteral("name"));
    // Only a missing or null name gets the made-up one, such as "12号桌" for id 12; an empty text
    // stays empty.
    if (name.isValid() && !name.isNull())
        return name.toString();
    return QString::number(tableId(table)) + QStringLiteral("号桌");
}

qint64 plainTableId(const Record& table)
{
    return integralId(table.value(QStringLiteral("id"))).value_or(0);
}

QString plainTableName(const Record& table)
{
    const QVariant name = table.value(QStringLiteral("name"));
    return name.isValid() && !name.isNull() ? name.toString() : QString();
}

QString clientStationBase()
{
    if (ApiClient::mode() != QLatin1String("client"))
        return {};
    const QUrl url(ApiClient::serverUrl());
    if (!url.isValid() || url.host().isEmpty())
        return {};
    // Keeps scheme, host and any port written in the setting. No default port is added here,
    // unlike the 8080 in lanBaseUrl.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded);
}

QString lanBaseUrl(const QString& computerName, const QString& localIp)
{
    // On a client station the configured server wins and both arguments go unused.
    const QString client = clientStationBase();
    if (!client.isEmpty())
        return client;
    return QStringLiteral("http://") + (computerName.isEmpty() ? localIp : computerName)
        + QStringLiteral(":8080");
}

QString scanUrl(const QString& publicUrl, const QString& lanBase, qint64 tableId)
{
    // The path is appended as is, so a base should not end in a slash; the ones from lanBaseUrl do
    // not.
    return (publicUrl.isEmpty() ? lanBase : publicUrl) + QStringLiteral("/order?table=")
        + QString::number(tableId);
}

QString wifiAddressFrom(const QList<InterfaceInfo>& interfaces, const QStringList& wirelessNames)
{
    for (const InterfaceInfo& i : interfaces) {
        if (!i.up || !i.running || i.loopback)
            continue;
        if (!i.wifiType && !wirelessNames.contains(i.name))
            continue;
        // List order decides between several matches. An interface without a usable IPv4 address,
        // say one with IPv6 only, does not end the search; the next interface is tried.
        for (const QHostAddress& a : i.addresses)
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                return a.toString();
    }
    return QStringLiteral("127.0.0.1");
}

QString wifiAddress()
{
    // With a test list set, neither Qt's interfaces nor the /sys tree is consulted. Where that
    // tree does not exist, no name is added to `wireless` and Qt's own type alone decides.
    if (seam().interfaces)
        return wifiAddressFrom(*seam().interfaces, seam().wireless);
    QList<InterfaceInfo> list;
    QStringList wireless;
    for (const QNetworkInterface& n : QNetworkInterface::allInterfaces()) {
        InterfaceInfo i;
        i.name = n.name();
        i.up = n.flags().testFlag(QNetworkInterface::IsUp);
        i.running = n.flags().testFlag(QNetworkInterface::IsRunning);
        i.loopback = n.flags().testFlag(QNetworkInterface::IsLoopBack);
        i.wifiType = n.type() == QNetworkInterface::Wifi;
        for (const QNetworkAddressEntry& e : n.addressEntries())
            i.addresses << e.ip();
        // Linux often reports Wi-Fi cards as Ethernet; the kernel knows better.
        if (QFileInfo::exists(QStringLiteral("/sys/class/net/") + n.name() + QStringLiteral("/wireless")))
            wireless << n.name();
        list << i;
    }
    return wifiAddressFrom(list, wireless);
}

void setInterfacesForTest(std::optional<QList<InterfaceInfo>> interfaces, QStringList wirelessNames)
{
    // Both parts are replaced together; nullopt brings back the real interfaces, and the wireless
    // names are then ignored.
    seam().interfaces = std::move(interfaces);
    seam().wireless = std::move(wirelessNames);
}

} // namespace TableQr
