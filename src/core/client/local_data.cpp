#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"
#include "core/utils/app_error.h"

// The operation log and the maintenance of the database file. The local road: this station's own database
// file.

QCoro::Task<RecordList> LocalDataClient::getLogs(QString action, Read)
{
    co_return DBHelper::getLogs(action, 200);
}

QCoro::Task<void> LocalDataClient::addLog(qint64 employeeId, QString employeeName, QString action)
{
    DBHelper::addLog(employeeId, employeeName, action, QString());
    co_return;
}

QCoro::Task<QString> LocalDataClient::backupDatabase()
{
    // On a worker thread: the station goes on serving while a large file is copied.
    const QString path = co_await DBHelper::backupLater();
    co_return path;
}

QCoro::Task<QString> LocalDataClient::getBackupDirectory()
{
    co_return DBHelper::getBackupDirectory();
}

QCoro::Task<bool> LocalDataClient::restoreDatabase(QString path)
{
    // A refused file or a restore that did not finish says why.
    if (DBHelper::restoreDatabase(path))
        co_return true;
    if (!DBHelper::restoreRefusal().isEmpty())
        throw AppError(DBHelper::restoreRefusal());
    co_return false;
}

QCoro::Task<void> LocalDataClient::resetDatabase()
{
    DBHelper::resetDatabase();
    co_return;
}
