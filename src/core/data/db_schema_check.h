#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Whether a database file holds only what this program creates. A trigger or a view can
// carry statements that run inside every later write, and a table of another shape breaks
// the program's statements, so such a file is refused on restore; at start its triggers and
// views are removed (DBHelper) and the rest is reported. Of the names the engine reserves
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
    struct CodeObject {
        QString type; // "trigger" or "view"
        QString name;
    };
    static QList<CodeObject> foreignCode(QSqlDatabase& file);
};
