#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/roles/role_helper.h"
#include "core/tables/table_rules.h"
#include "core/utils/app_error.h"

// Tables, areas, merging and switching tables. The client road: one request to the main station per call.

bool TableCounts::isFree(const Record& table)
{
    const QVariant status = table.value(QStringLiteral("status"));
    return !status.isValid() || status.isNull() || status.toString() == QStringLiteral("空闲");
}

TableCounts TableCounts::of(const RecordList& tables)
{
    TableCounts counts;
    counts.all = tables.size();
    for (const Record& table : tables)
        counts.free += isFree(table) ? 1 : 0;
    return counts;
}

QCoro::Task<RecordList> RemoteDataClient::getTables(Read read)
{
    // With the admin token the main station adds area_id, table_type and sort_order, which
    // the area filter and the table editing need.
    co_return co_await listAt(QStringLiteral("/api/tables?full=1"), QStringLiteral("tables"), read);
}

QCoro::Task<TableCounts> RemoteDataClient::getTableCounts(Read read)
{
    co_return TableCounts::of(co_await getTables(read));
}

QCoro::Task<qint64> RemoteDataClient::addTable(Record table)
{
    co_return co_await addition(QStringLiteral("/api/table"), table);
}

QCoro::Task<qint64> RemoteDataClient::updateTable(qint64 tableId, QString status)
{
    const Record body { { QStringLiteral("status"), status } };
    co_return co_await echoPut(idPath("/api/table/", tableId), body, tableId);
}

// A table with its first order opens through the order route: with "open_table" the main
// station judges the table (free, not locked, no open order) and writes both in one step,
// never joining the order to an open one there. Without a shift (or on bad input) it refuses
// before it changes anything. Locked, busy tables and tables holding an open order are refused
// here first, from a fresh read, with the main station's own words: a main station older than
// "open_table" would add the new party's dishes to the open bill.
QCoro::Task<void> RemoteDataClient::openTable(qint64 tableId, Record order, RecordList items)
{
    if (items.isEmpty()) {
        co_await updateTable(tableId, TableRules::kDining);
        co_return;
    }
    const RecordList tables = co_await getTables(Read::Strict);
    Record table;
    for (const Record& t : tables)
        if (TableRules::idOf(t) == tableId)
            table = t;
    // order_count counts every unpaid order, completed and cancelled ones too: the orders
    // themselves tell whether one is open. An open order is named before the status word.
    if (!table.isEmpty() && !TableRules::isLocked(table)
        && table.value(QStringLiteral("order_count")).toLongLong() > 0) {
        const RecordList unpaid = co_await getOrdersByTableId(tableId, Read::Strict);
        const Record open = TableRules::openOrderAmong(unpaid);
        if (!open.isEmpty())
            throw AppError(TableRules::openOrderRefusal(open.value(QStringLiteral("order_no")).toString()));
    }
    const QString refusal = TableRules::openRefusal(table);
    if (!refusal.isEmpty())
        throw AppError(refusal);
    order.insert(QStringLiteral("open_table"), true);
    co_await createOrder(order, items);
}

QCoro::Task<qint64> RemoteDataClient::updateTableFull(qint64 tableId, Record fields)
{
    co_return co_await echoPut(idPath("/api/table/", tableId), fields, tableId);
}

QCoro::Task<qint64> RemoteDataClient::lockTable(qint64 tableId, bool locked)
{
    const Record body { { QStringLiteral("is_locked"), locked ? 1 : 0 } };
    co_return co_await echoPut(idPath("/api/table/", tableId), body, tableId);
}

QCoro::Task<qint64> RemoteDataClient::delTable(qint64 tableId)
{
    co_return co_await echoDelete(idPath("/api/table/", tableId), tableId);
}

QCoro::Task<RecordList> RemoteDataClient::getTableAreas(Read read)
{
    co_return co_await listAt(QStringLiteral("/api/table/areas"), QStringLiteral("areas"), read);
}

QCoro::Task<qint64> RemoteDataClient::addTableArea(Record area)
{
    co_return co_await addition(QStringLiteral("/api/table/area"), area);
}

QCoro::Task<qint64> RemoteDataClient::updateTableArea(qint64 areaId, Record area)
{
    co_return co_await echoPut(idPath("/api/table/area/", areaId), area, areaId);
}

QCoro::Task<qint64> RemoteDataClient::deleteTableArea(qint64 areaId)
{
    co_return co_await echoDelete(idPath("/api/table/area/", areaId), areaId);
}

QCoro::Task<qint64> RemoteDataClient::mergeTables(qint64 mainTableId, QList<qint64> mergedTableIds)
{
    QVariantList ids;
    for (qint64 id : mergedTableIds)
        ids << id;
    Record body { { QStringLiteral("main_table_id"), mainTableId }, { QStringLiteral("merged_ids"), ids },
        { QStringLiteral("reason"), QVariant::fromValue(nullptr) },
        { QStringLiteral("operator"),
            RoleHelper::getCurrentName().isEmpty() ? QVariant::fromValue(nullptr)
                                                   : QVariant(RoleHelper::getCurrentName()) } };
    addSignedIn(body);
    co_return co_await addition(QStringLiteral("/api/table/merge"), body);
}

QCoro::Task<qint64> RemoteDataClient::unmergeTables(qint64 mergeId)
{
    const Record body { { QStringLiteral("merge_id"), mergeId } };
    co_return co_await echoPost(QStringLiteral("/api/table/unmerge"), body, mergeId);
}

QCoro::Task<qint64> RemoteDataClient::switchTable(qint64 fromTableId, qint64 toTableId)
{
    Record body { { QStringLiteral("from_id"), fromTableId }, { QStringLiteral("to_id"), toTableId } };
    // The switch is logged under the employee signed in here, as a merge is.
    if (!RoleHelper::getCurrentName().isEmpty())
        body.insert(QStringLiteral("operator"), RoleHelper::getCurrentName());
    addSignedIn(body);
    co_return co_await echoPost(QStringLiteral("/api/table/switch"), body, toTableId);
}

QCoro::Task<Record> RemoteDataClient::getActiveMerge(qint64 tableId, Read read)
{
    const ApiClient::Envelope answer
        = co_await ApiClient::httpGet(idPath("/api/table/", tableId) + QStringLiteral("/merge"));
    ApiClient::checkRead(answer, read);
    co_return ApiClient::readRecordOrNull(answer);
}
