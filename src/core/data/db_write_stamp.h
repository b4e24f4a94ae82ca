#pragma once

// What the data layer knows of its own writes, for caches and the write group (defined with
// DBHelper in db_helper.cpp).

#include <QString>
#include <QStringList>

namespace DbWrites
{

// A Transaction is open: a write group waits for it to end.
bool inTransaction();

// A number that grows with every statement that may change one of the tables (lower-case
// names), every rollback and every open of the file: a cache of data read from those tables
// is sound while the stamp stays the same.
quint64 stamp(const QStringList& tables);

// How many times the file was closed: what lives with the connection (temporary tables and
// triggers) is gone once this moves.
quint64 closes();

} // namespace DbWrites
