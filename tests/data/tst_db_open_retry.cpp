// A start that finds the file locked by another program gives up after its wait, then tries
// again on the loop until the lock is gone, without holding the loop.
#include "db_reports_fixture.h"
#include "file_holder.h"

#include "core/data/db_busy_error.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

class TstDbOpenRetry : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { DBHelper::closeDb(); }
    void heldLockIsWaitedOutOnTheLoop();
};

void TstDbOpenRetry::heldLockIsWaitedOutOnTheLoop()
{
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath("prefs.ini"));
    QDir().mkpath(AppPaths::dataDir());
    // Another program holds the whole file: created, no journal of its own kind, locked.
    FileHolder holder(DBHelper::dbPath());
    QVERIFY(holder.held());

    QString error;
    try {
        DBHelper::init();
    } catch (const DbOpenBusyError& e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.contains(DBHelper::dbPath()), qPrintable(error));
    QVERIFY(!DBHelper::isOpen());

    bool opened = false;
    QObject context;
    DBHelper::retryOpen(&context, 100, [&] { opened = true; });
    // The loop keeps turning between tries: a ticker counts, and nothing opens while the lock is held.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QTest::qWait(600); // some tries
    QTRY_VERIFY2_WITH_TIMEOUT(ticks >= 5, qPrintable(QString::number(ticks)), 20000);
    QVERIFY(!opened);
    QVERIFY(!DBHelper::isOpen());

    holder.let();
    QTRY_VERIFY(opened);
    QVERIFY(DBHelper::isOpen());
    QCOMPARE(DBHelper::scalar("PRAGMA user_version").toInt(), DBHelper::kSchemaVersion);
    QVERIFY(countRows("dishes") > 0); // created and seeded once the lock was gone
}

QTEST_GUILESS_MAIN(TstDbOpenRetry)
#include "tst_db_open_retry.moc"
