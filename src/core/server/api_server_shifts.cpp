/*
 * Answers the back-office requests that start, read, correct and hand over shifts, and those that
 * read and add to the cash book. Each handler turns the body or path into typed values with the
 * ApiRows readers, then leaves the work to ShiftService, CashBookService or DBHelper. A reader
 * refuses bad input by throwing, so a handler that gets as far as its write has only values of the
 * right kind. The handlers keep no state between requests. The route table at the end wraps each
 * in adminSync, which checks the admin token before the handler runs.
 */
#include "core/server/api_server_rows_p.h"

#include "core/cash/cash_book_service.h"
#include "core/cash/shift_service.h"
#include "core/data/db_helper.h"
#include "core/utils/app_error.h"

// Shifts and the cash book. Starting a shift here is what lets phones and stations order.

using namespace ApiRows;

namespace
{

QVariantList listOf(const RecordList& rows)
{
    QVariantList out;
    out.reserve(rows.size());
    for (const Record& r : rows)
        out << r;
    return out;
}

ApiResponse startShift(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    // Absent or null becomes 0, but a text such as "7" is refused, not converted.
    const qint64 employeeId = optionalWhole(body, QStringLiteral("employee_id")).value_or(0);
    const QString name = optionalText(body, QStringLiteral("employee_name"), QStringLiteral("管理员"));
    const qint64 id = ShiftService::startShift(employeeId, name);
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), id } });
}

ApiResponse currentShift(const ApiRequest&)
{
    Record shift = DBHelper::getActiveShift();
    // No active shift is a success without data, not an error.
    if (shift.isEmpty())
        return ApiServer::successResponse();
    // The figures are added to the shift's own fields, so the caller gets one flat object.
    const Record stats
        = DBHelper::getActiveShiftStats(shift.value(QStringLiteral("id")).toLongLong()).toAnswer();
    for (auto it = stats.cbegin(); it != stats.cend(); ++it)
        shift.insert(it.key(), it.value());
    return ApiServer::successResponse(shift);
}

ApiResponse endShift(const ApiRequest& request)
{
    // Without an active shift the body is not even read; a stale shift is refused before the
    // counted cash is.
    ShiftService::shiftToHandOver();
    const QJsonObject body = bodyObject(request);
    const std::optional<qint64> named = optionalWhole(body, QStringLiteral("shift_id"));
    // Checked again now that the body has named a shift; without shift_id this passes nullopt, as
    // does the call below.
    ShiftService::shiftToHandOver(named);
    const Record ended = ShiftService::endShift(named, optionalNumber(body, QStringLiteral("end_cash")));
    return ApiServer::successResponse(ended.isEmpty() ? QVariant(QVariantMap {}) : QVariant(ended));
}

ApiResponse shiftStats(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    // Any recorded shift will do, active or not; an id without a row is answered 404 before
    // figures are computed.
    if (DBHelper::queryOne(QStringLiteral("SELECT id FROM shift_records WHERE id = ?"), { id }).isEmpty())
        throw RefusedError(QStringLiteral("班次不存在"), 404);
    return ApiServer::successResponse(DBHelper::getActiveShiftStats(id).toAnswer());
}

ApiResponse updateShift(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    QJsonObject body = bodyObject(request);
    // Must come before rowOf, or the id would become part of the row to write. For /api/shift/7 a
    // body id of 7 is dropped, while 8 is refused.
    dropSameId(body, id);
    ShiftService::updateShiftRecord(id, rowOf(QStringLiteral("shift_records"), body));
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), QString::number(id) } });
}

ApiResponse addCashRecord(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    // These keys of the body only: the time of the entry is not taken from outside. Who wrote
    // it is: the client station sends the employee signed in there.
    Record entry;
    // Tests whether a number was sent, not its value: an amount of 0 is entered, an absent or null
    // one leaves the key out.
    if (const auto amount = optionalNumber(body, QStringLiteral("amount")))
        entry.insert(QStringLiteral("amount"), *amount);
    if (const auto operatorId = optionalWhole(body, QStringLiteral("operator_id")))
        entry.insert(QStringLiteral("operator_id"), *operatorId);
    for (const char* key : { "type", "category", "remark", "operator_name" }) {
        const QString name = QLatin1String(key);
        const QJsonValue v = body.value(name);
        // optionalText gives an empty text for a missing key, so without this test the entry would
        // hold texts nobody sent. A sent "" is kept, and a number is refused.
        if (!v.isUndefined() && !v.isNull())
            entry.insert(name, optionalText(body, name));
    }
    const qint64 id = CashBookService::addEntry(entry);
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), id } });
}

} // namespace

void ApiServer::installShiftRoutes()
{
    addRoutes({
        { "POST", "/api/shift/start", adminSync(startShift), Body::Json,
            Failure::envelope(QStringLiteral("开班失败")) },
        { "GET", "/api/shift/current", adminSync(currentShift), Body::Any,
            failure(QStringLiteral("读取当前班次")) },
        { "GET", "/api/shift/records", adminSync([](const ApiRequest&) {
             // The request is ignored here, so a limit in the query has no effect.
             return ApiServer::successResponse(listOf(DBHelper::getShiftRecords()));
         }),
            Body::Any, failure(QStringLiteral("读取班次记录")) },
        { "GET", "/api/cash/summary", adminSync([](const ApiRequest&) {
             return ApiServer::successResponse(DBHelper::getCashSummary().toMap());
         }),
            Body::Any, failure(QStringLiteral("读取现金汇总")) },
        { "POST", "/api/cash/record", adminSync(addCashRecord), Body::Json,
            failure(QStringLiteral("添加现金记录")) },
        { "GET", "/api/cash/records", adminSync([](const ApiRequest&) {
             return ApiServer::successResponse(listOf(DBHelper::getCashRecords()));
         }),
            Body::Any, failure(QStringLiteral("读取现金记录")) },
        { "POST", "/api/shift/end", adminSync(endShift), Body::Json, failure(QStringLiteral("交班")) },
        { "GET", "/api/shift/<id>/stats", adminSync(shiftStats), Body::Any,
            failure(QStringLiteral("读取班次统计"), QString()) },
        { "PUT", "/api/shift/<id>", adminSync(updateShift), Body::Json,
            failure(QStringLiteral("更新班次"), QString()) },
    });
}
