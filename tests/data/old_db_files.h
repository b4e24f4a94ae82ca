/*
 * Produces plain lists of SQL statements that, run in order on an empty file, leave it as a given
 * version had it. build() is the entry: it puts the base tables first, then the sample rows, then
 * the steps of history() from 2 up to the wanted version, and stamps the number last. Each step
 * relies on the tables and columns of the steps before it, so they cannot be skipped or reordered.
 * The Shifts value has to be the same for all steps of one file, because steps 4, 5 and 12 each
 * branch on it.
 */
#pragma once

// SQL that rebuilds database files as older versions of the station left them: the base
// tables of the first version, a few rows, then what each later version added. Used by the
// migration tests and the upgrade benchmark, so no binary file is ever kept.

#include <QString>
#include <QStringList>

namespace OldDbFiles
{

// What the file holds as shift_records once it is at version 4 or later.
enum class Shifts {
    None, // no such table
    V4Form, // the form the version-4 step created (end_time NOT NULL, no status), with rows
    Current // a table already in the current form
};

// Columns that came later must stay out of these definitions: SQLite refuses to add a column that
// exists, so a created_at in members here would make step 2 fail. Order lines know their dish by
// name alone at this point; dish_id arrives with step 10.
inline QStringList baseTables()
{
    return {
        "CREATE TABLE dishes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, category TEXT, price REAL)",
        "CREATE TABLE tables_info (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, capacity INTEGER, area "
        "TEXT, "
        "status TEXT DEFAULT '空闲')",
        "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, order_no TEXT, table_id INTEGER, "
        "table_name TEXT, "
        "total_amount REAL, final_amount REAL, payment_method TEXT, payment_status TEXT DEFAULT '未支付', "
        "order_status TEXT DEFAULT '进行中', created_at TEXT)",
        "CREATE TABLE order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER, dish_name TEXT, "
        "price REAL, "
        "quantity INTEGER, subtotal REAL)",
        "CREATE TABLE members (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, phone TEXT, balance REAL "
        "DEFAULT 0, "
        "points INTEGER DEFAULT 0, level TEXT DEFAULT '普通会员')",
        "CREATE TABLE inventory (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, unit TEXT, quantity REAL "
        "DEFAULT 0, "
        "min_quantity REAL DEFAULT 0)",
        "CREATE TABLE employees (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, role TEXT, phone TEXT, "
        "password TEXT, "
        "status TEXT DEFAULT 'active', created_at TEXT)",
    };
}

// These run before any step of history(), so they may name base columns only. No ids are given: on
// empty tables they count from 1, which is why the order lines can point at orders 1 and 2 and the
// orders at table 2. The dish names cover the awkward cases for matching a line to a dish: 宫保鸡丁
// exists twice (ids 1 and 8, at 38 and 40), 已下架的菜 is in no dish row, and one line has a NULL name.
inline QStringList sampleRows()
{
    return {
        "INSERT INTO dishes (name, category, price) VALUES ('宫保鸡丁','热菜',38), ('凉拌黄瓜','凉菜',16), "
        "('可乐','饮品',5), ('米饭','主食',3), ('面条','主食',12), ('水饺','小吃',22), "
        "('紫菜蛋花汤','汤类',15), "
        "('宫保鸡丁','热菜',40)",
        "INSERT INTO tables_info (name, capacity, area, status) VALUES ('1号桌',4,'大厅','空闲'), "
        "('2号桌',4,'大厅','用餐中')",
        "INSERT INTO orders (order_no, table_id, table_name, total_amount, final_amount, payment_method, "
        "payment_status, "
        "order_status, created_at) VALUES "
        "('20200101001',2,'2号桌',44,44,'现金','已支付','已完成','2020-01-01T12:00:00.000'), "
        "('20200101002',2,'2号桌',20,20,NULL,'未支付','进行中','2020-01-01T13:00:00.000')",
        "INSERT INTO order_items (order_id, dish_name, price, quantity, subtotal) VALUES "
        "(1,'宫保鸡丁',38,1,38), "
        "(1,'米饭',3,2,6), (2,'已下架的菜',20,1,20), (2,NULL,1,1,1)",
        "INSERT INTO members (name, phone, balance, points) VALUES ('张三','13800000000',100,10)",
        "INSERT INTO inventory (name, unit, quantity, min_quantity) VALUES ('鸡肉','斤',10,2)",
        "INSERT INTO employees (name, role, phone, password, created_at) VALUES ('老王','admin','',"
        "'6d6c0f08edfba43470cdfff64b0f3e0e01a5286c9bf3b8339ff52bdbcf0397f7','2020-01-01T00:00:00.000')",
    };
}

// The statements by which version `to` changed a file of version `to - 1`.
inline QStringList history(int to, Shifts shifts)
{
    switch (to) {
    case 2:
        // An added column without a default reads NULL in the rows already there, so the UPDATE
        // gives the sample member a date. In a file built without rows it changes nothing.
        return { "ALTER TABLE members ADD COLUMN created_at TEXT",
            "ALTER TABLE inventory ADD COLUMN category TEXT",
            "UPDATE members SET created_at = '2020-02-01T00:00:00.000'" };
    case 3:
        // The defaults also apply to rows already in the table: after this step both sample orders
        // read 待制作 as their kitchen_status, the paid and finished one included, while image_path,
        // description and remark read NULL.
        return {
            "ALTER TABLE orders ADD COLUMN kitchen_status TEXT DEFAULT '待制作'",
            "ALTER TABLE dishes ADD COLUMN is_available INTEGER DEFAULT 1",
            "ALTER TABLE order_items ADD COLUMN remark TEXT",
            "ALTER TABLE orders ADD COLUMN discount_type TEXT DEFAULT 'none'",
            "ALTER TABLE orders ADD COLUMN discount_value REAL DEFAULT 0",
            "ALTER TABLE orders ADD COLUMN discount_amount REAL DEFAULT 0",
            "ALTER TABLE dishes ADD COLUMN image_path TEXT",
            "ALTER TABLE dishes ADD COLUMN description TEXT",
            "ALTER TABLE dishes ADD COLUMN spicy_level INTEGER DEFAULT 0",
            "CREATE TABLE call_records (id INTEGER PRIMARY KEY AUTOINCREMENT, table_id INTEGER, table_name "
            "TEXT, "
            "call_type TEXT DEFAULT '呼叫服务员', status TEXT DEFAULT '待处理', created_at TEXT)",
        };
    case 4: {
        // Order matters within the list: table_areas has to exist before its rows go in, and
        // area_id before its index. The four areas are written even when build() is called without
        // rows. The sample tables are not assigned to them, so their area_id stays NULL beside the
        // old area text.
        QStringList s = {
            "CREATE TABLE dish_spec_groups (id INTEGER PRIMARY KEY AUTOINCREMENT, dish_id INTEGER NOT NULL, "
            "group_name TEXT NOT NULL, is_required INTEGER DEFAULT 0, sort_order INTEGER DEFAULT 0, "
            "FOREIGN KEY (dish_id) REFERENCES dishes(id))",
            "CREATE TABLE dish_spec_items (id INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER NOT NULL, "
            "spec_name TEXT NOT NULL, price_adjust REAL DEFAULT 0, is_default INTEGER DEFAULT 0, "
            "sort_order INTEGER DEFAULT 0, FOREIGN KEY (group_id) REFERENCES dish_spec_groups(id))",
            "CREATE TABLE inventory_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, inventory_id INTEGER NOT "
            "NULL, "
            "type TEXT NOT NULL, quantity REAL NOT NULL, remark TEXT, operator TEXT, "
            "created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
            "CREATE TABLE table_areas (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
            "sort_order INTEGER DEFAULT 0, is_private INTEGER DEFAULT 0)",
            "CREATE TABLE table_merges (id INTEGER PRIMARY KEY AUTOINCREMENT, main_table_id INTEGER NOT "
            "NULL, "
            "merged_table_ids TEXT NOT NULL, reason TEXT, operator_name TEXT, created_at TEXT DEFAULT "
            "CURRENT_TIMESTAMP, "
            "released_at TEXT, status TEXT DEFAULT 'active')",
            "ALTER TABLE tables_info ADD COLUMN area_id INTEGER",
            "ALTER TABLE tables_info ADD COLUMN table_type TEXT DEFAULT 'round'",
            "ALTER TABLE tables_info ADD COLUMN is_private INTEGER DEFAULT 0",
            "ALTER TABLE tables_info ADD COLUMN min_charge REAL DEFAULT 0",
            "ALTER TABLE tables_info ADD COLUMN sort_order INTEGER DEFAULT 0",
            "ALTER TABLE tables_info ADD COLUMN is_locked INTEGER DEFAULT 0",
            "ALTER TABLE tables_info ADD COLUMN charge_type TEXT DEFAULT 'per_person'",
            "INSERT INTO table_areas (name, sort_order, is_private) VALUES ('大厅A区',0,0), ('大厅B区',1,0), "
            "('二楼',2,0), ('包厢区',3,1)",
            "CREATE INDEX idx_tables_area_id ON tables_info(area_id)",
            "CREATE INDEX idx_table_merges_status ON table_merges(status)",
            "CREATE TABLE dish_specs (id INTEGER PRIMARY KEY AUTOINCREMENT, dish_id INTEGER NOT NULL, "
            "spec_name TEXT NOT NULL, price_adjust REAL DEFAULT 0, is_default INTEGER DEFAULT 0, "
            "FOREIGN KEY (dish_id) REFERENCES dishes(id))",
            "CREATE TABLE cash_records (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, amount "
            "REAL NOT NULL, "
            "category TEXT, related_order_id INTEGER, operator_id INTEGER, operator_name TEXT, remark TEXT, "
            "created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
            "CREATE TABLE dish_ingredients (id INTEGER PRIMARY KEY AUTOINCREMENT, dish_id INTEGER NOT NULL, "
            "ingredient_name TEXT NOT NULL, quantity REAL NOT NULL, unit TEXT NOT NULL, "
            "FOREIGN KEY (dish_id) REFERENCES dishes(id))",
            "CREATE TABLE dish_reviews (id INTEGER PRIMARY KEY AUTOINCREMENT, dish_id INTEGER NOT NULL, "
            "order_id INTEGER, "
            "rating INTEGER NOT NULL, comment TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
            "FOREIGN KEY (dish_id) REFERENCES dishes(id))",
            "ALTER TABLE dishes ADD COLUMN unit TEXT DEFAULT '份'",
            "ALTER TABLE dishes ADD COLUMN cost REAL DEFAULT 0",
            "ALTER TABLE orders ADD COLUMN operator_id INTEGER",
            "ALTER TABLE orders ADD COLUMN operator_name TEXT",
            "ALTER TABLE order_items ADD COLUMN spec_name TEXT",
            "CREATE INDEX idx_dish_specs_dish_id ON dish_specs(dish_id)",
            "CREATE INDEX idx_cash_records_type ON cash_records(type)",
        };
        if (shifts == Shifts::V4Form) {
            // AUTOINCREMENT keeps the highest id ever used in sqlite_sequence, and the delete does
            // not lower it. A rebuild of this table that copied just rows 1 and 3 would hand out 4
            // next instead of 6. The rows go in whatever withRows says, and the NOT NULL end_time
            // forces an end on each of them, so this form holds no open shift.
            s << "CREATE TABLE shift_records (id INTEGER PRIMARY KEY AUTOINCREMENT, employee_id INTEGER NOT "
                 "NULL, "
                 "employee_name TEXT NOT NULL, start_time TEXT NOT NULL, end_time TEXT NOT NULL, "
                 "total_orders INTEGER DEFAULT 0, total_amount REAL DEFAULT 0, cash_amount REAL DEFAULT 0, "
                 "wechat_amount REAL DEFAULT 0, alipay_amount REAL DEFAULT 0, member_amount REAL DEFAULT 0, "
                 "next_employee_id INTEGER, next_employee_name TEXT, remark TEXT, "
                 "created_at TEXT DEFAULT CURRENT_TIMESTAMP, FOREIGN KEY (employee_id) REFERENCES "
                 "employees(id))"
              // Shifts 1 and 3 stay; 5 was deleted, so the next id must be 6.
              << "INSERT INTO shift_records (id, employee_id, employee_name, start_time, end_time, "
                 "total_orders, "
                 "total_amount, cash_amount, remark) VALUES "
                 "(1,1,'老王','2020-03-01T08:00:00.000','2020-03-01T20:00:00.000',"
                 "12,480.5,200,'早班'), "
                 "(3,1,'老王','2020-03-02T08:00:00.000','2020-03-02T20:00:00.000',3,90,90,NULL), "
                 "(5,1,'老王','2020-03-03T08:00:00.000','2020-03-03T20:00:00.000',0,0,0,NULL)"
              << "DELETE FROM shift_records WHERE id = 5";
        } else if (shifts == Shifts::Current) {
            // The row names no end_time and no status, so it reads as a shift still running: NULL
            // and 'active'. The table already has actual_cash and difference, which is why step 5
            // leaves this form alone.
            s << "CREATE TABLE shift_records (id INTEGER PRIMARY KEY AUTOINCREMENT, employee_id INTEGER NOT "
                 "NULL, "
                 "employee_name TEXT NOT NULL, start_time TEXT NOT NULL, end_time TEXT, total_orders INTEGER "
                 "DEFAULT 0, "
                 "total_amount REAL DEFAULT 0, cash_amount REAL DEFAULT 0, wechat_amount REAL DEFAULT 0, "
                 "alipay_amount REAL DEFAULT 0, member_amount REAL DEFAULT 0, next_employee_id INTEGER, "
                 "next_employee_name TEXT, actual_cash REAL, difference REAL, remark TEXT, "
                 "created_at TEXT DEFAULT CURRENT_TIMESTAMP, status TEXT DEFAULT 'active')"
              << "INSERT INTO shift_records (employee_id, employee_name, start_time) VALUES "
                 "(1,'老王','2020-03-01T08:00:00.000')";
        }
        // An index on a missing table is an error in SQLite, so a file without shift_records has
        // to go without it.
        if (shifts != Shifts::None)
            s << "CREATE INDEX idx_shift_records_employee ON shift_records(employee_id)";
        return s;
    }
    case 5: {
        // The sample order lines now read 正常 through the default; step 9 turns that value into
        // 待制作.
        QStringList s = { "ALTER TABLE cash_records ADD COLUMN payment_method TEXT",
            "ALTER TABLE order_items ADD COLUMN status TEXT DEFAULT '正常'" };
        // Just the version-4 form lacks these two columns. Adding them to the current form would
        // fail as duplicates, and with Shifts::None there is no table to alter.
        if (shifts == Shifts::V4Form)
            s << "ALTER TABLE shift_records ADD COLUMN actual_cash REAL"
              << "ALTER TABLE shift_records ADD COLUMN difference REAL";
        return s;
    }
    case 6:
        // The defaults come first and the UPDATE then corrects the cold dishes: of the sample
        // dishes 凉拌黄瓜 ends with 凉菜间 and skip_kitchen 1, the others keep 热菜间 and 0. Order lines get
        // the defaults alone and are not corrected by their dish.
        return {
            "ALTER TABLE dishes ADD COLUMN kitchen_station TEXT DEFAULT '热菜间'",
            "ALTER TABLE dishes ADD COLUMN skip_kitchen INTEGER DEFAULT 0",
            "ALTER TABLE order_items ADD COLUMN kitchen_station TEXT DEFAULT '热菜间'",
            "ALTER TABLE order_items ADD COLUMN skip_kitchen INTEGER DEFAULT 0",
            "ALTER TABLE orders ADD COLUMN order_type TEXT DEFAULT '堂食'",
            "UPDATE dishes SET kitchen_station='凉菜间', skip_kitchen=1 WHERE category='凉菜'",
        };
    case 7:
        return { "ALTER TABLE dishes ADD COLUMN is_sold_out INTEGER DEFAULT 0" };
    case 8:
        // The index names end in the column name here, for example idx_orders_created_at. Step 12
        // indexes some of the same columns again under shorter names, so a file of version 12 or
        // later holds both.
        return {
            "ALTER TABLE orders ADD COLUMN rounding_amount REAL DEFAULT 0",
            "ALTER TABLE order_items ADD COLUMN is_urgent INTEGER DEFAULT 0",
            "ALTER TABLE order_items ADD COLUMN cancel_reason TEXT",
            "ALTER TABLE dishes ADD COLUMN is_must_order INTEGER DEFAULT 0",
            "CREATE TABLE dish_sets (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, price REAL "
            "NOT NULL, "
            "items_json TEXT NOT NULL, is_active INTEGER DEFAULT 1)",
            "CREATE INDEX idx_orders_created_at ON orders(created_at)",
            "CREATE INDEX idx_order_items_order_id ON order_items(order_id)",
            "CREATE INDEX idx_order_items_dish_name ON order_items(dish_name)",
        };
    case 9:
        // Changes the rows but not the column: its default stays 正常 in the table definition, so a
        // line inserted later without a status still gets the old word.
        return { "UPDATE order_items SET status='待制作' WHERE status='正常'" };
    case 10:
        // Nothing fills the new column, so the sample lines keep a NULL dish_id and can be tied to
        // a dish by name only.
        return { "ALTER TABLE order_items ADD COLUMN dish_id INTEGER" };
    case 11:
        return { "ALTER TABLE orders ADD COLUMN version INTEGER DEFAULT 0" };
    case 12: {
        // These need columns from earlier steps: kitchen_status and is_available from 3, area_id
        // from 4. idx_orders_created, idx_order_items_order and idx_tables_area repeat columns
        // that are already indexed under another name, which SQLite allows as long as the names
        // differ.
        QStringList s = {
            "CREATE INDEX idx_orders_status ON orders(order_status)",
            "CREATE INDEX idx_orders_table ON orders(table_id)",
            "CREATE INDEX idx_orders_created ON orders(created_at)",
            "CREATE INDEX idx_orders_payment ON orders(payment_status)",
            "CREATE INDEX idx_orders_kitchen ON orders(kitchen_status)",
            "CREATE INDEX idx_order_items_order ON order_items(order_id)",
            "CREATE INDEX idx_dishes_category ON dishes(category)",
            "CREATE INDEX idx_dishes_available ON dishes(is_available)",
            "CREATE INDEX idx_tables_status ON tables_info(status)",
            "CREATE INDEX idx_tables_area ON tables_info(area_id)",
            "CREATE INDEX idx_call_records_status ON call_records(status)",
            "CREATE INDEX idx_inventory_logs_inv ON inventory_logs(inventory_id)",
        };
        // Same condition as in step 4: the index can be made in both forms, since both have
        // start_time, but not without the table.
        if (shifts != Shifts::None)
            s << "CREATE INDEX idx_shift_records_date ON shift_records(start_time)";
        return s;
    }
    case 13:
        return { "ALTER TABLE order_items ADD COLUMN updated_at TEXT" };
    case 14:
        return { "CREATE TABLE order_seq (seq INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT)" };
    case 16:
        return {
            "CREATE TABLE operation_logs(id INTEGER PRIMARY KEY AUTOINCREMENT, employee_id INTEGER, "
            "employee_name TEXT, "
            "action TEXT, detail TEXT, created_at TEXT)",
            "CREATE TABLE attendance(id INTEGER PRIMARY KEY AUTOINCREMENT, employee_id INTEGER, "
            "employee_name TEXT, "
            "action TEXT, created_at TEXT)",
        };
    case 18:
        // The sample order that is already 已支付 gets no payment time; its paid_at reads NULL.
        return { "ALTER TABLE orders ADD COLUMN paid_at TEXT" };
    case 19:
        return { "ALTER TABLE order_items ADD COLUMN created_at TEXT" };
    case 20:
        return { "CREATE INDEX idx_cash_records_created_at ON cash_records(created_at)",
            "CREATE INDEX idx_dish_spec_groups_dish_id ON dish_spec_groups(dish_id)",
            "CREATE INDEX idx_dish_spec_items_group_id ON dish_spec_items(group_id)" };
    case 21:
        return { "ALTER TABLE orders ADD COLUMN member_id INTEGER" };
    case 22:
        return { "ALTER TABLE orders ADD COLUMN kitchen_stamp INTEGER DEFAULT 0" };
    default:
        // Versions 15 and 17 end up here: they changed nothing in the file, so a version 15 file
        // differs from a version 14 one in its stamp alone. A step added later without a case of
        // its own is silently treated the same way.
        return {};
    }
}

// Every statement that builds a file of `version`, stamped with that version.
inline QStringList build(int version, Shifts shifts, bool withRows = true)
{
    // The rows go in before the later columns exist, so they pick up defaults and NULLs from the
    // ALTER statements just as rows that lived through the upgrades would.
    QStringList s = baseTables();
    if (withRows)
        s << sampleRows();
    // Starts at 2 because version 1 is the base tables themselves; for version 1 the loop does not
    // run.
    for (int v = 2; v <= version; ++v)
        s << history(v, shifts);
    // user_version is an integer SQLite stores in the file itself, 0 in a new file, so without
    // this statement the file would not tell its version.
    s << QStringLiteral("PRAGMA user_version = %1").arg(version);
    return s;
}

} // namespace OldDbFiles
