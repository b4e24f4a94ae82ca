// Phone orders at rush hour through the whole program, with a screen on: the real executable
// (offscreen, server mode, signed in) with its home screen shown, then with its kitchen board
// shown, against the same file served by the core alone in this process, and the disk's own
// rate of single durable commits. Each round runs the same passes on its own copy of one file:
// a year of business and 3,000 tables, phone orders of five lines at 10 connections (new orders,
// then appends once every table has one) and then at 50 (appends), each request from another
// forwarded address. After each pass of the program it prints how long the screen took to show
// what the file holds. Uses wrk; prints figures next to targets.
//
//   bench_rush_hour [--port P]     the station's port (the assistant's interface takes P + 1)
#include "phone_load.h"
#include "year_data.h"

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>

namespace
{

using namespace PhoneLoad;

constexpr int kTables = 3000;
constexpr int kFirstTable = 1001;
constexpr int kConnections[] = { 10, 50 };

struct PassFigures {
    WrkResult wrk;
    qint64 orders = 0; // the file's count after the pass
    qint64 lines = 0;
};

QList<int> tableIds()
{
    QList<int> ids;
    for (int t = kFirstTable; t < kFirstTable + kTables; ++t)
        ids << t;
    return ids;
}

bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

// The counts of a station's file, read beside the program through a connection of our own.
std::pair<qint64, qint64> fileCounts(const QString& dbPath)
{
    const QString name = QStringLiteral("counts");
    std::pair<qint64, qint64> counts { -1, -1 };
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral(
                    "SELECT (SELECT COUNT(*) FROM orders), (SELECT COUNT(*) FROM order_items)"))
                && q.next())
                counts = { q.value(0).toLongLong(), q.value(1).toLongLong() };
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return counts;
}

// The program, started on a round's folder, and the lines "shown <orders> <lines>" it writes.
class Program
{
public:
    struct Shown {
        qint64 atMs; // the program's clock, epoch milliseconds
        qint64 orders;
        qint64 lines;
    };

    Program(const QString& exe, const QString& root, const QString& screen, quint16 port)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORVANTA_BENCH_SCREEN"), screen);
        env.insert(QStringLiteral("ORVANTA_BENCH_PORT"), QString::number(port));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(root);
        m_process.setStandardErrorFile(root + QStringLiteral("/console.log"));
        m_process.setProgram(exe);
        m_process.start();
    }
    ~Program()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Reads what the program wrote; call while the loop turns.
    void poll()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QList<QByteArray> parts = m_buffer.left(end).trimmed().split(' ');
            m_buffer.remove(0, end + 1);
            if (parts.size() == 4 && parts[0] == "shown")
                m_shown.append({ parts[3].toLongLong(), parts[1].toLongLong(), parts[2].toLongLong() });
        }
    }
    const QList<Shown>& shown() const { return m_shown; }
    // Turns the loop until `done` or the time-out; false on the time-out.
    bool waitFor(const std::function<bool()>& done, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && running()) {
            m_process.waitForReadyRead(5);
            poll();
            if (done())
                return true;
        }
        return done();
    }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QList<Shown> m_shown;
};

void printPass(const char* who, int connections, const WrkResult& r, double core)
{
    std::printf(
        "  %-8s c=%-3d %8.0f orders/s  p50 %7.2f ms  p99 %7.2f ms", who, connections, r.rps, r.p50, r.p99);
    if (core > 0)
        std::printf("  %.2f x core (target >= 0.80)", r.rps / core);
    if (connections == 50)
        std::printf("  p99 target <= 60 ms");
    std::printf(
        "\n           wrk %lld answers (%lld not 2xx, %lld socket errors)\n", r.requests, r.non2xx, r.errors);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quint16 port = 18160;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--port")
            port = QByteArray(argv[i + 1]).toUShort();
    const QString exe = QStringLiteral(ORVANTA_EXECUTABLE);
    if (!QFile::exists(exe)) {
        std::printf("the program is not built: %s\n", qPrintable(exe));
        return 1;
    }

    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base"));
    QDir().mkpath(base + QStringLiteral("/config"));
    AppPaths::setRoot(base);
    Prefs::setStorePath(base + QStringLiteral("/prefs.ini"));
    initDesktopDb();
    DBHelper::init();
    YearData().build();
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT OR IGNORE INTO tables_info (id, name, capacity, area, status) "
                       "SELECT i, i || '号桌', 4, '大厅', '空闲' FROM n"),
        { kFirstTable, kFirstTable + kTables - 1 });
    DBHelper::startShift(1, QStringLiteral("管理员"));
    // The table tokens' secret is made now and copied with the file to every round.
    const QString script = orderScript(dir.path(), QStringLiteral("orders.lua"), tableIds(), true);
    DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const QString dbName = QFileInfo(DBHelper::dbPath()).fileName();
    std::printf("File: %lld orders, %lld tables; synchronous=%lld, journal=%s; wrk %s a pass\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM tables_info")).toLongLong(),
        DBHelper::scalar(QStringLiteral("PRAGMA synchronous")).toLongLong(),
        qPrintable(DBHelper::scalar(QStringLiteral("PRAGMA journal_mode")).toString()), kDuration);
    DBHelper::closeDb();

    // The request log goes to a file, as a station's console would take it.
    QFile logFile(dir.filePath(QStringLiteral("requests.log")));
    logFile.open(QIODevice::WriteOnly);
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant&) {
        logFile.write(text.toUtf8());
        logFile.write("\n");
    });

    const double rawBefore = rawCommitsPerSecond(dir.path());
    std::printf("\nraw durable commits, one row each, same disk: %.0f commits/s\n", rawBefore);

    // The core alone: the station's server in this process, no screen.
    std::printf("\nThe core alone (the server in the benchmark's process, no screen):\n");
    std::map<int, double> core;
    {
        const QString root = dir.filePath(QStringLiteral("core"));
        if (!copyTree(base, root))
            return 1;
        AppPaths::setRoot(root);
        Prefs::setStorePath(root + QStringLiteral("/prefs.ini"));
        DBHelper::init();
        ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
        ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
        ApiServer::setPortForTest(port);
        if (!QCoro::waitFor(ApiServer::start())) {
            std::printf("server did not start on port %u\n", port);
            return 1;
        }
        for (const int c : kConnections) {
            const WrkResult r = runWrk(port, c, script, QStringLiteral("/api/order"));
            pumpFor(200);
            core[c] = r.rps;
            printPass("core", c, r, 0);
        }
        ApiServer::resetForTest();
        DBHelper::closeDb();
    }

    for (const QString& screen : { QStringLiteral("home"), QStringLiteral("kitchen") }) {
        std::printf("\nThe program, offscreen, server mode, signed in, the %s shown:\n",
            screen == QLatin1String("home") ? "home screen" : "kitchen board");
        // The round's folder holds the program, its data folder and its preferences.
        const QString root = dir.filePath(screen);
        if (!copyTree(base, root) || !QFile::copy(exe, root + QStringLiteral("/orvanta"))) {
            std::printf("could not set up %s\n", qPrintable(root));
            return 1;
        }
        QFile::setPermissions(root + QStringLiteral("/orvanta"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Prefs::setStorePath(root + QStringLiteral("/home/.config/orvanta/orvanta_prefs.ini"));
        Prefs::setString(QStringLiteral("server_mode"), QStringLiteral("server"));
        Prefs::setBool(QStringLiteral("first_run_done"), true);
        Prefs::setStorePath(base + QStringLiteral("/prefs.ini"));
        const QString dbPath = root + QStringLiteral("/data/") + dbName;

        Program program(root + QStringLiteral("/orvanta"), root, screen, port);
        if (!program.waitFor([&] { return !program.shown().isEmpty(); }, 120000)) {
            std::printf("  the program showed nothing (see %s/console.log)\n", qPrintable(root));
            return 1;
        }
        // Its start-up work (the file's check) is over before the first pass.
        program.waitFor([] { return false; }, 3000);
        for (const int c : kConnections) {
            const Program::Shown start = program.shown().last();
            const auto [ordersBefore, linesBefore] = fileCounts(dbPath);
            const WrkResult r = runWrk(port, c, script, QStringLiteral("/api/order"));
            const qint64 endMs = QDateTime::currentMSecsSinceEpoch();
            // No order comes after wrk's last answer: what the screen settles on is the final state.
            program.waitFor([] { return false; }, 3000);
            const auto [orders, lines] = fileCounts(dbPath);
            printPass("program", c, r, core[c]);
            const Program::Shown final = program.shown().last();
            qint64 firstFinalMs = final.atMs;
            for (auto it = program.shown().rbegin(); it != program.shown().rend(); ++it) {
                if (it->orders != final.orders || it->lines != final.lines)
                    break;
                firstFinalMs = it->atMs;
            }
            std::printf("           screen +%lld orders, +%lld %s; file +%lld orders, +%lld lines; shown %s "
                        "(target: within 1,000 ms)\n",
                final.orders - start.orders, final.lines - start.lines,
                screen == QLatin1String("home") ? "orders waiting for the kitchen" : "lines",
                orders - ordersBefore, lines - linesBefore,
                firstFinalMs <= endMs
                    ? "before the last answer"
                    : qPrintable(QStringLiteral("%1 ms after the last answer").arg(firstFinalMs - endMs)));
            std::fflush(stdout);
        }
        if (!program.running())
            std::printf("  the program stopped (see %s/console.log)\n", qPrintable(root));
    }
    const double rawAfter = rawCommitsPerSecond(dir.path());
    std::printf(
        "\nraw durable commits, one row each, same disk, after the rounds: %.0f commits/s\n", rawAfter);
    AppLogger::setSink({});
    return 0;
}
