#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Whether a database file holds only what this program creates, as the program defines it. A
// trigger or a view can carry statements that run inside every later write; a table of the
// program's defined otherwise (a foreign key that cascades, an id that is no row id, a CHECK,
// a UNIQUE, another default, a column the file computes, no such table at all) or an index of
// its name defined otherwise changes or refuses the program's own writes. Such a file is refused
// on restore; at start its triggers and views are removed and its tables and indexes made again
// from the program's definition (DBHelper), and the rest is reported. Of the names the engine
// reserves ("sqlite_...") only the objects the engine itself makes pass: with writable_schema
// another program can give a trigger such a name.
// What the program creates is taken from its own schema code, run on in-memory databases: a new
// file as it makes one, and the oldest file it upgrades as its own upgrade steps leave it, whose
// forms pass as well.
class DbSchemaCheck
{
public:
    // The problems of an open file, in plain Chinese, one a line; empty when it holds only
    // what the program creates for its user_version. Reads only.
    static QStringList problems(QSqlDatabase& file);
    // The same for a file by path, opened read-only on a connection of its own. A file that
    // cannot be read now (missing, locked, not a database) is not judged: empty.
    static QStringList problemsOf(const QString& path);

    // The triggers and views of an open file that the program does not create, triggers first.
    // The engine reads a row's type without case and names the object by its SQL text, so a
    // row typed "TRIGGER" or named "EVIL" for "CREATE TRIGGER evil" is a trigger all the same.
    struct CodeObject {
        QString type; // "trigger" or "view"
        QString name; // as the row gives it
        QString createdName; // as its SQL text gives it; "" when the text cannot be read
        qint64 rowid = 0; // of its row in sqlite_master
    };
    static QList<CodeObject> foreignCode(QSqlDatabase& file);

    // A table of the program's to be made again from the program's definition.
    struct TableRepair {
        QString table;
        bool missing = false; // not in the file: only made
        QStringList why; // what differed, in plain words
        QStringList columnsKept; // the program's columns the file has, copied over
        QStringList columnsLeft; // the file's columns the program does not know: not carried over
        QString createSql; // the program's own definition
        QStringList indexSql; // the program's own indexes on it
    };
    // An index on a table of the program's, or of the program's name, that is dropped, made again
    // or made.
    struct IndexRepair {
        QString name;
        QString dropName; // as the file spells it; "" when there is none to drop
        QString createSql; // the program's own; "" when the index is only dropped
    };
    struct SchemaRepair {
        QList<TableRepair> tables;
        QList<IndexRepair> indexes;
        bool isEmpty() const { return tables.isEmpty() && indexes.isEmpty(); }
    };
    // What makes the own tables and indexes of a file at the current version the program's again.
    // Empty for a file that needs nothing. Reads only.
    static SchemaRepair ownSchemaRepair(QSqlDatabase& file);
    // For a file of an older version, before its upgrade: only the tables of the program's in
    // which the file computes a column the program stores (a generated column), whose values no
    // upgrade step could write.
    static QList<TableRepair> computedOwnTables(QSqlDatabase& file);

    // The name a CREATE statement gives its object, as the engine reads it; "" when unreadable.
    static QString createdName(const QString& sql);
};
