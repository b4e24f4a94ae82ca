#include "core/client/local_data_client.h"

#include "core/cash/shift_service.h"
#include "core/data/db_helper.h"

// Shifts. The local road: this station's own database file.

QCoro::Task<qint64> LocalDataClient::startShift(qint64 employeeId, QString employeeName)
{
    co_return ShiftService::startShift(employeeId, employeeName);
}

QCoro::Task<qint64> LocalDataClient::endShift(
    qint64 shiftId, std::optional<double> actualCash, std::optional<double> difference)
{
    // Both roads work the difference out as the shift ends: counted less the drawer's balance.
    Q_UNUSED(difference);
    ShiftService::endShift(shiftId, actualCash);
    co_return 1; // the one shift ended
}

QCoro::Task<Record> LocalDataClient::getActiveShift(Read)
{
    co_return DBHelper::getActiveShift();
}

QCoro::Task<ShiftStats> LocalDataClient::getActiveShiftStats(qint64 shiftId, Read)
{
    co_return DBHelper::getActiveShiftStats(shiftId);
}

QCoro::Task<Record> LocalDataClient::getShiftRecordsPaginated(Read)
{
    co_return DBHelper::getShiftRecordsPaginated().toMap();
}

QCoro::Task<qint64> LocalDataClient::updateShiftRecord(qint64 shiftId, Record fields)
{
    co_return ShiftService::updateShiftRecord(shiftId, fields);
}
