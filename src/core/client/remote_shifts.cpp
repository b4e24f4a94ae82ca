/*
 * Starts, ends, reads and edits shifts by awaiting the main station's HTTP routes and turning the
 * answers into ids, records or ShiftStats. Writes pass through requireSuccess and reads through
 * checkRead with the caller's read mode, and the payload is taken out only after that check. No
 * shift state is kept here, so endShift asks the station which shift is active before it posts.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/utils/app_error.h"

// Shifts. The client road: one request to the main station per call.

namespace
{
const QString kData = QStringLiteral("data");
} // namespace

QCoro::Task<qint64> RemoteDataClient::startShift(qint64 employeeId, QString employeeName)
{
    const Record body { { QStringLiteral("employee_id"), employeeId },
        { QStringLiteral("employee_name"), employeeName } };
    const Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/shift/start"), body);
    ApiClient::requireSuccess(answer);
    co_return ApiClient::readIntAt(answer, QStringLiteral("id"));
}

QCoro::Task<qint64> RemoteDataClient::endShift(
    qint64 shiftId, std::optional<double> actualCash, std::optional<double> /*difference*/)
{
    // The main station's route ends whatever shift is active there: make sure that is
    // still the one being handed over. It works out the difference itself.
    const Envelope current = co_await ApiClient::httpGet(QStringLiteral("/api/shift/current"));
    // A failed lookup has to stop here, before its answer is taken as word on which shift is
    // active.
    ApiClient::requireSuccess(current);
    const Record active = ApiClient::readRecordOrNull(current);
    // An empty record means no shift is active, and is tested first so that an id is read only
    // from a record that is there. With shift 7 active, a call for shift 6 throws before anything
    // is posted.
    if (active.isEmpty()
        || ApiClient::toInteger(active.value(QStringLiteral("id")), QStringLiteral("id")) != shiftId)
        throw AppError(QStringLiteral("该班次已结束"));
    Record body { { QStringLiteral("shift_id"), shiftId } };
    // Tests whether a figure was given, not its value: a counted 0.0 is still sent, while no count
    // leaves end_cash out.
    if (actualCash)
        body.insert(QStringLiteral("end_cash"), *actualCash);
    const Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/shift/end"), body);
    ApiClient::requireSuccess(answer);
    co_return shiftId;
}

QCoro::Task<Record> RemoteDataClient::getActiveShift(Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/shift/current"));
    ApiClient::checkRead(answer, read);
    co_return ApiClient::readRecordOrNull(answer);
}

QCoro::Task<ShiftStats> RemoteDataClient::getActiveShiftStats(qint64 shiftId, Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(
        QStringLiteral("/api/shift/") + ApiClient::q(shiftId) + QStringLiteral("/stats"));
    ApiClient::checkRead(answer, read);
    co_return ShiftStats::fromMap(ApiClient::readRecord(answer));
}

QCoro::Task<Record> RemoteDataClient::getShiftRecordsPaginated(Read read)
{
    // The main station answers every shift record, newest first: the first page is made here.
    const Envelope answer
        = co_await ApiClient::httpGet(QStringLiteral("/api/shift/records?page=1&pageSize=20"));
    ApiClient::checkRead(answer, read);
    const QVariant data = answer.value(kData);
    // Data that is not a list is handed on as the record it is, without paging here.
    if (data.typeId() != QMetaType::QVariantList)
        co_return ApiClient::readRecord(answer);
    const RecordList all = ApiClient::toRecordList(data, kData);
    QVariantList first;
    // Of 45 records, indexes 0 to 19 go into the page and total stays 45; of 3, the size ends the
    // loop. The 20 must agree with pageSize in the request and in the returned record.
    for (qsizetype i = 0; i < all.size() && i < 20; ++i)
        first << all[i];
    co_return Record { { QStringLiteral("list"), first }, { QStringLiteral("total"), qint64(all.size()) },
        { QStringLiteral("page"), 1 }, { QStringLiteral("pageSize"), 20 } };
}

QCoro::Task<qint64> RemoteDataClient::updateShiftRecord(qint64 shiftId, Record fields)
{
    const Envelope answer
        = co_await ApiClient::httpPut(QStringLiteral("/api/shift/") + ApiClient::q(shiftId), fields);
    ApiClient::requireSuccess(answer);
    co_return shiftId;
}
