// The id counters at every open: the list of id columns that name another table's rows against
// the program's own definition, both ways, each column with its index; and a file whose
// counters were set back below ids its rows hold or name, opened in place: the counter passes
// them, the next row takes a fresh id, and a file whose counters are not behind is not written.
#include "db_fixture.h"

#include "core/data/db_id_counters.h"
#include "core/data/db_own_files_p.h"
#include "core/data/db_schema_check.h"

#include <QFile>
#include <QSet>

namespace
{
using DbOwnFiles::digestOf;

// The table an id column refers to, read from the schema alone: its declared foreign key, or
// else the last word of its name before "_id" ("next_employee_id": an employee).
QString referredTable(const QString& table, const QString& column)
{
    const QString declared = DBHelper::scalar(
        "SELECT \"table\" FROM pragma_foreign_key_list(?) WHERE \"from\" = ?", { table, column })
                                 .toString();
    if (!declared.isEmpty())
        return declared;
    static const QHash<QString, QString> byWord { { "member", "members" }, { "order", "orders" },
        { "dish", "dishes" }, { "table", "tables_info" }, { "area", "table_areas" },
        { "employee", "employees" }, { "operator", "employees" }, { "group", "dish_spec_groups" },
        { "inventory", "inventory" } };
    return byWord.value(column.chopped(3).section('_', -1));
}

bool countsItsIds(const QString& table)
{
    return DBHelper::scalar("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", { table })
        .toString()
        .contains("AUTOINCREMENT");
}

bool leadsAnIndex(const QString& table, const QString& column)
{
    return DbFixture::count("SELECT COUNT(*) FROM pragma_index_list(?) l, pragma_index_info(l.name) i "
                            "WHERE i.seqno = 0 AND i.name = ? AND l.partial = 0",
               { table, column })
        > 0;
}

qint64 sequenceOf(const QString& table)
{
    return DbFixture::count("SELECT IFNULL(MAX(seq), 0) FROM sqlite_sequence WHERE name = ?", { table });
}
} // namespace

class TstDbIdCounters : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_db.fresh(); }
    void cleanup() { m_db.done(); }
    void referencesAreTheDefinitions();
    void idColumnsOfTheSchema();
    void carriedAtEveryOpen_data();
    void carriedAtEveryOpen();
    void fileNotWrittenWhenNoneIsBehind();

private:
    DbFixture m_db;
};

// Every listed column exists and names the table it refers to, which counts its ids; every id
// column of the program's tables is listed; each listed column leads an index of the program's,
// the one named for it where it has one of its own.
void TstDbIdCounters::referencesAreTheDefinitions()
{
    const QStringList own = DbSchemaCheck::ownTables();
    QVERIFY(own.contains("orders"));
    QSet<QString> defined;
    for (const QString& table : own) {
        for (const Record& c : DBHelper::query("SELECT name FROM pragma_table_info(?)", { table })) {
            const QString column = c.value("name").toString();
            if (column.endsWith("_id"))
                defined << table + "." + column;
        }
    }
    QSet<QString> listed;
    for (const DbIdCounters::Reference& r : DbIdCounters::references()) {
        const QString name = QString("%1.%2").arg(QLatin1String(r.table), QLatin1String(r.column));
        QVERIFY2(!listed.contains(name), qPrintable("listed twice: " + name));
        listed << name;
        QVERIFY2(own.contains(QLatin1String(r.to)), r.to);
        // The counter carried past the column's ids is that of the table the column refers to.
        QCOMPARE(
            QString(QLatin1String(r.to)), referredTable(QLatin1String(r.table), QLatin1String(r.column)));
        QVERIFY2(countsItsIds(QLatin1String(r.to)), r.to);
        QVERIFY2(leadsAnIndex(QLatin1String(r.table), QLatin1String(r.column)),
            qPrintable("no index leads with " + name));
        if (r.index)
            QVERIFY2(
                DbFixture::count("SELECT COUNT(*) FROM sqlite_master m, pragma_index_info(m.name) i WHERE "
                                 "m.type = 'index' AND m.name = ? AND m.tbl_name = ? AND i.seqno = 0 "
                                 "AND i.name = ?",
                    { QLatin1String(r.index), QLatin1String(r.table), QLatin1String(r.column) })
                    == 1,
                r.index);
    }
    QStringList notDefined = QSet<QString>(listed).subtract(defined).values();
    QStringList notListed = QSet<QString>(defined).subtract(listed).values();
    notDefined.sort();
    notListed.sort();
    QCOMPARE(notDefined, QStringList());
    QCOMPARE(notListed, QStringList());
}

// Read from a new file's schema alone, not from the program's list: every id column and every
// declared foreign key names a table that counts its ids, and an index leads with the column.
void TstDbIdCounters::idColumnsOfTheSchema()
{
    QStringList columns;
    for (const Record& t : DBHelper::query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                           "LIKE 'sqlite\\_%' ESCAPE '\\'")) {
        const QString table = t.value("name").toString();
        for (const Record& c : DBHelper::query("SELECT name FROM pragma_table_info(?) WHERE name LIKE "
                                               "'%\\_id' ESCAPE '\\' UNION SELECT \"from\" FROM "
                                               "pragma_foreign_key_list(?)",
                 { table, table })) {
            const QString column = c.value("name").toString();
            const QString name = table + "." + column;
            columns << name;
            const QString to = referredTable(table, column);
            QVERIFY2(countsItsIds(to), qPrintable(name + " refers to " + to));
            QVERIFY2(leadsAnIndex(table, column), qPrintable("no index leads with " + name));
        }
    }
    QVERIFY2(columns.contains("order_items.order_id") && columns.contains("dish_spec_items.group_id"),
        qPrintable(columns.join(' ')));
}

// The counter of `table` set back below an id that `named` holds or names (a row deleted, its
// references kept), then the file opened again in place.
void TstDbIdCounters::carriedAtEveryOpen_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("rows"); // the past, the counter set back
    QTest::addColumn<qint64>("passed"); // the id the counter must reach
    QTest::addColumn<QString>("insert"); // a new row of `table`

    const QString memberInsert = "INSERT INTO members (name) VALUES ('新会员')";
    QTest::newRow("members, a deleted payer")
        << "members"
        << "INSERT INTO members (id, name) VALUES (11, '王五');"
           "INSERT INTO orders (id, order_no, member_id) VALUES (101, 'H101', 11);"
           "DELETE FROM members WHERE id = 11;"
        << qint64(11) << memberInsert;
    QTest::newRow("orders, a deleted order whose lines remain")
        << "orders"
        << "INSERT INTO orders (id, order_no) VALUES (104, 'H104');"
           "INSERT INTO order_items (order_id, dish_name, subtotal) VALUES (104, '菜5', 18);"
           "DELETE FROM orders WHERE id = 104;"
        << qint64(104) << "INSERT INTO orders (order_no) VALUES ('new')";
    QTest::newRow("employees, named by the cash book only")
        << "employees"
        << "INSERT INTO cash_records (type, amount, operator_id) VALUES ('收入', 5, 40);" << qint64(40)
        << "INSERT INTO employees (name, role) VALUES ('新人', 'waiter')";
    QTest::newRow("orders, named by a cash entry only")
        << "orders"
        << "INSERT INTO cash_records (type, amount, related_order_id) VALUES ('收入', 5, 900);" << qint64(900)
        << "INSERT INTO orders (order_no) VALUES ('new')";
    // A text or a decimal names no row the counter must pass.
    QTest::newRow("members, a text and a decimal among the payers")
        << "members"
        << "INSERT INTO members (id, name) VALUES (11, '王五');"
           "INSERT INTO orders (order_no, member_id) VALUES ('T1', 'x99'), ('T2', 1234.5), ('T3', 7);"
        << qint64(11) << memberInsert;
}

void TstDbIdCounters::carriedAtEveryOpen()
{
    QFETCH(QString, table);
    QFETCH(QString, rows);
    QFETCH(qint64, passed);
    QFETCH(QString, insert);
    for (const QString& sql : rows.split(';', Qt::SkipEmptyParts))
        DBHelper::exec(sql);
    DBHelper::exec("DELETE FROM sqlite_sequence WHERE name = ?", { table });
    DBHelper::exec("INSERT INTO sqlite_sequence (name, seq) VALUES (?, 1)", { table });
    QCOMPARE(sequenceOf(table), 1LL);
    DBHelper::closeDb();
    DBHelper::init();
    QCOMPARE(sequenceOf(table), passed);
    DBHelper::exec(insert);
    QCOMPARE(DbFixture::count("SELECT MAX(rowid) FROM " + table), passed + 1);
}

// An open whose counters all stand where they must changes no byte of the file, a file full of
// past rows included.
void TstDbIdCounters::fileNotWrittenWhenNoneIsBehind()
{
    DBHelper::exec("INSERT INTO members (id, name) VALUES (11, '王五')");
    DBHelper::exec("INSERT INTO orders (id, order_no, member_id, operator_id) VALUES (101, 'H101', 11, 1)");
    DBHelper::exec("INSERT INTO order_items (order_id, dish_id, dish_name) VALUES (101, 1, '菜1')");
    DBHelper::closeDb();
    const QByteArray before = digestOf(DBHelper::dbPath());
    QVERIFY(!before.isEmpty());
    DBHelper::init();
    QCOMPARE(sequenceOf("members"), 11LL);
    DBHelper::closeDb();
    QVERIFY(!QFile::exists(DBHelper::dbPath() + "-wal"));
    QCOMPARE(digestOf(DBHelper::dbPath()), before);
}

QTEST_GUILESS_MAIN(TstDbIdCounters)
#include "tst_db_id_counters.moc"
