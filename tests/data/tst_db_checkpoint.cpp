#include "db_fixture.h"

#include "../client/task_runner.h"
#include "core/data/db_checkpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QtTest>

namespace
{
// About 100 KB in one commit: 25 pages and more of the log.
void writeBatch(int batch)
{
    DBHelper::Transaction tx;
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                       " INSERT INTO operation_logs (employee_id, employee_name, action, detail, created_at)"
                       " SELECT 1, '管理员', ?, hex(randomblob(500)), '2026-12-14T18:30:05.123' FROM n"),
        { QStringLiteral("检查点%1").arg(batch) });
    tx.commit();
}

// Enough commits to take the log past the checkpoint threshold twice.
constexpr int kBatches = 90;

void writeBatches()
{
    for (int b = 0; b < kBatches; ++b)
        writeBatch(b);
}

qint64 batchRows(const QString& path = {})
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM operation_logs WHERE action LIKE '检查点%'");
    if (path.isEmpty())
        return DBHelper::scalar(sql).toLongLong();
    const QString name = QStringLiteral("tst_checkpoint_side");
    qint64 rows = -1;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(path);
        h.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (h.open()) {
            QSqlQuery q(h);
            if (q.exec(QStringLiteral("PRAGMA quick_check")) && q.next()
                && q.value(0).toString() == QLatin1String("ok")) {
                q.finish();
                if (q.exec(sql) && q.next())
                    rows = q.value(0).toLongLong();
            }
            q.finish();
            h.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

qint64 logBytes()
{
    return QFileInfo(DBHelper::dbPath() + QStringLiteral("-wal")).size();
}
} // namespace

class TstDbCheckpoint : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        DbCheckpointer::setIdleMsForTest(100);
        m_db.fresh();
    }
    void cleanup()
    {
        m_db.done();
        DbCheckpointer::setIdleMsForTest(DbCheckpointer::kIdleMs);
    }

    // The station's commits leave the copying to the worker: the main file alone holds them
    // once it has run, and a quiet station's log is truncated.
    void logIsCopiedIntoTheFileAndTruncatedWhenQuiet()
    {
        QVERIFY(DbCheckpointer::isRunning());
        const quint64 before = DbCheckpointer::checkpointsRun();
        writeBatches();
        QTRY_VERIFY_WITH_TIMEOUT(DbCheckpointer::checkpointsRun() >= before + 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(logBytes(), 0LL, 10000);
        // The main file without its log holds every commit.
        const QString mainOnly = QFileInfo(DBHelper::dbPath()).dir().filePath(QStringLiteral("main-only.db"));
        QVERIFY(QFile::copy(DBHelper::dbPath(), mainOnly));
        QCOMPARE(batchRows(mainOnly), qint64(kBatches) * 100);
        QCOMPARE(batchRows(), qint64(kBatches) * 100);
    }

    // The log is reused after each copy instead of growing with every commit: whenever a commit
    // wakes the worker, the commits after it wait until its copy has run (so the figure does not
    // depend on how soon a busy machine runs the worker; bench_db_open prints the log's size
    // when nothing waits). No quiet truncation meanwhile: the log is started over, not cut.
    void logStaysBoundedWhileWriting()
    {
        DbCheckpointer::setIdleMsForTest(10 * 60 * 1000);
        const qint64 pageBytes = DBHelper::scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
        qint64 largest = 0;
        quint64 copies = 0;
        for (int round = 0; round < 4; ++round)
            for (int b = 0; b < kBatches; ++b) {
                const quint64 asked = DbCheckpointer::copiesAsked();
                const quint64 run = DbCheckpointer::checkpointsRun();
                writeBatch(b);
                largest = std::max(largest, logBytes());
                if (DbCheckpointer::copiesAsked() == asked)
                    continue;
                QTRY_VERIFY_WITH_TIMEOUT(DbCheckpointer::checkpointsRun() > run, 20000);
                ++copies;
            }
        // Four rounds wrote about 40 MB of log; without the copies the log would hold it all. With
        // them it holds what woke the worker and one commit more.
        QVERIFY2(copies >= 4, qPrintable(QString::number(copies)));
        QVERIFY2(largest < 2 * DbCheckpointer::kPages * pageBytes, qPrintable(QString::number(largest)));
        QCOMPARE(batchRows(), qint64(kBatches) * 100 * 4);
    }

    // Backup, restore, reset and a reopen while the worker copies: each ends with a sound file,
    // the rows it should hold, and a worker for the file that is open then.
    void fileToolsWhileTheWorkerCopies_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<qint64>("rowsAfter");
        QTest::newRow("backup") << "backup" << qint64(kBatches) * 200;
        QTest::newRow("restore") << "restore" << qint64(kBatches) * 100;
        QTest::newRow("reset") << "reset" << qint64(0);
        QTest::newRow("reopen") << "reopen" << qint64(kBatches) * 200;
    }
    void fileToolsWhileTheWorkerCopies()
    {
        QFETCH(QString, tool);
        QFETCH(qint64, rowsAfter);
        writeBatches();
        const QString backup = DBHelper::backupDatabase();
        QCOMPARE(batchRows(backup), qint64(kBatches) * 100);
        // More commits: the worker is asked to copy them while the tool runs.
        writeBatches();
        if (tool == QLatin1String("backup")) {
            const QString second = run(DBHelper::backupLater());
            QCOMPARE(batchRows(second), rowsAfter);
        } else if (tool == QLatin1String("restore")) {
            QVERIFY(DBHelper::restoreDatabase(backup));
        } else if (tool == QLatin1String("reset")) {
            DBHelper::resetDatabase();
        } else {
            DBHelper::closeDb();
            QVERIFY(!DbCheckpointer::isRunning());
            DBHelper::init();
        }
        QVERIFY(DbCheckpointer::isRunning());
        QCOMPARE(batchRows(), rowsAfter);
        // The new file's commits are copied and its log truncated in turn.
        writeBatches();
        QTRY_COMPARE_WITH_TIMEOUT(logBytes(), 0LL, 10000);
        QCOMPARE(batchRows(), rowsAfter + qint64(kBatches) * 100);
        DBHelper::closeDb();
        QCOMPARE(batchRows(DBHelper::dbPath()), rowsAfter + qint64(kBatches) * 100);
    }

private:
    DbFixture m_db;
};

QTEST_GUILESS_MAIN(TstDbCheckpoint)
#include "tst_db_checkpoint.moc"
