// The open's repair of a file's schema: triggers and views the program does not create go,
// and the program's own tables and indexes are made again from its definition where the file
// defines them otherwise. The file as it was is copied aside first.
#include "core/data/db_helper.h"

#include "core/data/db_page_copy_p.h"
#include "core/data/db_schema_check.h"

#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <utility>

namespace
{
DBHelper::ForeignCodeRemoval s_lastRemoval;

QString engineText(const QSqlError& e)
{
    return e.databaseText().isEmpty() ? e.text() : e.databaseText();
}

QString quotedName(const QString& name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString quotedText(const QString& text)
{
    QString t = text;
    return QLatin1Char('\'') + t.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}
} // namespace

QStringList DBHelper::ForeignCodeRemoval::describe() const
{
    if (!any())
        return {};
    const QString sep = QStringLiteral("、");
    QStringList out;
    out << (copy.isEmpty() ? QStringLiteral("原文件未能复制: ") + copyError
                           : QStringLiteral("原文件已复制到: ") + copy);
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
    if (!leftOut.isEmpty())
        out << QStringLiteral("程序的定义容不下、只留在原文件副本中的行: ") + leftOut.join(sep);
    if (!columnsLeft.isEmpty())
        out << QStringLiteral("程序不认识、只留在原文件副本中的列: ") + columnsLeft.join(sep);
    if (!notRebuilt.isEmpty())
        out << QStringLiteral("未能重建: ") + notRebuilt.join(sep);
    return out;
}

DBHelper::ForeignCodeRemoval DBHelper::lastForeignCodeRemoval()
{
    return s_lastRemoval;
}

namespace
{
bool schemaRowExists(QSqlDatabase& handle, qint64 rowid)
{
    QSqlQuery q(handle);
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE rowid = ?"));
    q.addBindValue(rowid);
    return !q.exec() || !q.next() || q.value(0).toLongLong() > 0;
}

// Drops one trigger or view; "" when its row is gone from sqlite_master, else why it stays.
// The engine's DROP deletes the row by the name its SQL text gives and by the type in lower
// case (a view's: by its table name, which is its own name): a row spelt otherwise would stay
// and be loaded again at the next open. So the row is first spelt as the engine reads it.
QString dropCodeObject(QSqlDatabase& handle, const DbSchemaCheck::CodeObject& o)
{
    const bool trigger = o.type == QLatin1String("trigger");
    const QString name = o.createdName.isEmpty() ? o.name : o.createdName;
    QSqlQuery q(handle);
    q.exec(QStringLiteral("SAVEPOINT drop_code_object"));
    QString why;
    if (!trigger && name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) {
        // The engine refuses to drop a view of a name it reserves: the row goes by itself, the
        // schema's version moves on as a drop moves it (every connection reads the schema
        // again) and this connection forgets the view at once.
        q.exec(QStringLiteral("PRAGMA writable_schema = ON"));
        q.prepare(QStringLiteral("DELETE FROM sqlite_master WHERE rowid = ?"));
        q.addBindValue(o.rowid);
        bool ok = q.exec() && q.exec(QStringLiteral("PRAGMA schema_version")) && q.next();
        const qint64 version = ok ? q.value(0).toLongLong() : 0;
        q.finish();
        ok = ok && q.exec(QStringLiteral("PRAGMA schema_version = %1").arg(version + 1));
        if (!ok)
            why = engineText(q.lastError());
        q.exec(QStringLiteral("PRAGMA writable_schema = RESET"));
        if (why.isEmpty() && schemaRowExists(handle, o.rowid))
            why = QStringLiteral("删除后仍在文件中");
        if (!why.isEmpty()) {
            q.exec(QStringLiteral("ROLLBACK TO drop_code_object"));
            q.exec(QStringLiteral("PRAGMA writable_schema = RESET"));
        }
        q.exec(QStringLiteral("RELEASE drop_code_object"));
        return why;
    }
    if (!o.createdName.isEmpty()) {
        q.exec(QStringLiteral("PRAGMA writable_schema = ON"));
        q.prepare(trigger
                ? QStringLiteral("UPDATE sqlite_master SET type = 'trigger', name = ? WHERE rowid = ?")
                : QStringLiteral("UPDATE sqlite_master SET type = 'view', name = ?, tbl_name = ? "
                                 "WHERE rowid = ?"));
        q.addBindValue(name);
        if (!trigger)
            q.addBindValue(name);
        q.addBindValue(o.rowid);
        if (!q.exec())
            why = engineText(q.lastError());
        q.exec(QStringLiteral("PRAGMA writable_schema = OFF"));
    }
    if (why.isEmpty()
        && !q.exec(
            (trigger ? QStringLiteral("DROP TRIGGER ") : QStringLiteral("DROP VIEW ")) + quotedName(name)))
        why = engineText(q.lastError());
    if (why.isEmpty() && schemaRowExists(handle, o.rowid))
        why = QStringLiteral("删除后仍在文件中");
    if (!why.isEmpty())
        q.exec(QStringLiteral("ROLLBACK TO drop_code_object"));
    q.exec(QStringLiteral("RELEASE drop_code_object"));
    return why;
}

struct Rebuilt {
    QString why; // "" on success
    qint64 leftOut = 0; // rows the program's definition cannot hold
};

// Copies the rows of `from` into the program's table, each as it reads: a row the program's
// definition cannot hold (a second row of one id, a null where the program allows none) is left
// out. Answers how many went in.
qint64 copyRows(QSqlDatabase& handle, const QString& from, const QString& to, const QStringList& columns)
{
    QStringList quoted;
    for (const QString& c : columns)
        quoted << quotedName(c);
    const QString list = quoted.join(QStringLiteral(", "));
    QSqlQuery q(handle);
    const auto count = [&q, &to] {
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + quotedName(to)) && q.next()
            ? q.value(0).toLongLong()
            : 0;
    };
    if (columns.isEmpty())
        return 0;
    q.exec(QStringLiteral("SAVEPOINT copy_rows"));
    if (q.exec(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) SELECT %2 FROM %3")
                   .arg(quotedName(to), list, quotedName(from)))) {
        q.exec(QStringLiteral("RELEASE copy_rows"));
        return count();
    }
    // A value the new column cannot take at all (a text id where the row id must be a whole
    // number) stops the statement: then row by row, each such row left out.
    q.exec(QStringLiteral("ROLLBACK TO copy_rows"));
    q.exec(QStringLiteral("RELEASE copy_rows"));
    QSqlQuery read(handle);
    read.setForwardOnly(true);
    QSqlQuery write(handle);
    QStringList marks(columns.size(), QStringLiteral("?"));
    if (read.exec(QStringLiteral("SELECT %1 FROM %2").arg(list, quotedName(from)))
        && write.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                             .arg(quotedName(to), list, marks.join(QStringLiteral(", "))))) {
        while (read.next()) {
            for (int i = 0; i < columns.size(); ++i)
                write.bindValue(i, read.value(i));
            write.exec();
        }
    }
    read.finish();
    return count();
}

// Makes a table of the program's from its own definition: a missing one is created; one the
// file defines otherwise is built again, every row copied as it reads, the id sequence carried
// on. Foreign keys are off (the caller's job: the switch is ignored inside a transaction) and
// the old table is renamed the legacy way, so the tables that refer to it keep their references.
Rebuilt rebuildTable(QSqlDatabase& handle, const DbSchemaCheck::TableRepair& t)
{
    Rebuilt out;
    if (t.createSql.isEmpty()) {
        out.why = QStringLiteral("没有程序的定义");
        return out;
    }
    QSqlQuery q(handle);
    const auto run = [&](const QString& sql) {
        if (out.why.isEmpty() && !q.exec(sql))
            out.why = engineText(q.lastError());
        return out.why.isEmpty();
    };
    q.exec(QStringLiteral("SAVEPOINT rebuild_table"));
    q.exec(QStringLiteral("PRAGMA legacy_alter_table = ON"));
    if (t.missing) {
        run(t.createSql);
    } else {
        const QString old = t.table + QStringLiteral("_before_rebuild");
        qint64 before = 0;
        if (run(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quotedName(t.table), quotedName(old)))
            && run(t.createSql) && run(QStringLiteral("SELECT COUNT(*) FROM ") + quotedName(old)) && q.next())
            before = q.value(0).toLongLong();
        q.finish();
        if (out.why.isEmpty())
            out.leftOut = before - copyRows(handle, old, t.table, t.columnsKept);
        // Ids are never reused: the old table's sequence goes on.
        const bool sequence
            = run(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'")) && q.next();
        q.finish();
        if (sequence) {
            run(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT %1, 0 WHERE NOT EXISTS "
                               "(SELECT 1 FROM sqlite_sequence WHERE name = %1)")
                    .arg(quotedText(t.table)));
            run(QStringLiteral("UPDATE sqlite_sequence SET seq = MAX(seq, IFNULL((SELECT seq FROM "
                               "sqlite_sequence WHERE name = %2), 0)) WHERE name = %1")
                    .arg(quotedText(t.table), quotedText(old)));
        }
        run(QStringLiteral("DROP TABLE ") + quotedName(old));
    }
    for (const QString& sql : t.indexSql)
        run(sql);
    q.exec(QStringLiteral("PRAGMA legacy_alter_table = OFF"));
    if (!out.why.isEmpty()) {
        q.exec(QStringLiteral("ROLLBACK TO rebuild_table"));
        out.leftOut = 0;
    }
    q.exec(QStringLiteral("RELEASE rebuild_table"));
    return out;
}

// One statement on its own savepoint; "" on success, else why not.
QString runAlone(QSqlDatabase& handle, const QString& sql)
{
    QSqlQuery q(handle);
    q.exec(QStringLiteral("SAVEPOINT schema_step"));
    QString why;
    if (!q.exec(sql)) {
        why = engineText(q.lastError());
        q.exec(QStringLiteral("ROLLBACK TO schema_step"));
    }
    q.exec(QStringLiteral("RELEASE schema_step"));
    return why;
}

int userVersion(QSqlDatabase& handle)
{
    QSqlQuery q(handle);
    return q.exec(QStringLiteral("PRAGMA user_version")) && q.next() ? q.value(0).toInt() : 0;
}
} // namespace

DBHelper::ForeignCodeRemoval DBHelper::repairSchema(
    QSqlDatabase& handle, bool firstOfOpen, QSqlError* notLocked)
{
    if (firstOfOpen)
        s_lastRemoval = ForeignCodeRemoval();
    const QList<DbSchemaCheck::CodeObject> foreign = DbSchemaCheck::foreignCode(handle);
    // A file of an older version is judged after its upgrade; before it only the columns it
    // computes are made plain, so that the upgrade can write them.
    const int version = userVersion(handle);
    DbSchemaCheck::SchemaRepair plan;
    if (version == kSchemaVersion)
        plan = DbSchemaCheck::ownSchemaRepair(handle);
    else if (version > 0)
        plan.tables = DbSchemaCheck::computedOwnTables(handle);
    if (foreign.isEmpty() && plan.isEmpty())
        return s_lastRemoval;

    // One transaction, begun first: no other program changes the file between the copy and the
    // changes, a stop half-way leaves all of them for the next open, and a file held elsewhere is
    // neither copied nor opened (the open fails as busy and is tried again).
    QSqlQuery q(handle);
    const bool tables = !plan.tables.isEmpty();
    if (tables)
        q.exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    const auto keysBackOn = [&q, tables] {
        if (tables)
            q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    };
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *notLocked = q.lastError();
        keysBackOn();
        return s_lastRemoval;
    }
    ForeignCodeRemoval r; // what this pass does
    // The file as it was, for whoever needs to see what was in it, once per open. Changed even
    // when it cannot be copied (a full disk): the triggers must not run; their names are in the warning.
    if (s_lastRemoval.copy.isEmpty()) {
        const QString target
            = QDir(getBackupDirectory())
                  .filePath(QStringLiteral("orvanta_before_removing_foreign_code_%1.db")
                                .arg(Clock::now().toString(QStringLiteral("yyyyMMdd_HHmmss"))));
        r.copyError = copyDatabasePages(dbPath(), target);
        if (r.copyError.isEmpty())
            r.copy = target;
    }

    QList<DbSchemaCheck::CodeObject> gone;
    for (const DbSchemaCheck::CodeObject& o : foreign) {
        const bool trigger = o.type == QLatin1String("trigger");
        const QString what = (trigger ? QStringLiteral("触发器 ") : QStringLiteral("视图 ")) + o.name;
        const QString why = dropCodeObject(handle, o);
        if (why.isEmpty()) {
            r.dropped << what;
            gone << o;
        } else {
            r.kept << what + QStringLiteral("（") + why + QStringLiteral("）");
        }
    }
    // Indexes first go, so that no name is taken when the tables' own are made; they come back
    // last, on the tables as the program defines them.
    QSet<QString> notDropped;
    for (const DbSchemaCheck::IndexRepair& ix : plan.indexes) {
        if (ix.dropName.isEmpty())
            continue;
        const QString why = runAlone(handle, QStringLiteral("DROP INDEX ") + quotedName(ix.dropName));
        if (!why.isEmpty()) {
            notDropped << ix.name;
            (ix.createSql.isEmpty() ? r.kept : r.notRebuilt)
                << QStringLiteral("索引 ") + ix.name + QStringLiteral("（") + why + QStringLiteral("）");
        }
    }
    for (const DbSchemaCheck::TableRepair& t : plan.tables) {
        const QString what = QStringLiteral("表 ") + t.table;
        const Rebuilt done = rebuildTable(handle, t);
        if (!done.why.isEmpty()) {
            r.notRebuilt << what + QStringLiteral("（") + done.why + QStringLiteral("）");
            continue;
        }
        (t.missing ? r.made : r.rebuilt) << what;
        if (done.leftOut > 0)
            r.leftOut << QStringLiteral("表 %1 的 %2 行").arg(t.table).arg(done.leftOut);
        for (const QString& c : t.columnsLeft)
            r.columnsLeft << t.table + QLatin1Char('.') + c;
    }
    for (const DbSchemaCheck::IndexRepair& ix : plan.indexes) {
        const QString what = QStringLiteral("索引 ") + ix.name;
        if (notDropped.contains(ix.name))
            continue;
        if (ix.createSql.isEmpty()) {
            r.dropped << what;
            continue;
        }
        const QString why = runAlone(handle, ix.createSql);
        if (!why.isEmpty())
            r.notRebuilt << what + QStringLiteral("（") + why + QStringLiteral("）");
        else
            (ix.dropName.isEmpty() ? r.made : r.remade) << what;
    }
    if (!q.exec(QStringLiteral("COMMIT"))) {
        const QString why = engineText(q.lastError());
        q.exec(QStringLiteral("ROLLBACK"));
        for (const QString& what : std::exchange(r.dropped, {}))
            r.kept << what + QStringLiteral("（") + why + QStringLiteral("）");
        for (QStringList* done : { &r.rebuilt, &r.made, &r.remade }) {
            for (const QString& what : std::exchange(*done, {}))
                r.notRebuilt << what + QStringLiteral("（") + why + QStringLiteral("）");
        }
        r.leftOut.clear();
        r.columnsLeft.clear();
        gone.clear();
    }
    keysBackOn();
    q.finish();

    // Only what the file read back no longer holds counts as done.
    const QList<DbSchemaCheck::CodeObject> left = DbSchemaCheck::foreignCode(handle);
    for (const DbSchemaCheck::CodeObject& o : gone) {
        const bool stays = std::any_of(left.cbegin(), left.cend(), [&o](const DbSchemaCheck::CodeObject& l) {
            return l.type == o.type
                && (l.name.compare(o.name, Qt::CaseInsensitive) == 0
                    || (!o.createdName.isEmpty() && l.name.compare(o.createdName, Qt::CaseInsensitive) == 0));
        });
        if (!stays)
            continue;
        const QString what
            = (o.type == QLatin1String("trigger") ? QStringLiteral("触发器 ") : QStringLiteral("视图 "))
            + o.name;
        r.dropped.removeAll(what);
        r.kept << what + QStringLiteral("（删除后仍在文件中）");
    }
    if (!r.rebuilt.isEmpty() || !r.made.isEmpty() || !r.remade.isEmpty()) {
        DbSchemaCheck::SchemaRepair still;
        if (version == kSchemaVersion)
            still = DbSchemaCheck::ownSchemaRepair(handle);
        else
            still.tables = DbSchemaCheck::computedOwnTables(handle);
        for (const DbSchemaCheck::TableRepair& t : still.tables) {
            const QString what = QStringLiteral("表 ") + t.table;
            if (r.rebuilt.removeAll(what) + r.made.removeAll(what) > 0)
                r.notRebuilt << what + QStringLiteral("（重建后仍与程序的定义不同）");
        }
        for (const DbSchemaCheck::IndexRepair& ix : still.indexes) {
            const QString what = QStringLiteral("索引 ") + ix.name;
            if (r.made.removeAll(what) + r.remade.removeAll(what) > 0)
                r.notRebuilt << what + QStringLiteral("（重建后仍与程序的定义不同）");
        }
    }
    QStringList why;
    for (const DbSchemaCheck::TableRepair& t : plan.tables)
        why << t.table + QLatin1Char(':') + t.why.join(QLatin1Char(';'));
    AppLogger::warning(QStringLiteral("数据库含有程序不创建的内容, 已处理"),
        { { QStringLiteral("copy"),
              r.copy.isEmpty() ? (r.copyError.isEmpty() ? s_lastRemoval.copy : r.copyError) : r.copy },
            { QStringLiteral("dropped"), r.dropped.join(QLatin1Char(',')) },
            { QStringLiteral("kept"), r.kept.join(QLatin1Char(',')) },
            { QStringLiteral("rebuilt"), r.rebuilt.join(QLatin1Char(',')) },
            { QStringLiteral("made"), (r.made + r.remade).join(QLatin1Char(',')) },
            { QStringLiteral("left_out"), r.leftOut.join(QLatin1Char(',')) },
            { QStringLiteral("not_rebuilt"), r.notRebuilt.join(QLatin1Char(',')) },
            { QStringLiteral("differences"), why.join(QLatin1Char(' ')) } });

    ForeignCodeRemoval& all = s_lastRemoval;
    if (all.copy.isEmpty()) {
        all.copy = r.copy;
        all.copyError = r.copyError;
    }
    for (auto field : { &ForeignCodeRemoval::dropped, &ForeignCodeRemoval::kept, &ForeignCodeRemoval::rebuilt,
             &ForeignCodeRemoval::notRebuilt, &ForeignCodeRemoval::made, &ForeignCodeRemoval::remade,
             &ForeignCodeRemoval::leftOut, &ForeignCodeRemoval::columnsLeft })
        all.*field << r.*field;
    return all;
}
