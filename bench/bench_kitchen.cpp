// The kitchen queue and the kitchen display over a year of business (200,000 orders of five
// lines, 60 of them open): the queue read on the station's own file and over HTTP with the
// dishes just done (p50/p99 of 1,000 reads, target 20 ms), the display's load and paint of the
// 60 open orders (target 100 ms), and 100 "new_order" events within a second (target: no
// event-loop turn over 50 ms, one load after the burst).
#include "year_data.h"

#include "app/kitchen/kitchen_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/notify/event_names.h"
#include "core/notify/station_events.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"
#include "core/server/api_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <qcorotask.h>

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

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// One GET over a kept-alive connection; the time until the whole answer is in.
double httpRead(QTcpSocket& socket, const QByteArray& token)
{
    QElapsedTimer t;
    t.start();
    socket.write(
        "GET /api/order/kitchen HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    QByteArray in;
    qint64 need = -1;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        socket.waitForReadyRead(1);
        in += socket.readAll();
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (need < 0 && end >= 0) {
            const qsizetype at = in.toLower().indexOf("content-length:");
            need = end + 4 + in.mid(at + 15, in.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        }
        if (need >= 0 && in.size() >= need)
            break;
    }
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);

    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    DBHelper::init();
    YearData year;
    year.openOrders = 60;
    year.build();
    // Some dishes done in the last minutes, so that the list of dishes just done is read too.
    const RecordList open = DBHelper::getKitchenOrders();
    for (int i = 0; i < 10; ++i) {
        const Record order = open.value(i);
        const QVariantList lines = order.value(QStringLiteral("items")).toList();
        DBHelper::markItemDone(lines.value(0).toMap().value(QStringLiteral("id")).toLongLong(),
            order.value(QStringLiteral("id")).toLongLong());
    }
    std::printf("kitchen queue: %lld open orders\n", qint64(DBHelper::getKitchenOrders().size()));

    // Local reads.
    std::vector<double> local;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer t;
        t.start();
        const RecordList q = QCoro::waitFor(ApiClient::getKitchenOrders());
        local.push_back(t.nsecsElapsed() / 1e6);
        if (q.isEmpty())
            return 1;
    }
    std::printf("local getKitchenOrders: p50 %.2f ms, p99 %.2f ms (target <= 20 ms)\n",
        percentile(local, 0.5), percentile(local, 0.99));

    // Over HTTP.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start()))
        return 1;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, ApiServer::boundPort());
    socket.waitForConnected(3000);
    const QByteArray token = ApiServer::adminTokenForTest().toUtf8();
    std::vector<double> http;
    for (int i = 0; i < 1000; ++i)
        http.push_back(httpRead(socket, token));
    std::printf("GET /api/order/kitchen: p50 %.2f ms, p99 %.2f ms (target <= 20 ms)\n", percentile(http, 0.5),
        percentile(http, 0.99));
    std::printf("  (wrk at 50 connections: wrk -t4 -c50 -d10s -H 'Authorization: Bearer <token>' "
                "http://127.0.0.1:<port>/api/order/kitchen, not run by this program)\n");

    // The display.
    QElapsedTimer opening;
    opening.start();
    MyApp window(new KitchenPage);
    window.resize(1920, 1080);
    window.show();
    auto* page = qobject_cast<KitchenPage*>(window.navigator()->top());
    // Until the board's cards are built (the load may end before the first frame).
    const auto cardsShown = [&] {
        int n = 0;
        for (QWidget* w : page->findChildren<QWidget*>())
            n += w->objectName().startsWith(QLatin1String("kitchen_card_")) && w->isVisible() ? 1 : 0;
        return n;
    };
    waitUntil([&] { return !page->isLoading() && !page->loadRunning() && cardsShown() > 0; }, 10000);
    window.grab();
    std::printf("  cards on the board: %d\n", cardsShown());
    std::printf("display: open, load and paint %lld cards' orders in %lld ms (target <= 100 ms)\n",
        qint64(open.size()), opening.elapsed());
    std::vector<double> reloads;
    int applied = 0;
    QObject::connect(page, &KitchenPage::loadApplied, [&] { ++applied; });
    for (int i = 0; i < 20; ++i) {
        const int before = applied;
        QElapsedTimer t;
        t.start();
        page->refresh();
        waitUntil([&] { return applied > before; }, 5000);
        window.grab();
        reloads.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("display: reload and paint p50 %.1f ms, max %.1f ms (target <= 100 ms)\n",
        percentile(reloads, 0.5), *std::max_element(reloads.begin(), reloads.end()));

    // 100 events in one second.
    const int loadsBefore = page->loadsStarted();
    qint64 longestTurn = 0;
    QElapsedTimer turn;
    turn.start();
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestTurn = std::max(longestTurn, turn.elapsed());
        turn.restart();
    });
    probe.start();
    QElapsedTimer burst;
    burst.start();
    int sent = 0;
    QTimer sender;
    sender.setTimerType(Qt::PreciseTimer);
    sender.setInterval(10);
    QObject::connect(&sender, &QTimer::timeout, [&] {
        if (sent < 100)
            StationEvents::instance().emitFromStream(EventNames::NewOrder, QVariantMap {});
        ++sent;
    });
    sender.start();
    waitUntil([&] { return sent >= 100 && burst.elapsed() > 2000 && !page->loadRunning(); }, 10000);
    std::printf("100 new_order events in 1 s: longest event-loop turn %lld ms (target <= 50 ms), loads %d "
                "(target 1)\n",
        longestTurn, page->loadsStarted() - loadsBefore);
    ApiServer::resetForTest();
    DBHelper::closeDb();
    return 0;
}
