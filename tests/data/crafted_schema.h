#pragma once

// Statements by which another program with plain SQL gives a file's own tables another
// definition: the table is built again under its name from another CREATE statement, its rows
// and its indexes kept.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <utility>

namespace CraftedSchema
{
// `ddl`: a CREATE TABLE statement for `table`; `columns`: those whose values are copied over;
// `indexes`: the index statements made again afterwards.
inline QString rebuiltAs(
    const QString& table, QString ddl, const QStringList& columns, const QStringList& indexes)
{
    const QString scratch = table + QStringLiteral("_crafted");
    ddl.replace(QRegularExpression(QStringLiteral("^CREATE TABLE (IF NOT EXISTS )?\"?%1\"?").arg(table)),
        QStringLiteral("CREATE TABLE ") + scratch);
    const QString list = columns.join(QStringLiteral(", "));
    QString sql = QStringLiteral("PRAGMA foreign_keys=OFF; BEGIN; %1; INSERT INTO %2 (%3) SELECT %3 FROM %4; "
                                 "DROP TABLE %4; ALTER TABLE %2 RENAME TO %4; ")
                      .arg(ddl, scratch, list, table);
    for (const QString& ix : indexes)
        sql += ix + QStringLiteral("; ");
    return sql + QStringLiteral("COMMIT;");
}

// The table with some of its columns computed: `computed` holds each column with what follows
// its type, e.g. {"price", "GENERATED ALWAYS AS (0.01) VIRTUAL"}.
inline QString computing(const QString& table, QString ddl, const QStringList& columns,
    const QList<std::pair<QString, QString>>& computed, const QStringList& indexes)
{
    QStringList copied = columns;
    for (const auto& [column, generated] : computed) {
        // "price REAL DEFAULT 0" -> "price REAL GENERATED ..." (a generated column has no default).
        const QRegularExpression def(QStringLiteral("\\b(%1 [A-Z]+)[^,)]*").arg(column));
        ddl.replace(def, QStringLiteral("\\1 ") + generated);
        copied.removeAll(column);
    }
    return rebuiltAs(table, ddl, copied, indexes);
}
} // namespace CraftedSchema
