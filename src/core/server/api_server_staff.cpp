#include "core/server/api_server_rows_p.h"

#include "core/data/db_helper.h"
#include "core/data/password_hash.h"
#include "core/data/staff_passwords.h"
#include "core/utils/app_error.h"

#include <QRegularExpression>

// Employees, the staff login, the password change, attendance and the operation log.
//
// Passwords arrive as typed and are hashed here, once. The staff login is open to anyone, so
// failed attempts are counted per caller address and per account, and lock either out
// (LoginLockout). Only names of employees are counted per account: there are as few of those as
// there are employees, so no lock on an account is ever dropped to make room. Client stations
// send their staff's logins with the admin token: their failures count per address only, in a
// table of their own that no crowd of strangers can fill, and an account locked by callers
// without the token stays open to them, so that nobody who merely reaches the port can keep a
// station's staff out.

using namespace ApiRows;

namespace
{

const QString kPassword = QStringLiteral("password");

using LoginLockout::FailureTable;
using LoginLockout::lockedOut;
using LoginLockout::recordFailure;
using LoginLockout::tooManyAttempts;

// Caller addresses without and with the admin token, and accounts. Cleared with the route
// table.
FailureTable& addressFailures()
{
    static FailureTable failures;
    return failures;
}
FailureTable& stationFailures()
{
    static FailureTable failures;
    return failures;
}
FailureTable& accountFailures()
{
    static FailureTable failures { FailureTable::Bound::Unbounded };
    return failures;
}

QVariantList publicEntries(const RecordList& rows)
{
    QVariantList out;
    out.reserve(rows.size());
    for (Record row : rows) {
        row.remove(QStringLiteral("password"));
        row.remove(QStringLiteral("password_hash"));
        row.remove(QStringLiteral("passwordHash"));
        out << row;
    }
    return out;
}

// ----- employees -----

QCoro::Task<ApiResponse> addEmployee(ApiRequest request)
{
    const QJsonObject body = bodyObject(request);
    const QString password = optionalText(body, kPassword);
    QJsonObject row { { QStringLiteral("name"), body.value(QStringLiteral("name")) },
        { QStringLiteral("role"), optionalText(body, QStringLiteral("role"), QStringLiteral("服务员")) },
        { QStringLiteral("phone"), optionalText(body, QStringLiteral("phone")) }, { kPassword, QString() },
        { QStringLiteral("status"), QStringLiteral("active") } };
    Record employee = rowOf(QStringLiteral("employees"), row);
    // Every added account stores a hash, that of the empty text too.
    const QString hashed = co_await PasswordHash::hashLater(password);
    employee.insert(kPassword, hashed);
    const qint64 id = DBHelper::addEmployee(employee);
    co_return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), id } });
}

QCoro::Task<ApiResponse> updateEmployee(ApiRequest request)
{
    const qint64 id = pathId(request);
    QJsonObject body = bodyObject(request);
    dropSameId(body, id);
    if (body.contains(kPassword) && !body.value(kPassword).isString())
        throw RefusedError::badInput(QStringLiteral("password"));
    // An empty text empties the password: that employee cannot log in until one is set.
    const Record row = rowOf(QStringLiteral("employees"), body);
    const Record fields = co_await StaffPasswords::withHashedPassword(row);
    DBHelper::updateEmployee(id, fields);
    co_return ApiServer::successResponse();
}

ApiResponse deleteEmployee(const ApiRequest& request)
{
    DBHelper::deleteEmployee(pathId(request));
    return ApiServer::successResponse();
}

// ----- login -----

QCoro::Task<ApiResponse> authLogin(ApiRequest request)
{
    // Failures from a forwarder's junk address would all count under one shared key, where
    // one caller could lock out every other: such a caller is not served.
    if (request.forwardedUnreadable)
        throw RefusedError(QStringLiteral("无法识别来源地址"), 400, RefusedError::Body::Bare);
    const QString address = request.callerKey();
    const bool station = !ApiServer::requireAdminAuth(request);
    FailureTable& byAddress = station ? stationFailures() : addressFailures();
    if (lockedOut(byAddress, address))
        co_return tooManyAttempts();
    const QJsonObject body = bodyObject(request);
    const QString username = optionalText(body, QStringLiteral("username"));
    const QString password = optionalText(body, kPassword);
    if (username.isEmpty())
        co_return ApiServer::errorResponse(QStringLiteral("请输入用户名"));
    if (password.isEmpty())
        co_return ApiServer::errorResponse(QStringLiteral("请输入密码"));
    // Many addresses trying one account without the token are stopped by the account's count.
    if (!station && lockedOut(accountFailures(), username))
        co_return tooManyAttempts();
    const auto countForAccount = [station, &username] {
        if (!station)
            recordFailure(accountFailures(), username);
    };
    Record employee = DBHelper::getEmployeeByName(username);
    if (employee.isEmpty()) {
        // No account: counted per address only, so made-up names cannot fill the accounts.
        recordFailure(byAddress, address);
        co_return ApiServer::errorResponse(QStringLiteral("未找到该员工，请检查用户名"));
    }
    if (employee.value(kPassword).toString().isEmpty()) {
        recordFailure(byAddress, address);
        countForAccount();
        co_return ApiServer::errorResponse(QStringLiteral("该员工未设置密码，请联系管理员"));
    }
    // The lock-out above is decided before any hash is computed. The attempt counts as failed
    // before it waits for the hashing workers, so that attempts queued there cannot slip past
    // the lock-out; a success clears the count below.
    // The account's count takes only answered failures: a burst of right passwords from many
    // stations must not lock the account while they wait for the workers.
    recordFailure(byAddress, address);
    const bool matches = co_await StaffPasswords::check(employee, password);
    if (!matches) {
        countForAccount();
        co_return ApiServer::errorResponse(QStringLiteral("密码错误"));
    }
    const QVariant status = employee.value(QStringLiteral("status"));
    if (!status.isNull() && !status.toString().isEmpty() && status.toString() != QLatin1String("active"))
        co_return ApiServer::errorResponse(QStringLiteral("该员工已禁用，请联系管理员"));
    byAddress.remove(address);
    // A station's success says nothing of the guesses others made at the account.
    if (!station)
        accountFailures().remove(username);
    co_return ApiServer::successResponse(
        QVariantMap { { QStringLiteral("employee"), publicEntries({ employee }).first() } });
}

// ----- password change -----

QCoro::Task<ApiResponse> changePassword(ApiRequest request)
{
    const QJsonObject body = bodyObject(request);
    const auto employeeId = optionalWhole(body, QStringLiteral("employee_id"));
    const QString oldPassword = optionalText(body, QStringLiteral("old_password"));
    const QString newPassword = optionalText(body, QStringLiteral("new_password"));
    if (!employeeId)
        throw RefusedError(QStringLiteral("缺少employee_id"));
    if (oldPassword.isEmpty())
        throw RefusedError(QStringLiteral("请输入旧密码"));
    if (newPassword.size() < 6)
        throw RefusedError(QStringLiteral("新密码至少6位"));
    static const QRegularExpression digitsOnly(QStringLiteral("^[+-]?[0-9]+$"));
    if (digitsOnly.match(newPassword).hasMatch())
        throw RefusedError(QStringLiteral("密码不能为纯数字，请加字母"));
    static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    if (!letter.match(newPassword).hasMatch() || !digit.match(newPassword).hasMatch())
        throw RefusedError(QStringLiteral("密码必须包含字母和数字"));
    if (newPassword == oldPassword)
        throw RefusedError(QStringLiteral("新密码不能与旧密码相同"));
    const bool changed = co_await StaffPasswords::change(*employeeId, oldPassword, newPassword);
    if (!changed)
        throw RefusedError(QStringLiteral("旧密码错误"));
    co_return ApiServer::successResponse(QVariantMap { { QStringLiteral("changed"), true } });
}

// ----- attendance and the operation log -----

QVariantList listOf(const RecordList& rows)
{
    QVariantList out;
    out.reserve(rows.size());
    for (const Record& r : rows)
        out << r;
    return out;
}

ApiResponse getAttendance(const ApiRequest& request)
{
    bool ok = false;
    const qint64 employee = request.queryValue(QStringLiteral("employee_id")).toLongLong(&ok);
    const RecordList rows
        = DBHelper::getAttendance(ok ? std::optional<qint64>(employee) : std::nullopt, queryLimit(request));
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("attendance"), listOf(rows) } });
}

ApiResponse addAttendance(const ApiRequest& request)
{
    const QJsonObject body = bodyObject(request);
    const QJsonValue employee = body.value(QStringLiteral("employee_id"));
    if (employee.isUndefined() || employee.isNull())
        throw RefusedError(QStringLiteral("缺少employee_id"));
    const auto employeeId = optionalWhole(body, QStringLiteral("employee_id"));
    // Without a name the punch holds the empty text, never NULL.
    const QString name = optionalText(body, QStringLiteral("employee_name"), QStringLiteral(""));
    const QString action = optionalText(body, QStringLiteral("action"), QStringLiteral("上班"));
    const qint64 id = DBHelper::addAttendance(*employeeId, name, action);
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), id } });
}

ApiResponse getEmployees(const ApiRequest&)
{
    return ApiServer::successResponse(publicEntries(DBHelper::getEmployees()));
}

ApiResponse getLogs(const ApiRequest& request)
{
    const RecordList rows
        = DBHelper::getLogs(request.queryValue(QStringLiteral("action")), queryLimit(request));
    return ApiServer::successResponse(QVariantMap { { QStringLiteral("logs"), listOf(rows) } });
}

} // namespace

void ApiServer::installStaffRoutes()
{
    // A new route table starts a new count of failed logins.
    addressFailures().clear();
    stationFailures().clear();
    accountFailures().clear();
    addRoutes({
        // Never logs the body: it holds the password.
        { "POST", "/api/auth/login", authLogin, Body::Json,
            Failure::envelope(QStringLiteral("员工登录失败"), QStringLiteral("登录失败: 服务器内部错误")) },
        { "GET", "/api/employees", adminSync(getEmployees), Body::Any, failure(QStringLiteral("读取员工")) },
        { "POST", "/api/employee", admin(addEmployee), Body::Json, failure(QStringLiteral("添加员工")) },
        { "PUT", "/api/employee/<id>", admin(updateEmployee), Body::Json,
            failure(QStringLiteral("更新员工")) },
        { "DELETE", "/api/employee/<id>", adminSync(deleteEmployee), Body::Any,
            failure(QStringLiteral("删除员工")) },
        { "GET", "/api/logs", adminSync(getLogs), Body::Any, failure(QStringLiteral("读取日志")) },
        { "POST", "/api/attendance", adminSync(addAttendance), Body::Json,
            failure(QStringLiteral("添加考勤")) },
        { "GET", "/api/attendance", adminSync(getAttendance), Body::Any,
            failure(QStringLiteral("读取考勤")) },
        { "POST", "/api/auth/change-password", admin(changePassword), Body::Json,
            failure(QStringLiteral("修改密码")) },
    });
}
