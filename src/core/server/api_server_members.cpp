#include "core/server/api_server_rows_p.h"

#include "core/data/db_helper.h"
#include "core/data/db_open_failure.h"
#include "core/members/member_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QJsonObject>

// Members: the paged list, adding, changing and deleting members, and top-ups. The list and
// the add answer in their own form ({code 0, data} or HTTP 200 {code 1, message}).

using namespace ApiRows;

namespace
{

const QString kRetry = QStringLiteral("操作失败，请重试");

ApiResponse ownAnswer(const QVariantMap& data)
{
    return ApiResponse::json(
        JsonObject { { QStringLiteral("code"), 0 }, { QStringLiteral("data"), data } }.toJson());
}

ApiResponse retryAnswer()
{
    return ApiResponse::json(
        JsonObject { { QStringLiteral("code"), 1 }, { QStringLiteral("message"), kRetry } }.toJson());
}

// A query number where it parses as a 64-bit integer, else the fallback.
qint64 queryNumber(const ApiRequest& request, const QString& key, qint64 fallback)
{
    bool ok = false;
    const qint64 n = request.queryValue(key).toLongLong(&ok);
    return ok ? n : fallback;
}

QCoro::Task<ApiResponse> getMembers(ApiRequest request)
{
    if (auto refused = ApiServer::requireAdminAuth(request))
        co_return *refused;
    const qint64 page = queryNumber(request, QStringLiteral("page"), 1);
    const qint64 pageSize = queryNumber(request, QStringLiteral("pageSize"), 20);
    if (page < 1 || pageSize < 1)
        co_return retryAnswer();
    const PagedResult result = DBHelper::getMembersPaginated(page, pageSize);
    QVariantList list;
    list.reserve(result.list.size());
    for (const Record& r : result.list)
        list << r;
    co_return ownAnswer({ { QStringLiteral("list"), list }, { QStringLiteral("total"), result.total } });
}

QCoro::Task<ApiResponse> addMember(ApiRequest request)
{
    if (auto refused = ApiServer::requireAdminAuth(request))
        co_return *refused;
    // This route answers its failures in its own form, HTTP 200 {code 1, message}, which no
    // refusal or failure answer of the pipeline gives: it catches them itself.
    QJsonObject body;
    try {
        body = bodyObject(request);
    } catch (const AppError& e) {
        AppLogger::error(QStringLiteral("添加会员失败"), {}, errorText(e));
        co_return retryAnswer();
    }
    // A missing or blank name is refused in the error envelope before the columns are read.
    MemberService::checkName(body.value(QStringLiteral("name")).toVariant());
    try {
        const qint64 id = MemberService::addMember(rowOf(QStringLiteral("members"), body));
        co_return ownAnswer({ { QStringLiteral("id"), id } });
    } catch (const RefusedError& e) {
        // The add route answers its other refusals in its own form.
        co_return ApiResponse::json(JsonObject { { QStringLiteral("code"), 1 },
            { QStringLiteral("message"),
                e.message() } }.toJson());
    } catch (const DbUnavailableError&) {
        throw; // a file that cannot take it is answered as on every route
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("添加会员失败"), {}, errorText(e));
        co_return retryAnswer();
    }
}

QVariantMap textId(qint64 id)
{
    return { { QStringLiteral("id"), QString::number(id) } };
}

ApiResponse updateMember(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    QJsonObject body = bodyObject(request);
    dropSameId(body, id);
    MemberService::updateMember(id, rowOf(QStringLiteral("members"), body));
    return ApiServer::successResponse(textId(id));
}

ApiResponse deleteMember(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    MemberService::deleteMember(id);
    return ApiServer::successResponse(textId(id));
}

ApiResponse recharge(const ApiRequest& request)
{
    const qint64 id = pathId(request);
    const QJsonObject body = bodyObject(request);
    // A top-up without a method is taken in cash, as at the desk; anything but one of the
    // methods' names is refused before anything is written.
    const QJsonValue method = body.value(QStringLiteral("payment_method"));
    const bool noMethod = method.isUndefined() || method.isNull();
    if (!noMethod && !(method.isString() && MemberService::topUpMethods().contains(method.toString())))
        throw RefusedError(QStringLiteral("参数错误: payment_method"));
    // An absent amount is 0, which the limit refuses.
    MemberService::recharge(id, optionalNumber(body, QStringLiteral("amount")).value_or(0),
        noMethod ? MemberService::topUpMethods().first() : method.toString(),
        optionalWhole(body, QStringLiteral("employee_id")),
        optionalText(body, QStringLiteral("employee_name")));
    return ApiServer::successResponse(textId(id));
}

} // namespace

void ApiServer::installMemberRoutes()
{
    addRoutes({
        // Both answer in their own form ({code 1, message}), failures too.
        { "GET", "/api/members", getMembers },
        { "POST", "/api/members", addMember, Body::Json },
        { "POST", "/api/member/<id>/recharge", adminSync(recharge), Body::Json,
            failure(QStringLiteral("会员充值"), QStringLiteral("充值失败")) },
        { "PUT", "/api/member/<id>", adminSync(updateMember), Body::Json,
            failure(QStringLiteral("更新会员"), QString()) },
        { "DELETE", "/api/member/<id>", adminSync(deleteMember), Body::Any,
            failure(QStringLiteral("删除会员"), QString()) },
    });
}
