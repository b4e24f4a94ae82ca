// Figures of the data tools on a year of business (200,000 orders, 1,000,000 lines) with
// 50,000 members and 5,000 inventory rows, the HTTP server in-process on 127.0.0.1: the CSV
// exports (time, memory growth, the longest event-loop turn, /api/health probes sent
// alongside), then backup, restore of that backup and reset.
//
// Then the file is grown to a large size (300 MB unless BENCH_EXPORT_BYTES or --bytes N says
// otherwise, e.g. 2000000000 for 2 GB) and backed up while phones keep ordering: the backup's
// time and the phone orders' p99 during it against the p99 without it, before it and after it.
//
//   bench_data_export              the figures
//   bench_data_export --bytes N    the same with a file of N bytes for the backup under load
//   bench_data_export --shots DIR  pictures of the data screen, its busy layer, the export
//                                  dialog and the settings data card instead

#include "../bench/year_data.h"
#include "../tests/client/task_runner.h"
#include "app/data/data_manage_page.h"
#include "app/settings/data_card.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/export/csv_export.h"
#include "core/orders/order_status.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <qcorotask.h>

#include <algorithm>

namespace
{

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// Reads the resident memory in kB: a line "VmRSS:   20480 kB" gives 20480. Answers -1 where /proc
// or that line doesn't exist.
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

// While it lives: the longest turn of the event loop (a 10 ms probe timer's lateness), the
// peak memory, and GET /api/health probes every 20 ms with their times.
class Watch
{
public:
    explicit Watch(QNetworkAccessManager* net = nullptr, const QString& base = {})
    {
        m_clock.start();
        m_rss0 = rssKb();
        // A coarse timer may be off by 5 percent, which would show up as lateness; the precise
        // type keeps its ticks to the millisecond.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The tick can only run between turns, so a blocked loop delays it: two ticks 45 ms
            // apart mean 35 ms of lateness. The first tick only sets m_last. Memory is read on the
            // same ticks, so a peak between two of them goes unseen.
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0)
                m_maxTurnNs = std::max(m_maxTurnNs, now - m_last - 10'000'000);
            m_last = now;
            m_peak = std::max(m_peak, rssKb());
        });
        m_timer.start(10);
        if (net) {
            // Probes go out every 20 ms whether or not the earlier ones are answered, so several
            // can be waiting at once. The started clock is copied into the handler, which gives
            // each reply its own time.
            QObject::connect(&m_probe, &QTimer::timeout, [this, net, base] {
                auto* reply = net->get(QNetworkRequest(QUrl(base + QStringLiteral("/api/health"))));
                QElapsedTimer t;
                t.start();
                QObject::connect(reply, &QNetworkReply::finished, [this, reply, t] {
                    m_probes << t.nsecsElapsed() / 1e6;
                    reply->deleteLater();
                });
            });
            m_probe.start(20);
        }
    }
    double maxTurnMs() const { return std::max<qint64>(0, m_maxTurnNs) / 1e6; }
    double growthMb() const { return (m_peak - m_rss0) / 1024.0; }
    double peakMb() const { return m_peak / 1024.0; }
    // Answers -1 when no probe has finished. The index is cut down to a whole number: 200 times
    // give index 198. Sorting works on a copy.
    double probeP99() const
    {
        if (m_probes.isEmpty())
            return -1;
        QList<double> v = m_probes;
        std::sort(v.begin(), v.end());
        return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(v.size() * 0.99)));
    }
    qsizetype probes() const { return m_probes.size(); }

private:
    QTimer m_timer;
    QTimer m_probe;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxTurnNs = 0;
    qint64 m_rss0 = 0;
    qint64 m_peak = 0;
    QList<double> m_probes;
};

QString f2(double v)
{
    return QString::number(v, 'f', 2);
}

void fillPeople()
{
    DBHelper::Transaction tx;
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)"
                       " INSERT INTO members (name, phone, balance, points, level, created_at)"
                       " SELECT '会员' || i, printf('138%08d', i), (i % 500) * 1.5, i % 1000, '普通会员',"
                       "  '2025-03-07T09:30:05.000' FROM n"));
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                       " INSERT INTO inventory (name, category, unit, quantity, min_quantity)"
                       " SELECT '原料' || i, '干货', '斤', i % 90 + 0.5, 10 FROM n"));
    tx.commit();
}

// Runs one export to its end and answers its file. The caller's watch has to be alive during the
// call, since its timers measure while the event loop turns. If the export throws, seconds is left
// unwritten.
QString timed(CsvExport::Kind kind, Watch& watch, double* seconds)
{
    QElapsedTimer t;
    t.start();
    const QString path = run(CsvExport::exportKind(kind));
    *seconds = t.elapsed() / 1000.0;
    Q_UNUSED(watch);
    return path;
}

// Grows the file with operation log lines of about 1 KB until it holds `bytes`.
void growTo(qint64 bytes)
{
    const QString live = DBHelper::dbPath();
    // Each round adds 20,000 rows of 1,000 hex characters, roughly 20 MB, so the file may end
    // about one round over the goal. A file already large enough is left alone.
    while (QFileInfo(live).size() < bytes) {
        DBHelper::Transaction tx;
        DBHelper::exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
            " INSERT INTO operation_logs (employee_id, employee_name, action, detail, created_at)"
            " SELECT 1, '管理员', '备份压测', hex(randomblob(500)), '2025-03-07T09:30:05.000' FROM n"));
        tx.commit();
        // New rows go to the write-ahead log first, while the loop measures only the main file.
        // The checkpoint moves them over; without it the size could lag behind and the loop would
        // add too many rows. It follows the commit because it can't run inside the write
        // transaction.
        DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
}

// Phone orders (POST /api/order with a table's token), four in flight, each timed.
class PhoneOrders
{
public:
    PhoneOrders(QNetworkAccessManager* net, const QString& base)
        : m_net(net)
        , m_base(base)
    {
        for (int t = 1; t <= 10; ++t)
            m_tokens << QCoro::waitFor(ApiServer::generateTableToken(t));
    }
    // Starts a pass with empty figures and cleared tables. Each of the four orders sends the next
    // when it is answered, so four stay in flight until stop(). m_next runs on across passes, and
    // the text of the first failure isn't cleared.
    void start()
    {
        m_running = true;
        m_times.clear();
        m_failures = 0;
        clearTables();
        for (int i = 0; i < 4; ++i)
            send();
    }
    // Stops sending and waits for the answers still out.
    void stop()
    {
        // With m_running false the handlers' send() returns at once, so m_inFlight falls to 0.
        // Orders answered during this wait still count in the figures.
        m_running = false;
        while (m_inFlight > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    double p99() const { return percentile(0.99); }
    double p50() const { return percentile(0.50); }
    qsizetype count() const { return m_times.size(); }
    int failures() const { return m_failures; }
    QString firstFailure() const { return m_firstFailure; }

private:
    double percentile(double p) const
    {
        if (m_times.isEmpty())
            return -1;
        QList<double> v = m_times;
        std::sort(v.begin(), v.end());
        return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(v.size() * p)));
    }
    // The tables are paid and cleared every so many orders, as a cashier would. Otherwise each
    // table's order grows by hundreds of lines a second, every added dish sums them all again,
    // and a later pass times longer orders than an earlier one instead of the backup.
    static void clearTables()
    {
        DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = ?, payment_status = ? "
                                      "WHERE table_id BETWEEN 1 AND 10 AND order_status = ?"),
            { OrderStatus::Completed, OrderStatus::Paid, OrderStatus::InProgress });
    }
    void send()
    {
        if (!m_running)
            return;
        if (m_next % kOrdersPerSitting == 0)
            clearTables();
        // m_next is raised here, so the dish is picked with the new value: at 0 the order goes to
        // table 1 with the token at index 0 and asks for dish 1 % 15 + 1 = 2. Tables go round in
        // tens, dishes in fifteens.
        const int table = m_next++ % 10;
        const QJsonObject body { { QStringLiteral("table_id"), table + 1 },
            { QStringLiteral("table_token"), m_tokens.at(table) },
            { QStringLiteral("items"),
                QJsonArray { QJsonObject { { QStringLiteral("menu_item_id"), m_next % 15 + 1 },
                    { QStringLiteral("quantity"), 1 } } } } };
        QNetworkRequest request(QUrl(m_base + QStringLiteral("/api/order")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        auto* reply = m_net->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        ++m_inFlight;
        QElapsedTimer t;
        t.start();
        // Only successful orders are timed. For the first failure of a pass the status and the
        // first 120 bytes of the answer are kept. The count in flight goes down before send()
        // raises it again.
        QObject::connect(reply, &QNetworkReply::finished, [this, reply, t] {
            --m_inFlight;
            if (reply->error() == QNetworkReply::NoError)
                m_times << t.nsecsElapsed() / 1e6;
            else if (++m_failures == 1)
                m_firstFailure = QStringLiteral("%1 %2").arg(
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toString(),
                    QString::fromUtf8(reply->readAll().left(120)));
            reply->deleteLater();
            send();
        });
    }
    static constexpr int kOrdersPerSitting = 200; // about 20 lines in each table's order
    QNetworkAccessManager* m_net;
    QString m_base;
    QStringList m_tokens;
    QList<double> m_times;
    bool m_running = false;
    int m_inFlight = 0;
    int m_next = 0;
    int m_failures = 0;
    QString m_firstFailure;
};

// Three passes of the same load: quiet, during the backup, quiet again. Everything is measured
// first and printed afterwards, and each pass is copied into a Pass because start() throws away
// the figures before it.
void backupUnderLoad(qint64 bytes, QNetworkAccessManager* net, const QString& base)
{
    out() << "\nBackup of a large file while phones order:\n";
    QElapsedTimer grow;
    grow.start();
    growTo(bytes);
    const qint64 size = QFileInfo(DBHelper::dbPath()).size();
    out() << "  file " << f2(size / 1e6) << " MB (grown in " << f2(grow.elapsed() / 1000.0) << " s)\n";
    out().flush();
    PhoneOrders phones(net, base);
    // The same load without a backup, for a few seconds before it and after it: the machine's
    // own drift shows as the difference between the two.
    struct Pass {
        double p50 = 0, p99 = 0;
        qsizetype count = 0;
        int failures = 0;
    };
    const auto passOf = [&phones] {
        return Pass { phones.p50(), phones.p99(), phones.count(), phones.failures() };
    };
    // Sends orders for 5 s, waits for the last answers, then takes the figures.
    const auto quietPass = [&phones, &passOf] {
        phones.start();
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        phones.stop();
        return passOf();
    };
    const Pass before = quietPass();
    // The same load while the backup runs.
    Watch watch;
    phones.start();
    QElapsedTimer t;
    t.start();
    QString error;
    QString path;
    try {
        // The event loop turns while the backup works, so the phones and the server go on
        // meanwhile. An exception is kept as text, so that the phones are still stopped and the
        // figures printed.
        path = run(ApiClient::backupDatabase());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Taken before stop(), which may wait for orders still out and would lengthen the backup's
    // time.
    const double seconds = t.elapsed() / 1000.0;
    phones.stop();
    const double longestTurn = watch.maxTurnMs();
    // The log's size and the first failure are read before the second quiet pass, whose orders
    // could change them.
    const double logMb = QFileInfo(DBHelper::dbPath() + QStringLiteral("-wal")).size() / 1e6;
    const Pass during = passOf();
    const QString firstFailure = phones.firstFailure();
    const Pass after = quietPass();
    const auto quietLine = [](const char* when, const Pass& q) {
        out() << "  phone orders without backup, " << when << ": p50 " << f2(q.p50) << " ms, p99 "
              << f2(q.p99) << " ms over " << q.count << " orders (" << q.failures << " failed)\n";
    };
    out() << "  backup: " << (error.isEmpty() ? QString() : QStringLiteral("FAILED (%1) ").arg(error))
          << f2(seconds) << " s, " << f2(QFileInfo(path).size() / 1e6) << " MB, longest event-loop turn "
          << f2(longestTurn) << " ms, write-ahead log " << f2(logMb) << " MB at its end\n";
    quietLine("before", before);
    out() << "  phone orders during backup:          p50 " << f2(during.p50) << " ms, p99 " << f2(during.p99)
          << " ms over " << during.count << " orders (" << during.failures << " failed)\n";
    quietLine("after ", after);
    if (!firstFailure.isEmpty())
        out() << "  first failed order: " << firstFailure << "\n";
    if (!path.isEmpty())
        QFile::remove(path); // the next backup below is the year's own
    out().flush();
}

int shots(const QString& folder)
{
    QDir().mkpath(folder);
    // Processes events for the given time instead of sleeping, so that widgets can lay out, paint
    // and load before a picture is taken.
    auto settle = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    auto* page = new DataManagePage;
    page->resize(820, 680);
    page->show();
    settle(500);
    page->grab().save(QDir(folder).filePath(QStringLiteral("data_screen.png")));
    // The export dialog, then an export on a client station whose main station is away:
    // the busy layer covers the screen while the reads are retried.
    page->findChild<QAbstractButton*>(QStringLiteral("data_export"))->click();
    settle(400);
    if (auto* dialog = page->findChild<QDialog*>(QStringLiteral("export_dialog"))) {
        dialog->grab().save(QDir(folder).filePath(QStringLiteral("export_dialog.png")));
        // Finds a port where nobody listens: the system hands out a free one, and closing the
        // server at once leaves it shut, so a connection there is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 closed = probe.serverPort();
        probe.close();
        // Client mode is set only after the page was opened and its first picture taken, and is
        // put back when the export has ended.
        ApiClient::setMode(QStringLiteral("client"));
        ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed));
        dialog->findChild<QAbstractButton*>(QStringLiteral("export_orders"))->click();
        settle(600);
        page->grab().save(QDir(folder).filePath(QStringLiteral("data_screen_busy.png")));
        // The page is deleted below, so the export has to come to its end first.
        while (page->isBusy())
            settle(100);
        ApiClient::setMode(QStringLiteral("standalone"));
    }
    delete page;
    auto* host = new QWidget;
    host->setStyleSheet(QStringLiteral("background: #F5F5F5;"));
    auto* card = new DataCard(host);
    // A margin of 16 on each side: 16 + 560 + 16 = 592 wide and 16 + 200 + 16 = 232 high, the size
    // given to the host.
    card->setGeometry(16, 16, 560, 200);
    host->resize(592, 232);
    host->show();
    settle(400);
    host->grab().save(QDir(folder).filePath(QStringLiteral("settings_data_card.png")));
    delete host;
    out() << "saved pictures in " << folder << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    initDesktopDb();
    DBHelper::init();
    AppLogger::setSink([](AppLogger::Level, const QString&, const QVariant&) {});
    const QStringList args = QCoreApplication::arguments();
    // Decided before the year is built, so the pictures need no long setup. --shots counts only as
    // the first argument and with a folder after it.
    if (args.size() >= 3 && args.at(1) == QLatin1String("--shots"))
        return shots(args.at(2));
#ifdef NDEBUG
    out() << "build: release\n";
#else
    out() << "build: debug (figures are lower than a release build's)\n";
#endif
    QElapsedTimer build;
    build.start();
    YearData data;
    data.build();
    fillPeople();
    // Folds the year into the main file, so the exports don't start with a large write-ahead log
    // to read through.
    DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    out() << "Built a year: " << data.orders << " orders, " << data.orders * data.linesPerOrder
          << " lines, 50,000 members, 5,000 inventory rows in " << build.elapsed() / 1000.0 << " s\n";

    // Phones order only during a shift.
    DBHelper::startShift(1, QStringLiteral("管理员"));
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start()))
        return 1;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort());
    QNetworkAccessManager net;

    out() << "\nCSV export, local road:\n";
    {
        // Each Watch lives in its own block, so its figures cover one operation and its timers end
        // with it. This one is given the network manager and so also sends the health probes.
        Watch watch(&net, base);
        double s = 0;
        const QString path = timed(CsvExport::Kind::Orders, watch, &s);
        out() << "  orders: " << f2(s) << " s (target <= 3 s), " << QFileInfo(path).size() / 1024 << " KiB\n"
              << "    memory growth " << f2(watch.growthMb()) << " MB (target <= 50 MB)\n"
              << "    longest event-loop turn " << f2(watch.maxTurnMs()) << " ms (target <= 50 ms)\n"
              << "    /api/health p99 " << f2(watch.probeP99()) << " ms over " << watch.probes()
              << " probes (target <= 100 ms)\n";
    }
    {
        Watch watch;
        double s = 0;
        timed(CsvExport::Kind::Members, watch, &s);
        out() << "  members: " << f2(s) << " s (target <= 1 s), longest turn " << f2(watch.maxTurnMs())
              << " ms\n";
    }
    {
        Watch watch;
        double s = 0;
        timed(CsvExport::Kind::Inventory, watch, &s);
        out() << "  inventory: " << f2(s) << " s, longest turn " << f2(watch.maxTurnMs()) << " ms\n";
    }

    out() << "\nCSV export of orders from a client station (the main station in this process):\n";
    {
        ApiClient::setMode(QStringLiteral("client"));
        ApiClient::setServerUrl(base);
        ApiClient::setAuthToken(ApiServer::adminTokenForTest());
        // Client and server share this process, so the peak holds the memory of both.
        Watch watch;
        double s = 0;
        // A failed export is printed and the run goes on; the mode is then set back, since the
        // backup, restore and reset below go through ApiClient as well.
        try {
            timed(CsvExport::Kind::Orders, watch, &s);
            out() << "  orders: " << f2(s) << " s, peak memory " << f2(watch.peakMb())
                  << " MB (for information)\n";
        } catch (const std::exception& e) {
            out() << "  orders: failed: " << e.what() << "\n";
        }
        ApiClient::setMode(QStringLiteral("standalone"));
    }

    // An unset or unreadable variable gives 0. --bytes wins over it when a value follows, and a
    // result not above 0 becomes 300,000,000: "--bytes 2000000000" gives 2 GB, "--bytes x" the
    // default.
    qint64 bigBytes = qgetenv("BENCH_EXPORT_BYTES").toLongLong();
    if (const qsizetype i = args.indexOf(QStringLiteral("--bytes")); i >= 0 && i + 1 < args.size())
        bigBytes = args.at(i + 1).toLongLong();
    if (bigBytes <= 0)
        bigBytes = 300'000'000;
    backupUnderLoad(bigBytes, &net, base);

    out() << "\nBackup, restore and reset:\n";
    QString backup;
    {
        Watch watch;
        QElapsedTimer t;
        t.start();
        backup = run(ApiClient::backupDatabase());
        // One more turn of the loop lets a late probe tick run, so that a long last turn of the
        // backup is counted before the figure is read.
        QCoreApplication::processEvents();
        out() << "  backup: " << f2(t.elapsed() / 1000.0) << " s (target <= 3 s), longest turn "
              << f2(watch.maxTurnMs()) << " ms\n";
    }
    {
        Watch watch;
        QElapsedTimer t;
        t.start();
        // Restores the file the block above has just written; backupUnderLoad() removed its own.
        const bool ok = QCoro::waitFor(ApiClient::restoreDatabase(backup));
        QCoreApplication::processEvents();
        out() << "  restore: " << (ok ? "" : "FAILED ") << f2(t.elapsed() / 1000.0)
              << " s (target <= 5 s), longest turn " << f2(watch.maxTurnMs()) << " ms\n";
    }
    {
        Watch watch;
        QElapsedTimer t;
        t.start();
        // Comes last, so that the backup and the restore work on the year's full data.
        QCoro::waitFor(ApiClient::resetDatabase());
        QCoreApplication::processEvents();
        out() << "  reset: " << f2(t.elapsed() / 1000.0) << " s (target <= 1 s), longest turn "
              << f2(watch.maxTurnMs()) << " ms\n";
    }
    ApiServer::resetForTest();
    return 0;
}
