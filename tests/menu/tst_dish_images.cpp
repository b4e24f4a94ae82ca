// Dish picture files: names, the two lookup rules, copying, and the number readers the
// menu uses for dish records.

#include "core/menu/dish_images.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The temporary folder belongs to the test object, so files written by one test are still there
// for the next ones.
class TstDishImages : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Runs before every test and data row, keeping the picture folder inside the temporary
    // directory and away from the user's real documents.
    void init() { AppPaths::setDocumentsDir(m_dir.filePath(QStringLiteral("docs"))); }
    // Runs even after a failed check, so a time pinned by one test can't leak into the next.
    void cleanup() { Clock::reset(); }

    void extension_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("ext");
        QTest::newRow("upper case kept") << "/home/a/photo.PNG"
                                         << ".PNG";
        QTest::newRow("last dot") << "/x/a.b.jpeg"
                                  << ".jpeg";
        QTest::newRow("no dot") << "/x/photo"
                                << ".jpg";
        // Taking everything after the last dot would give ".pics/photo" here; a dot before the
        // last slash must not count.
        QTest::newRow("dot in folder only") << "/x/my.pics/photo"
                                            << ".jpg";
        QTest::newRow("trailing dot") << "/x/photo."
                                      << ".jpg";
        QTest::newRow("not ascii") << "/x/photo.图片"
                                   << ".jpg";
        // The C++ escapes stand for /x/a.b\..\c, where the last dot is followed by "\c". A
        // backslash must not end up in a file name, so the default is used.
        QTest::newRow("separator-like") << "/x/a.b\\..\\c"
                                        << ".jpg";
    }
    void extension()
    {
        QFETCH(QString, source);
        QFETCH(QString, ext);
        QCOMPARE(DishImages::extension(source), ext);
        const QString name = DishImages::fileName(12, source, 1718000000000);
        QCOMPARE(name, QStringLiteral("dish_12_1718000000000") + ext);
        // A generated name has no folder part, so taking its base name must change nothing.
        QCOMPARE(DishImages::baseName(name), name);
    }

    void resolving_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("thumbnail"); // "@" = inside the folder
        QTest::addColumn<QString>("tile"); // "@" = inside the folder, only when it exists
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("bare present") << "dish_1_1.jpg"
                                      << "@dish_1_1.jpg"
                                      << "@dish_1_1.jpg";
        // The two rules part here: the thumbnail rule returns the path without checking that the
        // file exists, the tile rule returns nothing.
        QTest::newRow("bare missing") << "gone.jpg"
                                      << "@gone.jpg"
                                      << "";
        QTest::newRow("absolute missing") << "/nowhere/a.jpg"
                                          << "/nowhere/a.jpg"
                                          << "/nowhere/a.jpg";
        QTest::newRow("C drive") << "C:/pics/a.jpg"
                                 << "C:/pics/a.jpg"
                                 << "C:/pics/a.jpg";
        // The tile rule gives nothing for this form, although it passes the C: path above and the
        // backslash form below unchanged.
        QTest::newRow("D drive forward") << "D:/pics/a.jpg"
                                         << "D:/pics/a.jpg"
                                         << "";
        QTest::newRow("backslash") << "D:\\pics\\a.jpg"
                                   << "D:\\pics\\a.jpg"
                                   << "D:\\pics\\a.jpg";
        // The folder part is dropped, so the stored name can't lead out of the picture folder and
        // finds the dish_1_1.jpg inside it.
        QTest::newRow("climbing name") << "../dish_1_1.jpg"
                                       << "@dish_1_1.jpg"
                                       << "@dish_1_1.jpg";
    }
    void resolving()
    {
        QFETCH(QString, stored);
        QFETCH(QString, thumbnail);
        QFETCH(QString, tile);
        // QFile creates a missing file but not a missing folder, so the folder has to be made
        // first.
        QVERIFY(QDir().mkpath(DishImages::folder()));
        // The only picture the rows can find; an empty file is enough, since only its existence
        // matters.
        QFile f(DishImages::folder() + QStringLiteral("/dish_1_1.jpg"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The folder is known only at run time, so the rows write "@" for it: "@gone.jpg" becomes
        // the folder, a slash and "gone.jpg".
        auto expand = [](QString s) {
            return s.startsWith('@') ? DishImages::folder() + QLatin1Char('/') + s.mid(1) : s;
        };
        QCOMPARE(DishImages::resolveForThumbnail(stored), expand(thumbnail));
        QCOMPARE(DishImages::resolveForTile(stored), expand(tile));
    }

    void saveCopiesUnderFreshNames()
    {
        const QString source = m_dir.filePath(QStringLiteral("photo.PNG"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("picture bytes");
        f.close();
        // The time is part of the stored name, so it is pinned to make the expected name exact.
        Clock::setNow(QDateTime::fromMSecsSinceEpoch(1718000000000));
        const DishImages::Saved first = DishImages::save(12, source);
        QCOMPARE(first.name, QStringLiteral("dish_12_1718000000000.PNG"));
        QVERIFY(first.error.isEmpty());
        // Half a second later, the same dish and source must get a new name, 1718000000500 in
        // place of 1718000000000, and so not overwrite the first copy.
        Clock::setNow(QDateTime::fromMSecsSinceEpoch(1718000000500));
        const DishImages::Saved second = DishImages::save(12, source);
        QCOMPARE(second.name, QStringLiteral("dish_12_1718000000500.PNG"));
        QDir folder(DishImages::folder());
        // The pattern leaves out dish_1_1.jpg, which the resolving test may have left in the same
        // folder.
        QCOMPARE(folder.entryList({ QStringLiteral("dish_12_*") }, QDir::Files).size(), 2); // the first stays
        QFile copy(folder.filePath(first.name));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("picture bytes"));
    }

    // A failed save is reported through the result: the name stays empty and the error carries
    // text, so callers have to look before storing the name.
    void saveOfMissingSourceStoresNothing()
    {
        const DishImages::Saved s = DishImages::save(3, m_dir.filePath(QStringLiteral("absent.jpg")));
        QVERIFY(s.name.isEmpty());
        QVERIFY(!s.error.isEmpty());
    }

    void integers_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("isInteger");
        QTest::addColumn<qint64>("integer");
        QTest::addColumn<QString>("text");
        QTest::newRow("int") << QVariant(28) << true << qint64(28) << "28";
        // The type still shows in the text: 28.0 counts as the integer 28 but is written "28.0",
        // while the int 28 is written "28".
        QTest::newRow("decimal whole") << QVariant(28.0) << true << qint64(28) << "28.0";
        QTest::newRow("decimal") << QVariant(28.5) << false << qint64(0) << "28.5";
        // QVariant would convert true to 1, and the text "1" below as well; both readers must look
        // at the stored type and refuse them.
        QTest::newRow("bool") << QVariant(true) << false << qint64(0) << "";
        QTest::newRow("text") << QVariant(QStringLiteral("1")) << false << qint64(0) << "";
        QTest::newRow("null") << QVariant() << false << qint64(0) << "";
    }
    void integers()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, isInteger);
        QFETCH(qint64, integer);
        QFETCH(QString, text);
        const auto v = integerValue(value);
        QCOMPARE(v.has_value(), isInteger);
        // Reading an empty optional is undefined, so the value is compared only when there is one;
        // the 0 in the other rows is just a filler.
        if (isInteger)
            QCOMPARE(*v, integer);
        QCOMPARE(numberText(value), text);
    }
};

QTEST_MAIN(TstDishImages)
#include "tst_dish_images.moc"
