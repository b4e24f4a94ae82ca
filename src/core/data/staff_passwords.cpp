/*
 * Joins employee rows to the password hasher through coroutines. A caller's text goes to the
 * worker pool, the coroutine suspends, and the loop resumes it with the result. Other work may
 * change the row during such a wait, so a value read before it can be out of date afterwards.
 * Parameters are taken by value because they must outlive the suspensions.
 */
#include "core/data/staff_passwords.h"

#include "core/data/db_helper.h"
#include "core/data/password_hash.h"
#include "core/utils/app_logger.h"

namespace
{
const QString kPassword = QStringLiteral("password");
const QString kId = QStringLiteral("id");
} // namespace

QCoro::Task<bool> StaffPasswords::check(Record employee, QString password)
{
    const QString stored = employee.value(kPassword).toString();
    // An account without a password is refused without taking a place in the worker pool.
    if (stored.isEmpty())
        co_return false;
    const PasswordHash::Check result = co_await PasswordHash::verifyLater(password, stored);
    if (!result.matches)
        co_return false;
    if (result.oldForm) {
        const qint64 id = employee.value(kId).toLongLong();
        // The hashing is inside the try as well, since it throws when no hash can be computed; a
        // correct password still ends in true.
        try {
            const QString renewed = co_await PasswordHash::hashLater(password);
            // Only while the row still holds the digest that was checked: a password changed
            // meanwhile stays as it was set.
            DBHelper::update(QStringLiteral("employees"), { { kPassword, renewed } },
                QStringLiteral("id = ? AND password = ?"), { id, stored });
        } catch (const std::exception& e) {
            AppLogger::warning(
                QStringLiteral("员工密码升级失败"), { { kId, id } }, QString::fromUtf8(e.what()));
        }
    }
    co_return true;
}

QCoro::Task<Record> StaffPasswords::withHashedPassword(Record fields)
{
    const QString typed = fields.value(kPassword).toString();
    if (!typed.isEmpty()) {
        const QString hashed = co_await PasswordHash::hashLater(typed);
        fields.insert(kPassword, hashed);
    }
    co_return fields;
}

QCoro::Task<bool> StaffPasswords::change(qint64 employeeId, QString oldPassword, QString newPassword)
{
    Record row;
    try {
        row = DBHelper::queryOne(
            QStringLiteral("SELECT id, password FROM employees WHERE id = ?"), { employeeId });
    } catch (const std::exception&) {
        // A row that cannot be read is answered like a missing one.
    }
    if (row.isEmpty())
        co_return false;
    const QString stored = row.value(kPassword).toString(); // null counts as empty
    // An empty stored text matches neither form, so the check answers false.
    const PasswordHash::Check result = co_await PasswordHash::verifyLater(oldPassword, stored);
    if (!result.matches)
        co_return false;
    // If hashing throws, the update is never reached and the old password stays in force.
    const QString renewed = co_await PasswordHash::hashLater(newPassword);
    DBHelper::updateEmployee(employeeId, { { kPassword, renewed } });
    co_return true;
}
