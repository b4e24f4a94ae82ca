/*
 * Logs staff in against the local employee list and keeps employee and attendance records.
 * Passwords pass through StaffPasswords, which checks or hashes them before DBHelper writes an
 * employee. Login and password change answer with an envelope whose code is 0 on success; the
 * other calls return plain values and let exceptions through.
 */
#include "core/client/local_data_client.h"

#include "core/client/staff_login_p.h"
#include "core/data/db_helper.h"
#include "core/data/staff_passwords.h"
#include "core/utils/app_error.h"

#include <algorithm>

// Staff login, employees and attendance. The local road: this station's own database file.

using namespace stafflogin;

QCoro::Task<DataClient::Envelope> LocalDataClient::authLogin(QString userName, QString password)
{
    try {
        const RecordList employees = DBHelper::getEmployees(); // newest id first
        // The name must match exactly, case included, and the search stops at the first hit. The
        // list order therefore decides between namesakes: with ids 3 and 8 under one name, 8 is
        // the one checked.
        const auto it = std::find_if(employees.cbegin(), employees.cend(),
            [&](const Record& e) { return e.value(QStringLiteral("name")).toString() == userName; });
        if (it == employees.cend())
            co_return refusal(QStringLiteral("未找到该员工，请检查用户名"));
        // A copy, because the password keys are removed from it further down and the list is
        // const.
        Record employee = *it;
        const QString stored = employee.value(QStringLiteral("password")).toString();
        if (stored.isEmpty())
            co_return refusal(QStringLiteral("该员工未设置密码，请联系管理员"));
        // An empty typed password never logs in, whatever digest an account stores.
        if (password.isEmpty())
            co_return refusal(QStringLiteral("请输入密码"));
        // Checked on the hashing workers; an old digest that matches is stored anew.
        const bool matches = co_await StaffPasswords::check(employee, password);
        if (!matches)
            co_return refusal(QStringLiteral("密码错误"));
        // Asked only after the password matched, so a wrong password on a disabled account is
        // answered as a wrong password.
        if (isDisabled(employee))
            co_return refusal(kDisabledMessage);
        // This must come before the envelope is built, as the record in it goes to the caller.
        stripPasswordKeys(employee);
        co_return Envelope { { QStringLiteral("code"), 0 },
            { QStringLiteral("data"), Record { { QStringLiteral("employee"), employee } } } };
    } catch (const std::exception& e) {
        // A failed read or check becomes a refusal too, so the login screen has one kind of answer
        // to handle.
        co_return refusal(QStringLiteral("登录失败: ") + errorText(e));
    }
}

QCoro::Task<RecordList> LocalDataClient::getEmployees(Read)
{
    co_return DBHelper::getEmployees();
}

QCoro::Task<qint64> LocalDataClient::addEmployee(Record employee)
{
    // A password as typed is stored as its hash; an empty one stays empty.
    const Record stored = co_await StaffPasswords::withHashedPassword(employee);
    co_return DBHelper::addEmployee(stored);
}

QCoro::Task<qint64> LocalDataClient::updateEmployee(qint64 employeeId, Record fields)
{
    // Hashing ends before the update starts; if it throws, no row is touched.
    const Record stored = co_await StaffPasswords::withHashedPassword(fields);
    co_return DBHelper::updateEmployee(employeeId, stored);
}

QCoro::Task<qint64> LocalDataClient::deleteEmployee(qint64 employeeId)
{
    co_return DBHelper::deleteEmployee(employeeId);
}

QCoro::Task<DataClient::Envelope> LocalDataClient::changePassword(
    qint64 employeeId, QString oldPassword, QString newPassword)
{
    // An exception here is not turned into an envelope, unlike in authLogin.
    const bool changed = co_await StaffPasswords::change(employeeId, oldPassword, newPassword);
    if (changed)
        co_return Envelope { { QStringLiteral("code"), 0 },
            { QStringLiteral("message"), QStringLiteral("success") } };
    co_return Envelope { { QStringLiteral("code"), 1 },
        { QStringLiteral("message"), QStringLiteral("旧密码错误") } };
}

QCoro::Task<RecordList> LocalDataClient::getAttendance(Read)
{
    co_return DBHelper::getAttendance(std::nullopt, 100);
}

QCoro::Task<void> LocalDataClient::addAttendance(qint64 employeeId, QString employeeName, QString action)
{
    DBHelper::addAttendance(employeeId, employeeName, action);
    co_return;
}
