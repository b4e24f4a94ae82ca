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

// Tables and indexes are keyed by their names folded to lower case, as the engine finds them.
struct Schema {
    QHash<QString, QStringList> tables; // table -> columns
    QHash<QString, QStringList> computed; // table -> the columns the file computes
    QHash<QString, IndexShape> indexes;
    QStringList triggers; // every one, its name reserved or not: the engine makes none
    QStringList views; // likewise
    QList<EngineNamed> engineNamed; // tables and indexes named "sqlite_..."
    QList<QPair<QString, QString>> otherTypes; // name and type of rows of no kind the engine knows
    QHash<QString, QString> sql; // object -> its CREATE statement
    QSet<QString> newFileIndexes; // of the program's own schema: the indexes a new file has
};

// The engine folds only ASCII letters when it compares names and types.
QString asciiLower(const QString& s)
{
    QString out = s;
    for (QChar& c : out) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return out;
}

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
    if (o.type != QLatin1String("index") || o.hasSql || !ownTables.contains(asciiLower(o.table)))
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
            if (hidden == 2 || hidden == 3)
                *computed << q.value(1).toString();
        }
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
        if (q.exec(QStringLiteral("SELECT type, name, tbl_name, sql IS NOT NULL, sql FROM sqlite_master"))) {
            while (q.next())
                rows << QStringList { q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                    q.value(3).toString(), q.value(4).toString() };
        }
    }
    // The engine loads a row whose type, name and table match its SQL text without case: a row
    // typed "TRIGGER" is a trigger.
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
            s.sql.insert(key, r[4]);
        } else {
            s.indexes.insert(key, { asciiLower(r[2]), indexColumns(h, name) });
            s.sql.insert(key, r[4]);
        }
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
            QSet<QString> newFileIndexes;
            QSqlQuery q(h);
            if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"))) {
                while (q.next())
                    newFileIndexes << asciiLower(q.value(0).toString());
            }
            DBHelper::onUpgrade(h, 1, DBHelper::kSchemaVersion);
            for (const QString& sql : DbSideTables::all())
                q.exec(sql);
            s = readSchema(h);
            s.newFileIndexes = newFileIndexes;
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
            if (q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE lower(type) = 'table'"))) {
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
    QStringList odd;
    for (const auto& [name, type] : found.otherTypes)
        odd << QStringLiteral("包含未知类型的对象: %1（类型 %2）").arg(name, type);
    out << sortedList(odd);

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
    // A column the program stores but the file computes reads the file's value in every row and
    // refuses every write.
    for (const QString& t : sortedList(found.computed.keys())) {
        QStringList own;
        for (const QString& c : found.computed[t]) {
            if (known.tables.value(t).contains(c))
                own << c;
        }
        if (!own.isEmpty())
            out << QStringLiteral("表 %1 的列由文件自行计算: %2").arg(t, own.join(QStringLiteral(", ")));
    }
    return out;
}

QList<DbSchemaCheck::CodeObject> DbSchemaCheck::foreignCode(QSqlDatabase& file)
{
    QList<CodeObject> found;
    {
        QSqlQuery q(file);
        if (q.exec(QStringLiteral(
                "SELECT lower(type), name, sql, rowid FROM sqlite_master "
                "WHERE lower(type) IN ('trigger', 'view') ORDER BY lower(type) = 'view', name"))) {
            while (q.next())
                found << CodeObject { q.value(0).toString(), q.value(1).toString(),
                    createdName(q.value(2).toString()), q.value(3).toLongLong() };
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

QList<DbSchemaCheck::ComputedTable> DbSchemaCheck::computedOwnTables(QSqlDatabase& file)
{
    QList<ComputedTable> out;
    const Schema found = readSchema(file);
    if (found.computed.isEmpty())
        return out; // the usual case: no need to build the program's own schema
    const Schema known = DbSchemaProbe::known();
    for (const QString& t : sortedList(found.computed.keys())) {
        const QStringList want = known.tables.value(t);
        ComputedTable ct;
        ct.table = t;
        for (const QString& c : found.computed[t]) {
            if (want.contains(c))
                ct.columns << c;
        }
        if (ct.columns.isEmpty())
            continue;
        for (const QString& c : want) {
            if (found.tables[t].contains(c))
                ct.columnsKept << c;
        }
        ct.createSql = known.sql.value(t);
        // The indexes a new file has on it, and those of the program's the file had (older
        // versions named some otherwise).
        for (auto it = known.indexes.constBegin(); it != known.indexes.constEnd(); ++it) {
            const QString sql = known.sql.value(it.key());
            if (it->table == t && !sql.isEmpty()
                && (known.newFileIndexes.contains(it.key()) || found.indexes.contains(it.key())))
                ct.indexSql << sql;
        }
        ct.indexSql.sort();
        out << ct;
    }
    return out;
}

namespace
{
// Reads one token of SQL text the way the engine's tokenizer splits it: an identifier (bare
// or quoted, unquoted here) or a single other character. Comments and blanks are skipped.
class SqlTokens
{
public:
    explicit SqlTokens(QString sql)
        : m_s(std::move(sql))
    {
    }
    // False at the end of the text or at a quote that is never closed.
    bool next(QString* text, bool* word)
    {
        skip();
        if (m_i >= m_s.size())
            return false;
        const QChar c = m_s[m_i];
        QChar close;
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('\''))
            close = c;
        else if (c == QLatin1Char('['))
            close = QLatin1Char(']');
        if (!close.isNull()) {
            text->clear();
            for (++m_i; m_i < m_s.size(); ++m_i) {
                if (m_s[m_i] != close) {
                    *text += m_s[m_i];
                    continue;
                }
                // A doubled quote stands for itself; brackets have no escape.
                if (close != QLatin1Char(']') && m_i + 1 < m_s.size() && m_s[m_i + 1] == close) {
                    *text += close;
                    ++m_i;
                    continue;
                }
                ++m_i;
                *word = true;
                return true;
            }
            return false;
        }
        const int start = m_i;
        while (m_i < m_s.size() && isIdChar(m_s[m_i]))
            ++m_i;
        if (m_i == start)
            ++m_i;
        *text = m_s.mid(start, m_i - start);
        *word = m_i > start + 1 || isIdChar(c);
        return true;
    }

private:
    static bool isIdChar(QChar c)
    {
        return c.unicode() >= 0x80 || (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_')))
            || c == QLatin1Char('$');
    }
    void skip()
    {
        while (m_i < m_s.size()) {
            if (m_s[m_i].isSpace()) {
                ++m_i;
            } else if (m_s.mid(m_i, 2) == QLatin1String("--")) {
                while (m_i < m_s.size() && m_s[m_i] != QLatin1Char('\n'))
                    ++m_i;
            } else if (m_s.mid(m_i, 2) == QLatin1String("/*")) {
                const int end = m_s.indexOf(QLatin1String("*/"), m_i + 2);
                m_i = end < 0 ? m_s.size() : end + 2;
            } else {
                return;
            }
        }
    }
    QString m_s;
    int m_i = 0;
};
} // namespace

QString DbSchemaCheck::createdName(const QString& sql)
{
    // CREATE [TEMP|TEMPORARY] [UNIQUE|VIRTUAL] TABLE|VIEW|INDEX|TRIGGER [IF NOT EXISTS] [schema.]name
    SqlTokens tokens(sql);
    QString t;
    bool word = false;
    auto is = [&](const char* keyword) {
        return word && t.compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
    };
    if (!tokens.next(&t, &word) || !is("create") || !tokens.next(&t, &word))
        return {};
    if (is("temp") || is("temporary")) {
        if (!tokens.next(&t, &word))
            return {};
    }
    if (is("unique") || is("virtual")) {
        if (!tokens.next(&t, &word))
            return {};
    }
    if (!(is("table") || is("view") || is("index") || is("trigger")) || !tokens.next(&t, &word))
        return {};
    if (is("if")) {
        QString n;
        bool w = false;
        SqlTokens ahead = tokens;
        if (ahead.next(&n, &w) && w && n.compare(QLatin1String("not"), Qt::CaseInsensitive) == 0) {
            tokens = ahead;
            if (!tokens.next(&t, &word) || !is("exists") || !tokens.next(&t, &word))
                return {};
        }
    }
    if (!word)
        return {};
    QString name = t;
    SqlTokens ahead = tokens;
    QString dot;
    bool dotWord = false;
    if (ahead.next(&dot, &dotWord) && !dotWord && dot == QLatin1String(".")) {
        if (!ahead.next(&name, &word) || !word)
            return {};
    }
    return name;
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
