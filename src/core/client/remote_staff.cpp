/*
 * Signs staff in, keeps employee records and passwords, and reads and adds attendance through the
 * main station. Employee calls go to shared helpers, while login, password change and attendance
 * build their requests here. Login and password change hand back the whole envelope, so their
 * callers must look at its code themselves.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/client/staff_login_p.h"

// Staff login, employees and attendance. The client road: one request to the main station per call.

using namespace stafflogin;

namespace
{
const QString kData = QStringLiteral("data");
} // namespace

QCoro::Task<DataClient::Envelope> RemoteDataClient::authLogin(QString userName, QString password)
{
    Record body;
    body.insert(QStringLiteral("username"), userName);
    body.insert(QStringLiteral("password"), password);
    // Awaited to its end before the login is posted, so the post never overtakes it.
    co_await ApiClient::renewRefusedToken();
    Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/auth/login"), body);
    if (ApiClient::isSuccess(answer)) {
        Record data = answer.value(QStringLiteral("data")).toMap();
        Record employee = data.value(QStringLiteral("employee")).toMap();
        // A successful answer is not enough: an employee whose status is, say, "inactive" gets a
        // refusal with code 1 in place of the station's answer.
        if (isDisabled(employee))
            co_return refusal(kDisabledMessage);
        // toMap() gave copies, so the stripped employee must go back into data and data into
        // answer. Without both inserts the caller would still receive the password keys.
        stripPasswordKeys(employee);
        data.insert(QStringLiteral("employee"), employee);
        answer.insert(QStringLiteral("data"), data);
    }
    co_return answer;
}

QCoro::Task<RecordList> RemoteDataClient::getEmployees(Read read)
{
    co_return co_await listAt(QStringLiteral("/api/employees"), QStringLiteral("employees"), read);
}

QCoro::Task<qint64> RemoteDataClient::addEmployee(Record employee)
{
    co_return co_await addition(QStringLiteral("/api/employee"), employee);
}

QCoro::Task<qint64> RemoteDataClient::updateEmployee(qint64 employeeId, Record fields)
{
    co_return co_await echoPut(idPath("/api/employee/", employeeId), fields, employeeId);
}

QCoro::Task<qint64> RemoteDataClient::deleteEmployee(qint64 employeeId)
{
    co_return co_await echoDelete(idPath("/api/employee/", employeeId), employeeId);
}

QCoro::Task<DataClient::Envelope> RemoteDataClient::changePassword(
    qint64 employeeId, QString oldPassword, QString newPassword)
{
    const Record body { { QStringLiteral("employee_id"), employeeId },
        { QStringLiteral("old_password"), oldPassword }, { QStringLiteral("new_password"), newPassword } };
    // The envelope is returned unchecked: a refusal by the station reaches the caller as an answer
    // to inspect.
    co_return co_await ApiClient::httpPost(QStringLiteral("/api/auth/change-password"), body);
}

QCoro::Task<RecordList> RemoteDataClient::getAttendance(Read read)
{
    // Asks for 100 entries at most; there is no way here to request further ones.
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/attendance?limit=100"));
    ApiClient::checkRead(answer, read);
    co_return ApiClient::extractList(answer.value(kData), QStringLiteral("attendance"), read);
}

QCoro::Task<void> RemoteDataClient::addAttendance(qint64 employeeId, QString employeeName, QString action)
{
    const Record body { { QStringLiteral("employee_id"), employeeId },
        { QStringLiteral("employee_name"), employeeName }, { QStringLiteral("action"), action } };
    const ApiClient::Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/attendance"), body);
    // The task carries no value, so this check is what tells the caller of a refused entry.
    ApiClient::requireSuccess(answer);
}
