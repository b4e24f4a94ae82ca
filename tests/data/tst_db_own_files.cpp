// What every step that copies, moves or removes a database file shares: the size a room text
// says, the room an import needs, and the file a manager chose to restore, which keeps its
// name and its sides.
#include "core/data/db_own_files_p.h"
#include "core/platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TstDbOwnFiles : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { AppPaths::reset(); }
    void sizeText_data();
    void sizeText();
    void importRoomIsThreeTimesTheFileWithItsLog();
    void chosenFileKeepsItsNameAndSides();
};

void TstDbOwnFiles::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0.0 KB";
    QTest::newRow("72 KB free: no 0.0 MB") << qint64(72 * 1024) << "72.0 KB";
    QTest::newRow("half a KB") << qint64(512) << "0.5 KB";
    QTest::newRow("just below 1 MB, shown as 1024.0 KB otherwise") << qint64(1024 * 1024 - 20) << "1.0 MB";
    QTest::newRow("1023.9 KB") << qint64(1024 * 1024 - 100) << "1023.9 KB";
    QTest::newRow("1 MB") << qint64(1024 * 1024) << "1.0 MB";
    QTest::newRow("1.5 MB") << qint64(1536 * 1024) << "1.5 MB";
    QTest::newRow("5 GB") << qint64(5) * 1024 * 1024 * 1024 << "5120.0 MB";
}

void TstDbOwnFiles::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DbOwnFiles::sizeText(bytes), text);
}

// data/ and backups/ on one disk: the copy set aside, the copy read from and the new file.
void TstDbOwnFiles::importRoomIsThreeTimesTheFileWithItsLog()
{
    QTemporaryDir root;
    AppPaths::setRoot(root.path());
    QVERIFY(QDir().mkpath(AppPaths::dataDir()));
    QVERIFY(QDir().mkpath(AppPaths::backupsDir()));
    const QString live = QDir(AppPaths::dataDir()).filePath("orvanta.db");
    const auto write = [](const QString& path, qint64 size) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(QByteArray(size, 'x')) == size;
    };
    QVERIFY(write(live, 3000));
    QCOMPARE(DbOwnFiles::importRoomOn(AppPaths::dataDir(), live), qint64(9000));
    QVERIFY(write(live + "-wal", 1000));
    QCOMPARE(DbOwnFiles::importRoomOn(AppPaths::dataDir(), live), qint64(12000));
    QCOMPARE(DbOwnFiles::importRoomOn(AppPaths::backupsDir(), live), qint64(12000));
}

// While a file is chosen, no own name of a step stands on it or its sides, and removing under
// those names leaves it.
void TstDbOwnFiles::chosenFileKeepsItsNameAndSides()
{
    QTemporaryDir dir;
    const QString live = dir.filePath("orvanta.db");
    const QString restore = live + DbOwnFiles::kRestoreCopy;
    for (const QString& f : { restore, restore + "-wal" }) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(DbOwnFiles::freeName(restore), restore);
    {
        const DbOwnFiles::ChosenFile chosen(restore);
        QVERIFY(DbOwnFiles::isChosen(dir.path() + "/./orvanta.db.restore-wal"));
        QVERIFY(!DbOwnFiles::isChosen(live));
        QCOMPARE(DbOwnFiles::freeName(restore), restore + "-2");
        QCOMPARE(DbOwnFiles::freeName(live + DbOwnFiles::kImportNew), live + DbOwnFiles::kImportNew);
        DbOwnFiles::removeWithSides(restore);
        QVERIFY(QFile::exists(restore));
        QVERIFY(QFile::exists(restore + "-wal"));
    }
    // A file chosen under the name of the copy's log: the copy takes the other name all the same.
    {
        const DbOwnFiles::ChosenFile chosen(restore + "-wal");
        QCOMPARE(DbOwnFiles::freeName(restore), restore + "-2");
    }
    QCOMPARE(DbOwnFiles::freeName(restore), restore);
    DbOwnFiles::removeWithSides(restore);
    QVERIFY(!QFile::exists(restore));
    QVERIFY(!QFile::exists(restore + "-wal"));
}

QTEST_GUILESS_MAIN(TstDbOwnFiles)
#include "tst_db_own_files.moc"
