#include "core/data/db_id_range.h"

#include "core/data/db_helper.h"
#include "core/data/db_id_counters.h"
#include "core/data/db_quoted_name_p.h"
#include "core/data/db_schema_check.h"
#include "core/utils/app_logger.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <limits>
#include <utility>

namespace DbIdRange
{
namespace
{
QString refusalFor(const QString& table)
{
    return QStringLiteral("表 %1 的编号已用完，无法新增记录").arg(table);
}

// The refusals put in place on the open connection.
QSet<QString>& usedUp()
{
    static QSet<QString> set;
    return set;
}

// The tables found used up by the last keepWithin(), until refuseNewRows() guards them.
QStringList& pending()
{
    static QStringList list;
    return list;
}

// The highest id `table` holds or the program's rows name as one of its rows; 0 when none.
qint64 highestNamed(QSqlQuery& q, const QString& table)
{
    qint64 highest = 0;
    if (q.exec(QStringLiteral("SELECT MAX(rowid) FROM main.%1").arg(quotedName(table))) && q.next())
        highest = q.value(0).toLongLong();
    for (const DbIdCounters::Reference& r : DbIdCounters::references()) {
        if (QLatin1String(r.to) != table)
            continue;
        const QString column = quotedName(QLatin1String(r.column));
        if (q.exec(QStringLiteral("SELECT MAX(%2) FROM main.%1 WHERE %2 <= 9223372036854775807 AND "
                                  "typeof(%2) = 'integer'")
                       .arg(quotedName(QLatin1String(r.table)), column))
            && q.next())
            highest = std::max(highest, q.value(0).toLongLong());
    }
    q.finish();
    return highest;
}
} // namespace

QStringList keepWithin(QSqlDatabase& h)
{
    usedUp().clear();
    pending().clear();
    QStringList notes;
    QSqlQuery q(h);
    // A counter at the bound leaves no id within it either: the next would be past it.
    QHash<QString, qint64> spent;
    for (const QString& t : DbSchemaCheck::countedTables()) {
        q.prepare(DbIdCounters::counterQuery(QStringLiteral("main")));
        q.addBindValue(t);
        if (q.exec() && q.next() && q.value(0).toLongLong() >= kLargestId)
            spent.insert(t, q.value(0).toLongLong());
    }
    q.finish();
    QStringList tables = spent.keys();
    tables.sort();
    for (const QString& t : tables) {
        const qint64 seq = spent.value(t);
        const qint64 highest = highestNamed(q, t);
        if (highest < kLargestId) {
            // The engine's table has no key on the name: one row each, both or neither.
            QSqlQuery s(h);
            bool ok = s.exec(QStringLiteral("SAVEPOINT keep_ids_within"));
            s.prepare(QStringLiteral("DELETE FROM main.sqlite_sequence WHERE name = ?"));
            s.addBindValue(t);
            ok = ok && s.exec();
            s.prepare(QStringLiteral("INSERT INTO main.sqlite_sequence (name, seq) VALUES (?, ?)"));
            s.addBindValue(t);
            s.addBindValue(highest);
            ok = ok && s.exec();
            if (!ok)
                s.exec(QStringLiteral("ROLLBACK TO keep_ids_within"));
            s.exec(QStringLiteral("RELEASE keep_ids_within"));
            if (!ok)
                continue;
            // At the bound the counter is not past it, yet hands out no id within it.
            const bool atBound = seq == kLargestId;
            notes << QStringLiteral("表 %1 的编号计数 %2 %3 %4，已退回到已用的最大编号 %5")
                         .arg(t)
                         .arg(seq)
                         .arg(atBound ? QStringLiteral("已到上限") : QStringLiteral("超出上限"))
                         .arg(kLargestId)
                         .arg(highest);
            AppLogger::warning(atBound ? QStringLiteral("编号计数已到上限, 已退回")
                                       : QStringLiteral("编号计数超出上限, 已退回"),
                { { QStringLiteral("table"), t }, { QStringLiteral("from"), seq },
                    { QStringLiteral("to"), highest } });
            continue;
        }
        // Ids past the bound are already in use: the counter stays, so none is handed out
        // twice, and no new row is made (refuseNewRows).
        pending() << t;
        notes << QStringLiteral(
            "表 %1 的编号已用完（已用到 %2，上限 %3），该表不能再新增记录，请联系技术支持")
                     .arg(t)
                     .arg(std::max(seq, highest))
                     .arg(kLargestId);
        AppLogger::warning(QStringLiteral("编号已用完"),
            { { QStringLiteral("table"), t }, { QStringLiteral("highest"), highest } });
    }
    return notes;
}

void refuseNewRows(QSqlDatabase& h)
{
    for (const QString& t : std::exchange(pending(), {})) {
        const QString refusal = refusalFor(t);
        QString literal = refusal;
        literal.replace(QLatin1Char('\''), QLatin1String("''"));
        QSqlQuery s(h);
        if (!s.exec(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1 BEFORE INSERT ON main.%2 "
                                   "BEGIN SELECT RAISE(ABORT, '%3'); END")
                        .arg(quotedName(QStringLiteral("ids_used_up_") + t), quotedName(t), literal))) {
            AppLogger::warning(QStringLiteral("无法阻止编号已用完的表新增记录"),
                { { QStringLiteral("table"), t } }, s.lastError().text());
            continue;
        }
        usedUp().insert(refusal);
    }
}

std::optional<QString> usedUpRefusal(const QString& engineText)
{
    if (usedUp().contains(engineText))
        return engineText;
    return std::nullopt;
}

std::optional<QString> spentCounter(const QString& table)
{
    try {
        const QVariant seq = DBHelper::scalar(DbIdCounters::counterQuery(QStringLiteral("main")), { table });
        if (seq.toLongLong() == std::numeric_limits<qint64>::max())
            return refusalFor(table);
    } catch (const std::exception&) {
        // Not told: the write's own failure stands.
    }
    return std::nullopt;
}

} // namespace DbIdRange
