/*
 * Inserts dishes under one outer transaction, with an inner one per row, so a row's exception
 * becomes its outcome and later rows still run.
 */
#include "core/data/db_helper.h"

#include "core/utils/app_error.h"

namespace
{
bool s_failCommit = false;
}

void DBHelper::setDishImportCommitFailureForTest(bool fail)
{
    s_failCommit = fail;
}

QList<DishAddOutcome> DBHelper::addDishes(const RecordList& rows)
{
    QList<DishAddOutcome> out;
    out.reserve(rows.size());
    Transaction all;
    for (const Record& row : rows) {
        try {
            Transaction one;
            const qint64 id = insert(QStringLiteral("dishes"), row);
            one.commit();
            out.append(DishAddOutcome { id, QString() });
        } catch (const std::exception& e) {
            // Keeps outcomes aligned with `rows`: the third row's result is always `out[2]`.
            out.append(DishAddOutcome { 0, errorText(e) });
        }
    }
    // Throwing here skips the outer commit and discards every outcome collected.
    if (s_failCommit)
        throw AppError(QStringLiteral("提交失败"));
    all.commit();
    return out;
}
