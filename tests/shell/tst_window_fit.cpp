// The window fits the screen it opens on, and every built screen keeps what a cashier must
// press inside the window on common cashier screens (1366x768, 1280x720).
//
// On the offscreen platform the test sets up three screens of its own (1366x768, 1280x720,
// 1920x1080). Run under xvfb-run it uses the X server's screen instead; given
// "-shots <folder>" it saves a picture of each screen there.

#include "shell_fixture.h"

#include "app/checkout/checkout_page.h"
#include "app/home/home_page.h"
#include "app/pos/pos_dish_grid.h"
#include "app/pos/pos_page.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QScreen>
#include <QTemporaryFile>

using namespace shellfx;

namespace
{
// Empty unless main() took a "-shots <folder>" pair; buttonsWithinWindow() saves pictures only
// when it is set.
QString s_shotsDir;

// The nearest scroll area above the widget inside `root`, if any.
QAbstractScrollArea* scrollAreaAbove(QWidget* w, QWidget* root)
{
    // The walk starts at the parent and stops before `root`, so a scroll area that is the widget
    // itself or lies around the window does not count.
    for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p))
            return area;
    return nullptr;
}

// Buttons shown but out of reach: outside the window, or (inside a scroll area) with the
// scroll area's viewport outside the window.
QStringList unreachableButtons(QWidget* window, int* checked)
{
    // In the window's own coordinates, without the title bar, to match what mapTo() returns below.
    const QRect inside(QPoint(0, 0), window->size());
    QStringList out;
    *checked = 0;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // findChildren() also returns buttons of dialogs owned by the window; these sit in another
        // top-level window, so their positions say nothing about this one.
        if (!b->isVisibleTo(window) || b->window() != window)
            continue;
        // The count lets the caller tell "all within reach" from "no button found", as both give
        // an empty list.
        ++*checked;
        // A button scrolled out of sight can still be scrolled to, so inside a scroll area the
        // viewport is measured instead of the button.
        QWidget* reference = b;
        if (QAbstractScrollArea* area = scrollAreaAbove(b, window))
            reference = area->viewport();
        // The whole rectangle must lie inside. In a window 1366 wide, a button at x 1300 with
        // width 80 ends at 1379, past the last column 1365, and is reported.
        const QRect r(reference->mapTo(window, QPoint(0, 0)), reference->size());
        if (!inside.contains(r))
            out << QStringLiteral("%1 at (%2,%3 %4x%5)")
                       .arg(b->objectName().isEmpty() ? b->text() : b->objectName())
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height());
    }
    return out;
}

// Clicks a dish the way a cashier would. Dishes are rows of the grid's model and not widgets of
// their own, so the row is found by its ObjectNameRole. An id without a row ends the loop with no
// click.
void tapDish(PosPage* page, qint64 id)
{
    auto* grid = page->findChild<PosDishGrid*>(QStringLiteral("pos_dish_grid"));
    const QString name = QStringLiteral("pos_dish_") + QString::number(id);
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        const QModelIndex index = grid->model()->index(r, 0);
        if (index.data(PosDishModel::ObjectNameRole).toString() == name) {
            // visualRect() is relative to the viewport, so the row has to be scrolled into view
            // before its centre can be clicked.
            grid->scrollTo(index);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
            return;
        }
    }
}

// Writes an open order straight to the database. One number feeds the order number, table id and
// table name: 3 gives order W3 on table A3. No discount applies, so total and final amount are
// equal.
qint64 unpaidOrder(int n, double amount)
{
    return DBHelper::insert(QStringLiteral("orders"),
        { { "order_no", QStringLiteral("W%1").arg(n) }, { "table_id", n },
            { "table_name", QStringLiteral("A%1").arg(n) }, { "total_amount", amount },
            { "final_amount", amount }, { "payment_status", "未支付" }, { "order_status", "进行中" },
            { "kitchen_status", "制作中" }, { "created_at", Clock::nowIso() } });
}
} // namespace

// Each test runs once per row of its _data partner. designRule() checks the size rule alone with
// fixed sizes, while the other two open real windows on the screens the platform reports and use
// the same rule to choose what to expect.
class TstWindowFit : public QObject
{
    Q_OBJECT
private slots:
    void designRule_data();
    void designRule();
    void fitsEachScreen_data();
    void fitsEachScreen();
    void buttonsWithinWindow_data();
    void buttonsWithinWindow();
};

void TstWindowFit::designRule_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<bool>("fits");
    QTest::newRow("1366x768") << QSize(1366, 768) << false;
    QTest::newRow("1280x720") << QSize(1280, 720) << false;
    // This row and the next hold the width at 1280 and pin the height limit between 800 and 840.
    QTest::newRow("1280x800 leaves no room for a title bar") << QSize(1280, 800) << false;
    QTest::newRow("1280x840") << QSize(1280, 840) << true;
    QTest::newRow("1920x1040") << QSize(1920, 1040) << true;
    // Height is ample here, so the width alone has to turn it down.
    QTest::newRow("1024x1280 portrait") << QSize(1024, 1280) << false;
}

void TstWindowFit::designRule()
{
    QFETCH(QSize, available);
    // QTEST compares with the "fits" column of the current row, which is why only `available` is
    // fetched.
    QTEST(MyApp::fitsDesignSize(available), "fits");
}

void TstWindowFit::fitsEachScreen_data()
{
    QTest::addColumn<int>("screen");
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The row carries the screen's index, and the test looks the screen up again from the same
    // list.
    for (int i = 0; i < screens.size(); ++i) {
        const QSize s = screens[i]->availableGeometry().size();
        QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(s.width()).arg(s.height()))) << i;
    }
}

void TstWindowFit::fitsEachScreen()
{
    QFETCH(int, screen);
    QScreen* target = QGuiApplication::screens().at(screen);
    const QRect available = target->availableGeometry();
    Station station;
    // A bare widget as root page keeps the demands of real pages out of the size check.
    MyApp app(new QWidget);
    app.fitToScreen(target);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    // A screen with room gets the design size, centred; a smaller one gets a maximized window.
    if (MyApp::fitsDesignSize(available.size())) {
        QCOMPARE(app.size(), MyApp::kDesignSize);
        QVERIFY(available.contains(app.geometry()));
        QCOMPARE(app.geometry().center(), available.center());
    } else {
        // The state is a set of flags and may hold others, such as active, so it is masked and not
        // compared.
        QVERIFY(app.windowState() & Qt::WindowMaximized);
        // Maximizing may take effect only after the window is shown, hence the retry. The frame is
        // compared because the title bar has to fit on the screen too.
        QTRY_COMPARE(app.frameGeometry(), available);
    }
}

void TstWindowFit::buttonsWithinWindow_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("mustPress"); // a button that has to be on screen
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QSize s = screens[i]->availableGeometry().size();
        if (MyApp::fitsDesignSize(s))
            continue; // the design size itself: the screens' own tests cover it
        const QString size = QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
        QTest::newRow(qPrintable("login " + size)) << i << "login"
                                                   << "login_button";
        QTest::newRow(qPrintable("first-run wizard " + size)) << i << "wizard"
                                                              << "wizard_next";
        QTest::newRow(qPrintable("home " + size)) << i << "home"
                                                  << "home_server";
        QTest::newRow(qPrintable("ordering " + size)) << i << "pos"
                                                      << "pos_main_button";
        QTest::newRow(qPrintable("checkout " + size)) << i << "checkout"
                                                      << "desk_refresh";
    }
}

void TstWindowFit::buttonsWithinWindow()
{
    QFETCH(int, screen);
    QFETCH(QString, page);
    QFETCH(QString, mustPress);
    QScreen* target = QGuiApplication::screens().at(screen);
    Station station;
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    // Until the wizard has run, the login screen opens it.
    Prefs::setBool(QStringLiteral("first_run_done"), page != QLatin1String("wizard"));
    // Amounts run from 41.5 (30 + 11.5) to 110.5 (30 + 80.5). The checkout branch below expects
    // these seven orders.
    for (int n = 1; n <= 7; ++n)
        unpaidOrder(n, 30 + n * 11.5);

    // Stays null for "login" and "wizard"; first_run_done, set above, decides which of the two
    // appears.
    QWidget* root = nullptr;
    if (page == QLatin1String("home"))
        root = new HomePage;
    else if (page == QLatin1String("pos"))
        root = new PosPage;
    else if (page == QLatin1String("checkout"))
        root = new CheckoutPage;
    MyApp app(root); // the login screen without a root page
    app.fitToScreen(target);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QWidget* top = app.navigator()->top();
    if (auto* home = qobject_cast<HomePage*>(top)) {
        QTRY_VERIFY(!home->isLoading());
    } else if (auto* pos = qobject_cast<PosPage*>(top)) {
        // Dishes tapped before the catalogue is there would be passed over silently by tapDish().
        QTRY_VERIFY(pos->catalogueLoaded());
        for (qint64 id : { 1, 2, 3, 4, 5, 6 })
            tapDish(pos, id); // a full cart: the bill and its buttons show
        QTRY_VERIFY(!pos->cart().isEmpty());
    } else if (auto* desk = qobject_cast<CheckoutPage*>(top)) {
        QTRY_VERIFY(!desk->isLoading());
        QCOMPARE(desk->orders().size(), 7);
    } else {
        // The button is looked up anew on each try, since the wizard may come up only after the
        // window is shown.
        QTRY_VERIFY(app.findChild<QAbstractButton*>(mustPress)
            && app.findChild<QAbstractButton*>(mustPress)->isVisibleTo(&app));
    }
    QTest::qWait(100); // layouts settle

    if (!s_shotsDir.isEmpty()) {
        // Named after the window's size, not the screen's, for example pos_1366x768.png.
        const QSize s = app.size();
        app.grab().save(
            QDir(s_shotsDir)
                .filePath(QStringLiteral("%1_%2x%3.png").arg(page).arg(s.width()).arg(s.height())));
    }
    int checked = 0;
    const QStringList outside = unreachableButtons(&app, &checked);
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral("; "))));
    QVERIFY(checked > 0);
    // unreachableButtons() skips hidden buttons, so a missing or hidden key button would go
    // unnoticed without this check.
    auto* must = app.findChild<QAbstractButton*>(mustPress);
    QVERIFY2(must && must->isVisibleTo(&app), qPrintable(mustPress));
}

// Written out instead of using QTEST_MAIN because the screens must be configured before
// QApplication loads the platform plugin.
int main(int argc, char** argv)
{
    // Own arguments first: QtTest refuses those it does not know.
    QList<char*> args;
    for (int i = 0; i < argc; ++i) {
        // "-shots" as the last argument has no folder after it and is passed on to QtTest.
        if (QByteArray(argv[i]) == "-shots" && i + 1 < argc) {
            s_shotsDir = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        args << argv[i];
    }
    // QApplication keeps a reference to this count, so it must live as long as `app`.
    int count = int(args.size());

    // Three cashier screens on the offscreen platform.
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/window_fit_XXXXXX.json"));
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // open() comes last, so the file is created only when needed. `config` is declared before
    // `app` and therefore removed after it.
    if (platform.startsWith("offscreen") && !platform.contains("configfile") && config.open()) {
        // The screens stand side by side without overlap: the second starts at 1366, the third at
        // 1366 + 1280 = 2646.
        config.write(R"({"screens": [
            {"name": "cashier", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "dpr": 1},
            {"name": "small", "x": 1366, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96, "dpr": 1},
            {"name": "office", "x": 2646, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1}]})");
        // The plugin reads the file by name while it is still open here, so buffered text must be
        // written out first.
        config.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    }
    QApplication app(count, args.data());
    TstWindowFit test;
    return QTest::qExec(&test, count, args.data());
}

#include "tst_window_fit.moc"
