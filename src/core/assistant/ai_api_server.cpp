#include "core/assistant/ai_api_server.h"

#include "core/platform/clock.h"
#include "core/server/api_server.h"
#include "core/server/api_server_http.h"
#include "core/utils/app_error.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <cmath>

namespace
{

int s_portSeam = -1;
std::unique_ptr<AiApiServer> s_instance;

const QByteArray kJsonType = QByteArrayLiteral("application/json; charset=utf-8");

ApiResponse jsonAnswer(const JsonObject& body)
{
    ApiResponse r;
    r.status = 200;
    r.headers.append({ QByteArrayLiteral("content-type"), kJsonType });
    r.body = body.toJson();
    return r;
}

ApiResponse plain(const char* text, int status)
{
    return ApiResponse::text(QString::fromLatin1(text), status);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray formDecode(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out.append(char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

QVariantList actionList(const QList<OrvantaAction>& actions)
{
    QVariantList out;
    for (const OrvantaAction& a : actions)
        out.append(a.toJson().toVariant());
    return out;
}

} // namespace

AiApiServer::AiApiServer(QString product, FoodAiBusinessProvider provider, int port)
    : m_product(std::move(product))
    , m_provider(provider)
    , m_port(port)
{
}

AiApiServer::~AiApiServer()
{
    if (m_gate) {
        m_gate->close();
        delete m_gate.data();
    }
}

AiApiServer* AiApiServer::processInstance()
{
    return s_instance.get();
}
void AiApiServer::setProcessInstance(std::unique_ptr<AiApiServer> server)
{
    s_instance = std::move(server);
}
void AiApiServer::setPortForTest(int port)
{
    s_portSeam = port;
}
int AiApiServer::listenPort()
{
    return s_portSeam >= 0 ? s_portSeam : kDefaultPort;
}

int AiApiServer::listeningPort() const
{
    return m_gate ? int(m_gate->serverPort()) : 0;
}

bool AiApiServer::pauseListening()
{
    if (!m_gate || !m_gate->isListening())
        return false;
    m_pausedPort = m_gate->serverPort();
    m_gate->close();
    return true;
}

bool AiApiServer::resumeListening()
{
    if (!m_gate)
        return false;
    return m_gate->isListening() || m_gate->listen(QHostAddress::LocalHost, m_pausedPort);
}

QCoro::Task<void> AiApiServer::start()
{
    auto* gate = new ApiHttp::Gate(
        [this](ApiRequest request) -> QCoro::Task<ApiResponse> { co_return dispatch(request); });
    if (!gate->listen(QHostAddress::LocalHost, quint16(listenPort()))) {
        const QString error = gate->errorString();
        delete gate;
        throw AppError(error);
    }
    m_gate = gate;
    qInfo().noquote() << QStringLiteral("[") + m_product
            + QStringLiteral("] Orvanta AI API http://127.0.0.1:") + QString::number(m_port)
            + QStringLiteral("/ai/health");
    co_return;
}

bool AiApiServer::hostAllowed(const QByteArray& host, int port)
{
    const QByteArray h = host.toLower();
    for (const QByteArray& name : { QByteArrayLiteral("127.0.0.1"), QByteArrayLiteral("localhost") }) {
        if (h == name || h == name + ':' + QByteArray::number(port))
            return true;
    }
    return false;
}

QString AiApiServer::queryText(const QByteArray& rawQuery, const QByteArray& key)
{
    for (const QByteArray& pair : rawQuery.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        if (formDecode(name) != key)
            continue;
        return QString::fromUtf8(eq < 0 ? QByteArray() : formDecode(pair.mid(eq + 1)));
    }
    return {};
}

QString AiApiServer::speak(const JsonObject& sales)
{
    double total = 0;
    qint64 orders = 0;
    for (const auto& [k, v] : sales.fields()) {
        if (k == QStringLiteral("total"))
            total = v.toDouble();
        else if (k == QStringLiteral("order_count"))
            orders = v.toLongLong();
    }
    // Nearest whole yuan, a half going up.
    const qint64 yuan = qint64(std::floor(total + 0.5));
    return QStringLiteral("今天一共收了约 ") + QString::number(yuan) + QStringLiteral(" 元，")
        + QString::number(orders) + QStringLiteral(" 单。");
}

ApiResponse AiApiServer::dispatch(const ApiRequest& request)
{
    QElapsedTimer timer;
    timer.start();
    const QDateTime started = QDateTime::currentDateTime();
    ApiResponse response;
    // The loopback bind keeps other PCs out; the Host check keeps out pages in a browser on
    // this PC that reach 127.0.0.1 under a name of their own.
    const QList<QByteArray> hosts = [&] {
        QList<QByteArray> out;
        for (const auto& h : request.headers)
            if (h.first.compare("host", Qt::CaseInsensitive) == 0)
                out.append(h.second.trimmed());
        return out;
    }();
    if (hosts.size() != 1 || !hostAllowed(hosts.first(), listeningPort()))
        response = plain("Forbidden", 403);
    else
        response = route(request);
    qInfo().noquote() << QStringLiteral("[AI-API] %1 %2ms %3 %4 %5")
                             .arg(started.toString(Qt::ISODateWithMs))
                             .arg(timer.elapsed())
                             .arg(QString::fromLatin1(request.method))
                             .arg(response.status)
                             .arg(request.path);
    return response;
}

JsonObject AiApiServer::askAnswer(const QString& q)
{
    if (!m_brain)
        m_brain = std::make_unique<OrvantaBrain>(QStringLiteral("food"));
    const OrvantaAnswer a = m_brain->handle(q);
    const JsonObject sales = m_provider.todaySales();
    const bool salesEmpty = sales.fields().isEmpty();
    JsonObject diagnosis;
    if (a.diagnosisWhich)
        diagnosis.add(QStringLiteral("which"), *a.diagnosisWhich);
    return JsonObject { { QStringLiteral("q"), q }, { QStringLiteral("product"), m_product },
        { QStringLiteral("reply"), a.reply }, { QStringLiteral("kind"), a.kind },
        { QStringLiteral("steps"), a.steps }, { QStringLiteral("actions"), actionList(a.actions) },
        { QStringLiteral("need_input"), a.needInput ? QVariant(*a.needInput) : QVariant() },
        { QStringLiteral("diagnosis"), diagnosis.toVariant() },
        { QStringLiteral("sales"), sales.toVariant() },
        { QStringLiteral("spoken"), salesEmpty ? QString() : speak(sales) } };
}

ApiResponse AiApiServer::route(const ApiRequest& request)
{
    if (request.method != "GET" && request.method != "HEAD")
        return plain("Route not found", 404);
    const QString& path = request.path;
    if (path == QStringLiteral("/ai/health")) {
        return jsonAnswer({ { QStringLiteral("ok"), true }, { QStringLiteral("product"), m_product },
            { QStringLiteral("role"), QStringLiteral("ai-api") },
            { QStringLiteral("engine"), QStringLiteral("orvanta-brain") } });
    }
    if (path == QStringLiteral("/ai/capabilities")) {
        return jsonAnswer({ { QStringLiteral("product"), m_product },
            { QStringLiteral("actions"), actionList(OrvantaActions::catalogue()) },
            { QStringLiteral("endpoints"),
                QStringList { QStringLiteral("/ai/health"), QStringLiteral("/ai/capabilities"),
                    QStringLiteral("/ai/ask?q="), QStringLiteral("/ai/sales/today"),
                    QStringLiteral("/ai/status"), QStringLiteral("/ai/actions"),
                    QStringLiteral("/ai/test/ping") } } });
    }
    if (path == QStringLiteral("/ai/actions")) {
        return jsonAnswer({ { QStringLiteral("product"), m_product },
            { QStringLiteral("actions"), actionList(OrvantaActions::catalogue()) } });
    }
    if (path == QStringLiteral("/ai/ask"))
        return jsonAnswer(askAnswer(queryText(request.rawQuery, "q")));
    if (path == QStringLiteral("/ai/sales/today")) {
        const JsonObject sales = m_provider.todaySales();
        return jsonAnswer(
            { { QStringLiteral("data"), sales.toVariant() }, { QStringLiteral("spoken"), speak(sales) } });
    }
    if (path == QStringLiteral("/ai/status")) {
        return jsonAnswer({ { QStringLiteral("product"), m_product },
            { QStringLiteral("last_backup"), m_provider.lastBackupTime() },
            { QStringLiteral("low_stock"), m_provider.lowStock() },
            { QStringLiteral("system"), m_provider.systemStatus().toVariant() } });
    }
    if (path == QStringLiteral("/ai/test/ping")) {
        return jsonAnswer({ { QStringLiteral("pong"), true },
            { QStringLiteral("time"), Clock::now().toString(Qt::ISODateWithMs) } });
    }
    return plain("Route not found", 404);
}
