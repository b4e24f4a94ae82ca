#include "../client/two_roads.h"
#include "../data/db_fixture.h"
#include "pos_flow_fixture.h"

#include "core/orders/order_service.h"
#include "core/server/api_server.h"

#include <QLabel>

// A client station's table checkout against a real main station (this process's server on
// 127.0.0.1, serving the file): a dish a phone adds while the cashier holds the bill makes the
// payment refuse, the bill reload and show the new total in red; nothing is paid or booked
// until the cashier collects the new figure.
class TstPosStaleBill : public QObject
{
    Q_OBJECT
private slots:
    void init() { f.freshFlow(); }
    void cleanup()
    {
        f.doneFlow();
        ApiServer::resetForTest();
        ApiClient::setMode("standalone");
    }
    void phoneAddsWhileTheBillIsShown();
    void cashiersChoicesComeBack_data();
    void cashiersChoicesComeBack();

private:
    PosFlowFixture f;
};

namespace
{
// The cash book's entries, "type amount method" in order.
QString booked()
{
    return DBHelper::scalar("SELECT COALESCE(group_concat(type || ' ' || amount || ' ' || "
                            "COALESCE(payment_method, ''), ','), '') FROM cash_records")
        .toString();
}
} // namespace

void TstPosStaleBill::phoneAddsWhileTheBillIsShown()
{
    const qint64 id = PosFlowFixture::storeOrder(
        1, { PosFlowFixture::line("宫保鸡丁", 38, 2), PosFlowFixture::line("鱼香肉丝", 49, 1) });
    QVERIFY(tworoads::startMainStation());

    // The cashier opens the table: the checkout shows ¥125.00.
    f.open({ 1280, 800 }, 1, QString("A1"));
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_final")->text(), QString("¥125.00"));
    QVERIFY(!inDialog<QLabel>("checkout_dialog", "checkout_changed"));

    // Meanwhile a phone adds a ¥38 dish to the table's order on the main station.
    OrderLineDraft added;
    added.dishName = "宫保鸡丁";
    added.price = 38;
    QCOMPARE(OrderService::appendItems(id, { added }).totalAmount, 163.0);
    const QString before = DbFixture::dump();

    // 确认收款 on the old bill: refused, nothing paid or booked; the bill comes back at ¥163.
    QVERIFY(f.payCash());
    QTRY_VERIFY(f.lastNotice().startsWith("订单已被其他人操作，请刷新后重试"));
    QTRY_VERIFY(inDialog<QLabel>("checkout_dialog", "checkout_changed"));
    QVERIFY(inDialog<QLabel>("checkout_dialog", "checkout_changed")->text().contains("请按新金额收款"));
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_final")->text(), QString("¥163.00"));
    QCOMPARE(DbFixture::dump(), before);
    QCOMPARE(booked(), QString());

    // Collected at the new bill: paid once, booked once, at ¥163.
    QPointer<PosPage> page = f.page();
    QVERIFY(f.payCash());
    QTRY_VERIFY(page.isNull());
    const Record order = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(order.value("payment_status").toString(), QString("已支付"));
    QCOMPARE(order.value("final_amount").toDouble(), 163.0);
    QCOMPARE(booked(), QString("收入 163.0 现金"));
}

void TstPosStaleBill::cashiersChoicesComeBack_data()
{
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("whole"); // a bill of 75 (66.00 at 8.8折) and two colas added, else 125 and a dish
    QTest::addColumn<QString>("rate"); // or, when empty, a fixed amount
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("rounding"); // "down", "up" or "none"
    QTest::addColumn<QString>("shown"); // the bill with the cashier's choices
    QTest::addColumn<QString>("reloaded"); // with the dishes added, the same choices applied again
    QTest::addColumn<QString>("again");
    QTest::addColumn<double>("discount"); // stored with the payment
    QTest::addColumn<double>("roundingAmount");
    for (const bool client : { false, true }) {
        const QString road = client ? "client station: " : "own file: ";
        // 125 × 0.85 = 106.25 → 106; 163 × 0.85 = 138.55 → 138.
        QTest::newRow(qPrintable(road + "rate, rounded down")) << client << false << "8.5"
                                                               << ""
                                                               << "down"
                                                               << "¥106.00"
                                                               << "¥138.00"
                                                               << "8.5折、去尾" << 24.45 << -0.55;
        // 125 − 10.5 = 114.5 → 115; 163 − 10.5 = 152.5 → 153.
        QTest::newRow(qPrintable(road + "fixed amount, rounded up")) << client << false << ""
                                                                     << "10.5"
                                                                     << "up"
                                                                     << "¥115.00"
                                                                     << "¥153.00"
                                                                     << "减¥10.50、进位" << 10.5 << 0.5;
        // 75 × 0.88 = 66.00, whole before any rounding: the cashier's choice still stands;
        // 85 × 0.88 = 74.80.
        QTest::newRow(qPrintable(road + "whole bill, rounded down")) << client << true << "8.8"
                                                                     << ""
                                                                     << "down"
                                                                     << "¥66.00"
                                                                     << "¥74.00"
                                                                     << "8.8折、去尾" << 10.2 << -0.8;
        QTest::newRow(qPrintable(road + "whole bill, rounded up")) << client << true << "8.8"
                                                                   << ""
                                                                   << "up"
                                                                   << "¥66.00"
                                                                   << "¥75.00"
                                                                   << "8.8折、进位" << 10.2 << 0.2;
        QTest::newRow(qPrintable(road + "whole bill, not rounded")) << client << true << "8.8"
                                                                    << ""
                                                                    << "none"
                                                                    << "¥66.00"
                                                                    << "¥74.80"
                                                                    << "8.8折" << 10.2 << 0.0;
    }
}

// The bill refused as stale comes back with the cashier's discount and rounding applied to the
// new lines, says that its total changed, and is paid only when the cashier confirms again.
void TstPosStaleBill::cashiersChoicesComeBack()
{
    QFETCH(bool, client);
    QFETCH(bool, whole);
    QFETCH(QString, rate);
    QFETCH(QString, amount);
    QFETCH(QString, rounding);
    QFETCH(QString, shown);
    QFETCH(QString, reloaded);
    QFETCH(QString, again);
    const qint64 id = whole
        ? PosFlowFixture::storeOrder(
            1, { PosFlowFixture::line("宫保鸡丁", 38, 1), PosFlowFixture::line("鱼香肉丝", 37, 1) })
        : PosFlowFixture::storeOrder(
            1, { PosFlowFixture::line("宫保鸡丁", 38, 2), PosFlowFixture::line("鱼香肉丝", 49, 1) });
    if (client)
        QVERIFY(tworoads::startMainStation());

    f.open({ 1280, 800 }, 1, QString("A1"));
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QVERIFY(f.cancelCheckout());
    QVERIFY(rate.isEmpty() ? f.discountAmount(amount) : f.discountRate(rate));
    if (rounding != "none")
        QVERIFY(f.round(rounding == "down"));
    QVERIFY(f.click("pos_checkout"));
    QTRY_VERIFY(shownDialog("checkout_dialog"));
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_final")->text(), shown);

    OrderLineDraft added;
    added.dishName = whole ? "可乐" : "宫保鸡丁";
    added.price = whole ? 5 : 38;
    added.quantity = whole ? 2 : 1;
    QCOMPARE(OrderService::appendItems(id, { added }).totalAmount, whole ? 85.0 : 163.0);
    const QString before = DbFixture::dump();

    // Refused: the notice names no figure of the stored order, which this bill does not charge.
    QVERIFY(f.payCash());
    QTRY_COMPARE(f.lastNotice(), QString("订单已被其他人操作，请刷新后重试"));
    QTRY_VERIFY(inDialog<QLabel>("checkout_dialog", "checkout_changed"));
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "checkout_changed")->text(),
        "订单已被其他人操作，请刷新后重试。账单已更新：应付 " + shown + " → " + reloaded + "（已按" + again
            + "重新计算），请按新金额收款。");
    QCOMPARE(inDialog<QLabel>("checkout_dialog", "sum_final")->text(), reloaded);
    QCOMPARE(DbFixture::dump(), before);
    QCOMPARE(booked(), QString());

    // Confirmed again: paid at the amount shown, with the choices stored.
    QPointer<PosPage> page = f.page();
    QVERIFY(f.payCash());
    QTRY_VERIFY(page.isNull());
    const Record order = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(order.value("payment_status").toString(), QString("已支付"));
    QCOMPARE(QString("¥%1").arg(order.value("final_amount").toDouble(), 0, 'f', 2), reloaded);
    QTEST(order.value("discount_amount").toDouble(), "discount");
    QTEST(order.value("rounding_amount").toDouble(), "roundingAmount");
    QCOMPARE(booked(), "收入 " + QString::number(reloaded.mid(1).toDouble(), 'f', 1) + " 现金");
}

QTEST_MAIN(TstPosStaleBill)
#include "tst_pos_stale_bill.moc"
