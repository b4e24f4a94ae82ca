#pragma once

// The definition of a table or an index as the engine reads it back from a file, in a form that
// compares equal between two files whose definitions behave alike, however they were spelt.
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

struct ColumnShape {
    QString name;
    QString type; // as declared, upper case
    QString declaredType; // as the engine keeps it, for carrying it elsewhere
    bool notNull = false;
    bool hasDefault = false;
    QString defaultValue; // as written
    QString collation; // upper case; BINARY when none is declared
    int hidden = 0; // 2 and 3: the file computes it
    bool computed() const { return hidden == 2 || hidden == 3; }
    bool operator==(const ColumnShape& o) const
    {
        return name.compare(o.name, Qt::CaseInsensitive) == 0 && type == o.type && notNull == o.notNull
            && hasDefault == o.hasDefault && defaultValue == o.defaultValue && collation == o.collation
            && hidden == o.hidden;
    }
};

struct TableShape {
    QString name; // as the file's schema row names it
    QString engineName; // as the engine knows it (its id counter's name too); "" when not read
    QList<ColumnShape> columns; // in the file's order
    bool isVirtual = false; // a module's table (CREATE VIRTUAL TABLE), read and written by the module
    bool withoutRowid = false;
    bool strict = false;
    QString rowid; // the column that is the row id (INTEGER PRIMARY KEY), lower case; "" when none
    bool autoincrement = false;
    QStringList primaryKey; // lower case, in key order
    QStringList foreignKeys; // each as it would be declared, sorted
    QStringList uniques; // likewise
    QStringList clauses; // CHECK, ON CONFLICT and DEFERRABLE clauses as written, sorted
    const ColumnShape* column(const QString& name) const
    {
        for (const ColumnShape& c : columns) {
            if (c.name.compare(name, Qt::CaseInsensitive) == 0)
                return &c;
        }
        return nullptr;
    }
};

struct IndexShape {
    QString name;
    QString table; // lower case
    bool unique = false;
    QStringList columns; // lower case, with DESC and COLLATE when not the default
    QString where; // of a partial index, as written
    bool operator==(const IndexShape& o) const
    {
        return table == o.table && unique == o.unique && columns == o.columns && where == o.where;
    }
    QString spelt() const; // "UNIQUE orders(a, b) WHERE ..."
};

namespace DbSchemaShape
{
// Every table and every index with SQL text of the file, keyed by their names in lower case;
// names the engine reserves ("sqlite_...") are left out.
QHash<QString, TableShape> tables(QSqlDatabase& h);
QHash<QString, IndexShape> indexes(QSqlDatabase& h);

// How the file's table differs from the program's definition, one item per difference, in
// plain words; empty when it is alike. `older`, when given, is the form the program's own
// upgrade steps leave the table in, which passes as well: a column or a table-wide property
// passes when it is as either form has it. Columns the program lacks or the file lacks are not
// named here; a column the program does not know is named unless it is plain.
QStringList differences(const TableShape& file, const TableShape& program, const TableShape* older);
// Whether a column's default as written is a literal value, not an expression.
bool isLiteral(const QString& value);
// Why a column the program does not know cannot stay beside its own, in plain words ("由文件自行
// 计算", "不允许为空", ...); "" when it is plain: a name, a type and at most a literal default,
// nothing of which can refuse or steer a write. Its type text is carried only as a type.
QString whyNotPlainColumn(const ColumnShape& c);
inline bool isPlainColumn(const ColumnShape& c)
{
    return whyNotPlainColumn(c).isEmpty();
}
// Whether an index the program does not make may stay beside its tables: not UNIQUE, no WHERE,
// only columns of its table, only the built-in collations. Such an index refuses no write.
bool isPlainIndex(const IndexShape& ix);
} // namespace DbSchemaShape
