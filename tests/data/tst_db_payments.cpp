// Payment with stock, member money and table release; line refunds; order totals.
#include "db_fixture.h"
#include "old_db_files.h"

#include "core/utils/app_logger.h"

// Drives DBHelper's payment and refund calls against a real database and checks the stored rows
// afterwards. Each test starts from a fresh file with two stock items, writes orders through
// makeOrder(), then pays or refunds them. Results are read back with plain SQL, so a wrong write
// shows even when the call's answer looks right. Where a call has to leave everything alone,
// DbFixture::dump() is taken before and after it and the two texts are compared. Slots ending in
// _data supply the rows for the test of the same name.
class TstDbPayments : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test and again before each data row, so ids and stock start
    // over and a member added first always gets id 1.
    void init();
    // Runs after each data row too, even when a failed comparison has left the test early.
    void cleanup() { m_db.done(); }

    void memberPayment_data();
    void memberPayment();
    void payingTwiceChargesOnce();
    void tableFreedWhenNoOpenOrderIsLeft();
    void orderWithoutPaymentStatusCannotBePaid();
    void stockMovesTheSameOnSaleAndRefund_data();
    void stockMovesTheSameOnSaleAndRefund();
    void refunds_data();
    void refunds();
    void paidRefundsKeepTheBillAddingUp_data();
    void paidRefundsKeepTheBillAddingUp();
    void secondRefundChangesNothing();
    void balanceRefundsComeBackWhole_data();
    void balanceRefundsComeBackWhole();
    void unknownLineRaisesAndWritesNothing();
    void orderOfAnUpgradedFile();

private:
    // An order of table 2: 宫保鸡丁 ×1 (38) and 可乐 ×2 (10), with the given discount.
    qint64 makeOrder(double discount = 0, qint64 table = 2);
    DbFixture m_db;
};

void TstDbPayments::init()
{
    m_db.fresh();
    // 宫保鸡丁 uses 0.3 of 鸡肉 and 0.05 of 花生; 可乐 has no ingredients.
    DBHelper::addInventory({ { "name", "鸡肉" }, { "quantity", 10.0 } });
    // Peanuts have their own amount, so a mix-up between the two ingredients of one dish shows in
    // the stock checks.
    DBHelper::addInventory({ { "name", "花生" }, { "quantity", 5.0 } });
    // Dish 1 also gets an ingredient without a name and one with quantity 0. Neither may move
    // stock or add a log row: the refund tests count exactly two rows in inventory_logs.
    DBHelper::exec("INSERT INTO dish_ingredients (dish_id, ingredient_name, quantity, unit) VALUES "
                   "(1, '鸡肉', 0.3, 'kg'), (1, '花生', 0.05, 'kg'), (1, '', 9, 'kg'), (1, '盐', 0, 'g')");
}

// Header and lines agree: 38 + 10 = 48, and a discount of 4 leaves 44 to pay. Table 0 stands for a
// sale at the counter.
qint64 TstDbPayments::makeOrder(double discount, qint64 table)
{
    Record order { { "order_no", "OV1" }, { "table_id", table },
        { "table_name", QString("%1号桌").arg(table) }, { "total_amount", 48.0 },
        { "discount_amount", discount }, { "final_amount", 48.0 - discount } };
    // Callers rely on this order of lines: getOrderItems() gives the chicken at index 0 and the
    // cola at index 1.
    RecordList lines { { { "dish_name", "宫保鸡丁" }, { "price", 38.0 }, { "quantity", 1 },
                           { "subtotal", 38.0 } },
        { { "dish_name", "可乐" }, { "price", 5.0 }, { "quantity", 2 }, { "subtotal", 10.0 } } };
    return DBHelper::createOrder(order, lines);
}

// The paying member starts with a balance of 100 and no points; each row sets the amount due and
// what is left afterwards.
void TstDbPayments::memberPayment_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("member"); // invalid: no member id; 99: unknown
    QTest::addColumn<double>("finalAmount");
    // Empty when the payment has to succeed; otherwise the exact text of the exception.
    QTest::addColumn<QString>("error");
    // Balance and points are those of member 1, also in rows that name another member or none;
    // there they must stay at 100 and 0.
    QTest::addColumn<double>("balanceAfter");
    QTest::addColumn<qint64>("pointsAfter");

    // 100 - 48 leaves 52, and each whole yuan paid earns a point: 48.
    QTest::newRow("member, enough") << "会员" << QVariant(1) << 48.0 << "" << 52.0 << qint64(48);
    // Both method words draw on the balance; the other words below leave it at 100.
    QTest::newRow("member balance word") << "会员余额" << QVariant(1) << 48.0 << "" << 52.0 << qint64(48);
    QTest::newRow("member, exactly the balance")
        << "会员" << QVariant(1) << 100.0 << "" << 0.0 << qint64(100);
    // Half a yuan short is already too little, while the row above shows that an amount equal to
    // the balance passes and leaves 0.
    QTest::newRow("member, short") << "会员" << QVariant(1) << 100.5 << "会员余额不足" << 100.0 << qint64(0);
    QTest::newRow("member, no member id")
        << "会员" << QVariant() << 48.0 << "会员余额支付需指定member_id" << 100.0 << qint64(0);
    QTest::newRow("member, unknown member")
        << "会员余额" << QVariant(99) << 48.0 << "会员不存在" << 100.0 << qint64(0);
    // Points drop the fraction: 88.9 earns 88, not 89.
    QTest::newRow("cash with member earns points")
        << "现金" << QVariant(1) << 88.9 << "" << 100.0 << qint64(88);
    // In binary floating point 4.35 * 100 comes out slightly below 435, so cutting off the
    // fraction directly would give 434 points.
    QTest::newRow("whole yuan held inexactly")
        << "微信" << QVariant(1) << 4.35 * 100 << "" << 100.0 << qint64(435);
    QTest::newRow("nothing due earns nothing") << "现金" << QVariant(1) << 0.0 << "" << 100.0 << qint64(0);
    // An unknown member stops a payment from the balance but not one in cash: the sale goes
    // through and nobody earns points.
    QTest::newRow("cash, unknown member") << "现金" << QVariant(99) << 48.0 << "" << 100.0 << qint64(0);
    QTest::newRow("cash, no member") << "现金" << QVariant() << 48.0 << "" << 100.0 << qint64(0);
}

void TstDbPayments::memberPayment()
{
    QFETCH(QString, method);
    QFETCH(QVariant, member);
    QFETCH(double, finalAmount);
    QFETCH(QString, error);
    QFETCH(double, balanceAfter);
    QFETCH(qint64, pointsAfter);

    // The queries below name id 1, so the test first makes sure that this is the id handed out.
    QCOMPARE(DBHelper::addMember(Record { { "name", "老客" }, { "balance", 100.0 } }), 1);
    const qint64 id = makeOrder();
    // payOrder() takes the amount from the stored order, so the row's amount is written there
    // before paying.
    DBHelper::updateOrderFields(id, { { "final_amount", finalAmount } });
    // Taken after the order is prepared, so that the comparison further down covers payOrder()
    // alone.
    const QString before = DbFixture::dump();

    // Left empty for an invalid QVariant, so "no member given" stays apart from every real id.
    std::optional<qint64> memberId;
    if (member.isValid())
        memberId = member.toLongLong();
    QStringList logged;
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant&) { logged << text; });
    // Starts at -1 so that a call that threw cannot be mistaken for one that answered 0 or 1.
    qint64 answer = -1;
    const QString thrown = thrownBy([&] { answer = DBHelper::payOrder(id, method, memberId); });
    // Detach the sink before the first comparison. QCOMPARE returns from the test on failure, and
    // the lambda would keep a reference to the local list after it is gone.
    AppLogger::setSink({});
    QCOMPARE(thrown, error);

    // Checked for refused and accepted payments alike, hence ahead of the branch.
    const Record m = DBHelper::queryOne("SELECT balance, points FROM members WHERE id = 1");
    QCOMPARE(m.value("balance").toDouble(), balanceAfter);
    QCOMPARE(m.value("points").toLongLong(), pointsAfter);
    if (!error.isEmpty()) {
        // Refused: the order stays unpaid and nothing at all was written.
        QCOMPARE(DbFixture::dump(), before);
        QVERIFY(logged.join("\n").contains("会员扣款/积分扣减失败"));
        return;
    }
    QCOMPARE(answer, 1);
    const Record o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(o.value("payment_status").toString(), QString("已支付"));
    // The method is stored as it was passed: 会员余额 is not shortened to 会员.
    QCOMPARE(o.value("payment_method").toString(), method);
    QCOMPARE(o.value("order_status").toString(), QString("已完成"));
    // Creating the order, changing its amount and paying it leave the version at 1; a path that
    // raised it once more would fail here.
    QCOMPARE(o.value("version").toLongLong(), 1);
    QCOMPARE(o.value("paid_at").toString(), Clock::nowIso()); // the data layer's fixed clock
    // Local payment writes no cash-book entry and no log line.
    QCOMPARE(DbFixture::count("SELECT COUNT(*) FROM cash_records"), 0);
    QCOMPARE(DbFixture::count("SELECT COUNT(*) FROM operation_logs"), 0);
}

// A second payment is no error: it answers 0 and writes nothing, whichever method it names.
void TstDbPayments::payingTwiceChargesOnce()
{
    DBHelper::addMember(Record { { "name", "老客" }, { "balance", 100.0 } });
    const qint64 id = makeOrder();
    QCOMPARE(DBHelper::payOrder(id, "会员", 1), 1);
    const QString after = DbFixture::dump();
    // The member still has 52, enough for another 48, so the balance check would not stop this
    // call; the order being paid has to.
    QCOMPARE(DBHelper::payOrder(id, "会员", 1), 0);
    QCOMPARE(DBHelper::payOrder(id, "现金"), 0);
    QCOMPARE(DbFixture::dump(), after);
    QCOMPARE(DBHelper::scalar("SELECT balance FROM members WHERE id = 1").toDouble(), 52.0);
    // An order that does not exist gets the same quiet 0.
    QCOMPARE(DBHelper::payOrder(12345, "现金"), 0);

    // A recharge after the payment adds to what the payment left.
    QCOMPARE(DBHelper::recharge(1, 50), 1);
    QCOMPARE(DBHelper::scalar("SELECT balance FROM members WHERE id = 1").toDouble(), 102.0);
}

// Two open orders share table 2, so paying the first must leave the table occupied and only the
// second payment may free it.
void TstDbPayments::tableFreedWhenNoOpenOrderIsLeft()
{
    const qint64 first = makeOrder(0, 2);
    const qint64 second = makeOrder(0, 2);
    // This order stays open while table 2 is freed, which shows that orders of other tables do not
    // hold it back.
    const qint64 counter = makeOrder(0, 0);
    auto table2 = [] { return DBHelper::scalar("SELECT status FROM tables_info WHERE id = 2").toString(); };
    // No line of this test sets the status; it comes from creating the orders.
    QCOMPARE(table2(), QString("用餐中"));
    QCOMPARE(DBHelper::payOrder(first, "现金"), 1);
    QCOMPARE(table2(), QString("用餐中"));
    QCOMPARE(DBHelper::payOrder(second, "支付宝"), 1);
    QCOMPARE(table2(), QString("空闲"));

    // A counter sale frees no table.
    DBHelper::updateTable(1, "用餐中");
    QCOMPARE(DBHelper::payOrder(counter, "现金"), 1);
    // The one table left is table 1, marked by hand above; paying an order with table_id 0 must
    // not touch it.
    QCOMPARE(DbFixture::count("SELECT COUNT(*) FROM tables_info WHERE status = '用餐中'"), 1);
}

// In SQL a comparison with NULL is never true, so such an order matches no test of its payment
// status. The payment answers 0 and the NULL stays.
void TstDbPayments::orderWithoutPaymentStatusCannotBePaid()
{
    const qint64 id = makeOrder();
    DBHelper::exec("UPDATE orders SET payment_status = NULL WHERE id = ?", { id });
    QCOMPARE(DBHelper::payOrder(id, "现金"), 0);
    QVERIFY(DBHelper::scalar("SELECT payment_status FROM orders WHERE id = ?", { id }).isNull());
}

void TstDbPayments::stockMovesTheSameOnSaleAndRefund_data()
{
    QTest::addColumn<QVariant>("quantity");
    // The portions that stock is reckoned with, which differ from the stored quantity when that is
    // missing.
    QTest::addColumn<double>("portions");

    QTest::newRow("whole") << QVariant(2) << 2.0;
    QTest::newRow("fractional") << QVariant(1.5) << 1.5;
    // Bound as SQL NULL. The line then counts as one portion, so the chicken goes from 10 to 9.7
    // and back.
    QTest::newRow("missing counts one") << QVariant::fromValue(nullptr) << 1.0;
}

// Sale and refund must reckon portions in the same way, or stock would drift with each refund.
// With 1.5 portions, 0.45 chicken and 0.075 peanuts go out, leaving 9.55 and 4.925, and the same
// amounts return.
void TstDbPayments::stockMovesTheSameOnSaleAndRefund()
{
    QFETCH(QVariant, quantity);
    QFETCH(double, portions);

    const qint64 id = makeOrder();
    const qint64 line = DBHelper::getOrderItems(id).first().value("id").toLongLong();
    // Written by SQL, past the order functions, so that a fractional or missing quantity reaches
    // the stored line as it is.
    DBHelper::exec("UPDATE order_items SET quantity = ? WHERE id = ?", { quantity, line });
    auto stock = [](const char* name) {
        return DBHelper::scalar("SELECT quantity FROM inventory WHERE name = ?", { QString(name) })
            .toDouble();
    };

    QCOMPARE(DBHelper::payOrder(id, "现金"), 1);
    // Compared with a tolerance because 0.3 and 0.05 have no exact binary form.
    QVERIFY(qAbs(stock("鸡肉") - (10.0 - 0.3 * portions)) < 1e-9);
    QVERIFY(qAbs(stock("花生") - (5.0 - 0.05 * portions)) < 1e-9);
    // A sale writes no stock log.
    QCOMPARE(DbFixture::count("SELECT COUNT(*) FROM inventory_logs"), 0);

    DBHelper::refundOrderItem(line, "客人不要了", "收银员");
    QVERIFY(qAbs(stock("鸡肉") - 10.0) < 1e-9);
    QVERIFY(qAbs(stock("花生") - 5.0) < 1e-9);
    const RecordList logs = DBHelper::query("SELECT * FROM inventory_logs ORDER BY id");
    // One row for each ingredient that moved; the nameless one and the one with quantity 0 leave
    // none.
    QCOMPARE(logs.size(), 2);
    QCOMPARE(logs[0].value("type").toString(), QString("退菜回滚"));
    QVERIFY(qAbs(logs[0].value("quantity").toDouble() - 0.3 * portions) < 1e-9);
    QCOMPARE(logs[0].value("remark").toString(), QString("退菜回滚: 宫保鸡丁"));
    QCOMPARE(logs[0].value("operator").toString(), QString("收银员"));
    // The log row carries 0 here, not the id of the stock item, so it cannot be joined to the
    // inventory table by this column.
    QCOMPARE(logs[0].value("inventory_id").toLongLong(), 0);
    QCOMPARE(logs[0].value("created_at").toString(), QString("2026-12-14T18:30:05.123"));
}

// The last two columns are the order's amounts after one of its two lines has gone back.
void TstDbPayments::refunds_data()
{
    QTest::addColumn<bool>("paid");
    QTest::addColumn<bool>("withReason");
    QTest::addColumn<double>("discount");
    QTest::addColumn<bool>("refundCola"); // else the chicken line
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("finalAmount");

    QTest::newRow("unpaid") << false << false << 0.0 << false << 10.0 << 10.0;
    // An unpaid order keeps its whole discount: 48 - 38 leaves 10, less 4 makes 6.
    QTest::newRow("unpaid with discount") << false << false << 4.0 << false << 10.0 << 6.0;
    QTest::newRow("paid") << true << false << 0.0 << true << 38.0 << 38.0;
    QTest::newRow("paid, cancel reason") << true << true << 0.0 << false << 10.0 << 10.0;
    // 10 - 20 would be negative, so the amount due stops at 0.
    QTest::newRow("discount floor") << false << true << 20.0 << false << 10.0 << 0.0;
}

void TstDbPayments::refunds()
{
    QFETCH(bool, paid);
    QFETCH(bool, withReason);
    QFETCH(double, discount);
    QFETCH(bool, refundCola);
    QFETCH(double, total);
    QFETCH(double, finalAmount);

    const qint64 id = makeOrder(discount);
    // Set without changing final_amount, to show that neither the refund nor the recalculation
    // overwrites it.
    DBHelper::updateOrderFields(id, { { "rounding_amount", 0.5 } });
    if (paid)
        QCOMPARE(DBHelper::payOrder(id, "微信"), 1);
    const RecordList lines = DBHelper::getOrderItems(id);
    // Copied before the refund, so the cash entry is compared with the line as it was sold.
    const Record line = lines[refundCola ? 1 : 0];
    const qint64 lineId = line.value("id").toLongLong();
    // Read after the payment, so the difference further down is the work of the refund alone.
    const double stockBefore
        = DBHelper::scalar("SELECT quantity FROM inventory WHERE name = '鸡肉'").toDouble();

    // Both functions write the first text into the line's remark. The longer one also stores the
    // second text as cancel_reason and uses it in the cash entry.
    if (withReason)
        DBHelper::refundOrderItemWithReason(lineId, "上错菜", "菜品质量问题", "张经理");
    else
        DBHelper::refundOrderItem(lineId, "上错菜", "张经理");

    const Record refunded = DBHelper::queryOne("SELECT * FROM order_items WHERE id = ?", { lineId });
    QCOMPARE(refunded.value("status").toString(), QString("已退菜"));
    QCOMPARE(refunded.value("remark").toString(), QString("退菜原因: 上错菜"));
    QCOMPARE(refunded.value("cancel_reason").toString(), withReason ? QString("菜品质量问题") : QString());

    const Record o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(o.value("total_amount").toDouble(), total);
    QCOMPARE(o.value("final_amount").toDouble(), finalAmount);
    QCOMPARE(o.value("rounding_amount").toDouble(), 0.5);
    // Recalculating after the refund must arrive at the same figures, since refunded lines no
    // longer count.
    QCOMPARE(DBHelper::recalcOrderTotal(id), total);
    QCOMPARE(
        DBHelper::scalar("SELECT final_amount FROM orders WHERE id = ?", { id }).toDouble(), finalAmount);
    // Refunded lines stay readable.
    QCOMPARE(DBHelper::getOrderItems(id).size(), 2);

    const RecordList cash = DBHelper::query("SELECT * FROM cash_records");
    // Nothing was received for an unpaid order, so no money goes out either.
    QCOMPARE(cash.size(), paid ? 1 : 0);
    if (paid) {
        QCOMPARE(cash[0].value("type").toString(), QString("退款"));
        // The paid rows carry no discount, so the whole subtotal goes back;
        // paidRefundsKeepTheBillAddingUp() covers the shared discount.
        QCOMPARE(cash[0].value("amount").toDouble(), line.value("subtotal").toDouble());
        QCOMPARE(cash[0].value("category").toString(), QString("退菜退款"));
        QCOMPARE(cash[0].value("related_order_id").toLongLong(), id);
        QCOMPARE(cash[0].value("operator_name").toString(), QString("张经理"));
        QCOMPARE(cash[0].value("remark").toString(),
            QString("退菜: %1 - %2")
                .arg(line.value("dish_name").toString(), withReason ? "菜品质量问题" : "上错菜"));
        // Dated in local time like every other entry, not the engine's UTC default.
        QCOMPARE(cash[0].value("created_at").toString(), QString("2026-12-14T18:30:05.123"));
    }
    // Stock went out only with the payment, so only a paid line brings it back; a dish
    // without ingredients moves none.
    const double stockAfter
        = DBHelper::scalar("SELECT quantity FROM inventory WHERE name = '鸡肉'").toDouble();
    const bool restocks = paid && !refundCola;
    QVERIFY(qAbs(stockAfter - stockBefore - (restocks ? 0.3 : 0.0)) < 1e-9);
    QCOMPARE(DbFixture::count("SELECT COUNT(*) FROM inventory_logs"), restocks ? 2 : 0);
}

void TstDbPayments::paidRefundsKeepTheBillAddingUp_data()
{
    QTest::addColumn<double>("discount");
    QTest::addColumn<double>("rounding"); // signed: a rounding down is negative
    // After the cola (¥10 of ¥48) goes back with its share of what was paid.
    QTest::addColumn<QString>("discountAfterCola");
    QTest::addColumn<QString>("finalAfterCola");

    // Paid were 48 - 4 - 0.5 = 43.50. The cola's share is 43.50 * 10 / 48 = 9.0625, so 9.06 goes
    // back and 34.44 stays. The rounding keeps its -0.5, which makes the discount 38 - 0.5 - 34.44
    // = 3.06.
    QTest::newRow("discount and rounding down") << 4.0 << -0.5 << "3.06"
                                                << "34.44";
    // Paid were 48.30. The cola's share is 10.0625, so 10.06 goes back and 38.24 stays; the
    // discount takes up the difference: 38 + 0.3 - 38.24 = 0.06.
    QTest::newRow("rounding up only") << 0.0 << 0.3 << "0.06"
                                      << "38.24";
}

// The order screen shows total − discount ± rounding = payable; after a paid line goes back,
// the stored figures still add up, to nothing once every line is back.
void TstDbPayments::paidRefundsKeepTheBillAddingUp()
{
    QFETCH(double, discount);
    QFETCH(double, rounding);
    QFETCH(QString, discountAfterCola);
    QFETCH(QString, finalAfterCola);

    const qint64 id = makeOrder(discount);
    // The rounding has to be part of the final amount before the payment, because refunds share
    // out what was really paid.
    DBHelper::updateOrderFields(
        id, { { "rounding_amount", rounding }, { "final_amount", 48.0 - discount + rounding } });
    QCOMPARE(DBHelper::payOrder(id, "现金"), 1);
    const RecordList lines = DBHelper::getOrderItems(id);
    const auto yuan = [](const QVariant& v) { return QString::number(v.toDouble(), 'f', 2); };
    // Adds in whole fen, as sums of doubles could miss equality by a tiny fraction. A negative
    // discount fails as well, even if the sum is right.
    const auto addsUp = [](const Record& o) {
        const auto fen = [&o](const char* field) { return std::llround(o.value(field).toDouble() * 100); };
        return fen("discount_amount") >= 0
            && fen("total_amount") - fen("discount_amount") + fen("rounding_amount") == fen("final_amount");
    };

    // The quote beforehand is what the refund gives back and books.
    const double colaQuote = DBHelper::refundAmount(lines[1].value("id").toLongLong());
    QCOMPARE(DBHelper::refundOrderItem(lines[1].value("id").toLongLong(), "太冰", "收银员"), colaQuote);
    QCOMPARE(DBHelper::scalar("SELECT amount FROM cash_records WHERE type = '退款'").toDouble(), colaQuote);
    QCOMPARE(yuan(colaQuote), yuan(48.0 - discount + rounding - finalAfterCola.toDouble()));
    DBHelper::recalcOrderTotal(id); // as the refund route does when it is told the order
    Record o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(yuan(o.value("total_amount")), QString("38.00"));
    QCOMPARE(yuan(o.value("final_amount")), finalAfterCola);
    QCOMPARE(yuan(o.value("discount_amount")), discountAfterCola);
    QCOMPARE(o.value("rounding_amount").toDouble(), rounding);
    QVERIFY(addsUp(o));

    // The last line takes the remainder instead of a share of its own, so rounded shares lose
    // nothing: 9.06 + 34.44 = 43.50.
    const double lastQuote = DBHelper::refundAmount(lines[0].value("id").toLongLong());
    QCOMPARE(DBHelper::refundOrderItem(lines[0].value("id").toLongLong(), "太咸", "收银员"), lastQuote);
    QCOMPARE(yuan(lastQuote), finalAfterCola); // the last line: all that is left
    // Taken back already: nothing more to give.
    QCOMPARE(DBHelper::refundAmount(lines[0].value("id").toLongLong()), 0.0);
    o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    // Once no line is left the rounding is cleared too, although the first refund kept it.
    for (const char* field : { "total_amount", "final_amount", "discount_amount", "rounding_amount" })
        QCOMPARE(yuan(o.value(field)), QString("0.00"));
    QCOMPARE(yuan(DBHelper::scalar("SELECT SUM(amount) FROM cash_records WHERE type = '退款'")),
        QString::number(48.0 - discount + rounding, 'f', 2));
}

void TstDbPayments::balanceRefundsComeBackWhole_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<double>("discount");
    QTest::addColumn<double>("rounding");
    QTest::addColumn<QString>("recorded"); // orders.member_id after the payment
    QTest::addColumn<QStringList>("balances"); // after the payment, the cola's refund, the last one
    QTest::addColumn<qint64>("points");

    // 100 - 43.50 = 56.50, then 9.06 and 34.44 come back. The 43 points are the whole yuan of
    // 43.50.
    QTest::newRow("会员, discount and rounding down")
        << "会员" << 4.0 << -0.5 << "1" << QStringList { "56.50", "65.56", "100.00" } << qint64(43);
    QTest::newRow("会员余额") << "会员余额" << 0.0 << 0.0 << "1" << QStringList { "52.00", "62.00", "100.00" }
                              << qint64(48);
    // Paid in cash, the member only earning points: the money goes back as cash.
    QTest::newRow("cash with a member")
        << "现金" << 0.0 << 0.0 << "NULL" << QStringList { "100.00", "100.00", "100.00" } << qint64(48);
}

// Refunding every line of a bill paid from a balance gives the balance back to the fen, in
// the payment's own transaction of each refund; points stay as earned.
void TstDbPayments::balanceRefundsComeBackWhole()
{
    QFETCH(QString, method);
    QFETCH(double, discount);
    QFETCH(double, rounding);
    QFETCH(QString, recorded);
    QFETCH(QStringList, balances);
    QFETCH(qint64, points);

    DBHelper::addMember(Record { { "name", "老客" }, { "balance", 100.0 } });
    const qint64 id = makeOrder(discount);
    DBHelper::updateOrderFields(
        id, { { "rounding_amount", rounding }, { "final_amount", 48.0 - discount + rounding } });
    const auto balance
        = [] { return QString::number(DBHelper::scalar("SELECT balance FROM members").toDouble(), 'f', 2); };
    QCOMPARE(DBHelper::payOrder(id, method, 1), 1);
    // COALESCE turns a missing member into a word, so the row for cash can state that no member id
    // was recorded.
    QCOMPARE(
        DBHelper::scalar("SELECT COALESCE(member_id, 'NULL') FROM orders WHERE id = ?", { id }).toString(),
        recorded);
    QStringList seen { balance() };
    const RecordList lines = DBHelper::getOrderItems(id);
    // Cola first, then the chicken, in the order of the expected balances.
    for (const int line : { 1, 0 }) {
        DBHelper::refundOrderItem(lines[line].value("id").toLongLong(), "退", "收银员");
        seen << balance();
    }
    QCOMPARE(seen, balances);
    QCOMPARE(DBHelper::scalar("SELECT points FROM members").toLongLong(), points);
    // Yields a single name only if both refunds were booked under the method of the payment.
    QCOMPARE(DBHelper::scalar("SELECT group_concat(DISTINCT payment_method) FROM cash_records").toString(),
        method);
}

// Refunding a line again is accepted quietly through either function, but no further money, stock
// or remark may be written.
void TstDbPayments::secondRefundChangesNothing()
{
    const qint64 id = makeOrder();
    QCOMPARE(DBHelper::payOrder(id, "现金"), 1);
    const qint64 line = DBHelper::getOrderItems(id).first().value("id").toLongLong();
    DBHelper::refundOrderItem(line, "太咸", "收银员");
    const QString after = DbFixture::dump();
    DBHelper::refundOrderItem(line, "又退", "收银员");
    DBHelper::refundOrderItemWithReason(line, "再退", "再退", "收银员");
    QCOMPARE(DbFixture::dump(), after);
}

// Unlike a repeated refund, one for a line that does not exist, or whose order does not exist, has
// to raise.
void TstDbPayments::unknownLineRaisesAndWritesNothing()
{
    const qint64 id = makeOrder();
    // The line itself is stored, but no order 777 exists, so this refund can only fail at the
    // order.
    const qint64 orphan
        = DBHelper::addOrderItem({ { "order_id", 777 }, { "dish_name", "宫保鸡丁" }, { "subtotal", 38.0 } });
    const QString before = DbFixture::dump();
    QVERIFY(!thrownBy([] { DBHelper::refundOrderItem(99999, "x", "y"); }).isEmpty());
    QVERIFY(!thrownBy([&] { DBHelper::refundOrderItemWithReason(orphan, "x", "x", "y"); }).isEmpty());
    QCOMPARE(DbFixture::dump(), before);
    // Totals of a missing order: nothing to sum.
    QCOMPARE(DBHelper::recalcOrderTotal(id + 100), 0.0);
}

void TstDbPayments::orderOfAnUpgradedFile()
{
    // Order 2 of the old file is unpaid on table 2, with a line of a withdrawn dish and one
    // without a name; its file holds 宫保鸡丁 twice.
    m_db.fromOldFile(OldDbFiles::build(4, OldDbFiles::Shifts::None));
    // The two dishes of the same name get very different amounts, so the remaining stock tells
    // which was used: 0.5 leads to the 9.5 below, 9 would not.
    DBHelper::exec("INSERT INTO dish_ingredients (dish_id, ingredient_name, quantity, unit) VALUES "
                   "(1, '鸡肉', 0.5, '斤'), (8, '鸡肉', 9, '斤')");
    const qint64 line = DBHelper::addOrderItem(
        { { "order_id", 2 }, { "dish_name", "宫保鸡丁" }, { "quantity", 1 }, { "subtotal", 38.0 } });
    // The line was added without a status, so the upgraded table has to supply the normal one.
    QCOMPARE(DBHelper::scalar("SELECT status FROM order_items WHERE id = ?", { line }).toString(),
        QString("正常"));
    QCOMPARE(DBHelper::recalcOrderTotal(2), 58.0 + 1.0);

    QCOMPARE(DBHelper::payOrder(2, "现金"), 1);
    // Only the first dish of the name counts; unknown and nameless lines move no stock.
    QCOMPARE(DBHelper::scalar("SELECT quantity FROM inventory WHERE name = '鸡肉'").toDouble(), 9.5);
    // Raised by the new line's totals and by the payment.
    QCOMPARE(DBHelper::scalar("SELECT version FROM orders WHERE id = 2").toLongLong(), 2);
    // Freeing the table has to work for an order that came with the old file too.
    QCOMPARE(DBHelper::scalar("SELECT status FROM tables_info WHERE id = 2").toString(), QString("空闲"));
}

// Supplies a main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TstDbPayments)
#include "tst_db_payments.moc"
