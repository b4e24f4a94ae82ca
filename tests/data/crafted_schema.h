#pragma once

// Statements that make a file's own tables compute some of their columns, as another program
// could with plain SQL: the table is built again under its name with those columns generated.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <utility>

namespace CraftedSchema
{
// `ddl`: the table's CREATE statement in the file; `columns`: all its columns; `computed`: each
// column with what follows its type, e.g. {"price", "GENERATED ALWAYS AS (0.01) VIRTUAL"}.
inline QString computing(const QString& table, QString ddl, const QStringList& columns,
    const QList<std::pair<QString, QString>>& computed)
{
    QStringList copied = columns;
    for (const auto& [column, generated] : computed) {
        // "price REAL DEFAULT 0" -> "price REAL GENERATED ..." (a generated column has no default).
        const QRegularExpression def(QStringLiteral("\\b(%1 [A-Z]+)[^,)]*").arg(column));
        ddl.replace(def, QStringLiteral("\\1 ") + generated);
        copied.removeAll(column);
    }
    const QString scratch = table + QStringLiteral("_crafted");
    ddl.replace(QRegularExpression(QStringLiteral("^CREATE TABLE (IF NOT EXISTS )?\"?%1\"?").arg(table)),
        QStringLiteral("CREATE TABLE ") + scratch);
    const QString list = copied.join(QStringLiteral(", "));
    return QStringLiteral("PRAGMA foreign_keys=OFF; BEGIN; %1; INSERT INTO %2 (%3) SELECT %3 FROM %4; "
                          "DROP TABLE %4; ALTER TABLE %2 RENAME TO %4; COMMIT;")
        .arg(ddl, scratch, list, table);
}
} // namespace CraftedSchema
