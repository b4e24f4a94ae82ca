// Reports, dashboard counters, backup and restore on a year of business.
// Prints the median time of each reader next to its target for this class of machine.
#include "year_data.h"

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// Times each call of f on its own and sorts the times, so one slow outlier, such as a cold first
// call, hardly moves the result. An even number of runs gives the upper of the two middle values:
// 50 runs return t[25], the 26th smallest. A single run returns its own time. runs must be at
// least 1, since with none t[0] would read an empty vector.
double medianMs(int runs, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        t.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void row(const char* what, double ms, const char* target)
{
    std::printf("  %-40s %10.2f ms   target %s\n", what, ms, target);
    // Flushed per row, so that a figure appears as soon as it is measured even when the output
    // goes to a pipe or a file.
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The root and the preferences path are set before the database is opened, so the run works
    // inside the temporary folder.
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    initDesktopDb();
    DBHelper::init();

    YearData data;
    QElapsedTimer build;
    build.start();
    data.build();
    std::printf("Built a year: %lld orders, %lld lines, %lld paid, in %.1f s; file %.0f MB\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders WHERE payment_status = '已支付'"))
            .toLongLong(),
        build.elapsed() / 1000.0, QFileInfo(DBHelper::dbPath()).size() / 1e6);
    // Moves what the build left in the write-ahead log into the database file and empties the log,
    // so the timed reads start without that backlog.
    DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));

    // A Wednesday inside that year.
    Clock::setNow(QDateTime(QDate(2025, 9, 17), QTime(15, 0)));
    const DailyReport today = DBHelper::getDailyReport(QStringLiteral("2025-09-17"));
    std::printf("Day 2025-09-17: %lld orders, %.2f yuan\n", today.orders, today.amount);
    // EXPLAIN QUERY PLAN lists the steps without running the query, so the bound "a" and "b" only
    // fill the placeholders. The unary + keeps SQLite from using an index on payment_status, which
    // leaves the created_at range to choose by.
    for (const Record& r : DBHelper::query(
             QStringLiteral(
                 "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM orders WHERE created_at >= ? AND created_at < ?"
                 " AND +payment_status = '已支付'"),
             { QStringLiteral("a"), QStringLiteral("b") }))
        std::printf("Day query plan: %s\n", qPrintable(r.value(QStringLiteral("detail")).toString()));

    std::printf("\nReports (median):\n");
    row("getDailyReport", medianMs(50, [] { DBHelper::getDailyReport(QStringLiteral("2025-09-17")); }),
        "<= 5 ms");
    row("getWeeklyReport (Mon..Wed)", medianMs(20, [] { DBHelper::getWeeklyReport(); }), "<= 30 ms");
    // Sunday evening of the same week, so the report spans 15 to 21 September instead of stopping
    // at Wednesday the 17th.
    Clock::setNow(QDateTime(QDate(2025, 9, 21), QTime(22, 0)));
    row("getWeeklyReport (full week)", medianMs(20, [] { DBHelper::getWeeklyReport(); }), "<= 30 ms");
    // Back to Wednesday, because the dashboard calls below take no date.
    Clock::setNow(QDateTime(QDate(2025, 9, 17), QTime(15, 0)));
    row("getMonthlyReport", medianMs(10, [] { DBHelper::getMonthlyReport(QStringLiteral("2025-09")); }),
        "<= 100 ms");
    row("getYearlyReport", medianMs(5, [] { DBHelper::getYearlyReport(QStringLiteral("2025")); }),
        "<= 300 ms");

    std::printf("\nDashboard (median):\n");
    row("getStats", medianMs(50, [] { DBHelper::getStats(); }), "<= 10 ms");
    row("getActiveOrderCount", medianMs(50, [] { DBHelper::getActiveOrderCount(); }), "<= 10 ms");
    row("getServedUnpaidCount", medianMs(50, [] { DBHelper::getServedUnpaidCount(); }), "<= 10 ms");
    row("getPendingCallCount", medianMs(50, [] { DBHelper::getPendingCallCount(); }), "<= 10 ms");
    row("getPendingKitchenCount", medianMs(5, [] { DBHelper::getPendingKitchenCount(); }),
        "~100 ms, information (reads every line)");

    std::printf("\nAll-time dish figures (median):\n");
    row("getTopDishes", medianMs(3, [] { DBHelper::getTopDishes(); }), "<= 1000 ms");
    row("getDishAnalysis", medianMs(3, [] { DBHelper::getDishAnalysis(); }), "<= 1000 ms");

    std::printf("\nFile:\n");
    QString backup;
    // Run once, and the result is kept by reference because the restore below needs it.
    row("backupDatabase", medianMs(1, [&] { backup = DBHelper::backupDatabase(); }), "<= 2000 ms");
    bool restored = false;
    row("restoreDatabase of that backup", medianMs(1, [&] { restored = DBHelper::restoreDatabase(backup); }),
        "information");
    std::printf("  restore answered %s; orders afterwards %lld\n", restored ? "true" : "false",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong());
    // Closed before dir goes out of scope, as its destructor deletes the folder.
    DBHelper::closeDb();
    return 0;
}
