// The menu screen offscreen over a real database file and documents folder, and on the
// client road against the scripted main station: the list by category, the card's
// controls, the dish dialog's checks and writes, pictures, deletion and refusals.

#include "../checkout/dialog_driver.h"
#include "../client/fake_main_station.h"
#include "../shell/shell_fixture.h"
#include "../widgets/error_lines.h"
#include "app/menu/dish_dialog.h"
#include "app/menu/dish_image_picker.h"
#include "app/menu/dish_list_view.h"
#include "app/menu/menu_page.h"
#include "app/shell/theme.h"
#include "app/widgets/guarded_action.h"
#include "core/menu/dish_images.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QToolButton>

using namespace shellfx;

namespace
{

// Inserts a dish with usable defaults and returns its id. Values in extra replace defaults of the
// same name: { "is_available", QVariant() } stores NULL where 1 would stand.
qint64 addDish(const QString& name, const QString& category, double price, Record extra = {})
{
    Record r { { "name", name }, { "category", category }, { "price", price }, { "cost", 3.5 },
        { "unit", "份" }, { "kitchen_station", "热菜间" }, { "is_available", 1 }, { "is_sold_out", 0 },
        { "is_must_order", 0 }, { "image_path", "" } };
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        r.insert(it.key(), it.value());
    return DBHelper::insert(QStringLiteral("dishes"), r);
}

// Gives an empty record once the dish is deleted, which the deletion tests rely on.
Record dishRow(qint64 id)
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM dishes WHERE id = ?"), { id });
}

// The tables that refer to dishes come before it, since the foreign key refuses to delete a dish
// still in use.
void clearMenu()
{
    for (const char* t : { "dish_specs", "dish_spec_items", "dish_spec_groups", "dish_ingredients",
             "dish_reviews", "dishes", "dish_sets" })
        DBHelper::exec(QStringLiteral("DELETE FROM ") + QLatin1String(t));
}

// Writes a real image, because the picker and the list decode the file. QImage::save() chooses the
// format by the file's ending, in capitals or not.
QString writePicture(const QString& path, QSize size = QSize(40, 30))
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::blue);
    img.save(path);
    return path;
}

// Drives the menu page through mouse clicks and reads back what it shows. The dish cards are drawn
// by a delegate and are no widgets, so their state comes from the model and from DishCardDelegate.
struct Screen {
    std::unique_ptr<MyApp> app;
    MenuPage* page = nullptr;

    Screen()
    {
        app = std::make_unique<MyApp>(new MenuPage);
        app->resize(1100, 760);
        app->show();
        page = qobject_cast<MenuPage*>(app->navigator()->top());
        QVERIFY(page);
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        // Waits for the first load, so that a test starts with the finished list.
        settle();
    }
    // Checks the current state and returns at once if no load has begun yet. After a write, wait
    // for its notice or database change first.
    void settle() { QTRY_VERIFY(!page->isLoading()); }
    template <typename T = QWidget> T* get(const QString& name) const { return page->findChild<T*>(name); }
    // Takes the same kind of name for real buttons and for parts of a painted card. "dish_edit_7"
    // matches the pattern and becomes clickDish(7, Edit); "dish_add" has no number and is looked
    // up as a widget.
    void click(const QString& name)
    {
        // The dish cards are painted: their parts are pressed where the card shows them.
        static const QRegularExpression part(
            QStringLiteral("^dish_(card|available|soldout|edit|delete)_(\\d+)$"));
        if (const auto m = part.match(name); m.hasMatch()) {
            // The pattern admits just these five words, so the lookup finds an entry for each name
            // that matched.
            static const QHash<QString, DishCardDelegate::Part> parts { { "card", DishCardDelegate::Card },
                { "available", DishCardDelegate::Available }, { "soldout", DishCardDelegate::SoldOut },
                { "edit", DishCardDelegate::Edit }, { "delete", DishCardDelegate::Delete } };
            clickDish(m.captured(2).toLongLong(), parts.value(m.captured(1)));
            return;
        }
        // Rebuilt widgets show on the next turn of the event loop.
        QTRY_VERIFY2(get<QAbstractButton>(name) && get<QAbstractButton>(name)->isVisible()
                && get<QAbstractButton>(name)->isEnabled(),
            qPrintable(name));
        QTest::mouseClick(get<QAbstractButton>(name), Qt::LeftButton);
    }
    // Finds the card by dish id, not by position, as a reload may move it.
    void clickDish(qint64 id, DishCardDelegate::Part part)
    {
        QListView* view = page->dishView();
        QTRY_VERIFY2(page->dishModel()->rowOf(id) >= 0 && view->isVisible(), qPrintable(QString::number(id)));
        const QModelIndex index = page->dishModel()->index(page->dishModel()->rowOf(id));
        // A click outside the visible area would reach nothing, so the card is scrolled into view
        // before its rectangle is read.
        view->scrollTo(index);
        // The rectangle is in viewport coordinates, and so the click goes to the viewport and not
        // to the view.
        const QRect rect = DishCardDelegate::partRect(view->visualRect(index), part);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // A card as it is painted.
    DishCardDelegate::Look card(qint64 id) const
    {
        // A dish that is not in the list gives a default Look. A check made with QTRY can then be
        // repeated while the list is being rebuilt.
        const int row = page->dishModel()->rowOf(id);
        return row < 0 ? DishCardDelegate::Look {} : DishCardDelegate::look(page->dishModel()->record(row));
    }
    QString thumb(qint64 id) const
    {
        // An empty text means that the dish is not listed. The tests use "picture" for a loaded
        // image, "placeholder" for a dish without one and "icon" for a named file that is missing.
        const int row = page->dishModel()->rowOf(id);
        return row < 0 ? QString() : page->dishModel()->thumbState(row);
    }
    bool busy(qint64 id) const { return page->dishModel()->isBusy(id); }
    // Names the listed cards and sorts them as text, so the comparison does not depend on the
    // order on screen.
    QStringList cards() const
    {
        QStringList out;
        for (qint64 id : page->dishModel()->ids())
            out << QStringLiteral("dish_card_%1").arg(id);
        out.sort();
        return out;
    }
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
    // The dish dialog as a person sees it.
    QWidget* dialog() const { return shownDialog(QStringLiteral("dish_dialog")); }
    // Searches inside the dish dialog that is showing, so a widget of the same name on the page is
    // not taken by mistake.
    template <typename T = QWidget> T* field(const QString& name) const
    {
        return inDialog<T>(QStringLiteral("dish_dialog"), name);
    }
    void type(const QString& name, const QString& text) { typeInto(dialog(), name, text); }
    // Presses the button and does not wait for the outcome. The test has to wait for the notice,
    // the closing or the refusal itself.
    void confirmDialog()
    {
        auto* b = field<QAbstractButton>(QStringLiteral("dish_dialog_confirm"));
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Waits for the question to open, as the click on a card's delete part returns before the
    // dialog is there.
    void answerDelete(bool yes)
    {
        QTRY_VERIFY(shownDialog(QStringLiteral("confirm_delete_dialog")));
        auto* b = inDialog<QAbstractButton>(QStringLiteral("confirm_delete_dialog"),
            yes ? QStringLiteral("confirm_delete_yes") : QStringLiteral("confirm_delete_no"));
        QTest::mouseClick(b, Qt::LeftButton);
    }
};

// A main station whose menu holds one dish, 远程菜 (id 7), and no sets.
void serveOneRemoteDish(FakeMainStation& main)
{
    // Registered with on(), the answer is given again for each reload.
    main.on("GET", "/api/menu",
        FakeResponse::ok(QVariantMap { { "dishes",
            QVariantList { QVariantMap { { "id", 7 }, { "name", "远程菜" }, { "category", "热菜" },
                { "price", 9.0 }, { "cost", 2.0 }, { "is_available", 1 }, { "is_sold_out", 0 },
                { "is_must_order", 0 } } } } }));
    // Loading the menu page in client mode involves the sets as well as the dishes, so this route
    // gets an answer too.
    main.on("GET", "/api/dish-sets", FakeResponse::ok(QVariantMap { { "sets", QVariantList {} } }));
}

} // namespace

class TstMenuPage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test. The chooser is static, so a path set by an earlier test
    // is replaced by an empty one, which stands for a cancelled choice.
    void init()
    {
        DishImagePicker::setChooser([](QWidget*) { return QString(); });
    }

    void listsByCategory();
    void cardShowsTheFlags();
    void soldOutAndAvailability();
    void priceChecks_data();
    void priceChecks();
    void addWritesTheRecord();
    void refusalLeavesConfirmInPlace_data();
    void refusalLeavesConfirmInPlace();
    void editKeepsUntouchedChoices();
    void pictures();
    void failedCopyKeepsThePicture();
    void deleteAsksAndReloads();
    void deleteRefusedByForeignKey();
    void clientFailedLoadKeepsTheList();
    void clientEditLeavesMissingColumnsAlone();
    void clientAddRefused();
    void doubleClickWritesOnce();
    void screenClosedDuringWriteTellsNothing_data();
    void screenClosedDuringWriteTellsNothing();
};

void TstMenuPage::listsByCategory()
{
    Station st;
    clearMenu();
    const qint64 a = addDish("宫保鸡丁", "热菜", 28);
    const qint64 b = addDish("拍黄瓜", "凉菜", 12);
    const qint64 c = addDish("鱼香肉丝", "热菜", 26);
    // A dish with an empty category gets no tab of its own but still counts under 全部: 4 dishes,
    // two categories.
    addDish("无类", "", 5);
    Screen s;
    QCOMPARE(s.page->categories(), QStringList({ "全部", "热菜", "凉菜" }));
    QCOMPARE(s.get<QLabel>("dish_count")->text(), QStringLiteral("共 4 道菜"));
    QCOMPARE(s.cards().size(), 4);
    // Index 0 is 全部, so 1 is 热菜 with its two dishes.
    s.click("menu_category_1");
    QCOMPARE(s.cards(),
        QStringList({ QStringLiteral("dish_card_%1").arg(a), QStringLiteral("dish_card_%1").arg(c) }));
    QCOMPARE(s.get<QLabel>("dish_count")->text(), QStringLiteral("共 2 道菜"));
    // Deleting the last 凉菜 dish drops its tab; the selection beyond the end falls back to 全部.
    s.click("menu_category_2");
    QCOMPARE(s.cards(), QStringList { QStringLiteral("dish_card_%1").arg(b) });
    s.click(QStringLiteral("dish_delete_%1").arg(b));
    s.answerDelete(true);
    // The notice is awaited before settle(), which would return at once if the reload had not
    // started.
    QTRY_VERIFY(s.notices().contains(QStringLiteral("删除成功")));
    s.settle();
    QCOMPARE(s.page->categories(), QStringList({ "全部", "热菜" }));
    // Tab 2 was selected and just two tabs, 0 and 1, remain.
    QCOMPARE(s.page->selectedCategory(), 0);
    QCOMPARE(s.cards().size(), 3);
}

void TstMenuPage::cardShowsTheFlags()
{
    Station st;
    clearMenu();
    // Both flags are set, which also fixes the order of the badges: 必点 stands before 沽清.
    const qint64 sold = addDish("沽清菜", "热菜", 10, { { "is_sold_out", 1 }, { "is_must_order", 1 } });
    const qint64 off = addDish("停售菜", "汤类", 10, { { "is_available", 0 } });
    // The empty QVariant stores NULL in is_available, and the name looks like markup on purpose.
    const qint64 odd = addDish("<b>怪</b>", "自定义", 10, { { "is_available", QVariant() } });
    Screen s;
    QCOMPARE(s.card(sold).badges, QStringList({ "必点", "沽清" }));
    // 必点 orange, 沽清 red.
    QCOMPARE(DishCardDelegate::badgeColor(QStringLiteral("必点")), Theme::kWarningDeep);
    QCOMPARE(DishCardDelegate::badgeColor(QStringLiteral("沽清")), Theme::kErrorDeep);
    // The strikeout comes from the font the delegate paints the name with, so it can be checked
    // without reading pixels.
    QVERIFY(DishCardDelegate::nameFont(s.page->font(), s.card(sold).soldOut).strikeOut());
    QCOMPARE(s.card(sold).soldOutTip, QStringLiteral("取消沽清"));
    // The tip names what a press would do, not the present state.
    QCOMPARE(s.card(off).soldOutTip, QStringLiteral("标记沽清"));
    QVERIFY(s.card(off).badges.isEmpty());
    QVERIFY(!s.card(off).available);
    QCOMPARE(s.card(off).nameColor, QColor(0x66, 0x66, 0x66));
    // No integer in is_available: shown as available.
    QVERIFY(s.card(odd).available);
    // Painted as it is, never read as markup.
    QCOMPARE(s.card(odd).name, QStringLiteral("<b>怪</b>"));
    // The price is shown with two decimals and followed by the unit.
    QCOMPARE(s.card(odd).price, QStringLiteral("¥10.00 / 份"));
    QCOMPARE(s.card(odd).meta, QStringLiteral("自定义 | 热菜间"));
    // Placeholder pictures by category; outside the table the 热菜 one.
    QCOMPARE(MenuPage::placeholderFor("自定义"), QStringLiteral(":/assets/dish_images/placeholder_热菜.png"));
    QCOMPARE(s.thumb(off), QStringLiteral("placeholder"));
    // The parts of a card lie apart and inside it.
    const QRect row(0, 0, 800, DishCardDelegate::kHeight);
    // The centre of each control is mapped back through partAt(). If two controls covered each
    // other there, both would give the same part and the set would hold fewer than 4.
    QSet<DishCardDelegate::Part> hit;
    for (auto p : { DishCardDelegate::Available, DishCardDelegate::SoldOut, DishCardDelegate::Edit,
             DishCardDelegate::Delete }) {
        QVERIFY(row.contains(DishCardDelegate::partRect(row, p)));
        hit.insert(DishCardDelegate::partAt(row, DishCardDelegate::partRect(row, p).center()));
    }
    QCOMPARE(hit.size(), 4);
    // A point beside the controls belongs to the card, where a click opens the dialog for editing.
    QCOMPARE(DishCardDelegate::partAt(row, QPoint(200, 20)), DishCardDelegate::Card);
}

// Each switch is followed from the click to the database and back to the card, in both directions.
void TstMenuPage::soldOutAndAvailability()
{
    Station st;
    clearMenu();
    const qint64 id = addDish("宫保鸡丁", "热菜", 28);
    Screen s;
    s.click(QStringLiteral("dish_soldout_%1").arg(id));
    // The click returns before the write is done, so the database is asked repeatedly until the
    // value arrives.
    QTRY_COMPARE(dishRow(id).value("is_sold_out").toInt(), 1);
    // The next click has to wait for the reload, because a card that is still busy does not take
    // it.
    s.settle();
    QTRY_VERIFY(s.card(id).badges.contains(QStringLiteral("沽清")));
    s.click(QStringLiteral("dish_soldout_%1").arg(id));
    QTRY_COMPARE(dishRow(id).value("is_sold_out").toInt(), 0);
    s.settle();
    s.click(QStringLiteral("dish_available_%1").arg(id));
    QTRY_COMPARE(dishRow(id).value("is_available").toInt(), 0);
    s.settle();
    QTRY_VERIFY(!s.card(id).available);
    // Switched off, it can be switched on again.
    s.click(QStringLiteral("dish_available_%1").arg(id));
    QTRY_COMPARE(dishRow(id).value("is_available").toInt(), 1);
    QVERIFY(s.notices().isEmpty()); // neither shows a success notice
}

void TstMenuPage::priceChecks_data()
{
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("error"); // "" = saved
    // The blanks are removed before the text is read. The test expects 28.0 in the database, so
    // another accepted row would have to come to 28 as well.
    QTest::newRow("spaces") << " 28 "
                            << "";
    QTest::newRow("blank") << "  "
                           << "请输入价格";
    QTest::newRow("letters") << "abc"
                             << "请输入有效数字";
    // A separator or a currency sign makes the price invalid; no part of it is cut off to save the
    // rest.
    QTest::newRow("thousands") << "1,000"
                               << "请输入有效数字";
    QTest::newRow("currency") << "28元"
                              << "请输入有效数字";
    QTest::newRow("nan") << "nan"
                         << "请输入有效数字";
    QTest::newRow("inf") << "inf"
                         << "请输入有效数字";
    // -1 is a number, hence the message about its sign and not the one about its form.
    QTest::newRow("negative") << "-1"
                              << "菜品价格不能为负数";
}

// An accepted price closes the dialog and stores the dish. A refused one leaves the dialog open,
// names the reason under the field and writes nothing.
void TstMenuPage::priceChecks()
{
    QFETCH(QString, price);
    QFETCH(QString, error);
    Station st;
    clearMenu();
    Screen s;
    s.click("dish_add");
    QTRY_VERIFY(s.dialog());
    s.type("dish_dialog_name", "新菜");
    s.type("dish_dialog_price", price);
    s.confirmDialog();
    if (error.isEmpty()) {
        QTRY_VERIFY(!s.dialog());
        QTRY_VERIFY(s.notices().contains(QStringLiteral("添加成功")));
        QCOMPARE(DBHelper::scalar("SELECT price FROM dishes WHERE name = '新菜'").toDouble(), 28.0);
    } else {
        // Gives a dialog that was closing by mistake time to disappear before it is checked.
        QTest::qWait(20);
        QVERIFY(s.dialog());
        auto* label = s.field<QLabel>("dish_dialog_price_error");
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), error);
        // clearMenu() ran before, so 0 means that the refused dish was not stored.
        QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dishes").toInt(), 0);
    }
}

void TstMenuPage::refusalLeavesConfirmInPlace_data()
{
    QTest::addColumn<QSize>("size");
    for (const QSize& size : ErrorLines::kScreenSizes)
        QTest::addRow("%dx%d", size.width(), size.height()) << size;
}

// The refusals take the lines kept for them: the confirm button stays under the finger.
void TstMenuPage::refusalLeavesConfirmInPlace()
{
    QFETCH(QSize, size);
    Station st;
    clearMenu();
    Screen s;
    // The window gets its size before the dialog opens, so the dialog is laid out for that size
    // from the start.
    s.app->resize(size);
    s.click("dish_add");
    QTRY_VERIFY(s.dialog());
    ErrorLines::check(
        // The confirm button, and the fields under the refusal lines.
        s.dialog(),
        { QStringLiteral("dish_dialog_confirm"), QStringLiteral("dish_dialog_price"),
            QStringLiteral("dish_dialog_description") },
        { { QStringLiteral("dish_dialog_name_error"), QStringLiteral("请输入菜品名称") },
            { QStringLiteral("dish_dialog_price_error"), QStringLiteral("请输入有效数字") } },
        [&] {
            // The name stays blank and the price is no number, so one press has to show both
            // messages.
            s.type("dish_dialog_price", "abc");
            s.confirmDialog(); // blank name, price not a number
        },
        QStringLiteral("dish_dialog_%1x%2").arg(size.width()).arg(size.height()));
    // A check that fails inside a helper ends the helper and not this test, hence the question
    // before going on.
    if (QTest::currentTestFailed())
        return;
    // The kept lines leave the whole form in view: the form's scroll area has nothing to scroll.
    ErrorLines::wholeInView(s.field<QWidget>("dish_dialog_price_error"));
}

void TstMenuPage::addWritesTheRecord()
{
    Station st;
    clearMenu();
    Screen s;
    s.click("dish_add");
    QTRY_VERIFY(s.dialog());
    // The blank name is refused and the dialog stays open, so the same form is filled in below.
    s.confirmDialog(); // blank name
    QTRY_VERIFY(s.field<QLabel>("dish_dialog_name_error")->isVisible());
    QCOMPARE(s.field<QLabel>("dish_dialog_name_error")->text(), QStringLiteral("请输入菜品名称"));
    // The record is looked up further down as 酸梅汤, which works because the blanks around the name
    // are removed before saving.
    s.type("dish_dialog_name", "  酸梅汤 ");
    s.type("dish_dialog_price", "8.5");
    // A unit of nothing but blanks falls back to 份.
    s.type("dish_dialog_unit", "   ");
    // A cost that is no number is stored as 0 without a message, unlike the price, which would be
    // refused.
    s.type("dish_dialog_cost", "abc");
    auto* cat = s.field<QComboBox>("dish_dialog_category");
    // setCurrentIndex() does not emit activated(), a signal Qt keeps for a choice made by the
    // user. The test emits it itself, so that the choice counts as made by hand. Entry 4 is 饮品.
    cat->setCurrentIndex(4);
    emit cat->activated(4);
    auto* station = s.field<QComboBox>("dish_dialog_station");
    // Handled like the category above; entry 3 is 酒水间.
    station->setCurrentIndex(3);
    emit station->activated(3);
    QTest::mouseClick(s.field<QAbstractButton>("dish_dialog_spicy_3"), Qt::LeftButton);
    QTest::mouseClick(s.field<QAbstractButton>("dish_dialog_must_order"), Qt::LeftButton);
    s.confirmDialog();
    QTRY_VERIFY(s.notices().contains(QStringLiteral("添加成功")));
    // The record is read from the database, so this checks what was stored and not what the dialog
    // shows.
    const Record r = DBHelper::queryOne("SELECT * FROM dishes WHERE name = '酸梅汤'");
    QCOMPARE(r.value("price").toDouble(), 8.5);
    QCOMPARE(r.value("cost").toDouble(), 0.0);
    QCOMPARE(r.value("unit").toString(), QStringLiteral("份"));
    QCOMPARE(r.value("category").toString(), QStringLiteral("饮品"));
    QCOMPARE(r.value("kitchen_station").toString(), QStringLiteral("酒水间"));
    QCOMPARE(r.value("spicy_level").toInt(), 3);
    QCOMPARE(r.value("is_must_order").toInt(), 1);
    QCOMPARE(r.value("is_available").toInt(), 1);
    QCOMPARE(r.value("is_sold_out").toInt(), 0);
    QCOMPARE(r.value("image_path").toString(), QString());
    s.settle();
    QCOMPARE(s.cards().size(), 1);
}

// Saving without a change must not write what the fields happen to show in place of values they
// cannot represent.
void TstMenuPage::editKeepsUntouchedChoices()
{
    Station st;
    clearMenu();
    // 海鲜 is not among the dialog's categories and the station is empty, so neither box has an
    // entry for the stored value.
    const qint64 id = addDish(
        "导入菜", "海鲜", 28, { { "kitchen_station", "" }, { "spicy_level", 2 }, { "skip_kitchen", 1 } });
    Screen s;
    s.click(QStringLiteral("dish_card_%1").arg(id));
    QTRY_VERIFY(s.dialog());
    QCOMPARE(s.dialog()->windowTitle(), QStringLiteral("编辑菜品"));
    // The box shows 热菜 in place of 海鲜. This is display alone: the record still has 海鲜 after the
    // save.
    QCOMPARE(s.field<QComboBox>("dish_dialog_category")->currentText(), QStringLiteral("热菜"));
    // A whole number is filled in with one decimal, 28 as 28.0.
    QCOMPARE(s.field<QLineEdit>("dish_dialog_price")->text(), QStringLiteral("28.0"));
    QCOMPARE(s.field<QLineEdit>("dish_dialog_cost")->text(), QStringLiteral("3.5"));
    QCOMPARE(qobject_cast<DishDialog*>(s.dialog())->spicyLevel(), 2);
    s.confirmDialog();
    QTRY_VERIFY(s.notices().contains(QStringLiteral("修改成功")));
    // Read again after the save, to compare each column with the value the dish started with.
    const Record r = dishRow(id);
    QCOMPARE(r.value("category").toString(), QStringLiteral("海鲜"));
    QCOMPARE(r.value("kitchen_station").toString(), QString());
    QCOMPARE(r.value("cost").toDouble(), 3.5);
    QCOMPARE(r.value("skip_kitchen").toInt(), 1);
    QCOMPARE(r.value("spicy_level").toInt(), 2);
}

// Follows one dish through adding, keeping, removing and replacing its picture. Notices pile up
// during the test, so the repeated 修改成功 is counted: 1, 2, 3.
void TstMenuPage::pictures()
{
    Station st;
    clearMenu();
    // The ending is in capitals, and the stored name must keep it that way.
    const QString photo = writePicture(st.dir.filePath("photo.PNG"));
    DishImagePicker::setChooser([photo](QWidget*) { return photo; });
    Screen s;
    // Add with a picture: copied into the folder, the dish names it.
    s.click("dish_add");
    QTRY_VERIFY(s.dialog());
    s.type("dish_dialog_name", "蓝菜");
    s.type("dish_dialog_price", "9");
    auto* tile = s.field<DishImagePicker>("dish_image_picker");
    // Without a picture there is nothing to remove, so the mark is hidden.
    QVERIFY(!tile->findChild<QWidget*>("dish_image_remove")->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(30, 90));
    // Until the save, the dialog holds the path of the chosen file; the copy is made when the dish
    // is saved.
    QCOMPARE(tile->resolvedPath(), photo);
    QVERIFY(tile->showsPicture());
    s.confirmDialog();
    QTRY_VERIFY(s.notices().contains(QStringLiteral("添加成功")));
    // The picture's name contains the dish id, which a new dish gets from the insert. The copy can
    // therefore be named after the dish has been stored.
    const qint64 id = DBHelper::scalar("SELECT id FROM dishes WHERE name = '蓝菜'").toLongLong();
    const QString stored = dishRow(id).value("image_path").toString();
    // The column holds a bare file name, dish_<id>_ with an ending, and not a path. Readers have
    // to put the folder in front of it, as the next check does.
    QVERIFY2(
        stored.startsWith(QStringLiteral("dish_%1_").arg(id)) && stored.endsWith(".PNG"), qPrintable(stored));
    QVERIFY(QFile::exists(DishImages::folder() + "/" + stored));
    s.settle();
    // The thumbnail may be ready later than the list, so its state is awaited.
    QTRY_COMPARE(s.thumb(id), QStringLiteral("picture"));

    // Editing without touching the picture keeps the name.
    s.click(QStringLiteral("dish_edit_%1").arg(id));
    QTRY_VERIFY(s.dialog());
    QVERIFY(s.field<QWidget>("dish_image_remove")->isVisible());
    s.confirmDialog();
    QTRY_COMPARE(s.notices().count(QStringLiteral("修改成功")), 1);
    QCOMPARE(dishRow(id).value("image_path").toString(), stored);
    s.settle();

    // The remove mark clears it.
    s.click(QStringLiteral("dish_edit_%1").arg(id));
    QTRY_VERIFY(s.dialog());
    QTest::mouseClick(s.field<QAbstractButton>("dish_image_remove"), Qt::LeftButton);
    // The press changes the dialog alone; the stored name is cleared by the save that follows.
    QCOMPARE(qobject_cast<DishDialog*>(s.dialog())->imagePath(), QString());
    s.confirmDialog();
    QTRY_COMPARE(s.notices().count(QStringLiteral("修改成功")), 2);
    QCOMPARE(dishRow(id).value("image_path").toString(), QString());
    s.settle();

    // A stored absolute path is copied into the folder on the next save; a file that is
    // no picture shows the placeholder with the remove mark.
    const QString junk = st.dir.filePath("junk.jpg");
    QFile f(junk);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    // Written past the page, which therefore needs the reload below before it knows the new path.
    DBHelper::updateDish(id, { { "image_path", junk } });
    s.page->reload();
    s.settle();
    s.click(QStringLiteral("dish_edit_%1").arg(id));
    QTRY_VERIFY(s.dialog());
    QVERIFY(!s.field<DishImagePicker>("dish_image_picker")->showsPicture());
    QVERIFY(s.field<QWidget>("dish_image_remove")->isVisible());
    s.confirmDialog();
    QTRY_COMPARE(s.notices().count(QStringLiteral("修改成功")), 3);
    // The copy is made although the file cannot be shown as a picture: copying does not depend on
    // the content.
    const QString copied = dishRow(id).value("image_path").toString();
    QVERIFY2(
        copied.startsWith(QStringLiteral("dish_%1_").arg(id)) && copied.endsWith(".jpg"), qPrintable(copied));
    // A bare name whose file is missing: the icon placeholder.
    DBHelper::updateDish(id, { { "image_path", "gone.jpg" } });
    s.page->reload();
    s.settle();
    // A missing file gives "icon", whereas a dish that names no picture gives "placeholder".
    QTRY_COMPARE(s.thumb(id), QStringLiteral("icon"));
}

// The dish and its picture are saved in separate steps, so a failing copy must not cost the user
// the other changes.
void TstMenuPage::failedCopyKeepsThePicture()
{
    Station st;
    clearMenu();
    // No file of this name is created. The test is about the name staying in the record.
    const qint64 id = addDish("有图", "热菜", 10, { { "image_path", "dish_1_5.jpg" } });
    const QString vanishing = writePicture(st.dir.filePath("pick.jpg"));
    DishImagePicker::setChooser([vanishing](QWidget*) { return vanishing; });
    Screen s;
    s.click(QStringLiteral("dish_edit_%1").arg(id));
    QTRY_VERIFY(s.dialog());
    QTest::mouseClick(s.field<DishImagePicker>("dish_image_picker"), Qt::LeftButton, {}, QPoint(30, 90));
    QVERIFY(QFile::remove(vanishing)); // gone before the save
    s.type("dish_dialog_name", "有图改");
    s.confirmDialog();
    // Two notices are expected, in this order: the success of the dish, then the warning about the
    // picture.
    QTRY_VERIFY(s.notices().size() >= 2);
    QCOMPARE(s.notices().first(), QStringLiteral("修改成功"));
    QVERIFY2(s.notices().at(1).startsWith(QStringLiteral("菜品已保存，图片未保存: ")),
        qPrintable(s.notices().at(1)));
    QCOMPARE(s.kinds().at(1), NoticeKind::Warning);
    QCOMPARE(dishRow(id).value("name").toString(), QStringLiteral("有图改"));
    // The old name remains. Neither an empty text nor the name of the copy that failed may replace
    // it.
    QCOMPARE(dishRow(id).value("image_path").toString(), QStringLiteral("dish_1_5.jpg"));
}

// Answers the question with no and then with yes, and checks the row after each answer.
void TstMenuPage::deleteAsksAndReloads()
{
    Station st;
    clearMenu();
    const qint64 id = addDish("删我", "热菜", 10);
    Screen s;
    s.click(QStringLiteral("dish_delete_%1").arg(id));
    QTRY_VERIFY(shownDialog("confirm_delete_dialog"));
    // The question names the dish in quotation marks, so a press on the wrong card is noticed
    // before the answer.
    QCOMPARE(inDialog<QLabel>("confirm_delete_dialog", "confirm_delete_text")->text(),
        QStringLiteral("确定要删除菜品\"删我\"吗？"));
    s.answerDelete(false);
    // The card is busy while the question is open. It has to be free again after a no, or the
    // second delete would be ignored.
    QTRY_VERIFY(!s.busy(id));
    QVERIFY(!dishRow(id).isEmpty());
    s.click(QStringLiteral("dish_delete_%1").arg(id));
    s.answerDelete(true);
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("删除成功") });
    QVERIFY(dishRow(id).isEmpty());
    // With the last dish gone, the page shows its empty state in place of the list.
    QTRY_VERIFY(s.get("dish_empty")->isVisible());
}

void TstMenuPage::deleteRefusedByForeignKey()
{
    Station st;
    clearMenu();
    const qint64 id = addDish("有规格", "热菜", 10);
    // The dish_specs row points at the dish, so the database refuses to delete it.
    DBHelper::insert("dish_specs", { { "dish_id", id }, { "spec_name", "大份" }, { "price_adjust", 5 } });
    Screen s;
    s.click(QStringLiteral("dish_delete_%1").arg(id));
    s.answerDelete(true);
    QTRY_COMPARE(s.notices().size(), 1);
    // The database's own text follows the prefix and is not fixed here.
    QVERIFY2(s.notices().first().startsWith(QStringLiteral("删除失败: ")), qPrintable(s.notices().first()));
    QCOMPARE(s.kinds().first(), NoticeKind::Error);
    QVERIFY(!dishRow(id).isEmpty());
}

// A failed reload must leave the dishes already shown on the screen and tell the user why.
void TstMenuPage::clientFailedLoadKeepsTheList()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    // The scripted answers are used in order: the first load gets the dish, the reload gets status
    // 500.
    main.script("GET", "/api/menu",
        { FakeResponse::ok(QVariantMap { { "dishes",
              QVariantList { QVariantMap {
                  { "id", 7 }, { "name", "远程菜" }, { "category", "热菜" }, { "price", 9 } } } } }),
            FakeResponse::fail(QStringLiteral("数据库忙"), 500) });
    main.on("GET", "/api/dish-sets", FakeResponse::ok(QVariantMap { { "sets", QVariantList {} } }));
    Screen s;
    QCOMPARE(s.cards(), QStringList { "dish_card_7" });
    s.page->reload();
    s.settle();
    QTRY_COMPARE(s.notices().size(), 1);
    QCOMPARE(s.notices().first(), QStringLiteral("加载失败: 数据库忙"));
    QCOMPARE(s.kinds().first(), NoticeKind::Error);
    // The card from the first load is still listed after the failure.
    QCOMPARE(s.cards(), QStringList { "dish_card_7" });
}

// The main station may send a shortened entry. Columns absent from it must not go back as
// defaults, which would overwrite the values stored there.
void TstMenuPage::clientEditLeavesMissingColumnsAlone()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    // The reduced menu entry: no cost, is_available nor is_must_order.
    main.on("GET", "/api/menu",
        FakeResponse::ok(QVariantMap { { "dishes",
            QVariantList { QVariantMap { { "id", 7 }, { "name", "远程菜" }, { "category", "热菜" },
                { "price", 9.0 }, { "is_sold_out", 1.0 } } } } }));
    main.on("GET", "/api/dish-sets", FakeResponse::ok(QVariantMap { { "sets", QVariantList {} } }));
    main.on("PUT", "/api/dish/7", FakeResponse::ok(QVariantMap { { "id", 7 } }));
    Screen s;
    // A flag of 1.0 is the integer 1.
    QVERIFY(s.card(7).badges.contains(QStringLiteral("沽清")));
    s.click("dish_edit_7");
    QTRY_VERIFY(s.dialog());
    // The price is the one field changed before the first save.
    s.type("dish_dialog_price", "10");
    s.confirmDialog();
    QTRY_VERIFY(s.notices().contains(QStringLiteral("修改成功")));
    QCOMPARE(main.count("PUT", "/api/dish/7"), 1);
    // The body of the request is examined, since the scripted station stores nothing that could be
    // read back.
    const QVariantMap body = main.requests("PUT", "/api/dish/7").first().json();
    QCOMPARE(body.value("price").toDouble(), 10.0);
    // is_sold_out did come with the entry, but this edit does not touch it, so it stays out of the
    // request like the absent ones.
    for (const char* key : { "cost", "is_must_order", "image_path", "is_available", "is_sold_out" })
        QVERIFY2(!body.contains(key), key);
    // A column the user changed is sent even when the record lacked it.
    s.settle();
    s.click("dish_edit_7");
    QTRY_VERIFY(s.dialog());
    QTest::mouseClick(s.field<QAbstractButton>("dish_dialog_must_order"), Qt::LeftButton);
    s.confirmDialog();
    // Both saves are counted together, so the second one is the last request.
    QTRY_COMPARE(main.count("PUT", "/api/dish/7"), 2);
    QCOMPARE(main.requests("PUT", "/api/dish/7").last().json().value("is_must_order").toInt(), 1);
}

// A new dish is refused in two ways, first by an answer without a usable id and then by one with a
// message. The dialog keeps its input both times, so the user can try again.
void TstMenuPage::clientAddRefused()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    main.on("GET", "/api/menu", FakeResponse::ok(QVariantMap { { "dishes", QVariantList {} } }));
    main.on("GET", "/api/dish-sets", FakeResponse::ok(QVariantMap { { "sets", QVariantList {} } }));
    // The first answer reports success but has id 0, which no stored dish has, and must be treated
    // as a refusal. The second is an open refusal.
    main.script("POST", "/api/dish",
        { FakeResponse::ok(QVariantMap { { "id", 0 } }),
            FakeResponse::fail(QStringLiteral("菜品价格不能为负数")) });
    // A picture is chosen so that the test can see whether one is copied for a dish that was never
    // stored.
    const QString photo = writePicture(st.dir.filePath("p.jpg"));
    DishImagePicker::setChooser([photo](QWidget*) { return photo; });
    Screen s;
    s.click("dish_add");
    QTRY_VERIFY(s.dialog());
    s.type("dish_dialog_name", "新菜");
    s.type("dish_dialog_price", "5");
    QTest::mouseClick(s.field<DishImagePicker>("dish_image_picker"), Qt::LeftButton, {}, QPoint(30, 90));
    s.confirmDialog();
    QTRY_COMPARE(s.notices(), QStringList { kRefusedByMainText });
    QVERIFY(s.dialog()); // stays open
    // Saving the picture's name would be a second request, under the id just received. With id 0
    // it must not be sent.
    QCOMPARE(main.count("PUT", "/api/dish/0"), 0);
    // The picture folder may be absent or empty; a file in it would be a copy that belongs to no
    // dish.
    QVERIFY(!QDir(DishImages::folder()).exists() || QDir(DishImages::folder()).isEmpty());
    // A refusal with a message shows it.
    QTRY_VERIFY(s.field<QAbstractButton>("dish_dialog_confirm")->isEnabled());
    // The same input goes out again and meets the second scripted answer.
    s.confirmDialog();
    QTRY_COMPARE(s.notices().size(), 2);
    QCOMPARE(s.notices().last(), QStringLiteral("操作失败: 菜品价格不能为负数"));
    QCOMPARE(s.kinds().last(), NoticeKind::Error);
}

// While a write is under way, a second press must not send another. This is checked for a card's
// switch and for the dialog's confirm button.
void TstMenuPage::doubleClickWritesOnce()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    serveOneRemoteDish(main);
    // The delay of 300 ms holds the answer back, so the second press falls into the time when the
    // first write is still open.
    FakeResponse slow = FakeResponse::ok(QVariantMap { { "id", 8 } });
    slow.delayMs = 300;
    main.on("POST", "/api/dish", slow);
    FakeResponse slowPut = FakeResponse::ok(QVariantMap { { "id", 7 } });
    slowPut.delayMs = 300;
    main.on("PUT", "/api/dish/7", slowPut);
    Screen s;
    s.clickDish(7, DishCardDelegate::SoldOut);
    // Sent without waiting in the test itself, while the PUT of the first click has not been
    // answered.
    s.clickDish(7, DishCardDelegate::SoldOut);
    // Load 1 came with opening the page, and load 2 follows the write. Waiting for it makes sure
    // that the write is finished before requests are counted.
    QTRY_VERIFY(s.page->loadsStarted() >= 2);
    s.settle();
    QCOMPARE(main.count("PUT", "/api/dish/7"), 1);
    // The switch sends its own column and nothing else of the dish.
    QCOMPARE(main.requests("PUT", "/api/dish/7").first().json(), QVariantMap({ { "is_sold_out", 1 } }));

    s.click("dish_add");
    QTRY_VERIFY(s.dialog());
    s.type("dish_dialog_name", "新菜");
    s.type("dish_dialog_price", "5");
    // Looked up once and pressed twice, so both presses go to the same button.
    auto* confirm = s.field<QAbstractButton>("dish_dialog_confirm");
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTRY_VERIFY(s.notices().contains(QStringLiteral("添加成功")));
    QCOMPARE(main.count("POST", "/api/dish"), 1);
}

void TstMenuPage::screenClosedDuringWriteTellsNothing_data()
{
    QTest::addColumn<bool>("edit");
    QTest::newRow("edit") << true;
    QTest::newRow("add") << false;
}

// The write goes on after its page is gone. Its end must neither use the destroyed page nor show a
// notice on the screen that took its place.
void TstMenuPage::screenClosedDuringWriteTellsNothing()
{
    QFETCH(bool, edit);
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    serveOneRemoteDish(main);
    FakeResponse slow = FakeResponse::ok(QVariantMap { { "id", edit ? 7 : 8 } });
    slow.delayMs = 400;
    // The answer is held back for 400 ms, which leaves time to close the screen while the write is
    // open.
    main.on(edit ? "PUT" : "POST", edit ? "/api/dish/7" : "/api/dish", slow);
    Screen s;
    s.click(edit ? QStringLiteral("dish_edit_7") : QStringLiteral("dish_add"));
    QTRY_VERIFY(s.dialog());
    s.type("dish_dialog_name", "新菜");
    s.type("dish_dialog_price", "5");
    s.confirmDialog();
    // The request has to reach the main station before the screen closes; otherwise there would be
    // no open write to test.
    QTRY_COMPARE(main.count(edit ? "PUT" : "POST", edit ? "/api/dish/7" : "/api/dish"), 1);
    // The screen closes while the main station has not answered yet.
    QPointer<MenuPage> page(s.page);
    // Replaces the page and thereby destroys it, which the QPointer shows by becoming null. From
    // here on s.page must not be used; s.notices() reads from the app and still works.
    s.app->navigator()->resetTo(new QWidget);
    QTRY_VERIFY(!page);
    // 800 ms outlast the delay of 400 ms, so the answer has come in before the notices are
    // checked.
    QTest::qWait(800);
    QVERIFY2(s.notices().isEmpty(), qPrintable(s.notices().join(QLatin1Char('|'))));
}

QTEST_MAIN(TstMenuPage)
#include "tst_menu_page.moc"
