/*
 * Writes orders into the test database, shows the real desk or payment-code page, and checks
 * widgets, saved rows and notices against them. Each desk test follows one path: store the orders,
 * construct and show the page, wait for loading to end, act by mouse, then compare. Widgets are
 * found by object names that end in the order id or the payment key, so the names are part of what
 * is tested. Reloads, dialogs and leaving cards arrive through the event loop, hence the polling
 * QTRY macros; a short qWait comes before checks that something did not happen.
 */
#include "../shots.h"
#include "checkout_fixture.h"
#include "dialog_driver.h"

#include "app/checkout/checkout_page.h"
#include "app/checkout/payment_qrcode_page.h"
#include "app/shell/navigator.h"
#include "app/shell/theme.h"
#include "app/widgets/qr_view.h"
#include "core/kitchen/kitchen_holds.h"
#include "core/notify/station_events.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

// The checkout desk and the payment-code screen, offscreen, driven by object names.
class TstCheckoutPage : public QObject
{
    Q_OBJECT
private slots:
    // The tests compare exact counts and amounts, so no orders or notices may carry over from an
    // earlier test or data row.
    void init() { f.fresh(); }
    // QtTest calls this after each test and data row, also when a failed check has returned early.
    // The hold is a static setting: left at 0 by deskHoldsStillUnderAPress, it would take away the
    // moment in which other tests look for the paid card.
    void cleanup()
    {
        closeAllDialogs();
        CheckoutPage::setHoldForTest(KitchenHolds::kHoldMs);
        f.done();
    }

    void deskListsOpenUnpaidAndToday_data();
    void deskListsOpenUnpaidAndToday();
    void deskEmptyStateKeepsToday();
    void deskSettlesStoredOrderAsStored();
    void deskOrderWithoutLines();
    void deskReloadsOnAPaymentElsewhere();
    void deskHoldsStillUnderAPress_data();
    void deskHoldsStillUnderAPress();
    void deskRefusedWithoutOrderPay();

    void qrFirstStart();
    void qrSaveTrimmedThenClear();
    void qrFailedSaveKeepsOldCodes();

private:
    // An order with the given states and creation time (null final when final < 0).
    static qint64 stored(const QString& orderStatus, const QString& payment, const QString& createdAt,
        double final, const QVariant& kitchen = QVariant())
    {
        // A negative final still needs a valid order to start from, so 10 is used here and the
        // update below replaces it with null.
        const qint64 id = CheckoutFixture::order(final < 0 ? 10 : final);
        // Written straight to the row, because pairs such as 已完成 with 未支付 are needed as bare
        // states, without running a payment. The kitchen status is written too, and stays null
        // when the caller gives none.
        DBHelper::exec(
            "UPDATE orders SET order_status = ?, payment_status = ?, created_at = ?, final_amount = ?, "
            "kitchen_status = ? WHERE id = ?",
            { orderStatus, payment, createdAt, final < 0 ? QVariant() : QVariant(final), kitchen, id });
        return id;
    }
    // Searches all descendants by object name and returns null when there is none of type T, so
    // the same call also serves to check that a widget is absent.
    template <typename T = QWidget> static T* child(QWidget* page, const QString& name)
    {
        return page->findChild<T*>(name);
    }
    // Looks the card up afresh on each call, so a test need not keep a pointer across a reload.
    // Null means the card has left the desk.
    static QWidget* cardOf(QWidget* page, qint64 id)
    {
        return child(page, "desk_order_" + QString::number(id));
    }
    // The row is paid before the event goes out, so a reload set off by the event already finds
    // the payment stored. A failed check in here returns from this helper alone; the calling test
    // goes on, though it is marked as failed.
    static void paidElsewhere(qint64 id)
    {
        // Paid at another station; the payment arrives as the stream brings it.
        QCOMPARE(DBHelper::payOrder(id, QStringLiteral("微信")), 1);
        QVERIFY(StationEvents::instance().emitFromStream(QStringLiteral("order_paid"),
            QVariantMap { { "order_id", id }, { "table_id", 1 }, { "payment_method", "微信" },
                { "final_amount", CheckoutFixture::row(id).value("final_amount") } }));
    }
    CheckoutFixture f;
};

// The first five columns are handed to stored(), the rest are what the desk must show. Rows that
// are not listed leave the display columns blank, since the test returns before comparing them.
void TstCheckoutPage::deskListsOpenUnpaidAndToday_data()
{
    QTest::addColumn<QString>("orderStatus");
    QTest::addColumn<QString>("payment");
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<double>("final"); // < 0: none stored
    QTest::addColumn<QVariant>("kitchen");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("time"); // empty: no time line
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("amount");

    QTest::newRow("open unpaid, ISO time")
        << "进行中"
        << "未支付"
        << "2026-12-14T09:05:33.120" << 42.5 << QVariant("待制作") << true << "下单 09:05"
        << "待制作"
        << "#ef6c00"
        << "¥42.50";
    // An old date is still listed: an open unpaid order stays on the desk whatever day it was
    // taken. Seconds are dropped, so 09:05:33 reads 09:05.
    QTest::newRow("space-separated time")
        << "进行中"
        << "未支付"
        << "2024-05-01 09:05:33" << 8.0 << QVariant("制作中") << true << "下单 09:05"
        << "制作中"
        << "#1976d2"
        << "¥8.00";
    // Without a time of day there is nothing to print after 下单, so the time label must be missing
    // altogether while the card is still listed.
    QTest::newRow("bare date") << "进行中"
                               << "未支付"
                               << "2024-05-01" << 8.0 << QVariant("已出餐") << true << ""
                               << "已出餐"
                               << "#2e7d32"
                               << "¥8.00";
    QTest::newRow("served: grey") << "进行中"
                                  << "未支付"
                                  << "2026-12-14T10:00:00.000" << 8.0 << QVariant("已上菜") << true
                                  << "下单 10:00"
                                  << "已上菜"
                                  << "#8a8a8a"
                                  << "¥8.00";
    // A null kitchen status shows as 待制作 in the same orange as a stored one, and a null amount as
    // ¥0.00.
    QTest::newRow("no status, no amount")
        << "进行中"
        << "未支付"
        << "2026-12-14T11:11:00.000" << -1.0 << QVariant() << true << "下单 11:11"
        << "待制作"
        << "#ef6c00"
        << "¥0.00";
    // Being unpaid is not enough for a card; the order must also be 进行中.
    QTest::newRow("completed unpaid") << "已完成"
                                      << "未支付"
                                      << "2026-12-14T09:00:00.000" << 8.0 << QVariant() << false << ""
                                      << ""
                                      << ""
                                      << "";
    // Not listed, yet counted in today's figures: three orders and 35.7 + 8 = 43.7.
    QTest::newRow("open but paid") << "进行中"
                                   << "已支付"
                                   << "2026-12-14T09:00:00.000" << 8.0 << QVariant() << false << ""
                                   << ""
                                   << ""
                                   << "";
}

void TstCheckoutPage::deskListsOpenUnpaidAndToday()
{
    QFETCH(QString, orderStatus);
    QFETCH(QString, payment);
    QFETCH(QString, createdAt);
    QFETCH(double, final);
    QFETCH(QVariant, kitchen);
    QFETCH(bool, listed);
    QFETCH(QString, time);
    QFETCH(QString, chip);
    QFETCH(QString, colour);
    QFETCH(QString, amount);

    // Today's figures: paid orders created today, whatever their state; not yesterday's.
    stored("已完成", "已支付", "2026-12-14T08:00:00.000", 20.4);
    // With the order above this makes the base of today's figures: two orders, 20.4 + 15.3 = 35.7.
    // The next two must add nothing.
    stored("进行中", "已支付", "2026-12-14T12:30:00.000", 15.3);
    stored("已完成", "已支付", "2026-12-13T23:59:00.000", 99); // paid today, created yesterday
    stored("已完成", "未支付", "2026-12-14T08:00:00.000", 7); // not paid
    const qint64 id = stored(orderStatus, payment, createdAt, final, kitchen);
    // The tests take 2026-12-14 as today. The row's own order joins the figures when it is paid
    // and created on that date.
    const bool paidToday = payment == "已支付" && createdAt.startsWith("2026-12-14");

    CheckoutPage page;
    page.resize(700, 600);
    page.show();
    // Figures and cards are read only after loading has ended; the macro keeps the event loop
    // running while it waits.
    QTRY_VERIFY(!page.isLoading());
    QCOMPARE(page.todayCount(), 2 + int(paidToday));
    // QCOMPARE compares doubles with a tolerance, so the binary rounding of 20.4 + 15.3 does no
    // harm.
    QCOMPARE(page.todayAmount(), 35.7 + (paidToday ? final : 0));
    // The label rounds to whole yuan while todayAmount() keeps the fraction: 35.7 shows as 36, and
    // 43.7 as 44.
    QCOMPARE(child<QLabel>(&page, "desk_today")->text(),
        QString("今日%1单 ¥%2").arg(2 + int(paidToday)).arg(paidToday ? 44 : 36));

    auto* card = child(&page, "desk_order_" + QString::number(id));
    QCOMPARE(card != nullptr, listed);
    QCOMPARE(page.orders().size(), int(listed)); // none of the background orders is open and unpaid
    if (!listed)
        return;
    QCOMPARE(child<QLabel>(card, "desk_amount_" + QString::number(id))->text(), amount);
    auto* c = child<QLabel>(card, "desk_chip_" + QString::number(id));
    QCOMPARE(c->text(), chip);
    // The property tells which colour was chosen; the painting check below tells whether the style
    // sheet really applies it.
    QCOMPARE(c->property("statusColor").value<QColor>(), QColor(colour));
    // Drawn in it by the application's style sheet, as the station runs.
    qApp->setStyleSheet(Theme::styleSheet());
    const bool painted = paintsColour(c, QColor(colour));
    // Reset before the result is checked, because a failing QVERIFY returns at once and would
    // leave the application-wide sheet on for later tests.
    qApp->setStyleSheet(QString());
    QVERIFY(painted);
    auto* t = child<QLabel>(card, "desk_time_" + QString::number(id));
    QCOMPARE(t != nullptr, !time.isEmpty());
    if (t)
        QCOMPARE(t->text(), time);
    QCOMPARE(child<QLabel>(card, "desk_table_" + QString::number(id))->text(), QString("柜台"));
}

void TstCheckoutPage::deskEmptyStateKeepsToday()
{
    stored("已完成", "已支付", "2026-12-14T08:00:00.000", 12.5);
    CheckoutPage page;
    page.show();
    QTRY_VERIFY(!page.isLoading());
    QVERIFY(page.orders().isEmpty());
    QVERIFY(child(&page, "desk_empty")->isVisible());
    // 12.5 rounds up to 13, where rounding halves to the even number would give 12.
    QCOMPARE(child<QLabel>(&page, "desk_today")->text(), QString("今日1单 ¥13"));
    // A new order shows after the empty state's refresh.
    const qint64 id = CheckoutFixture::order(9);
    QTest::mouseClick(child<QPushButton>(&page, "desk_empty_refresh"), Qt::LeftButton);
    QTRY_VERIFY(child(&page, "desk_order_" + QString::number(id)));
    QVERIFY(!child(&page, "desk_empty")->isVisible());
}

// Follows one order from the tap on its card through both dialogs to the saved row, then watches
// the desk reload, mark the card and accept the next order.
void TstCheckoutPage::deskSettlesStoredOrderAsStored()
{
    // Taken with 减¥0.50 at the till: the desk pays it as stored, without re-sharing it.
    const qint64 id = CheckoutFixture::order(10, 0.5, 0, "减¥0.50");
    const qint64 other = CheckoutFixture::order(30);
    CheckoutPage page;
    page.resize(700, 600);
    page.show();
    QTRY_VERIFY(!page.isLoading());
    // The first load is already counted, so later checks compare against this number and not
    // against zero.
    const int loads = page.loadCount();

    QWidget* card = child(&page, "desk_order_" + QString::number(id));
    QTest::mouseClick(card, Qt::LeftButton);
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QVERIFY(page.checkoutRunning());
    // A second tap while the checkout runs opens nothing more.
    QTest::mouseClick(child(&page, "desk_order_" + QString::number(other)), Qt::LeftButton);
    // Gives a wrongly opened second dialog time to appear before the dialogs are counted.
    QTest::qWait(20);
    QCOMPARE(shownDialogCount("checkout_dialog"), 1);
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_subtotal")->text(), QString("¥10.00"));
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_discount")->text(), QString("-¥0.50"));
    // 10.00 less the stored 0.50 gives 9.50, and the same two amounts must be in the row after
    // payment.
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_final")->text(), QString("¥9.50"));

    QTest::mouseClick(inDialog<QPushButton>("checkout_dialog", "pay_cash"), Qt::LeftButton);
    QTest::mouseClick(inDialog<QPushButton>("cash_dialog", "cash_chip_round"), Qt::LeftButton);
    // The rounding chip fills in 10 for a bill of 9.50.
    QCOMPARE(inDialog<QLineEdit>("cash_dialog", "cash_received")->text(), QString("10"));
    QTest::mouseClick(inDialog<QPushButton>("cash_dialog", "cash_confirm"), Qt::LeftButton);
    // The running flag covers the checkout dialog and the cash dialog together, so the row is read
    // only once the whole flow has ended.
    QTRY_VERIFY(!page.checkoutRunning());

    const Record o = CheckoutFixture::row(id);
    QCOMPARE(o.value("payment_status").toString(), QString("已支付"));
    QCOMPARE(o.value("discount_amount").toDouble(), 0.5);
    QCOMPARE(o.value("final_amount").toDouble(), 9.5);
    QCOMPARE(o.value("operator_name").toString(), QString("小王"));
    // One reload after the checkout, not one per callback.
    QTRY_COMPARE(page.loadCount(), loads + 1);
    // QTRY_COMPARE stops as soon as the count fits. The extra wait lets a second reload show
    // itself, and the comparison after it would catch that.
    QTest::qWait(20);
    QCOMPARE(page.loadCount(), loads + 1);
    // Paid here: the card stays a moment where it was, marked, then leaves.
    QVERIFY(cardOf(&page, id) && cardOf(&page, id)->property("paid").toBool());
    // The normal hold applies here: it has to outlast the 20 ms wait above and end within the
    // macro's default five seconds.
    QTRY_VERIFY(!cardOf(&page, id));
    QVERIFY(child(&page, "desk_order_" + QString::number(other)));
    QCOMPARE(f.notices(), QStringList({ "ok:结账成功！金额: ¥9.50" }));
    // The next order can be taken now.
    QTest::mouseClick(child(&page, "desk_order_" + QString::number(other)), Qt::LeftButton);
    QTRY_VERIFY(shownDialog("checkout_dialog"));
}

void TstCheckoutPage::deskOrderWithoutLines()
{
    const qint64 id = CheckoutFixture::order(10);
    // The order row stays, so the desk still lists it; the missing lines come to light when the
    // card is tapped.
    DBHelper::exec("DELETE FROM order_items WHERE order_id = ?", { id });
    CheckoutPage page;
    page.show();
    QTRY_VERIFY(!page.isLoading());
    QTest::mouseClick(child(&page, "desk_order_" + QString::number(id)), Qt::LeftButton);
    QTRY_COMPARE(f.notices(), QStringList({ "warn:该订单没有菜品" }));
    QVERIFY(!shownDialog("checkout_dialog"));
    // The flag must be down again after the refusal, since a desk that believes a checkout is
    // running ignores further taps.
    QVERIFY(!page.checkoutRunning());
}

void TstCheckoutPage::deskReloadsOnAPaymentElsewhere()
{
    // Paid at another station (or by a provider's callback) and heard on the stream: the desk
    // drops the order without being re-entered.
    const qint64 id = CheckoutFixture::order(10);
    CheckoutPage page;
    page.resize(700, 600);
    page.show();
    QTRY_VERIFY(!page.isLoading());
    QVERIFY(child(&page, "desk_order_" + QString::number(id)));
    const int loads = page.loadCount();
    paidElsewhere(id);
    QTRY_COMPARE(page.loadCount(), loads + 1);
    // The load count can reach its new value while loading is still going on, so the end of
    // loading is awaited separately.
    QTRY_VERIFY(!page.isLoading());
    QCOMPARE(child<QLabel>(&page, "desk_today")->text(), QString("今日1单 ¥10"));
    // orders() drops the paid order at once although its card is still on screen: the list holds
    // what can be charged, the cards also what is being held.
    QVERIFY(page.orders().isEmpty());
    // Greyed in its place, marked, and no longer a choice.
    QWidget* paid = cardOf(&page, id);
    QVERIFY(paid && paid->isVisible());
    QVERIFY(paid->property("paid").toBool());
    QCOMPARE(child<QLabel>(paid, "desk_tag_" + QString::number(id))->text(), QString("已结账"));
    QTest::mouseClick(paid, Qt::LeftButton);
    QTest::qWait(20);
    QVERIFY(!shownDialog("checkout_dialog"));
    // It leaves once its hold is over, and the empty desk shows.
    QTRY_VERIFY(!cardOf(&page, id));
    QVERIFY(child(&page, "desk_empty")->isVisible());
    // A payment made elsewhere changes the desk silently; the cashier here gets no notice of it.
    QVERIFY(f.notices().isEmpty());
}

void TstCheckoutPage::deskHoldsStillUnderAPress_data()
{
    QTest::addColumn<bool>("releaseBelow"); // the release lands on the card below the one pressed
    QTest::addColumn<QString>("charged"); // the bill opened by the release, empty for none
    // The pressed card is the order over 20, so its bill must open even though the card above it
    // was paid during the press.
    QTest::newRow("release on the card pressed") << false << "¥20.00";
    // Press and release on different cards must charge neither of them.
    QTest::newRow("release on another card") << true << "";
}

// Presses the middle of three cards, changes the desk underneath by a payment and a new order, and
// checks that nothing moves until the release. Otherwise the cashier's finger could come up on a
// different order than the one pressed.
void TstCheckoutPage::deskHoldsStillUnderAPress()
{
    QFETCH(bool, releaseBelow);
    QFETCH(QString, charged);
    // A hold over at once: only the press keeps the paid card in its place.
    CheckoutPage::setHoldForTest(0);
    // Created oldest first, so the newest-first desk shows 10, 20, 30 from the top down.
    const qint64 last = CheckoutFixture::order(30);
    const qint64 pressed = CheckoutFixture::order(20);
    const qint64 top = CheckoutFixture::order(10);
    qApp->setStyleSheet(Theme::styleSheet());
    CheckoutPage page;
    page.resize(1366, 768);
    page.show();
    // The mouse events below go to the native window, which must exist and be exposed first.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(!page.isLoading());
    // Newest first.
    QVERIFY(cardOf(&page, top)->y() < cardOf(&page, pressed)->y());
    QVERIFY(cardOf(&page, pressed)->y() < cardOf(&page, last)->y());
    const QList<qint64> ids { top, pressed, last };
    QList<QRect> places;
    for (qint64 id : ids)
        places << cardOf(&page, id)->geometry();
    // Pictures are taken in one of the two rows, since both start from the same desk and would
    // give the same image.
    if (!releaseBelow)
        shots::shot(&page, QStringLiteral("desk_1366x768_1_before"));

    // The cashier presses the second card; meanwhile the first is paid at another station and
    // a new order is taken.
    QWindow* window = page.windowHandle();
    // The page is a top-level widget, so a point mapped to it is also a point in its window.
    const auto centreOf
        = [&](qint64 id) { return cardOf(&page, id)->mapTo(&page, cardOf(&page, id)->rect().center()); };
    const QPoint press = centreOf(pressed);
    // Both points are fixed before anything changes, as a hand resting on the glass would be; they
    // stay right only while the cards keep their places.
    const QPoint release = releaseBelow ? centreOf(last) : press;
    // Sent to the window and not to a card, so that Qt itself finds the widget under the point and
    // routes the release as it would for a real mouse.
    QTest::mousePress(window, Qt::LeftButton, {}, press);
    const int loads = page.loadCount();
    // Stored before the payment event, so the single reload that follows brings in both changes.
    const qint64 newer = CheckoutFixture::order(40);
    paidElsewhere(top);
    QTRY_COMPARE(page.loadCount(), loads + 1);
    QTest::qWait(20); // the hold's end comes and goes under the press
    // All three cards must keep their exact rectangles, the paid one included, although its hold
    // of 0 ms is long over.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        QVERIFY(cardOf(&page, ids[i]));
        QCOMPARE(cardOf(&page, ids[i])->geometry(), places[i]);
    }
    QVERIFY(cardOf(&page, top)->property("paid").toBool());
    QCOMPARE(child<QLabel>(&page, "desk_tag_" + QString::number(top))->text(), QString("已结账"));
    // The new order joins at the end.
    QVERIFY(cardOf(&page, newer) && cardOf(&page, newer)->y() > places.last().y());
    // The model has to agree with the screen: the paid order is gone, the other two keep their
    // order, and the new one comes last despite being the newest.
    QList<qint64> open;
    for (const Record& o : page.orders())
        open << o.value("id").toLongLong();
    QCOMPARE(open, QList<qint64>({ pressed, last, newer }));
    if (!releaseBelow)
        shots::shot(&page, QStringLiteral("desk_1366x768_2_during"));

    QTest::mouseRelease(window, Qt::LeftButton, {}, release);
    if (charged.isEmpty()) {
        QTest::qWait(20);
        QVERIFY(!shownDialog("checkout_dialog"));
    } else {
        QTRY_VERIFY(shownDialog("checkout_dialog"));
        QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_final")->text(), charged);
        // Cancelling leaves the order over 20 unpaid, so its card is still there to be measured
        // below.
        QTest::mouseClick(inDialog<QPushButton>("checkout_dialog", "checkout_cancel"), Qt::LeftButton);
        QTRY_VERIFY(!page.checkoutRunning());
    }
    // The press over, the paid card leaves and the gap closes.
    QTRY_VERIFY(!cardOf(&page, top));
    // The pressed card moves up into the place the paid card had. Polled, because the layout may
    // settle a little after the card is gone.
    QTRY_COMPARE(cardOf(&page, pressed)->geometry().top(), places[0].top());
    if (!releaseBelow)
        shots::shot(&page, QStringLiteral("desk_1366x768_3_after"));
    // ⟳ lists newest first again.
    QTest::mouseClick(child<QToolButton>(&page, "desk_refresh"), Qt::LeftButton);
    // A reload caused by a payment appends new orders; the refresh button is what sorts the list
    // again, putting the order over 40 above the one over 20.
    QTRY_VERIFY(cardOf(&page, newer) && cardOf(&page, newer)->y() < cardOf(&page, pressed)->y());
    qApp->setStyleSheet(QString());
}

void TstCheckoutPage::deskRefusedWithoutOrderPay()
{
    // Set before the page is constructed and opened, so the access check meets this role from the
    // start.
    Prefs::setString("current_employee_role", "服务员");
    const qint64 id = CheckoutFixture::order(10);
    Navigator nav;
    nav.resize(700, 500);
    // Gives the navigator a page to fall back to; after the refusal this one must be all that is
    // left, hence the depth of 1.
    nav.open(new QLabel("home"));
    nav.show();
    // QPointer turns null when the page is deleted, which lets the test see the removal without
    // touching freed memory.
    QPointer<CheckoutPage> page = new CheckoutPage;
    nav.open(page);
    QCOMPARE(f.notices(), QStringList({ "error:无权访问此功能（当前角色：服务员）" }));
    // Relies on the refused page still being alive right after open(); it goes later, through the
    // event loop. Until then it must not show any order.
    QVERIFY(!page->findChild<QWidget*>("desk_order_" + QString::number(id)));
    QTRY_VERIFY(page.isNull());
    QCOMPARE(nav.depth(), 1);
}

void TstCheckoutPage::qrFirstStart()
{
    PaymentQrcodePage page;
    page.resize(600, 900);
    page.show();
    // Without a stored code each card offers its configure button in place of a code, and a tap on
    // the card itself must open nothing.
    for (const char* key : { "wechat", "alipay" }) {
        QVERIFY(child(&page, QString("qr_config_") + key));
        QVERIFY(!child(&page, QString("qr_view_") + key));
        QTest::mouseClick(child(&page, QString("qr_card_") + key), Qt::LeftButton);
    }
    QVERIFY(!page.window()->findChild<QWidget*>("qr_fullscreen"));
    // "点击配置" opens the edit dialog.
    QTest::mouseClick(child<QPushButton>(&page, "qr_config_alipay"), Qt::LeftButton);
    QVERIFY(shownDialog("qr_edit_dialog"));
}

void TstCheckoutPage::qrSaveTrimmedThenClear()
{
    PaymentQrcodePage page;
    page.resize(600, 900);
    page.show();
    QTest::mouseClick(child<QToolButton>(&page, "qr_edit"), Qt::LeftButton);
    auto* wechat = inDialog<QLineEdit>("qr_edit_dialog", "qr_edit_wechat");
    QCOMPARE(wechat->placeholderText(), QString("https://..."));
    QTest::keyClicks(wechat, "  wxp://f2f0Xyz  ");
    inDialog<QLineEdit>("qr_edit_dialog", "qr_edit_alipay")
        ->setText("收款"); // not a link: drawn all the same
    QTest::mouseClick(inDialog<QPushButton>("qr_edit_dialog", "qr_edit_save"), Qt::LeftButton);
    QVERIFY(!shownDialog("qr_edit_dialog"));
    QCOMPARE(f.notices(), QStringList({ "ok:已保存" }));
    QCOMPARE(Prefs::getString("wechat_qrcode_url"), QString("wxp://f2f0Xyz"));
    QCOMPARE(Prefs::getString("alipay_qrcode_url"), QString("收款"));
    // The card changes from the configure button to a code view after the save, so the new widget
    // is awaited before its text and colour are read.
    QTRY_VERIFY(child<QrView>(&page, "qr_view_wechat"));
    QCOMPARE(child<QrView>(&page, "qr_view_wechat")->text(), QString("wxp://f2f0Xyz"));
    QCOMPARE(child<QrView>(&page, "qr_view_wechat")->color(), QColor(0x07, 0xC1, 0x60));
    QVERIFY(child<QrView>(&page, "qr_view_alipay")->hasCode());

    // The card opens the large view; 关闭 closes it.
    QTest::mouseClick(child(&page, "qr_card_wechat"), Qt::LeftButton);
    auto* full = page.window()->findChild<QWidget*>("qr_fullscreen");
    QVERIFY(full && full->isVisible());
    QCOMPARE(full->findChild<QrView*>("qr_fullscreen_view")->text(), QString("wxp://f2f0Xyz"));
    QCOMPARE(full->findChild<QrView*>("qr_fullscreen_view")->size(), QSize(280, 280));
    QTest::mouseClick(full->findChild<QPushButton*>("qr_fullscreen_close"), Qt::LeftButton);
    // The view has to be gone and not merely hidden, since the lookup would still find a hidden
    // widget.
    QTRY_VERIFY(!page.window()->findChild<QWidget*>("qr_fullscreen"));

    // Emptied, the WeChat code is cleared and its card asks to be configured again.
    QTest::mouseClick(child<QToolButton>(&page, "qr_edit"), Qt::LeftButton);
    inDialog<QLineEdit>("qr_edit_dialog", "qr_edit_wechat")->clear();
    QTest::mouseClick(inDialog<QPushButton>("qr_edit_dialog", "qr_edit_save"), Qt::LeftButton);
    QCOMPARE(Prefs::getString("wechat_qrcode_url", "unset"), QString(""));
    // Clearing is the way back to the first-start state: the configure button returns and the code
    // view is gone, so the card never shows both.
    QTRY_VERIFY(child(&page, "qr_config_wechat"));
    QVERIFY(!child(&page, "qr_view_wechat"));
}

void TstCheckoutPage::qrFailedSaveKeepsOldCodes()
{
    const QString store = Prefs::storePath();
    // Stored before the page is constructed, so the page starts out with a code that the failed
    // save could lose.
    Prefs::setString("wechat_qrcode_url", "wxp://old");
    PaymentQrcodePage page;
    page.show();
    QCOMPARE(child<QrView>(&page, "qr_view_wechat")->text(), QString("wxp://old"));

    // The store's file can no longer be written.
    QVERIFY(QFile::remove(store));
    // A directory at the store's path makes opening it as a file for writing fail, without relying
    // on permission bits, which an administrator account would bypass.
    QVERIFY(QDir().mkdir(store));
    QTest::mouseClick(child<QToolButton>(&page, "qr_edit"), Qt::LeftButton);
    auto* wechat = inDialog<QLineEdit>("qr_edit_dialog", "qr_edit_wechat");
    wechat->setText("wxp://new");
    QTest::mouseClick(inDialog<QPushButton>("qr_edit_dialog", "qr_edit_save"), Qt::LeftButton);
    QCOMPARE(f.notices(), QStringList({ "error:保存失败" }));
    // The page's value and the drawn code must both stay at the old one, so customers are not
    // shown a code that would be lost at the next start.
    QCOMPARE(page.wechatUrl(), QString("wxp://old"));
    QCOMPARE(child<QrView>(&page, "qr_view_wechat")->text(), QString("wxp://old"));
    // Nothing unsaved is read back as stored.
    QVERIFY(Prefs::getString("wechat_qrcode_url") != "wxp://new");
    // Frees the path again, so that a store file can be written there afterwards. rmdir removes
    // the directory only if it is empty.
    QDir().rmdir(store);
}

// Supplies main() with the application object that widgets need. The test class is declared in a
// .cpp, so its moc output has to be included below, after the class.
QTEST_MAIN(TstCheckoutPage)
#include "tst_checkout_page.moc"
