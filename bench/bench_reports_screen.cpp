// The reports screen on a year of business (local road, offscreen): from a tap to the tab's
// figures drawn, the best sellers at opening, and the two charts painted.
//
//   bench_reports_screen [--shots DIR]   DIR: also save a picture of each tab and the date picker

#include "year_data.h"

#include "app/reports/charts.h"
#include "app/reports/report_page.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/utils/app_logger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace
{

// Milliseconds from the click to the page's signal (the local road answers within the click).
double timeTap(ReportPage& page, const QString& button, int tab)
{
    bool applied = false;
    const auto c = QObject::connect(&page, &ReportPage::tabApplied, [&applied] { applied = true; });
    QElapsedTimer t;
    t.start();
    page.findChild<QAbstractButton*>(button)->click();
    while (!applied && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    QObject::disconnect(c);
    QCoreApplication::processEvents(); // the drawing of the new figures
    Q_UNUSED(tab);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppLogger::setFilterOverride(false);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Clock::setNow(QDateTime(QDate(2025, 12, 31), QTime(20, 0)));
    DBHelper::init();
    YearData {}.build();

    QElapsedTimer open;
    open.start();
    ReportPage page;
    page.resize(1280, 800);
    page.show();
    // The local road answers within the constructor: the best sellers are in once it returns.
    QCoreApplication::processEvents();
    std::printf("open to best sellers and category pie drawn: %.0f ms (target <= 2500 ms)\n",
        double(open.nsecsElapsed()) / 1e6);

    std::printf("月报 tap: %.1f ms (target <= 100 ms)\n", timeTap(page, QStringLiteral("report_tab_2"), 2));
    std::printf("年报 tap: %.1f ms (target <= 300 ms)\n", timeTap(page, QStringLiteral("report_tab_3"), 3));
    std::printf("周报 tap: %.1f ms (target <= 100 ms)\n", timeTap(page, QStringLiteral("report_tab_1"), 1));
    timeTap(page, QStringLiteral("report_tab_0"), 0);
    std::printf("日报 day step: %.1f ms (target <= 50 ms)\n", timeTap(page, QStringLiteral("day_prev"), 0));
    // The best sellers of the tabs tapped come after their figures; the charts below are painted
    // on a screen that is done loading, as a person would see them.
    QElapsedTimer settling;
    settling.start();
    while (page.isLoading() && settling.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    std::printf("best sellers of the tabs tapped all in: %lld ms after the last tap (information)\n",
        settling.elapsed());

    const QStringList args = QCoreApplication::arguments();
    const qsizetype shots = args.indexOf(QStringLiteral("--shots"));
    if (shots > 0 && shots + 1 < args.size()) {
        const QString dir = args.at(shots + 1);
        for (int tab : { 0, 1, 2, 3 }) {
            timeTap(page, QStringLiteral("report_tab_%1").arg(tab), tab);
            page.grab().save(dir + QStringLiteral("/report_tab_%1.png").arg(tab));
        }
        timeTap(page, QStringLiteral("report_tab_0"), 0);
        page.pickDay(QDate(2020, 1, 1)); // before the year of data: the empty states
        QCoreApplication::processEvents();
        page.grab().save(dir + QStringLiteral("/report_empty_day.png"));
        page.findChild<QAbstractButton*>(QStringLiteral("day_title"))->click();
        QCoreApplication::processEvents();
        if (QWidget* picker = page.findChild<QWidget*>(QStringLiteral("day_picker")))
            picker->grab().save(dir + QStringLiteral("/report_date_picker.png"));
    }

    QList<ChartEntry> bars, slices;
    for (int i = 0; i < 12; ++i)
        bars.append({ QStringLiteral("%1月").arg(i + 1), 1000.0 * (i + 1) });
    for (int i = 0; i < 30; ++i)
        slices.append({ QStringLiteral("分类%1").arg(i), double(i + 1) });
    SimpleBarChart barChart(bars);
    barChart.resize(800, 220);
    SimplePieChart pie(slices);
    pie.resize(800, 400);
    QImage image(800, 400, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer t;
    t.start();
    barChart.render(&image);
    const double barMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    pie.render(&image);
    std::printf("paint 12-bar chart: %.2f ms; 30-slice pie with legend: %.2f ms (targets <= 5 ms each)\n",
        barMs, double(t.nsecsElapsed()) / 1e6);
    return 0;
}
