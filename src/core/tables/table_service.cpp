#include "core/tables/table_service.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/notify/station_events.h"
#include "core/orders/order_service.h"
#include "core/roles/role_helper.h"
#include "core/tables/table_rules.h"
#include "core/utils/app_error.h"
#include "core/utils/json_writer.h"

#include <QMetaType>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

using Kind = TableService::Kind;
using Column = TableService::Column;

const QString kMissing = QStringLiteral("桌台不存在");

// A whole number that a double holds exactly.
constexpr double kExactWhole = 9007199254740992.0; // 2^53

Record tableById(qint64 id)
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM tables_info WHERE id = ?"), { id });
}

// A value as its column stores it: null as it comes, a text, a whole number (true and false
// as 1 and 0, a whole double as an integer) or, for decimal columns, a finite number.
QVariant checkedValue(const QString& key, Kind kind, const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return v;
    const int type = v.typeId();
    const bool integral = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt
        || type == QMetaType::Short || type == QMetaType::UShort;
    const bool floating = type == QMetaType::Double || type == QMetaType::Float;
    switch (kind) {
    case Kind::Text:
        if (type == QMetaType::QString)
            return v;
        break;
    case Kind::Integer:
        if (type == QMetaType::Bool)
            return qint64(v.toBool() ? 1 : 0);
        if (integral)
            return v.toLongLong();
        if (type == QMetaType::ULongLong && v.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
            return v.toLongLong();
        if (floating) {
            const double d = v.toDouble();
            if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) <= kExactWhole)
                return qint64(d);
        }
        break;
    case Kind::Number:
        if (integral || type == QMetaType::ULongLong || (floating && std::isfinite(v.toDouble())))
            return v.toDouble();
        break;
    }
    throw RefusedError::badInput(key);
}

// Every key must be one of `columns`; the whole record is refused otherwise.
Record checkedRow(const Record& record, const QList<Column>& columns)
{
    Record row;
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        const auto column = std::find_if(
            columns.begin(), columns.end(), [&](const Column& c) { return c.name == it.key(); });
        if (column == columns.end())
            throw RefusedError::badInput(it.key());
        row.insert(it.key(), checkedValue(it.key(), column->kind, it.value()));
    }
    return row;
}

Record checkedTableRow(const Record& record)
{
    return checkedRow(record, TableService::tableColumns());
}

Record checkedAreaRow(const Record& record)
{
    return checkedRow(record, TableService::areaColumns());
}

// A table still holding an open order (a file whose table says 空闲 over an unpaid bill, a
// phone order landed since the plan was read) seats no new party: its bill would take them in.
void requireNoOpenOrder(qint64 tableId)
{
    const Record open = DBHelper::openOrderOf(tableId);
    if (!open.isEmpty())
        throw RefusedError(TableRules::openOrderRefusal(open.value(QStringLiteral("order_no")).toString()));
}

// Only a free table that is not locked and holds no open order is opened, as the action sheet
// offers it; an open order is named before the status word, which says less. Called inside
// the opening's transaction: the check and the write are one step.
void requireOpenable(const Record& table)
{
    if (!table.isEmpty() && !TableRules::isLocked(table))
        requireNoOpenOrder(TableRules::idOf(table));
    const QString refusal = TableRules::openRefusal(table);
    if (!refusal.isEmpty())
        throw RefusedError(refusal, table.isEmpty() ? 404 : 400);
}

// Every station's table and home screens show the tables: once the change is on disk, they
// hear which tables it touched (this station's screens, and the others through the stream).
void announceTables(const QList<qint64>& tableIds)
{
    QVariantList ids;
    for (qint64 id : tableIds)
        ids << id;
    const QVariant data = JsonObject { { QStringLiteral("table_ids"), ids } }.toVariant();
    DbWriteGroup::afterCommit([data] { StationEvents::instance().announceTablesChanged(data); });
}

// The tables named in an active merge: the main table and those merged into it.
QList<qint64> mergeTablesOf(qint64 mergeId)
{
    const Record merge = DBHelper::queryOne(
        QStringLiteral(
            "SELECT main_table_id, merged_table_ids FROM table_merges WHERE id = ? AND status = 'active'"),
        { mergeId });
    if (merge.isEmpty())
        return {};
    QList<qint64> ids { merge.value(QStringLiteral("main_table_id")).toLongLong() };
    for (const QString& piece :
        merge.value(QStringLiteral("merged_table_ids")).toString().split(QLatin1Char(','))) {
        bool ok = false;
        const qint64 id = piece.trimmed().toLongLong(&ok);
        if (ok && !ids.contains(id))
            ids << id;
    }
    return ids;
}

bool opens(const Record& row)
{
    const QVariant status = row.value(QStringLiteral("status"));
    return !status.isNull() && status.toString() == TableRules::kDining;
}

} // namespace

const QList<Column>& TableService::tableColumns()
{
    static const QList<Column> columns {
        { QStringLiteral("id"), Kind::Integer },
        { QStringLiteral("name"), Kind::Text },
        { QStringLiteral("capacity"), Kind::Integer },
        { QStringLiteral("area"), Kind::Text },
        { QStringLiteral("status"), Kind::Text },
        { QStringLiteral("area_id"), Kind::Integer },
        { QStringLiteral("table_type"), Kind::Text },
        { QStringLiteral("is_private"), Kind::Integer },
        { QStringLiteral("min_charge"), Kind::Number },
        { QStringLiteral("sort_order"), Kind::Integer },
        { QStringLiteral("is_locked"), Kind::Integer },
        { QStringLiteral("charge_type"), Kind::Text },
    };
    return columns;
}

const QList<Column>& TableService::areaColumns()
{
    static const QList<Column> columns {
        { QStringLiteral("name"), Kind::Text },
        { QStringLiteral("sort_order"), Kind::Integer },
        { QStringLiteral("is_private"), Kind::Integer },
    };
    return columns;
}

qint64 TableService::openTable(qint64 tableId)
{
    DBHelper::Transaction tx;
    requireOpenable(tableById(tableId));
    const qint64 changed = DBHelper::updateTable(tableId, TableRules::kDining);
    tx.commit();
    announceTables({ tableId });
    return changed;
}

PlacedOrder TableService::openTableWithOrder(qint64 tableId, const OrderDraft& firstOrder)
{
    DBHelper::Transaction tx;
    requireOpenable(tableById(tableId));
    DBHelper::updateTable(tableId, TableRules::kDining);
    const PlacedOrder placed = OrderService::placeOrder(firstOrder);
    tx.commit();
    announceTables({ tableId });
    return placed;
}

qint64 TableService::setStatus(qint64 tableId, const QString& status)
{
    if (status == TableRules::kDining)
        return openTable(tableId);
    DBHelper::Transaction tx;
    const qint64 changed = DBHelper::updateTable(tableId, status);
    tx.commit();
    if (changed > 0)
        announceTables({ tableId });
    return changed;
}

qint64 TableService::lockTable(qint64 tableId, bool locked)
{
    DBHelper::Transaction tx;
    const qint64 changed = DBHelper::lockTable(tableId, locked);
    tx.commit();
    if (changed > 0)
        announceTables({ tableId });
    return changed;
}

qint64 TableService::mergeTables(qint64 mainTableId, const QList<qint64>& otherIds, const QString& reason,
    const QString& operatorName, std::optional<qint64> operatorId)
{
    QList<qint64> others;
    for (qint64 id : otherIds) {
        if (id != mainTableId && !others.contains(id))
            others << id;
    }
    DBHelper::Transaction tx;
    // Orders moved onto a missing table would vanish from every table view.
    RecordList picked { tableById(mainTableId) };
    if (picked.first().isEmpty())
        throw RefusedError(kMissing, 404);
    if (others.isEmpty())
        throw RefusedError(QStringLiteral("请选择要合并的桌台"));
    for (qint64 id : others) {
        picked << tableById(id);
        if (picked.last().isEmpty())
            throw RefusedError(kMissing, 404);
    }
    // A table merged elsewhere would end up in two merges at once.
    for (const Record& table : picked) {
        if (!TableRules::mayPickForMerge(table))
            throw RefusedError(QStringLiteral("只能合并空闲或用餐中的桌台"));
    }
    const qint64 mergeId = DBHelper::mergeTables(mainTableId, others, reason, operatorName);
    QStringList merged;
    for (qsizetype i = 1; i < picked.size(); ++i)
        merged << TableRules::nameOf(picked.at(i));
    DBHelper::addLog(operatorId, RoleHelper::nameOrAdmin(operatorName), QStringLiteral("合并"),
        TableRules::nameOf(picked.first()) + QStringLiteral(" ← ") + merged.join(QStringLiteral("、")));
    tx.commit();
    announceTables(QList<qint64> { mainTableId } + others);
    return mergeId;
}

qint64 TableService::unmergeTables(qint64 mergeId)
{
    DBHelper::Transaction tx;
    const QList<qint64> tables = mergeTablesOf(mergeId);
    const qint64 released = DBHelper::unmergeTables(mergeId);
    tx.commit();
    if (released > 0)
        announceTables(tables);
    return released;
}

qint64 TableService::switchTable(
    qint64 fromTableId, qint64 toTableId, const QString& operatorName, std::optional<qint64> operatorId)
{
    DBHelper::Transaction tx;
    const Record from = tableById(fromTableId);
    const Record to = tableById(toTableId);
    if (from.isEmpty() || to.isEmpty())
        throw RefusedError(kMissing, 404);
    // The party moves to another free table only, as the switch dialog offers them.
    if (TableRules::switchCandidates({ to }, fromTableId).isEmpty())
        throw RefusedError(QStringLiteral("目标桌台不是空闲状态"));
    requireNoOpenOrder(toTableId);
    const qint64 switched = DBHelper::switchTable(fromTableId, toTableId);
    DBHelper::addLog(operatorId, RoleHelper::nameOrAdmin(operatorName), QStringLiteral("换台"),
        TableRules::nameOf(from) + QStringLiteral(" → ") + TableRules::nameOf(to));
    tx.commit();
    announceTables({ fromTableId, toTableId });
    return switched;
}

qint64 TableService::addTable(const Record& table)
{
    const Record row = checkedTableRow(table);
    DBHelper::Transaction tx;
    const qint64 id = DBHelper::addTable(row);
    tx.commit();
    announceTables({ id });
    return id;
}

qint64 TableService::updateTable(qint64 tableId, const Record& fields)
{
    const Record row = checkedTableRow(fields);
    if (row.isEmpty())
        throw RefusedError(QStringLiteral("没有要修改的字段"));
    DBHelper::Transaction tx;
    if (opens(row))
        requireOpenable(tableById(tableId));
    const qint64 changed = DBHelper::updateTableFull(tableId, row);
    tx.commit();
    if (changed > 0)
        announceTables({ tableId });
    return changed;
}

qint64 TableService::deleteTable(qint64 tableId)
{
    DBHelper::Transaction tx;
    const qint64 removed = DBHelper::delTable(tableId);
    tx.commit();
    if (removed > 0)
        announceTables({ tableId });
    return removed;
}

qint64 TableService::addArea(const Record& area)
{
    Record row = checkedAreaRow(area);
    if (row.value(QStringLiteral("name")).isNull())
        throw RefusedError::badInput(QStringLiteral("name"));
    for (const QString& key : { QStringLiteral("sort_order"), QStringLiteral("is_private") }) {
        if (row.value(key).isNull())
            row.insert(key, qint64(0));
    }
    DBHelper::Transaction tx;
    const qint64 id = DBHelper::addTableArea(row);
    tx.commit();
    return id;
}

qint64 TableService::updateArea(qint64 areaId, const Record& fields)
{
    const Record row = checkedAreaRow(fields);
    if (row.isEmpty())
        throw RefusedError(QStringLiteral("没有要修改的字段"));
    DBHelper::Transaction tx;
    const qint64 changed = DBHelper::updateTableArea(areaId, row);
    tx.commit();
    return changed;
}
