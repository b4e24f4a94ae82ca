/*
 * Publishes the local HTTP server through a cpolar or natapp client and keeps the status, public
 * address and error text that listeners of changed() read. A start takes a fresh m_generation
 * number; the start steps that carry it compare it after waiting and give up once a newer start, a
 * stop or a reset has raised it. The address comes either from lines the child process prints, or,
 * when cpolar runs as a service, from its HTTP interface on 127.0.0.1. Both ways end in
 * becomeActive, which also begins the periodic health request. A configuration must be held,
 * through loadConfig or saveConfig, before start can succeed.
 */
#include "core/network/tunnel_service.h"

#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/platform/process_runner.h"
#include "core/platform/program_end.h"
#include "core/platform/secret_store.h"
#include "core/server/api_server.h"
#include "core/utils/app_error.h"
#include "core/utils/json_writer.h"
#include "core/utils/reply_finished.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdio>

const char* const TunnelService::kCpolarSite = "https://www.cpolar.com";
const char* const TunnelService::kNatappSite = "https://natapp.cn";

namespace
{

// Serves both as the preference name and as the key handed to SecretStore, so protecting and
// unprotecting the token must go on using the same text.
const QString kConfigKey = QStringLiteral("tunnel_config");

// Process-wide settings that tests may replace. The defaults are the normal values: 30 ticks of
// 1000 ms give a start 30 seconds to find its address. An empty clientDir, empty healthUrl or
// unset console selects the normal behaviour.
struct Seams {
    QString clientDir;
    int statusApiPort = TunnelService::kStatusApiPort;
    std::chrono::milliseconds tick { 1000 };
    int ticks = 30;
    std::chrono::milliseconds healthInterval { 30000 };
    QString healthUrl;
    std::function<void(const QString&)> console;
};

Seams& seams()
{
    // Built at first use, so it does not depend on the order in which static objects of different
    // source files are initialised.
    static Seams s;
    return s;
}

QString statusApiBase()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(seams().statusApiPort);
}

// The public addresses the clients print: a single label under one of their domains.
const QRegularExpression& cpolarPattern()
{
    static const QRegularExpression re(
        QStringLiteral("https?://[A-Za-z0-9][A-Za-z0-9-]*\\.(?:cpolar\\.cn|cpolar\\.top|cpolar\\.io)"));
    return re;
}

const QRegularExpression& natappPattern()
{
    static const QRegularExpression re(
        QStringLiteral("https?://[A-Za-z0-9][A-Za-z0-9-]*\\.(?:natappfree\\.cc|natapp\\.cc)"));
    return re;
}

// What becomes a command-line argument must not read as another option or split into two.
QString invalidField(const TunnelConfig& c)
{
    // Format characters are refused along with spaces and controls: a zero-width space pasted in
    // with a token would be invisible to the user.
    const auto badToken = [](const QString& t) {
        if (t.startsWith(QLatin1Char('-')))
            return true;
        for (const QChar ch : t)
            if (ch.isSpace() || ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
                return true;
        return false;
    };
    // The star lets an empty value through, which startCpolar treats as leaving that option off
    // the command line.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9-]*$"));
    if (badToken(c.authtoken))
        return QStringLiteral("authtoken");
    if (!name.match(c.subdomain).hasMatch() || c.subdomain.startsWith(QLatin1Char('-')))
        return QStringLiteral("subdomain");
    if (!name.match(c.region).hasMatch())
        return QStringLiteral("region");
    // Empty means that the checks passed; otherwise start() appends the returned field name to its
    // error message.
    return {};
}

// Only a real string counts. A number such as 5 gives the fallback instead of being converted to
// "5", and so does a missing key.
QString textOf(const QVariantMap& map, const char* key, const QString& fallback)
{
    const QVariant v = map.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

// One wait of a start: ends at the first wake of the service or at the time-out. A fresh
// object per wait, so a wake queued for a wait that has ended reaches nothing.
class WakeWaiter : public QObject
{
    Q_OBJECT
public:
    // Both the service's wake and the timer are connected here, so a second call is possible; the
    // flag keeps the wait to one signal.
    void fire()
    {
        if (m_fired)
            return;
        m_fired = true;
        emit fired();
    }
signals:
    void fired();

private:
    bool m_fired = false;
};

// The waiter lives in this coroutine's frame and is the receiver of both connections. When the
// frame ends, the pending timer shot and the wake connection go with it, so repeated waits leave
// nothing behind.
QCoro::Task<void> wakeOrTimeout(TunnelService* service, std::chrono::milliseconds timeout)
{
    auto waiter = std::make_unique<WakeWaiter>();
    QObject::connect(service, &TunnelService::wake, waiter.get(), &WakeWaiter::fire);
    QTimer::singleShot(timeout, waiter.get(), &WakeWaiter::fire);
    co_await qCoro(waiter.get(), &WakeWaiter::fired);
}

} // namespace

// These texts are written to the settings and matched again by fromMap; a changed text would make
// stored configurations read as cpolar. The return after the switch covers a value outside the
// enumeration.
QString tunnelProviderName(TunnelProvider provider)
{
    switch (provider) {
    case TunnelProvider::cpolar:
        return QStringLiteral("cpolar");
    case TunnelProvider::natapp:
        return QStringLiteral("natapp");
    case TunnelProvider::none:
        return QStringLiteral("none");
    }
    return QStringLiteral("cpolar");
}

// ===== TunnelConfig =====

QVariantMap TunnelConfig::toMap() const
{
    // The token goes in unprotected here; saveConfig builds its own object with the protected
    // form.
    return { { QStringLiteral("provider"), tunnelProviderName(provider) },
        { QStringLiteral("authtoken"), authtoken }, { QStringLiteral("subdomain"), subdomain },
        { QStringLiteral("localPort"), localPort }, { QStringLiteral("region"), region } };
}

TunnelConfig TunnelConfig::fromMap(const QVariantMap& map)
{
    TunnelConfig c;
    // An empty fallback matches none of the names, so the provider keeps the default of the
    // struct.
    const QString provider = textOf(map, "provider", {});
    for (TunnelProvider p : { TunnelProvider::cpolar, TunnelProvider::natapp, TunnelProvider::none })
        if (provider == tunnelProviderName(p)) {
            c.provider = p;
            break;
        }
    c.authtoken = textOf(map, "authtoken", {});
    c.subdomain = textOf(map, "subdomain", {});
    c.region = textOf(map, "region", QStringLiteral("cn"));
    const QVariant port = map.value(QStringLiteral("localPort"));
    if (port.isValid() && !port.isNull()) {
        // Stays false for types not listed below, so the string "8080" or a boolean is refused
        // rather than converted. A JSON number may arrive as a double: 8080.0 is accepted, 80.5 is
        // not.
        bool integral = false;
        double value = 0;
        switch (port.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            integral = true;
            value = port.toDouble();
            break;
        case QMetaType::Double:
            value = port.toDouble();
            integral = std::isfinite(value) && value == std::floor(value);
            break;
        default:
            break;
        }
        // The range is tested on the double, before the cast, because converting a double that
        // does not fit into an int is undefined in C++.
        if (!integral || value < 1 || value > 65535)
            throw AppError(QStringLiteral("穿透配置的localPort不是1到65535之间的整数"));
        c.localPort = int(value);
    }
    return c;
}

// ===== Service =====

TunnelService& TunnelService::instance()
{
    // Never deleted, so no destructor runs at exit; ending the client hangs on the aboutToQuit
    // connection made in the constructor.
    static TunnelService* s = new TunnelService;
    return *s;
}

TunnelService::TunnelService()
{
    m_nam = ProgramEnd::adopt(new QNetworkAccessManager(this));
    m_nam->setProxy(QNetworkProxy::NoProxy);
    // Without an application object there is nothing to connect to, so the first call of
    // instance() belongs after its creation. The blocking variant is used because the event loop
    // is finishing and would not resume a coroutine.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { endClientNow(); });
}

bool TunnelService::hasClient() const
{
    // A client that is still starting counts too, since only NotRunning is excluded.
    return m_client && m_client->state() != QProcess::NotRunning;
}

qint64 TunnelService::clientPid() const
{
    return hasClient() ? m_client->processId() : 0;
}

void TunnelService::console(const QString& line) const
{
    // Masked before the choice of output, so a test's sink receives the same masked text as
    // standard error.
    const QString text = mask(line);
    if (seams().console) {
        seams().console(text);
        return;
    }
    std::fputs(text.toUtf8().append('\n').constData(), stderr);
}

QString TunnelService::mask(QString text) const
{
    // Two tokens can matter at once: after saveConfig replaces the configuration, the running
    // client may still print the one it was launched with. The emptiness tests are needed because
    // an empty search text matches at every position.
    if (!m_clientToken.isEmpty())
        text.replace(m_clientToken, QStringLiteral("***"));
    if (m_config && !m_config->authtoken.isEmpty())
        text.replace(m_config->authtoken, QStringLiteral("***"));
    return text;
}

void TunnelService::setStatus(TunnelStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit changed();
}

void TunnelService::setPublicUrl(const QString& url)
{
    // A client may print the same address repeatedly; a repeat neither signals nor wakes anyone.
    if (m_publicUrl == url)
        return;
    m_publicUrl = url;
    // While an address is published, requests naming it come from the Internet.
    ApiServer::setTunnelHost(url.isEmpty() ? QString() : QUrl(url).host());
    emit changed();
    emit wake();
}

void TunnelService::setError(const QString& message)
{
    // Signals without comparing, because the text may change while the status is already error.
    // The published address is left alone.
    m_errorMessage = message;
    m_status = TunnelStatus::error;
    emit changed();
}

// ===== Configuration =====

QCoro::Task<void> TunnelService::loadConfig()
{
    if (!Prefs::contains(kConfigKey))
        co_return;
    const QJsonDocument doc = QJsonDocument::fromJson(Prefs::getString(kConfigKey).toUtf8());
    if (!doc.isObject())
        throw AppError(QStringLiteral("穿透配置不是JSON对象"));
    // Built in a local variable, so a throw from here or from the token step leaves the held
    // configuration untouched.
    TunnelConfig c = TunnelConfig::fromMap(doc.object().toVariantMap());
    c.authtoken = SecretStore::unprotect(kConfigKey, c.authtoken);
    m_config = c;
}

QCoro::Task<void> TunnelService::saveConfig(TunnelConfig config)
{
    // Held before it is written: if the write fails, the caller gets the exception but this run
    // already uses the new values. A client already running keeps its old arguments.
    m_config = config;
    JsonObject stored { { QStringLiteral("provider"), tunnelProviderName(config.provider) },
        { QStringLiteral("authtoken"), SecretStore::protect(kConfigKey, config.authtoken) },
        { QStringLiteral("subdomain"), config.subdomain }, { QStringLiteral("localPort"), config.localPort },
        { QStringLiteral("region"), config.region } };
    Prefs::setString(kConfigKey, QString::fromUtf8(stored.toJson()));
    if (!Prefs::lastWriteOk())
        throw AppError(QStringLiteral("无法写入设置文件"));
    co_return;
}

// ===== Addresses =====

QString TunnelService::encodeUriComponent(const QString& text)
{
    // Qt already keeps letters, digits and - . _ ~, so only the five other characters that
    // encodeURIComponent spares are listed. "A 1&2" becomes "A%201%262". The result is pure ASCII,
    // so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

QString TunnelService::getQrContent(qint64 tableId, const QString& tableName) const
{
    if (m_publicUrl.isEmpty())
        return {};
    // The name must be encoded, as a raw & or # in it would cut the query short. Table 5 named "A
    // 1" gives "/order?table=5&name=A%201" after the address.
    return m_publicUrl + QStringLiteral("/order?table=") + QString::number(tableId) + QStringLiteral("&name=")
        + encodeUriComponent(tableName);
}

QString TunnelService::getLanUrl(const QString& ip) const
{
    return QStringLiteral("http://") + ip + QLatin1Char(':')
        + QString::number(m_config ? m_config->localPort : 8080);
}

// ===== Outside programs =====

QString TunnelService::findClient(const QString& name)
{
    // Never the working directory: only the program's own folder, then PATH.
    const QString dir = seams().clientDir.isEmpty() ? AppPaths::exeDir() : seams().clientDir;
    const QFileInfo local(QDir(dir).filePath(name));
    if (local.isFile() && local.isExecutable())
        return local.absoluteFilePath();
    // A test directory shuts out PATH, so a client installed on the machine cannot slip into a
    // test.
    if (!seams().clientDir.isEmpty())
        return {};
    const QString found = QStandardPaths::findExecutable(name);
    // A miss is returned as it is, because Qt leaves absoluteFilePath undefined for an empty path.
    return found.isEmpty() ? QString() : QFileInfo(found).absoluteFilePath();
}

QCoro::Task<bool> TunnelService::isCpolarInstalled()
{
    co_return !findClient(QStringLiteral("cpolar")).isEmpty();
}

QCoro::Task<bool> TunnelService::installCpolar()
{
    // The vendor ships a signed Windows installer only: nothing is downloaded or run here.
    console(QStringLiteral("本平台不支持自动安装cpolar"));
    // This answer makes startCpolar stop with an error that names the site for a manual
    // installation.
    co_return false;
}

// The token is taken by value so that the coroutine frame owns it across the wait; a reference
// could dangle by then. A missing program and a failed run both give false.
QCoro::Task<bool> TunnelService::configureCpolar(QString authtoken)
{
    const QString program = findClient(QStringLiteral("cpolar"));
    if (program.isEmpty())
        co_return false;
    const QStringList args { QStringLiteral("authtoken"), authtoken };
    const ProcessResult r = co_await ProcessRunner::run(program, args, {}, std::chrono::seconds(10));
    co_return r.succeeded();
}

QCoro::Task<bool> TunnelService::installCpolarService()
{
    const QString program = findClient(QStringLiteral("cpolar"));
    if (program.isEmpty())
        co_return false;
    const QStringList install { QStringLiteral("service"), QStringLiteral("install") };
    const QStringList run { QStringLiteral("service"), QStringLiteral("start") };
    const ProcessResult first = co_await ProcessRunner::run(program, install, {}, std::chrono::seconds(30));
    // The second runs even when the first failed.
    const ProcessResult second = co_await ProcessRunner::run(program, run, {}, std::chrono::seconds(30));
    // Both must succeed for startCpolar to use the service's HTTP interface; otherwise it launches
    // a client of its own. With two limits of 30 seconds this can take about a minute.
    co_return first.succeeded() && second.succeeded();
}

// ===== Start and stop =====

QCoro::Task<bool> TunnelService::start()
{
    // This check and the next come before the generation is raised, so a refused start reports its
    // error without making an earlier, still waiting start stale.
    if (!m_config || m_config->authtoken.isEmpty()) {
        setError(QStringLiteral("请先配置穿透服务authtoken"));
        co_return false;
    }
    if (const QString field = invalidField(*m_config); !field.isEmpty()) {
        setError(QStringLiteral("参数无效: ") + field);
        co_return false;
    }
    // Raised before the wake, so the start it rouses already finds itself outdated. If a first
    // start holds 1 and a second takes 2, stale(1) is true and the first returns false without
    // writing an error over the second's state.
    const quint64 generation = ++m_generation;
    emit wake(); // a start still waiting gives way
    m_errorMessage.clear();
    m_status = TunnelStatus::starting;
    // Signalled directly rather than through setStatus, since the cleared error text is news even
    // when the status was already starting.
    emit changed();
    try {
        switch (m_config->provider) {
        case TunnelProvider::cpolar:
            // Awaited inside the try, so that an exception from the provider's start reaches the
            // handler below.
            co_return co_await startCpolar(generation);
        case TunnelProvider::natapp:
            co_return co_await startNatapp(generation);
        case TunnelProvider::none:
            setStatus(TunnelStatus::inactive);
            co_return true;
        }
    } catch (const std::exception& e) {
        if (!stale(generation))
            setError(QStringLiteral("启动失败: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

// Tries the service first: store the token, install and start the service, then ask its interface
// for a tunnel. Only when the service commands fail does it run cpolar as a child and read the
// address from its output. Each wait is followed by a stale check, since a newer start may have
// taken over meanwhile.
QCoro::Task<bool> TunnelService::startCpolar(quint64 generation)
{
    try {
        const bool installed = co_await isCpolarInstalled();
        if (stale(generation))
            co_return false;
        if (!installed) {
            console(QStringLiteral("cpolar未安装，尝试自动安装..."));
            const bool ok = co_await installCpolar();
            if (stale(generation))
                co_return false;
            if (!ok) {
                setError(QStringLiteral("cpolar自动安装失败，请手动安装: ") + QLatin1String(kCpolarSite));
                co_return false;
            }
        }
        // Copied because saveConfig may replace m_config during the waits below; the port,
        // subdomain and region used later then still belong together.
        const TunnelConfig c = *m_config;
        // The result is dropped on purpose of the flow: the start goes on to the service step
        // whether or not this command succeeded.
        co_await configureCpolar(c.authtoken);
        if (stale(generation))
            co_return false;
        const bool service = co_await installCpolarService();
        if (stale(generation))
            co_return false;
        if (service) {
            const bool ok = co_await createCpolarTunnel(generation);
            if (stale(generation))
                co_return false;
            if (!ok)
                setError(QString());
            co_return ok;
        }
        // Logging must go to standard output, because handleLine looks for addresses only there.
        // Port 8080, subdomain "shop" and region "cn" give: http 8080 -log=stdout -subdomain shop
        // -region cn.
        QStringList args { QStringLiteral("http"), QString::number(c.localPort),
            QStringLiteral("-log=stdout") };
        if (!c.subdomain.isEmpty())
            args << QStringLiteral("-subdomain") << c.subdomain;
        if (!c.region.isEmpty())
            args << QStringLiteral("-region") << c.region;
        const QString program = findClient(QStringLiteral("cpolar"));
        if (program.isEmpty())
            throw AppError(QStringLiteral("未找到cpolar程序"));
        co_await launchClient(program, args, QStringLiteral("cpolar"));
        if (stale(generation))
            co_return false;
        co_return co_await waitForAddress(generation, QStringLiteral("cpolar启动超时，未获取到公网地址"),
            QStringLiteral("cpolar启动异常: "));
    } catch (const std::exception& e) {
        if (!stale(generation))
            setError(QStringLiteral("cpolar启动异常: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<bool> TunnelService::startNatapp(quint64 generation)
{
    try {
        const QString program = findClient(QStringLiteral("natapp"));
        if (program.isEmpty())
            throw AppError(QStringLiteral("未找到natapp程序"));
        // natapp receives only the token, joined to its option as one argument; the port,
        // subdomain and region of the configuration are not passed on.
        const QStringList args { QStringLiteral("-authtoken=") + m_config->authtoken };
        co_await launchClient(program, args, QStringLiteral("natapp"));
        if (stale(generation))
            co_return false;
        co_return co_await waitForAddress(
            generation, QStringLiteral("natapp启动超时"), QStringLiteral("natapp启动失败: "));
    } catch (const std::exception& e) {
        if (!stale(generation))
            setError(QStringLiteral("natapp启动失败: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<void> TunnelService::launchClient(QString program, QStringList arguments, QString tag)
{
    co_await endClient();
    // The address of an ended client is dead: only the new client's counts.
    setPublicUrl(QString());
    // A half line left by the previous client would otherwise be joined to the first line of the
    // new one.
    m_outBuffer.clear();
    m_errBuffer.clear();
    m_clientTag = tag;
    // Kept apart from the configuration, so mask() can still hide this token after the
    // configuration changes.
    m_clientToken = m_config ? m_config->authtoken : QString();
    auto* p = new QProcess(this);
    p->setProgram(program);
    p->setArguments(arguments);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    // A client that tries to read input gets end-of-file at once instead of waiting for keys
    // nobody will press.
    p->setStandardInputFile(QProcess::nullDevice());
    // An old process can still deliver output while it is being ended. Comparing it with m_client
    // drops that output, so a dead address is not published again.
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] {
        if (p == m_client)
            readClient(false);
    });
    connect(p, &QProcess::readyReadStandardError, this, [this, p] {
        if (p == m_client)
            readClient(true);
    });
    connect(p, &QProcess::finished, this, [this, p](int code) {
        if (p != m_client)
            return;
        // Data may still sit in the process's channels when it finishes, so both are drained
        // before the leftovers are flushed and the waiting start is woken.
        readClient(false);
        readClient(true);
        // What is left without a final line break is a line too.
        if (!m_outBuffer.isEmpty())
            handleLine(std::exchange(m_outBuffer, {}), false);
        if (!m_errBuffer.isEmpty())
            handleLine(std::exchange(m_errBuffer, {}), true);
        console(QStringLiteral("%1 已退出 (退出码 %2)").arg(m_clientTag).arg(code));
        emit wake();
    });
    // Set before the process starts: the handlers above ignore any process that is not m_client,
    // and a stop() during the wait must find this one to end it.
    m_client = p;
    p->start(QIODevice::ReadOnly);
    const bool started = co_await qCoro(p).waitForStarted(std::chrono::seconds(10));
    if (!started) {
        const QString why = p->errorString();
        // Cleared only if still this process; a newer start may have put its own client here
        // during the wait.
        if (m_client == p)
            m_client = nullptr;
        p->deleteLater();
        throw AppError(why);
    }
}

QCoro::Task<bool> TunnelService::waitForAddress(
    quint64 generation, QString timeoutMessage, QString failurePrefix)
{
    // Remembers the client of this start, because m_client may point to another one, or to none,
    // after a wait.
    const QPointer<QProcess> client = m_client;
    const QDeadlineTimer deadline(seams().tick * seams().ticks);
    for (;;) {
        if (stale(generation))
            co_return false;
        // Looked at before the client's state and the deadline, so an address that arrives just as
        // the time runs out still counts.
        if (!m_publicUrl.isEmpty()) {
            becomeActive(m_publicUrl);
            co_return true;
        }
        if (!client || client->state() == QProcess::NotRunning) {
            // The process object may already be deleted; -1 then stands in for the unknown exit
            // code.
            const int code = client ? client->exitCode() : -1;
            setError(failurePrefix + QStringLiteral("客户端已退出 (退出码 %1)").arg(code));
            co_return false;
        }
        if (deadline.hasExpired()) {
            // The client keeps running; a late address still shows at the next look.
            setError(timeoutMessage);
            co_return false;
        }
        // The wait never runs past the deadline: with 400 ms left and a tick of 1000 ms it lasts
        // 400 ms. The lower bound of 1 covers a deadline that expired since the check above. A
        // wake ends the wait earlier.
        const auto left = std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime()));
        co_await wakeOrTimeout(this, std::min(left, std::chrono::milliseconds(seams().tick)));
    }
}

void TunnelService::becomeActive(const QString& url)
{
    setPublicUrl(url);
    m_errorMessage.clear();
    setStatus(TunnelStatus::active);
    startHealthCheck();
    // Sent whatever setStatus did, because clearing the error text has no signal of its own.
    emit changed();
}

// Asks the process to end, waits up to 3 seconds, then kills it and waits up to 2 more. m_client
// is cleared before the first wait, so late output is ignored and a new client may take the place.
// The QPointer is checked again after each wait, as the object can be deleted in the meantime.
QCoro::Task<void> TunnelService::endClient()
{
    QPointer<QProcess> p = m_client;
    m_client = nullptr;
    if (!p)
        co_return;
    if (p->state() != QProcess::NotRunning) {
        p->terminate();
        co_await qCoro(p.data()).waitForFinished(std::chrono::seconds(3));
        if (p && p->state() != QProcess::NotRunning) {
            p->kill();
            co_await qCoro(p.data()).waitForFinished(std::chrono::seconds(2));
        }
    }
    if (p)
        p->deleteLater();
}

// Blocking twin of endClient, for callers that cannot wait on the event loop. It can hold the
// thread for about 5 seconds and deletes the process directly, since deleteLater needs a running
// loop.
void TunnelService::endClientNow()
{
    QPointer<QProcess> p = m_client;
    m_client = nullptr;
    if (!p)
        return;
    if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(2000);
        }
    }
    delete p.data();
}

QCoro::Task<void> TunnelService::stop()
{
    // Raised first, so a start still waiting gives up when woken. The address is withdrawn and the
    // status set before the client is ended, so listeners see the tunnel as gone without waiting
    // for the process.
    ++m_generation;
    if (m_healthTimer)
        m_healthTimer->stop();
    setPublicUrl(QString());
    m_status = TunnelStatus::inactive;
    emit changed();
    // Needed besides the one in setPublicUrl, which stays silent when no address was published,
    // the usual case while a start is waiting.
    emit wake();
    co_await endClient();
}

// ===== Client output =====

void TunnelService::readClient(bool errorChannel)
{
    if (!m_client)
        return;
    QByteArray& buffer = errorChannel ? m_errBuffer : m_outBuffer;
    buffer += errorChannel ? m_client->readAllStandardError() : m_client->readAllStandardOutput();
    qsizetype from = 0;
    for (;;) {
        const qsizetype nl = buffer.indexOf('\n', from);
        if (nl < 0) {
            // Without a line break only full pieces of 65536 bytes are passed on, which bounds the
            // buffer. From 150000 such bytes two pieces are handled and 18928 remain.
            if (buffer.size() - from < kMaxLineBytes)
                break;
            handleLine(buffer.mid(from, kMaxLineBytes), errorChannel);
            from += kMaxLineBytes;
            continue;
        }
        qsizetype end = nl;
        // With the break at offset 70000, the first piece is 65536 bytes and the next round
        // handles the remaining 4464.
        if (end - from > kMaxLineBytes)
            end = from + kMaxLineBytes; // the rest of this long line follows as its own piece
        QByteArray line = buffer.mid(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        handleLine(line, errorChannel);
        from = end == nl ? nl + 1 : end;
    }
    // Removed once after the loop rather than per line, which would shift the remaining bytes each
    // time.
    buffer.remove(0, from);
}

void TunnelService::handleLine(const QByteArray& bytes, bool errorChannel)
{
    const QString line = QString::fromUtf8(bytes); // malformed sequences become U+FFFD
    console(m_clientTag + (errorChannel ? QStringLiteral(" err: ") : QStringLiteral(": ")) + line);
    // Error output is printed but never searched, so only standard output can publish an address.
    if (errorChannel)
        return;
    if (m_clientTag == QLatin1String("natapp"))
        parseNatappOutput(line);
    else
        parseCpolarOutput(line);
}

void TunnelService::parseCpolarOutput(const QString& line)
{
    if (!line.contains(QLatin1String("http")))
        return;
    const auto m = cpolarPattern().match(line);
    if (m.hasMatch())
        setPublicUrl(m.captured(0));
}

void TunnelService::parseNatappOutput(const QString& line)
{
    if (!line.contains(QLatin1String("http")))
        return;
    const auto m = natappPattern().match(line);
    if (m.hasMatch())
        setPublicUrl(m.captured(0));
}

// ===== cpolar's status interface =====

QCoro::Task<TunnelService::Answer> TunnelService::http(
    QByteArray method, QString url, QByteArray body, std::chrono::milliseconds limit)
{
    if (!m_nam) // the program is ending
        co_return Answer { 0, {}, {}, QStringLiteral("程序正在退出") };
    QNetworkRequest request { QUrl(url) };
    request.setTransferTimeout(int(limit.count()));
    QNetworkReply* reply = nullptr;
    if (method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = m_nam->post(request, body);
    } else {
        reply = m_nam->get(request);
    }
    bool tooLarge = false;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64) {
        // The flag is set before abort(), because aborting finishes the reply and can resume this
        // coroutine at once; the reason must be known by then.
        if (received > kMaxAnswerBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    // Resumed straight from the reply's end, so that the program's end, which aborts it,
    // lets this frame finish too.
    bool timedOut = false;
    // The transfer timeout set above only notices a standstill. This timer limits the whole
    // exchange, so an answer trickling in slowly also ends in time.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(limit);
    co_await ReplyFinished { reply };
    deadline.stop();
    Answer a;
    if (timedOut) {
        a.error = QStringLiteral("请求超时");
    } else if (tooLarge) {
        a.error = QStringLiteral("应答过大");
    } else {
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->read(kMaxAnswerBytes);
        a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // Status 0 means that no HTTP answer came. An answer such as 404 leaves the error empty,
        // and callers judge the status themselves.
        if (a.status == 0)
            a.error = reply->errorString();
    }
    // The handlers hold references to local variables of this frame, so they must be cut off
    // before it ends; deleteLater leaves the reply alive a little longer.
    reply->disconnect();
    reply->deleteLater();
    co_return a;
}

namespace
{
// The body as JSON, read in the character set the answer names (UTF-8 when none).
QJsonDocument jsonBody(const QByteArray& body, const QByteArray& contentType)
{
    // Lower case is used only for the search; the value is cut from the original, 8 being the
    // length of "charset=". From charset="GBK"; x=1 the steps below leave GBK.
    const qsizetype at = contentType.toLower().indexOf("charset=");
    if (at >= 0) {
        QByteArray charset = contentType.mid(at + 8).trimmed();
        if (const qsizetype semi = charset.indexOf(';'); semi >= 0)
            charset = charset.left(semi);
        charset = charset.trimmed();
        if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
            charset = charset.mid(1, charset.size() - 2);
        // An unknown name gives an invalid decoder, and the body is then read as UTF-8.
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid() && charset.toLower() != "utf-8") {
            const QString text = decoder.decode(body);
            // Encoded again because fromJson accepts only UTF-8.
            return QJsonDocument::fromJson(text.toUtf8());
        }
    }
    return QJsonDocument::fromJson(body);
}
} // namespace

// Asks the local interface for a new tunnel. A failed request, another status or an answer without
// an address is not final: the tunnels already listed are searched next. No error status is set
// here; that is left to startCpolar.
QCoro::Task<bool> TunnelService::createCpolarTunnel(quint64 generation)
{
    const TunnelConfig c = *m_config;
    JsonObject body { { QStringLiteral("name"), QStringLiteral("orvanta") },
        { QStringLiteral("proto"), QStringLiteral("http") },
        { QStringLiteral("addr"), QString::number(c.localPort) } };
    if (!c.subdomain.isEmpty())
        body.add(QStringLiteral("subdomain"), c.subdomain);
    body.add(QStringLiteral("region"), c.region);
    const Answer a = co_await http(
        "POST", statusApiBase() + QStringLiteral("/api/tunnels"), body.toJson(), std::chrono::seconds(10));
    if (stale(generation))
        co_return false;
    if (!a.error.isEmpty()) {
        console(QStringLiteral("cpolar API创建隧道失败: ") + a.error);
    } else if (a.status == 200 || a.status == 201) {
        const QJsonObject o = jsonBody(a.body, a.contentType).object();
        QJsonValue url = o.value(QStringLiteral("public_url"));
        // Only a missing or null public_url leads to uri; an empty string goes on to the listing
        // below.
        if (url.isUndefined() || url.isNull())
            url = o.value(QStringLiteral("uri"));
        if (url.isString() && !url.toString().isEmpty()) {
            becomeActive(url.toString());
            co_return true;
        }
    }
    co_return co_await queryCpolarTunnels(generation);
}

QCoro::Task<bool> TunnelService::queryCpolarTunnels(quint64 generation)
{
    const Answer a
        = co_await http("GET", statusApiBase() + QStringLiteral("/api/tunnels"), {}, std::chrono::seconds(5));
    if (stale(generation) || !a.error.isEmpty() || a.status != 200)
        co_return false;
    const QJsonDocument doc = jsonBody(a.body, a.contentType);
    if (!doc.isObject())
        co_return false;
    const QJsonValue tunnels = doc.object().value(QStringLiteral("tunnels"));
    if (!tunnels.isArray())
        co_return false; // missing or null: nothing listed; another shape: nothing usable
    for (const QJsonValue& entry : tunnels.toArray()) {
        const QJsonValue url = entry.toObject().value(QStringLiteral("public_url"));
        const QString text = url.isString() ? url.toString() : QString();
        if (!text.isEmpty() && text.contains(QLatin1String("http"))) {
            becomeActive(text);
            co_return true;
        }
    }
    co_return false;
}

// ===== Health check =====

void TunnelService::startHealthCheck()
{
    if (!m_healthTimer) {
        m_healthTimer = new QTimer(this);
        connect(m_healthTimer, &QTimer::timeout, this, [this] { healthTick(); });
    }
    // Starting a timer that already runs restarts its interval, so becoming active again does not
    // add a second check.
    m_healthTimer->start(seams().healthInterval);
}

QCoro::Task<void> TunnelService::healthTick()
{
    // The address may have been withdrawn since the timer was started; there is then nothing to
    // ask.
    if (m_publicUrl.isEmpty())
        co_return;
    const QString url
        = seams().healthUrl.isEmpty() ? m_publicUrl + QStringLiteral("/api/health") : seams().healthUrl;
    const Answer a = co_await http("GET", url, {}, std::chrono::seconds(10));
    // Only a request without any HTTP answer counts as a failure; a 500 still shows that something
    // replied. The outcome is just printed, and status and address stay as they are.
    if (!a.error.isEmpty())
        console(QStringLiteral("穿透健康检查失败，可能连接已断开"));
}

// ===== Test seams =====

void TunnelService::setClientDirForTest(const QString& dir)
{
    seams().clientDir = dir;
}
void TunnelService::setStatusApiPortForTest(int port)
{
    seams().statusApiPort = port;
}
void TunnelService::setWaitForTest(std::chrono::milliseconds tick, int ticks)
{
    seams().tick = tick;
    seams().ticks = ticks;
}
void TunnelService::setHealthForTest(std::chrono::milliseconds interval, const QString& url)
{
    seams().healthInterval = interval;
    seams().healthUrl = url;
}
void TunnelService::setConsoleForTest(std::function<void(const QString&)> sink)
{
    seams().console = std::move(sink);
}
void TunnelService::setStatusForTest(TunnelStatus status)
{
    m_status = status;
    emit changed();
}
void TunnelService::setPublicUrlForTest(const QString& url)
{
    // Goes through the real setter, so the ApiServer host and both signals follow as in normal
    // use.
    setPublicUrl(url);
}
void TunnelService::setConfigForTest(std::optional<TunnelConfig> config)
{
    m_config = std::move(config);
}
void TunnelService::resetForTest()
{
    // Raised before anything else, so a start still waiting finds itself stale when the final wake
    // reaches it. The client is ended with the blocking variant, so it is gone on return. Values
    // replaced in seams() are not touched.
    ++m_generation;
    endClientNow();
    if (m_healthTimer)
        m_healthTimer->stop();
    m_config.reset();
    m_errorMessage.clear();
    m_clientToken.clear();
    setPublicUrl(QString());
    m_status = TunnelStatus::inactive;
    emit changed();
    emit wake();
}

#include "tunnel_service.moc"
