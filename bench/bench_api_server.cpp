// Load figures of the station's HTTP server, run in-process on 127.0.0.1 against wrk.
//
//   bench_api_server                 all rounds (about three minutes)
//   bench_api_server --hostile-only  only the two figures of hostile clients
//   bench_api_server --menu-only     only GET /api/menu with 200 dishes
//   bench_api_server --listen PORT N COUNT
//                                    listener role: N stream clients, COUNT events expected
//
// The server uses a real database file in a temporary folder, writes its request log to a
// file there, and runs with the per-key rate limit off (one wrk host is one key).

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

// fanOut() stamps events with this time and listen() subtracts the stamp from its own reading,
// which gives the latency between the two processes. attack() uses it for its deadline.
qint64 monotonicNs()
{
    // CLOCK_MONOTONIC on Linux: the same clock in both processes.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QTextStream& out()
{
    // One stream, created on first use, is shared by all rounds. It buffers, so the callers flush
    // after a figure to show it before the next long round begins.
    static QTextStream s(stdout);
    return s;
}

// Resident memory of this process, which hosts the server; wrk runs outside and is not counted.
// Reads a line such as "VmRSS:   12345 kB": the label is cut off and the first word of the rest,
// 12345, is returned. Gives -1 when the file cannot be opened or has no such line.
qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Runs a process while the event loop keeps serving; answers its standard output.
QByteArray runServing(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess process;
    // Kept separate so that warnings on standard error cannot mix with the report that parseWrk()
    // reads.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QEventLoop loop;
    // A program that cannot be started emits errorOccurred but not finished, so both end the loop.
    // Without the second connection a missing wrk would hold the round until the timeout.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, args);
    // The server answers from this event loop. A blocking waitForFinished() here would stop it
    // while wrk waits for answers.
    loop.exec();
    // Still running means that the timeout ended the loop. The process is killed and waited for,
    // so it does not carry on into the next round.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    const QByteArray err = process.readAllStandardError();
    if (!err.trimmed().isEmpty())
        out() << "  (" << program << " stderr: " << err.trimmed() << ")\n";
    return process.readAllStandardOutput();
}

// Values taken from one wrk report. The percentiles stay text because wrk prints them with a unit
// that varies, such as us or ms. A report that could not be read leaves zeros and empty strings,
// and memoryRounds() stops on zero requests.
struct WrkResult {
    double rps = 0;
    QString p50, p99;
    qint64 requests = 0;
    qint64 non2xx = 0;
};

WrkResult parseWrk(const QByteArray& text)
{
    WrkResult r;
    const QString s = QString::fromUtf8(text);
    auto grab = [&](const QString& pattern) {
        // Multiline matching lets ^ stand for the start of each line, which the percentile
        // patterns need since their lines sit in the middle of the report. No match gives an empty
        // string, which converts to 0.
        const auto m = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(s);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    r.rps = grab(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).toDouble();
    r.p50 = grab(QStringLiteral("^\\s+50%\\s+(\\S+)"));
    r.p99 = grab(QStringLiteral("^\\s+99%\\s+(\\S+)"));
    r.requests = grab(QStringLiteral("(\\d+) requests in")).toLongLong();
    // wrk prints this line only when there were such responses, so its absence correctly reads as
    // 0.
    r.non2xx = grab(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).toLongLong();
    return r;
}

WrkResult wrk(const QString& url, int connections, int seconds, const QStringList& extra = {})
{
    // wrk wants at least as many connections as threads.
    QStringList args { QStringLiteral("-t%1").arg(std::min(2, connections)),
        QStringLiteral("-c%1").arg(connections), QStringLiteral("-d%1s").arg(seconds),
        QStringLiteral("--latency") };
    // Extra options such as a header or a script go before the URL, which comes last.
    args += extra;
    args << url;
    // The process gets 30 seconds more than the measurement itself: a 10 second run may take up to
    // 40,000 ms before it is killed.
    return parseWrk(runServing(QStringLiteral("wrk"), args, (seconds + 30) * 1000));
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank. The 100,000 latencies of a full fan-out at p 0.99 give 0.99 *
    // 99,999 + 0.5 = 98,999.51, so index 98,999 of the sorted values. The minimum keeps the index
    // within the list.
    const auto idx = static_cast<size_t>(std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5));
    return v[idx];
}

// ---------- listener role ----------

int listen(quint16 port, int clients, int count)
{
    // State of one stream: the bytes not yet parsed, whether the response head has been removed,
    // the sequence number expected next, and whether every number so far was the expected one.
    struct Client {
        std::unique_ptr<QTcpSocket> socket;
        QByteArray buffer;
        bool headDone = false;
        int next = 0;
        bool inOrder = true;
    };
    // Created at its final size, because the handlers below keep pointers to the elements. Growing
    // the vector later would move the clients and leave those pointers dangling.
    std::vector<Client> list(clients);
    std::vector<double> latenciesMs;
    // Room for every expected receipt, 50 * 2,000 = 100,000, so that storing a latency does not
    // reallocate during the measurement.
    latenciesMs.reserve(static_cast<size_t>(clients) * count);
    int done = 0;
    QEventLoop loop;
    for (Client& c : list) {
        c.socket = std::make_unique<QTcpSocket>();
        Client* cp = &c;
        QObject::connect(c.socket.get(), &QTcpSocket::readyRead, [&, cp] {
            cp->buffer.append(cp->socket->readAll());
            // The head is removed once per stream. Until its blank line has arrived the bytes stay
            // in the buffer and the next readyRead tries again.
            if (!cp->headDone) {
                const qsizetype end = cp->buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                cp->buffer.remove(0, end + 4);
                cp->headDone = true;
            }
            // One readyRead may bring several events or part of one, so parsing repeats until the
            // buffer holds no complete chunk.
            for (;;) {
                const qsizetype eol = cp->buffer.indexOf("\r\n");
                if (eol < 0)
                    return;
                // The body uses chunked transfer encoding: size in hex, line break, data, line
                // break. For "1a" the size is 26 and eol is 2, so 2 + 2 + 26 + 2 = 32 bytes must
                // be present before the chunk is taken. Each chunk is treated as one event.
                const qsizetype size = cp->buffer.left(eol).toLongLong(nullptr, 16);
                if (cp->buffer.size() < eol + 2 + size + 2)
                    return;
                const QByteArray message = cp->buffer.mid(eol + 2, size);
                cp->buffer.remove(0, eol + 2 + size + 2);
                if (!message.startsWith("event: bench"))
                    continue;
                // Read before the JSON is decoded, so that the listener's decoding of this event
                // does not add to its latency.
                const qint64 now = monotonicNs();
                const QJsonObject data = QJsonDocument::fromJson(message.mid(message.indexOf("data: ") + 6))
                                             .object()
                                             .value(QStringLiteral("data"))
                                             .toObject();
                const int seq = data.value(QStringLiteral("seq")).toInt();
                // JSON numbers are read as double, which is exact for whole numbers up to 2^53,
                // about 104 days in nanoseconds. Beyond that the rounding is a few nanoseconds,
                // far below the printed microseconds.
                const qint64 sent = static_cast<qint64>(data.value(QStringLiteral("sent_ns")).toDouble());
                latenciesMs.push_back((now - sent) / 1e6);
                // A gap or a repeat marks the stream for good, but counting goes on from the
                // number received: expecting 5 and getting 7 clears inOrder and sets next to 8.
                if (seq != cp->next)
                    cp->inOrder = false;
                cp->next = seq + 1;
                // A client is done when it has received number count - 1, and the last client to
                // get there ends the loop. If one never does, the timer below ends it.
                if (cp->next == count && ++done == clients)
                    loop.quit();
            }
        });
        c.socket->connectToHost(QHostAddress::LocalHost, port);
        // Written before the connection is up; the socket buffers the request and sends it once
        // connected.
        c.socket->write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Ready once every stream is open; the parent starts broadcasting on this line.
    std::printf("ready\n");
    std::fflush(stdout);
    // Upper limit for a stream that stays incomplete: 2,000 events at 20 ms take 40 seconds, plus
    // 30 seconds for connecting and stragglers.
    QTimer::singleShot(count * 20 + 30000, &loop, &QEventLoop::quit);
    loop.exec();
    bool allInOrder = true;
    qint64 receipts = 0;
    for (const Client& c : list) {
        // Needs both conditions: inOrder alone would also hold for a stream that stopped early or
        // received nothing.
        allInOrder = allInOrder && c.inOrder && c.next == count;
        receipts += c.next;
    }
    std::printf("p50=%.3f p99=%.3f max=%.3f receipts=%lld complete_in_order=%s\n",
        percentile(latenciesMs, 0.50), percentile(latenciesMs, 0.99),
        latenciesMs.empty() ? 0.0 : *std::max_element(latenciesMs.begin(), latenciesMs.end()),
        static_cast<long long>(latenciesMs.size()), allInOrder ? "yes" : "no");
    std::fflush(stdout);
    return 0;
}

// ---------- server role ----------

void fanOut(quint16 port)
{
    // Each of these clients holds a stream from the same address, so the per-address limit set in
    // runAll() must be at least this number.
    const int clients = 50;
    const int count = 2000;
    QProcess listener;
    // The listener is this same program in another process, so its parsing does not take time from
    // the event loop that serves and broadcasts.
    listener.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--listen"), QString::number(port), QString::number(clients),
            QString::number(count) });
    QEventLoop wait;
    QObject::connect(&listener, &QProcess::readyReadStandardOutput, &wait, &QEventLoop::quit);
    QTimer::singleShot(10000, &wait, &QEventLoop::quit);
    wait.exec();
    // Takes the ready line out of the output, so that only the summary is left for the end.
    listener.readLine();
    // The server's own count tells when the streams are open. Events are processed while waiting,
    // since the server accepts connections from this thread's loop; after 10 seconds the round
    // goes on with those it has.
    QDeadlineTimer opened(10000);
    while (ApiServer::eventClientCount() < clients && !opened.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    out() << "  stream clients open: " << ApiServer::eventClientCount() << "\n";
    out().flush();

    int seq = 0;
    QTimer pace;
    // A coarse timer may be off by five percent of its interval; the precise one keeps the stated
    // rate of 50 events per second.
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        ApiServer::broadcastEvent(QStringLiteral("bench"),
            QVariantMap { { QStringLiteral("seq"), seq }, { QStringLiteral("sent_ns"), monotonicNs() } });
        // Numbers 0 to 1,999 are sent, then the timer stops, which matches the count at which a
        // listener client is done.
        if (++seq == count)
            pace.stop();
    });
    pace.start(20); // 50 per second
    QEventLoop loop;
    QObject::connect(&listener, &QProcess::finished, &loop, &QEventLoop::quit);
    // 80 seconds in all, 10 more than the listener allows itself, so a listener that gives up can
    // still deliver its summary.
    QTimer::singleShot(count * 20 + 40000, &loop, &QEventLoop::quit);
    loop.exec();
    const QString result = QString::fromUtf8(listener.readAllStandardOutput()).trimmed();
    out() << "  fan-out, 50 clients, 2000 events at 50/s: " << result << "  (target p99 <= 10 ms)\n";
}

void memoryRounds(quint16 port, const QString& scriptPath)
{
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    qint64 total = 0;
    const qint64 marks[] = { 100000, 500000, 1000000 };
    int next = 0;
    qint64 rssAt[3] = { 0, 0, 0 };
    out() << "  RSS before: " << rssKb() << " kB\n";
    out().flush();
    while (next < 3) {
        // Short rounds so that the marks fall near their counts.
        const WrkResult r = wrk(url, 50, 2, { QStringLiteral("-s"), scriptPath });
        // No requests means that wrk did not run or got no answers. The total would then never
        // reach a mark and the loop would not end.
        if (r.requests <= 0)
            break;
        total += r.requests;
        // A loop rather than a test, because one round can pass several marks. If the total went
        // from 90,000 to 520,000, both the 100 k and the 500 k mark would be recorded after that
        // round.
        while (next < 3 && total >= marks[next]) {
            rssAt[next] = rssKb();
            out() << "  RSS after " << total << " requests (mark " << marks[next] / 1000
                  << " k): " << rssAt[next] << " kB\n";
            out().flush();
            ++next;
        }
    }
    // Printed only when all three marks were reached. The first half million requests are left out
    // of the growth, so caches and pools have time to fill.
    if (next == 3)
        out() << "  growth over the last half (500 k -> 1 M): " << (rssAt[2] - rssAt[1])
              << " kB  (target <= 2048 kB)\n";
}

void hostileRounds(quint16 port, const QString& base);

// GET /api/menu as a dining room of phones asks for it: 200 dishes on the menu, 50 connections,
// plain requests and revalidations with the ETag of the last answer.
void menuRounds(const QString& base)
{
    const qint64 have = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dishes")).toLongLong();
    // Tops the menu up to 200 dishes: with 195 present the recursion yields i from 1 to 5. The
    // test is also needed because the first row of the recursion comes without a condition, so a
    // full menu would still gain one dish.
    if (have < 200)
        DBHelper::exec(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                "INSERT INTO dishes (name, category, price, description, spicy_level) "
                "SELECT '菜品' || i, '分类' || (i % 12), 10 + i % 90, '招牌菜品，现点现做', i % 4 FROM n"),
            { 200 - have });
    const WrkResult menu = wrk(base + QStringLiteral("/api/menu"), 50, 10);
    out() << "GET /api/menu, 200 dishes, 50 connections: " << menu.rps << " req/s, p50 " << menu.p50
          << ", p99 " << menu.p99 << ", non-2xx " << menu.non2xx
          << "  (target >= 15000 req/s, p99 <= 10 ms)\n";
    out().flush();
}

int runAll(bool hostileOnly, bool menuOnly)
{
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    DBHelper::init();

    QFile log(dir.filePath(QStringLiteral("request.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    // The sink refers to the local log file, so the exits after the rounds replace it before the
    // file goes out of scope. The cost of writing the log is part of the measured figures.
    AppLogger::setSink([&log](AppLogger::Level, const QString& text, const QVariant&) {
        log.write(text.toUtf8());
        log.write("\n", 1);
    });

    // Port 0 lets the system choose a free one, so the URL is built from boundPort() after the
    // start.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    // The fan-out's listeners all come from 127.0.0.1; in a shop they are stations at their own
    // addresses, each under the per-address limit.
    ApiServer::setEventClientsPerAddressForTest(50);
    bool started = false;
    QEventLoop startLoop;
    // start() is a coroutine; the local event loop runs until it delivers its result.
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

    // Both short modes end with the same steps as the full run: detach the log sink, reset the
    // server, close the database.
    if (menuOnly) {
        menuRounds(base);
        AppLogger::setSink({});
        ApiServer::resetForTest();
        DBHelper::closeDb();
        return 0;
    }
    if (hostileOnly) {
        hostileRounds(port, base);
        AppLogger::setSink({});
        ApiServer::resetForTest();
        DBHelper::closeDb();
        return 0;
    }
    WrkResult health = wrk(base + QStringLiteral("/api/health"), 50, 10);
    out() << "GET /api/health, 50 connections: " << health.rps << " req/s, p50 " << health.p50 << ", p99 "
          << health.p99 << ", non-2xx " << health.non2xx << "  (target >= 20000 req/s)\n";
    out().flush();

    const QString token = ApiServer::adminTokenForTest();
    // wrk sends the token as a header with every request. If the server refused it, the answers
    // would show in the non-2xx count.
    WrkResult stats = wrk(base + QStringLiteral("/api/stats/rate-limit"), 50, 10,
        { QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + token });
    out() << "GET /api/stats/rate-limit with token, 50 connections: " << stats.rps << " req/s, p50 "
          << stats.p50 << ", p99 " << stats.p99 << ", non-2xx " << stats.non2xx
          << "  (target >= 20000 req/s)\n";
    out().flush();

    menuRounds(base);

    out() << "Fan-out:\n";
    out().flush();
    fanOut(port);
    out().flush();

    const QString script = dir.filePath(QStringLiteral("mixed.lua"));
    QFile lua(script);
    if (lua.open(QIODevice::WriteOnly)) {
        // Every tenth request of a thread is a POST, the other nine are health checks. The counter
        // starts again in each wrk process, and memoryRounds() starts one per round, so the key
        // also carries the time and a thread id to keep requests from repeating an earlier key.
        lua.write(R"LUA(
math.randomseed(os.time())
local counter = 0
local tag = tostring(math.random(1, 1000000000))
function setup(thread) thread:set("tid", tostring(math.random(1, 1000000000))) end
function request()
  counter = counter + 1
  if counter % 10 == 0 then
    local key = tag .. "-" .. tostring(tid) .. "-" .. os.time() .. "-" .. counter
    return wrk.format("POST", "/api/order", {["Content-Type"] = "application/json", ["Idempotency-Key"] = key}, "{}")
  end
  return wrk.format("GET", "/api/health")
end
)LUA");
        // Closed here so that the whole script is on disk before wrk opens it.
        lua.close();
    }
    out() << "Memory over 1,000,000 requests, a tenth POSTs with fresh Idempotency-Keys:\n";
    out().flush();
    memoryRounds(port, script);
    out() << "Hostile clients:\n";
    out().flush();
    hostileRounds(port, base);
    out() << "request log: " << log.size() / 1024 << " kB written to a file\n";
    out().flush();
    AppLogger::setSink({});
    ApiServer::resetForTest();
    DBHelper::closeDb();
    return 0;
}

// Attacker role, in its own process. "pipeline": one connection sends health requests for
// `seconds` and never reads an answer. "bodies": 60 connections each send a 16 MiB body to a
// path that does not exist.
int attack(const QString& mode, quint16 port, int seconds)
{
    const auto connectOne = [port]() -> int {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The small receive buffer is set before connecting, when the TCP window is agreed.
        // Answers that are not read then fill it quickly and pile up on the server's side.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Connecting was done in blocking mode; from here on the socket is non-blocking, so that
        // one full connection does not hold up the others in the send loop.
        return fd;
    };
    const qint64 end = monotonicNs() + qint64(seconds) * 1000000000LL;
    std::vector<int> fds;
    // Body bytes still to send for the socket at the same index: -1 means without end, 0 means
    // complete.
    std::vector<qint64> left;
    QByteArray chunk;
    if (mode == QLatin1String("pipeline")) {
        fds.push_back(connectOne());
        left.push_back(-1);
        QByteArray one = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
        for (int i = 0; i < 1000; ++i)
            chunk += one;
    } else {
        for (int i = 0; i < 60; ++i) {
            const int fd = connectOne();
            if (fd < 0)
                continue;
            const QByteArray head
                = "POST /api/nowhere HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                  "Content-Length: 16777216\r\n\r\n";
            ::send(fd, head.constData(), head.size(), MSG_NOSIGNAL);
            fds.push_back(fd);
            left.push_back(16777216);
        }
        // Body data is sent in pieces of up to 64 KiB, so a 16 MiB body takes at least 256 sends.
        chunk = QByteArray(64 * 1024, ' ');
    }
    while (monotonicNs() < end) {
        bool any = false;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] < 0 || left[i] == 0)
                continue;
            // The last piece is cut to what is left, so a body never runs past its announced
            // Content-Length.
            const qint64 n = left[i] < 0 ? chunk.size() : std::min<qint64>(left[i], chunk.size());
            // MSG_NOSIGNAL turns a write to a connection closed by the server into an error.
            // Without it SIGPIPE would end the process.
            const ssize_t sent = ::send(fds[i], chunk.constData(), size_t(n), MSG_NOSIGNAL);
            if (sent > 0) {
                any = true;
                if (left[i] > 0)
                    left[i] -= sent;
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                ::close(fds[i]);
                // Marks the slot as closed, so that it is skipped from now on. A full send buffer,
                // reported as EAGAIN or EWOULDBLOCK, does not lead here and is tried again.
                fds[i] = -1;
            }
        }
        // When no socket took any data, a pause of 2 ms keeps the loop from using a whole core
        // that the server needs.
        if (!any)
            ::usleep(2000);
    }
    // Connections stay open until the time is up, even those whose body was sent completely.
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    return 0;
}

// The two figures of a hostile client.
void hostileRounds(quint16 port, const QString& base)
{
    const QString self = QCoreApplication::applicationFilePath();
    {
        const qint64 before = rssKb();
        // Run through the event loop, so the server keeps reading and answering during these 20
        // seconds. The second memory reading follows once the process has ended.
        runServing(self,
            { QStringLiteral("--attack"), QStringLiteral("pipeline"), QString::number(port),
                QStringLiteral("20") },
            30000);
        const qint64 after = rssKb();
        out() << "RSS growth while one client pipelines for 20 s without reading: "
              << (after - before) / 1024.0 << " MB (" << before / 1024 << " -> " << after / 1024
              << " MB)  (target <= 20 MB)\n";
        out().flush();
    }
    {
        QProcess attacker;
        attacker.start(self,
            { QStringLiteral("--attack"), QStringLiteral("bodies"), QString::number(port),
                QStringLiteral("15") });
        // Waits until the sending process exists before wrk begins. It sends for 15 seconds and
        // wrk measures for 10, so the load lasts through the measurement.
        attacker.waitForStarted();
        const WrkResult health = wrk(base + QStringLiteral("/api/health"), 1, 10);
        out() << "GET /api/health while 60 clients send 16 MiB bodies to an unknown path: p99 " << health.p99
              << ", p50 " << health.p50 << ", " << health.rps << " req/s  (target p99 <= 20 ms)\n";
        out().flush();
        // This wait blocks the server's loop, which does no harm to the sender: its sockets do not
        // block and it stops at its own deadline.
        attacker.waitForFinished(20000);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child roles are decided first, so a process started by fanOut() or hostileRounds() does
    // its part and leaves without starting a server of its own.
    if (args.size() >= 5 && args[1] == QLatin1String("--listen"))
        return listen(static_cast<quint16>(args[2].toUInt()), args[3].toInt(), args[4].toInt());
    if (args.size() >= 5 && args[1] == QLatin1String("--attack"))
        return attack(args[2], static_cast<quint16>(args[3].toUInt()), args[4].toInt());
    return runAll(
        args.contains(QLatin1String("--hostile-only")), args.contains(QLatin1String("--menu-only")));
}
