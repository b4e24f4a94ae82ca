#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/utils/app_error.h"

// The operation log and the maintenance of the database file. The client road: one request to the main
// station per call.

namespace
{
const QString kData = QStringLiteral("data");
} // namespace

QCoro::Task<RecordList> RemoteDataClient::getLogs(QString action, Read read)
{
    QString path = QStringLiteral("/api/logs?limit=200");
    if (!action.isEmpty())
        path += QStringLiteral("&action=") + ApiClient::q(action);
    const Envelope answer = co_await ApiClient::httpGet(path);
    ApiClient::checkRead(answer, read);
    co_return ApiClient::extractList(answer.value(kData), QStringLiteral("logs"), read);
}

// A client station keeps no operation log.
QCoro::Task<void> RemoteDataClient::addLog(qint64, QString, QString)
{
    co_return;
}

QCoro::Task<QString> RemoteDataClient::backupDatabase()
{
    throw AppError(QStringLiteral("客户端模式不支持备份"));
    co_return QString();
}

QCoro::Task<QString> RemoteDataClient::getBackupDirectory()
{
    throw AppError(QStringLiteral("客户端模式不支持"));
    co_return QString();
}

QCoro::Task<bool> RemoteDataClient::restoreDatabase(QString)
{
    throw AppError(QStringLiteral("客户端模式不支持恢复"));
    co_return false;
}

QCoro::Task<void> RemoteDataClient::resetDatabase()
{
    throw AppError(QStringLiteral("客户端模式不支持重置"));
    co_return;
}
