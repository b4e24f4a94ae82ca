#include "core/data/db_schema_check.h"

#include "core/data/db_helper.h"
#include "core/data/db_side_tables.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <exception>

namespace
{
struct IndexShape {
    QString table;
    QStringList columns; // an expression shows as "<expr>"
};

// A table or index whose name the engine keeps for itself.
struct EngineNamed {
    QString type;
    QString name;
    QString table;
    bool hasSql = false;
};

struct Schema {
    QHash<QString, QStringList> tables; // table -> columns
    QHash<QString, IndexShape> indexes;
    QStringList triggers; // every one, its name reserved or not: the engine makes none
    QStringList views; // likewise
    QList<EngineNamed> engineNamed; // tables and indexes named "sqlite_..."
};

bool hasReservedName(const QString& name)
{
    return name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
}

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
    if (o.type != QLatin1String("index") || o.hasSql || !ownTables.contains(o.table))
        return false;
    static const QRegularExpression automatic(
        QStringLiteral("^sqlite_autoindex_(.+)_[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = automatic.match(o.name);
    return m.hasMatch() && m.captured(1).compare(o.table, Qt::CaseInsensitive) == 0;
}

QString quotedName(const QString& name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QStringList tableColumns(QSqlDatabase& h, const QString& table)
{
    QStringList out;
    QSqlQuery q(h);
    // table_xinfo also lists generated columns, which carry expressions.
    if (q.exec(QStringLiteral("PRAGMA table_xinfo(%1)").arg(quotedName(table)))) {
        while (q.next())
            out << q.value(1).toString();
    }
    return out;
}

QStringList indexColumns(QSqlDatabase& h, const QString& index)
{
    QStringList out;
    QSqlQuery q(h);
    if (q.exec(QStringLiteral("PRAGMA index_info(%1)").arg(quotedName(index)))) {
        while (q.next())
            out << (q.value(1).toInt() < 0 ? QStringLiteral("<expr>") : q.value(2).toString());
    }
    return out;
}

Schema readSchema(QSqlDatabase& h)
{
    Schema s;
    QList<QStringList> rows;
    {
        QSqlQuery q(h);
        if (q.exec(QStringLiteral("SELECT type, name, tbl_name, sql IS NOT NULL FROM sqlite_master"))) {
            while (q.next())
                rows << QStringList { q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                    q.value(3).toString() };
        }
    }
    for (const QStringList& r : rows) {
        const QString& type = r[0];
        const QString& name = r[1];
        if (type == QLatin1String("trigger"))
            s.triggers << name;
        else if (type == QLatin1String("view"))
            s.views << name;
        else if (hasReservedName(name))
            s.engineNamed << EngineNamed { type, name, r[2], r[3] == QLatin1String("1") };
        else if (type == QLatin1String("table"))
            s.tables.insert(name, tableColumns(h, name));
        else if (type == QLatin1String("index"))
            s.indexes.insert(name, { r[2], indexColumns(h, name) });
    }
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
} // namespace

// Friend of DBHelper: runs its private schema code on scratch databases.
class DbSchemaProbe
{
public:
    // Every table, column and index the program's creation and migration code makes: a new
    // file's schema, then every migration step run over it (steps that add what is already
    // there change nothing; the indexes older steps named differently are added).
    static Schema known()
    {
        Schema s;
        withMemoryDb([&](QSqlDatabase& h) {
            DBHelper::createTables(h);
            DBHelper::createAllIndexes(h);
            DBHelper::onUpgrade(h, 1, DBHelper::kSchemaVersion);
            QSqlQuery q(h);
            for (const QString& sql : DbSideTables::all())
                q.exec(sql);
            s = readSchema(h);
        });
        return s;
    }

    // The file's tables as the program's migration leaves them: their definitions copied
    // into memory (no rows) and migrated from the file's version. Throws when the migration fails.
    static Schema migratedTables(QSqlDatabase& file, int version, QString* error)
    {
        QStringList ddl;
        {
            QSqlQuery q(file);
            if (q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table'"))) {
                while (q.next()) {
                    // A reserved name cannot be created again; it is judged on its own.
                    if (!hasReservedName(q.value(0).toString()))
                        ddl << q.value(1).toString();
                }
            }
        }
        Schema s;
        withMemoryDb([&](QSqlDatabase& h) {
            QSqlQuery q(h);
            for (const QString& sql : ddl) {
                if (!q.exec(sql)) {
                    *error = q.lastError().text();
                    return;
                }
            }
            try {
                if (version < DBHelper::kSchemaVersion)
                    DBHelper::onUpgrade(h, version, DBHelper::kSchemaVersion);
            } catch (const std::exception& e) {
                *error = QString::fromUtf8(e.what());
                return;
            }
            s = readSchema(h);
        });
        return s;
    }
};

QStringList DbSchemaCheck::problems(QSqlDatabase& file)
{
    QStringList out;
    int version = 0;
    {
        QSqlQuery q(file);
        if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
            return { QStringLiteral("无法读取数据库版本: ") + q.lastError().text() };
        version = q.value(0).toInt();
    }
    const Schema known = DbSchemaProbe::known();
    const Schema found = readSchema(file);

    for (const QString& t : sortedList(found.triggers))
        out << QStringLiteral("包含未知的触发器: ") + t;
    for (const QString& v : sortedList(found.views))
        out << QStringLiteral("包含未知的视图: ") + v;
    for (const QString& name : sortedList(found.indexes.keys())) {
        const IndexShape& ix = found.indexes[name];
        const auto it = known.indexes.constFind(name);
        if (it == known.indexes.constEnd() || it->table != ix.table || it->columns != ix.columns)
            out << QStringLiteral("包含未知的索引: ") + name;
    }
    for (const QString& t : sortedList(found.tables.keys())) {
        if (!known.tables.contains(t))
            out << QStringLiteral("包含未知的表: ") + t;
    }
    QStringList reserved;
    for (const EngineNamed& o : found.engineNamed) {
        if (!isEngineOwn(o, known.tables))
            reserved << (o.type == QLatin1String("table") ? QStringLiteral("包含未知的表: ")
                                                          : QStringLiteral("包含未知的索引: "))
                    + o.name;
    }
    out << sortedList(reserved);

    // Columns: the file's tables after the migration its version gets must have exactly the
    // program's columns. A column of a later version is there already and passes; one the
    // program never makes stays and fails; one its own version should have stays missing.
    QString error;
    const Schema migrated = DbSchemaProbe::migratedTables(file, version, &error);
    if (!error.isEmpty())
        return out << QStringLiteral("表结构无法升级: ") + error;
    for (const QString& t : sortedList(known.tables.keys())) {
        // A table made when first needed may be absent or short of a later column; its owner
        // makes or completes it. Only what the program never makes counts against it.
        const bool side = DbSideTables::isSideTable(t);
        if (!migrated.tables.contains(t)) {
            if (!side)
                out << QStringLiteral("缺少表: ") + t;
            continue;
        }
        const QStringList& want = known.tables[t];
        const QStringList& have = migrated.tables[t];
        QStringList missing, extra;
        for (const QString& c : want) {
            if (!have.contains(c) && !side)
                missing << c;
        }
        for (const QString& c : have) {
            if (!want.contains(c))
                extra << c;
        }
        if (!missing.isEmpty())
            out << QStringLiteral("表 %1 缺少列: %2").arg(t, missing.join(QStringLiteral(", ")));
        if (!extra.isEmpty())
            out << QStringLiteral("表 %1 包含未知的列: %2").arg(t, extra.join(QStringLiteral(", ")));
    }
    return out;
}

QList<DbSchemaCheck::CodeObject> DbSchemaCheck::foreignCode(QSqlDatabase& file)
{
    QList<CodeObject> found;
    {
        QSqlQuery q(file);
        if (q.exec(QStringLiteral("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') "
                                  "ORDER BY type = 'view', name"))) {
            while (q.next())
                found << CodeObject { q.value(0).toString(), q.value(1).toString() };
        }
    }
    if (found.isEmpty())
        return found; // the usual case: no need to build the program's own schema
    const Schema known = DbSchemaProbe::known();
    found.removeIf([&known](const CodeObject& o) {
        return (o.type == QLatin1String("trigger") ? known.triggers : known.views).contains(o.name);
    });
    return found;
}

QStringList DbSchemaCheck::problemsOf(const QString& path)
{
    QStringList out;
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
                out = problems(h);
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}
