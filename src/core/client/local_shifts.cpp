#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"

// Shifts. The local road: this station's own database file.

QCoro::Task<qint64> LocalDataClient::startShift(qint64 employeeId, QString employeeName)
{
    co_return DBHelper::startShift(employeeId, employeeName);
}

QCoro::Task<qint64> LocalDataClient::endShift(
    qint64 shiftId, std::optional<double> actualCash, std::optional<double> difference)
{
    co_return DBHelper::endShift(shiftId, actualCash, difference);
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
    co_return DBHelper::updateShiftRecord(shiftId, fields);
}
