// Figures of the guests' ordering page, the server run in-process on 127.0.0.1:
//   1. GET /order?table=N under wrk at 50 connections: requests per second and p99;
//   2. in headless Chromium with a menu of 300 dishes in 12 categories (bench/web_timings.js):
//      navigation to the drawn menu, and the time of one "+" tap.
//
// The server writes its request log to a file in a temporary folder and runs with the
// per-caller rate limit off (wrk is one caller). Round 1 reads the machine's real interfaces
// for the LAN address, as a station does; round 2 uses 127.0.0.1 so the page calls back here.

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <qcorotask.h>

namespace
{

// Measures the ordering page in two rounds, first as raw requests and then as a browser draws it.
// main() prepares a temporary root, database, shift and log, starts ApiServer and hands its base
// address to wrkRound() and then browserRound(). Both start an outside program through
// runServing(), which keeps the event loop turning so the server can answer, and take their
// figures from the text that comes back. A round whose tool is missing says so and is skipped. The
// order is fixed, since the second round changes the menu and the interface setting.
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// Runs a program while the event loop keeps serving; answers its standard output.
QByteArray runServing(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess process;
    QEventLoop loop;
    // Connected before start(), so that no early end is missed. A program that cannot start does
    // not send finished, so errorOccurred has to end the wait too.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // Bound to loop, so a timer still pending when the program ends early goes away with it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, args);
    loop.exec();
    // Reached with the program alive after a timeout, for instance. It is ended here so that the
    // QProcess is not destroyed while running.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    const QByteArray err = process.readAllStandardError().trimmed();
    if (!err.isEmpty())
        out() << "  (" << program << " stderr: " << err.left(400) << ")\n";
    return process.readAllStandardOutput();
}

// Answers the first captured group, or an empty string when nothing matches.
QString grab(const QString& text, const QString& pattern)
{
    const auto m = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// wrk prints latencies as "850.00us", "12.34ms" or "1.20s".
double toMs(const QString& text)
{
    // Anchored at both ends, so the text must be just number and unit: "850.00us" gives 0.85,
    // "12.34ms" gives 12.34 and "1.20s" gives 1200. Other text, an empty string included, gives
    // -1, which no real latency can be.
    const auto m = QRegularExpression(QStringLiteral("^([0-9.]+)(us|ms|s)$")).match(text);
    if (!m.hasMatch())
        return -1;
    const double v = m.captured(1).toDouble();
    return m.captured(2) == QLatin1String("us") ? v / 1000
        : m.captured(2) == QLatin1String("s")   ? v * 1000
                                                : v;
}

// bench/web_timings.js beside this source, wherever the build put the program.
QString timingsScript()
{
    // The first path that exists wins: the source folder as the compiler was given it, then two
    // levels above the program, then the working directory. If none exists, the empty answer makes
    // browserRound() skip.
    const QStringList candidates = {
        QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/web_timings.js"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/../../bench/web_timings.js"),
        QDir::currentPath() + QStringLiteral("/bench/web_timings.js"),
    };
    for (const QString& c : candidates)
        if (QFileInfo::exists(c))
            return QFileInfo(c).absoluteFilePath();
    return {};
}

void wrkRound(const QString& base)
{
    out() << "GET /order?table=N, wrk -t2 -c50 -d10s:\n";
    out().flush();
    if (QStandardPaths::findExecutable(QStringLiteral("wrk")).isEmpty()) {
        out() << "  skipped: wrk is missing (apt-get install wrk)\n";
        return;
    }
    // Ten tables, one per connection group, so tokens of several tables are made.
    QFile script(QDir::temp().filePath(QStringLiteral("bench_web_pages.lua")));
    script.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // n % 10 + 1 stays within 1 to 10: n = 1 asks for table 2, n = 9 for table 10 and n = 10 for
    // table 1. Each wrk thread has its own Lua state and so its own counter. The path made here is
    // used in place of the one in the address argument.
    script.write("local n = 0\nrequest = function()\n  n = n + 1\n"
                 "  return wrk.format('GET', '/order?table=' .. (n % 10 + 1))\nend\n");
    // Closed before wrk starts, so the buffered text is in the file when wrk reads it.
    script.close();
    const QString text = QString::fromUtf8(runServing(QStringLiteral("wrk"),
        { QStringLiteral("-t2"), QStringLiteral("-c50"), QStringLiteral("-d10s"), QStringLiteral("--latency"),
            QStringLiteral("-s"), script.fileName(), base + QStringLiteral("/order?table=1") },
        60000));
    script.remove();
    const double rps = grab(text, QStringLiteral("Requests/sec:\\s+([0-9.]+)")).toDouble();
    const QString p99 = grab(text, QStringLiteral("^\\s+99%\\s+(\\S+)"));
    // Empty when wrk printed no such line, which means no such answers, hence the "0" put in
    // below.
    const QString non2xx = grab(text, QStringLiteral("Non-2xx or 3xx responses: (\\d+)"));
    const QString size = grab(text, QStringLiteral("Transfer/sec:\\s+(\\S+)"));
    out() << QStringLiteral("  %1 req/s   (target >= 5000)\n").arg(rps, 0, 'f', 0);
    out() << QStringLiteral("  p99 %1 = %2 ms   (target <= 20 ms)\n").arg(p99).arg(toMs(p99), 0, 'f', 2);
    out() << "  transfer " << size
          << "/s, non-2xx answers: " << (non2xx.isEmpty() ? QStringLiteral("0") : non2xx) << "\n";
}

// Replaces the menu with dishes whose fields repeat on different cycles. For 300 dishes, each
// category gets 25 and prices run from 10.0 to 83.5. Sold-out dishes fall on i = 0, 25, 50 and so
// on, 12 in all; as 25 % 12 is 1, they land one in each category. The 12 must match the length of
// the list.
void seedMenu(int dishes)
{
    static const char* categories[]
        = { "热菜", "凉菜", "汤类", "主食", "饮品", "小吃", "其他", "海鲜", "烧烤", "甜点", "酒水", "特色" };
    DBHelper::exec(QStringLiteral("DELETE FROM dishes"));
    // Groups the inserts, so that the dishes need not be committed one by one.
    DBHelper::Transaction tx;
    for (int i = 0; i < dishes; ++i) {
        DBHelper::addDish({ { QStringLiteral("name"), QStringLiteral("招牌菜品%1").arg(i + 1) },
            { QStringLiteral("category"), QString::fromUtf8(categories[i % 12]) },
            { QStringLiteral("price"), 10.0 + (i % 50) * 1.5 },
            { QStringLiteral("description"),
                i % 3 == 0 ? QStringLiteral("精选食材，现点现做，口味鲜香。") : QString() },
            { QStringLiteral("spicy_level"), qint64(i % 4) }, { QStringLiteral("is_available"), qint64(1) },
            { QStringLiteral("is_sold_out"), qint64(i % 25 == 0 ? 1 : 0) } });
    }
    tx.commit();
}

void browserRound(const QString& base)
{
    constexpr int kDishes = 300;
    out() << "Ordering page in headless Chromium, " << kDishes
          << " dishes in 12 categories, 390x844 touch:\n";
    out().flush();
    const QString script = timingsScript();
    if (script.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) {
        out() << "  skipped: node or bench/web_timings.js not found\n";
        return;
    }
    // Done after the tool check, so a skipped round leaves the menu as it was.
    seedMenu(kDishes);
    const QByteArray line = runServing(QStringLiteral("node"),
        { script, base + QStringLiteral("/order?table=3"), QString::number(kDishes) }, 120000)
                                .trimmed();
    // Only the last line is parsed, so text printed before it does not matter. For empty output
    // split() still gives one empty entry, so last() is valid, and the empty object that follows
    // is reported as not measured.
    const QJsonObject r = QJsonDocument::fromJson(line.split('\n').last()).object();
    if (r.isEmpty() || r.contains(QStringLiteral("error")) || r.contains(QStringLiteral("skipped"))) {
        out() << "  not measured: " << line << "\n";
        return;
    }
    // A key absent from the result reads as 0.0.
    const auto ms
        = [&r](const char* key) { return QString::number(r.value(QLatin1String(key)).toDouble(), 'f', 1); };
    out() << "  navigation to drawn menu: median " << ms("loadMedianMs") << " ms, max " << ms("loadMaxMs")
          << " ms over 5 loads   (target <= 1000 ms)\n";
    out() << "  \"+\" tap (redraw of dishes and cart bar): median " << ms("tapMedianMs") << " ms, p95 "
          << ms("tapP95Ms") << " ms, max " << ms("tapMaxMs") << " ms over "
          << r.value(QStringLiteral("taps")).toInt() << " taps   (target <= 50 ms)\n";
    out() << "  cards drawn: " << r.value(QStringLiteral("dishes")).toInt()
          << ", cart after the taps: " << r.value(QStringLiteral("cartCount")).toString() << "\n";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Declared before log, so the folder is removed after the file in it has closed.
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    DBHelper::init();
    DBHelper::startShift(1, QStringLiteral("管理员"));

    QFile log(dir.filePath(QStringLiteral("request.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    // The sink holds log by reference, so it must come off before log goes out of scope.
    AppLogger::setSink([&log](AppLogger::Level, const QString& text, const QVariant&) {
        log.write(text.toUtf8());
        log.write("\n", 1);
    });

    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setRateLimitForTest(0);
    // waitFor() turns the event loop until start() has its answer, so boundPort() is read only
    // after a successful start.
    if (!QCoro::waitFor(ApiServer::start())) {
        out() << "server did not start\n";
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort());
#ifdef NDEBUG
    out() << "build: release\n";
#else
    out() << "build: debug (figures are lower than a release build's)\n";
#endif
    wrkRound(base);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    browserRound(base);

    AppLogger::setSink({});
    // Comes before closeDb(), so the server is reset while its database is still open.
    ApiServer::resetForTest();
    DBHelper::closeDb();
    return 0;
}
