// The open's import of a file that holds what the program does not make: the file is set aside
// whole, a new file is made by the program's own create code, and the rows of the program's
// tables and the plain things beside them are carried into it. Nothing else of the original's
// definitions comes along, so nothing of them can steer the program's writes, nor the import.
#include "core/data/db_helper.h"

#include "core/data/db_handle.h"
#include "core/data/db_id_counters.h"
#include "core/data/db_own_files_p.h"
#include "core/data/db_page_copy_p.h"
#include "core/data/db_schema_check.h"
#include "core/data/db_side_tables.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QUuid>

#include <sqlite3.h>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace
{
DBHelper::FileImport s_last;

QString engineText(const QSqlError& e)
{
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}

QString quotedName(const QString& name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

bool renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void removeWithSides(const QString& path)
{
    for (const QString& s :
        { QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") })
        QFile::remove(path + s);
}

// The file's bytes reach the disk before it takes the live file's name.
bool syncFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(f.handle()) == 0;
#else
    return f.flush();
#endif
}

QByteArray digestOf(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return {};
    return h.result();
}

QStringList columnsOf(QSqlDatabase& h, const QString& schema, const QString& table, bool storedOnly)
{
    QStringList out;
    QSqlQuery q(h);
    if (q.exec(QStringLiteral("PRAGMA %1.table_xinfo(%2)").arg(schema, quotedName(table)))) {
        while (q.next()) {
            const int hidden = q.value(6).toInt();
            // Computed and hidden columns take no value; their values are read all the same
            // where the new table stores them.
            if (!storedOnly || hidden == 0)
                out << q.value(1).toString();
        }
    }
    return out;
}

// The type of an object of the schema by its name, lower case; "" when there is none.
QString typeOf(QSqlDatabase& h, const QString& schema, const QString& name)
{
    QSqlQuery q(h);
    q.prepare(QStringLiteral("SELECT lower(type) FROM %1.sqlite_master WHERE lower(name) = lower(?) "
                             "AND lower(type) IN ('table', 'view')")
                  .arg(schema));
    q.addBindValue(name);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

qint64 countOf(QSqlDatabase& h, const QString& schema, const QString& table)
{
    QSqlQuery q(h);
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM %1.%2").arg(schema, quotedName(table))) && q.next()
        ? q.value(0).toLongLong()
        : 0;
}

// Copies the rows of `table` from the source into the import, the columns both hold, each row
// as it reads; a row the new definition cannot hold is left out. Answers how many went in, or
// -1 with `why` when the rows cannot be read at all.
qint64 copyRows(QSqlDatabase& h, const QString& table, const QStringList& columns, QString* why)
{
    QStringList quoted;
    for (const QString& c : columns)
        quoted << quotedName(c);
    const QString list = quoted.join(QStringLiteral(", "));
    const QString name = quotedName(table);
    QSqlQuery q(h);
    q.exec(QStringLiteral("SAVEPOINT copy_rows"));
    if (q.exec(QStringLiteral("INSERT OR IGNORE INTO imported.%1 (%2) SELECT %2 FROM main.%1")
                   .arg(name, list))) {
        const qint64 in = q.numRowsAffected();
        q.exec(QStringLiteral("RELEASE copy_rows"));
        return in;
    }
    // A value the new column cannot take at all (a text id where the row id must be a whole
    // number) stops the statement: then row by row, each such row left out.
    q.exec(QStringLiteral("ROLLBACK TO copy_rows"));
    q.exec(QStringLiteral("RELEASE copy_rows"));
    QSqlQuery read(h);
    read.setForwardOnly(true);
    QSqlQuery write(h);
    const QStringList marks(columns.size(), QStringLiteral("?"));
    if (!read.exec(QStringLiteral("SELECT %1 FROM main.%2").arg(list, name))) {
        *why = engineText(read.lastError());
        return -1;
    }
    if (!write.prepare(QStringLiteral("INSERT OR IGNORE INTO imported.%1 (%2) VALUES (%3)")
                           .arg(name, list, marks.join(QStringLiteral(", "))))) {
        *why = engineText(write.lastError());
        return -1;
    }
    qint64 in = 0;
    while (read.next()) {
        for (int i = 0; i < columns.size(); ++i)
            write.bindValue(i, read.value(i));
        if (write.exec())
            in += write.numRowsAffected();
    }
    if (read.lastError().isValid()) {
        *why = engineText(read.lastError());
        return -1;
    }
    return in;
}

// A connection of its own to a file, for the import's work; removed by its Closer.
struct Connection {
    QString name;
    QSqlDatabase db;
    explicit Connection(const QString& path)
        : name(QStringLiteral("orvanta_import_") + QUuid::createUuid().toString(QUuid::Id128))
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(DBHelper::kOpenBusyTimeoutMs));
    }
    ~Connection()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// Triggers of a file being read or upgraded for an import must not run: they are the file's.
void noTriggers(QSqlDatabase& h)
{
    if (sqlite3* raw = sqliteHandleOf(h)) {
        sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    }
}

// "<backups>/orvanta_before_import_yyyyMMdd_HHmmss.db": the original as SQLite reads it, its
// log folded in. The same file set aside before (an import that failed after its copy) is not
// copied a second time. Answers the copy's path, or "" with why in words a manager understands.
QString setAside(const QString& live, QString* why)
{
    const QString dir = AppPaths::backupsDir();
    QDir().mkpath(dir);
    const QFileInfo folder(dir);
    if (!folder.isDir()) {
        *why = QStringLiteral("备份文件夹 %1 不是文件夹，无法保存原数据库文件的副本").arg(dir);
        return {};
    }
    // The copy set aside, a copy of it to read from and the new file: about three times the file.
    qint64 needed = QFileInfo(live).size();
    if (QFileInfo::exists(live + QStringLiteral("-wal")))
        needed += QFileInfo(live + QStringLiteral("-wal")).size();
    needed *= 3;
    const QStorageInfo disk(dir);
    const qint64 free = disk.isValid() ? disk.bytesAvailable() : -1;
    const QString target
        = QDir(dir).filePath(QStringLiteral("orvanta_before_import_%1.db")
                                 .arg(Clock::now().toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    const QString error
        = free >= 0 && free < needed ? QStringLiteral("空间不足") : copyDatabasePages(live, target);
    if (!error.isEmpty()) {
        QFile::remove(target);
        *why = QStringLiteral("无法把原数据库文件复制到备份文件夹 %1（需要约 %2 可用空间，现有 %3）: %4")
                   .arg(dir, megabytes(needed), free >= 0 ? megabytes(free) : QStringLiteral("未知"), error);
        return {};
    }
    const QByteArray digest = digestOf(target);
    const qint64 size = QFileInfo(target).size();
    const QFileInfoList earlier = QDir(dir).entryInfoList(
        { QStringLiteral("orvanta_before_import_*.db") }, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo& f : earlier) {
        if (f.absoluteFilePath() == QFileInfo(target).absoluteFilePath() || f.size() != size)
            continue;
        if (!digest.isEmpty() && digestOf(f.absoluteFilePath()) == digest) {
            QFile::remove(target);
            return f.absoluteFilePath();
        }
    }
    return target;
}

// What `PRAGMA foreign_key_check` reports, by table: rows kept whose references do not hold.
QStringList unreferencedRows(QSqlDatabase& h)
{
    QMap<QString, qint64> byTable;
    QSqlQuery q(h);
    if (q.exec(QStringLiteral("PRAGMA foreign_key_check"))) {
        while (q.next())
            ++byTable[q.value(0).toString()];
    }
    QStringList out;
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it)
        out << QStringLiteral("表 %1 的 %2 行").arg(it.key()).arg(it.value());
    return out;
}
} // namespace

QStringList DBHelper::FileImport::describe() const
{
    QStringList out;
    const QString sep = QStringLiteral("、");
    if (!copy.isEmpty())
        out << QStringLiteral("原文件已复制到: ") + copy;
    if (!failed.isEmpty())
        out << failed;
    if (!dropped.isEmpty())
        out << QStringLiteral("已删除: ") + dropped.join(sep);
    if (!kept.isEmpty())
        out << QStringLiteral("未能删除: ") + kept.join(sep);
    // The values the file computed are kept as plain values, which the owner can now edit.
    if (!rebuilt.isEmpty())
        out << QStringLiteral("已按程序的定义重建（原有数值保留，可修改）: ") + rebuilt.join(sep);
    if (!made.isEmpty())
        out << QStringLiteral("已按程序的定义补建: ") + made.join(sep);
    if (!remade.isEmpty())
        out << QStringLiteral("已按程序的定义重建索引: ") + remade.join(sep);
    if (!notRebuilt.isEmpty())
        out << QStringLiteral("未能带入新文件: ") + notRebuilt.join(sep);
    if (!unreferenced.isEmpty())
        out << QStringLiteral("引用不存在的记录、已原样保留的行: ") + unreferenced.join(sep);
    if (!leftOut.isEmpty())
        out << QStringLiteral("程序的定义容不下、只留在原文件副本中的行: ") + leftOut.join(sep);
    if (!columnsLeft.isEmpty())
        out << QStringLiteral("程序不认识、只留在原文件副本中的列: ") + columnsLeft.join(sep);
    return out;
}

DBHelper::FileImport DBHelper::lastFileImport()
{
    return s_last;
}

QString DBHelper::importFile(QSqlDatabase& h, const DbSchemaCheck::Plan& plan, bool* busy)
{
    FileImport& r = s_last;
    const QString live = dbPath();
    const QString fresh = live + DbOwnFiles::kImportNew;
    const QString work = live + DbOwnFiles::kImportSource;
    removeWithSides(fresh);
    removeWithSides(work);
    QSqlQuery q(h);
    // No other program writes the file between its copy and the new file taking its place.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        const int code = q.lastError().nativeErrorCode().toInt();
        *busy = (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
        return engineText(q.lastError());
    }
    const auto release = [&] {
        q.finish();
        q.exec(QStringLiteral("ROLLBACK"));
    };
    QString why;
    r.copy = setAside(live, &why);
    if (r.copy.isEmpty()) {
        release();
        return why + QStringLiteral("；数据库文件未作任何修改，本站暂不提供服务，处理后重新启动即可");
    }

    // The file to read from: the copy set aside, brought to the current version when it is
    // older. The steps run with foreign keys off (no cascade takes rows with a table the
    // steps make again) and without the file's triggers.
    QString error;
    {
        if (!QFile::copy(r.copy, work))
            error = QStringLiteral("无法复制原文件以读取: ") + work;
        Connection source(work);
        if (error.isEmpty() && !source.db.open())
            error = source.db.lastError().text();
        if (error.isEmpty()) {
            QSqlDatabase& s = source.db;
            noTriggers(s);
            QSqlQuery sq(s);
            sq.exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
            sq.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
            sq.exec(QStringLiteral("PRAGMA synchronous = OFF"));
            if (plan.version < kSchemaVersion) {
                if (!sq.exec(QStringLiteral("BEGIN EXCLUSIVE")))
                    error = engineText(sq.lastError());
                try {
                    if (error.isEmpty())
                        onUpgrade(s, plan.version, kSchemaVersion);
                    if (error.isEmpty() && !sq.exec(QStringLiteral("COMMIT")))
                        error = engineText(sq.lastError());
                } catch (const std::exception& e) {
                    error = QStringLiteral("升级失败: ") + QString::fromUtf8(e.what());
                    sq.exec(QStringLiteral("ROLLBACK"));
                }
            }

            // The new file: the program's own tables only (no seed rows), the plain columns and
            // tables beside them; their indexes come once the rows are in.
            const QStringList own = DbSchemaCheck::ownTables();
            const bool sideInSource
                = !typeOf(s, QStringLiteral("main"), QLatin1String(DbSideTables::kIdempotencyKeysName))
                       .isEmpty();
            QStringList plainTables;
            if (error.isEmpty()) {
                Connection made(fresh);
                if (!made.db.open()) {
                    error = made.db.lastError().text();
                } else {
                    QSqlQuery mq(made.db);
                    mq.exec(QStringLiteral("PRAGMA journal_mode = OFF"));
                    mq.exec(QStringLiteral("PRAGMA synchronous = OFF"));
                    try {
                        createTables(made.db);
                    } catch (const std::exception& e) {
                        error = QString::fromUtf8(e.what());
                    }
                    if (error.isEmpty() && sideInSource && !mq.exec(DbSideTables::idempotencyKeys()))
                        error = engineText(mq.lastError());
                    for (const DbSchemaCheck::PlainColumn& c : plan.plainColumns) {
                        if (!error.isEmpty())
                            break;
                        QString def = quotedName(c.name);
                        if (!c.type.isEmpty())
                            def += QLatin1Char(' ') + c.type;
                        if (!c.defaultValue.isEmpty())
                            def += QStringLiteral(" DEFAULT ") + c.defaultValue;
                        if (!mq.exec(
                                QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quotedName(c.table), def)))
                            r.notRebuilt << QStringLiteral("列 %1.%2（%3）")
                                                .arg(c.table, c.name, engineText(mq.lastError()));
                    }
                    for (const QString& t : plan.plainTables) {
                        if (!error.isEmpty())
                            break;
                        QSqlQuery read(s);
                        read.prepare(QStringLiteral(
                            "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"));
                        read.addBindValue(t);
                        const QString sql = read.exec() && read.next() ? read.value(0).toString() : QString();
                        read.finish();
                        if (sql.isEmpty() || !mq.exec(sql))
                            r.notRebuilt << QStringLiteral("表 %1（%2）")
                                                .arg(t,
                                                    sql.isEmpty() ? QStringLiteral("没有定义")
                                                                  : engineText(mq.lastError()));
                        else
                            plainTables << t;
                    }
                }
            }

            // The rows, column by column, in one transaction of the reading connection.
            if (error.isEmpty()) {
                QSqlQuery aq(s);
                aq.prepare(QStringLiteral("ATTACH DATABASE ? AS imported"));
                aq.addBindValue(fresh);
                if (!aq.exec() || !sq.exec(QStringLiteral("BEGIN")))
                    error = engineText(aq.lastError().isValid() ? aq.lastError() : sq.lastError());
                aq.finish();
            }
            QHash<QString, qint64> sequences;
            if (error.isEmpty()) {
                QStringList tables = own;
                tables << plainTables;
                for (const QString& t : tables) {
                    const QString type = typeOf(s, QStringLiteral("main"), t);
                    if (type != QLatin1String("table") || typeOf(s, QStringLiteral("imported"), t).isEmpty())
                        continue;
                    const QStringList from = columnsOf(s, QStringLiteral("main"), t, false);
                    QStringList columns;
                    for (const QString& c : columnsOf(s, QStringLiteral("imported"), t, true)) {
                        if (from.contains(c, Qt::CaseInsensitive))
                            columns << c;
                    }
                    if (columns.isEmpty())
                        continue;
                    const qint64 before = countOf(s, QStringLiteral("main"), t);
                    QString tableWhy;
                    const qint64 in = copyRows(s, t, columns, &tableWhy);
                    if (in < 0) {
                        error = QStringLiteral("无法读取表 %1: %2").arg(t, tableWhy);
                        break;
                    }
                    if (before > in)
                        r.leftOut << QStringLiteral("表 %1 的 %2 行").arg(t).arg(before - in);
                }
                // The counters the original kept go on; none falls behind an id its rows hold
                // or refer to.
                if (error.isEmpty()
                    && !typeOf(s, QStringLiteral("main"), QStringLiteral("sqlite_sequence")).isEmpty()
                    && sq.exec(QStringLiteral("SELECT name, seq FROM main.sqlite_sequence"))) {
                    while (sq.next()) {
                        const QString name = sq.value(0).toString();
                        if (own.contains(name) || plainTables.contains(name))
                            sequences[name] = std::max(sequences.value(name), sq.value(1).toLongLong());
                    }
                    sq.finish();
                }
                if (error.isEmpty())
                    DbIdCounters::carry(s, QStringLiteral("imported"), sequences);
                if (error.isEmpty() && !sq.exec(QStringLiteral("COMMIT")))
                    error = engineText(sq.lastError());
                if (!error.isEmpty())
                    sq.exec(QStringLiteral("ROLLBACK"));
                sq.exec(QStringLiteral("DETACH DATABASE imported"));
            }
            sq.finish();
        }
    }
    QFile::remove(work);

    // The indexes: the program's, then the plain ones the file had; the version; the check of
    // references, whose rows are kept and named.
    if (error.isEmpty()) {
        Connection made(fresh);
        if (!made.db.open()) {
            error = made.db.lastError().text();
        } else {
            QSqlQuery mq(made.db);
            mq.exec(QStringLiteral("PRAGMA journal_mode = OFF"));
            try {
                createAllIndexes(made.db);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            if (error.isEmpty() && !plan.plainIndexes.isEmpty()) {
                Connection original(r.copy);
                original.db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
                if (original.db.open()) {
                    for (const QString& ix : plan.plainIndexes) {
                        QSqlQuery read(original.db);
                        read.prepare(QStringLiteral(
                            "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"));
                        read.addBindValue(ix);
                        const QString sql = read.exec() && read.next() ? read.value(0).toString() : QString();
                        if (sql.isEmpty() || !mq.exec(sql))
                            r.notRebuilt << QStringLiteral("索引 %1（%2）")
                                                .arg(ix,
                                                    sql.isEmpty() ? QStringLiteral("没有定义")
                                                                  : engineText(mq.lastError()));
                    }
                }
            }
            if (error.isEmpty()) {
                mq.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
                r.unreferenced = unreferencedRows(made.db);
                if (!mq.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion)))
                    error = engineText(mq.lastError());
            }
            mq.finish();
        }
    }
    if (error.isEmpty() && !syncFile(fresh))
        error = QStringLiteral("无法写入新文件: ") + fresh;

    // The original is let go (its log folded in as its last connection closes), then the new
    // file takes its name in one rename: no old log ever meets the new file.
    release();
    if (error.isEmpty()) {
        h.close();
        if (QFile::exists(live + QStringLiteral("-wal")))
            error = QStringLiteral("原文件的日志未能并入: ") + live + QStringLiteral("-wal");
        QFile::remove(live + QStringLiteral("-shm"));
        if (error.isEmpty() && !renameOver(fresh, live))
            error = QStringLiteral("无法放置新文件: ") + live;
    }
    if (!error.isEmpty()) {
        removeWithSides(fresh);
        AppLogger::error(QStringLiteral("数据库文件导入失败, 原文件未修改"),
            { { QStringLiteral("copy"), r.copy } }, error);
        return QStringLiteral(
            "数据库文件与程序的定义不同，导入新文件失败，原文件未作修改（副本: %1），本站暂不提供服务: %2")
            .arg(r.copy, error);
    }
    r.imported = true;
    r.dropped << plan.dropped;
    r.rebuilt << plan.rebuilt;
    r.made << plan.made;
    r.remade << plan.remade;
    r.columnsLeft << plan.columnsLeft;
    AppLogger::warning(QStringLiteral("数据库文件与程序的定义不同, 已导入新文件"),
        { { QStringLiteral("copy"), r.copy },
            { QStringLiteral("differences"), plan.problems.join(QLatin1Char(';')) },
            { QStringLiteral("left_out"), r.leftOut.join(QLatin1Char(',')) },
            { QStringLiteral("not_carried"), r.notRebuilt.join(QLatin1Char(',')) },
            { QStringLiteral("unreferenced"), r.unreferenced.join(QLatin1Char(',')) } });
    return {};
}

DBHelper::FileImport& DBHelper::importReport()
{
    return s_last;
}
