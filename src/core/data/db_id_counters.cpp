#include "core/data/db_id_counters.h"

#include "core/data/db_quoted_name_p.h"
#include "core/data/db_schema_check.h"
#include "core/utils/app_logger.h"

#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace DbIdCounters
{

const QList<Reference>& references()
{
    // Those with an index of their own first, in the order their indexes are made.
    static const QList<Reference> list {
        { "orders", "member_id", "members", "idx_orders_member_id" },
        { "orders", "operator_id", "employees", "idx_orders_operator_id" },
        { "order_items", "dish_id", "dishes", "idx_order_items_dish_id" },
        { "cash_records", "related_order_id", "orders", "idx_cash_records_related_order_id" },
        { "cash_records", "operator_id", "employees", "idx_cash_records_operator_id" },
        { "operation_logs", "employee_id", "employees", "idx_operation_logs_employee_id" },
        { "table_merges", "main_table_id", "tables_info", "idx_table_merges_main_table_id" },
        { "call_records", "table_id", "tables_info", "idx_call_records_table_id" },
        { "dish_ingredients", "dish_id", "dishes", "idx_dish_ingredients_dish_id" },
        { "dish_reviews", "dish_id", "dishes", "idx_dish_reviews_dish_id" },
        { "dish_reviews", "order_id", "orders", "idx_dish_reviews_order_id" },
        { "shift_records", "next_employee_id", "employees", "idx_shift_records_next_employee_id" },
        { "attendance", "employee_id", "employees", "idx_attendance_employee_id" },
        { "tables_info", "area_id", "table_areas", nullptr },
        { "orders", "table_id", "tables_info", nullptr },
        { "order_items", "order_id", "orders", nullptr },
        { "dish_specs", "dish_id", "dishes", nullptr },
        { "dish_spec_groups", "dish_id", "dishes", nullptr },
        { "dish_spec_items", "group_id", "dish_spec_groups", nullptr },
        { "inventory_logs", "inventory_id", "inventory", nullptr },
        { "shift_records", "employee_id", "employees", nullptr },
    };
    return list;
}

QString counterQuery(const QString& schema)
{
    return QStringLiteral("SELECT IFNULL((SELECT CAST(seq AS INTEGER) FROM %1.sqlite_sequence WHERE name = ? "
                          "ORDER BY rowid LIMIT 1), 0)")
        .arg(schema);
}

void carry(QSqlDatabase& h, const QString& schema, const QHash<QString, qint64>& floor)
{
    QSqlQuery q(h);
    QHash<QString, qint64> highest = floor;
    // The tables that count their ids, as the program defines them and by its names: the open
    // serves only a file that spells them so (it imports any other), and the engine keeps each
    // counter under its table's name as spelt. A table the file lacks is passed over. Beside
    // them, the tables the caller gives a floor for (an import's plain tables, as it carried them).
    QStringList counted = DbSchemaCheck::countedTables();
    for (auto it = floor.cbegin(); it != floor.cend(); ++it) {
        if (!counted.contains(it.key()))
            counted << it.key();
    }
    QStringList tables;
    for (const QString& t : std::as_const(counted)) {
        if (q.exec(QStringLiteral("SELECT MAX(rowid) FROM %1.%2").arg(schema, quotedName(t))) && q.next()) {
            tables << t;
            highest[t] = std::max(highest.value(t), q.value(0).toLongLong());
        }
    }
    // The bound keeps the search on the column's index: a text or a blob sorts above every
    // number, so without it the largest id would be looked for among them first.
    for (const Reference& r : references()) {
        const QString to = QLatin1String(r.to);
        if (!tables.contains(to))
            continue;
        const QString column = quotedName(QLatin1String(r.column));
        if (q.exec(QStringLiteral("SELECT MAX(%3) FROM %1.%2 WHERE %3 <= 9223372036854775807 AND "
                                  "typeof(%3) = 'integer'")
                       .arg(schema, quotedName(QLatin1String(r.table)), column))
            && q.next())
            highest[to] = std::max(highest.value(to), q.value(0).toLongLong());
    }
    q.finish();
    bool open = false;
    for (auto it = highest.cbegin(); it != highest.cend(); ++it) {
        if (it.value() <= 0 || !tables.contains(it.key()))
            continue;
        QSqlQuery s(h);
        s.prepare(counterQuery(schema));
        s.addBindValue(it.key());
        const qint64 seq = s.exec() && s.next() ? s.value(0).toLongLong() : 0;
        s.finish();
        if (seq >= it.value())
            continue;
        if (!open)
            open = q.exec(QStringLiteral("SAVEPOINT carry_counters"));
        // The engine's table has no key on the name: one row each.
        s.prepare(QStringLiteral("DELETE FROM %1.sqlite_sequence WHERE name = ?").arg(schema));
        s.addBindValue(it.key());
        s.exec();
        s.prepare(QStringLiteral("INSERT INTO %1.sqlite_sequence (name, seq) VALUES (?, ?)").arg(schema));
        s.addBindValue(it.key());
        s.addBindValue(it.value());
        s.exec();
        AppLogger::info(QStringLiteral("编号计数已前移"),
            { { QStringLiteral("table"), it.key() }, { QStringLiteral("from"), seq },
                { QStringLiteral("to"), it.value() } });
    }
    if (open)
        q.exec(QStringLiteral("RELEASE carry_counters"));
}

} // namespace DbIdCounters
