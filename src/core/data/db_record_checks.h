#pragma once

#include "core/data/db_helper.h"
#include "core/utils/app_error.h"

// Judges a map meant for a table before any statement is built: every key must be one of
// the table's own columns, worded as the engine words it.
inline void requireColumns(const QString& table, const Record& map)
{
    const QStringList cols = DBHelper::columns(table);
    if (cols.isEmpty())
        throw AppError(QStringLiteral("no such table: ") + table);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!cols.contains(it.key()))
            throw AppError(QStringLiteral("table %1 has no column named %2").arg(table, it.key()));
    }
}
