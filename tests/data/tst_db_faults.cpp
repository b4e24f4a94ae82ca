// The database file in trouble: opened read-only, damaged pages, nested transactions that
// fail inside an outer one; and values stored and read back exactly as Qt's SQLite driver does,
// which files written before rely on.

#include "db_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

// Drives DBHelper's shared connection through failures and compares its value handling with Qt's
// own. Tests that need another open mode or edit the file's bytes close the connection first,
// since both matter only to a later open. Failed reads and writes are expected as exceptions,
// while the quick check reports later through a callback, with empty text for a sound file.
class TstDbFaults : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_db.fresh(); }
    void cleanup()
    {
        // A failed check leaves its test early, so the switch is put back here; otherwise the next
        // test would open its file read-only.
        DBHelper::setOpenReadOnlyForTest(false);
        DBHelper::closeDb();
        Clock::reset();
    }

    void readOnlyOpenReopensForAWrite()
    {
        DBHelper::closeDb();
        DBHelper::setOpenReadOnlyForTest(true);
        DBHelper::init();
        QVERIFY(DBHelper::openedReadOnly());
        // Still read-only: the write fails with a clear message and leaves nothing.
        try {
            DBHelper::createCallRecord({ { QStringLiteral("table_name"), QStringLiteral("x") } });
            QFAIL("a read-only file took a write");
        } catch (const std::exception& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("只读")), e.what());
        }
        // The folder became writable: the next write reopens the file and succeeds, in a
        // transaction as well as alone.
        DBHelper::setOpenReadOnlyForTest(false);
        // No close or init comes before this call: the connection is still the read-only one, and
        // the write itself has to get it replaced.
        DBHelper::createCallRecord({ { QStringLiteral("table_name"), QStringLiteral("y") } });
        QVERIFY(!DBHelper::openedReadOnly());
        // The second pass opens read-only again, so that this time the start of a transaction is
        // the first thing to meet that connection.
        DBHelper::closeDb();
        DBHelper::setOpenReadOnlyForTest(true);
        DBHelper::init();
        DBHelper::setOpenReadOnlyForTest(false);
        {
            DBHelper::Transaction tx;
            DBHelper::createCallRecord({ { QStringLiteral("table_name"), QStringLiteral("z") } });
            tx.commit();
        }
        // The missing x shows that the refused write left no row; y was written alone and z inside
        // the transaction.
        QCOMPARE(
            DBHelper::scalar(QStringLiteral("SELECT group_concat(table_name) FROM call_records")).toString(),
            QStringLiteral("y,z"));
    }

    void innerTransactionTakesBackItsOwnWrites()
    {
        DBHelper::Transaction outer;
        DBHelper::createCallRecord({ { QStringLiteral("table_name"), QStringLiteral("kept") } });
        {
            DBHelper::Transaction inner;
            DBHelper::createCallRecord({ { QStringLiteral("table_name"), QStringLiteral("dropped") } });
        } // no commit: only this part goes
        outer.commit();
        // Had the inner part stayed, this would read "kept,dropped"; had its rollback taken the
        // outer write too, there would be no names at all.
        QCOMPARE(
            DBHelper::scalar(QStringLiteral("SELECT group_concat(table_name) FROM call_records")).toString(),
            QStringLiteral("kept"));
    }

    void damagedPagesAreFound()
    {
        // The 200-character names make the table large: 3000 rows hold at least 600,000 bytes,
        // over 140 pages if a page is 4096 bytes, so a middle leaf has many sound ones before it.
        for (int i = 0; i < 3000; ++i)
            DBHelper::exec(QStringLiteral("INSERT INTO orders (order_no, table_id, order_status, table_name) "
                                          "VALUES (?, 1, '进行中', ?)"),
                { QStringLiteral("OV%1").arg(i), QString(200, QLatin1Char('r')) });
        // A leaf page in the middle of the orders table: the first rows read well, then the
        // damage is met while stepping through the result.
        RecordList leaves;
        try {
            leaves = DBHelper::query(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'orders' "
                                                    "AND pagetype = 'leaf' ORDER BY path"));
        } catch (const std::exception&) {
            QSKIP("SQLite without the dbstat table");
        }
        QVERIFY(leaves.size() > 10);
        const qint64 page = leaves[leaves.size() / 2].value(QStringLiteral("pageno")).toLongLong();
        const qint64 pageSize = DBHelper::scalar(QStringLiteral("PRAGMA page_size")).toLongLong();
        // Moves the logged pages into the main file and empties the log. A newer copy of the page
        // left in the log would be read in place of the damaged one.
        DBHelper::exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // Closing also drops the pages this connection had cached, which could otherwise answer
        // the read below without touching the file.
        DBHelper::closeDb();
        {
            QFile file(DBHelper::dbPath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Page numbers start at 1: with 4096-byte pages, page 3 begins at byte 8192.
            QVERIFY(file.seek((page - 1) * pageSize));
            // The page's first byte tells SQLite its b-tree type, and 0xEE is not a valid one, so
            // the page is reported as corrupt instead of yielding odd rows.
            file.write(QByteArray(pageSize, '\xee'));
        }
        // A read that meets the damage fails; it is never an empty list.
        bool failed = false;
        try {
            // Selecting every column forces a walk through the table's own leaves; a mere count
            // could be answered from an index and miss the damage.
            DBHelper::query(QStringLiteral("SELECT * FROM orders ORDER BY id"));
        } catch (const std::exception&) {
            failed = true;
        }
        QVERIFY(failed);
        // The check off the start path finds it too.
        QString problem = QStringLiteral("not run");
        // The callback writes to a local by reference, so the test has to stay in this function
        // until it has run; the wait below keeps the event loop going meanwhile.
        DBHelper::startQuickCheck(QCoreApplication::instance(), [&](const QString& p) { problem = p; });
        QTRY_VERIFY_WITH_TIMEOUT(problem != QStringLiteral("not run"), 10000);
        QVERIFY(!problem.isEmpty());
    }

    void soundFilePassesTheCheck()
    {
        // Empty text means a sound file, so the starting text must be something else to tell a
        // pass from a check that has not reported.
        QString problem = QStringLiteral("not run");
        DBHelper::startQuickCheck(QCoreApplication::instance(), [&](const QString& p) { problem = p; });
        QTRY_VERIFY_WITH_TIMEOUT(problem != QStringLiteral("not run"), 10000);
        QCOMPARE(problem, QString());
    }

    void valuesStoreAndReadAsQtsDriver_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("no value") << QVariant();
        QTest::newRow("null text") << QVariant(QString());
        QTest::newRow("empty text") << QVariant(QStringLiteral(""));
        QTest::newRow("text") << QVariant(QStringLiteral("宫保鸡丁 \"辣\""));
        QTest::newRow("int") << QVariant(7);
        QTest::newRow("flag") << QVariant(true);
        QTest::newRow("int64") << QVariant(qint64(1) << 40);
        // Above the signed 32-bit limit of 2147483647: bound as a plain int it would turn
        // negative.
        QTest::newRow("uint") << QVariant(4000000000U);
        QTest::newRow("uint64") << QVariant(quint64(5));
        QTest::newRow("double") << QVariant(38.5);
        QTest::newRow("float") << QVariant(1.25f);
        // The length is given because the bytes include a zero, where a plain C string would end
        // after the first letter.
        QTest::newRow("bytes") << QVariant(QByteArray("a\0b", 3));
        QTest::newRow("null bytes") << QVariant(QByteArray());
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
        QTest::newRow("invalid date-time") << QVariant(QDateTime());
        QTest::newRow("date") << QVariant(QDate(2026, 12, 14));
        QTest::newRow("time") << QVariant(QTime(9, 5, 7, 8));
        QTest::newRow("char") << QVariant(QChar(u'桌'));
    }

    void valuesStoreAndReadAsQtsDriver()
    {
        QFETCH(QVariant, value);
        // No declared type: the stored type is what the binding gave.
        DBHelper::exec(QStringLiteral("CREATE TABLE IF NOT EXISTS bound (v)"));
        DBHelper::exec(QStringLiteral("DELETE FROM bound"));
        DBHelper::exec(QStringLiteral("INSERT INTO bound (rowid, v) VALUES (1, ?)"), { value });
        {
            QSqlQuery q(DBHelper::db());
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO bound (rowid, v) VALUES (2, ?)")));
            q.bindValue(0, value);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        const QString stored
            = QStringLiteral("SELECT typeof(v) || ':' || quote(v) FROM bound WHERE rowid = ?");
        // Compares storage class and literal together: 7 gives "integer:7", while the text 7 would
        // give "text:'7'".
        QCOMPARE(DBHelper::scalar(stored, { 1 }).toString(), DBHelper::scalar(stored, { 2 }).toString());

        // Both reads take row 1, so a difference here comes from reading and not from how the two
        // rows were written.
        const QVariant mine = DBHelper::queryOne(QStringLiteral("SELECT v FROM bound WHERE rowid = 1"))
                                  .value(QStringLiteral("v"));
        QSqlQuery q(DBHelper::db());
        QVERIFY(q.exec(QStringLiteral("SELECT v FROM bound WHERE rowid = 1")) && q.next());
        const QVariant qts = q.value(0);
        q.finish();
        // Type and null state are checked apart from the value, because QVariant equality converts
        // between number types: an int 7 equals a 64-bit 7.
        QCOMPARE(mine.typeId(), qts.typeId());
        QCOMPARE(mine.isNull(), qts.isNull());
        QCOMPARE(mine, qts);
    }

private:
    DbFixture m_db;
};

QTEST_GUILESS_MAIN(TstDbFaults)
#include "tst_db_faults.moc"
