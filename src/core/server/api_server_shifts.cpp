#include "core/server/api_server_rows_p.h"

#include "core/data/db_helper.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

// Shifts and the cash book. Starting a shift here is what lets phones and stations order.

using namespace ApiRows;

namespace
{

const QString kServerError = QStringLiteral("服务器内部错误");

QVariantList listOf(const RecordList& rows)
{
    QVariantList out;
    out.reserve(rows.size());
    for (const Record& r : rows)
        out << r;
    return out;
}

QCoro::Task<ApiResponse> startShift(ApiRequest request)
{
    try {
        const QJsonObject body = bodyObject(request);
        const qint64 employeeId = optionalWhole(body, QStringLiteral("employee_id")).value_or(0);
        const QString name = optionalText(body, QStringLiteral("employee_name"), QStringLiteral("管理员"));
        const qint64 id = DBHelper::startShift(employeeId, name);
        AppLogger::business(QStringLiteral("开班"),
            QVariantMap { { QStringLiteral("shift_id"), id }, { QStringLiteral("employee"), name } });
        co_return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), id } });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("开班失败"), {}, errorText(e));
        co_return ApiServer::errorResponse(kServerError, 500);
    }
}

ApiResponse currentShift(const ApiRequest&)
{
    Record shift = DBHelper::getActiveShift();
    if (shift.isEmpty())
        return ApiServer::successResponse();
    const Record stats
        = DBHelper::getActiveShiftStats(shift.value(QStringLiteral("id")).toLongLong()).toMap();
    for (auto it = stats.cbegin(); it != stats.cend(); ++it)
        shift.insert(it.key(), it.value());
    return ApiServer::successResponse(shift);
}

ApiResponse endShift(const ApiRequest& request)
{
    const Record active = DBHelper::getActiveShift();
    if (active.isEmpty())
        throw Refusal { 400, QStringLiteral("当前没有活跃班次") };
    const qint64 shiftId = active.value(QStringLiteral("id")).toLongLong();
    const QJsonObject body = bodyObject(request);
    // A station names the shift it hands over; another one has already ended.
    if (const auto named = optionalWhole(body, QStringLiteral("shift_id")); named && *named != shiftId)
        throw Refusal { 400, QStringLiteral("该班次已结束") };
    const std::optional<double> actual = optionalNumber(body, QStringLiteral("end_cash"));
    const double expected = DBHelper::getActiveShiftStats(shiftId).cash_amount;
    std::optional<double> difference;
    if (actual)
        difference = *actual - expected;
    DBHelper::endShift(shiftId, actual, difference);
    AppLogger::business(QStringLiteral("交班"),
        QVariantMap { { QStringLiteral("shift_id"), shiftId },
            { QStringLiteral("actual_cash"), actual ? QVariant(*actual) : QVariant() },
            { QStringLiteral("expected"), expected },
            { QStringLiteral("diff"), difference ? QVariant(*difference) : QVariant() } });
    const Record ended
        = DBHelper::queryOne(QStringLiteral("SELECT * FROM shift_records WHERE id = ?"), { shiftId });
    return ApiServer::successResponse(ended.isEmpty() ? QVariant(QVariantMap {}) : QVariant(ended));
}

ApiResponse shiftStats(const ApiRequest& request)
{
    return ApiServer::successResponse(DBHelper::getActiveShiftStats(pathId(request)).toMap());
}

ApiResponse updateShift(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    QJsonObject body = bodyObject(request);
    dropSameId(body, id);
    DBHelper::updateShiftRecord(id, rowOf(QStringLiteral("shift_records"), body));
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), QString::number(id) } });
}

ApiResponse addCashRecord(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QJsonValue type = body.value(QStringLiteral("type"));
    if (!type.isString())
        throw AppError(QStringLiteral("type必须为文本"));
    const auto amount = optionalNumber(body, QStringLiteral("amount"));
    if (!amount)
        throw AppError(QStringLiteral("缺少amount"));
    // No time from here: the data layer stamps the entry in local time, as the day's
    // summary reads it.
    const Record row { { QStringLiteral("type"), type.toString() }, { QStringLiteral("amount"), *amount },
        { QStringLiteral("category"),
            optionalText(body, QStringLiteral("category"), QStringLiteral("其他")) },
        { QStringLiteral("remark"), optionalText(body, QStringLiteral("remark")) },
        { QStringLiteral("operator_name"), optionalText(body, QStringLiteral("operator_name")) } };
    const qint64 id = DBHelper::createCashRecord(row);
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), id } });
}

} // namespace

void ApiServer::installShiftRoutes()
{
    addRoutes({
        { "POST", "/api/shift/start", admin(startShift), Body::Json,
            Failure::envelope(QStringLiteral("开班失败")) },
        { "GET", "/api/shift/current", adminSync(currentShift), Body::Any,
            failure(QStringLiteral("读取当前班次")) },
        { "GET", "/api/shift/records", adminSync([](const ApiRequest&) {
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
