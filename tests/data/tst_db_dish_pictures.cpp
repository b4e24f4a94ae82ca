// Replacing or deleting a dish's picture removes the old file once no dish names it.
#include "db_reports_fixture.h"

#include "core/menu/dish_images.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Changes one dish through DBHelper and then looks on disk for the picture file it named at first.
// Each data row gives the change to make, whether a second dish shares the picture, and whether
// the file must survive. The test creates the files before the dishes, so a file missing at the
// end was removed by the change.
class TstDbDishPictures : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_station.open(); }
    void cleanup() { m_station.close(); }
    void oldPictureGoesWhenNoDishNamesIt_data();
    void oldPictureGoesWhenNoDishNamesIt();

private:
    StationFolder m_station;
};

void TstDbDishPictures::oldPictureGoesWhenNoDishNamesIt_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("shared"); // a second dish names the same picture
    // Speaks of the file the dish named at first; in the "outside" row that is the one beyond the
    // pictures folder.
    QTest::addColumn<bool>("kept");
    QTest::newRow("replaced") << "replace" << false << false;
    QTest::newRow("cleared") << "clear" << false << false;
    QTest::newRow("dish deleted") << "delete" << false << false;
    QTest::newRow("replaced, still named by another dish") << "replace" << true << true;
    QTest::newRow("dish deleted, still named by another dish") << "delete" << true << true;
    QTest::newRow("other fields changed") << "rename" << false << true;
    QTest::newRow("same picture written again") << "same" << false << true;
    QTest::newRow("a path outside the folder replaced") << "outside" << false << true;
}

void TstDbDishPictures::oldPictureGoesWhenNoDishNamesIt()
{
    QFETCH(QString, change);
    QFETCH(bool, shared);
    QFETCH(bool, kept);
    const QDir folder(AppPaths::ensureDir(DishImages::folder()));
    const QString oldName = QStringLiteral("dish_1_100.png");
    for (const QString& n : { oldName, QStringLiteral("dish_1_200.png") }) {
        QFile f(folder.filePath(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("picture");
    }
    // A path elsewhere is the user's own file.
    const QString outside = m_station.dir->filePath("mine.png");
    QFile(outside).open(QIODevice::WriteOnly);
    // A picture in the folder is stored as a bare file name, one elsewhere as its full path.
    const qint64 dish = DBHelper::addDish({ { "name", "图片菜" }, { "price", 10.0 },
        { "image_path", change == "outside" ? outside : oldName } });
    if (shared)
        DBHelper::addDish({ { "name", "同图菜" }, { "price", 12.0 }, { "image_path", oldName } });

    // Both rows write the same new name and differ only in the path the dish starts with.
    if (change == "replace" || change == "outside")
        QCOMPARE(DBHelper::updateDish(dish, { { "image_path", "dish_1_200.png" } }), 1LL);
    else if (change == "clear")
        QCOMPARE(DBHelper::updateDish(dish, { { "image_path", "" } }), 1LL);
    else if (change == "delete")
        QCOMPARE(DBHelper::delDish(dish), 1LL);
    else if (change == "rename")
        QCOMPARE(DBHelper::updateDish(dish, { { "name", "新名字" } }), 1LL);
    else if (change == "same")
        QCOMPARE(DBHelper::updateDish(dish, { { "image_path", oldName } }), 1LL);

    // For "replace" with a second dish, dish_1_100.png is still named once, so it exists and kept
    // is true; without that dish it is gone and kept is false.
    QCOMPARE(QFile::exists(change == "outside" ? outside : folder.filePath(oldName)), kept);
    QVERIFY(QFile::exists(folder.filePath("dish_1_200.png"))); // another picture is never touched
}

QTEST_GUILESS_MAIN(TstDbDishPictures)
#include "tst_db_dish_pictures.moc"
