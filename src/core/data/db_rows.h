#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>

// Reads on hot paths that need no keyed record per row (defined with DBHelper in db_helper.cpp).
namespace DbRows
{
// The current row of a read.
class Row
{
public:
    virtual QVariant value(int column) const = 0;

protected:
    ~Row() = default;
};

// Steps the rows of a read on the station's connection (its statement prepared once and kept)
// and hands each to `row`, read by column position. `row` must not run statements. Throws on
// failure, as DBHelper::query does.
void each(const QString& sql, const QVariantList& args, const std::function<void(const Row& row)>& row);
} // namespace DbRows
