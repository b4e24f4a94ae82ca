// Paying, refunding a line, changing and completing an order: the local road and a client
// station against a real main station leave the same rows; refused operations write nothing
// and announce nothing.

#include "../client/task_runner.h"
#include "../client/two_roads.h"
#include "../data/db_fixture.h"
#include "../in_zone.h"

#include "core/notify/station_events.h"
#include "core/orders/payment_service.h"
#include "core/platform/prefs.h"
#include "core/utils/app_error.h"

#include <QSignalSpy>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{

// Order 1 at table 1: 宫保鸡丁 38 (line 1, half a 鸡肉 each) and 米饭 3 × 2 (line 2), 44 due.
// Member 1 holds `balance`.
void seedOrder(double balance)
{
    // Inserted with an explicit old created_at: a refund to a balance checks that the member
    // existed before the payment, so member 1 has to count as older than every bill paid here.
    DBHelper::insert("members",
        { { "name", "王芳" }, { "phone", "13800000000" }, { "balance", balance },
            { "created_at", "2020-01-01T08:00:00.000" } });
    DBHelper::insert("inventory", { { "name", "鸡肉" }, { "quantity", 10.0 } });
    DBHelper::insert("dish_ingredients",
        { { "dish_id", 1 }, { "ingredient_name", "鸡肉" }, { "quantity", 0.5 }, { "unit", "kg" } });
    // Occupied before the order is made, so that a payment setting the table to 空闲 shows as a
    // change.
    DBHelper::updateTable(1, "用餐中");
    Record order { { "order_no", "OV1" }, { "table_id", 1 }, { "table_name", "1号桌" },
        { "total_amount", 44.0 }, { "final_amount", 44.0 }, { "operator_name", "收银员" } };
    // 38 × 1 + 3 × 2 = 44, matching the order's totals. The unequal lines make a wrongly shared
    // discount visible in the refund amounts.
    RecordList lines { { { "dish_name", "宫保鸡丁" }, { "price", 38.0 }, { "quantity", 1 },
                           { "subtotal", 38.0 } },
        { { "dish_name", "米饭" }, { "price", 3.0 }, { "quantity", 2 }, { "subtotal", 6.0 } } };
    DBHelper::createOrder(order, lines);
}

// "ok" when the step went through, else what it raised.
QString outcome(const std::function<void()>& step)
{
    // Turning an exception into its text lets one string list describe both successes and
    // refusals, and lets a later step still run after an earlier one was refused.
    try {
        step();
        return QStringLiteral("ok");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// What a refund gave back or a quote said it would, in yuan; else what it raised.
QString amount(const std::function<std::optional<double>()>& step)
{
    // Two fixed decimals make the text exact to compare: 38 becomes "38.00" and an unpaid line
    // "0.00". An empty optional becomes "none", so it can't pass for a refund of zero.
    try {
        const std::optional<double> v = step();
        return v ? QString::number(*v, 'f', 2) : QStringLiteral("none");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Order 1 paid from member 1's balance in `word`; each line quoted and refunded, one twice.
QStringList refundBalanceBill(const QString& word)
{
    return QStringList { outcome([word] { run(ApiClient::payOrder(1, word, 1)); }),
        amount([] { return run(ApiClient::refundAmount(1)); }),
        amount([] { return run(ApiClient::refundOrderItem(1, "太咸", "小李")); }),
        outcome([] { run(ApiClient::refundOrderItem(1, "太咸", "小李")); }),
        amount([] { return run(ApiClient::refundOrderItemWithReason(2, "多点了", "多点了", "小李")); }) };
}

// Member 1's creation `minutes` from when order 1 was paid: in the station's own local text,
// or as the engine's CURRENT_TIMESTAMP default writes it (UTC, "yyyy-MM-dd HH:mm:ss").
QString joinedAt(int minutes, bool engineUtc)
{
    // Read from the file rather than from the clock, so the offset is exact against the time a
    // refund will compare with. Order 1 must already be paid when this is called.
    const QDateTime paid = QDateTime::fromString(
        DBHelper::scalar("SELECT paid_at FROM orders WHERE id = 1").toString(), Qt::ISODateWithMs);
    // A positive `minutes` gives a member newer than the payment, a negative one an older member.
    // With paid_at 18:30:05 in Shanghai and `minutes` 1, the engine's form is 10:31:05. That form
    // drops the milliseconds, which offsets of whole minutes outweigh.
    const QDateTime joined = paid.addSecs(minutes * 60);
    return engineUtc ? joined.toUTC().toString("yyyy-MM-dd HH:mm:ss") : Clock::toIso(joined);
}

// Order 1 paid from member 1's balance; the payer deleted and the id counter set back, so a
// newer member (balance 5) takes id 1; then line 1 quoted and refunded.
QStringList refundAfterPayerReplaced(bool engineUtc)
{
    // Paid in a statement of its own, since the next step derives the newcomer's creation time
    // from the paid_at this writes.
    QStringList out { outcome([] { run(ApiClient::payOrder(1, "会员余额", 1)); }) };
    out << outcome([engineUtc] {
        const QString joined = joinedAt(1, engineUtc);
        DBHelper::exec("DELETE FROM members");
        // SQLite hands out one more than the larger of this counter and the highest id in the
        // table. Both the delete and the reset are therefore needed for the next member to get id
        // 1.
        DBHelper::exec("UPDATE sqlite_sequence SET seq = 0 WHERE name = 'members'");
        // A payer who is gone and a payer who was replaced are refused with the same message.
        // Without this check a newcomer with another id would give the expected refusal without
        // testing the replacement; the throw puts its text where "ok" is expected.
        if (DBHelper::insert("members", { { "name", "李雷" }, { "balance", 5.0 }, { "created_at", joined } })
            != 1)
            throw std::runtime_error("the id was not handed out again");
    });
    // The quote has to refuse just as the refund does, or the screen would promise money that the
    // refund then won't give.
    out << amount([] { return run(ApiClient::refundAmount(1)); })
        << outcome([] { run(ApiClient::refundOrderItem(1, "太咸", "小李")); });
    return out;
}

// Keyed by the `op` column, so several data rows can share one operation and probe different
// results. The lambdas capture nothing and the map is built once, so the same entry runs on both
// roads; each expects a freshly seeded order 1.
const QMap<QString, std::function<QStringList()>>& operations()
{
    static const QMap<QString, std::function<QStringList()>> ops {
        { "pay cash", [] { return QStringList { outcome([] { run(ApiClient::payOrder(1, "现金")); }) }; } },
        { "pay from balance",
            [] { return QStringList { outcome([] { run(ApiClient::payOrder(1, "会员", 1)); }) }; } },
        { "pay twice",
            [] {
                // Pays with one spelling and tries again with the other. The method is stored as
                // 微信 although the first call says "wechat".
                return QStringList { outcome([] { run(ApiClient::payOrder(1, "wechat")); }),
                    outcome([] { run(ApiClient::payOrder(1, "微信")); }) };
            } },
        { "pay an unknown order",
            [] { return QStringList { outcome([] { run(ApiClient::payOrder(99, "现金")); }) }; } },
        { "refund a line",
            [] {
                // The second call must find the line already taken back. Nothing was paid, so
                // neither call books money.
                return QStringList { outcome([] { run(ApiClient::refundOrderItem(1, "太咸", "小李")); }),
                    outcome([] { run(ApiClient::refundOrderItem(1, "太咸", "小李")); }) };
            } },
        { "refund a paid line with a reason",
            [] {
                // The two reasons differ on purpose: the third argument is the one expected in
                // cancel_reason and in the cash book's remark.
                return QStringList { outcome([] { run(ApiClient::payOrder(1, "现金")); }),
                    outcome(
                        [] { run(ApiClient::refundOrderItemWithReason(1, "上错菜", "顾客取消", "小李")); }) };
            } },
        { "complete", [] { return QStringList { outcome([] { run(ApiClient::updateOrder(1)); }) }; } },
        // 44 at 8.8折 rounded down to 38: each line is quoted, then refunded, at its share.
        { "quote and refund a discounted bill",
            [] {
                return QStringList { outcome([] {
                                        run(ApiClient::updateOrderFields(1,
                                            { { "discount_type", "8.8折" }, { "discount_amount", 5.28 },
                                                { "rounding_amount", -0.72 }, { "final_amount", 38.0 } }));
                                    }),
                    outcome([] { run(ApiClient::payOrder(1, "现金")); }),
                    amount([] { return run(ApiClient::refundAmount(1)); }), amount([] {
                        return run(ApiClient::refundOrderItemWithReason(1, "上错菜", "上错菜", "小李"));
                    }),
                    amount([] { return run(ApiClient::refundAmount(2)); }),
                    amount([] { return run(ApiClient::refundOrderItem(2, "多点了", "小李")); }),
                    amount([] { return run(ApiClient::refundAmount(2)); }) };
            } },
        { "quote and refund an unpaid line",
            [] {
                // An unpaid line is worth 0.00 and can still be taken back, whereas a line that
                // doesn't exist is refused instead of being quoted as zero.
                return QStringList { amount([] { return run(ApiClient::refundAmount(1)); }),
                    amount([] { return run(ApiClient::refundAmount(99)); }),
                    amount([] { return run(ApiClient::refundOrderItem(1, "太咸", "小李")); }) };
            } },
        { "refund a discounted line",
            [] {
                return QStringList { outcome([] {
                                        run(ApiClient::updateOrderFields(1,
                                            { { "discount_type", "8.8折" }, { "discount_amount", 5.28 },
                                                { "final_amount", 38.72 } }));
                                    }),
                    outcome([] { run(ApiClient::payOrder(1, "现金")); }),
                    outcome([] { run(ApiClient::refundOrderItem(1, "太咸", "小李")); }) };
            } },
        { "refund every discounted line",
            [] {
                // The same bill as above, refunded to the end: 33.44 and then 5.28, together the
                // 38.72 that was paid.
                return QStringList { outcome([] {
                                        run(ApiClient::updateOrderFields(1,
                                            { { "discount_type", "8.8折" }, { "discount_amount", 5.28 },
                                                { "final_amount", 38.72 } }));
                                    }),
                    outcome([] { run(ApiClient::payOrder(1, "微信")); }),
                    outcome([] { run(ApiClient::refundOrderItem(1, "太咸", "小李")); }),
                    outcome([] { run(ApiClient::refundOrderItem(2, "多点了", "小李")); }) };
            } },
        { "pay a bill that changed since it was shown",
            [] {
                // The order starts at version 0 and this update raises it to 1. The payment then
                // presents version 0, the bill as it was before the update, and must be refused.
                return QStringList { outcome([] {
                                        run(ApiClient::updateOrderFields(
                                            1, { { "discount_amount", 4.0 }, { "final_amount", 40.0 } }));
                                    }),
                    outcome([] { run(ApiClient::payOrder(1, "现金", std::nullopt, 0)); }) };
            } },
        { "pay as the signed-in employee",
            [] {
                // payOrder is given no employee, so the name in the cash book and the log has to
                // come from these preferences.
                Prefs::setInt("current_employee_id", 3);
                Prefs::setString("current_employee_name", "小王");
                const QString paid = outcome([] { run(ApiClient::payOrder(1, "现金")); });
                // Removed before returning, because preferences outlive the operation and would
                // sign this employee in for the next road and the later rows. `outcome` turns a
                // refused payment into text, so the cleanup is reached in that case too.
                Prefs::remove("current_employee_id");
                Prefs::remove("current_employee_name");
                return QStringList { paid };
            } },
        { "refund a bill paid with 会员", [] { return refundBalanceBill("会员"); } },
        { "refund a bill paid with 会员余额", [] { return refundBalanceBill("会员余额"); } },
        { "refund for a member not recorded",
            [] {
                // Paid normally first, so the balance really drops to 56; only then is the link to
                // the member wiped. The refund has money to give back and no recorded payer to
                // give it to.
                return QStringList { outcome([] { run(ApiClient::payOrder(1, "会员", 1)); }),
                    outcome([] { DBHelper::exec("UPDATE orders SET member_id = NULL"); }),
                    amount([] { return run(ApiClient::refundAmount(1)); }),
                    outcome([] { run(ApiClient::refundOrderItem(1, "太咸", "小李")); }) };
            } },
        { "refund for a member gone",
            [] {
                return QStringList { outcome([] { run(ApiClient::payOrder(1, "会员余额", 1)); }),
                    outcome([] { DBHelper::exec("DELETE FROM members"); }), outcome([] {
                        run(ApiClient::refundOrderItemWithReason(2, "多点了", "多点了", "小李"));
                    }) };
            } },
        { "refund for a member since replaced", [] { return refundAfterPayerReplaced(false); } },
        // East of UTC the engine's text of a later time reads earlier if taken as local time.
        { "refund for a member since replaced, its time the engine's",
            [] {
                // Declared first so that the zone holds for the payment, the conversion to UTC and
                // the refund alike. Eight hours ahead of UTC, a member made at 18:31 is stored as
                // 10:31, which read as local time would come before a payment at 18:30.
                const InZone shanghai("Asia/Shanghai");
                return refundAfterPayerReplaced(true);
            } },
        // West of UTC the engine's text of an earlier time reads later if taken as local time.
        { "refund for a member made before paying, its time the engine's",
            [] {
                // In winter, five hours behind UTC, a member made at 17:30 is stored as 22:30.
                // Read as local time that falls after a payment at 18:30, and the real payer would
                // be turned away.
                const InZone newYork("America/New_York");
                QStringList out { outcome([] { run(ApiClient::payOrder(1, "会员余额", 1)); }) };
                out << outcome([] {
                    DBHelper::exec("UPDATE members SET created_at = ? WHERE id = 1", { joinedAt(-60, true) });
                });
                // Expected to succeed, unlike the replaced member's cases: 38 goes back and the
                // balance rises from 56 to 94.
                out << amount([] { return run(ApiClient::refundOrderItem(1, "太咸", "小李")); });
                return out;
            } },
        // A file's payment later than now makes nobody its payer, the one who paid included.
        { "refund of a payment dated after now",
            [] {
                QStringList out { outcome([] { run(ApiClient::payOrder(1, "会员余额", 1)); }) };
                out << outcome([] {
                    // Must run before paid_at is overwritten, as joinedAt reads it. The member is
                    // then older than the real payment, so the refusal can come only from the
                    // payment's date.
                    DBHelper::exec(
                        "UPDATE members SET created_at = ? WHERE id = 1", { joinedAt(-60, false) });
                    DBHelper::exec("UPDATE orders SET paid_at = '2099-01-01T12:00:00.000' WHERE id = 1");
                });
                out << outcome([] { run(ApiClient::refundOrderItem(1, "太咸", "小李")); });
                return out;
            } },
        { "share out",
            [] {
                // 44 less 4 leaves 40 due. No payment follows, so the row shows the effect of the
                // field update alone, its raised version included.
                return QStringList { outcome([] {
                    run(ApiClient::updateOrderFields(1,
                        { { "discount_type", "amount" }, { "discount_amount", 4.0 },
                            { "rounding_amount", 0.0 }, { "final_amount", 40.0 } }));
                }) };
            } },
    };
    return ops;
}

// Arguments left out stay empty in the request, so each refusal row sets just what should trip it.
PaymentRequest payment(qint64 orderId, const QString& method, std::optional<qint64> memberId = std::nullopt,
    std::optional<qint64> version = std::nullopt)
{
    PaymentRequest r;
    r.orderId = orderId;
    r.method = method;
    r.memberId = memberId;
    r.version = version;
    return r;
}

// The order id is optional; when given, the line has to belong to that order.
RefundRequest refund(qint64 itemId, std::optional<qint64> orderId = std::nullopt)
{
    RefundRequest r;
    r.itemId = itemId;
    r.orderId = orderId;
    return r;
}

// The tables compared between the roads. An operation that writes to a table not listed here can
// differ between the roads without the comparison noticing, so extend the list along with the
// operations.
const QStringList kCompared { "orders", "order_items", "members", "cash_records", "operation_logs",
    "inventory", "inventory_logs", "tables_info" };

} // namespace

// Each test slot is fed by the slot of the same name ending in _data. The first runs operations
// through ApiClient on both roads; the other two call PaymentService directly, to see the
// refusal's status and the provider's outcome.
class TstPaymentService : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this after every data row, failed ones included, so the minute added to the
    // clock in refusalsWriteNothing doesn't leak into the next row.
    void cleanup() { Clock::reset(); }

    void sameRowsOnBothRoads_data();
    void sameRowsOnBothRoads();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
    void providerNoticeAnnouncesOnce_data();
    void providerNoticeAnnouncesOnce();
};

// Each row names an operation, the outcome of each of its steps, one SQL text to probe and its
// expected value. Numbers appear as SQLite prints reals, so 44 reads "44.0".
void TstPaymentService::sameRowsOnBothRoads_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("outcomes"); // of each step, the same on both roads
    QTest::addColumn<QString>("probe"); // SQL giving one text of what the operation left
    QTest::addColumn<QString>("left");
    // Counted per road. Refunds raise none, so a row that pays once and then refunds still expects
    // 1.
    QTest::addColumn<int>("paidEvents");

    // One text covers the status, the freed table, the income, the log, the stock (10 − 0.5) and
    // paid_at. In SQL, joining with NULL makes the whole text NULL, so COALESCE names an absent
    // paid_at. The exact time expected needs a clock that stands still during the run.
    QTest::newRow("pay cash")
        << "pay cash" << QStringList { "ok" }
        << "SELECT payment_status || '|' || (SELECT status FROM tables_info WHERE id = 1) || "
           "'|' || (SELECT amount || ' ' || remark FROM cash_records WHERE type = '收入') "
           "|| '|' || (SELECT detail FROM operation_logs WHERE action = '结账') || '|' || "
           "(SELECT quantity FROM inventory) || '|' || COALESCE(paid_at, 'no paid_at') FROM orders WHERE id "
           "= 1"
        << "已支付|空闲|44.0 订单OV1收款|订单#1 现金 ¥44.0|9.5|2026-12-14T18:30:05.123" << 1;
    // 100 − 44 = 56 stays on the balance, and the 44 paid earns 44 points.
    QTest::newRow("pay from balance") << "pay from balance" << QStringList { "ok" }
                                      << "SELECT balance || '|' || points FROM members WHERE id = 1"
                                      << "56.0|44" << 1;
    // One cash record and one log entry show that the refused second payment wrote to neither.
    QTest::newRow("pay twice")
        << "pay twice" << QStringList { "ok", "订单已支付，不能重复支付" }
        << "SELECT payment_method || '|' || (SELECT COUNT(*) FROM cash_records) || '|' "
           "|| (SELECT COUNT(*) FROM operation_logs) FROM orders WHERE id = 1"
        << "微信|1|1" << 1;
    QTest::newRow("pay an unknown order") << "pay an unknown order" << QStringList { "订单不存在" }
                                          << "SELECT COUNT(*) FROM orders WHERE payment_status = '已支付'"
                                          << "0" << 0;
    // Taking back 38 leaves both totals at 6. No cash record may appear, since no money had come
    // in.
    QTest::newRow("refund a line")
        << "refund a line" << QStringList { "ok", "该菜品已退" }
        << "SELECT status || '|' || remark || '|' || (SELECT total_amount || ' ' || "
           "final_amount FROM orders WHERE id = 1) || '|' || (SELECT COUNT(*) FROM "
           "cash_records) FROM order_items WHERE id = 1"
        << "已退菜|退菜原因: 太咸|6.0 6.0|0" << 0;
    // The payment took 0.5 from the stock and the refund returned it, hence 10.0 and not 9.5. The
    // single event is the payment's.
    QTest::newRow("refund a paid line with a reason")
        << "refund a paid line with a reason" << QStringList { "ok", "ok" }
        << "SELECT cancel_reason || '|' || (SELECT amount || ' ' || remark FROM cash_records WHERE type = "
           "'退款') "
           "|| '|' || (SELECT quantity FROM inventory) FROM order_items WHERE id = 1"
        << "顾客取消|38.0 退菜: 宫保鸡丁 - 顾客取消|10.0" << 1;
    // The quote is what the refund then books; the refund's answer names it.
    QTest::newRow("quote and refund a discounted bill")
        << "quote and refund a discounted bill"
        << QStringList { "ok", "ok", "32.82", "32.82", "5.18", "5.18", "该菜品已退" }
        << "SELECT (SELECT group_concat(amount, ',') FROM cash_records WHERE type = '退款') || '|' || "
           "total_amount || ' ' || discount_amount || ' ' || rounding_amount || ' ' || final_amount "
           "FROM orders WHERE id = 1"
        << "32.82,5.18|0.0 0.0 0.0 0.0" << 1;
    QTest::newRow("quote and refund an unpaid line")
        << "quote and refund an unpaid line" << QStringList { "0.00", "订单明细不存在", "0.00" }
        << "SELECT (SELECT COUNT(*) FROM cash_records) || '|' || total_amount FROM orders WHERE id = 1"
        << "0|6.0" << 0;
    // Completing raises the version from 0 to 1 and leaves the payment status alone.
    QTest::newRow("complete") << "complete" << QStringList { "ok" }
                              << "SELECT order_status || '|' || version || '|' || payment_status FROM orders"
                              << "已完成|1|未支付" << 0;
    // Each line gives back its share of what was paid, the last one what is left: the
    // refunds add up to the payment, in its method.
    const QString refunds = "SELECT total_amount || ' ' || final_amount || ' ' || discount_amount || '|' || "
                            "(SELECT group_concat(amount || ' ' || payment_method, ',') FROM cash_records "
                            "WHERE type = '退款') FROM orders WHERE id = 1";
    QTest::newRow("refund a discounted line")
        << "refund a discounted line" << QStringList { "ok", "ok", "ok" } << refunds
        << "6.0 5.28 0.72|33.44 现金" << 1;
    QTest::newRow("refund every discounted line")
        << "refund every discounted line" << QStringList { "ok", "ok", "ok", "ok" } << refunds
        << "0.0 0.0 0.0|33.44 微信,5.28 微信" << 1;
    // The log tells who took which dish back at which table, and what went back.
    const QString refundLog = "SELECT group_concat(employee_name || ' ' || detail, ',') FROM operation_logs "
                              "WHERE action = '退菜'";
    // The operation of an earlier row, run again to read the log. Only one entry may be there, as
    // the repeated refund was refused.
    QTest::newRow("refund of an unpaid line is logged")
        << "refund a line" << QStringList { "ok", "该菜品已退" } << refundLog
        << "小李 1号桌 宫保鸡丁 退款¥0.00" << 0;
    // Each entry must carry the amount really returned, 33.44 and 5.28, and not the menu prices 38
    // and 6.
    QTest::newRow("refund of a paid line is logged with its amount")
        << "refund every discounted line" << QStringList { "ok", "ok", "ok", "ok" } << refundLog
        << "小李 1号桌 宫保鸡丁 退款¥33.44,小李 1号桌 米饭 退款¥5.28" << 1;
    // Version 1 comes from the update of the discount; the refused payment must not raise it
    // further.
    QTest::newRow("pay a bill that changed since it was shown")
        << "pay a bill that changed since it was shown"
        << QStringList { "ok", "订单已被其他人操作，请刷新后重试" }
        << "SELECT payment_status || '|' || version || '|' || (SELECT COUNT(*) FROM cash_records) FROM orders"
        << "未支付|1|0" << 0;
    // Id and name are probed in both the cash book and the log, since both record who took the
    // payment.
    QTest::newRow("pay as the signed-in employee")
        << "pay as the signed-in employee" << QStringList { "ok" }
        << "SELECT operator_id || ' ' || operator_name || '|' || (SELECT employee_id || ' ' || employee_name "
           "FROM operation_logs WHERE action = '结账') FROM cash_records"
        << "3 小王|3 小王" << 1;
    // Money paid from a balance goes back to it, under the payment's method, out of the drawer;
    // the points earned stay.
    const QString backToBalance
        = "SELECT balance || '|' || points || '|' || (SELECT member_id FROM orders WHERE id = 1) || '|' || "
          "(SELECT group_concat(amount || ' ' || payment_method, ',') FROM cash_records WHERE type = '退款') "
          "FROM members WHERE id = 1";
    // The order keeps its member_id after the refunds, and the cash book keeps the word the bill
    // was paid with. Unlike "wechat", 会员 is not turned into another spelling.
    QTest::newRow("refund a bill paid with 会员")
        << "refund a bill paid with 会员" << QStringList { "ok", "38.00", "38.00", "该菜品已退", "6.00" }
        << backToBalance << "100.0|44|1|38.0 会员,6.0 会员" << 1;
    QTest::newRow("refund a bill paid with 会员余额")
        << "refund a bill paid with 会员余额" << QStringList { "ok", "38.00", "38.00", "该菜品已退", "6.00" }
        << backToBalance << "100.0|44|1|38.0 会员余额,6.0 会员余额" << 1;
    // Shows that a refused refund left all as it was: the balances, no 退款 record, the total still
    // 44 and no line taken back. Over an empty members table group_concat gives NULL, which
    // COALESCE turns into "none".
    const QString nothingBack
        = "SELECT (SELECT COALESCE(group_concat(balance), 'none') FROM members) || '|' || "
          "(SELECT COUNT(*) FROM cash_records WHERE type = '退款') || '|' || total_amount "
          "|| '|' || (SELECT COUNT(*) FROM order_items WHERE status = '已退菜') FROM orders";
    // The balance stays at 56: the payment stands, and the refund is refused instead of being
    // recorded without returning the money.
    QTest::newRow("refund for a member not recorded")
        << "refund for a member not recorded"
        << QStringList { "ok", "ok", "无法退回会员余额：该订单未记录付款会员",
               "无法退回会员余额：该订单未记录付款会员" }
        << nothingBack << "56.0|0|44.0|0" << 1;
    QTest::newRow("refund for a member gone")
        << "refund for a member gone" << QStringList { "ok", "ok", "无法退回会员余额：付款会员已不存在" }
        << nothingBack << "none|0|44.0|0" << 1;
    // A member newer than the payment did not pay it: its id was handed out again.
    for (const char* row :
        { "refund for a member since replaced", "refund for a member since replaced, its time the engine's" })
        QTest::newRow(row) << row
                           << QStringList { "ok", "ok", "无法退回会员余额：付款会员已不存在",
                                  "无法退回会员余额：付款会员已不存在" }
                           << nothingBack << "5.0|0|44.0|0" << 1;
    // The refusal names the clock and not the payer, since the member still exists and is older
    // than the payment.
    QTest::newRow("refund of a payment dated after now")
        << "refund of a payment dated after now"
        << QStringList { "ok", "ok", "无法退回会员余额：本机时钟早于付款时间，请先校准时钟" } << nothingBack
        << "56.0|0|44.0|0" << 1;
    // 56 left after paying plus 38 returned makes 94; the 44 points stay.
    QTest::newRow("refund for a member made before paying, its time the engine's")
        << "refund for a member made before paying, its time the engine's"
        << QStringList { "ok", "ok", "38.00" } << backToBalance << "94.0|44|1|38.0 会员余额" << 1;
    // The checkout's own write raises the version like any change of the bill.
    QTest::newRow("share out")
        << "share out" << QStringList { "ok" }
        << "SELECT discount_type || '|' || discount_amount || '|' || final_amount || '|' "
           "|| version FROM orders"
        << "amount|4.0|40.0|1" << 0;
}

// Runs the operation once per road on the same seed and checks the outcomes, the probe and the
// events each time. The tables kept from both runs are then compared, which catches differences
// that the row's probe doesn't look at.
void TstPaymentService::sameRowsOnBothRoads()
{
    QFETCH(QString, op);
    QFETCH(QStringList, outcomes);
    QFETCH(QString, probe);
    QFETCH(QString, left);
    QFETCH(int, paidEvents);
    // Enough to cover the 44 due, so no balance payment here is refused for lack of money.
    const double balance = 100;

    QMap<Road, QStringList> rows;
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, [balance] { seedOrder(balance); }));
        // Created after seeding and anew for each road, so it counts just the events of this
        // operation on this road.
        QSignalSpy paid(&StationEvents::instance(), &StationEvents::orderPaid);
        QVERIFY(operations().contains(op));
        // The check before this one matters: value() on an unknown key gives an empty function,
        // and calling that throws instead of naming the mistyped row.
        QCOMPARE(operations().value(op)(), outcomes);
        QCOMPARE(DBHelper::scalar(probe).toString(), left);
        // The paid order is heard of on this station whichever road paid it.
        QCOMPARE(paid.size(), paidEvents);
        // Taken while the road's file is still open, before end().
        rows.insert(road, TwoRoads::tables(kCompared));
        roads.end();
    }
    QCOMPARE(rows.value(Road::Client), rows.value(Road::Local));
}

// Here `op` is a key into the map inside the test and not into operations(). The status tells a
// bad request (400) from an order that isn't there (404) and from a bill that changed meanwhile
// (409).
void TstPaymentService::refusalsWriteNothing_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("already paid") << "pay 2" << 400 << "订单已支付，不能重复支付";
    // Order 1 is still at version 0, so 3 can't match.
    QTest::newRow("stale version") << "pay 1 at version 3" << 409 << "订单已被其他人操作，请刷新后重试";
    QTest::newRow("member not named") << "pay 1 from no member" << 400 << "会员余额支付需指定member_id";
    QTest::newRow("unknown member") << "pay 1 from member 7" << 400 << "会员不存在";
    // Member 1 is seeded with 10 and later spends 5 of it on order 3, so the 44 due is out of
    // reach either way.
    QTest::newRow("balance too low") << "pay 1 from member 1" << 400 << "会员余额不足";
    QTest::newRow("refunded line") << "refund line 3" << 400 << "该菜品已退";
    QTest::newRow("line of another order") << "refund line 1 of order 2" << 400 << "菜品与订单不匹配";
    QTest::newRow("completing an unknown order") << "complete 99" << 404 << "订单不存在";
    QTest::newRow("balance refund, member not recorded")
        << "refund line 4" << 400 << "无法退回会员余额：该订单未记录付款会员";
    QTest::newRow("balance quote, member not recorded")
        << "quote line 4" << 400 << "无法退回会员余额：该订单未记录付款会员";
    QTest::newRow("balance refund, member gone")
        << "refund line 5" << 400 << "无法退回会员余额：付款会员已不存在";
    // Id 3 exists again when this runs, so looking the member up by id alone would pay the
    // newcomer.
    QTest::newRow("balance refund, member id handed out again")
        << "refund line 6" << 400 << "无法退回会员余额：付款会员已不存在";
    QTest::newRow("balance quote, member id handed out again")
        << "quote line 6" << 400 << "无法退回会员余额：付款会员已不存在";
}

// Builds one file holding the situation for every row, runs a single operation, and compares the
// whole dump and both signals. All setup must come before the dump and the spies, or it would
// count as something the refused operation did.
void TstPaymentService::refusalsWriteNothing()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QString, message);
    DbFixture db;
    db.fresh();
    // The balance of 10 pays for a 5 yuan cola below but not for order 1.
    seedOrder(10); // 44 due on order 1
    Record paidOrder { { "order_no", "OV2" }, { "total_amount", 5.0 }, { "final_amount", 5.0 } };
    RecordList cola { { { "dish_name", "可乐" }, { "price", 5.0 }, { "quantity", 1 }, { "subtotal", 5.0 } } };
    QCOMPARE(DBHelper::createOrder(paidOrder, cola), qint64(2));
    QCOMPARE(DBHelper::payOrder(2, "现金"), qint64(1));
    DBHelper::refundOrderItem(3, "洒了", "小李");
    // Orders 3 and 4 paid from balances: order 3 as before its member was kept (line 4), order
    // 4 by a member since deleted (line 5).
    DBHelper::insert("members", { { "name", "李雷" }, { "balance", 10.0 } });
    // Member 1 pays order 3 and member 2 pays order 4: for member 2 the order id is 2 + 2 = 4 and
    // its line is 5. Both must be paid before the payers are unlinked or deleted below.
    for (const qint64 member : { 1, 2 }) {
        Record o { { "order_no", QString("OV%1").arg(member + 2) }, { "total_amount", 5.0 },
            { "final_amount", 5.0 } };
        RecordList l { { { "dish_name", "可乐" }, { "price", 5.0 }, { "quantity", 1 },
            { "subtotal", 5.0 } } };
        QCOMPARE(DBHelper::createOrder(o, l), member + 2);
        QCOMPARE(DBHelper::payOrder(member + 2, "会员", member), qint64(1));
    }
    DBHelper::exec("UPDATE orders SET member_id = NULL WHERE id = 3");
    DBHelper::exec("DELETE FROM members WHERE id = 2");
    // Order 5 (line 6) paid by member 3, who is deleted; the id counter set back hands id 3 to
    // a member made a minute later.
    Record payer { { "name", "韩梅" }, { "balance", 10.0 } };
    // The id is 3 although member 2 is gone, because SQLite's counter keeps the highest id ever
    // handed out.
    QCOMPARE(DBHelper::addMember(payer), qint64(3));
    QCOMPARE(DBHelper::createOrder(
                 { { "order_no", "OV5" }, { "total_amount", 5.0 }, { "final_amount", 5.0 } }, cola),
        qint64(5));
    QCOMPARE(DBHelper::payOrder(5, "会员余额", 3), qint64(1));
    DBHelper::exec("DELETE FROM members WHERE id = 3");
    DBHelper::exec("UPDATE sqlite_sequence SET seq = 2 WHERE name = 'members'");
    // Sets the newcomer's creation apart from the payment of order 5. The comparison of the two
    // times is all that tells the newcomer from the payer.
    Clock::advance(60000);
    Record newcomer { { "name", "新会员" }, { "balance", 10.0 } };
    QCOMPARE(DBHelper::addMember(newcomer), qint64(3));

    // Calls the service directly, since the status is read from the RefusedError it throws. The
    // version row passes an empty method too, so the stale version has to be reported before any
    // complaint about the method.
    const QMap<QString, std::function<void()>> ops {
        { "pay 2", [] { PaymentService::pay(payment(2, "现金")); } },
        { "pay 1 at version 3", [] { PaymentService::pay(payment(1, {}, std::nullopt, 3)); } },
        { "pay 1 from no member", [] { PaymentService::pay(payment(1, "会员")); } },
        { "pay 1 from member 7", [] { PaymentService::pay(payment(1, "会员余额", 7)); } },
        { "pay 1 from member 1", [] { PaymentService::pay(payment(1, "会员", 1)); } },
        { "refund line 3", [] { PaymentService::refundLine(refund(3)); } },
        { "refund line 1 of order 2", [] { PaymentService::refundLine(refund(1, 2)); } },
        { "complete 99", [] { PaymentService::complete(99); } },
        { "refund line 4", [] { PaymentService::refundLine(refund(4)); } },
        { "quote line 4", [] { PaymentService::refundAmount(4); } },
        { "refund line 5", [] { PaymentService::refundLine(refund(5)); } },
        { "refund line 6", [] { PaymentService::refundLine(refund(6)); } },
        { "quote line 6", [] { PaymentService::refundAmount(6); } },
    };

    QVERIFY(ops.contains(op));
    // The state to come back to: any row written by the refused operation, a log entry included,
    // makes the later dump differ.
    const QString before = DbFixture::dump();
    QSignalSpy paid(&StationEvents::instance(), &StationEvents::orderPaid);
    QSignalSpy announced(&StationEvents::instance(), &StationEvents::announced);
    // Stays 0 when nothing is thrown, so an operation that wrongly succeeds fails on the status.
    // Only RefusedError is caught; any other exception is not taken for a refusal.
    int refusedWith = 0;
    QString refusal;
    try {
        ops.value(op)();
    } catch (const RefusedError& e) {
        refusedWith = e.status();
        refusal = e.message();
    }
    QCOMPARE(refusedWith, status);
    QCOMPARE(refusal, message);
    QCOMPARE(DbFixture::dump(), before);
    QCOMPARE(paid.size(), 0);
    // `announced` is watched besides orderPaid, so a refusal can't send word of some other change
    // either.
    QCOMPARE(announced.size(), 0);
    db.done();
}

void TstPaymentService::providerNoticeAnnouncesOnce_data()
{
    // The enum travels as an int and is cast back in the test.
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("method");
    QTest::newRow("trade_state") << int(PaymentService::Provider::WeChat) << QString("微信");
    QTest::newRow("trade_status") << int(PaymentService::Provider::Alipay) << QString("支付宝");
}

// A provider's notice pays the order as the desk does (its method, the cash-book income, the
// stock, the table freed, paid_at) and is announced once; a repeated or a wrong notice
// changes nothing and announces nothing.
void TstPaymentService::providerNoticeAnnouncesOnce()
{
    QFETCH(int, provider);
    QFETCH(QString, method);
    const auto from = PaymentService::Provider(provider);
    DbFixture db;
    db.fresh();
    // A balance of 0 is enough, as the money comes from the provider and no member is involved.
    seedOrder(0);
    QSignalSpy paid(&StationEvents::instance(), &StationEvents::orderPaid);
    using Outcome = PaymentService::ProviderOutcome;
    // 43.5 against 44 due: a success notice for another amount must not pay the order. The next
    // call leaves the amount out and names an order number that doesn't exist.
    QCOMPARE(PaymentService::markPaidByProvider("OV1", "SUCCESS", 43.5, from), Outcome::AmountMismatch);
    QCOMPARE(PaymentService::markPaidByProvider("OV9", "SUCCESS", std::nullopt, from), Outcome::UnknownOrder);
    // Checked before the valid notice, so that the count of 1 below can belong to that notice
    // alone.
    QCOMPARE(paid.size(), 0);
    QCOMPARE(PaymentService::markPaidByProvider("OV1", "SUCCESS", 44.0, from), Outcome::Paid);
    QCOMPARE(paid.size(), 1);
    QCOMPARE(paid.first().at(0).toLongLong(), qint64(1)); // the order
    QCOMPARE(paid.first().at(1).toLongLong(), qint64(1)); // its table
    const Record order = DBHelper::queryOne("SELECT * FROM orders WHERE id = 1");
    // The method is not passed in the call; it must follow from the provider.
    QCOMPARE(order.value("payment_method").toString(), method);
    QVERIFY(!order.value("paid_at").toString().isEmpty());
    // Found through related_order_id, so this also checks that the income is linked to the order.
    const Record income = DBHelper::queryOne("SELECT * FROM cash_records WHERE related_order_id = 1");
    QCOMPARE(income.value("type").toString(), QString("收入"));
    QCOMPARE(income.value("amount").toDouble(), 44.0);
    QCOMPARE(income.value("payment_method").toString(), method);
    QCOMPARE(DBHelper::scalar("SELECT status FROM tables_info WHERE id = 1").toString(), QString("空闲"));
    // The portion of 宫保鸡丁 took its 0.5 from the 10, as it does when the desk is paid.
    QCOMPARE(DBHelper::scalar("SELECT quantity FROM inventory WHERE name = '鸡肉'").toDouble(), 9.5);
    // Taken after the payment, so that repeating the same notice can be shown to change nothing:
    // no second income, no more stock taken, no new paid_at.
    const QString after = DbFixture::dump();
    QCOMPARE(PaymentService::markPaidByProvider("OV1", "SUCCESS", 44.0, from), Outcome::AlreadyPaid);
    QCOMPARE(paid.size(), 1);
    QCOMPARE(DbFixture::dump(), after);
    db.done();
}

// Runs with a QCoreApplication, so these tests need no display; code that creates widgets can't be
// added here without changing this macro.
QTEST_GUILESS_MAIN(TstPaymentService)
#include "tst_payment_service.moc"
