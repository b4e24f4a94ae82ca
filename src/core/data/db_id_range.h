#pragma once

// The ids the program hands out: 1 to 2^53 − 1, the largest whole number that the phones' pages
// and the station's JSON reader hold exactly, so that every new row is addressable by its routes.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

namespace DbIdRange
{

constexpr qint64 kLargestId = 9007199254740991; // 2^53 − 1

// Whether an id taken from outside (a path, a query, a body) is one the program could have
// handed out or named: a whole number of at most 2^53 − 1 either way from 0.
constexpr bool carried(qint64 id)
{
    return id >= -kLargestId && id <= kLargestId;
}

// Run at the open, after the counters were carried past the rows' ids. A counter of one of the
// program's tables that leaves no id within the range is carried back to the highest id its
// table holds or its rows name; when that id is itself at or past the range, the counter is left
// and the table is named for refuseNewRows(). Answers what it did, in a manager's words, one a
// line (each also logged).
QStringList keepWithin(QSqlDatabase& h);

// Refuses every new row of the tables keepWithin() found used up, on this connection only (a
// temporary trigger: nothing is written into the file), as usedUpRefusal() says. Run once the
// connection's settings are made: changing where temporary things live drops them.
void refuseNewRows(QSqlDatabase& h);

// The refusal of a new row of a table whose ids are used up, when `engineText` is one; the
// same when a write failed for want of ids (SQLite's SQLITE_FULL at the largest id) and the
// counter of `table` is at the end.
std::optional<QString> usedUpRefusal(const QString& engineText);
std::optional<QString> spentCounter(const QString& table);

} // namespace DbIdRange
