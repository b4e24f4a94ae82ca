// A client station while its main station goes down and comes back: a real main station in
// its own process (station_fixture, restarted on the same folder and port) and this process as
// the client station with its push client, home screen, table screen and kitchen display.
// Down: the home badge turns red, the table screen and the kitchen display keep their cards
// and show the failure. Back: an order taken before the client reconnected gets exactly one
// notice, and each live screen reads its data once more. A restart storm (in this process's
// own server) leaves one stream and repeats no notice.

#include "../server/server_fixture.h"
#include "../shell/shell_fixture.h"
#include "app/home/home_page.h"
#include "app/kitchen/kitchen_page.h"
#include "app/tables/table_page.h"
#include "core/notify/event_names.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_notices.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>

namespace
{

// What the test waits for comes from another process, under the sanitizers on a busy machine
// too: the limits only stop a test that would otherwise hang.
constexpr int kLimitMs = 60000;

// The main station as its own process, on a folder that outlives its restarts.
class MainStation
{
public:
    explicit MainStation(const QString& folder)
        : m_folder(folder)
    {
    }
    ~MainStation() { stop(); }

    // Starts it on `port` (0: an ephemeral one); the port it listens on, 0 on failure.
    quint16 start(quint16 port = 0)
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/station_fixture"));
        m_process.setArguments({ m_folder, QString::number(port) });
        m_process.start();
        m_port = quint16(value(QStringLiteral("port")).toUInt());
        return m_port;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // A phone order of two portions of dish 1 for the table; its id, or minus the HTTP status.
    qint64 phoneOrder(qint64 table)
    {
        m_process.write("token " + QByteArray::number(table) + '\n');
        const QByteArray token = value(QStringLiteral("token")).toUtf8();
        RawClient client(m_port);
        client.send(request("POST", "/api/order", { { "Content-Type", "application/json" } },
            "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\"" + token
                + "\",\"items\":[{\"menu_item_id\":1,\"quantity\":2}]}"));
        const HttpReply r = client.read();
        return r.status == 200
            ? QJsonDocument::fromJson(r.body).object().value("data").toObject().value("order_id").toInteger()
            : -r.status;
    }

private:
    // The value of the next line "<key>=<value>" on its output.
    QString value(const QString& key)
    {
        QDeadlineTimer deadline(kLimitMs);
        while (!deadline.hasExpired()) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(key + QLatin1Char('=')))
                    return line.mid(key.size() + 1);
            }
            m_process.waitForReadyRead(50);
        }
        return {};
    }

    QString m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

QStringList orderNoticeIds()
{
    QStringList out;
    for (const NotificationItem& item : NotificationService::instance().getByType(QStringLiteral("order")))
        out << item.id.section(QLatin1Char('_'), 1, 1);
    out.sort();
    return out;
}

// The 加菜 notices listed, oldest first.
QStringList addedNotices()
{
    QStringList out;
    for (const NotificationItem& item : NotificationService::instance().getByType(QStringLiteral("kitchen")))
        if (item.title == QStringLiteral("🍳 加菜"))
            out.prepend(item.message);
    return out;
}

int dings()
{
    int n = 0;
    for (const auto& p : SoundPlayer::plays())
        n += p.player == QLatin1String("ding") ? 1 : 0;
    return n;
}

// The cards on the kitchen display, over all its stations.
qsizetype cardCount(const KitchenPage& page)
{
    qsizetype n = 0;
    for (const auto& station : page.stations())
        n += station.second.size();
    return n;
}

template <typename T = QWidget> T* child(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

void signIn()
{
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
}

} // namespace

class TstMainStationRestart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void clientStationRidesOutARestart();
    void restartStormLeavesOneStream();
};

void TstMainStationRestart::initTestCase()
{
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
}

void TstMainStationRestart::init()
{
    NotificationService::instance().resetForTest();
    StationNotices::instance().resetForTest();
    SoundPlayer::clearRecord();
}

void TstMainStationRestart::cleanup()
{
    SSEService::instance().stop();
    SSEService::resetTimings();
    TablePage::setRetryMsForTest(0);
    KitchenPage::resetTimingsForTest();
    ApiServer::resetForTest();
    ApiClient::setTimeScaleForTests(1.0);
}

void TstMainStationRestart::clientStationRidesOutARestart()
{
    QTemporaryDir mainFolder;
    MainStation main(mainFolder.path());
    const quint16 port = main.start();
    QVERIFY(port > 0);

    shellfx::Station station(false, QStringLiteral("client"));
    Clock::reset(); // the main station's clock is the real one
    signIn();
    ApiClient::setServerUrl(main.url());
    ApiClient::setTimeScaleForTests(0.01);
    // Only the stream's return reloads the screens here: no retry or poll comes between.
    TablePage::setRetryMsForTest(600000);
    KitchenPage::setPollIntervalForTest(600000);
    // Retries come quickly; the test holds the one that would find the main station back
    // until the orders it must miss are taken.
    SSEService::setRetryDelayMs(200);
    SSEService::instance().listen(QUrl(main.url() + QStringLiteral("/api/events")));
    QTRY_VERIFY_WITH_TIMEOUT(SSEService::instance().isConnected(), kLimitMs);
    // The main station's newest order is learnt on the first connection.
    QTRY_VERIFY_WITH_TIMEOUT(!StationNotices::instance().isCatchingUp(), kLimitMs);

    auto app = std::make_unique<MyApp>(new HomePage);
    app->resize(1000, 700);
    app->show();
    auto* home = qobject_cast<HomePage*>(app->navigator()->top());
    QVERIFY(home);
    QTRY_VERIFY_WITH_TIMEOUT(!home->isLoading(), kLimitMs);
    auto tables = std::make_unique<TablePage>();
    tables->resize(1000, 700);
    tables->show();
    QTRY_VERIFY_WITH_TIMEOUT(tables->loadCount() > 0 && !tables->isLoading(), kLimitMs);
    auto kitchen = std::make_unique<KitchenPage>();
    kitchen->resize(1000, 700);
    kitchen->show();
    QTRY_VERIFY_WITH_TIMEOUT(!kitchen->isLoading() && !kitchen->loadRunning(), kLimitMs);
    QCOMPARE(child<QLabel>(home, "home_mode_text")->text(), QStringLiteral("已连接"));
    QCOMPARE(tables->tables().size(), 10);

    // An order while all is well: heard on the stream, it reaches the kitchen display.
    const qint64 first = main.phoneOrder(3);
    QVERIFY2(first > 0, qPrintable(QString::number(first)));
    QTRY_COMPARE_WITH_TIMEOUT(orderNoticeIds(), QStringList { QString::number(first) }, kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(cardCount(*kitchen), 1, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!kitchen->loadRunning(), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tables->refreshPending() && !tables->isLoading(), kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(home->figures().pendingKitchen, 1, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!home->isLoadRunning(), kLimitMs);

    // The main station goes down.
    main.stop();
    QTRY_COMPARE_WITH_TIMEOUT(
        child<QLabel>(home, "home_mode_text")->text(), QStringLiteral("主站连接已断开"), kLimitMs);
    QVERIFY(child<QWidget>(home, "home_mode")->property("lost").toBool());
    QVERIFY(child<QAbstractButton>(tables.get(), "table_refresh"));
    QTest::mouseClick(child<QAbstractButton>(tables.get(), "table_refresh"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!tables->loadError().isEmpty(), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tables->isLoading(), kLimitMs);
    auto* tableError = child<QLabel>(tables.get(), "table_load_error");
    QVERIFY(tableError->isVisible());
    QVERIFY2(tableError->text().startsWith(QStringLiteral("加载失败: ")), qPrintable(tableError->text()));
    QCOMPARE(tables->tables().size(), 10);
    QVERIFY(!child<QLabel>(tables.get(), "table_empty")->isVisible());
    QCOMPARE(child<QLabel>(tables.get(), "table_stat_all")->text(), QStringLiteral("10"));
    QVERIFY(tables->retryPending());

    QSignalSpy kitchenFailed(kitchen.get(), &KitchenPage::loadFailed);
    kitchen->refresh();
    QVERIFY(kitchenFailed.wait(kLimitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!kitchen->loadRunning(), kLimitMs);
    QCOMPARE(cardCount(*kitchen), 1);
    QVERIFY(child<QLabel>(kitchen.get(), "kitchen_load_error")->isVisible());
    QVERIFY(!child<QWidget>(kitchen.get(), "kitchen_empty"));
    QVERIFY(!child<QWidget>(kitchen.get(), "kitchen_pill_text"));

    // The home screen reloads on a notice; an unreachable main station leaves its figures as
    // they were rather than drawing zeros.
    const HomePage::Figures before = home->figures();
    QVERIFY(before.occupiedTables > 0);
    const int homeDone = home->loadsFinished();
    NotificationService::instance().notifyCallWaiter(7, QStringLiteral("7号桌"));
    QTRY_VERIFY_WITH_TIMEOUT(home->loadsFinished() > homeDone, kLimitMs);
    QCOMPARE(home->figures().pendingKitchen, before.pendingKitchen);
    QCOMPARE(home->figures().occupiedTables, before.occupiedTables);
    QCOMPARE(home->figures().freeTables, before.freeTables);

    // It comes back on the same port and takes an order before the client has reconnected.
    const int tableLoads = tables->loadCount();
    const int kitchenLoads = kitchen->loadsStarted();
    const int homeLoads = home->loadsStarted();
    QSignalSpy reconnected(&SSEService::instance(), &SSEService::reconnected);
    // The client's next attempt waits until released; none is under way from here on.
    SSEService::setReconnectHeldForTest(true);
    QTRY_VERIFY_WITH_TIMEOUT(SSEService::instance().reconnectHeld(), kLimitMs);
    QCOMPARE(main.start(port), port);
    const qint64 missed = main.phoneOrder(5);
    QVERIFY2(missed > 0, qPrintable(QString::number(missed)));
    // Phones add dishes before the client is back: to the order it knew, told at the catch-up
    // as one 加菜, and to the order it missed, which its new-order notice tells whole.
    QCOMPARE(main.phoneOrder(3), first);
    QCOMPARE(main.phoneOrder(5), missed);
    QVERIFY2(!SSEService::instance().isConnected(), "reconnected before the order: nothing was missed");
    const int dingsBefore = dings();

    // The catch-up's ding is not held back by the first order's, however soon it comes.
    NotificationService::instance().forgetAlertsForTest();
    SSEService::setReconnectHeldForTest(false);
    QVERIFY(reconnected.wait(kLimitMs));
    QTRY_COMPARE_WITH_TIMEOUT(
        child<QLabel>(home, "home_mode_text")->text(), QStringLiteral("已连接"), kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        orderNoticeIds(), (QStringList { QString::number(first), QString::number(missed) }), kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(tables->loadCount(), tableLoads + 1, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(tables->loadError().isEmpty(), kLimitMs);
    QVERIFY(!tableError->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(kitchen->loadsStarted(), kitchenLoads + 1, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(kitchen->loadError().isEmpty(), kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(cardCount(*kitchen), 2, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(home->loadsStarted() > homeLoads, kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(home->figures().pendingKitchen, 2, kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(addedNotices(), QStringList { QStringLiteral("3号桌 宫保鸡丁×2") }, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!StationNotices::instance().isCatchingUp(), kLimitMs);
    // A later order on the main station, heard on the stream after all of the above: what the
    // return would still bring comes before its notice. Its ding is not held back by theirs.
    NotificationService::instance().forgetAlertsForTest();
    const qint64 later = main.phoneOrder(7);
    QVERIFY2(later > 0, qPrintable(QString::number(later)));
    QStringList told { QString::number(first), QString::number(missed), QString::number(later) };
    told.sort();
    QTRY_COMPARE_WITH_TIMEOUT(orderNoticeIds(), told, kLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(cardCount(*kitchen), 3, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!kitchen->loadRunning(), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tables->refreshPending() && !tables->isLoading(), kLimitMs);
    // Then: one notice for the missed order and one for the dishes added to the known one,
    // one ding for the two (a burst dings at most once in 2 s), one load per screen; and the
    // same once more for the later order.
    QCOMPARE(addedNotices().size(), 1);
    QCOMPARE(dings(), dingsBefore + 2);
    QCOMPARE(tables->loadCount(), tableLoads + 2);
    QCOMPARE(kitchen->loadsStarted(), kitchenLoads + 2);
    QCOMPARE(reconnected.size(), 1);

    // Table 3 paid on the main station: this station's table and home screens, never
    // re-entered, see it free; no notice, no sound.
    const auto statusOf = [&tables](qint64 id) {
        for (const Record& t : tables->tables())
            if (t.value(QStringLiteral("id")).toLongLong() == id)
                return t.value(QStringLiteral("status")).toString();
        return QString();
    };
    QCOMPARE(statusOf(3), QStringLiteral("用餐中"));
    const int occupied = home->figures().occupiedTables;
    const qsizetype listed = NotificationService::instance().notifications().size();
    const int dingsPaid = dings();
    const auto paid = QCoro::waitFor(ApiClient::httpPut(QStringLiteral("/api/order/pay"),
        Record { { QStringLiteral("order_id"), first },
            { QStringLiteral("payment_method"), QStringLiteral("现金") } }));
    QCOMPARE(paid.value(QStringLiteral("code")).toInt(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(3), QStringLiteral("空闲"), kLimitMs);
    QCOMPARE(statusOf(5), QStringLiteral("用餐中"));
    QTRY_COMPARE_WITH_TIMEOUT(home->figures().occupiedTables, occupied - 1, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tables->isLoading() && !tables->refreshPending(), kLimitMs);
    QCOMPARE(NotificationService::instance().notifications().size(), listed);
    QCOMPARE(dings(), dingsPaid);
}

void TstMainStationRestart::restartStormLeavesOneStream()
{
    shellfx::Station station(true, QStringLiteral("client"));
    Clock::reset();
    QDir(station.dir.path()).mkpath(QStringLiteral("config"));
    DBHelper::startShift(1, QStringLiteral("管理员"));
    ApiServer::resetForTest();
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setPortForTest(0);
    ApiServer::setRateLimitForTest(0);
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    const quint16 port = ApiServer::boundPort();
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    ApiClient::setTimeScaleForTests(0.01);
    SSEService::setRetryDelayMs(50);
    // An order the station knows of before its stream starts.
    const qint64 known = DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", "SEEN1" }, { "table_name", "9号桌" }, { "total_amount", 12.0 },
            { "final_amount", 12.0 }, { "payment_status", "未支付" }, { "order_status", "进行中" },
            { "kitchen_status", "待制作" }, { "created_at", Clock::nowIso() } });
    const auto addLine = [known](const QString& dish, const QString& at) {
        DBHelper::insert(QStringLiteral("order_items"),
            { { "order_id", known }, { "dish_name", dish }, { "price", 6.0 }, { "quantity", 2 },
                { "subtotal", 12.0 }, { "created_at", at } });
    };
    addLine(QStringLiteral("米饭"), Clock::nowIso());
    SSEService::instance().listen(QUrl(QStringLiteral("http://127.0.0.1:%1/api/events").arg(port)));
    QTRY_COMPARE_WITH_TIMEOUT(ApiServer::eventClientCount(), 1, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(SSEService::instance().isConnected(), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!StationNotices::instance().isCatchingUp(), kLimitMs);
    const int catchUps = StationNotices::instance().catchUpsStarted();

    // An order the stream never told of: written while the stream is down, it is read back
    // after the first reconnection and never announced again.
    QSignalSpy down(&SSEService::instance(), &SSEService::connectionChanged);
    QSignalSpy reconnected(&SSEService::instance(), &SSEService::reconnected);
    for (int i = 0; i < 10; ++i) {
        ApiServer::resetForTest();
        ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
        ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
        ApiServer::setRateLimitForTest(0);
        ApiServer::setPortForTest(port);
        QTRY_VERIFY_WITH_TIMEOUT(SSEService::instance().isDown(), kLimitMs);
        // A dish added to the known order while the stream is down: one 加菜 for all the
        // reconnections that follow.
        if (i == 2)
            addLine(QStringLiteral("可乐"), Clock::toIso(Clock::now().addSecs(60)));
        if (i == 0)
            DBHelper::insert(QStringLiteral("orders"),
                { { "order_no", "MISSED1" }, { "table_name", "8号桌" }, { "total_amount", 30.0 },
                    { "final_amount", 30.0 }, { "payment_status", "未支付" }, { "order_status", "进行中" },
                    { "kitchen_status", "待制作" }, { "created_at", Clock::nowIso() } });
        QVERIFY(QCoro::waitFor(ApiServer::start()));
        QTRY_VERIFY_WITH_TIMEOUT(SSEService::instance().isConnected(), kLimitMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(reconnected.size(), 10, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!StationNotices::instance().isCatchingUp(), kLimitMs);
    // A waiter's call sent on the stream after all of that: what the restarts would still
    // bring (a notice told again, a second stream's copy) comes before it is heard.
    ApiServer::broadcastEvent(EventNames::CallWaiter,
        QVariantMap {
            { QStringLiteral("table_id"), 6 }, { QStringLiteral("table_name"), QStringLiteral("6号桌") } });
    QTRY_VERIFY_WITH_TIMEOUT(
        !NotificationService::instance().getByType(QStringLiteral("call")).isEmpty(), kLimitMs);
    QCOMPARE(NotificationService::instance().getByType(QStringLiteral("call")).size(), 1);
    QCOMPARE(ApiServer::eventClientCount(), 1);
    QCOMPARE(NotificationService::instance().getByType(QStringLiteral("order")).size(), 1);
    QCOMPARE(NotificationService::instance().getByType(QStringLiteral("order")).first().message,
        QStringLiteral("8号桌 | ¥30 | "));
    QCOMPARE(addedNotices(), QStringList { QStringLiteral("9号桌 可乐×2") });
    // The order and the added dishes are told at once: one ding for both.
    QCOMPARE(dings(), 1);
    QVERIFY(StationNotices::instance().catchUpsStarted() > catchUps);
    QVERIFY(StationNotices::instance().catchUpsStarted() <= catchUps + 10);
}

QTEST_MAIN(TstMainStationRestart)
#include "tst_main_station_restart.moc"
