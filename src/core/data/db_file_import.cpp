// The open's import of a file that holds what the program does not make: the file is set aside
// whole, a new file is made by the program's own create code, and the rows of the program's
// tables and the plain things beside them are carried into it. Nothing else of the original's
// definitions comes along, so nothing of them can steer the program's writes, nor the import.
#include "core/data/db_helper.h"

#include "core/data/db_checkpoint.h"
#include "core/data/db_handle.h"
#include "core/data/db_id_counters.h"
#include "core/data/db_own_files_p.h"
#include "core/data/db_page_copy_p.h"
#include "core/data/db_quoted_name_p.h"
#include "core/data/db_schema_check.h"
#include "core/data/db_side_tables.h"
#include "core/data/db_sql_tokens_p.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QUuid>

#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// The program's own schema code, as the open runs it.
struct DbImportSchema {
    static void upgrade(QSqlDatabase& h, int from) { DBHelper::onUpgrade(h, from, DBHelper::kSchemaVersion); }
    static void createTables(QSqlDatabase& h) { DBHelper::createTables(h); }
    static void createIndexes(QSqlDatabase& h) { DBHelper::createAllIndexes(h); }
};

namespace
{

QString engineText(const QSqlError& e)
{
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}

using DbOwnFiles::digestOf;
using DbOwnFiles::removeWithSides;
using DbOwnFiles::renameOver;
using DbOwnFiles::sizeText;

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

// What copying a table's rows did: how many went in, the values that failed to read by column
// (each given the column's default in the new file), or why the rows could not be read at all.
struct RowsCopied {
    qint64 in = 0;
    QMap<QString, qint64> unreadable;
    QString why;
};

// Whether every value of the column reads: a column the file computes may fail for some rows
// (an overflow), and then stops any statement that reads it.
bool readsWhole(QSqlDatabase& h, const QString& table, const QString& column)
{
    QSqlQuery q(h);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT typeof(%1) FROM main.%2").arg(quotedName(column), quotedName(table))))
        return false;
    while (q.next()) { }
    return !q.lastError().isValid();
}

// What finds one row of the source again: its row id, else its primary key.
QStringList rowKey(QSqlDatabase& h, const QString& table)
{
    QSqlQuery q(h);
    if (q.exec(QStringLiteral("SELECT rowid FROM main.%1 LIMIT 1").arg(quotedName(table))))
        return { QStringLiteral("rowid") };
    QMap<int, QString> key;
    if (q.exec(QStringLiteral("PRAGMA main.table_info(%1)").arg(quotedName(table)))) {
        while (q.next()) {
            if (q.value(5).toInt() > 0)
                key.insert(q.value(5).toInt(), quotedName(q.value(1).toString()));
        }
    }
    return key.values();
}

// Row by row: the values that read are written, a value that fails to read is left to the new
// column's default and counted, a row the new definition cannot hold is left out.
RowsCopied copyRowByRow(QSqlDatabase& h, const QString& table, const QStringList& columns)
{
    RowsCopied out;
    QStringList readable, unreadable;
    for (const QString& c : columns)
        (readsWhole(h, table, c) ? readable : unreadable) << c;
    const QStringList key = unreadable.isEmpty() ? QStringList() : rowKey(h, table);
    QStringList selected = key;
    for (const QString& c : readable)
        selected << quotedName(c);
    if (selected.isEmpty())
        selected << QStringLiteral("NULL");
    QSqlQuery read(h);
    read.setForwardOnly(true);
    if (!read.exec(QStringLiteral("SELECT %1 FROM main.%2")
                       .arg(selected.join(QStringLiteral(", ")), quotedName(table)))) {
        out.why = engineText(read.lastError());
        return out;
    }
    // One statement to read each unreadable column of one row, one to write each set of columns.
    QList<QSqlQuery> readOne;
    QStringList match;
    for (const QString& k : key)
        match << k + QStringLiteral(" = ?");
    for (const QString& c : unreadable) {
        QSqlQuery q(h);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT %1 FROM main.%2 WHERE %3")
                      .arg(quotedName(c), quotedName(table), match.join(QStringLiteral(" AND "))));
        readOne << q;
    }
    QHash<QString, QSqlQuery> writes;
    const auto writer = [&](const QStringList& names) -> QSqlQuery& {
        const QString shape = names.join(QLatin1Char(','));
        auto it = writes.find(shape);
        if (it == writes.end()) {
            QStringList quoted, marks;
            for (const QString& n : names) {
                quoted << quotedName(n);
                marks << QStringLiteral("?");
            }
            QSqlQuery w(h);
            w.prepare(names.isEmpty() ? QStringLiteral("INSERT OR IGNORE INTO imported.%1 DEFAULT VALUES")
                                            .arg(quotedName(table))
                                      : QStringLiteral("INSERT OR IGNORE INTO imported.%1 (%2) VALUES (%3)")
                                            .arg(quotedName(table), quoted.join(QStringLiteral(", ")),
                                                marks.join(QStringLiteral(", "))));
            it = writes.insert(shape, w);
        }
        return *it;
    };
    while (read.next()) {
        QStringList names = readable;
        QVariantList values;
        for (int i = 0; i < readable.size(); ++i)
            values << read.value(int(key.size()) + i);
        for (int u = 0; u < unreadable.size(); ++u) {
            QSqlQuery& one = readOne[u];
            for (int k = 0; k < key.size(); ++k)
                one.bindValue(k, read.value(k));
            if (one.exec() && one.next()) {
                names << unreadable[u];
                values << one.value(0);
            } else {
                ++out.unreadable[unreadable[u]];
            }
            one.finish();
        }
        QSqlQuery& write = writer(names);
        for (int i = 0; i < values.size(); ++i)
            write.bindValue(i, values[i]);
        if (write.exec())
            out.in += write.numRowsAffected();
    }
    if (read.lastError().isValid()) {
        out.why = engineText(read.lastError());
        out.unreadable.clear();
    }
    return out;
}

// Copies the rows of `table` from the source into the import, the columns both hold, each row
// as it reads: all in one statement, or where that fails (a value that does not read, a row the
// new definition cannot hold) row by row.
RowsCopied copyRows(QSqlDatabase& h, const QString& table, const QStringList& columns)
{
    QStringList quoted;
    for (const QString& c : columns)
        quoted << quotedName(c);
    const QString list = quoted.join(QStringLiteral(", "));
    QSqlQuery q(h);
    q.exec(QStringLiteral("SAVEPOINT copy_rows"));
    if (q.exec(QStringLiteral("INSERT OR IGNORE INTO imported.%1 (%2) SELECT %2 FROM main.%1")
                   .arg(quotedName(table), list))) {
        RowsCopied out;
        out.in = q.numRowsAffected();
        q.exec(QStringLiteral("RELEASE copy_rows"));
        return out;
    }
    q.exec(QStringLiteral("ROLLBACK TO copy_rows"));
    q.exec(QStringLiteral("RELEASE copy_rows"));
    return copyRowByRow(h, table, columns);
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
        *why = QStringLiteral("备份文件夹 %1 不是文件夹，无法保存原数据库文件的副本：请移走或改名这个文件")
                   .arg(dir);
        return {};
    }
    {
        // Found out by making a file there, as the import's own names are: named as the folder
        // it is, never as the database file's.
        QTemporaryFile probe(QDir(dir).filePath(QStringLiteral("orvanta_write_check_XXXXXX")));
        if (!probe.open()) {
            *why = QStringLiteral(
                "备份文件夹 %1 无法写入，无法保存原数据库文件的副本（%2）。请让运行本程序的账户"
                "可以写入这个文件夹")
                       .arg(dir, probe.errorString());
            return {};
        }
    }
    const qint64 needed = DbOwnFiles::importRoomOn(dir, live);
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
                   .arg(dir, sizeText(needed), free >= 0 ? sizeText(free) : QStringLiteral("未知"), error);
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
// The names the import uses beside the live file.
struct ImportFiles {
    QString live;
    QString fresh; // the new file, until it takes the live file's name
    QString work; // a copy of the copy set aside, upgraded and read from
};

// Needs: nothing. Leaves: the import's own names free (what an interrupted import left is
// removed), or says what stands on one of them.
QString clearNames(const ImportFiles& f)
{
    for (const QString& base : { f.fresh, f.work }) {
        for (const QString& path : DbOwnFiles::withSides(base)) {
            const QFileInfo info(path);
            if (!info.exists() && !info.isSymLink())
                continue;
            if (info.isDir())
                return QStringLiteral("数据文件夹中的文件夹 %1 占用了导入要用的名称，请移走它").arg(path);
            if (!QFile::remove(path))
                return QStringLiteral("数据文件夹中的文件 %1 占用了导入要用的名称且无法删除，请移走它")
                    .arg(path);
        }
    }
    return {};
}

// Needs: the import's names free (clearNames). Leaves: them free again; says which folder or file
// cannot be written, found out by making the import's own files there: a guess from the
// folder's mode would be wrong for another user, a read-only mount or a file system's rules.
QString namesWritable(const ImportFiles& f)
{
    for (const QString& path : { f.fresh, f.work }) {
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QString folder = QFileInfo(path).absolutePath();
            return QStringLiteral(
                "数据文件夹 %1 无法写入，无法在其中建立导入要用的文件 %2（%3），请让运行本程序的用户"
                "可以写入这个文件夹")
                .arg(folder, path, probe.errorString());
        }
        probe.close();
        probe.remove();
    }
    return {};
}

// Needs: the live file. Leaves: nothing; says when data/ has no room for the working copy and
// the new file, nor for the copy set aside when backups/ is on the same disk.
QString roomInData(const ImportFiles& f)
{
    const QStorageInfo data(AppPaths::dataDir());
    if (!data.isValid())
        return {};
    const qint64 needed = DbOwnFiles::importRoomOn(AppPaths::dataDir(), f.live);
    const qint64 free = data.bytesAvailable();
    if (free < 0 || free >= needed)
        return {};
    return QStringLiteral("数据文件夹 %1 空间不足，无法导入新文件（需要约 %2 可用空间，现有 %3）")
        .arg(AppPaths::dataDir(), sizeText(needed), sizeText(free));
}

// Needs: the copy set aside. Leaves: `work`, a copy of it brought to the current version (from
// the version it was judged at) with foreign keys off and the file's triggers unable to run, or
// says why not.
QString readableSource(const QString& copy, const QString& work, int judgedAs, Connection& source)
{
    if (!QFile::copy(copy, work))
        return QStringLiteral("无法复制原文件以读取: ") + work;
    if (!source.db.open())
        return source.db.lastError().text();
    QSqlDatabase& s = source.db;
    noTriggers(s);
    QSqlQuery sq(s);
    sq.exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    sq.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    sq.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    if (judgedAs >= DBHelper::kSchemaVersion)
        return {};
    if (!sq.exec(QStringLiteral("BEGIN EXCLUSIVE")))
        return engineText(sq.lastError());
    try {
        DbImportSchema::upgrade(s, judgedAs);
    } catch (const std::exception& e) {
        sq.exec(QStringLiteral("ROLLBACK"));
        return QStringLiteral("升级失败: ") + QString::fromUtf8(e.what());
    }
    return sq.exec(QStringLiteral("COMMIT")) ? QString() : engineText(sq.lastError());
}

// A plain column's definition: its name, its type as one quoted literal (the same text, the same
// affinity, never a constraint) and its literal default.
QString plainColumnDefinition(const DbSchemaCheck::PlainColumn& c)
{
    QString def = quotedName(c.name);
    if (!c.type.isEmpty()) {
        QString type = c.type;
        def += QStringLiteral(" '") + type.replace(QLatin1Char('\''), QLatin1String("''"))
            + QLatin1Char('\'');
    }
    if (!c.defaultValue.isEmpty())
        def += QStringLiteral(" DEFAULT ") + c.defaultValue;
    return def;
}

// The statement that made a table or an index of a file, by its name; "" when none.
QString definitionOf(QSqlDatabase& h, const char* type, const QString& name)
{
    QSqlQuery read(h);
    read.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = ? AND name = ?"));
    read.addBindValue(QLatin1String(type));
    read.addBindValue(name);
    return read.exec() && read.next() ? read.value(0).toString() : QString();
}

// Needs: the upgraded source. Leaves: `fresh` holding the program's own tables (no seed rows),
// the retry-key table when the source had one, the plain columns and tables beside them (those
// that could not be made named in `r`); `made` the plain tables made.
QString newFile(const QString& fresh, QSqlDatabase& source, const DbSchemaCheck::Plan& plan,
    DBHelper::FileImport& r, QStringList* made)
{
    Connection file(fresh);
    if (!file.db.open())
        return file.db.lastError().text();
    QSqlQuery mq(file.db);
    mq.exec(QStringLiteral("PRAGMA journal_mode = OFF"));
    mq.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    try {
        DbImportSchema::createTables(file.db);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    const bool sideInSource
        = !typeOf(source, QStringLiteral("main"), QLatin1String(DbSideTables::kIdempotencyKeysName))
               .isEmpty();
    if (sideInSource && !mq.exec(DbSideTables::idempotencyKeys()))
        return engineText(mq.lastError());
    for (const DbSchemaCheck::PlainColumn& c : plan.plainColumns) {
        if (!mq.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                         .arg(quotedName(c.table), plainColumnDefinition(c))))
            r.notRebuilt << QStringLiteral("列 %1.%2（%3）").arg(c.table, c.name, engineText(mq.lastError()));
    }
    for (const QString& t : plan.plainTables) {
        const QString sql = definitionOf(source, "table", t);
        if (sql.isEmpty() || !mq.exec(sql))
            r.notRebuilt << QStringLiteral("表 %1（%2）")
                                .arg(t,
                                    sql.isEmpty() ? QStringLiteral("没有定义") : engineText(mq.lastError()));
        else
            *made << t;
    }
    return {};
}

// Needs: the source and the new file of newFile(). Leaves: the rows of the program's tables and
// the plain ones in the new file, each id counter past what the original kept and what the rows
// hold and refer to; rows left out and values not read counted in `r`. Says why when a table
// cannot be read at all.
QString carryRows(
    QSqlDatabase& s, const QString& fresh, const QStringList& plainTables, DBHelper::FileImport& r)
{
    QSqlQuery sq(s);
    QSqlQuery aq(s);
    aq.prepare(QStringLiteral("ATTACH DATABASE ? AS imported"));
    aq.addBindValue(fresh);
    if (!aq.exec())
        return engineText(aq.lastError());
    aq.finish();
    QString error;
    if (!sq.exec(QStringLiteral("BEGIN")))
        error = engineText(sq.lastError());
    const QStringList own = DbSchemaCheck::ownTables();
    QStringList tables = own;
    tables << plainTables;
    for (const QString& t : tables) {
        if (!error.isEmpty())
            break;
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
        const RowsCopied copied = copyRows(s, t, columns);
        if (!copied.why.isEmpty()) {
            error = QStringLiteral("无法读取表 %1: %2").arg(t, copied.why);
            break;
        }
        for (auto it = copied.unreadable.cbegin(); it != copied.unreadable.cend(); ++it)
            r.unreadable << QStringLiteral("%1.%2 的 %3 个值").arg(t, it.key()).arg(it.value());
        if (before > copied.in)
            r.leftOut << QStringLiteral("表 %1 的 %2 行").arg(t).arg(before - copied.in);
    }
    // The counters the original kept go on; none falls behind an id its rows hold or refer to.
    // A table's counter is taken under its name in any case, each value as the engine takes it
    // (a whole number), and of several rows for one name the largest: whichever the original's
    // readers went by, no id any of them counted as used is handed out again.
    QHash<QString, qint64> sequences;
    if (error.isEmpty() && !typeOf(s, QStringLiteral("main"), QStringLiteral("sqlite_sequence")).isEmpty()
        && sq.exec(
            QStringLiteral("SELECT name, IFNULL(CAST(seq AS INTEGER), 0) FROM main.sqlite_sequence"))) {
        while (sq.next()) {
            const QString name = sq.value(0).toString();
            const QString key = own.contains(asciiLower(name)) ? asciiLower(name) : name;
            if (own.contains(key) || plainTables.contains(key))
                sequences[key] = std::max(sequences.value(key), sq.value(1).toLongLong());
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
    return error;
}

// Needs: the new file with its rows. Leaves: the program's indexes, then the plain ones the
// original had (those that could not be made named in `r`), the rows whose references do not
// hold named, the version set.
QString finishNewFile(
    const QString& fresh, const QString& copy, const DbSchemaCheck::Plan& plan, DBHelper::FileImport& r)
{
    Connection made(fresh);
    if (!made.db.open())
        return made.db.lastError().text();
    QSqlQuery mq(made.db);
    mq.exec(QStringLiteral("PRAGMA journal_mode = OFF"));
    try {
        DbImportSchema::createIndexes(made.db);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    if (!plan.plainIndexes.isEmpty()) {
        Connection original(copy);
        original.db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (original.db.open()) {
            for (const QString& ix : plan.plainIndexes) {
                const QString sql = definitionOf(original.db, "index", ix);
                if (sql.isEmpty() || !mq.exec(sql))
                    r.notRebuilt << QStringLiteral("索引 %1（%2）")
                                        .arg(ix,
                                            sql.isEmpty() ? QStringLiteral("没有定义")
                                                          : engineText(mq.lastError()));
            }
        }
    }
    mq.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    r.unreferenced = unreferencedRows(made.db);
    if (!mq.exec(QStringLiteral("PRAGMA user_version = %1").arg(DBHelper::kSchemaVersion)))
        return engineText(mq.lastError());
    return {};
}

// Needs: the finished new file. Leaves: nothing; says why when the same plan that judged the
// original finds anything in it, or its bytes cannot reach the disk.
QString checkedNewFile(const QString& fresh)
{
    QStringList problems;
    {
        Connection made(fresh);
        made.db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!made.db.open())
            return made.db.lastError().text();
        const DbSchemaCheck::Plan plan = DbSchemaCheck::plan(made.db);
        problems = plan.problems;
        if (!plan.ready && problems.isEmpty())
            problems << QStringLiteral("无法检查");
    }
    if (!problems.isEmpty())
        return QStringLiteral("新文件仍与程序的定义不同: ") + problems.join(QStringLiteral("；"));
    if (!syncFile(fresh))
        return QStringLiteral("无法写入新文件: ") + fresh;
    return {};
}
} // namespace

QStringList DBHelper::FileImport::describe() const
{
    QStringList out;
    const QString sep = QStringLiteral("、");
    if (!copy.isEmpty())
        out << QStringLiteral("原文件已复制到: ") + copy;
    if (laterVersion > 0 && !copy.isEmpty())
        out << QStringLiteral(
            "文件来自更新版本的程序（版本 %1，本程序为 %2），该版本新增的内容只保留在原文件副本中")
                   .arg(laterVersion)
                   .arg(kSchemaVersion);
    if (!failed.isEmpty())
        out << failed;
    if (!dropped.isEmpty())
        out << QStringLiteral("已删除: ") + dropped.join(sep);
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
    if (!unreadable.isEmpty())
        out << QStringLiteral("无法读取、已取列的默认值的数值（原值只留在原文件副本中）: ")
                + unreadable.join(sep);
    if (!columnsLeft.isEmpty())
        out << QStringLiteral("程序不认识、只留在原文件副本中的列: ") + columnsLeft.join(sep);
    return out;
}

DBHelper::FileImport DBHelper::s_fileImport;

const DBHelper::FileImport& DBHelper::lastFileImport()
{
    return s_fileImport;
}

QString DBHelper::importFile(QSqlDatabase& h, const DbSchemaCheck::Plan& plan, bool* busy)
{
    FileImport& r = s_fileImport;
    const QString live = dbPath();
    // Names of its own: a file a manager chose to restore may stand on them.
    const ImportFiles files { live, DbOwnFiles::freeName(live + DbOwnFiles::kImportNew),
        DbOwnFiles::freeName(live + DbOwnFiles::kImportSource) };
    const QString unchanged
        = QStringLiteral("；数据库文件未作任何修改，本站暂不提供服务，处理后重试或重新启动即可");
    QString why = clearNames(files);
    if (why.isEmpty())
        why = namesWritable(files);
    if (why.isEmpty())
        why = roomInData(files);
    if (!why.isEmpty())
        return why + unchanged;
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
    r.copy = setAside(live, &why);
    if (r.copy.isEmpty()) {
        release();
        return why + unchanged;
    }

    QString error;
    QStringList plainTables;
    {
        Connection source(files.work);
        error = readableSource(r.copy, files.work, plan.judgedAs, source);
        if (error.isEmpty())
            error = newFile(files.fresh, source.db, plan, r, &plainTables);
        if (error.isEmpty())
            error = carryRows(source.db, files.fresh, plainTables, r);
    }
    QFile::remove(files.work);
    if (error.isEmpty())
        error = finishNewFile(files.fresh, r.copy, plan, r);
    if (error.isEmpty())
        error = checkedNewFile(files.fresh);

    // The original is let go, its log folded in and emptied on the open's own connection (which
    // else keeps the log of a file it does not serve), then the new file takes its name in one
    // rename: no old log ever meets the new file.
    release();
    if (error.isEmpty()) {
        const QString notFolded = DbCheckpointer::foldNow(h);
        if (!notFolded.isEmpty())
            error = QStringLiteral("原文件的日志未能并入: ") + notFolded;
    }
    if (error.isEmpty()) {
        DbCheckpointer::foldAtClose(h, true);
        h.close();
        if (QFile::exists(live + QStringLiteral("-wal")))
            error = QStringLiteral("原文件的日志未能并入: ") + live + QStringLiteral("-wal");
        QFile::remove(live + QStringLiteral("-shm"));
        if (error.isEmpty() && !renameOver(files.fresh, live))
            error = QStringLiteral("无法放置新文件: ") + live;
    }
    if (!error.isEmpty()) {
        removeWithSides(files.fresh);
        AppLogger::error(QStringLiteral("数据库文件导入失败, 原文件未修改"),
            { { QStringLiteral("copy"), r.copy } }, error);
        return QStringLiteral(
            "数据库文件与程序的定义不同，导入新文件失败，原文件未作修改（副本: %1），本站暂不提供服务: %2")
            .arg(r.copy, error);
    }
    r.imported = true;
    if (plan.version > kSchemaVersion)
        r.laterVersion = plan.version;
    r.dropped << plan.dropped;
    r.rebuilt << plan.rebuilt;
    r.made << plan.made;
    r.remade << plan.remade;
    r.columnsLeft << plan.columnsLeft;
    AppLogger::warning(QStringLiteral("数据库文件与程序的定义不同, 已导入新文件"),
        { { QStringLiteral("copy"), r.copy },
            { QStringLiteral("differences"), plan.problems.join(QLatin1Char(';')) },
            { QStringLiteral("left_out"), r.leftOut.join(QLatin1Char(',')) },
            { QStringLiteral("unreadable"), r.unreadable.join(QLatin1Char(',')) },
            { QStringLiteral("not_carried"), r.notRebuilt.join(QLatin1Char(',')) },
            { QStringLiteral("unreferenced"), r.unreferenced.join(QLatin1Char(',')) } });
    return {};
}
