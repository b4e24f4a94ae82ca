#pragma once

#include "core/orders/order_draft.h"
#include "core/orders/order_service.h"
#include "core/utils/record.h"

#include <QList>
#include <QString>

// The table operations, one owner each, for the table routes and the data client's local
// road alike: opening a table, setting its status, locking, merging, unmerging, switching,
// and the table and area writes whose values need checking. Each checks its input, writes in
// one transaction and, when a rule refuses it, throws RefusedError before writing anything.
// Each change of a table (its status, lock or fields, a merge, its release, a switch, a table
// added or removed) announces "table_update" with the ids of the tables it touched after its
// commit; merging and switching write their operation-log line ("合并", "换台") in their
// transaction.
class TableService
{
public:
    // The kind of value a column of tables_info or table_areas takes.
    enum class Kind { Integer, Number, Text };
    struct Column {
        QString name;
        Kind kind;
    };
    // The columns a table record may write (every column of tables_info), and those of an area.
    static const QList<Column>& tableColumns();
    static const QList<Column>& areaColumns();

    // Sets the table 用餐中. Refused when the table is missing, locked, not free, or holds an
    // open order ("该桌还有未结账的订单 …"), all judged in the write's transaction. Rows changed.
    static qint64 openTable(qint64 tableId);
    // Opens the table as openTable does and writes its first order (the must-order dishes) in
    // one transaction: a refusal of either leaves the table as it was. The new order.
    static PlacedOrder openTableWithOrder(qint64 tableId, const OrderDraft& firstOrder);
    // 用餐中 opens the table (above); any other status is written as it comes. Rows changed.
    static qint64 setStatus(qint64 tableId, const QString& status);
    static qint64 lockTable(qint64 tableId, bool locked); // rows changed

    // Merges the other tables into the main one; the main table and repeats are dropped from
    // the list. Refused when a table is missing, the list is empty, or a table is neither free
    // nor dining. The new merge's id. The "合并" log line names the operator (none named: "管理员").
    static qint64 mergeTables(qint64 mainTableId, const QList<qint64>& otherIds, const QString& reason = {},
        const QString& operatorName = {}, std::optional<qint64> operatorId = std::nullopt);
    // Releases an active merge: 1, or 0 when there is none of that id and nothing changed.
    static qint64 unmergeTables(qint64 mergeId);
    // Moves the party to another free table. Refused when a table is missing or the target is
    // not another free table holding no open order. 1. The "换台" log line names the operator, as a merge's
    // does.
    static qint64 switchTable(qint64 fromTableId, qint64 toTableId, const QString& operatorName = {},
        std::optional<qint64> operatorId = std::nullopt);

    // Records whose keys are not columns, or whose values are of the wrong kind, raise. An
    // update that sets 用餐中 opens the table under the same rules as openTable.
    static qint64 addTable(const Record& table); // the new id
    static qint64 updateTable(qint64 tableId, const Record& fields); // rows changed
    static qint64 deleteTable(qint64 tableId); // rows removed
    // An added area without sort_order or is_private gets 0 for them.
    static qint64 addArea(const Record& area); // the new id
    static qint64 updateArea(qint64 areaId, const Record& fields); // rows changed
};
