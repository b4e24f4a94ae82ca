// A new database file: folders, pragmas, the 22 tables, the 19 indexes, foreign keys, the
// seed rows, the password digest, and how the open behaves on existing, newer, damaged and
// unreachable files.
#include "core/data/db_helper.h"
#include "core/data/db_id_counters.h"
#include "core/data/password_hash.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Runs statements on the station's file through a connection of its own, as another
// program (or an older version of this one) would.
void rawExec(const QString& path, const QStringList& statements)
{
    // A connection name of its own keeps this handle apart from the one DBHelper holds, which is
    // registered under DBHelper::kConnectionName.
    const QString name = QStringLiteral("raw_fixture");
    {
        // The handle and the query live in an inner block so that both are destroyed before
        // removeDatabase runs below. Qt warns that a connection is still in use, and leaves its
        // queries broken, when a QSqlDatabase copy outlives the removal.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        raw.setDatabaseName(path);
        QVERIFY2(raw.open(), qPrintable(raw.lastError().text()));
        QSqlQuery q(raw);
        for (const QString& s : statements)
            QVERIFY2(q.exec(s), qPrintable(s + QStringLiteral(": ") + q.lastError().text()));
        // Finishing the query releases its statement, so that no open cursor keeps the file locked
        // when the connection closes.
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QString columnSpec(const Record& c)
{
    QString s = c.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
        + c.value(QStringLiteral("type")).toString();
    if (c.value(QStringLiteral("pk")).toInt())
        s += QStringLiteral(" PK");
    // SQLite reports notnull only where NOT NULL is written in the declaration, so an INTEGER
    // PRIMARY KEY without it shows PK and no NN.
    if (c.value(QStringLiteral("notnull")).toInt())
        s += QStringLiteral(" NN");
    const QVariant def = c.value(QStringLiteral("dflt_value"));
    if (!def.isNull())
        s += QStringLiteral(" =") + def.toString();
    return s;
}

QString fileDump()
{
    QStringList lines;
    for (const Record& t :
        DBHelper::query(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name "
                                       "NOT LIKE 'sqlite_%' ORDER BY name"))) {
        lines << t.value(QStringLiteral("sql")).toString();
        // The table name is put into the text because SQL cannot bind an identifier as a
        // parameter. It comes from sqlite_master, so it names a table that exists.
        for (const Record& r : DBHelper::query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid")
                                                   .arg(t.value(QStringLiteral("name")).toString())))
            lines << QVariant(r).toJsonDocument().toJson(QJsonDocument::Compact);
    }
    // Indexes follow the tables, sorted by name, so that an index added, dropped or redefined also
    // changes the dump.
    for (const Record& i :
        DBHelper::query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' ORDER BY name")))
        lines << i.value(QStringLiteral("sql")).toString();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Each test gets an empty folder of its own and a fixed clock. Some tests call DBHelper::init
// themselves, others just run a query and rely on the first use opening, and so creating, the
// file. Fixtures that have to exist before the open (config files, foreign databases, a blocked
// folder) are put in place first, and changes made from outside to a finished file come after
// closeDb.
class TstDbSchema : public QObject
{
    Q_OBJECT

private:
    // Owned by this class: made in init, deleted in cleanup. Deleting it removes the folder from
    // disk with the database inside.
    QTemporaryDir* m_dir = nullptr;

private slots:
    // Qt Test calls this before each test function, and for data-driven tests before each row, so
    // no row sees the file of the one before.
    void init()
    {
        // DBHelper's connection is shared by the whole process, so it is closed before the root
        // moves. A handle left open would go on serving the previous folder's file.
        DBHelper::closeDb();
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        AppPaths::setRoot(m_dir->path());
        Prefs::setStorePath(m_dir->filePath(QStringLiteral("prefs.ini")));
        // The seeding stamps its rows with this clock. The 250 milliseconds are there so that
        // seedRows can see that the fraction is stored too, as 12:30:15.250.
        Clock::setNow(QDateTime(QDate(2026, 3, 5), QTime(12, 30, 15, 250)));
    }

    void cleanup()
    {
        // The file has to be closed before its folder is deleted, since Windows refuses to remove
        // a file that is still open.
        DBHelper::closeDb();
        Clock::reset();
        AppPaths::reset();
        delete m_dir;
        m_dir = nullptr;
    }

    void firstOpenCreatesFoldersAndFile()
    {
        // Confirms that the data folder is absent at first, so that the checks below prove that
        // the open itself made it.
        QVERIFY(!QDir(m_dir->filePath(QStringLiteral("data"))).exists());
        DBHelper::init();
        QVERIFY(QDir(m_dir->filePath(QStringLiteral("backups"))).exists());
        QCOMPARE(DBHelper::dbPath(), m_dir->filePath(QStringLiteral("data/orvanta.db")));
        QVERIFY(QFile::exists(DBHelper::dbPath()));
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA user_version")).toInt(), DBHelper::kSchemaVersion);
        // WAL mode is stored in the file, but foreign_keys belongs to the connection and is
        // normally off in SQLite, so it has to be switched on at each open.
        // reopenLeavesFileUnchanged checks it again for that reason.
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
        // Work on the event loop waits only briefly for another program's lock.
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA busy_timeout")).toInt(), DBHelper::kBusyTimeoutMs);

        QStringList tables;
        // The rowid of sqlite_master follows the order of creation in a new file, so the list
        // below fixes the order of the tables as well as their names. The filter leaves out
        // sqlite_sequence, which SQLite adds by itself for AUTOINCREMENT.
        for (const Record& r :
            DBHelper::query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                           "LIKE 'sqlite_%' ORDER BY rowid")))
            tables << r.value(QStringLiteral("name")).toString();
        const QStringList expected = {
            "dishes",
            "tables_info",
            "table_areas",
            "table_merges",
            "orders",
            "order_items",
            "members",
            "inventory",
            "call_records",
            "employees",
            "dish_specs",
            "dish_spec_groups",
            "dish_spec_items",
            "inventory_logs",
            "shift_records",
            "cash_records",
            "dish_ingredients",
            "dish_reviews",
            "dish_sets",
            "order_seq",
            "operation_logs",
            "attendance",
        };
        QCOMPARE(tables, expected);
    }

    // One row per table, with the columns in the order of their declaration and in the notation of
    // columnSpec. A column added, moved, retyped or given another default in the schema has to be
    // changed here in the same way.
    void tableColumns_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        // The key column shared by the tables below, apart from order_seq, whose key is called
        // seq.
        const QString id = QStringLiteral("id INTEGER PK");
        // Text defaults include their SQL quotes: DEFAULT '份' is expected as ='份', while the
        // number in cost stays a bare =0.
        QTest::newRow("dishes") << "dishes"
                                << QStringList { id, "name TEXT", "category TEXT", "price REAL",
                                       "cost REAL =0", "is_available INTEGER =1", "image_path TEXT",
                                       "description TEXT", "spicy_level INTEGER =0", "unit TEXT ='份'",
                                       "kitchen_station TEXT ='热菜间'", "skip_kitchen INTEGER =0",
                                       "is_sold_out INTEGER =0", "is_must_order INTEGER =0" };
        QTest::newRow("tables_info") << "tables_info"
                                     << QStringList { id, "name TEXT", "capacity INTEGER", "area TEXT",
                                            "status TEXT ='空闲'", "area_id INTEGER",
                                            "table_type TEXT ='round'", "is_private INTEGER =0",
                                            "min_charge REAL =0", "sort_order INTEGER =0",
                                            "is_locked INTEGER =0", "charge_type TEXT ='per_person'" };
        QTest::newRow("table_areas") << "table_areas"
                                     << QStringList { id, "name TEXT NN", "sort_order INTEGER =0",
                                            "is_private INTEGER =0" };
        // CURRENT_TIMESTAMP is listed as the keyword itself, because SQLite evaluates it at each
        // insert and not when the table is made. Columns listed as a plain created_at TEXT have no
        // default and stay NULL unless the writer fills them.
        QTest::newRow("table_merges")
            << "table_merges"
            << QStringList { id, "main_table_id INTEGER NN", "merged_table_ids TEXT NN", "reason TEXT",
                   "operator_name TEXT", "created_at TEXT =CURRENT_TIMESTAMP", "released_at TEXT",
                   "status TEXT ='active'" };
        // Position counts here too: version, paid_at, member_id and kitchen_stamp are expected
        // after created_at, at the end of the table.
        QTest::newRow("orders") << "orders"
                                << QStringList { id, "order_no TEXT", "table_id INTEGER", "table_name TEXT",
                                       "total_amount REAL", "final_amount REAL", "payment_method TEXT",
                                       "payment_status TEXT ='未支付'", "order_status TEXT ='进行中'",
                                       "kitchen_status TEXT ='待制作'", "order_type TEXT ='堂食'",
                                       "discount_type TEXT ='none'", "discount_value REAL =0",
                                       "discount_amount REAL =0", "rounding_amount REAL =0",
                                       "operator_id INTEGER", "operator_name TEXT", "created_at TEXT",
                                       "version INTEGER =0", "paid_at TEXT", "member_id INTEGER",
                                       "kitchen_stamp INTEGER =0" };
        QTest::newRow("order_items") << "order_items"
                                     << QStringList { id, "order_id INTEGER", "dish_id INTEGER",
                                            "dish_name TEXT", "price REAL", "quantity INTEGER",
                                            "subtotal REAL", "remark TEXT", "spec_name TEXT",
                                            "status TEXT ='待制作'", "kitchen_station TEXT ='热菜间'",
                                            "skip_kitchen INTEGER =0", "is_urgent INTEGER =0",
                                            "cancel_reason TEXT", "updated_at TEXT", "created_at TEXT" };
        QTest::newRow("members") << "members"
                                 << QStringList { id, "name TEXT", "phone TEXT", "balance REAL =0",
                                        "points INTEGER =0", "level TEXT ='普通会员'", "created_at TEXT" };
        QTest::newRow("inventory") << "inventory"
                                   << QStringList { id, "name TEXT", "category TEXT", "unit TEXT",
                                          "quantity REAL =0", "min_quantity REAL =0" };
        QTest::newRow("call_records")
            << "call_records"
            << QStringList { id, "table_id INTEGER", "table_name TEXT", "call_type TEXT ='呼叫服务员'",
                   "status TEXT ='待处理'", "created_at TEXT" };
        QTest::newRow("employees") << "employees"
                                   << QStringList { id, "name TEXT", "role TEXT", "phone TEXT",
                                          "password TEXT", "status TEXT ='active'", "created_at TEXT" };
        QTest::newRow("dish_specs") << "dish_specs"
                                    << QStringList { id, "dish_id INTEGER NN", "spec_name TEXT NN",
                                           "price_adjust REAL =0", "is_default INTEGER =0" };
        QTest::newRow("dish_spec_groups") << "dish_spec_groups"
                                          << QStringList { id, "dish_id INTEGER NN", "group_name TEXT NN",
                                                 "is_required INTEGER =0", "sort_order INTEGER =0" };
        QTest::newRow("dish_spec_items")
            << "dish_spec_items"
            << QStringList { id, "group_id INTEGER NN", "spec_name TEXT NN", "price_adjust REAL =0",
                   "is_default INTEGER =0", "sort_order INTEGER =0" };
        QTest::newRow("inventory_logs")
            << "inventory_logs"
            << QStringList { id, "inventory_id INTEGER NN", "type TEXT NN", "quantity REAL NN", "remark TEXT",
                   "operator TEXT", "created_at TEXT =CURRENT_TIMESTAMP" };
        QTest::newRow("shift_records")
            << "shift_records"
            << QStringList { id, "employee_id INTEGER NN", "employee_name TEXT NN", "start_time TEXT NN",
                   "end_time TEXT", "total_orders INTEGER =0", "total_amount REAL =0", "cash_amount REAL =0",
                   "wechat_amount REAL =0", "alipay_amount REAL =0", "member_amount REAL =0",
                   "next_employee_id INTEGER", "next_employee_name TEXT", "actual_cash REAL",
                   "difference REAL", "remark TEXT", "created_at TEXT =CURRENT_TIMESTAMP",
                   "status TEXT ='active'" };
        QTest::newRow("cash_records")
            << "cash_records"
            << QStringList { id, "type TEXT NN", "amount REAL NN", "category TEXT",
                   "related_order_id INTEGER", "payment_method TEXT", "operator_id INTEGER",
                   "operator_name TEXT", "remark TEXT", "created_at TEXT =CURRENT_TIMESTAMP" };
        QTest::newRow("dish_ingredients")
            << "dish_ingredients"
            << QStringList { id, "dish_id INTEGER NN", "ingredient_name TEXT NN", "quantity REAL NN",
                   "unit TEXT NN" };
        QTest::newRow("dish_reviews")
            << "dish_reviews"
            << QStringList { id, "dish_id INTEGER NN", "order_id INTEGER", "rating INTEGER NN",
                   "comment TEXT", "created_at TEXT =CURRENT_TIMESTAMP" };
        QTest::newRow("dish_sets") << "dish_sets"
                                   << QStringList { id, "name TEXT NN", "price REAL NN", "items_json TEXT NN",
                                          "is_active INTEGER =1" };
        QTest::newRow("order_seq") << "order_seq" << QStringList { "seq INTEGER PK", "created_at TEXT" };
        QTest::newRow("operation_logs") << "operation_logs"
                                        << QStringList { id, "employee_id INTEGER", "employee_name TEXT",
                                               "action TEXT", "detail TEXT", "created_at TEXT" };
        QTest::newRow("attendance") << "attendance"
                                    << QStringList { id, "employee_id INTEGER", "employee_name TEXT",
                                           "action TEXT", "created_at TEXT" };
    }

    // Reads the columns of one table back from a new file. There is no call to DBHelper::init, so
    // the first query is what opens and creates the database.
    void tableColumns()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QStringList actual;
        for (const Record& c : DBHelper::query(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            actual << columnSpec(c);
        QCOMPARE(actual, columns);
        // Every id is AUTOINCREMENT, so ids are never handed out twice.
        const QString sql
            = DBHelper::scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), { table })
                  .toString();
        QVERIFY2(sql.contains(QStringLiteral("PRIMARY KEY AUTOINCREMENT")), qPrintable(sql));
    }

    void indexesOfNewFile()
    {
        QStringList actual;
        for (const Record& r : DBHelper::query(
                 QStringLiteral("SELECT m.name AS ix, m.tbl_name AS tbl, i.name AS col FROM sqlite_master m, "
                                "pragma_index_info(m.name) i "
                                "WHERE m.type = 'index' AND m.name LIKE 'idx_%' ORDER BY m.rowid")))
            actual << QStringLiteral("%1 %2(%3)")
                          .arg(
                              r.value("ix").toString(), r.value("tbl").toString(), r.value("col").toString());
        QStringList expected = {
            "idx_orders_created_at orders(created_at)",
            "idx_orders_status orders(order_status)",
            "idx_orders_table orders(table_id)",
            "idx_orders_payment orders(payment_status)",
            "idx_orders_kitchen orders(kitchen_status)",
            "idx_order_items_order_id order_items(order_id)",
            "idx_order_items_dish_name order_items(dish_name)",
            "idx_dishes_category dishes(category)",
            "idx_dishes_available dishes(is_available)",
            "idx_tables_status tables_info(status)",
            "idx_tables_area tables_info(area_id)",
            "idx_call_records_status call_records(status)",
            "idx_inventory_logs_inv inventory_logs(inventory_id)",
            "idx_shift_records_date shift_records(start_time)",
            "idx_shift_records_employee shift_records(employee_id)",
            "idx_cash_records_type cash_records(type)",
            "idx_tables_area_id tables_info(area_id)",
            "idx_table_merges_status table_merges(status)",
            "idx_dish_specs_dish_id dish_specs(dish_id)",
            "idx_cash_records_created_at cash_records(created_at)",
            "idx_dish_spec_groups_dish_id dish_spec_groups(dish_id)",
            "idx_dish_spec_items_group_id dish_spec_items(group_id)",
        };
        // Then the indexes made for the references that no index above leads with.
        for (const DbIdCounters::Reference& r : DbIdCounters::references()) {
            // A reference without an index name gets no line of its own. The others are appended
            // in the order of references(), so creation has to run through that list in the same
            // order.
            if (r.index)
                expected << QStringLiteral("%1 %2(%3)")
                                .arg(QLatin1String(r.index), QLatin1String(r.table), QLatin1String(r.column));
        }
        QCOMPARE(actual, expected);
        // Counts the indexes whatever their names, so one that does not start with idx and is
        // missed by the query above still shows up here. The list above has 22 fixed entries,
        // which leaves 13 for the references. Adding an index means changing this number as well.
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                                                 "AND name NOT LIKE 'sqlite_autoindex%'"))
                     .toInt(),
            35);
    }

    // Covers what the schema enforces or fills in by itself: references, column defaults, ids
    // after a delete, and unknown column names.
    void foreignKeysAndDefaults()
    {
        // Declared foreign keys: exactly the three spec tables, with no delete action.
        QStringList fks;
        // Joins each table with its foreign key list; a table that declares none adds no line. The
        // names from, table and to are SQL keywords and need the quotes to be read as columns.
        for (const Record& r :
            DBHelper::query(QStringLiteral("SELECT m.name AS tbl, f.\"from\" AS col, f.\"table\" AS ref, "
                                           "f.\"to\" AS refcol, f.on_delete AS del "
                                           "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE "
                                           "m.type = 'table' ORDER BY m.rowid")))
            fks << QStringLiteral("%1.%2->%3.%4 %5")
                       .arg(r.value("tbl").toString(), r.value("col").toString(), r.value("ref").toString(),
                           r.value("refcol").toString(), r.value("del").toString());
        // The extra parentheses around the list are needed because the preprocessor does not treat
        // braces as grouping and would split the macro's arguments at the commas.
        QCOMPARE(fks,
            (QStringList { "dish_specs.dish_id->dishes.id NO ACTION",
                "dish_spec_groups.dish_id->dishes.id NO ACTION",
                "dish_spec_items.group_id->dish_spec_groups.id NO ACTION" }));

        // Builds one child row for each of the three references: a spec on dish 1, a group on dish
        // 2, and an item in that group. Two different dishes are used so that each refused delete
        // below has a single cause.
        DBHelper::insert(QStringLiteral("dish_specs"), { { "dish_id", 1 }, { "spec_name", "大份" } });
        const qint64 group = DBHelper::insert(
            QStringLiteral("dish_spec_groups"), { { "dish_id", 2 }, { "group_name", "辣度" } });
        DBHelper::insert(
            QStringLiteral("dish_spec_items"), { { "group_id", group }, { "spec_name", "微辣" } });
        // Dish 1 is held by its row in dish_specs alone, dish 2 by its row in dish_spec_groups,
        // and the group by its item. NO ACTION makes SQLite refuse the delete where a cascade
        // would take the children along.
        QVERIFY_THROWS_EXCEPTION(
            AppError, DBHelper::remove(QStringLiteral("dishes"), QStringLiteral("id = 1")));
        QVERIFY_THROWS_EXCEPTION(
            AppError, DBHelper::remove(QStringLiteral("dishes"), QStringLiteral("id = 2")));
        QVERIFY_THROWS_EXCEPTION(AppError,
            DBHelper::remove(QStringLiteral("dish_spec_groups"), QStringLiteral("id = ?"), { group }));
        // The opposite direction: there is no dish 999, so a child row pointing at it is refused
        // as well.
        QVERIFY_THROWS_EXCEPTION(AppError,
            DBHelper::insert(QStringLiteral("dish_specs"), { { "dish_id", 999 }, { "spec_name", "x" } }));
        // The seeded 15 dishes are still there, so the refused deletes removed nothing.
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dishes")).toInt(), 15);

        // Defaults that readers rely on when a writer leaves a column out.
        const qint64 line
            = DBHelper::insert(QStringLiteral("order_items"), { { "order_id", 1 }, { "dish_name", "米饭" } });
        // The new line names order 1 although orders is still empty. That is accepted because
        // order_items declares no foreign key.
        const Record item
            = DBHelper::queryOne(QStringLiteral("SELECT * FROM order_items WHERE id = ?"), { line });
        QCOMPARE(item.value("status").toString(), QStringLiteral("待制作"));
        QCOMPARE(item.value("is_urgent").toLongLong(), 0);
        // Only the order number is given, so the states, version and kitchen_stamp read back below
        // come from the column defaults.
        const qint64 order = DBHelper::insert(QStringLiteral("orders"), { { "order_no", "X1" } });
        const Record o = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { order });
        QCOMPARE(o.value("payment_status").toString(), QStringLiteral("未支付"));
        QCOMPARE(o.value("order_status").toString(), QStringLiteral("进行中"));
        QCOMPARE(o.value("kitchen_status").toString(), QStringLiteral("待制作"));
        QCOMPARE(o.value("version").toLongLong(), 0);
        QCOMPARE(o.value("kitchen_stamp").toLongLong(), 0);
        // The three values given are the NOT NULL columns without a default; created_at is left
        // out so that SQLite fills it.
        const qint64 log = DBHelper::insert(QStringLiteral("inventory_logs"),
            { { "inventory_id", 1 }, { "type", "入库" }, { "quantity", 2.5 } });
        const QString stamp
            = DBHelper::scalar(QStringLiteral("SELECT created_at FROM inventory_logs WHERE id = ?"), { log })
                  .toString();
        // CURRENT_TIMESTAMP comes from SQLite's own clock in UTC, not from Clock, so just its form
        // can be checked: a blank between date and time and no fraction. The seeded rows, stamped
        // through Clock, have a T and milliseconds instead.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                     .match(stamp)
                     .hasMatch(),
            qPrintable(stamp));

        // Ids are not reused after a delete.
        const qint64 a = DBHelper::insert(QStringLiteral("members"), { { "name", "甲" } });
        // The table held just this one row, so it is empty again after the delete. Without
        // AUTOINCREMENT the next id would start over at 1; with it, the member after id 1 gets id
        // 2.
        DBHelper::remove(QStringLiteral("members"), QStringLiteral("id = ?"), { a });
        QCOMPARE(DBHelper::insert(QStringLiteral("members"), { { "name", "乙" } }), a + 1);

        // A key that is no column fails the whole write.
        QVERIFY_THROWS_EXCEPTION(
            AppError, DBHelper::update(QStringLiteral("inventory"), { { "is_deleted", 1 } }, QString()));
    }

    // Checks the starting content of a new file table by table. Each row is folded into one
    // string, so a failure shows the whole row, and columns that have the same value throughout
    // are checked separately.
    void seedRows()
    {
        // This query is the first use of the database in this test and so also creates and seeds
        // the file.
        const RecordList dishes = DBHelper::query(QStringLiteral("SELECT * FROM dishes ORDER BY id"));
        QCOMPARE(dishes.size(), 15);
        QStringList rows;
        for (const Record& d : dishes)
            rows << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                        .arg(d.value("id").toString(), d.value("name").toString(),
                            d.value("category").toString(),
                            QString::number(d.value("price").toDouble(), 'f', 1), d.value("unit").toString(),
                            d.value("kitchen_station").toString(), d.value("skip_kitchen").toString(),
                            d.value("is_must_order").toString());
        // The last two digits are skip_kitchen and is_must_order. Row 9 ends in "1 0": rice skips
        // the kitchen but is not compulsory. Row 15, the tea charge, is the one dish with both
        // set.
        const QStringList expected = {
            "1 宫保鸡丁 热菜 38.0 份 热菜间 0 0",
            "2 鱼香肉丝 热菜 36.0 份 热菜间 0 0",
            "3 麻婆豆腐 热菜 28.0 份 热菜间 0 0",
            "4 红烧肉 热菜 48.0 份 热菜间 0 0",
            "5 清炒时蔬 热菜 22.0 份 热菜间 0 0",
            "6 凉拌黄瓜 凉菜 16.0 份 凉菜间 1 0",
            "7 皮蛋豆腐 凉菜 18.0 份 凉菜间 1 0",
            "8 紫菜蛋花汤 汤类 15.0 碗 热菜间 0 0",
            "9 米饭 主食 3.0 碗 面点间 1 0",
            "10 面条 主食 12.0 碗 面点间 0 0",
            "11 可乐 饮品 5.0 杯 酒水间 1 0",
            "12 雪碧 饮品 5.0 杯 酒水间 1 0",
            "13 啤酒 饮品 10.0 瓶 酒水间 1 0",
            "14 水饺 小吃 22.0 份 面点间 0 0",
            "15 茶位费 其他 2.0 位 酒水间 1 1",
        };
        QCOMPARE(rows, expected);
        for (const Record& d : dishes) {
            QCOMPARE(d.value("is_available").toLongLong(), 1);
            QCOMPARE(d.value("cost").toDouble(), 0.0);
            QCOMPARE(d.value("is_sold_out").toLongLong(), 0);
            QCOMPARE(d.value("spicy_level").toLongLong(), 0);
            // The picture path has to be NULL and not an empty string; toString() would make the
            // two look the same.
            QVERIFY(d.value("image_path").isNull());
        }

        rows.clear();
        for (const Record& t : DBHelper::query(QStringLiteral("SELECT * FROM tables_info ORDER BY id"))) {
            rows << QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(t.value("id").toString(), t.value("name").toString(),
                            t.value("capacity").toString(), t.value("area").toString(),
                            t.value("status").toString());
            // The area is given as text alone, with no link to a row of table_areas. The join
            // further down counts the same fact from the other side and has to give 0.
            QVERIFY(t.value("area_id").isNull());
            QCOMPARE(t.value("table_type").toString(), QStringLiteral("round"));
            QCOMPARE(t.value("is_locked").toLongLong(), 0);
            QCOMPARE(t.value("min_charge").toDouble(), 0.0);
        }
        // Tables 1 to 6 seat 4 in the hall and tables 7 to 10 seat 6 in private rooms, all of them
        // free.
        QCOMPARE(rows,
            (QStringList { "1 1号桌 4 大厅 空闲", "2 2号桌 4 大厅 空闲", "3 3号桌 4 大厅 空闲",
                "4 4号桌 4 大厅 空闲", "5 5号桌 4 大厅 空闲", "6 6号桌 4 大厅 空闲", "7 7号桌 6 包间 空闲",
                "8 8号桌 6 包间 空闲", "9 9号桌 6 包间 空闲", "10 10号桌 6 包间 空闲" }));
        // Grouped by area id, the seeded tables fall under no area.
        QCOMPARE(
            DBHelper::scalar(
                QStringLiteral("SELECT COUNT(*) FROM tables_info t JOIN table_areas a ON a.id = t.area_id"))
                .toInt(),
            0);

        rows.clear();
        // Each account its own salted hash of its initial password, shown here as "<password>".
        QStringList stored;
        // The salt makes the stored hashes differ from run to run, so they cannot be compared with
        // fixed text. Each one is verified against the known initial passwords and replaced by the
        // match in angle brackets.
        for (const Record& e : DBHelper::query(QStringLiteral("SELECT * FROM employees ORDER BY id"))) {
            const QString hash = e.value("password").toString();
            stored << hash;
            QString shown = hash;
            // The prefix is tested first, so a password stored as plain text or in another format
            // is not taken for a match. If neither password fits, the raw stored value stays in
            // the row and appears in the failure message.
            for (const QString& pw : { QStringLiteral("tulip907"), QStringLiteral("907318") })
                if (hash.startsWith(QStringLiteral("$argon2id$")) && PasswordHash::verify(pw, hash).matches)
                    shown = QLatin1Char('<') + pw + QLatin1Char('>');
            rows << QStringLiteral("%1 %2 %3 [%4] %5 %6 %7")
                        .arg(e.value("id").toString(), e.value("name").toString(), e.value("role").toString(),
                            e.value("phone").toString(), shown, e.value("status").toString(),
                            e.value("created_at").toString());
        }
        // The fixed clock from init() in ISO form with milliseconds, the same for the four
        // accounts.
        const QString at = QStringLiteral("2026-03-05T12:30:15.250");
        QCOMPARE(rows,
            (QStringList { "1 管理员 admin [] <tulip907> active " + at,
                "2 收银员 cashier [] <907318> active " + at, "3 服务员 waiter [] <907318> active " + at,
                "4 后厨 kitchen [] <907318> active " + at }));
        // Three accounts share the staff password, yet four different strings are expected. Equal
        // ones would mean that a salt, or a whole hash, had been used twice.
        QCOMPARE(QSet<QString>(stored.cbegin(), stored.cend()).size(), 4);
        // Inside the brackets above, a NULL phone and an empty one both print as [], so this count
        // settles that the seeded phones are empty strings.
        QCOMPARE(
            DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM employees WHERE phone IS NULL")).toInt(),
            0);

        rows.clear();
        for (const Record& a : DBHelper::query(QStringLiteral("SELECT * FROM table_areas ORDER BY id")))
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(a.value("id").toString(), a.value("name").toString(),
                            a.value("sort_order").toString(), a.value("is_private").toString());
        // The sort order starts at 0, one below the id, and just the last area is marked private.
        QCOMPARE(rows, (QStringList { "1 大厅A区 0 0", "2 大厅B区 1 0", "3 二楼 2 0", "4 包厢区 3 1" }));

        // Nothing else is seeded.
        for (const char* empty : { "table_merges", "orders", "order_items", "members", "inventory",
                 "call_records", "dish_specs", "dish_spec_groups", "dish_spec_items", "inventory_logs",
                 "shift_records", "cash_records", "dish_ingredients", "dish_reviews", "dish_sets",
                 "order_seq", "operation_logs", "attendance" })
            QVERIFY2(
                DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(empty))).toInt()
                    == 0,
                empty);
    }

    // Each row gives the raw bytes of the two config files and the passwords that should come out
    // of them. The marker for a missing file differs from blank content, so that both cases can be
    // told apart.
    void seedPasswordsFromConfig_data()
    {
        QTest::addColumn<QByteArray>("adminFile"); // "-" = no file
        QTest::addColumn<QByteArray>("staffFile");
        QTest::addColumn<QString>("admin");
        QTest::addColumn<QString>("staff");
        QTest::newRow("no files") << QByteArray("-") << QByteArray("-") << "tulip907"
                                  << "907318";
        // Blanks at both ends and either kind of line ending are removed, as an editor may leave
        // them behind: the staff file's text ends in a blank, a carriage return and a newline.
        QTest::newRow("both set, trimmed")
            << QByteArray("  Boss2026!\n") << QByteArray("staff88 \r\n") << "Boss2026!"
            << "staff88";
        // Content that is empty after trimming gives the built-in password, so an account never
        // starts with an empty one here.
        QTest::newRow("blank file counts as missing") << QByteArray(" \n") << QByteArray("-") << "tulip907"
                                                      << "907318";
        // The file is read as UTF-8. With just the staff file present, the admin account keeps its
        // default, which shows that the two files work independently.
        QTest::newRow("chinese text") << QByteArray("-") << QByteArray("口令123") << "tulip907"
                                      << "口令123";
    }

    void seedPasswordsFromConfig()
    {
        QFETCH(QByteArray, adminFile);
        QFETCH(QByteArray, staffFile);
        QFETCH(QString, admin);
        QFETCH(QString, staff);
        // Nothing has opened the database yet, so the config folder may not exist. The files have
        // to be written before DBHelper::init, because accounts are seeded when the database is
        // created and not at later opens.
        QDir().mkpath(AppPaths::configDir());
        // The check inside returns from the lambda alone; the failure is still recorded for the
        // test.
        auto write = [](const QString& name, const QByteArray& content) {
            if (content == "-")
                return;
            QFile f(AppPaths::configDir() + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        write(QStringLiteral("seed_admin_password.txt"), adminFile);
        write(QStringLiteral("seed_staff_password.txt"), staffFile);
        // First the values as read from the files, then, after init, the hashes stored from them,
        // so a failure shows which of the two steps went wrong.
        QCOMPARE(DBHelper::seedAdminPassword(), admin);
        QCOMPARE(DBHelper::seedStaffPassword(), staff);
        DBHelper::init();
        QVERIFY(PasswordHash::verify(admin,
            DBHelper::scalar(QStringLiteral("SELECT password FROM employees WHERE name = '管理员'"))
                .toString())
                    .matches);
        // The name is bound as a parameter after conversion from UTF-8, and the same char pointer
        // serves as the failure message, naming the account that did not verify.
        for (const char* name : { "收银员", "服务员", "后厨" })
            QVERIFY2(PasswordHash::verify(staff,
                         DBHelper::scalar(QStringLiteral("SELECT password FROM employees WHERE name = ?"),
                             { QString::fromUtf8(name) })
                             .toString())
                         .matches,
                name);
    }

    // Opening an existing file must not seed it again, change its tables or touch its rows.
    void reopenLeavesFileUnchanged()
    {
        DBHelper::init();
        const QString before = fileDump();
        DBHelper::closeDb();
        // The clock is moved on between the two opens so that a row written again by the second
        // one would have a different created_at and show up in the dump.
        Clock::setNow(QDateTime(QDate(2026, 4, 1), QTime(9, 0)));
        DBHelper::init();
        QCOMPARE(fileDump(), before);
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
        // The same handle serves every later caller.
        QCOMPARE(DBHelper::db().connectionName(), DBHelper::kConnectionName);
        QVERIFY(DBHelper::isOpen());
    }

    // A later program's file that holds only what this one makes and what is plain keeps its
    // tables and gets this version.
    void newerVersionIsStampedWithoutTouchingTables()
    {
        DBHelper::init();
        DBHelper::exec(QStringLiteral("CREATE TABLE future_things (id INTEGER PRIMARY KEY, x TEXT)"));
        DBHelper::exec(QStringLiteral("INSERT INTO future_things (x) VALUES ('kept')"));
        // Taken before the version is raised. The dump leaves user_version out, so the comparison
        // at the end concerns tables, rows and indexes, and the version is checked by itself.
        const QString before = fileDump();
        DBHelper::closeDb();
        // Done with DBHelper closed and through a separate connection, so that the next init meets
        // the higher version as it would in a file left by another program.
        rawExec(DBHelper::dbPath(),
            { QStringLiteral("PRAGMA user_version = %1").arg(DBHelper::kSchemaVersion + 3) });
        DBHelper::init();
        // Nothing had to be made or changed, so the import report stays empty although the version
        // number itself was set back by three.
        QVERIFY(!DBHelper::lastFileImport().any());
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA user_version")).toInt(), DBHelper::kSchemaVersion);
        QCOMPARE(fileDump(), before);
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT x FROM future_things")).toString(),
            QStringLiteral("kept"));
    }

    // The creation has to be one transaction: either the whole schema with its seed rows and
    // version, or nothing.
    void failedCreationRollsBack()
    {
        // An unversioned file without any of our tables (so a new one), whose index takes the
        // name of one: the creation stops at that table and nothing of it stays behind.
        QDir().mkpath(AppPaths::dataDir());
        // Tables and indexes share one set of names in SQLite, so CREATE TABLE members fails while
        // an index has that name. In the creation order members is the seventh table, so six
        // tables have already been made when the error comes.
        rawExec(DBHelper::dbPath(), { "CREATE TABLE notes (x TEXT)", "CREATE INDEX members ON notes(x)" });
        try {
            DBHelper::init();
            QFAIL("the open should have failed");
        } catch (const AppError& e) {
            // The message has to name both the object in the way and the file, which is what
            // someone needs to find the cause.
            QVERIFY2(e.message().contains(QStringLiteral("members")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(DBHelper::dbPath()), qPrintable(e.message()));
        }
        QVERIFY(!DBHelper::isOpen());
        {
            // The file is inspected through a plain connection, because a query through DBHelper
            // would start the creation again.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            raw.setDatabaseName(DBHelper::dbPath());
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("SELECT group_concat(name) FROM sqlite_master")) && q.next());
            // Just the two objects of the fixture are left. The tables made before the failure,
            // such as dishes, are gone, and the version below is still 0, so the next open again
            // takes the file for a new one.
            QCOMPARE(q.value(0).toString(), QStringLiteral("notes,members"));
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
        }
        // Removed after the block above has destroyed the handle and its query, as in rawExec.
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));

        // Once the obstacle is gone the next use creates the file from the start.
        rawExec(DBHelper::dbPath(), { "DROP INDEX members" });
        // The notes table is still in the file and does not stand in the way; the 15 dishes show
        // that the seeding ran in full this time.
        DBHelper::init();
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dishes")).toInt(), 15);
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA user_version")).toInt(), DBHelper::kSchemaVersion);
    }

    void waitsForAnotherProgramCreatingTheFile()
    {
        // Another station program creates the file and still holds the lock when this one
        // looks: this one waits for the lock, sees the finished file and neither creates nor
        // seeds it again; it only makes the tables the other one left out.
        const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        // The lock has to be held by a separate process, so the test is skipped where the sqlite3
        // shell is not installed.
        if (cli.isEmpty())
            QSKIP("sqlite3 command-line shell not installed");
        QDir().mkpath(AppPaths::dataDir());
        // The other process creates this file once it holds the lock, which tells the test when to
        // start its own open.
        const QString marker = m_dir->filePath(QStringLiteral("locked"));
        QProcess other;
        other.start(cli, { DBHelper::dbPath() });
        QVERIFY(other.waitForStarted());
        // The marker is touched after BEGIN EXCLUSIVE and the writes, so its presence means that
        // the lock is held and the changes are not yet committed. The sleep then holds the lock
        // for another second, during which the open below has to wait.
        other.write(QStringLiteral("PRAGMA journal_mode=WAL;\nBEGIN EXCLUSIVE;\n"
                                   "CREATE TABLE dishes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);\n"
                                   "INSERT INTO dishes (name) VALUES ('别处建的');\n"
                                   "PRAGMA user_version=%2;\n.shell touch '%1'\n.shell sleep 1\nCOMMIT;\n")
                        .arg(marker)
                        .arg(DBHelper::kSchemaVersion)
                        .toUtf8());
        // Ends the shell's input, so that it exits after COMMIT. Left open, the shell would wait
        // for more commands and waitForFinished would run into its timeout.
        other.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        DBHelper::init();
        // One dish, the other program's own, and no employees: the version it set marks the file
        // as finished, so the seed rows are not added.
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT group_concat(name) FROM dishes")).toString(),
            QStringLiteral("别处建的"));
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM employees")).toInt(), 0);
        // Entries of the import report that begin with the word for table are counted against the
        // tables now in the file. Two are left out: dishes, which the other program made, and
        // sqlite_sequence, which SQLite makes for itself.
        QCOMPARE(DBHelper::lastFileImport().made.filter(QRegularExpression(QStringLiteral("^表 "))).size(),
            DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                            "name NOT IN ('sqlite_sequence', 'dishes')"))
                .toInt());
        QVERIFY(other.waitForFinished());
        QCOMPARE(other.exitCode(), 0);
    }

    // Three ways for the open to fail: a text file in place of the database, a real database with
    // its start overwritten, and a data folder that cannot be made.
    void damagedOrUnreachableFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not sqlite") << "text";
        QTest::newRow("damaged header") << "damaged";
        QTest::newRow("data folder blocked by a file") << "blocked";
    }

    void damagedOrUnreachableFile()
    {
        QFETCH(QString, kind);
        QByteArray content;
        // A plain file takes the name of the data folder, so the folder cannot be created. No
        // database file exists in this case; content stays empty and the comparison of the bytes
        // further down is skipped.
        if (kind == QStringLiteral("blocked")) {
            QFile blocker(m_dir->filePath(QStringLiteral("data")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.write("not a folder");
        } else {
            if (kind == QStringLiteral("damaged")) {
                // Starts from a real database and closes it before the bytes are changed, so that
                // DBHelper's connection cannot write over the damage.
                DBHelper::init();
                DBHelper::closeDb();
                QFile f(DBHelper::dbPath());
                QVERIFY(f.open(QIODevice::ReadWrite));
                // ReadWrite does not truncate, so just the first 100 bytes change, which is the
                // length of the SQLite file header, and the pages behind it remain.
                f.write(QByteArray(100, '\x5a')); // overwrite the header
            } else {
                QDir().mkpath(AppPaths::dataDir());
                QFile f(DBHelper::dbPath());
                QVERIFY(f.open(QIODevice::WriteOnly));
                // The text is 16 bytes long and repeated 300 times, 4800 bytes in all, with no
                // SQLite header at the start.
                f.write(QByteArray("order,table\n1,2\n").repeated(300));
            }
            // The files written above are closed at the end of their blocks, so their data is on
            // disk before this read takes the copy to compare with.
            QFile f(DBHelper::dbPath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            content = f.readAll();
        }
        try {
            DBHelper::init();
            QFAIL("the open should have failed");
        } catch (const AppError& e) {
            // The wording depends on the kind of failure, so just the presence of a message is
            // checked.
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(!DBHelper::isOpen());
        if (!content.isEmpty()) {
            // The file is never deleted, renamed or overwritten.
            QFile f(DBHelper::dbPath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Compares the whole content byte by byte, so a repair, a truncation or a new schema
            // written over the file would be noticed.
            QCOMPARE(f.readAll(), content);
        }
        // And the next call fails with the same reason instead of using a half-open handle, or
        // of opening the file again: only the start and its retries do (init).
        try {
            DBHelper::db();
            QFAIL("a statement opened the file that is down");
        } catch (const DbUnavailableError& e) {
            // A statement gets the more specific DbUnavailableError, with the text kept from the
            // failed open. Another exception type would pass this handler and fail the test.
            QCOMPARE(e.message(), DBHelper::lastOpenFailure().text());
        }
    }
};

// Runs the tests with a QCoreApplication and no GUI, which is enough for the SQL driver, QProcess
// and the waiting with a timeout. The moc file is included below because the class with Q_OBJECT
// is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TstDbSchema)
#include "tst_db_schema.moc"
