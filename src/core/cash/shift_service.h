#pragma once

#include "core/utils/record.h"

#include <optional>

// Cashier shifts, the same on every road: the main station's shift routes and a station with
// its own file both come here. Starting and ending a shift write their business log line
// after the commit, and a hand-over its operation-log line "交班" (expected and counted cash)
// in its transaction; nothing here is announced.
class ShiftService
{
public:
    // Completes every active shift with its figures, then opens a new one for the employee.
    // Answers the new shift's id.
    static qint64 startShift(qint64 employeeId, const QString& employeeName);

    // The active shift, if it may be handed over: a named shift that is not the active one has
    // already ended ("该班次已结束"); otherwise none active is "当前没有活跃班次".
    static Record shiftToHandOver(std::optional<qint64> shiftId = std::nullopt);

    // Hands over the active shift (checked as above, inside the transaction): its figures up
    // to now and status "closed"; with a counted amount, that amount and its difference from
    // the cash the drawer should hold (today's cash-book balance, as the cash card shows it),
    // worked out here. Answers the ended shift's row.
    static Record endShift(std::optional<qint64> shiftId, std::optional<double> actualCash);

    // Writes `fields` (columns of `shift_records`) to the shift, such as a hand-over remark.
    // Answers the rows changed (0 for no such shift).
    static qint64 updateShiftRecord(qint64 shiftId, const Record& fields);
};
