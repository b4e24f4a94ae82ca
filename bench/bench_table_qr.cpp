// Table codes for 200 tables with Chinese names: the QR-code screen (opening to the first
// painted grid, the longest event-loop turn while the grid scrolls end to end, the print-all
// job delivered to a local printer listener), the network screen's export card with 200
// tiles painted, and the PDF sheet (press to notice, longest turn meanwhile, file size).

#include "app/network/network_config_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/my_app.h"
#include "app/tables/qrcode_page.h"
#include "core/data/db_helper.h"
#include "core/network/tunnel_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/print/print_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace
{
// Runs the event loop until `done` holds or the limit passes, in slices of at most 5 ms. The
// listener, timers and pages share this thread, so they only move on while something pumps events.
// A timeout is not reported: the caller simply goes on, and its figure then shows about 60,000 ms.
void spinUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The largest gap between ticks of a 1 ms timer while `work` runs, in ms.
struct TurnWatch {
    QTimer timer;
    QElapsedTimer clock;
    // Nanoseconds on `clock`; `last` at 0 means that no tick has been seen since `start`.
    qint64 last = 0, longest = 0;
    TurnWatch()
    {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            // The first tick only sets the baseline, since there is no earlier one to measure
            // from.
            if (last)
                longest = std::max(longest, now - last);
            last = now;
        });
    }
    // Clears both marks, so one watch can time several stretches without counting the pause
    // between them.
    void start()
    {
        clock.start();
        last = 0;
        longest = 0;
        timer.start();
    }
    double stop()
    {
        timer.stop();
        // The timer's own 1 ms interval is taken off: a largest gap of 13.5 ms is reported as 12.5
        // ms.
        return longest / 1e6 - 1.0;
    }
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    initDesktopDb();
    DBHelper::init();
    // Clears whatever rows the fresh database holds, so ids 1 to 200 are free and the count is
    // exactly 200.
    DBHelper::exec(QStringLiteral("DELETE FROM tables_info"));
    const QStringList areas { QStringLiteral("大厅"), QStringLiteral("包间"), QStringLiteral("二楼雅座"),
        QStringLiteral("露台") };
    // The areas rotate by `i % 4`: table 1 becomes "包间 1号桌", and table 4 wraps round to "大厅 4号桌".
    for (int i = 1; i <= 200; ++i)
        DBHelper::exec(QStringLiteral("INSERT INTO tables_info (id, name) VALUES (?, ?)"),
            { i, areas[i % 4] + QStringLiteral(" %1号桌").arg(i) });
    TunnelService::instance().setPublicUrlForTest(QStringLiteral("https://bench1.cpolar.top"));
    TunnelService::instance().setStatusForTest(TunnelStatus::active);

    // A printer listener on 127.0.0.1.
    QTcpServer printer;
    // Port 0 lets the system pick a free port; `serverPort()` reads it back for the printer's
    // address below.
    printer.listen(QHostAddress::LocalHost, 0);
    qint64 printed = 0;
    bool closed = false;
    QObject::connect(&printer, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = printer.nextPendingConnection();
        // The socket pointer is captured by value because `s` ends with the outer handler, while
        // the counters live in `main` and are captured by reference.
        QObject::connect(s, &QTcpSocket::readyRead, [&, s] { printed += s->readAll().size(); });
        QObject::connect(s, &QTcpSocket::disconnected, [&] { closed = true; });
    });
    // Starts from the current timeouts so that only `settle` changes and the others keep their
    // values.
    PrintService::Timeouts t = PrintService::timeouts();
    t.settle = std::chrono::milliseconds(0); // the printer's fixed pause left out
    PrintService::setTimeouts(t);
    PrintService::instance().setPrinter(PrinterInfo { QStringLiteral("p"), PrinterType::network,
        QStringLiteral("127.0.0.1:%1").arg(printer.serverPort()), 58 });

    // QrcodePage: open to the first painted grid.
    QElapsedTimer clock;
    // Started before the page is constructed, so the opening figure covers building the page and
    // its shell as well as loading.
    clock.start();
    auto* page = new QrcodePage;
    auto shell = std::make_unique<MyApp>(page);
    shell->resize(720, 1000);
    shell->show();
    spinUntil([&] { return !page->isLoading(); });
    QWidget* card = page->findChild<QWidget*>(QStringLiteral("qr_card_1"));
    spinUntil([&] { return card && card->isVisible(); });
    // `repaint` paints at once, where `update` would only queue the work, so the clock is read
    // after the card is really painted.
    card->repaint();
    const double openMs = clock.nsecsElapsed() / 1e6;

    TurnWatch watch;
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("qr_list"));
    watch.start();
    QScrollBar* bar = scroll->verticalScrollBar();
    // The maximum is read again at each step, so the loop follows a grid that grows while it
    // scrolls. Pumping events after each step lets the painting and the watch's timer run.
    for (int v = 0; v <= bar->maximum(); v += 120) {
        bar->setValue(v);
        QCoreApplication::processEvents();
    }
    const double scrollTurn = watch.stop();

    clock.restart();
    page->findChild<QAbstractButton*>(QStringLiteral("qr_print_all"))->click();
    // The job counts as delivered when the connection closes, not when its first bytes arrive.
    spinUntil([&] { return closed; });
    const double printMs = clock.nsecsElapsed() / 1e6;

    // The network screen's export card with 200 tiles, painted.
    clock.restart();
    auto* net = new NetworkConfigPage;
    // The new shell is built before the assignment destroys the old one, and both fall inside the
    // timed stretch. Nothing taken from the first page is used after this.
    shell = std::make_unique<MyApp>(net);
    shell->resize(720, 1000);
    shell->show();
    spinUntil(
        [&] { return !net->isLoading() && net->findChild<QWidget*>(QStringLiteral("net_qr_tile_200")); });
    QWidget* tiles = net->findChild<QWidget*>(QStringLiteral("net_qr_tiles"));
    spinUntil([&] { return tiles->isVisible(); });
    tiles->grab(); // paints every tile
    const double cardMs = clock.nsecsElapsed() / 1e6;

    // The sheet.
    AppPaths::setDocumentsDir(dir.filePath(QStringLiteral("docs")));
    QString path;
    // Connected before the handler that sets `ended`: Qt calls handlers in connection order, so
    // `path` is filled by the time the wait ends. The prefix is 8 characters long, so `mid(8)`
    // leaves just the file path; with several matches the last one wins.
    QObject::connect(net, &NetworkConfigPage::exportEnded, [&] {
        for (const auto& r : shell->notices()->records())
            if (r.message.startsWith(QStringLiteral("PDF已保存: ")))
                path = r.message.mid(8);
    });
    bool ended = false;
    QObject::connect(net, &NetworkConfigPage::exportEnded, [&] { ended = true; });
    watch.start();
    clock.restart();
    net->findChild<QAbstractButton*>(QStringLiteral("net_qr_export"))->click();
    spinUntil([&] { return ended; });
    const double sheetMs = clock.nsecsElapsed() / 1e6;
    const double sheetTurn = watch.stop();

    std::printf("200 tables, Chinese names\n");
    std::printf("QrcodePage open to first painted grid:  %8.1f ms   (target <= 500 ms)\n", openMs);
    std::printf("longest turn while scrolling the grid:  %8.1f ms   (target <= 30 ms)\n", scrollTurn);
    std::printf("print-all job built and delivered:      %8.1f ms   (target <= 100 ms), %lld bytes\n",
        printMs, (long long)printed);
    std::printf("export card with 200 tiles painted:     %8.1f ms   (target <= 500 ms)\n", cardMs);
    std::printf("sheet, press to notice:                 %8.1f ms   (target <= 1500 ms)\n", sheetMs);
    std::printf("longest turn while the sheet is built:  %8.1f ms   (target <= 50 ms)\n", sheetTurn);
    std::printf("sheet file size:                        %8.1f KB   (%s)\n", QFileInfo(path).size() / 1024.0,
        qPrintable(QFileInfo(path).fileName()));
    // The widgets go before the database is closed, so no page outlives it.
    shell.reset();
    DBHelper::closeDb();
    TunnelService::instance().resetForTest();
    // The exit code tells only whether a PDF notice was found; a missed target shows in the
    // printed figures alone.
    return path.isEmpty() ? 1 : 0;
}
