// Table merges, their release, switching tables, and finding a table's merge.
#include "db_fixture.h"

// Exercises table merging, release, switching, freeing and merge lookup through DBHelper, then
// reads the stored rows back to check them. Qt Test calls init() and cleanup() around each test
// function and around each row of a _data table, so a test builds the orders and merges it needs
// itself. The small static helpers create an order and read one column. Tests of refused calls
// compare a whole-database dump from before and after, so a partial write shows up too.
class TstDbTables : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_db.fresh(); }
    void cleanup() { m_db.done(); }

    void mergeMovesUnpaidOrders();
    void mergeIdList_data();
    void mergeIdList();
    void mergeIntoMissingTableRefused();
    void releaseOnlyOnce();
    void releaseWithBadIdListRaises();
    void activeMerge_data();
    void activeMerge();
    void switchTable();
    void switchCarriesMerge_data();
    void switchCarriesMerge();

private:
    // The defaults give an unpaid order in progress, the kind that both a merge and a switch move.
    // The order carries its own copy of the table name, "2号桌" for table 2, so tests can check that
    // the copy follows the move.
    static qint64 order(qint64 table, const QString& pay = "未支付", const QString& state = "进行中")
    {
        return DBHelper::createOrder(
            Record { { "table_id", table }, { "table_name", QString("%1号桌").arg(table) },
                { "payment_status", pay }, { "order_status", state } },
            RecordList { { { "dish_name", "米饭" }, { "quantity", 1 } } });
    }
    static QString status(qint64 table)
    {
        return DBHelper::scalar("SELECT status FROM tables_info WHERE id = ?", { table }).toString();
    }
    // A NULL or absent table_id reads as 0 here, which matches none of the table ids the tests
    // expect.
    static qint64 tableOf(qint64 orderId)
    {
        return DBHelper::scalar("SELECT table_id FROM orders WHERE id = ?", { orderId }).toLongLong();
    }
    DbFixture m_db;
};

// No order is placed on table 1 here, so the two orders found on it after the merge can only have
// come from tables 2 and 3.
void TstDbTables::mergeMovesUnpaidOrders()
{
    const qint64 on2 = order(2);
    const qint64 on3 = order(3);
    const qint64 paidOn3 = order(3, "已支付", "已完成");
    const qint64 mergeId = DBHelper::mergeTables(1, { 2, 3 }, "聚餐", "收银员");
    QVERIFY(mergeId > 0);

    const Record m = DBHelper::queryOne("SELECT * FROM table_merges WHERE id = ?", { mergeId });
    QCOMPARE(m.value("main_table_id").toLongLong(), 1);
    QCOMPARE(m.value("merged_table_ids").toString(), QString("2,3"));
    QCOMPARE(m.value("reason").toString(), QString("聚餐"));
    QCOMPARE(m.value("operator_name").toString(), QString("收银员"));
    QCOMPARE(m.value("status").toString(), QString("active"));
    // Matching to the millisecond works only while the data layer's clock stands still at this
    // instant; released_at is compared with the same value below.
    QCOMPARE(m.value("created_at").toString(), QString("2026-12-14T18:30:05.123"));

    QCOMPARE(tableOf(on2), 1);
    QCOMPARE(tableOf(on3), 1);
    // This order was created as "3号桌", so the merge has to rewrite the stored name along with
    // table_id.
    QCOMPARE(
        DBHelper::scalar("SELECT table_name FROM orders WHERE id = ?", { on3 }).toString(), QString("1号桌"));
    // A paid order stays where it was.
    QCOMPARE(tableOf(paidOn3), 3);
    QCOMPARE(status(1), QString("用餐中"));
    QCOMPARE(status(2), QString("已合并"));
    QCOMPARE(status(3), QString("已合并"));
    QCOMPARE(DBHelper::getOrdersByTableId(1).size(), 2);

    // Releasing frees the merged tables; the orders stay on the main table.
    QCOMPARE(DBHelper::unmergeTables(mergeId), 1);
    QCOMPARE(status(2), QString("空闲"));
    QCOMPARE(status(3), QString("空闲"));
    QCOMPARE(status(1), QString("用餐中"));
    QCOMPARE(tableOf(on2), 1);
    const Record released = DBHelper::queryOne("SELECT * FROM table_merges WHERE id = ?", { mergeId });
    QCOMPARE(released.value("status").toString(), QString("released"));
    QCOMPARE(released.value("released_at").toString(), QString("2026-12-14T18:30:05.123"));
}

// The main table is 1 in every row. Order matters: { 3, 3, 2, 3 } keeps the first occurrence of
// each id and is stored as "3,2", not sorted.
void TstDbTables::mergeIdList_data()
{
    QTest::addColumn<QList<qint64>>("given");
    QTest::addColumn<QString>("stored");

    QTest::newRow("as given") << QList<qint64> { 5, 3 } << "5,3";
    QTest::newRow("main id dropped") << QList<qint64> { 2, 1, 3 } << "2,3";
    QTest::newRow("duplicates dropped") << QList<qint64> { 3, 3, 2, 3 } << "3,2";
    // Nothing is left to merge, yet a merge row is still written and can be released like the
    // others.
    QTest::newRow("only the main id") << QList<qint64> { 1 } << "";
}

void TstDbTables::mergeIdList()
{
    QFETCH(QList<qint64>, given);
    QFETCH(QString, stored);

    const qint64 unpaidOnMain = order(1);
    const qint64 mergeId = DBHelper::mergeTables(1, given);
    QCOMPARE(
        DBHelper::scalar("SELECT merged_table_ids FROM table_merges WHERE id = ?", { mergeId }).toString(),
        stored);
    // With no reason passed, the column holds NULL rather than an empty text.
    QVERIFY(DBHelper::scalar("SELECT reason FROM table_merges WHERE id = ?", { mergeId }).isNull());
    QCOMPARE(status(1), QString("用餐中"));
    // Releasing never frees the main table under its open orders.
    QCOMPARE(DBHelper::unmergeTables(mergeId), 1);
    QCOMPARE(status(1), QString("用餐中"));
    QCOMPARE(tableOf(unpaidOnMain), 1);
}

void TstDbTables::mergeIntoMissingTableRefused()
{
    // The open order on table 2 gives a merge something to move, so work done before the refusal
    // would change the dump.
    order(2);
    const QString before = DbFixture::dump();
    QCOMPARE(thrownBy([] { DBHelper::mergeTables(99, { 2, 3 }); }), QString("主桌台不存在"));
    QCOMPARE(DbFixture::dump(), before);
}

void TstDbTables::releaseOnlyOnce()
{
    const qint64 mergeId = DBHelper::mergeTables(1, { 2 });
    QCOMPARE(DBHelper::unmergeTables(mergeId), 1);
    // Table 2 is taken again; a second release must not free it.
    order(2);
    QCOMPARE(status(2), QString("用餐中"));
    const QString before = DbFixture::dump();
    QCOMPARE(DBHelper::unmergeTables(mergeId), 0);
    // An id that matches no merge gives the same 0 as one already released.
    QCOMPARE(DBHelper::unmergeTables(4242), 0);
    QCOMPARE(DbFixture::dump(), before);
}

void TstDbTables::releaseWithBadIdListRaises()
{
    const qint64 mergeId = DBHelper::mergeTables(1, { 2, 3 });
    // The first id is valid and only the second is not, so a release that freed tables while still
    // parsing would free table 2 before failing. The dump below is taken after this edit and shows
    // that nothing else changed.
    DBHelper::exec("UPDATE table_merges SET merged_table_ids = '2,x' WHERE id = ?", { mergeId });
    const QString before = DbFixture::dump();
    QVERIFY(!thrownBy([&] { DBHelper::unmergeTables(mergeId); }).isEmpty());
    QCOMPARE(DbFixture::dump(), before);
}

void TstDbTables::activeMerge_data()
{
    QTest::addColumn<qint64>("table");
    QTest::addColumn<int>("merge"); // 0: none, else which merge below

    QTest::newRow("main table") << qint64(1) << 1;
    QTest::newRow("merged table") << qint64(13) << 1;
    // The stored lists are "13" and "2,3". A plain substring search for 3 would hit the first
    // merge as well, so ids must be matched whole.
    QTest::newRow("3 is not found inside 13") << qint64(3) << 2;
    QTest::newRow("main of the second") << qint64(5) << 2;
    QTest::newRow("not merged") << qint64(4) << 0;
    QTest::newRow("merged only in a released merge") << qint64(6) << 0;
    QTest::newRow("main only of a released merge") << qint64(7) << 0;
}

void TstDbTables::activeMerge()
{
    QFETCH(qint64, table);
    QFETCH(int, merge);

    // The lookups use id 13, so the test counts on the added tables getting ids that match their
    // names.
    for (int n = 11; n <= 13; ++n)
        DBHelper::addTable({ { "name", QString("%1号桌").arg(n) } });
    const qint64 first = DBHelper::mergeTables(1, { 13 });
    const qint64 second = DBHelper::mergeTables(5, { 2, 3 });
    // Merged and released at once, leaving a row that names tables 7 and 6 but must not be found
    // for either.
    DBHelper::unmergeTables(DBHelper::mergeTables(7, { 6 }));

    const Record found = DBHelper::getActiveMerge(table);
    const qint64 expected = merge == 1 ? first : merge == 2 ? second : 0;
    // An empty record yields 0 for its id, which equals the expected value when there is no merge;
    // the next check makes sure the record really is empty.
    QCOMPARE(found.value("id").toLongLong(), expected);
    QCOMPARE(found.isEmpty(), expected == 0);
}

void TstDbTables::switchTable()
{
    const qint64 open = order(4);
    // Unpaid but completed: it stays on table 4, which shows that being unpaid is not enough for
    // an order to move.
    const qint64 done = order(4, "未支付", "已完成");
    const QString before = DbFixture::dump();
    // A missing target and a missing source are both answered with 0, and neither call writes
    // anything.
    QCOMPARE(DBHelper::switchTable(4, 99), 0);
    QCOMPARE(DBHelper::switchTable(99, 4), 0);
    QCOMPARE(DbFixture::dump(), before);

    QCOMPARE(DBHelper::switchTable(4, 5), 1);
    QCOMPARE(status(4), QString("空闲"));
    QCOMPARE(status(5), QString("用餐中"));
    QCOMPARE(tableOf(open), 5);
    QCOMPARE(DBHelper::scalar("SELECT table_name FROM orders WHERE id = ?", { open }).toString(),
        QString("5号桌"));
    // Only open orders move.
    QCOMPARE(tableOf(done), 4);
}

void TstDbTables::switchCarriesMerge_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("mainAfter");
    QTest::newRow("main table of the merge") << qint64(6) << qint64(9);
    QTest::newRow("table outside the merge") << qint64(4) << qint64(6);
}

// Switching the main table of a merge takes the merge along; any other switch leaves it.
void TstDbTables::switchCarriesMerge()
{
    QFETCH(qint64, from);
    QFETCH(qint64, mainAfter);
    // Whichever table is switched, the merge's main table ends up with open orders: 9 receives
    // those from 6 and 8 in the first row, while 6 keeps them in the second. The refusal to free
    // it below depends on that.
    order(4);
    order(6);
    order(8);
    const qint64 merge = DBHelper::mergeTables(6, { 8 });
    QCOMPARE(DBHelper::switchTable(from, 9), 1);

    QCOMPARE(DBHelper::scalar("SELECT main_table_id FROM table_merges WHERE id = ?", { merge }).toLongLong(),
        mainAfter);
    QCOMPARE(DBHelper::getActiveMerge(mainAfter).value("id").toLongLong(), merge);
    QCOMPARE(DBHelper::getActiveMerge(8).value("main_table_id").toLongLong(), mainAfter);
    // The source differs from mainAfter in both rows, so the table just left must belong to no
    // active merge.
    QCOMPARE(DBHelper::getActiveMerge(from).isEmpty(), from != mainAfter);
    QCOMPARE(status(8), QString("已合并"));

    // The table that owns the merge is not freed under its party's open bill; once the bill is
    // settled, the party leaving frees the merged table.
    QVERIFY(!DBHelper::freeTable(mainAfter));
    QCOMPARE(status(8), QString("已合并"));
    QCOMPARE(DBHelper::getActiveMerge(8).value("id").toLongLong(), merge);
    // Settles every order on the main table directly, including the one that came from table 8, so
    // no open bill holds the table any more.
    DBHelper::exec("UPDATE orders SET payment_status = '已支付', order_status = '已完成' WHERE table_id = ?",
        { mainAfter });
    QVERIFY(DBHelper::freeTable(mainAfter));
    QCOMPARE(status(8), QString("空闲"));
    QVERIFY(DBHelper::getActiveMerge(8).isEmpty());
}

QTEST_GUILESS_MAIN(TstDbTables)
#include "tst_db_tables.moc"
