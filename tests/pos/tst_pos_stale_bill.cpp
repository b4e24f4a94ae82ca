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

QTEST_MAIN(TstPosStaleBill)
#include "tst_pos_stale_bill.moc"
