#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// Whether a database file holds only what this program creates, as the program defines it, and
// beside it only what is plain. The program's own tables and indexes must be as the program
// defines them (for a file of an older version: as the program's upgrade would leave them); the
// retry-key table, made when first needed, is compared like the others. Beside them may stay:
// - a column the program does not know that is a name, a type and at most a literal default;
// - an index the program does not make that is not UNIQUE, has no WHERE, indexes only columns
//   and uses only the built-in collations;
// - a table the program does not know that is an ordinary table referring to none of the
//   program's tables.
// Everything else counts: a trigger or view, a table or index of the program's defined
// otherwise or missing, any other column, index or table. Every file is judged so, whatever
// version it claims: an older one after the upgrade its version gets, the current one, a later
// one and one at version 0 (or below: no version claimed) that holds the program's tables as
// they are. Names find each other as the engine finds them, without the case of ASCII letters,
// but the program's own tables and columns must be spelt as the program spells them: every
// reader after the open asks for them by those names. A file whose plan is not empty is refused
// on restore, unless its only difference is such a spelling; at start (and at the open that ends
// a restore) it is imported into a new file of the program's own (DBHelper), which must itself
// plan empty. So is a file whose id counters (the engine's sqlite_sequence, which has no key on
// the name) can be read otherwise than the engine reads them: more than one row for a name, a
// row for a name that is no table, a counter that is not a whole number.
// What the program creates is taken from its own schema code, run on in-memory databases.
class DbSchemaCheck
{
public:
    // A column the program does not know, carried into an imported file as it stands.
    struct PlainColumn {
        QString table; // the program's table, lower case
        QString name;
        QString type; // as the engine keeps it; carried as one quoted literal, never as SQL
        QString defaultValue; // as written; "" when none
    };
    // One read of a file: what counts against it, and what an import does with it.
    struct Plan {
        bool ready = true; // false: the program could not build its own definition; nothing passes
        int version = 0; // the file's user_version
        // The version whose upgrade the file was judged after: its own when older than the
        // program's, else the program's (a later version's file, and one at 0 that holds the
        // program's tables, get no upgrade step).
        int judgedAs = 0;
        bool holdsOwnTables = false; // any of the program's tables, named in any case
        QStringList problems; // in plain Chinese, one a line; empty when the file needs nothing
        QStringList spelling; // those of `problems` that only name an own table or column spelt otherwise
        QStringList counters; // those of `problems` that name rows of the id counters' table
        QStringList rebuilt; // the program's tables the file defines otherwise
        QStringList made; // "表 t", "索引 i": the program's, missing in the file
        QStringList remade; // "索引 i": the program's, defined otherwise
        QStringList dropped; // "触发器 t", "视图 v", "索引 i", "表 t": not carried into an import
        QStringList columnsLeft; // "dishes.note": columns that are not plain, not carried
        QList<PlainColumn> plainColumns; // carried
        QStringList plainTables; // as the file names them; carried with their rows
        QStringList plainIndexes; // as the file names them; carried
        bool isEmpty() const { return ready && problems.isEmpty(); }
        // The file differs from the program's definition only in how it spells the program's names.
        bool onlySpelling() const
        {
            return ready && !problems.isEmpty() && problems.size() == spelling.size();
        }
        // The file differs only in what the import mends as it carries the rows: how it spells
        // the program's names, and the rows of its id counters (one a table, a whole number).
        bool onlyMendedByImport() const
        {
            return ready && !problems.isEmpty() && problems.size() == spelling.size() + counters.size();
        }
    };
    static Plan plan(QSqlDatabase& file);
    // The plan of a file by path, opened read-only on a connection of its own. A file that cannot
    // be read now (missing, locked, not a database) is not judged: an empty plan.
    static Plan planOf(const QString& path);

    // The version a file claims, read the one way for the open, the restore and the plan: its
    // user_version, where a negative one claims none (0). False when it cannot be read; `q` then
    // holds the engine's error.
    static bool readVersion(QSqlQuery& q, int* version);

    // The plan's problems of an open file. Reads only.
    static QStringList problems(QSqlDatabase& file);
    // The same for a file by path, opened read-only on a connection of its own. A file that
    // cannot be read now (missing, locked, not a database) is not judged: empty.
    static QStringList problemsOf(const QString& path);

    // The program's own tables of a new file in their order of creation, then those it makes
    // when first needed; empty when its definition cannot be built.
    static QStringList ownTables();
    // The program's own tables whose ids the engine counts (AUTOINCREMENT), by the program's
    // definition; empty when it cannot be built.
    static QStringList countedTables();

    // The name a CREATE statement gives its object, as the engine reads it; "" when unreadable.
    static QString createdName(const QString& sql);
};
