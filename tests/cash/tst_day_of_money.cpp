// A day of money on both roads (a station with its own file, and a client station against the
// real main station on 127.0.0.1): a float, a discounted cash sale, a member payment, a WeChat
// payment, a refund of the discounted sale's main line and an expense. The drawer's figures
// are the cash in the drawer, and the day's best sellers add up to no more than its takings.
#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/orders/order_draft.h"
#include "core/orders/order_status.h"
#include "core/platform/prefs.h"

#include <QtTest>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{
qint64 sale(
    const QList<std::tuple<QString, double, double>>& lines, double discount = 0, const QString& label = {})
{
    OrderDraft draft;
    draft.orderNo = run(ApiClient::genOrderNo());
    draft.tableName = QStringLiteral("柜台");
    draft.orderType = OrderStatus::Counter;
    draft.discountAmount = discount;
    draft.discountType = label;
    for (const auto& [name, price, quantity] : lines) {
        OrderLineDraft line;
        line.dishName = name;
        line.price = price;
        line.quantity = quantity;
        draft.lines << line;
    }
    return run(ApiClient::createOrder(draft.orderRecord(), draft.lineRecords())).orderId;
}

QString fen(double yuan)
{
    return QString::number(yuan, 'f', 2);
}
} // namespace

class TstDayOfMoney : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        Prefs::remove("current_employee_id");
        Prefs::remove("current_employee_name");
    }
    void drawerAndBestSellers_data();
    void drawerAndBestSellers();
    void reportLinesAddUpAsTheHandOver_data();
    void reportLinesAddUpAsTheHandOver();
};

void TstDayOfMoney::drawerAndBestSellers_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("local") << Road::Local;
    QTest::newRow("client station") << Road::Client;
}

void TstDayOfMoney::drawerAndBestSellers()
{
    QFETCH(Road, road);
    TwoRoads roads;
    qint64 member = 0;
    QVERIFY(roads.begin(road, [&member] {
        member = DBHelper::insert(
            "members", { { "name", "王芳" }, { "phone", "13800000001" }, { "balance", 200.0 } });
        DBHelper::startShift(2, "小王"); // orders are taken during a shift
    }));
    Prefs::setInt("current_employee_id", 2);
    Prefs::setString("current_employee_name", "小王");
    const QDate today = QDate(2026, 12, 14);

    QVERIFY(run(ApiClient::createCashRecord(
                { { "type", "期初" }, { "amount", 100.0 }, { "category", "备用金" }, { "remark", "开店" } }))
        > 0);
    // 8.8折 on ¥82: ¥72.16 in cash.
    const qint64 counter = sale({ { "宫保鸡丁", 38, 2 }, { "米饭", 3, 2 } }, 9.84, "8.8折");
    QCOMPARE(run(ApiClient::payOrder(counter, "现金")), road == Road::Local ? 1 : counter);
    QCOMPARE(run(ApiClient::payOrder(sale({ { "鱼香肉丝", 26, 2 } }), "会员", member)) > 0, true);
    QCOMPARE(run(ApiClient::payOrder(sale({ { "水煮鱼", 68, 1 } }), "微信")) > 0, true);
    // The ¥76 line of the discounted sale gives back its share: ¥66.88.
    const qint64 line = DBHelper::scalar(
        "SELECT id FROM order_items WHERE order_id = ? AND dish_name = '宫保鸡丁'", { counter })
                            .toLongLong();
    run(ApiClient::refundOrderItem(line, "太咸", "小王"));
    QVERIFY(run(ApiClient::createCashRecord({ { "type", "支出" }, { "amount", 20.0 }, { "category", "采购" },
                { "payment_method", "现金" }, { "remark", "买葱" } }))
        > 0);

    // The drawer: 100 + 72.16 cash takings − 20 expense − 66.88 cash refund.
    const CashSummary drawer = run(ApiClient::getCashSummary(ApiClient::Read::Strict));
    QCOMPARE(fen(drawer.initial), QString("100.00"));
    QCOMPARE(fen(drawer.income), QString("72.16"));
    QCOMPARE(fen(drawer.expense), QString("20.00"));
    QCOMPARE(fen(drawer.refund), QString("66.88"));
    QCOMPARE(fen(drawer.balance), QString("85.28"));
    // The refund is booked in the sale's method, under the signed-in employee.
    const Record refund = DBHelper::queryOne("SELECT * FROM cash_records WHERE type = '退款'");
    QCOMPARE(refund.value("payment_method").toString(), QString("现金"));
    QCOMPARE(refund.value("operator_id").toLongLong(), 2);
    QCOMPARE(refund.value("operator_name").toString(), QString("小王"));
    // What the sale still holds: ¥6 of rice, paid ¥5.28.
    const Record kept = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { counter });
    QCOMPARE(fen(kept.value("final_amount").toDouble()), QString("5.28"));
    QCOMPARE(fen(kept.value("discount_amount").toDouble()), QString("0.72"));

    // The day's best sellers: the refunded line is gone, the rest adds up to the takings at most.
    const QList<TopDishRow> top = run(ApiClient::getTopDishes(today, today, ApiClient::Read::Strict));
    double sold = 0;
    QStringList names;
    for (const TopDishRow& row : top) {
        sold += row.amt;
        names << row.dish_name;
    }
    QVERIFY(!names.contains("宫保鸡丁"));
    QCOMPARE(names.size(), 3);
    const double takings
        = run(ApiClient::getDailyReport(today.toString(Qt::ISODate), ApiClient::Read::Strict)).amount;
    QVERIFY2(sold <= takings + 0.005, qPrintable(QString("%1 > %2").arg(sold).arg(takings)));
}

void TstDayOfMoney::reportLinesAddUpAsTheHandOver_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("local") << Road::Local;
    QTest::newRow("client station") << Road::Client;
}

// Each payment counts under the line of its method on the day's report as on the hand-over:
// both member words on the member line, a word of no line of its own under 其他, so the lines
// add up to the takings; 会员 alone keeps its own figure.
void TstDayOfMoney::reportLinesAddUpAsTheHandOver()
{
    QFETCH(Road, road);
    TwoRoads roads;
    qint64 member = 0;
    qint64 shift = 0;
    QVERIFY(roads.begin(road, [&member, &shift] {
        member = DBHelper::insert("members", { { "name", "王芳" }, { "balance", 500.0 } });
        shift = DBHelper::startShift(2, "小王");
    }));
    const QList<std::tuple<QString, double>> paid { { "现金", 6 }, { "微信", 68 }, { "支付宝", 5 },
        { "会员", 27 }, { "会员余额", 41 }, { "刷卡", 88.5 }, { "cash", 4 } };
    for (const auto& [method, amount] : paid) {
        const bool fromBalance = method.startsWith(QStringLiteral("会员"));
        QVERIFY(run(ApiClient::payOrder(sale({ { "菜", amount, 1 } }), method,
                    fromBalance ? std::optional<qint64>(member) : std::nullopt))
            > 0);
    }
    const DailyReport day
        = run(ApiClient::getDailyReport(QStringLiteral("2026-12-14"), ApiClient::Read::Strict));
    QCOMPARE(fen(day.amount), QString("239.50"));
    QCOMPARE(QStringList({ fen(day.cash), fen(day.wechat), fen(day.alipay), fen(day.member_balance_amount),
                 fen(day.other_amount), fen(day.member_amount) }),
        QStringList({ "10.00", "68.00", "5.00", "68.00", "88.50", "27.00" }));
    QCOMPARE(fen(day.cash + day.wechat + day.alipay + day.member_balance_amount + day.other_amount),
        fen(day.amount));
    // The hand-over of the same shift shows the same lines.
    const ShiftStats s = run(ApiClient::getActiveShiftStats(shift, ApiClient::Read::Strict));
    QCOMPARE(QStringList({ fen(s.total_amount), fen(s.cash_amount), fen(s.wechat_amount),
                 fen(s.alipay_amount), fen(s.member_balance_amount), fen(s.member_amount) }),
        QStringList({ fen(day.amount), fen(day.cash), fen(day.wechat), fen(day.alipay),
            fen(day.member_balance_amount), fen(day.member_amount) }));
}

QTEST_GUILESS_MAIN(TstDayOfMoney)
#include "tst_day_of_money.moc"
