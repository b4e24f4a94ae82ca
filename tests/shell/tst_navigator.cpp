/*
 * Puts named dummy pages on a real Navigator and checks when and with what result each awaited
 * push completes, then raises notices and checks what FloatingNoticeHost records and what it keeps
 * on screen. A push is observed through awaitPush, whose PushWatch outlives both the page and the
 * navigator. The notice host and the style sheet are program-wide, so the notice tests that set
 * them also clear them at their end. The dialog test leaves its locale and theme installed; it is
 * declared last, and Qt Test runs slots in declaration order.
 */
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "core/notify/notice_host.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <qcoro/qcorotask.h>

// The navigator's stack and completions, and the floating-notice host.
class TstNavigator : public QObject
{
    Q_OBJECT
private slots:
    void pushCompletesOnPop_data();
    void pushCompletesOnPop();
    void replaceAndReset();
    void goingAwayCompletesPushes();
    void rootCannotBePopped();
    void lateWorkCannotPopAnotherPage();
    void backButtonPopsItsPage();
    void noticesRecordedNewestOnTopAtMostThree();
    void noticeKindsAndExpiry_data();
    void noticeKindsAndExpiry();
    void standardDialogsSpeakChinese();
};

namespace
{
QWidget* page(const QString& name)
{
    auto* w = new QLabel(name);
    w->setObjectName(name);
    return w;
}

// Starts a push and records its completion.
struct PushWatch {
    bool done = false;
    // Invalid both before completion and after a push that ended with no result, so read it
    // together with done.
    QVariant result;
    bool pageGoneFirst = false; // the page was destroyed when the push completed
};

// Callers drop the returned task: a QCoro coroutine starts at once and goes on without it. The
// watch is taken by value so the suspended coroutine keeps it alive.
QCoro::Task<void> awaitPush(Navigator* nav, QWidget* p, std::shared_ptr<PushWatch> watch)
{
    // Taken before the wait, because p may dangle once the push completes; the QPointer turns null
    // instead.
    QPointer<QWidget> own(p);
    watch->result = co_await nav->push(p);
    watch->done = true;
    watch->pageGoneFirst = own.isNull();
}
} // namespace

void TstNavigator::pushCompletesOnPop_data()
{
    QTest::addColumn<QVariant>("popResult");
    QTest::newRow("true") << QVariant(true);
    QTest::newRow("record") << QVariant(QVariantMap { { "id", 7 } });
    QTest::newRow("no-result") << QVariant();
}

void TstNavigator::pushCompletesOnPop()
{
    QFETCH(QVariant, popResult);
    Navigator nav;
    nav.open(page("root"));
    auto watch = std::make_shared<PushWatch>();
    QPointer<QWidget> second = page("second");
    // Runs up to the co_await before returning, so the depth is already 2 on the next line.
    awaitPush(&nav, second, watch);
    QCOMPARE(nav.depth(), 2);
    QCOMPARE(nav.top(), second.data());
    QCOMPARE(nav.currentWidget(), second.data());
    QVERIFY(!watch->done);

    // No event loop runs between this and the next check, so the push must complete inside pop
    // itself; only the page's destruction may come later, hence the QTRY below.
    QVERIFY(nav.pop(popResult));
    QVERIFY(watch->done);
    QCOMPARE(watch->result, popResult);
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.currentWidget()->objectName(), QString("root"));
    // A popped page is destroyed.
    QTRY_VERIFY(second.isNull());
}

void TstNavigator::replaceAndReset()
{
    Navigator nav;
    nav.open(page("login"));
    auto a = std::make_shared<PushWatch>();
    auto b = std::make_shared<PushWatch>();
    QPointer<QWidget> pa = page("a");
    QPointer<QWidget> pb = page("b");
    // The login page was opened, not pushed, so only a and b have waiters: login, a, b make a
    // depth of 3.
    awaitPush(&nav, pa, a);
    awaitPush(&nav, pb, b);
    QCOMPARE(nav.depth(), 3);

    // Replacing the top completes its push with no result; the new page takes its place.
    nav.replaceTop(page("c"));
    QVERIFY(b->done);
    QVERIFY(!b->result.isValid());
    // Page a still lies under the replaced one, so its waiter must stay suspended.
    QVERIFY(!a->done);
    QCOMPARE(nav.depth(), 3);
    QCOMPARE(nav.top()->objectName(), QString("c"));

    // Reset leaves the new page as the only one (log-out): every earlier push completes.
    nav.resetTo(page("login2"));
    QVERIFY(a->done);
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top()->objectName(), QString("login2"));
    QCOMPARE(nav.count(), 1);
    QVERIFY(!nav.canPop());
    QTRY_VERIFY(pa.isNull() && pb.isNull());
}

void TstNavigator::goingAwayCompletesPushes()
{
    // A navigator destroyed with pages still pushed (the window closing, a test's end)
    // resumes their waiters with no result, after their pages are gone.
    auto nav = std::make_unique<Navigator>();
    nav->open(page("root"));
    auto a = std::make_shared<PushWatch>();
    auto b = std::make_shared<PushWatch>();
    awaitPush(nav.get(), page("a"), a);
    awaitPush(nav.get(), page("b"), b);
    QVERIFY(!a->done && !b->done);
    // The waiters must resume within the destructor: nothing below lets events run.
    nav.reset();
    for (const auto& w : { a, b }) {
        QVERIFY(w->done);
        QVERIFY(!w->result.isValid());
        QVERIFY(w->pageGoneFirst);
    }
}

// Pop on the last page returns false and leaves the stack as it was, even when given a result.
void TstNavigator::rootCannotBePopped()
{
    Navigator nav;
    nav.open(page("root"));
    QVERIFY(!nav.pop(true));
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top()->objectName(), QString("root"));
}

void TstNavigator::lateWorkCannotPopAnotherPage()
{
    Navigator nav;
    nav.open(page("root"));
    QWidget* first = page("first");
    nav.open(first);
    nav.open(page("second"));
    // popPage acts only while the named page is on top. With root, first, second the call for
    // first is refused and the depth stays 3; once second is gone the same call succeeds, leaving
    // 1.
    QVERIFY(!nav.popPage(first, true));
    QCOMPARE(nav.depth(), 3);
    QVERIFY(nav.popPage(nav.top()));
    QVERIFY(nav.popPage(first));
    QCOMPARE(nav.depth(), 1);
}

void TstNavigator::backButtonPopsItsPage()
{
    Navigator nav;
    nav.open(page("root"));
    auto* withBar = new QWidget;
    auto* bar = new TopBar("详情", true, withBar);
    nav.open(withBar);
    // Both lookups start from the bar inside the page, so the page must already be open in the
    // navigator.
    QCOMPARE(Navigator::of(bar), &nav);
    QCOMPARE(enclosingPage(bar), withBar);
    QTest::mouseClick(bar->findChild<QToolButton*>("nav_back"), Qt::LeftButton);
    QCOMPARE(nav.depth(), 1);
}

void TstNavigator::noticesRecordedNewestOnTopAtMostThree()
{
    QWidget root;
    root.resize(800, 600);
    FloatingNoticeHost host(&root);
    NoticeHost::setHost(&host);
    root.show();
    Notices::success("已保存");
    // The action and the reason are joined into one message, the "保存失败: 磁盘已满" compared below.
    Notices::failure("保存", "磁盘已满");
    Notices::warning("无法连接打印机");
    NoticeHost::show("新订单", "<b>桌1</b> 下单", NoticeKind::Info, 5000);

    QCOMPARE(host.records().size(), 4);
    QCOMPARE(host.records()[1].message, QString("保存失败: 磁盘已满"));
    QCOMPARE(host.records()[1].kind, NoticeKind::Error);
    QCOMPARE(host.records()[3].title, QString("新订单"));
    QCOMPARE(host.records()[3].durationMs, 5000);

    // Records run oldest first, visible notices newest first: of four, shown[0] is record 3 and
    // shown[2] is record 1, while record 0 has left the screen but stays recorded.
    const QList<QFrame*> shown = host.visibleNotices();
    QCOMPARE(shown.size(), FloatingNoticeHost::kMaxVisible);
    auto textOf = [](QFrame* f) { return f->findChild<QLabel*>("noticeMessage")->text(); };
    QCOMPARE(textOf(shown[0]), QString("<b>桌1</b> 下单"));
    QCOMPARE(textOf(shown[2]), QString("保存失败: 磁盘已满"));
    // Outside text is shown as plain text, never as markup.
    QCOMPARE(shown[0]->findChild<QLabel*>("noticeMessage")->textFormat(), Qt::PlainText);
    // The newest sits above the others on screen.
    QVERIFY(shown[0]->geometry().top() < shown[1]->geometry().top());
    // The host is a local object; left set, the global pointer would dangle after this test.
    NoticeHost::setHost(nullptr);
}

void TstNavigator::noticeKindsAndExpiry_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("colour");
    // Colours are in lower case because QColor::name() answers that way and the comparison is by
    // text.
    QTest::newRow("success") << int(NoticeKind::Success) << "#2e7d32";
    QTest::newRow("error") << int(NoticeKind::Error) << "#d32f2f";
    QTest::newRow("warning") << int(NoticeKind::Warning) << "#a84a00";
}

void TstNavigator::noticeKindsAndExpiry()
{
    QFETCH(int, kind);
    QFETCH(QString, colour);
    QWidget root;
    root.resize(600, 400);
    FloatingNoticeHost host(&root);
    NoticeHost::setHost(&host);
    // The notice as the application's style sheet draws it: its ground is the kind's colour.
    qApp->setStyleSheet(Theme::styleSheet());
    // The 50 ms life keeps the row short; the QTRY_COMPARE below waits for the expiry.
    NoticeHost::show({}, "提示", NoticeKind(kind), 50);
    QCOMPARE(host.visibleNotices().size(), 1);
    QFrame* notice = host.visibleNotices()[0];
    // A widget never shown has not been polished, so the style sheet would not yet be applied to
    // the grab.
    notice->ensurePolished();
    notice->resize(240, 48); // its host lays it out only once shown
    const QImage drawn = notice->grab().toImage();
    // The point, 4 pixels in at half height (y = 24 of 48 at scale 1), must fall on bare ground; a
    // wider border or text moved there would break this check.
    QCOMPARE(drawn.pixelColor(4, drawn.height() / 2).name(), colour);
    // Ties the colour in code to the one the style sheet draws.
    QCOMPARE(FloatingNoticeHost::colorFor(NoticeKind(kind)).name(), colour);
    qApp->setStyleSheet(QString());
    QTRY_COMPARE(host.visibleNotices().size(), 0);
    // Expiry takes the notice off the screen, not out of the records.
    QCOMPARE(host.records().size(), 1);
    // Once the host is gone, notices are dropped rather than crashing.
    NoticeHost::setHost(nullptr);
    NoticeHost::show({}, "无人接收", NoticeKind::Info);
    QCOMPARE(host.records().size(), 1);
}

void TstNavigator::standardDialogsSpeakChinese()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QVERIFY(Theme::installLocale(*app));
    Theme::apply(*app);
    QCOMPARE(QLocale().name(), QString("zh_CN"));
    // Built only after the locale is installed, since the button texts are translated when the
    // buttons are made; the box is never shown.
    QMessageBox box(
        QMessageBox::Question, "确认退出", "确定要退出当前账号吗？", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("取消"));
}

QTEST_MAIN(TstNavigator)
#include "tst_navigator.moc"
