// The table operations on both roads: opening, merging, unmerging, switching and locking
// through the local road and through a client station against the real main station leave
// the same tables, merges, orders and log behind; a refused operation raises the same
// message on both roads and writes nothing.

#include "../client/task_runner.h"
#include "../client/two_roads.h"

#include "core/notify/event_names.h"
#include "core/notify/station_events.h"
#include "core/utils/app_error.h"

#include <QSignalSpy>

#include <functional>

using tworoads::Road;
using tworoads::TwoRoads;

using Operation = std::function<QCoro::Task<qint64>()>;
// Lets QTest::addColumn and QFETCH carry an Operation in a data row. A row holds a function that
// makes the task and not the task itself, because the test calls it once per road and each call
// has to start a new request against freshly seeded tables.
Q_DECLARE_METATYPE(Operation)

namespace
{

// The database tables whose contents are compared, either between the two roads or before and
// after a refused operation.
const QStringList kCompared { QStringLiteral("tables_info"), QStringLiteral("table_merges"),
    QStringLiteral("orders"), QStringLiteral("operation_logs") };

// Writes the order row directly, so the table's own status stays as it was. The number is "T" plus
// the table id, which is how the refusal for table 2 comes to name T2.
void addOpenOrder(qint64 table)
{
    DBHelper::insert(QStringLiteral("orders"),
        { { QStringLiteral("order_no"), QStringLiteral("T%1").arg(table) },
            { QStringLiteral("table_id"), table },
            { QStringLiteral("table_name"), QStringLiteral("%1号桌").arg(table) },
            { QStringLiteral("final_amount"), 20.0 },
            { QStringLiteral("payment_status"), QStringLiteral("未支付") },
            { QStringLiteral("order_status"), QStringLiteral("进行中") } });
}

// Tables 1-10 of the seed: open unpaid orders on 2 and 3, table 4 dining, table 6 locked,
// table 8 merged into 7.
void seed()
{
    addOpenOrder(2);
    addOpenOrder(3);
    DBHelper::exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = 4"));
    DBHelper::exec(QStringLiteral("UPDATE tables_info SET is_locked = 1 WHERE id = 6"));
    // Leaves table 7 as 用餐中 and table 8 as 已合并, a second merge that operations on other tables
    // must not disturb.
    DBHelper::mergeTables(7, { 8 });
}

// Opening with must-order dishes: refused before the order is written.
QCoro::Task<qint64> openWithDish(qint64 table)
{
    const Record order { { QStringLiteral("table_id"), table } };
    const RecordList lines { { { QStringLiteral("dish_name"), QStringLiteral("茶位") },
        { QStringLiteral("price"), 2.0 }, { QStringLiteral("quantity"), 2 } } };
    // A refusal surfaces here as an exception and skips the co_return below. The 1 only gives this
    // task the result type an Operation needs.
    co_await ApiClient::openTable(table, order, lines);
    co_return 1;
}

// Reads the database directly instead of through ApiClient, so a check sees what was stored and
// not what the call reported.
QString scalarText(const QString& sql)
{
    return DBHelper::scalar(sql).toString();
}

// Takes the name from the seeded row, so the expected log text does not depend on how the seed
// names its tables.
QString tableName(qint64 id)
{
    return DBHelper::scalar(QStringLiteral("SELECT name FROM tables_info WHERE id = ?"), { id }).toString();
}

// The table ids of each "table_update" this station announced (on the client road: the main
// station's, which its stream carries to the others).
QList<QList<qint64>> tableUpdates(const QSignalSpy& announced)
{
    // One inner list per announcement, in the order they came. That keeps a single update for
    // tables 1, 2 and 3 apart from three updates for one table each.
    QList<QList<qint64>> out;
    for (const QList<QVariant>& args : announced) {
        // The signal carries the event name first and its payload second; announcements of other
        // events are passed over.
        if (args.at(0).toString() != EventNames::TableUpdate)
            continue;
        QList<qint64> ids;
        for (const QVariant& id :
            StationEvents::fields(args.at(1)).value(QStringLiteral("table_ids")).toList())
            ids << id.toLongLong();
        out << ids;
    }
    return out;
}

} // namespace

class TestTableService : public QObject
{
    Q_OBJECT

private slots:
    void sameRowsOnBothRoads();
    void payingMainTableEndsMerge_data();
    void payingMainTableEndsMerge();
    void changesAnnounceTheirTables_data();
    void changesAnnounceTheirTables();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
};

// Runs one chain of operations on each road from the same seed. Each step builds on the one
// before: table 1 is opened, takes over the orders of 2 and 3, lets those tables go, moves to 5
// and is locked there. The stored rows are checked on each road and then compared between the
// roads.
void TestTableService::sameRowsOnBothRoads()
{
    TwoRoads roads;
    QStringList after[2];
    for (Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, seed));
        QVERIFY(run(ApiClient::updateTable(1, QStringLiteral("用餐中"))) > 0);
        const qint64 merge = run(ApiClient::mergeTables(1, { 2, 3 }));
        QVERIFY(merge > 0);
        // Asks through table 3, a merged table, to show that the merge is found from there and not
        // just from its main table.
        QCOMPARE(run(ApiClient::getActiveMerge(3)).value(QStringLiteral("id")).toLongLong(), merge);
        // Frees tables 2 and 3, but their orders stay with table 1, which is why the switch that
        // follows can carry both on to table 5.
        QVERIFY(run(ApiClient::unmergeTables(merge)) > 0);
        QVERIFY(run(ApiClient::switchTable(1, 5)) > 0);
        QVERIFY(run(ApiClient::lockTable(5, true)) > 0);

        // The merge brought the orders of 2 and 3 to table 1, the switch took them on to 5.
        QCOMPARE(
            scalarText(QStringLiteral("SELECT group_concat(id || ':' || status || ':' || is_locked, ' ') "
                                      "FROM tables_info WHERE id IN (1, 2, 3, 5)")),
            QStringLiteral("1:空闲:0 2:空闲:0 3:空闲:0 5:用餐中:1"));
        QCOMPARE(scalarText(QStringLiteral("SELECT group_concat(DISTINCT table_id) FROM orders")),
            QStringLiteral("5"));
        QCOMPARE(scalarText(QStringLiteral("SELECT status FROM table_merges WHERE id = %1").arg(merge)),
            QStringLiteral("released"));
        // Merging and switching are logged on both roads.
        QCOMPARE(scalarText(QStringLiteral("SELECT group_concat(action || ' ' || detail, ';') FROM "
                                           "operation_logs WHERE action IN ('合并', '换台')")),
            QStringLiteral("合并 %1 ← %2、%3;换台 %1 → %4")
                .arg(tableName(1), tableName(2), tableName(3), tableName(5)));
        // Slot 0 holds the local road's rows and slot 1 the client road's, taken before the next
        // begin seeds again.
        after[road == Road::Local ? 0 : 1] = TwoRoads::tables(kCompared);
    }
    QCOMPARE(after[1], after[0]);
}

// The main table's bill was the merged tables' bill too: paying it frees them all, also after
// the party moved to a free table (the merge moves along with it).
void TestTableService::payingMainTableEndsMerge_data()
{
    QTest::addColumn<qint64>("movedTo"); // 0: the party stays at table 1
    QTest::newRow("paid where the tables were merged") << qint64(0);
    QTest::newRow("paid after the main table was switched") << qint64(5);
}

// Table 1 has no order of its own here: the two bills are T2 and T3, brought over by the merge.
// Paying both must release the merge and free its tables, whether the party stayed at 1 or moved
// to 5.
void TestTableService::payingMainTableEndsMerge()
{
    QFETCH(qint64, movedTo);
    TwoRoads roads;
    QStringList after[2];
    for (Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, [] {
            seed();
            DBHelper::startShift(1, QStringLiteral("管理员"));
        }));
        QVERIFY(run(ApiClient::updateTable(1, QStringLiteral("用餐中"))) > 0);
        const qint64 merge = run(ApiClient::mergeTables(1, { 2, 3 }));
        QVERIFY(merge > 0);
        qint64 mainTable = 1;
        if (movedTo) {
            QVERIFY(run(ApiClient::switchTable(1, movedTo)) > 0);
            mainTable = movedTo;
            QCOMPARE(scalarText(QStringLiteral("SELECT main_table_id || ':' || status FROM table_merges "
                                               "WHERE id = %1")
                                    .arg(merge)),
                QStringLiteral("%1:active").arg(movedTo));
            // Seen from merged table 3, the merge now names the new main table, while table 1,
            // just vacated, belongs to no merge.
            QCOMPARE(run(ApiClient::getActiveMerge(3)).value(QStringLiteral("main_table_id")).toLongLong(),
                movedTo);
            QVERIFY(run(ApiClient::getActiveMerge(1)).isEmpty());
        }
        const RecordList bills = run(ApiClient::getOrdersByTableId(mainTable));
        QCOMPARE(bills.size(), 2);
        // Created after the opening, the merge and the switch, so that just the announcements made
        // by the payments are counted.
        QSignalSpy announced(&StationEvents::instance(), &StationEvents::announced);
        // Paying the first bill leaves the other one open, so it must neither free a table nor
        // announce one. The single update expected below comes from the second payment.
        for (const Record& bill : bills)
            QVERIFY(run(ApiClient::payOrder(bill.value(QStringLiteral("id")).toLongLong(),
                        QStringLiteral("现金"), std::nullopt, std::nullopt))
                > 0);
        // Table 5 ends up free in both rows, either paid and left or not used at all. Tables 7 and
        // 8 show that the seed's other merge is still in force.
        QCOMPARE(scalarText(QStringLiteral("SELECT group_concat(id || ':' || status, ' ') FROM tables_info "
                                           "WHERE id IN (1, 2, 3, 5, 7, 8)")),
            QStringLiteral("1:空闲 2:空闲 3:空闲 5:空闲 7:用餐中 8:已合并"));
        QCOMPARE(scalarText(QStringLiteral("SELECT status FROM table_merges WHERE id = %1").arg(merge)),
            QStringLiteral("released"));
        QVERIFY(run(ApiClient::getActiveMerge(3)).isEmpty());
        // The last bill freed the main table and the tables merged into it.
        QCOMPARE(tableUpdates(announced), (QList<QList<qint64>> { { mainTable, 2, 3 } }));
        after[road == Road::Local ? 0 : 1] = TwoRoads::tables(kCompared);
    }
    QCOMPARE(after[1], after[0]);
}

void TestTableService::changesAnnounceTheirTables_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QList<qint64>>("ids");

    QTest::newRow("开台") << Operation([] { return ApiClient::updateTable(1, QStringLiteral("用餐中")); })
                          << QList<qint64> { 1 };
    QTest::newRow("清台") << Operation([] { return ApiClient::updateTable(4, QStringLiteral("空闲")); })
                          << QList<qint64> { 4 };
    // The main table is also in the list of tables to merge. It is dropped from the list and
    // announced once, ahead of the others: 1, 2, 3.
    QTest::newRow("合并") << Operation([] {
        return ApiClient::mergeTables(1, { 2, 3, 1 });
    }) << QList<qint64> { 1, 2, 3 };
    // The id of the seeded merge is looked up through table 8. The return type has to be spelled
    // out, since a coroutine lambda cannot deduce it.
    QTest::newRow("取消合并") << Operation([]() -> QCoro::Task<qint64> {
        const Record merge = co_await ApiClient::getActiveMerge(8);
        co_return co_await ApiClient::unmergeTables(merge.value(QStringLiteral("id")).toLongLong());
    }) << QList<qint64> { 7, 8 };
    // Both ends of a switch change, so both are announced, the table left behind first.
    QTest::newRow("换台") << Operation([] { return ApiClient::switchTable(4, 5); }) << QList<qint64> { 4, 5 };
    QTest::newRow("锁定") << Operation([] { return ApiClient::lockTable(5, true); }) << QList<qint64> { 5 };
    // The seed has tables 1 to 10, so the added table gets id 11.
    QTest::newRow("添加") << Operation([] {
        return ApiClient::addTable({ { QStringLiteral("name"), QStringLiteral("A1") } });
    }) << QList<qint64> { 11 };
    QTest::newRow("修改") << Operation([] {
        return ApiClient::updateTableFull(2, { { QStringLiteral("name"), QStringLiteral("VIP") } });
    }) << QList<qint64> { 2 };
    QTest::newRow("删除") << Operation([] { return ApiClient::delTable(10); }) << QList<qint64> { 10 };
}

// Every change of a table is announced once it is on disk, with the tables it touched, on
// either road.
void TestTableService::changesAnnounceTheirTables()
{
    QFETCH(Operation, operation);
    QFETCH(QList<qint64>, ids);

    TwoRoads roads;
    for (Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, seed));
        // The spy starts after begin, so nothing announced while seeding is counted. The
        // comparison below then asks for exactly one table update, with the ids in the given
        // order.
        QSignalSpy announced(&StationEvents::instance(), &StationEvents::announced);
        QVERIFY(run(operation()) > 0);
        QCOMPARE(tableUpdates(announced), QList<QList<qint64>> { ids });
    }
}

void TestTableService::refusalsWriteNothing_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("message"); // empty: the roads word it differently

    QTest::newRow("open: missing table")
        << Operation([] { return ApiClient::updateTable(99, QStringLiteral("用餐中")); })
        << QStringLiteral("桌台不存在");
    QTest::newRow("open: locked") << Operation([] {
        return ApiClient::updateTable(6, QStringLiteral("用餐中"));
    }) << QStringLiteral("桌台已锁定");
    QTest::newRow("open: dining") << Operation([] {
        return ApiClient::updateTable(4, QStringLiteral("用餐中"));
    }) << QStringLiteral("桌台不是空闲状态");
    // Table 2 says 空闲 over its unpaid order T2, as a file from an older program may.
    const QString openBill = QStringLiteral("该桌还有未结账的订单 T2，请先到收银台结账");
    QTest::newRow("open: holds an open order")
        << Operation([] { return ApiClient::updateTable(2, QStringLiteral("用餐中")); }) << openBill;
    QTest::newRow("open with dishes: holds an open order")
        << Operation([] { return openWithDish(2); }) << openBill;
    // Table 4's party would move to table 2, which looks free but holds T2, so the refusal names
    // that bill. The row that switches 2 to 4 goes the other way and is refused for the target's
    // status.
    QTest::newRow("switch: target holds an open order")
        << Operation([] { return ApiClient::switchTable(4, 2); }) << openBill;
    QTest::newRow("open with dishes: missing table")
        << Operation([] { return openWithDish(99); }) << QStringLiteral("桌台不存在");
    QTest::newRow("open with dishes: locked")
        << Operation([] { return openWithDish(6); }) << QStringLiteral("桌台已锁定");
    QTest::newRow("open with dishes: dining")
        << Operation([] { return openWithDish(4); }) << QStringLiteral("桌台不是空闲状态");
    // Table 2 could be merged and comes first in the list, so this also shows that a bad id later
    // on leaves no half-made merge behind.
    QTest::newRow("merge: missing table") << Operation([] {
        return ApiClient::mergeTables(1, { 2, 99 });
    }) << QStringLiteral("桌台不存在");
    QTest::newRow("merge: already merged") << Operation([] {
        return ApiClient::mergeTables(1, { 2, 8 });
    }) << QStringLiteral("只能合并空闲或用餐中的桌台");
    // The list names just the main table; once that is dropped nothing is left to merge.
    QTest::newRow("merge: empty list")
        << Operation([] { return ApiClient::mergeTables(1, { 1 }); }) << QStringLiteral("请选择要合并的桌台");
    QTest::newRow("switch: occupied target")
        << Operation([] { return ApiClient::switchTable(2, 4); }) << QStringLiteral("目标桌台不是空闲状态");
    // The text "4" is refused and not converted to a number. As the wording differs between the
    // roads, the row checks only that the call fails and that nothing is written or announced.
    QTest::newRow("add: capacity as text") << Operation([] {
        return ApiClient::addTable({ { QStringLiteral("name"), QStringLiteral("A1") },
            { QStringLiteral("capacity"), QStringLiteral("4") } });
    }) << QString();
}

// Each refusal has to show three things on each road: the expected message, the same rows as
// before the call, and no table update announced.
void TestTableService::refusalsWriteNothing()
{
    QFETCH(Operation, operation);
    QFETCH(QString, message);

    TwoRoads roads;
    for (Road road : { Road::Local, Road::Client }) {
        QVERIFY(roads.begin(road, seed));
        const QStringList before = TwoRoads::tables(kCompared);
        QSignalSpy announced(&StationEvents::instance(), &StationEvents::announced);
        QString raised;
        try {
            run(operation());
            // Reached only if the operation went through. QFAIL records the failure with the
            // road's name, which the data row alone would not tell, and leaves the test.
            QFAIL(qPrintable(tworoads::roadName(road) + QStringLiteral(": not refused")));
        } catch (const std::exception& e) {
            raised = errorText(e);
        }
        if (!message.isEmpty())
            QCOMPARE(raised, message);
        // Compared with the snapshot taken on this same road after seeding, so a write made before
        // the refusal and not undone would show up here.
        QCOMPARE(TwoRoads::tables(kCompared), before);
        QCOMPARE(tableUpdates(announced), QList<QList<qint64>> {});
    }
}

QTEST_MAIN(TestTableService)
#include "tst_table_service.moc"
