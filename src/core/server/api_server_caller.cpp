#include "core/server/api_server_p.h"

#include <QSysInfo>
#include <QUrl>

// The caller's address by the forwarding rule, who may do what by it, and the Host check.

namespace
{

// An address text from a forwarding header: "1.2.3.4", "1.2.3.4:5678", "[v6]:port", quoted.
std::optional<QHostAddress> parseForwardedAddress(QByteArray text)
{
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2).trimmed();
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        text = text.mid(1, close - 1);
    } else if (text.count(':') == 1) {
        text = text.left(text.indexOf(':'));
    }
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(QString::fromLatin1(text)))
        return std::nullopt;
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok)
        address = QHostAddress(v4);
    return address;
}

QByteArray lastHeader(const HttpHeaders& headers, const QByteArray& name, bool& found)
{
    found = false;
    QByteArray value;
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            found = true;
            value = h.second;
        }
    }
    return value;
}

// The host part of a Host header value, lower case, without its port ("[v6]" keeps its
// brackets); nullopt for anything that is not a host with an optional numeric port.
std::optional<QByteArray> hostPart(QByteArray value)
{
    value = value.trimmed().toLower();
    qsizetype end = 0;
    if (value.startsWith('[')) {
        end = value.indexOf(']');
        if (end < 0)
            return std::nullopt;
        ++end;
    } else {
        end = value.indexOf(':');
        if (end < 0)
            end = value.size();
    }
    const QByteArray host = value.left(end);
    const QByteArray rest = value.mid(end);
    if (host.isEmpty() || host == "[]")
        return std::nullopt;
    if (!rest.isEmpty()) {
        const QByteArray port = rest.mid(1);
        if (!rest.startsWith(':') || port.isEmpty() || port.size() > 5)
            return std::nullopt;
        for (const char c : port)
            if (c < '0' || c > '9')
                return std::nullopt;
    }
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == 0x7f)
            return std::nullopt;
    return host;
}

// An address literal ("192.168.1.5", "[fe80::1]") that is one of the machine's own. A name
// can be pointed anywhere; a literal cannot, so it is only checked against the interfaces.
bool ownAddress(const QByteArray& host)
{
    QByteArray text = host;
    if (text.startsWith('[')) {
        if (!text.endsWith(']'))
            return false;
        text = text.mid(1, text.size() - 2);
    } else if (text.count('.') != 3) {
        return false; // a name, or a shortened IPv4 form no browser sends
    }
    QHostAddress address;
    if (!address.setAddress(QString::fromLatin1(text)))
        return false;
    const auto plain = [](QHostAddress a) {
        a.setScopeId({});
        bool v4 = false;
        const quint32 ip = a.toIPv4Address(&v4);
        return v4 ? QHostAddress(ip) : a;
    };
    address = plain(address);
    if (address.isLoopback())
        return true; // the whole of 127.0.0.0/8 reaches this machine
    const QList<QHostAddress> own = ApiServer::interfaceAddresses();
    return std::any_of(own.cbegin(), own.cend(), [&](const QHostAddress& a) { return plain(a) == address; });
}

} // namespace

bool ApiServerPrivate::hostAllowed(const ApiRequest& request)
{
    QList<QByteArray> values;
    for (const auto& h : request.headers)
        if (h.first.compare("Host", Qt::CaseInsensitive) == 0)
            values.append(h.second);
    if (values.isEmpty())
        return true; // HTTP/1.0 clients may send none
    if (values.size() != 1)
        return false;
    const std::optional<QByteArray> host = hostPart(values.first());
    if (!host)
        return false;
    if (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]")
        return true;
    // The computer name as phones on the LAN reach it, plain or by multicast DNS.
    const QByteArray machine = QSysInfo::machineHostName().toLower().toUtf8();
    if (!machine.isEmpty() && (*host == machine || *host == machine + ".local"))
        return true;
    const State& st = s();
    if (!st.tunnelHost.isEmpty() && *host == st.tunnelHost.toUtf8())
        return true;
    // The table QR codes carry the configured public address.
    if (!st.publicUrl.isEmpty()) {
        const QString publicHost = QUrl(st.publicUrl).host(QUrl::FullyEncoded).toLower();
        if (!publicHost.isEmpty()
            && (*host == publicHost.toUtf8() || *host == '[' + publicHost.toUtf8() + ']'))
            return true;
    }
    return ownAddress(*host);
}

ApiServer::Caller ApiServer::callerAddress(const QHostAddress& peer, const HttpHeaders& headers)
{
    QHostAddress plain = peer;
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);
    if (ok)
        plain = QHostAddress(v4);
    Caller caller { plain.toString(), false };
    if (!plain.isLoopback())
        return caller; // forwarding headers count only from the local tunnel client

    // The tunnel client adds its own entry last; earlier ones are whatever the caller sent.
    bool found = false;
    QByteArray forwardedText;
    QByteArray value = lastHeader(headers, "X-Forwarded-For", found);
    if (found) {
        const QList<QByteArray> entries = value.split(',');
        forwardedText = entries.last();
    } else if (value = lastHeader(headers, "X-Real-IP", found); found) {
        forwardedText = value;
    } else if (value = lastHeader(headers, "Forwarded", found); found) {
        QByteArray lastFor;
        for (const QByteArray& element : value.split(',')) {
            for (const QByteArray& pair : element.split(';')) {
                const QByteArray p = pair.trimmed();
                if (p.size() > 4 && p.left(4).toLower() == "for=")
                    lastFor = p.mid(4);
            }
        }
        forwardedText = lastFor;
    } else {
        // A tunnel client that adds no forwarding header still names the public host: such
        // a request comes from the Internet, never from the LAN.
        const QString tunnelHost = ApiServerPrivate::s().tunnelHost;
        if (tunnelHost.isEmpty())
            return caller;
        QByteArray host = lastHeader(headers, "Host", found).trimmed().toLower();
        if (!found)
            return caller;
        if (!host.startsWith('[') && host.count(':') == 1)
            host = host.left(host.indexOf(':'));
        if (host != tunnelHost.toLatin1())
            return caller;
        caller.forwarded = true;
        caller.address = QStringLiteral("forwarded-unknown");
        return caller;
    }
    caller.forwarded = true;
    const auto address = parseForwardedAddress(forwardedText);
    // Anything that is not an address shares one key, so junk cannot mint fresh ones.
    caller.address = address ? address->toString() : QStringLiteral("forwarded-unknown");
    caller.unreadable = !address;
    return caller;
}

bool ApiServer::isLanCaller(const Caller& caller)
{
    if (caller.forwarded)
        return false;
    QHostAddress address;
    if (!address.setAddress(caller.address))
        return false;
    return address.isLoopback() || address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16)
        || address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8);
}

bool ApiServer::isLocalCaller(const Caller& caller)
{
    if (caller.forwarded)
        return false;
    QHostAddress address;
    return address.setAddress(caller.address) && address.isLoopback();
}

void ApiServer::setTunnelHost(const QString& host)
{
    ApiServerPrivate::s().tunnelHost = host.toLower();
}
