#include "checkout_fixture.h"

#include "../client/fake_main_station.h"
#include "../client/two_roads.h"
#include "../print/printer_fixtures.h"

#include <QtTest>

// Payment processing against a real database: the share-out of discount and rounding over
// stored orders, member balances, failures that must never look paid, and the counter sale.
class TstCheckoutProcessing : public QObject
{
    Q_OBJECT
private slots:
    void init() { f.fresh(); }
    void cleanup() { f.done(); }

    void storedOrdersShareOut_data();
    void storedOrdersShareOut();
    void partialFailureThenRetry();
    void memberPaysEveryStoredOrder();
    void memberShortAtPaymentThenRetryChargesOnce();
    void nonNumericTotalPaysNothing();
    void counterSaleReceiptAtPrinter();
    void tableCartIsAnnounced();
    void failedSaleRetryLeavesOneOrder();
    void roleWithoutOrderPayIsRefused_data();
    void roleWithoutOrderPayIsRefused();
    void callbacksNeedTheirScreen();
    void clientStationShareOut_data();
    void clientStationShareOut();
    void clientStationPaymentRefused_data();
    void clientStationPaymentRefused();

private:
    struct Run {
        CheckoutOutcome outcome;
        QStringList success; // orderNo|method|amount of the success dialog
    };
    Run pay(const CheckoutData& data, const QString& method, std::optional<qint64> memberId = std::nullopt,
        QObject* context = nullptr)
    {
        Run r;
        QObject fallback;
        QPointer<QObject> ctx(context ? context : &fallback);
        r.outcome = run(CheckoutService::processPayment(
            ctx, data, method, [this] { f.log << "done"; }, [this] { f.log << "paid"; }, memberId,
            [&r](const QString& no, const QString& m, double amount) {
                r.success << no << m << QString::number(amount, 'f', 2);
            }));
        return r;
    }
    CheckoutFixture f;
};

namespace
{
QList<double> nums(const QString& text)
{
    QList<double> out;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts))
        out << part.toDouble();
    return out;
}
} // namespace

void TstCheckoutProcessing::storedOrdersShareOut_data()
{
    // Stored orders: totals, and the discount and rounding they were taken with. Then the
    // checkout's discount and rounding, and each order's amounts afterwards.
    QTest::addColumn<QString>("totals");
    QTest::addColumn<QString>("storedDiscounts");
    QTest::addColumn<QString>("storedRoundings");
    QTest::addColumn<double>("discount");
    QTest::addColumn<double>("rounding");
    QTest::addColumn<QString>("discounts");
    QTest::addColumn<QString>("roundings");
    QTest::addColumn<QString>("finals");

    QTest::newRow("60+40 less 10") << "60,40"
                                   << "0,0"
                                   << "0,0" << 10.0 << 0.0 << "6,4"
                                   << "0,0"
                                   << "54,36";
    // Nothing to discount: a rounding up is still shared, equally.
    QTest::newRow("zero totals share equally") << "0,0"
                                               << "0,0"
                                               << "0,0" << 0.0 << 0.03 << "0,0"
                                               << "0.02,0.01"
                                               << "0.02,0.01";
    QTest::newRow("rounding -0.4 alone") << "25.4"
                                         << "0"
                                         << "0" << 0.0 << -0.4 << "0"
                                         << "-0.4"
                                         << "25";
    QTest::newRow("30+10 less 4, rounding -0.4") << "30,10"
                                                 << "0,0"
                                                 << "0,0" << 4.0 << -0.4 << "3,1"
                                                 << "-0.3,-0.1"
                                                 << "26.7,8.9";
    QTest::newRow("50 less 5, rounding 0.6") << "50"
                                             << "0"
                                             << "0" << 5.0 << 0.6 << "5"
                                             << "0.6"
                                             << "45.6";
    QTest::newRow("equal halves of 1") << "20,20"
                                       << "0,0"
                                       << "0,0" << 1.0 << 0.0 << "0.5,0.5"
                                       << "0,0"
                                       << "19.5,19.5";
    QTest::newRow("rounding down recorded") << "10.5"
                                            << "0"
                                            << "0" << 0.0 << -0.5 << "0"
                                            << "-0.5"
                                            << "10";
    // The bill of 78 at 8.8折 rounded down to 68, over two orders: the fen left over after
    // the first order's shares go on the last, so the orders add up to 9.36, -0.64 and 68.
    QTest::newRow("8.8折 and 去尾 over 48+30") << "48,30"
                                               << "0,0"
                                               << "0,0" << 9.36 << -0.64 << "5.76,3.6"
                                               << "-0.39,-0.25"
                                               << "41.85,26.15";
    QTest::newRow("thirds of a fen") << "10,10,10"
                                     << "0,0,0"
                                     << "0,0,0" << 1.0 << -0.01 << "0.33,0.33,0.34"
                                     << "0,0,-0.01"
                                     << "9.67,9.67,9.65";
    // Figures that the orders already carry are paid as stored, not re-shared.
    QTest::newRow("stored 减0.50 unchanged") << "10"
                                             << "0.5"
                                             << "0" << 0.5 << 0.0 << "0.5"
                                             << "0"
                                             << "9.5";
    QTest::newRow("stored sums unchanged") << "30,20"
                                           << "1.2,0.3"
                                           << "-0.2,0" << 1.5 << -0.2 << "1.2,0.3"
                                           << "-0.2,0"
                                           << "28.6,19.7";
    QTest::newRow("changed at the till") << "30,20"
                                         << "1.2,0.3"
                                         << "0,0" << 5.0 << 0.0 << "3,2"
                                         << "0,0"
                                         << "27,18";
}

void TstCheckoutProcessing::storedOrdersShareOut()
{
    QFETCH(QString, totals);
    QFETCH(QString, storedDiscounts);
    QFETCH(QString, storedRoundings);
    QFETCH(double, discount);
    QFETCH(double, rounding);
    QFETCH(QString, discounts);
    QFETCH(QString, roundings);
    QFETCH(QString, finals);

    const QList<double> t = nums(totals), sd = nums(storedDiscounts), sr = nums(storedRoundings);
    const auto fen = [](const QVariant& v) { return std::llround(v.toDouble() * 100.0); };
    // This station's own file, and a client station paying through a real main station on it.
    for (const tworoads::Road road : { tworoads::Road::Local, tworoads::Road::Client }) {
        f.fresh();
        CheckoutData data;
        double sum = 0;
        for (int i = 0; i < t.size(); ++i) {
            data.orderIds << f.order(t[i], sd[i], sr[i], sd[i] > 0 ? "减¥" : "");
            sum += t[i];
        }
        if (road == tworoads::Road::Client)
            QVERIFY(tworoads::startMainStation(road));
        data.subtotal = sum;
        data.discountAmount = discount;
        data.discountType = "9折";
        data.roundingAmount = rounding;
        data.finalAmount = std::max(0.0, sum - discount + rounding);

        const Run r = pay(data, "现金");
        ApiServer::resetForTest();
        ApiClient::setMode("standalone");
        QVERIFY2(r.outcome.paid(), qPrintable(tworoads::roadName(road) + ": " + f.log.join(", ")));
        const QList<double> d = nums(discounts), ro = nums(roundings), fi = nums(finals);
        qint64 discountSum = 0, roundingSum = 0, finalSum = 0;
        for (int i = 0; i < data.orderIds.size(); ++i) {
            const Record o = f.row(data.orderIds[i]);
            QCOMPARE(o.value("discount_amount").toDouble(), d[i]);
            QCOMPARE(o.value("rounding_amount").toDouble(), ro[i]);
            QCOMPARE(o.value("final_amount").toDouble(), fi[i]);
            QCOMPARE(o.value("payment_status").toString(), QString("已支付"));
            QCOMPARE(o.value("payment_method").toString(), QString("现金"));
            // Each order adds up, and the orders add up to what was applied and taken.
            QCOMPARE(fen(o.value("total_amount")) - fen(o.value("discount_amount"))
                    + fen(o.value("rounding_amount")),
                fen(o.value("final_amount")));
            discountSum += fen(o.value("discount_amount"));
            roundingSum += fen(o.value("rounding_amount"));
            finalSum += fen(o.value("final_amount"));
        }
        QCOMPARE(discountSum, fen(discount));
        QCOMPARE(roundingSum, fen(rounding));
        QCOMPARE(finalSum, fen(data.finalAmount));
        // Callbacks and the notice, in this order; no receipt dialog on this road.
        QCOMPARE(f.log,
            QStringList(
                { "paid", "ok:结账成功！金额: ¥" + QString::number(data.finalAmount, 'f', 2), "done" }));
        QVERIFY(r.success.isEmpty());
        f.done();
    }
}

void TstCheckoutProcessing::partialFailureThenRetry()
{
    // The second order cannot be paid (gone from the books): the payment is refused with
    // the station's reason, as a main station refuses it, which stops the checkout there;
    // the order before it stays paid and no callback runs.
    const qint64 a = f.order(30), c = f.order(20);
    CheckoutData data;
    data.orderIds = { a, 999999, c };
    data.subtotal = data.finalAmount = 50;
    Run r = pay(data, "微信");
    QCOMPARE(r.outcome.status, CheckoutOutcome::Status::Failed);
    QCOMPARE(f.log, QStringList({ "error:结账失败: 订单不存在" }));
    QCOMPARE(f.recorder.lastMs, 4000);
    QCOMPARE(f.row(a).value("payment_status").toString(), QString("已支付"));
    QCOMPARE(f.row(c).value("payment_status").toString(), QString("未支付"));

    // A retry with the rest: the orders paid the first time count as paid.
    const qint64 b = f.order(10);
    f.log.clear();
    data.orderIds = { a, b, c };
    data.subtotal = data.finalAmount = 60;
    r = pay(data, "微信");
    QVERIFY(r.outcome.paid());
    QCOMPARE(f.log.first(), QString("paid"));
    QCOMPARE(f.log.last(), QString("done"));
    QCOMPARE(f.row(b).value("payment_status").toString(), QString("已支付"));
    QCOMPARE(f.row(c).value("payment_status").toString(), QString("已支付"));
}

void TstCheckoutProcessing::memberPaysEveryStoredOrder()
{
    const qint64 m = f.member("13800001111", 100);
    CheckoutData data;
    data.orderIds = { f.order(30.5), f.order(20) };
    data.subtotal = data.finalAmount = 50.5;
    QVERIFY(pay(data, "会员", m).outcome.paid());
    for (qint64 id : data.orderIds)
        QCOMPARE(f.row(id).value("payment_method").toString(), QString("会员"));
    QCOMPARE(f.memberBalance(m), 49.5);
    // One point per whole yuan of each order.
    QCOMPARE(DBHelper::scalar("SELECT points FROM members WHERE id = ?", { m }).toLongLong(), 50);
}

void TstCheckoutProcessing::memberShortAtPaymentThenRetryChargesOnce()
{
    // The balance covers the first order only: the second payment raises, the checkout
    // reports the failure and runs no callback.
    const qint64 m = f.member("13900002222", 35);
    CheckoutData data;
    data.orderIds = { f.order(30), f.order(20) };
    data.subtotal = data.finalAmount = 50;
    Run r = pay(data, "会员", m);
    QCOMPARE(r.outcome.status, CheckoutOutcome::Status::Failed);
    QCOMPARE(f.log, QStringList({ "error:结账失败: 会员余额不足" }));
    QCOMPARE(f.memberBalance(m), 5.0);

    // Topped up, the retry pays the second order and never the first again.
    DBHelper::recharge(m, 100);
    f.log.clear();
    r = pay(data, "会员", m);
    QVERIFY(r.outcome.paid());
    QCOMPARE(f.memberBalance(m), 85.0);
}

void TstCheckoutProcessing::nonNumericTotalPaysNothing()
{
    const qint64 a = f.order(30), b = f.order(20);
    DBHelper::exec("UPDATE orders SET total_amount = 'abc' WHERE id = ?", { b });
    CheckoutData data;
    data.orderIds = { a, b };
    data.discountAmount = 5;
    data.subtotal = 50;
    data.finalAmount = 45;
    const Run r = pay(data, "现金");
    QCOMPARE(r.outcome.status, CheckoutOutcome::Status::Failed);
    QCOMPARE(f.log.size(), 1);
    QVERIFY2(f.log.first().startsWith("error:结账失败: "), qPrintable(f.log.first()));
    QCOMPARE(f.row(a).value("payment_status").toString(), QString("未支付"));
    QCOMPARE(f.row(a).value("discount_amount").toDouble(), 0.0);
}

void TstCheckoutProcessing::counterSaleReceiptAtPrinter()
{
    PrinterListener printer;
    QVERIFY(printer.listening());
    PrintService::instance().setPrinter(PrinterInfo { "前台", PrinterType::network, printer.address(), 58 });

    CheckoutData data;
    data.items = { { "宫保鸡丁", 28, 2, "少辣", "热菜间", "" }, { "米饭", 2, 3, "", "主食", "" } };
    data.subtotal = 62;
    data.discountAmount = 6.2;
    data.discountType = "9折";
    data.roundingAmount = -0.8;
    data.finalAmount = 55;
    data.operatorName = "小王";
    const qint64 before = f.orderCount();
    const Run r = pay(data, "现金");
    QVERIFY(r.outcome.paid());
    QCOMPARE(f.orderCount(), before + 1);

    const Record o = DBHelper::queryOne("SELECT * FROM orders ORDER BY id DESC LIMIT 1");
    QCOMPARE(o.value("order_type").toString(), QString("POS"));
    QCOMPARE(o.value("table_name").toString(), QString("柜台"));
    QVERIFY(o.value("table_id").isNull());
    QCOMPARE(o.value("payment_status").toString(), QString("已支付"));
    QCOMPARE(o.value("final_amount").toDouble(), 55.0);
    QCOMPARE(o.value("rounding_amount").toDouble(), -0.8);
    QCOMPARE(o.value("operator_name").toString(), QString("小王"));
    const RecordList lines = DBHelper::getOrderItems(o.value("id").toLongLong());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].value("subtotal").toDouble(), 56.0);
    QCOMPARE(lines[0].value("remark").toString(), QString("少辣"));

    // onPaid, then the success dialog; never onDone. No speech for a counter sale.
    QCOMPARE(f.log.first(), QString("paid"));
    QVERIFY(!f.log.contains("done"));
    QCOMPARE(r.success, QStringList({ o.value("order_no").toString(), "现金", "55.00" }));
    QVERIFY(Speech::spoken().isEmpty());
    QCOMPARE(NotificationService::instance().notifications().size(), 1);

    // The receipt reached the printer (the order's own bytes), then the kitchen ticket of the
    // dish the kitchen cooks (米饭 skips the kitchen).
    QTRY_COMPARE(printer.connections(), 2);
    QTRY_VERIFY(printer.done());
    QVariantList items; // the lines as the checkout hands them over
    for (const CheckoutItem& item : data.items)
        items << item.toMap();
    const Record receipt { { "id", o.value("id") }, { "order_no", o.value("order_no") },
        { "table_name", "柜台" }, { "total_amount", 62.0 }, { "final_amount", 55.0 },
        { "payment_method", "现金" }, { "discount_amount", 6.2 }, { "rounding_amount", -0.8 },
        { "items", items }, { "created_at", Clock::nowIso() } };
    // The ticket's only amount is the sum of its lines: none of the bill's discount or rounding.
    const Record ticket { { "id", o.value("id") }, { "order_no", o.value("order_no") },
        { "table_name", "柜台" }, { "total_amount", 56.0 }, { "final_amount", 56.0 },
        { "payment_method", "后厨单" }, { "discount_amount", 0.0 }, { "rounding_amount", 0.0 },
        { "items", QVariantList { lines.first() } }, // the line as stored
        { "created_at", Clock::nowIso() } };
    QCOMPARE(printer.data(), PrintService::receiptBytes(receipt) + PrintService::receiptBytes(ticket));
    const QByteArray printedTicket = printer.data().mid(PrintService::receiptBytes(receipt).size());
    QCOMPARE(billLines(printedLines(printedTicket)),
        QStringList(
            { "宫保鸡丁 | x2 | ¥56", "  备注: 少辣", QString(32, '='), "合计: | ¥56", "支付: 后厨单" }));
    // The receipt keeps the bill's figures.
    QVERIFY(billLines(printedLines(printer.data())).contains("实收: | ¥55"));
}

void TstCheckoutProcessing::tableCartIsAnnounced()
{
    CheckoutData data;
    data.items = { { "水煮鱼", 68, 1, "", "热菜间", "" } };
    data.subtotal = data.finalAmount = 68;
    data.tableId = 3;
    data.tableName = "B2";
    QVERIFY(pay(data, "支付宝").outcome.paid());
    const Record o = DBHelper::queryOne("SELECT * FROM orders ORDER BY id DESC LIMIT 1");
    QCOMPARE(o.value("order_type").toString(), QString("堂食"));
    QCOMPARE(o.value("table_id").toLongLong(), 3);
    QCOMPARE(o.value("table_name").toString(), QString("B2"));
    QCOMPARE(Speech::spoken(), QStringList({ "新订单，B2" }));
}

void TstCheckoutProcessing::failedSaleRetryLeavesOneOrder()
{
    // A member sale whose balance is short when the payment is written: the order stays
    // stored and unpaid, and its id comes back to the caller.
    const qint64 m = f.member("13700003333", 10);
    CheckoutData data;
    data.items = { { "烤鸭", 88, 1, "", "热菜间", "" } };
    data.subtotal = data.finalAmount = 88;
    const qint64 before = f.orderCount();
    Run r = pay(data, "会员", m);
    QCOMPARE(r.outcome.status, CheckoutOutcome::Status::Failed);
    QVERIFY(r.outcome.unpaidOrderId.has_value());
    QCOMPARE(f.orderCount(), before + 1);
    QCOMPARE(f.row(*r.outcome.unpaidOrderId).value("payment_status").toString(), QString("未支付"));
    QVERIFY(!f.log.contains("paid"));

    // The retry pays that order: still one order, and the new-order road finishes.
    DBHelper::recharge(m, 100);
    data.createdOrderId = r.outcome.unpaidOrderId;
    f.log.clear();
    r = pay(data, "会员", m);
    QVERIFY(r.outcome.paid());
    QCOMPARE(f.orderCount(), before + 1);
    QCOMPARE(f.row(*data.createdOrderId).value("payment_status").toString(), QString("已支付"));
    QCOMPARE(f.memberBalance(m), 22.0);
    QCOMPARE(r.success.value(0), f.row(*data.createdOrderId).value("order_no").toString());
    QCOMPARE(f.log.first(), QString("paid"));

    // A third press of the same sale finds it paid and charges nothing more.
    r = pay(data, "会员", m);
    QCOMPARE(f.orderCount(), before + 1);
    QCOMPARE(f.memberBalance(m), 22.0);
}

void TstCheckoutProcessing::roleWithoutOrderPayIsRefused_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("label");
    QTest::newRow("cook") << "厨师"
                          << "厨师";
    QTest::newRow("waiter") << "服务员"
                            << "服务员";
    QTest::newRow("owner") << "老板"
                           << "老板";
    QTest::newRow("none") << ""
                          << "";
}

void TstCheckoutProcessing::roleWithoutOrderPayIsRefused()
{
    QFETCH(QString, role);
    QFETCH(QString, label);
    Prefs::setString("current_employee_role", role);
    CheckoutData stored;
    stored.orderIds = { f.order(30) };
    stored.finalAmount = 30;
    CheckoutData sale;
    sale.items = { { "米饭", 2, 1, "", "主食", "" } };
    sale.finalAmount = 2;
    const QString before = DbFixture::dump();
    for (const CheckoutData& data : { stored, sale }) {
        f.log.clear();
        const Run r = pay(data, "现金");
        QCOMPARE(r.outcome.status, CheckoutOutcome::Status::Refused);
        QCOMPARE(f.log, QStringList({ "error:无权访问此功能（当前角色：" + label + "）" }));
    }
    QCOMPARE(DbFixture::dump(), before);
}

void TstCheckoutProcessing::callbacksNeedTheirScreen()
{
    // The screen is gone by the time the payment is written: the payment stands, but
    // nothing is called back and no notice shows.
    CheckoutData data;
    data.orderIds = { f.order(12) };
    data.finalAmount = data.subtotal = 12;
    QPointer<QObject> gone;
    {
        QObject screen;
        gone = &screen;
    }
    const CheckoutOutcome o = run(CheckoutService::processPayment(
        gone, data, "现金", [this] { f.log << "done"; }, [this] { f.log << "paid"; }));
    QVERIFY(o.paid());
    QVERIFY(f.log.isEmpty());
    QCOMPARE(f.row(data.orderIds[0]).value("payment_status").toString(), QString("已支付"));
}

void TstCheckoutProcessing::clientStationShareOut_data()
{
    QTest::addColumn<bool>("writeRefused");
    QTest::newRow("write accepted") << false;
    QTest::newRow("write refused") << true;
}

void TstCheckoutProcessing::clientStationShareOut()
{
    // On a client station the shares go to the main station as PUT /api/order/<id>; a
    // refused write ends the checkout before anything is paid.
    QFETCH(bool, writeRefused);
    FakeMainStation station;
    const QVariantList orders { QVariantMap { { "id", 5 }, { "order_no", "C5" }, { "total_amount", "30" },
                                    { "payment_status", "未支付" } },
        QVariantMap {
            { "id", 6 }, { "order_no", "C6" }, { "total_amount", 10 }, { "payment_status", "未支付" } } };
    station.on("GET", "/api/order", FakeResponse::json({ { "orders", orders } }));
    station.on(
        "GET", "/api/orders/paginated", FakeResponse::ok(QVariantMap { { "list", orders }, { "total", 2 } }));
    station.on("PUT", "/api/order/5",
        writeRefused ? FakeResponse::fail("订单已锁定", 409) : FakeResponse::ok(QVariantMap { { "id", 5 } }));
    station.on("PUT", "/api/order/6", FakeResponse::ok(QVariantMap { { "id", 6 } }));
    station.on("PUT", "/api/order/pay", FakeResponse::ok());
    ApiClient::setMode("client");
    ApiClient::setServerUrl(station.url());
    ApiClient::setAuthToken("tok");

    CheckoutData data;
    data.orderIds = { 5, 6 };
    data.subtotal = 40;
    data.discountAmount = 4;
    data.discountType = "9折";
    data.finalAmount = 36;
    const Run r = pay(data, "微信");
    ApiClient::setMode("standalone");
    if (writeRefused) {
        QCOMPARE(r.outcome.status, CheckoutOutcome::Status::Failed);
        QCOMPARE(f.log, QStringList({ "error:结账失败: 订单已锁定" }));
        QCOMPARE(station.count("PUT", "/api/order/pay"), 0);
        return;
    }
    QVERIFY(r.outcome.paid());
    // The total given as text counts as a number: shares 3 and 1.
    QCOMPARE(
        station.requests("PUT", "/api/order/5").value(0).json().value("discount_amount").toDouble(), 3.0);
    QCOMPARE(station.requests("PUT", "/api/order/5").value(0).json().value("final_amount").toDouble(), 27.0);
    QCOMPARE(
        station.requests("PUT", "/api/order/6").value(0).json().value("discount_amount").toDouble(), 1.0);
    const QList<FakeRequest> pays = station.requests("PUT", "/api/order/pay");
    QCOMPARE(pays.size(), 2);
    QCOMPARE(pays[0].json().value("order_id").toLongLong(), 5);
    QCOMPARE(pays[1].json().value("payment_method").toString(), QString("微信"));
}

void TstCheckoutProcessing::clientStationPaymentRefused_data()
{
    QTest::addColumn<bool>("paidMeanwhile"); // the order reads as paid after the refusal
    QTest::newRow("refused") << false;
    QTest::newRow("refused, yet paid") << true;
}

void TstCheckoutProcessing::clientStationPaymentRefused()
{
    // The main station refuses the payment: its reason is shown, unless the order turns out
    // to be paid all the same (an earlier answer that was lost).
    QFETCH(bool, paidMeanwhile);
    FakeMainStation station;
    const QVariantMap unpaid { { "id", 5 }, { "order_no", "C5" }, { "total_amount", 30 },
        { "payment_status", "未支付" }, { "version", 2 } };
    QVariantMap paid = unpaid;
    paid.insert("payment_status", "已支付");
    station.script("GET", "/api/order",
        { FakeResponse::json({ { "orders", QVariantList { unpaid } } }),
            FakeResponse::json({ { "orders", QVariantList { paidMeanwhile ? paid : unpaid } } }) });
    station.on("GET", "/api/orders/paginated",
        FakeResponse::ok(QVariantMap { { "list", QVariantList { unpaid } }, { "total", 1 } }));
    station.on("PUT", "/api/order/pay", FakeResponse::fail("订单已被其他人操作，请刷新后重试", 409));
    ApiClient::setMode("client");
    ApiClient::setServerUrl(station.url());
    ApiClient::setAuthToken("tok");

    CheckoutData data;
    data.orderIds = { 5 };
    data.subtotal = data.finalAmount = 30;
    const Run r = pay(data, "现金");
    ApiClient::setMode("standalone");
    QCOMPARE(station.count("PUT", "/api/order/pay"), 1);
    if (paidMeanwhile) {
        QVERIFY(r.outcome.paid());
        QCOMPARE(f.log.first(), QString("paid"));
        return;
    }
    // A changed order is a stale bill: the screen shows the order again.
    QCOMPARE(r.outcome.status, CheckoutOutcome::Status::Stale);
    QCOMPARE(r.outcome.reason, QString("订单已被其他人操作，请刷新后重试"));
    QCOMPARE(f.log, QStringList({ "error:订单已被其他人操作，请刷新后重试" }));
}

QTEST_MAIN(TstCheckoutProcessing)
#include "tst_checkout_processing.moc"
