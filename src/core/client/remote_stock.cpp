/*
 * Reads and edits stock items through the main station's inventory routes. Reading checks the
 * envelope and takes the list out here, while adding, updating and deleting pass a path, and a
 * record where needed, to shared helpers.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"

// Inventory. The client road: one request to the main station per call.

namespace
{
const QString kData = QStringLiteral("data");
} // namespace

QCoro::Task<RecordList> RemoteDataClient::getInventory(Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/inventory"));
    // Comes before the list is taken out, so a failed answer is first judged by the caller's read
    // mode.
    ApiClient::checkRead(answer, read);
    co_return ApiClient::extractList(answer.value(kData), QStringLiteral("items"), read);
}

QCoro::Task<qint64> RemoteDataClient::addInventory(Record item)
{
    co_return co_await addition(QStringLiteral("/api/inventory"), item);
}

QCoro::Task<qint64> RemoteDataClient::updateInventory(qint64 itemId, Record fields)
{
    co_return co_await echoPut(idPath("/api/inventory/", itemId), fields, itemId);
}

QCoro::Task<qint64> RemoteDataClient::deleteInventory(qint64 itemId)
{
    co_return co_await echoDelete(idPath("/api/inventory/", itemId), itemId);
}
