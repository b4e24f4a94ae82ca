#pragma once

// The id counters of the program's tables (the engine's sqlite_sequence): each is carried past
// the highest id its table holds and past every id the program's own rows refer to, so that no
// new row takes an id that old rows still mean as another (a deleted payer's refund credited to
// a newcomer, a deleted order's lines on a new bill).
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace DbIdCounters
{

// An id column of one of the program's tables that names a row of another of them.
struct Reference {
    const char* table;
    const char* column;
    const char* to;
    // The index made for the column (DBHelper::createReferenceIndexes); nullptr where an older
    // index of the program's leads with it.
    const char* index;
};

// Every such column of the program's definition, each with an index that leads with it (the
// carry seeks the largest id, it never reads a table through).
const QList<Reference>& references();

// The statement that reads a table's counter in `schema` as the engine reads it: the first row
// (by row id) of the table's name as spelt, as a whole number; 0 when there is none. The name is
// its one bound value. (The engine's table has no key on the name: a file with two rows for one
// is imported at the open, so a served file has one; this reads it the engine's way all the same.)
QString counterQuery(const QString& schema);

// Carries the counters of `schema` ("main", or an attached file): every table the program
// defines with AUTOINCREMENT, past the highest id it holds, the highest id the references name
// and `floor` (whose tables are carried too). Tables are named as the program spells them. Written only when
// one is behind, inside a savepoint; what it wrote is logged.
void carry(QSqlDatabase& h, const QString& schema, const QHash<QString, qint64>& floor = {});

} // namespace DbIdCounters
