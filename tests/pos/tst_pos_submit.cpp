#include "../client/fake_main_station.h"
#include "../client/two_roads.h"
#include "pos_flow_fixture.h"

#include "app/checkout/checkout_page.h"
#include "core/notify/notification_service.h"
#include "core/pos/checkout_service.h"

#include <QPlainTextEdit>
#include <QScopeGuard>
#include <cmath>

// The ordering screen's hand-offs over a real database: holding and taking back, the cart
// print and the kitchen ticket on a TCP printer, the submit, loading a table's unpaid orders,
// the checkout hand-off, the settled list and the guards against double orders.
class TstPosSubmit : public QObject
{
    Q_OBJECT
private slots:
    void init() { f.freshFlow(); }
    void cleanup()
    {
        f.doneFlow();
        m_station.reset();
    }
    void holdAndTakeBack();
    void cartPrint_data();
    void cartPrint();
    void submit_data();
    void submit();
    void kitchenTicketListsWhatTheKitchenMakes_data();
    void kitchenTicketListsWhatTheKitchenMakes();
    void pressesDuringPendingSubmit();
    void appendNamesOpenOrder();
    void waiterSendsDishesWithoutCheckout();
    void counterCartByRole_data();
    void counterCartByRole();
    void storingFailureKeepsCart();
    void loadStoredOrders_data();
    void loadStoredOrders();
    void badStoredRecords();
    void mixedCart();
    void storedLineRules();
    void refundPressedTwiceRefundsOnce();
    void settledListAndStayingOpen();
    void failedSaleRetryPaysOnce();
    void roleWithoutPayment();
    void refundNeedsOrderRefund();

private:
    // Runs the data client against a scripted main station from here on.
    FakeMainStation& station();
    PosFlowFixture f;
    std::unique_ptr<FakeMainStation> m_station;
};

namespace
{
QString moneyOf(double v)
{
    return QString::number(v, 'f', 2);
}
} // namespace

FakeMainStation& TstPosSubmit::station()
{
    m_station = std::make_unique<FakeMainStation>();
    ApiClient::setTimeScaleForTests(0.1); // 1 s an attempt
    ApiClient::setMode("client");
    ApiClient::setServerUrl(m_station->url());
    ApiClient::setAuthToken("tok");
    return *m_station;
}

void TstPosSubmit::holdAndTakeBack()
{
    f.open();
    QVERIFY(f.tapDish(1)); // 宫保鸡丁 38
    QVERIFY(f.tapDish(2)); // 鱼香肉丝 36
    QVERIFY(f.discountRate("8.8"));
    QVERIFY(f.round(true));
    const PosCart before = f.page()->cart();
    QVERIFY(before.discountAmount() > 0);
    QVERIFY(before.roundingAmount() < 0);
    QVERIFY(!f.child<QToolButton>("pos_held")->isVisible());

    QVERIFY(f.click("pos_hang"));
    QVERIFY(f.page()->cart().isEmpty());
    QCOMPARE(f.page()->cart().discountAmount(), 0.0);
    QCOMPARE(f.page()->cart().roundingAmount(), 0.0);
    QCOMPARE(f.lastNotice(), "已挂单（共1笔）");
    auto* held = f.child<QToolButton>("pos_held");
    QVERIFY(held->isVisible());
    QCOMPARE(held->text(), "挂单(1)");

    // Another cart is held too; the list shows both, oldest first, with their lines' sums.
    QVERIFY(f.tapDish(3)); // 麻婆豆腐 28
    Clock::advance(60 * 60 * 1000);
    f.key(Qt::Key_F2);
    QCOMPARE(held->text(), "挂单(2)");
    QVERIFY(f.click("pos_held"));
    QWidget* dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    QCOMPARE(dlg->objectName(), "held_dialog");
    QCOMPARE(dlg->size(), QSize(400, 300));
    QCOMPARE(dlg->findChild<QLabel*>("dialog_title")->text(), "挂单列表（2笔）");
    QCOMPARE(dlg->findChild<QLabel*>("held_badge_1")->text(), "2");
    QCOMPARE(dlg->findChild<QLabel*>("held_lines_0")->text(), "2道菜");
    QCOMPARE(
        dlg->findChild<QLabel*>("held_info_0")->text(), "18:30 | ¥74.00"); // without discount or rounding
    QCOMPARE(dlg->findChild<QLabel*>("held_info_1")->text(), "19:30 | ¥28.00");

    // 取单 replaces whatever the cart holds and restores the bill.
    QVERIFY(f.tapDish(4));
    QVERIFY(f.click("held_take_0", dlg));
    QTRY_VERIFY(!PosPageFixture::modal());
    const PosCart& now = f.page()->cart();
    QCOMPARE(now.size(), 2);
    QCOMPARE(now.items().at(0).name, "宫保鸡丁");
    QCOMPARE(now.items().at(1).name, "鱼香肉丝");
    QCOMPARE(now.discountAmount(), before.discountAmount());
    QCOMPARE(now.discountLabel(), before.discountLabel());
    QCOMPARE(now.roundingAmount(), before.roundingAmount());
    QCOMPARE(now.finalAmount(), before.finalAmount());
    QCOMPARE(held->text(), "挂单(1)");

    // The delete icon drops a held cart without asking; the button goes with the last one.
    QVERIFY(f.click("pos_held"));
    QVERIFY(f.click("held_delete_0", PosPageFixture::modal()));
    QTRY_VERIFY(!PosPageFixture::modal());
    QVERIFY(PosHeldCarts::of(std::nullopt).isEmpty());
    QVERIFY(!held->isVisible());
    QCOMPARE(f.page()->cart().size(), 2);
}

void TstPosSubmit::cartPrint_data()
{
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("rate"); // empty: no discount
    QTest::addColumn<int>("rounding"); // -1 down, 0 none, 1 up
    QTest::addColumn<QStringList>("tail");
    QTest::newRow("remark") << "少辣"
                            << "" << 0
                            << QStringList { "宫保鸡丁 x1.0  ¥38.00\n  备注: 少辣", "鱼香肉丝 x2.0  ¥72.00",
                                   QString(31, '-'), "小计: ¥110.00", "合计: ¥110.00" };
    QTest::newRow("discount, rounded down")
        << ""
        << "8.8" << -1
        << QStringList { "宫保鸡丁 x1.0  ¥38.00", "鱼香肉丝 x2.0  ¥72.00", QString(31, '-'), "小计: ¥110.00",
               "折扣: -¥13.20", "抹零: ¥-0.80", "合计: ¥96.00" };
    QTest::newRow("discount, rounded up")
        << ""
        << "8.8" << 1
        << QStringList { "宫保鸡丁 x1.0  ¥38.00", "鱼香肉丝 x2.0  ¥72.00", QString(31, '-'), "小计: ¥110.00",
               "折扣: -¥13.20", "抹零: +¥0.20", "合计: ¥97.00" };
}

void TstPosSubmit::cartPrint()
{
    QFETCH(QString, remark);
    QFETCH(QString, rate);
    QFETCH(int, rounding);
    QFETCH(QStringList, tail);
    PrinterListener printer;
    QVERIFY(printer.listening());
    PosFlowFixture::usePrinter(printer);
    f.open();
    f.key(Qt::Key_F8); // empty cart: nothing is printed
    QTest::qWait(50);
    QCOMPARE(printer.connections(), 0);
    QVERIFY(f.tapDish(1));
    if (!remark.isEmpty()) {
        f.key(Qt::Key_F5);
        QWidget* dlg = PosPageFixture::modal();
        QVERIFY(dlg);
        dlg->findChild<QPlainTextEdit*>("pos_remark_text")->setPlainText(remark);
        QTest::mouseClick(dlg->findChild<QPushButton*>("pos_remark_ok"), Qt::LeftButton);
    }
    f.key(Qt::Key_2);
    QVERIFY(f.tapDish(2));
    if (!rate.isEmpty())
        QVERIFY(f.discountRate(rate));
    if (rounding != 0)
        QVERIFY(f.round(rounding < 0));
    const double finalBefore = f.page()->cart().finalAmount();

    // Through the more-actions sheet's 打印 tile.
    QVERIFY(f.click("pos_more"));
    QWidget* sheet = f.overlay("pos_more_sheet");
    QVERIFY(sheet);
    QTest::mouseClick(sheet->findChild<QWidget*>("pos_more_print"), Qt::LeftButton);
    QTRY_VERIFY(printer.done());
    const QStringList lines = QStringList { "========== 拓岚饭店 ==========", "桌台: 柜台",
        "时间: 2026-12-14 18:30:05", QString(31, '-') }
        + tail + QStringList { QString(32, '=') };
    QCOMPARE(printer.data(), PrintService::textBytes(lines));
    QTRY_COMPARE(f.lastNotice(), "已发送打印任务");
    QCOMPARE(f.page()->cart().size(), 2);
    QCOMPARE(f.page()->cart().finalAmount(), finalBefore);

    // A printer that does not answer: "打印失败", the cart unchanged.
    PrintService::instance().setPrinter(PrinterInfo { "net", PrinterType::network, "127.0.0.1:1", 58 });
    f.key(Qt::Key_F8);
    QTRY_COMPARE(f.lastNotice(), "打印失败");
    QCOMPARE(f.page()->cart().size(), 2);
}

void TstPosSubmit::submit_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("printerKind"); // listener, none, dead
    QTest::addColumn<double>("final");
    QTest::newRow("plain") << ""
                           << "listener" << 74.0;
    QTest::newRow("discount") << "8.8"
                              << "listener" << 65.12;
    QTest::newRow("no printer") << ""
                                << "none" << 74.0;
    QTest::newRow("printer refuses") << ""
                                     << "dead" << 74.0;
}

void TstPosSubmit::submit()
{
    QFETCH(QString, rate);
    QFETCH(QString, printerKind);
    QFETCH(double, final);
    PrinterListener printer;
    if (printerKind == "listener")
        PosFlowFixture::usePrinter(printer);
    else if (printerKind == "dead")
        PrintService::instance().setPrinter(PrinterInfo { "net", PrinterType::network, "127.0.0.1:1", 58 });
    f.openTable(1, "A1");
    QVERIFY(f.tapDish(1));
    QVERIFY(f.tapDish(2));
    if (!rate.isEmpty())
        QVERIFY(f.discountRate(rate));
    f.host()->clearRecords();
    QVERIFY(f.click("pos_main_button"));
    f.settle();

    const RecordList orders = PosFlowFixture::orders();
    QCOMPARE(orders.size(), 1);
    const Record o = orders.first();
    const qint64 id = o.value("id").toLongLong();
    const QString no = o.value("order_no").toString();
    QCOMPARE(o.value("table_id").toLongLong(), 1);
    QCOMPARE(o.value("table_name").toString(), "A1");
    QCOMPARE(o.value("total_amount").toDouble(), 74.0);
    QCOMPARE(moneyOf(o.value("final_amount").toDouble()), moneyOf(final));
    QCOMPARE(o.value("payment_status").toString(), "未支付");
    QCOMPARE(o.value("order_type").toString(), "堂食");
    QCOMPARE(o.value("operator_name").toString(), "小王");
    QCOMPARE(o.value("discount_type").toString(), rate.isEmpty() ? QString() : QString("8.8折"));
    const RecordList items = PosFlowFixture::itemsOf(id);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).value("dish_name").toString(), "宫保鸡丁");
    QCOMPARE(items.at(1).value("subtotal").toDouble(), 36.0);

    // The notice, the notification with the amount payable, the spoken table, the empty cart.
    QCOMPARE(f.host()->records().first().message, "下单成功！单号: " + no + "，已发送到后厨");
    QCOMPARE(f.host()->records().first().durationMs, 3000);
    const auto notes = NotificationService::instance().notifications();
    QVERIFY(!notes.isEmpty());
    QCOMPARE(notes.first().message,
        "A1 | ¥" + QString::number(std::round(final), 'f', 0) + " | 宫保鸡丁×1.0、鱼香肉丝×1.0");
    QCOMPARE(Speech::spoken(), QStringList { "新订单，A1" });
    QVERIFY(f.page()->cart().isEmpty());
    QCOMPARE(f.page()->cart().discountAmount(), 0.0);
    QCOMPARE(f.page()->loadedOrderIds(), QList<qint64> { id });
    QVERIFY(!f.page()->handOffRunning());

    if (printerKind == "listener") {
        // The kitchen ticket: exactly the ticket of the stored order and its lines.
        QTRY_VERIFY(printer.done());
        QVariantList lines;
        for (const auto& [name, price] : { std::pair { "宫保鸡丁", 38.0 }, std::pair { "鱼香肉丝", 36.0 } })
            lines << Record { { "dish_name", name }, { "price", price }, { "quantity", 1.0 },
                { "subtotal", price }, { "remark", QString() }, { "spec_name", QString() },
                { "kitchen_station", "热菜间" } };
        // Its only amount is the sum of its lines, whatever the bill's discount.
        const Record ticket { { "id", id }, { "order_no", no }, { "table_name", "A1" },
            { "total_amount", 74.0 }, { "final_amount", 74.0 }, { "payment_method", "后厨单" },
            { "discount_amount", 0.0 }, { "rounding_amount", 0.0 }, { "items", lines },
            { "created_at", Clock::nowIso() } };
        QCOMPARE(printer.data(), PrintService::receiptBytes(ticket));
        QVERIFY(printer.data().contains(iconvGbk("后厨单")));
        QVERIFY(!printer.data().contains(iconvGbk("优惠")));
    }

    // A second press has nothing to store.
    QTest::mouseClick(f.child("pos_main_button"), Qt::LeftButton);
    f.key(Qt::Key_F1);
    f.settle();
    QCOMPARE(PosFlowFixture::orders().size(), 1);
}

void TstPosSubmit::kitchenTicketListsWhatTheKitchenMakes_data()
{
    QTest::addColumn<bool>("client");
    QTest::newRow("own file") << false;
    QTest::newRow("client station") << true;
}

// The waiter's screen prints the ticket as every other road does: the dishes the kitchen makes
// (no drinks) and the sum of those lines as its only amount, not the bill's discount.
void TstPosSubmit::kitchenTicketListsWhatTheKitchenMakes()
{
    QFETCH(bool, client);
    PrinterListener printer;
    QVERIFY(printer.listening());
    PosFlowFixture::usePrinter(printer);
    if (client)
        QVERIFY(tworoads::startMainStation(tworoads::Road::Client));
    const auto stopServing = qScopeGuard([] {
        ApiServer::resetForTest();
        ApiClient::setMode(QStringLiteral("standalone"));
        ApiClient::setTimeScaleForTests(1.0);
    });
    DBHelper::startShift(1, QStringLiteral("小王")); // the main station takes table orders in a shift
    // A drink on the first page of dishes, served from the bar.
    const qint64 drink = PosFlowFixture::addDish({ { "name", "酸梅汤" }, { "category", "热菜" },
        { "price", 5.0 }, { "kitchen_station", "酒水间" }, { "skip_kitchen", 1 }, { "is_available", 1 } });
    f.openTable(1, "A1");
    QVERIFY(f.tapDish(1)); // 宫保鸡丁 38
    QVERIFY(f.tapDish(2)); // 鱼香肉丝 36
    QVERIFY(f.tapDish(drink));
    QVERIFY(f.discountRate("8.8"));
    QVERIFY(f.round(true));
    QCOMPARE(f.page()->cart().finalAmount(), 69.0);
    QVERIFY(f.click("pos_main_button"));
    f.settle();
    QVERIFY2(f.lastNotice().startsWith("下单成功"), qPrintable(f.lastNotice()));
    QTRY_VERIFY(printer.done());
    const QString equals(32, '=');
    QCOMPARE(billLines(printedLines(printer.data())),
        QStringList(
            { "宫保鸡丁 | x1.0 | ¥38", "鱼香肉丝 | x1.0 | ¥36", equals, "合计: | ¥74", "支付: 后厨单" }));
    const qint64 id = PosFlowFixture::orders().first().value("id").toLongLong();
    QCOMPARE(PosFlowFixture::itemsOf(id).size(), 3);
    QCOMPARE(PosFlowFixture::orders().first().value("final_amount").toDouble(), 69.0);

    // Dishes added to the table: a ticket of the added dish the kitchen makes, alone.
    const qsizetype before = printer.data().size();
    QVERIFY(f.tapDish(4)); // 红烧肉 48
    QVERIFY(f.tapDish(drink));
    QVERIFY(f.click("pos_main_button"));
    f.settle();
    QTRY_VERIFY(printer.connections() == 2 && printer.done());
    QCOMPARE(billLines(printedLines(printer.data().mid(before))),
        QStringList({ "红烧肉 | x1.0 | ¥48", equals, "合计: | ¥48", "支付: 后厨单" }));
}

void TstPosSubmit::pressesDuringPendingSubmit()
{
    f.openTable(1, "A1");
    QVERIFY(f.tapDish(1));
    // From here the data goes to a main station that takes its time to answer.
    FakeMainStation& s = station();
    // The main station draws the number of a new order; none is asked for beforehand.
    FakeResponse slowOrder = FakeResponse::ok(QVariantMap { { "order_id", 7 }, { "order_no", "T0001" } });
    slowOrder.delayMs = 300;
    s.on("POST", "/api/order", slowOrder);
    QVERIFY(f.click("pos_main_button"));
    QVERIFY(f.page()->handOffRunning());
    QVERIFY(!f.child("pos_main_button")->isEnabled());
    QVERIFY(!f.child("pos_checkout")->isEnabled());
    QTest::mouseClick(f.child("pos_main_button"), Qt::LeftButton);
    QTest::mouseClick(f.child("pos_checkout"), Qt::LeftButton);
    f.heldKey(Qt::Key_F1, 3);
    f.key(Qt::Key_F2);
    // The cart is being stored: it cannot change meanwhile.
    QVERIFY(f.tapDish(2));
    QCOMPARE(f.page()->cart().size(), 1);
    QCOMPARE(f.lastNotice(), "正在下单，请稍候");
    QVERIFY(!shownDialog("checkout_dialog"));

    QTRY_VERIFY(!f.page()->handOffRunning());
    QCOMPARE(s.count("POST", "/api/order"), 1);
    QCOMPARE(s.count("GET", "/api/order/gen-no"), 0);
    const QVariantMap body = s.requests("POST", "/api/order").first().json();
    QCOMPARE(body.value("items").toList().size(), 1);
    QVERIFY(body.value("order_no").toString().isEmpty());
    QCOMPARE(f.lastNotice(), "下单成功！单号: T0001，已发送到后厨");
    QCOMPARE(f.page()->loadedOrderIds(), QList<qint64> { 7 });
    QVERIFY(f.page()->cart().isEmpty());
}

// The main station added the dishes to the table's open order: its number is shown, and the
// station's "加菜" event (not a new-order notice) tells of them.
void TstPosSubmit::appendNamesOpenOrder()
{
    f.openTable(1, "A1");
    QVERIFY(f.tapDish(1));
    FakeMainStation& s = station();
    s.on("POST", "/api/order",
        FakeResponse::json({ { "code", 0 }, { "message", "追加点菜成功" },
            { "data",
                QVariantMap { { "order_id", 3 }, { "order_no", "OV0002" }, { "total_amount", 90 } } } }));
    const int ordersNoticed = NotificationService::instance().getByType("order").size();
    QVERIFY(f.click("pos_main_button"));
    QTRY_VERIFY(!f.page()->handOffRunning());
    QCOMPARE(f.lastNotice(), "下单成功！单号: OV0002，已发送到后厨");
    QCOMPARE(f.page()->loadedOrderIds(), QList<qint64> { 3 });
    QCOMPARE(NotificationService::instance().getByType("order").size(), ordersNoticed);
}

// A waiter adds dishes at a table with an unpaid order: no checkout (the role may not pay),
// 下单 sends them; the back arrow asks before it drops a cart, as Esc does.
void TstPosSubmit::waiterSendsDishesWithoutCheckout()
{
    f.doneFlow();
    f.freshFlow(QStringLiteral("服务员"));
    PosFlowFixture::storeOrder(1, { PosFlowFixture::line("米饭", 3, 1) });
    f.open({ 1366, 768 }, 1, QString("A1"));
    f.settle();
    QVERIFY(!shownDialog("checkout_dialog"));
    QVERIFY(!f.lastNotice().contains("无权访问"));
    QVERIFY(f.child("pos_main_button")->isVisible());
    QVERIFY(!f.child("pos_checkout")->isVisible());
    QVERIFY(f.tapDish(1));
    QVERIFY(f.click("pos_main_button"));
    QTRY_VERIFY(!f.page()->handOffRunning());
    QCOMPARE(PosFlowFixture::orders().size(), 2);
    QVERIFY(f.lastNotice().startsWith("下单成功！单号: "));

    QVERIFY(f.tapDish(2));
    QVERIFY(f.click("nav_back"));
    QTRY_VERIFY(shownDialog("exit_dialog"));
    QVERIFY(f.page());
}

void TstPosSubmit::counterCartByRole_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("mainButton");
    QTest::newRow("cashier") << "收银员" << false << "结账";
    QTest::newRow("waiter, own file") << "服务员" << false << "下单";
    QTest::newRow("waiter, client station") << "服务员" << true << "下单";
}

// At the counter a role that may not take money sends the cart to the kitchen unpaid; the
// checkout desk then lists it by its number for the cashier.
void TstPosSubmit::counterCartByRole()
{
    QFETCH(QString, role);
    QFETCH(bool, client);
    QFETCH(QString, mainButton);
    f.doneFlow();
    f.freshFlow(role);
    if (client)
        QVERIFY(tworoads::startMainStation(tworoads::Road::Client));
    const auto stopServing = qScopeGuard([] {
        ApiServer::resetForTest();
        ApiClient::setMode(QStringLiteral("standalone"));
        ApiClient::setTimeScaleForTests(1.0);
    });
    f.open();
    QCOMPARE(f.child<QPushButton>("pos_main_button")->text(), mainButton);
    if (mainButton != QLatin1String("下单"))
        return;
    QVERIFY(f.tapDish(1)); // 宫保鸡丁 38
    QVERIFY(f.click("pos_main_button"));
    QTRY_VERIFY(!f.page()->handOffRunning());
    QVERIFY(!shownDialog("checkout_dialog"));
    QVERIFY(f.page()->cart().isEmpty());
    QVERIFY(f.page()->loadedOrderIds().isEmpty());
    const RecordList orders = PosFlowFixture::orders();
    QCOMPARE(orders.size(), 1);
    const Record order = orders.first();
    const QString orderNo = order.value("order_no").toString();
    QCOMPARE(order.value("payment_status").toString(), QStringLiteral("未支付"));
    QCOMPARE(order.value("order_status").toString(), QStringLiteral("进行中"));
    QCOMPARE(order.value("table_name").toString(), QStringLiteral("柜台"));
    QVERIFY(order.value("table_id").isNull());
    QCOMPARE(order.value("total_amount").toDouble(), 38.0);
    QCOMPARE(PosFlowFixture::itemsOf(order.value("id").toLongLong()).size(), 1);
    QCOMPARE(f.lastNotice(), "下单成功！单号: " + orderNo + "，已发送到后厨");

    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("收银员"));
    CheckoutPage desk;
    desk.resize(700, 600);
    desk.show();
    QTRY_VERIFY(!desk.isLoading());
    const QString id = order.value("id").toString();
    auto* number = desk.findChild<QLabel*>("desk_no_" + id);
    QVERIFY(number);
    QCOMPARE(number->text(), orderNo);
    QCOMPARE(desk.findChild<QLabel*>("desk_table_" + id)->text(), QStringLiteral("柜台"));
}

void TstPosSubmit::storingFailureKeepsCart()
{
    f.openTable(1, "A1");
    QVERIFY(f.tapDish(1));
    FakeMainStation& s = station();
    s.on("GET", "/api/order/gen-no", FakeResponse::ok(QVariantMap { { "order_no", "T0002" } }));
    s.script("POST", "/api/order",
        { FakeResponse::fail("库存不足"), FakeResponse::ok(QVariantMap { { "order_id", 9 } }) });
    QVERIFY(f.click("pos_main_button"));
    QTRY_VERIFY(!f.page()->handOffRunning());
    // The data client's failure with the main station's reason, no kind of error before it.
    QCOMPARE(f.lastNotice(), QString("下单失败: 下单失败[-1]: 库存不足"));
    QCOMPARE(f.page()->cart().size(), 1);
    QVERIFY(f.page()->loadedOrderIds().isEmpty());
    // Nothing was stored, so the retry stores it once.
    QVERIFY(f.click("pos_main_button"));
    QTRY_VERIFY(!f.page()->handOffRunning());
    QCOMPARE(s.count("POST", "/api/order"), 2);
    QVERIFY(f.page()->cart().isEmpty());
    QCOMPARE(f.page()->loadedOrderIds(), QList<qint64> { 9 });
}

void TstPosSubmit::loadStoredOrders_data()
{
    // Each order: total (one line), discount, rounding, label, paid.
    QTest::addColumn<QVariantList>("stored");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("loaded");
    auto order = [](double total, double discount, double rounding, const QString& label, bool paid) {
        return QVariantList { total, discount, rounding, label, paid };
    };
    QTest::newRow("one paid, one unpaid")
        << QVariantList { order(50, 0, 0, "", true), order(38, 0, 0, "", false) } << "" << 1;
    QTest::newRow("stored discount carried")
        << QVariantList { order(100, 12, -0.5, "8.8折", false), order(40, 0, 0, "", false) } << "8.8折" << 2;
    // The table's orders come newest first; the label is the first non-empty one of them.
    QTest::newRow("labels differ: first non-empty") << QVariantList { order(60, 6, 0, "9折", false),
        order(20, 2, 0.4, "减2元", false), order(30, 0, 0, "", false) }
                                                    << "减2元" << 3;
}

void TstPosSubmit::loadStoredOrders()
{
    QFETCH(QVariantList, stored);
    QFETCH(QString, label);
    QFETCH(int, loaded);
    QList<qint64> unpaid;
    double payable = 0;
    for (const QVariant& v : stored) {
        const QVariantList o = v.toList();
        const bool paid = o[4].toBool();
        const qint64 id
            = PosFlowFixture::storeOrder(1, { PosFlowFixture::line("宫保鸡丁", o[0].toDouble(), 1) }, paid,
                o[1].toDouble(), o[2].toDouble(), o[3].toString());
        if (!paid) {
            unpaid << id;
            payable += PosFlowFixture::orders().last().value("final_amount").toDouble();
        }
    }
    PosFlowFixture::storeOrder(2, { PosFlowFixture::line("米饭", 3, 1) }); // another table's

    // Opening the table's screen loads its unpaid orders and offers the checkout at once.
    f.open({ 1280, 800 }, 1, QString("A1"));
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QList<qint64> ids = f.page()->loadedOrderIds();
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, unpaid);
    QCOMPARE(f.page()->cart().size(), loaded);
    QCOMPARE(f.page()->cart().discountLabel(), label);
    QCOMPARE(moneyOf(f.page()->cart().finalAmount()), moneyOf(payable));
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_final")->text(), "¥" + moneyOf(payable));

    // Cancelled: the lines stay. Paid: every loaded order settled at its stored amount,
    // and the screen closes after the checkout's own notice.
    QVERIFY(f.cancelCheckout());
    QCOMPARE(f.page()->cart().size(), loaded);
    QPointer<PosPage> page = f.page();
    f.key(Qt::Key_F2);
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QVERIFY(f.payCash());
    QTRY_VERIFY(page.isNull());
    QCOMPARE(f.lastNotice(), "结账成功！金额: ¥" + moneyOf(payable));
    double settled = 0;
    for (const qint64 id : unpaid) {
        const Record o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
        QCOMPARE(o.value("payment_status").toString(), "已支付");
        settled += o.value("final_amount").toDouble();
    }
    QCOMPARE(moneyOf(settled), moneyOf(payable));
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM orders WHERE table_id = 2 AND payment_status = '未支付'")
                 .toInt(),
        1);
}

void TstPosSubmit::badStoredRecords()
{
    // Stored lines as a main station may send them.
    PosPage* page = f.openTable(1, "A1");
    FakeMainStation& s = station();
    s.on("GET", "/api/order",
        FakeResponse::ok(QVariantList {
            QVariantMap { { "id", 5 }, { "payment_status", "未支付" }, { "discount_amount", "2" } } }));
    s.on("GET", "/api/order/items",
        FakeResponse::ok(QVariantList { QVariantMap { { "id", 51 }, { "dish_name", "宫保鸡丁" },
                                            { "price", "38" }, { "quantity", "2" } }, // texts count
            QVariantMap { { "id", 52 }, { "dish_name", "无价" }, { "quantity", 1 } }, // no price
            QVariantMap { { "id", 53 }, { "dish_name", "乱码" }, { "price", "abc" },
                { "quantity", 1 } }, // not a number
            QVariantMap { { "id", 54 }, { "dish_name", "可乐" }, { "price", 5 }, { "quantity", 1 },
                { "status", "已退菜" } } }));
    f.key(Qt::Key_F2);
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    // The refunded line is not charged, so the cart leaves it out.
    QCOMPARE(page->cart().size(), 1);
    QCOMPARE(page->cart().items().at(0).quantity, 2.0);
    QCOMPARE(page->cart().items().at(0).kitchenStation, "热菜间");
    QCOMPARE(page->cart().subtotal(), 76.0); // the refunded 可乐 is not charged
    QCOMPARE(page->cart().finalAmount(), 74.0);
    QVERIFY(f.cancelCheckout());

    // An order without an integer id: the load fails, the cart stays as it was.
    s.on("GET", "/api/order",
        FakeResponse::ok(QVariantList { QVariantMap { { "id", "x5" }, { "payment_status", "未支付" } } }));
    QVERIFY(f.click("pos_hang"));
    f.key(Qt::Key_F2);
    QTRY_VERIFY(f.lastNotice().startsWith("加载订单失败: "));
    QVERIFY(!shownDialog("checkout_dialog"));
    QVERIFY(page->cart().isEmpty());
    QVERIFY(!page->handOffRunning());
}

void TstPosSubmit::mixedCart()
{
    const qint64 stored = PosFlowFixture::storeOrder(1, { PosFlowFixture::line("宫保鸡丁", 38, 1) });
    f.open({ 1280, 800 }, 1, QString("A1"));
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QVERIFY(f.cancelCheckout());
    PosPage* page = f.page();

    // Only stored lines: nothing new for the kitchen.
    QVERIFY(f.click("pos_main_button"));
    QCOMPARE(f.lastNotice(), "没有新菜品需要下单");
    QCOMPARE(PosFlowFixture::orders().size(), 1);

    // The same dish again is a new line, never merged into the stored one.
    QVERIFY(f.tapDish(1));
    QCOMPARE(page->cart().size(), 2);
    QCOMPARE(page->cart().items().at(0).quantity, 1.0);
    QVERIFY(!f.child("pos_line_0_minus")->isEnabled());
    QVERIFY(!f.child("pos_line_0_plus")->isEnabled());

    // 结账 would drop the new line: refused, nothing dropped.
    QVERIFY(f.click("pos_checkout"));
    QCOMPARE(f.lastNotice(), "有未下单的菜品，请先下单");
    QVERIFY(!shownDialog("checkout_dialog"));
    QCOMPARE(page->cart().size(), 2);

    // 下单 stores the new line alone; the next 结账 loads both unpaid orders.
    QVERIFY(f.click("pos_main_button"));
    f.settle();
    const RecordList orders = PosFlowFixture::orders();
    QCOMPARE(orders.size(), 2);
    const qint64 added = orders.last().value("id").toLongLong();
    QCOMPARE(PosFlowFixture::itemsOf(added).size(), 1);
    QCOMPARE(PosFlowFixture::itemsOf(stored).size(), 1);
    QVERIFY(page->cart().isEmpty());
    QVERIFY(f.click("pos_checkout"));
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QList<qint64> ids = page->loadedOrderIds();
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, (QList<qint64> { stored, added }));
    QCOMPARE(page->cart().finalAmount(), 76.0);
}

void TstPosSubmit::storedLineRules()
{
    const qint64 stored = PosFlowFixture::storeOrder(
        1, { PosFlowFixture::line("宫保鸡丁", 38, 1), PosFlowFixture::line("鱼香肉丝", 36, 1) });
    const RecordList items = PosFlowFixture::itemsOf(stored);
    f.open({ 1280, 800 }, 1, QString("A1"));
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QVERIFY(f.cancelCheckout());
    PosPage* page = f.page();

    // Urging a loaded line marks the stored item.
    QVERIFY(f.click("pos_line_1"));
    QCOMPARE(page->cart().selectedIndex(), 1);
    f.key(Qt::Key_F4);
    QTRY_COMPARE(
        DBHelper::scalar("SELECT is_urgent FROM order_items WHERE id = ?", { items[1].value("id") }).toInt(),
        1);

    // A refund that fails leaves the line and tells the kitchen nothing.
    DBHelper::exec(
        "CREATE TRIGGER no_refund BEFORE UPDATE OF status ON order_items WHEN NEW.status = '已退菜' "
        "BEGIN SELECT RAISE(ABORT, '退菜被拒'); END");
    NotificationService::instance().resetForTest();
    QVERIFY(f.click("pos_line_0"));
    f.key(Qt::Key_F3);
    QWidget* dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    QCOMPARE(dlg->objectName(), "pos_refund_dialog");
    QTest::mouseClick(dlg->findChild<QPushButton*>("pos_refund_ok"), Qt::LeftButton);
    QTRY_VERIFY(f.lastNotice().startsWith("退菜失败"));
    QVERIFY(!page->cart().items().at(0).refunded);
    QCOMPARE(page->cart().subtotal(), 74.0);
    QVERIFY(NotificationService::instance().notifications().isEmpty());

    // A refund that succeeds marks the line, takes it out of the bill and tells the kitchen.
    DBHelper::exec("DROP TRIGGER no_refund");
    QVERIFY(f.click("pos_line_0"));
    f.key(Qt::Key_F3);
    dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    QTest::mouseClick(dlg->findChild<QPushButton*>("pos_refund_ok"), Qt::LeftButton);
    QTRY_VERIFY(page->cart().items().at(0).refunded);
    QCOMPARE(page->cart().subtotal(), 36.0);
    QCOMPARE(
        DBHelper::scalar("SELECT status FROM order_items WHERE id = ?", { items[0].value("id") }).toString(),
        "已退菜");
    QTRY_VERIFY(!NotificationService::instance().notifications().isEmpty());
    QVERIFY(NotificationService::instance().notifications().first().message.contains("宫保鸡丁"));

    // A second refund is refused.
    QVERIFY(f.click("pos_line_0"));
    f.key(Qt::Key_F3);
    QVERIFY(!PosPageFixture::modal());
    QCOMPARE(f.lastNotice(), "该菜品已退");

    // The checkout charges what is left, which is what the stored order now asks.
    f.key(Qt::Key_F2);
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_final")->text(), "¥36.00");
    const Record o = DBHelper::queryOne("SELECT final_amount FROM orders WHERE id = ?", { stored });
    QCOMPARE(o.value("final_amount").toDouble(), 36.0);
}

void TstPosSubmit::refundPressedTwiceRefundsOnce()
{
    const qint64 stored = PosFlowFixture::storeOrder(1, { PosFlowFixture::line("宫保鸡丁", 38, 1) });
    const qint64 itemId = PosFlowFixture::itemsOf(stored).first().value("id").toLongLong();
    f.open({ 1280, 800 }, 1, QString("A1"));
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QVERIFY(f.cancelCheckout());
    // The refund goes to a main station that takes its time to answer.
    FakeMainStation& s = station();
    FakeResponse slow = FakeResponse::ok();
    slow.delayMs = 300;
    s.on("POST", "/api/order/refund", slow);
    QVERIFY(f.click("pos_line_0"));
    f.key(Qt::Key_F3);
    QPointer<QWidget> dlg = PosPageFixture::modal();
    QVERIFY(dlg);
    auto* ok = dlg->findChild<QPushButton*>("pos_refund_ok");
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(!ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(dlg->isVisible()); // up until the answer
    QTRY_VERIFY(!dlg || !dlg->isVisible());
    QCOMPARE(s.count("POST", "/api/order/refund"), 1);
    QCOMPARE(s.requests("POST", "/api/order/refund").first().json().value("item_id").toLongLong(), itemId);
    QVERIFY(f.page()->cart().items().at(0).refunded);
}

void TstPosSubmit::settledListAndStayingOpen()
{
    f.open();
    QVERIFY(f.child("pos_cart_empty")->isVisible());
    QVERIFY(f.tapDish(1));
    QVERIFY(f.tapDish(2));
    QVERIFY(f.click("pos_main_button"));
    QVERIFY(f.payCash());
    QTRY_COMPARE(f.page()->settledOrders().size(), 1);
    Clock::advance(5 * 60 * 1000);
    f.key(Qt::Key_2);
    QVERIFY(f.tapDish(5)); // 2 × 清炒时蔬 22
    f.key(Qt::Key_F1);
    QVERIFY(f.payCash());
    QTRY_COMPARE(f.page()->settledOrders().size(), 2);

    // The screen stays open with an empty cart and the list, newest first.
    QVERIFY(f.page()->cart().isEmpty());
    QCOMPARE(PosFlowFixture::orders().size(), 2);
    QVERIFY(!f.child("pos_cart_empty")->isVisible());
    QVERIFY(f.child("pos_settled")->isVisible());
    QCOMPARE(f.text("pos_order_title"), "已结算订单");
    QCOMPARE(f.text("pos_order_count"), "继续点菜 ↓");
    QCOMPARE(f.text("pos_settled_count"), "2笔");
    QCOMPARE(f.text("settled_0_time"), "18:35");
    QCOMPARE(f.text("settled_0_table"), "柜台 · 1道菜");
    QCOMPARE(f.text("settled_0_amount"), "¥44.00");
    QCOMPARE(f.text("settled_1_table"), "柜台 · 2道菜");
    QCOMPARE(f.text("settled_1_amount"), "¥74.00");
    QCOMPARE(f.text("settled_1_no"), "");
    QCOMPARE(f.text("pos_settled_footer_count"), "共2笔");
    QCOMPARE(f.text("pos_settled_footer_sum"), "合计 ¥118.00");
    const Record e = f.page()->settledOrders().first();
    QCOMPARE(e.keys(), (QStringList { "amount", "item_count", "method", "table_name", "time" }));
    QCOMPARE(e.value("method").toString(), "");

    // A new dish takes the cart panel back.
    QVERIFY(f.tapDish(1));
    QVERIFY(!f.child("pos_settled")->isVisible());
    QCOMPARE(f.text("pos_order_title"), "当前订单");
}

void TstPosSubmit::failedSaleRetryPaysOnce()
{
    f.open();
    QVERIFY(f.tapDish(1));
    DBHelper::exec(
        "CREATE TRIGGER no_pay BEFORE UPDATE OF payment_status ON orders WHEN NEW.payment_status = '已支付' "
        "BEGIN SELECT RAISE(ABORT, '支付通道故障'); END");
    f.key(Qt::Key_F1);
    QVERIFY(f.payCash());
    QTRY_VERIFY(!f.page()->handOffRunning());
    QVERIFY(f.page()->unpaidSaleId().has_value());
    QCOMPARE(PosFlowFixture::orders().size(), 1);
    QCOMPARE(PosFlowFixture::orders().first().value("payment_status").toString(), "未支付");

    // The cart must keep matching the stored order: changes and holding are refused.
    QVERIFY(f.tapDish(2));
    QCOMPARE(f.lastNotice(), "该单已生成待支付订单，请先结账");
    f.key(Qt::Key_F2);
    QCOMPARE(f.page()->cart().size(), 1);
    QVERIFY(PosHeldCarts::of(std::nullopt).isEmpty());
    f.click("pos_line_0_plus");
    QCOMPARE(f.page()->cart().items().first().quantity, 1.0);

    // The retry pays that order: one order in all, paid, and the cart is free again.
    DBHelper::exec("DROP TRIGGER no_pay");
    f.key(Qt::Key_F1);
    QVERIFY(f.payCash());
    QTRY_COMPARE(f.page()->settledOrders().size(), 1);
    QCOMPARE(PosFlowFixture::orders().size(), 1);
    QCOMPARE(PosFlowFixture::orders().first().value("payment_status").toString(), "已支付");
    QVERIFY(!f.page()->unpaidSaleId());
    QVERIFY(f.tapDish(2));
    QCOMPARE(f.page()->cart().size(), 1);
}

void TstPosSubmit::roleWithoutPayment()
{
    f.freshFlow("服务员");
    f.openTable(1, "A1");
    QVERIFY(f.tapDish(1));
    QVERIFY(f.click("pos_main_button"));
    f.settle();
    QCOMPARE(PosFlowFixture::orders().size(), 1);
    QCOMPARE(f.lastNotice().left(5), "下单成功！");
    f.key(Qt::Key_F2);
    QTRY_COMPARE(f.lastNotice(), "无权访问此功能（当前角色：服务员）");
    QVERIFY(!shownDialog("checkout_dialog"));
    QVERIFY(!f.page()->handOffRunning());
    QCOMPARE(PosFlowFixture::orders().first().value("payment_status").toString(), "未支付");
}

// Taking back a stored dish needs order_refund.
void TstPosSubmit::refundNeedsOrderRefund()
{
    // The stored dish is loaded by a cashier's checkout hand-off; a waiter then presses 退菜.
    const qint64 stored = PosFlowFixture::storeOrder(1, { PosFlowFixture::line("宫保鸡丁", 38, 1) });
    f.open({ 1280, 800 }, 1, QString("A1"));
    QTRY_COMPARE(f.page()->loadedOrderIds(), QList<qint64> { stored });
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QVERIFY(f.cancelCheckout());
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("服务员"));
    QVERIFY(f.click("pos_line_0"));
    f.key(Qt::Key_F3);
    QTRY_COMPARE(f.lastNotice(), "无权访问此功能（当前角色：服务员）");
    QVERIFY(!PosPageFixture::modal());
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM order_items WHERE status = '已退菜'").toLongLong(), 0);
    QVERIFY(!f.page()->cart().items().at(0).refunded);
}

QTEST_MAIN(TstPosSubmit)
#include "tst_pos_submit.moc"
