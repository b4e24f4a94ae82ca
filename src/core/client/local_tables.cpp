#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"

// Tables, areas, merging and switching tables. The local road: this station's own database file.

QCoro::Task<RecordList> LocalDataClient::getTables(Read)
{
    co_return DBHelper::getTables();
}

QCoro::Task<qint64> LocalDataClient::addTable(Record table)
{
    co_return DBHelper::addTable(table);
}

QCoro::Task<qint64> LocalDataClient::updateTable(qint64 tableId, QString status)
{
    co_return DBHelper::updateTable(tableId, status);
}

QCoro::Task<qint64> LocalDataClient::updateTableFull(qint64 tableId, Record fields)
{
    co_return DBHelper::updateTableFull(tableId, fields);
}

QCoro::Task<qint64> LocalDataClient::lockTable(qint64 tableId, bool locked)
{
    co_return DBHelper::lockTable(tableId, locked);
}

QCoro::Task<qint64> LocalDataClient::delTable(qint64 tableId)
{
    co_return DBHelper::delTable(tableId);
}

QCoro::Task<RecordList> LocalDataClient::getTableAreas(Read)
{
    co_return DBHelper::getTableAreas();
}

QCoro::Task<qint64> LocalDataClient::addTableArea(Record area)
{
    co_return DBHelper::addTableArea(area);
}

QCoro::Task<qint64> LocalDataClient::updateTableArea(qint64 areaId, Record area)
{
    co_return DBHelper::updateTableArea(areaId, area);
}

QCoro::Task<qint64> LocalDataClient::deleteTableArea(qint64 areaId)
{
    co_return DBHelper::deleteTableArea(areaId);
}

QCoro::Task<qint64> LocalDataClient::mergeTables(qint64 mainTableId, QList<qint64> mergedTableIds)
{
    co_return DBHelper::mergeTables(mainTableId, mergedTableIds);
}

QCoro::Task<qint64> LocalDataClient::unmergeTables(qint64 mergeId)
{
    co_return DBHelper::unmergeTables(mergeId);
}

QCoro::Task<qint64> LocalDataClient::switchTable(qint64 fromTableId, qint64 toTableId)
{
    co_return DBHelper::switchTable(fromTableId, toTableId);
}

QCoro::Task<Record> LocalDataClient::getActiveMerge(qint64 tableId, Read)
{
    co_return DBHelper::getActiveMerge(tableId);
}
