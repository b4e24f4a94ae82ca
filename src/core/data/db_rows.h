#pragma once

#include <QString>
#include <QVariantList>

#include <functional>

class QSqlQuery;

// Reads on hot paths that need no keyed record per row (defined with DBHelper in db_helper.cpp).
namespace DbRows
{
// Steps the rows of a read on the station's connection (its statement prepared once and kept)
// and hands each to `row`, read by column position. `row` must not run statements. Throws on
// failure, as DBHelper::query does.
void each(const QString& sql, const QVariantList& args, const std::function<void(const QSqlQuery& row)>& row);
} // namespace DbRows
