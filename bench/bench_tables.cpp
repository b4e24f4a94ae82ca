// Figures of the table list route and the table screen's load over a year of business
// (200,000 orders, some 4,000 unpaid) with 200 tables in 8 areas, in-process on 127.0.0.1:
// the route one request at a time through the data client, and under wrk at 10 connections.

#include "year_data.h"

#include "app/tables/table_page.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/tables/table_data.h"
#include "core/utils/app_logger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// Installed as Qt's message handler, it drops the log lines so that only the printed figures reach
// the terminal.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Sorts its own copy, so the caller's samples keep their order, and picks the value at index `p *
// n` rounded down. Seven samples at 0.5 give index 3, the true median; 1,000 at 0.99 give index
// 990. The `min` keeps `p` = 1 on the last element. `v` must hold at least one value, as `size() -
// 1` would wrap round.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// wrk against the in-process server: the loop keeps serving while it runs. Answers its
// "Latency Distribution" figures (50% and 99%), or nothing when wrk is missing.
std::pair<QString, QString> wrkLatency(const QString& url, int connections, int seconds)
{
    QProcess process;
    QEventLoop loop;
    // Either signal ends the local loop: a normal end through `finished`, a failed start through
    // `errorOccurred`.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // A backstop if neither signal ends the loop: a 10 s run is given 40 s in all.
    QTimer::singleShot((seconds + 30) * 1000, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("wrk"),
        { QStringLiteral("-t2"), QStringLiteral("-c%1").arg(connections),
            QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"), url });
    // A nested event loop rather than a blocking wait: the server answers on this thread, so
    // blocking here would leave wrk without replies.
    loop.exec();
    // Reached with a live process only when the wait was cut short; it is killed and reaped before
    // `process` is destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    // The multiline option lets `^` match at every line start, so the pattern finds its row inside
    // the whole report. A row such as "  50%  1.23ms" yields "1.23ms": the unit stays in the text,
    // which is why the figures are returned as strings.
    auto grab = [&text](const char* pattern) {
        const auto m = QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::MultilineOption)
                           .match(text);
        return m.hasMatch() ? m.captured(1) : QStringLiteral("?");
    };
    return { grab("^\\s+50%\\s+(\\S+)"), grab("^\\s+99%\\s+(\\S+)") };
}

// Median time of the screen's load, from loadData to the rebuilt grid, over 7 loads.
double screenLoadMs(TablePage& page)
{
    std::vector<double> t;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(page.loadData());
        // Handles what the load left queued, such as layout and paint events, so that it counts
        // towards the same sample.
        QApplication::processEvents();
        t.push_back(timer.nsecsElapsed() / 1e6);
    }
    return percentile(t, 0.5);
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Line buffering makes each figure appear as soon as it is printed, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qInstallMessageHandler(quiet);
    AppLogger::setFilterOverride(false);

    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    // The first half is measured in this mode; the switch to "client" further down sends the same
    // calls through the HTTP server.
    ApiClient::setMode(QStringLiteral("standalone"));
    initDesktopDb();
    DBHelper::init();
    YearData data;
    data.build();
    // Runs after the year's data is built, so that only the 200 tables added below remain.
    DBHelper::exec(QStringLiteral("DELETE FROM tables_info"));
    // The tables below use area ids 1 to 8. This adds four areas to those already there, so it
    // relies on ids 1 to 4 being taken and 5 to 8 coming next.
    for (int a = 5; a <= 8; ++a)
        DBHelper::addTableArea({ { QStringLiteral("name"), QStringLiteral("区域%1").arg(a) },
            { QStringLiteral("sort_order"), a } });
    // `(i % 8) + 1` spreads the tables evenly, 25 to an area: table 1 goes to area 2, table 7 to
    // area 8 and table 8 to area 1.
    for (int i = 1; i <= 200; ++i)
        DBHelper::addTable(
            { { QStringLiteral("id"), i }, { QStringLiteral("name"), QStringLiteral("%1号桌").arg(i) },
                { QStringLiteral("capacity"), 4 }, { QStringLiteral("area_id"), (i % 8) + 1 } });
    std::printf("database: %lld orders (%lld unpaid), %lld tables\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders WHERE payment_status != '已支付'"))
            .toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM tables_info")).toLongLong());

    {
        QElapsedTimer t;
        t.start();
        // "Not paid" is written as two ranges, below and above the paid value, which an index on
        // the status can serve where `!=` could not. NULL matches neither range and needs its own
        // branch. No row fits two branches, so UNION ALL counts none twice. The plan printed here
        // shows how SQLite carries it out.
        const RecordList plan = DBHelper::query(
            QStringLiteral("EXPLAIN QUERY PLAN SELECT table_id, COUNT(*), TOTAL(final_amount) FROM ("
                           " SELECT table_id, final_amount FROM orders WHERE payment_status < ?"
                           " UNION ALL SELECT table_id, final_amount FROM orders WHERE payment_status > ?"
                           " UNION ALL SELECT table_id, final_amount FROM orders WHERE payment_status IS "
                           "NULL) GROUP BY table_id"),
            { QStringLiteral("已支付"), QStringLiteral("已支付") });
        for (const Record& r : plan)
            std::printf("plan: %s\n", qPrintable(r.value(QStringLiteral("detail")).toString()));
        t.restart();
        // The same statement without EXPLAIN. The two texts must be kept alike, or the printed
        // plan no longer describes the query being timed.
        DBHelper::query(
            QStringLiteral("SELECT table_id, COUNT(*), TOTAL(final_amount) FROM ("
                           " SELECT table_id, final_amount FROM orders WHERE payment_status < ?"
                           " UNION ALL SELECT table_id, final_amount FROM orders WHERE payment_status > ?"
                           " UNION ALL SELECT table_id, final_amount FROM orders WHERE payment_status IS "
                           "NULL) GROUP BY table_id"),
            { QStringLiteral("已支付"), QStringLiteral("已支付") });
        std::printf("grouped query: %.2f ms\n", t.nsecsElapsed() / 1e6);
    }
    // Port 0 takes any free port, so a station already running on this machine does not clash;
    // `boundPort()` gives the real number once the server is up.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    // Set before the run of 1,000 back-to-back requests and the wrk load, which come from a single
    // address.
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start())) {
        std::printf("server did not start\n");
        return 1;
    }

    {
        // The page lives in its own block, so it is gone before the client's mode changes below.
        TablePage page;
        page.resize(1280, 800);
        page.show();
        // One load outside the timing, so the first-time work of a new page does not enter the
        // median.
        QCoro::waitFor(page.loadData());
        std::printf(
            "table screen load, local road: median %.1f ms  (target <= 150 ms)\n", screenLoadMs(page));
        // The screen's own reads alone: what is left of a load is the screen building its cards.
        std::vector<double> reads;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer timer;
            timer.start();
            // The two reads are awaited one after the other, so each sample is their sum.
            QCoro::waitFor(TableData::tables());
            QCoro::waitFor(TableData::areas());
            reads.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf(
            "  of which the reads (tables and areas), local road: median %.2f ms\n", percentile(reads, 0.5));
    }

    ApiClient::setMode(QStringLiteral("client"));
    // Needs the server to be running already, because the port is only known after it is bound.
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());

    std::vector<double> latencies;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer timer;
        timer.start();
        // One request at a time: the next starts only when this answer has been received and
        // turned into records, so the sample covers the client's work too.
        const RecordList tables = QCoro::waitFor(ApiClient::getTables());
        latencies.push_back(timer.nsecsElapsed() / 1e6);
        // Checked after the sample is taken, so it costs no measured time. It ends the run with
        // code 1 rather than report latencies for an error or a partial list.
        if (tables.size() != 200) {
            std::printf("unexpected answer: %lld tables\n", qint64(tables.size()));
            return 1;
        }
    }
    std::printf("GET /api/tables?full=1 x1000 through the data client: p50 %.2f ms, p99 %.2f ms  (target p99 "
                "<= 20 ms)\n",
        percentile(latencies, 0.5), percentile(latencies, 0.99));
    {
        // The figures come back as text with wrk's own units, or "?" if wrk gave none, so they are
        // printed as they are.
        const auto [p50, p99] = wrkLatency(
            QStringLiteral("http://127.0.0.1:%1/api/tables").arg(ApiServer::boundPort()), 10, 10);
        std::printf(
            "GET /api/tables under wrk, 10 connections for 10 s: p50 %s, p99 %s  (target p99 <= 20 ms)\n",
            qPrintable(p50), qPrintable(p99));
    }

    {
        // A fresh page measured as before, now over HTTP. The server shares this thread, so its
        // work is part of the figure.
        TablePage page;
        page.resize(1280, 800);
        page.show();
        QCoro::waitFor(page.loadData());
        std::printf(
            "table screen load, client road: median %.1f ms  (target <= 300 ms)\n", screenLoadMs(page));
    }
    ApiServer::resetForTest();
    return 0;
}
