// What the open does to the rows a file brought before the station writes to it: nothing a
// row says of itself (an id, a time) decides what the station hands out or keeps.
#include "core/data/db_helper.h"

#include "core/data/db_id_counters.h"
#include "core/data/db_id_range.h"
#include "core/data/db_side_tables.h"

#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <QElapsedTimer>
#include <QSqlQuery>

namespace
{
// Retry keys are pruned oldest first by the time the station kept them. A row the file brought
// with a time after this open (or with no number for a time: the engine sorts a text or a blob
// above every number) would outlive every key the station keeps from now on, so it counts as
// kept now and goes as a key of now would.
void keyTimesToTheOpen(QSqlDatabase& h, qint64 openMs)
{
    // The table by the program's name, which the open has made sure the file spells so; a file
    // without it (it is made when first needed) has no key to date.
    QSqlQuery q(h);
    const QString table = QLatin1String(DbSideTables::kIdempotencyKeysName);
    const QString later = QStringLiteral("stored_at > ? OR typeof(stored_at) <> 'integer'");
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ").arg(table) + later);
    q.addBindValue(openMs);
    const qint64 rows = q.exec() && q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    if (rows == 0)
        return;
    q.prepare(QStringLiteral("UPDATE %1 SET stored_at = ? WHERE ").arg(table) + later);
    q.addBindValue(openMs);
    q.addBindValue(openMs);
    if (q.exec())
        AppLogger::warning(QStringLiteral("幂等键的保存时间晚于本次打开, 按本次打开的时间计"),
            { { QStringLiteral("rows"), rows } });
}
} // namespace

DBHelper::OpenSplit DBHelper::s_openSplit;

const DBHelper::OpenSplit& DBHelper::lastOpenSplit()
{
    return s_openSplit;
}

void DBHelper::carryCountersAndDateKeys(QSqlDatabase& handle)
{
    QElapsedTimer t;
    t.start();
    DbIdCounters::carry(handle, QStringLiteral("main"));
    s_fileImport.counters = DbIdRange::keepWithin(handle);
    s_openSplit.countersNs += t.nsecsElapsed();
    t.restart();
    keyTimesToTheOpen(handle, Clock::nowMs());
    s_openSplit.keysNs += t.nsecsElapsed();
}
