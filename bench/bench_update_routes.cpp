// Load figures of the update offer, the file downloads and the outside-order interface, the
// server run in-process on 127.0.0.1 (per-key limit off, request log to a file) against curl
// and wrk in other processes.
//
//   bench_update_routes                      all rounds (a few minutes; 300 MB of disk)
//   bench_update_routes --listen PORT N SECS listener role: N event streams for SECS seconds

#include "../bench/year_data.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <memory>
#include <vector>

namespace
{

// Drives the server under load and prints measured figures beside their targets. runAll() prepares
// a temporary folder, starts ApiServer on a free port and runs four rounds in turn. Each round
// starts curl or wrk as child processes, keeps the event loop turning in waitAll() so that the
// in-process server can answer them, and then parses what they printed. LoopWatch sits on that
// loop during the downloads and records stalls and memory. The update offer round also starts this
// program again in its listener role, which main() picks from the arguments.
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// Cuts the figure out of the kernel's status text: "VmRSS:   123456 kB" loses its six-character
// label, is trimmed and split at the space, which leaves 123456. -1 means no figure, because the
// file or the line is absent.
qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Read whole before splitting, since files under /proc report a size of 0 and a loop on
    // atEnd() could stop at once.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The longest gap between turns of the event loop while it runs (a 1 ms timer's lateness).
class LoopWatch
{
public:
    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        // The callback holds this, so the object must stay where it was built. The timer is a
        // member, so the calls end with it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            // The first tick only sets m_last. After that an idle loop gives gaps near 1 ms, and a
            // handler that holds the loop for 25 ms shows up as a gap of about 25 ms.
            if (m_last > 0)
                m_maxGapNs = std::max(m_maxGapNs, now - m_last);
            m_last = now;
            // Reading /proc takes time on the very loop being measured, so memory is sampled on
            // ticks 0, 50, 100 and so on. The other ticks pass 0, which leaves the peak as it was.
            m_peakRss = std::max(m_peakRss, m_ticks++ % 50 == 0 ? rssKb() : 0);
        });
        m_clock.start();
        m_timer.start(1);
    }
    double maxGapMs() const { return m_maxGapNs / 1e6; }
    qint64 peakRssKb() const { return m_peakRss; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGapNs = 0;
    qint64 m_peakRss = 0;
    qint64 m_ticks = 0;
};

// Returns without waiting for the child, since a blocking wait would hold up the server it is
// about to call. The caller owns the process and must keep the loop turning for its output and
// exit to arrive.
std::unique_ptr<QProcess> startProcess(const QString& program, const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program, args);
    return p;
}

// Serves the loop until every process ended.
void waitAll(std::vector<std::unique_ptr<QProcess>>& processes, int timeoutMs)
{
    // One deadline covers the whole group, not each process in turn.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        bool running = false;
        for (auto& p : processes)
            running = running || p->state() != QProcess::NotRunning;
        // A program that could not start is also NotRunning, so a missing tool ends the wait early
        // with empty output, which parseWrk() turns into zeros.
        if (!running || deadline.hasExpired())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Only a passed deadline leaves something running here. It is killed so that the load of one
    // round does not run on into the next.
    for (auto& p : processes)
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(2000);
        }
}

struct WrkResult {
    double rps = 0;
    // Kept as wrk prints them, unit included, such as "850.00us", because they are only printed
    // again.
    QString p50, p99;
    qint64 requests = 0;
    qint64 non2xx = 0;
};

WrkResult parseWrk(const QByteArray& text)
{
    WrkResult r;
    const QString s = QString::fromUtf8(text);
    auto grab = [&](const QString& pattern) {
        // The multiline option lets ^ match at each line start, which the indented percentile
        // lines need.
        const auto m = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(s);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    r.rps = grab(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).toDouble();
    r.p50 = grab(QStringLiteral("^\\s+50%\\s+(\\S+)"));
    r.p99 = grab(QStringLiteral("^\\s+99%\\s+(\\S+)"));
    r.requests = grab(QStringLiteral("(\\d+) requests in")).toLongLong();
    // wrk prints this line only when there were such answers; without it the empty string converts
    // to 0, the right count.
    r.non2xx = grab(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).toLongLong();
    return r;
}

QStringList wrkArgs(const QString& url, int connections, int seconds, const QStringList& extra = {})
{
    // wrk needs at least one connection per thread.
    QStringList args { QStringLiteral("-t%1").arg(std::min(2, connections)),
        QStringLiteral("-c%1").arg(connections), QStringLiteral("-d%1s").arg(seconds),
        QStringLiteral("--latency") };
    return args + extra + QStringList { url };
}

WrkResult wrk(const QString& url, int connections, int seconds, const QStringList& extra = {})
{
    std::vector<std::unique_ptr<QProcess>> ps;
    ps.push_back(startProcess(QStringLiteral("wrk"), wrkArgs(url, connections, seconds, extra)));
    waitAll(ps, (seconds + 30) * 1000);
    return parseWrk(ps[0]->readAllStandardOutput());
}

// ---------- listener role ----------

int listen(quint16 port, int clients, int seconds)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Sized before the callbacks exist and not resized later, as each writes to its own element.
    // The bytes are kept until the end, so an event split over two reads is still counted once.
    std::vector<QByteArray> seen(clients);
    for (int i = 0; i < clients; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* s = sockets.back().get();
        QObject::connect(s, &QTcpSocket::readyRead, [s, &seen, i] { seen[i].append(s->readAll()); });
        s->connectToHost(QHostAddress::LocalHost, port);
        // Written before the connection is up: the socket holds the request and sends it once
        // connected.
        s->write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Says that the requests are queued, not that the streams are open, which is why checks() also
    // waits on eventClientCount(). Standard output is a pipe here, so the line needs the flush to
    // leave the buffer.
    std::printf("ready\n");
    std::fflush(stdout);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // -1 marks that no client was counted yet, so a client with 0 events can still set the
    // minimum.
    qint64 minCount = -1, maxCount = 0;
    for (const QByteArray& s : seen) {
        const qint64 n = s.count("event: update_available\n");
        minCount = minCount < 0 ? n : std::min(minCount, n);
        maxCount = std::max(maxCount, n);
    }
    std::printf("update_available per client: min %lld, max %lld\n", static_cast<long long>(minCount),
        static_cast<long long>(maxCount));
    std::fflush(stdout);
    return 0;
}

// ---------- rounds ----------

void downloads(const QString& base, const QString& folder)
{
    const qint64 size = 300LL * 1000 * 1000;
    const QString path = folder + QStringLiteral("/big.zip");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return;
        QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes on each run, so the figures of two runs can be
        // compared.
        QRandomGenerator gen(1);
        // Full 4 MiB blocks, then a short one: 71 blocks make 297,795,584 bytes and the last write
        // adds the remaining 2,204,416. The file closes with the inner scope, before the server is
        // asked for it.
        for (qint64 written = 0; written < size;) {
            gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            const qint64 n = std::min<qint64>(block.size(), size - written);
            f.write(block.constData(), n);
            written += n;
        }
    }
    // Taken before the first request, so the growth printed later includes whatever the digest
    // pass left in memory.
    const qint64 rssBefore = rssKb();
    LoopWatch watch;

    // The first request computes the digest.
    std::vector<std::unique_ptr<QProcess>> first;
    QElapsedTimer t;
    t.start();
    // -I asks for the head alone, so the time holds the digest work and no body transfer.
    first.push_back(startProcess(
        QStringLiteral("curl"), { QStringLiteral("-sI"), base + QStringLiteral("/updates/big.zip") }));
    waitAll(first, 60000);
    out() << "  first request (MD5 of 300 MB in slices): " << t.elapsed()
          << " ms to the head, longest loop turn " << watch.maxGapMs() << " ms  (target <= 30 ms)\n";
    out().flush();

    // A fresh watch, so that stalls of the digest pass do not count against the downloads.
    LoopWatch during;
    std::vector<std::unique_ptr<QProcess>> clients;
    t.restart();
    // curl drops the body and prints just the number of bytes received, which is summed below.
    for (int i = 0; i < 10; ++i)
        clients.push_back(startProcess(QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{size_download}"), base + QStringLiteral("/updates/big.zip") }));
    // A health probe alongside, one connection.
    clients.push_back(
        startProcess(QStringLiteral("wrk"), wrkArgs(base + QStringLiteral("/api/health"), 1, 4, {})));
    waitAll(clients, 300000);
    const double seconds = t.elapsed() / 1000.0;
    qint64 bytes = 0;
    // Relies on the order of the push_back calls: entries 0 to 9 are the downloads and the last is
    // the probe. A download that printed no number adds 0.
    for (int i = 0; i < 10; ++i)
        bytes += clients[i]->readAllStandardOutput().toLongLong();
    const WrkResult probe = parseWrk(clients.back()->readAllStandardOutput());
    out() << "  10 parallel downloads of 300 MB: " << bytes / 1e6 << " MB in " << seconds
          << " s = " << bytes / 1e6 / seconds << " MB/s  (target >= 300 MB/s)\n";
    out() << "  server RSS growth (peak during): " << (during.peakRssKb() - rssBefore) / 1024.0
          << " MB  (target <= 30 MB)\n";
    out() << "  GET /api/health alongside: p50 " << probe.p50 << ", p99 " << probe.p99
          << "  (target p99 <= 20 ms)\n";
    out() << "  longest loop turn during the downloads: " << during.maxGapMs() << " ms  (target <= 30 ms)\n";
    out().flush();
    QFile::remove(path);
}

// Writes a 20 MiB installer below the folder that runAll() also set as the application root, then
// lets ten connections ask for the same slice of it.
void ranges(const QString& base, const QString& exeDir)
{
    QDir().mkpath(exeDir + QStringLiteral("/apk"));
    QFile f(exeDir + QStringLiteral("/apk/orvanta.apk"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray(20 * 1024 * 1024, 'a'));
        f.close();
    }
    // Both ends of a byte range are included: 1114111 - 1048576 + 1 = 65536 bytes, starting 1 MiB
    // into the file.
    const WrkResult r = wrk(base + QStringLiteral("/api/download/apk"), 10, 10,
        { QStringLiteral("-H"), QStringLiteral("Range: bytes=1048576-1114111") });
    out() << "  64 KiB installer ranges, 10 connections: " << r.rps << " req/s, p50 " << r.p50 << ", p99 "
          << r.p99 << ", non-2xx " << r.non2xx << "  (target p99 <= 10 ms)\n";
    out().flush();
}

// Measures the offer while event streams are open. The order matters: the offer file is written
// first, then the listener process opens its streams, and wrk starts once the server counts 50 of
// them or ten seconds have passed.
void checks(const QString& base, quint16 port, const QString& configDir)
{
    QDir().mkpath(configDir);
    QFile f(configDir + QStringLiteral("/update.json"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(R"({"latest_version":"6.3.0","android_download_url":"http://127.0.0.1/updates/a.apk",)"
                R"("file_size":1000,"md5":"00112233445566778899aabbccddeeff","release_notes":"bench"})");
        f.close();
    }
    // The 20 seconds leave room for opening the streams and for the 10 s wrk run; keep them longer
    // than that run if either changes.
    auto listener = startProcess(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--listen"), QString::number(port), QStringLiteral("50"), QStringLiteral("20") });
    QDeadlineTimer ready(10000);
    while (!listener->canReadLine() && !ready.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        listener->waitForReadyRead(5);
    }
    // Takes the "ready" line away, so that the output read at the end holds just the listener's
    // result.
    listener->readLine();
    QDeadlineTimer opened(10000);
    while (ApiServer::eventClientCount() < 50 && !opened.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Read before the load and printed with the figures, so a run that opened fewer than 50
    // streams can be told apart.
    const int streams = ApiServer::eventClientCount();
    const WrkResult r = wrk(base + QStringLiteral("/api/check-update?version=6.2.0"), 50, 10);
    std::vector<std::unique_ptr<QProcess>> ps;
    ps.push_back(std::move(listener));
    waitAll(ps, 40000);
    out() << "  GET /api/check-update with an offer, 50 connections, " << streams << " streams: " << r.rps
          << " req/s, p50 " << r.p50 << ", p99 " << r.p99 << ", non-2xx " << r.non2xx
          << "  (target >= 5000 req/s)\n";
    out() << "  " << QString::fromUtf8(ps[0]->readAllStandardOutput()).trimmed() << "  (target: 1 each)\n";
    out().flush();
}

void outsideOrders(const QString& base, const QString& dir)
{
    Prefs::setBool(QStringLiteral("ext_openapi_enabled"), true);
    // Must equal the X-API-Key header in the script below.
    Prefs::setString(QStringLiteral("ext_openapi_key"), QStringLiteral("bench-key"));
    // The database already holds a year of orders, so only the growth over this count belongs to
    // the round.
    const qint64 ordersBefore = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong();
    const QString script = dir + QStringLiteral("/outside.lua");
    QFile lua(script);
    if (lua.open(QIODevice::WriteOnly)) {
        lua.write(R"LUA(
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-API-Key"] = "bench-key"
wrk.body = '{"table_name":"外卖平台","customer_name":"顾客","customer_phone":"13800000000","remark":"少辣",' ..
  '"items":[{"dish_id":1,"quantity":1},{"dish_id":2,"quantity":2},{"dish_id":3,"quantity":1},' ..
  '{"dish_id":4,"quantity":3},{"dish_id":5,"quantity":1}]}'
)LUA");
        lua.close();
    }
    const WrkResult r
        = wrk(base + QStringLiteral("/api/external/order"), 10, 10, { QStringLiteral("-s"), script });
    const qint64 written
        = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong() - ordersBefore;
    const qint64 logged
        = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM operation_logs WHERE action = '外部订单'"))
              .toLongLong();
    out() << "  POST /api/external/order (5 lines), 10 connections, 200,000 orders in the file: " << r.rps
          << " orders/s, p50 " << r.p50 << ", p99 " << r.p99 << ", non-2xx " << r.non2xx
          << "  (target >= 1000 orders/s, p99 <= 20 ms)\n";
    // Requests still under way when wrk stops may be written but not counted as answered, so
    // written can run slightly above answered with no order doubled.
    out() << "  answered " << r.requests - r.non2xx << " (wrk counts only answers it read), written "
          << written << ", log entries " << logged << "\n";
    out().flush();
}

int runAll()
{
    QTemporaryDir dir;
    // Root and preference store are set before DBHelper::init() and before the first preference is
    // written, so that both are in force from the first use.
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    const QString updates = dir.filePath(QStringLiteral("updates"));
    QDir().mkpath(updates);
    Prefs::setString(QStringLiteral("update_server_dir"), updates);
    DBHelper::init();

    QFile log(dir.filePath(QStringLiteral("request.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    // The sink holds log by reference, so it is taken off at the end while log still exists.
    AppLogger::setSink([&log](AppLogger::Level, const QString& text, const QVariant&) {
        log.write(text.toUtf8());
        log.write("\n", 1);
    });
    // Port 0 lets the system choose a free one; boundPort() gives the number after the start.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    // Every caller here is 127.0.0.1: the 50 listeners and wrk's 50 connections stand for
    // stations and phones at their own addresses, each under the per-address limits.
    ApiServer::setEventClientsPerAddressForTest(50);
    // In the update offer round the streams and wrk's connections overlap, 100 at once from one
    // address, so keep 128 above that sum.
    ApiServer::setConnectionLimitsForTest(128, 1024 * 1024);
    bool started = false;
    QEventLoop startLoop;
    QCoro::connect(ApiServer::start(), &startLoop, [&](bool ok) {
        started = ok;
        startLoop.quit();
    });
    startLoop.exec();
    if (!started) {
        out() << "server did not start\n";
        return 1;
    }
    const quint16 port = ApiServer::boundPort();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
#ifdef NDEBUG
    out() << "build: release\n";
#else
    out() << "build: debug (figures are lower than a release build's)\n";
#endif
    out() << "Downloads:\n";
    out().flush();
    downloads(base, updates);
    out() << "Installer ranges:\n";
    out().flush();
    ranges(base, dir.path());
    out() << "Update offer:\n";
    out().flush();
    checks(base, port, dir.filePath(QStringLiteral("config")));
    out() << "Outside orders (building a year of business first):\n";
    out().flush();
    // Built only now, so the earlier rounds run without the year's data in the database.
    YearData().build();
    outsideOrders(base, dir.path());
    out() << "request log: " << log.size() / 1024 << " kB written to a file\n";
    out().flush();
    AppLogger::setSink({});
    // The server is reset while its database is still open.
    ApiServer::resetForTest();
    DBHelper::closeDb();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Program name, --listen and three values make five entries; with fewer, the full bench runs
    // instead.
    if (args.size() >= 5 && args[1] == QLatin1String("--listen"))
        return listen(static_cast<quint16>(args[2].toUInt()), args[3].toInt(), args[4].toInt());
    return runAll();
}
