// The checkout desk and a table settlement on a database of 50,000 orders.
// Prints the median time of each next to its target.
#include "year_data.h"

#include "../tests/client/task_runner.h"
#include "app/checkout/checkout_page.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/pos/checkout_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// Times f() over several runs and answers the median; prepare() runs before the clock starts, so
// its cost stays out. With 7 runs the sorted times are read at index 3, the middle one. runs must
// be at least 1.
double medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        prepare();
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
    std::printf("  %-52s %10.2f ms   target %s\n", what, ms, target);
    std::fflush(stdout);
}

// Five stored unpaid orders of one table, as submitted from the ordering screen.
QList<qint64> tableOrders()
{
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) {
        // Totals of 40, 53.5, 67, 80.5 and 94, together 335; the settlement in main() has to state
        // the same sum.
        const double total = 40 + 13.5 * i;
        Record o { { "order_no", DBHelper::genOrderNo() }, { "table_id", 7 }, { "table_name", "7号桌" },
            { "total_amount", total }, { "final_amount", total }, { "payment_status", "未支付" },
            { "order_status", "进行中" }, { "order_type", "堂食" } };
        RecordList items { { { "dish_name", "宫保鸡丁" }, { "price", total }, { "quantity", 1.0 },
            { "subtotal", total } } };
        ids << DBHelper::createOrder(o, items);
    }
    return ids;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath("prefs.ini"));
    Prefs::setString("current_employee_role", "收银员");
    ApiClient::setMode("standalone");
    // The clock is fixed on the evening of the last day of 2025, the year given to YearData, so
    // today's figures don't depend on the day of the run.
    Clock::setNow(QDateTime(QDate(2025, 12, 31), QTime(20, 0)));
    DBHelper::init();
    YearData { 2025, 50000, 5, 40 }.build();
    std::printf("checkout on %lld orders\n", DBHelper::scalar("SELECT COUNT(*) FROM orders").toLongLong());

    row("the data client's getOrders alone",
        medianMs(
            7, [] {}, [] { (void)run(ApiClient::getOrders()); }),
        "(part of both)");
    row("desk: open and load the list and today's figures",
        medianMs(
            7, [] {},
            [] {
                // The page is built, loaded and destroyed inside the timed call. Its loading needs
                // the event loop, so events are processed until isLoading() turns false.
                CheckoutPage page;
                while (page.isLoading())
                    QCoreApplication::processEvents();
            }),
        "< 500 ms");

    // Each run settles its orders, so prepare() stores five new unpaid ones before the next and
    // hands their ids over through this list.
    QList<qint64> ids;
    row("settle a table of 5 stored orders with a discount",
        medianMs(
            7, [&ids] { ids = tableOrders(); },
            [&ids] {
                CheckoutData data;
                data.orderIds = ids;
                // The steps 0 to 4 add up to 10, hence 200 + 135 = 335. Less the discount of 33.5,
                // a tenth, and 0.5 of rounding, 301 is to be paid.
                data.subtotal = 40 * 5 + 13.5 * 10;
                data.discountAmount = 33.5;
                data.discountType = "9折";
                data.roundingAmount = -0.5;
                data.finalAmount = data.subtotal - data.discountAmount + data.roundingAmount;
                QObject context;
                const CheckoutOutcome o
                    = run(CheckoutService::processPayment(&context, data, "现金", {}, {}));
                if (!o.paid())
                    std::printf("  settlement failed\n");
            }),
        "< 1000 ms");
    DBHelper::closeDb();
    return 0;
}
