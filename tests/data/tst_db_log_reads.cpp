// The operation log's remembered per-action reads answer exactly what the plain query
// answers: on the first read, after new entries, with smaller limits, inside a transaction,
// and after a restore replaced the file.

#include "db_fixture.h"

namespace
{

const QStringList kWords { QStringLiteral("下单"), QStringLiteral("结账"), QStringLiteral("上班"),
    QStringLiteral("退菜"), QStringLiteral("外部订单") };

RecordList plain(const QString& action, int limit)
{
    return DBHelper::query(
        QStringLiteral("SELECT * FROM operation_logs WHERE action = ? ORDER BY id DESC LIMIT ?"),
        { action, limit });
}

// `n` entries cycling through the words, one 上班 in every 50.
void addEntries(int n, int seed)
{
    for (int i = 0; i < n; ++i) {
        const int k = seed + i;
        const QString word = k % 50 == 0 ? QStringLiteral("上班") : kWords.at(k % 2);
        DBHelper::addLog(k % 7, QStringLiteral("员工%1").arg(k % 7), word, QStringLiteral("d%1").arg(k));
    }
}

void expectSame(int limit)
{
    for (const QString& word : kWords)
        QCOMPARE(DBHelper::getLogs(word, limit), plain(word, limit));
}

} // namespace

class TstDbLogReads : public QObject
{
    Q_OBJECT
private slots:
    void init() { f.fresh(); }
    void cleanup() { f.done(); }
    void sameAsPlain_data();
    void sameAsPlain();
    void afterRestore();

private:
    DbFixture f;
};

void TstDbLogReads::sameAsPlain_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("limit");
    QTest::newRow("empty log, then entries") << 0 << 30 << 200;
    QTest::newRow("more than 200 of a word, then more") << 700 << 450 << 200;
    QTest::newRow("a few new") << 300 << 3 << 200;
    QTest::newRow("smaller limit") << 300 << 20 << 7;
}

void TstDbLogReads::sameAsPlain()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, limit);
    addEntries(before, 0);
    expectSame(limit); // first reads
    expectSame(limit); // remembered, nothing new
    addEntries(after, before);
    expectSame(limit); // remembered, then the new entries
    expectSame(200);
    {
        // Written and read inside a transaction that is then rolled back.
        DBHelper::Transaction tx;
        addEntries(5, 10'000);
        expectSame(limit);
    }
    addEntries(2, 20'000);
    expectSame(limit);
}

void TstDbLogReads::afterRestore()
{
    addEntries(120, 0);
    const QString backup = DBHelper::backupDatabase();
    addEntries(80, 500); // only in the live file
    expectSame(200);
    QVERIFY(DBHelper::restoreDatabase(backup));
    QCOMPARE(
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM operation_logs")).toLongLong(), qint64(120));
    expectSame(200);
    addEntries(10, 900);
    expectSame(200);
    // After a reset the log is empty and so is every word's read.
    DBHelper::resetDatabase();
    DBHelper::init();
    for (const QString& word : kWords)
        QVERIFY(DBHelper::getLogs(word, 200).isEmpty());
}

QTEST_MAIN(TstDbLogReads)
#include "tst_db_log_reads.moc"
