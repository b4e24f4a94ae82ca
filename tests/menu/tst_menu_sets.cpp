// The menu's set tab offscreen over a real database file: cards with their items, the set
// dialog's rows and checks, writes, deletion, and a refusal from the main station.

#include "../checkout/dialog_driver.h"
#include "../client/fake_main_station.h"
#include "../shell/shell_fixture.h"
#include "app/menu/dish_set_dialog.h"
#include "app/menu/menu_page.h"
#include "app/widgets/guarded_action.h"

#include <QLabel>
#include <QTabWidget>
#include <QToolButton>

using namespace shellfx;

namespace
{

// Writes the row straight to the table, not through the dialog, so a test can store things such as
// malformed items or an inactive set. The returned id is what tests put into widget names like
// set_card_<id>.
qint64 addSet(const QString& name, double price, const QString& items, int active = 1)
{
    return DBHelper::insert(QStringLiteral("dish_sets"),
        { { "name", name }, { "price", price }, { "items_json", items }, { "is_active", active } });
}

// Holds the running app for one test. Tests declare it after Station and after their rows or
// scripted replies, because the constructor already loads the page. Being declared last, it is
// also destroyed first.
struct Screen {
    std::unique_ptr<MyApp> app;
    MenuPage* page = nullptr;
    Screen()
    {
        app = std::make_unique<MyApp>(new MenuPage);
        app->resize(1100, 760);
        app->show();
        page = qobject_cast<MenuPage*>(app->navigator()->top());
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        settle();
        // Buttons on a tab that isn't current are not visible, and click() waits for visibility,
        // so the set tab has to be selected here.
        page->findChild<QTabWidget*>("menu_tabs")->setCurrentIndex(1);
    }
    // Polls until the page reports that loading has ended. Checks that follow it can then read
    // widgets without retrying.
    void settle() { QTRY_VERIFY(!page->isLoading()); }
    template <typename T = QWidget> T* get(const QString& name) const { return page->findChild<T*>(name); }
    // The button is looked up again on each poll, so one that appears or is enabled late is still
    // found. The name is printed if the wait runs out.
    void click(const QString& name)
    {
        QTRY_VERIFY2(get<QAbstractButton>(name) && get<QAbstractButton>(name)->isVisible()
                && get<QAbstractButton>(name)->isEnabled(),
            qPrintable(name));
        QTest::mouseClick(get<QAbstractButton>(name), Qt::LeftButton);
    }
    // Messages in recorded order. Earlier ones stay in the list, so a test that has already caused
    // a notice looks for a later one with contains(), size() or last().
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    QWidget* dialog() const { return shownDialog(QStringLiteral("set_dialog")); }
    template <typename T = QWidget> T* field(const QString& name) const
    {
        return inDialog<T>("set_dialog", name);
    }
    // Unlike click(), this doesn't wait: the dialog and the button must already be there, so
    // callers first wait for dialog() or for a field.
    void clickIn(const QString& name)
    {
        auto* b = field<QAbstractButton>(name);
        QVERIFY2(b, qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
};

} // namespace

class TstMenuSets : public QObject
{
    Q_OBJECT
private slots:
    void decoding_data();
    void decoding();
    void cardsShowTheirItems();
    void addWithItems();
    void editKeepsItemPrices();
    void deleteAsks();
    void clientAddRefused();
};

// Qt Test pairs this with decoding() by name and runs that test once for each row. A missing
// value, broken JSON and a lone object all decode to zero items; only an array yields items.
void TstMenuSets::decoding_data()
{
    QTest::addColumn<QVariant>("json");
    QTest::addColumn<int>("count");
    QTest::newRow("missing") << QVariant() << 0;
    QTest::newRow("invalid") << QVariant("[{") << 0;
    QTest::newRow("object") << QVariant(R"({"name":"a"})") << 0;
    QTest::newRow("two") << QVariant(R"([{"name":"a","quantity":2},{"name":"b"}])") << 2;
}

void TstMenuSets::decoding()
{
    QFETCH(QVariant, json);
    QFETCH(int, count);
    QCOMPARE(decodeSetItems(json).size(), count);
    QCOMPARE(parseQuantity("3"), 3);
    // Text that isn't a whole number, or is too large for an int like 99999999999, falls back to a
    // quantity of 1.
    for (const char* bad : { "abc", "1.5", "99999999999", "" })
        QCOMPARE(parseQuantity(bad), 1);
}

void TstMenuSets::cardsShowTheirItems()
{
    Station st;
    DBHelper::exec("DELETE FROM dish_sets");
    const qint64 a
        = addSet("双人餐", 88, R"([{"name":"宫保鸡丁","quantity":1,"price":28},{"name":"<i>米饭</i>"}])");
    const qint64 b = addSet("坏数据", 10, "not json");
    addSet("停用", 10, "[]", 0);
    Screen s;
    QCOMPARE(s.page->dishSets().size(), 2); // the inactive one is not listed
    QCOMPARE(s.get<QLabel>(QStringLiteral("set_price_%1").arg(a))->text(), QStringLiteral("¥88.00"));
    QCOMPARE(s.get<QLabel>(QStringLiteral("set_chip_%1_0").arg(a))->text(), QStringLiteral("宫保鸡丁 x1"));
    auto* chip = s.get<QLabel>(QStringLiteral("set_chip_%1_1").arg(a));
    QCOMPARE(chip->text(), QStringLiteral("<i>米饭</i> x1"));
    QCOMPARE(chip->textFormat(), Qt::PlainText);
    // Undecodable items cost the set its chips but not its card.
    QVERIFY(s.get(QStringLiteral("set_card_%1").arg(b)));
    QVERIFY(!s.get(QStringLiteral("set_chip_%1_0").arg(b)));
}

void TstMenuSets::addWithItems()
{
    Station st;
    DBHelper::exec("DELETE FROM dish_sets");
    Screen s;
    QVERIFY(s.get("set_empty"));
    s.click("set_add");
    QTRY_VERIFY(s.dialog());
    // Confirming with an empty name gives one notice and leaves the dialog open, so the same
    // dialog is then filled in.
    s.clickIn("set_dialog_confirm");
    QTRY_COMPARE(s.notices(), QStringList { QStringLiteral("请输入套餐名称") });
    QVERIFY(s.dialog());
    typeInto(s.dialog(), "set_dialog_name", " 午市套餐 ");
    typeInto(s.dialog(), "set_dialog_price", "abc");
    s.clickIn("set_dialog_add_item");
    s.clickIn("set_dialog_add_item");
    s.clickIn("set_dialog_add_item");
    QTRY_VERIFY(s.field("set_item_name_2"));
    typeInto(s.dialog(), "set_item_name_0", "面条 ");
    typeInto(s.dialog(), "set_item_qty_0", "2");
    typeInto(s.dialog(), "set_item_name_1", "删掉");
    typeInto(s.dialog(), "set_item_qty_2", "1.5"); // not an integer: 1; its name stays empty
    // Rows 0 and 2 remain, and they are saved in that order as items 0 and 1.
    s.clickIn("set_item_remove_1");
    s.clickIn("set_dialog_confirm");
    QTRY_VERIFY(s.notices().contains(QStringLiteral("添加成功")));
    const Record r = DBHelper::queryOne("SELECT * FROM dish_sets");
    // The set name is trimmed and the price "abc" is stored as 0, while the item name below keeps
    // its trailing space.
    QCOMPARE(r.value("name").toString(), QStringLiteral("午市套餐"));
    QCOMPARE(r.value("price").toDouble(), 0.0);
    QCOMPARE(r.value("is_active").toInt(), 1);
    const RecordList items = decodeSetItems(r.value("items_json"));
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].value("name").toString(), QStringLiteral("面条 "));
    QCOMPARE(items[0].value("quantity").toInt(), 2);
    QCOMPARE(items[1].value("name").toString(), QString());
    QCOMPARE(items[1].value("quantity").toInt(), 1);
    QCOMPARE(items[1].value("price").toInt(), 0);
    s.settle();
    QTRY_VERIFY(s.get(QStringLiteral("set_card_%1").arg(r.value("id").toLongLong())));
}

// Only the quantity is changed, from 1 to 3. The item's price of 28 must survive the trip through
// the dialog and back into items_json.
void TstMenuSets::editKeepsItemPrices()
{
    Station st;
    DBHelper::exec("DELETE FROM dish_sets");
    const qint64 id = addSet("双人餐", 88, R"([{"name":"宫保鸡丁","quantity":1,"price":28}])");
    Screen s;
    s.click(QStringLiteral("set_edit_%1").arg(id));
    QTRY_VERIFY(s.dialog());
    QCOMPARE(s.field<QLineEdit>("set_dialog_price")->text(), QStringLiteral("88.0"));
    typeInto(s.dialog(), "set_item_qty_0", "3");
    s.clickIn("set_dialog_confirm");
    QTRY_VERIFY(s.notices().contains(QStringLiteral("修改成功")));
    const RecordList items = decodeSetItems(DBHelper::scalar("SELECT items_json FROM dish_sets"));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].value("quantity").toInt(), 3);
    QCOMPARE(items[0].value("price").toDouble(), 28.0);
}

void TstMenuSets::deleteAsks()
{
    Station st;
    DBHelper::exec("DELETE FROM dish_sets");
    const qint64 id = addSet("双人餐", 88, "[]");
    Screen s;
    s.click(QStringLiteral("set_delete_%1").arg(id));
    QTRY_VERIFY(shownDialog("confirm_delete_dialog"));
    QCOMPARE(inDialog<QLabel>("confirm_delete_dialog", "confirm_delete_text")->text(),
        QStringLiteral("确定要删除套餐\"双人餐\"吗？"));
    QTest::mouseClick(
        inDialog<QAbstractButton>("confirm_delete_dialog", "confirm_delete_yes"), Qt::LeftButton);
    // The row goes only after the confirmation is accepted. The page then reloads and shows its
    // empty state.
    QTRY_COMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dish_sets").toInt(), 0);
    s.settle();
    QTRY_VERIFY(s.get("set_empty"));
    QVERIFY(s.notices().isEmpty()); // no success notice
}

void TstMenuSets::clientAddRefused()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    main.on("GET", "/api/menu", FakeResponse::ok(QVariantMap { { "dishes", QVariantList {} } }));
    main.on("GET", "/api/dish-sets", FakeResponse::ok(QVariantMap { { "sets", QVariantList {} } }));
    // Replies are used in order, one per POST. The first succeeds but carries id 0, which the
    // client must treat as a refusal; the second fails with a message, which is shown after a
    // prefix.
    main.script("POST", "/api/dish-set",
        { FakeResponse::ok(QVariantMap { { "id", 0 } }),
            FakeResponse::fail(QStringLiteral("套餐名称已存在")) });
    Screen s;
    s.click("set_add");
    QTRY_VERIFY(s.dialog());
    typeInto(s.dialog(), "set_dialog_name", "午市");
    s.clickIn("set_dialog_confirm");
    QTRY_COMPARE(s.notices(), QStringList { kRefusedByMainText });
    // The button has to be enabled again before the second try, since a click on a disabled button
    // does nothing.
    QTRY_VERIFY(s.field<QAbstractButton>("set_dialog_confirm")->isEnabled());
    s.clickIn("set_dialog_confirm");
    QTRY_COMPARE(s.notices().size(), 2);
    QCOMPARE(s.notices().last(), QStringLiteral("操作失败: 套餐名称已存在"));
    QVERIFY(s.dialog());
}

// Supplies main() with the application object. The moc file is included below because the Q_OBJECT
// class is declared in this source file, not in a header.
QTEST_MAIN(TstMenuSets)
#include "tst_menu_sets.moc"
