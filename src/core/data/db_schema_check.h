#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Whether a database file holds only what this program creates. A trigger or a view can
// carry statements that run inside every later write, a column of the program's the file
// computes fixes its value in every row, and a table of another shape breaks the program's
// statements, so such a file is refused on restore; at start its triggers and views are
// removed, its computing tables rebuilt (DBHelper) and the rest is reported. Of the names the engine reserves
// ("sqlite_...") only the objects the engine itself makes pass: with writable_schema another
// program can give a trigger such a name.
// What the program creates is taken from its own schema code, run on in-memory databases.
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

    // The program's tables in which the file computes a column the program stores (a generated
    // column): every row would read the file's value and no write could change it.
    struct ComputedTable {
        QString table;
        QStringList columns; // the computed ones
        QStringList columnsKept; // the program's columns the file has, copied over on a rebuild
        QString createSql; // the program's own definition
        QStringList indexSql; // the program's own indexes on it
    };
    static QList<ComputedTable> computedOwnTables(QSqlDatabase& file);

    // The name a CREATE statement gives its object, as the engine reads it; "" when unreadable.
    static QString createdName(const QString& sql);
};
