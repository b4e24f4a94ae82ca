// The menu's spec tab offscreen: every dish listed, one sheet per dish with its
// specs, the spec dialog's checks and writes, deletion; on a client station against
// the real main station server (whole dish rows through the admin menu) and against the
// scripted one (a failed reload keeps the list).

#include "../checkout/dialog_driver.h"
#include "../client/fake_main_station.h"
#include "../shell/shell_fixture.h"
#include "../waits.h"
#include "app/menu/dish_list_view.h"
#include "app/menu/menu_page.h"
#include "app/menu/spec_detail_sheet.h"
#include "app/shell/theme.h"
#include "core/server/api_server.h"

#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QTabWidget>

using namespace shellfx;

namespace
{

// Inserts one dish and returns its new row id. Entries in extra replace the defaults of the same
// key, so { "is_available", 0 } turns the 1 below into 0 and leaves the other columns alone.
qint64 addDish(const QString& name, const QString& category, Record extra = {})
{
    Record r { { "name", name }, { "category", category }, { "price", 20.0 }, { "cost", 7.5 },
        { "is_available", 1 }, { "is_must_order", 0 } };
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        r.insert(it.key(), it.value());
    return DBHelper::insert(QStringLiteral("dishes"), r);
}

// adjust is signed: -3 makes the dish cheaper, 2.5 dearer. Nothing here clears an earlier default,
// so a test can give one dish two rows with is_default 1.
qint64 addSpec(qint64 dish, const QString& name, double adjust, int isDefault = 0)
{
    return DBHelper::insert(QStringLiteral("dish_specs"),
        { { "dish_id", dish }, { "spec_name", name }, { "price_adjust", adjust },
            { "is_default", isDefault } });
}

void clearMenu()
{
    // dish_specs goes before dishes, so no spec is left pointing at a deleted dish in between.
    // Table names cannot be bound as SQL parameters, hence the concatenation; keep the list to
    // fixed literals.
    for (const char* t : { "dish_specs", "dish_spec_items", "dish_spec_groups", "dish_ingredients",
             "dish_reviews", "dishes", "dish_sets" })
        DBHelper::exec(QStringLiteral("DELETE FROM ") + QLatin1String(t));
}

// Builds the window and brings it to the spec tab in its constructor, which already loads the
// dishes. Rows or scripted answers must therefore be in place before a Screen is created; later
// changes need page->reload() and settle(). page is a plain pointer into app's navigator and must
// not be used after app is gone.
struct Screen {
    std::unique_ptr<MyApp> app;
    MenuPage* page = nullptr;
    Screen()
    {
        app = std::make_unique<MyApp>(new MenuPage);
        app->resize(1000, 800);
        app->show();
        page = qobject_cast<MenuPage*>(app->navigator()->top());
        // The tests send real mouse events and check isVisible(), and both need a window that is
        // really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        // The first load has to end before the tab is switched, or the list checked by a test
        // could still be empty.
        settle();
        page->findChild<QTabWidget*>("menu_tabs")->setCurrentIndex(2);
    }
    // Polls while the event loop runs, so the load can finish meanwhile; a plain loop on
    // isLoading() would block it.
    void settle() { QTRY_VERIFY(!page->isLoading()); }
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    // Ids in model order, so a comparison checks the sorting as well as the content.
    QList<qint64> listed() const { return page->specDishModel()->ids(); }
    // Taps a dish of the tab and waits for its sheet to load.
    SpecDetailSheet* open(qint64 dishId)
    {
        QListView* view = page->specDishView();
        const int row = page->specDishModel()->rowOf(dishId);
        // A dish that is not listed gives nullptr before anything is clicked.
        if (row < 0)
            return nullptr;
        const QModelIndex index = page->specDishModel()->index(row);
        // visualRect() of a row scrolled out of sight lies outside the viewport, and the click
        // would miss it.
        view->scrollTo(index);
        // The click goes to the viewport, not the view: item views take their mouse events there,
        // and visualRect() is in viewport coordinates.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        auto* sheet = qobject_cast<SpecDetailSheet*>(shownDialog(QStringLiteral("spec_sheet")));
        // A sheet that is still loading after kSlowWaitMs also counts as not opened, so one
        // QVERIFY(sheet) in the caller covers a missing row, a missing dialog and a load that
        // hangs.
        if (sheet && !QTest::qWaitFor([sheet] { return !sheet->isLoading(); }, kSlowWaitMs))
            return nullptr;
        return sheet;
    }
};

// Looks the dialog up anew on each call instead of keeping a pointer that would dangle once it
// closes. A null result is how the tests see that it has closed.
QWidget* specDialog()
{
    return shownDialog(QStringLiteral("spec_dialog"));
}

// On the box itself: a click far right of its text misses it.
void tick(QCheckBox* box)
{
    QVERIFY(box);
    // The click toggles, it does not set: addEditDelete() uses the same call to switch the default
    // on for a new spec and off again when editing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Finds the button by object name at the moment of the click. A null root, a missing button and a
// disabled one all fail with the name printed, rather than sending a click that has no effect.
void clickIn(QWidget* root, const QString& name)
{
    auto* b = root ? root->findChild<QAbstractButton*>(name) : nullptr;
    QVERIFY2(b && b->isEnabled(), qPrintable(name));
    QTest::mouseClick(b, Qt::LeftButton);
}

} // namespace

// Each test creates its own Station first and its Screen afterwards, so the page loads from the
// setup of that test alone. adjustParsing() runs once for every row of adjustParsing_data().
class TstMenuSpecs : public QObject
{
    Q_OBJECT
private slots:
    void tabListsEveryDish();
    void sheetHeight();
    void tilesShowTheSpecs();
    void adjustParsing_data();
    void adjustParsing();
    void addEditDelete();
    void clientRoadSeesWholeRows();
    void clientFailedReloadKeepsTheList();
};

void TstMenuSpecs::tabListsEveryDish()
{
    Station st;
    clearMenu();
    const qint64 a = addDish("宫保鸡丁", "热菜");
    // Switched off on purpose: the spec tab has to list it as well.
    const qint64 b = addDish("拍黄瓜", "凉菜", { { "is_available", 0 } });
    Screen s;
    QCOMPARE(s.listed(), QList<qint64>({ a, b }));
    // The category filter of the dish tab does not apply here.
    s.page->findChild<QAbstractButton*>("menu_category_2")->click();
    // Shows that the filter did take effect, one dish of two being left. Without this, the
    // unchanged spec list below could simply mean that the click did nothing.
    QCOMPARE(s.page->filteredDishes().size(), 1);
    QCOMPARE(s.listed(), QList<qint64>({ a, b }));
    SpecDetailSheet* sheet = s.open(b);
    QVERIFY(sheet);
    QCOMPARE(sheet->dishId(), b);
    QCOMPARE(sheet->findChild<QLabel*>("sheet_title")->text(), QStringLiteral("拍黄瓜 - 规格管理"));
    // The label may not exist yet, so its pointer is tested first on each retry.
    QTRY_VERIFY(
        sheet->findChild<QLabel*>("spec_empty") && sheet->findChild<QLabel*>("spec_empty")->isVisible());
    sheet->close();
    clearMenu();
    // The rows were deleted directly in the database, so the page has to be told to read them
    // again.
    s.page->reload();
    s.settle();
    QTRY_VERIFY(s.page->findChild<QLabel*>("spec_dish_empty")->isVisible());
}

// Checks the sheet's height against the window's, first as opened and then at both ends of a drag.
// With a window 800 pixels high, the sheet opens at 560.
void TstMenuSpecs::sheetHeight()
{
    Station st;
    clearMenu();
    const qint64 a = addDish("宫保鸡丁", "热菜");
    Screen s;
    SpecDetailSheet* sheet = s.open(a);
    QVERIFY(sheet);
    const int windowHeight = s.app->window()->height();
    QCOMPARE(sheet->height(), qRound(windowHeight * 0.7));
    // QRect::bottom() is the last row inside the rectangle, so it is compared with windowHeight -
    // 1: row 799 of an 800 pixel window, not 800.
    QCOMPARE(sheet->geometry().bottom(), s.app->window()->mapToGlobal(QPoint(0, windowHeight - 1)).y());
    // Dragging the handle up and down stops at 90 % and 40 %.
    auto* handle = sheet->findChild<QWidget*>("sheet_handle");
    QVERIFY(handle);
    const QPoint grip = handle->rect().center();
    // The button stays down across both moves, so the limits are checked during the drag and the
    // final height after the release.
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // A move by a whole window height overshoots the limit from any starting height, so only
    // clamping can give the exact fraction.
    QTest::mouseMove(handle, grip - QPoint(0, windowHeight));
    QCOMPARE(sheet->heightFraction(), SpecDetailSheet::kMaxFraction);
    QTest::mouseMove(handle, grip + QPoint(0, windowHeight));
    QCOMPARE(sheet->heightFraction(), SpecDetailSheet::kMinFraction);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, windowHeight));
    QCOMPARE(sheet->height(), qRound(windowHeight * 0.4));
}

// Compares the texts, colours and marks of the tiles with rows written straight to the table.
// Labels are found by object names ending in the spec's row id.
void TstMenuSpecs::tilesShowTheSpecs()
{
    Station st;
    clearMenu();
    const qint64 dish = addDish("牛肉面", "主食");
    const qint64 big = addSpec(dish, "大份", 0, 1);
    const qint64 small = addSpec(dish, "<i>小份</i>", -3, 1);
    const qint64 extra = addSpec(dish, "加蛋", 2.5);
    // A spec of a second dish: the count of 3 below fails if the sheet does not select by dish.
    addSpec(addDish("别的", "主食"), "不该出现", 1);
    Screen s;
    SpecDetailSheet* sheet = s.open(dish);
    QVERIFY(sheet);
    QCOMPARE(sheet->specs().size(), 3);
    auto label = [sheet](const QString& name) { return sheet->findChild<QLabel*>(name); };
    // Zero takes the plus sign and the colour of a surcharge; only amounts below zero count as a
    // reduction. The sign stands before the currency symbol, as in -¥3.00.
    QCOMPARE(label(QStringLiteral("spec_adjust_%1").arg(big))->text(), QStringLiteral("+¥0.00"));
    // Asks for the role the label really paints its text with, so the check holds whichever
    // palette role carries the colour.
    auto colourOf = [](QLabel* l) { return l->palette().color(l->foregroundRole()); };
    QCOMPARE(colourOf(label(QStringLiteral("spec_adjust_%1").arg(big))), Theme::kError);
    QCOMPARE(label(QStringLiteral("spec_adjust_%1").arg(small))->text(), QStringLiteral("-¥3.00"));
    QCOMPARE(colourOf(label(QStringLiteral("spec_adjust_%1").arg(small))), Theme::kSuccess);
    QCOMPARE(label(QStringLiteral("spec_adjust_%1").arg(extra))->text(), QStringLiteral("+¥2.50"));
    // Two defaults of one dish are both marked.
    QVERIFY(label(QStringLiteral("spec_default_%1").arg(big))->property("isDefault").toBool());
    QVERIFY(label(QStringLiteral("spec_default_%1").arg(small))->property("isDefault").toBool());
    QVERIFY(!label(QStringLiteral("spec_default_%1").arg(extra))->property("isDefault").toBool());
    // With Qt's automatic format the name would be shown in italics and its tags would vanish;
    // plain text keeps them as typed.
    QCOMPARE(label(QStringLiteral("spec_name_%1").arg(small))->textFormat(), Qt::PlainText);
    QCOMPARE(label(QStringLiteral("spec_name_%1").arg(small))->text(), QStringLiteral("<i>小份</i>"));
}

// Text that is no finite number is stored as 0 instead of blocking the dialog.
void TstMenuSpecs::adjustParsing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("stored");
    QTest::newRow("spaces") << " 2.5 " << 2.5;
    QTest::newRow("negative") << "-3" << -3.0;
    QTest::newRow("letters") << "abc" << 0.0;
    QTest::newRow("nan") << "nan" << 0.0;
    QTest::newRow("inf") << "inf" << 0.0;
    // Beyond the range of a double, whose largest value is about 1.8e308.
    QTest::newRow("too large") << "1e400" << 0.0;
}

// Types each text into the real dialog and reads back the stored column, so parsing and saving are
// tested together.
void TstMenuSpecs::adjustParsing()
{
    QFETCH(QString, typed);
    QFETCH(double, stored);
    Station st;
    clearMenu();
    const qint64 dish = addDish("牛肉面", "主食");
    Screen s;
    SpecDetailSheet* sheet = s.open(dish);
    QVERIFY(sheet);
    clickIn(sheet, "spec_add");
    QTRY_VERIFY(specDialog());
    QCOMPARE(specDialog()->findChild<QLineEdit*>("spec_dialog_adjust")->text(), QStringLiteral("0"));
    typeInto(specDialog(), "spec_dialog_name", "大份");
    typeInto(specDialog(), "spec_dialog_adjust", typed);
    clickIn(specDialog(), "spec_dialog_confirm");
    QTRY_VERIFY(!specDialog());
    // The count comes first because a missing row could pass for a stored 0.0 in the next check.
    QTRY_COMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dish_specs").toInt(), 1);
    QCOMPARE(DBHelper::scalar("SELECT price_adjust FROM dish_specs").toDouble(), stored);
}

// Takes one spec through its whole life in one open sheet. The steps build on each other: the id
// read after adding names the edit and delete buttons used later.
void TstMenuSpecs::addEditDelete()
{
    Station st;
    clearMenu();
    const qint64 dish = addDish("牛肉面", "主食");
    Screen s;
    SpecDetailSheet* sheet = s.open(dish);
    QVERIFY(sheet);

    // A blank name: nothing happens, the dialog stays.
    clickIn(sheet, "spec_add");
    QTRY_VERIFY(specDialog());
    QCOMPARE(specDialog()->windowTitle(), QStringLiteral("添加规格"));
    typeInto(specDialog(), "spec_dialog_name", "   ");
    clickIn(specDialog(), "spec_dialog_confirm");
    // There is no event to wait for when nothing should happen, so this gives a wrong close or
    // insert time to show.
    QTest::qWait(50);
    QVERIFY(specDialog());
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dish_specs").toInt(), 0);

    // The blanks around the name must be gone from the stored row, which is compared with the bare
    // text below.
    typeInto(specDialog(), "spec_dialog_name", " 大份 ");
    typeInto(specDialog(), "spec_dialog_adjust", "5");
    tick(specDialog()->findChild<QCheckBox*>("spec_dialog_default"));
    clickIn(specDialog(), "spec_dialog_confirm");
    QTRY_VERIFY(!specDialog());
    QTRY_COMPARE(sheet->specs().size(), 1);
    const Record added = DBHelper::queryOne("SELECT * FROM dish_specs");
    const qint64 id = added.value("id").toLongLong();
    QCOMPARE(added.value("dish_id").toLongLong(), dish);
    QCOMPARE(added.value("spec_name").toString(), QStringLiteral("大份"));
    QCOMPARE(added.value("price_adjust").toDouble(), 5.0);
    QCOMPARE(added.value("is_default").toInt(), 1);
    // The tile is waited for separately, since the sheet's list can be filled before its widgets
    // are built.
    QTRY_VERIFY(sheet->findChild<QWidget*>(QStringLiteral("spec_tile_%1").arg(id)));

    // Editing shows the stored values and saves over them.
    clickIn(sheet, QStringLiteral("spec_edit_%1").arg(id));
    QTRY_VERIFY(specDialog());
    QCOMPARE(specDialog()->windowTitle(), QStringLiteral("编辑规格"));
    // A stored 5 comes back as "5.0", while the field of a new spec starts as "0".
    QCOMPARE(specDialog()->findChild<QLineEdit*>("spec_dialog_adjust")->text(), QStringLiteral("5.0"));
    QVERIFY(specDialog()->findChild<QCheckBox*>("spec_dialog_default")->isChecked());
    tick(specDialog()->findChild<QCheckBox*>("spec_dialog_default"));
    typeInto(specDialog(), "spec_dialog_adjust", "-2");
    clickIn(specDialog(), "spec_dialog_confirm");
    QTRY_VERIFY(!specDialog());
    // An edit leaves the row count alone, so the new value is what shows the write is done. The
    // count of 1 afterwards proves that the row was updated, not added again.
    QTRY_COMPARE(DBHelper::scalar("SELECT price_adjust FROM dish_specs").toDouble(), -2.0);
    QCOMPARE(DBHelper::scalar("SELECT is_default FROM dish_specs").toInt(), 0);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dish_specs").toInt(), 1);

    // Deleting asks; "取消" keeps it, "删除" removes it without a success notice.
    QTRY_VERIFY(sheet->findChild<QAbstractButton*>(QStringLiteral("spec_delete_%1").arg(id)));
    clickIn(sheet, QStringLiteral("spec_delete_%1").arg(id));
    QTRY_VERIFY(shownDialog("confirm_delete_dialog"));
    QCOMPARE(inDialog<QLabel>("confirm_delete_dialog", "confirm_delete_text")->text(),
        QStringLiteral("确定要删除此规格吗？"));
    clickIn(shownDialog("confirm_delete_dialog"), "confirm_delete_no");
    // clickIn() refuses a disabled button, so the second attempt has to wait until the first has
    // been called off.
    QTRY_VERIFY(sheet->findChild<QAbstractButton*>(QStringLiteral("spec_delete_%1").arg(id))->isEnabled());
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dish_specs").toInt(), 1);
    clickIn(sheet, QStringLiteral("spec_delete_%1").arg(id));
    QTRY_VERIFY(shownDialog("confirm_delete_dialog"));
    clickIn(shownDialog("confirm_delete_dialog"), "confirm_delete_yes");
    QTRY_COMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dish_specs").toInt(), 0);
    QTRY_VERIFY(sheet->specs().isEmpty());
    QTRY_VERIFY(sheet->findChild<QLabel*>("spec_empty"));
    // Covers the entire test: the refused blank name, the add, the edit and both delete attempts
    // leave no notice.
    QVERIFY(s.notices().isEmpty());
}

// A client station reads whole dish rows through the admin menu: a switched-off dish is
// listed, and an edit keeps its cost and must-order flag; specs go over the flat rows.
void TstMenuSpecs::clientRoadSeesWholeRows()
{
    Station st;
    clearMenu();
    // Each value differs from addDish()'s default, so a column that is dropped or reset on the way
    // shows up: 9.25 would not come back as 7.5.
    const qint64 off
        = addDish("停售菜", "汤类", { { "is_available", 0 }, { "is_must_order", 1 }, { "cost", 9.25 } });
    const qint64 on = addDish("在售菜", "热菜");
    QDir(st.dir.path()).mkpath(QStringLiteral("config"));
    ApiServer::resetForTest();
    // Port 0 lets the system pick a free one, so the real number is known only after start() and
    // is read through boundPort() below.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    // Client mode starts only once the rows are written and the server is listening. Both ends run
    // in this process, so DBHelper can still check what the server stored.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    {
        // The inner block destroys the Screen before the server is reset, so no page is left
        // talking to a server that has gone.
        Screen s;
        QCOMPARE(s.page->dishModel()->ids(), QList<qint64>({ off, on }));
        const Record shown = s.page->dishModel()->record(s.page->dishModel()->rowOf(off));
        QCOMPARE(shown.value("cost").toDouble(), 9.25);
        QVERIFY(!DishCardDelegate::look(shown).available);
        // Edited on the client station, the dish keeps what the menu of phones leaves out.
        s.page->showDishDialog(shown);
        QWidget* dialog = nullptr;
        // The assignment inside the condition keeps the pointer from the try that succeeded.
        QTRY_VERIFY((dialog = shownDialog("dish_dialog")));
        typeInto(dialog, "dish_dialog_price", "30");
        clickIn(dialog, "dish_dialog_confirm");
        QTRY_VERIFY(s.notices().contains(QStringLiteral("修改成功")));
        // Read from the table, not from the page, which could show the right values while the
        // server had stored others.
        const Record row = DBHelper::queryOne("SELECT * FROM dishes WHERE id = ?", { off });
        QCOMPARE(row.value("price").toDouble(), 30.0);
        QCOMPARE(row.value("cost").toDouble(), 9.25);
        QCOMPARE(row.value("is_must_order").toInt(), 1);
        QCOMPARE(row.value("is_available").toInt(), 0);

        // The list must be at rest before a row is tapped, in case the edit has set off a reload.
        s.settle();
        SpecDetailSheet* sheet = s.open(on);
        QVERIFY(sheet);
        clickIn(sheet, "spec_add");
        QTRY_VERIFY(specDialog());
        typeInto(specDialog(), "spec_dialog_name", "中辣");
        clickIn(specDialog(), "spec_dialog_confirm");
        QTRY_COMPARE(sheet->specs().size(), 1);
        QCOMPARE(DBHelper::scalar("SELECT dish_id FROM dish_specs").toLongLong(), on);
    }
    ApiServer::resetForTest();
}

// The dish exists only in the scripted answers. on() sets a standing reply, while script() hands
// out its replies in order, so the number of requests the page makes decides which one it gets.
void TstMenuSpecs::clientFailedReloadKeepsTheList()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    main.on("GET", "/api/menu",
        FakeResponse::ok(QVariantMap { { "dishes",
            QVariantList { QVariantMap {
                { "id", 7 }, { "name", "远程菜" }, { "category", "热菜" }, { "price", 9 } } } } }));
    main.on("GET", "/api/dish-sets", FakeResponse::ok(QVariantMap { { "sets", QVariantList {} } }));
    const QVariantList specs { QVariantMap { { "id", 3 }, { "dish_id", 7 }, { "spec_name", "大份" },
        { "price_adjust", 2.0 }, { "is_default", 0 } } };
    // The first reply serves the opening of the sheet, the second the reload after the successful
    // save.
    main.script("GET", "/api/dish-spec",
        { FakeResponse::ok(QVariantMap { { "specs", specs } }),
            FakeResponse::fail(QStringLiteral("数据库忙"), 500) });
    // Id 0 stands for a refusal although the request itself succeeded; the second try gets id 4.
    main.script("POST", "/api/dish-spec",
        { FakeResponse::ok(QVariantMap { { "id", 0 } }), FakeResponse::ok(QVariantMap { { "id", 4 } }) });
    Screen s;
    SpecDetailSheet* sheet = s.open(7);
    QVERIFY(sheet);
    QCOMPARE(sheet->specs().size(), 1);
    QCOMPARE(main.requests("GET", "/api/dish-spec").first().query.value("dish_id"), QStringLiteral("7"));
    clickIn(sheet, "spec_add");
    QTRY_VERIFY(specDialog());
    typeInto(specDialog(), "spec_dialog_name", "小份");
    // Refused with id 0: said so, the dialog stays.
    clickIn(specDialog(), "spec_dialog_confirm");
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("操作失败: 主站未接受该操作") });
    QVERIFY(specDialog());
    // The button has to be usable again after the refusal, or the retry could not be clicked.
    QTRY_VERIFY(specDialog()->findChild<QAbstractButton*>("spec_dialog_confirm")->isEnabled());
    clickIn(specDialog(), "spec_dialog_confirm");
    QTRY_VERIFY(!specDialog());
    // The reload fails: red with the main station's message, the list shown stays.
    QTRY_COMPARE(s.notices().size(), 2);
    QCOMPARE(s.notices().last(), QStringLiteral("加载失败: 数据库忙"));
    QTRY_VERIFY(!sheet->isLoading());
    // Still the one spec of the first answer: id 3 stays on show, and the newly saved id 4 is
    // missing because its reload failed.
    QCOMPARE(sheet->specs().size(), 1);
    QVERIFY(sheet->findChild<QWidget*>("spec_tile_3"));
}

// Creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(TstMenuSpecs)
#include "tst_menu_specs.moc"
