// Single-table record access on a real, seeded database file.
#include "core/utils/app_error.h"
#include "db_fixture.h"

#include "core/utils/app_logger.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace
{
// The writers of one table, so that one case table walks the add/update/delete patterns.
struct TableWriters {
    // Answers the id of the new row.
    qint64 (*add)(const Record&) = nullptr;
    // Answers the number of rows changed: 1, or 0 for an unknown id.
    qint64 (*update)(qint64, const Record&) = nullptr;
    // writerPatterns() skips its removal checks when this is null; each case below sets it.
    qint64 (*remove)(qint64) = nullptr; // none for stock items
};
} // namespace
// Lets QTest carry the struct in a data column, and has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TableWriters)

class TstDbRecords : public QObject
{
    Q_OBJECT
private slots:
    // Tests count on the seeded rows, such as 10 tables, 15 dishes and employees 1 to 4, so each
    // data row gets a new file.
    void init() { m_db.fresh(); }
    void cleanup() { m_db.done(); }

    void seededReaders();
    void writerPatterns_data();
    void writerPatterns();
    void refusedWritesLeaveFileUnchanged_data();
    void refusedWritesLeaveFileUnchanged();
    void textsAndFlagsStoredLiterally();
    void createdAtFilledOrKept_data();
    void createdAtFilledOrKept();
    void employeeRules_data();
    void employeeRules();
    void setOneColumn();
    void columnNamedWithAQuote();
    void specGroupDedupe();
    void deletesRefusedByForeignKeys();
    void recharge_data();
    void recharge();
    void paginated_data();
    void paginated();
    void logsAndAttendance();
    void failuresOfABrokenFile();

private:
    DbFixture m_db;
};

// Reads the seeded rows first and then changes them step by step; later checks build on earlier
// changes, so the order of the blocks matters.
void TstDbRecords::seededReaders()
{
    QList<qint64> ids;
    for (const Record& e : DBHelper::getEmployees())
        ids << e.value("id").toLongLong();
    // Employees come with the highest id first.
    QCOMPARE(ids, (QList<qint64> { 4, 3, 2, 1 }));
    QVERIFY(!DBHelper::getEmployees().first().value("password").toString().isEmpty());

    QCOMPARE(DBHelper::getTables().size(), 10);
    QCOMPARE(DBHelper::getDishes().size(), 15);
    QCOMPARE(DBHelper::getDishById(15).value("name").toString(), QString("茶位费"));
    // An unknown id gives an empty record, not an exception.
    QVERIFY(DBHelper::getDishById(999).isEmpty());

    // Areas come by sort_order whatever their ids.
    DBHelper::addTableArea({ { "name", "露台" }, { "sort_order", -1 } });
    QStringList areas;
    for (const Record& a : DBHelper::getTableAreas())
        areas << a.value("name").toString();
    QCOMPARE(areas, (QStringList { "露台", "大厅A区", "大厅B区", "二楼", "包厢区" }));

    auto names = [](const RecordList& rows) {
        QStringList out;
        for (const Record& r : rows)
            out << r.value("name").toString();
        return out;
    };
    QCOMPARE(names(DBHelper::getMustOrderDishes()), QStringList { "茶位费" });
    // Sold out stays listed; withdrawn leaves both lists.
    QCOMPARE(DBHelper::updateDish(15, { { "is_sold_out", 1 } }), 1);
    QCOMPARE(DBHelper::setDishAvailable(1, 0), 1);
    QCOMPARE(names(DBHelper::getMustOrderDishes()), QStringList { "茶位费" });
    const QStringList available = names(DBHelper::getAvailableDishes());
    // 15 seeded dishes less the withdrawn one; the sold-out dish is still among them.
    QCOMPARE(available.size(), 14);
    QVERIFY(available.contains("茶位费"));
    QVERIFY(!available.contains("宫保鸡丁"));
    // The one dish that must be ordered is withdrawn, so that list has to check availability as
    // well.
    DBHelper::setDishAvailable(15, 0);
    QVERIFY(DBHelper::getMustOrderDishes().isEmpty());

    // Only active sets are listed.
    DBHelper::addDishSet({ { "name", "双人餐" }, { "price", 88.0 }, { "items_json", "[]" } });
    DBHelper::addDishSet(
        { { "name", "旧套餐" }, { "price", 50.0 }, { "items_json", "[]" }, { "is_active", 0 } });
    // The listed set was stored without is_active, so a set counts as active unless told
    // otherwise.
    QCOMPARE(names(DBHelper::getDishSets()), QStringList { "双人餐" });

    // Waiter calls newest first.
    DBHelper::createCallRecord(
        { { "table_id", 1 }, { "table_name", "1号桌" }, { "created_at", "2026-12-14T10:00:00.000" } });
    DBHelper::createCallRecord(
        { { "table_id", 2 }, { "table_name", "2号桌" }, { "created_at", "2026-12-14T11:00:00.000" } });
    const RecordList calls = DBHelper::getCallRecords();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].value("table_name").toString(), QString("2号桌"));
    // Neither call named a status or a type; both values are filled in on storing.
    QCOMPARE(calls[0].value("status").toString(), QString("待处理"));
    QCOMPARE(calls[0].value("call_type").toString(), QString("呼叫服务员"));
}

// Each case names the functions of one table, a row to add and a change to apply. The change must
// not touch the key of the row that sorts first, because writerPatterns() reads that one back as
// the untouched column. For dishes this is category, while only price and is_sold_out change.
void TstDbRecords::writerPatterns_data()
{
    QTest::addColumn<TableWriters>("writers");
    QTest::addColumn<QString>("table");
    QTest::addColumn<Record>("row");
    QTest::addColumn<Record>("change");

    QTest::newRow("dishes") << TableWriters { &DBHelper::addDish, &DBHelper::updateDish, &DBHelper::delDish }
                            << "dishes"
                            << Record { { "name", "酸菜鱼" }, { "category", "热菜" }, { "price", 58.5 } }
                            << Record { { "price", 60.0 }, { "is_sold_out", 1 } };
    // Uses updateTableFull() because updateTable() takes just a status text and does not fit the
    // pointer type.
    QTest::newRow("tables") << TableWriters { &DBHelper::addTable, &DBHelper::updateTableFull,
        &DBHelper::delTable }
                            << "tables_info"
                            << Record { { "name", "11号桌" }, { "capacity", 8 }, { "area_id", 2 } }
                            << Record { { "capacity", 10 }, { "table_type", "square" } };
    QTest::newRow("areas") << TableWriters { &DBHelper::addTableArea, &DBHelper::updateTableArea,
        &DBHelper::deleteTableArea }
                           << "table_areas" << Record { { "name", "三楼" }, { "sort_order", 4 } }
                           << Record { { "is_private", 1 } };
    QTest::newRow("sets") << TableWriters { &DBHelper::addDishSet, &DBHelper::updateDishSet,
        &DBHelper::deleteDishSet }
                          << "dish_sets"
                          << Record { { "name", "家庭餐" }, { "price", 168.0 },
                                 { "items_json", R"([{"name":"米饭","quantity":4,"price":3}])" } }
                          << Record { { "is_active", 0 } };
    QTest::newRow("specs") << TableWriters { &DBHelper::addDishSpec, &DBHelper::updateDishSpec,
        &DBHelper::deleteDishSpec }
                           << "dish_specs"
                           << Record { { "dish_id", 3 }, { "spec_name", "大份" }, { "price_adjust", 8.0 } }
                           << Record { { "is_default", 1 } };
    // addMember() is overloaded, so the cast picks the version that takes a constant record. That
    // is also why created_at is given here and compared like any other column.
    QTest::newRow("members") << TableWriters { static_cast<qint64 (*)(const Record&)>(&DBHelper::addMember),
        &DBHelper::updateMember, &DBHelper::deleteMember }
                             << "members"
                             << Record { { "name", "张三" }, { "phone", "13800000000" },
                                    { "created_at", "2026-01-01T08:00:00.000" } }
                             << Record { { "level", "金卡会员" } };
    // The name must not belong to a seeded employee, or the addition would be refused.
    QTest::newRow("employees") << TableWriters { static_cast<qint64 (*)(const Record&)>(
                                                     &DBHelper::addEmployee),
        &DBHelper::updateEmployee, &DBHelper::deleteEmployee }
                               << "employees"
                               << Record { { "name", "李四" }, { "role", "服务员" },
                                      { "created_at", "2026-01-01T08:00:00.000" } }
                               << Record { { "status", "disabled" }, { "phone", "139" } };
    // Amounts such as 12.5 and 10.25 are exact in binary, so they can be compared without a
    // tolerance.
    QTest::newRow("inventory") << TableWriters { &DBHelper::addInventory, &DBHelper::updateInventory,
        &DBHelper::deleteInventory }
                               << "inventory"
                               << Record { { "name", "鸡肉" }, { "unit", "kg" }, { "quantity", 12.5 } }
                               << Record { { "quantity", 10.25 }, { "min_quantity", 2.0 } };
}

// Takes a row through its whole life: add, read back, change, change an unknown id, remove, remove
// again. All tables have to answer alike.
void TstDbRecords::writerPatterns()
{
    QFETCH(TableWriters, writers);
    QFETCH(QString, table);
    QFETCH(Record, row);
    QFETCH(Record, change);

    const qint64 id = writers.add(row);
    QVERIFY(id > 0);
    // A table name cannot be bound as a parameter, so it is put into the text; the id is bound.
    const QString select = QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table);
    Record stored = DBHelper::queryOne(select, { id });
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        QCOMPARE(stored.value(it.key()), it.value());

    QCOMPARE(writers.update(id, change), 1);
    // An unknown id is no error; the answer 0 is the only sign that nothing was changed.
    QCOMPARE(writers.update(99999, change), 0);
    stored = DBHelper::queryOne(select, { id });
    for (auto it = change.cbegin(); it != change.cend(); ++it)
        QCOMPARE(stored.value(it.key()), it.value());
    // Columns not named stay as they were.
    QCOMPARE(stored.value(row.firstKey()), row.first());

    if (writers.remove) {
        QCOMPARE(writers.remove(id), 1);
        // Removing the same row again answers 0, as with an update.
        QCOMPARE(writers.remove(id), 0);
        QVERIFY(DBHelper::queryOne(select, { id }).isEmpty());
        // Ids are never handed out again.
        QVERIFY(writers.add(row) > id);
    }
}

// Each row pairs a writer with a record it has to refuse: unknown keys, values that cannot be
// stored, numbers that are not finite, or no fields at all.
void TstDbRecords::refusedWritesLeaveFileUnchanged_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<Record>("map");
    // Looked for inside the error text, so a part of the message is enough.
    QTest::addColumn<QString>("message");

    // The values count from 0 and are the case numbers in the switch of the test below; a new
    // writer has to be added in the same place in both.
    enum {
        AddInventory,
        UpdateInventory,
        AddTable,
        UpdateDish,
        AddMember,
        UpdateOrderFields,
        CreateOrderLine,
        SpecGroup
    };
    QTest::newRow("stock key is_deleted") << int(UpdateInventory) << Record { { "is_deleted", 1 } }
                                          << "table inventory has no column named is_deleted";
    QTest::newRow("add stock unknown key")
        << int(AddInventory) << Record { { "name", "盐" }, { "is_deleted", 0 } }
        << "table inventory has no column named is_deleted";
    // A column name cannot be bound like a value, so a key has to match a real column before it
    // may become part of the statement. The message repeats the key as it was given.
    QTest::newRow("crafted key in add") << int(AddTable) << Record { { "name", "x" }, { "name=1 --", 1 } }
                                        << "table tables_info has no column named name=1 --";
    QTest::newRow("crafted key in update") << int(UpdateDish) << Record { { "status='x', name", "y" } }
                                           << "table dishes has no column named status='x', name";
    // Unknown keys are not dropped silently: the whole write is refused, and the valid name is not
    // stored either.
    QTest::newRow("whole body with items")
        << int(AddMember) << Record { { "name", "王五" }, { "items", QVariantList { 1, 2 } } }
        << "table members has no column named items";
    QTest::newRow("order body token")
        << int(UpdateOrderFields) << Record { { "final_amount", 10.0 }, { "table_token", "t" } }
        << "table orders has no column named table_token";
    // The key sits in the second line of an order, so the header and the first line must not
    // remain behind.
    QTest::newRow("crafted key in a line")
        << int(CreateOrderLine) << Record { { "dish_name", "米饭" }, { "price; DROP", 1 } }
        << "table order_items has no column named price; DROP";
    QTest::newRow("spec group unknown key")
        << int(SpecGroup) << Record { { "dish_id", 1 }, { "group_name", "辣度" }, { "colour", "red" } }
        << "table dish_spec_groups has no column named colour";
    // Without any field there would be nothing to put after SET, so this gets a message of its
    // own.
    QTest::newRow("empty update") << int(UpdateDish) << Record {} << "没有要修改的字段";
    // A nested map has no column form; the message names the table and column it was meant for.
    QTest::newRow("nested object") << int(AddMember)
                                   << Record { { "name", QVariantMap { { "first", "王" } } } }
                                   << "members.name 的值无法存储";
    QTest::newRow("json array value")
        << int(UpdateDish) << Record { { "description", QVariant::fromValue(QJsonValue(QJsonArray { 1 })) } }
        << "dishes.description 的值无法存储";
    // SQLite stores a bound NaN as NULL, so without the refusal the quantity would be lost without
    // notice.
    QTest::newRow("nan") << int(UpdateInventory) << Record { { "quantity", std::nan("") } } << "不是有限数字";
    QTest::newRow("infinity in a line")
        << int(CreateOrderLine)
        << Record { { "dish_name", "米饭" }, { "subtotal", std::numeric_limits<double>::infinity() } }
        << "不是有限数字";
    // The check covers both signs of infinity, and whole-number columns too.
    QTest::newRow("infinity in add") << int(
        AddTable) << Record { { "name", "x" }, { "capacity", -std::numeric_limits<double>::infinity() } }
                                     << "不是有限数字";
}

void TstDbRecords::refusedWritesLeaveFileUnchanged()
{
    QFETCH(int, writer);
    QFETCH(Record, map);
    QFETCH(QString, message);

    // An existing group must not hide a bad key behind its early answer.
    DBHelper::addDishSpecGroup({ { "dish_id", 1 }, { "group_name", "辣度" } });
    // Taken after the group is added, so that this preparation does not count as a change.
    const QString before = DbFixture::dump();
    const QString error = thrownBy([&] {
        switch (writer) {
        case 0:
            DBHelper::addInventory(map);
            break;
        case 1:
            DBHelper::updateInventory(1, map);
            break;
        case 2:
            DBHelper::addTable(map);
            break;
        case 3:
            DBHelper::updateDish(1, map);
            break;
        case 4:
            DBHelper::addMember(map);
            break;
        case 5:
            DBHelper::updateOrderFields(1, map);
            break;
        case 6: {
            // The first line is valid and the bad one comes second. Creating an order also changes
            // the status of its table, so the dump shows whether that was left alone too.
            Record order { { "order_no", "OV1" }, { "table_id", 3 }, { "total_amount", 3.0 } };
            RecordList lines { { { "dish_name", "可乐" }, { "quantity", 1 } }, map };
            DBHelper::createOrder(order, lines);
            break;
        }
        case 7:
            DBHelper::addDishSpecGroup(map);
            break;
        }
    });
    // Prints the real message when the expected part is missing.
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(DbFixture::dump(), before);
}

void TstDbRecords::textsAndFlagsStoredLiterally()
{
    // Quotes, a bracket and a semicolon in a value must come back as plain text, which holds when
    // values are bound and not pasted into the statement.
    const QString name = QStringLiteral("O'Brien's \"鱼\"); DROP TABLE dishes; --");
    const qint64 id = DBHelper::addDish({ { "name", name }, { "price", 12.0 }, { "is_available", true },
        { "skip_kitchen", false }, { "description", QVariant::fromValue(nullptr) } });
    const Record row = DBHelper::getDishById(id);
    QCOMPARE(row.value("name").toString(), name);
    // SQLite has no boolean type: true and false are stored as the integers 1 and 0, and readers
    // get them back as such.
    QCOMPARE(row.value("is_available"), QVariant(qint64(1)));
    QCOMPARE(row.value("skip_kitchen"), QVariant(qint64(0)));
    // A null given on purpose is stored as NULL and not turned into an empty text.
    QVERIFY(row.value("description").isNull());
    // The 15 seeded dishes and the new one: the text in the name removed nothing.
    QCOMPARE(DBHelper::getDishes().size(), 16);
    QCOMPARE(DBHelper::lockTable(1, true), 1);
    QCOMPARE(DBHelper::getTables().first().value("is_locked"), QVariant(qint64(1)));
    QCOMPARE(DBHelper::lockTable(1, false), 1);
    QCOMPARE(DBHelper::getTables().first().value("is_locked"), QVariant(qint64(0)));
}

void TstDbRecords::createdAtFilledOrKept_data()
{
    QTest::addColumn<bool>("member");
    // Invalid means that the key is left out; a null value means that the key is present but
    // empty. Both have to be filled with the current time.
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<QString>("stored");

    const QString now = "2026-12-14T18:30:05.123";
    QTest::newRow("employee absent") << false << QVariant() << now;
    QTest::newRow("employee null") << false << QVariant::fromValue(nullptr) << now;
    QTest::newRow("employee given") << false << QVariant("2025-05-05T05:05:05.000")
                                    << "2025-05-05T05:05:05.000";
    QTest::newRow("member absent") << true << QVariant() << now;
    QTest::newRow("member given") << true << QVariant("2024-01-02T03:04:05.006") << "2024-01-02T03:04:05.006";
}

void TstDbRecords::createdAtFilledOrKept()
{
    QFETCH(bool, member);
    QFETCH(QVariant, given);
    QFETCH(QString, stored);

    Record map { { "name", "赵六" } };
    // A QVariant made from nullptr is valid though null, so the "employee null" row does insert
    // the key here.
    if (given.isValid())
        map.insert("created_at", given);
    // The map is not constant, so this picks the overloads that write the filled time back into
    // it.
    const qint64 id = member ? DBHelper::addMember(map) : DBHelper::addEmployee(map);
    // The caller's own map holds the filled time.
    QCOMPARE(map.value("created_at").toString(), stored);
    const QString table = member ? "members" : "employees";
    QCOMPARE(
        DBHelper::scalar(QString("SELECT created_at FROM %1 WHERE id = ?").arg(table), { id }).toString(),
        stored);
}

// Two rules are covered: no two employees share a name, and one active admin has to remain. Of the
// seeded employees, id 1 is the only admin and id 2 is named 收银员.
void TstDbRecords::employeeRules_data()
{
    QTest::addColumn<QString>("setup"); // SQL run first
    QTest::addColumn<qint64>("id"); // 0: an addition of `change`
    QTest::addColumn<Record>("change"); // empty: a deletion of `id`
    QTest::addColumn<QString>("refusal");

    const QString none;
    // Inserted by SQL, so the preparation does not depend on the rules being tested.
    const QString secondAdmin
        = QStringLiteral("INSERT INTO employees (name, role, status) VALUES ('老李', 'admin', 'active')");
    const QString disabledAdmin
        = QStringLiteral("INSERT INTO employees (name, role, status) VALUES ('老李', 'admin', 'disabled')");
    QTest::newRow("add a taken name")
        << none << qint64(0) << Record { { "name", "收银员" } } << "该姓名已存在";
    QTest::newRow("add a new name") << none << qint64(0) << Record { { "name", "小张" } } << "";
    QTest::newRow("rename onto a taken name")
        << none << qint64(3) << Record { { "name", "收银员" } } << "该姓名已存在";
    // The search for a taken name has to leave out the employee being changed. The phone is
    // included so that something changes; with the name alone the dump would stay the same and the
    // test would fail.
    QTest::newRow("keep own name") << none << qint64(2) << Record { { "name", "收银员" }, { "phone", "1" } }
                                   << "";
    QTest::newRow("last admin deleted") << none << qint64(1) << Record {} << "至少保留一名管理员";
    // Any role other than admin counts as giving it up, even 老板.
    QTest::newRow("last admin demoted")
        << none << qint64(1) << Record { { "role", "老板" } } << "至少保留一名管理员";
    QTest::newRow("last admin disabled")
        << none << qint64(1) << Record { { "status", "disabled" } } << "至少保留一名管理员";
    // Naming the role is allowed as long as it is still admin after the change.
    QTest::newRow("last admin renamed")
        << none << qint64(1) << Record { { "name", "店长" }, { "role", "admin" } } << "";
    // Only active admins count, so the disabled one does not make it possible to delete the first.
    QTest::newRow("a disabled admin is no second")
        << disabledAdmin << qint64(1) << Record {} << "至少保留一名管理员";
    // With a second active admin, the first may be deleted or given another role.
    QTest::newRow("second admin: delete") << secondAdmin << qint64(1) << Record {} << "";
    QTest::newRow("second admin: demote")
        << secondAdmin << qint64(1) << Record { { "role", "服务员" } } << "";
    QTest::newRow("other staff deleted") << none << qint64(2) << Record {} << "";
}

void TstDbRecords::employeeRules()
{
    QFETCH(QString, setup);
    QFETCH(qint64, id);
    QFETCH(Record, change);
    QFETCH(QString, refusal);
    if (!setup.isEmpty())
        DBHelper::exec(setup);
    // Taken after the setup statement, so the comparison covers the employee call alone.
    const QString before = DbFixture::dump();
    bool refused = false;
    const QString error = thrownBy([&] {
        try {
            // Id 0 means an addition and an empty change means a deletion, so no row can test an
            // update without fields.
            if (id == 0)
                DBHelper::addEmployee(change);
            else if (change.isEmpty())
                DBHelper::deleteEmployee(id);
            else
                DBHelper::updateEmployee(id, change);
        } catch (const RefusedError&) {
            // Notes the type, then throws on so that thrownBy() can take the text. Another
            // exception with the same text would leave the flag false and fail below.
            refused = true;
            throw;
        }
    });
    QCOMPARE(error, refusal);
    QCOMPARE(refused, !refusal.isEmpty());
    if (!refusal.isEmpty())
        QCOMPARE(DbFixture::dump(), before);
    else
        QVERIFY(DbFixture::dump() != before);
}

// These setters change one column of the row with the given id and answer 1, or 0 when there is no
// such row.
void TstDbRecords::setOneColumn()
{
    QCOMPARE(DBHelper::updateTable(2, "用餐中"), 1);
    QCOMPARE(DBHelper::updateTable(99, "用餐中"), 0);
    QCOMPARE(DBHelper::getTables()[1].value("status").toString(), QString("用餐中"));
    const qint64 call = DBHelper::createCallRecord({ { "table_id", 2 } });
    QCOMPARE(DBHelper::updateCallRecord(call, "handled"), 1);
    QCOMPARE(DBHelper::getCallRecords().first().value("status").toString(), QString("handled"));
    QCOMPARE(DBHelper::markOrderItemUrgent(12345), 0);
}

// Dish and group name together identify a group. Adding it again answers the id of the first one,
// so a caller can repeat the call without checking.
void TstDbRecords::specGroupDedupe()
{
    const qint64 first
        = DBHelper::addDishSpecGroup({ { "dish_id", 2 }, { "group_name", "辣度" }, { "is_required", 1 } });
    // Differs from the first call in is_required and sort_order, so applying these values by
    // mistake would show.
    const qint64 second = DBHelper::addDishSpecGroup(
        { { "dish_id", 2 }, { "group_name", "辣度" }, { "is_required", 0 }, { "sort_order", 9 } });
    QCOMPARE(second, first);
    QCOMPARE(DbFixture::count("SELECT COUNT(*) FROM dish_spec_groups"), 1);
    // The second call's other keys were not applied.
    QCOMPARE(DBHelper::getDishSpecGroups(2).first().value("is_required"), QVariant(qint64(1)));
    // Same name on another dish is another group; groups come by sort_order.
    QVERIFY(DBHelper::addDishSpecGroup({ { "dish_id", 3 }, { "group_name", "辣度" } }) != first);
    // Added last but with sort_order -1, so it can only come first if the list is sorted by that
    // column.
    DBHelper::addDishSpecGroup({ { "dish_id", 2 }, { "group_name", "份量" }, { "sort_order", -1 } });
    QCOMPARE(DBHelper::getDishSpecGroups(2).first().value("group_name").toString(), QString("份量"));
}

// Dish 1 is held by a specification, dish 2 by a group, and the group by its items. Each has to be
// freed from the inside out before it can go.
void TstDbRecords::deletesRefusedByForeignKeys()
{
    DBHelper::addDishSpec({ { "dish_id", 1 }, { "spec_name", "大份" } });
    const qint64 group = DBHelper::addDishSpecGroup({ { "dish_id", 2 }, { "group_name", "辣度" } });
    // Stored first but with the higher sort_order, so the list below has to put the later item
    // ahead of it.
    const qint64 item
        = DBHelper::addDishSpecItem({ { "group_id", group }, { "spec_name", "微辣" }, { "sort_order", 2 } });
    DBHelper::addDishSpecItem({ { "group_id", group }, { "spec_name", "不辣" }, { "sort_order", 1 } });
    QCOMPARE(DBHelper::getDishSpecItems(group).first().value("spec_name").toString(), QString("不辣"));

    // SQLite checks foreign keys only on connections where this is switched on, so these lines
    // also show that it is.
    QVERIFY(thrownBy([] { DBHelper::delDish(1); }).contains("FOREIGN KEY"));
    QVERIFY(thrownBy([] { DBHelper::delDish(2); }).contains("FOREIGN KEY"));
    QVERIFY(thrownBy([&] { DBHelper::deleteDishSpecGroup(group); }).contains("FOREIGN KEY"));
    QCOMPARE(DBHelper::getDishes().size(), 15);

    QCOMPARE(DBHelper::deleteDishSpecItem(item), 1);
    // Ids run on within the table, so the second item is the next number.
    QCOMPARE(DBHelper::deleteDishSpecItem(item + 1), 1);
    QCOMPARE(DBHelper::deleteDishSpecGroup(group), 1);
    // Works now that the items and the group of dish 2 are gone.
    QCOMPARE(DBHelper::delDish(2), 1);

    // Deleting an area leaves the tables that named it alone.
    DBHelper::updateTableFull(3, { { "area_id", 4 } });
    QCOMPARE(DBHelper::deleteTableArea(4), 1);
    // The area's id stays in the table's row although the area no longer exists, so anyone
    // matching tables to areas has to expect ids without a match.
    QCOMPARE(DBHelper::getTables()[2].value("area_id"), QVariant(qint64(4)));
}

// The balance column has three states: a number, a stored NULL, and invalid for no member at all.
void TstDbRecords::recharge_data()
{
    QTest::addColumn<QVariant>("balance"); // stored before; invalid = no member
    QTest::addColumn<QList<double>>("amounts");
    QTest::addColumn<qint64>("answer");
    QTest::addColumn<double>("after");
    QTest::addColumn<QString>("error");

    QTest::newRow("one") << QVariant(100.0) << QList<double> { 50 } << qint64(1) << 150.0 << "";
    // Each call adds to what is stored at that moment: 100 + 50 + 50 = 200.
    QTest::newRow("two in a row lose nothing")
        << QVariant(100.0) << QList<double> { 50, 50 } << qint64(1) << 200.0 << "";
    // A negative amount is not refused and lowers the balance: 100 - 30.5 = 69.5.
    QTest::newRow("negative applied unchanged")
        << QVariant(100.0) << QList<double> { -30.5 } << qint64(1) << 69.5 << "";
    // In SQL NULL + 50 is NULL, so a missing balance has to be counted as 0 first.
    QTest::newRow("null balance topped up")
        << QVariant::fromValue(nullptr) << QList<double> { 50 } << qint64(1) << 50.0 << "";
    QTest::newRow("missing member") << QVariant() << QList<double> { 50 } << qint64(0) << 0.0 << "";
    // The answer column has no effect in refused rows, since the call throws before it returns;
    // only the unchanged balance matters.
    QTest::newRow("nan refused") << QVariant(100.0) << QList<double> { std::nan("") } << qint64(0) << 100.0
                                 << "充值金额无效";
    QTest::newRow("infinity refused")
        << QVariant(100.0) << QList<double> { std::numeric_limits<double>::infinity() } << qint64(0) << 100.0
        << "充值金额无效";
}

void TstDbRecords::recharge()
{
    QFETCH(QVariant, balance);
    QFETCH(QList<double>, amounts);
    QFETCH(qint64, answer);
    QFETCH(double, after);
    QFETCH(QString, error);

    // Stays in use only when no member is added, and then names a row that does not exist.
    qint64 id = 77;
    if (balance.isValid())
        id = DBHelper::addMember(Record { { "name", "会员" }, { "balance", balance } });
    for (double amount : amounts) {
        qint64 got = -1;
        const QString thrown = thrownBy([&] { got = DBHelper::recharge(id, amount); });
        QCOMPARE(thrown, error);
        if (error.isEmpty())
            QCOMPARE(got, answer);
    }
    if (balance.isValid()) {
        const Record m = DBHelper::queryOne("SELECT balance, points FROM members WHERE id = ?", { id });
        QCOMPARE(m.value("balance").toDouble(), after);
        // Topping up earns no points; paying does.
        QCOMPARE(m.value("points").toLongLong(), 0);
    } else {
        // An unknown id must not create a member.
        QCOMPARE(DbFixture::count("SELECT COUNT(*) FROM members"), 0);
    }
}

// 45 rows at 20 a page, highest id first: page 2 starts at 45 - 20 = 25, and page 3 starts at 5
// and holds the last 5. Pages below 1 show the rows of page 1.
void TstDbRecords::paginated_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<qint64>("firstId");
    QTest::addColumn<int>("rows");

    QTest::newRow("page 1") << 1 << qint64(45) << 20;
    QTest::newRow("page 2") << 2 << qint64(25) << 20;
    QTest::newRow("page 3") << 3 << qint64(5) << 5;
    // With no rows expected, the first id is not looked at.
    QTest::newRow("past the end") << 4 << qint64(0) << 0;
    QTest::newRow("page 0") << 0 << qint64(45) << 20;
    QTest::newRow("negative page") << -3 << qint64(45) << 20;
}

void TstDbRecords::paginated()
{
    QFETCH(int, page);
    QFETCH(qint64, firstId);
    QFETCH(int, rows);

    {
        // One transaction for all 90 rows; without it SQLite would commit each insert by itself.
        DBHelper::Transaction tx;
        for (int i = 1; i <= 45; ++i) {
            DBHelper::addMember(Record { { "name", QString("会员%1").arg(i) } });
            // The minute is padded to two digits, so the times sort correctly as text: 10:09 comes
            // before 10:10. The table id equals the counter, which lets the calls share the
            // expected first id with the members.
            DBHelper::createCallRecord({ { "table_id", i },
                { "created_at", QString("2026-12-14T10:%1:00.000").arg(i, 2, 10, QChar('0')) } });
        }
        tx.commit();
    }
    const PagedResult members = DBHelper::getMembersPaginated(page);
    // Counts the whole table, even when the page asked for lies past the end.
    QCOMPARE(members.total, 45);
    // The page comes back as it was asked for, so 0 and -3 are repeated although the rows are
    // those of page 1.
    QCOMPARE(members.page, page);
    QCOMPARE(members.pageSize, 20);
    QCOMPARE(members.list.size(), rows);
    // first() and last() need a list that is not empty.
    if (rows) {
        QCOMPARE(members.list.first().value("id").toLongLong(), firstId);
        // The ids have no gaps, so page 1 runs from 45 down to 45 - 20 + 1 = 26.
        QCOMPARE(members.list.last().value("id").toLongLong(), firstId - rows + 1);
    }

    // Calls are paged by created_at, newest first, at the size asked for.
    const PagedResult calls = DBHelper::getCallRecordsPaginated(page, 20);
    QCOMPARE(calls.total, 45);
    QCOMPARE(calls.page, page);
    QCOMPARE(calls.list.size(), rows);
    if (rows)
        QCOMPARE(calls.list.first().value("table_id").toLongLong(), firstId);

    const QVariantMap asMap = members.toMap();
    QCOMPARE(asMap.value("total").toLongLong(), 45);
    QCOMPARE(asMap.value("list").toList().size(), rows);
    // The list survives the way into a plain map and back without changes.
    QCOMPARE(PagedResult::fromMap(asMap).list, members.list);
}

void TstDbRecords::logsAndAttendance()
{
    QVERIFY(DBHelper::addLog(1, "管理员", "结账", "订单1") > 0);
    QVERIFY(DBHelper::addLog(std::nullopt, QString(), "下单", "订单2") > 0);
    QVERIFY(DBHelper::addLog(2, "收银员", "结账", "订单3") > 0);

    // A null or empty action means no filter; the second argument limits the number of rows.
    QCOMPARE(DBHelper::getLogs(QString(), 200).size(), 3);
    QCOMPARE(DBHelper::getLogs("", 2).size(), 2);
    const RecordList paid = DBHelper::getLogs("结账", 200);
    QCOMPARE(paid.size(), 2);
    // The clock is fixed, so the logs share one time and created_at alone cannot put the latest
    // entry first.
    QCOMPARE(paid[0].value("detail").toString(), QString("订单3"));
    const Record anonymous = DBHelper::getLogs("下单", 200).first();
    // A missing employee is stored as 0 with an empty name, not as NULL.
    QCOMPARE(anonymous.value("employee_id"), QVariant(qint64(0)));
    QCOMPARE(anonymous.value("employee_name"), QVariant(QString("")));
    QCOMPARE(anonymous.value("created_at").toString(), QString("2026-12-14T18:30:05.123"));

    DBHelper::addAttendance(1, "管理员", "上班");
    DBHelper::addAttendance(2, "收银员", "上班");
    DBHelper::addAttendance(1, "管理员", "下班");
    // Just the entries of employee 1, latest first.
    const RecordList mine = DBHelper::getAttendance(1, 100);
    QCOMPARE(mine.size(), 2);
    QCOMPARE(mine[0].value("action").toString(), QString("下班"));
    // Without an employee the entries of all are read: three exist, and the limit leaves two.
    QCOMPARE(DBHelper::getAttendance(std::nullopt, 2).size(), 2);
}

// Shows which calls hide a database that cannot be opened and which raise, so a caller knows where
// an empty answer may mean a failure.
void TstDbRecords::failuresOfABrokenFile()
{
    // A station whose data folder cannot be made: the file cannot be opened at all.
    DBHelper::closeDb();
    QTemporaryDir broken;
    // A plain file takes the name of the data folder, so the folder cannot be created.
    QFile blocker(broken.filePath("data"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppPaths::setRoot(broken.path());

    // Writing a log entry does not raise here; it answers 0 where a stored entry gives an id above
    // 0.
    QCOMPARE(DBHelper::addLog(1, "管理员", "结账", "x"), 0);
    QVERIFY(DBHelper::getDishes().isEmpty());
    QVERIFY(DBHelper::getDishById(1).isEmpty());
    QVERIFY(DBHelper::getActiveMerge(1).isEmpty());
    // The page number survives the failure, while the list is empty and the total is 0.
    const PagedResult page = DBHelper::getMembersPaginated(2);
    QVERIFY(page.list.isEmpty());
    QCOMPARE(page.total, 0);
    QCOMPARE(page.page, 2);
    // Unlike the readers above, logs and attendance raise, so their empty lists do mean that
    // nothing was found.
    QVERIFY(!thrownBy([] { DBHelper::getLogs("", 10); }).isEmpty());
    QVERIFY(!thrownBy([] { DBHelper::getAttendance(std::nullopt, 10); }).isEmpty());
    // A failed write of data has to raise, or the caller would take the dish as saved.
    QVERIFY(!thrownBy([] { DBHelper::addDish({ { "name", "x" } }); }).isEmpty());
}

// A file's own column may carry a double quote in its name: written as that one name.
void TstDbRecords::columnNamedWithAQuote()
{
    // Inside a quoted SQL name a double quote is written twice, so this adds a column called: say
    // "hi".
    DBHelper::exec(QStringLiteral("ALTER TABLE members ADD COLUMN \"say \"\"hi\"\"\" TEXT"));
    DBHelper::closeDb(); // the columns are read again
    // The key is the plain name; doubling the quotes is left to insert() and update().
    const QString column = QStringLiteral("say \"hi\"");
    const qint64 id = DBHelper::insert(QStringLiteral("members"), { { "name", "引号" }, { column, "一" } });
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT \"say \"\"hi\"\"\" FROM members WHERE id = ?"), { id })
                 .toString(),
        QStringLiteral("一"));
    // update() builds its SET part separately from insert(), so the same name is tried there as
    // well; the id is bound to the condition.
    QCOMPARE(
        DBHelper::update(QStringLiteral("members"), { { column, "二" } }, QStringLiteral("id = ?"), { id }),
        1LL);
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT \"say \"\"hi\"\"\" FROM members WHERE id = ?"), { id })
                 .toString(),
        QStringLiteral("二"));
}

// Needs no display, as only a QCoreApplication is created.
QTEST_GUILESS_MAIN(TstDbRecords)
#include "tst_db_records.moc"
