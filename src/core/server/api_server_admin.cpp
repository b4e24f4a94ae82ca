/*
 * Decides whether a request may pass without the admin token, and checks the token when it may
 * not. adminStage asks isOpen first and hands the rest to requireAdminAuth, which reads the Bearer
 * header and calls verifyAdminToken. Token and expiry sit in the shared ApiServerPrivate::s()
 * state, which the admin login also writes. A nullopt from either stage means the request goes on.
 */
#include "core/server/api_server_p.h"

#include "core/platform/clock.h"
#include "core/utils/secure_compare.h"

#include <QRandomGenerator>

// The admin token: made at start and by the admin login, checked for every route outside the
// open lists.

bool ApiServer::constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    return ::constantTimeEquals(a, b);
}

bool ApiServer::verifyAdminToken(const QString& token)
{
    auto& st = ApiServerPrivate::s();
    if (st.adminToken.isEmpty())
        return false;
    // The empty stored token is refused above; otherwise a bare "Bearer" would match it here.
    if (!constantTimeEquals(token.toUtf8(), st.adminToken.toUtf8()))
        return false;
    if (!st.adminTokenExpiryMs)
        return true;
    // An expired token is wiped on first use, so later calls stop at the empty check until a login
    // makes a new one.
    if (Clock::nowMs() > *st.adminTokenExpiryMs) {
        st.adminToken.clear(); // the expiry stays as it was
        return false;
    }
    return true;
}

std::optional<ApiResponse> ApiServer::requireAdminAuth(const ApiRequest& request)
{
    // Header values arrive with surrounding blanks removed: a bare "Bearer" is "Bearer "
    // with an empty token.
    const QByteArray auth = request.header("Authorization");
    if (request.hasHeader("Authorization") && (auth == "Bearer" || auth.startsWith("Bearer "))) {
        if (verifyAdminToken(QString::fromUtf8(auth.mid(7))))
            return std::nullopt;
        return ApiServerPrivate::refusal(403, QStringLiteral("Token无效或已过期"));
    }
    return ApiServerPrivate::refusal(401, QStringLiteral("需要管理员权限"));
}

QString ApiServerPrivate::generateAdminToken()
{
    quint32 words[8];
    // 8 words of 4 bytes give 32 random bytes, so 64 hex digits.
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

QString ApiServerPrivate::generateSecureToken()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString token;
    token.reserve(32);
    // bounded(62) yields 0 to 61, which keeps the terminating zero of alphabet out of the token.
    for (int i = 0; i < 32; ++i)
        token.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]));
    return token;
}

bool ApiServerPrivate::isOpen(const QByteArray& method, const QString& path)
{
    const auto& st = s();
    if (path == QLatin1String("/api/events") || path == QLatin1String("/") || path == QLatin1String("/order")
        || path == QLatin1String("/download") || path.startsWith(QLatin1String("/updates/")))
        return true;
    if (method == "GET" || method == "HEAD") {
        for (const QString& entry : st.openGet) {
            if (path == entry)
                return true;
            // An entry ending in a slash opens what lies below it: "/a/" admits "/a/b.js". The
            // size test keeps an entry "/" from opening every GET path.
            if (entry.size() > 1 && entry.endsWith(QLatin1Char('/')) && path.startsWith(entry))
                return true;
        }
        return false;
    }
    if (method == "POST")
        return st.openPost.contains(path);
    return false;
}

std::optional<ApiResponse> ApiServerPrivate::adminStage(const ApiRequest& request)
{
    if (isOpen(request.method, request.path))
        return std::nullopt;
    return ApiServer::requireAdminAuth(request);
}
