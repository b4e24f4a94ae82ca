#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Whether a database file holds only what this program creates. A trigger or a view can
// carry statements that run inside every later write, and a table of another shape breaks
// the program's statements, so such a file is refused on restore and reported at start.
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
};
