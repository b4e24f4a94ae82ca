// The notification centre offscreen over the station's notification service: filters,
// read marks, "全部已读", clearing, relative times.

#include "../shell/shell_fixture.h"
#include "app/records/notification_page.h"
#include "core/notify/notification_service.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QLabel>

using namespace shellfx;

namespace
{

// Runs the page over the shared notification service. The station is declared before the app, so
// it is built first and destroyed last. Tests fill or reset the service before creating this, then
// act through click() and tap() and compare the cards with the service's own state.
struct Centre {
    Station station;
    std::unique_ptr<MyApp> app;
    NotificationPage* page = nullptr;

    Centre()
    {
        app = std::make_unique<MyApp>(new NotificationPage);
        app->resize(800, 700);
        app->show();
        page = qobject_cast<NotificationPage*>(app->navigator()->top());
    }
    // The cards shown, top to bottom.
    QStringList cards() const
    {
        QList<QWidget*> found;
        // Labels and dots inside a card carry the same name prefix, so a valid "unread" property
        // is what marks the card itself.
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->objectName().startsWith(QLatin1String("notify_card_")) && w->property("unread").isValid()
                && !w->testAttribute(Qt::WA_WState_Hidden) && w->parent())
                found << w;
        // Child order need not match the screen, so the cards are put in order by their y
        // position.
        std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QStringList out;
        for (QWidget* w : found)
            out << w->objectName();
        return out;
    }
    // Flushes deferred deletes after the click, so cards and the empty notice that the page has
    // discarded are no longer found by the next lookup.
    void click(const QString& name)
    {
        auto* b = find<QAbstractButton>(page, name);
        QVERIFY2(b, qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void tap(const QString& card)
    {
        auto* w = find<QWidget>(page, card);
        QVERIFY2(w, qPrintable(card));
        // Clicks near the top left corner; without a position, QTest would click the centre.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Tests for existence, not visibility: the empty widget is expected to be gone from the page
    // while there are cards.
    bool empty() const { return page->findChild<QWidget*>(QStringLiteral("notify_empty")) != nullptr; }
    bool markAllShown() const { return !find<QWidget>(page, QStringLiteral("notify_mark_all"))->isHidden(); }
    QStringList notices() const
    {
        QStringList out;
        // Records with a title are left out, so the list holds just the plain messages.
        for (const auto& r : app->notices()->records())
            if (r.title.isEmpty())
                out << r.message;
        return out;
    }
    QString text(const QString& name) const { return find<QLabel>(page, name)->text(); }
};

// Three notices: a call 90 s ago, a kitchen notice 25 h ago, a call now; ids returned newest first.
QStringList seed()
{
    auto& s = NotificationService::instance();
    // The service is a singleton that outlives a single test, so earlier notices must go before
    // three new ones are counted.
    s.resetForTest();
    // The clock is moved before each notice to give it its age, oldest first, and ends at kNow,
    // from which the page's relative times are then measured.
    Clock::setNow(kNow.addSecs(-25 * 3600));
    s.notifyKitchenDone(QStringLiteral("A1"), QStringLiteral("红烧肉"));
    Clock::setNow(kNow.addSecs(-90));
    s.notifyCallWaiter(3, QStringLiteral("<b>A3</b>"));
    Clock::setNow(kNow);
    s.notifyCallWaiter(5, QStringLiteral("B5"));
    QStringList ids;
    // The service lists newest first, so index 0 is the call for B5, 1 the call for A3 and 2 the
    // kitchen notice for A1.
    for (const auto& item : s.notifications())
        ids << QStringLiteral("notify_card_") + item.id;
    return ids;
}

} // namespace

class TstNotificationPage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, so no notices pass from one to
    // the next.
    void cleanup() { NotificationService::instance().resetForTest(); }
    void emptyEverywhere();
    void filters_data();
    void filters();
    void cardLooksAndTimes();
    void tapMarksRead();
    void markAll();
    void clearDialog_data();
    void clearDialog();
};

void TstNotificationPage::emptyEverywhere()
{
    NotificationService::instance().resetForTest();
    Centre c;
    // With no notices, each filter must show the empty widget and no button for marking all as
    // read.
    for (const char* key : { "all", "order", "call", "kitchen", "system" }) {
        c.click(QStringLiteral("notify_filter_") + QLatin1String(key));
        QCOMPARE(c.page->filter(), QLatin1String(key));
        QVERIFY(c.empty());
        QVERIFY(c.cards().isEmpty());
        QVERIFY(!c.markAllShown());
    }
}

void TstNotificationPage::filters_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<int>>("shown"); // indexes into the seeded ids, newest first
    QTest::newRow("all") << "all" << QList<int> { 0, 1, 2 };
    QTest::newRow("call") << "call" << QList<int> { 0, 1 };
    QTest::newRow("kitchen") << "kitchen" << QList<int> { 2 };
    // Nothing seeded belongs to this filter or the next, so these rows show the empty widget
    // although the service holds three notices.
    QTest::newRow("order") << "order" << QList<int> {};
    QTest::newRow("system") << "system" << QList<int> {};
}

void TstNotificationPage::filters()
{
    QFETCH(QString, key);
    QFETCH(QList<int>, shown);
    Station st;
    const QStringList ids = seed();
    Centre c;
    c.click(QStringLiteral("notify_filter_") + key);
    QStringList expected;
    for (int i : shown)
        expected << ids.at(i);
    QCOMPARE(c.cards(), expected);
    QCOMPARE(c.empty(), shown.isEmpty());
    QVERIFY(find<QAbstractButton>(c.page, QStringLiteral("notify_filter_") + key)->isChecked());
    // Picks some other filter to look at, since the chosen one cannot be its own counterpart: for
    // "all" that is "call", otherwise "all". It must be unchecked.
    QVERIFY(!find<QAbstractButton>(c.page,
        key == QLatin1String("all") ? QStringLiteral("notify_filter_call")
                                    : QStringLiteral("notify_filter_all"))
                 ->isChecked());
}

void TstNotificationPage::cardLooksAndTimes()
{
    Station st;
    const QStringList ids = seed();
    Centre c;
    QCOMPARE(c.text(ids[0] + "_time"), QStringLiteral("刚刚"));
    // Ages are rounded down: 90 s gives 1 minute, and the 25 h below gives 1 day.
    QCOMPARE(c.text(ids[1] + "_time"), QStringLiteral("1分钟前"));
    QCOMPARE(c.text(ids[2] + "_time"), QStringLiteral("1天前"));
    // Outside text stays plain.
    auto* message = find<QLabel>(c.page, ids[1] + "_message");
    QCOMPARE(message->textFormat(), Qt::PlainText);
    QVERIFY(message->text().startsWith(QStringLiteral("<b>A3</b>")));
    QVERIFY(c.page->findChild<QWidget*>(ids[0] + "_dot"));
    QVERIFY(c.markAllShown());
}

void TstNotificationPage::tapMarksRead()
{
    Station st;
    const QStringList ids = seed();
    Centre c;
    c.tap(ids[1]);
    // Three unread notices minus the tapped one. The service is asked directly, so the mark is not
    // just a change on the card.
    QCOMPARE(NotificationService::instance().unreadCount(), 2);
    QVERIFY(!find<QWidget>(c.page, ids[1])->property("unread").toBool());
    // The dot is removed from the card rather than hidden, so findChild must find nothing.
    QVERIFY(!c.page->findChild<QWidget*>(ids[1] + "_dot"));
    QVERIFY(c.page->findChild<QWidget*>(ids[0] + "_dot"));
    // A read card stays read on a second tap; the list keeps its order.
    c.tap(ids[1]);
    QCOMPARE(NotificationService::instance().unreadCount(), 2);
    QCOMPARE(c.cards(), ids);
    // Two notices are still unread, so the button stays.
    QVERIFY(c.markAllShown());
}

void TstNotificationPage::markAll()
{
    Station st;
    const QStringList ids = seed();
    Centre c;
    c.click(QStringLiteral("notify_mark_all"));
    QCOMPARE(NotificationService::instance().unreadCount(), 0);
    // The button is offered while something is unread, so it disappears once the last notice is
    // marked.
    QVERIFY(!c.markAllShown());
    for (const QString& id : ids)
        QVERIFY(!find<QWidget>(c.page, id)->property("unread").toBool());
    QVERIFY(c.notices().contains(QStringLiteral("已全部标记已读")));
    QCOMPARE(c.app->notices()->records().last().kind, NoticeKind::Info);
}

void TstNotificationPage::clearDialog_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("取消") << false;
    QTest::newRow("清空") << true;
}

void TstNotificationPage::clearDialog()
{
    QFETCH(bool, confirm);
    Station st;
    const QStringList ids = seed();
    Centre c;
    auto* action = c.page->findChild<QAction*>(QStringLiteral("notify_clear"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("清空所有通知"));
    // trigger() has to return while the dialog is open; a dialog that blocked here would keep the
    // test from reaching its buttons.
    action->trigger();
    auto* dialog = c.page->findChild<QDialog*>(QStringLiteral("notify_clear_dialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QTest::mouseClick(
        find<QAbstractButton>(
            dialog, confirm ? QStringLiteral("notify_clear_confirm") : QStringLiteral("notify_clear_cancel")),
        Qt::LeftButton);
    // Waits until the dialog is no longer a child of the page, which takes its deletion and not
    // just its closing.
    QTRY_VERIFY(!c.page->findChild<QDialog*>(QStringLiteral("notify_clear_dialog")));
    // Cancelling must leave the three seeded notices in the service, not just on the screen.
    QCOMPARE(NotificationService::instance().notifications().size(), confirm ? 0 : 3);
    QCOMPARE(c.notices().contains(QStringLiteral("已清空所有通知")), confirm);
    // Switching to "call" and back to "all" has the list checked under both filters: after a
    // cancel they hold two and three cards, after clearing none.
    for (const char* key : { "call", "all" }) {
        c.click(QStringLiteral("notify_filter_") + QLatin1String(key));
        QCOMPARE(c.empty(), confirm);
    }
    // The seeded notices are unread, so the button is still shown after a cancel and gone after
    // clearing.
    QCOMPARE(c.markAllShown(), !confirm);
}

QTEST_MAIN(TstNotificationPage)
#include "tst_notification_page.moc"
