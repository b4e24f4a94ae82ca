// Figures of the data client: small reads over HTTP, decoding a large order list, a
// payment while the main station holds a year of orders, a home-screen refresh, and the
// local kitchen queue on that year. Prints each figure next to its target.

#include "../tests/client/fake_main_station.h"
#include "../tests/client/task_runner.h"
#include "year_data.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace
{
// Sorts its own copy, then takes the value at index p * size, clamped to the last one. Ten values
// at p 0.5 give index 5, the sixth smallest; 20 values at p 1.0 give 20, clamped to 19, which is
// the maximum.
double percentile(QList<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size()))));
}

void print(const char* name, double value, const char* unit, const char* target)
{
    std::printf("%-58s %10.2f %s   (target %s)\n", name, value, unit, target);
    // Flushed at once, since stdout into a pipe or a file is block-buffered and a figure would
    // otherwise show up long after its round.
    std::fflush(stdout);
}

// An order row with its lines, as the main station's order routes send it.
QVariantList withItems(const RecordList& orders)
{
    QVariantList out;
    // Iterates by value, so the lines go into a copy and the caller's list stays as it was. Every
    // order costs one getOrderItems() call: 2,000 orders make 2,000 of them.
    for (Record o : orders) {
        QVariantList items;
        for (const Record& line : DBHelper::getOrderItems(o.value("id").toLongLong()))
            items << line;
        o.insert("items", items);
        out << o;
    }
    return out;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    AppLogger::setFilterOverride(false);
    QTemporaryDir dir;
    // Root and preference store point into the temporary folder before init() opens the database,
    // so the bench's data goes away with the folder.
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath("prefs.ini"));
    DBHelper::init();
    QElapsedTimer clock;
    clock.start();
    YearData {}.build();
    std::printf("year of orders built: %lld orders in %lld ms\n",
        DBHelper::scalar("SELECT COUNT(*) FROM orders").toLongLong(), clock.elapsed());

    FakeMainStation station;
    ApiClient::setMode("client");
    ApiClient::setServerUrl(station.url());
    ApiClient::setAuthToken("bench");

    // 1. A small read: the table list, 2,000 calls.
    QVariantList tables;
    // The rows are built ahead of the timed loop, so the figure holds the round trip and the
    // decoding but no database read.
    for (const Record& t : DBHelper::getTables())
        tables << QVariantMap { { "id", t.value("id") }, { "name", t.value("name") },
            { "capacity", t.value("capacity") }, { "area", t.value("area") }, { "status", t.value("status") },
            { "is_locked", t.value("is_locked") }, { "order_count", 0 }, { "total_amount", 0.0 } };
    station.on("GET", "/api/tables", FakeResponse::ok(tables));
    QList<double> times;
    for (int i = 0; i < 2000; ++i) {
        QElapsedTimer t;
        t.start();
        const RecordList got = run(ApiClient::getTables());
        times << t.nsecsElapsed() / 1e6;
        // A failed or short answer ends the bench with exit code 1 instead of being reported as a
        // fast call.
        if (got.size() != tables.size())
            return 1;
    }
    print("getTables over HTTP, 2,000 calls: p50", percentile(times, 0.50), "ms", "-");
    print("getTables over HTTP, 2,000 calls: p99", percentile(times, 0.99), "ms", "p99 <= 5 ms");
    station.clearRecords();

    // 2. Decoding 2,000 orders of 5 lines.
    const QVariantList orders2000
        = withItems(DBHelper::query("SELECT * FROM orders ORDER BY created_at DESC LIMIT 2000"));
    // The body is turned into bytes once, before the loop, so the ten rounds time the transfer and
    // the client's decoding but not the building of the JSON.
    station.on("GET", "/api/order",
        FakeResponse::raw(QJsonDocument(QJsonObject { { "orders", QJsonArray::fromVariantList(orders2000) } })
                              .toJson(QJsonDocument::Compact),
            "application/json"));
    times.clear();
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        const RecordList got = run(ApiClient::getOrders());
        times << t.nsecsElapsed() / 1e6;
        // Checks that all 2,000 orders arrived and samples the first one for its five nested
        // lines.
        if (got.size() != 2000 || got.first().value("items").toList().size() != 5)
            return 1;
    }
    print("getOrders over HTTP, 2,000 orders x 5 lines: median", percentile(times, 0.5), "ms", "<= 150 ms");

    // 3. Paying while the main station holds the whole year: the version is looked up in
    //    the newest page, which the station builds as its route does.
    station.handle("GET", "/api/orders/paginated", [](const FakeRequest& r) {
        const int page = r.query.value("page", "1").toInt();
        const int size = r.query.value("pageSize", "20").toInt();
        PagedResult p = DBHelper::getOrdersPaginated(page, size);
        QVariantMap data = p.toMap();
        RecordList rows = p.list;
        data.insert("list", withItems(rows));
        return FakeResponse::ok(data);
    });
    // Echoes the order id with the paid status and leaves the database alone, so every payment
    // meets the same data.
    station.handle("PUT", "/api/order/pay", [](const FakeRequest& r) {
        return FakeResponse::ok(
            QVariantMap { { "order_id", r.json().value("order_id") }, { "status", "已支付" } });
    });
    // Forgets the requests recorded so far while the routes set above stay in force, so the count
    // after the loop covers the payments alone.
    station.clearRecords();
    const RecordList open = DBHelper::query("SELECT id FROM orders WHERE payment_status = '未支付' "
                                            "ORDER BY created_at DESC LIMIT 20");
    times.clear();
    for (const Record& o : open) {
        QElapsedTimer t;
        t.start();
        const qint64 paid = run(ApiClient::payOrder(o.value("id").toLongLong(), "现金"));
        times << t.nsecsElapsed() / 1e6;
        // A result of 0 is taken as a failed payment and stops the bench.
        if (paid == 0)
            return 1;
    }
    print("payOrder over HTTP, station holding 200,000 orders: median", percentile(times, 0.5), "ms",
        "<= 50 ms");
    print(
        "payOrder over HTTP, station holding 200,000 orders: max", percentile(times, 1.0), "ms", "<= 50 ms");
    std::printf("%-58s %10d\n", "  full order-list downloads during those payments (want 0)",
        station.count("GET", "/api/order"));

    // 4. A home-screen refresh: the figures, then the three counters.
    station.handle("GET", "/api/stats", [](const FakeRequest&) {
        QVariantMap data = DBHelper::getStats().toMap();
        data.insert("active_order_count", DBHelper::getActiveOrderCount());
        data.insert("pending_kitchen_count", DBHelper::getPendingKitchenCount());
        data.insert("pending_call_count", DBHelper::getPendingCallCount());
        data.insert("served_unpaid_count", DBHelper::getServedUnpaidCount());
        return FakeResponse::ok(data);
    });
    // Cleared so that the count below belongs to this refresh. The four calls share one clock; a
    // count of 1 means that the three counters sent no stats request of their own.
    station.clearRecords();
    clock.restart();
    run(ApiClient::getStats());
    run(ApiClient::getServedUnpaidCount());
    run(ApiClient::getPendingKitchenCount());
    run(ApiClient::getPendingCallCount());
    print("home refresh over HTTP (stats + 3 counters)", clock.nsecsElapsed() / 1e6, "ms", "-");
    std::printf("%-58s %10d   (target 1)\n", "  GET /api/stats requests for that refresh",
        station.count("GET", "/api/stats"));

    // 5. The local kitchen queue on the year of orders.
    ApiClient::setMode("standalone");
    times.clear();
    qsizetype queued = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        // Each round overwrites the length, so the number printed below is that of the last round.
        queued = run(ApiClient::getKitchenOrders()).size();
        times << t.nsecsElapsed() / 1e6;
    }
    print("local getKitchenOrders on 200,000 orders: median", percentile(times, 0.5), "ms", "<= 20 ms");
    std::printf("%-58s %10lld\n", "  orders in the queue", qint64(queued));
    DBHelper::closeDb();
    return 0;
}
