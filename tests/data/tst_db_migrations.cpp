// Older database files, rebuilt from SQL at test time, brought to the current schema by the
// open: the whole ladder per version, the data it rewrites, the shift table repair, and an
// upgrade that aborts and leaves the file as it was.
#include "old_db_files.h"

#include "core/data/db_helper.h"
#include "core/data/db_id_counters.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/utils/app_error.h"

#include <QDir>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

using OldDbFiles::Shifts;
using Schema = QMap<QString, QMap<QString, QString>>; // table -> column -> "TYPE NN =default"

namespace
{

// The station's file seen through a connection of its own, as the old program saw it.
class RawFile
{
public:
    // Makes the data folder first, since SQLite creates a missing file but not a missing folder. A
    // failed open is kept in m_ok and comes out later, as the result of run().
    RawFile()
    {
        QDir().mkpath(AppPaths::dataDir());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        db.setDatabaseName(DBHelper::dbPath());
        m_ok = db.open();
    }
    // The handle lives in an inner block so that it is gone before removeDatabase(); Qt warns that
    // a connection is still in use while a handle to it exists. The queries in run() and rows()
    // end with those methods for the same reason.
    ~RawFile()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name(), false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name());
    }
    // Runs the statements in order and stops at the first that fails. It opens no transaction, so
    // the statements before the failing one stay in the file. With an empty list the result tells
    // whether the file could be opened.
    bool run(const QStringList& statements)
    {
        // The false argument keeps Qt from trying to open the connection again when the
        // constructor could not.
        QSqlQuery q(QSqlDatabase::database(name(), false));
        for (const QString& s : statements) {
            if (!q.exec(s)) {
                qWarning() << s << q.lastError().text();
                return false;
            }
        }
        return m_ok;
    }
    // Gives one text per row with the cells joined by '|', as in "2|0" for two counts. SQL nulls
    // read NULL, so they differ from empty text. A failing query gives a single ERROR entry, which
    // then shows up in the comparison that uses it.
    QStringList rows(const QString& sql)
    {
        QStringList out;
        QSqlQuery q(QSqlDatabase::database(name(), false));
        if (!q.exec(sql))
            return { QStringLiteral("ERROR ") + q.lastError().text() };
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

private:
    // One fixed connection name serves all objects of this class, so two of them must not live at
    // the same time. The tests keep them in blocks of their own for that.
    static QString name() { return QStringLiteral("old_program"); }
    bool m_ok = false;
};

// The connection closes when this returns, so the caller can let DBHelper open the finished file
// straight away.
bool buildOldFile(const QStringList& statements)
{
    RawFile f;
    return f.run(statements);
}

// Describes the open file's tables as nested maps. The maps sort by name, so column order drops
// out of the comparison, while type, NOT NULL, primary key and default count. A column of type
// INTEGER with NOT NULL and default 0 becomes "INTEGER NN =0".
Schema schemaOfOpenFile()
{
    Schema s;
    for (const Record& t : DBHelper::query(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))) {
        const QString table = t.value("name").toString();
        for (const Record& c : DBHelper::query(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
            QString spec = c.value("type").toString();
            if (c.value("notnull").toInt())
                spec += QStringLiteral(" NN");
            // SQLite gives the column's place within the primary key here, counted from 1, and 0
            // for a column outside it.
            if (c.value("pk").toInt())
                spec += QStringLiteral(" PK");
            // The default arrives as SQL text, so a text default keeps its quotes, as in "TEXT
            // ='正常'".
            if (!c.value("dflt_value").isNull())
                spec += QStringLiteral(" =") + c.value("dflt_value").toString();
            s[table][c.value("name").toString()] = spec;
        }
    }
    return s;
}

// Leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY. The list is sorted by
// name, so a list compared with it must be sorted too.
QStringList indexNames()
{
    QStringList out;
    for (const Record& r :
        DBHelper::query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT "
                                       "LIKE 'sqlite_autoindex%' ORDER BY name")))
        out << r.value("name").toString();
    return out;
}

} // namespace

// Each test builds an old file through RawFile, lets DBHelper::init() upgrade it, and compares the
// result with fixed rows or with the form of a new file that initTestCase() recorded. DBHelper,
// AppPaths and Clock are shared by the whole process, so init() points them at a new folder and a
// fixed time and cleanup() puts them back.
class TstDbMigrations : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir* m_dir = nullptr;
    Schema m_current;
    QStringList m_newFileIndexes;
    // Fixed, so that a time written during the upgrade can be compared exactly.
    const QDateTime m_upgradeTime = QDateTime(QDate(2026, 6, 1), QTime(10, 20, 30, 400));

    // Opening is what upgrades the file; the version stamp then shows that the ladder ran to its
    // end.
    void upgrade()
    {
        DBHelper::init();
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA user_version")).toInt(), DBHelper::kSchemaVersion);
    }

private slots:
    // Runs once, before the first init(). The reference file is closed before its temporary folder
    // goes out of scope, and what was read from it stays in the members.
    void initTestCase()
    {
        // The form every upgraded file must reach: that of a new file.
        QTemporaryDir ref;
        AppPaths::setRoot(ref.path());
        DBHelper::init();
        m_current = schemaOfOpenFile();
        m_newFileIndexes = indexNames();
        DBHelper::closeDb();
        AppPaths::reset();
        // Fixed counts of tables and named indexes in a new file. A schema change that adds or
        // drops one has to change these numbers, which also guards against comparing with an empty
        // reference.
        QCOMPARE(m_current.size(), 22);
        QCOMPARE(m_newFileIndexes.size(), 35);
    }

    void init()
    {
        DBHelper::closeDb();
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        AppPaths::setRoot(m_dir->path());
        Prefs::setStorePath(m_dir->filePath(QStringLiteral("prefs.ini")));
        Clock::setNow(m_upgradeTime);
    }

    // Closes the file before the folder is deleted, because some platforms refuse to remove an
    // open file. It also runs after a failed test, so the next one starts from the same state.
    void cleanup()
    {
        DBHelper::closeDb();
        Clock::reset();
        AppPaths::reset();
        delete m_dir;
        m_dir = nullptr;
    }

    // The starting version decides how much of the ladder runs: from 1 nearly everything is still
    // to be added, from 21 just the kitchen stamp and the indexes on id columns.
    void ladderReachesCurrentSchema_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<Shifts>("shifts");
        QTest::newRow("v1") << 1 << Shifts::None;
        QTest::newRow("v3") << 3 << Shifts::None;
        QTest::newRow("v4 without shift_records") << 4 << Shifts::None;
        QTest::newRow("v4 with the version-4 shift table") << 4 << Shifts::V4Form;
        QTest::newRow("v5") << 5 << Shifts::V4Form;
        QTest::newRow("v9") << 9 << Shifts::Current;
        QTest::newRow("v15") << 15 << Shifts::Current;
        QTest::newRow("v17") << 17 << Shifts::Current;
        QTest::newRow("v20") << 20 << Shifts::Current;
        QTest::newRow("v21") << 21 << Shifts::Current;
    }

    void ladderReachesCurrentSchema()
    {
        QFETCH(int, version);
        QFETCH(Shifts, shifts);
        QVERIFY(buildOldFile(OldDbFiles::build(version, shifts)));
        upgrade();

        // Same tables and columns as a new file (columns may sit in another order). The one
        // known difference: the line status added by the version-5 step defaults to "正常".
        Schema expected = m_current;
        expected[QStringLiteral("order_items")][QStringLiteral("status")] = QStringLiteral("TEXT ='正常'");
        const Schema actual = schemaOfOpenFile();
        // Table names are compared first, in both directions, because the loop below walks the
        // expected tables and would pass over an extra one. Inside a table the whole column map is
        // compared, so an extra column fails as well.
        QCOMPARE(actual.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(actual.value(it.key()), it.value());

        // The 35 indexes of a new file, plus the two equal ones of the version-12 step.
        QStringList indexes = m_newFileIndexes;
        // Makes 37 names in all, sorted again because indexNames() returns them by name.
        indexes << QStringLiteral("idx_orders_created") << QStringLiteral("idx_order_items_order");
        indexes.sort();
        QCOMPARE(indexNames(), indexes);

        // No row is lost, and the file is sound.
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dishes")).toInt(), 8);
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM tables_info")).toInt(), 2);
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toInt(), 2);
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toInt(), 4);
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM members")).toInt(), 1);
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM employees")).toInt(), 1);
        QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        QVERIFY(DBHelper::query(QStringLiteral("PRAGMA foreign_key_check")).isEmpty());

        // A shift can start and run (no end time yet) on every upgraded file.
        const qint64 id = DBHelper::insert(QStringLiteral("shift_records"),
            { { "employee_id", 1 }, { "employee_name", "老王" }, { "start_time", Clock::nowIso() } });
        const Record shift
            = DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = ?"), { id });
        QCOMPARE(shift.value("status").toString(), QStringLiteral("active"));
        QVERIFY(shift.value("end_time").isNull());

        // A later open finds the current version and changes nothing.
        const Schema before = schemaOfOpenFile();
        DBHelper::closeDb();
        DBHelper::init();
        QCOMPARE(schemaOfOpenFile(), before);
    }

    // A recent file gains only the columns added since: orders.paid_at (version 18), the
    // lines' own created_at (version 19), the indexes of version 20, the paying member of an
    // order (version 21), the kitchen's own stamp of an order (version 22) and an index on
    // every id column that names another table's rows (version 23); its rows and everything
    // else stay as they were.
    void recentFilesOnlyGainNewColumns_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("alreadyHasPaidAt");
        QTest::newRow("17, paid_at missing") << 17 << false;
        // SQLite refuses to add a column that exists already, so the step has to look before it
        // adds; this row reaches that case.
        QTest::newRow("17, paid_at present") << 17 << true;
        QTest::newRow("18") << 18 << false;
        QTest::newRow("20") << 20 << false;
        QTest::newRow("21") << 21 << false;
        QTest::newRow("22") << 22 << false;
    }

    void recentFilesOnlyGainNewColumns()
    {
        QFETCH(int, version);
        QFETCH(bool, alreadyHasPaidAt);
        QStringList sql = OldDbFiles::build(version, Shifts::Current);
        if (alreadyHasPaidAt)
            sql << QStringLiteral("ALTER TABLE orders ADD COLUMN paid_at TEXT");
        QVERIFY(buildOldFile(sql));
        // The two order tables are left out because adding a column changes their stored CREATE
        // text. Their indexes have other names and stay in the comparison.
        const QString master = QStringLiteral("SELECT type, name, sql FROM sqlite_master "
                                              "WHERE name NOT IN ('orders', 'order_items') ORDER BY name");
        // The leading letter tells which table a row came from, so equal ids in two tables cannot
        // be mixed up.
        const QString data
            = QStringLiteral("SELECT 'o', id, order_no, final_amount, created_at FROM orders UNION ALL "
                             "SELECT 'i', id, dish_name, subtotal, status FROM order_items UNION ALL "
                             "SELECT 's', id, employee_name, start_time, status FROM shift_records UNION ALL "
                             "SELECT 'a', id, name, sort_order, is_private FROM table_areas");
        QStringList masterBefore, dataBefore;
        {
            RawFile f;
            masterBefore = f.rows(master);
            dataBefore = f.rows(data);
        }
        upgrade();
        DBHelper::closeDb();
        RawFile f;
        // The indexes of versions 20 and 23 are the only new entries beside them.
        QStringList masterAfter = f.rows(master);
        // Files below version 20 gain these three indexes as well. The size of this list is
        // compared with the number of rows removed below, so a name must not also come from the
        // references.
        QStringList added = version < 20 ? QStringList { QStringLiteral("idx_cash_records_created_at"),
            QStringLiteral("idx_dish_spec_groups_dish_id"), QStringLiteral("idx_dish_spec_items_group_id") }
                                         : QStringList();
        for (const DbIdCounters::Reference& r : DbIdCounters::references()) {
            // References without an index name add nothing to the file and are passed over.
            if (r.index)
                added << QLatin1String(r.index);
        }
        const qsizetype before = masterAfter.size();
        // Takes the expected new indexes out of the second listing. The row
        // "index|idx_cash_records_created_at|CREATE INDEX ..." is matched by its second field, the
        // name.
        masterAfter.removeIf([&added](const QString& row) {
            return row.startsWith(QStringLiteral("index|"))
                && added.contains(row.section(QLatin1Char('|'), 1, 1));
        });
        // Without this count a missing index would go unnoticed: the listing would equal the old
        // one just as it does when the index was added and then removed here.
        QCOMPARE(before - masterAfter.size(), added.size());
        QCOMPARE(masterAfter, masterBefore);
        QCOMPARE(f.rows(data), dataBefore);
        QCOMPARE(
            f.rows(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('orders') WHERE name = 'paid_at'")),
            QStringList { QStringLiteral("1") });
        // Lines written before keep no time of their own: their order's time stands for them.
        QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(created_at) FROM order_items")), QStringList { "0" });
        QCOMPARE(f.rows(QStringLiteral(
                     "SELECT COUNT(*) FROM pragma_table_info('order_items') WHERE name = 'created_at'")),
            QStringList { QStringLiteral("1") });
        // Orders paid before name no paying member: no row is rewritten to guess one.
        QCOMPARE(f.rows(QStringLiteral(
                     "SELECT COUNT(*) FROM pragma_table_info('orders') WHERE name = 'member_id'")),
            QStringList { QStringLiteral("1") });
        // Reads "2|0": two orders exist and neither has a member.
        QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*), COUNT(member_id) FROM orders")),
            QStringList { QStringLiteral("2|0") });
        // Orders written before start the kitchen's stamp at its default; their version stays.
        QCOMPARE(f.rows(QStringLiteral("SELECT type, dflt_value FROM pragma_table_info('orders') "
                                       "WHERE name = 'kitchen_stamp'")),
            QStringList { QStringLiteral("INTEGER|0") });
        QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM orders WHERE kitchen_stamp = 0")),
            QStringList { QStringLiteral("2") });
    }

    // Version 3 has neither kitchen column, so station and skip flag are both filled in by the
    // upgrade.
    void version3KitchenStationsAndAreas()
    {
        QVERIFY(buildOldFile(OldDbFiles::build(3, Shifts::None)));
        upgrade();
        QStringList rows;
        for (const Record& d : DBHelper::query(QStringLiteral("SELECT * FROM dishes ORDER BY id")))
            rows << QStringLiteral("%1 %2 %3")
                        .arg(d.value("name").toString(), d.value("kitchen_station").toString(),
                            d.value("skip_kitchen").toString());
        // Station and flag are set apart from each other: 米饭 and 面条 share 面点间, but 米饭 skips the
        // kitchen and 面条 does not. The two dishes named 宫保鸡丁 both stay, as separate rows.
        QCOMPARE(rows,
            (QStringList { "宫保鸡丁 热菜间 0", "凉拌黄瓜 凉菜间 1", "可乐 酒水间 1", "米饭 面点间 1",
                "面条 面点间 0", "水饺 面点间 0", "紫菜蛋花汤 热菜间 0", "宫保鸡丁 热菜间 0" }));
        rows.clear();
        for (const Record& a : DBHelper::query(QStringLiteral("SELECT * FROM table_areas ORDER BY id")))
            rows << QStringLiteral("%1 %2 %3")
                        .arg(a.value("name").toString(), a.value("sort_order").toString(),
                            a.value("is_private").toString());
        // The areas are numbered from 0 in the order of their ids, and 包厢区 alone is marked
        // private.
        QCOMPARE(rows, (QStringList { "大厅A区 0 0", "大厅B区 1 0", "二楼 2 0", "包厢区 3 1" }));
        const Record t = DBHelper::queryOne(QStringLiteral("SELECT * FROM tables_info WHERE name = '2号桌'"));
        QCOMPARE(t.value("status").toString(), QStringLiteral("用餐中"));
        QCOMPARE(t.value("table_type").toString(), QStringLiteral("round"));
        QCOMPARE(t.value("charge_type").toString(), QStringLiteral("per_person"));
        QCOMPARE(t.value("is_locked").toLongLong(), 0);
        // Existing tables are put in none of the areas; the owner has yet to place them.
        QVERIFY(t.value("area_id").isNull());
        const Record o = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = 1"));
        QCOMPARE(o.value("order_type").toString(), QStringLiteral("堂食"));
        QCOMPARE(o.value("kitchen_status").toString(), QStringLiteral("待制作"));
        QCOMPARE(o.value("version").toLongLong(), 0);
        // Dishes named by rows of the ingredient table cannot be deleted on such files.
        DBHelper::insert(QStringLiteral("dish_ingredients"),
            { { "dish_id", 2 }, { "ingredient_name", "黄瓜" }, { "quantity", 0.5 }, { "unit", "斤" } });
        QVERIFY_THROWS_EXCEPTION(
            AppError, DBHelper::remove(QStringLiteral("dishes"), QStringLiteral("id = 2")));
    }

    // The step below 6 routes the cold dishes, drinks and rice by writing each of the two kitchen
    // columns only where it has just added that column: the one the file had keeps its values.
    void kitchenColumnsWrittenWhereAdded_data()
    {
        QTest::addColumn<QString>("had"); // the column the version-5 file already had, all its values set
        QTest::addColumn<QStringList>("dishes"); // afterwards: name, station, skip
        // The station is filled in by name or kind, but the flag stays 0 even for 凉拌黄瓜, 可乐 and 米饭,
        // since that column was there before.
        QTest::newRow("skip_kitchen there, kitchen_station added")
            << "ALTER TABLE dishes ADD COLUMN skip_kitchen INTEGER DEFAULT 0; UPDATE dishes SET skip_kitchen "
               "= 0"
            << QStringList { "宫保鸡丁 热菜间 0", "凉拌黄瓜 凉菜间 0", "可乐 酒水间 0", "米饭 面点间 0",
                   "面条 面点间 0" };
        // The reverse case: each dish keeps 热菜间, and the three that skip the kitchen get their
        // flag.
        QTest::newRow("kitchen_station there, skip_kitchen added")
            << "ALTER TABLE dishes ADD COLUMN kitchen_station TEXT DEFAULT '热菜间'; UPDATE dishes SET "
               "kitchen_station = '热菜间'"
            << QStringList { "宫保鸡丁 热菜间 0", "凉拌黄瓜 热菜间 1", "可乐 热菜间 1", "米饭 热菜间 1",
                   "面条 热菜间 0" };
    }

    void kitchenColumnsWrittenWhereAdded()
    {
        QFETCH(QString, had);
        QFETCH(QStringList, dishes);
        // The driver runs one statement per call, so the text is cut at "; " into two, and neither
        // may contain that mark itself. They come after the build, when the dishes exist for the
        // UPDATE to reach.
        QVERIFY(buildOldFile(OldDbFiles::build(5, Shifts::V4Form) + had.split(QStringLiteral("; "))));
        upgrade();
        // MIN(id) per name drops the second 宫保鸡丁, which leaves five rows, one for each name asked
        // for.
        QStringList rows;
        for (const Record& d :
            DBHelper::query(QStringLiteral("SELECT * FROM dishes WHERE name IN ('宫保鸡丁', '凉拌黄瓜', "
                                           "'可乐', '米饭', '面条') AND id IN "
                                           "(SELECT MIN(id) FROM dishes GROUP BY name) ORDER BY id")))
            rows << QStringLiteral("%1 %2 %3")
                        .arg(d.value("name").toString(), d.value("kitchen_station").toString(),
                            d.value("skip_kitchen").toString());
        QCOMPARE(rows, dishes);
    }

    void oldLinesAndMembers_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("memberCreatedAt");
        // A version-1 file holds no join time, so the member gets the time of the upgrade; from
        // version 3 on the member's own time stays. The value comes from m_upgradeTime because
        // this function runs before init() has set the clock.
        QTest::newRow("v1") << 1 << Clock::toIso(m_upgradeTime);
        QTest::newRow("v3") << 3 << "2020-02-01T00:00:00.000";
        QTest::newRow("v5") << 5 << "2020-02-01T00:00:00.000";
        QTest::newRow("v9") << 9 << "2020-02-01T00:00:00.000";
    }

    void oldLinesAndMembers()
    {
        QFETCH(int, version);
        QFETCH(QString, memberCreatedAt);
        // The builder is asked for a shift table from version 4 on, and for none below that.
        QVERIFY(buildOldFile(OldDbFiles::build(version, version >= 4 ? Shifts::V4Form : Shifts::None)));
        upgrade();
        QCOMPARE(
            DBHelper::scalar(QStringLiteral("SELECT created_at FROM members")).toString(), memberCreatedAt);

        // Lines find their dish by name: the first dish of that name; a vanished dish or a
        // line without a name keeps no dish id. Lines that said "正常" are waiting for the kitchen.
        QStringList rows;
        for (const Record& l : DBHelper::query(QStringLiteral("SELECT * FROM order_items ORDER BY id")))
            rows << QStringLiteral("%1 %2 %3")
                        .arg(l.value("dish_name").isNull() ? QStringLiteral("NULL")
                                                           : l.value("dish_name").toString(),
                            l.value("dish_id").isNull() ? QStringLiteral("NULL")
                                                        : l.value("dish_id").toString(),
                            l.value("status").toString());
        // 宫保鸡丁 is the name of two dishes, and the line gets id 1, the lower one.
        QCOMPARE(rows,
            (QStringList {
                "宫保鸡丁 1 待制作", "米饭 4 待制作", "已下架的菜 NULL 待制作", "NULL NULL 待制作" }));

        // The column default stays what the version-5 step gave it.
        const qint64 line
            = DBHelper::insert(QStringLiteral("order_items"), { { "order_id", 2 }, { "dish_name", "可乐" } });
        // The upgrade rewrote the rows and left the default, so a line inserted without a status
        // still reads 正常. This insert comes after the rows were read, or it would appear among
        // them.
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT status FROM order_items WHERE id = ?"), { line })
                     .toString(),
            QStringLiteral("正常"));
    }

    void currentFileClaimingAnOlderVersion_data()
    {
        QTest::addColumn<int>("version");
        for (const int v : { 1, 3, 5, 9, 14 })
            QTest::addRow("claims v%d", v) << v;
    }

    // A current file stamped with an older version runs the ladder, whose steps write rows only
    // where they have just added the column or the table: the members keep their join times, no
    // second set of areas, the owner's kitchen routing and the lines without a dish stay.
    void currentFileClaimingAnOlderVersion()
    {
        QFETCH(int, version);
        DBHelper::init();
        DBHelper::exec(QStringLiteral("INSERT INTO members (name, created_at) VALUES ('老会员', "
                                      "'2020-01-01T00:00:00.000')"));
        // The ladder sends cold dishes to 凉菜间 when it adds the column, so 热菜间 here stands for a
        // choice of the owner. The nulls would show a step that fills in defaults.
        DBHelper::exec(QStringLiteral(
            "UPDATE dishes SET kitchen_station = '热菜间', skip_kitchen = NULL, is_sold_out = NULL, "
            "is_must_order = NULL WHERE category = '凉菜'"));
        DBHelper::exec(
            QStringLiteral("INSERT INTO orders (id, order_no, order_type) VALUES (1, 'A1', NULL)"));
        // A line with a known dish name, no dish id and the old status 正常 is just what the steps
        // rewrite in a truly old file.
        DBHelper::exec(
            QStringLiteral("INSERT INTO order_items (order_id, dish_name, status, kitchen_station, "
                           "skip_kitchen) VALUES (1, '米饭', '正常', NULL, NULL)"));
        // Dumps five tables as text, one entry per row with column names, and writes nulls as NULL
        // so that a null turned into 0 or empty text shows. Sorting by the first column gives both
        // dumps the same order.
        const auto rows = [] {
            QStringList out;
            for (const char* table : { "members", "table_areas", "dishes", "orders", "order_items" }) {
                for (const Record& r : DBHelper::query(
                         QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(QLatin1String(table)))) {
                    QStringList cells;
                    for (auto it = r.cbegin(); it != r.cend(); ++it)
                        cells << it.key() + QLatin1Char('=')
                                + (it.value().isNull() ? QStringLiteral("NULL") : it.value().toString());
                    out << QLatin1String(table) + QLatin1Char(' ') + cells.join(QLatin1Char('|'));
                }
            }
            return out;
        };
        const QStringList before = rows();
        // Makes sure the dump really holds the data, so that the final comparison cannot pass on
        // two empty lists.
        QVERIFY(before.filter(QStringLiteral("老会员")).size() == 1);
        DBHelper::closeDb();
        {
            RawFile f;
            // The stamp is a plain number in the file header; setting it changes no table.
            QVERIFY(f.run({ QStringLiteral("PRAGMA user_version = %1").arg(version) }));
        }
        upgrade();
        QVERIFY2(
            !DBHelper::lastFileImport().any(), qPrintable(DBHelper::lastFileImport().describe().join('\n')));
        QCOMPARE(rows(), before);
    }

    void brokenShiftTableIsRebuilt_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<Shifts>("shifts");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<qint64>("nextId");
        // Ids 1 and 3 remain, yet the next id is 6: ids up to 5 count as used, and the rebuild has
        // to carry that counter over. Counting on from the highest remaining id would give 4.
        const QStringList closed
            = { "1|老王|2020-03-01T08:00:00.000|2020-03-01T20:00:00.000|480.5|早班|closed",
                  "3|老王|2020-03-02T08:00:00.000|2020-03-02T20:00:00.000|90.0|NULL|closed" };
        QTest::newRow("v4 form at version 4") << 4 << Shifts::V4Form << closed << qint64(6);
        QTest::newRow("v4 form carried to version 5") << 5 << Shifts::V4Form << closed << qint64(6);
        QTest::newRow("v4 form carried to version 15") << 15 << Shifts::V4Form << closed << qint64(6);
        // A shift that is still running, with no end time, must come through untouched, and the
        // next id is simply 2.
        QTest::newRow("current form is left alone")
            << 9 << Shifts::Current << QStringList { "1|老王|2020-03-01T08:00:00.000|NULL|0.0|NULL|active" }
            << qint64(2);
    }

    void brokenShiftTableIsRebuilt()
    {
        QFETCH(int, version);
        QFETCH(Shifts, shifts);
        QFETCH(QStringList, expected);
        QFETCH(qint64, nextId);
        QVERIFY(buildOldFile(OldDbFiles::build(version, shifts)));
        upgrade();
        // Amounts are printed with one decimal, so 90 reads "90.0" whether the file holds it as a
        // whole number or not.
        QStringList rows;
        for (const Record& r : DBHelper::query(QStringLiteral("SELECT * FROM shift_records ORDER BY id")))
            rows << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                        .arg(r.value("id").toString(), r.value("employee_name").toString(),
                            r.value("start_time").toString(),
                            r.value("end_time").isNull() ? QStringLiteral("NULL")
                                                         : r.value("end_time").toString(),
                            QString::number(r.value("total_amount").toDouble(), 'f', 1),
                            r.value("remark").isNull() ? QStringLiteral("NULL")
                                                       : r.value("remark").toString(),
                            r.value("status").toString());
        QCOMPARE(rows, expected);
        // Shift ids are not handed out again, and a shift of no known employee can still start.
        QCOMPARE(
            DBHelper::insert(QStringLiteral("shift_records"),
                { { "employee_id", 0 }, { "employee_name", "管理员" }, { "start_time", Clock::nowIso() } }),
            nextId);
        // Dropping a table drops its indexes too, so a rebuild has to create them again. This
        // query does not filter out automatic indexes, so one of those would show up as well.
        QStringList shiftIndexes;
        for (const Record& r :
            DBHelper::query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name "
                                           "= 'shift_records' ORDER BY name")))
            shiftIndexes << r.value("name").toString();
        QCOMPARE(shiftIndexes,
            (QStringList { "idx_shift_records_date", "idx_shift_records_employee",
                "idx_shift_records_next_employee_id" }));
    }

    // Each row takes away a table that a step above that version works on, so the upgrade starts
    // and then fails on the way.
    void abortedUpgradeRollsBack_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("missing");
        QTest::newRow("v1 without order_items") << 1 << "order_items";
        QTest::newRow("v3 without tables_info") << 3 << "tables_info";
        QTest::newRow("v5 without orders") << 5 << "orders";
    }

    void abortedUpgradeRollsBack()
    {
        QFETCH(int, version);
        QFETCH(QString, missing);
        QStringList sql = OldDbFiles::build(version, version >= 4 ? Shifts::V4Form : Shifts::None);
        // Comes last, after the builder has created and filled the tables.
        sql << QStringLiteral("DROP TABLE %1").arg(missing);
        QVERIFY(buildOldFile(sql));
        const QString master = QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name");
        QStringList before;
        {
            RawFile f;
            before = f.rows(master);
        }
        // QFAIL leaves the test by returning, so the catch below does not see it.
        try {
            DBHelper::init();
            QFAIL("the upgrade should have failed");
        } catch (const AppError& e) {
            // The message has to name the missing table; a failure for another reason does not
            // pass.
            QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
        }
        // A failed open must leave no connection behind, and the file has to be free for the
        // RawFile that follows.
        QVERIFY(!DBHelper::isOpen());
        {
            RawFile f;
            // SQLite keeps the version number under the transaction, so a rollback restores it
            // together with the tables.
            QCOMPARE(f.rows(QStringLiteral("PRAGMA user_version")), QStringList { QString::number(version) });
            QCOMPARE(f.rows(master), before);
            // Put the table back: the next open runs the whole ladder again and succeeds.
            for (const QString& create : OldDbFiles::baseTables()) {
                // The space after the name makes it match as a whole word, not as the start of a
                // longer name. The table comes back empty, as its rows went with the drop.
                if (create.startsWith(QStringLiteral("CREATE TABLE %1 ").arg(missing)))
                    QVERIFY(f.run({ create }));
            }
        }
        upgrade();
        // paid_at belongs to version 18, so finding it shows that the second run went on far past
        // the step that failed.
        QVERIFY(DBHelper::columns(QStringLiteral("orders")).contains(QStringLiteral("paid_at")));
    }
};

// Creates an application object without a GUI; Qt needs one to load the SQLite driver.
QTEST_GUILESS_MAIN(TstDbMigrations)
#include "tst_db_migrations.moc"
