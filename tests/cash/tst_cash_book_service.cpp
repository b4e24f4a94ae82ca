// Cash-book entries on both roads: a station with its own file and a client station against the
// real main station store the same entry with the same defaults, and an entry without a type or
// a usable amount fails on both, writing nothing.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"

#include <QtTest>
#include <cmath>

using tworoads::Road;
using tworoads::TwoRoads;

namespace
{
const QStringList kTables { QStringLiteral("cash_records"), QStringLiteral("operation_logs") };
} // namespace

class TstCashBookService : public QObject
{
    Q_OBJECT
private slots:
    void entriesAgreeOnBothRoads();
    void badEntriesWriteNothing_data();
    void badEntriesWriteNothing();
};

void TstCashBookService::entriesAgreeOnBothRoads()
{
    TwoRoads roads;
    QStringList rows[2];
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road));
        run(ApiClient::createCashRecord({ { "type", "收入" }, { "amount", 120.0 }, { "remark", "早市" } }));
        run(ApiClient::createCashRecord(
            { { "type", "支出" }, { "amount", 50.5 }, { "category", "采购" }, { "operator_name", "小李" } }));
        QCOMPARE(run(ApiClient::getCashSummary()).balance, 69.5);
        rows[int(road)] = TwoRoads::tables(kTables);
        roads.end();
    }
    QCOMPARE(rows[int(Road::Client)], rows[int(Road::Local)]);
    // Defaults: category "其他", remark and operator name empty texts.
    QCOMPARE(rows[int(Road::Local)].filter(QStringLiteral("type=收入")).value(0),
        QStringLiteral("amount=120|category=其他|id=1|operator_id=NULL|operator_name=|payment_method=NULL|"
                       "related_order_id=NULL|remark=早市|type=收入"));
}

void TstCashBookService::badEntriesWriteNothing_data()
{
    // What each road raises: the main station's refusal names the field as the local road
    // does; a number that JSON cannot carry is not sent at all.
    QTest::addColumn<Record>("entry");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("client");
    const QString amount = QStringLiteral("参数错误: amount");
    QTest::newRow("no amount") << Record { { "type", "收入" } } << amount << amount;
    QTest::newRow("amount as text") << Record { { "type", "收入" }, { "amount", "3" } } << amount << amount;
    QTest::newRow("amount not a number") << Record { { "type", "收入" }, { "amount", std::nan("") } }
                                         << amount << "请求数据含有无效数字(NaN或无穷大)，未发送";
    QTest::newRow("no type") << Record { { "amount", 3.0 } } << "参数错误: type"
                             << "参数错误: type";
}

void TstCashBookService::badEntriesWriteNothing()
{
    QFETCH(Record, entry);
    QFETCH(QString, local);
    QFETCH(QString, client);
    TwoRoads roads;
    for (const Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road));
        const QStringList before = TwoRoads::tables(kTables);
        QString raised;
        try {
            run(ApiClient::createCashRecord(entry));
        } catch (const std::exception& e) {
            raised = QString::fromUtf8(e.what());
        }
        QVERIFY2(raised == (road == Road::Local ? local : client),
            qPrintable(tworoads::roadName(road) + ": " + raised));
        QCOMPARE(TwoRoads::tables(kTables), before);
        roads.end();
    }
}

QTEST_MAIN(TstCashBookService)
#include "tst_cash_book_service.moc"
