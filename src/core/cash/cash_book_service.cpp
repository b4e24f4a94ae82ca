/*
 * Checks a cash entry, fills in its optional texts and stores it in a transaction of its own,
 * answering the new id. All checks come before the transaction opens, so a refused entry never
 * touches the database.
 */
#include "core/cash/cash_book_service.h"

#include "core/data/db_helper.h"
#include "core/utils/app_error.h"

#include <cmath>

namespace
{
// Absent or null keys (a null text too) take their default; present ones stay as they are.
void fillDefault(Record& entry, const QString& key, const QString& value)
{
    const QVariant v = entry.value(key);
    // The last test is needed because a QVariant holding a null QString doesn't itself report null
    // in Qt 6.
    if (!v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isNull()))
        entry.insert(key, value);
}

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}
} // namespace

qint64 CashBookService::addEntry(Record entry)
{
    if (entry.value(QStringLiteral("type")).typeId() != QMetaType::QString)
        throw RefusedError::badInput(QStringLiteral("type"));
    const QVariant amount = entry.value(QStringLiteral("amount"));
    if (!amount.isValid() || amount.isNull())
        throw RefusedError::badInput(QStringLiteral("amount"));
    if (!isNumber(amount) || !std::isfinite(amount.toDouble()))
        throw RefusedError::badInput(QStringLiteral("amount"));
    fillDefault(entry, QStringLiteral("category"), QStringLiteral("其他"));
    fillDefault(entry, QStringLiteral("remark"), QStringLiteral(""));
    fillDefault(entry, QStringLiteral("operator_name"), QStringLiteral(""));
    DBHelper::Transaction tx;
    const qint64 id = DBHelper::createCashRecord(entry);
    tx.commit();
    return id;
}
