#include "core/data/db_schema_check.h"

#include "core/data/db_helper.h"
#include "core/data/db_quoted_name_p.h"
#include "core/data/db_schema_shape_p.h"
#include "core/data/db_side_tables.h"
#include "core/data/db_sql_tokens_p.h"
#include "core/utils/app_logger.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <exception>

namespace
{
// A table or index whose name the engine keeps for itself.
struct EngineNamed {
    QString type;
    QString name;
    QString table;
    bool hasSql = false;
};

// Tables and indexes are keyed by their names folded to lower case, as the engine finds them.
struct Schema {
    QHash<QString, QStringList> tables; // table -> columns
    QHash<QString, QStringList> computed; // table -> the columns the file computes
    QSet<QString> indexes; // every index not named "sqlite_..."
    QHash<QString, IndexShape> indexShapes; // those with SQL text
    QStringList triggers;
    QStringList views;
    QList<EngineNamed> engineNamed; // tables and indexes named "sqlite_..."
    QList<QPair<QString, QString>> otherTypes; // name and type of rows of no kind the engine knows
};

// The program's own schema as its code makes a new file, read back as the file's is read.
struct ProgramSchema {
    QHash<QString, QStringList> columns; // every table it makes (those made when first needed too)
    QStringList order; // the tables of a new file, in their order of creation
    QHash<QString, TableShape> tables;
    QHash<QString, QString> tableSql;
    QHash<QString, IndexShape> indexes;
    QHash<QString, QString> indexSql;
    QStringList triggers; // none so far; a trigger or view of the program's own would pass
    QStringList views;
    bool ready = false; // false when the program's own code could not be run: nothing is judged
};

// What the program's upgrade steps leave where it differs from a new file: the forms of the
// oldest file the program upgrades, after every step (an older default, a foreign key a new file
// does not declare) and the indexes the steps name otherwise. Built only when a file has
// something a new file has not.
struct OlderForms {
    QHash<QString, TableShape> tables;
    QHash<QString, QList<IndexShape>> indexes; // index name -> the shapes the steps give it
    QHash<QString, QString> indexSql;
};

// Whether the engine made this object itself: its sequence table, the tables ANALYZE fills,
// and the indexes of the UNIQUE and PRIMARY KEY constraints of the program's own tables.
// With writable_schema another program can write anything under such a name.
bool isEngineOwn(const EngineNamed& o, const QHash<QString, QStringList>& ownTables)
{
    if (o.type == QLatin1String("table")) {
        static const QRegularExpression own(
            QStringLiteral("^sqlite_(sequence|stat[1-4])$"), QRegularExpression::CaseInsensitiveOption);
        return own.match(o.name).hasMatch();
    }
    if (o.type != QLatin1String("index") || o.hasSql || !ownTables.contains(asciiLower(o.table)))
        return false;
    static const QRegularExpression automatic(
        QStringLiteral("^sqlite_autoindex_(.+)_[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = automatic.match(o.name);
    return m.hasMatch() && m.captured(1).compare(o.table, Qt::CaseInsensitive) == 0;
}

QStringList tableColumns(QSqlDatabase& h, const QString& table, QStringList* computed)
{
    QStringList out;
    QSqlQuery q(h);
    // table_xinfo also lists generated columns, which carry expressions: "hidden" 2 for a
    // virtual one, 3 for a stored one.
    if (q.exec(QStringLiteral("PRAGMA table_xinfo(%1)").arg(quotedName(table)))) {
        while (q.next()) {
            out << q.value(1).toString();
            const int hidden = q.value(6).toInt();
            if (computed && (hidden == 2 || hidden == 3))
                *computed << q.value(1).toString();
        }
    }
    return out;
}

Schema readSchema(QSqlDatabase& h)
{
    Schema s;
    QList<QStringList> rows;
    {
        QSqlQuery q(h);
        if (q.exec(QStringLiteral("SELECT type, name, tbl_name, sql IS NOT NULL, sql FROM sqlite_master"))) {
            while (q.next())
                rows << QStringList { q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                    q.value(3).toString(), q.value(4).toString() };
        }
    }
    // The engine loads a row whose type, name and table match its SQL text without case: a row
    // typed "TRIGGER" is a trigger.
    bool anyIndex = false;
    for (const QStringList& r : rows) {
        const QString type = asciiLower(r[0]);
        const QString& name = r[1];
        const QString key = asciiLower(name);
        if (type == QLatin1String("trigger")) {
            s.triggers << name;
        } else if (type == QLatin1String("view")) {
            s.views << name;
        } else if (type != QLatin1String("table") && type != QLatin1String("index")) {
            s.otherTypes << qMakePair(name, r[0]);
        } else if (hasReservedName(name)) {
            s.engineNamed << EngineNamed { type, name, r[2], r[3] == QLatin1String("1") };
        } else if (type == QLatin1String("table")) {
            QStringList computed;
            s.tables.insert(key, tableColumns(h, name, &computed));
            if (!computed.isEmpty())
                s.computed.insert(key, computed);
        } else {
            s.indexes.insert(key);
            anyIndex = true;
        }
    }
    if (anyIndex)
        s.indexShapes = DbSchemaShape::indexes(h);
    return s;
}

// An empty in-memory database of its own for the duration of `work`.
template <typename F> void withMemoryDb(F work)
{
    const QString name = QStringLiteral("orvanta_schema_") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(QStringLiteral(":memory:"));
        if (h.open())
            work(h);
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QStringList sortedList(QStringList l)
{
    l.sort();
    return l;
}

// Runs statements, each allowed to fail.
void runEach(QSqlDatabase& h, const QStringList& statements)
{
    QSqlQuery q(h);
    for (const QString& sql : statements)
        q.exec(sql);
}

QStringList namesOf(QSqlDatabase& h, const char* type)
{
    QStringList out;
    QSqlQuery q(h);
    q.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite\\_%' "
                             "ESCAPE '\\' ORDER BY rowid"));
    q.addBindValue(QLatin1String(type));
    if (q.exec()) {
        while (q.next())
            out << asciiLower(q.value(0).toString());
    }
    return out;
}

QHash<QString, QString> statements(QSqlDatabase& h, const char* type)
{
    QHash<QString, QString> out;
    QSqlQuery q(h);
    q.prepare(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = ? AND sql IS NOT NULL"));
    q.addBindValue(QLatin1String(type));
    if (q.exec()) {
        while (q.next())
            out.insert(asciiLower(q.value(0).toString()), q.value(1).toString());
    }
    return out;
}

// A CREATE TABLE statement without the definitions of the named columns.
QString withoutColumns(const QString& sql, const QStringList& columns)
{
    SqlTokens tokens(sql);
    SqlToken t;
    int depth = 0;
    int open = -1;
    int itemStart = -1;
    QString itemName;
    QStringList kept;
    while (tokens.next(&t)) {
        if (t.is('(')) {
            if (depth++ == 0) {
                open = t.start;
                itemStart = t.start + 1;
                itemName.clear();
            }
            continue;
        }
        const bool closes = t.is(')') && depth == 1;
        if (t.is(')'))
            --depth;
        if (depth == 1 && itemName.isEmpty() && t.word)
            itemName = t.text;
        if (closes || (depth == 1 && t.is(','))) {
            if (!columns.contains(itemName, Qt::CaseInsensitive))
                kept << sql.mid(itemStart, t.start - itemStart).trimmed();
            itemStart = t.start + 1;
            itemName.clear();
            if (closes)
                return sql.left(open + 1) + kept.join(QStringLiteral(", ")) + sql.mid(t.start);
        }
    }
    return sql;
}

// Whether a statement is "CREATE TABLE [IF NOT EXISTS] name ..."; the name in lower case.
bool createsTable(const QString& sql, QString* table)
{
    SqlTokens tokens(sql);
    SqlToken t;
    if (!tokens.next(&t) || !t.bare("create") || !tokens.next(&t) || !t.bare("table"))
        return false;
    *table = asciiLower(DbSchemaCheck::createdName(sql));
    return !table->isEmpty();
}

// Whether a statement is "ALTER TABLE name ADD [COLUMN] column ..."; both names in lower case.
bool addsColumn(const QString& sql, QString* table, QString* column)
{
    SqlTokens tokens(sql);
    SqlToken t;
    if (!tokens.next(&t) || !t.bare("alter") || !tokens.next(&t) || !t.bare("table") || !tokens.next(&t)
        || !t.word)
        return false;
    *table = asciiLower(t.text);
    if (!tokens.next(&t))
        return false;
    if (t.is('.')) {
        if (!tokens.next(&t) || !t.word)
            return false;
        *table = asciiLower(t.text);
        if (!tokens.next(&t))
            return false;
    }
    if (!t.bare("add") || !tokens.next(&t))
        return false;
    if (t.bare("column") && !tokens.next(&t))
        return false;
    *column = asciiLower(t.text);
    return t.word;
}

// The file's tables and indexes as the program judges them: after the upgrade its version gets.
struct Definitions {
    QHash<QString, TableShape> tables;
    QHash<QString, IndexShape> indexes;
};
} // namespace

// Friend of DBHelper: runs its private schema code on scratch databases.
class DbSchemaProbe
{
public:
    // Built once each: the program's code does not change while it runs.
    static const ProgramSchema& program()
    {
        static const ProgramSchema p = buildProgram();
        return p;
    }
    static const OlderForms& older()
    {
        static const OlderForms o = buildOlder(program());
        return o;
    }

    // The file's tables and indexes as the program's upgrade leaves them: their definitions
    // copied into memory (no rows) and upgraded from the file's version. A file of the current
    // version is read as it is.
    static Definitions definitionsAfterUpgrade(QSqlDatabase& file, int version, QString* error)
    {
        Definitions d;
        if (version == DBHelper::kSchemaVersion) {
            d.tables = DbSchemaShape::tables(file);
            d.indexes = DbSchemaShape::indexes(file);
            return d;
        }
        QStringList tables, indexes;
        {
            QSqlQuery q(file);
            if (q.exec(QStringLiteral("SELECT lower(type), name, sql FROM sqlite_master "
                                      "WHERE lower(type) IN ('table', 'index') AND sql IS NOT NULL"))) {
                while (q.next()) {
                    // A reserved name cannot be created again; it is judged on its own.
                    if (hasReservedName(q.value(1).toString()))
                        continue;
                    (q.value(0).toString() == QLatin1String("table") ? tables : indexes)
                        << q.value(2).toString();
                }
            }
        }
        withMemoryDb([&](QSqlDatabase& h) {
            QSqlQuery q(h);
            for (const QString& sql : tables) {
                if (!q.exec(sql)) {
                    *error = q.lastError().text();
                    return;
                }
            }
            // An index that cannot be made here is named by the check of the file's own indexes.
            runEach(h, indexes);
            try {
                if (version < DBHelper::kSchemaVersion)
                    DBHelper::onUpgrade(h, version, DBHelper::kSchemaVersion);
            } catch (const std::exception& e) {
                *error = QString::fromUtf8(e.what());
                return;
            }
            d.tables = DbSchemaShape::tables(h);
            d.indexes = DbSchemaShape::indexes(h);
        });
        return d;
    }

private:
    static ProgramSchema buildProgram()
    {
        ProgramSchema p;
        try {
            withMemoryDb([&](QSqlDatabase& h) {
                DBHelper::createTables(h);
                DBHelper::createAllIndexes(h);
                p.order = namesOf(h, "table");
                p.tables = DbSchemaShape::tables(h);
                p.tableSql = statements(h, "table");
                p.indexes = DbSchemaShape::indexes(h);
                p.indexSql = statements(h, "index");
                p.triggers = namesOf(h, "trigger");
                p.views = namesOf(h, "view");
                runEach(h, DbSideTables::all());
                // The tables made when first needed are compared like the others.
                p.tables = DbSchemaShape::tables(h);
                p.tableSql = statements(h, "table");
                for (const QString& t : namesOf(h, "table"))
                    p.columns.insert(t, tableColumns(h, t, nullptr));
            });
            p.ready = !p.order.isEmpty();
        } catch (const std::exception& e) {
            AppLogger::error(QStringLiteral("无法读取程序自己的表结构: ") + QString::fromUtf8(e.what()));
        }
        if (!p.ready)
            p = ProgramSchema();
        return p;
    }

    // The oldest file the program upgrades: the tables no upgrade step creates, without the
    // columns the steps add, then every step as the program runs it. The steps' own statements,
    // written down by a dry run of the steps, say which tables they create and which columns
    // they add: nothing is read from a second list.
    static OlderForms buildOlder(const ProgramSchema& p)
    {
        OlderForms o;
        if (!p.ready)
            return o;
        try {
            QStringList steps;
            withMemoryDb([&](QSqlDatabase& h) { steps = DBHelper::upgradeStatements(h); });
            QSet<QString> created;
            QHash<QString, QStringList> added;
            for (const QString& sql : steps) {
                QString table, column;
                if (createsTable(sql, &table))
                    created << table;
                else if (addsColumn(sql, &table, &column))
                    added[table] << column;
            }
            withMemoryDb([&](QSqlDatabase& h) {
                QStringList base;
                for (const QString& t : p.order) {
                    if (!created.contains(t))
                        base << withoutColumns(p.tableSql.value(t), added.value(t));
                }
                runEach(h, base);
                DBHelper::onUpgrade(h, 1, DBHelper::kSchemaVersion);
                o.tables = DbSchemaShape::tables(h);
                const QHash<QString, IndexShape> ix = DbSchemaShape::indexes(h);
                const QHash<QString, QString> sql = statements(h, "index");
                for (auto it = ix.constBegin(); it != ix.constEnd(); ++it) {
                    o.indexes[it.key()] << it.value();
                    o.indexSql.insert(it.key(), sql.value(it.key()));
                }
            });
        } catch (const std::exception& e) {
            AppLogger::error(
                QStringLiteral("无法读取程序升级步骤留下的表结构: ") + QString::fromUtf8(e.what()));
        }
        return o;
    }
};

namespace
{
const ProgramSchema& program()
{
    return DbSchemaProbe::program();
}

// Whether an index of this name is one the program makes, and as the program makes it.
bool isProgramIndex(const QString& key)
{
    return program().indexes.contains(key) || DbSchemaProbe::older().indexes.contains(key);
}

bool indexPasses(const QString& key, const IndexShape& ix)
{
    const auto it = program().indexes.constFind(key);
    if (it != program().indexes.constEnd() && *it == ix)
        return true;
    return DbSchemaProbe::older().indexes.value(key).contains(ix);
}

QString programIndexTable(const QString& key)
{
    const auto it = program().indexes.constFind(key);
    return it != program().indexes.constEnd() ? it->table
                                              : DbSchemaProbe::older().indexes.value(key).value(0).table;
}

// The program's form of an index, for a message.
QString programIndexForm(const QString& key)
{
    const auto it = program().indexes.constFind(key);
    return it != program().indexes.constEnd() ? it->spelt()
                                              : DbSchemaProbe::older().indexes.value(key).value(0).spelt();
}

// How the file's table differs from the program's: from a new file's form, and where it does,
// from what the upgrade steps leave too.
QStringList tableDifferences(const TableShape& have, const QString& table)
{
    const TableShape& want = program().tables[table];
    const QStringList d = DbSchemaShape::differences(have, want, nullptr);
    if (d.isEmpty())
        return d;
    const auto older = DbSchemaProbe::older().tables.constFind(table);
    return older == DbSchemaProbe::older().tables.constEnd()
        ? d
        : DbSchemaShape::differences(have, want, &*older);
}
} // namespace

namespace
{
// The table a foreign key declaration refers to, lower case: "FOREIGN KEY (a) REFERENCES t(b) ...".
QString referredTable(const QString& foreignKey)
{
    const qsizetype at = foreignKey.indexOf(QLatin1String(" REFERENCES "));
    if (at < 0)
        return {};
    SqlTokens tokens(foreignKey.mid(at + 12));
    SqlToken t;
    return tokens.next(&t) && t.word ? asciiLower(t.text) : QString();
}

// The tables the engine keeps for a module's table ("shadow" tables): they go with it.
QSet<QString> shadowTables(QSqlDatabase& h)
{
    QSet<QString> out;
    QSqlQuery q(h);
    if (q.exec(
            QStringLiteral("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'shadow'"))) {
        while (q.next())
            out << asciiLower(q.value(0).toString());
    }
    return out;
}
} // namespace

namespace
{
// The version whose upgrade the file is judged after: its own, for a file of an older version;
// the current one (no step runs) for a file of the current or a later version, and for a file
// at version 0 that holds the program's tables (a dump does not carry the version, and a dump of
// a current file must not run every step again).
int judgedVersion(int version)
{
    return version > 0 && version < DBHelper::kSchemaVersion ? version : DBHelper::kSchemaVersion;
}

bool holdsOwnTable(const Schema& found)
{
    for (auto it = found.tables.constBegin(); it != found.tables.constEnd(); ++it) {
        if (program().columns.contains(it.key()))
            return true;
    }
    return false;
}

// A trigger or a view runs or is read inside the program's statements: none is the program's.
void judgeTriggersAndViews(const Schema& found, DbSchemaCheck::Plan& out)
{
    for (const QString& t : sortedList(found.triggers)) {
        if (!program().triggers.contains(asciiLower(t))) {
            out.problems << QStringLiteral("包含未知的触发器: ") + t;
            out.dropped << QStringLiteral("触发器 ") + t;
        }
    }
    for (const QString& v : sortedList(found.views)) {
        if (!program().views.contains(asciiLower(v))) {
            out.problems << QStringLiteral("包含未知的视图: ") + v;
            out.dropped << QStringLiteral("视图 ") + v;
        }
    }
}

// Why a table the program does not know cannot stay beside its own: a module's table, or one
// whose rows hang on the program's. Empty when it is plain.
QStringList whyNotPlainTable(const TableShape* shape)
{
    QStringList why;
    if (!shape)
        return { QStringLiteral("无法读取定义") };
    if (shape->isVirtual)
        why << QStringLiteral("为虚拟表");
    QStringList refers;
    for (const QString& fk : shape->foreignKeys) {
        const QString to = referredTable(fk);
        if (program().columns.contains(to) && !refers.contains(to))
            refers << to;
    }
    if (!refers.isEmpty())
        why << QStringLiteral("引用程序的表 ") + refers.join(QStringLiteral(", "));
    return why;
}

// The tables the program does not know: the plain ones stay (their keys into `plain`), the others
// are named (into `named`, which follows the indexes).
void judgeOtherTables(QSqlDatabase& file, const Schema& found, const Definitions& after,
    DbSchemaCheck::Plan& out, QStringList* named, QSet<QString>* plain)
{
    const QSet<QString> shadows = shadowTables(file);
    for (const QString& t : sortedList(found.tables.keys())) {
        if (program().columns.contains(t) || shadows.contains(t))
            continue;
        const auto shape = after.tables.constFind(t);
        const TableShape* s = shape == after.tables.constEnd() ? nullptr : &*shape;
        const QStringList why = whyNotPlainTable(s);
        const QString name = s ? s->name : t;
        if (why.isEmpty()) {
            out.plainTables << name;
            *plain << t;
        } else {
            *named << QStringLiteral("包含未知的表: %1（%2）").arg(name, why.join(QStringLiteral("，")));
            out.dropped << QStringLiteral("表 ") + name;
        }
    }
}

// An index of the program's name must be as the program makes it; any other may stay only when
// it is plain.
void judgeIndexes(const Schema& found, DbSchemaCheck::Plan& out)
{
    for (const QString& name : sortedList(found.indexes.values())) {
        const auto shape = found.indexShapes.constFind(name);
        const bool readable = shape != found.indexShapes.constEnd();
        if (!isProgramIndex(name)) {
            if (readable && DbSchemaShape::isPlainIndex(*shape)) {
                out.plainIndexes << shape->name;
                continue;
            }
            out.problems << (readable
                    ? QStringLiteral("包含未知的索引: %1（%2）").arg(shape->name, shape->spelt())
                    : QStringLiteral("包含未知的索引: ") + name);
            out.dropped << QStringLiteral("索引 ") + (readable ? shape->name : name);
        } else if (!readable) {
            out.problems << QStringLiteral("索引 %1 与程序的定义不同: 没有定义（程序为 %2）")
                                .arg(name, programIndexForm(name));
            out.remade << QStringLiteral("索引 ") + name;
        } else if (!indexPasses(name, *shape)) {
            out.problems << QStringLiteral("索引 %1 与程序的定义不同: %2（程序为 %3）")
                                .arg(name, shape->spelt(), programIndexForm(name));
            out.remade << QStringLiteral("索引 ") + name;
        }
    }
}

// Of the names the engine reserves, only what the engine itself makes: its sequence and
// statistics tables, the automatic indexes of the tables that stay. Then rows of no kind the
// engine knows.
void judgeEngineNames(const Schema& found, const QSet<QString>& plainTables, DbSchemaCheck::Plan& out)
{
    QHash<QString, QStringList> staying = program().columns;
    for (const QString& t : plainTables)
        staying.insert(t, {});
    QStringList reserved;
    for (const EngineNamed& o : found.engineNamed) {
        if (isEngineOwn(o, staying))
            continue;
        const bool table = o.type == QLatin1String("table");
        reserved << (table ? QStringLiteral("包含未知的表: ") : QStringLiteral("包含未知的索引: ")) + o.name;
        out.dropped << (table ? QStringLiteral("表 ") : QStringLiteral("索引 ")) + o.name;
    }
    out.problems << sortedList(reserved);
    QStringList odd;
    for (const auto& [name, type] : found.otherTypes)
        odd << QStringLiteral("包含未知类型的对象: %1（类型 %2）").arg(name, type);
    out.problems << sortedList(odd);
}

// The engine reads a table's counter from the first row of the table's name (by row id, the
// name compared as spelt), as a whole number, and hands out the ids past it. A reader that took
// another row (the largest, say) would believe ids used that the engine hands out again: a new
// order given a deleted one's id and lines. The file is served only when every row is read the
// one way; otherwise the import keeps one row per table.
void judgeCounters(QSqlDatabase& file, DbSchemaCheck::Plan& out)
{
    QSqlQuery q(file);
    if (!q.exec(QStringLiteral("SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = "
                               "'sqlite_sequence'"))
        || !q.next())
        return;
    QSet<QString> tables;
    if (q.exec(
            QStringLiteral("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table'"))) {
        while (q.next())
            tables << q.value(0).toString();
    }
    if (!q.exec(QStringLiteral("SELECT name, typeof(seq), seq FROM main.sqlite_sequence ORDER BY rowid"))) {
        out.problems << QStringLiteral("无法读取编号计数: ") + q.lastError().text();
        return;
    }
    QStringList names; // in the engine's order
    QHash<QString, int> rows;
    QHash<QString, QString> notWhole; // the first such value of each name
    while (q.next()) {
        const QString name = q.value(0).toString();
        if (!rows.contains(name))
            names << name;
        ++rows[name];
        if (q.value(1).toString() != QLatin1String("integer") && !notWhole.contains(name))
            notWhole.insert(name,
                q.value(1).toString() == QLatin1String("null") ? QStringLiteral("空值")
                                                               : q.value(2).toString().left(40));
    }
    q.finish();
    QStringList found;
    for (const QString& name : std::as_const(names)) {
        const QString shown = name.isEmpty() ? QStringLiteral("（空）") : name;
        if (!tables.contains(name))
            found << QStringLiteral("编号计数属于不存在的表: ") + shown;
        else if (rows.value(name) > 1)
            found
                << QStringLiteral("表 %1 的编号计数有 %2 行（应只有 1 行）").arg(shown).arg(rows.value(name));
        if (notWhole.contains(name))
            found << QStringLiteral("表 %1 的编号计数不是整数: %2").arg(shown, notWhole.value(name));
    }
    out.problems << found;
    out.counters << found;
}

// The program's own columns that the file computes: each reads the file's value in every row
// and refuses every write.
QStringList computedOwnColumns(const Schema& found, const QString& table, const TableShape& want)
{
    QStringList computed;
    for (const QString& c : found.computed.value(table)) {
        if (want.column(c))
            computed << c;
    }
    return computed;
}

// The program's own table and its columns as the program spells them. The engine finds them in
// any case, but keeps a table's id counter under the table's own spelling and hands out a row's
// values under the column's: a reader that asks for the program's names would miss them.
bool spelledOtherwise(
    const TableShape& have, const QString& table, const TableShape& want, DbSchemaCheck::Plan& out)
{
    QStringList names;
    for (const QString& name : { have.name, have.engineName }) {
        if (!name.isEmpty() && name != table && !names.contains(name))
            names << name;
    }
    bool differs = false;
    if (!names.isEmpty()) {
        const QString why = QStringLiteral("表 %1 的名称写法与程序不同（程序为 %2）")
                                .arg(names.join(QStringLiteral(" / ")), table);
        out.problems << why;
        out.spelling << why;
        differs = true;
    }
    QStringList columns;
    for (const ColumnShape& c : want.columns) {
        const ColumnShape* found = have.column(c.name);
        if (found && found->name != c.name)
            columns << QStringLiteral("%1（程序为 %2）").arg(found->name, c.name);
    }
    if (!columns.isEmpty()) {
        const QString why
            = QStringLiteral("表 %1 的列名写法与程序不同: %2").arg(table, columns.join(QStringLiteral(", ")));
        out.problems << why;
        out.spelling << why;
        differs = true;
    }
    return differs;
}

// Each of the program's tables must be as the program defines it (or as its upgrade leaves it);
// its columns the program does not know stay when plain. The names of the computed columns
// follow the indexes (into `computedNamed`).
void judgeOwnTables(
    const Schema& found, const Definitions& after, DbSchemaCheck::Plan& out, QStringList* computedNamed)
{
    const ProgramSchema& p = program();
    for (const QString& t : sortedList(p.columns.keys())) {
        // The retry-key table is made when first needed and completed by its owner: it may be
        // absent or short of a later column, and is otherwise compared like the others.
        const bool side = DbSideTables::isSideTable(t);
        const auto have = after.tables.constFind(t);
        if (have == after.tables.constEnd()) {
            if (!side) {
                out.problems << QStringLiteral("缺少表: ") + t;
                out.made << QStringLiteral("表 ") + t;
            }
            continue;
        }
        const TableShape& want = p.tables[t];
        bool differs = false;
        if (spelledOtherwise(*have, t, want, out))
            differs = true;
        QStringList missing;
        for (const ColumnShape& c : want.columns) {
            if (!have->column(c.name) && !side)
                missing << c.name;
        }
        if (!missing.isEmpty()) {
            out.problems << QStringLiteral("表 %1 缺少列: %2").arg(t, missing.join(QStringLiteral(", ")));
            differs = true;
        }
        const QStringList d = tableDifferences(*have, t);
        if (!d.isEmpty()) {
            out.problems << QStringLiteral("表 %1 与程序的定义不同: %2").arg(t, d.join(QStringLiteral("，")));
            differs = true;
        }
        const QStringList computed = computedOwnColumns(found, t, want);
        if (!computed.isEmpty()) {
            *computedNamed
                << QStringLiteral("表 %1 的列由文件自行计算: %2").arg(t, computed.join(QStringLiteral(", ")));
            differs = true;
        }
        if (differs)
            out.rebuilt << QStringLiteral("表 ") + t;
        for (const ColumnShape& c : have->columns) {
            // A module's hidden columns are its own, not the file's.
            if (want.column(c.name) || c.hidden == 1)
                continue;
            if (DbSchemaShape::isPlainColumn(c))
                out.plainColumns << DbSchemaCheck::PlainColumn { t, c.name, c.declaredType,
                    c.hasDefault ? c.defaultValue : QString() };
            else
                out.columnsLeft << t + QLatin1Char('.') + c.name;
        }
    }
}

void judgeMissingIndexes(const Definitions& after, DbSchemaCheck::Plan& out)
{
    for (const QString& name : sortedList(program().indexes.keys())) {
        if (!after.indexes.contains(name) && after.tables.contains(program().indexes[name].table)) {
            out.problems << QStringLiteral("缺少索引: ") + name;
            out.made << QStringLiteral("索引 ") + name;
        }
    }
}

// An index on a table made again is made with it: named with the table, not on its own.
void namedWithTheirTables(const Schema& found, DbSchemaCheck::Plan& out)
{
    out.remade.removeIf([&](const QString& what) {
        const QString key = asciiLower(what.mid(3));
        const auto shape = found.indexShapes.constFind(key);
        const QString table = shape != found.indexShapes.constEnd() ? shape->table : programIndexTable(key);
        return out.rebuilt.contains(QStringLiteral("表 ") + table)
            || out.made.contains(QStringLiteral("表 ") + table);
    });
}
} // namespace

DbSchemaCheck::Plan DbSchemaCheck::plan(QSqlDatabase& file)
{
    Plan out;
    {
        QSqlQuery q(file);
        if (!readVersion(q, &out.version)) {
            out.ready = false;
            out.problems << QStringLiteral("无法读取数据库版本: ") + q.lastError().text();
            return out;
        }
    }
    out.judgedAs = judgedVersion(out.version);
    // Without its own definition the program cannot tell what is plain: nothing passes.
    if (!program().ready) {
        out.ready = false;
        out.problems << QStringLiteral("程序无法建立自己的表结构，无法检查此文件");
        return out;
    }
    const Schema found = readSchema(file);
    out.holdsOwnTables = holdsOwnTable(found);
    judgeTriggersAndViews(found, out);

    // The definitions: the file's tables after the upgrade its version gets must be as the
    // program defines them. A column of a later version is there already and passes.
    QString error;
    const Definitions after = DbSchemaProbe::definitionsAfterUpgrade(file, out.judgedAs, &error);
    if (!error.isEmpty()) {
        out.problems << QStringLiteral("表结构无法升级: ") + error;
        return out;
    }
    QStringList tableProblems, computedProblems;
    QSet<QString> plainTables;
    judgeOtherTables(file, found, after, out, &tableProblems, &plainTables);
    judgeIndexes(found, out);
    out.problems << tableProblems;
    judgeEngineNames(found, plainTables, out);
    judgeCounters(file, out);
    judgeOwnTables(found, after, out, &computedProblems);
    judgeMissingIndexes(after, out);
    out.problems << computedProblems;
    namedWithTheirTables(found, out);
    return out;
}

QStringList DbSchemaCheck::problems(QSqlDatabase& file)
{
    return plan(file).problems;
}

bool DbSchemaCheck::readVersion(QSqlQuery& q, int* version)
{
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return false;
    // The program's versions count up from 1: below 0 a file claims none, as at 0.
    *version = std::max(0, q.value(0).toInt());
    q.finish();
    return true;
}

QStringList DbSchemaCheck::countedTables()
{
    const ProgramSchema& p = program();
    QStringList out;
    for (const QString& t : ownTables()) {
        if (p.tables.value(t).autoincrement)
            out << t;
    }
    return out;
}

QStringList DbSchemaCheck::ownTables()
{
    const ProgramSchema& p = program();
    QStringList out = p.order;
    for (const QString& t : sortedList(p.columns.keys())) {
        if (!out.contains(t))
            out << t;
    }
    return out;
}

QString DbSchemaCheck::createdName(const QString& sql)
{
    // CREATE [TEMP|TEMPORARY] [UNIQUE|VIRTUAL] TABLE|VIEW|INDEX|TRIGGER [IF NOT EXISTS] [schema.]name
    SqlTokens tokens(sql);
    SqlToken t;
    if (!tokens.next(&t) || !t.bare("create") || !tokens.next(&t))
        return {};
    if (t.bare("temp") || t.bare("temporary")) {
        if (!tokens.next(&t))
            return {};
    }
    if (t.bare("unique") || t.bare("virtual")) {
        if (!tokens.next(&t))
            return {};
    }
    if (!(t.bare("table") || t.bare("view") || t.bare("index") || t.bare("trigger")) || !tokens.next(&t))
        return {};
    if (t.bare("if")) {
        SqlTokens ahead = tokens;
        SqlToken n;
        if (ahead.next(&n) && n.bare("not")) {
            tokens = ahead;
            if (!tokens.next(&t) || !t.bare("exists") || !tokens.next(&t))
                return {};
        }
    }
    if (!t.word)
        return {};
    QString name = t.text;
    SqlTokens ahead = tokens;
    SqlToken dot;
    if (ahead.next(&dot) && dot.is('.')) {
        if (!ahead.next(&t) || !t.word)
            return {};
        name = t.text;
    }
    return name;
}

QStringList DbSchemaCheck::problemsOf(const QString& path)
{
    return planOf(path).problems;
}

DbSchemaCheck::Plan DbSchemaCheck::planOf(const QString& path)
{
    Plan out;
    const QString name = QStringLiteral("orvanta_schema_check_") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(path);
        h.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(DBHelper::kBusyTimeoutMs));
        if (h.open()) {
            QSqlQuery q(h);
            const bool readable = q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && q.next();
            q.finish();
            if (readable)
                out = plan(h);
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}
