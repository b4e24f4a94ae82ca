// The kitchen queue and the kitchen display over a year of business (200,000 orders of five
// lines, 60 of them open): the queue read on the station's own file and over HTTP with the
// dishes just done (p50/p99 of 1,000 reads, target 20 ms), the display's load and paint of the
// 60 open orders (target 100 ms), and 100 "new_order" events within a second (target: no
// event-loop turn over 50 ms, one load after the burst); then, on a client station against a
// main station in its own process, the time from a phone order's answer to its card on the
// client's kitchen display (p95 of 40 orders, target 1 s; no periodic reload involved).
#include "year_data.h"

#include "app/kitchen/kitchen_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/notify/event_names.h"
#include "core/notify/sse_service.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

// The main station for the client road: the tests' station program in its own folder.
class MainStation
{
public:
    bool start(const QString& folder)
    {
        m_process.setProgram(QStringLiteral(ORVANTA_STATION_FIXTURE));
        m_process.setArguments({ folder });
        m_process.start();
        m_port = quint16(ask({}, QStringLiteral("port")).toUInt());
        return m_port > 0;
    }
    ~MainStation()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint16 port() const { return m_port; }
    // A command of the station program; the value its answer line gives for `key`.
    QString ask(const QByteArray& command, const QString& key)
    {
        if (!command.isEmpty())
            m_process.write(command + '\n');
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(key + QLatin1Char('=')))
                    return line.mid(key.size() + 1);
            }
            m_process.waitForReadyRead(20);
        }
        return {};
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// A phone's order of one dish for a table, as the ordering page sends it; the new order's
// id (0 on failure). The event loop keeps turning while the answer is awaited.
qint64 phoneOrder(quint16 port, qint64 table, const QString& token)
{
    const QByteArray body = "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\""
        + token.toUtf8() + "\",\"items\":[{\"dish_id\":1,\"quantity\":1}]}";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return 0;
    socket.write("POST /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Connection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray in;
    QElapsedTimer t;
    t.start();
    while (socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        socket.waitForReadyRead(1);
        in += socket.readAll();
    }
    in += socket.readAll();
    const QJsonObject answer = QJsonDocument::fromJson(in.mid(in.indexOf("\r\n\r\n") + 4)).object();
    return answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("order_id")).toInteger();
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

    // The client road: phone orders on a main station reach this station's kitchen display
    // through the event stream.
    QTemporaryDir mainFolder;
    MainStation main;
    if (!main.start(mainFolder.path())) {
        std::printf("the main station did not start: client-road figures skipped\n");
        return 1;
    }
    const QString mainUrl = QStringLiteral("http://127.0.0.1:%1").arg(main.port());
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(mainUrl);
    SSEService::instance().listen(QUrl(mainUrl + QStringLiteral("/api/events")));
    if (!waitUntil([] { return SSEService::instance().isConnected(); }, 10000)) {
        std::printf("the event stream did not connect: client-road figures skipped\n");
        return 1;
    }
    MyApp clientWindow(new KitchenPage);
    clientWindow.resize(1920, 1080);
    clientWindow.show();
    auto* board = qobject_cast<KitchenPage*>(clientWindow.navigator()->top());
    waitUntil([&] { return !board->isLoading() && !board->loadRunning(); }, 10000);
    const auto cardOf = [&](qint64 orderId) {
        const QString prefix = QStringLiteral("kitchen_card_%1_").arg(orderId);
        for (QWidget* w : board->findChildren<QWidget*>())
            if (w->objectName().startsWith(prefix))
                return true;
        return false;
    };
    std::vector<double> arrivals;
    int lost = 0;
    for (int i = 0; i < 40; ++i) {
        // A table of its own for each order, so that each is a new order and not an append.
        const QString table
            = main.ask(QStringLiteral("table {\"name\":\"外摆%1\",\"capacity\":4}").arg(i).toUtf8(),
                QStringLiteral("id"));
        const QString token = main.ask("token " + table.toUtf8(), QStringLiteral("token"));
        const qint64 orderId = phoneOrder(main.port(), table.toLongLong(), token);
        if (orderId <= 0) {
            ++lost;
            continue;
        }
        QElapsedTimer t;
        t.start();
        if (!waitUntil([&] { return cardOf(orderId); }, 5000)) {
            ++lost;
            continue;
        }
        clientWindow.grab();
        arrivals.push_back(t.nsecsElapsed() / 1e6);
        // Orders a little apart, as phones send them.
        QElapsedTimer gap;
        gap.start();
        waitUntil([&] { return gap.elapsed() >= 100; }, 200);
    }
    if (arrivals.empty()) {
        std::printf("client road: no order reached the kitchen display (%d lost)\n", lost);
        return 1;
    }
    std::printf("client road, phone order to its card on the kitchen display: p50 %.0f ms, p95 %.0f ms, "
                "max %.0f ms over %zu orders (target p95 <= 1000 ms); %d not shown within 5 s\n",
        percentile(arrivals, 0.5), percentile(arrivals, 0.95),
        *std::max_element(arrivals.begin(), arrivals.end()), arrivals.size(), lost);
    SSEService::instance().stop();
    DBHelper::closeDb();
    return 0;
}
