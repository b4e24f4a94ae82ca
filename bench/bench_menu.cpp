// Figures of the menu screen on a large menu: 5,000 dishes in 7 categories sharing 200
// 4000x3000 JPEG pictures, and 200 dish sets; local road and client road (loopback).
//   bench_menu [--shots DIR]   DIR: only save pictures of the screen on a small menu

#include "app/menu/dish_import_dialogs.h"
#include "app/menu/dish_list_view.h"
#include "app/menu/menu_page.h"
#include "app/menu/spec_detail_sheet.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/menu/dish_images.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// Measures how soon the menu page paints after opening, after a sold-out toggle and after a
// category switch, and how long single passes of the event loop take while the list scrolls. The
// main function points the app at a temporary folder, fills it with pictures and rows, then sends
// the same screen run down two roads: standalone, and over HTTP to a server in this process.
// Timings pair a running timer with a PaintWatch on the list's viewport; until() joins the two and
// pumps events itself, as main never enters an application loop. With --shots the program branches
// off before the large workload.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Seven names, because seed() indexes the list with i % 7 and runScreen() clicks buttons numbered
// 1 to 7; a change of length has to reach both places.
const QStringList kCategories { "热菜", "凉菜", "汤类", "主食", "饮品", "小吃", "海鲜" };

// Counts the paints of a widget.
class PaintWatch : public QObject
{
public:
    // The filter needs no removal by hand: Qt drops it when either object is destroyed, so a watch
    // on the stack may go before the widget it counts.
    explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // False passes the event on to the widget; true would swallow the paint and leave the
        // widget undrawn.
        return false;
    }
};

// Runs the loop until the watched widget paints again after `cond` holds; milliseconds.
template <typename Cond> double until(QElapsedTimer& t, PaintWatch& watch, Cond cond)
{
    while (!cond())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The count is taken only once cond holds, so paints of a page still loading don't end the
    // wait. A paint must still be due here: with 4 counted so far the fifth ends the loop, and
    // without one it keeps turning.
    const int before = watch.paints;
    while (watch.paints == before)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return t.nsecsElapsed() / 1e6;
}

// A left click as the view receives it from a person.
void click(QWidget* w, QPoint pos)
{
    // The buttons argument is the state after the event: left held down on the press, none on the
    // release. sendEvent() delivers at once, so the widget's handlers have run when click()
    // returns.
    QMouseEvent press(
        QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(
        QEvent::MouseButtonRelease, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

double median(std::vector<double> v)
{
    // Sorts a copy, so callers keep their order of runs and opens.front() is still the first
    // opening.
    std::sort(v.begin(), v.end());
    // Takes the upper middle without averaging: the third smallest of 5, the fifth smallest of 8.
    // The vector must not be empty.
    return v[v.size() / 2];
}

// Opening the screen to its first painted cards.
double openMs(std::unique_ptr<MenuPage>& page)
{
    QElapsedTimer t;
    t.start();
    // The new page is built before the assignment deletes the previous one, and both happen with
    // the timer running.
    page = std::make_unique<MenuPage>();
    page->resize(1100, 760);
    PaintWatch watch(page->dishView()->viewport());
    page->show();
    return until(t, watch, [&] { return !page->isLoading(); });
}

void writePictures(const QString& folder)
{
    QDir().mkpath(folder);
    // Four photographs' worth of content, 4000x3000 each, under 200 names.
    QList<QByteArray> encoded;
    for (int k = 0; k < 4; ++k) {
        QImage img(4000, 3000, QImage::Format_RGB32);
        QPainter p(&img);
        QLinearGradient g(0, 0, 4000, 3000);
        // Hues stay below 360: the gradient runs from 0 to 40 for the first picture and from 240
        // to 280 for the fourth.
        g.setColorAt(0, QColor::fromHsv(k * 80, 200, 220));
        g.setColorAt(1, QColor::fromHsv(k * 80 + 40, 120, 90));
        p.fillRect(img.rect(), g);
        // The remainders keep each square inside the picture: its left edge is at most 3899 and
        // its top at most 2899, so 100 more pixels still fit in 4000x3000.
        for (int i = 0; i < 400; ++i)
            p.fillRect((i * 97 + k * 13) % 3900, (i * 53) % 2900, 100, 100,
                QColor::fromHsv((i * 7) % 360, 180, 200));
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "JPG", 85);
        encoded << bytes;
    }
    // Encoding is done four times, not 200; the files then share the contents in turn, so photo_5
    // holds content 5 % 4 = 1.
    for (int i = 0; i < 200; ++i) {
        QFile f(folder + QStringLiteral("/photo_%1.jpg").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(encoded[i % 4]);
    }
}

void seed()
{
    // Rows of dish_specs point at a dish through dish_id, so they are cleared before the dishes.
    DBHelper::exec(QStringLiteral("DELETE FROM dish_specs"));
    DBHelper::exec(QStringLiteral("DELETE FROM dish_spec_items"));
    DBHelper::exec(QStringLiteral("DELETE FROM dish_spec_groups"));
    DBHelper::exec(QStringLiteral("DELETE FROM dish_ingredients"));
    DBHelper::exec(QStringLiteral("DELETE FROM dish_reviews"));
    DBHelper::exec(QStringLiteral("DELETE FROM dishes"));
    DBHelper::exec(QStringLiteral("DELETE FROM dish_sets"));
    // One transaction spans the 5,200 inserts, which spares a commit for each of them.
    DBHelper::exec(QStringLiteral("BEGIN"));
    // Dish 200, for example, gets price 10 + 20 = 30, category index 4 and photo_0, and is both
    // unavailable and sold out. In all 100 dishes are unavailable, 125 are sold out, and 25 of
    // these are both.
    for (int i = 0; i < 5000; ++i)
        DBHelper::addDish({ { "name", QStringLiteral("菜品%1").arg(i) }, { "price", 10.0 + i % 90 },
            { "cost", 4.0 }, { "category", kCategories[i % 7] }, { "kitchen_station", "热菜间" },
            { "unit", "份" }, { "is_available", i % 50 == 0 ? 0 : 1 }, { "is_sold_out", i % 40 == 0 ? 1 : 0 },
            { "image_path", QStringLiteral("photo_%1.jpg").arg(i % 200) } });
    for (int i = 0; i < 200; ++i)
        DBHelper::insert(QStringLiteral("dish_sets"),
            { { "name", QStringLiteral("套餐%1").arg(i) }, { "price", 88.0 },
                { "items_json", QStringLiteral(R"([{"name":"菜品1","quantity":2,"price":0}])") },
                { "is_active", 1 } });
    DBHelper::exec(QStringLiteral("COMMIT"));
}

void runScreen(const char* road, double openTarget)
{
    std::vector<double> opens;
    std::unique_ptr<MenuPage> page;
    // Each turn replaces the page; the fifth one stays open for the toggles and switches below.
    for (int i = 0; i < 5; ++i)
        opens.push_back(openMs(page));
    std::printf(
        "[%s] open to first cards painted: median of 5 %.1f ms (first %.1f ms)  (target <= %.0f ms)\n", road,
        median(opens), opens.front(), openTarget);

    QListView* view = page->dishView();
    PaintWatch watch(view->viewport());
    // Sold-out toggle from the press to the repainted list.
    std::vector<double> toggles;
    for (int i = 0; i < 5; ++i) {
        // The first row is looked up afresh on every turn, since a reload can make an older index
        // stale. The id is copied out so that the wait below doesn't depend on the index.
        const QModelIndex first = page->dishModel()->index(0);
        const qint64 id = first.data(DishListModel::IdRole).toLongLong();
        const QRect r = DishCardDelegate::partRect(view->visualRect(first), DishCardDelegate::SoldOut);
        QElapsedTimer t;
        t.start();
        click(view->viewport(), r.center());
        // Waits for both the dish's own change and the page's loading to end, then for one more
        // paint, so the figure includes redrawing the list.
        toggles.push_back(
            until(t, watch, [&] { return !page->dishModel()->isBusy(id) && !page->isLoading(); }));
    }
    std::printf(
        "[%s] sold-out toggle, press to repainted list: median of 5 %.1f ms, worst %.1f ms  (target <= "
        "300 ms)\n",
        road, median(toggles), *std::max_element(toggles.begin(), toggles.end()));

    // Category switch.
    std::vector<double> switches;
    for (int i = 0; i < 8; ++i) {
        // The eight turns click buttons 1 to 7 and then 1 again, so no button is clicked twice
        // running and each click is a real change.
        auto* tab = page->findChild<QAbstractButton*>(QStringLiteral("menu_category_%1").arg((i % 7) + 1));
        QElapsedTimer t;
        t.start();
        tab->click();
        // The condition holds at once, so this waits just for the first paint after click() has
        // returned.
        switches.push_back(until(t, watch, [] { return true; }));
    }
    std::printf("[%s] category switch: median of 8 %.2f ms, worst %.2f ms  (target <= 50 ms)\n", road,
        median(switches), *std::max_element(switches.begin(), switches.end()));
    page->findChild<QAbstractButton*>(QStringLiteral("menu_category_0"))->click();
    QCoreApplication::processEvents();
}

QWidget* shown(const QString& name)
{
    // The visibility test passes over a hidden window that still exists under the same name. The
    // result is null when none is showing, which callers have to check.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// Pumps events for a fixed time whatever the state of the screen, so timers and repaints get their
// turn before a picture is taken.
void settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Pictures of the screen on a small menu: the list, the dialogs, the set and spec tabs,
// the spec sheet and the import dialogs.
int saveShots(const QString& dir)
{
    QDir().mkpath(dir);
    QImage photo(800, 600, QImage::Format_RGB32);
    photo.fill(QColor(0xB7, 0x4A, 0x2A));
    // QImage::save() doesn't create folders, so this comes first. The file name has to match the
    // image_path of the first dish below.
    QDir().mkpath(DishImages::folder());
    photo.save(DishImages::folder() + QStringLiteral("/dish_1_1.jpg"));
    // Used here for the tables it clears: the dishes and sets it adds are deleted again right
    // after.
    seed();
    DBHelper::exec(QStringLiteral("DELETE FROM dish_sets"));
    DBHelper::exec(QStringLiteral("DELETE FROM dishes"));
    // The id is kept because the specs below refer to it. The four dishes show different cards:
    // must-order with a picture, sold out, unavailable, and plain.
    const qint64 a = DBHelper::addDish({ { "name", "红烧肉" }, { "price", 48.0 }, { "category", "热菜" },
        { "kitchen_station", "热菜间" }, { "is_must_order", 1 }, { "image_path", "dish_1_1.jpg" } });
    DBHelper::addDish({ { "name", "宫保鸡丁" }, { "price", 28.0 }, { "category", "热菜" },
        { "kitchen_station", "热菜间" }, { "is_sold_out", 1 } });
    DBHelper::addDish({ { "name", "拍黄瓜" }, { "price", 12.0 }, { "category", "凉菜" },
        { "kitchen_station", "凉菜间" }, { "is_available", 0 } });
    DBHelper::addDish(
        { { "name", "酸辣汤" }, { "price", 22.0 }, { "category", "汤类" }, { "kitchen_station", "热菜间" } });
    DBHelper::insert(QStringLiteral("dish_specs"),
        { { "dish_id", a }, { "spec_name", "大份" }, { "price_adjust", 10.0 }, { "is_default", 1 } });
    DBHelper::insert(QStringLiteral("dish_specs"),
        { { "dish_id", a }, { "spec_name", "小份" }, { "price_adjust", -8.0 }, { "is_default", 0 } });
    DBHelper::insert(QStringLiteral("dish_specs"),
        { { "dish_id", a }, { "spec_name", "标准" }, { "price_adjust", 0.0 }, { "is_default", 1 } });
    DBHelper::insert(QStringLiteral("dish_sets"),
        { { "name", "双人套餐" }, { "price", 88.0 },
            { "items_json",
                QStringLiteral(
                    R"([{"name":"红烧肉","quantity":1,"price":48},{"name":"米饭","quantity":2,"price":2}])") },
            { "is_active", 1 } });

    MyApp window(new MenuPage);
    window.resize(1000, 720);
    window.show();
    // The cast is dereferenced unchecked, so the page handed to MyApp has to be the navigator's
    // top one.
    MenuPage& page = *qobject_cast<MenuPage*>(window.navigator()->top());
    // Loading has to end before dishes().first() is read further down; first() on an empty list is
    // invalid.
    while (page.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    page.grab().save(dir + QStringLiteral("/dish_list.png"));
    auto* tabs = page.findChild<QTabWidget*>(QStringLiteral("menu_tabs"));
    tabs->setCurrentIndex(2);
    settle();
    page.grab().save(dir + QStringLiteral("/spec_tab.png"));
    SpecDetailSheet* sheet = page.showSpecDetail(page.dishes().first());
    // The same holds for the sheet: specs().first() needs the specs loaded.
    while (sheet->isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    sheet->grab().save(dir + QStringLiteral("/spec_sheet.png"));
    sheet->showSpecDialog(sheet->specs().first());
    settle();
    // If the dialog isn't showing, its picture is left out and the run goes on.
    if (QWidget* d = shown(QStringLiteral("spec_dialog"))) {
        d->grab().save(dir + QStringLiteral("/spec_dialog.png"));
        d->close();
    }
    sheet->close();
    tabs->setCurrentIndex(0);
    page.showImportDialog();
    settle();
    if (QWidget* d = shown(QStringLiteral("import_dialog"))) {
        d->grab().save(dir + QStringLiteral("/import_dialog.png"));
        d->close();
    }
    // Filled in by hand, so no import runs; the fail count of 3 matches the three messages.
    ImportResult result;
    result.successCount = 2;
    result.failCount = 3;
    result.errors = QStringList { QStringLiteral("第4行\"鱼香肉丝\"：价格\"abc\"不是有效数字"),
        QStringLiteral("第6行：名称为空，跳过"), QStringLiteral("第7行\"负价\"：价格不能为负数，跳过") };
    QDialog* r = DishImportDialogs::resultDialog(&page, result, {});
    r->show();
    settle();
    r->grab().save(dir + QStringLiteral("/import_result.png"));
    r->close();
    QDialog* p = DishImportDialogs::progressDialog(&page);
    p->show();
    settle();
    p->grab().save(dir + QStringLiteral("/import_progress.png"));
    p->deleteLater();
    std::printf("pictures saved in %s\n", qPrintable(dir));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Has to come before the first output. Line buffering shows each figure when it is ready, even
    // when stdout is a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qInstallMessageHandler(quiet);
    AppLogger::setFilterOverride(false);

    QTemporaryDir dir;
    // Paths and the prefs store are set before the database is opened; the folder and its contents
    // go when main returns.
    AppPaths::setRoot(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    ApiClient::setMode(QStringLiteral("standalone"));
    initDesktopDb();
    DBHelper::init();
    const QStringList args = QCoreApplication::arguments();
    const qsizetype shots = args.indexOf(QStringLiteral("--shots"));
    // Index 0 is the program itself and -1 means not found. A --shots with no folder after it
    // falls through to the measurements.
    if (shots > 0 && shots + 1 < args.size())
        return saveShots(args.at(shots + 1));
    QElapsedTimer prep;
    prep.start();
    writePictures(DishImages::folder());
    seed();
    std::printf(
        "workload: %lld dishes in 7 categories, 200 pictures of 4000x3000 (4 distinct contents), %lld "
        "sets; prepared in %.1f s\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dishes")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dish_sets")).toLongLong(),
        prep.elapsed() / 1000.0);

    {
        // Part of every open and reload: the rows themselves.
        QElapsedTimer t;
        t.start();
        const RecordList rows = DBHelper::getDishes();
        std::printf("reading the %lld dish rows (DBHelper::getDishes): %.1f ms\n", qint64(rows.size()),
            t.nsecsElapsed() / 1e6);
    }
    runScreen("local", 300);

    // Scrolling the whole list while the pictures decode (none decoded yet but the first screen's).
    {
        std::unique_ptr<MenuPage> page;
        // The returned time is dropped; the call serves to leave a loaded and painted page.
        openMs(page);
        QListView* view = page->dishView();
        QScrollBar* bar = view->verticalScrollBar();
        double longest = 0;
        int turns = 0;
        QElapsedTimer whole;
        whole.start();
        // Times one pass of the event loop, so the longest turn tells how long that pass kept the
        // window from reacting.
        auto turn = [&] {
            QElapsedTimer t;
            t.start();
            QCoreApplication::processEvents();
            longest = std::max(longest, t.nsecsElapsed() / 1e6);
            ++turns;
        };
        // setValue() clamps to the maximum, so an overshooting last step still ends the loop.
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + view->viewport()->height() / 3);
            turn();
        }
        // Decoding can outlast the scrolling, so turns go on being timed until no thumbnail is
        // pending.
        while (page->dishModel()->pendingThumbnails() > 0)
            turn();
        std::printf(
            "[local] scrolling all 5,000 cards while pictures decode: %d turns in %.0f ms, longest turn "
            "%.1f ms  (target <= 50 ms)\n",
            turns, whole.nsecsElapsed() / 1e6, longest);
    }

    // Port 0 lets the system pick a free port, so the real one is known from boundPort() only
    // after start().
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start())) {
        std::printf("server did not start\n");
        return 1;
    }
    // Switched only now, as the local figures above need standalone mode. The second run uses the
    // rows as the first left them, toggles included.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    runScreen("client road", 500);
    ApiServer::resetForTest();
    return 0;
}
