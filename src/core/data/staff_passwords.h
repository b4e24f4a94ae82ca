#pragma once

#include "core/utils/record.h"

#include <QString>
#include <qcoro/qcorotask.h>

// The checks and changes of staff passwords shared by the login route, the local road and the
// password change. Every hash and check runs on PasswordHash's worker pool; the database is
// read and written on the caller's loop only.
namespace StaffPasswords
{
// Whether `password` matches the stored form of `employee` (an `employees` row; a missing or
// empty stored form never matches). An old unsalted digest that matches is replaced by a new
// hash, as long as the row still holds it; when that write fails the login still succeeds
// and the next one tries again.
QCoro::Task<bool> check(Record employee, QString password);

// `fields` with a non-empty "password" (as typed) replaced by its hash; an empty one stays
// empty (that account cannot log in until one is set).
QCoro::Task<Record> withHashedPassword(Record fields);

// Stores the hash of `newPassword` and answers true when the employee exists and
// `oldPassword` matches its stored form; otherwise answers false and writes nothing. A
// failure of the write rises.
QCoro::Task<bool> change(qint64 employeeId, QString oldPassword, QString newPassword);
} // namespace StaffPasswords
