// Pushes 10,000 mixed events through a local event stream and prints:
// events per second through parse, publish and list; the longest event-loop turn;
// the time to drop a 1 MiB body that never ends a message.

#include "../tests/notify/sse_test_server.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"
#include "core/utils/app_logger.h"
#include "station_event_texts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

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

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    AppLogger::setFilterOverride(false);
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
    int drops = 0;
    AppLogger::setSink([&drops](AppLogger::Level, const QString& text, const QVariant&) {
        if (text.startsWith(QStringLiteral("SSE连接断开")))
            ++drops;
    });

    SseTestServer server;
    if (!server.listen())
        return 1;
    auto& sse = SSEService::instance();
    SSEService::setRetryDelayMs(50);
    StationNotices::instance().start();
    int events = 0;
    onEachMixedEvent(&app, [&events] { ++events; });
    sse.listen(server.url());
    if (!waitUntil([&] { return sse.isConnected() && server.clientConnected(); }, 5000))
        return 2;

    // The longest turn: the widest gap between two runs of a zero timer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    });

    const int total = 10000;
    QByteArray stream;
    for (int i = 0; i < total; ++i)
        stream += mixedEventText(i);
    // Chunks of an odd size fall inside characters and lines.
    const int chunk = 1021;
    QElapsedTimer run;
    run.start();
    last = clock.elapsed();
    tick.start();
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        server.send(stream.mid(at, chunk));
        if ((at / chunk) % 16 == 0)
            QCoreApplication::processEvents();
    }
    if (!waitUntil([&] { return events >= total; }, 60000)) {
        std::printf("only %d of %d events arrived\n", events, total);
        return 3;
    }
    const double secs = run.elapsed() / 1000.0;
    tick.stop();
    std::printf("events: %d in %.3f s = %.0f events/s (%lld bytes, %d-byte chunks)\n", events, secs,
        events / secs, static_cast<long long>(stream.size()), chunk);
    std::printf("listed notices: %lld (cap %d)\n",
        static_cast<long long>(NotificationService::instance().notifications().size()),
        NotificationService::MaxItems);
    std::printf("longest event-loop turn: %lld ms\n", static_cast<long long>(longest));

    // A body that never ends a message: 1 MiB + 64 KiB without a blank line, in 16 KiB pieces.
    const QByteArray endless = "event: a\ndata: " + QByteArray(1024 * 1024 + 64 * 1024, 'x');
    const int dropsBefore = drops;
    QElapsedTimer dropTimer;
    dropTimer.start();
    for (qsizetype at = 0; at < endless.size(); at += 16 * 1024)
        server.send(endless.mid(at, 16 * 1024));
    if (!waitUntil([&] { return drops > dropsBefore; }, 10000)) {
        std::printf("the endless body was not dropped\n");
        return 4;
    }
    std::printf(
        "drop of a 1 MiB body without a message end: %lld ms\n", static_cast<long long>(dropTimer.elapsed()));
    sse.stop();
    return 0;
}
