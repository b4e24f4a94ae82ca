#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

// The administrator check for a database file that is not the station's own (a backup about to
// be put back while the station's file does not open): the name and password are checked
// against that file's own employees. `path` is the restore's own copy of the chosen file
// (DBHelper::copyForRestore), which is what would be served: never the chosen file in place.
namespace DbFileAdmins
{
struct Answer {
    enum class Outcome {
        Admin, // the password matches an active administrator of the file
        NotAdmin, // it matches an account that is not an administrator
        Refused, // unknown name, wrong password, a disabled account: a failed attempt
        Unreadable, // the file's employees could not be read: nobody's attempt failed
    };
    Outcome outcome = Outcome::Unreadable;
    QString message; // why, for all but Admin (the engine's text only in the log)
};

QCoro::Task<Answer> check(QString path, QString name, QString password);
} // namespace DbFileAdmins
