#include "core/data/db_schema_shape_p.h"

#include "core/data/db_handle.h"
#include "core/data/db_quoted_name_p.h"
#include "core/data/db_sql_tokens_p.h"

#include <QMap>
#include <QRegularExpression>
#include <QSqlQuery>

#include <algorithm>

namespace
{
// Folds only a to z, as SQLite does for names and keywords. QString::toUpper would also change
// other letters and could even lengthen the text, so "ß" would become "SS".
QString asciiUpper(const QString& s)
{
    QString out = s;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    return out;
}

// Collects the tokens in a list so that callers can look ahead and behind by index, which the
// one-way SqlTokens reader does not offer here.
QList<SqlToken> tokensOf(const QString& sql)
{
    QList<SqlToken> out;
    SqlTokens tokens(sql);
    SqlToken t;
    while (tokens.next(&t))
        out << t;
    return out;
}

// Joins the tokens from `from` up to but not including `to` with uniform spacing, so that layout
// in the source text does not count as a difference. "(a>0 )" and "( a > 0 )" both come out as "(a
// > 0)".
QString joined(const QList<SqlToken>& tokens, qsizetype from, qsizetype to)
{
    QString out;
    for (qsizetype i = from; i < to; ++i) {
        const SqlToken& t = tokens[i];
        // No space goes before a closing bracket, comma or dot, nor after an opening bracket or
        // dot. An opening bracket itself does get one, so a call reads "length (a)" on both sides
        // of a comparison.
        const bool tight = t.is(')') || t.is(',') || t.is('.')
            || (i > from && (tokens[i - 1].is('(') || tokens[i - 1].is('.')));
        if (!out.isEmpty() && !tight)
            out += QLatin1Char(' ');
        out += t.spelt();
    }
    return out;
}

// The clauses of a table's text that no pragma reports and that change what a write does:
// CHECK constraints, a conflict resolution other than the default, and foreign keys whose check
// waits for the commit.
QStringList clausesOf(const QString& sql)
{
    const QList<SqlToken> t = tokensOf(sql);
    QStringList out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i].bare("check") && i + 1 < t.size() && t[i + 1].is('(')) {
            // The depth count finds the bracket that closes the CHECK, past any nested ones: in
            // "CHECK (length(a) > 0)" it goes 1, 2, 1, 0 and stops at the last bracket.
            int depth = 0;
            qsizetype j = i + 1;
            for (; j < t.size(); ++j) {
                if (t[j].is('('))
                    ++depth;
                else if (t[j].is(')') && --depth == 0)
                    break;
            }
            // If the brackets never balance, j ends at t.size(), and qMin keeps the range inside
            // the list.
            out << QStringLiteral("CHECK ") + joined(t, i + 1, qMin(j + 1, t.size()));
            // Continues after the CHECK, so words inside its expression are not taken for clauses
            // of their own.
            i = j;
        } else if (t[i].bare("on") && i + 2 < t.size() && t[i + 1].bare("conflict")) {
            // ABORT is SQLite's default resolution, so writing it out behaves like leaving it away
            // and must not show up as a difference.
            if (!t[i + 2].bare("abort"))
                out << QStringLiteral("ON CONFLICT ") + asciiUpper(t[i + 2].text);
            // Skips two tokens here and the third through the loop's own increment.
            i += 2;
        } else if (t[i].bare("deferrable") && !(i > 0 && t[i - 1].bare("not")) && i + 2 < t.size()
            && t[i + 1].bare("initially") && t[i + 2].bare("deferred")) {
            out << QStringLiteral("DEFERRABLE INITIALLY DEFERRED");
            i += 2;
        }
    }
    // Sorted because the order in which clauses are declared must not make two tables differ.
    out.sort();
    return out;
}

// The table an index is built on, as its text names it; "" when the text cannot be read.
QString indexTable(const QList<SqlToken>& t, qsizetype* afterTable)
{
    // Takes the first ON that is followed by a word. When there is none, *afterTable is left as
    // the caller set it.
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (!t[i].bare("on") || !t[i + 1].word)
            continue;
        qsizetype at = i + 1;
        // Steps over a schema prefix: for "ON main.orders(a)" `at` moves from "main" to "orders",
        // and *afterTable then points at the opening bracket.
        if (at + 2 < t.size() && t[at + 1].is('.') && t[at + 2].word)
            at += 2;
        *afterTable = at + 1;
        return asciiLower(t[at].text);
    }
    return {};
}

// The key columns of an index as the engine keeps them.
QStringList keyColumns(QSqlDatabase& h, const QString& index)
{
    QStringList out;
    QSqlQuery q(h);
    if (!q.exec(QStringLiteral("PRAGMA main.index_xinfo(%1)").arg(quotedName(index))))
        return out;
    while (q.next()) {
        if (q.value(5).toInt() == 0)
            continue; // the row id the engine adds to every index
        const int cid = q.value(1).toInt();
        // The engine reports -2 for an expression and -1 for the row id, and has no column name
        // for either, so fixed marks stand in. Two different expressions therefore look the same
        // here.
        QString c = cid == -2 ? QStringLiteral("<表达式>")
            : cid == -1       ? QStringLiteral("rowid")
                              : asciiLower(q.value(2).toString());
        if (q.value(3).toInt() != 0)
            c += QStringLiteral(" DESC");
        const QString coll = asciiUpper(q.value(4).toString());
        if (!coll.isEmpty() && coll != QLatin1String("BINARY"))
            c += QStringLiteral(" COLLATE ") + coll;
        out << c;
    }
    return out;
}

// Spells a foreign key with the defaults left out, so that a written NO ACTION equals an absent
// one. For example: "FOREIGN KEY (a) REFERENCES t(id) ON DELETE CASCADE".
QString foreignKey(const QStringList& from, const QString& table, const QStringList& to,
    const QString& onUpdate, const QString& onDelete, const QString& match)
{
    QString s = QStringLiteral("FOREIGN KEY (%1) REFERENCES %2").arg(from.join(QStringLiteral(", ")), table);
    if (!to.isEmpty() && !std::all_of(to.cbegin(), to.cend(), [](const QString& c) { return c.isEmpty(); }))
        s += QLatin1Char('(') + to.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (onUpdate != QLatin1String("NO ACTION"))
        s += QStringLiteral(" ON UPDATE ") + onUpdate;
    if (onDelete != QLatin1String("NO ACTION"))
        s += QStringLiteral(" ON DELETE ") + onDelete;
    if (!match.isEmpty() && match != QLatin1String("NONE"))
        s += QStringLiteral(" MATCH ") + match;
    return s;
}

struct TableOptions {
    QString name; // as the engine knows the table
    bool isVirtual = false;
    bool withoutRowid = false;
    bool strict = false;
};

// Builds the shape in an order that counts: columns first, then the key and the metadata that
// refer to them, then the indexes, and only then the row id, which needs the key, its type and the
// knowledge of a key index.
TableShape readTable(
    QSqlDatabase& h, sqlite3* raw, const QString& name, const QString& sql, TableOptions options)
{
    TableShape t;
    t.name = name;
    t.engineName = options.name;
    t.isVirtual = options.isVirtual;
    t.withoutRowid = options.withoutRowid;
    t.strict = options.strict;
    QSqlQuery q(h);
    const QString quoted = quotedName(name);
    QList<std::pair<int, QString>> keyed;
    if (q.exec(QStringLiteral("PRAGMA main.table_xinfo(%1)").arg(quoted))) {
        while (q.next()) {
            ColumnShape c;
            c.name = q.value(1).toString();
            c.declaredType = q.value(2).toString();
            // Only the compared form is normalised: "varchar  (10)" becomes "VARCHAR (10)" while
            // declaredType keeps the original spelling.
            c.type = asciiUpper(c.declaredType.simplified());
            c.notNull = q.value(3).toInt() != 0;
            // No default is a NULL value, whereas a declared DEFAULT NULL arrives as the text
            // "NULL", so the two stay apart.
            c.hasDefault = !q.value(4).isNull();
            c.defaultValue = q.value(4).toString();
            c.hidden = q.value(6).toInt();
            // Stands whenever there is no raw handle or the metadata call fails for the column.
            c.collation = QStringLiteral("BINARY");
            // The value is the column's place in the primary key, counted from 1, or 0 outside it.
            // With columns a, b and PRIMARY KEY (b, a) the pairs are (2, a) and (1, b), and
            // sorting them gives b, a.
            if (q.value(5).toInt() > 0)
                keyed << std::pair { q.value(5).toInt(), asciiLower(c.name) };
            t.columns << c;
        }
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto& k : keyed)
        t.primaryKey << k.second;
    // The declared collation and AUTOINCREMENT, as the engine itself reads them.
    if (raw) {
        const QByteArray table = name.toUtf8();
        for (ColumnShape& c : t.columns) {
            const char* coll = nullptr;
            int autoinc = 0;
            if (sqlite3_table_column_metadata(raw, "main", table.constData(), c.name.toUtf8().constData(),
                    nullptr, &coll, nullptr, nullptr, &autoinc)
                != SQLITE_OK)
                continue;
            // The text behind coll belongs to SQLite, so it is copied into a QString at once.
            if (coll)
                c.collation = asciiUpper(QString::fromUtf8(coll));
            // The flag is reported for the key column alone; the OR keeps later columns from
            // clearing it.
            t.autoincrement = t.autoincrement || autoinc != 0;
        }
    }

    bool keyIndex = false;
    QStringList uniqueIndexes;
    if (q.exec(QStringLiteral("PRAGMA main.index_list(%1)").arg(quoted))) {
        while (q.next()) {
            // Origin "pk" marks the index behind a PRIMARY KEY and "u" one behind a UNIQUE
            // constraint. Those made by CREATE INDEX are passed over here, since indexes() reads
            // them.
            const QString origin = q.value(3).toString();
            if (origin == QLatin1String("pk"))
                keyIndex = true;
            else if (origin == QLatin1String("u"))
                uniqueIndexes << q.value(1).toString();
        }
    }
    // Constraints are described by their columns, because the automatic index names carry a
    // running number that depends on the order of declaration.
    for (const QString& ix : uniqueIndexes)
        t.uniques << QStringLiteral("UNIQUE (%1)").arg(keyColumns(h, ix).join(QStringLiteral(", ")));
    t.uniques.sort();
    // A single key column declared INTEGER, of a table with row ids, without an index of its own
    // is the row id ("INTEGER PRIMARY KEY DESC", for one, gets an index and is not).
    if (!t.withoutRowid && !keyIndex && t.primaryKey.size() == 1) {
        const ColumnShape* c = t.column(t.primaryKey.first());
        if (c && c->type == QLatin1String("INTEGER"))
            t.rowid = t.primaryKey.first();
    }

    struct Key {
        QStringList from, to;
        QString table, onUpdate, onDelete, match;
    };
    QMap<int, Key> keys;
    if (q.exec(QStringLiteral("PRAGMA main.foreign_key_list(%1)").arg(quoted))) {
        while (q.next()) {
            Key& k = keys[q.value(0).toInt()];
            k.table = asciiLower(q.value(2).toString());
            k.from << asciiLower(q.value(3).toString());
            k.to << asciiLower(q.value(4).toString());
            k.onUpdate = asciiUpper(q.value(5).toString());
            k.onDelete = asciiUpper(q.value(6).toString());
            k.match = asciiUpper(q.value(7).toString());
        }
    }
    for (const Key& k : keys)
        t.foreignKeys << foreignKey(k.from, k.table, k.to, k.onUpdate, k.onDelete, k.match);
    // The engine's ids follow the order of declaration; sorting the spelt keys makes that order
    // irrelevant.
    t.foreignKeys.sort();
    t.clauses = clausesOf(sql);
    return t;
}

QString orNone(const QString& s)
{
    return s.isEmpty() ? QStringLiteral("无") : s;
}

QString keyList(const QStringList& columns)
{
    return columns.isEmpty() ? QStringLiteral("无")
                             : QLatin1Char('(') + columns.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// What the file has of a list the program has otherwise: "多出外键 ...", "缺少外键 ...".
void listDifference(
    const QStringList& file, const QStringList& program, const QString& what, QStringList* out)
{
    // Entries are compared as whole strings, so a foreign key that differs only in its ON DELETE
    // action is named twice, once as extra and once as missing.
    for (const QString& s : file) {
        if (!program.contains(s))
            *out << QStringLiteral("多出") + what + QLatin1Char(' ') + s;
    }
    for (const QString& s : program) {
        if (!file.contains(s))
            *out << QStringLiteral("缺少") + what + QLatin1Char(' ') + s;
    }
}
} // namespace

QString IndexShape::spelt() const
{
    QString s = (unique ? QStringLiteral("UNIQUE ") : QString()) + table + QLatin1Char('(')
        + columns.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (!where.isEmpty())
        s += QStringLiteral(" WHERE ") + where;
    return s;
}

QHash<QString, TableShape> DbSchemaShape::tables(QSqlDatabase& h)
{
    QHash<QString, TableShape> out;
    sqlite3* raw = sqliteHandleOf(h);
    QSqlQuery q(h);
    // Keyed in lower case because the name in the schema row and the name the engine reports may
    // differ in case.
    QHash<QString, TableOptions> options;
    if (q.exec(QStringLiteral("PRAGMA main.table_list"))) {
        while (q.next())
            options.insert(asciiLower(q.value(1).toString()),
                { q.value(1).toString(), q.value(2).toString() == QLatin1String("virtual"),
                    q.value(4).toInt() != 0, q.value(5).toInt() != 0 });
    }
    QList<std::pair<QString, QString>> rows;
    if (q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE lower(type) = 'table'"))) {
        while (q.next())
            rows << std::pair { q.value(0).toString(), q.value(1).toString() };
    }
    // Closes the read of sqlite_master before readTable runs its own queries on the same
    // connection, which is also why the rows are gathered first.
    q.finish();
    for (const auto& [name, sql] : rows) {
        if (hasReservedName(name))
            continue;
        out.insert(asciiLower(name), readTable(h, raw, name, sql, options.value(asciiLower(name))));
    }
    return out;
}

QHash<QString, IndexShape> DbSchemaShape::indexes(QSqlDatabase& h)
{
    QHash<QString, IndexShape> out;
    QList<QStringList> rows;
    {
        QSqlQuery q(h);
        // Automatic indexes have no SQL text and drop out here. They are covered by the primaryKey
        // and uniques of their table.
        if (q.exec(QStringLiteral("SELECT name, tbl_name, sql FROM sqlite_master WHERE lower(type) = 'index' "
                                  "AND sql IS NOT NULL"))) {
            while (q.next())
                rows << QStringList { q.value(0).toString(), q.value(1).toString(), q.value(2).toString() };
        }
    }
    QHash<QString, QHash<QString, bool>> uniqueByTable; // table -> index -> unique
    for (const QStringList& r : rows) {
        if (hasReservedName(r[0]))
            continue;
        IndexShape ix;
        ix.name = r[0];
        const QList<SqlToken> t = tokensOf(r[2]);
        // Set to the end so that, when indexTable finds no table, the search for WHERE has nothing
        // to walk. The table name then comes from tbl_name.
        qsizetype afterTable = t.size();
        ix.table = indexTable(t, &afterTable);
        if (ix.table.isEmpty())
            ix.table = asciiLower(r[1]);
        // The WHERE of a partial index follows the closing bracket of its columns.
        int depth = 0;
        // In "ON orders(a) WHERE b > 0" the depth goes to 1 and back to 0 before WHERE is met, and
        // "b > 0" is kept. Only a WHERE outside all brackets counts.
        for (qsizetype i = afterTable; i < t.size(); ++i) {
            if (t[i].is('('))
                ++depth;
            else if (t[i].is(')'))
                --depth;
            else if (depth == 0 && t[i].bare("where")) {
                ix.where = joined(t, i + 1, t.size());
                break;
            }
        }
        // Asks the engine once per table, since index_list answers for all of its indexes
        // together.
        if (!uniqueByTable.contains(ix.table)) {
            QHash<QString, bool>& u = uniqueByTable[ix.table];
            QSqlQuery q(h);
            if (q.exec(QStringLiteral("PRAGMA main.index_list(%1)").arg(quotedName(ix.table)))) {
                while (q.next())
                    u.insert(asciiLower(q.value(1).toString()), q.value(2).toInt() != 0);
            }
        }
        // An index missing from that answer counts as not unique.
        ix.unique = uniqueByTable[ix.table].value(asciiLower(ix.name));
        ix.columns = keyColumns(h, ix.name);
        out.insert(asciiLower(ix.name), ix);
    }
    return out;
}

// Goes through the file's columns, then the table-wide properties. Passing as the older form is
// allowed, but the messages are worded against the program's form only.
QStringList DbSchemaShape::differences(const TableShape& f, const TableShape& p, const TableShape* o)
{
    QStringList out;
    for (const ColumnShape& c : f.columns) {
        const ColumnShape* want = p.column(c.name);
        const QString col = QStringLiteral("列 ") + c.name;
        if (!want) {
            // The program never names it: it may stay only when it is plain.
            const QString why = DbSchemaShape::whyNotPlainColumn(c);
            if (!why.isEmpty())
                out << col + QLatin1Char(' ') + why;
            continue;
        }
        const ColumnShape* older = o ? o->column(c.name) : nullptr;
        // A computed column of the program's is named by the check of computed columns.
        if (c == *want || (older && c == *older) || c.computed())
            continue;
        if (c.type != want->type)
            out << col + QStringLiteral(" 的类型为 %1（程序为 %2）").arg(orNone(c.type), orNone(want->type));
        if (c.notNull != want->notNull)
            out << col
                    + (c.notNull ? QStringLiteral(" 不允许为空（程序允许）")
                                 : QStringLiteral(" 允许为空（程序不允许）"));
        if (c.hasDefault != want->hasDefault || c.defaultValue != want->defaultValue)
            out << col
                    + QStringLiteral(" 的默认值为 %1（程序为 %2）")
                          .arg(c.hasDefault ? c.defaultValue : QStringLiteral("无"),
                              want->hasDefault ? want->defaultValue : QStringLiteral("无"));
        if (c.collation != want->collation)
            out << col + QStringLiteral(" 的排序规则为 %1（程序为 %2）").arg(c.collation, want->collation);
    }

    // Tests one property against the program's form and, when given, the older one. Properties are
    // tested separately, so one may match the program and another the older form.
    const auto passes = [&](auto field) { return field(f) == field(p) || (o && field(f) == field(*o)); };
    if (!passes([](const TableShape& t) { return t.isVirtual; }))
        out << (f.isVirtual ? QStringLiteral("表为虚拟表（程序为普通表）")
                            : QStringLiteral("表为普通表（程序为虚拟表）"));
    if (!passes([](const TableShape& t) { return t.withoutRowid; }))
        out << (f.withoutRowid ? QStringLiteral("表为 WITHOUT ROWID（程序的表有行号）")
                               : QStringLiteral("表有行号（程序为 WITHOUT ROWID）"));
    if (!passes([](const TableShape& t) { return t.strict; }))
        out << (f.strict ? QStringLiteral("表为 STRICT（程序不是）")
                         : QStringLiteral("表不是 STRICT（程序是）"));
    // A change of row id usually alters the key and AUTOINCREMENT as well, so those two are
    // reported only when the row id itself passes.
    const bool rowidDiffers = !passes([](const TableShape& t) { return t.rowid; });
    // When the program has no row id, the file must have one for the two to differ, so f.rowid is
    // not empty in that message.
    if (rowidDiffers)
        out << (p.rowid.isEmpty()
                ? QStringLiteral("列 %1 为行号（程序没有）").arg(f.rowid)
                : QStringLiteral("列 %1 不是行号（程序为 INTEGER PRIMARY KEY）").arg(p.rowid));
    if (!rowidDiffers && !passes([](const TableShape& t) { return t.primaryKey; }))
        out << QStringLiteral("主键为 %1（程序为 %2）").arg(keyList(f.primaryKey), keyList(p.primaryKey));
    if (!rowidDiffers && !passes([](const TableShape& t) { return t.autoincrement; }))
        out << (f.autoincrement ? QStringLiteral("行号为 AUTOINCREMENT（程序不是）")
                                : QStringLiteral("行号不是 AUTOINCREMENT（程序是）"));
    // The list passes or fails as a whole. One that equals neither form is set out entry by entry
    // against the program's, even where an entry agrees with the older form.
    if (!passes([](const TableShape& t) { return t.foreignKeys; }))
        listDifference(f.foreignKeys, p.foreignKeys, QStringLiteral("外键"), &out);
    if (!passes([](const TableShape& t) { return t.uniques; }))
        listDifference(f.uniques, p.uniques, QStringLiteral("约束"), &out);
    if (!passes([](const TableShape& t) { return t.clauses; }))
        listDifference(f.clauses, p.clauses, QStringLiteral("约束"), &out);
    return out;
}

bool DbSchemaShape::isLiteral(const QString& value)
{
    // What the engine takes as a literal value: a signed number, a text or blob literal, NULL,
    // TRUE, FALSE and the three current-time keywords. Anything else is an expression.
    static const QRegularExpression literal(
        QStringLiteral(
            "^(?:[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?|[+-]?0[xX][0-9A-Fa-f]+"
            "|'(?:[^']|'')*'|[xX]'[0-9A-Fa-f]*'|NULL|TRUE|FALSE|CURRENT_TIME|CURRENT_DATE"
            "|CURRENT_TIMESTAMP)$"),
        QRegularExpression::CaseInsensitiveOption);
    return literal.match(value.trimmed()).hasMatch();
}

// Returns the first reason that applies, worded to follow the column's name, which differences()
// puts in front. NOT NULL is a reason even beside a literal default.
QString DbSchemaShape::whyNotPlainColumn(const ColumnShape& c)
{
    if (c.computed())
        return QStringLiteral("由文件自行计算");
    if (c.notNull)
        return QStringLiteral("不允许为空");
    if (c.hasDefault && !isLiteral(c.defaultValue))
        return QStringLiteral("的默认值为表达式 ") + c.defaultValue;
    if (c.collation != QLatin1String("BINARY"))
        return QStringLiteral("的排序规则为 ") + c.collation;
    return {};
}

bool DbSchemaShape::isPlainIndex(const IndexShape& ix)
{
    if (ix.unique || !ix.where.isEmpty())
        return false;
    for (const QString& c : ix.columns) {
        // "name", "name DESC", "name COLLATE NOCASE": a column of the table, a built-in collation.
        const QString collation = c.section(QStringLiteral(" COLLATE "), 1);
        // The leading "<" is the mark keyColumns puts in for an expression.
        if (c.startsWith(QLatin1Char('<')) || c == QLatin1String("rowid")
            || (!collation.isEmpty() && collation != QLatin1String("NOCASE")
                && collation != QLatin1String("RTRIM")))
            return false;
    }
    // An index whose columns could not be read has an empty list and is not taken for plain.
    return !ix.columns.isEmpty();
}
