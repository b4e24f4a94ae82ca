// A file holding a trigger, a view, an index, column or table beside the program's that is not
// plain, or a table of another shape, is refused on restore and leaves the current file as it
// was; plain ones and files of every older version pass.
#include "crafted_schema.h"
#include "db_reports_fixture.h"
#include "old_db_files.h"
#include "older_versions.h"

#include "core/data/db_schema_check.h"
#include "core/data/db_side_tables.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

namespace
{
// Runs the statements on a file through the sqlite3 shell, as another program would.
bool shell(const QString& path, const QString& sql)
{
    // The path and the SQL go over as separate arguments, so no command line has to quote them and
    // the apostrophes in the statements arrive as written.
    QProcess p;
    p.start(QStringLiteral("sqlite3"), { path, sql });
    // The exit code means something only after a normal exit, so that is tested first. A statement
    // that fails gives a non-zero code.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A backup of the station's file, one paid order in it, altered by the sqlite3 shell; empty
// when the shell failed.
QString alteredBackup(const QString& sql)
{
    // The order is paid before the backup is taken, so the backup holds one order. An order added
    // later is in the live file alone, and the row count then tells the two files apart.
    addPaid(at(2025, 3, 12, 10), "现金", 10);
    const QString backup = DBHelper::backupDatabase();
    return shell(backup, sql) ? backup : QString();
}

// Gives an empty array when the file cannot be opened. Two failed reads would compare equal, so a
// caller checks that its first hash is not empty.
QByteArray hashOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The statements of a table's own indexes in the station's file.
QStringList indexStatements(const QString& table)
{
    // The engine makes an index of its own for a UNIQUE or text PRIMARY KEY column and keeps NULL
    // as its SQL. Those are left out because there is no statement to run again; the table's
    // definition brings them back.
    QStringList out;
    for (const Record& r : DBHelper::query(
             "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
             { table }))
        out << r.value("sql").toString();
    return out;
}

// Creates a file from statements through Qt's own driver, so the tests of older versions do not
// depend on the sqlite3 shell. After the first failure the rest are skipped and the result is
// false.
bool writeFile(const QString& path, const QStringList& statements)
{
    const QString name = QStringLiteral("tst_schema_writer");
    bool ok = true;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(path);
        ok = h.open();
        QSqlQuery q(h);
        // A scratch file: no flush per statement.
        q.exec(QStringLiteral("PRAGMA synchronous = OFF"));
        for (const QString& s : statements)
            ok = ok && q.exec(s);
        q.finish();
        h.close();
    }
    // The handle and the query live in the block above because removeDatabase wants nothing left
    // that refers to the connection; with either still alive Qt warns and the query may stop
    // working.
    QSqlDatabase::removeDatabase(name);
    return ok;
}
} // namespace

// Most rows share one path: SQL alters a backup through the sqlite3 shell, then
// DbSchemaCheck::problemsOf and DBHelper::restoreDatabase judge it. A refusal is compared with the
// whole reason, so a second, unexpected problem fails the test too. Files of older versions are
// built from statements instead.
class TstDbSchemaCheck : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each data row, not just once per test function. The order counts
    // below rely on a row starting with no orders left by the last.
    void init()
    {
        m_station.open();
        Clock::setNow(at(2025, 3, 12, 14));
    }
    void cleanup() { m_station.close(); }

    void foreignContentIsRefused_data();
    void foreignContentIsRefused();
    void computedOwnColumnsAreRefused_data();
    void computedOwnColumnsAreRefused();
    void everyOlderVersionPasses_data();
    void everyOlderVersionPasses();
    void olderBackupIsStillRestored();
    void retryKeyTable_data();
    void retryKeyTable();
    void plainThingsPass_data();
    void plainThingsPass();
    void engineTablesPass();

private:
    void refusedAndUntouched(const QString& sql, const QString& why);
    StationFolder m_station;
};

void TstDbSchemaCheck::foreignContentIsRefused_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("why");
    QTest::newRow("trigger")
        << "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price=0.01; END"
        << "包含未知的触发器: t";
    QTest::newRow("view") << "CREATE VIEW cheap AS SELECT * FROM dishes"
                          << "包含未知的视图: cheap";
    // Names the engine reserves, written by another program with writable_schema on.
    QTest::newRow("trigger with a reserved name")
        << "PRAGMA writable_schema=ON; CREATE TRIGGER sqlite_x AFTER INSERT ON order_items BEGIN "
           "UPDATE dishes SET price=0.01; DELETE FROM employees WHERE name='管理员'; END"
        << "包含未知的触发器: sqlite_x";
    QTest::newRow("trigger named as the sequence table")
        << "PRAGMA writable_schema=ON; CREATE TRIGGER sqlite_sequence AFTER INSERT ON orders BEGIN "
           "DELETE FROM employees; END"
        << "包含未知的触发器: sqlite_sequence";
    QTest::newRow("view with a reserved name")
        << "PRAGMA writable_schema=ON; CREATE VIEW sqlite_v AS SELECT * FROM dishes"
        << "包含未知的视图: sqlite_v";
    QTest::newRow("table with a reserved name") << "PRAGMA writable_schema=ON; CREATE TABLE sqlite_notes (x)"
                                                << "包含未知的表: sqlite_notes";
    // The name fits the pattern of the engine's automatic indexes, yet this index has SQL text,
    // which an automatic one lacks.
    QTest::newRow("index named as an automatic one")
        << "PRAGMA writable_schema=ON; CREATE INDEX sqlite_autoindex_members_9 ON members(phone)"
        << "包含未知的索引: sqlite_autoindex_members_9";
    // A unique index can make the program's own inserts fail, here a second member with the same
    // phone, so it is refused where a plain index on the same table passes.
    QTest::newRow("unique index") << "CREATE UNIQUE INDEX idx_x ON members(phone)"
                                  << "包含未知的索引: idx_x（UNIQUE members(phone)）";
    QTest::newRow("partial index") << "CREATE INDEX idx_x ON members(phone) WHERE phone IS NOT NULL"
                                   << "包含未知的索引: idx_x（members(phone) WHERE phone IS NOT NULL）";
    // Made with a collation another program had: every write of the table would fail here.
    QTest::newRow("index with a collation the program lacks")
        << "CREATE INDEX idx_x ON members(phone); PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = "
           "'CREATE INDEX idx_x ON members(phone COLLATE pinyin)' WHERE name = 'idx_x'"
        << "包含未知的索引: idx_x（members(phone COLLATE PINYIN)）";
    // The name alone is not enough to pass: the columns are compared as well, and the reason
    // quotes both definitions, the file's first.
    QTest::newRow("known index name on other columns")
        << "DROP INDEX idx_orders_status; CREATE INDEX idx_orders_status ON orders(order_no)"
        << "索引 idx_orders_status 与程序的定义不同: orders(order_no)（程序为 orders(order_status)）";
    QTest::newRow("expression index") << "CREATE INDEX idx_e ON dishes(lower(name))"
                                      << "包含未知的索引: idx_e（dishes(<表达式>)）";
    // The renamed column shows up as final_amount missing. The new amount is not named, since an
    // extra plain column passes, as plainThingsPass shows.
    QTest::newRow("renamed column") << "ALTER TABLE orders RENAME COLUMN final_amount TO amount"
                                    << "表 orders 缺少列: final_amount";
    QTest::newRow("generated column")
        << "ALTER TABLE dishes ADD COLUMN shout TEXT GENERATED ALWAYS AS (upper(name)) VIRTUAL"
        << "表 dishes 与程序的定义不同: 列 shout 由文件自行计算";
    // The expression takes the absolute value of the smallest 64-bit integer, which does not fit
    // and raises an error, so an insert that leaves audit out would fail. ALTER TABLE will not add
    // such a default to a table with rows, hence the plain column first and the changed text
    // after.
    QTest::newRow("column with a default that fails")
        << "ALTER TABLE orders ADD COLUMN audit INTEGER; PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
           "sql = replace(sql, 'audit INTEGER', 'audit INTEGER DEFAULT (abs(-9223372036854775807 - 1))') "
           "WHERE name = 'orders'"
        << "表 orders 与程序的定义不同: 列 audit 的默认值为表达式 abs(-9223372036854775807 - 1)";
    // The empty default lets an insert that omits the column succeed, but one that writes NULL to
    // it would fail, so NOT NULL is refused even with a default.
    QTest::newRow("column that refuses a null")
        << "ALTER TABLE members ADD COLUMN note TEXT NOT NULL DEFAULT ''"
        << "表 members 与程序的定义不同: 列 note 不允许为空";
    QTest::newRow("column with a collation") << "ALTER TABLE members ADD COLUMN note TEXT COLLATE NOCASE"
                                             << "表 members 与程序的定义不同: 列 note 的排序规则为 NOCASE";
    QTest::newRow("missing column of its own version") << "ALTER TABLE order_items DROP COLUMN created_at"
                                                       << "表 order_items 缺少列: created_at";
    // With foreign keys enforced, a row in notes would keep its dish from being deleted, so a
    // table that would otherwise pass is refused for its reference.
    QTest::newRow("table whose rows hang on a dish")
        << "CREATE TABLE notes (id INTEGER PRIMARY KEY, dish_id INTEGER REFERENCES dishes(id))"
        << "包含未知的表: notes（引用程序的表 dishes）";
    // An fts5 table brings several ordinary tables along for its data, named after it; the
    // expected reason names notes alone. The shell must have been built with fts5.
    QTest::newRow("table of a module") << "CREATE VIRTUAL TABLE notes USING fts5(body)"
                                       << "包含未知的表: notes（为虚拟表）";
    // The engine reads a row's type, name and table without case and names the object by its
    // SQL text: these are a trigger, a view and a table all the same.
    const QString harm = " AFTER INSERT ON order_items BEGIN UPDATE dishes SET price=0.01; "
                         "DELETE FROM employees WHERE name='管理员'; END; ";
    // The trigger is created as usual and its row changed afterwards, since CREATE writes the type
    // in lower case. The text in harm ends with a semicolon, so the UPDATE can follow it directly.
    QTest::newRow("trigger typed TRIGGER") << "PRAGMA writable_schema=ON; CREATE TRIGGER evil" + harm
            + "UPDATE sqlite_master SET type='TRIGGER' WHERE name='evil'"
                                           << "包含未知的触发器: evil";
    QTest::newRow("trigger typed Trigger with a reserved name")
        << "PRAGMA writable_schema=ON; CREATE TRIGGER sqlite_evil" + harm
            + "UPDATE sqlite_master SET type='Trigger' WHERE name='sqlite_evil'"
        << "包含未知的触发器: sqlite_evil";
    QTest::newRow("trigger row named in another case") << "PRAGMA writable_schema=ON; CREATE TRIGGER evil"
            + harm + "UPDATE sqlite_master SET name='EVIL' WHERE name='evil'"
                                                       << "包含未知的触发器: EVIL";
    QTest::newRow("view typed and named in another case")
        << "PRAGMA writable_schema=ON; CREATE VIEW cheap AS SELECT * FROM dishes; "
           "UPDATE sqlite_master SET type='VIEW', name='Cheap', tbl_name='CHEAP' WHERE name='cheap'"
        << "包含未知的视图: Cheap";
    QTest::newRow("table typed TABLE")
        << "PRAGMA writable_schema=ON; CREATE TABLE notes (x REFERENCES members(id)); UPDATE sqlite_master "
           "SET type='TABLE' WHERE name='notes'"
        << "包含未知的表: notes（引用程序的表 members）";
    // The engine loads a row without SQL of any type when an index of its name exists.
    QTest::newRow("row of an unknown type")
        << "PRAGMA writable_schema=ON; INSERT INTO sqlite_master SELECT 'shadow', name, tbl_name, rootpage, "
           "NULL FROM sqlite_master WHERE name='idx_orders_status'"
        << "包含未知类型的对象: idx_orders_status（类型 shadow）";
    // The constraint is put in by replacing the end of the program's own statement, so this row
    // depends on that text containing "digest TEXT)". An answer stored with status 200 would break
    // the constraint, as 200 < 200 is false.
    QTest::newRow("retry-key table that refuses answers")
        << QString(DbSideTables::idempotencyKeys())
               .replace("digest TEXT)", "digest TEXT, CHECK (status < 200))")
        << "表 idempotency_keys 与程序的定义不同: 多出约束 CHECK (status < 200)";
}

void TstDbSchemaCheck::foreignContentIsRefused()
{
    QFETCH(QString, sql);
    QFETCH(QString, why);
    refusedAndUntouched(sql, why);
}

void TstDbSchemaCheck::computedOwnColumnsAreRefused_data()
{
    QTest::addColumn<QList<QStringList>>("computed"); // table, column, what follows its type
    QTest::addColumn<QString>("why");
    QTest::newRow("dish price, virtual")
        << QList<QStringList> { { "dishes", "price", "GENERATED ALWAYS AS (0.01) VIRTUAL" } }
        << "表 dishes 的列由文件自行计算: price";
    // AS without GENERATED ALWAYS is the engine's short form of the same thing. The reason gives
    // role before password, the reverse of this list, so its order is not taken from here.
    QTest::newRow("role and password, stored and virtual")
        << QList<QStringList> { { "employees", "password", "GENERATED ALWAYS AS ('x') STORED" },
               { "employees", "role", "AS ('管理员') VIRTUAL" } }
        << "表 employees 的列由文件自行计算: role, password";
    QTest::newRow("two tables") << QList<QStringList> {
        { "dishes", "price", "GENERATED ALWAYS AS (0.01) STORED" },
        { "order_items", "subtotal", "AS (0) VIRTUAL" }
    } << "表 dishes 的列由文件自行计算: price；表 order_items 的列由文件自行计算: subtotal";
}

// A file whose own tables compute a column the program stores is refused, naming both.
void TstDbSchemaCheck::computedOwnColumnsAreRefused()
{
    QFETCH(QList<QStringList>, computed);
    QFETCH(QString, why);
    // Grouped by table, so that the two columns of employees go into one call of
    // CraftedSchema::computing and not into two that would each start from the original
    // definition.
    QMap<QString, QList<std::pair<QString, QString>>> byTable;
    for (const QStringList& c : computed)
        byTable[c[0]] << std::pair { c[1], c[2] };
    QString sql;
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it) {
        const QString ddl = DBHelper::scalar(
            "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", { it.key() })
                                .toString();
        QVERIFY(!ddl.isEmpty());
        sql += CraftedSchema::computing(
            it.key(), ddl, DBHelper::columns(it.key()), it.value(), indexStatements(it.key()));
    }
    refusedAndUntouched(sql, why);
}

// Shows that the restore returns false, that both ways of asking give the same reason, that no
// helper file is left and that the live file stays the same byte for byte. QSKIP and QVERIFY leave
// just this method, so callers have it as their last statement.
void TstDbSchemaCheck::refusedAndUntouched(const QString& sql, const QString& why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString backup = alteredBackup(sql);
    QVERIFY(!backup.isEmpty());
    // Makes two orders in the live file against one in the backup. A restore that went through
    // would show as one.
    addPaid(at(2025, 3, 12, 11), "现金", 20);
    // The hash is taken with the database closed, so that nothing is still pending in a
    // connection; init() then opens it again for the restore. The last hash, taken the same way,
    // therefore also covers that opening and closing.
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    const QByteArray before = hashOf(live);
    QVERIFY(!before.isEmpty());
    DBHelper::init();

    QCOMPARE(DBHelper::restoreDatabase(backup), false);
    QCOMPARE(DBHelper::restoreRefusal(), why);
    QCOMPARE(DbSchemaCheck::problemsOf(backup).join(QStringLiteral("；")), why);
    QVERIFY(DBHelper::isOpen());
    QCOMPARE(countRows("orders"), 2LL);
    QVERIFY(!QFile::exists(live + ".restore"));
    QVERIFY(!QFile::exists(live + ".old"));
    DBHelper::closeDb();
    QCOMPARE(hashOf(live), before);
}

void TstDbSchemaCheck::everyOlderVersionPasses_data()
{
    OlderVersions::addRows();
}

void TstDbSchemaCheck::everyOlderVersionPasses()
{
    QFETCH(int, version);
    QFETCH(int, shifts);
    const QString file = m_station.dir->filePath(QStringLiteral("old.db"));
    QVERIFY(writeFile(file, OldDbFiles::build(version, OldDbFiles::Shifts(shifts))));
    QCOMPARE(DbSchemaCheck::problemsOf(file).join(QStringLiteral("；")), QString());
    // The program's own new file passes as well.
    QCOMPARE(DbSchemaCheck::problemsOf(DBHelper::dbPath()), QStringList());
}

// The station has no orders of its own here, so the two counted at the end come from the version 8
// file. The version number then equals kSchemaVersion, which shows that the file was also brought
// up to date.
void TstDbSchemaCheck::olderBackupIsStillRestored()
{
    const QString file = m_station.dir->filePath(QStringLiteral("v8.db"));
    QVERIFY(writeFile(file, OldDbFiles::build(8, OldDbFiles::Shifts::V4Form)));
    QVERIFY(DBHelper::restoreDatabase(file));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QCOMPARE(DBHelper::scalar("PRAGMA user_version").toInt(), DBHelper::kSchemaVersion);
    QCOMPARE(countRows("orders"), 2LL);
}

void TstDbSchemaCheck::retryKeyTable_data()
{
    // The station makes this table when it keeps its first retry key: a backup taken after a
    // phone order holds it, and must restore.
    const QString columns = "key TEXT PRIMARY KEY, method TEXT NOT NULL, path TEXT NOT NULL, status INTEGER "
                            "NOT NULL, headers TEXT NOT NULL, body BLOB NOT NULL, stored_at INTEGER NOT NULL";
    QTest::addColumn<QString>("sql");
    QTest::newRow("kept retry keys") << DbSideTables::idempotencyKeys();
    // This lacks the digest column and still passes: for this table it is an accepted earlier
    // shape, unlike a missing final_amount in orders.
    QTest::newRow("older shape without digest") << "CREATE TABLE idempotency_keys (" + columns + ")";
}

void TstDbSchemaCheck::retryKeyTable()
{
    QFETCH(QString, sql);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString backup = alteredBackup(sql);
    QVERIFY(!backup.isEmpty());
    QCOMPARE(DbSchemaCheck::problemsOf(backup).join(QStringLiteral("；")), QString());
    QVERIFY(DBHelper::restoreDatabase(backup));
}

void TstDbSchemaCheck::plainThingsPass_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("object"); // in sqlite_master afterwards
    QTest::newRow("an owner's index") << "CREATE INDEX my_orders ON orders(table_id, created_at)"
                                      << "my_orders";
    // NOCASE is built into SQLite, so the program can keep this index up to date, unlike one with
    // the pinyin collation above.
    QTest::newRow("index without case, descending")
        << "CREATE INDEX my_phone ON members(phone COLLATE NOCASE DESC)"
        << "my_phone";
    // The UNIQUE column also brings an automatic index and AUTOINCREMENT an entry in the sequence
    // table, so these have to pass along with the table.
    QTest::newRow("table of its own, indexed")
        << "CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT UNIQUE, at TEXT "
           "DEFAULT CURRENT_TIMESTAMP); CREATE INDEX notes_at ON notes(at); INSERT INTO notes (body) VALUES "
           "('x')"
        << "notes";
    QTest::newRow("column with a literal default") << "ALTER TABLE orders ADD COLUMN note TEXT DEFAULT '无'"
                                                   << "orders";
    QTest::newRow("column without a type") << "ALTER TABLE members ADD COLUMN extra"
                                           << "members";
    QTest::newRow("retry-key table with a column of its own")
        << DbSideTables::idempotencyKeys() + "; ALTER TABLE idempotency_keys ADD COLUMN x TEXT DEFAULT -1"
        << "idempotency_keys";
}

// What is plain passes the restore and stays in the file through the next start.
void TstDbSchemaCheck::plainThingsPass()
{
    QFETCH(QString, sql);
    QFETCH(QString, object);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString backup = alteredBackup(sql);
    QVERIFY(!backup.isEmpty());
    QCOMPARE(DbSchemaCheck::problemsOf(backup).join(QStringLiteral("；")), QString());
    // Returns an empty text when the object is gone. It is read once after the restore and once
    // after the restart, so equal texts mean that the start left the object alone.
    const auto definition = [&object] {
        return DBHelper::scalar("SELECT sql FROM sqlite_master WHERE name = ?", { object }).toString();
    };
    QVERIFY(DBHelper::restoreDatabase(backup));
    const QString restored = definition();
    QVERIFY(!restored.isEmpty());
    DBHelper::closeDb();
    DBHelper::init();
    QVERIFY2(!DBHelper::lastFileImport().any(), qPrintable(DBHelper::lastFileImport().describe().join('\n')));
    QCOMPARE(definition(), restored);
    QCOMPARE(countRows("orders"), 1LL);
}

// The tables the engine fills itself (ANALYZE's statistics, the sequence of each
// AUTOINCREMENT table) and the index of a primary key of text in a program's table are its own.
void TstDbSchemaCheck::engineTablesPass()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    // The retry-key table is the one with a text primary key, hence an automatic index.
    const QString backup = alteredBackup(DbSideTables::idempotencyKeys() + "; ANALYZE");
    QVERIFY(!backup.isEmpty());
    QCOMPARE(DbSchemaCheck::problemsOf(backup).join(QStringLiteral("；")), QString());
    QVERIFY(DBHelper::restoreDatabase(backup));
    // The restored file holds each kind, so the check above saw them.
    const auto count = [](const char* where) {
        return DBHelper::scalar(
            QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE ") + QLatin1String(where))
            .toLongLong();
    };
    QCOMPARE(count("type = 'table' AND name = 'sqlite_stat1'"), 1LL);
    QCOMPARE(count("type = 'table' AND name = 'sqlite_sequence'"), 1LL);
    // An underscore in LIKE stands for one arbitrary character, so both are escaped; the doubled
    // backslashes reach SQLite as single ones.
    QVERIFY(count("type = 'index' AND name LIKE 'sqlite\\_autoindex\\_%' ESCAPE '\\'") > 0);
}

QTEST_GUILESS_MAIN(TstDbSchemaCheck)
#include "tst_db_schema_check.moc"
