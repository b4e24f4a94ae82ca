#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"

#include "core/utils/app_error.h"

#include <QFile>
#include <QRegularExpression>

// The pages served to phones: /, /order, /download.
//
// Each page lives in src/web as HTML with its style sheet and script beside it. On first use
// the page is read once, its style sheet and script are put inline (a page needs no other
// route and no outside resource), and it is cut at its placeholders. A request only joins the
// pieces with its values: one pass, so a value that holds placeholder text stays as it is.

namespace
{

const QByteArray kHtml = QByteArrayLiteral("text/html; charset=utf-8");

QByteArray readResource(const QString& name)
{
    QFile file(QStringLiteral(":/web/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("页面资源缺失: ") + name);
    return file.readAll();
}

class PageTemplate
{
public:
    PageTemplate(const QString& file, const QList<QByteArray>& names)
        : m_count(names.size())
    {
        QByteArray html = readResource(file);
        inlineParts(html);
        qsizetype pos = 0;
        for (;;) {
            qsizetype best = -1;
            int which = -1;
            for (int i = 0; i < names.size(); ++i) {
                const qsizetype at = html.indexOf(names[i], pos);
                if (at >= 0 && (best < 0 || at < best)) {
                    best = at;
                    which = i;
                }
            }
            if (best < 0)
                break;
            m_pieces.append(html.mid(pos, best - pos));
            m_slots.append(which);
            pos = best + names[which].size();
        }
        m_pieces.append(html.mid(pos));
        for (const QByteArray& piece : std::as_const(m_pieces))
            m_size += piece.size();
    }

    QByteArray fill(const QList<QByteArray>& values) const
    {
        Q_ASSERT(values.size() == m_count);
        qsizetype size = m_size;
        for (const int slot : m_slots)
            size += values[slot].size();
        QByteArray out;
        out.reserve(size);
        for (qsizetype i = 0; i < m_slots.size(); ++i) {
            out += m_pieces[i];
            out += values[m_slots[i]];
        }
        out += m_pieces.last();
        return out;
    }

private:
    // <link rel="stylesheet" href="x.css"> and <script src="x.js"></script> become inline.
    static void inlineParts(QByteArray& html)
    {
        static const QRegularExpression link(
            QStringLiteral(R"re(<link rel="stylesheet" href="([\w.-]+)">)re"));
        static const QRegularExpression script(QStringLiteral(R"re(<script src="([\w.-]+)"></script>)re"));
        QString text = QString::fromUtf8(html);
        const auto replaceAll = [&text](const QRegularExpression& re, const QString& tag) {
            for (;;) {
                const QRegularExpressionMatch m = re.match(text);
                if (!m.hasMatch())
                    return;
                const QString part = QString::fromUtf8(readResource(m.captured(1)));
                // Our own files; a closing tag inside would end the element early.
                if (part.contains(QStringLiteral("</") + tag, Qt::CaseInsensitive))
                    throw AppError(QStringLiteral("页面资源含有结束标记: ") + m.captured(1));
                text.replace(m.capturedStart(), m.capturedLength(),
                    QLatin1Char('<') + tag + QStringLiteral(">\n") + part + QStringLiteral("</") + tag
                        + QLatin1Char('>'));
            }
        };
        replaceAll(link, QStringLiteral("style"));
        replaceAll(script, QStringLiteral("script"));
        html = text.toUtf8();
    }

    int m_count;
    QList<QByteArray> m_pieces;
    QList<int> m_slots;
    qsizetype m_size = 0;
};

// Read on first use. A failed read throws each time it is asked for (the request gets 500)
// and is tried again on the next request.
const PageTemplate& orderTemplate()
{
    static const PageTemplate page(
        QStringLiteral("order.html"), { "__API_BASE__", "__TABLE_ID__", "__TABLE_TOKEN__" });
    return page;
}

const PageTemplate& homeTemplate()
{
    static const PageTemplate page(QStringLiteral("home.html"), { "__MODE__", "__ORDER_URL__" });
    return page;
}

const PageTemplate& downloadTemplate()
{
    static const PageTemplate page(QStringLiteral("download.html"), { "__APK_URL__" });
    return page;
}

// A JavaScript string literal that is pure ASCII and cannot end the script element: quotes,
// backslashes, "<", ">", "&", controls and everything beyond ASCII as escapes.
QByteArray scriptString(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += '\\';
            out += char(u);
        } else if (u < 0x20 || u > 0x7e || u == u'<' || u == u'>' || u == u'&') {
            out += "\\u";
            out += hex[(u >> 12) & 0xf];
            out += hex[(u >> 8) & 0xf];
            out += hex[(u >> 4) & 0xf];
            out += hex[u & 0xf];
        } else {
            out += char(u);
        }
    }
    out += '"';
    return out;
}

// The table's number when the parameter is a positive id in plain digits (at most 16, within
// the ids the program hands out), else 0.
qint64 tableNumber(const QString& text)
{
    return ApiValues::plainId(text).value_or(0);
}

QString lanBase(const QString& ip)
{
    return QStringLiteral("http://") + ip + QLatin1Char(':') + QString::number(ApiServer::port());
}

// The phone's API base on the Internet is always https: the tunnel serves both schemes.
QString publicApiBase(QString url)
{
    if (url.startsWith(QLatin1String("https://")))
        url.remove(0, 8);
    else if (url.startsWith(QLatin1String("http://")))
        url.remove(0, 7);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return QStringLiteral("https://") + url;
}

// A public URL written with a trailing "/" would give "//order", which no route takes.
QString trimmedPublicUrl(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// The public URL when set, else the LAN address; then table 0 (whose token is always empty).
QString qrCodeUrl(const QString& publicUrl, const QString& lanIp)
{
    const QString base = trimmedPublicUrl(publicUrl);
    return (base.isEmpty() ? lanBase(lanIp) : base) + QStringLiteral("/order?table=0&t=");
}

ApiResponse page(QByteArray body)
{
    ApiResponse r = ApiResponse::bytes(body, kHtml);
    r.setHeader("Cache-Control", "no-cache, no-store, must-revalidate");
    r.setHeader("Pragma", "no-cache");
    r.setHeader("Expires", "0");
    return r;
}

QByteArray generateHomeHtml(const QString& lanIp, const QString& publicUrl)
{
    const bool isPublic = !publicUrl.isEmpty();
    const QString mode = isPublic ? QStringLiteral("公网模式") : QStringLiteral("局域网模式");
    const QString address = isPublic ? publicUrl : lanBase(lanIp);
    return homeTemplate().fill(
        { ApiServer::escapeHtml(mode).toUtf8(), ApiServer::escapeHtml(address).toUtf8() });
}

QByteArray generateOrderHtml(const QString& table, const QString& host, bool isPublic, const QString& token)
{
    const QString apiBase = isPublic ? publicApiBase(host) : lanBase(host);
    return orderTemplate().fill({ scriptString(apiBase), scriptString(table), scriptString(token) });
}

QCoro::Task<ApiResponse> handleHomePage(ApiRequest)
{
    const QString ip = co_await ApiServer::getLocalIp();
    co_return page(generateHomeHtml(ip, ApiServer::publicUrl()));
}

QCoro::Task<ApiResponse> handleDownloadPage(ApiRequest)
{
    const QString ip = co_await ApiServer::getLocalIp();
    const QString apk = lanBase(ip) + QStringLiteral("/api/download/apk");
    co_return page(downloadTemplate().fill({ ApiServer::escapeHtml(apk).toUtf8() }));
}

QCoro::Task<ApiResponse> handleOrderPage(ApiRequest request)
{
    const QString table = request.queryValue(QStringLiteral("table"), QStringLiteral("0"));
    const QString token = co_await ApiServer::generateTableToken(tableNumber(table));
    // Through the tunnel the phone cannot reach the LAN address: it calls the address it
    // loaded the page from.
    if (request.forwarded)
        co_return page(
            orderTemplate().fill({ scriptString(QString()), scriptString(table), scriptString(token) }));
    // The QR address says which road the phone came by: the public URL, or the LAN. The LAN
    // address is looked up once (listing the interfaces is most of a page's cost).
    const QString publicUrl = ApiServer::publicUrl();
    const QString publicBase = trimmedPublicUrl(publicUrl);
    QString lanIp;
    if (publicBase.isEmpty())
        lanIp = co_await ApiServer::getLocalIp();
    const QString qrUrl = qrCodeUrl(publicUrl, lanIp);
    const bool isPublic = !publicBase.isEmpty() && qrUrl.startsWith(publicBase);
    co_return page(generateOrderHtml(table, isPublic ? publicUrl : lanIp, isPublic, token));
}

} // namespace

QString ApiServer::escapeHtml(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QCoro::Task<QString> ApiServer::getQrCodeUrl()
{
    const QString publicUrl = ApiServer::publicUrl();
    QString lanIp;
    if (trimmedPublicUrl(publicUrl).isEmpty())
        lanIp = co_await getLocalIp();
    co_return qrCodeUrl(publicUrl, lanIp);
}

void ApiServer::installPageRoutes()
{
    addRoutes({
        { "GET", "/order", handleOrderPage },
        { "GET", "/download", handleDownloadPage },
        { "GET", "/", handleHomePage },
    });
}
