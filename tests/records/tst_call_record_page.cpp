// The waiter-call records offscreen over a real database file: pages of 20 as the list is
// scrolled, failed reads kept visible and red, handling a call, the card's look.

#include "../shell/shell_fixture.h"
#include "app/records/call_record_page.h"
#include "core/platform/prefs.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace shellfx;

namespace
{

// A call `agoSecs` before the fixed clock; fields left null when given as an invalid QVariant.
qint64 addCall(const QVariant& table, qint64 agoSecs, const QVariant& type = QStringLiteral("呼叫服务员"),
    const QVariant& status = QStringLiteral("待处理"), const QVariant& createdAt = {})
{
    // A valid createdAt is stored as given, even if it is no date; otherwise the time is the fixed
    // clock minus agoSecs. A null passed for type or status is stored in place of the default,
    // which applies just when the argument is left out.
    Record r { { "table_name", table }, { "call_type", type }, { "status", status },
        { "created_at", createdAt.isValid() ? createdAt : QVariant(Clock::toIso(kNow.addSecs(-agoSecs))) } };
    // The returned id matters to the tests, because the card's object name is built from it.
    return DBHelper::createCallRecord(r);
}

// Reads the stored word, which can differ from the label: a handled call is "handled" in the table
// and 已处理 on the card.
QString statusOf(qint64 id)
{
    return DBHelper::scalar(QStringLiteral("SELECT status FROM call_records WHERE id = ?"), { id })
        .toString();
}

// Runs the page in a shown app and offers the user's moves: refresh, scroll to the end, tap a
// card. Each move waits for its result and settles, so a test can compare cards and notices right
// after it.
struct Calls {
    std::unique_ptr<MyApp> app;
    CallRecordPage* page = nullptr;

    Calls()
    {
        // Set before the page is built, so the tests start with a role that may handle calls;
        // handleWithoutRight changes it afterwards.
        Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("服务员"));
        app = std::make_unique<MyApp>(new CallRecordPage);
        app->resize(800, 700);
        app->show();
        page = qobject_cast<CallRecordPage*>(app->navigator()->top());
        settle();
    }
    void settle()
    {
        // The first load and the loading of further pages have separate flags, and both must be
        // down before the cards are compared.
        QTRY_VERIFY(!page->isLoading() && !page->isLoadingMore());
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void refresh()
    {
        // Created before refresh(), so a load that ends at once is not missed. loadEnded is
        // awaited for failed reads as well, as failedFirstLoadKeepsList shows.
        QSignalSpy ended(page, &CallRecordPage::loadEnded);
        page->refresh();
        QTRY_VERIFY(ended.size() > 0);
        settle();
    }
    void scrollToEnd()
    {
        QSignalSpy ended(page, &CallRecordPage::loadEnded);
        QScrollBar* bar = page->findChild<QScrollArea*>(QStringLiteral("call_list"))->verticalScrollBar();
        // The bar has no range until the cards have been laid out. The list must be taller than
        // the viewport, or this wait runs out.
        QTRY_VERIFY(bar->maximum() > 0);
        // A scroll bar reports a change just when its value differs. Going to 0 first makes the
        // jump to the end a real change even if the bar already stood there, as it may after a
        // failed page.
        bar->setValue(0);
        bar->setValue(bar->maximum());
        QTRY_VERIFY(ended.size() > 0);
        settle();
    }
    // Card object names, top to bottom.
    QStringList cards() const
    {
        QList<QWidget*> found;
        // Labels inside a card share its name prefix, such as call_card_5_status, but they are not
        // buttons, so the type keeps them out.
        for (auto* w : page->findChildren<QAbstractButton*>())
            if (w->objectName().startsWith(QLatin1String("call_card_")) && !w->isHidden())
                found << w;
        // findChildren follows the order of the object tree, not the screen, so the cards are
        // sorted by y. This compares correctly as long as they share one parent.
        std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QStringList out;
        for (QWidget* w : found)
            out << w->objectName();
        return out;
    }
    // isHidden() tells whether the row itself was hidden, not whether it is scrolled into view, so
    // a row below the visible part still counts as shown.
    bool moreRow() const
    {
        auto* w = page->findChild<QWidget*>(QStringLiteral("call_more"));
        return w && !w->isHidden();
    }
    QString label(const QString& name) const
    {
        auto* l = page->findChild<QLabel*>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    void tap(qint64 id)
    {
        auto* card = page->findChild<QAbstractButton*>(QStringLiteral("call_card_%1").arg(id));
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton);
        // Handling goes on after the click; the card being enabled again, or hidden, marks its
        // end.
        QTRY_VERIFY(card->isEnabled() || card->isHidden());
        settle();
    }
    QList<FloatingNoticeHost::Record> notices() const { return app->notices()->records(); }
    // Searches the whole notice history and matches the start of the message, because the error
    // text after the prefix varies. The kind must match in the same record.
    bool saw(const QString& start, NoticeKind kind) const
    {
        for (const auto& r : notices())
            if (r.message.startsWith(start) && r.kind == kind)
                return true;
        return false;
    }
};

QString card(qint64 id)
{
    return QStringLiteral("call_card_%1").arg(id);
}

// Moving the table away makes reads fail without losing rows; moving it back restores them. Call
// with true before false.
void renameCalls(bool away)
{
    DBHelper::exec(away ? QStringLiteral("ALTER TABLE call_records RENAME TO call_records_away")
                        : QStringLiteral("ALTER TABLE call_records_away RENAME TO call_records"));
}

} // namespace

class TstCallRecordPage : public QObject
{
    Q_OBJECT
private slots:
    void empty();
    void pagesOf20();
    void failedFirstLoadKeepsList();
    void failedPageAskedAgain();
    void newCallShiftsPages();
    void handle();
    void handleGone();
    void handleWithoutRight();
    void cardLook_data();
    void cardLook();
};

void TstCallRecordPage::empty()
{
    Station st;
    Calls c;
    QVERIFY(!c.page->findChild<QWidget*>(QStringLiteral("call_empty"))->isHidden());
    QVERIFY(c.cards().isEmpty());
    QVERIFY(c.notices().isEmpty());
}

void TstCallRecordPage::pagesOf20()
{
    Station st;
    QList<qint64> ids; // newest first
    // Later calls are newer: T0 is 3600 s old and T44 is 3600 - 440 = 3160 s old. Prepending
    // therefore keeps ids newest first, the order the cards are expected in.
    for (int i = 0; i < 45; ++i)
        ids.prepend(addCall(QStringLiteral("T%1").arg(i), 3600 - i * 10));
    Calls c;
    QStringList expected;
    for (qint64 id : ids)
        expected << card(id);
    QCOMPARE(c.cards(), expected.mid(0, 20));
    QVERIFY(c.moreRow());
    // The total covers the 45 stored calls although 20 cards are listed so far.
    QCOMPARE(c.page->total(), 45);
    c.scrollToEnd();
    QCOMPARE(c.cards(), expected.mid(0, 40));
    QCOMPARE(c.page->page(), 2);
    QVERIFY(c.moreRow());
    // The third page brings the last 5 calls, 20 + 20 + 5 = 45, so the row for more disappears.
    c.scrollToEnd();
    QCOMPARE(c.cards(), expected);
    QCOMPARE(c.page->page(), 3);
    QVERIFY(!c.moreRow());
}

void TstCallRecordPage::failedFirstLoadKeepsList()
{
    Station st;
    const qint64 a = addCall(QStringLiteral("A1"), 60);
    const qint64 b = addCall(QStringLiteral("A2"), 30);
    Calls c;
    QCOMPARE(c.cards(), (QStringList { card(b), card(a) }));
    renameCalls(true);
    c.refresh();
    QCOMPARE(c.cards(), (QStringList { card(b), card(a) }));
    QVERIFY(c.saw(QStringLiteral("加载呼叫记录失败: "), NoticeKind::Error));
    QVERIFY(c.page->findChild<QWidget*>(QStringLiteral("call_empty"))->isHidden());
    // A failed read on opening shows red, not "暂无呼叫记录" as if nothing waited.
    c.app.reset();
    // The table is still away, so this second page fails on its very first load and has no earlier
    // list to fall back on.
    Calls fresh;
    QVERIFY(fresh.saw(QStringLiteral("加载呼叫记录失败: "), NoticeKind::Error));
}

void TstCallRecordPage::failedPageAskedAgain()
{
    Station st;
    for (int i = 0; i < 45; ++i)
        addCall(QStringLiteral("T%1").arg(i), 3600 - i * 10);
    Calls c;
    renameCalls(true);
    c.scrollToEnd();
    QVERIFY(c.saw(QStringLiteral("加载更多失败: "), NoticeKind::Error));
    // The page number does not advance on a failure, so the next scroll asks for page 2 again
    // instead of skipping 20 calls.
    QCOMPARE(c.page->page(), 1);
    QCOMPARE(c.cards().size(), 20);
    renameCalls(false);
    c.scrollToEnd();
    QCOMPARE(c.page->page(), 2);
    QCOMPARE(c.cards().size(), 40);
    // removeDuplicates() returns how many entries it removed, so 0 means each card is listed once.
    QCOMPARE(c.cards().removeDuplicates(), 0);
}

void TstCallRecordPage::newCallShiftsPages()
{
    Station st;
    for (int i = 0; i < 25; ++i)
        addCall(QStringLiteral("T%1").arg(i), 3600 - i * 10);
    Calls c;
    // The first page holds T24 to T5. This newer call moves each of them down one place, so the
    // second page of 20 now reads T5 to T0: six rows, one of them already listed, and 20 + 5 = 25
    // cards.
    const qint64 fresh = addCall(QStringLiteral("NEW"), 0);
    c.scrollToEnd();
    // Page 2 now starts with the 20th of the first page: it is not listed twice.
    QCOMPARE(c.cards().size(), 25);
    QCOMPARE(c.cards().removeDuplicates(), 0);
    // The new call belongs on page 1, which scrolling does not read again; it takes a refresh to
    // show it on top.
    QVERIFY(!c.cards().contains(card(fresh)));
    c.refresh();
    QCOMPARE(c.cards().first(), card(fresh));
    QCOMPARE(c.cards().removeDuplicates(), 0);
}

void TstCallRecordPage::handle()
{
    Station st;
    const qint64 a = addCall(QStringLiteral("A3"), 60);
    const qint64 b = addCall(QStringLiteral("B1"), 30);
    Calls c;
    QCOMPARE(c.label(card(a) + "_status"), QStringLiteral("待处理"));
    QCOMPARE(DBHelper::getPendingCallCount(), 2);
    c.tap(a);
    // Checked in the table as well as on the card, and the other call must keep its status.
    QCOMPARE(statusOf(a), QStringLiteral("handled"));
    QCOMPARE(statusOf(b), QStringLiteral("待处理"));
    QCOMPARE(DBHelper::getPendingCallCount(), 1);
    QCOMPARE(c.label(card(a) + "_status"), QStringLiteral("已处理"));
    QVERIFY(c.saw(QStringLiteral("已处理 A3 的呼叫"), NoticeKind::Success));
    // A handled card does not react.
    const auto before = c.notices().size();
    c.tap(a);
    // An unchanged notice count shows that the second tap gave neither a success nor an error.
    QCOMPARE(c.notices().size(), before);
}

void TstCallRecordPage::handleGone()
{
    Station st;
    const qint64 a = addCall(QStringLiteral("A3"), 60);
    Calls c;
    // Deleted behind the page's back: the card is still on screen while its row is gone.
    DBHelper::exec(QStringLiteral("DELETE FROM call_records"));
    c.tap(a);
    QVERIFY(c.saw(QStringLiteral("操作失败: 呼叫记录不存在"), NoticeKind::Error));
    // The card keeps its pending state and can be tapped again, since nothing was handled.
    QCOMPARE(c.label(card(a) + "_status"), QStringLiteral("待处理"));
    QVERIFY(c.page->findChild<QAbstractButton*>(card(a))->isEnabled());
}

void TstCallRecordPage::handleWithoutRight()
{
    Station st;
    const qint64 a = addCall(QStringLiteral("A3"), 60);
    Calls c;
    // The role changes after the page was opened, and the notice names the new one, so the role
    // held on opening does not decide.
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("收银员"));
    c.tap(a);
    QVERIFY(c.saw(QStringLiteral("无权访问此功能（当前角色：收银员）"), NoticeKind::Error));
    QCOMPARE(statusOf(a), QStringLiteral("待处理"));
    QCOMPARE(c.label(card(a) + "_status"), QStringLiteral("待处理"));
}

void TstCallRecordPage::cardLook_data()
{
    QTest::addColumn<QVariant>("table");
    QTest::addColumn<QVariant>("type");
    QTest::addColumn<QVariant>("status");
    QTest::addColumn<QVariant>("createdAt");
    QTest::addColumn<QString>("shownTable");
    QTest::addColumn<QString>("shownType");
    QTest::addColumn<QString>("shownStatus");
    QTest::addColumn<QString>("shownTime");
    const QVariant none;
    const QVariant null = QVariant(QMetaType(QMetaType::QString));
    // Measured against the fixed clock at 12:00, so 11:30 is 30 minutes ago.
    QTest::newRow("stored call") << QVariant("A3") << QVariant("呼叫服务员") << QVariant("待处理")
                                 << QVariant("2026-12-14T11:30:00") << "A3"
                                 << "呼叫服务员"
                                 << "待处理"
                                 << "30分钟前";
    QTest::newRow("no type, no table")
        << null << null << QVariant("待处理") << QVariant("2026-12-14 07:00:00") << "未知"
        << "呼叫服务"
        << "待处理"
        << "5小时前";
    // A status other than "handled" shows as pending. A call two days old shows its date, with no
    // leading zero on the hour: 9:05.
    QTest::newRow("other word is pending")
        << QVariant("B2") << QVariant("结账") << QVariant("done") << QVariant("2026-12-12T09:05:00") << "B2"
        << "结账"
        << "待处理"
        << "12/12 9:05";
    // A time that does not parse is shown as stored, and the markup in the table name must appear
    // as typed.
    QTest::newRow("handled, not a date") << QVariant("<i>C1</i>") << QVariant("加水") << QVariant("handled")
                                         << QVariant("昨天晚上") << "<i>C1</i>"
                                         << "加水"
                                         << "已处理"
                                         << "昨天晚上";
    // Twenty seconds old, which is under a minute and reads as 刚刚; a null status counts as
    // pending.
    QTest::newRow("no status") << QVariant("D4") << QVariant("加菜") << null
                               << QVariant("2026-12-14T11:59:40") << "D4"
                               << "加菜"
                               << "待处理"
                               << "刚刚";
}

void TstCallRecordPage::cardLook()
{
    QFETCH(QVariant, table);
    QFETCH(QVariant, type);
    QFETCH(QVariant, status);
    QFETCH(QVariant, createdAt);
    QFETCH(QString, shownTable);
    QFETCH(QString, shownType);
    QFETCH(QString, shownStatus);
    QFETCH(QString, shownTime);
    Station st;
    // The age of 0 has no effect here, because each data row supplies a valid createdAt.
    const qint64 id = addCall(table, 0, type, status, createdAt);
    Calls c;
    QCOMPARE(c.label(card(id) + "_table"), shownTable);
    QCOMPARE(c.page->findChild<QLabel*>(card(id) + "_table")->textFormat(), Qt::PlainText);
    QCOMPARE(c.label(card(id) + "_type"), shownType);
    QCOMPARE(c.label(card(id) + "_status"), shownStatus);
    QCOMPARE(c.label(card(id) + "_time"), shownTime);
}

QTEST_MAIN(TstCallRecordPage)
#include "tst_call_record_page.moc"
