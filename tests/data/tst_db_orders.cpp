// Order numbers, order creation with kitchen routing, and the order readers.
#include "db_fixture.h"

// Checks DBHelper's order functions by writing through them and comparing the returned values, the
// caller's maps and the stored rows. Qt Test runs init and cleanup around every test function and
// every data row, so each case starts from a fresh database, and literal ids, sequence numbers and
// row counts depend on that. The _data functions supply inputs with expected results, and the
// function of the same name fetches one row at a time. Expected times rest on the fixture's clock
// standing at 2026-12-14 18:30:05.123 when a test begins.
class TstDbOrders : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_db.fresh(); }
    void cleanup() { m_db.done(); }

    void orderNumbers();
    void kitchenRouting_data();
    void kitchenRouting();
    void tableTaken_data();
    void tableTaken();
    void fractionalAndUnknownLinesStoredAsGiven();
    void readers();
    void pagination_data();
    void pagination();
    void writersOfOneOrder();

private:
    DbFixture m_db;
};

void TstDbOrders::orderNumbers()
{
    // The number is OV, the clock as yyyyMMddHHmmss, then the sequence padded to four digits:
    // 20261214183005 followed by 0001.
    QCOMPARE(DBHelper::genOrderNo(), QString("OV202612141830050001"));
    // Same second: only the sequence differs.
    QCOMPARE(DBHelper::genOrderNo(), QString("OV202612141830050002"));
    // The sequence row keeps the milliseconds that the order number drops.
    QCOMPARE(DBHelper::scalar("SELECT created_at FROM order_seq WHERE seq = 2").toString(),
        QString("2026-12-14T18:30:05.123"));
    // Moving the clock shows that the date part follows it while the sequence carries on. Later
    // tests expect the 2026 time again, so the fixture has to put the clock back between tests.
    Clock::setNow(QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5)));
    // Uses up sequence numbers 3 to 6, so the next call must give 7.
    for (int i = 3; i < 7; ++i)
        DBHelper::genOrderNo();
    QCOMPARE(DBHelper::genOrderNo(), QString("OV202701020304050007"));
    // The sequence never resets and grows past four digits in full.
    DBHelper::exec("INSERT INTO order_seq (seq, created_at) VALUES (9999, 'x')");
    // The row put in by hand makes 9999 the highest sequence, so the next is 10000, and its five
    // digits follow 20270102030405 uncut.
    QCOMPARE(DBHelper::genOrderNo(), QString("OV2027010203040510000"));
}

void TstDbOrders::kitchenRouting_data()
{
    QTest::addColumn<QStringList>("dishes");
    // A QVariant because three cases differ: an invalid one leaves the key out of the order, one
    // made from nullptr puts the key in with a null value, and a string is a real state.
    QTest::addColumn<QVariant>("callerKitchenStatus");
    QTest::addColumn<QString>("kitchenStatus");
    QTest::addColumn<QStringList>("stations");
    QTest::addColumn<QStringList>("statuses");

    // With no line to cook, nothing is waiting, so the order counts as 已出餐 at once.
    QTest::newRow("no lines") << QStringList {} << QVariant() << "已出餐" << QStringList {} << QStringList {};
    // Neither line needs cooking, so the caller's 待制作 is overruled.
    QTest::newRow("all skip the kitchen over the caller")
        << QStringList { "米饭", "可乐" } << QVariant("待制作") << "已出餐"
        << QStringList { "面点间", "酒水间" } << QStringList { "已出餐", "已出餐" };
    // One line that needs cooking is enough to hold the entire order at 待制作, though the other line
    // is already 已出餐.
    QTest::newRow("cooked and skipped")
        << QStringList { "宫保鸡丁", "凉拌黄瓜" } << QVariant() << "待制作"
        << QStringList { "热菜间", "凉菜间" } << QStringList { "待制作", "已出餐" };
    // A dish the routing can't find goes to 热菜间 and has to be cooked, so it keeps the order
    // waiting even though the drink is done.
    QTest::newRow("unknown dish") << QStringList { "可乐", "神秘菜" } << QVariant() << "待制作"
                                  << QStringList { "酒水间", "热菜间" } << QStringList { "已出餐", "待制作" };
    // The caller's state stands for the order alone; the line itself still starts at 待制作.
    QTest::newRow("caller's state kept when cooking")
        << QStringList { "水饺" } << QVariant("制作中") << "制作中" << QStringList { "面点间" }
        << QStringList { "待制作" };
    QTest::newRow("null caller state filled")
        << QStringList { "水饺" } << QVariant::fromValue(nullptr) << "待制作" << QStringList { "面点间" }
        << QStringList { "待制作" };
}

void TstDbOrders::kitchenRouting()
{
    QFETCH(QStringList, dishes);
    QFETCH(QVariant, callerKitchenStatus);
    QFETCH(QString, kitchenStatus);
    QFETCH(QStringList, stations);
    QFETCH(QStringList, statuses);

    Record order { { "order_no", "OV1" }, { "table_id", 2 }, { "table_name", "2号桌" } };
    // A variant holding nullptr is valid, so the null row does insert the key; only a default
    // QVariant skips it.
    if (callerKitchenStatus.isValid())
        order.insert("kitchen_status", callerKitchenStatus);
    RecordList lines;
    for (const QString& d : dishes)
        // The caller's station and status are replaced by the routing.
        lines << Record { { "dish_name", d }, { "quantity", 1 }, { "kitchen_station", "凉菜间" },
            { "status", "已退菜" } };

    const qint64 id = DBHelper::createOrder(order, lines);
    QVERIFY(id > 0);
    // The caller's maps come back filled.
    QCOMPARE(order.value("kitchen_status").toString(), kitchenStatus);
    QCOMPARE(order.value("order_type").toString(), QString("堂食"));
    QCOMPARE(order.value("created_at").toString(), QString("2026-12-14T18:30:05.123"));
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].value("kitchen_station").toString(), stations[i]);
        QCOMPARE(lines[i].value("status").toString(), statuses[i]);
        QCOMPARE(lines[i].value("order_id").toLongLong(), id);
    }

    const Record stored = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(stored.value("kitchen_status").toString(), kitchenStatus);
    QCOMPARE(stored.value("payment_status").toString(), QString("未支付"));
    QCOMPARE(stored.value("order_status").toString(), QString("进行中"));
    QCOMPARE(stored.value("version").toLongLong(), 0);
    const RecordList storedLines = DBHelper::getOrderItems(id);
    // QCOMPARE leaves the function when it fails, so the loop below can't index past the expected
    // lists.
    QCOMPARE(storedLines.size(), dishes.size());
    for (int i = 0; i < storedLines.size(); ++i) {
        QCOMPARE(storedLines[i].value("dish_name").toString(), dishes[i]);
        QCOMPARE(storedLines[i].value("kitchen_station").toString(), stations[i]);
        QCOMPARE(storedLines[i].value("status").toString(), statuses[i]);
    }
    // Index 1 is table 2, the table_id given above; creating the order marked it as in use.
    QCOMPARE(DBHelper::getTables()[1].value("status").toString(), QString("用餐中"));
}

void TstDbOrders::tableTaken_data()
{
    QTest::addColumn<QVariant>("tableId");
    QTest::addColumn<QVariant>("orderType");
    QTest::addColumn<QString>("table5");

    QTest::newRow("dine in") << QVariant(5) << QVariant() << "用餐中";
    QTest::newRow("pos sale") << QVariant(5) << QVariant("POS") << "用餐中";
    // The order names table 5, yet the type 外卖 leaves that table free.
    QTest::newRow("take-away keeps the table") << QVariant(5) << QVariant("外卖") << "空闲";
    QTest::newRow("no table") << QVariant() << QVariant() << "空闲";
    // Unlike the row above, the table_id key is present here and holds null; both must leave the
    // tables alone.
    QTest::newRow("null table") << QVariant::fromValue(nullptr) << QVariant() << "空闲";
}

void TstDbOrders::tableTaken()
{
    QFETCH(QVariant, tableId);
    QFETCH(QVariant, orderType);
    QFETCH(QString, table5);

    Record order { { "order_no", "OV2" }, { "table_name", "柜台" } };
    if (tableId.isValid())
        order.insert("table_id", tableId);
    if (orderType.isValid())
        order.insert("order_type", orderType);
    RecordList lines { { { "dish_name", "红烧肉" }, { "quantity", 1 }, { "price", 48.0 },
        { "subtotal", 48.0 } } };
    DBHelper::createOrder(order, lines);
    QStringList statuses;
    for (const Record& t : DBHelper::getTables())
        statuses << t.value("status").toString();
    QCOMPARE(statuses[4], table5);
    // There are ten tables, so nine free ones prove that only table 5 changed, and ten that none
    // did.
    QCOMPARE(statuses.count("空闲"), table5 == "空闲" ? 10 : 9);
    // An order without a type is filled in as 堂食, in the caller's own map.
    QCOMPARE(
        order.value("order_type").toString(), orderType.isValid() ? orderType.toString() : QString("堂食"));
}

void TstDbOrders::fractionalAndUnknownLinesStoredAsGiven()
{
    RecordList lines { { { "dish_name", "啤酒" }, { "quantity", 1.5 }, { "price", 10.0 },
                           { "subtotal", 15.0 } },
        { { "dish_name", "不存在的菜" }, { "dish_id", 999 }, { "quantity", 2 } } };
    const qint64 id = DBHelper::createOrder(
        Record { { "order_no", "OV3" }, { "created_at", "2026-01-01T00:00:00.000" } }, lines);
    const RecordList stored = DBHelper::getOrderItems(id);
    // The quantity is stored without rounding: 1.5 at 10.0 matches the subtotal of 15.0.
    QCOMPARE(stored[0].value("quantity").toDouble(), 1.5);
    QCOMPARE(stored[1].value("dish_id").toLongLong(), 999);
    // The line gave no station, so the unknown dish name falls to 热菜间.
    QCOMPARE(stored[1].value("kitchen_station").toString(), QString("热菜间"));
    // A given creation time is kept.
    QCOMPARE(
        DBHelper::getOrders().first().value("created_at").toString(), QString("2026-01-01T00:00:00.000"));

    // A line appended later goes in unchanged: no routing, no totals.
    const qint64 line
        = DBHelper::addOrderItem({ { "order_id", id }, { "dish_name", "宫保鸡丁" }, { "subtotal", 38.0 } });
    const Record appended = DBHelper::queryOne("SELECT * FROM order_items WHERE id = ?", { line });
    QCOMPARE(appended.value("status").toString(), QString("待制作"));
    QCOMPARE(appended.value("kitchen_station").toString(), QString("热菜间"));
    // The order was created without a total, and the added subtotal of 38.0 must not fill it in.
    QVERIFY(DBHelper::scalar("SELECT total_amount FROM orders WHERE id = ?", { id }).isNull());
}

void TstDbOrders::readers()
{
    // Creation times are given out of step with the ids, so sorting by id instead of time would
    // show up in the lists below.
    auto make = [](qint64 table, const QString& at, const QString& pay, const QString& state) {
        return DBHelper::createOrder(Record { { "table_id", table }, { "created_at", at },
                                         { "payment_status", pay }, { "order_status", state } },
            RecordList {});
    };
    const qint64 a = make(3, "2026-12-14T10:00:00.000", "未支付", "进行中");
    const qint64 b = make(3, "2026-12-14T12:00:00.000", "未支付", "已完成");
    // Its id isn't kept; as the third order in a fresh database it is 3, which the full list below
    // uses as a literal.
    make(3, "2026-12-14T11:00:00.000", "已支付", "已完成");
    const qint64 d = make(4, "2026-12-14T13:00:00.000", "未支付", "进行中");

    QList<qint64> ids;
    for (const Record& o : DBHelper::getOrdersByTableId(3))
        ids << o.value("id").toLongLong();
    // Unpaid ones only, completed or not, newest first.
    QCOMPARE(ids, (QList<qint64> { b, a }));
    QVERIFY(DBHelper::getOrdersByTableId(9).isEmpty());

    ids.clear();
    for (const Record& o : DBHelper::getOrders())
        ids << o.value("id").toLongLong();
    // By time the orders run 13:00, 12:00, 11:00, 10:00. The paid one is included here, unlike in
    // the reader by table.
    QCOMPARE(ids, (QList<qint64> { d, b, 3, a }));
    QVERIFY(DBHelper::getOrderItems(a).isEmpty());
}

void TstDbOrders::pagination_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("firstNo"); // order numbers count up with time

    QTest::newRow("page 1") << 1 << 20 << 20 << 45;
    // Two pages of 20 take numbers 45 to 6, which leaves 5 down to 1.
    QTest::newRow("page 3 skips 40") << 3 << 20 << 5 << 5;
    // The first page of 7 holds 45 to 39, so the second starts at 38.
    QTest::newRow("small pages") << 2 << 7 << 7 << 38;
    QTest::newRow("page 0 reads the first") << 0 << 20 << 20 << 45;
    // No rows come back, so the 0 for firstNo is never compared.
    QTest::newRow("past the end") << 9 << 20 << 0 << 0;
}

void TstDbOrders::pagination()
{
    QFETCH(int, page);
    QFETCH(int, pageSize);
    QFETCH(int, rows);
    QFETCH(int, firstNo);

    // Order i is created i minutes after 08:00, so number 45 is the newest and comes first.
    for (int i = 1; i <= 45; ++i)
        DBHelper::createOrder(Record { { "order_no", QString::number(i) },
                                  { "created_at",
                                      QDateTime(QDate(2026, 12, 1), QTime(8, 0))
                                          .addSecs(i * 60)
                                          .toString(Qt::ISODateWithMs) } },
            RecordList {});
    const PagedResult r = DBHelper::getOrdersPaginated(page, pageSize);
    QCOMPARE(r.total, 45);
    // The page is reported as asked for: a request for page 0 gets the first page's rows but still
    // says 0.
    QCOMPARE(r.page, page);
    QCOMPARE(r.pageSize, pageSize);
    QCOMPARE(r.list.size(), rows);
    // Calling first() on an empty list isn't allowed, so the page past the end skips this check.
    if (rows)
        QCOMPARE(r.list.first().value("order_no").toInt(), firstNo);
}

void TstDbOrders::writersOfOneOrder()
{
    const qint64 id = DBHelper::createOrder(
        Record { { "order_no", "OV9" }, { "table_id", 1 }, { "version", QVariant::fromValue(nullptr) } },
        RecordList {});
    // The return value is the number of orders changed: 1 for this id, 0 for one that doesn't
    // exist.
    QCOMPARE(DBHelper::updateOrder(id), 1);
    QCOMPARE(DBHelper::updateOrder(id + 100), 0);
    Record o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(o.value("order_status").toString(), QString("已完成"));
    // The order was created with a null version, and one updateOrder still brings it to 1, so null
    // counts as 0.
    QCOMPARE(o.value("version").toLongLong(), 1);

    // Writes just the named fields, and can set a completed order back to 进行中.
    QCOMPARE(DBHelper::updateOrderFields(id,
                 { { "order_status", "进行中" }, { "final_amount", 80.5 }, { "discount_type", "8.8折" } }),
        1);
    o = DBHelper::queryOne("SELECT * FROM orders WHERE id = ?", { id });
    QCOMPARE(o.value("order_status").toString(), QString("进行中"));
    QCOMPARE(o.value("final_amount").toDouble(), 80.5);
    QCOMPARE(o.value("discount_type").toString(), QString("8.8折"));
    // The field writer leaves the version alone.
    QCOMPARE(o.value("version").toLongLong(), 1);
    QCOMPARE(DBHelper::updateOrderFields(id + 100, { { "final_amount", 1.0 } }), 0);
}

QTEST_GUILESS_MAIN(TstDbOrders)
#include "tst_db_orders.moc"
