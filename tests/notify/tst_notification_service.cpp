/*
 * Drives the notification service through its public calls and checks four results: the list it
 * keeps, the notices handed to a host, the signal to listeners and the spoken text. The list
 * changes during the call itself, while host notices and signals arrive through the event loop, so
 * cases read the list at once but wait before judging the rest. The service is a single shared
 * instance, so init() has to reset it, the preferences, the speech record and the clock before a
 * case runs. The clock moves only when a case advances it, which makes ids and time windows exact.
 */
#include "core/notify/notice_host.h"
#include "core/notify/notification_service.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/speech.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>

namespace
{

// Keeps the arguments as they arrive, so a case can check the count, order and text of floating
// notices.
class RecordingHost : public NoticeHost
{
public:
    // Read by position with std::get: 0 is the title, 1 the message, 2 the kind, 3 the duration in
    // milliseconds.
    QList<std::tuple<QString, QString, NoticeKind, int>> shown;
    void showNotice(const QString& title, const QString& message, NoticeKind kind, int ms) override
    {
        shown.append({ title, message, kind, ms });
    }
};

// The quantity stays a QVariant because its stored type decides how it prints: qint64 1 gives
// "×1", double 2.0 gives "×2.0".
QVariantMap line(const QString& name, const QVariant& quantity)
{
    return { { "dish_name", name }, { "quantity", quantity } };
}

} // namespace

// Qt Test calls the private slots itself, running init() and cleanup() around each data row too. A
// slot ending in _data supplies the rows for the slot of the same name.
class TstNotificationService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void keepsNewest100();
    void systemNoticesStayUntilRead();
    void systemNoticesOutliveRestartsUntilRead_data();
    void systemNoticesOutliveRestartsUntilRead();
    void orderMessage_data();
    void orderMessage();
    void kinds_data();
    void kinds();
    void oneNoticePerOrder();
    void oneServedNoticePerOrder();
    void longMessageElidedOnlyInNotice();
    void noHostStillLists();
    void listenersRunAfterTheCall();
    void readFlagsAndClear();
    void speechRetriesAndAnnounces();
    void sayFailureKeepsEngine();

private:
    NotificationService& svc() { return NotificationService::instance(); }
    RecordingHost m_host;
    // The directory lives as long as the test object, so cases share one store file and init() has
    // to empty it.
    QTemporaryDir m_prefsDir; // unread system notices are kept in the preferences
};

void TstNotificationService::init()
{
    Speech::useRecorder(true);
    Speech::clearRecord();
    // The path is set before the clear so that the clear works on the temporary store.
    Prefs::setStorePath(m_prefsDir.filePath("prefs.ini"));
    Prefs::clear();
    // Resetting the service does not remove kept notices from the preferences, so both this and
    // the clear above are needed for an empty start.
    svc().resetForTest();
    QTest::qWait(5); // notices still queued by the previous case
    // Emptying the record and registering the host come after the wait, so a leftover notice finds
    // no host and cannot count in the new case.
    m_host.shown.clear();
    NoticeHost::setHost(&m_host);
    // Item ids end in the clock's milliseconds. With a fixed time a case can work out the expected
    // id after the call.
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 0)));
}

void TstNotificationService::cleanup()
{
    // The service must not reach the recorder between cases, when late notices may still be
    // queued.
    NoticeHost::setHost(nullptr);
    Clock::reset();
}

void TstNotificationService::keepsNewest100()
{
    // One more than the limit: the list is newest first, so table 101 leads, table 1 has dropped
    // out and table 2 is last. The dropped item no longer counts as unread either.
    for (int i = 1; i <= 101; ++i) {
        svc().notifyKitchenDone(QString("桌%1").arg(i), "已出餐");
        Clock::advance(1);
    }
    const auto items = svc().notifications();
    QCOMPARE(items.size(), 100);
    QCOMPARE(items.first().message, QString("桌101 已出餐"));
    QCOMPARE(items.last().message, QString("桌2 已出餐"));
    QCOMPARE(svc().unreadCount(), 100);
    QCOMPARE(svc().getByType("kitchen").size(), 100);
    QVERIFY(svc().getByType("order").isEmpty());
}

// What a start did to the database file is listed without a notice of its own (the start shows
// one) and outlives the newest 100 until it is read.
void TstNotificationService::systemNoticesStayUntilRead()
{
    // 2 system and 101 kitchen notices make 103. The list still stops at 100, so the two unread
    // system ones take places from older kitchen ones, leaving 98 of those.
    svc().notifySystem("启动警告", "数据库文件升级: 已补建 表 call_records");
    svc().notifySystem("启动警告", "数据库文件只能以只读方式打开"); // at the same moment
    for (int i = 1; i <= 101; ++i) {
        svc().notifyKitchenDone(QString("桌%1").arg(i), "已出餐");
        Clock::advance(1);
    }
    auto items = svc().notifications();
    QCOMPARE(items.size(), 100);
    QCOMPARE(items.first().message, QString("桌101 已出餐"));
    const QList<NotificationItem> system = svc().getByType("system");
    QCOMPARE(system.size(), 2);
    QCOMPARE(system[0].message, QString("数据库文件只能以只读方式打开"));
    QCOMPARE(system[0].title, QString("启动警告"));
    // Both were added in the same millisecond, yet markRead() below must hit just one of them, so
    // their ids have to differ.
    QVERIFY(system[0].id != system[1].id);
    QVERIFY(!system[0].isRead && !system[1].isRead);
    // Queued notices reach the host only through the event loop. Without this turn the loop below
    // could pass merely because nothing had been delivered yet.
    QCoreApplication::processEvents();
    for (const auto& shown : m_host.shown)
        QVERIFY(std::get<0>(shown) != "启动警告");

    // Once read, it goes the way of the others.
    svc().markRead(system[1].id);
    // This puts the list over 100 again. The older system notice, system[1], is now read and gives
    // way, while the unread one stays.
    svc().notifyKitchenDone("桌102", "已出餐");
    QCOMPARE(svc().notifications().size(), 100);
    const QList<NotificationItem> left = svc().getByType("system");
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].id, system[0].id);
}

void TstNotificationService::systemNoticesOutliveRestartsUntilRead_data()
{
    QTest::addColumn<QString>("howRead"); // "one", "all" or "clear"
    QTest::newRow("read one by one") << "one";
    QTest::newRow("all marked read") << "all";
    QTest::newRow("list cleared") << "clear";
}

// Unread system notices are listed again after a restart, once each, however often a start
// repeats them; read (or cleared), they are gone from the next start on.
void TstNotificationService::systemNoticesOutliveRestartsUntilRead()
{
    QFETCH(QString, howRead);
    // The reset empties the list in memory and restoreKept() then fills it from the preferences,
    // in that order, as a new process would.
    const auto restart = [this] {
        svc().resetForTest();
        svc().restoreKept();
    };
    svc().notifySystem("启动警告", "数据库文件升级: 已补建 表 call_records");
    // Makes the first notice a second older than the clock at the restarts, so its time matches
    // below only if the stored time is restored, not the current one.
    Clock::advance(1000);
    svc().notifySystem("启动警告", "配置文件夹无法读取");
    // Kitchen notices are not kept: after a restart the list holds 2 items, not 3.
    svc().notifyKitchenDone("桌1", "已出餐");
    const QList<NotificationItem> before = svc().getByType("system");
    // The second round shows that the repeat made in the first one was not stored as an extra
    // notice.
    for (int start = 1; start <= 2; ++start) {
        restart();
        // The same title and text as an unread kept notice adds no item, and the listed one keeps
        // its id and time.
        svc().notifySystem("启动警告", "配置文件夹无法读取"); // each start warns of it again
        const QList<NotificationItem> after = svc().notifications();
        QCOMPARE(after.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(after[i].id, before[i].id);
            QCOMPARE(after[i].message, before[i].message);
            QCOMPARE(after[i].time, before[i].time);
            QVERIFY(!after[i].isRead);
        }
    }
    if (howRead == "one") {
        // Index 0 is the newer notice. Reading it must remove just that one from the store, so the
        // restart brings back before[1] alone.
        svc().markRead(before[0].id);
        restart();
        QCOMPARE(svc().notifications().size(), 1);
        QCOMPARE(svc().notifications()[0].id, before[1].id);
        svc().markRead(before[1].id);
    } else if (howRead == "all") {
        svc().markAllRead();
    } else {
        svc().clear();
    }
    // No start warning is repeated here, so anything listed could only have come from the
    // preferences.
    restart();
    QVERIFY(svc().notifications().isEmpty());
}

void TstNotificationService::orderMessage_data()
{
    QTest::addColumn<QVariantMap>("order");
    QTest::addColumn<QString>("message");
    // One int and one qint64 quantity: both integer types print without a decimal part.
    const QVariantList two { line("宫保鸡丁", 2), line("米饭", qint64(1)) };
    QTest::newRow("full") << QVariantMap { { "id", 5 }, { "table_name", "大厅1" }, { "total_amount", 56.0 },
        { "items", two } } << "大厅1 | ¥56 | 宫保鸡丁×2、米饭×1";
    // A half rounds up here, 12.5 to 13, and the separator before the dishes stays even when there
    // are none.
    QTest::newRow("no table is take-away") << QVariantMap { { "total_amount", 12.5 } } << "外卖 | ¥13 | ";
    QTest::newRow("null table is take-away") << QVariantMap { { "table_name", QVariant::fromValue(nullptr) },
        { "total_amount", 12.4 } } << "外卖 | ¥12 | ";
    // Only a missing or null name means take-away. A missing total counts as 0.
    QTest::newRow("empty table stays empty") << QVariantMap { { "table_name", "" } } << " | ¥0 | ";
    // Adding 0.5 and rounding down would give -2 here, so this row tells that method apart from
    // rounding away from zero.
    QTest::newRow("halves away from zero below 0")
        << QVariantMap { { "table_name", "A" }, { "total_amount", -2.5 } } << "A | ¥-3 | ";
    // Rounding -0.2 as a double gives negative zero, which could print as "-0".
    QTest::newRow("small negative is 0")
        << QVariantMap { { "table_name", "A" }, { "total_amount", -0.2 } } << "A | ¥0 | ";
    // Spaces around the number are ignored, and the parsed 99.5 then rounds like any other amount.
    QTest::newRow("numeric text") << QVariantMap { { "table_name", "A" }, { "total_amount", " 99.5 " } }
                                  << "A | ¥100 | ";
    QTest::newRow("other text") << QVariantMap { { "table_name", "A" }, { "total_amount", "abc" } }
                                << "A | ¥0 | ";
    // Converting NaN or infinity to an integer is undefined in C++, so such totals must become 0
    // before any conversion.
    QTest::newRow("NaN") << QVariantMap { { "table_name", "A" }, { "total_amount", std::nan("") } }
                         << "A | ¥0 | ";
    QTest::newRow("infinity") << QVariantMap { { "table_name", "A" },
        { "total_amount", std::numeric_limits<double>::infinity() } }
                              << "A | ¥0 | ";
    // The type decides, not the value: double 2.0 keeps its ".0" although it is whole, and qint64
    // 3 has none.
    QTest::newRow("decimal quantities keep their part") << QVariantMap { { "table_name", "柜台" },
        { "items", QVariantList { line("汤", 2.0), line("饼", 1.5), line("面", qint64(3)) } } }
                                                        << "柜台 | ¥0 | 汤×2.0、饼×1.5、面×3";
    // A single map in place of the list yields no dishes, even though the map itself would be a
    // valid entry.
    QTest::newRow("items not a list")
        << QVariantMap { { "table_name", "A" }, { "items", line("汤", 1) } } << "A | ¥0 | ";
    // Skipped elements leave no stray separator: of 3, "x" and the dish, just "汤×1" remains.
    QTest::newRow("elements that are not maps are skipped")
        << QVariantMap { { "table_name", "A" }, { "items", QVariantList { 3, "x", line("汤", 1) } } }
        << "A | ¥0 | 汤×1";
}

void TstNotificationService::orderMessage()
{
    QFETCH(QVariantMap, order);
    QFETCH(QString, message);
    svc().notifyNewOrder(order);
    const auto items = svc().notifications();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].message, message);
    QCOMPARE(items[0].type, QString("order"));
    QCOMPARE(items[0].title, QString("🔔 新订单"));
    // An order without an id leaves the middle empty, giving "order__" and the milliseconds.
    QCOMPARE(items[0].id, QString("order_%1_%2").arg(order.value("id").toString()).arg(Clock::nowMs()));
}

void TstNotificationService::kinds_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("idPrefix");
    QTest::addColumn<int>("kind"); // -1: no floating notice
    // A new order is listed but the service shows no floating notice for it.
    QTest::newRow("order") << "order"
                           << "🔔 新订单"
                           << "A1 | ¥10 | "
                           << "order_9_" << -1;
    QTest::newRow("call") << "call"
                          << "🙋 呼叫服务员"
                          << "A1 顾客呼叫服务员！"
                          << "call_12_" << int(NoticeKind::Warning);
    // The kitchen's good news is its own kind, never drawn as a failure.
    QTest::newRow("kitchen") << "kitchen"
                             << "🍳 出餐提醒"
                             << "A1 鱼已出餐，请上菜"
                             << "kitchen_" << int(NoticeKind::Kitchen);
    // "added" only selects the call in kinds(); the item's type is "kitchen". A remark follows the
    // quantity in full-width brackets, and an empty one adds no brackets.
    QTest::newRow("dishes added") << "added"
                                  << "🍳 加菜"
                                  << "A1 鱼×2（少辣）、饭×1"
                                  << "kitchen_" << int(NoticeKind::Kitchen);
}

void TstNotificationService::kinds()
{
    QFETCH(QString, type);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, idPrefix);
    QFETCH(int, kind);
    if (type == "order")
        svc().notifyNewOrder({ { "id", 9 }, { "table_name", "A1" }, { "total_amount", 10 } });
    else if (type == "call")
        svc().notifyCallWaiter(12, "A1");
    else if (type == "added")
        svc().notifyDishesAdded("A1",
            { QVariantMap { { "dish_name", "鱼" }, { "quantity", 2 }, { "remark", "少辣" } },
                QVariantMap { { "dish_name", "饭" }, { "quantity", 1 }, { "remark", "" } } });
    else
        svc().notifyKitchenDone("A1", "鱼已出餐，请上菜");
    // value(0) gives a default item when the list is empty, so the case fails on a comparison
    // instead of an out-of-range access.
    const auto item = svc().notifications().value(0);
    QCOMPARE(item.type, type == "added" ? QString("kitchen") : type);
    QCOMPARE(item.title, title);
    QCOMPARE(item.message, message);
    QCOMPARE(item.id, idPrefix + QString::number(Clock::nowMs()));
    QCOMPARE(item.time, Clock::now());
    QVERIFY(!item.isRead);
    // Delivery happens after the call, so the loop is turned before looking. For orders this gives
    // an unwanted notice its chance to appear.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (kind < 0) {
        QVERIFY(m_host.shown.isEmpty());
    } else {
        QCOMPARE(m_host.shown.size(), 1);
        const auto& [t, m, k, ms] = m_host.shown[0];
        QCOMPARE(t, title);
        QCOMPARE(m, message);
        QCOMPARE(int(k), kind);
        QCOMPARE(ms, 5000);
    }
}

void TstNotificationService::oneNoticePerOrder()
{
    // The return value tells whether the order was taken as new and listed.
    QVERIFY(svc().notifyNewOrder({ { "id", 7 }, { "table_name", "A1" } }));
    // The same order heard again, its id as the stream carries it: no second notice.
    QVERIFY(!svc().notifyNewOrder({ { "id", 7.0 }, { "table_name", "A1" } }));
    // A lower id than one already seen is still new: ids are remembered one by one, not compared
    // with the highest.
    QVERIFY(svc().notifyNewOrder({ { "id", 5 }, { "table_name", "A2" } }));
    // Clearing the list does not make an order new again.
    svc().clear();
    QVERIFY(!svc().notifyNewOrder({ { "id", 5 } }));
    QCOMPARE(svc().notifications().size(), 0);
    QVERIFY(svc().hasOrderNotice(7));
    // The highest id counts, not the latest heard: 7 came before 5 and is still the newest.
    QCOMPARE(svc().newestOrderId(), 7);
    // Without an id there is nothing to tell apart: each is listed.
    QVERIFY(svc().notifyNewOrder({ { "table_name", "A3" } }));
    QVERIFY(svc().notifyNewOrder({ { "table_name", "A3" } }));
    QCOMPARE(svc().notifications().size(), 2);
}

// The kitchen screen's own notice, the dish's event and the order's status all tell of one
// served order: listed each time, floating once per order within the window.
void TstNotificationService::oneServedNoticePerOrder()
{
    // The last argument is the order id. This first notice claims the window for order 7, so later
    // claims within it are refused.
    svc().notifyKitchenDone("A1", "红烧肉已出餐，请上菜", 7);
    QVERIFY(!svc().claimServedNotice(7)); // the home screen's notice of the same dish
    svc().notifyKitchenDone("出餐完成", "菜品已出餐，请上菜", 7);
    svc().notifyKitchenDone("A2", "米饭已出餐，请上菜", 8);
    QVERIFY(svc().claimServedNotice(0)); // no order known: never held back
    QVERIFY(svc().claimServedNotice(0));
    QCOMPARE(svc().notifications().size(), 3);
    QTRY_COMPARE(m_host.shown.size(), 2);
    // Reaching 2 does not prove that no third follows, so a late one gets time to arrive before
    // the count is checked again.
    QTest::qWait(20);
    QCOMPARE(m_host.shown.size(), 2);
    QCOMPARE(std::get<1>(m_host.shown[0]), "A1 红烧肉已出餐，请上菜");
    QCOMPARE(std::get<1>(m_host.shown[1]), "A2 米饭已出餐，请上菜");
    // A later dish of the same order has its own notice again.
    Clock::advance(NotificationService::ServedNoticeWindowMs + 1);
    // The clock is now 1 ms past the window, so order 7 can be claimed afresh.
    QVERIFY(svc().claimServedNotice(7));
}

void TstNotificationService::longMessageElidedOnlyInNotice()
{
    // 5 characters repeated 100 times plus "A1 " make 503, enough to pass the notice limit.
    const QString dish = QString("红烧狮子头").repeated(100);
    svc().notifyKitchenDone("A1", dish);
    QCOMPARE(svc().notifications()[0].message, "A1 " + dish);
    QTRY_COMPARE(m_host.shown.size(), 1);
    const QString shown = std::get<1>(m_host.shown[0]);
    // The limit includes the ellipsis, so the text itself keeps one character less.
    QCOMPARE(shown.size(), NotificationService::NoticeMaxChars);
    QVERIFY(shown.endsWith("…"));
    QVERIFY(("A1 " + dish).startsWith(shown.chopped(1)));
}

void TstNotificationService::noHostStillLists()
{
    NoticeHost::setHost(nullptr);
    svc().notifyCallWaiter(1, "A1");
    // The host goes between the add and the next frame: nothing is shown then either.
    NoticeHost::setHost(&m_host);
    svc().notifyCallWaiter(2, "A2");
    NoticeHost::setHost(nullptr);
    // Anything still queued gets time to be delivered, so an empty record means the notices were
    // dropped and not merely late.
    QTest::qWait(20);
    QVERIFY(m_host.shown.isEmpty());
    QCOMPARE(svc().notifications().size(), 2);
}

void TstNotificationService::listenersRunAfterTheCall()
{
    QList<int> seenCounts;
    QStringList seenIds;
    // Held by pointer so it can be destroyed midway. Declared after the lists the lambda refers
    // to, it is also destroyed before them if the case ends early.
    auto screen = std::make_unique<QObject>();
    connect(&svc(), &NotificationService::onNotification, screen.get(), [&](const NotificationItem& item) {
        seenIds << item.id;
        seenCounts << svc().unreadCount();
    });
    svc().notifyCallWaiter(3, "A3");
    QVERIFY(seenIds.isEmpty()); // not during the call
    QTRY_COMPARE(seenIds.size(), 1);
    QCOMPARE(seenIds[0], svc().notifications()[0].id);
    // The count was taken inside the listener, so a screen may query the service from its handler
    // and find the new item there.
    QCOMPARE(seenCounts[0], 1); // the item was already listed
    // A closed screen hears nothing more.
    screen.reset();
    // The connection uses the screen as its context object, so Qt dropped it when the screen was
    // destroyed.
    svc().notifyCallWaiter(4, "A4");
    QTest::qWait(20);
    QCOMPARE(seenIds.size(), 1);
}

void TstNotificationService::readFlagsAndClear()
{
    QSignalSpy spy(&svc(), &NotificationService::onNotification);
    svc().notifyCallWaiter(5, "A5");
    svc().notifyCallWaiter(5, "A5"); // same table, same millisecond: same id
    Clock::advance(1);
    svc().notifyKitchenDone("A6", "好了");
    // Two items share an id, but each still gives its own signal: ids are not used to merge calls.
    QTRY_COMPARE(spy.size(), 3);
    const auto items = svc().notifications();
    QCOMPARE(items[1].id, items[2].id);

    // An unknown id changes nothing.
    svc().markRead("no-such-id");
    QCOMPARE(svc().unreadCount(), 3);
    // With a shared id the first match from the top is marked, here index 1, and the older twin at
    // index 2 stays unread.
    svc().markRead(items[1].id);
    auto now = svc().notifications();
    QVERIFY(now[1].isRead);
    QVERIFY(!now[2].isRead); // only the newer of the two
    QCOMPARE(svc().unreadCount(), 2);
    svc().markAllRead();
    QCOMPARE(svc().unreadCount(), 0);
    // Marking all as read covers just the items listed at that moment; a later one starts unread.
    svc().notifyKitchenDone("A7", "好了");
    QCOMPARE(svc().unreadCount(), 1);
    QTRY_COMPARE(spy.size(), 4);
    svc().clear();
    QCOMPARE(svc().unreadCount(), 0);
    QVERIFY(svc().notifications().isEmpty());
    QTest::qWait(20);
    QCOMPARE(spy.size(), 4); // read flags and clearing emit nothing
}

void TstNotificationService::speechRetriesAndAnnounces()
{
    // Each start of the engine may start the speech daemon's process: a failed start is tried
    // again only after a while, however many announcements come meanwhile.
    Speech::setRecorderFailure("language", "no zh voice");
    // Each ignoreMessage() covers one message and fails the test if it never comes, so it also
    // proves that this start was tried and reported.
    QTest::ignoreMessage(QtInfoMsg, "TTS初始化失败: no zh voice");
    svc().speak("一");
    // The clock stands still, so all 20 calls fall within the waiting time and none creates the
    // engine again.
    for (int i = 0; i < 20; ++i)
        svc().announceNewOrder("大厅1");
    QCOMPARE(Speech::calls().count("create"), 1);
    // Exactly SpeechRetryMs is enough for another try; it need not be exceeded.
    Clock::advance(NotificationService::SpeechRetryMs);
    QTest::ignoreMessage(QtInfoMsg, "TTS初始化失败: no zh voice");
    svc().announceNewOrder("大厅1");
    // Texts announced while the engine is down are dropped, not saved up: the list of spoken texts
    // further down starts with the first one after success.
    QVERIFY(Speech::spoken().isEmpty());
    QCOMPARE(Speech::calls().count("create"), 2);

    Speech::setRecorderFailure({});
    Clock::advance(NotificationService::SpeechRetryMs);
    QTest::ignoreMessage(QtInfoMsg, "TTS初始化成功");
    // The call that brings the engine up also speaks its own text.
    svc().announceNewOrder("大厅1");
    svc().announceRushOrder("宫保鸡丁");
    svc().speak("催菜提醒，大厅2，汤，请优先制作");
    // The rush call got only a dish, so its text keeps both commas with nothing between them.
    QCOMPARE(Speech::spoken(),
        QStringList({ "新订单，大厅1", "催菜，，宫保鸡丁", "催菜提醒，大厅2，汤，请优先制作" }));
    const QStringList setUp { "create", "language zh-CN", "rate 0.5", "volume 1" };
    // Earlier failed starts left entries of their own, so the four steps are read from the last
    // "create" onwards.
    QCOMPARE(Speech::calls().mid(Speech::calls().lastIndexOf("create"), 4), setUp);
    QCOMPARE(Speech::calls().count("create"), 3); // set up once after success
}

void TstNotificationService::sayFailureKeepsEngine()
{
    svc().speak("一");
    // Set after the engine is up, so this failure hits a single utterance and not the start.
    Speech::setRecorderFailure("say", "device busy");
    QTest::ignoreMessage(QtInfoMsg, "TTS播报失败: device busy");
    svc().speak("二");
    Speech::setRecorderFailure({});
    // No time has passed since the failure: a failed utterance, unlike a failed start, brings no
    // waiting time. "二" itself is lost and not repeated.
    svc().speak("三");
    QCOMPARE(Speech::spoken(), QStringList({ "一", "三" }));
    QCOMPARE(Speech::calls().count("create"), 1);
}

// Supplies main() with an application object, which the queued deliveries and waits rely on. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstNotificationService)
#include "tst_notification_service.moc"
