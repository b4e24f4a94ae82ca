// The tunnel service reading a chatty client: a stand-in cpolar writes 200 MB of log lines
// with its address last. Prints the longest event-loop turn while it reads, the growth of
// the resident set, and the time from the address line being written to the status active.

#include "core/network/tunnel_service.h"
#include "core/platform/prefs.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace
{
// Resident set in KiB, from the kernel's status file. The line "VmRSS:   12345 kB" is cut after
// the label, trimmed and split, giving 12345. Where the file or the line is absent the answer is
// 0.
qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

constexpr qint64 kLogBytes = 200LL * 1000 * 1000;

// Plays the client by its first argument: `authtoken` succeeds, `service` fails, and `http` floods
// the output and then stays alive like a running tunnel. `head -c` may cut the last line in the
// middle, so the newline is needed for the address to start a line of its own. The stamp is
// written just before the address, so the measured delay includes the echo. `arg` fills in `%1`
// and leaves `%s%N` for `date`.
const char* kScript = R"(#!/bin/sh
dir=$(dirname "$0")
case "$1" in
authtoken) exit 0 ;;
service) exit 1 ;;
http) ;;
*) exit 64 ;;
esac
yes "t=2026-12-14 lvl=dbg msg=\"heartbeat\" tunnel=orvanta proto=http addr=localhost:8080 pad=xxxxxxxx" | head -c %1
printf '\n'
date +%s%N > "$dir/stamp"
echo "t=2026-12-14 lvl=info msg=\"Tunnel established at https://bench1.cpolar.top\""
while :; do sleep 1; done
)";
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    const QString script = dir.filePath(QStringLiteral("cpolar"));
    {
        // The inner block closes the file before it is run: the content must be flushed, and Linux
        // refuses to execute a file still open for writing.
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(QString::fromLatin1(kScript).arg(kLogBytes).toUtf8());
    }
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TunnelService::setClientDirForTest(dir.path());
    TunnelService::setWaitForTest(std::chrono::seconds(1), 600);
    TunnelService::setHealthForTest(std::chrono::hours(1), QStringLiteral("http://127.0.0.1:1/"));
    qint64 lines = 0;
    // Only counts the lines and drops their text, so the bench itself adds nothing to the memory
    // it measures.
    TunnelService::setConsoleForTest([&lines](const QString&) { ++lines; });

    TunnelService& svc = TunnelService::instance();
    TunnelConfig c;
    c.authtoken = QStringLiteral("bench-token");
    c.region.clear();

    // Longest turn: the largest gap between ticks of a 1 ms timer, less its interval.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0, peakRss = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last)
            longest = std::max(longest, now - last);
        // Set before the memory is sampled, so the cost of reading the status file falls into the
        // next gap.
        last = now;
        static int n = 0;
        // Sampled on every 100th tick, as opening and parsing the file at each one would weigh on
        // the loop being timed.
        if (++n % 100 == 0)
            peakRss = std::max(peakRss, rssKb());
    });

    const qint64 rssBefore = rssKb();
    qint64 activeAtNs = 0;
    bool ok = false;
    QElapsedTimer total;
    // A coroutine lambda: its captures live in `run`, not in the coroutine frame, so `run` must
    // stay in scope until the task ends, as it does through `app.exec()`. Saving the configuration
    // comes before the clocks start and is not measured.
    auto run = [&]() -> QCoro::Task<void> {
        co_await svc.saveConfig(c);
        clock.start();
        total.start();
        ticker.start();
        ok = co_await svc.start();
        // Wall-clock time, because it is compared with the stamp another process took from `date`;
        // an elapsed timer has no common origin with it.
        activeAtNs = QDateTime::currentMSecsSinceEpoch() * 1000000LL;
        // Stopped first, so shutting the client down does not count as a turn.
        ticker.stop();
        co_await svc.stop();
        app.quit();
    };
    // Deferred until the loop is running, since a `quit` called before `exec` would be lost.
    QTimer::singleShot(0, [&] { run(); });
    app.exec();

    QFile stamp(dir.filePath(QStringLiteral("stamp")));
    stamp.open(QIODevice::ReadOnly);
    const qint64 writtenNs = stamp.readAll().trimmed().toLongLong();
    // Nanoseconds to seconds: a difference of 1,050,000,000 gives 1.05. A missing or empty stamp
    // reads as 0 and is shown as -1.
    const double toActiveS = writtenNs ? double(activeAtNs - writtenNs) / 1e9 : -1;
    std::printf("tunnel client log: %.0f MB, %lld lines read, started: %s, in %.1f s\n", kLogBytes / 1e6,
        (long long)lines, ok ? "yes" : "no", total.elapsed() / 1000.0);
    std::printf("longest event-loop turn:        %7.1f ms   (target <= 20 ms)\n", longest / 1e6 - 1.0);
    std::printf(
        "RSS growth:                     %7.1f MB   (target <= 10 MB)\n", (peakRss - rssBefore) / 1024.0);
    std::printf("address line to active:         %7.3f s    (target <= 1.1 s)\n", toActiveS);
    return ok ? 0 : 1;
}
