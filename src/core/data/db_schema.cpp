// Schema of a new file and the migration ladder that brings older files to it.
//
// These run inside the open's exclusive transaction, before the handle is published, so they
// work on the handle they are given and never go through DBHelper::db().
#include "core/data/db_helper.h"
#include "core/data/db_sql_tokens_p.h"

#include "core/data/db_id_counters.h"

#include "core/platform/clock.h"
#include "core/utils/app_error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace
{

// While set, the ladder's statements are written down here instead of being run, and every step
// that looks at the file first is taken as due (DBHelper::upgradeStatements).
QStringList* s_writtenDown = nullptr;

// Prefers the engine's own text over Qt's general one and falls back to a fixed message, so the
// result is never empty. It must be called on the query that failed, before that query runs
// something else, because lastError() belongs to the query's last operation.
QString sqlError(const QSqlQuery& q)
{
    const QSqlError e = q.lastError();
    const QString text = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    return text.isEmpty() ? QStringLiteral("数据库错误") : text;
}

// A statement whose failure ends the creation or the migration (and so rolls it back).
void mustRun(QSqlDatabase& h, const QString& sql, const QVariantList& args = {})
{
    // While the ladder is being written down the handle is not touched. The text goes in as it is
    // given, so a statement with arguments is kept with its ? placeholders and its values are left
    // out.
    if (s_writtenDown) {
        *s_writtenDown << sql;
        return;
    }
    QSqlQuery q(h);
    // Prepared and executed as two steps, so a missing table or column already fails here. Both
    // failures throw with the SQL in square brackets after the engine's text, which tells the
    // reader which statement of a long ladder stopped it.
    if (!q.prepare(sql))
        throw AppError(sqlError(q) + QStringLiteral(" [") + sql + QStringLiteral("]"));
    // Binds by position: args[0] goes to the first ? in the text, args[1] to the second. The
    // caller keeps the count and order in line with the placeholders.
    for (int i = 0; i < args.size(); ++i)
        q.bindValue(i, args[i]);
    if (!q.exec())
        throw AppError(sqlError(q) + QStringLiteral(" [") + sql + QStringLiteral("]"));
}

// A statement that may fail harmlessly (the column, table or row is already there).
bool tryRun(QSqlDatabase& h, const QString& sql)
{
    if (s_writtenDown) {
        *s_writtenDown << sql;
        return true;
    }
    QSqlQuery q(h);
    // The error itself is dropped and only success or failure is told. In SQLite a duplicate
    // column or an existing table fails just that statement and leaves the transaction open, so
    // the ladder can carry on with the next one.
    return q.exec(sql);
}

// The table's columns as the steps name them: an import upgrades a file of any spelling, and the
// engine finds a column whatever the case of its ASCII letters (the program's are lower case).
QStringList columnNames(QSqlDatabase& h, const QString& table)
{
    QStringList out;
    if (s_writtenDown)
        return out;
    QSqlQuery q(h);
    if (q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (q.next())
            out << asciiLower(q.value(1).toString());
    }
    return out;
}

// Whether the file declares this default for the column ("'正常'"); in the written-down ladder
// every step that asks is due.
bool declaresDefault(QSqlDatabase& h, const QString& table, const QString& column, const QString& value)
{
    if (s_writtenDown)
        return true;
    QSqlQuery q(h);
    if (q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (q.next()) {
            // Only the file's spelling is lowered, so `column` has to be passed in lower case.
            // Value 4 is the default as SQL text with its quotes: a column declared DEFAULT '正常'
            // gives '正常' including the quotes, and that is why the caller passes them too. A
            // column without a default gives null, which matches no quoted text.
            if (asciiLower(q.value(1).toString()) == column)
                return q.value(4).toString() == value;
        }
    }
    return false;
}

// --- Tables of a new file (also used by the ladder where a step creates the same table) ---

const QString kDishes = QStringLiteral("CREATE TABLE dishes ("
                                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                       "name TEXT, "
                                       "category TEXT, "
                                       "price REAL, "
                                       "cost REAL DEFAULT 0, "
                                       "is_available INTEGER DEFAULT 1, "
                                       "image_path TEXT, "
                                       "description TEXT, "
                                       "spicy_level INTEGER DEFAULT 0, "
                                       "unit TEXT DEFAULT '份', "
                                       "kitchen_station TEXT DEFAULT '热菜间', "
                                       "skip_kitchen INTEGER DEFAULT 0, "
                                       "is_sold_out INTEGER DEFAULT 0, "
                                       "is_must_order INTEGER DEFAULT 0)");

// The columns from area_id to charge_type are the same ones the step below 4 adds one at a time to
// an older file, with the same defaults. A default changed here has to be considered there as
// well, or new and upgraded files will fill omitted values differently.
const QString kTablesInfo = QStringLiteral("CREATE TABLE tables_info ("
                                           "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                           "name TEXT, "
                                           "capacity INTEGER, "
                                           "area TEXT, "
                                           "status TEXT DEFAULT '空闲', "
                                           "area_id INTEGER, "
                                           "table_type TEXT DEFAULT 'round', "
                                           "is_private INTEGER DEFAULT 0, "
                                           "min_charge REAL DEFAULT 0, "
                                           "sort_order INTEGER DEFAULT 0, "
                                           "is_locked INTEGER DEFAULT 0, "
                                           "charge_type TEXT DEFAULT 'per_person')");

// Left without IF NOT EXISTS on purpose of the ladder's test: the step below 4 runs this text and
// takes success as proof that the table was made just now. With IF NOT EXISTS it would succeed on
// an existing table too, and the default areas would be added to a file that has its own.
const QString kTableAreas = QStringLiteral("CREATE TABLE table_areas ("
                                           "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                           "name TEXT NOT NULL, "
                                           "sort_order INTEGER DEFAULT 0, "
                                           "is_private INTEGER DEFAULT 0)");

const QString kTableMerges = QStringLiteral("CREATE TABLE table_merges ("
                                            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                            "main_table_id INTEGER NOT NULL, "
                                            "merged_table_ids TEXT NOT NULL, "
                                            "reason TEXT, "
                                            "operator_name TEXT, "
                                            "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                                            "released_at TEXT, "
                                            "status TEXT DEFAULT 'active')");

// A column added here reaches new files only; older ones need a ladder step that adds it as well,
// as paid_at, member_id and kitchen_stamp have. created_at has no default, so an insert that
// leaves it out stores NULL. Upgraded files hold the added columns at the end of the row, in
// ladder order, so a read by position should name its columns and not rely on SELECT *.
const QString kOrders = QStringLiteral("CREATE TABLE orders ("
                                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                       "order_no TEXT, "
                                       "table_id INTEGER, "
                                       "table_name TEXT, "
                                       "total_amount REAL, "
                                       "final_amount REAL, "
                                       "payment_method TEXT, "
                                       "payment_status TEXT DEFAULT '未支付', "
                                       "order_status TEXT DEFAULT '进行中', "
                                       "kitchen_status TEXT DEFAULT '待制作', "
                                       "order_type TEXT DEFAULT '堂食', "
                                       "discount_type TEXT DEFAULT 'none', "
                                       "discount_value REAL DEFAULT 0, "
                                       "discount_amount REAL DEFAULT 0, "
                                       "rounding_amount REAL DEFAULT 0, "
                                       "operator_id INTEGER, "
                                       "operator_name TEXT, "
                                       "created_at TEXT, "
                                       "version INTEGER DEFAULT 0, "
                                       "paid_at TEXT, "
                                       "member_id INTEGER, "
                                       "kitchen_stamp INTEGER DEFAULT 0)");

// Here the status defaults to '待制作'. A file whose column came from the step below 5 was declared
// with '正常' and keeps that declaration, since the step below 9 changes the rows and not the
// column. The kitchen_station and skip_kitchen columns are the line's own, separate from those of
// the dish.
const QString kOrderItems = QStringLiteral("CREATE TABLE order_items ("
                                           "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                           "order_id INTEGER, "
                                           "dish_id INTEGER, "
                                           "dish_name TEXT, "
                                           "price REAL, "
                                           "quantity INTEGER, "
                                           "subtotal REAL, "
                                           "remark TEXT, "
                                           "spec_name TEXT, "
                                           "status TEXT DEFAULT '待制作', "
                                           "kitchen_station TEXT DEFAULT '热菜间', "
                                           "skip_kitchen INTEGER DEFAULT 0, "
                                           "is_urgent INTEGER DEFAULT 0, "
                                           "cancel_reason TEXT, "
                                           "updated_at TEXT, "
                                           "created_at TEXT)");

// created_at is the join time. It is nullable and has no default; in an older file the step below
// 2 adds it and fills it in.
const QString kMembers = QStringLiteral("CREATE TABLE members ("
                                        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                        "name TEXT, "
                                        "phone TEXT, "
                                        "balance REAL DEFAULT 0, "
                                        "points INTEGER DEFAULT 0, "
                                        "level TEXT DEFAULT '普通会员', "
                                        "created_at TEXT)");

const QString kInventory = QStringLiteral("CREATE TABLE inventory ("
                                          "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                          "name TEXT, "
                                          "category TEXT, "
                                          "unit TEXT, "
                                          "quantity REAL DEFAULT 0, "
                                          "min_quantity REAL DEFAULT 0)");

// Also run by the step below 3. Where the table is already there the statement fails, tryRun
// swallows it and the existing rows stay as they are.
const QString kCallRecords = QStringLiteral("CREATE TABLE call_records ("
                                            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                            "table_id INTEGER, "
                                            "table_name TEXT, "
                                            "call_type TEXT DEFAULT '呼叫服务员', "
                                            "status TEXT DEFAULT '待处理', "
                                            "created_at TEXT)");

// No ladder step creates or alters this table, so a column added here would be missing from older
// files until a step adds it. The version 4 form of shift_records refers to its id.
const QString kEmployees = QStringLiteral("CREATE TABLE employees ("
                                          "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                          "name TEXT, "
                                          "role TEXT, "
                                          "phone TEXT, "
                                          "password TEXT, "
                                          "status TEXT DEFAULT 'active', "
                                          "created_at TEXT)");

// SQLite accepts a foreign key in the declaration whether or not the other table exists yet, and
// checks it on writes only for a connection that has foreign_keys turned on.
const QString kDishSpecs = QStringLiteral("CREATE TABLE dish_specs ("
                                          "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                          "dish_id INTEGER NOT NULL, "
                                          "spec_name TEXT NOT NULL, "
                                          "price_adjust REAL DEFAULT 0, "
                                          "is_default INTEGER DEFAULT 0, "
                                          "FOREIGN KEY (dish_id) REFERENCES dishes(id))");

// Spec choices form three levels: a dish has groups through dish_id, and a group has items in
// dish_spec_items through group_id. The ladder makes both tables in its step below 4 from these
// same texts.
const QString kDishSpecGroups = QStringLiteral("CREATE TABLE dish_spec_groups ("
                                               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                               "dish_id INTEGER NOT NULL, "
                                               "group_name TEXT NOT NULL, "
                                               "is_required INTEGER DEFAULT 0, "
                                               "sort_order INTEGER DEFAULT 0, "
                                               "FOREIGN KEY (dish_id) REFERENCES dishes(id))");

const QString kDishSpecItems = QStringLiteral("CREATE TABLE dish_spec_items ("
                                              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                              "group_id INTEGER NOT NULL, "
                                              "spec_name TEXT NOT NULL, "
                                              "price_adjust REAL DEFAULT 0, "
                                              "is_default INTEGER DEFAULT 0, "
                                              "sort_order INTEGER DEFAULT 0, "
                                              "FOREIGN KEY (group_id) REFERENCES dish_spec_groups(id))");

// CURRENT_TIMESTAMP is filled in by SQLite as UTC text such as 2024-01-31 08:00:00. An insert that
// wants local time or another format has to give created_at itself.
const QString kInventoryLogs = QStringLiteral("CREATE TABLE inventory_logs ("
                                              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                              "inventory_id INTEGER NOT NULL, "
                                              "type TEXT NOT NULL, "
                                              "quantity REAL NOT NULL, "
                                              "remark TEXT, "
                                              "operator TEXT, "
                                              "created_at TEXT DEFAULT CURRENT_TIMESTAMP)");

// %1 is the table name, so the shift repair can build the current form beside the old one.
const QString kShiftRecordsTemplate = QStringLiteral("CREATE TABLE %1 ("
                                                     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                     "employee_id INTEGER NOT NULL, "
                                                     "employee_name TEXT NOT NULL, "
                                                     "start_time TEXT NOT NULL, "
                                                     "end_time TEXT, "
                                                     "total_orders INTEGER DEFAULT 0, "
                                                     "total_amount REAL DEFAULT 0, "
                                                     "cash_amount REAL DEFAULT 0, "
                                                     "wechat_amount REAL DEFAULT 0, "
                                                     "alipay_amount REAL DEFAULT 0, "
                                                     "member_amount REAL DEFAULT 0, "
                                                     "next_employee_id INTEGER, "
                                                     "next_employee_name TEXT, "
                                                     "actual_cash REAL, "
                                                     "difference REAL, "
                                                     "remark TEXT, "
                                                     "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                                                     "status TEXT DEFAULT 'active')");

// The ladder reaches the same set of columns in two steps: kCashRecordsV4 below 4, then
// payment_method below 5. There the column comes last, while here it stands after
// related_order_id.
const QString kCashRecords = QStringLiteral("CREATE TABLE cash_records ("
                                            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                            "type TEXT NOT NULL, "
                                            "amount REAL NOT NULL, "
                                            "category TEXT, "
                                            "related_order_id INTEGER, "
                                            "payment_method TEXT, "
                                            "operator_id INTEGER, "
                                            "operator_name TEXT, "
                                            "remark TEXT, "
                                            "created_at TEXT DEFAULT CURRENT_TIMESTAMP)");

// Has no foreign key to dishes, unlike kDishIngredientsV4. Upgraded files keep the key they were
// made with, because no step rebuilds this table, so deleting a dish can behave differently in the
// two where foreign_keys is on.
const QString kDishIngredients = QStringLiteral("CREATE TABLE dish_ingredients ("
                                                "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                "dish_id INTEGER NOT NULL, "
                                                "ingredient_name TEXT NOT NULL, "
                                                "quantity REAL NOT NULL, "
                                                "unit TEXT NOT NULL)");

const QString kDishReviews = QStringLiteral("CREATE TABLE dish_reviews ("
                                            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                            "dish_id INTEGER NOT NULL, "
                                            "order_id INTEGER, "
                                            "rating INTEGER NOT NULL, "
                                            "comment TEXT, "
                                            "created_at TEXT DEFAULT CURRENT_TIMESTAMP)");

// Has no IF NOT EXISTS of its own; the step below 8 passes it through ifNotExists().
const QString kDishSets = QStringLiteral("CREATE TABLE dish_sets ("
                                         "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                         "name TEXT NOT NULL, "
                                         "price REAL NOT NULL, "
                                         "items_json TEXT NOT NULL, "
                                         "is_active INTEGER DEFAULT 1)");

// AUTOINCREMENT keeps the largest number ever given in sqlite_sequence, so seq goes on rising even
// after rows are deleted. IF NOT EXISTS lets the step below 14 use this same text on a file that
// already has the table.
const QString kOrderSeq = QStringLiteral("CREATE TABLE IF NOT EXISTS order_seq ("
                                         "seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                                         "created_at TEXT)");

const QString kOperationLogs
    = QStringLiteral("CREATE TABLE IF NOT EXISTS operation_logs("
                     "id INTEGER PRIMARY KEY AUTOINCREMENT, employee_id INTEGER, employee_name TEXT, "
                     "action TEXT, detail TEXT, created_at TEXT)");

const QString kAttendance
    = QStringLiteral("CREATE TABLE IF NOT EXISTS attendance("
                     "id INTEGER PRIMARY KEY AUTOINCREMENT, employee_id INTEGER, employee_name TEXT, "
                     "action TEXT, created_at TEXT)");

// The same declaration serves the real table and the temporary one of the rebuild, so the two
// cannot drift apart. The name goes into the SQL text unquoted and must be a plain identifier.
QString shiftRecordsTable(const QString& name)
{
    return kShiftRecordsTemplate.arg(name);
}

// --- Older forms that the ladder creates ---

// shift_records as step below 4 has always created it: end_time NOT NULL, no status,
// no counted cash, and a foreign key to employees.
const QString kShiftRecordsV4 = QStringLiteral("CREATE TABLE IF NOT EXISTS shift_records ("
                                               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                               "employee_id INTEGER NOT NULL, "
                                               "employee_name TEXT NOT NULL, "
                                               "start_time TEXT NOT NULL, "
                                               "end_time TEXT NOT NULL, "
                                               "total_orders INTEGER DEFAULT 0, "
                                               "total_amount REAL DEFAULT 0, "
                                               "cash_amount REAL DEFAULT 0, "
                                               "wechat_amount REAL DEFAULT 0, "
                                               "alipay_amount REAL DEFAULT 0, "
                                               "member_amount REAL DEFAULT 0, "
                                               "next_employee_id INTEGER, "
                                               "next_employee_name TEXT, "
                                               "remark TEXT, "
                                               "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                                               "FOREIGN KEY (employee_id) REFERENCES employees(id))");

// The form before payment_method. The step below 5 adds that column straight afterwards, so a
// later column belongs in a new step and not in this text, which files of versions 4 and up never
// run.
const QString kCashRecordsV4 = QStringLiteral("CREATE TABLE cash_records ("
                                              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                              "type TEXT NOT NULL, "
                                              "amount REAL NOT NULL, "
                                              "category TEXT, "
                                              "related_order_id INTEGER, "
                                              "operator_id INTEGER, "
                                              "operator_name TEXT, "
                                              "remark TEXT, "
                                              "created_at TEXT DEFAULT CURRENT_TIMESTAMP)");

const QString kDishIngredientsV4 = QStringLiteral("CREATE TABLE dish_ingredients ("
                                                  "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                  "dish_id INTEGER NOT NULL, "
                                                  "ingredient_name TEXT NOT NULL, "
                                                  "quantity REAL NOT NULL, "
                                                  "unit TEXT NOT NULL, "
                                                  "FOREIGN KEY (dish_id) REFERENCES dishes(id))");

const QString kDishReviewsV4 = QStringLiteral("CREATE TABLE dish_reviews ("
                                              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                              "dish_id INTEGER NOT NULL, "
                                              "order_id INTEGER, "
                                              "rating INTEGER NOT NULL, "
                                              "comment TEXT, "
                                              "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
                                              "FOREIGN KEY (dish_id) REFERENCES dishes(id))");

// Works on a copy and replaces the words wherever they occur, so "CREATE TABLE dish_sets ("
// becomes "CREATE TABLE IF NOT EXISTS dish_sets (". Pass it only a text without the clause:
// kOrderSeq, which already has it, would end up with it twice and fail to parse. The result also
// succeeds on an existing table, so its success does not tell whether the table is new.
QString ifNotExists(const QString& createTable)
{
    QString s = createTable;
    return s.replace(QStringLiteral("CREATE TABLE "), QStringLiteral("CREATE TABLE IF NOT EXISTS "));
}

// A shift_records table in the version-4 form (end_time NOT NULL, or no status column) can
// never hold a running shift, so every shift start and every phone order would fail on it.
// Rebuild it into the current form; its rows are finished shifts and are kept as closed.
// A missing table is created.
void repairShiftRecords(QSqlDatabase& h)
{
    QStringList oldCols;
    bool endTimeNotNull = false;
    {
        // The query lives in its own block so that it is finished before the table is dropped:
        // SQLite refuses to drop a table while a statement is still reading. It also runs on the
        // handle while the ladder is being written down, so on a handle without shift_records the
        // branch that creates the table is the one written.
        QSqlQuery q(h);
        if (!q.exec(QStringLiteral("PRAGMA table_info(shift_records)")))
            return;
        while (q.next()) {
            const QString name = q.value(1).toString();
            oldCols << asciiLower(name);
            // Value 3 of a table_info row is the NOT NULL flag. A running shift has no end time
            // yet, so this flag alone is enough to call for a rebuild, even where the status
            // column is present, as it is when the step below 4 added it to an older table.
            if (asciiLower(name) == QLatin1String("end_time") && q.value(3).toInt() != 0)
                endTimeNotNull = true;
        }
    }
    // Called only once the table has its final name. Dropping the old table drops its indexes with
    // it, and until then IF NOT EXISTS would find the old ones under these names and build
    // nothing.
    auto createIndexes = [&] {
        mustRun(h,
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_shift_records_date ON shift_records(start_time)"));
        mustRun(h,
            QStringLiteral(
                "CREATE INDEX IF NOT EXISTS idx_shift_records_employee ON shift_records(employee_id)"));
    };
    if (oldCols.isEmpty()) {
        mustRun(h, shiftRecordsTable(QStringLiteral("shift_records")));
        createIndexes();
        return;
    }
    // The current form leaves here untouched, which is what makes the repair fit to run on every
    // upgrade. After a rebuild both conditions hold, so a second run does nothing.
    if (oldCols.contains(QStringLiteral("status")) && !endTimeNotNull)
        return;

    const QString tmp = QStringLiteral("shift_records_rebuild");
    // Clears away a table of this name if the file happens to hold one; otherwise the CREATE that
    // follows, which has no IF NOT EXISTS, would fail and end the upgrade.
    mustRun(h, QStringLiteral("DROP TABLE IF EXISTS %1").arg(tmp));
    mustRun(h, shiftRecordsTable(tmp));
    QStringList common;
    // Takes the names from the new table and keeps those the old one has too. A column the old
    // table lacks, such as actual_cash, is left to its default or NULL, and one that only the old
    // table has is dropped with it. The id is in both, so shifts keep their ids. Status is left
    // out because the copy writes its own value for it.
    for (const QString& c : columnNames(h, tmp)) {
        if (c != QStringLiteral("status") && oldCols.contains(c))
            common << c;
    }
    const QString cols = common.join(QStringLiteral(", "));
    // %2 stands in two places and arg() fills both, so the columns named and the columns read are
    // in the same order. If they were just id and start_time, the text would read: INSERT INTO
    // shift_records_rebuild (id, start_time, status) SELECT id, start_time, 'closed' FROM
    // shift_records. It goes through mustRun, because a failed copy has to stop before the DROP
    // that follows.
    mustRun(h,
        QStringLiteral("INSERT INTO %1 (%2, status) SELECT %2, 'closed' FROM shift_records").arg(tmp, cols));

    // Keep the id sequence where it was, so ids of deleted shifts are not handed out again. The
    // engine keeps it under the table's name as the file spells it (an import upgrades a file of
    // any spelling); the rebuilt table is the program's shift_records.
    QVariant oldSeq;
    {
        // Must be read before the DROP, since SQLite removes a table's sqlite_sequence row
        // together with the table. If several spellings have a row, the highest number wins. If
        // none has, oldSeq stays invalid and the sequence is left as the copy set it.
        QSqlQuery q(h);
        if (q.exec(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE lower(name) = 'shift_records' "
                                  "ORDER BY seq DESC LIMIT 1"))
            && q.next())
            oldSeq = q.value(0);
    }
    // The old table has to go first, as the name is taken until then. The rename also carries the
    // new table's sqlite_sequence row over to the name shift_records, which the two statements
    // below look for.
    mustRun(h, QStringLiteral("DROP TABLE shift_records"));
    mustRun(h, QStringLiteral("ALTER TABLE %1 RENAME TO shift_records").arg(tmp));
    if (oldSeq.isValid()) {
        // Copying the rows has already set the counter to the largest id copied. With ids up to 9
        // left and an old counter of 12, MAX(9, 12) gives 12, so the next shift gets 13 and the
        // deleted 10 to 12 are not used again.
        mustRun(h,
            QStringLiteral("UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = 'shift_records'"),
            { oldSeq });
        // Covers a table whose shifts were all deleted: no row was copied, so the new table has no
        // counter row and the UPDATE changed nothing. With an old counter of 12 this inserts 12
        // and the next shift gets 13. Where the row exists the SELECT yields nothing, so no second
        // one is added.
        mustRun(h,
            QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT 'shift_records', ? "
                           "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'shift_records')"),
            { oldSeq });
    }
    createIndexes();
}

} // namespace

// A new file never passes through the ladder, so these three calls alone have to bring it to the
// current schema. Tables come first because the other two need them; an index on a table not yet
// made would fail without a word in tryRun and simply be missing.
void DBHelper::onCreate(QSqlDatabase& handle, int)
{
    createTables(handle);
    seedData(handle);
    createAllIndexes(handle);
}

// Runs through mustRun, so one failing table ends the creation. Most of the texts have no IF NOT
// EXISTS, which means the handle must not already hold these tables. shift_records is built from
// its template, the others from their constants. A table added to this list needs a ladder step
// too, or older files will not get it.
void DBHelper::createTables(QSqlDatabase& handle)
{
    const QStringList statements = {
        kDishes,
        kTablesInfo,
        kTableAreas,
        kTableMerges,
        kOrders,
        kOrderItems,
        kMembers,
        kInventory,
        kCallRecords,
        kEmployees,
        kDishSpecs,
        kDishSpecGroups,
        kDishSpecItems,
        kInventoryLogs,
        shiftRecordsTable(QStringLiteral("shift_records")),
        kCashRecords,
        kDishIngredients,
        kDishReviews,
        kDishSets,
        kOrderSeq,
        kOperationLogs,
        kAttendance,
    };
    for (const QString& sql : statements)
        mustRun(handle, sql);
}

void DBHelper::createAllIndexes(QSqlDatabase& handle)
{
    // Each row is the index name, its table and its one column. An index added here reaches new
    // files only; an older file gets it from a ladder step of its own, as
    // idx_cash_records_created_at does from the step below 20.
    static const char* const indexes[][3] = {
        { "idx_orders_created_at", "orders", "created_at" },
        { "idx_orders_status", "orders", "order_status" },
        { "idx_orders_table", "orders", "table_id" },
        { "idx_orders_payment", "orders", "payment_status" },
        { "idx_orders_kitchen", "orders", "kitchen_status" },
        { "idx_order_items_order_id", "order_items", "order_id" },
        { "idx_order_items_dish_name", "order_items", "dish_name" },
        { "idx_dishes_category", "dishes", "category" },
        { "idx_dishes_available", "dishes", "is_available" },
        { "idx_tables_status", "tables_info", "status" },
        { "idx_tables_area", "tables_info", "area_id" },
        { "idx_call_records_status", "call_records", "status" },
        { "idx_inventory_logs_inv", "inventory_logs", "inventory_id" },
        { "idx_shift_records_date", "shift_records", "start_time" },
        { "idx_shift_records_employee", "shift_records", "employee_id" },
        { "idx_cash_records_type", "cash_records", "type" },
        { "idx_tables_area_id", "tables_info", "area_id" },
        { "idx_table_merges_status", "table_merges", "status" },
        { "idx_dish_specs_dish_id", "dish_specs", "dish_id" },
        { "idx_cash_records_created_at", "cash_records", "created_at" },
        { "idx_dish_spec_groups_dish_id", "dish_spec_groups", "dish_id" },
        { "idx_dish_spec_items_group_id", "dish_spec_items", "group_id" },
    };
    // The first row becomes CREATE INDEX IF NOT EXISTS idx_orders_created_at ON
    // orders(created_at). A failure is passed over: without the index reads are slower but give
    // the same rows, so it is no reason to refuse the new file.
    for (const auto& ix : indexes)
        tryRun(handle,
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                .arg(QLatin1String(ix[0]), QLatin1String(ix[1]), QLatin1String(ix[2])));
    createReferenceIndexes(handle);
}

// The id columns that name another table's rows and had no index of their own: every open
// seeks the largest id each of them names (DbIdCounters), and a scan of a year's orders at
// every start would cost a third of a second.
void DBHelper::createReferenceIndexes(QSqlDatabase& handle)
{
    for (const DbIdCounters::Reference& r : DbIdCounters::references()) {
        // A null index name marks a reference for which nothing is built here. IF NOT EXISTS lets
        // both a new file and the step below 23 call this method, whichever of the indexes the
        // file already has.
        if (r.index)
            tryRun(handle,
                QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                    .arg(QLatin1String(r.index), QLatin1String(r.table), QLatin1String(r.column)));
    }
}

// Gets the ladder as text by running the real onUpgrade with s_writtenDown set, so the list cannot
// differ in order from what an upgrade does. The result holds more than a given file would need:
// tests for added columns answer yes, and the texts keep their ? placeholders.
QStringList DBHelper::upgradeStatements(QSqlDatabase& scratch)
{
    QStringList written;
    // The pointer is shared by this whole source file, so while it is set any mustRun or tryRun
    // writes into this list, whatever handle it is given. No real upgrade or creation may run in
    // the meantime.
    s_writtenDown = &written;
    try {
        // Starting from version 1 makes each "oldVersion < n" test true, the lowest n being 2, so
        // no step is left out.
        onUpgrade(scratch, 1, kSchemaVersion);
    } catch (...) {
        // `written` is destroyed when the exception leaves this method. The pointer has to be
        // cleared first, or the next statement would be added to a list that no longer exists and
        // would not reach its database.
        s_writtenDown = nullptr;
        throw;
    }
    s_writtenDown = nullptr;
    return written;
}

// Each step compares with the version the file came with, and that number does not change on the
// way, so a file at 13 runs the steps below 14 and up one after another in this one call. Steps
// rely on the tables and columns of those before them, so a new one goes behind the existing ones.
// The target version is not used: the ladder always runs to its end.
void DBHelper::onUpgrade(QSqlDatabase& h, int oldVersion, int)
{
    // For steps whose failure normally means the thing is already there. The outcome is dropped,
    // so a statement that later steps depend on needs a check of its own, such as an index made
    // through `aborts`.
    auto ignored = [&](const QString& sql) { tryRun(h, sql); };
    // Throws an AppError out of onUpgrade, so no later step runs.
    auto aborts = [&](const QString& sql) { mustRun(h, sql); };
    // A step writes rows only where its own statement has just added the column or the table: a
    // file that claims an older version than it is keeps what it holds (its members' join
    // times, its areas, its kitchen routing).
    auto added = [&](const QString& sql) { return tryRun(h, sql); };

    if (oldVersion < 2) {
        // Remembered until after the next ALTER, because only a column made here may be filled;
        // join times that are already in the file would otherwise be overwritten.
        const bool joinTimes = added(QStringLiteral("ALTER TABLE members ADD COLUMN created_at TEXT"));
        ignored(QStringLiteral("ALTER TABLE inventory ADD COLUMN category TEXT"));
        // The real join times are not known, so every member gets the moment of the upgrade. The
        // time is read once and bound, so all rows carry the same value. A failure here ends the
        // upgrade.
        if (joinTimes)
            mustRun(h, QStringLiteral("UPDATE members SET created_at = ?"), { Clock::nowIso() });
    }

    if (oldVersion < 3) {
        // One statement per column, so a column that is already there skips its own line and not
        // the rest. SQLite gives existing rows the default of a column added this way: old dishes
        // become available (1) and old orders get '待制作'.
        ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN kitchen_status TEXT DEFAULT '待制作'"));
        ignored(QStringLiteral("ALTER TABLE dishes ADD COLUMN is_available INTEGER DEFAULT 1"));
        ignored(QStringLiteral("ALTER TABLE order_items ADD COLUMN remark TEXT"));
        ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN discount_type TEXT DEFAULT 'none'"));
        ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN discount_value REAL DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN discount_amount REAL DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE dishes ADD COLUMN image_path TEXT"));
        ignored(QStringLiteral("ALTER TABLE dishes ADD COLUMN description TEXT"));
        ignored(QStringLiteral("ALTER TABLE dishes ADD COLUMN spicy_level INTEGER DEFAULT 0"));
        ignored(kCallRecords);
    }

    if (oldVersion < 4) {
        ignored(kDishSpecGroups);
        ignored(kDishSpecItems);
        ignored(kInventoryLogs);
        // On a file without shift_records the list is empty, so the ALTER is tried and fails
        // quietly; kShiftRecordsV4 then creates the table further down, still without a status.
        // Either way the repair at the end brings it to the current form.
        if (!columnNames(h, QStringLiteral("shift_records")).contains(QStringLiteral("status")))
            ignored(QStringLiteral("ALTER TABLE shift_records ADD COLUMN status TEXT DEFAULT 'active'"));
        // True only if the table was made by this very statement, which decides below whether the
        // default areas are written.
        const bool areasMade = added(kTableAreas);
        ignored(kTableMerges);
        ignored(QStringLiteral("ALTER TABLE tables_info ADD COLUMN area_id INTEGER"));
        ignored(QStringLiteral("ALTER TABLE tables_info ADD COLUMN table_type TEXT DEFAULT 'round'"));
        ignored(QStringLiteral("ALTER TABLE tables_info ADD COLUMN is_private INTEGER DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE tables_info ADD COLUMN min_charge REAL DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE tables_info ADD COLUMN sort_order INTEGER DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE tables_info ADD COLUMN is_locked INTEGER DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE tables_info ADD COLUMN charge_type TEXT DEFAULT 'per_person'"));
        // A file that already had table_areas keeps its own list, even an empty one. In a new
        // table, three open areas and one private one (包厢区, is_private 1) are put in, sorted 0 to
        // 3.
        if (areasMade)
            ignored(QStringLiteral("INSERT INTO table_areas (name, sort_order, is_private) VALUES "
                                   "('大厅A区', 0, 0), ('大厅B区', 1, 0), ('二楼', 2, 0), ('包厢区', 3, 1)"));
        // Doubles as a check on the quiet statements above. If area_id could not be added for some
        // reason other than being there already, the index has no column to stand on, and the
        // upgrade stops here and not at some later query.
        aborts(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tables_area_id ON tables_info(area_id)"));
        aborts(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_table_merges_status ON table_merges(status)"));
        ignored(kDishSpecs);
        // Made in the old form, which the step below 5 extends with two columns and
        // repairShiftRecords then rebuilds. The text has IF NOT EXISTS, so an existing table is
        // left alone.
        ignored(kShiftRecordsV4);
        ignored(kCashRecordsV4);
        ignored(kDishIngredientsV4);
        ignored(kDishReviewsV4);
        ignored(QStringLiteral("ALTER TABLE dishes ADD COLUMN unit TEXT DEFAULT '份'"));
        ignored(QStringLiteral("ALTER TABLE dishes ADD COLUMN cost REAL DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN operator_id INTEGER"));
        ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN operator_name TEXT"));
        ignored(QStringLiteral("ALTER TABLE order_items ADD COLUMN spec_name TEXT"));
        // These three come after the tables they stand on have been created, and stop the upgrade
        // if one of those tables or columns is missing after all.
        aborts(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_dish_specs_dish_id ON dish_specs(dish_id)"));
        aborts(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_shift_records_employee ON shift_records(employee_id)"));
        aborts(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_cash_records_type ON cash_records(type)"));
    }

    if (oldVersion < 5) {
        ignored(QStringLiteral("ALTER TABLE cash_records ADD COLUMN payment_method TEXT"));
        // The default '正常' is kept as it was, because the step below 9 recognises the files that
        // took this path by it. In a file that already has a status column the ALTER fails, and
        // the column keeps its own default.
        ignored(QStringLiteral("ALTER TABLE order_items ADD COLUMN status TEXT DEFAULT '正常'"));
        // Both columns are in the current form as well, so the rebuild at the end finds them in
        // both tables and carries their values over.
        ignored(QStringLiteral("ALTER TABLE shift_records ADD COLUMN actual_cash REAL"));
        ignored(QStringLiteral("ALTER TABLE shift_records ADD COLUMN difference REAL"));
    }

    bool lineSkipAdded = false; // order_items.skip_kitchen, by the step below 6 or below 15
    if (oldVersion < 6) {
        const bool dishStation
            = added(QStringLiteral("ALTER TABLE dishes ADD COLUMN kitchen_station TEXT DEFAULT '热菜间'"));
        const bool dishSkip
            = added(QStringLiteral("ALTER TABLE dishes ADD COLUMN skip_kitchen INTEGER DEFAULT 0"));
        const bool lineStation = added(
            QStringLiteral("ALTER TABLE order_items ADD COLUMN kitchen_station TEXT DEFAULT '热菜间'"));
        // Noted outside this block because the step below 15 tries the same column. For a file at
        // 5 it is added here, the later ALTER then fails as a duplicate, and the flag still tells
        // that the column is new.
        lineSkipAdded
            = added(QStringLiteral("ALTER TABLE order_items ADD COLUMN skip_kitchen INTEGER DEFAULT 0"));
        const bool orderType
            = added(QStringLiteral("ALTER TABLE orders ADD COLUMN order_type TEXT DEFAULT '堂食'"));
        if (dishStation)
            ignored(
                QStringLiteral("UPDATE dishes SET kitchen_station='热菜间' WHERE kitchen_station IS NULL"));
        if (dishSkip)
            ignored(QStringLiteral("UPDATE dishes SET skip_kitchen=0 WHERE skip_kitchen IS NULL"));
        // Each column is written only where this step added it: a file that had one of the two
        // keeps what its owner set there.
        if (dishStation && dishSkip) {
            // The name rule for 米饭 runs after the two category rules, so it wins: rice listed
            // under 凉菜 first gets 凉菜间 and then ends at 面点间. Dishes that no rule names keep the
            // defaults, 热菜间 and 0.
            ignored(QStringLiteral(
                "UPDATE dishes SET kitchen_station='凉菜间', skip_kitchen=1 WHERE category='凉菜'"));
            ignored(QStringLiteral(
                "UPDATE dishes SET kitchen_station='酒水间', skip_kitchen=1 WHERE category='饮品'"));
            ignored(QStringLiteral(
                "UPDATE dishes SET kitchen_station='面点间', skip_kitchen=1 WHERE name='米饭'"));
        } else if (dishStation) {
            // Only the station is new in this file, so the same three rules set the station and
            // leave the skip flags as they stand.
            ignored(QStringLiteral("UPDATE dishes SET kitchen_station='凉菜间' WHERE category='凉菜'"));
            ignored(QStringLiteral("UPDATE dishes SET kitchen_station='酒水间' WHERE category='饮品'"));
            ignored(QStringLiteral("UPDATE dishes SET kitchen_station='面点间' WHERE name='米饭'"));
        } else if (dishSkip) {
            // Only the skip flag is new: the dishes of the same three rules get 1 in one
            // statement, and their stations stay as set.
            ignored(QStringLiteral(
                "UPDATE dishes SET skip_kitchen=1 WHERE category IN ('凉菜','饮品') OR name='米饭'"));
        }
        // Runs after the category rules, so the name decides the station here as well. These two
        // get the station alone: with the default flag they still go to the kitchen, unlike 米饭,
        // which the rule above marks to skip it.
        if (dishStation)
            ignored(
                QStringLiteral("UPDATE dishes SET kitchen_station='面点间' WHERE name IN ('面条','水饺')"));
        if (lineStation)
            ignored(QStringLiteral(
                "UPDATE order_items SET kitchen_station='热菜间' WHERE kitchen_station IS NULL"));
        if (orderType)
            ignored(QStringLiteral("UPDATE orders SET order_type='堂食' WHERE order_type IS NULL"));
    }

    if (oldVersion < 7) {
        // The UPDATE is tied to the ALTER, so sold-out marks that a file already holds are not
        // looked at.
        if (added(QStringLiteral("ALTER TABLE dishes ADD COLUMN is_sold_out INTEGER DEFAULT 0")))
            ignored(QStringLiteral("UPDATE dishes SET is_sold_out=0 WHERE is_sold_out IS NULL"));
    }

    if (oldVersion < 8) {
        ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN rounding_amount REAL DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE order_items ADD COLUMN is_urgent INTEGER DEFAULT 0"));
        ignored(QStringLiteral("ALTER TABLE order_items ADD COLUMN cancel_reason TEXT"));
        if (added(QStringLiteral("ALTER TABLE dishes ADD COLUMN is_must_order INTEGER DEFAULT 0")))
            ignored(QStringLiteral("UPDATE dishes SET is_must_order=0 WHERE is_must_order IS NULL"));
        // dish_sets is made only where it is missing. Without the clause an existing table would
        // make the statement fail, which `ignored` passes over just the same.
        ignored(ifNotExists(kDishSets));
        aborts(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_orders_created_at ON orders(created_at)"));
        aborts(
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_order_items_order_id ON order_items(order_id)"));
        aborts(
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_order_items_dish_name ON order_items(dish_name)"));
    }

    // The lines that the step below 5 gave the status "正常" as its default: a file whose
    // column has another default never had that step, and its lines are the program's own.
    if (oldVersion < 9
        && declaresDefault(
            h, QStringLiteral("order_items"), QStringLiteral("status"), QStringLiteral("'正常'")))
        ignored(QStringLiteral("UPDATE order_items SET status='待制作' WHERE status='正常'"));

    // The version is tested first, so a newer file does not even try the ALTER. The backfill runs
    // only if the column was added here; a file that already had dish_id keeps its links.
    if (oldVersion < 10 && added(QStringLiteral("ALTER TABLE order_items ADD COLUMN dish_id INTEGER"))) {
        // The backfill looks a dish up by name once per line; a throw-away index keeps that
        // a lookup instead of a scan of the menu. The first dish of a name is still the one
        // with the lowest id, as with a scan, and the schema is left as it was.
        const QString helper = QStringLiteral("orvanta_upgrade_dish_name");
        // If the index cannot be made the backfill still gives the same result by scanning the
        // menu, just more slowly, and there is nothing to drop afterwards.
        const bool indexed
            = tryRun(h, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON dishes(name)").arg(helper));
        // Matches on the exact name. A line whose dish was renamed or deleted finds no row, the
        // subquery gives NULL, and its dish_id stays empty; the name kept on the line still tells
        // what was ordered.
        ignored(
            QStringLiteral("UPDATE order_items SET dish_id = (SELECT d.id FROM dishes d WHERE d.name = "
                           "order_items.dish_name LIMIT 1) WHERE dish_id IS NULL AND dish_name IS NOT NULL"));
        // Dropped through `aborts`, so an upgrade cannot finish with the helper index still in the
        // file.
        if (indexed)
            aborts(QStringLiteral("DROP INDEX IF EXISTS %1").arg(helper));
    }

    // Orders already in the file start at version 0, the same value the default gives a new one.
    if (oldVersion < 11)
        ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN version INTEGER DEFAULT 0"));

    if (oldVersion < 12) {
        // The list belongs to this step and is separate from the one in createAllIndexes, so an
        // index added to that one does not reach older files through here. Names that an earlier
        // step has already created are passed over by IF NOT EXISTS.
        static const char* const indexes[][3] = {
            { "idx_orders_status", "orders", "order_status" },
            { "idx_orders_table", "orders", "table_id" },
            { "idx_orders_created", "orders", "created_at" },
            { "idx_orders_payment", "orders", "payment_status" },
            { "idx_orders_kitchen", "orders", "kitchen_status" },
            { "idx_order_items_order", "order_items", "order_id" },
            { "idx_dishes_category", "dishes", "category" },
            { "idx_dishes_available", "dishes", "is_available" },
            { "idx_tables_status", "tables_info", "status" },
            { "idx_tables_area", "tables_info", "area_id" },
            { "idx_call_records_status", "call_records", "status" },
            { "idx_inventory_logs_inv", "inventory_logs", "inventory_id" },
            { "idx_shift_records_date", "shift_records", "start_time" },
        };
        for (const auto& ix : indexes)
            ignored(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                        .arg(QLatin1String(ix[0]), QLatin1String(ix[1]), QLatin1String(ix[2])));
    }

    // Existing lines get NULL, as the column has no default and nothing fills it in.
    if (oldVersion < 13)
        ignored(QStringLiteral("ALTER TABLE order_items ADD COLUMN updated_at TEXT"));

    if (oldVersion < 14)
        ignored(kOrderSeq);

    if (oldVersion < 15) {
        // Tried again for files at 6 to 14 that lack the column. The flag is only ever raised
        // here, so a true from the step below 6 survives the duplicate-column failure that follows
        // it.
        if (added(QStringLiteral("ALTER TABLE order_items ADD COLUMN skip_kitchen INTEGER DEFAULT 0")))
            lineSkipAdded = true;
        if (lineSkipAdded)
            ignored(QStringLiteral("UPDATE order_items SET skip_kitchen=0 WHERE skip_kitchen IS NULL"));
    }

    // Runs before the step below 16, as it always has.
    if (oldVersion < 18) {
        // Looks first and alters only where the column is missing. While the ladder is written
        // down the list is empty, so the statement is included. Orders paid earlier are left with
        // NULL, since nothing fills the new column.
        if (!columnNames(h, QStringLiteral("orders")).contains(QStringLiteral("paid_at")))
            ignored(QStringLiteral("ALTER TABLE orders ADD COLUMN paid_at TEXT"));
    }

    if (oldVersion < 16) {
        // Both texts carry IF NOT EXISTS, so a file that already has the logs or the attendance
        // table keeps it with its rows.
        ignored(kOperationLogs);
        ignored(kAttendance);
    }

    // Each line's own time, so that dishes added later wait from when they were ordered.
    // Older lines keep none: their order's time stands for them.
    if (oldVersion < 19
        && !columnNames(h, QStringLiteral("order_items")).contains(QStringLiteral("created_at")))
        ignored(QStringLiteral("ALTER TABLE order_items ADD COLUMN created_at TEXT"));

    // A year of cash-book entries was read whole for the day's figures and the newest five; a
    // dish's spec groups and their items were found by reading every group and item.
    if (oldVersion < 20) {
        // These indexes change speed and not results, so a failure is passed over and the upgrade
        // goes on. The same three are in createAllIndexes for new files.
        ignored(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_cash_records_created_at ON cash_records(created_at)"));
        ignored(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_dish_spec_groups_dish_id ON dish_spec_groups(dish_id)"));
        ignored(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_dish_spec_items_group_id ON dish_spec_items(group_id)"));
    }

    // The member whose balance paid an order, so that a refund goes back to that balance.
    // Orders paid before keep none.
    if (oldVersion < 21 && !columnNames(h, QStringLiteral("orders")).contains(QStringLiteral("member_id")))
        aborts(QStringLiteral("ALTER TABLE orders ADD COLUMN member_id INTEGER"));

    // What a kitchen card shows changes apart from the bill (a dish done or rushed, a table
    // switched or merged): the boards follow a number of their own, so that such a change does
    // not refuse a payment of an unchanged bill. Orders written before start at none.
    if (oldVersion < 22
        && !columnNames(h, QStringLiteral("orders")).contains(QStringLiteral("kitchen_stamp")))
        aborts(QStringLiteral("ALTER TABLE orders ADD COLUMN kitchen_stamp INTEGER DEFAULT 0"));

    // Tied to no version, so any upgrade repairs a table still in the old form. It has to come
    // after the steps below 4 and 5, which create that form and add actual_cash and difference, so
    // that the copy takes those columns along. The indexes that earlier steps put on shift_records
    // go with the old table and are made again inside. A failure in the rebuild throws and ends
    // the upgrade.
    repairShiftRecords(h);

    // An index on every id column that names another table's rows: the open carries each id
    // counter past the ids the rows name, by a seek on each. After the shifts' table has its
    // current form: the repair makes it anew.
    if (oldVersion < 23)
        createReferenceIndexes(h);
}
