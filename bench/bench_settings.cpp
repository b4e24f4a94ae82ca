// Figures of the settings screen over a year of business (200,000 orders) with 200 dining
// areas: opening it to the end of its load, the area card with 200 areas painted, and ten
// refreshes within one second (loads run and the longest event-loop turn meanwhile).

#include "year_data.h"

#include "app/settings/area_card.h"
#include "app/settings/settings_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/autostart_service.h"
#include "core/platform/prefs.h"
#include "core/utils/app_logger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// Installed as Qt's message handler; it drops each message, so Qt's logging neither mixes with the
// printed figures nor adds output time to them.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Takes the vector by value, so sorting leaves the caller's order alone. Seven values give index
// 3, the fourth smallest; an even count gives the upper of the two middle values. The vector must
// not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Polls done() and runs the event loop in slices of up to 5 ms between checks, so loads and timers
// keep going while it waits. A condition that already holds returns true without processing any
// event; false means the timeout passed.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The shell the measured pages open in. The navigator fills the root widget and a plain page is
// opened first, so popping a settings page uncovers that one. The root owns the navigator through
// the widget tree; nav is only a borrowed pointer.
struct Window {
    std::unique_ptr<QWidget> root;
    Navigator* nav = nullptr;
    Window()
    {
        root = std::make_unique<QWidget>();
        auto* col = new QVBoxLayout(root.get());
        col->setContentsMargins(0, 0, 0, 0);
        nav = new Navigator(root.get());
        col->addWidget(nav);
        NoticeHost::setHost(new FloatingNoticeHost(root.get()));
        nav->open(new QWidget);
        root->resize(1280, 800);
        root->show();
        // Handles the events of showing the window here, so they do not fall into the first timed
        // opening.
        QCoreApplication::processEvents();
    }
};
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qInstallMessageHandler(quiet);
    AppLogger::setFilterOverride(false);

    // Declared before the window, so the folder is removed only after the window is gone. The
    // paths are redirected into it before the database is initialised, since the later calls work
    // from them.
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
    AutostartService::setAutostartDir(dir.filePath(QStringLiteral("autostart")));
    ApiClient::setMode(QStringLiteral("standalone"));
    initDesktopDb();
    DBHelper::init();
    YearData data;
    data.build();
    // Clears the areas already in the table, so the count is exactly the 200 added below.
    DBHelper::exec(QStringLiteral("DELETE FROM table_areas"));
    {
        // One transaction for all 200 inserts, instead of a commit for each.
        DBHelper::Transaction tx;
        // Every fifth area is private: 5, 10, up to 200, so 40 of them. The sort orders are
        // distinct, which lets the rename further down hit exactly one row with sort_order = 1.
        for (int a = 1; a <= 200; ++a)
            DBHelper::addTableArea({ { QStringLiteral("name"), QStringLiteral("区域%1").arg(a) },
                { QStringLiteral("sort_order"), a }, { QStringLiteral("is_private"), a % 5 == 0 ? 1 : 0 } });
        tx.commit();
    }
    std::printf("database: %lld orders, %lld areas\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM table_areas")).toLongLong());

    Window w;

    // Opening: from the page's construction to the end of its first load, painted.
    std::vector<double> opens;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        auto* page = new SettingsPage;
        w.nav->open(page);
        // Both conditions count: a page whose first load has not begun is not loading either, so
        // isLoading() alone could end the wait too early.
        if (!waitFor([page] { return page->loadsFinished() > 0 && !page->isLoading(); })) {
            std::printf("the screen did not finish loading\n");
            return 1;
        }
        // repaint() paints at once, where update() would only queue it, so the painting lies
        // inside the measured time.
        page->repaint();
        opens.push_back(t.nsecsElapsed() / 1e6);
        // The time is already stored, so taking the page down is not counted.
        w.nav->pop();
        QCoreApplication::processEvents();
    }
    std::printf("open to end of load (median of 7): %.1f ms   target <= 200 ms\n", median(opens));

    // The area card: 200 areas read, rebuilt and painted.
    auto* page = new SettingsPage;
    w.nav->open(page);
    waitFor([page] { return page->loadsFinished() > 0 && !page->isLoading(); });
    AreaCard* card = page->areaCard();
    // In view, so that painting it paints its rows.
    page->findChild<QScrollArea*>(QStringLiteral("settings_scroll"))->ensureWidgetVisible(card, 0, 0);
    // Lets the scrolling settle before the card is timed.
    QCoreApplication::processEvents();
    std::vector<double> areas, readBuilt, layout, paint;
    for (int i = 0; i < 7; ++i) {
        // A changed name, so the rows are built anew (an unchanged list keeps its rows).
        DBHelper::exec(QStringLiteral("UPDATE table_areas SET name = ? WHERE sort_order = 1"),
            { QStringLiteral("大厅%1").arg(i) });
        QElapsedTimer t;
        t.start();
        // Runs an event loop until the load's coroutine has finished, so control comes back only
        // with the rows built.
        QCoro::waitFor(card->load());
        const double built = t.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents(); // the rows are laid out, the old ones deleted
        const double laidOut = t.nsecsElapsed() / 1e6;
        card->repaint();
        areas.push_back(t.nsecsElapsed() / 1e6);
        readBuilt.push_back(built);
        // Splits the total at two marks: built at 40 ms, laid out at 55 and painted at 70 gives
        // parts of 40, 15 and 15. Each median is taken on its own, so the printed parts need not
        // add up to the printed total.
        layout.push_back(laidOut - built);
        paint.push_back(areas.back() - laidOut);
    }
    std::printf(
        "area card, %d areas read, rebuilt and painted (median of 7): %.1f ms   target <= 100 ms\n"
        "  of which read and rows built %.1f ms, layout and old rows deleted %.1f ms, painting %.1f ms\n",
        int(card->areas().size()), median(areas), median(readBuilt), median(layout), median(paint));

    // Ten refreshes within one second, while a 1 ms timer measures the event loop's turns.
    auto runRefreshes = [&](int spacingMs, const char* label) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0;
        QTimer ticker;
        ticker.setInterval(1);
        // Keeps the widest gap between two ticks: ticks at 10, 11 and 48 ms leave worst at 37. The
        // lambda refers to locals, which is sound because the ticker is a local too and ends with
        // them.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        ticker.start();
        const int before = page->loadsStarted();
        for (int i = 0; i < 10; ++i) {
            // With no spacing, all ten calls happen in one turn, with no event handled between
            // them. Otherwise they are queued for 0, 100, up to 900 ms.
            if (spacingMs == 0) {
                page->refresh();
            } else {
                QTimer::singleShot(i * spacingMs, page, [page] { page->refresh(); });
            }
        }
        // The time condition keeps the wait from ending in an idle moment between two refreshes:
        // at 100 ms spacing it holds until after 1,050 ms, past the last call at 900.
        waitFor([&] { return clock.elapsed() > 10 * spacingMs + 50 && !page->isLoading(); });
        ticker.stop();
        std::printf(
            "ten refreshes %s: %d loads   target <= 2;  longest loop turn %lld ms   target <= 50 ms\n", label,
            page->loadsStarted() - before, worst);
    };
    runRefreshes(0, "in one burst");
    runRefreshes(100, "100 ms apart");
    return 0;
}
