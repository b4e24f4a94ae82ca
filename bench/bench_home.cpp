// The home screen under a stream of new orders: 100 "new_order" events a second for 10 s,
// sent over an event stream from a child process to the push client, against a
// database of 50,000 orders. Each event raises a notification item (an immediate reload)
// and restarts the debounce. Prints the loads run, the most loads at once, the longest load
// and the longest event-loop turn (targets: one load at a time, each under 100 ms, no turn
// over 100 ms). Before the stream, how soon a reload starts: after a notification on an idle
// screen (target: within 300 ms), after a new order (its notification at once, within 400 ms,
// then the debounced one), and after a burst of five kitchen events 40 ms apart (one reload,
// 500 ms after the first: the longest a burst waits).
#include "year_data.h"

#include "app/home/home_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"
#include "core/utils/app_logger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The event source, run as a child process so that it keeps its pace whatever the screen
// does: an event stream on 127.0.0.1 that writes `perSecond` "new_order" events a second
// for `seconds` seconds to the first client, then ends.
int runSender(int argc, char* argv[], int perSecond, int seconds)
{
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    QPointer<QTcpSocket> client;
    QByteArray head;
    int sent = 0;
    const int total = perSecond * seconds;
    QElapsedTimer pace;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        // As many as are due by now, so a late turn catches up.
        const qint64 due = qMin<qint64>(total, pace.elapsed() * perSecond / 1000);
        QByteArray chunk;
        for (; sent < due; ++sent)
            chunk += "event: new_order\ndata: {\"type\":\"new_order\",\"data\":{\"order_id\":"
                + QByteArray::number(sent) + ",\"table_name\":\"" + QByteArray::number(sent % 20)
                + "号桌\",\"total_amount\":88.5,\"items\":[{\"dish_name\":\"宫保鸡丁\",\"quantity\":2}]}}"
                  "\n\n";
        if (!chunk.isEmpty() && client)
            client->write(chunk);
        if (sent >= total) {
            tick.stop();
            QTimer::singleShot(3000, &app, &QCoreApplication::quit);
        }
    });
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, &app, [&, socket] {
            head += socket->readAll();
            if (client || !head.contains("\r\n\r\n"))
                return;
            client = socket;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                          "Connection: close\r\n\r\n");
            pace.start();
            tick.start();
        });
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    const int perSecond = 100;
    const int seconds = 10;
    if (argc > 1 && QByteArray(argv[1]) == "--sender")
        return runSender(argc, argv, perSecond, seconds);

    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    AppLogger::setFilterOverride(false);
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);

    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    ApiClient::setMode(QStringLiteral("standalone"));
    initDesktopDb();
    DBHelper::init();

    YearData data;
    data.orders = 50000;
    QElapsedTimer build;
    build.start();
    data.build();
    // A day in the middle of the year: about 137 orders of "today".
    Clock::setNow(QDateTime(QDate(data.year, 6, 15), QTime(20, 0)));
    std::printf("database: %lld orders, %lld lines, built in %.1f s\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toLongLong(),
        build.elapsed() / 1000.0);

    // The kitchen count is kept by the connection: the first read builds it from a scan of
    // every line; later reads, also after this station's own writes, do not scan.
    {
        QElapsedTimer timer;
        timer.start();
        DBHelper::getPendingKitchenCount();
        const double first = timer.nsecsElapsed() / 1e6;
        DBHelper::exec(QStringLiteral(
            "INSERT INTO order_items (order_id, dish_name, status) VALUES (1, 'x', '待制作')"));
        timer.restart();
        DBHelper::getPendingKitchenCount();
        std::printf("kitchen count: first read %.1f ms (a scan), after a new line %.2f ms\n", first,
            timer.nsecsElapsed() / 1e6);
    }
    // What one load reads, call by call (median of 7).
    const auto median = [](const std::function<void()>& f) {
        std::vector<double> t;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer timer;
            timer.start();
            f();
            t.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    std::printf("one load's reads (target: the whole load <= 20 ms): stats %.1f ms, calls %.1f ms, kitchen "
                "%.1f ms, unpaid %.1f ms, tables %.1f ms\n",
        median([] { DBHelper::getStats(); }), median([] { DBHelper::getPendingCallCount(); }),
        median([] { DBHelper::getPendingKitchenCount(); }), median([] { DBHelper::getServedUnpaidCount(); }),
        median([] { DBHelper::getTables(); }));

    QProcess sender;
    sender.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--sender") });
    if (!sender.waitForReadyRead(10000)) {
        std::printf("the event source did not start\n");
        return 1;
    }
    const int port = sender.readLine().trimmed().toInt();

    MyApp window(new HomePage);
    window.resize(1280, 800);
    window.show();
    auto* home = qobject_cast<HomePage*>(window.navigator()->top());

    auto& sse = SSEService::instance();
    StationNotices::instance().start();

    // How soon the screen reloads, on the loop's own timing (median and longest of the rounds).
    {
        const auto settle = [&] {
            waitUntil([&] { return !home->isLoadRunning() && !home->isReloadWaiting(); }, 20000);
            waitUntil([] { return false; }, 800); // past the pacer's gap after the last reload
        };
        // Milliseconds from now until the screen has started `count` loads more, or -1.
        const auto untilLoads = [&](const QElapsedTimer& since, int before, int count) {
            const bool started = waitUntil([&] { return home->loadsStarted() >= before + count; }, 20000);
            return started ? since.nsecsElapsed() / 1e6 : -1.0;
        };
        const auto line = [](const char* what, std::vector<double> v, const char* target) {
            std::sort(v.begin(), v.end());
            std::printf(
                "%s: median %.1f ms, longest %.1f ms   %s\n", what, v[v.size() / 2], v.back(), target);
        };
        std::vector<double> atOnce;
        std::vector<double> orderFirst;
        std::vector<double> orderSecond;
        std::vector<double> burstReload;
        int burstLoads = 0;
        for (int round = 0; round < 7; ++round) {
            settle();
            int before = home->loadsStarted();
            QElapsedTimer since;
            since.start();
            NotificationService::instance().notifyCallWaiter(round + 1, QStringLiteral("A%1").arg(round + 1));
            atOnce.push_back(untilLoads(since, before, 1));

            settle();
            before = home->loadsStarted();
            since.restart();
            StationEvents::instance().emitFromStream(QStringLiteral("new_order"),
                { { "order_id", 900000 + round }, { "table_name", QStringLiteral("%1号桌").arg(round + 1) },
                    { "total_amount", 20 } });
            orderFirst.push_back(untilLoads(since, before, 1));
            orderSecond.push_back(untilLoads(since, before, 2));

            settle();
            before = home->loadsStarted();
            since.restart();
            for (int i = 0; i < 5; ++i) {
                StationEvents::instance().emitFromStream(
                    QStringLiteral("kitchen_update"), { { "order_id", 1 }, { "kitchen_status", "制作中" } });
                if (i < 4)
                    waitUntil([&] { return since.elapsed() >= 40 * (i + 1); }, 1000);
            }
            burstReload.push_back(untilLoads(since, before, 1));
            settle();
            burstLoads += home->loadsStarted() - before;
        }
        line("reload after a notification on an idle screen", atOnce, "target <= 300 ms");
        line("reload after a new order, its notification's", orderFirst, "target <= 400 ms");
        line("reload after a new order, the debounced one", orderSecond, "for information");
        line("reload after five kitchen events 40 ms apart, from the first", burstReload,
            "one reload, about 500 ms");
        std::printf("loads per burst of five events: %.2f   target 1\n", burstLoads / 7.0);
    }
    int events = 0;
    QObject::connect(&StationEvents::instance(), &StationEvents::orderPlaced, &app, [&events] { ++events; });
    const int loadsBefore = home->loadsFinished();
    sse.listen(QUrl(QStringLiteral("http://127.0.0.1:%1/api/events").arg(port)));

    // The longest turn: the widest gap between two runs of a zero timer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 longestTurn = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        longestTurn = qMax(longestTurn, now - last);
        last = now;
    });

    const int total = perSecond * seconds;
    QElapsedTimer run;
    run.start();
    last = clock.elapsed();
    tick.start();
    waitUntil([&] { return events >= total; }, (seconds + 20) * 1000);
    // The debounced reload after the last event.
    waitUntil([] { return false; }, 1000);
    tick.stop();

    const int loads = home->loadsFinished() - loadsBefore;
    std::printf("events sent %d, received %d in %.1f s\n", total, events, run.elapsed() / 1000.0);
    std::printf("loads run: %d (%.1f per second)\n", loads, loads / (run.elapsed() / 1000.0));
    std::printf("most loads at once: %d   target 1\n", home->maxLoadsAtOnce());
    std::printf("longest load: %lld ms   target < 100 ms\n", static_cast<long long>(home->longestLoadMs()));
    std::printf("longest event-loop turn: %lld ms   target < 100 ms\n", static_cast<long long>(longestTurn));
    sse.stop();
    sender.waitForFinished(5000);
    return events >= total ? 0 : 3;
}
