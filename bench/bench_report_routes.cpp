// The read routes that client stations call (reports, dashboard figures, order lists, the
// orders CSV), served in-process on 127.0.0.1 from a year of business (200,000 orders,
// 1,000,000 lines). Load comes from wrk and curl; the per-key rate limit is off and the
// request log goes to a file. Prints each figure next to its target.

#include "year_data.h"

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <memory>

namespace
{

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// Reads this process's resident memory in kB from Linux's procfs. A line such as "VmRSS:   51200
// kB" loses its six-character label, is trimmed and split at the space, giving 51200. Where the
// file or the line is missing the answer is -1.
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

// Runs processes side by side while the event loop keeps serving; answers their outputs.
// `sample` runs every 20 ms meanwhile.
QList<QByteArray> runServing(const QList<QStringList>& commands, const std::function<void()>& sample = {})
{
    // Held by pointer because a QProcess can be neither copied nor moved, and the signal
    // connections need its address to stay the same.
    std::vector<std::unique_ptr<QProcess>> processes;
    QEventLoop loop;
    int running = 0;
    for (const QStringList& command : commands) {
        auto p = std::make_unique<QProcess>();
        QObject::connect(p.get(), &QProcess::finished, &loop, [&] {
            // The last process to finish ends the loop. One that cannot be started sends no
            // finished signal, so then the time limit below ends the wait.
            if (--running == 0)
                loop.quit();
        });
        p->start(command.first(), command.mid(1));
        ++running;
        processes.push_back(std::move(p));
    }
    QTimer sampler;
    if (sample) {
        QObject::connect(&sampler, &QTimer::timeout, sample);
        sampler.start(20);
    }
    // A limit of 180 seconds for the whole group. With the loop as its receiver, the timer is
    // dropped when the function returns earlier and cannot fire on a loop that is gone.
    QTimer::singleShot(180000, &loop, &QEventLoop::quit);
    loop.exec();
    QList<QByteArray> outputs;
    for (auto& p : processes) {
        // Reached for a process that outlasted the limit; what it had written so far is still
        // collected. The outputs keep the order of the commands, which is what lets callers pick
        // them by position.
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(2000);
        }
        outputs << p->readAllStandardOutput();
    }
    return outputs;
}

// The latencies stay as text because wrk prints them with a unit that changes with the size, such
// as "850.00us" or "1.25ms". They are shown as they come and not calculated with.
struct Wrk {
    double rps = 0;
    QString p50, p99;
    qint64 non2xx = 0;
};

Wrk parseWrk(const QByteArray& text)
{
    const QString s = QString::fromUtf8(text);
    // Multiline matching lets ^ stand for the start of any line, which the percentile patterns
    // need. A pattern that is not found gives an empty string, and so 0 as a number. That suits
    // the non-2xx count, as wrk leaves that line out when there were none.
    auto grab = [&](const QString& pattern) {
        const auto m = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(s);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    Wrk r;
    r.rps = grab(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).toDouble();
    r.p50 = grab(QStringLiteral("^\\s+50%\\s+(\\S+)"));
    r.p99 = grab(QStringLiteral("^\\s+99%\\s+(\\S+)"));
    r.non2xx = grab(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).toLongLong();
    return r;
}

QString g_base;
// Holds the complete header line, since wrk and curl take it as one argument after -H. Both
// globals are set in main() once the port is known, before any command is put together.
QString g_auth;

QStringList wrkCommand(const QString& path, int connections, int seconds)
{
    // wrk refuses to run with fewer connections than threads, so a single connection gets a single
    // thread.
    return { QStringLiteral("wrk"), connections > 1 ? QStringLiteral("-t2") : QStringLiteral("-t1"),
        QStringLiteral("-c%1").arg(connections), QStringLiteral("-d%1s").arg(seconds),
        QStringLiteral("--latency"), QStringLiteral("-H"), g_auth, g_base + path };
}

Wrk wrk(const QString& path, int connections, int seconds)
{
    return parseWrk(runServing({ wrkCommand(path, connections, seconds) }).value(0));
}

// One request by curl: seconds to the last byte and the bytes.
std::pair<double, qint64> curlOnce(const QString& path)
{
    // The body is thrown away and -w prints the two numbers in its place: "0.012 5120" becomes
    // 0.012 seconds and 5120 bytes. If curl gives no output, value() supplies empty parts and both
    // numbers are 0.
    const QByteArray text = runServing(
        { { QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-H"), g_auth, QStringLiteral("-w"),
            QStringLiteral("%{time_total} %{size_download}"),
            g_base + path } }).value(0);
    const QList<QByteArray> parts = text.trimmed().split(' ');
    return { parts.value(0).toDouble(), parts.value(1).toLongLong() };
}

void line(const QString& what, const QString& figure, const QString& target)
{
    out() << "  " << what.leftJustified(46) << " " << figure.leftJustified(40) << " target " << target
          << "\n";
    // Flushed line by line so that figures show up while the long run goes on.
    out().flush();
}

// The whole history as one download, with a /api/health probe running alongside.
void download(const QString& path, const QString& what, const QString& target)
{
    const qint64 before = rssKb();
    // Starts at the level before the download, so the growth printed below cannot go under zero.
    qint64 peak = before;
    const QStringList curl { QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
        QStringLiteral("/dev/null"), QStringLiteral("-H"), g_auth, QStringLiteral("-w"),
        QStringLiteral("%{time_total} %{size_download}"), g_base + path };
    // Runs for four seconds on one connection and needs no authorization header. Its p99 shows how
    // long the streaming keeps other requests waiting.
    QStringList probe { QStringLiteral("wrk"), QStringLiteral("-t1"), QStringLiteral("-c1"),
        QStringLiteral("-d4s"), QStringLiteral("--latency"), g_base + QStringLiteral("/api/health") };
    // The server lives in this process, so its own memory is the figure wanted. The samples are 20
    // ms apart, and a shorter peak can fall between them.
    const QList<QByteArray> outputs = runServing({ curl, probe }, [&] { peak = std::max(peak, rssKb()); });
    const QList<QByteArray> parts = outputs.value(0).trimmed().split(' ');
    const Wrk health = parseWrk(outputs.value(1));
    line(what + QStringLiteral(", last byte"),
        QStringLiteral("%1 s, %2 MB")
            .arg(parts.value(0).toDouble(), 0, 'f', 2)
            .arg(parts.value(1).toLongLong() / 1e6, 0, 'f', 1),
        target);
    line(what + QStringLiteral(", server memory growth"),
        QStringLiteral("%1 MB").arg((peak - before) / 1024.0, 0, 'f', 1), QStringLiteral("<= 50 MB"));
    line(QStringLiteral("  /api/health probe alongside, p99"),
        health.p99 + QStringLiteral(" (p50 ") + health.p50 + ")", QStringLiteral("<= 50 ms"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    initDesktopDb();
    DBHelper::init();
    YearData data;
    QElapsedTimer build;
    build.start();
    data.build();
    // Moves the rows just built out of the write-ahead log into the database file before anything
    // is measured.
    DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    out() << "Built a year: " << data.orders << " orders, " << data.orders * data.linesPerOrder
          << " lines in " << build.elapsed() / 1000.0 << " s\n";
#ifdef NDEBUG
    out() << "build: release\n";
#else
    out() << "build: debug (figures are lower than a release build's)\n";
#endif

    QFile log(dir.filePath(QStringLiteral("request.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    // The sink holds a reference to `log`, so it has to be replaced before that file goes out of
    // scope, as is done at the end.
    AppLogger::setSink([&log](AppLogger::Level, const QString& text, const QVariant&) {
        log.write(text.toUtf8());
        log.write("\n", 1);
    });
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    bool started = false;
    QEventLoop startLoop;
    // The result arrives through a callback, so this loop runs until start() has finished and
    // leaves its answer in `started`.
    QCoro::connect(ApiServer::start(), &startLoop, [&](bool ok) {
        started = ok;
        startLoop.quit();
    });
    startLoop.exec();
    if (!started)
        return 1;
    g_base = QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort());
    g_auth = QStringLiteral("Authorization: Bearer ") + ApiServer::adminTokenForTest();

    // A Wednesday inside that year.
    Clock::setNow(QDateTime(QDate(2025, 9, 17), QTime(15, 0)));
    out() << "\nReports at the route, one connection (p50 / p99):\n";
    const struct {
        const char* path;
        const char* target;
    } reports[] = { { "/api/report/daily", "<= 10 ms" }, { "/api/report/weekly", "<= 40 ms" },
        { "/api/report/monthly", "<= 100 ms" }, { "/api/report/yearly", "<= 300 ms" } };
    for (const auto& r : reports) {
        const Wrk w = wrk(QString::fromLatin1(r.path), 1, 3);
        line(QString::fromLatin1(r.path), w.p50 + QStringLiteral(" / ") + w.p99,
            QString::fromLatin1(r.target));
    }

    // The dashboard on the real clock: recomputed at most once a second.
    Clock::reset();
    out() << "\nDashboard figures:\n";
    // A single curl request comes before the load, so the cost of the first computation is seen by
    // itself and not lost among thousands of reused answers.
    const auto firstStats = curlOnce(QStringLiteral("/api/stats"));
    line(QStringLiteral("/api/stats, first computation"),
        QStringLiteral("%1 ms").arg(firstStats.first * 1000, 0, 'f', 1), QStringLiteral("information"));
    Wrk w = wrk(QStringLiteral("/api/stats"), 50, 5);
    line(QStringLiteral("/api/stats, 50 connections"),
        QStringLiteral("%1 req/s, p99 %2").arg(w.rps, 0, 'f', 0).arg(w.p99), QStringLiteral("p99 <= 5 ms"));

    out() << "\nOrder queries, 50 connections:\n";
    // Asks the database for the id, so the queries below name an order that exists; if there were
    // no such row, the id would be 0.
    const qint64 someOrder
        = DBHelper::scalar(QStringLiteral("SELECT id FROM orders WHERE id = 123456")).toLongLong();
    // Rounds up to the number of the last page at 20 orders a page: 200,000 orders give 10,000,
    // and one more would give 10,001.
    const qint64 pages = (data.orders + 19) / 20;
    const struct {
        QString path;
        QString target;
    } queries[] = {
        { QStringLiteral("/api/order?table_id=3"), QStringLiteral("p99 <= 20 ms") },
        { QStringLiteral("/api/order?id=%1").arg(someOrder), QStringLiteral("p99 <= 20 ms") },
        { QStringLiteral("/api/order/items?order_id=%1").arg(someOrder), QStringLiteral("p99 <= 20 ms") },
        { QStringLiteral("/api/orders/paginated?page=1"), QStringLiteral("p99 <= 20 ms") },
        { QStringLiteral("/api/orders/paginated?page=100"), QStringLiteral("p99 <= 20 ms") },
        { QStringLiteral("/api/orders/paginated?page=%1").arg(pages), QStringLiteral("information") },
    };
    for (const auto& q : queries) {
        w = wrk(q.path, 50, 5);
        line(q.path,
            QStringLiteral("%1 req/s, p99 %2, non-2xx %3").arg(w.rps, 0, 'f', 0).arg(w.p99).arg(w.non2xx),
            q.target);
    }

    out() << "\nThe whole history, streamed:\n";
    download(QStringLiteral("/api/export/orders"), QStringLiteral("orders CSV"), QStringLiteral("<= 5 s"));
    download(QStringLiteral("/api/order"), QStringLiteral("full order list"), QStringLiteral("information"));

    out() << "\nBest sellers:\n";
    const auto firstTop = curlOnce(QStringLiteral("/api/report/dish-analysis"));
    line(QStringLiteral("dish-analysis, first computation"),
        QStringLiteral("%1 ms").arg(firstTop.first * 1000, 0, 'f', 1), QStringLiteral("information"));
    // The same request again straight after the first, to set the cost of a reused result beside
    // that of computing it.
    const auto again = curlOnce(QStringLiteral("/api/report/dish-analysis"));
    line(QStringLiteral("dish-analysis, reused"),
        QStringLiteral("%1 ms (curl, whole request)").arg(again.first * 1000, 0, 'f', 1),
        QStringLiteral("information"));

    out() << "request log: " << log.size() / 1024 << " kB written to a file\n";
    out().flush();
    // The order counts: the sink lets go of the file first, then the server is reset, and the
    // database its routes read from is closed last.
    AppLogger::setSink({});
    ApiServer::resetForTest();
    DBHelper::closeDb();
    return 0;
}
