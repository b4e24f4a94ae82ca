/*
 * Judges a browser's Origin value and writes the CORS and security headers onto an answer.
 * originAllowed accepts the configured public origin, or plain http from localhost and two private
 * IPv4 ranges. addCorsHeaders repeats the given origin without judging it, so its callers must
 * have asked originAllowed first.
 */
#include "core/server/api_server_p.h"

#include <QUrl>

// Which origins may read answers from a browser, and the headers every answer carries.

namespace
{
const QByteArray kSecurityHeaders[][2] = {
    { "X-Frame-Options", "SAMEORIGIN" },
    { "X-Content-Type-Options", "nosniff" },
    { "Referrer-Policy", "strict-origin-when-cross-origin" },
    { "X-XSS-Protection", "1; mode=block" },
};
} // namespace

bool ApiServer::originAllowed(const QString& origin, const QString& publicUrl)
{
    if (origin.isEmpty())
        return false;
    const QUrl url(origin, QUrl::StrictMode);
    // An origin is scheme, host and optional port, so one with a trailing slash is refused, and
    // the text "null" fails for want of a host.
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return false;
    if (!publicUrl.isEmpty()) {
        const QUrl pub(publicUrl);
        // Fills in the implied port, so an https origin without a port equals a public URL that
        // spells out :443.
        const auto defaultPort
            = [](const QUrl& u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
        if (pub.isValid() && url.scheme() == pub.scheme() && url.host() == pub.host()
            && defaultPort(url) == defaultPort(pub))
            return true;
    }
    // Past the public URL only http is accepted, on any port; https from a LAN address is refused.
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1"))
        return true;
    // Only an IPv4 literal in dotted form: a name like 192.168.evil.example is no address.
    QHostAddress address;
    if (host.count(QLatin1Char('.')) != 3 || !address.setAddress(host)
        || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16)
        || address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8);
}

void ApiServerPrivate::addSecurityHeaders(ApiResponse& response)
{
    for (const auto& h : kSecurityHeaders)
        response.setHeader(h[0], h[1]);
}

void ApiServerPrivate::addCorsHeaders(ApiResponse& response, const QByteArray& origin)
{
    // The exact origin is sent because browsers refuse "*" together with Allow-Credentials true.
    response.setHeader("Access-Control-Allow-Origin", origin);
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
    response.setHeader("Access-Control-Allow-Credentials", "true");
}
