// Each kind of change another program can make to the definition of the program's own tables
// and indexes, applied to every one of them in a new file: the restore refuses the file, the
// open imports it into a new file (the definitions read back as a new file's, the rows kept, the
// file as it was set aside), the next open finds nothing to do, and the station serves again.
// Files of every older version pass both untouched.
#include "crafted_schema.h"
#include "db_reports_fixture.h"
#include "old_db_files.h"
#include "older_versions.h"

#include "core/data/db_schema_check.h"
#include "core/orders/order_service.h"
#include "core/orders/order_status.h"
#include "core/orders/payment_service.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtTest>

namespace
{
enum class Change {
    CascadingKey,
    SetNullKey,
    RowIdLost,
    Check,
    Unique,
    Default,
    Collation,
    WithoutRowid,
    Strict,
    Missing,
    View,
    IndexUnique,
    IndexPartial,
    IndexColumns,
    IndexMissing,
};

bool onIndexes(Change c)
{
    return c == Change::IndexUnique || c == Change::IndexPartial || c == Change::IndexColumns
        || c == Change::IndexMissing;
}

// Runs the statements on a file through the sqlite3 shell, as another program would.
bool shell(const QString& path, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), { path, sql });
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A table of the program's as a new file holds it.
struct OwnTable {
    QString name;
    QString ddl;
    QStringList columns;
    QString key; // the primary key column
    QString column; // the first other column
    QString defaulted; // the first column with a default, else `column`
    QStringList indexSql;
};

QList<OwnTable> ownTables()
{
    QList<OwnTable> out;
    for (const Record& r :
        DBHelper::query("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name "
                        "NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")) {
        OwnTable t;
        t.name = r.value("name").toString();
        t.ddl = r.value("sql").toString();
        for (const Record& c : DBHelper::query(QString("PRAGMA table_info(%1)").arg(t.name))) {
            const QString name = c.value("name").toString();
            t.columns << name;
            if (c.value("pk").toInt() > 0)
                t.key = name;
            else if (t.column.isEmpty())
                t.column = name;
            if (t.defaulted.isEmpty() && !c.value("dflt_value").isNull())
                t.defaulted = name;
        }
        if (t.defaulted.isEmpty())
            t.defaulted = t.column;
        for (const Record& ix : DBHelper::query(
                 "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
                 { t.name }))
            t.indexSql << ix.value("sql").toString();
        out << t;
    }
    return out;
}

// The table's statement with a clause added before its closing bracket.
QString withClause(const QString& ddl, const QString& clause)
{
    const qsizetype close = ddl.lastIndexOf(QLatin1Char(')'));
    return ddl.left(close) + QStringLiteral(", ") + clause + ddl.mid(close);
}

// What another program runs on a new file to make the change on every table or index.
QString craft(Change change, const QList<OwnTable>& tables, QStringList* unchanged)
{
    QString sql;
    for (const OwnTable& t : tables) {
        QString ddl = t.ddl;
        const QString rowid = t.key + " INTEGER PRIMARY KEY AUTOINCREMENT";
        switch (change) {
        case Change::CascadingKey:
            ddl = withClause(
                ddl, QString("FOREIGN KEY (%1) REFERENCES dishes(id) ON DELETE CASCADE").arg(t.column));
            break;
        case Change::SetNullKey:
            ddl = withClause(
                ddl, QString("FOREIGN KEY (%1) REFERENCES members(id) ON DELETE SET NULL").arg(t.column));
            break;
        case Change::RowIdLost:
            ddl.replace(rowid, t.key + " INTEGER DEFAULT 1");
            break;
        case Change::Check:
            ddl = withClause(ddl, QString("CHECK (%1 IS NOT '拒绝')").arg(t.column));
            break;
        case Change::Unique:
            ddl = withClause(ddl, QString("UNIQUE (%1, %2)").arg(t.column, t.key));
            break;
        case Change::Default:
            ddl.replace(
                QRegularExpression(
                    QString("([(,]\\s*%1 [A-Z]+( NOT NULL)?)( DEFAULT ('[^']*'|[^,)]+))?").arg(t.defaulted)),
                "\\1 DEFAULT 7");
            break;
        case Change::Collation:
            ddl.replace(
                QRegularExpression(QString("([(,]\\s*%1 [A-Z]+)").arg(t.column)), "\\1 COLLATE NOCASE");
            break;
        case Change::WithoutRowid:
            ddl.replace(rowid, t.key + " INTEGER PRIMARY KEY");
            ddl += " WITHOUT ROWID";
            break;
        case Change::Strict:
            ddl += " STRICT";
            break;
        case Change::Missing:
            sql += QString("DROP TABLE %1;").arg(t.name);
            continue;
        case Change::View:
            sql += QString("DROP TABLE %1; CREATE VIEW %1 AS SELECT 1 AS id;").arg(t.name);
            continue;
        case Change::IndexUnique:
        case Change::IndexPartial:
        case Change::IndexColumns:
        case Change::IndexMissing:
            break;
        }
        if (onIndexes(change))
            continue;
        if (ddl == t.ddl)
            *unchanged << t.name;
        sql += CraftedSchema::rebuiltAs(t.name, ddl, t.columns, t.indexSql);
    }
    if (change == Change::IndexUnique) {
        // The index stays as the engine built it, without duplicates checked; every later write
        // is held to the uniqueness its text now declares.
        sql += "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE UNIQUE INDEX' || "
               "substr(sql, 13) "
               "WHERE type = 'index' AND sql LIKE 'CREATE INDEX %';";
    }
    if (change == Change::IndexPartial || change == Change::IndexColumns || change == Change::IndexMissing) {
        for (const Record& ix :
            DBHelper::query("SELECT i.name, i.tbl_name, c.name AS col FROM sqlite_master i, "
                            "pragma_index_info(i.name) c WHERE i.type = 'index' AND i.sql IS "
                            "NOT NULL")) {
            const QString name = ix.value("name").toString();
            const QString table = ix.value("tbl_name").toString();
            const QString col = ix.value("col").toString();
            sql += QString("DROP INDEX %1; ").arg(name);
            if (change == Change::IndexMissing)
                continue;
            sql += (change == Change::IndexPartial
                    ? QString("CREATE INDEX %1 ON %2(%3) WHERE %3 IS NOT NULL;").arg(name, table, col)
                    : QString("CREATE INDEX %1 ON %2(id);").arg(name, table));
        }
    }
    return sql;
}

// Each table, index and view of a file as the engine keeps its definition, read by a connection
// of its own.
QStringList definitionsOf(const QString& path)
{
    QStringList out;
    const QString name = "definitions_reader";
    {
        QSqlDatabase h = QSqlDatabase::addDatabase("QSQLITE", name);
        h.setDatabaseName(path);
        h.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (h.open()) {
            QSqlQuery q(h);
            q.exec("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' "
                   "ESCAPE '\\' ORDER BY type, name");
            while (q.next())
                out << QStringList { q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                    q.value(3).toString() }
                           .join('|');
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Every row of the table, each as column=value in the program's order of columns.
QStringList rowsOf(const OwnTable& t)
{
    QStringList out;
    for (const Record& r : DBHelper::query(QString("SELECT * FROM %1 ORDER BY %2").arg(t.name, t.key))) {
        QStringList cells;
        for (const QString& c : t.columns)
            cells << c + '=' + (r.value(c).isNull() ? QString("NULL") : r.value(c).toString());
        out << cells.join('|');
    }
    return out;
}

QStringList copiesAside()
{
    return QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files);
}

void replaceLiveFile(const QString& with)
{
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    for (const QString& f : { live, live + "-wal", live + "-shm" })
        QFile::remove(f);
    QVERIFY(QFile::copy(with, live));
}

// Rows of the file's history: a paid order of two dishes, a finished shift, a member who paid
// an order from the balance, an open order at a table, a waiter call.
void addHistory()
{
    DBHelper::startShift(2, "收银员");
    DBHelper::endShift(DBHelper::getActiveShift().value("id").toLongLong(), 100.0, 0.0);
    const qint64 member = DBHelper::insert("members",
        { { "name", "张三" }, { "phone", "13800000000" }, { "balance", 100.0 },
            { "created_at", "2026-12-01" } });
    const qint64 paid = addPaid(at(2026, 12, 13, 12), "会员", 46);
    DBHelper::exec("UPDATE orders SET member_id = ?, table_id = 1 WHERE id = ?", { member, paid });
    addLine(paid, 1, "宫保鸡丁", 38, 1);
    addLine(paid, 2, "鱼香肉丝", 4, 2);
    const qint64 open = addOrder("2026-12-14T18:00:00.000", "未支付", {}, 38, "进行中");
    DBHelper::exec("UPDATE orders SET table_id = 2 WHERE id = ?", { open });
    addLine(open, 1, "宫保鸡丁", 38, 1, "待制作");
    DBHelper::insert("call_records", { { "table_id", 2 }, { "table_name", "2号桌" } });
}

OrderLineDraft line(qint64 dishId, double quantity)
{
    OrderLineDraft l;
    l.dishId = dishId;
    l.quantity = quantity;
    return l;
}

qint64 count(const QString& sql, const QVariantList& args = {})
{
    return DBHelper::scalar(sql, args).toLongLong();
}
} // namespace

class TstDbFileImport : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_station.open();
        Clock::setNow(at(2026, 12, 14, 19));
        addHistory();
    }
    void cleanup() { m_station.close(); }

    void everyOwnTableAndIndex_data();
    void everyOwnTableAndIndex();
    void olderVersionsImportNothing_data();
    void olderVersionsImportNothing();
    void nameInTheWay_data();
    void nameInTheWay();
    void versionZeroWithSomeOwnTables();
    void newFileThatStillDiffersIsNotServed();

private:
    void stationServes();
    StationFolder m_station;
};

void TstDbFileImport::everyOwnTableAndIndex_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("cascading foreign key") << int(Change::CascadingKey);
    QTest::newRow("foreign key setting null") << int(Change::SetNullKey);
    QTest::newRow("row id lost") << int(Change::RowIdLost);
    QTest::newRow("CHECK") << int(Change::Check);
    QTest::newRow("UNIQUE") << int(Change::Unique);
    QTest::newRow("changed DEFAULT") << int(Change::Default);
    QTest::newRow("collation") << int(Change::Collation);
    QTest::newRow("WITHOUT ROWID") << int(Change::WithoutRowid);
    QTest::newRow("STRICT") << int(Change::Strict);
    QTest::newRow("table missing") << int(Change::Missing);
    QTest::newRow("view in its place") << int(Change::View);
    QTest::newRow("index made unique") << int(Change::IndexUnique);
    QTest::newRow("index made partial") << int(Change::IndexPartial);
    QTest::newRow("index over other columns") << int(Change::IndexColumns);
    QTest::newRow("index missing") << int(Change::IndexMissing);
}

void TstDbFileImport::everyOwnTableAndIndex()
{
    QFETCH(int, change);
    const Change c = Change(change);
    const bool tablesGone = c == Change::Missing || c == Change::View;
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QList<OwnTable> tables = ownTables();
    QCOMPARE(tables.size(), 22);
    const QStringList newFile = definitionsOf(DBHelper::dbPath());
    QStringList indexes;
    for (const QString& d : newFile) {
        if (d.startsWith("index|"))
            indexes << d.section('|', 1, 1);
    }
    QVERIFY(!indexes.isEmpty());
    QMap<QString, QStringList> rows;
    for (const OwnTable& t : tables)
        rows[t.name] = rowsOf(t);

    const QString crafted = DBHelper::backupDatabase();
    QStringList unchanged;
    QVERIFY(shell(crafted, craft(c, tables, &unchanged)));
    QCOMPARE(unchanged, QStringList());
    const QStringList craftedDefinitions = definitionsOf(crafted);
    QVERIFY(craftedDefinitions != newFile);

    // The restore refuses the file, naming every table or index, and keeps the live data.
    QCOMPARE(DBHelper::restoreDatabase(crafted), false);
    const QStringList problems = DbSchemaCheck::problemsOf(crafted);
    if (onIndexes(c)) {
        for (const QString& ix : indexes) {
            const QString expected = c == Change::IndexMissing
                ? "^缺少索引: " + ix + "$"
                : "^索引 " + ix + " 与程序的定义不同: .+（程序为 .+）$";
            QVERIFY2(
                problems.contains(QRegularExpression(expected)), qPrintable(ix + ": " + problems.join('\n')));
        }
    } else {
        for (const OwnTable& t : tables) {
            const QString expected
                = tablesGone ? "^缺少表: " + t.name + "$" : "^表 " + t.name + " 与程序的定义不同: .+";
            QVERIFY2(problems.contains(QRegularExpression(expected)),
                qPrintable(t.name + ": " + problems.join('\n')));
        }
    }
    QVERIFY(DBHelper::isOpen());
    QCOMPARE(rowsOf(tables[0]), rows[tables[0].name]);

    // The file placed as the station's own: the open sets it aside and imports it.
    replaceLiveFile(crafted);
    DBHelper::init();
    const DBHelper::FileImport removal = DBHelper::lastFileImport();
    QCOMPARE(removal.notRebuilt, QStringList());
    QCOMPARE(removal.leftOut, QStringList());
    QStringList tableNames, indexNames;
    for (const OwnTable& t : tables)
        tableNames << "表 " + t.name;
    for (const QString& ix : indexes)
        indexNames << "索引 " + ix;
    const auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    QCOMPARE(sorted(removal.rebuilt), onIndexes(c) || tablesGone ? QStringList() : sorted(tableNames));
    QCOMPARE(sorted(removal.made),
        tablesGone                      ? sorted(tableNames)
            : c == Change::IndexMissing ? sorted(indexNames)
                                        : QStringList());
    QCOMPARE(sorted(removal.remade),
        onIndexes(c) && c != Change::IndexMissing ? sorted(indexNames) : QStringList());
    if (c == Change::View)
        QCOMPARE(removal.dropped.size(), tables.size());
    QCOMPARE(definitionsOf(DBHelper::dbPath()), newFile);
    for (const OwnTable& t : tables)
        QCOMPARE(rowsOf(t), tablesGone ? QStringList() : rows[t.name]);
    const QStringList copies = copiesAside();
    QCOMPARE(copies.size(), 1);
    QCOMPARE(removal.copy, QDir(AppPaths::backupsDir()).filePath(copies[0]));
    QCOMPARE(definitionsOf(removal.copy), craftedDefinitions);
    QCOMPARE(DbSchemaCheck::problemsOf(DBHelper::dbPath()), QStringList());

    // The next open finds nothing to do and keeps no further copy.
    DBHelper::closeDb();
    DBHelper::init();
    QVERIFY(!DBHelper::lastFileImport().any());
    QCOMPARE(copiesAside(), copies);
    stationServes();
}

// What the changed definitions broke works on the repaired file: new orders get their own ids,
// two-line orders, appends, payments and waiter calls are written, new lines are not urgent, and
// deleting a dish, an employee, a table or a member leaves the orders and shifts of the past whole.
void TstDbFileImport::stationServes()
{
    // A dish, a table, a cashier and a member of its own, whatever the file still held.
    const qint64 dishA = DBHelper::insert(
        "dishes", { { "name", "服务甲" }, { "category", "热菜" }, { "price", 20.0 }, { "is_available", 1 } });
    const qint64 dishB = DBHelper::insert(
        "dishes", { { "name", "服务乙" }, { "category", "热菜" }, { "price", 8.0 }, { "is_available", 1 } });
    const qint64 table = DBHelper::insert("tables_info", { { "name", "服务桌" }, { "capacity", 4 } });
    const qint64 cashier = DBHelper::insert("employees", { { "name", "服务员工" }, { "role", "收银员" } });
    const qint64 member = DBHelper::insert("members", { { "name", "服务会员" }, { "balance", 500.0 } });
    const qint64 shift = DBHelper::startShift(cashier, "服务员工");
    DBHelper::endShift(shift, 0.0, 0.0);
    const qint64 before = count("SELECT IFNULL(MAX(id), 0) FROM orders");

    OrderDraft twoLines;
    twoLines.tableId = table;
    twoLines.lines = { line(dishA, 1), line(dishB, 2) };
    const PlacedOrder a = OrderService::placeOrder(twoLines);
    OrderDraft takeaway;
    takeaway.orderType = OrderStatus::Takeaway;
    takeaway.lines = { line(dishA, 1) };
    const PlacedOrder b = OrderService::placeOrder(takeaway);
    QVERIFY(a.orderId > before);
    QVERIFY(b.orderId > a.orderId);
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id IN (?, ?)", { a.orderId, b.orderId }), 2LL);
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = ?", { a.orderId }), 2LL);
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = ?", { b.orderId }), 1LL);
    const AppendedItems added = OrderService::appendItems(a.orderId, { line(dishB, 1) });
    QCOMPARE(added.totalAmount, 44.0);
    QCOMPARE(
        DBHelper::scalar("SELECT total_amount FROM orders WHERE id = ?", { b.orderId }).toDouble(), 20.0);
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id = ?", { a.orderId }), 3LL);
    QCOMPARE(count("SELECT COUNT(*) FROM order_items WHERE order_id IN (?, ?) AND is_urgent <> 0",
                 { a.orderId, b.orderId }),
        0LL);
    PaymentRequest pay;
    pay.orderId = a.orderId;
    pay.method = "会员";
    pay.memberId = member;
    PaymentService::pay(pay);
    pay.orderId = b.orderId;
    pay.method = "cash";
    pay.memberId.reset();
    PaymentService::pay(pay);
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id IN (?, ?) AND payment_status = '已支付'",
                 { a.orderId, b.orderId }),
        2LL);
    QVERIFY(DBHelper::createCallRecord({ { "table_id", table }, { "table_name", "服务桌" } }) > 0);

    const QString history = "SELECT COUNT(*) FROM order_items WHERE order_id IN (?, ?)";
    QCOMPARE(DBHelper::delDish(dishB), 1LL);
    QCOMPARE(DBHelper::delTable(table), 1LL);
    QCOMPARE(DBHelper::deleteEmployee(cashier), 1LL);
    QCOMPARE(DBHelper::deleteMember(member), 1LL);
    QCOMPARE(count(history, { a.orderId, b.orderId }), 4LL);
    QCOMPARE(count("SELECT COUNT(*) FROM orders WHERE id = ? AND table_id = ? AND member_id = ?",
                 { a.orderId, table, member }),
        1LL);
    QCOMPARE(count("SELECT COUNT(*) FROM shift_records WHERE id = ? AND employee_id = ?", { shift, cashier }),
        1LL);
}

void TstDbFileImport::olderVersionsImportNothing_data()
{
    OlderVersions::addRows();
}

// A file of an older version, with the forms the program's own upgrade steps leave (an older
// default, a foreign key a new file does not declare, indexes named otherwise), is restored and
// upgraded, and neither that open nor the next changes anything else or keeps a copy.
void TstDbFileImport::olderVersionsImportNothing()
{
    QFETCH(int, version);
    QFETCH(int, shifts);
    const QString file = m_station.dir->filePath("old.db");
    {
        QSqlDatabase h = QSqlDatabase::addDatabase("QSQLITE", "old_file_writer");
        h.setDatabaseName(file);
        QVERIFY(h.open());
        QSqlQuery q(h);
        // A scratch file: no flush per statement.
        q.exec("PRAGMA synchronous = OFF");
        for (const QString& sql : OldDbFiles::build(version, OldDbFiles::Shifts(shifts)))
            QVERIFY2(q.exec(sql), qPrintable(sql));
        q.finish();
        h.close();
    }
    QSqlDatabase::removeDatabase("old_file_writer");
    QVERIFY(DBHelper::restoreDatabase(file));
    QCOMPARE(DBHelper::restoreRefusal(), QString());
    QCOMPARE(DBHelper::scalar("PRAGMA user_version").toInt(), DBHelper::kSchemaVersion);
    QVERIFY2(!DBHelper::lastFileImport().any(), qPrintable(DBHelper::lastFileImport().describe().join('\n')));
    QCOMPARE(countRows("orders"), 2LL);
    DBHelper::closeDb();
    DBHelper::init();
    QVERIFY(!DBHelper::lastFileImport().any());
    QCOMPARE(copiesAside(), QStringList());
    // What the upgrade steps left stays: the older default of a line's status, the foreign key
    // of the ingredients to their dish.
    QCOMPARE(DBHelper::scalar("SELECT dflt_value FROM pragma_table_info('order_items') WHERE name = 'status'")
                 .toString(),
        QString("'正常'"));
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM pragma_foreign_key_list('dish_ingredients')").toInt(), 1);
}

void TstDbFileImport::nameInTheWay_data()
{
    QTest::addColumn<QString>("name"); // beside the live file
    QTest::addColumn<bool>("folder");
    QTest::newRow("folder named as the new file") << ".import" << true;
    QTest::newRow("folder named as the reading copy's journal") << ".import-source-journal" << true;
    QTest::newRow("file left by an interrupted import") << ".import" << false;
}

// What stands on a name the import uses: a folder is named and nothing is changed; a file an
// interrupted import left is its own and goes.
void TstDbFileImport::nameInTheWay()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    QVERIFY(shell(
        live, "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; END;"));
    const QString inTheWay = live + name;
    if (folder) {
        QVERIFY(QDir().mkpath(inTheWay + "/inside"));
    } else {
        QFile f(inTheWay);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("left over");
    }
    QFile original(live);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();

    if (folder) {
        QString why;
        try {
            DBHelper::init();
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
        QVERIFY2(why.contains("数据文件夹中的文件夹 " + inTheWay + " 占用了导入要用的名称"), qPrintable(why));
        QVERIFY(DBHelper::lastFileImport().failed.contains(inTheWay));
        QVERIFY(!DBHelper::isOpen());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), bytes);
        original.close();
        QCOMPARE(copiesAside(), QStringList());
        QVERIFY(QDir(inTheWay).removeRecursively());
    }
    DBHelper::init();
    QVERIFY(DBHelper::lastFileImport().imported);
    QCOMPARE(copiesAside().size(), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 0LL);
    QVERIFY(!QFileInfo::exists(inTheWay));
}

// A file at version 0 that holds some of the program's tables is not new: the create step never
// runs over it. It is judged as of the current version and imported, its rows kept, the missing
// tables made without seed rows.
void TstDbFileImport::versionZeroWithSomeOwnTables()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString members
        = DBHelper::scalar("SELECT group_concat(id || name || balance) FROM members").toString();
    QVERIFY(!members.isEmpty());
    QString drop;
    for (const OwnTable& t : ownTables()) {
        if (t.name != "members")
            drop += "DROP TABLE " + t.name + ";";
    }
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    QVERIFY(shell(live, drop + "PRAGMA user_version = 0;"));

    DBHelper::init();
    const DBHelper::FileImport& r = DBHelper::lastFileImport();
    QVERIFY(r.imported);
    QVERIFY2(r.made.contains("表 dishes"), qPrintable(r.made.join(',')));
    QVERIFY(!r.made.contains("表 members"));
    QCOMPARE(copiesAside().size(), 1);
    QCOMPARE(DBHelper::scalar("SELECT group_concat(id || name || balance) FROM members").toString(), members);
    QCOMPARE(count("SELECT COUNT(*) FROM dishes"), 0LL);
    QCOMPARE(DBHelper::scalar("PRAGMA user_version").toInt(), DBHelper::kSchemaVersion);
}

// The import's own result is judged by the same plan before it takes the file's name: a plain
// table named as one of the program's indexes keeps that index out of the new file, and the
// import fails as an import fails: the original left as it was, its copy kept, nothing served.
void TstDbFileImport::newFileThatStillDiffersIsNotServed()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    QVERIFY(shell(live, "DROP INDEX idx_orders_status; CREATE TABLE idx_orders_status (x TEXT);"));
    QFile original(live);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();

    QString why;
    try {
        DBHelper::init();
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    QVERIFY2(why.contains("导入新文件失败，原文件未作修改"), qPrintable(why));
    QVERIFY2(why.contains("新文件仍与程序的定义不同: 缺少索引: idx_orders_status"), qPrintable(why));
    QVERIFY(!DBHelper::isOpen());
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), bytes);
    original.close();
    QCOMPARE(copiesAside().size(), 1);
    QVERIFY(!QFileInfo::exists(live + ".import"));
}

QTEST_GUILESS_MAIN(TstDbFileImport)
#include "tst_db_file_import.moc"
