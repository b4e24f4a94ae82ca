// Outside names far longer than a screen was laid out for (60 Chinese characters, one word of
// 200 letters): every screen that shows one keeps all it shows inside the window, and the place
// that cuts the name shows it whole on hover.

#include "shell_fixture.h"

#include "app/checkout/checkout_page.h"
#include "app/home/home_page.h"
#include "app/kitchen/kitchen_page.h"
#include "app/menu/menu_page.h"
#include "app/orders/order_detail_page.h"
#include "app/orders/order_page.h"
#include "app/people/employee_page.h"
#include "app/people/inventory_page.h"
#include "app/people/member_page.h"
#include "app/pos/pos_dish_grid.h"
#include "app/pos/pos_page.h"
#include "app/reports/report_page.h"
#include "app/settings/settings_page.h"
#include "app/tables/table_page.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMenu>
#include <functional>

using namespace shellfx;

namespace
{
// 60 Chinese characters, and one word no line break can split.
const QString kLong = QStringLiteral("超长名字").repeated(15);
// 200 letters across a window 1280 wide leave 6.4 pixels for each, less than a W takes at ordinary
// text sizes. A label that does not cut the word pushes its screen wider.
const QString kWord = QStringLiteral("W").repeated(200);

using Factory = std::function<QWidget*()>;
// What the screen needs in the database; answers the new row's id.
using Seed = std::function<qint64(const QString& name)>;
// Run once the screen has loaded (opens the part that shows the name).
using Then = std::function<void(QWidget* page, qint64 id)>;

// On sale and not sold out, because the cart row has to tap this dish into an order.
qint64 dish(const QString& name)
{
    return DBHelper::insert(QStringLiteral("dishes"),
        { { "name", name }, { "category", "热菜" }, { "price", 28.0 }, { "unit", "份" },
            { "kitchen_station", "热菜间" }, { "is_available", 1 }, { "is_sold_out", 0 },
            { "is_must_order", 1 } });
}

// An order of today at the table, with one line of the dish.
qint64 order(const QString& table, const QString& dishName, bool paid)
{
    // The flag paid moves three columns together: 现金, 已支付 and 已完成 when true, or an empty method,
    // 未支付 and 进行中 when false. The amounts agree with the line below, 2 * 28.0 = 56.0.
    const qint64 id = DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", "L1" }, { "table_name", table }, { "total_amount", 56.0 }, { "final_amount", 56.0 },
            { "payment_method", paid ? "现金" : "" }, { "payment_status", paid ? "已支付" : "未支付" },
            { "order_status", paid ? "已完成" : "进行中" },
            { "created_at", kNow.toString(Qt::ISODateWithMs) } });
    // The line comes second because it needs the id of the order it belongs to.
    DBHelper::insert(QStringLiteral("order_items"),
        { { "order_id", id }, { "dish_name", dishName }, { "price", 28.0 }, { "quantity", 2 },
            { "subtotal", 56.0 } });
    return id;
}

// An order of today for the kitchen: one line of the dish, waiting at the hot station, with
// the remark.
qint64 kitchenOrder(const QString& table, const QString& dishName, const QString& remark)
{
    // The order and its one line both wait as 待制作. The time comes from the same Clock the test
    // uses, so the order is new when the screen opens.
    const qint64 id = DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", "K1" }, { "table_name", table }, { "total_amount", 28.0 }, { "final_amount", 28.0 },
            { "payment_status", "未支付" }, { "order_status", "进行中" }, { "kitchen_status", "待制作" },
            { "created_at", Clock::toIso(Clock::now()) } });
    DBHelper::insert(QStringLiteral("order_items"),
        { { "order_id", id }, { "dish_name", dishName }, { "price", 28.0 }, { "quantity", 1 },
            { "subtotal", 28.0 }, { "status", "待制作" }, { "kitchen_station", "热菜间" },
            { "remark", remark }, { "is_urgent", 0 } });
    return id;
}

// A Factory takes no arguments, so it cannot be told the seeded id. The highest id is the order
// just inserted, provided the seed runs before the page is made.
qint64 latestOrder()
{
    return DBHelper::scalar(QStringLiteral("SELECT MAX(id) FROM orders")).toLongLong();
}

// Presses a widget by object name, anywhere in the windows on screen.
void press(const QString& name)
{
    // Sheets and dialogs can be windows of their own, so looking inside the main window alone
    // would miss their buttons.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        // A hidden match does not end the search; the loop goes on to the next window.
        if (auto* w = top->findChild<QWidget*>(name); w && w->isVisible()) {
            QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
            return;
        }
    }
    // QFAIL marks the test as failed but returns from this function alone. The caller continues,
    // and the test itself has to ask whether something failed.
    QFAIL(qPrintable(QStringLiteral("nothing named %1 on screen").arg(name)));
}

// Every visible widget of the screen and of the dialogs over it that reaches past the window's
// right edge.
QStringList pastTheRightEdge(QWidget* window)
{
    // Measured in screen coordinates, the one system shared by the window and the dialogs over it.
    const int right = window->mapToGlobal(QPoint(window->width(), 0)).x();
    QStringList out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Apart from the window itself, a top-level widget counts when it has a parent, as a
        // dialog over the screen does. Windows without a parent do not belong to the screen under
        // test.
        if (!top->isVisible() || (top != window && top->parentWidget() == nullptr))
            continue;
        QList<QWidget*> all = top->findChildren<QWidget*>();
        // findChildren leaves out the widget it is called on, and a dialog can itself be too wide.
        all.prepend(top);
        for (QWidget* w : all) {
            if (!w->isVisible() || w->width() <= 0)
                continue;
            // This is plain geometry: a widget cut off or scrolled away by its parent still counts
            // with its full width.
            const int reach = w->mapToGlobal(QPoint(w->width(), 0)).x();
            // Touching the edge is allowed. With the window at x 100 and 1280 wide the edge is
            // 1380: a widget reaching 1380 passes and one reaching 1381 is listed.
            if (reach > right)
                out << QStringLiteral("%1 (%2) reaches %3 > %4")
                           .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()))
                           .arg(reach)
                           .arg(right);
        }
    }
    return out;
}

// The hover text of the place named `holder` (a widget or, for a painted list, the rows of
// its model) that holds the name.
bool tooltipHolds(QWidget* window, const QString& holder, const QString& name, QString* seen)
{
    // The test calls this again and again while it waits, so without the reset the text would pile
    // up from every try.
    seen->clear();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || (top != window && top->parentWidget() == nullptr))
            continue;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            // Compared as a prefix, because names such as member_name_ go on with a row's id; a
            // full name matches as well.
            if (!w->isVisible() || !w->objectName().startsWith(holder))
                continue;
            // A painted list has no widget for each row, so the hover text is asked from the
            // model, row by row in column 0.
            if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
                for (int r = 0; r < view->model()->rowCount(); ++r) {
                    // Just the first 20 characters are noted: enough to see in a failure message
                    // what was found, without printing 200 letters.
                    const QString tip = view->model()->index(r, 0).data(Qt::ToolTipRole).toString();
                    *seen += tip.left(20) + QLatin1Char('|');
                    if (tip.contains(name))
                        return true;
                }
            } else {
                *seen += w->toolTip().left(20) + QLatin1Char('|');
                // The hover text may hold more than the name, so containing it whole is enough.
                if (w->toolTip().contains(name))
                    return true;
            }
        }
    }
    return false;
}
} // namespace
// Lets these three function types travel through test columns and QFETCH. The macro has to stand
// at global scope, hence after the namespace closes.
Q_DECLARE_METATYPE(Factory)
Q_DECLARE_METATYPE(Seed)
Q_DECLARE_METATYPE(Then)

class TstLongNames : public QObject
{
    Q_OBJECT
private slots:
    void staysInsideAndShowsWholeOnHover_data();
    void staysInsideAndShowsWholeOnHover();
};

// Describes each screen as a recipe: how to fill the database, how to make the page, what to open
// on it and who must show the name. The functions are just stored here; they run inside the test,
// once its Station exists.
void TstLongNames::staysInsideAndShowsWholeOnHover_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<Seed>("seed");
    QTest::addColumn<Then>("then");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("holder"); // object name (prefix) of what shows the whole name

    // For screens that show the name as soon as they have loaded.
    const Then nothing = [](QWidget*, qint64) {};
    // Large balance and points on purpose: the name has to share its card with other long values.
    const Seed member = [](const QString& name) {
        return DBHelper::insert(QStringLiteral("members"),
            { { "name", name }, { "phone", "13800000001" }, { "balance", 12345.5 }, { "points", 999999 },
                { "level", "钻石会员" }, { "created_at", "2026-12-01T10:00:00" } });
    };
    const Seed employee = [](const QString& name) {
        return DBHelper::insert(QStringLiteral("employees"),
            { { "name", name }, { "role", "waiter" }, { "phone", "13900000001" }, { "password", "x" },
                { "status", "off" } });
    };
    // The name also goes in as the category, so two texts of the row are too long at once. The
    // quantity 1.0 lies below the minimum of 5.0.
    const Seed item = [](const QString& name) {
        return DBHelper::insert(QStringLiteral("inventory"),
            { { "name", name }, { "category", name }, { "unit", "kg" }, { "quantity", 1.0 },
                { "min_quantity", 5.0 } });
    };
    // The two order seeds put the name in different places: here it is the table's, in the next
    // one it is the dish's, on a paid order for the report.
    const Seed unpaid = [](const QString& name) { return order(name, QStringLiteral("米饭"), false); };
    const Seed paid = [](const QString& name) { return order(QStringLiteral("A1"), name, true); };
    // No row is added, so there is no id to answer; the step that goes with this seed ignores it.
    const Seed shop = [](const QString& name) {
        Prefs::setString(QStringLiteral("shop_name"), name);
        return qint64(0);
    };
    // Replaces the name 管理员 that the test stores first, so it works because the seed runs after
    // those preferences are set.
    const Seed employeeName = [](const QString& name) {
        Prefs::setString(QStringLiteral("current_employee_name"), name);
        return qint64(0);
    };
    // Renames a table the database already has. Its id 1 is answered so that tableSheet can build
    // the card's object name, table_card_1.
    const Seed tableName = [](const QString& name) {
        DBHelper::exec(QStringLiteral("UPDATE tables_info SET name = ? WHERE id = 1"), { name });
        return qint64(1);
    };
    const Seed areaName = [](const QString& name) {
        DBHelper::exec(QStringLiteral("UPDATE table_areas SET name = ? WHERE id = 1"), { name });
        return qint64(1);
    };
    const Seed orderAtTable = [](const QString& name) { return order(name, QStringLiteral("米饭"), false); };
    const Seed orderOfDish = [](const QString& name) { return order(QStringLiteral("A1"), name, false); };
    // The three kitchen seeds keep two texts short and put the long one in a different place each
    // time, so a failing row points to one label.
    const Seed kitchenTable = [](const QString& name) {
        return kitchenOrder(name, QStringLiteral("米饭"), QStringLiteral("少辣"));
    };
    const Seed kitchenDish = [](const QString& name) {
        return kitchenOrder(QStringLiteral("A1"), name, QStringLiteral("少辣"));
    };
    const Seed kitchenRemark = [](const QString& name) {
        return kitchenOrder(QStringLiteral("A1"), QStringLiteral("米饭"), name);
    };
    // latestOrder() is asked when the factory is called, not when the lambda is written, so it
    // finds the order seeded for the current row.
    const Factory detail = [] { return new OrderDetailPage(latestOrder()); };
    const Then tableSheet = [](QWidget* page, qint64 id) {
        const QString card = QStringLiteral("table_card_") + QString::number(id);
        // Cards appear once the tables have loaded, so both existence and visibility are waited
        // for. If the wait fails, the macro leaves this lambda alone.
        QTRY_VERIFY(page->findChild<QWidget*>(card) && page->findChild<QWidget*>(card)->isVisible());
        press(card);
    };
    // tableSheet is captured by value: this lambda runs in the test, after the data function and
    // its locals are gone.
    const Then guestDialog = [tableSheet](QWidget* page, qint64 id) {
        tableSheet(page, id);
        press(QStringLiteral("action_open"));
    };
    const Then areaManager = [](QWidget* page, qint64) {
        // The chip of area 1 serves as the sign that the areas have loaded, so the manager opens
        // with something to list.
        QTRY_VERIFY(page->findChild<QWidget*>(QStringLiteral("table_area_1")));
        press(QStringLiteral("area_manager_button"));
    };
    const Then refundDialog = [](QWidget* page, qint64) {
        auto* detailPage = qobject_cast<OrderDetailPage*>(page);
        QTRY_VERIFY(detailPage->loadCount() > 0);
        QAction* refund = nullptr;
        // The refund entry sits in a menu that is not open, so it is looked up among the actions
        // and triggered directly. The seeded order has one line, hence one entry is expected.
        for (QMenu* m : page->findChildren<QMenu*>())
            for (QAction* a : m->actions())
                if (a->objectName().startsWith(QLatin1String("item_refund_")))
                    refund = a;
        QVERIFY(refund);
        refund->trigger();
    };
    const Then specSheet = [](QWidget* page, qint64 id) {
        auto* menu = qobject_cast<MenuPage*>(page);
        // The whole row is read back from the database, since the sheet is given a dish record and
        // not an id.
        menu->showSpecDetail(DBHelper::queryOne(QStringLiteral("SELECT * FROM dishes WHERE id = ?"), { id }));
    };
    const Then intoCart = [](QWidget* page, qint64 id) {
        auto* pos = qobject_cast<PosPage*>(page);
        QTRY_VERIFY(pos->catalogueLoaded());
        auto* grid = pos->findChild<PosDishGrid*>(QStringLiteral("pos_dish_grid"));
        const QString tile = QStringLiteral("pos_dish_") + QString::number(id);
        // The grid paints its tiles, so there is no child widget to press. The tile is found by
        // the object name its model gives, pos_dish_ plus the id, and clicked through its
        // rectangle.
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            const QModelIndex index = grid->model()->index(r, 0);
            if (index.data(PosDishModel::ObjectNameRole).toString() == tile) {
                // Scrolled into view first, because the click goes to the visible part of the grid
                // and a tile further down lies outside it.
                grid->scrollTo(index);
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
            }
        }
        // Waits until the cart has its line, as the place to be checked, pos_line_0_name, is the
        // first line of the cart.
        QTRY_VERIFY(!pos->cart().isEmpty());
    };

    // Both names go through every screen: Chinese text can break between characters, the single
    // word cannot, so a label that wraps may pass one and fail the other.
    for (const auto& [tag, name] :
        { std::pair { "60 characters", kLong }, std::pair { "200-letter word", kWord } }) {
        // Answers a pointer because a lambda with a deduced return type would try to copy the row
        // otherwise. The tag joins screen and name, as in "checkout, 60 characters".
        auto row = [&](const char* screen) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(screen), tag)));
        };
        *row("member cards") << Factory([] { return new MemberPage; }) << member << nothing << name
                             << QStringLiteral("member_name_");
        *row("employee cards") << Factory([] { return new EmployeePage; }) << employee << nothing << name
                               << QStringLiteral("employee_name_");
        *row("stock list") << Factory([] { return new InventoryPage; }) << item << nothing << name
                           << QStringLiteral("inventory_list");
        *row("menu dish cards") << Factory([] { return new MenuPage; }) << Seed(dish) << nothing << name
                                << QStringLiteral("dish_list");
        *row("dish's spec sheet title") << Factory([] { return new MenuPage; }) << Seed(dish) << specSheet
                                        << name << QStringLiteral("sheet_title");
        *row("ordering dish grid") << Factory([] { return new PosPage; }) << Seed(dish) << nothing << name
                                   << QStringLiteral("pos_dish_grid");
        *row("ordering cart") << Factory([] { return new PosPage; }) << Seed(dish) << intoCart << name
                              << QStringLiteral("pos_line_0_name");
        *row("checkout") << Factory([] { return new CheckoutPage; }) << unpaid << nothing << name
                         << QStringLiteral("desk_table_");
        *row("report TOP10") << Factory([] { return new ReportPage; }) << paid << nothing << name
                             << QStringLiteral("dish_row_name_");
        *row("home app bar user") << Factory([] { return new HomePage; }) << employeeName << nothing << name
                                  << QStringLiteral("home_user");
        *row("table cards") << Factory([] { return new TablePage; }) << tableName << nothing << name
                            << QStringLiteral("table_card_");
        *row("table area chips") << Factory([] { return new TablePage; }) << areaName << nothing << name
                                 << QStringLiteral("table_area_");
        *row("table action sheet") << Factory([] { return new TablePage; }) << tableName << tableSheet << name
                                   << QStringLiteral("sheet_title");
        *row("table opening dialog") << Factory([] { return new TablePage; }) << tableName << guestDialog
                                     << name << QStringLiteral("guest_title");
        *row("area manager") << Factory([] { return new TablePage; }) << areaName << areaManager << name
                             << QStringLiteral("area_name_");
        *row("order list table") << Factory([] { return new OrderPage; }) << orderAtTable << nothing << name
                                 << QStringLiteral("order_table_");
        *row("order detail table") << detail << orderAtTable << nothing << name
                                   << QStringLiteral("detail_table");
        *row("order detail dish") << detail << orderOfDish << nothing << name << QStringLiteral("item_name_");
        *row("refund dialog dish") << detail << orderOfDish << refundDialog << name
                                   << QStringLiteral("refund_dish");
        *row("kitchen card table") << Factory([] { return new KitchenPage; }) << kitchenTable << nothing
                                   << name << QStringLiteral("kitchen_table_name");
        *row("kitchen card dish") << Factory([] { return new KitchenPage; }) << kitchenDish << nothing << name
                                  << QStringLiteral("kitchen_dish_");
        *row("kitchen card remark") << Factory([] { return new KitchenPage; }) << kitchenRemark << nothing
                                    << name << QStringLiteral("kitchen_remark_");
        *row("settings shop name") << Factory([] { return new SettingsPage; }) << shop << nothing << name
                                   << QStringLiteral("settings_shop_name");
    }
}

// Seeds, opens the page, brings up the part that shows the name, and then checks two things: the
// whole name on hover, and nothing past the right edge.
void TstLongNames::staysInsideAndShowsWholeOnHover()
{
    QFETCH(Factory, make);
    QFETCH(Seed, seed);
    QFETCH(Then, then);
    QFETCH(QString, name);
    QFETCH(QString, holder);
    Station st;
    // A signed-in administrator, so the pages open as they would for someone allowed to see them.
    Prefs::setString(QStringLiteral("current_employee_id"), QStringLiteral("1"));
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("管理员"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
    // After the session preferences, as one seed replaces the employee's name, and before the page
    // is made, which needs the row in place.
    const qint64 id = seed(name);
    // The smaller of the cashier screens the station is laid out for.
    MyApp app(new QWidget);
    app.resize(1280, 720);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QWidget* page = make();
    // The page is shown before the step runs, because the steps press visible widgets.
    app.navigator()->open(page);
    then(page, id);
    // Checks that fail inside the step or inside press() leave those functions alone. Without this
    // question the test would go on with a part that never opened.
    if (QTest::currentTestFailed())
        return;
    QString seen;
    // Also serves as the wait for loading: once the name is found, the screen has its data. The
    // edge check comes afterwards, since a page still empty would pass it without proving
    // anything.
    QTRY_VERIFY2_WITH_TIMEOUT(tooltipHolds(&app, holder, name, &seen), qPrintable(seen), 10000);
    QTest::qWait(200); // layouts settle
    const QStringList past = pastTheRightEdge(&app);
    // All offenders are printed together, one per line, so one run shows every widget that is too
    // wide.
    QVERIFY2(past.isEmpty(), qPrintable(past.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TstLongNames)
#include "tst_long_names.moc"
