// A misbehaving main station floods a client station's event stream: 5,000 events a second for
// 20 s (new orders, dishes added, waiter calls, served orders, done and rushed dishes), written by
// another process. The client station shows its home screen (offscreen) with the floating
// notices; its main station's routes answer from a scripted server. Prints how long a press on
// the screen waits for the event loop during the flood (every 50 ms one press is posted to the
// bell; the time until it is delivered), the longest event-loop turn, the events heard and the
// growth of the resident memory.
//
//   bench_event_flood                 the benchmark
//   bench_event_flood --serve         (internal) the flooding main station's stream
#include "../tests/client/fake_main_station.h"
#include "../tests/notify/sse_test_server.h"
#include "app/home/home_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/my_app.h"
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
#include "station_event_texts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

constexpr int kEventsPerSecond = 5000;
constexpr int kSeconds = 20;
constexpr int kTickMs = 10; // the flood is written in slices of 50 events

void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// The flooding main station's stream, in a process of its own: its port on the first line,
// then the flood once a client has connected, then "done".
int serve()
{
    SseTestServer server;
    if (!server.listen())
        return 1;
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    QElapsedTimer wait;
    wait.start();
    while (!server.clientConnected() && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!server.clientConnected())
        return 2;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 500);
    const int perTick = kEventsPerSecond * kTickMs / 1000;
    QElapsedTimer run;
    run.start();
    int sent = 0;
    while (run.elapsed() < kSeconds * 1000 && server.clientConnected()) {
        // On schedule: as many as the elapsed time asks for, in slices.
        const int due = int(run.elapsed() * kEventsPerSecond / 1000);
        QByteArray slice;
        while (sent < due && slice.size() < perTick * 400) {
            slice += mixedEventText(sent);
            ++sent;
        }
        if (!slice.isEmpty())
            server.send(slice);
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs);
    }
    std::printf("done %d %lld\n", sent, static_cast<long long>(run.elapsed()));
    std::fflush(stdout);
    QElapsedTimer linger;
    linger.start();
    while (linger.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return 0;
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && QByteArray(argv[1]) == "--serve") {
        QCoreApplication app(argc, argv);
        return serve();
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    AppLogger::setSink([](AppLogger::Level, const QString&, const QVariant&) {});
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);

    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));

    // The main station's routes the home screen reads.
    FakeMainStation main;
    main.on("GET", "/api/stats",
        FakeResponse::ok(QVariantMap { { "orders", 3 }, { "amount", 12.5 }, { "pending_call_count", 0 } }));
    main.on("GET", "/api/tables",
        FakeResponse::ok(QVariantList { QVariantMap { { "id", 1 }, { "status", "用餐中" } } }));
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(main.url());
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());

    StationNotices::instance().start();
    auto* page = new HomePage;
    MyApp window(page);
    window.resize(MyApp::kDesignSize);
    window.show();

    QProcess flood;
    flood.setProgram(QCoreApplication::applicationFilePath());
    flood.setArguments({ QStringLiteral("--serve") });
    flood.start();
    QByteArray out;
    while (!out.contains('\n') && flood.state() != QProcess::NotRunning) {
        flood.waitForReadyRead(100);
        out += flood.readAllStandardOutput();
    }
    const quint16 port = out.left(out.indexOf('\n')).trimmed().toUShort();
    out = out.mid(out.indexOf('\n') + 1);
    if (!port) {
        std::printf("the flooding station did not start\n");
        return 1;
    }
    qint64 events = 0;
    onEachMixedEvent(&app, [&events] { ++events; });
    SSEService::instance().listen(QUrl(QStringLiteral("http://127.0.0.1:%1/api/events").arg(port)));

    // Settled before the flood: connected, loaded, drawn.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 rssBefore = residentKb();

    // Presses on the bell, posted as a finger's would be; delivered means answered (the filter
    // takes them, so the screen stays where it is).
    auto* bell = page->findChild<QToolButton*>(QStringLiteral("home_bell"));
    QWidget* target = bell ? static_cast<QWidget*>(bell) : static_cast<QWidget*>(page);
    std::vector<double> waits;
    QElapsedTimer clock;
    clock.start();
    qint64 postedAt = -1;
    struct Filter : QObject {
        std::function<void()> onPress;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress) {
                onPress();
                return true;
            }
            return e->type() == QEvent::MouseButtonRelease;
        }
    } filter;
    filter.onPress = [&] {
        if (postedAt >= 0)
            waits.push_back(double(clock.nsecsElapsed() / 1000 - postedAt) / 1000.0);
        postedAt = -1;
    };
    target->installEventFilter(&filter);
    QTimer presser;
    presser.setInterval(50);
    QObject::connect(&presser, &QTimer::timeout, &app, [&] {
        if (postedAt >= 0)
            return; // the last press is still waiting
        const QPointF at(4, 4);
        postedAt = clock.nsecsElapsed() / 1000;
        QCoreApplication::postEvent(target,
            new QMouseEvent(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target,
            new QMouseEvent(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                Qt::NoButton, Qt::NoModifier));
    });
    qint64 longest = 0;
    qint64 last = clock.elapsed();
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });

    qint64 rssPeak = rssBefore;
    QTimer sampler;
    sampler.setInterval(500);
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] { rssPeak = std::max(rssPeak, residentKb()); });

    presser.start();
    tick.start();
    sampler.start();
    QElapsedTimer run;
    run.start();
    while (!out.contains("done") && flood.state() != QProcess::NotRunning
        && run.elapsed() < (kSeconds + 30) * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out += flood.readAllStandardOutput();
    }
    const double floodSecs = run.elapsed() / 1000.0;
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    presser.stop();
    tick.stop();
    sampler.stop();
    const qint64 rssAfter = residentKb();

    std::printf("Flood of a client station's stream: %d events/s for %d s, home screen shown (offscreen)\n",
        kEventsPerSecond, kSeconds);
    std::printf("  the stream wrote: %s", out.mid(out.indexOf("done")).constData());
    std::printf("  events heard: %lld in %.1f s\n", events, floodSecs);
    std::printf(
        "  presses: %zu, wait until delivered p50 %.2f ms, p99 %.2f ms, longest %.2f ms (target <= 100 ms)\n",
        waits.size(), percentile(waits, 0.5), percentile(waits, 0.99), percentile(waits, 1.0));
    std::printf("  longest event-loop turn: %lld ms\n", static_cast<long long>(longest));
    std::printf(
        "  resident memory: %lld kB before, %lld kB peak, %lld kB after: +%.1f MB (target <= 20 MB)\n",
        rssBefore, rssPeak, rssAfter, double(std::max(rssPeak, rssAfter) - rssBefore) / 1024.0);
    std::printf("  notification centre: %lld items (cap %d); floating notices on screen: %lld\n",
        static_cast<long long>(NotificationService::instance().notifications().size()),
        NotificationService::MaxItems, static_cast<long long>(window.notices()->visibleNotices().size()));
    SSEService::instance().stop();
    flood.waitForFinished(10000);
    return 0;
}
