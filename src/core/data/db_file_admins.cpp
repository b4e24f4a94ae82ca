#include "core/data/db_file_admins.h"

#include "core/data/password_hash.h"
#include "core/roles/role_helper.h"
#include "core/utils/app_logger.h"
#include "core/utils/record.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace
{
// The columns the check reads, by the program's names: the engine matches them in any case, so
// a file that spells them otherwise ("PASSWORD", "ROLE") answers as the program's own does.
const QStringList kColumns { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("password"),
    QStringLiteral("role"), QStringLiteral("status") };

// The newest employee of that name in the file; false when the file cannot be read as one of
// ours (`why` then holds the engine's text). The file is the restore's own copy: the connection
// only reads, and writes nothing a reader of the chosen file would not.
bool readEmployee(const QString& path, const QString& name, Record* employee, QString* why)
{
    const QString connection
        = QStringLiteral("orvanta_file_admins_") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        h.setDatabaseName(path);
        h.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=300"));
        if (!h.open()) {
            *why = h.lastError().text();
        } else {
            QSqlQuery q(h);
            q.exec(QStringLiteral("PRAGMA query_only = ON"));
            q.prepare(QStringLiteral("SELECT ") + kColumns.join(QStringLiteral(", "))
                + QStringLiteral(" FROM employees WHERE name = ? ORDER BY id DESC LIMIT 1"));
            q.addBindValue(name);
            if (!q.exec()) {
                *why = q.lastError().text();
            } else {
                ok = true;
                // By place, not by the names the engine reports, which are the file's spelling.
                if (q.next()) {
                    for (qsizetype i = 0; i < kColumns.size(); ++i)
                        employee->insert(kColumns[i], q.value(int(i)));
                }
            }
            q.finish();
            h.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}
} // namespace

QCoro::Task<DbFileAdmins::Answer> DbFileAdmins::check(QString path, QString name, QString password)
{
    using Outcome = Answer::Outcome;
    Record employee;
    QString why;
    if (!readEmployee(path, name, &employee, &why)) {
        AppLogger::warning(
            QStringLiteral("所选文件的员工无法读取"), { { QStringLiteral("path"), path } }, why);
        co_return Answer { Outcome::Unreadable,
            QStringLiteral("所选文件不能用来恢复：它不是本程序的数据库，或已经损坏，读不出其中的员工。") };
    }
    if (employee.isEmpty())
        co_return Answer { Outcome::Refused, QStringLiteral("所选备份中未找到该员工，请检查用户名") };
    const QString stored = employee.value(QStringLiteral("password")).toString();
    if (stored.isEmpty() || password.isEmpty())
        co_return Answer { Outcome::Refused, QStringLiteral("密码错误") };
    const PasswordHash::Check result = co_await PasswordHash::verifyLater(password, stored);
    if (!result.matches)
        co_return Answer { Outcome::Refused, QStringLiteral("密码错误") };
    const QVariant status = employee.value(QStringLiteral("status"));
    if (!status.isNull() && !status.toString().isEmpty() && status.toString() != QLatin1String("active"))
        co_return Answer { Outcome::Refused, QStringLiteral("该员工已禁用，请联系管理员") };
    if (RoleHelper::normalizeRole(employee.value(QStringLiteral("role")).toString())
        != QLatin1String("admin"))
        co_return Answer { Outcome::NotAdmin, QStringLiteral("需要所选备份中的管理员账号才能恢复") };
    co_return Answer { Outcome::Admin, {} };
}
