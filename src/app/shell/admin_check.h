#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

// Asks for an administrator's name and password (dialog "管理员验证", object names
// admin_check_*) and checks them through the staff login: failures count on the station's
// login lock, and a locked station is refused with the lock text. `note` is shown above
// the fields; `refusal` is the red notice for an account that is not an administrator.
// True only for an administrator; cancelling answers false and shows nothing.
QCoro::Task<bool> confirmAdministrator(QWidget* parent, QString note, QString refusal);

// The same dialog for a database file that is not the station's (a backup about to be put
// back while the station's own file does not open): the name and password are checked against
// that file's own employees. Failures count on the station's login lock as above; a file whose
// employees cannot be read is refused with why and counts nothing.
QCoro::Task<bool> confirmFileAdministrator(QWidget* parent, QString path, QString note);
