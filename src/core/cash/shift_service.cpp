/*
 * Opens, hands over and edits cashier shifts, each in its own transaction. Handing over compares
 * the counted cash with the balance of the cash summary, stores the difference and writes a log
 * entry in the same transaction. Business log lines for opening and handing over are queued to run
 * after the commit, so they report only what was really stored.
 */
#include "core/cash/shift_service.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <cmath>

namespace
{
const QString kId = QStringLiteral("id");
} // namespace

qint64 ShiftService::startShift(qint64 employeeId, const QString& employeeName)
{
    DBHelper::Transaction tx;
    const qint64 id = DBHelper::startShift(employeeId, employeeName);
    tx.commit();
    // Captures by value, since the callback may run after this call's arguments are gone.
    DbWriteGroup::afterCommit([id, employeeName] {
        AppLogger::business(QStringLiteral("开班"),
            QVariantMap { { QStringLiteral("shift_id"), id }, { QStringLiteral("employee"), employeeName } });
    });
    return id;
}

// Guards against ending the wrong shift: if a station names shift 5 while 7 is active, or none is,
// it is refused. Without an id, whichever shift is active is taken.
Record ShiftService::shiftToHandOver(std::optional<qint64> shiftId)
{
    const Record active = DBHelper::getActiveShift();
    // A station names the shift it hands over; one that is no longer active has ended.
    if (shiftId && (active.isEmpty() || active.value(kId).toLongLong() != *shiftId))
        throw RefusedError(QStringLiteral("该班次已结束"));
    if (active.isEmpty())
        throw RefusedError(QStringLiteral("当前没有活跃班次"));
    return active;
}

Record ShiftService::endShift(std::optional<qint64> shiftId, std::optional<double> actualCash)
{
    if (actualCash && !std::isfinite(*actualCash))
        throw AppError(QStringLiteral("金额无效: actual_cash"));
    // Opened before the reads, so the active shift, the balance and the update belong to one
    // transaction.
    DBHelper::Transaction tx;
    const Record active = shiftToHandOver(shiftId);
    const qint64 activeId = active.value(kId).toLongLong();
    // What the drawer should hold: the cash card's balance, by the same reading.
    const double expected = DBHelper::readCashSummary().balance;
    // Counted minus expected: 480.50 against 500 gives -19.50, a shortage. Without a count it
    // stays empty, which is not the same as a difference of 0.
    std::optional<double> difference;
    if (actualCash)
        difference = *actualCash - expected;
    DBHelper::endShift(activeId, actualCash, difference);
    // Logged under the shift's cashier: the drawer they should leave and what they counted.
    const auto yuan = [](double v) { return QStringLiteral("¥") + QString::number(v, 'f', 2); };
    // A null employee_id is passed on as absent; toLongLong() would turn it into 0.
    DBHelper::addLog(active.value(QStringLiteral("employee_id")).isNull()
            ? std::nullopt
            : std::optional<qint64>(active.value(QStringLiteral("employee_id")).toLongLong()),
        active.value(QStringLiteral("employee_name")).toString(), QStringLiteral("交班"),
        QStringLiteral("应有现金%1 实点现金%2")
            .arg(yuan(expected), actualCash ? yuan(*actualCash) : QStringLiteral("未填")));
    // Read back after the update and before the commit, so the caller gets the row as stored.
    const Record ended
        = DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = ?"), { activeId });
    tx.commit();
    DbWriteGroup::afterCommit([activeId, actualCash, expected, difference] {
        AppLogger::business(QStringLiteral("交班"),
            QVariantMap { { QStringLiteral("shift_id"), activeId },
                { QStringLiteral("actual_cash"), actualCash ? QVariant(*actualCash) : QVariant() },
                { QStringLiteral("expected"), expected },
                { QStringLiteral("diff"), difference ? QVariant(*difference) : QVariant() } });
    });
    return ended;
}

qint64 ShiftService::updateShiftRecord(qint64 shiftId, const Record& fields)
{
    DBHelper::Transaction tx;
    const qint64 changed = DBHelper::updateShiftRecord(shiftId, fields);
    tx.commit();
    return changed;
}
