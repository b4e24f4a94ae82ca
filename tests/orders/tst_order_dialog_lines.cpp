// The order detail's refund dialog at the sizes of the stations' screens, on a main station and
// on a client station: a refusal to give a line's money back shows whole inside the dialog.

#include "../checkout/checkout_fixture.h"
#include "../checkout/dialog_driver.h"
#include "../client/two_roads.h"
#include "../widgets/error_lines.h"

#include "app/orders/order_detail_page.h"
#include "app/shell/navigator.h"
#include "app/shell/theme.h"
#include "app/widgets/dialog_frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QtTest>

using tworoads::Road;

// Each row takes a paid order whose payer can no longer be credited, opens its detail page in a
// window of one screen size, triggers the refund of its first line and measures the dialog that
// shows the refusal. The fixture is made fresh before each row and torn down after it.
class TstOrderDialogLines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { f.fresh(QStringLiteral("收银员")); }
    void cleanup();
    void refundRefusalShowsWhole_data();
    void refundRefusalShowsWhole();

private:
    CheckoutFixture f;
};

void TstOrderDialogLines::initTestCase()
{
    // The application's style sheet, as the window sets it: the sizes are the station's.
    Theme::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

void TstOrderDialogLines::cleanup()
{
    // Open dialogs go first, while the fixture they were opened over still stands. The client mode
    // and time scale are then put back, so a client row does not leave its road to the next row.
    closeAllDialogs();
    ApiServer::resetForTest();
    ApiClient::setMode(QStringLiteral("standalone"));
    ApiClient::setTimeScaleForTests(1.0);
    f.done();
}

void TstOrderDialogLines::refundRefusalShowsWhole_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<QString>("payer"); // the order's paying member: "none" recorded, or "gone"
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QSize>("size");
    const QString none = QStringLiteral("无法退回会员余额：该订单未记录付款会员");
    const QString gone = QStringLiteral("无法退回会员余额：付款会员已不存在");
    // Three rows for each size: the local road with no payer recorded, and the client road with
    // both refusals. The size is part of the row's name, so a failure says which screen was too
    // small.
    for (const QSize& size : ErrorLines::kScreenSizes) {
        QTest::addRow("main station, no payer %dx%d", size.width(), size.height())
            << Road::Local << "none" << none << size;
        QTest::addRow("client station, no payer %dx%d", size.width(), size.height())
            << Road::Client << "none" << none << size;
        QTest::addRow("client station, payer gone %dx%d", size.width(), size.height())
            << Road::Client << "gone" << gone << size;
    }
}

void TstOrderDialogLines::refundRefusalShowsWhole()
{
    QFETCH(Road, road);
    QFETCH(QString, payer);
    QFETCH(QString, refusal);
    QFETCH(QSize, size);
    const qint64 member = DBHelper::insert("members", { { "name", "王芳" }, { "balance", 100.0 } });
    const qint64 id = CheckoutFixture::order(38);
    // The payment must go through while the member still exists. It leaves an order paid by 会员,
    // and only afterwards is the way back to that member cut: "none" clears the order's link,
    // while "gone" keeps the link and deletes the member.
    QCOMPARE(DBHelper::payOrder(id, QStringLiteral("会员"), member), 1);
    if (payer == QLatin1String("none"))
        DBHelper::exec("UPDATE orders SET member_id = NULL");
    else
        DBHelper::exec("DELETE FROM members");
    QVERIFY(tworoads::startMainStation(road));

    Navigator nav;
    nav.resize(size);
    nav.open(new OrderDetailPage(id));
    nav.show();
    QVERIFY(QTest::qWaitForWindowExposed(&nav));
    QWidget* page = nav.top();
    // The body is looked up again on every poll, because it may not exist until the order has
    // loaded. The null check comes first for the same reason.
    QTRY_VERIFY(
        page->findChild<QWidget*>("detail_body") && page->findChild<QWidget*>("detail_body")->isVisible());
    // The menu entry is found by its object name and triggered directly, so no popup menu has to
    // be opened.
    QAction* refund = nullptr;
    for (QMenu* m : page->findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (a->objectName() == QLatin1String("item_refund_1"))
                refund = a;
    QVERIFY(refund);
    refund->trigger();
    QTRY_VERIFY(shownDialog("refund_dialog"));
    auto* dialog = qobject_cast<QDialog*>(shownDialog("refund_dialog"));
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto* amount = inDialog<QLabel>("refund_dialog", "refund_amount");
    QTRY_COMPARE(amount->text(), QStringLiteral("退款金额: 读取失败 ") + refusal);
    shots::shot(&nav,
        QStringLiteral("refund_refusal_%1_%2x%3")
            .arg(tworoads::roadName(road))
            .arg(size.width())
            .arg(size.height()));
    // The refusal whole in its room, the dialog inside the window below its bar, and the
    // buttons still whole under the refusal.
    ErrorLines::textWhole(amount);
    // A failed check inside a helper returns from the helper alone, so the test has to stop itself
    // here.
    if (QTest::currentTestFailed())
        return;
    // The dialog's corner is mapped to global coordinates before its rectangle is compared with
    // the usable area.
    const QRect area = DialogFrame::usableArea(dialog);
    QVERIFY2(area.contains(QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size())),
        qPrintable(QStringLiteral("dialog %1x%2").arg(dialog->width()).arg(dialog->height())));
    for (const char* name : { "refund_cancel", "refund_confirm" })
        ErrorLines::wholeInView(inDialog<QWidget>("refund_dialog", QString::fromLatin1(name)));
}

QTEST_MAIN(TstOrderDialogLines)
#include "tst_order_dialog_lines.moc"
