/*
 * Turns declared route rows into ApiRoute entries and picks the entry for each request. addRoutes
 * splits a pattern into segments once; route() asks match(), which walks the list and fills the
 * request's parameters, and turns a miss into a 404 or a 405. The list is shared state in
 * ApiServerPrivate::s(), built on first use by ensureRoutes, and lookups hand out pointers into
 * it, so it must not grow while one is in use.
 */
#include "core/server/api_server_p.h"

#include "core/utils/app_error.h"

// The declared routes and how a request finds its own: the first route, in declaration order,
// whose pattern matches the path as sent and whose method is the request's (HEAD as GET).

namespace
{

// Null params makes this a pure test. Otherwise values are inserted as they are met, so a mismatch
// further on would leave some behind; match therefore tests first. The leading "/" gives both
// sides an empty first segment: "/api/order/<id>" takes "/api/order/7" with id "7".
bool matchPattern(const ApiRoute& route, const QStringList& parts, QHash<QString, QString>* params)
{
    const QStringList& segs = route.segments;
    // A tail pattern takes longer paths but still needs a part for its last placeholder:
    // "/x/<p|.*>" takes "/x/a/b" with p "a/b" and "/x/" with an empty p, but not "/x".
    if (route.tail) {
        if (parts.size() < segs.size())
            return false;
    } else if (parts.size() != segs.size()) {
        return false;
    }
    for (qsizetype i = 0; i < segs.size(); ++i) {
        const QString& seg = segs[i];
        if (seg.startsWith(QLatin1Char('<'))) {
            QString name = seg.mid(1, seg.size() - 2);
            if (const qsizetype bar = name.indexOf(QLatin1Char('|')); bar >= 0)
                name.truncate(bar);
            if (route.tail && i == segs.size() - 1) {
                if (params)
                    params->insert(name, parts.mid(i).join(QLatin1Char('/')));
                return true;
            }
            // An ordinary placeholder never takes an empty part, so "/api/order/" does not reach
            // "/api/order/<id>".
            if (parts[i].isEmpty())
                return false;
            if (params)
                params->insert(name, parts[i]);
        } else if (seg != parts[i]) {
            return false;
        }
    }
    return true;
}

// Compares the pattern's text, not what it matches: "/x/<id>" and "/x/<name>" are two different
// routes here. The method must already be in upper case.
ApiRoute* declared(const QByteArray& method, const QString& pattern)
{
    for (ApiRoute& route : ApiServerPrivate::s().routes)
        if (route.method == method && route.pattern == pattern)
            return &route;
    return nullptr;
}

} // namespace

void ApiServer::addRoutes(const QList<Route>& routes)
{
    auto& all = ApiServerPrivate::s().routes;
    for (const Route& row : routes) {
        ApiRoute route;
        route.method = QByteArray(row.method).toUpper();
        route.pattern = QString::fromLatin1(row.pattern);
        if (declared(route.method, route.pattern))
            throw AppError(QStringLiteral("路由重复: ") + QString::fromLatin1(route.method) + QLatin1Char(' ')
                + route.pattern);
        route.segments = route.pattern.split(QLatin1Char('/'));
        route.tail = route.segments.last().contains(QLatin1String("|.*>"));
        route.jsonBody = row.body == Body::Json;
        route.maxBody = row.maxBody;
        route.grouped = row.commit == Commit::Grouped;
        route.handler = row.handler;
        route.failure = row.failure;
        all.append(std::move(route));
    }
}

const ApiRoute* ApiServerPrivate::match(
    const QByteArray& method, const QString& path, QHash<QString, QString>* params, QByteArrayList* allowed)
{
    ensureRoutes();
    const QStringList parts = path.split(QLatin1Char('/'));
    const QByteArray wanted = method == "HEAD" ? QByteArray("GET") : method;
    for (const ApiRoute& route : s().routes) {
        if (!matchPattern(route, parts, nullptr))
            continue;
        if (route.method == wanted) {
            if (params)
                matchPattern(route, parts, params);
            return &route;
        }
        // Gathered for the 405 answer, each method once; a GET route brings HEAD along because it
        // answers that too. The list may be partly filled even when a later route is chosen, so it
        // only counts after a null result.
        if (allowed && !allowed->contains(route.method)) {
            allowed->append(route.method);
            if (route.method == "GET")
                allowed->append("HEAD");
        }
    }
    return nullptr;
}

std::variant<const ApiRoute*, ApiResponse> ApiServerPrivate::route(ApiRequest& request)
{
    QByteArrayList allowed;
    const ApiRoute* chosen = match(request.method, request.path, &request.params, &allowed);
    if (!chosen) {
        if (allowed.isEmpty())
            return ApiResponse::text(QStringLiteral("Route not found"), 404);
        ApiResponse response = ApiResponse::text(QStringLiteral("Method Not Allowed"), 405);
        response.setHeader("Allow", allowed.join(", "));
        return response;
    }
    // Checked only now because the chosen route decides whether a JSON body is required.
    if (chosen->jsonBody && !ApiServer::checkContentType(request))
        return ApiServer::errorResponse(QStringLiteral("Content-Type必须为application/json"), 415);
    return chosen;
}

int ApiServer::routeCount()
{
    ApiServerPrivate::ensureRoutes();
    return static_cast<int>(ApiServerPrivate::s().routes.size());
}

// The pattern is the declared text ("/api/order/<id>", not a real path). The failure answer is
// replaced together with the handler, so a caller who wants the old one must pass it again.
void ApiServer::setHandlerForTest(
    const QByteArray& method, const QString& pattern, Handler handler, std::optional<Failure> failure)
{
    ApiServerPrivate::ensureRoutes();
    ApiRoute* route = declared(method.toUpper(), pattern);
    if (!route)
        throw AppError(
            QStringLiteral("没有这个路由: ") + QString::fromLatin1(method) + QLatin1Char(' ') + pattern);
    route->handler = std::move(handler);
    route->failure = std::move(failure);
}

void ApiServer::setCommitForTest(const QByteArray& method, const QString& pattern, Commit commit)
{
    ApiServerPrivate::ensureRoutes();
    ApiRoute* route = declared(method.toUpper(), pattern);
    if (!route)
        throw AppError(
            QStringLiteral("没有这个路由: ") + QString::fromLatin1(method) + QLatin1Char(' ') + pattern);
    route->grouped = commit == Commit::Grouped;
}
