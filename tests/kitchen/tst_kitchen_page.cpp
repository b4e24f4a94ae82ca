// The kitchen display offscreen over a real database file (and, for refusals and slow
// answers, the scripted main station): tabs and cards, waiting times, announcements of
// rushed dishes, one load at a time, the actions and their guards.

#include "../client/fake_main_station.h"
#include "../shell/shell_fixture.h"
#include "app/home/home_page.h"
#include "app/kitchen/kitchen_page.h"
#include "core/notify/event_names.h"
#include "core/notify/notification_service.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

using namespace shellfx;

namespace
{

QString nowText(qint64 agoSecs = 0)
{
    return Clock::toIso(Clock::now().addSecs(-agoSecs));
}

qint64 addOrder(const QString& table, qint64 agoSecs = 0)
{
    return DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", QStringLiteral("N-%1").arg(table) }, { "table_name", table },
            { "total_amount", 10.0 }, { "final_amount", 10.0 }, { "payment_status", "未支付" },
            { "order_status", "进行中" }, { "kitchen_status", "待制作" },
            { "created_at", nowText(agoSecs) } });
}

qint64 addLine(qint64 order, const QString& dish, const QString& station, int urgent = 0,
    const QString& remark = {}, double quantity = 1)
{
    return DBHelper::insert(QStringLiteral("order_items"),
        { { "order_id", order }, { "dish_name", dish }, { "price", 10.0 }, { "quantity", quantity },
            { "subtotal", 10.0 }, { "status", "待制作" }, { "kitchen_station", station },
            { "remark", remark }, { "is_urgent", urgent } });
}

QString lineStatus(qint64 id)
{
    return DBHelper::scalar(QStringLiteral("SELECT status FROM order_items WHERE id = ?"), { id }).toString();
}

int lineUrgent(qint64 id)
{
    return DBHelper::scalar(QStringLiteral("SELECT is_urgent FROM order_items WHERE id = ?"), { id }).toInt();
}

// Forty orders of one hot dish each, more than a screen holds; oldest first on the board, so
// the order made last is the board's last card.
QList<qint64> addLongQueue()
{
    QList<qint64> orders;
    for (int i = 0; i < 40; ++i) {
        orders << addOrder(QStringLiteral("%1号桌").arg(i + 1), 60 - i);
        addLine(orders.last(), QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    }
    return orders;
}

QVariantMap kitchenRecord(qint64 orderId, const QString& table, const QVariantList& lines)
{
    return { { "order_id", orderId }, { "order_no", "N1" }, { "table_name", table },
        { "kitchen_status", "待制作" }, { "final_amount", 10 }, { "created_at", nowText() },
        { "items", lines } };
}

QVariantMap kitchenLine(qint64 id, const QString& dish, int urgent = 0)
{
    return { { "id", id }, { "dish_name", dish }, { "quantity", 1 }, { "remark", "" }, { "spec_name", "" },
        { "status", "待制作" }, { "kitchen_station", "热菜间" }, { "skip_kitchen", 0 },
        { "is_urgent", urgent } };
}

// The window with the kitchen display as its first page.
struct Board {
    std::unique_ptr<MyApp> app;
    KitchenPage* page = nullptr;

    // With `homeBeneath`, opened over the home screen, as a station runs it.
    explicit Board(bool homeBeneath = false)
    {
        app = std::make_unique<MyApp>(homeBeneath ? static_cast<QWidget*>(new HomePage) : new KitchenPage);
        app->resize(1280, 800);
        app->show();
        if (homeBeneath)
            app->navigator()->open(new KitchenPage);
        page = qobject_cast<KitchenPage*>(app->navigator()->top());
        QVERIFY(page);
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QTRY_VERIFY(!page->isLoading());
        QTRY_VERIFY(!page->loadRunning());
    }
    QWidget* view(int tab) const
    {
        return page->findChild<QScrollArea*>(QStringLiteral("kitchen_view_%1").arg(tab))->widget();
    }
    void tab(int index)
    {
        QTest::mouseClick(
            page->findChild<QAbstractButton*>(QStringLiteral("kitchen_tab_%1").arg(index)), Qt::LeftButton);
    }
    // Cards of the tab shown, by object name.
    QStringList cards(int tabIndex)
    {
        tab(tabIndex);
        QStringList out;
        for (QWidget* w : view(tabIndex)->findChildren<QWidget*>())
            if (w->objectName().startsWith(QLatin1String("kitchen_card_")))
                out << w->objectName();
        out.sort();
        return out;
    }
    // A widget of the tab shown.
    template <typename T = QWidget> T* shown(const QString& name) const
    {
        auto* stack
            = qobject_cast<QStackedWidget*>(page->findChild<QScrollArea*>("kitchen_view_0")->parentWidget());
        return qobject_cast<QScrollArea*>(stack->currentWidget())->widget()->findChild<T*>(name);
    }
    void click(const QString& name)
    {
        auto* b = shown<QAbstractButton>(name);
        QVERIFY2(b, qPrintable(name));
        QVERIFY2(b->isEnabled(), qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void reload()
    {
        QSignalSpy applied(page, &KitchenPage::loadApplied);
        page->refresh();
        QTRY_VERIFY(applied.size() > 0);
        QTRY_VERIFY(!page->loadRunning());
    }
    // The screen's own notices (the notification service's carry a title).
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            if (r.title.isEmpty())
                out << r.message;
        return out;
    }
    QList<NoticeKind> kinds() const
    {
        QList<NoticeKind> out;
        for (const auto& r : app->notices()->records())
            if (r.title.isEmpty())
                out << r.kind;
        return out;
    }
};

// The long queue on the 热菜间 tab, its first card shown.
struct QueueBoard {
    QList<qint64> orders = addLongQueue();
    Board b;
    QScrollArea* scroll = nullptr;

    QueueBoard()
    {
        b.tab(1);
        scroll = b.page->findChild<QScrollArea*>(QStringLiteral("kitchen_view_1"));
        QTRY_VERIFY(card(orders.first()));
    }
    QWidget* card(qint64 order) const { return b.shown(QStringLiteral("kitchen_card_%1_热菜间").arg(order)); }
};

} // namespace

class TstKitchenPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        SoundPlayer::useRecorder(true);
        Speech::useRecorder(true);
    }
    void init()
    {
        SoundPlayer::clearRecord();
        Speech::clearRecord();
        NotificationService::instance().resetForTest();
        KitchenPage::resetTimingsForTest();
        KitchenPage::setChimeGapForTest(40);
    }

    void stationsTabsAndEmptyStates();
    void cardContent();
    void waitingTimeAdvancesWithThePoll();
    void reloadRebuildsOnlyChangedCards();
    void rushedLineAnnouncedOnce();
    void announcingDoesNotHoldBackTheQueue();
    void burstOfEventsLoadsOnce();
    void urgentEventChimesAndSpeaks();
    void markOneDone();
    void allDoneMarksOnlyThisCard();
    void servedNoticeWithHomeBeneath_data();
    void servedNoticeWithHomeBeneath();
    void rushCard();
    void secondTapDuringRequestSendsNothing();
    void secondTapAtTheSamePlaceLandsOnNothing_data();
    void secondTapAtTheSamePlaceLandsOnNothing();
    void refusalsShowTheMainStationsMessage_data();
    void refusalsShowTheMainStationsMessage();
    void badRecordKeepsTheCards();
    void unreachableAtOpenNeverShowsAnIdleKitchen();
    void dishesAddedReloadsTheBoard();
    void longQueueBuildsTheCardsInReach();
    void longCardBuildsTheLinesInReach();
    void focusedCardLeavingMovesTheViewSafely();
    // Last: it starts the station's notices, which stay subscribed for the rest of the run.
    void allDoneOfTheWholeOrderTellsOnce();
};

void TstKitchenPage::stationsTabsAndEmptyStates()
{
    Station st;
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    addLine(o, QStringLiteral("啤酒"), QStringLiteral("bar"));
    const qint64 soup = addOrder(QStringLiteral("5号桌"));
    addLine(soup, QStringLiteral("老鸭汤"), QStringLiteral("SOUP"));
    Board b;
    const QString hot = QStringLiteral("kitchen_card_%1_热菜间").arg(o);
    QCOMPARE(b.cards(1), QStringList { hot });
    QCOMPARE(b.cards(4), QStringList { QStringLiteral("kitchen_card_%1_酒水间").arg(o) });
    // "全部": the order's first station only, and the 汤品间 card that no tab of its own shows.
    QCOMPARE(b.cards(0), (QStringList { hot, QStringLiteral("kitchen_card_%1_汤品间").arg(soup) }));
    // A station without cards.
    QCOMPARE(b.cards(2), QStringList {});
    QCOMPARE(b.view(2)->findChild<QLabel*>("kitchen_empty_title")->text(),
        QStringLiteral("凉菜间 暂无待制作订单"));
    QCOMPARE(b.view(2)->findChild<QLabel*>("kitchen_pill_text")->text(), QStringLiteral("后厨待命  12:00"));

    // Everything out: the all-stations tab is empty too.
    DBHelper::updateKitchenStatus(o, QStringLiteral("已出餐"));
    DBHelper::updateKitchenStatus(soup, QStringLiteral("已出餐"));
    b.reload();
    QCOMPARE(b.cards(0), QStringList {});
    QCOMPARE(b.view(0)->findChild<QLabel*>("kitchen_empty_title")->text(), QStringLiteral("暂无待制作订单"));
}

void TstKitchenPage::cardContent()
{
    Station st;
    const qint64 o = addOrder(QStringLiteral("<b>8号桌</b>"));
    const qint64 rushed = addLine(
        o, QStringLiteral("<i>红烧肉</i>"), QStringLiteral("热菜间"), 1, QStringLiteral("<b>少辣</b>"), 1.5);
    const qint64 plain = addLine(o, QStringLiteral("米饭"), QStringLiteral("热菜间"), 0, {}, 2);
    Board b;
    b.tab(1);
    auto* card = b.shown(QStringLiteral("kitchen_card_%1_热菜间").arg(o));
    QVERIFY(card);
    QCOMPARE(card->property("urgent").toBool(), true);
    QCOMPARE(card->findChild<QLabel*>("kitchen_table_name")->textFormat(), Qt::PlainText);
    QCOMPARE(card->findChild<QLabel*>("kitchen_table_name")->text(), QStringLiteral("<b>8号桌</b>"));
    QCOMPARE(
        card->findChild<QLabel*>(QStringLiteral("kitchen_dish_%1").arg(rushed))->textFormat(), Qt::PlainText);
    QCOMPARE(card->findChild<QLabel*>(QStringLiteral("kitchen_qty_%1").arg(rushed))->text(),
        QStringLiteral("x1.5"));
    QCOMPARE(
        card->findChild<QLabel*>(QStringLiteral("kitchen_qty_%1").arg(plain))->text(), QStringLiteral("x2"));
    // The remark reads as typed: its markup is escaped inside the rich-text tooltip.
    QCOMPARE(card->findChild<QLabel*>(QStringLiteral("kitchen_remark_%1").arg(rushed))->toolTip(),
        QStringLiteral("<qt>&lt;b&gt;少辣&lt;/b&gt;</qt>"));
    QVERIFY(card->findChild<QLabel*>(QStringLiteral("kitchen_star_%1").arg(rushed)));
    QVERIFY(!card->findChild<QLabel*>(QStringLiteral("kitchen_star_%1").arg(plain)));
    // A rushed line has no rush control, and its card's "催菜" is off.
    QVERIFY(!card->findChild<QAbstractButton*>(QStringLiteral("kitchen_rush_%1").arg(rushed)));
    QCOMPARE(
        card->findChild<QAbstractButton*>(QStringLiteral("kitchen_rush_%1").arg(plain))->accessibleName(),
        QStringLiteral("米饭催菜"));
    QCOMPARE(
        card->findChild<QAbstractButton*>(QStringLiteral("kitchen_done_%1").arg(plain))->accessibleName(),
        QStringLiteral("米饭出餐"));
    QVERIFY(!card->findChild<QAbstractButton*>(QStringLiteral("kitchen_rush_card_%1").arg(o))->isEnabled());
    QVERIFY(card->findChild<QAbstractButton*>(QStringLiteral("kitchen_all_done_%1").arg(o))->isEnabled());
}

void TstKitchenPage::waitingTimeAdvancesWithThePoll()
{
    Station st;
    KitchenPage::setPollIntervalForTest(50);
    const qint64 o = addOrder(QStringLiteral("3号桌"), 15 * 60);
    const qint64 line = addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    Board b;
    auto chip = [&] { return b.shown<QLabel>(QStringLiteral("kitchen_elapsed_%1").arg(o)); };
    // Each line shows its own wait; a line read without its own time waits as long as its order.
    auto lineChip = [&] { return b.shown<QLabel>(QStringLiteral("kitchen_item_elapsed_%1").arg(line)); };
    QTRY_VERIFY(chip());
    QCOMPARE(chip()->text(), QStringLiteral("15分钟"));
    QVERIFY(lineChip());
    QCOMPARE(lineChip()->text(), QStringLiteral("15分钟"));
    QCOMPARE(chip()->property("timeColor").toString(), QColor::fromRgba(KitchenModel::kGreen).name());
    Clock::advance(60 * 1000);
    QTRY_COMPARE(chip()->text(), QStringLiteral("16分钟"));
    QCOMPARE(chip()->property("timeColor").toString(), QColor::fromRgba(KitchenModel::kOrange).name());
    Clock::advance(15 * 60 * 1000);
    QTRY_COMPARE(chip()->text(), QStringLiteral("31分钟"));
    QCOMPARE(chip()->property("timeColor").toString(), QColor::fromRgba(KitchenModel::kRed).name());
    QCOMPARE(lineChip()->text(), QStringLiteral("31分钟"));
    QCOMPARE(lineChip()->property("timeColor").toString(), QColor::fromRgba(KitchenModel::kRed).name());
    QTRY_COMPARE(b.page->clockText(), QStringLiteral("12:16"));
}

void TstKitchenPage::reloadRebuildsOnlyChangedCards()
{
    Station st;
    const qint64 kept = addOrder(QStringLiteral("3号桌"));
    addLine(kept, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    const qint64 changed = addOrder(QStringLiteral("5号桌"));
    const qint64 line = addLine(changed, QStringLiteral("鱼香肉丝"), QStringLiteral("热菜间"));
    const qint64 finished = addOrder(QStringLiteral("7号桌"));
    addLine(finished, QStringLiteral("麻婆豆腐"), QStringLiteral("热菜间"));
    Board b;
    auto card = [&](qint64 order) { return b.shown(QStringLiteral("kitchen_card_%1_热菜间").arg(order)); };
    QTRY_VERIFY(card(kept) && card(changed) && card(finished));
    const QPointer<QWidget> keptCard = card(kept);
    const QPointer<QWidget> changedCard = card(changed);

    DBHelper::exec(QStringLiteral("UPDATE order_items SET quantity = 3 WHERE id = ?"), { line });
    DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = '已取消' WHERE id = ?"), { finished });
    const qint64 added = addOrder(QStringLiteral("9号桌"));
    addLine(added, QStringLiteral("清炒时蔬"), QStringLiteral("热菜间"));
    Clock::advance(5 * 60 * 1000);
    b.reload();

    // The unchanged card is the same widget, its waiting time moved on in place.
    QCOMPARE(card(kept), keptCard.data());
    QCOMPARE(
        b.shown<QLabel>(QStringLiteral("kitchen_elapsed_%1").arg(kept))->text(), QStringLiteral("5分钟"));
    // The changed card shows its new quantity; the cancelled order's card is gone; the new one is there.
    QVERIFY(card(changed) && card(changed) != changedCard.data());
    QCOMPARE(card(changed)->findChild<QLabel*>(QStringLiteral("kitchen_qty_%1").arg(line))->text(),
        QStringLiteral("x3"));
    QVERIFY(!card(finished));
    QVERIFY(card(added));
    QCOMPARE(b.cards(0).size(), 3);
    // The cards stand where a screen opened afresh on the same queue puts them.
    auto onScreen = [](Board& board) {
        QList<std::pair<QPoint, QString>> at;
        for (QWidget* w : board.view(0)->findChildren<QWidget*>())
            if (w->objectName().startsWith(QLatin1String("kitchen_card_")))
                at.append({ w->mapTo(board.page, QPoint()), w->objectName() });
        std::sort(at.begin(), at.end(), [](const auto& l, const auto& r) {
            return std::pair(l.first.y(), l.first.x()) < std::pair(r.first.y(), r.first.x());
        });
        QStringList names;
        for (const auto& [point, name] : at)
            names << name;
        return names;
    };
    Board fresh;
    QTRY_COMPARE(fresh.cards(0).size(), 3);
    QTRY_COMPARE(onScreen(b), onScreen(fresh));
}

void TstKitchenPage::rushedLineAnnouncedOnce()
{
    Station st;
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    const qint64 early = addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"), 1);
    const qint64 later = addLine(o, QStringLiteral("水饺"), QStringLiteral("面点间"));
    Board b;
    // Rushed before the screen opened: taken in silently.
    QTest::qWait(150);
    QCOMPARE(SoundPlayer::plays().size(), 0);
    QCOMPARE(Speech::spoken(), QStringList {});

    QSignalSpy announced(b.page, &KitchenPage::announced);
    DBHelper::markOrderItemUrgent(later);
    b.reload();
    QVERIFY(announced.wait(20000));
    QCOMPARE(announced.first().first().toLongLong(), later);
    const QList<SoundPlayer::Play> plays = SoundPlayer::plays();
    QCOMPARE(plays.size(), 3);
    for (const SoundPlayer::Play& p : plays) {
        QCOMPARE(p.asset, QStringLiteral("sounds/ding.wav"));
        QCOMPARE(p.volume, 1.0);
    }
    QVERIFY(plays[1].atMs - plays[0].atMs >= 35);
    QVERIFY(plays[2].atMs - plays[1].atMs >= 35);
    QCOMPARE(Speech::spoken(), QStringList { QStringLiteral("催菜提醒，3号桌，水饺") });

    // Later loads, and the same line done and rushed anew, announce nothing more.
    b.reload();
    DBHelper::markItemDone(later, o);
    b.reload();
    DBHelper::exec(QStringLiteral("UPDATE order_items SET status = '待制作' WHERE id = ?"), { later });
    DBHelper::markOrderItemUrgent(later);
    b.reload();
    QTest::qWait(200);
    QCOMPARE(SoundPlayer::plays().size(), 3);
    QCOMPARE(Speech::spoken().size(), 1);
    QCOMPARE(announced.size(), 1);
    Q_UNUSED(early);
}

void TstKitchenPage::announcingDoesNotHoldBackTheQueue()
{
    Station st;
    KitchenPage::setChimeGapForTest(60 * 1000); // an announcement that lasts two minutes
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    const qint64 line = addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    Board b;
    DBHelper::markOrderItemUrgent(line);
    b.reload();
    QCOMPARE(SoundPlayer::plays().size(), 1); // the announcement is under way
    // A phone order arrives meanwhile: the next load shows it at once.
    const qint64 phone = addOrder(QStringLiteral("9号桌"));
    addLine(phone, QStringLiteral("米饭"), QStringLiteral("热菜间"));
    b.reload();
    QVERIFY(b.cards(0).contains(QStringLiteral("kitchen_card_%1_热菜间").arg(phone)));
    QCOMPARE(SoundPlayer::plays().size(), 1);
}

// Five orders read from the stream at once, and an event the board does not handle: one load,
// counted once nothing waits any more.
void TstKitchenPage::burstOfEventsLoadsOnce()
{
    Station st;
    Board b;
    const int before = b.page->loadsStarted();
    for (int i = 0; i < 5; ++i)
        StationEvents::instance().emitFromStream(EventNames::NewOrder, {});
    StationEvents::instance().emitFromStream(EventNames::CallWaiter, {});
    QVERIFY(b.page->reloadPending()); // the debounce, not a load per event
    QCOMPARE(b.page->loadsStarted(), before);
    QTRY_VERIFY_WITH_TIMEOUT(
        b.page->loadsStarted() > before && !b.page->reloadPending() && !b.page->loadRunning(), 20000);
    QCOMPARE(b.page->loadsStarted(), before + 1);
}

void TstKitchenPage::urgentEventChimesAndSpeaks()
{
    Station st;
    Board b;
    const int before = b.page->loadsStarted();
    StationEvents::instance().emitFromStream(EventNames::ItemUrgent, { { "item_id", 1 } });
    QCOMPARE(SoundPlayer::plays().size(), 1);
    QCOMPARE(Speech::spoken(), QStringList { QStringLiteral("催菜提醒，请优先制作") });
    QTRY_COMPARE(b.page->loadsStarted(), before + 1);

    // A second one within the gap of a burst reloads, but neither chimes nor speaks again.
    StationEvents::instance().emitFromStream(EventNames::ItemUrgent, { { "item_id", 2 } });
    QCOMPARE(SoundPlayer::plays().size(), 1);
    QCOMPARE(Speech::spoken().size(), 1);
    QTRY_COMPARE(b.page->loadsStarted(), before + 2);

    // Without an audio output the chime fails quietly and the rest goes on.
    NotificationService::instance().resetForTest();
    SoundPlayer::setRecorderFailure(true);
    StationEvents::instance().emitFromStream(EventNames::ItemUrgent, {});
    SoundPlayer::setRecorderFailure(false);
    QCOMPARE(Speech::spoken().size(), 2);
    QTRY_COMPARE(b.page->loadsStarted(), before + 3);
}

void TstKitchenPage::markOneDone()
{
    Station st;
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    const qint64 a = addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    addLine(o, QStringLiteral("米饭"), QStringLiteral("热菜间"));
    Board b;
    b.tab(1);
    QSignalSpy applied(b.page, &KitchenPage::loadApplied);
    b.click(QStringLiteral("kitchen_done_%1").arg(a));
    QCOMPARE(lineStatus(a), QStringLiteral("已出餐"));
    QTRY_VERIFY(applied.size() > 0);
    // The served row leaves once its moment in place is over.
    QTRY_VERIFY_WITH_TIMEOUT(!b.shown(QStringLiteral("kitchen_item_%1").arg(a)), 20000);
    QCOMPARE(b.notices().last(), QStringLiteral("宫保鸡丁 已出餐"));
    const NotificationItem kitchen = NotificationService::instance().getByType("kitchen").first();
    QCOMPARE(kitchen.message, QStringLiteral("3号桌 宫保鸡丁已出餐，请上菜"));
}

void TstKitchenPage::allDoneMarksOnlyThisCard()
{
    Station st;
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    const qint64 a = addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    const qint64 c = addLine(o, QStringLiteral("红烧肉"), QStringLiteral("热菜间"));
    const qint64 drink = addLine(o, QStringLiteral("啤酒"), QStringLiteral("酒水间"));
    Board b;
    b.tab(1);
    b.click(QStringLiteral("kitchen_all_done_%1").arg(o));
    QTRY_COMPARE(b.notices().value(0), QStringLiteral("3号桌 全部菜品已出餐，请上菜"));
    QCOMPARE(lineStatus(a), QStringLiteral("已出餐"));
    QCOMPARE(lineStatus(c), QStringLiteral("已出餐"));
    QCOMPARE(lineStatus(drink), QStringLiteral("待制作"));
    QCOMPARE(NotificationService::instance().getByType("kitchen").first().message,
        QStringLiteral("3号桌 全部菜品已出餐，请上菜"));
    QTRY_COMPARE(b.cards(1), QStringList {});
    QCOMPARE(b.cards(4), QStringList { QStringLiteral("kitchen_card_%1_酒水间").arg(o) });
}

void TstKitchenPage::servedNoticeWithHomeBeneath_data()
{
    QTest::addColumn<bool>("wholeCard"); // 全部出餐, else 出餐 of the card's first dish
    QTest::addColumn<QString>("served");
    QTest::newRow("全部出餐") << true << QStringLiteral("3号桌 全部菜品已出餐，请上菜");
    QTest::newRow("出餐 of one dish") << false << QStringLiteral("3号桌 宫保鸡丁 已出餐，请上菜");
}

// The home screen beneath the board hears the dishes go out as every other station does: the
// floating served notice names the dish of a single 出餐, and the whole card for 全部出餐 (never
// the card's first dish alone), once.
void TstKitchenPage::servedNoticeWithHomeBeneath()
{
    QFETCH(bool, wholeCard);
    QFETCH(QString, served);
    Station st;
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("后厨"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    const qint64 a = addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    const qint64 c = addLine(o, QStringLiteral("红烧肉"), QStringLiteral("热菜间"));
    Board b(true);
    b.tab(1);
    b.click(
        wholeCard ? QStringLiteral("kitchen_all_done_%1").arg(o) : QStringLiteral("kitchen_done_%1").arg(a));
    auto servedNotices = [&] {
        QStringList out;
        for (const auto& r : b.app->notices()->records())
            if (r.message.contains(QStringLiteral("请上菜")))
                out << r.message;
        return out;
    };
    QTRY_VERIFY(!servedNotices().isEmpty());
    QTest::qWait(100); // a second notice would have come by now
    QCOMPARE(servedNotices(), QStringList { served });
    QCOMPARE(lineStatus(a), QStringLiteral("已出餐"));
    QCOMPARE(lineStatus(c), wholeCard ? QStringLiteral("已出餐") : QStringLiteral("待制作"));
    b.app.reset();
    ApiServer::resetForTest(); // the home screen started the station's server
}

// The order's last dishes out: its kitchen event and the screen tell the same news, which
// floats once and is listed once, with the table.
void TstKitchenPage::allDoneOfTheWholeOrderTellsOnce()
{
    Station st;
    StationNotices::instance().start();
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    addLine(o, QStringLiteral("红烧肉"), QStringLiteral("热菜间"));
    Board b;
    b.tab(1);
    const qsizetype before = b.app->notices()->records().size();
    b.click(QStringLiteral("kitchen_all_done_%1").arg(o));
    QTRY_VERIFY(b.app->notices()->records().size() > before);
    QCoreApplication::processEvents(); // a second notice would have been queued by now
    QCoreApplication::processEvents();
    const auto records = b.app->notices()->records().mid(before);
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.first().message.contains(QStringLiteral("3号桌")), qPrintable(records.first().message));
    const auto kitchen = NotificationService::instance().getByType("kitchen");
    QCOMPARE(kitchen.size(), 1);
    QCOMPARE(kitchen.first().message, QStringLiteral("3号桌 全部菜品已出餐，请上菜"));
}

void TstKitchenPage::rushCard()
{
    Station st;
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    const qint64 a = addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    const qint64 c = addLine(o, QStringLiteral("红烧肉"), QStringLiteral("热菜间"));
    const qint64 cooking = addLine(o, QStringLiteral("米饭"), QStringLiteral("热菜间"));
    DBHelper::exec(QStringLiteral("UPDATE order_items SET status = '制作中' WHERE id = ?"), { cooking });
    Board b;
    b.tab(1);
    b.click(QStringLiteral("kitchen_rush_card_%1").arg(o));
    QTRY_COMPARE(b.notices().size(), 2);
    QCOMPARE(
        b.notices(), (QStringList { QStringLiteral("已催菜: 宫保鸡丁"), QStringLiteral("已催菜: 红烧肉") }));
    QCOMPARE(b.kinds(), (QList<NoticeKind> { NoticeKind::Error, NoticeKind::Error }));
    auto urgent = [](qint64 id) {
        return DBHelper::scalar(QStringLiteral("SELECT is_urgent FROM order_items WHERE id = ?"), { id })
            .toInt();
    };
    QCOMPARE(urgent(a), 1);
    QCOMPARE(urgent(c), 1);
    QCOMPARE(urgent(cooking), 0); // lines in progress are not rushed by the card's button
    // The next load shows the card urgent, its "催菜" off; the rushes it made are announced.
    QTRY_VERIFY(b.shown<QAbstractButton>(QStringLiteral("kitchen_rush_card_%1").arg(o))
        && !b.shown<QAbstractButton>(QStringLiteral("kitchen_rush_card_%1").arg(o))->isEnabled());
    QTRY_COMPARE(Speech::spoken().filter(QStringLiteral("催菜提醒，3号桌")).size(), 2);
}

void TstKitchenPage::secondTapDuringRequestSendsNothing()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    main.on("GET", "/api/order/kitchen",
        FakeResponse::ok(QVariantList {
            kitchenRecord(7, "3号桌", { kitchenLine(71, "宫保鸡丁"), kitchenLine(72, "米饭") }) }));
    FakeResponse slow = FakeResponse::ok();
    slow.delayMs = 400;
    main.on("PUT", "/api/order/item-done", slow);
    main.on("PUT", "/api/order/item-urgent", slow);
    Board b;
    b.tab(1);
    for (const QString& name : { QStringLiteral("kitchen_done_71"), QStringLiteral("kitchen_all_done_7"),
             QStringLiteral("kitchen_rush_card_7") }) {
        main.clearRecords();
        b.click(name);
        auto* button = b.shown<QAbstractButton>(name);
        QVERIFY(!button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton); // ignored while disabled
        // A poll meanwhile rebuilds the card: the control stays off.
        b.page->refresh();
        QTRY_VERIFY(!b.page->loadRunning());
        QVERIFY(!b.shown<QAbstractButton>(name)->isEnabled());
        // Enabled again once answered and, for a press that served or rushed, its card's moment
        // in place is over (the scripted queue still lists the lines).
        QTRY_VERIFY_WITH_TIMEOUT(b.shown<QAbstractButton>(name)->isEnabled(), 20000);
        const int writes
            = main.count("PUT", "/api/order/item-done") + main.count("PUT", "/api/order/item-urgent");
        // The card's rush sends each line; its 全部出餐 sends the lines together.
        QCOMPARE(writes, name == QLatin1String("kitchen_rush_card_7") ? 2 : 1);
    }
}

void TstKitchenPage::secondTapAtTheSamePlaceLandsOnNothing_data()
{
    QTest::addColumn<QString>("press"); // all: 全部出餐 of the first card; dish: 出餐 of its first
                                        // dish; rush: 催菜 of the second card
    QTest::addColumn<QString>("reload"); // what reloads the board between the taps
    QTest::newRow("全部出餐, its own reload") << "all"
                                              << "own";
    QTest::newRow("全部出餐, an event") << "all"
                                        << "event";
    QTest::newRow("全部出餐, the poll") << "all"
                                        << "poll";
    QTest::newRow("出餐 of a dish, an event") << "dish"
                                              << "event";
    QTest::newRow("催菜, an event") << "rush"
                                    << "event";
}

// Two taps at one place of the screen, as a hurried finger gives them. The first serves (or
// rushes) what is under it; the card or row that leaves stays in its cell, served, while loads
// come in, so the second tap lands on nothing; then the board closes the gap.
void TstKitchenPage::secondTapAtTheSamePlaceLandsOnNothing()
{
    QFETCH(QString, press);
    QFETCH(QString, reload);
    Station st;
    // Longer than the steps between the taps take on a loaded machine; the gap still closes.
    KitchenPage::setHoldForTest(4000);
    if (reload == QLatin1String("poll"))
        KitchenPage::setPollIntervalForTest(100);
    QList<qint64> orders;
    QList<std::pair<qint64, qint64>> lines; // per order: its first and second dish
    for (int i = 0; i < 3; ++i) {
        orders << addOrder(QStringLiteral("%1号桌").arg(i + 1), 300 - 60 * i); // oldest first
        lines.append({ addLine(orders.last(), QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间")),
            addLine(orders.last(), QStringLiteral("米饭"), QStringLiteral("热菜间")) });
    }
    Board b;
    b.tab(1);
    QWidget* window = b.app.get();
    // What the first tap presses, and what would slide under the finger after it.
    const QString pressed = press == QLatin1String("all")
        ? QStringLiteral("kitchen_all_done_%1").arg(orders[0])
        : press == QLatin1String("dish") ? QStringLiteral("kitchen_done_%1").arg(lines[0].first)
                                         : QStringLiteral("kitchen_rush_card_%1").arg(orders[1]);
    const QString slidesIn = press == QLatin1String("all")
        ? QStringLiteral("kitchen_all_done_%1").arg(orders[1])
        : press == QLatin1String("dish") ? QStringLiteral("kitchen_done_%1").arg(lines[0].second)
                                         : QStringLiteral("kitchen_rush_card_%1").arg(orders[0]);
    auto* target = b.shown<QAbstractButton>(pressed);
    QVERIFY(target && target->isEnabled());
    const QPoint at = target->mapTo(window, target->rect().center());
    auto under = [&] { return qobject_cast<QAbstractButton*>(window->childAt(at)); };
    auto tap = [&] { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at); };
    QCOMPARE(under(), target);

    QSignalSpy applied(b.page, &KitchenPage::loadApplied);
    tap();
    if (press == QLatin1String("rush"))
        QTRY_COMPARE(lineUrgent(lines[1].first), 1);
    else
        QTRY_COMPARE(lineStatus(lines[0].first), QStringLiteral("已出餐"));
    QTRY_VERIFY(applied.size() >= 1 && !b.page->loadRunning());
    if (reload == QLatin1String("event")) {
        const qsizetype before = applied.size();
        StationEvents::instance().emitFromStream(
            EventNames::KitchenUpdate, { { "order_id", orders[0] }, { "kitchen_status", "制作中" } });
        QTRY_VERIFY(applied.size() > before && !b.page->loadRunning());
    } else if (reload == QLatin1String("poll")) {
        QTRY_VERIFY(applied.size() >= 3 && !b.page->loadRunning());
    }
    // What stands under the finger for the second tap: the pressed control, shown done.
    const QString before = under() ? under()->objectName() : QString();
    const bool takesPress = under() && under()->isEnabled();

    tap();
    QTRY_VERIFY(!b.page->loadRunning());
    // One order served or rushed; the next one's lines untouched in the file.
    if (press == QLatin1String("all")) {
        QCOMPARE(lineStatus(lines[0].second), QStringLiteral("已出餐"));
        for (int i = 1; i < 3; ++i) {
            QCOMPARE(lineStatus(lines[i].first), QStringLiteral("待制作"));
            QCOMPARE(lineStatus(lines[i].second), QStringLiteral("待制作"));
        }
    } else if (press == QLatin1String("dish")) {
        QCOMPARE(lineStatus(lines[0].second), QStringLiteral("待制作"));
    } else {
        QCOMPARE(lineUrgent(lines[1].second), 1);
        QCOMPARE(lineUrgent(lines[0].first), 0);
        QCOMPARE(lineUrgent(lines[0].second), 0);
    }
    QCOMPARE(before, pressed);
    QVERIFY(!takesPress);
    // Then the board closes the gap: the next control takes the place, ready for its own tap.
    QTRY_VERIFY_WITH_TIMEOUT(under() && under()->objectName() == slidesIn && under()->isEnabled(), 20000);
    if (press == QLatin1String("all"))
        QVERIFY(!b.shown(QStringLiteral("kitchen_card_%1_热菜间").arg(orders[0])));
}

void TstKitchenPage::refusalsShowTheMainStationsMessage_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("notice");
    QTest::newRow("one dish") << "kitchen_done_71"
                              << "/api/order/item-done"
                              << "单菜品出餐失败: 菜品与订单不匹配";
    QTest::newRow("rush") << "kitchen_rush_71"
                          << "/api/order/item-urgent"
                          << "催菜失败: 菜品不存在";
    QTest::newRow("all done") << "kitchen_all_done_7"
                              << "/api/order/item-done"
                              << "全部出餐失败: 菜品与订单不匹配";
}

void TstKitchenPage::refusalsShowTheMainStationsMessage()
{
    QFETCH(QString, button);
    QFETCH(QString, path);
    QFETCH(QString, notice);
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    main.on("GET", "/api/order/kitchen",
        FakeResponse::ok(QVariantList {
            kitchenRecord(7, "3号桌", { kitchenLine(71, "宫保鸡丁"), kitchenLine(72, "米饭") }) }));
    main.on("PUT", "/api/order/item-done", FakeResponse::fail(QStringLiteral("菜品与订单不匹配")));
    main.on("PUT", "/api/order/item-urgent", FakeResponse::fail(QStringLiteral("菜品不存在"), 404));
    Board b;
    b.tab(1);
    b.click(button);
    QTRY_COMPARE(b.notices(), QStringList { notice });
    QCOMPARE(b.kinds(), QList<NoticeKind> { NoticeKind::Error });
    QVERIFY(NotificationService::instance().getByType("kitchen").isEmpty());
    // "全部出餐" stops at the first refusal: the second line is never sent.
    QCOMPARE(main.count("PUT", path), 1);
    QTRY_VERIFY(b.shown<QAbstractButton>(button)->isEnabled());
}

void TstKitchenPage::badRecordKeepsTheCards()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    main.script("GET", "/api/order/kitchen",
        { FakeResponse::ok(QVariantList { kitchenRecord(7, "3号桌", { kitchenLine(71, "宫保鸡丁") }) }),
            FakeResponse::ok(
                QVariantList { QVariantMap { { "order_id", "seven" }, { "items", QVariantList {} } } }) });
    Board b;
    QCOMPARE(b.cards(1), QStringList { QStringLiteral("kitchen_card_7_热菜间") });
    QSignalSpy failed(b.page, &KitchenPage::loadFailed);
    b.page->refresh();
    QVERIFY(failed.wait(20000));
    QCOMPARE(b.cards(1), QStringList { QStringLiteral("kitchen_card_7_热菜间") });
    QCOMPARE(b.notices().size(), 1);
    QVERIFY2(b.notices().first().startsWith(QStringLiteral("加载厨房订单失败: ")),
        qPrintable(b.notices().first()));
}

// A client station whose main station does not answer: no "后厨待命", the failure in red, and
// the poll tries again until the queue is read.
void TstKitchenPage::unreachableAtOpenNeverShowsAnIdleKitchen()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    main.script("GET", "/api/order/kitchen",
        { FakeResponse::fail(QStringLiteral("主站忙"), 500), FakeResponse::ok(QVariantList {}) });
    KitchenPage::setPollIntervalForTest(300);
    auto app = std::make_unique<MyApp>(new KitchenPage);
    app->resize(1280, 800);
    app->show();
    auto* page = qobject_cast<KitchenPage*>(app->navigator()->top());
    auto* banner = page->findChild<QLabel*>("kitchen_load_error");
    // The screen as the failure leaves it, seen at once: the next poll may mend it before a
    // loaded machine turns back to this test.
    QStringList atFailure;
    QObject::connect(page, &KitchenPage::loadFailed, page, [&] {
        if (!atFailure.isEmpty())
            return;
        atFailure << page->loadError() << QString::number(banner->isVisible()) << banner->text()
                  << QString::number(page->findChild<QWidget*>("kitchen_unread") != nullptr)
                  << QString::number(page->findChild<QWidget*>("kitchen_empty") != nullptr)
                  << QString::number(page->findChild<QLabel*>("kitchen_pill_text") != nullptr);
    });
    QTRY_VERIFY(!atFailure.isEmpty());
    QCOMPARE(atFailure,
        (QStringList {
            QStringLiteral("主站忙"), "1", QStringLiteral("加载厨房订单失败: 主站忙"), "1", "0", "0" }));
    QVERIFY(!page->isLoading());
    // The next poll reads an empty queue: now the kitchen is idle, and says so.
    QTRY_VERIFY(page->loadError().isEmpty());
    QVERIFY(!banner->isVisible());
    QTRY_VERIFY(page->findChild<QLabel*>("kitchen_pill_text"));
    QVERIFY(main.count("GET", "/api/order/kitchen") >= 2);
}

void TstKitchenPage::dishesAddedReloadsTheBoard()
{
    Station st;
    const qint64 o = addOrder(QStringLiteral("3号桌"));
    addLine(o, QStringLiteral("宫保鸡丁"), QStringLiteral("热菜间"));
    Board b;
    const int loads = b.page->loadsStarted();
    const qint64 added = addLine(o, QStringLiteral("米饭"), QStringLiteral("热菜间"));
    StationEvents::instance().announceDishesAdded(o, 3,
        QVariantMap { { "order_id", o }, { "table_id", 3 }, { "table_name", "3号桌" },
            { "items", QVariantList { QVariantMap { { "dish_name", "米饭" }, { "quantity", 1 } } } } });
    QTRY_VERIFY(b.shown(QStringLiteral("kitchen_item_%1").arg(added)));
    QCOMPARE(b.page->loadsStarted(), loads + 1);
    // The display adds no notice of its own: the station's notices tell of added dishes.
    QCOMPARE(NotificationService::instance().getByType("kitchen").size(), 0);
}

void TstKitchenPage::longQueueBuildsTheCardsInReach()
{
    Station st;
    QueueBoard q;
    // The rows far below what the view shows have no widgets yet, but the view scrolls over all.
    QVERIFY(!q.card(q.orders.last()));
    QVERIFY(q.b.cards(1).size() < q.orders.size());
    QVERIFY(q.scroll->verticalScrollBar()->maximum() > 0);

    q.scroll->verticalScrollBar()->setValue(q.scroll->verticalScrollBar()->maximum());
    QWidget* last = q.card(q.orders.last());
    QVERIFY(last);
    const QRect seen(QPoint(), q.scroll->viewport()->size());
    QVERIFY(seen.contains(QRect(last->mapTo(q.scroll->viewport(), QPoint()), last->size())));
    const QPointer<QWidget> kept = last;
    // A reload that finds the same queue keeps the card; one whose order changed shows the change.
    const qint64 added = addLine(q.orders.last(), QStringLiteral("米饭"), QStringLiteral("热菜间"));
    q.b.reload();
    QVERIFY(q.card(q.orders.last()) && q.card(q.orders.last()) != kept.data());
    QVERIFY(q.card(q.orders.last())->findChild<QWidget*>(QStringLiteral("kitchen_item_%1").arg(added)));
    const QPointer<QWidget> changed = q.card(q.orders.last());
    q.b.reload();
    QCOMPARE(q.card(q.orders.last()), changed.data());
}

void TstKitchenPage::longCardBuildsTheLinesInReach()
{
    Station st;
    const qint64 order = addOrder(QStringLiteral("1号桌"));
    QList<qint64> lines;
    for (int i = 0; i < 80; ++i)
        lines << addLine(order, QStringLiteral("菜%1").arg(i), QStringLiteral("热菜间"));
    Board b;
    b.tab(1);
    const QString name = QStringLiteral("kitchen_card_%1_热菜间").arg(order);
    QTRY_VERIFY(b.shown(name));
    QWidget* card = b.shown(name);
    const auto row
        = [&](qint64 line) { return card->findChild<QWidget*>(QStringLiteral("kitchen_item_%1").arg(line)); };
    // The lines far below what the card shows have no rows yet, but the card's lines scroll.
    QVERIFY(row(lines.first()));
    QVERIFY(!row(lines.last()));
    QScrollBar* bar = card->findChild<QScrollArea*>()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);

    // Scrolled down again and again, the card comes to its last line, every row in line order.
    const auto scrolledToLast = [&] {
        bar->setValue(bar->maximum());
        return row(lines.last()) != nullptr;
    };
    QTRY_VERIFY(scrolledToLast());
    for (const qint64 line : std::as_const(lines))
        QVERIFY2(row(line), qPrintable(QString::number(line)));
    const auto inLineOrder = [&] {
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (row(lines.at(i - 1))->y() >= row(lines.at(i))->y())
                return false;
        return true;
    };
    QTRY_VERIFY(inLineOrder());
    auto* done = card->findChild<QAbstractButton*>(QStringLiteral("kitchen_done_%1").arg(lines.last()));
    QVERIFY(done);
    QTRY_VERIFY(done->isVisible());
    QTest::mouseClick(done, Qt::LeftButton);
    QTRY_COMPARE(lineStatus(lines.last()), QStringLiteral("已出餐"));
    QCOMPARE(lineStatus(lines.at(lines.size() - 2)), QStringLiteral("待制作"));
}

// A card that holds the focus goes while the view is being placed: the focus moves on to a
// card out of sight, the view scrolls to it, and the scroll asks for the cards again in the
// middle of placing them. The board must come out whole, one widget per card in reach.
void TstKitchenPage::focusedCardLeavingMovesTheViewSafely()
{
    Station st;
    QueueBoard q;
    // The last card built below the view: the focus on the card before it moves on to it.
    qsizetype lastBuilt = 0;
    while (lastBuilt + 1 < q.orders.size() && q.card(q.orders.at(lastBuilt + 1)))
        ++lastBuilt;
    QVERIFY(lastBuilt > 0);
    auto* button
        = q.b.shown<QAbstractButton>(QStringLiteral("kitchen_all_done_%1").arg(q.orders.at(lastBuilt - 1)));
    QVERIFY(button);
    q.b.app->activateWindow();
    button->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(button->hasFocus());
    const int before = q.scroll->verticalScrollBar()->value();

    DBHelper::exec(QStringLiteral("UPDATE orders SET order_status = '已取消' WHERE id = ?"),
        { q.orders.at(lastBuilt - 1) });
    q.orders.removeAt(lastBuilt - 1);
    q.b.reload();
    QTRY_VERIFY(!q.b.page->loadRunning());
    QVERIFY(q.scroll->verticalScrollBar()->value() >= before);

    // Every card in reach of where the view now stands has exactly one widget, in its place.
    QStringList names = q.b.cards(1);
    QCOMPARE(names.size(), QSet<QString>(names.begin(), names.end()).size());
    const QRect seen(QPoint(0, q.scroll->verticalScrollBar()->value()), q.scroll->viewport()->size());
    for (qint64 order : q.orders) {
        QWidget* w = q.card(order);
        if (!w)
            continue;
        QVERIFY(w->parentWidget() == q.scroll->widget());
    }
    for (QWidget* w : q.scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->objectName().startsWith(QLatin1String("kitchen_card_")) && w->geometry().intersects(seen))
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
    int covered = 0;
    for (qint64 order : q.orders)
        if (QWidget* w = q.card(order); w && w->geometry().intersects(seen))
            ++covered;
    QVERIFY(covered > 0);
}

QTEST_MAIN(TstKitchenPage)
#include "tst_kitchen_page.moc"
