// The order list and the order detail, offscreen over a real database file on the local road,
// driven by object names; receipts go to a TCP printer stand-in on 127.0.0.1.

#include "../checkout/checkout_fixture.h"
#include "../checkout/dialog_driver.h"
#include "../print/printer_fixtures.h"

#include "app/orders/order_detail_page.h"
#include "app/orders/order_page.h"
#include "app/orders/order_view.h"
#include "app/shell/navigator.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "core/notify/station_events.h"
#include "core/platform/prefs.h"
#include "core/roles/role_helper.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

namespace
{

// An order with the given states, lines {dish, price, qty}, stored as written.
qint64 makeOrder(const QString& no, const QString& table, const QString& status, const QString& pay,
    const QString& createdAt,
    const QList<std::tuple<QString, double, double>>& lines = { { "宫保鸡丁", 38, 1 } },
    std::optional<qint64> tableId = std::nullopt)
{
    // The total is the sum of price times quantity, so lines of 38 x 1, 50 x 1.5 and 5 x 2 give
    // 123. It is stored as both total and final amount; a test that needs a discount or rounding
    // updates the order afterwards.
    double total = 0;
    RecordList items;
    for (const auto& [dish, price, qty] : lines) {
        total += price * qty;
        items << Record { { "dish_name", dish }, { "price", price }, { "quantity", qty },
            { "subtotal", price * qty } };
    }
    Record o { { "order_no", no }, { "table_name", table }, { "total_amount", total },
        { "final_amount", total }, { "order_status", status }, { "payment_status", pay },
        { "created_at", createdAt }, { "operator_name", "小王" } };
    // Without a table id the field is left out of the record, and the order carries just a table
    // name. The tests that follow a table's status pass an id.
    if (tableId)
        o.insert("table_id", *tableId);
    return DBHelper::createOrder(o, items);
}

// A missing label gives a text that names it, so a comparison fails with the label's name in its
// message instead of reading through a null pointer.
QString text(QWidget* root, const QString& name)
{
    auto* l = root->findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("<none:%1>").arg(name);
}

// Null when there is no such child. The tests use that to tell a widget that was never built, or
// is gone after a reload, from one that is merely hidden.
template <typename T = QWidget> T* child(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

// Visibility is judged relative to the root, so it does not depend on the root itself being on
// screen. A missing widget counts as not shown, so a false result does not tell hidden from
// absent.
bool shown(QWidget* root, const QString& name)
{
    QWidget* w = root->findChild<QWidget*>(name);
    return w && w->isVisibleTo(root);
}

// A navigator window holding the page.
struct Screen {
    // Opens the page in a window of fixed size, narrow and tall, so that a page of 20 order cards
    // is longer than the window and can be scrolled.
    explicit Screen(QWidget* page)
    {
        nav.resize(420, 760);
        nav.open(page);
        nav.show();
    }
    // The page on top at the moment of the call. It changes when a tap opens another page, so
    // tests that need the first page later keep their own pointer to it.
    QWidget* top() const { return nav.top(); }
    Navigator nav;
};

// A null widget fails the test here, but the check returns from this helper alone and the caller
// runs on to its next line.
void click(QWidget* w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Searches the menus under the root without opening them and returns the first action with that
// object name. Null means the dish's menu does not offer the entry, which the tests check as a
// result in itself.
QAction* action(QWidget* root, const QString& name)
{
    for (QMenu* m : root->findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (a->objectName() == name)
                return a;
    return nullptr;
}

} // namespace

// Each case stores its orders directly in the database, opens a page in a navigator window and
// drives it by object names, then checks three places against each other: what the page shows,
// which notice was given and what the database holds. Pages load asynchronously, so a case waits
// for a load count or a visible widget before it reads labels.
class TestOrderPages : public QObject
{
    Q_OBJECT
private slots:
    // Signs in as a cashier, who may take payments and refund. Cases about another role call fresh
    // again with that role before they store any order.
    void init() { f.fresh(QStringLiteral("收银员")); }
    void cleanup()
    {
        // Dialogs are closed before the fixture is taken down, so a case that failed with one open
        // does not leave it to the next.
        closeAllDialogs();
        f.done();
    }

    void viewTexts_data();
    void viewTexts();
    void listEmpty();
    void listPagesAndFilters();
    void listTapOpensDetailAndReloads();
    void listReloadsOnAPaymentElsewhere();
    void detailByState_data();
    void detailByState();
    void detailMissing();
    void detailItemRows();
    void refund();
    void refundNeedsRight();
    void refundSaysWhereTheMoneyGoes_data();
    void refundSaysWhereTheMoneyGoes();
    void pay_data();
    void pay();
    void payPaidMeanwhile();
    void payMember();
    void complete_data();
    void complete();
    void urgeAndPrint();

private:
    CheckoutFixture f;
};

// One table serves two formatting functions, and the kind column chooses between them. A time is
// cut to minutes with a blank in place of the T, a text too short for that stays as it is, and a
// null gives an empty text. A rounding amount has its sign before the currency mark.
void TestOrderPages::viewTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("iso time") << "time" << QVariant("2026-12-14T18:30:05.123") << "2026-12-14 18:30";
    QTest::newRow("short time kept") << "time" << QVariant("2026-12-14T1") << "2026-12-14T1";
    QTest::newRow("null time") << "time" << QVariant() << "";
    QTest::newRow("rounding down") << "rounding" << QVariant(-0.3) << "-¥0.30";
    QTest::newRow("rounding up") << "rounding" << QVariant(0.5) << "+¥0.50";
}

void TestOrderPages::viewTexts()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QCOMPARE(
        kind == "time" ? OrderView::timeText(value) : OrderView::roundingText(value.toDouble()), expected);
}

void TestOrderPages::listEmpty()
{
    Screen s(new OrderPage);
    auto* page = qobject_cast<OrderPage*>(s.top());
    // The load has to be finished before the empty panel means anything; until then the page has
    // no orders simply because none have arrived.
    QTRY_COMPARE(page->loadCount(), 1);
    QVERIFY(shown(page, "order_empty"));
    QCOMPARE(text(page, "order_empty_text"), QString("暂无订单"));
}

void TestOrderPages::listPagesAndFilters()
{
    // 25 orders over two days; numbers and tables in capitals.
    for (int i = 1; i <= 25; ++i)
        makeOrder(QStringLiteral("OV%1").arg(i, 3, 10, QLatin1Char('0')), i % 2 ? "A1" : "B2",
            i % 5 == 0       ? "已取消"
                : i % 3 == 0 ? "已完成"
                             : "进行中",
            i % 3 == 0 ? "已支付" : "未支付",
            QStringLiteral("2026-12-%1T12:%2:00").arg(i <= 10 ? 13 : 14).arg(i, 2, 10, QLatin1Char('0')));
    // Even numbers sit at B2, which makes 12 of the 25. Multiples of 5 are cancelled whatever else
    // they divide by, so 15 is cancelled and yet paid. Numbers 1 to 10 fall on the 13th and 11 to
    // 25 on the 14th. The expected counts below follow from these three splits.
    Screen s(new OrderPage);
    auto* page = qobject_cast<OrderPage*>(s.top());
    QTRY_COMPARE(page->loadCount(), 1);
    // The first load brings 20 orders while the total already says 25. With the newest first these
    // are 25 down to 6, so card 5 has not been built yet.
    QCOMPARE(page->orders().size(), 20);
    QCOMPARE(page->total(), 25);
    QVERIFY(shown(page, "order_card_25")); // newest first
    QVERIFY(!child(page, "order_card_5"));
    QCOMPARE(text(page, "order_time_25"), QString("2026-12-14 12:25"));
    QCOMPARE(text(page, "order_amount_25"), QString("¥38.00"));
    QCOMPARE(text(page, "order_payment_25"), QString("未支付"));

    // Scrolling to the end loads the other 5; at the end nothing more is asked for.
    auto* bar = child<QScrollArea>(page, "order_list")->verticalScrollBar();
    // The layout must have given the bar a range first. With a maximum of 0, setting the value to
    // the maximum would move nothing and no second load would start.
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QTRY_COMPARE(page->loadCount(), 2);
    QCOMPARE(page->orders().size(), 25);
    QCOMPARE(page->currentPage(), 2);
    QTRY_VERIFY(shown(page, "order_card_1"));
    // Going up and down again makes the bar report its end a second time. The short wait gives an
    // unwanted third load the time to show itself in the count.
    bar->setValue(0);
    bar->setValue(bar->maximum());
    QTest::qWait(20);
    QCOMPARE(page->loadCount(), 2);

    // Search in small letters, with blanks around it.
    QTest::keyClicks(child(page, "order_search"), " b2 ");
    // The filter works on the orders already loaded, so the result can be read at once without
    // waiting. The 12 are the even numbers from 2 to 24.
    QCOMPARE(page->filteredOrders().size(), 12);
    QVERIFY(!child(page, "order_card_25"));
    QVERIFY(shown(page, "order_card_24"));
    click(child(page, "order_filter_已取消"));
    // The search for b2 is still in force. Of the cancelled orders 5, 10, 15, 20 and 25, just the
    // two even ones pass both filters.
    QCOMPARE(page->filteredOrders().size(), 2); // 10 and 20
    for (const Record& o : page->filteredOrders())
        QCOMPARE(o.value("order_status").toString(), QString("已取消"));
    // The date joins the search and the status: of 10 and 20, only 10 was created on the 13th.
    page->setSelectedDate(QDate(2026, 12, 13));
    QCOMPARE(page->filteredOrders().size(), 1);
    QVERIFY(shown(page, "order_card_10"));
    QVERIFY(shown(page, "order_date_hint"));
    QCOMPARE(text(page, "order_date_text"), QString("📅 筛选日期: 2026-12-13"));
    page->setSelectedDate(QDate(2026, 12, 1));
    // The empty panel also appears when the filters leave nothing, not just when there are no
    // orders in the database.
    QVERIFY(shown(page, "order_empty"));
    click(child(page, "order_date_clear"));
    // Clearing the date leaves the other two filters alone, so the search and the status have to
    // be cleared as well before the 25 orders are back.
    QVERIFY(!page->selectedDate());
    click(child(page, "order_search_clear"));
    click(child(page, "order_filter_全部"));
    QCOMPARE(page->filteredOrders().size(), 25);
    QCOMPARE(page->loadCount(), 2); // filters reload nothing
}

void TestOrderPages::listTapOpensDetailAndReloads()
{
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T12:00:00");
    Screen s(new OrderPage);
    auto* page = qobject_cast<OrderPage*>(s.top());
    QTRY_COMPARE(page->loadCount(), 1);
    // The search is typed before leaving the list, so that the return can show it survived the
    // reload. It is in small letters and still matches OV001, whose card must be there to be
    // tapped.
    QTest::keyClicks(child(page, "order_search"), "ov");
    click(child(page, QStringLiteral("order_card_%1").arg(id)));
    QTRY_COMPARE(s.top()->objectName(), QString("order_detail_page"));
    QCOMPARE(qobject_cast<OrderDetailPage*>(s.top())->orderId(), id);
    // The list page stays alive beneath the detail, so the pointer to it is still good after the
    // pop. Coming back to the top is what makes it load a second time.
    s.nav.pop();
    QTRY_COMPARE(page->loadCount(), 2);
    QCOMPARE(child<QLineEdit>(page, "order_search")->text(), QString("ov"));
    QCOMPARE(page->filteredOrders().size(), 1);
}

void TestOrderPages::listReloadsOnAPaymentElsewhere()
{
    const qint64 id = makeOrder(QStringLiteral("OV001"), "A1", "进行中", "未支付", "2026-12-14T12:00:00");
    Screen s(new OrderPage);
    auto* page = qobject_cast<OrderPage*>(s.top());
    QTRY_COMPARE(page->loadCount(), 1);
    QCOMPARE(text(page, "order_payment_" + QString::number(id)), QString("未支付"));
    // Paying directly in the database tells the page nothing. The label can change only after the
    // event below has made the list load again.
    QCOMPARE(DBHelper::payOrder(id, QStringLiteral("现金")), 1);
    QVERIFY(StationEvents::instance().emitFromStream(
        QStringLiteral("order_paid"), QVariantMap { { "order_id", id }, { "payment_method", "现金" } }));
    QTRY_COMPARE(page->loadCount(), 2);
    // Once the order is paid, the card shows the payment method with its icon in place of the
    // payment status.
    QTRY_COMPARE(text(page, "order_payment_" + QString::number(id)), QString("💵 现金"));
}

void TestOrderPages::detailByState_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("orderStatus");
    QTest::addColumn<QString>("payStatus");
    QTest::addColumn<QString>("kitchen");
    // The buttons are written in the fixed order pay, print, complete, with an empty text for
    // none. The test builds its own text in the same order, so a row listing them differently
    // would fail.
    QTest::addColumn<QString>("buttons"); // shown of pay, print, complete
    QTest::addColumn<QString>("steps"); // state of each step; "cancelled" for the panel

    // The four words are the states of step_0 to step_3. An unpaid order being cooked has its
    // first step done and the second current, with the last two still to do.
    QTest::newRow("unpaid, cashier") << "收银员"
                                     << "进行中"
                                     << "未支付"
                                     << "制作中"
                                     << "pay print"
                                     << "done current todo todo";
    QTest::newRow("unpaid, waiter: no 收款") << "服务员"
                                             << "进行中"
                                             << "未支付"
                                             << "待制作"
                                             << "print"
                                             << "current todo todo todo";
    QTest::newRow("paid in progress") << "收银员"
                                      << "进行中"
                                      << "已支付"
                                      << "已出餐"
                                      << "print complete"
                                      << "done done done current";
    // Paid at the counter before the kitchen has cooked: the kitchen's steps follow the kitchen.
    QTest::newRow("paid, still to cook") << "收银员"
                                         << "进行中"
                                         << "已支付"
                                         << "待制作"
                                         << "print complete"
                                         << "current todo todo done";
    // Same steps as the paid order in progress that has been served, but a completed order offers
    // none of the three buttons.
    QTest::newRow("completed") << "收银员"
                               << "已完成"
                               << "已支付"
                               << "已出餐"
                               << ""
                               << "done done done current";
    QTest::newRow("cancelled") << "老板"
                               << "已取消"
                               << "未支付"
                               << "待制作"
                               << ""
                               << "cancelled";
}

void TestOrderPages::detailByState()
{
    QFETCH(QString, role);
    QFETCH(QString, orderStatus);
    QFETCH(QString, payStatus);
    QFETCH(QString, kitchen);
    QFETCH(QString, buttons);
    QFETCH(QString, steps);
    // Signs in again with the row's role. This comes before the order is stored, so the order
    // belongs to the fixture the page will read.
    f.fresh(role);
    const qint64 id = makeOrder("OV001", "A1", orderStatus, payStatus, "2026-12-14T18:30:05");
    // The order helper takes no kitchen state, so it is written afterwards, and before the page is
    // made, whose first load must find it.
    DBHelper::exec("UPDATE orders SET kitchen_status = ? WHERE id = ?", { kitchen, id });
    Screen s(new OrderDetailPage(id));
    auto* page = s.top();
    QTRY_VERIFY(shown(page, "detail_body"));
    QCOMPARE(text(page, "topBarTitle"), QString("订单 OV001"));
    QVERIFY(shown(page, "detail_print_top")); // whatever the status
    QStringList seen;
    // Dropping the first 7 characters removes the prefix, so detail_pay becomes pay and the names
    // seen can be joined and compared with the row's text.
    for (const char* name : { "detail_pay", "detail_print", "detail_complete" })
        if (shown(page, name))
            seen << QString::fromLatin1(name).mid(7);
    QCOMPARE(seen.join(' '), buttons);
    if (steps == "cancelled") {
        QVERIFY(shown(page, "detail_cancelled"));
        // For a cancelled order the steps are not built at all, which is stricter than hidden; the
        // panel stands in their place.
        QVERIFY(!child(page, "detail_steps"));
        QCOMPARE(text(page, "detail_cancelled"), QString("⊘ 此订单已取消"));
    } else {
        QStringList states;
        // Each step widget carries its state as a property, so the test reads the state itself and
        // not a colour or an icon.
        for (int k = 0; k < 4; ++k)
            states << child(page, QStringLiteral("step_%1").arg(k))->property("state").toString();
        QCOMPARE(states.join(' '), steps);
    }
    QCOMPARE(text(page, "chip_order"), "订单: " + orderStatus);
    QCOMPARE(text(page, "chip_kitchen"), "厨房: " + kitchen);
    QCOMPARE(text(page, "chip_pay"), "支付: " + payStatus);
    QCOMPARE(text(page, "detail_time"), QString("2026-12-14 18:30"));
    // Dish actions depend on the dish alone.
    QVERIFY(shown(page, "item_menu_1"));
}

void TestOrderPages::detailMissing()
{
    Screen s(new OrderDetailPage(999));
    auto* page = qobject_cast<OrderDetailPage*>(s.top());
    // Waits for the load to end and not for the body, which never appears for an order that does
    // not exist. The title stays the general one, since there is no order number to put in it, and
    // the upper print button is hidden.
    QTRY_COMPARE(page->loadCount(), 1);
    QVERIFY(shown(page, "detail_missing"));
    QCOMPARE(text(page, "detail_missing"), QString("订单不存在"));
    QCOMPARE(text(page, "topBarTitle"), QString("订单详情"));
    QVERIFY(!shown(page, "detail_print_top"));
}

void TestOrderPages::detailItemRows()
{
    // The three lines get the ids 1 to 3 used in the object names below. The second has a
    // fractional quantity, and the third has a name that looks like markup, which must be shown
    // letter for letter.
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T18:30:05",
        { { "宫保鸡丁", 38, 1 }, { "水煮鱼", 50, 1.5 }, { "可乐<b>", 5, 2 } });
    DBHelper::exec("UPDATE order_items SET is_urgent = 1, spec_name = '大份' WHERE id = 1");
    // The third line is refunded before the amounts are written, so the discount, rounding and
    // final amount set next are what the page finds stored.
    DBHelper::refundOrderItemWithReason(3, "下错单", "下错单", "小王");
    DBHelper::exec(
        "UPDATE orders SET discount_amount = 5, rounding_amount = -0.3, final_amount = 82.7 WHERE id = ?",
        { id });
    Screen s(new OrderDetailPage(id));
    auto* page = s.top();
    QTRY_VERIFY(shown(page, "detail_body"));
    QCOMPARE(text(page, "detail_item_count"), QString("共 3 项"));
    // Urgent: the badge, and the menu offers only 退菜.
    QVERIFY(shown(page, "item_urgent_1"));
    QVERIFY(!action(page, "item_urge_1"));
    QVERIFY(action(page, "item_refund_1"));
    QCOMPARE(text(page, "item_spec_1"), QString("规格: 大份"));
    // A dish that is not urgent yet still offers 催菜, in contrast to the first line.
    QVERIFY(action(page, "item_urge_2"));
    // The row shows the stored quantity of 1.5 as a whole number, x1. The refund dialog further
    // down shows the same quantity as 1.5.
    QCOMPARE(text(page, "item_price_2"), QString("¥50.00 x1"));
    // Refunded: struck through, badge, red reason, no menu; names are plain text.
    QVERIFY(shown(page, "item_refunded_3"));
    QVERIFY(!child(page, "item_menu_3"));
    QCOMPARE(text(page, "item_reason_3"), QString("退菜原因: 下错单"));
    QVERIFY(!child(page, "item_remark_3")); // the reason once, not again as the remark
    QCOMPARE(child<QLabel>(page, "item_name_3")->textFormat(), Qt::PlainText);
    // Struck through by the application sheet's rule for a refunded dish, the others not.
    qApp->setStyleSheet(Theme::styleSheet());
    QVERIFY(child<QLabel>(page, "item_name_3")->font().strikeOut());
    QVERIFY(!child<QLabel>(page, "item_name_2")->font().strikeOut());
    // Taking a dish back is destructive: its menu entry reads in the error colour, 催菜 does not.
    const QList<std::pair<QString, QColor>> entries { { "item_refund_2_button", Theme::kError },
        { "item_urge_2_button", Theme::kText } };
    // The entries are checked on the menu's button widgets. The menu has not been opened, so each
    // button must be polished first; until then its palette need not carry the sheet's colours.
    for (const auto& [entry, colour] : entries) {
        auto* b = child<QAbstractButton>(page, entry);
        QVERIFY2(b, qPrintable(entry));
        b->ensurePolished();
        QCOMPARE(b->palette().color(QPalette::ButtonText), colour);
    }
    // The sheet belongs to the whole application, so it is taken off again before the following
    // checks and cases.
    qApp->setStyleSheet(QString());
    QCOMPARE(text(page, "amount_discount"), QString("-¥5.00"));
    QCOMPARE(text(page, "amount_rounding"), QString("-¥0.30"));
    QCOMPARE(text(page, "amount_final"), QString("¥82.70"));

    // The refund dialog shows the stored quantity unchanged.
    action(page, "item_refund_2")->trigger();
    QTRY_VERIFY(shownDialog("refund_dialog"));
    QCOMPARE(inDialog<QLabel>("refund_dialog", "refund_qty")->text(), QString("数量: 1.5"));
    // Nothing was paid, so nothing goes back; the list price stands beside it.
    QCOMPARE(inDialog<QLabel>("refund_dialog", "refund_amount")->text(), QString("退款金额: ¥0.00"));
    // The list price uses the full quantity: 50 x 1.5 = 75.
    QCOMPARE(inDialog<QLabel>("refund_dialog", "refund_list_price")->text(), QString("原价 ¥75.00"));
    QVERIFY(inDialog<QLabel>("refund_dialog", "refund_note")->isVisibleTo(shownDialog("refund_dialog")));
    QCOMPARE(inDialog<QLabel>("refund_dialog", "refund_note")->text(), QString("未付款，无需退款"));
    QVERIFY(inDialog<QRadioButton>("refund_dialog", "refund_reason_出品问题")->isChecked());
}

void TestOrderPages::refund()
{
    // A paid order placed by someone else: the refund is booked by the signed-in employee.
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T18:30:05",
        { { "宫保鸡丁", 38, 1 }, { "水煮鱼", 50, 1 }, { "米饭", 3, 1 }, { "可乐", 5, 1 } });
    // 96 at 8.8折 rounded down to 84: each line gives back its share of the 84 paid.
    DBHelper::exec("UPDATE orders SET payment_status = '已支付', operator_name = '管理员', "
                   "discount_amount = 11.52, rounding_amount = -0.48, final_amount = 84 WHERE id = ?",
        { id });
    // The signed-in name made at run time, as a station's is from its staff rows: a literal's
    // text is never freed, so a release too many would go unseen.
    Prefs::setString(QStringLiteral("current_employee_name"), QString::fromUtf8("小王"));
    // The page is made after the amounts and the signed-in name are set, so its first load and
    // each refund work from them.
    Screen s(new OrderDetailPage(id));
    auto* page = qobject_cast<OrderDetailPage*>(s.top());
    QTRY_VERIFY(shown(page, "detail_body"));
    // Every line, one after the other on the same screen: each refund once released the
    // signed-in name once too often, so a later one read freed memory (a blank name, a crash).
    const QStringList totals { "¥46.00", "¥8.00", "¥5.00", "¥0.00" };
    // These lists follow the order in which the lines are refunded, 2, 1, 3, 4, and not the order
    // of their ids. The totals are the list prices still standing: 96 - 50 = 46, then 46 - 38 = 8,
    // 8 - 3 = 5 and 5 - 5 = 0.
    const QStringList listPrices { "¥50.00", "¥38.00", "¥3.00", "¥5.00" };
    // The share is 84 / 96 = 0.875 of the list price: 50 gives 43.75, 38 gives 33.25, and 3 gives
    // 2.625, booked as 2.63. The last line gets 4.37 and not 4.38, so the four refunds add up to
    // exactly the 84 paid.
    const QStringList returned { "¥43.75", "¥33.25", "¥2.63", "¥4.37" };
    int done = 0;
    for (const int item : { 2, 1, 3, 4 }) {
        // Taken before the refund starts, so the wait below counts the one reload that this refund
        // causes.
        const int loads = page->loadCount();
        action(page, QStringLiteral("item_refund_%1").arg(item))->trigger();
        QTRY_VERIFY(shownDialog("refund_dialog"));
        // The main figure is what the refund will book, the list price beside it.
        QTRY_COMPARE(inDialog<QLabel>("refund_dialog", "refund_amount")->text(),
            QString("退款 %1（现金）").arg(returned.at(done)));
        QCOMPARE(inDialog<QLabel>("refund_dialog", "refund_list_price")->text(),
            QString("原价 ") + listPrices.at(done));
        // The note explains why nothing is given back, so it stays hidden for an order that was
        // paid.
        QVERIFY(!inDialog<QLabel>("refund_dialog", "refund_note")->isVisibleTo(shownDialog("refund_dialog")));
        inDialog<QAbstractButton>("refund_dialog", "refund_reason_顾客要求")->click();
        auto* confirm = inDialog<QAbstractButton>("refund_dialog", "refund_confirm");
        click(confirm);
        QTRY_VERIFY(!shownDialog("refund_dialog"));
        // The dialog closing is not enough. The badge and the total are read from the reloaded
        // page, and the next round must find its menu entry there too.
        QTRY_COMPARE(page->loadCount(), loads + 1);
        QCOMPARE(f.notices().last(), QString("ok:退菜成功，退款 %1（现金）").arg(returned.at(done)));
        // The newest refund record is the one just booked. Dropping the first character of the
        // expected text removes the currency mark and leaves the number to compare.
        QCOMPARE(
            DBHelper::scalar("SELECT amount FROM cash_records WHERE type = '退款' ORDER BY id DESC LIMIT 1")
                .toDouble(),
            returned.at(done).mid(1).toDouble());
        const Record line = DBHelper::queryOne("SELECT * FROM order_items WHERE id = ?", { item });
        QCOMPARE(line.value("status").toString(), QString("已退菜"));
        QCOMPARE(line.value("cancel_reason").toString(), QString("顾客要求"));
        QVERIFY(shown(page, QStringLiteral("item_refunded_%1").arg(item)));
        // The index moves on here, in the last statement of the round, so the checks above still
        // read this round's entries.
        QCOMPARE(text(page, "amount_total"), totals.at(done++));
    }
    // The order itself was placed under 管理员, so four times 小王 shows that the records take the
    // signed-in employee and not the order's operator.
    QCOMPARE(DBHelper::scalar("SELECT group_concat(operator_name, ',') FROM cash_records WHERE type = '退款'")
                 .toString(),
        QString("小王,小王,小王,小王"));
    QCOMPARE(RoleHelper::getCurrentName(), QString("小王"));
}

void TestOrderPages::refundSaysWhereTheMoneyGoes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("memberKept"); // false: paid before the paying member was recorded
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<double>("balance"); // the member's, after the refund

    // The member starts with 100 and pays 38 + 50 = 88, which leaves 12. Giving back the 38 of the
    // first line makes 50.
    QTest::newRow("会员") << "会员" << true << "退回会员余额 ¥38.00"
                          << "ok:退菜成功，退回会员余额 ¥38.00" << 50.0;
    QTest::newRow("会员余额") << "会员余额" << true << "退回会员余额 ¥38.00"
                              << "ok:退菜成功，退回会员余额 ¥38.00" << 50.0;
    // WeChat never touched the member's balance, so it is still 100 after the refund.
    QTest::newRow("微信") << "微信" << true << "退款 ¥38.00（微信）"
                          << "ok:退菜成功，退款 ¥38.00（微信）" << 100.0;
    const QString unknown = "无法退回会员余额：该订单未记录付款会员";
    // The balance stays at the 12 left by the payment. The dialog and the notice give the same
    // reason, each behind its own opening words.
    QTest::newRow("member not recorded")
        << "会员" << false << "退款金额: 读取失败 " + unknown << "error:退菜失败: " + unknown << 12.0;
}

// A paid line goes back where it was paid from, and the dialog and the notice say where; with
// nowhere to give it back to, the refund is refused and nothing is written.
void TestOrderPages::refundSaysWhereTheMoneyGoes()
{
    QFETCH(QString, method);
    QFETCH(bool, memberKept);
    QFETCH(QString, shown);
    QFETCH(QString, notice);
    QFETCH(double, balance);
    DBHelper::insert(
        "members", { { "name", "王芳" }, { "balance", 100.0 }, { "created_at", "2020-01-01T08:00:00.000" } });
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T18:30:05",
        { { "宫保鸡丁", 38, 1 }, { "水煮鱼", 50, 1 } });
    // Both names that begin with 会员 are paid from the balance of member 1, the single member
    // inserted above. The other method is paid without a member.
    const bool fromBalance = method.startsWith("会员");
    QCOMPARE(DBHelper::payOrder(id, method, fromBalance ? std::optional<qint64>(1) : std::nullopt), 1);
    // Forgotten after the payment, so the balance has already been charged but the order no longer
    // says whose it was.
    if (!memberKept)
        DBHelper::exec("UPDATE orders SET member_id = NULL");
    Screen s(new OrderDetailPage(id));
    auto* page = qobject_cast<OrderDetailPage*>(s.top());
    // The column named shown hides the helper of the same name here, so the helper is called from
    // the global scope.
    QTRY_VERIFY(::shown(page, "detail_body"));
    // The database's content just before the refund. The refused row compares with it at the end,
    // which would catch a half-written refund in whatever table it left a trace.
    const QString before = DbFixture::dump();
    action(page, "item_refund_1")->trigger();
    QTRY_VERIFY(shownDialog("refund_dialog"));
    QTRY_COMPARE(inDialog<QLabel>("refund_dialog", "refund_amount")->text(), shown);
    // Confirming is possible even when the amount could not be read. The dialog closes then too,
    // and the refusal comes as an error notice.
    click(inDialog<QAbstractButton>("refund_dialog", "refund_confirm"));
    QTRY_VERIFY(!shownDialog("refund_dialog"));
    // Asking for the value at the last index gives an empty text while there are no notices yet,
    // where last() would need a list that is not empty. That makes it fit for polling.
    QTRY_COMPARE(f.notices().value(f.notices().size() - 1), notice);
    QCOMPARE(DBHelper::scalar("SELECT balance FROM members").toDouble(), balance);
    if (!memberKept) {
        QCOMPARE(DbFixture::dump(), before);
        return;
    }
    // The refund is recorded with the method the order was paid by, even when that is not cash.
    QCOMPARE(
        DBHelper::scalar("SELECT payment_method FROM cash_records WHERE type = '退款'").toString(), method);
    // Only a cash refund leaves the drawer.
    QCOMPARE(DBHelper::getCashSummary().refund, 0.0);
}

void TestOrderPages::refundNeedsRight()
{
    f.fresh(QStringLiteral("服务员"));
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T18:30:05");
    Screen s(new OrderDetailPage(id));
    QTRY_VERIFY(shown(s.top(), "detail_body"));
    // A waiter's menu still has the entry; the right is checked when it is triggered, and the
    // refusal names the role.
    action(s.top(), "item_refund_1")->trigger();
    // There is nothing to wait for when a dialog must not come, so a short pause gives a wrong one
    // the chance to open.
    QTest::qWait(20);
    QVERIFY(!shownDialog("refund_dialog"));
    QCOMPARE(f.notices().last(), QString("error:无权访问此功能（当前角色：服务员）"));
    // The line still has the status it was stored with, so the refusal came before anything was
    // written.
    QCOMPARE(DBHelper::scalar("SELECT status FROM order_items WHERE id = 1").toString(), QString("待制作"));
}

void TestOrderPages::pay_data()
{
    // The label does three jobs in the test: it ends the button's object name, opens the success
    // notice and is the method stored with the order.
    QTest::addColumn<QString>("label");
    QTest::newRow("现金") << "现金";
    QTest::newRow("微信") << "微信";
    QTest::newRow("碰一碰") << "碰一碰";
}

void TestOrderPages::pay()
{
    QFETCH(QString, label);
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T18:30:05");
    Screen s(new OrderDetailPage(id));
    auto* page = qobject_cast<OrderDetailPage*>(s.top());
    QTRY_VERIFY(shown(page, "detail_pay"));
    click(child(page, "detail_pay"));
    QTRY_VERIFY(shownDialog("pay_dialog"));
    click(inDialog("pay_dialog", "pay_method_" + label));
    QTRY_VERIFY(!shownDialog("pay_dialog"));
    QTRY_COMPARE(f.notices().value(f.notices().size() - 1), "ok:" + label + " 支付成功");
    QCOMPARE(CheckoutFixture::row(id).value("payment_method").toString(), label);
    // The database was checked above; this waits for the page to have loaded the paid order
    // itself, after which the pay button is gone.
    QTRY_COMPARE(page->order().value("payment_status").toString(), QString("已支付"));
    QTRY_VERIFY(!child(page, "detail_pay"));
}

void TestOrderPages::payPaidMeanwhile()
{
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T18:30:05");
    Screen s(new OrderDetailPage(id));
    auto* page = qobject_cast<OrderDetailPage*>(s.top());
    QTRY_VERIFY(shown(page, "detail_pay"));
    click(child(page, "detail_pay"));
    QTRY_VERIFY(shownDialog("pay_dialog"));
    // Paid between opening the dialog and choosing a method, so the dialog still offers a payment
    // for an order that is no longer open.
    QCOMPARE(DBHelper::payOrder(id, "微信"), 1); // another station
    click(inDialog("pay_dialog", "pay_method_现金"));
    // Refused with the reason a main station gives, and the screen shows the order as it is.
    QTRY_COMPARE(
        f.notices().value(f.notices().size() - 1), QString("error:支付失败: 订单已支付，不能重复支付"));
    QTRY_COMPARE(page->order().value("payment_method").toString(), QString("微信"));
    // The refused payment must not replace the first one: no order carries cash as its method.
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM orders WHERE payment_method = '现金'").toLongLong(), 0);
}

void TestOrderPages::payMember()
{
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T18:30:05");
    // Made before the page opens, with enough on the balance for the 38 due.
    const qint64 member = CheckoutFixture::member("13800000001", 100);
    Screen s(new OrderDetailPage(id));
    auto* page = qobject_cast<OrderDetailPage*>(s.top());
    QTRY_VERIFY(shown(page, "detail_pay"));

    // Cancelling the member step pays nothing.
    click(child(page, "detail_pay"));
    QTRY_VERIFY(shownDialog("pay_dialog"));
    // Choosing 会员 does not pay yet. It leads to a second dialog, where the member is found by
    // phone number and the payment confirmed.
    click(inDialog("pay_dialog", "pay_method_会员"));
    QTRY_VERIFY(shownDialog("member_dialog"));
    QCOMPARE(inDialog<QLabel>("member_dialog", "member_due")->text(), QString("应付: ¥38.00"));
    click(inDialog("member_dialog", "member_cancel"));
    QTRY_VERIFY(!shownDialog("member_dialog"));
    // Cancelling leaves the order unpaid, and the pay button can be used again at once for the
    // second attempt.
    QCOMPARE(CheckoutFixture::row(id).value("payment_status").toString(), QString("未支付"));

    click(child(page, "detail_pay"));
    QTRY_VERIFY(shownDialog("pay_dialog"));
    click(inDialog("pay_dialog", "pay_method_会员"));
    QTRY_VERIFY(shownDialog("member_dialog"));
    QTest::keyClicks(inDialog("member_dialog", "member_phone"), "13800000001");
    click(inDialog("member_dialog", "member_confirm"));
    QTRY_COMPARE(CheckoutFixture::row(id).value("payment_status").toString(), QString("已支付"));
    QCOMPARE(CheckoutFixture::row(id).value("payment_method").toString(), QString("会员"));
    // 100 - 38 = 62, charged once although the payment was started twice.
    QCOMPARE(CheckoutFixture::memberBalance(member), 62.0);
    QTRY_COMPARE(f.notices().value(f.notices().size() - 1), QString("ok:会员 支付成功"));
}

void TestOrderPages::complete_data()
{
    QTest::addColumn<bool>("otherOpen");
    QTest::addColumn<QString>("table");
    // The table column is the status of table 1 after the first order is completed.
    QTest::newRow("last open order frees the table") << false << "空闲";
    QTest::newRow("another open order keeps it") << true << "用餐中";
}

void TestOrderPages::complete()
{
    QFETCH(bool, otherOpen);
    QFETCH(QString, table);
    // The order is stored as paid, because the complete button is offered for a paid order in
    // progress, and it is tied to table 1 by its id.
    const qint64 id
        = makeOrder("OV001", "A1", "进行中", "已支付", "2026-12-14T18:30:05", { { "宫保鸡丁", 38, 1 } }, 1);
    // A second order in progress at the same table. Completing the first must then leave the table
    // occupied.
    if (otherOpen)
        makeOrder("OV002", "A1", "进行中", "未支付", "2026-12-14T18:40:00", { { "米饭", 2, 1 } }, 1);
    // Storing an order with a table id has already marked the table as occupied. Checked first, so
    // that 空闲 at the end is a real change.
    QCOMPARE(DBHelper::scalar("SELECT status FROM tables_info WHERE id = 1").toString(), QString("用餐中"));
    Screen s(new OrderDetailPage(id));
    auto* page = qobject_cast<OrderDetailPage*>(s.top());
    QTRY_VERIFY(shown(page, "detail_complete"));
    auto* button = child<QAbstractButton>(page, "detail_complete");
    click(button);
    QTRY_COMPARE(f.notices().value(f.notices().size() - 1), QString("ok:订单已完成"));
    QCOMPARE(CheckoutFixture::row(id).value("order_status").toString(), QString("已完成"));
    QCOMPARE(DBHelper::scalar("SELECT status FROM tables_info WHERE id = 1").toString(), table);
    // The button goes once the page has loaded the completed order, so this is waited for and not
    // read at once.
    QTRY_VERIFY(!child(page, "detail_complete"));
}

void TestOrderPages::urgeAndPrint()
{
    const qint64 id = makeOrder("OV001", "A1", "进行中", "未支付", "2026-12-14T18:30:05");
    Screen s(new OrderDetailPage(id));
    auto* page = qobject_cast<OrderDetailPage*>(s.top());
    QTRY_VERIFY(shown(page, "detail_body"));
    action(page, "item_urge_1")->trigger();
    // Marking a dish as urgent gives a warning notice, not a success one. The flag is in the
    // database by then, while the badge needs the page to load again.
    QTRY_COMPARE(f.notices().value(f.notices().size() - 1), QString("warn:已标记催菜"));
    QCOMPARE(DBHelper::scalar("SELECT is_urgent FROM order_items WHERE id = 1").toLongLong(), 1);
    QTRY_VERIFY(shown(page, "item_urgent_1"));

    // Without a printer the receipt fails, and says so.
    click(child(page, "detail_print"));
    QTRY_COMPARE(f.notices().value(f.notices().size() - 1), QString("error:打印失败"));

    PrinterListener printer;
    QVERIFY(printer.listening());
    PrintService::instance().setPrinter(PrinterInfo { "前台", PrinterType::network, printer.address(), 58 });
    // The first attempt used the button in the page's body and this one uses the button at the
    // top, so both ways to print are exercised.
    click(child(page, "detail_print_top"));
    QTRY_COMPARE(f.notices().value(f.notices().size() - 1), QString("ok:已发送打印"));
    // The notice says the receipt was sent; the listener must also have finished receiving before
    // its bytes are searched.
    QTRY_VERIFY(printer.done());
    // The dish name travels in GBK, so the expected text is converted before it is looked for. The
    // order number is plain ASCII, whose bytes are the same in GBK, and needs no conversion.
    QVERIFY(printer.data().contains(iconvGbk("宫保鸡丁")));
    QVERIFY(printer.data().contains("OV001"));
}

QTEST_MAIN(TestOrderPages)
#include "tst_order_pages.moc"
