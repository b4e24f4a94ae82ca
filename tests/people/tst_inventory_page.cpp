// The stock screen offscreen over a real database file and against the real main station
// server: low-stock marks and their count, the search as typed, the dialog's numbers, and
// adding, editing and deleting on both roads.

#include "people_fixture.h"

#include "app/people/inventory_page.h"

#include <QLineEdit>
#include <QListView>
#include <QToolButton>

using namespace shellfx;
using namespace peoplefx;

namespace
{
using StockScreen = Screen<InventoryPage>;

// Writes the row straight through DBHelper, past the screen and its dialog, and returns the new id
// that the tests use to find cards. Quantity and minimum are QVariant so that a test can leave one
// out: QVariant() stands for an item with no minimum.
qint64 addItem(const QString& name, const QString& category, QVariant quantity, QVariant minimum)
{
    return DBHelper::insert(QStringLiteral("inventory"),
        { { "name", name }, { "category", category }, { "unit", "kg" }, { "quantity", quantity },
            { "min_quantity", minimum } });
}

// Reads the stored value and not what a card shows, so an edit counts as done only once it has
// reached the database.
double quantityOf(qint64 id)
{
    return DBHelper::scalar(QStringLiteral("SELECT quantity FROM inventory WHERE id = ?"), { id }).toDouble();
}

// The cards are items of a QListView and not widgets of their own, so the mouse events have to go
// to its viewport, the widget that receives them in a scroll area.
QWidget* viewport(StockScreen& s)
{
    return s.w<QListView>(QStringLiteral("inventory_list"))->viewport();
}

// The point comes from the card's current rectangle, so the item must be among those shown. An
// invalid rectangle fails here and sends no click to a meaningless point.
void tapCard(StockScreen& s, qint64 id)
{
    const QRect r = s.page->cardRect(id);
    QVERIFY2(r.isValid(), "card not shown");
    QTest::mouseClick(viewport(s), Qt::LeftButton, {}, r.center());
}

// Presses and lets go only after the delete dialog has appeared. QTRY_VERIFY runs the event loop
// meanwhile, which gives the page time to notice the hold; a release sent right after the press
// would be the tap of tapCard.
void holdCard(StockScreen& s, qint64 id)
{
    const QRect r = s.page->cardRect(id);
    QVERIFY2(r.isValid(), "card not shown");
    QTest::mousePress(viewport(s), Qt::LeftButton, {}, r.center());
    QTRY_VERIFY(s.dialog(QStringLiteral("inventory_delete_dialog")));
    QTest::mouseRelease(viewport(s), Qt::LeftButton, {}, r.center());
}

// Each text replaces what the field held, so one dialog can be filled again after a refusal. The
// values are strings because the tests also type things that are no numbers. The category is left
// alone and is typed separately where it matters.
void fill(QDialog* d, const QString& name, const QString& quantity, const QString& minimum)
{
    typeInto(d, QStringLiteral("inventory_name"), name);
    typeInto(d, QStringLiteral("inventory_quantity"), quantity);
    typeInto(d, QStringLiteral("inventory_min_quantity"), minimum);
}
} // namespace

// lowStock and numbers call static functions and need no screen. The others first create the
// Station, then put in the rows, then build the screen, so its first load finds them. Locals are
// destroyed in reverse order, so the screen goes before the station it works on.
class TstInventoryPage : public QObject
{
    Q_OBJECT
private slots:
    void lowStock_data();
    void lowStock();
    void numbers_data();
    void numbers();
    void searchKeepsTheCount();
    void refreshShowsWhatChanged();
    void addEditDeleteLocally();
    void clientRoadAgainstRealStation();
    void failedLoadIsRedAndKeepsTheList();
};

// An item is low when its quantity is strictly below its minimum, and a missing value counts as 0.
// So 5 of 5 is not low, 0 with no minimum is not (0 < 0 fails), -1 with no minimum is, and no
// quantity with minimum 1 is (0 < 1).
void TstInventoryPage::lowStock_data()
{
    QTest::addColumn<QVariant>("quantity");
    QTest::addColumn<QVariant>("minimum");
    QTest::addColumn<bool>("low");
    QTest::newRow("3 of 5") << QVariant(3.0) << QVariant(5.0) << true;
    QTest::newRow("5 of 5") << QVariant(5.0) << QVariant(5.0) << false;
    QTest::newRow("no minimum, 0") << QVariant(0.0) << QVariant() << false;
    QTest::newRow("no minimum, negative") << QVariant(-1.0) << QVariant() << true;
    QTest::newRow("no quantity, minimum 1") << QVariant() << QVariant(1.0) << true;
}

void TstInventoryPage::lowStock()
{
    QFETCH(QVariant, quantity);
    QFETCH(QVariant, minimum);
    QFETCH(bool, low);
    Record item { { "name", "x" } };
    // An absent value leaves its key out of the record altogether, so isLow is tested on a record
    // without the field.
    if (quantity.isValid())
        item.insert("quantity", quantity);
    if (minimum.isValid())
        item.insert("min_quantity", minimum);
    QCOMPARE(InventoryPage::isLow(item), low);
}

// A number has two forms. The one for display drops an empty decimal part, the one for the input
// field keeps one decimal: 3.0 gives "3" and "3.0", while 2.5 reads the same in both.
void TstInventoryPage::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("field");
    QTest::newRow("whole") << 3.0 << "3"
                           << "3.0";
    QTest::newRow("half") << 2.5 << "2.5"
                          << "2.5";
    QTest::newRow("zero") << 0.0 << "0"
                          << "0.0";
    QTest::newRow("negative") << -2.0 << "-2"
                              << "-2.0";
}

void TstInventoryPage::numbers()
{
    QFETCH(double, value);
    QFETCH(QString, shown);
    QFETCH(QString, field);
    QCOMPARE(InventoryPage::shownNumber(value), shown);
    QCOMPARE(InventoryPage::fieldText(value), field);
}

// Of the four items two are low, flour with 3 of 5 and soy sauce with 1 of 4. Salt sits exactly on
// its minimum and oil has none, so neither counts and the badge says 2.
void TstInventoryPage::searchKeepsTheCount()
{
    Station st;
    const qint64 flour = addItem(QStringLiteral("面粉"), QStringLiteral("主食"), 3.0, 5.0);
    const qint64 salt = addItem(QStringLiteral("食盐"), QStringLiteral("调料"), 5.0, 5.0);
    const qint64 oil = addItem(QStringLiteral("花生 油"), QStringLiteral("调料"), 2.5, QVariant());
    const qint64 soy = addItem(QStringLiteral("Soy Sauce"), QString(), 1.0, 4.0);
    StockScreen s;
    // The ids come in the order of insertion. Nothing is waited for here, so this relies on the
    // screen having finished its first load when its constructor returns.
    QCOMPARE(s.page->shownIds(), (QList<qint64> { flour, salt, oil, soy }));
    auto* badge = s.w<QLabel>(QStringLiteral("inventory_low_badge"));
    QCOMPARE(badge->text(), QStringLiteral("缺货 2"));
    QVERIFY(badge->isVisible());
    shot(s.app.get(), QStringLiteral("inventory_list"));

    auto* search = s.w<QLineEdit>(QStringLiteral("inventory_search"));
    // This word stands in the category of salt and oil and in neither name, so the search has to
    // cover categories too. The result is compared at once: the list must follow the text without
    // a wait.
    typeInto(s.page, QStringLiteral("inventory_search"), QStringLiteral("调料"));
    QCOMPARE(s.page->shownIds(), (QList<qint64> { salt, oil }));
    QCOMPARE(badge->text(), QStringLiteral("缺货 2")); // the count reads every item
    // Lower case finds "Soy Sauce", so case is ignored. The item has no category and can match by
    // its name alone.
    typeInto(s.page, QStringLiteral("inventory_search"), QStringLiteral("soy"));
    QCOMPARE(s.page->shownIds(), QList<qint64> { soy });
    // A leading blank is part of the search.
    typeInto(s.page, QStringLiteral("inventory_search"), QStringLiteral(" 油"));
    QCOMPARE(s.page->shownIds(), QList<qint64> { oil });

    typeInto(s.page, QStringLiteral("inventory_search"), QStringLiteral("没有"));
    QVERIFY(s.page->shownIds().isEmpty());
    QVERIFY(s.w(QStringLiteral("inventory_empty"))->isVisible());
    QCOMPARE(s.w<QLabel>(QStringLiteral("inventory_empty_text"))->text(), QStringLiteral("📦\n暂无库存物品"));
    shot(s.app.get(), QStringLiteral("inventory_empty_search"));
    // The empty state has its own add button, which opens the same dialog as the one in normal
    // use. A new item starts with "0", not with the "0.0" that fieldText would give.
    s.press(s.page, QStringLiteral("inventory_empty_add"));
    QDialog* d = s.dialog(QStringLiteral("inventory_dialog"));
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("添加物品"));
    QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("inventory_quantity"))->text(), QStringLiteral("0"));
    d->close();
    search->clear();
    QCOMPARE(s.page->shownIds().size(), 4);
}

// Changes the table behind the screen's back in both directions, one row added and one removed, so
// a reload that only appended new rows would fail.
void TstInventoryPage::refreshShowsWhatChanged()
{
    Station st;
    const qint64 flour = addItem(QStringLiteral("面粉"), QStringLiteral("主食"), 8.0, 5.0);
    StockScreen s;
    QCOMPARE(s.page->shownIds(), QList<qint64> { flour });
    // With 8 of 5 nothing is low, and the badge is hidden instead of showing a zero.
    QVERIFY(!s.w<QLabel>(QStringLiteral("inventory_low_badge"))->isVisible());
    // Written elsewhere (another station, the kitchen): the screen shows it once reloaded.
    const qint64 salt = addItem(QStringLiteral("食盐"), QStringLiteral("调料"), 1.0, 5.0);
    DBHelper::exec(QStringLiteral("DELETE FROM inventory WHERE id = ?"), { flour });
    auto* refresh = s.w<QToolButton>(QStringLiteral("inventory_refresh"));
    QVERIFY(refresh && refresh->isVisible());
    QCOMPARE(refresh->toolTip(), QStringLiteral("刷新"));
    s.press(s.page, QStringLiteral("inventory_refresh"));
    QTRY_COMPARE(s.page->shownIds(), QList<qint64> { salt });
    s.settle();
    // Salt with 1 of 5 is now the only item and is low, so the badge has to come back as well as
    // change its number.
    QCOMPARE(s.w<QLabel>(QStringLiteral("inventory_low_badge"))->text(), QStringLiteral("缺货 1"));
    QVERIFY(s.w<QLabel>(QStringLiteral("inventory_low_badge"))->isVisible());
}

// The steps build on each other: the egg added first is the one row left after the flour has been
// edited and deleted, so their order matters.
void TstInventoryPage::addEditDeleteLocally()
{
    Station st;
    const qint64 flour = addItem(QStringLiteral("面粉"), QStringLiteral("主食"), 3.0, 5.0);
    StockScreen s;

    // A blank name sends nothing.
    s.press(s.page, QStringLiteral("inventory_add"));
    QDialog* d = s.dialog(QStringLiteral("inventory_dialog"));
    fill(d, QStringLiteral("   "), QStringLiteral("4"), QStringLiteral("1"));
    s.press(d, QStringLiteral("inventory_form_confirm"));
    // Compared without waiting, because the refusal comes from the dialog itself. The dialog stays
    // open and is filled again below.
    QCOMPARE(s.lastNotice(), QStringLiteral("请输入物品名称"));
    QCOMPARE(DBHelper::getInventory().size(), 1);

    // Letters, "nan" and "inf" save 0.
    fill(d, QStringLiteral(" 鸡蛋 "), QStringLiteral("abc"), QStringLiteral("nan"));
    typeInto(d, QStringLiteral("inventory_category"), QStringLiteral("蛋类"));
    shot(d, QStringLiteral("inventory_add_dialog"));
    s.press(d, QStringLiteral("inventory_form_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("已添加"));
    s.settle();
    // Finding the row by the bare name shows that the blanks typed around it were cut off before
    // saving.
    const Record egg = DBHelper::queryOne(QStringLiteral("SELECT * FROM inventory WHERE name = '鸡蛋'"));
    QCOMPARE(egg.value("quantity").toDouble(), 0.0);
    QCOMPARE(egg.value("min_quantity").toDouble(), 0.0);
    QCOMPARE(egg.value("category").toString(), QStringLiteral("蛋类"));
    QCOMPARE(s.page->shownIds().size(), 2);

    // A tap edits: the numbers start as stored.
    tapCard(s, flour);
    d = s.dialog(QStringLiteral("inventory_dialog"));
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("编辑物品"));
    // Editing shows the fieldText form, so the stored 3 appears as "3.0".
    QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("inventory_quantity"))->text(), QStringLiteral("3.0"));
    QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("inventory_name"))->text(), QStringLiteral("面粉"));
    typeInto(d, QStringLiteral("inventory_quantity"), QStringLiteral("inf"));
    s.press(d, QStringLiteral("inventory_form_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("已更新"));
    s.settle();
    QCOMPARE(quantityOf(flour), 0.0);
    // Flour is low with 0 of 5. The egg has 0 of 0 and does not count, so the badge says 1 and not
    // 2.
    QCOMPARE(s.w<QLabel>(QStringLiteral("inventory_low_badge"))->text(), QStringLiteral("缺货 1"));

    // Holding a card asks to delete it.
    holdCard(s, flour);
    d = s.dialog(QStringLiteral("inventory_delete_dialog"));
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("inventory_delete_text"))->text(),
        QStringLiteral("确定删除「面粉」吗？"));
    QVERIFY(!s.dialog(QStringLiteral("inventory_dialog"))); // the hold is no tap
    shot(d, QStringLiteral("inventory_delete_dialog"));
    s.press(d, QStringLiteral("inventory_delete_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("已删除"));
    s.settle();
    QCOMPARE(s.page->shownIds(), QList<qint64> { egg.value("id").toLongLong() });
    QCOMPARE(DBHelper::getInventory().size(), 1);
}

// The same add, edit and delete, now sent to a server. It is started on the directory of the
// Station, so that must exist first. Both share one database, which is why rows inserted here
// appear on the screen and the results can be read back with DBHelper.
void TstInventoryPage::clientRoadAgainstRealStation()
{
    Station st(true, QStringLiteral("client"));
    RealMainStation main(st.dir.path());
    QVERIFY(main.started);
    const qint64 flour = addItem(QStringLiteral("面粉"), QStringLiteral("主食"), 3.0, 5.0);
    StockScreen s;
    QCOMPARE(s.page->shownIds(), QList<qint64> { flour });

    // Quantity 0 is stored; a negative one is refused in red and the dialog stays.
    s.press(s.page, QStringLiteral("inventory_add"));
    QDialog* d = s.dialog(QStringLiteral("inventory_dialog"));
    // -2 is a proper number, so it is not turned into 0 as letters are, but sent on and refused
    // with a reason.
    fill(d, QStringLiteral("酱油"), QStringLiteral("-2"), QStringLiteral("1"));
    s.press(d, QStringLiteral("inventory_form_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("操作失败: 库存数量不能为负数"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog(QStringLiteral("inventory_dialog")));
    // The button has to be enabled again before the second press, since a disabled button ignores
    // clicks.
    QTRY_VERIFY(d->findChild<QAbstractButton*>(QStringLiteral("inventory_form_confirm"))->isEnabled());
    // Only the quantity is typed again. The name and the minimum must have survived the refusal
    // for the item to be saved.
    typeInto(d, QStringLiteral("inventory_quantity"), QStringLiteral("0"));
    s.press(d, QStringLiteral("inventory_form_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("已添加"));
    s.settle();
    QCOMPARE(s.page->shownIds().size(), 2);
    QCOMPARE(
        DBHelper::scalar(QStringLiteral("SELECT quantity FROM inventory WHERE name = '酱油'")).toDouble(),
        0.0);

    tapCard(s, flour);
    d = s.dialog(QStringLiteral("inventory_dialog"));
    // Zero must travel as a value of its own. Taken for "not given", it would leave the quantity
    // at 3.
    typeInto(d, QStringLiteral("inventory_quantity"), QStringLiteral("0"));
    s.press(d, QStringLiteral("inventory_form_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("已更新"));
    s.settle();
    QCOMPARE(quantityOf(flour), 0.0);

    holdCard(s, flour);
    s.press(s.dialog(QStringLiteral("inventory_delete_dialog")), QStringLiteral("inventory_delete_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("已删除"));
    s.settle();
    QCOMPARE(s.page->shownIds().size(), 1);
    QVERIFY(!s.page->shownIds().contains(flour));
    QCOMPARE(
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM inventory WHERE id = ?"), { flour }).toInt(),
        0);
}

// The two replies are used up in order: the first load of the screen takes the good one, reload()
// the failure. The item has 1 of 2, so the badge shows 1 before the failure and must still show it
// after.
void TstInventoryPage::failedLoadIsRedAndKeepsTheList()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    const QVariantMap item { { "id", 7 }, { "name", "面粉" }, { "quantity", 1.0 }, { "min_quantity", 2.0 } };
    main.script("GET", "/api/inventory",
        { FakeResponse::ok(QVariantMap { { "items", QVariantList { item } } }),
            FakeResponse::fail(QStringLiteral("数据库繁忙"), 500) });
    StockScreen s;
    QCOMPARE(s.page->shownIds(), QList<qint64> { 7 });
    s.page->reload();
    // Start and reason are checked apart, so the text between them is left open.
    QTRY_VERIFY(s.lastNotice().startsWith(QStringLiteral("加载库存失败: ")));
    QVERIFY2(s.lastNotice().contains(QStringLiteral("数据库繁忙")), qPrintable(s.lastNotice()));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    s.settle();
    QCOMPARE(s.page->shownIds(), QList<qint64> { 7 });
    QCOMPARE(s.w<QLabel>(QStringLiteral("inventory_low_badge"))->text(), QStringLiteral("缺货 1"));
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the class with Q_OBJECT is declared in this .cpp and not in a header.
QTEST_MAIN(TstInventoryPage)
#include "tst_inventory_page.moc"
