// Payments and refunds that client stations send, and the order screens, on a year of business
// (200,000 orders, some 4,000 unpaid). The routes are served in-process on 127.0.0.1; the load
// comes from curl, ten transfers at a time over kept-alive connections, each order or line once.
// Prints each figure next to its target.

#include "year_data.h"

#include "app/orders/order_detail_page.h"
#include "app/orders/order_page.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

// Measures payment and refund requests against the app's own HTTP server, then the time the order
// screens take to paint. The main function builds the data, starts the server in this process and
// turns orders and lines into JSON bodies; sendAll() has curl send them and gathers status and
// time into a Round, which roundText() and line() print. Server and bench share one process, so
// waiting is done in event loops that let requests be answered. The order matters: the payments
// use up the unpaid orders, and the screens are timed on the data as the payments and refunds left
// it.
QString g_base;
// A whole header line, name included, which sendAll() writes as it stands. Like g_base it must be
// set before the first call.
QString g_auth;

void line(const QString& what, const QString& figure, const QString& target)
{
    std::printf("  %-50s %-34s target %s\n", qPrintable(what), qPrintable(figure), qPrintable(target));
    std::fflush(stdout);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // With 2,000 values, p 0.99 gives index 1980, the 1981st smallest. The cap keeps p = 1 on the
    // last value instead of one past it.
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Every answer leaves its time in ms, failed ones too, so ms.size() equals ok + failed.
struct Round {
    std::vector<double> ms;
    int ok = 0;
    int failed = 0;
};

// Sends one JSON request per body, ten at a time, while the event loop keeps serving.
Round sendAll(
    const QString& method, const QString& path, const QList<QByteArray>& bodies, const QString& configPath)
{
    QFile cfg(configPath);
    if (!cfg.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    for (int i = 0; i < bodies.size(); ++i) {
        // In a curl config "next" starts a new transfer with its own options; without it the URLs
        // and bodies would run together into one.
        if (i > 0)
            cfg.write("next\n");
        cfg.write("url = \"" + (g_base + path).toUtf8() + "\"\n");
        cfg.write("request = \"" + method.toUtf8() + "\"\n");
        cfg.write("header = \"Content-Type: application/json\"\n");
        cfg.write("header = \"" + g_auth.toUtf8() + "\"\n");
        QByteArray body = bodies[i];
        // The value stands in double quotes, so quotes in the body are escaped: {"order_id":7}
        // becomes {\"order_id\":7}. Nothing else is escaped, so bodies must hold no backslashes or
        // line breaks.
        cfg.write("data = \"" + body.replace('"', "\\\"") + "\"\n");
        // Response bodies are thrown away, which leaves only the write-out rows on curl's standard
        // output for the parsing below.
        cfg.write("output = \"/dev/null\"\n");
        cfg.write("write-out = \"%{http_code} %{time_total}\\n\"\n");
    }
    cfg.close();

    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("--no-progress-meter"), QStringLiteral("--parallel"),
            QStringLiteral("--parallel-max"), QStringLiteral("10"), QStringLiteral("-K"), configPath });
    // Ends the wait after five minutes if curl is still running; the rows read so far are then
    // counted. The timer is tied to the loop object and goes with it when curl finishes sooner.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    // A blocking wait for curl would stop this thread's event loop, on which the server depends to
    // answer.
    loop.exec();
    Round r;
    for (const QByteArray& row : curl.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = row.trimmed().split(' ');
        // A row such as "200 0.0125" gives one success of 12.5 ms. The empty piece after the last
        // line break has a single part and is skipped.
        if (parts.size() != 2)
            continue;
        (parts[0] == "200" ? r.ok : r.failed) += 1;
        r.ms.push_back(parts[1].toDouble() * 1000.0);
    }
    return r;
}

QString roundText(const Round& r)
{
    return QStringLiteral("p50 %1 ms, p99 %2 ms, %3 ok, %4 failed")
        .arg(percentile(r.ms, 0.5), 0, 'f', 2)
        .arg(percentile(r.ms, 0.99), 0, 'f', 2)
        .arg(r.ok)
        .arg(r.failed);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // Seven runs give the fourth smallest; an empty list gives 0.
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds from creating the page to its first load ended and painted.
template <class Page> double openPainted(const std::function<Page*()>& make)
{
    Navigator nav;
    nav.resize(420, 760);
    // The navigator is built before the clock starts, so the figure covers the page's creation,
    // its load and its painting.
    QElapsedTimer t;
    t.start();
    Page* page = make();
    nav.open(page);
    nav.show();
    while (page->loadCount() < 1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // grab() renders the widget before it returns, so there is no need to wait for a paint event.
    nav.grab(); // paints what the load built
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    ApiClient::setMode(QStringLiteral("standalone"));
    Clock::setNow(QDateTime(QDate(2025, 12, 31), QTime(20, 0)));
    DBHelper::init();
    const YearData data;
    data.build();
    std::printf("order money on %lld orders, %lld unpaid\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders WHERE payment_status = '未支付'"))
            .toLongLong());
#ifdef NDEBUG
    std::printf("build: release\n");
#else
    std::printf("build: debug (figures are lower than a release build's)\n");
#endif

    QFile log(dir.filePath(QStringLiteral("request.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    // The sink writes through a reference, so log has to stay open while the server may still log.
    // Writing these lines is part of the time a request takes.
    AppLogger::setSink([&log](AppLogger::Level, const QString& text, const QVariant&) {
        log.write(text.toUtf8());
        log.write("\n", 1);
    });
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    // The server's settings are made before start() is called.
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    bool started = false;
    QEventLoop startLoop;
    QCoro::connect(ApiServer::start(), &startLoop, [&](bool ok) {
        started = ok;
        startLoop.quit();
    });
    startLoop.exec();
    if (!started)
        return 1;
    // The port was asked for as 0, so the address can be put together only once the server is
    // bound.
    g_base = QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort());
    g_auth = QStringLiteral("Authorization: Bearer ") + ApiServer::adminTokenForTest();
    const QString config = dir.filePath(QStringLiteral("curl.cfg"));

    std::printf("\nAt the route, 10 transfers at a time:\n");
    // Read before any payment is sent; the list is used again later, when these orders may no
    // longer be unpaid.
    const RecordList unpaid = DBHelper::query(
        QStringLiteral("SELECT id FROM orders WHERE payment_status = '未支付' ORDER BY id LIMIT 2000"));
    QList<QByteArray> bodies;
    QStringList ids;
    for (const Record& o : unpaid) {
        const qint64 id = o.value(QStringLiteral("id")).toLongLong();
        ids << QString::number(id);
        // Odd ids pay with 现金 and even ones with 微信, so both methods are measured. Order 7 sends
        // {"order_id":7,"payment_method":"现金"}.
        bodies << QStringLiteral("{\"order_id\":%1,\"payment_method\":\"%2\"}")
                      .arg(id)
                      .arg(id % 2 ? QStringLiteral("现金") : QStringLiteral("微信"))
                      .toUtf8();
    }
    const Round pay = sendAll(QStringLiteral("PUT"), QStringLiteral("/api/order/pay"), bodies, config);
    line(QStringLiteral("PUT /api/order/pay, %1 distinct orders").arg(bodies.size()), roundText(pay),
        QStringLiteral("p99 <= 20 ms"));
    const QString inIds = ids.join(QLatin1Char(','));
    const qint64 rows = DBHelper::scalar(
        QStringLiteral("SELECT COUNT(*) FROM cash_records WHERE related_order_id IN (%1)").arg(inIds))
                            .toLongLong();
    // Counts orders, not rows: an order with three cash-book rows adds 1. With 2,000 payments,
    // 2,000 rows and 0 here mean exactly one row for each order.
    const qint64 twice = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT related_order_id FROM "
                                                         "cash_records WHERE related_order_id IN (%1) "
                                                         "GROUP BY related_order_id HAVING COUNT(*) > 1)")
                                              .arg(inIds))
                             .toLongLong();
    line(QStringLiteral("cash-book rows for those orders"),
        QStringLiteral("%1 rows, %2 orders booked twice").arg(rows).arg(twice),
        QStringLiteral("one per payment"));

    // Lines already marked 已退菜 are left out, so no request asks for a second refund. Each line id
    // comes up once, and the highest ids are taken first.
    const RecordList lines = DBHelper::query(QStringLiteral(
        "SELECT id, order_id FROM order_items WHERE status <> '已退菜' ORDER BY id DESC LIMIT 2000"));
    bodies.clear();
    for (const Record& l : lines)
        bodies << QStringLiteral("{\"item_id\":%1,\"order_id\":%2,\"reason\":\"bench\"}")
                      .arg(l.value(QStringLiteral("id")).toLongLong())
                      .arg(l.value(QStringLiteral("order_id")).toLongLong())
                      .toUtf8();
    const Round refund = sendAll(QStringLiteral("POST"), QStringLiteral("/api/order/refund"), bodies, config);
    line(QStringLiteral("POST /api/order/refund, %1 lines").arg(bodies.size()), roundText(refund),
        QStringLiteral("p99 <= 20 ms"));

    std::printf("\nScreens, to painted cards (median of 7):\n");
    // Takes the 1,001st of the orders paid above. With a shorter list value() returns an empty
    // record, and the id would be 0.
    const qint64 someOrder = unpaid.value(1000).value(QStringLiteral("id")).toLongLong();
    std::vector<double> detail, first, further;
    for (int i = 0; i < 7; ++i) {
        detail.push_back(
            openPainted<OrderDetailPage>([someOrder] { return new OrderDetailPage(someOrder); }));
        first.push_back(openPainted<OrderPage>([] { return new OrderPage; }));

        // The next page needs an order list that is already loaded, so a fresh one is opened here
        // outside the timing.
        Navigator nav;
        nav.resize(420, 760);
        auto* page = new OrderPage;
        nav.open(page);
        nav.show();
        while (page->loadCount() < 1)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        auto* bar = page->findChild<QScrollArea*>(QStringLiteral("order_list"))->verticalScrollBar();
        // The bar has no range until the cards are laid out, and moving it would then do nothing.
        // The wait ends after 200 passes at the latest.
        for (int tries = 0; bar->maximum() == 0 && tries < 200; ++tries)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QElapsedTimer t;
        t.start();
        // The jump to the end is what makes the page load more; the second load then raises
        // loadCount() to 2.
        bar->setValue(bar->maximum());
        // The limit of ten seconds ends the wait even if no second load comes.
        while (page->loadCount() < 2 && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        nav.grab();
        further.push_back(t.nsecsElapsed() / 1e6);
    }
    line(QStringLiteral("order detail, open to painted"),
        QStringLiteral("%1 ms").arg(median(detail), 0, 'f', 1), QStringLiteral("<= 100 ms"));
    line(QStringLiteral("order list, first page"), QStringLiteral("%1 ms").arg(median(first), 0, 'f', 1),
        QStringLiteral("<= 100 ms"));
    line(QStringLiteral("order list, next page on scrolling"),
        QStringLiteral("%1 ms").arg(median(further), 0, 'f', 1), QStringLiteral("<= 50 ms"));

    // Closed before main returns, while the temporary folder that was set as the app's root still
    // exists.
    DBHelper::closeDb();
    return 0;
}
