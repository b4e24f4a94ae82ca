// Shifts on both roads: a station with its own file and a client station against the real main
// station open, correct and hand over shifts with the same rows and the same business log
// lines, and a hand-over of a shift that is no longer open is refused on both, writing nothing.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/utils/app_logger.h"

#include <QtTest>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{
const QStringList kTables { QStringLiteral("shift_records"), QStringLiteral("cash_records"),
    QStringLiteral("operation_logs") };

// The business log lines written while it lives.
class BusinessLines
{
public:
    BusinessLines()
    {
        AppLogger::setSink([this](AppLogger::Level, const QString& text, const QVariant&) {
            if (text.startsWith(QStringLiteral("💼")))
                m_lines << text;
        });
    }
    ~BusinessLines() { AppLogger::setSink({}); }
    QStringList lines() const { return m_lines; }

private:
    QStringList m_lines;
};

// A cash order paid, with the cash-book income a payment writes beside it.
void paidCashOrder(double amount)
{
    const Record order { { "order_no", "A1" }, { "total_amount", amount }, { "final_amount", amount } };
    const RecordList items { { { "dish_id", 1 }, { "dish_name", "宫保鸡丁" }, { "price", amount },
        { "quantity", 1 }, { "subtotal", amount } } };
    const qint64 id = DBHelper::createOrder(order, items);
    DBHelper::payOrder(id, QStringLiteral("现金"));
    DBHelper::createCashRecord({ { "type", "收入" }, { "amount", amount }, { "related_order_id", id },
        { "payment_method", "现金" } });
}
} // namespace

class TstShiftService : public QObject
{
    Q_OBJECT
private slots:
    void handOverAgreesOnBothRoads();
    void endedShiftIsRefused_data();
    void endedShiftIsRefused();
};

void TstShiftService::handOverAgreesOnBothRoads()
{
    TwoRoads roads;
    QStringList rows[2];
    QStringList logged[2];
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road));
        BusinessLines log;
        const qint64 first = run(ApiClient::startShift(3, QStringLiteral("小李")));
        QCOMPARE(first, 1);
        paidCashOrder(480);
        run(ApiClient::updateShiftRecord(first, { { "remark", "对账" } }));
        // The difference a screen worked out earlier is stale: the shift's own figures count.
        run(ApiClient::endShift(first, 500.0, 7.0));
        run(ApiClient::startShift(1, QStringLiteral("默认收银员")));
        run(ApiClient::startShift(4, QStringLiteral("小王"))); // completes the one before
        rows[int(road)] = TwoRoads::tables(kTables);
        logged[int(road)] = log.lines();
        roads.end();
    }
    QCOMPARE(rows[int(Road::Client)], rows[int(Road::Local)]);
    QCOMPARE(logged[int(Road::Client)], logged[int(Road::Local)]);

    const QStringList& local = rows[int(Road::Local)];
    const QString handedOver = local.filter(QStringLiteral("employee_name=小李")).value(0);
    for (const char* cell :
        { "actual_cash=500|", "cash_amount=480|", "difference=20|", "remark=对账|", "status=closed" })
        QVERIFY2(handedOver.contains(QString::fromUtf8(cell)), qPrintable(handedOver));
    // The hand-over's operation-log line: under its cashier, the drawer expected and counted.
    const QStringList handOverLog = local.filter(QStringLiteral("action=交班|"));
    QCOMPARE(handOverLog.size(), 1);
    QVERIFY2(handOverLog[0].contains(QStringLiteral("detail=应有现金¥480.00 实点现金¥500.00|employee_id=3|"
                                                    "employee_name=小李|")),
        qPrintable(handOverLog[0]));
    QCOMPARE(local.filter(QStringLiteral("status=completed")).size(), 1);
    QCOMPARE(local.filter(QStringLiteral("status=active")).size(), 1);
    QCOMPARE(logged[int(Road::Local)],
        QStringList({ QStringLiteral("💼 开班 {employee: 小李, shift_id: 1}"),
            QStringLiteral("💼 交班 {actual_cash: 500, diff: 20, expected: 480, shift_id: 1}"),
            QStringLiteral("💼 开班 {employee: 默认收银员, shift_id: 2}"),
            QStringLiteral("💼 开班 {employee: 小王, shift_id: 3}") }));
}

void TstShiftService::endedShiftIsRefused_data()
{
    QTest::addColumn<bool>("secondOpened"); // else the shift was handed over
    QTest::newRow("a second shift opened over it") << true;
    QTest::newRow("an ended shift") << false;
}

void TstShiftService::endedShiftIsRefused()
{
    QFETCH(bool, secondOpened);
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, [secondOpened] {
            DBHelper::startShift(1, QStringLiteral("甲"));
            if (secondOpened)
                DBHelper::startShift(2, QStringLiteral("乙"));
            else
                DBHelper::endShift(1, 0.0, 0.0);
        }));
        const QStringList before = TwoRoads::tables(kTables);
        BusinessLines log;
        QString raised;
        try {
            run(ApiClient::endShift(1, 100.0, 0.0));
        } catch (const std::exception& e) {
            raised = QString::fromUtf8(e.what());
        }
        QVERIFY2(
            raised == QStringLiteral("该班次已结束"), qPrintable(tworoads::roadName(road) + ": " + raised));
        QCOMPARE(TwoRoads::tables(kTables), before);
        QCOMPARE(log.lines(), QStringList());
        roads.end();
    }
}

QTEST_MAIN(TstShiftService)
#include "tst_shift_service.moc"
