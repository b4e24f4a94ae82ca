/*
 * Passes the four inventory calls straight to DBHelper, with no checks and no suspension. Answers
 * come back unchanged, and exceptions reach whoever awaits the task.
 */
#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"

// Inventory. The local road: this station's own database file.

QCoro::Task<RecordList> LocalDataClient::getInventory(Read)
{
    co_return DBHelper::getInventory();
}

QCoro::Task<qint64> LocalDataClient::addInventory(Record item)
{
    co_return DBHelper::addInventory(item);
}

QCoro::Task<qint64> LocalDataClient::updateInventory(qint64 itemId, Record fields)
{
    co_return DBHelper::updateInventory(itemId, fields);
}

QCoro::Task<qint64> LocalDataClient::deleteInventory(qint64 itemId)
{
    co_return DBHelper::deleteInventory(itemId);
}
