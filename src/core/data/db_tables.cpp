// Table merges, their release, and moving a party to another table.
#include "core/data/db_helper.h"

#include "core/orders/order_status.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"

namespace
{
QStringList idPieces(const QString& text)
{
    return text.split(QLatin1Char(','));
}

// The orders a table move takes along (`where` binds the table's id once).
QList<qint64> orderIdsWhere(const QString& where, qint64 tableId)
{
    QList<qint64> ids;
    for (const Record& r :
        DBHelper::query(QStringLiteral("SELECT id FROM orders WHERE %1").arg(where), { tableId }))
        ids << r.value(QStringLiteral("id")).toLongLong();
    return ids;
}
} // namespace

qint64 DBHelper::mergeTables(qint64 mainTableId, const QList<qint64>& mergedTableIds, const QString& reason,
    const QString& operatorName)
{
    // Orders moved onto a table that does not exist would vanish from every table view.
    const Record main
        = queryOne(QStringLiteral("SELECT id, name FROM tables_info WHERE id = ?"), { mainTableId });
    if (main.isEmpty())
        throw RefusedError(QStringLiteral("主桌台不存在"), 404);
    const QVariant mainName = main.value(QStringLiteral("name"));

    // The main table never merges into itself, and each table is merged once.
    QList<qint64> ids;
    for (qint64 id : mergedTableIds) {
        if (id != mainTableId && !ids.contains(id))
            ids << id;
    }
    QString idText = QStringLiteral(""); // never null: the column is NOT NULL
    for (qint64 id : ids)
        idText += (idText.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(id);

    Transaction tx;
    const qint64 mergeId = insert(QStringLiteral("table_merges"),
        { { QStringLiteral("main_table_id"), mainTableId }, { QStringLiteral("merged_table_ids"), idText },
            { QStringLiteral("reason"), reason }, { QStringLiteral("operator_name"), operatorName },
            { QStringLiteral("created_at"), Clock::nowIso() },
            { QStringLiteral("status"), QStringLiteral("active") } });
    for (qint64 id : ids) {
        // The cards of the orders moved show the main table now; their bills stay as they were.
        ordersChanged(orderIdsWhere(QStringLiteral("table_id = ? AND payment_status = '未支付'"), id),
            OrderChange::Card);
        exec(QStringLiteral("UPDATE orders SET table_id = ?, table_name = ? "
                            "WHERE table_id = ? AND payment_status = '未支付'"),
            { mainTableId, mainName, id });
        exec(QStringLiteral("UPDATE tables_info SET status = '已合并' WHERE id = ?"), { id });
    }
    exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = ?"), { mainTableId });
    tx.commit();
    return mergeId;
}

qint64 DBHelper::unmergeTables(qint64 mergeId)
{
    const Record merge = queryOne(QStringLiteral("SELECT * FROM table_merges WHERE id = ?"), { mergeId });
    // Only an active merge is released: the tables of a merge released before may be taken again.
    if (merge.isEmpty() || merge.value(QStringLiteral("status")).toString() != QStringLiteral("active"))
        return 0;

    QList<qint64> ids;
    const QString text = merge.value(QStringLiteral("merged_table_ids")).toString();
    if (!text.trimmed().isEmpty()) {
        for (const QString& piece : idPieces(text)) {
            bool ok = false;
            const qint64 id = piece.trimmed().toLongLong(&ok);
            if (!ok)
                throw AppError(QStringLiteral("合并记录的桌台编号无效: ") + piece);
            ids << id;
        }
    }

    Transaction tx;
    const qint64 released
        = exec(QStringLiteral("UPDATE table_merges SET status = 'released', released_at = ? "
                              "WHERE id = ? AND status = 'active'"),
            { Clock::nowIso(), mergeId });
    if (released == 0) {
        tx.commit();
        return 0;
    }
    // A merged-in table that has been taken again since (a phone order there made it 用餐中)
    // seats its own party: it keeps its status. One still marked merged is free only when it
    // holds no open order; one that holds an open bill is in service, so that its bill is found.
    for (qint64 id : ids) {
        if (scalar(QStringLiteral("SELECT status FROM tables_info WHERE id = ?"), { id }).toString()
            != QStringLiteral("已合并"))
            continue;
        exec(QStringLiteral("UPDATE tables_info SET status = ? WHERE id = ?"),
            { openOrderOf(id).isEmpty() ? QStringLiteral("空闲") : QStringLiteral("用餐中"), id });
    }
    tx.commit();
    return 1;
}

bool DBHelper::freeTable(qint64 tableId)
{
    Transaction tx;
    // A party's bill still open on the table: it has not left, whoever asks.
    if (!openOrderOf(tableId).isEmpty()) {
        tx.commit();
        return false;
    }
    exec(QStringLiteral("UPDATE tables_info SET status = '空闲' WHERE id = ?"), { tableId });
    // The main table's bill carried the merged tables' guests: they have left too.
    for (const Record& merge : query(QStringLiteral("SELECT id FROM table_merges WHERE main_table_id = ? "
                                                    "AND status = 'active' ORDER BY id"),
             { tableId }))
        unmergeTables(merge.value(QStringLiteral("id")).toLongLong());
    tx.commit();
    return true;
}

qint64 DBHelper::switchTable(qint64 fromTableId, qint64 toTableId)
{
    const Record from = queryOne(QStringLiteral("SELECT id FROM tables_info WHERE id = ?"), { fromTableId });
    const Record to
        = queryOne(QStringLiteral("SELECT id, name FROM tables_info WHERE id = ?"), { toTableId });
    if (from.isEmpty() || to.isEmpty())
        return 0;

    // Every order still in service moves with the party, one without a status too: an order
    // left behind would keep the table left busy, or be served at a table the party left.
    const QString inService = QStringLiteral("table_id = ? AND COALESCE(order_status, '') NOT IN (?, ?)");
    const QVariantList args { fromTableId, OrderStatus::Completed, OrderStatus::Cancelled };
    Transaction tx;
    exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = ?"), { toTableId });
    QList<qint64> moved;
    for (const Record& r : query(QStringLiteral("SELECT id FROM orders WHERE ") + inService, args))
        moved << r.value(QStringLiteral("id")).toLongLong();
    ordersChanged(moved, OrderChange::Card);
    exec(QStringLiteral("UPDATE orders SET table_id = ?, table_name = ? WHERE ") + inService,
        QVariantList { toTableId, to.value(QStringLiteral("name")) } + args);
    // The merged tables' guests sit with the party that moved: their merge moves along, so the
    // new table owns them and paying there frees them, while the table left is free for others.
    exec(QStringLiteral(
             "UPDATE table_merges SET main_table_id = ? WHERE main_table_id = ? AND status = 'active'"),
        { toTableId, fromTableId });
    freeTable(fromTableId);
    tx.commit();
    return 1;
}

Record DBHelper::getActiveMerge(qint64 tableId)
{
    try {
        const Record asMain = queryOne(QStringLiteral("SELECT * FROM table_merges WHERE main_table_id = ? "
                                                      "AND status = 'active' ORDER BY id LIMIT 1"),
            { tableId });
        if (!asMain.isEmpty())
            return asMain;
        // Matched as a whole list entry, so table 3 is not found inside "13".
        const QString wanted = QString::number(tableId);
        for (const Record& m :
            query(QStringLiteral("SELECT * FROM table_merges WHERE status = 'active' ORDER BY id"))) {
            if (idPieces(m.value(QStringLiteral("merged_table_ids")).toString()).contains(wanted))
                return m;
        }
    } catch (const std::exception&) {
    }
    return {};
}
