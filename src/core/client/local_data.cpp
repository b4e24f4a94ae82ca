#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"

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
    co_return DBHelper::backupDatabase();
}

QCoro::Task<QString> LocalDataClient::getBackupDirectory()
{
    co_return DBHelper::getBackupDirectory();
}

QCoro::Task<bool> LocalDataClient::restoreDatabase(QString path)
{
    co_return DBHelper::restoreDatabase(path);
}

QCoro::Task<void> LocalDataClient::resetDatabase()
{
    DBHelper::resetDatabase();
    co_return;
}
