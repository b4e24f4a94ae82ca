// The station's notices for the events it announces itself: a serving station rings and lists
// its phone orders and waiter calls with no stream to itself, its home screen's figures follow,
// and a station that also listens to its own stream gives one notice per event.

#include "../server/server_fixture.h"
#include "../shell/shell_fixture.h"
#include "app/home/home_page.h"
#include "core/notify/event_names.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

namespace
{

int plays(const QString& player)
{
    int n = 0;
    for (const auto& p : SoundPlayer::plays())
        n += p.player == player ? 1 : 0;
    return n;
}

qsizetype noticesOf(const QString& type)
{
    return NotificationService::instance().getByType(type).size();
}

// A main station with its home screen open; the screen starts the station's server.
struct Serving {
    shellfx::Station station { true, QStringLiteral("server") };
    std::unique_ptr<MyApp> app;
    HomePage* page = nullptr;
    quint16 port = 0;

    Serving()
    {
        QDir(station.dir.path()).mkpath(QStringLiteral("config"));
        DBHelper::startShift(1, QStringLiteral("管理员"));
        ApiServer::setRateLimitForTest(0);
        Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
        Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
        Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
        app = std::make_unique<MyApp>(new HomePage);
        app->show();
        page = qobject_cast<HomePage*>(app->navigator()->top());
        QVERIFY(page);
        QTRY_VERIFY(page->isServerRunning());
        QTRY_VERIFY(!page->isLoading());
        port = ApiServer::boundPort();
    }
    HttpReply post(const QByteArray& path, const QByteArray& body) const
    {
        RawClient client(port);
        client.send(request("POST", path, { { "Content-Type", "application/json" } }, body));
        return client.read();
    }
    // A phone order of two portions of dish 1 for the table, with today's table token.
    qint64 phoneOrder(qint64 table) const
    {
        const QByteArray token = QCoro::waitFor(ApiServer::generateTableToken(table)).toUtf8();
        const HttpReply r = post("/api/order",
            "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\"" + token
                + "\",\"items\":[{\"menu_item_id\":1,\"quantity\":2}]}");
        return r.status == 200
            ? QJsonDocument::fromJson(r.body).object().value("data").toObject().value("order_id").toInteger()
            : -r.status;
    }
    qsizetype floatingCalls() const
    {
        qsizetype n = 0;
        for (const auto& r : app->notices()->records())
            n += r.kind == NoticeKind::Warning && r.message.endsWith(QStringLiteral("顾客呼叫服务员！")) ? 1
                                                                                                         : 0;
        return n;
    }
};

} // namespace

class TstStationNotices : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void servingStationHearsItsOwnEvents();
    void ownStreamGivesOneNoticePerEvent();
    void kitchenNewsIsKitchenKind_data();
    void kitchenNewsIsKitchenKind();
    void oneNoticePerOrderWhicheverRoadFirst_data();
    void oneNoticePerOrderWhicheverRoadFirst();
    void burstJoinsOneNotice_data();
    void burstJoinsOneNotice();
};

void TstStationNotices::initTestCase()
{
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
    StationNotices::instance().start();
    StationNotices::instance().start(); // a second start subscribes nothing more
}

void TstStationNotices::init()
{
    NotificationService::instance().resetForTest();
    SoundPlayer::clearRecord();
}

void TstStationNotices::cleanup()
{
    SSEService::instance().stop();
    SSEService::resetTimings();
    ApiServer::resetForTest();
}

void TstStationNotices::servingStationHearsItsOwnEvents()
{
    Serving s;
    QVERIFY(!SSEService::instance().isListening());
    const HomePage::Figures before = s.page->figures();

    const qint64 orderId = s.phoneOrder(3);
    QVERIFY2(orderId > 0, qPrintable(QString::number(orderId)));
    QTRY_COMPARE(noticesOf("order"), 1);
    const NotificationItem order = NotificationService::instance().getByType("order").first();
    QVERIFY2(order.id.startsWith(QStringLiteral("order_%1_").arg(orderId)), qPrintable(order.id));
    QVERIFY2(order.message.startsWith(QStringLiteral("3号桌 | ¥")), qPrintable(order.message));
    QCOMPARE(plays("ding"), 1);
    QTRY_COMPARE(s.page->figures().pendingKitchen, before.pendingKitchen + 1);

    QCOMPARE(s.post("/api/call-waiter", R"({"table_id":5})").status, 200);
    QTRY_COMPARE(noticesOf("call"), 1);
    QCOMPARE(NotificationService::instance().getByType("call").first().message,
        QStringLiteral("5号桌 顾客呼叫服务员！"));
    QTRY_COMPARE(s.floatingCalls(), 1);
    QTRY_COMPARE(plays("ring"), 3);
    QTRY_COMPARE(s.page->figures().pendingCalls, before.pendingCalls + 1);

    // All of it without a stream: the station never connected to itself.
    QCOMPARE(ApiServer::eventClientCount(), 0);
    QCOMPARE(noticesOf("order"), 1);
    QCOMPARE(plays("ding"), 1);
}

void TstStationNotices::ownStreamGivesOneNoticePerEvent()
{
    Serving s;
    QList<qint64> calledTables;
    QList<qint64> placedOrders;
    auto& events = StationEvents::instance();
    const QList<QMetaObject::Connection> conns {
        connect(&events, &StationEvents::waiterCalled, this, [&](qint64 table) { calledTables << table; }),
        connect(&events, &StationEvents::orderPlaced, this, [&](qint64 order) { placedOrders << order; }),
    };
    SSEService::setRetryDelayMs(200);
    SSEService::instance().listen(QUrl(QStringLiteral("http://127.0.0.1:%1/api/events").arg(s.port)));
    QTRY_COMPARE(ApiServer::eventClientCount(), 1);
    QTRY_VERIFY(SSEService::instance().isConnected());

    QCOMPARE(s.post("/api/call-waiter", R"({"table_id":5})").status, 200);
    const qint64 orderId = s.phoneOrder(3);
    QVERIFY(orderId > 0);
    // Another station's call after them: once it is heard, the echoes have come and gone.
    ApiServer::broadcastEvent(
        EventNames::CallWaiter, QVariantMap { { "table_id", 6 }, { "table_name", "6号桌" } });
    QTRY_COMPARE(calledTables, QList<qint64>({ 5, 6 }));
    QCOMPARE(placedOrders, QList<qint64> { orderId });
    QTRY_COMPARE(noticesOf("call"), 2);
    QCOMPARE(noticesOf("order"), 1);
    QCOMPARE(plays("ding"), 1);

    // Only one echo is swallowed per announcement: the same call sent again is heard.
    ApiServer::broadcastEvent(
        EventNames::CallWaiter, QVariantMap { { "table_id", 5 }, { "table_name", "5号桌" } });
    QTRY_COMPARE(calledTables, QList<qint64>({ 5, 6, 5 }));
    QTRY_COMPARE(noticesOf("call"), 3);
    for (const auto& c : conns)
        disconnect(c);
}

void TstStationNotices::kitchenNewsIsKitchenKind_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("served, the event names the table") << "served"
                                                       << "🍳 出餐提醒"
                                                       << "3号桌 全部菜品已出餐，请上菜";
    QTest::newRow("served, no such order") << "served elsewhere"
                                           << "🍳 出餐提醒"
                                           << "未知桌 全部菜品已出餐，请上菜";
    QTest::newRow("dishes added") << "added"
                                  << "🍳 加菜"
                                  << "3号桌 宫保鸡丁×2、米饭×1（少饭）";
}

void TstStationNotices::kitchenNewsIsKitchenKind()
{
    QFETCH(QString, event);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QWidget window;
    window.resize(600, 400);
    FloatingNoticeHost host(&window);
    NoticeHost::setHost(&host);
    auto& events = StationEvents::instance();
    if (event == "served") {
        events.announceKitchenChanged(
            7, QVariantMap { { "order_id", 7 }, { "table_name", "3号桌" }, { "kitchen_status", "已出餐" } });
    } else if (event == "served elsewhere") {
        // No table in the event: looked up by the order's id, which this station has not.
        events.announceKitchenChanged(7, QVariantMap { { "order_id", 7 }, { "kitchen_status", "已出餐" } });
    } else {
        const QVariantList items { QVariantMap {
                                       { "dish_name", "宫保鸡丁" }, { "quantity", 2 }, { "remark", "" } },
            QVariantMap { { "dish_name", "米饭" }, { "quantity", 1 }, { "remark", "少饭" } } };
        events.announceDishesAdded(7, 3,
            QVariantMap { { "order_id", 7 }, { "order_no", "N7" }, { "table_id", 3 },
                { "table_name", "3号桌" }, { "items", items } });
    }
    const auto kitchen = NotificationService::instance().getByType("kitchen");
    QCOMPARE(kitchen.size(), 1);
    QCOMPARE(kitchen.first().title, title);
    QCOMPARE(kitchen.first().message, message);
    QCOMPARE(plays("ding"), 1);
    // Drawn as the kitchen's news: the brand red with the restaurant icon, not as a failure.
    // (A notice queued by an earlier case may still land here: only this event's are counted.)
    const auto ofThisEvent = [&] {
        QList<NoticeKind> kinds;
        for (const auto& r : host.records())
            if (r.title == title)
                kinds << r.kind;
        return kinds;
    };
    QTRY_COMPARE(ofThisEvent().size(), 1);
    QCOMPARE(ofThisEvent().first(), NoticeKind::Kitchen);
    QCOMPARE(FloatingNoticeHost::colorFor(NoticeKind::Kitchen), QColor(0xC4, 0x1E, 0x3A));
    bool drawnWithIcon = false;
    for (QWidget* n : host.visibleNotices())
        drawnWithIcon = drawnWithIcon || n->findChild<QLabel*>("noticeIcon")->text() == QStringLiteral("🍳");
    QVERIFY(drawnWithIcon);
    NoticeHost::setHost(nullptr);
}

void TstStationNotices::oneNoticePerOrderWhicheverRoadFirst_data()
{
    QTest::addColumn<bool>("screenFirst");
    QTest::newRow("the screen's own notice first") << true;
    QTest::newRow("the stream first") << false;
}

// A client station's counter sale: its checkout lists the order, and the main station's stream
// brings the same order back.
void TstStationNotices::oneNoticePerOrderWhicheverRoadFirst()
{
    QFETCH(bool, screenFirst);
    const NewOrderNotice own { { "id", 42 }, { "order_no", "N42" }, { "table_name", "柜台" },
        { "total_amount", 18.0 }, { "items", QVariantList {} } };
    const QVariantMap streamed { { "order_id", 42 }, { "order_no", "N42" }, { "table_id", QVariant() },
        { "table_name", "柜台" }, { "total_amount", 18 }, { "items", QVariantList {} } };
    if (screenFirst)
        QVERIFY(NotificationService::instance().notifyNewOrder(own));
    QVERIFY(StationEvents::instance().emitFromStream(EventNames::NewOrder, streamed));
    if (!screenFirst)
        QVERIFY(!NotificationService::instance().notifyNewOrder(own));
    QCOMPARE(noticesOf("order"), 1);
    QCOMPARE(plays("ding"), screenFirst ? 0 : 1);
    // Another order is its own event.
    QVERIFY(StationEvents::instance().emitFromStream(EventNames::NewOrder,
        QVariantMap { { "order_id", 43 }, { "table_name", "2号桌" }, { "items", QVariantList {} } }));
    QCOMPARE(noticesOf("order"), 2);
}

QTEST_MAIN(TstStationNotices)
#include "tst_station_notices.moc"

void TstStationNotices::burstJoinsOneNotice_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("type"); // of the notification centre's items
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("player");
    QTest::addColumn<int>("sounds");
    QTest::newRow("dishes added") << "added" << 37 << "kitchen"
                                  << "🍳 加菜"
                                  << "ding" << 1;
    // More than the centre keeps: it holds the newest 100.
    QTest::newRow("waiter calls") << "call" << 150 << "call"
                                  << "🙋 呼叫服务员"
                                  << "ring" << 3;
}

// A burst of events of one kind: one notice on screen that counts them and names the latest
// table, every event listed in the notification centre (its newest 100), one sound.
void TstStationNotices::burstJoinsOneNotice()
{
    QFETCH(QString, event);
    QFETCH(int, count);
    QFETCH(QString, type);
    QFETCH(QString, title);
    QFETCH(QString, player);
    QFETCH(int, sounds);
    QWidget window;
    window.resize(600, 400);
    FloatingNoticeHost host(&window);
    NoticeHost::setHost(&host);
    window.show();
    auto& events = StationEvents::instance();
    const auto tableName = [](int i) { return QStringLiteral("%1号桌").arg(i + 1); };
    for (int i = 0; i < count; ++i) {
        if (event == "added") {
            const QVariantList items { QVariantMap {
                { "dish_name", "米饭" }, { "quantity", 1 }, { "remark", "" } } };
            events.announceDishesAdded(100 + i, i + 1,
                QVariantMap { { "order_id", 100 + i }, { "order_no", "N" }, { "table_id", i + 1 },
                    { "table_name", tableName(i) }, { "items", items } });
        } else {
            events.announceWaiterCalled(
                i + 1, QVariantMap { { "table_id", i + 1 }, { "table_name", tableName(i) } });
        }
    }
    const auto shownOfTitle = [&] {
        QList<QFrame*> shown;
        for (QFrame* n : host.visibleNotices())
            if (n->findChild<QLabel*>("noticeTitle")->text() == title)
                shown << n;
        return shown;
    };
    QTRY_COMPARE(FloatingNoticeHost::countOf(shownOfTitle().value(0)), count);
    QCOMPARE(shownOfTitle().size(), 1);
    QFrame* notice = shownOfTitle().first();
    QTRY_COMPARE(notice->findChild<QLabel*>("noticeCount")->text(), QStringLiteral("×%1").arg(count));
    QVERIFY(notice->findChild<QLabel*>("noticeCount")->isVisibleTo(notice));
    const QString latest = notice->findChild<QLabel*>("noticeMessage")->text();
    QVERIFY2(latest.startsWith(tableName(count - 1) + QLatin1Char(' ')), qPrintable(latest));
    // Each event was still told once to the host.
    qsizetype told = 0;
    for (const auto& r : host.records())
        told += r.title == title ? 1 : 0;
    QCOMPARE(told, qsizetype(count));

    const auto listed = NotificationService::instance().getByType(type);
    const int kept = qMin(count, int(NotificationService::MaxItems));
    QCOMPARE(listed.size(), kept);
    for (int k = 0; k < kept; ++k)
        QVERIFY2(listed[k].message.startsWith(tableName(count - 1 - k) + QLatin1Char(' ')),
            qPrintable(listed[k].message));
    // The burst sounds once (a call rings its three rings, 600 ms apart), not once per event:
    // its sound complete, however slowly a busy machine plays it, and no more after.
    QTRY_COMPARE_WITH_TIMEOUT(plays(player), sounds, 20000);
    QTest::qWait(2 * 600 + 100);
    QCOMPARE(plays(player), sounds);

    // A notice of another kind stands beside it, on its own.
    NoticeHost::show(QStringLiteral("其他"), QStringLiteral("另一条"), NoticeKind::Info, 5000);
    QCOMPARE(host.visibleNotices().size(), 2);
    QCOMPARE(FloatingNoticeHost::countOf(host.visibleNotices().first()), 1);
    NoticeHost::setHost(nullptr);
}
