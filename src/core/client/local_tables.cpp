/*
 * Reads tables, areas and merges from DBHelper and sends nearly all changes through TableService;
 * deleting an area is the exception and goes to DBHelper directly. Merging and switching also pass
 * the signed-in employee. Apart from the table counts, no call catches exceptions, so a refused
 * change reaches the awaiter.
 */
#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"
#include "core/roles/role_helper.h"
#include "core/tables/table_service.h"

#include <tuple>

// Tables, areas, merging and switching tables. The local road: this station's own database file.

QCoro::Task<RecordList> LocalDataClient::getTables(Read)
{
    co_return DBHelper::getTables();
}

QCoro::Task<TableCounts> LocalDataClient::getTableCounts(Read)
{
    // As getTables: a read that fails counts no table.
    TableCounts counts;
    try {
        // The tie fills by position: the first number of the pair is all tables, the second the
        // free ones. Swapping either side would mix them up without a compile error.
        std::tie(counts.all, counts.free) = DBHelper::countTables();
    } catch (const std::exception&) {
        // The error ends here, so a caller cannot tell a failed read from a place without tables.
        counts = {};
    }
    co_return counts;
}

QCoro::Task<qint64> LocalDataClient::addTable(Record table)
{
    co_return TableService::addTable(table);
}

QCoro::Task<qint64> LocalDataClient::updateTable(qint64 tableId, QString status)
{
    co_return TableService::setStatus(tableId, status);
}

QCoro::Task<void> LocalDataClient::openTable(qint64 tableId, Record order, RecordList items)
{
    // The lines decide, not the order record: with no items the table is only opened and whatever
    // the order holds is ignored. With one item or more, order and items become a draft that is
    // placed along with the opening.
    if (items.isEmpty())
        TableService::openTable(tableId);
    else
        TableService::openTableWithOrder(tableId, OrderDraft::fromRecords(order, items));
    co_return;
}

QCoro::Task<qint64> LocalDataClient::updateTableFull(qint64 tableId, Record fields)
{
    co_return TableService::updateTable(tableId, fields);
}

QCoro::Task<qint64> LocalDataClient::lockTable(qint64 tableId, bool locked)
{
    co_return TableService::lockTable(tableId, locked);
}

QCoro::Task<qint64> LocalDataClient::delTable(qint64 tableId)
{
    co_return TableService::deleteTable(tableId);
}

QCoro::Task<RecordList> LocalDataClient::getTableAreas(Read)
{
    co_return DBHelper::getTableAreas();
}

QCoro::Task<qint64> LocalDataClient::addTableArea(Record area)
{
    co_return TableService::addArea(area);
}

QCoro::Task<qint64> LocalDataClient::updateTableArea(qint64 areaId, Record area)
{
    co_return TableService::updateArea(areaId, area);
}

QCoro::Task<qint64> LocalDataClient::deleteTableArea(qint64 areaId)
{
    co_return DBHelper::deleteTableArea(areaId);
}

QCoro::Task<qint64> LocalDataClient::mergeTables(qint64 mainTableId, QList<qint64> mergedTableIds)
{
    // The merge names who made it: the signed-in employee.
    co_return TableService::mergeTables(
        mainTableId, mergedTableIds, {}, RoleHelper::getCurrentName(), RoleHelper::getCurrentId());
}

QCoro::Task<qint64> LocalDataClient::unmergeTables(qint64 mergeId)
{
    // Takes the id of the merge, not of a table in it.
    co_return TableService::unmergeTables(mergeId);
}

QCoro::Task<qint64> LocalDataClient::switchTable(qint64 fromTableId, qint64 toTableId)
{
    // Name before id here, the reverse of the kitchen and top-up calls.
    co_return TableService::switchTable(
        fromTableId, toTableId, RoleHelper::getCurrentName(), RoleHelper::getCurrentId());
}

QCoro::Task<Record> LocalDataClient::getActiveMerge(qint64 tableId, Read)
{
    co_return DBHelper::getActiveMerge(tableId);
}
