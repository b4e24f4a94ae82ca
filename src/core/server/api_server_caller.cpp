#include "core/server/api_server_p.h"

// The caller's address by the forwarding rule, and who may do what by it.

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

} // namespace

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
