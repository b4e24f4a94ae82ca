// The kitchen display on a client station against the real main station (server, database
// file and event stream on 127.0.0.1): a phone order shows as a card, a rush sent by another
// station is announced once, and "全部出餐" finishes the card's lines in the main station's file
// together, with one "item_done" for the card and one "已出餐" for the whole order.

#include "../server/server_fixture.h"
#include "../waits.h"
#include "app/kitchen/kitchen_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/kitchen/kitchen_service.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/platform/clock.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <qcorotimer.h>

namespace
{
// This station as a client of the main station at `base`, following its event stream.
void followMainStation(ServerFixture& f, const QString& base)
{
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(base);
    ApiClient::setAuthToken(QString::fromUtf8(f.token()));
    SSEService::setRetryDelayMs(200);
    SSEService::instance().listen(QUrl(base + QStringLiteral("/api/events")));
}

// A row that fails leaves the next one a station as it found it.
void leaveStation(std::unique_ptr<MyApp>& app)
{
    app.reset();
    SSEService::instance().stop();
    SSEService::resetTimings();
    KitchenPage::resetTimingsForTest();
    ApiClient::setMode(QStringLiteral("standalone"));
    ApiClient::setServerUrl({});
    DBHelper::closeDb();
}
} // namespace

class TstKitchenRoad : public QObject
{
    Q_OBJECT
private slots:
    void phoneOrderRushAndAllDone();
    void changesThroughTheMainStationShowAtTheNextReload_data();
    void changesThroughTheMainStationShowAtTheNextReload();
    void pressAnsweredAfterTheEventsReloadStillHolds_data();
    void pressAnsweredAfterTheEventsReloadStillHolds();
};

void TstKitchenRoad::phoneOrderRushAndAllDone()
{
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
    Speech::clearRecord();
    NotificationService::instance().resetForTest();
    KitchenPage::setPollIntervalForTest(60 * 1000); // only the event stream brings news here
    KitchenPage::setChimeGapForTest(20);

    ServerFixture f;
    DBHelper::init();
    DBHelper::startShift(1, QStringLiteral("管理员"));
    ApiServer::setRateLimitForTest(0);
    QVERIFY(f.start());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(f.port);

    // The watching station: client mode, following the main station's stream.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(base);
    ApiClient::setAuthToken(QString::fromUtf8(f.token()));
    SSEService::setRetryDelayMs(200);
    SSEService::instance().listen(QUrl(base + QStringLiteral("/api/events")));
    RawClient stream(f.port);
    stream.send(request("GET", "/api/events"));
    QTRY_COMPARE_WITH_TIMEOUT(ApiServer::eventClientCount(), 2, kSlowWaitMs);

    auto app = std::make_unique<MyApp>(new KitchenPage);
    app->resize(1280, 800);
    app->show();
    auto* page = qobject_cast<KitchenPage*>(app->navigator()->top());
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), kSlowWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!page->loadRunning(), kSlowWaitMs);

    // A phone at table 3 orders two hot dishes.
    const QByteArray token = QCoro::waitFor(ApiServer::generateTableToken(3)).toUtf8();
    const HttpReply posted = f.call(request("POST", "/api/order", { { "Content-Type", "application/json" } },
        "{\"table_id\":3,\"table_token\":\"" + token
            + "\",\"items\":[{\"menu_item_id\":1,\"quantity\":1},{\"menu_item_id\":4,\"quantity\":1}]}"));
    QCOMPARE(posted.status, 200);
    const qint64 orderId
        = QJsonDocument::fromJson(posted.body).object()["data"].toObject()["order_id"].toInteger();
    QVERIFY(orderId > 0);
    const QString cardName = QStringLiteral("kitchen_card_%1_热菜间").arg(orderId);
    auto view = [&](int tab) {
        return page->findChild<QScrollArea*>(QStringLiteral("kitchen_view_%1").arg(tab))->widget();
    };
    QTRY_VERIFY_WITH_TIMEOUT(view(0)->findChild<QWidget*>(cardName), kSlowWaitMs);

    // Another station rushes the first dish.
    const RecordList lines = DBHelper::getOrderItems(orderId);
    QCOMPARE(lines.size(), 2);
    const qint64 first = lines[0].value("id").toLongLong();
    const HttpReply rushed = f.call(request("PUT", "/api/order/item-urgent",
        { { "Content-Type", "application/json" }, { "Authorization", f.bearer() } },
        "{\"item_id\":" + QByteArray::number(first) + "}"));
    QCOMPARE(rushed.status, 200);
    const QString announcement = QStringLiteral("催菜提醒，3号桌，宫保鸡丁");
    QTRY_COMPARE_WITH_TIMEOUT(Speech::spoken().count(announcement), 1, kSlowWaitMs);

    // "全部出餐" on the hot kitchen's card.
    QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("kitchen_tab_1")), Qt::LeftButton);
    auto* allDone = view(1)->findChild<QAbstractButton*>(QStringLiteral("kitchen_all_done_%1").arg(orderId));
    QVERIFY(allDone);
    QTest::mouseClick(allDone, Qt::LeftButton);
    auto screenNotices = [&] {
        QStringList out;
        for (const auto& r : app->notices()->records())
            if (r.title.isEmpty())
                out << r.message;
        return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(
        screenNotices(), QStringList { QStringLiteral("3号桌 全部菜品已出餐，请上菜") }, kSlowWaitMs);
    for (const Record& line : DBHelper::getOrderItems(orderId))
        QCOMPARE(line.value("status").toString(), QStringLiteral("已出餐"));
    QTRY_VERIFY_WITH_TIMEOUT(!view(1)->findChild<QWidget*>(cardName), kSlowWaitMs);

    // The stream told every station once that the whole order is out, and the rush once.
    const QByteArray seen = stream.readRaw(1 << 20, 300);
    QCOMPARE(seen.count("\"kitchen_status\":\"" + QStringLiteral("已出餐").toUtf8() + "\""), 1);
    QCOMPARE(seen.count("event: item_urgent"), 1);
    // The card went out as one: every station hears of it once, naming its lines and no dish,
    // so none tells of its first dish alone.
    QCOMPARE(seen.count("event: item_done"), 1);
    QVERIFY2(seen.contains("\"dish_name\":\"\",\"item_ids\":["
                 + QByteArray::number(lines[0].value("id").toLongLong()) + ','
                 + QByteArray::number(lines[1].value("id").toLongLong()) + "]"),
        seen.constData());
    QTest::qWait(200);
    QCOMPARE(Speech::spoken().count(announcement), 1);
    // This station listed the served notice once for the order, with its table, not once per dish.
    int finished = 0;
    for (const NotificationItem& item : NotificationService::instance().getByType(QStringLiteral("kitchen")))
        finished += item.message == QStringLiteral("3号桌 全部菜品已出餐，请上菜") ? 1 : 0;
    QCOMPARE(finished, 1);

    app.reset();
    SSEService::instance().stop();
    SSEService::resetTimings();
    KitchenPage::resetTimingsForTest();
    ApiClient::setMode(QStringLiteral("standalone"));
    ApiClient::setServerUrl({});
    DBHelper::closeDb();
}

void TstKitchenRoad::changesThroughTheMainStationShowAtTheNextReload_data()
{
    QTest::addColumn<bool>("client"); // the board on a client station, else on the main station
    QTest::addColumn<QString>("change"); // made through the main station's route
    QTest::addColumn<bool>("nudged"); // a phone order of another table follows the change
    for (const bool client : { false, true }) {
        const char* board = client ? "client's board" : "main's board";
        for (const char* change : { "refund", "switch", "merge", "dish done" })
            QTest::addRow("%s, %s", board, change) << client << QString::fromLatin1(change) << true;
        // A table change is announced itself: the board reloads on it, no other event needed.
        for (const char* change : { "switch", "merge" })
            QTest::addRow("%s, %s alone", board, change) << client << QString::fromLatin1(change) << false;
    }
}

// A refund, a switch, a merge or a dish done at another station, each made through the main
// station's routes, shows on the board at its next reload after an event (here: a phone order of
// another table), with no whole read of the queue between them.
void TstKitchenRoad::changesThroughTheMainStationShowAtTheNextReload()
{
    QFETCH(bool, client);
    QFETCH(QString, change);
    QFETCH(bool, nudged);
    KitchenPage::setPollIntervalForTest(60 * 1000); // only events bring reloads here
    std::unique_ptr<MyApp> app;
    const auto reset = qScopeGuard([&] { leaveStation(app); });
    ServerFixture f;
    DBHelper::init();
    DBHelper::startShift(1, QStringLiteral("管理员"));
    ApiServer::setRateLimitForTest(0);
    QVERIFY(f.start());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(f.port);
    if (client) {
        followMainStation(f, base);
        QTRY_COMPARE_WITH_TIMEOUT(ApiServer::eventClientCount(), 1, kSlowWaitMs);
    }
    const auto phoneOrder = [&](int table) {
        const QByteArray token = QCoro::waitFor(ApiServer::generateTableToken(table)).toUtf8();
        const HttpReply posted = f.call(request("POST", "/api/order",
            { { "Content-Type", "application/json" } },
            "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\"" + token
                + "\",\"items\":[{\"menu_item_id\":1,\"quantity\":1},{\"menu_item_id\":4,\"quantity\":1}]}"));
        return QJsonDocument::fromJson(posted.body).object()["data"].toObject()["order_id"].toInteger();
    };
    const auto admin = [&](const char* verb, const char* path, const QByteArray& body) {
        return f
            .call(request(verb, path,
                { { "Content-Type", "application/json" }, { "Authorization", f.bearer() } }, body))
            .status;
    };

    app = std::make_unique<MyApp>(new KitchenPage);
    app->resize(1280, 800);
    app->show();
    auto* page = qobject_cast<KitchenPage*>(app->navigator()->top());
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), kSlowWaitMs);
    const auto onBoard
        = [&](qint64 orderId) { return !KitchenModel::tableNameOf(page->stations(), orderId).isEmpty(); };
    const qint64 third = phoneOrder(3);
    const qint64 fourth = phoneOrder(4);
    QVERIFY(third > 0 && fourth > 0);
    QTRY_VERIFY_WITH_TIMEOUT(onBoard(third) && onBoard(fourth), kSlowWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!page->loadRunning(), kSlowWaitMs);

    const auto wholeRead
        = [] { return KitchenModel::build(KitchenService::kitchenOrders(), Clock::now()).stations; };
    const quint64 before = KitchenModel::allStationsDigest(wholeRead());
    const qint64 first = DBHelper::getOrderItems(third).first().value("id").toLongLong();
    if (change == "refund")
        QCOMPARE(admin("POST", "/api/order/refund", "{\"item_id\":" + QByteArray::number(first) + "}"), 200);
    else if (change == "switch")
        QCOMPARE(admin("POST", "/api/table/switch", "{\"from_id\":3,\"to_id\":8}"), 200);
    else if (change == "merge")
        QCOMPARE(admin("POST", "/api/table/merge", "{\"main_table_id\":4,\"merged_ids\":[3]}"), 200);
    else
        QCOMPARE(admin("PUT", "/api/order/item-done",
                     "{\"item_id\":" + QByteArray::number(first)
                         + ",\"order_id\":" + QByteArray::number(third) + "}"),
            200);
    QVERIFY(KitchenModel::allStationsDigest(wholeRead()) != before); // the change shows on a whole read

    if (nudged) {
        const qint64 sixth = phoneOrder(6);
        QTRY_VERIFY_WITH_TIMEOUT(onBoard(sixth), kSlowWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(KitchenModel::allStationsDigest(page->stations()),
            KitchenModel::allStationsDigest(wholeRead()), kSlowWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!page->loadRunning(), kSlowWaitMs);
    const KitchenStationMap now = wholeRead();
    QCOMPARE(KitchenModel::allStationsCounts(page->stations()), KitchenModel::allStationsCounts(now));
    QCOMPARE(KitchenModel::allStationsDigest(page->stations()), KitchenModel::allStationsDigest(now));
    QCOMPARE(KitchenModel::tableNameOf(page->stations(), third), KitchenModel::tableNameOf(now, third));
}

void TstKitchenRoad::pressAnsweredAfterTheEventsReloadStillHolds_data()
{
    QTest::addColumn<QString>("press"); // all: 全部出餐 of the first card; dish: 出餐 of its first
                                        // dish; rush: 催菜 of the second card
    QTest::newRow("全部出餐") << "all";
    QTest::newRow("出餐 of a dish") << "dish";
    QTest::newRow("催菜") << "rush";
}

// On a client station the main station's event can reload the board before the press's own
// answer comes back: the card that left (or moved) must keep its cell from the press on, so a
// second tap at the same place lands on nothing. The main station's route here does the work
// and sends its events, then holds its answer until the board has reloaded on them.
void TstKitchenRoad::pressAnsweredAfterTheEventsReloadStillHolds()
{
    QFETCH(QString, press);
    KitchenPage::setPollIntervalForTest(60 * 1000); // only events bring reloads here
    KitchenPage::setHoldForTest(4000);
    std::unique_ptr<MyApp> app;
    const auto reset = qScopeGuard([&] { leaveStation(app); });
    ServerFixture f;
    DBHelper::init();
    DBHelper::startShift(1, QStringLiteral("管理员"));
    ApiServer::setRateLimitForTest(0);
    QVERIFY(f.start());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(f.port);
    followMainStation(f, base);
    QTRY_COMPARE_WITH_TIMEOUT(ApiServer::eventClientCount(), 1, kSlowWaitMs);

    int worked = 0; // presses the main station has done, their events sent
    bool answer = false; // the main station may answer them
    const auto held = [&](bool rush) {
        return [&worked, &answer, rush](ApiRequest request) -> QCoro::Task<ApiResponse> {
            const QJsonObject body = ApiServer::readObject(request);
            if (rush) {
                KitchenService::markItemUrgent(body.value("item_id").toInteger());
            } else if (body.contains("item_ids")) {
                QList<qint64> ids;
                for (const QJsonValue& v : body.value("item_ids").toArray())
                    ids << v.toInteger();
                KitchenService::markItemsDone(body.value("order_id").toInteger(), ids);
            } else {
                KitchenService::markItemDone(
                    body.value("item_id").toInteger(), body.value("order_id").toInteger());
            }
            ++worked;
            while (!answer)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return ApiServer::successResponse(QVariant(), QStringLiteral("ok"));
        };
    };
    ApiServer::setHandlerForTest("PUT", "/api/order/item-done", held(false));
    ApiServer::setHandlerForTest("PUT", "/api/order/item-urgent", held(true));

    QList<qint64> orders;
    for (int table : { 3, 4, 5 }) {
        const QByteArray token = QCoro::waitFor(ApiServer::generateTableToken(table)).toUtf8();
        const HttpReply posted = f.call(request("POST", "/api/order",
            { { "Content-Type", "application/json" } },
            "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\"" + token
                + "\",\"items\":[{\"menu_item_id\":1,\"quantity\":1},{\"menu_item_id\":4,\"quantity\":1}]}"));
        QCOMPARE(posted.status, 200);
        orders << QJsonDocument::fromJson(posted.body).object()["data"].toObject()["order_id"].toInteger();
    }
    app = std::make_unique<MyApp>(new KitchenPage);
    app->resize(1280, 800);
    app->show();
    auto* page = qobject_cast<KitchenPage*>(app->navigator()->top());
    QVERIFY(page);
    QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("kitchen_tab_1")), Qt::LeftButton);
    const auto hotCards = [&] {
        QList<KitchenOrder> out;
        for (const auto& entry : page->stations())
            if (entry.first == QStringLiteral("热菜间"))
                out = entry.second;
        return out;
    };
    QTRY_VERIFY_WITH_TIMEOUT(hotCards().size() == 3 && !page->loadRunning(), kSlowWaitMs);
    const KitchenOrder firstCard = hotCards()[0];
    const KitchenOrder secondCard = hotCards()[1];
    QCOMPARE(firstCard.items.size(), 2);
    const QString pressed = press == QLatin1String("all")
        ? QStringLiteral("kitchen_all_done_%1").arg(firstCard.orderId)
        : press == QLatin1String("dish") ? QStringLiteral("kitchen_done_%1").arg(firstCard.items[0].id)
                                         : QStringLiteral("kitchen_rush_card_%1").arg(secondCard.orderId);
    const QString slidesIn = press == QLatin1String("all")
        ? QStringLiteral("kitchen_all_done_%1").arg(secondCard.orderId)
        : press == QLatin1String("dish") ? QStringLiteral("kitchen_done_%1").arg(firstCard.items[1].id)
                                         : QStringLiteral("kitchen_rush_card_%1").arg(firstCard.orderId);
    QWidget* window = app.get();
    auto* target = page->findChild<QScrollArea*>(QStringLiteral("kitchen_view_1"))
                       ->widget()
                       ->findChild<QAbstractButton*>(pressed);
    QVERIFY(target && target->isEnabled());
    const QPoint at = target->mapTo(window, target->rect().center());
    auto under = [&] { return qobject_cast<QAbstractButton*>(window->childAt(at)); };
    auto tap = [&] { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at); };
    QCOMPARE(under(), target);

    // 催菜 sends each of the card's two lines.
    const int sent = press == QLatin1String("rush") ? 2 : 1;
    QSignalSpy applied(page, &KitchenPage::loadApplied);
    tap();
    QTRY_COMPARE_WITH_TIMEOUT(worked, sent, kSlowWaitMs);
    // The board reloads on the main station's events while the press still waits for its answer.
    const auto reloaded = [&] {
        const QList<KitchenOrder> now = hotCards();
        if (press == QLatin1String("all"))
            return now.size() == 2;
        if (press == QLatin1String("dish"))
            return now.size() == 3 && now[0].items.size() == 1;
        return now.size() == 3 && now[0].orderId == secondCard.orderId;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reloaded() && applied.size() >= 1 && !page->loadRunning(), kSlowWaitMs);
    QVERIFY(under());
    QCOMPARE(under()->objectName(), pressed);
    QVERIFY(!under()->isEnabled());
    tap();
    QTest::qWait(50);
    answer = true;
    QTRY_VERIFY_WITH_TIMEOUT(!page->loadRunning(), kSlowWaitMs);
    // Answered: still held where the finger was, then the board closes the gap.
    QVERIFY(under());
    QCOMPARE(under()->objectName(), pressed);
    QTRY_VERIFY_WITH_TIMEOUT(
        under() && under()->objectName() == slidesIn && under()->isEnabled(), kSlowWaitMs);
    // The second tap did nothing: one press reached the main station, the next card untouched.
    QCOMPARE(worked, sent);
    for (const KitchenItem& line : secondCard.items) {
        const Record row = DBHelper::queryOne(
            QStringLiteral("SELECT status, is_urgent FROM order_items WHERE id = ?"), { line.id });
        QCOMPARE(row.value("status").toString(), QStringLiteral("待制作"));
        QCOMPARE(row.value("is_urgent").toInt(), press == QLatin1String("rush") ? 1 : 0);
    }
}

QTEST_MAIN(TstKitchenRoad)
#include "tst_kitchen_road.moc"
