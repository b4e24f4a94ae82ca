// The menu screen's batch import offscreen: the import dialog, the template download, the
// chosen file going in with its result dialog and the reload after 确定, a bad file in red.

#include "xlsx_fixtures.h"

#include "../checkout/dialog_driver.h"
#include "../shell/shell_fixture.h"
#include "app/menu/dish_import_dialogs.h"
#include "app/menu/menu_page.h"

#include <QLabel>

using namespace shellfx;
using namespace xlsxfx;

namespace
{

// Shows the app with the menu page on top and gives the tests its notices. The constructor returns
// after the first load, so loadsStarted() can serve as the starting count.
struct Screen {
    std::unique_ptr<MyApp> app;
    MenuPage* page = nullptr;
    Screen()
    {
        app = std::make_unique<MyApp>(new MenuPage);
        app->resize(1000, 760);
        app->show();
        page = qobject_cast<MenuPage*>(app->navigator()->top());
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        settle();
    }
    // Returns at once when no load is running. After an action, wait for a sign that its reload
    // has begun before calling this.
    void settle() { QTRY_VERIFY(!page->isLoading()); }
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    QList<NoticeKind> kinds() const
    {
        QList<NoticeKind> out;
        for (const auto& r : app->notices()->records())
            out << r.kind;
        return out;
    }
    // 批量导入, then one of the dialog's two buttons.
    void openAndPress(const QString& button)
    {
        auto* open = page->findChild<QAbstractButton*>("menu_import");
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        QTRY_VERIFY(shownDialog("import_dialog"));
        auto* b = inDialog<QAbstractButton>("import_dialog", button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        QTRY_VERIFY(!shownDialog("import_dialog"));
    }
};

} // namespace

class TstMenuImport : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this after each test, failed ones included. The chooser is static and would
    // keep a path into a folder that is gone; an empty path stands for a cancelled choice.
    void cleanup()
    {
        DishImportDialogs::setChooser([](QWidget*) { return QString(); });
    }
    void downloadsTheTemplate();
    void importShowsTheResultAndReloads();
    void cleanImportShowsTheCheck();
    void badFileInRed();
    void cancelledChooserDoesNothing();
};

void TstMenuImport::downloadsTheTemplate()
{
    Station st;
    Screen s;
    s.openAndPress("import_download");
    const QString path = AppPaths::documentsDir() + "/orvanta_dish_template.xlsx";
    // The whole list is compared, so a second notice would fail the test too.
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("模板已下载: ") + path });
    QCOMPARE(s.kinds().first(), NoticeKind::Success);
    QVERIFY(QFile::exists(path));
}

void TstMenuImport::importShowsTheResultAndReloads()
{
    Station st;
    // Dishes that have specs are left in place, as the foreign key would refuse to delete them.
    DBHelper::exec("DELETE FROM dishes WHERE id NOT IN (SELECT dish_id FROM dish_specs)");
    const QString file = st.dir.filePath("menu.xlsx");
    // The header is row 1, so the bad price lies in row 3 and the empty name in row 4: 1 dish
    // added, 2 failed.
    QVERIFY(
        writeRows(file, { { "椰汁", "8", "新饮品" }, { "鱼香肉丝", "abc", "热菜" }, { "", "5", "热菜" } }));
    DishImportDialogs::setChooser([file](QWidget*) { return file; });
    Screen s;
    QVERIFY(!s.page->categories().contains(QStringLiteral("新饮品")));
    // Taken after the first load, so a higher number later means a reload caused by the import.
    const int loads = s.page->loadsStarted();
    s.openAndPress("import_choose");
    QTRY_VERIFY(shownDialog("import_result"));
    // The progress dialog must be gone by the time the result shows.
    QVERIFY(!shownDialog("import_progress"));
    QCOMPARE(inDialog<QLabel>("import_result", "import_result_success")->text(),
        QStringLiteral("成功导入 1 道菜品"));
    QCOMPARE(inDialog<QLabel>("import_result", "import_result_fail")->text(), QStringLiteral("失败 2 道"));
    QCOMPARE(inDialog<QLabel>("import_result", "import_result_errors")->text(),
        QStringLiteral("第3行\"鱼香肉丝\"：价格\"abc\"不是有效数字\n第4行：名称为空，跳过"));
    // The error lines repeat text from the workbook. As rich text, a dish name containing tags
    // would be drawn as markup.
    QCOMPARE(inDialog<QLabel>("import_result", "import_result_errors")->textFormat(), Qt::PlainText);
    QVERIFY(inDialog<QLabel>("import_result", "import_result_icon")->property("warning").toBool());
    QCOMPARE(s.page->loadsStarted(), loads); // nothing reloads before 确定
    QTest::mouseClick(inDialog<QAbstractButton>("import_result", "import_result_ok"), Qt::LeftButton);
    QTRY_VERIFY(!shownDialog("import_result"));
    s.settle();
    // The count shows that a load began, and the new category tab shows that it brought the
    // imported dish.
    QVERIFY(s.page->loadsStarted() > loads);
    QVERIFY(s.page->categories().contains(QStringLiteral("新饮品")));
}

// Without a failed row the dialog has no failure label and no warning icon, even though errors
// holds a message.
void TstMenuImport::cleanImportShowsTheCheck()
{
    Station st;
    const QString file = st.dir.filePath("header.xlsx");
    QVERIFY(writeRows(file, {}));
    DishImportDialogs::setChooser([file](QWidget*) { return file; });
    Screen s;
    const int loads = s.page->loadsStarted();
    s.openAndPress("import_choose");
    QTRY_VERIFY(shownDialog("import_result"));
    QCOMPARE(inDialog<QLabel>("import_result", "import_result_success")->text(),
        QStringLiteral("成功导入 0 道菜品"));
    QVERIFY(!inDialog<QLabel>("import_result", "import_result_fail"));
    QCOMPARE(inDialog<QLabel>("import_result", "import_result_errors")->text(),
        QStringLiteral("Excel中没有数据行"));
    QVERIFY(!inDialog<QLabel>("import_result", "import_result_icon")->property("warning").toBool());
    QTest::mouseClick(inDialog<QAbstractButton>("import_result", "import_result_ok"), Qt::LeftButton);
    QTRY_VERIFY(!shownDialog("import_result"));
    // That nothing happens cannot be waited for with QTRY, so a wrongly started reload gets 20 ms
    // to appear.
    QTest::qWait(20);
    QCOMPARE(s.page->loadsStarted(), loads); // nothing added: no reload
}

// An exception from the import ends in an error notice and opens no result dialog.
void TstMenuImport::badFileInRed()
{
    Station st;
    const qint64 before = DBHelper::scalar("SELECT COUNT(*) FROM dishes").toLongLong();
    const QString file = st.dir.filePath("old.xls");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(600, '\0'));
    f.close();
    DishImportDialogs::setChooser([file](QWidget*) { return file; });
    Screen s;
    s.openAndPress("import_choose");
    // The text after the prefix is the message thrown by the import.
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("导入失败: 不是有效的XLSX文件") });
    QCOMPARE(s.kinds().first(), NoticeKind::Error);
    QVERIFY(!shownDialog("import_progress"));
    QVERIFY(!shownDialog("import_result"));
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dishes").toLongLong(), before);
}

void TstMenuImport::cancelledChooserDoesNothing()
{
    Station st;
    Screen s;
    s.openAndPress("import_choose");
    // Gives an import that was started by mistake time to open one of its dialogs.
    QTest::qWait(50);
    QVERIFY(!shownDialog("import_progress"));
    QVERIFY(!shownDialog("import_result"));
    QVERIFY(s.notices().isEmpty());
}

QTEST_MAIN(TstMenuImport)
#include "tst_menu_import.moc"
