// Failures told as failures on the client road: every reader's strict form raises the main
// station's message (or the network error) where its lenient form answers empty, and every
// addition, recharge, payment, cash entry and shift start raises when the station refuses.

#include "fake_main_station.h"
#include "task_runner.h"

#include "core/client/api_client.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/utils/app_error.h"

#include <QTemporaryDir>
#include <QtTest>

// Drives the client's calls against a scripted station, with two static tables, one of reads and
// one of writes, supplying the cases. The _data slots cross each table entry with the failing
// answers and pass the entry's index, the answer and the expected message prefix as a row. The
// test slot looks the entry up again by that index, scripts its route on the station, makes the
// call through raisedBy() and compares the text that was raised. A fresh station and folder are
// built before every row, so request counts start from zero each time. One further test feeds good
// answers to strict reads, to show that strictness alone raises nothing.
Q_DECLARE_METATYPE(FakeResponse)

namespace
{
using Read = ApiClient::Read;
using Reader = std::function<void(Read)>;

// Every reader with the path it reads.
const QList<std::tuple<QString, QString, Reader>>& readers()
{
    // Built once and never changed, so an index taken while the rows are made still means the same
    // entry when the row runs. Ids that belong to the route must agree with the call:
    // getActiveShiftStats(6) goes with /api/shift/6/stats. Arguments such as table 3 or page 1 do
    // not show in the path. Several readers share one path, /api/stats for instance, which does no
    // harm because each row has its own station.
    static const QList<std::tuple<QString, QString, Reader>> list {
        { "getOrders", "/api/order", [](Read r) { run(ApiClient::getOrders(r)); } },
        { "getOrdersByTableId", "/api/order", [](Read r) { run(ApiClient::getOrdersByTableId(3, r)); } },
        { "getOrdersPaginated", "/api/orders/paginated",
            [](Read r) { run(ApiClient::getOrdersPaginated(1, r)); } },
        { "getOrderItems", "/api/order/items", [](Read r) { run(ApiClient::getOrderItems(9, r)); } },
        { "getKitchenOrders", "/api/order/kitchen", [](Read r) { run(ApiClient::getKitchenOrders(r)); } },
        { "getTables", "/api/tables", [](Read r) { run(ApiClient::getTables(r)); } },
        { "getTableAreas", "/api/table/areas", [](Read r) { run(ApiClient::getTableAreas(r)); } },
        { "getActiveMerge", "/api/table/4/merge", [](Read r) { run(ApiClient::getActiveMerge(4, r)); } },
        { "getDishes", "/api/menu", [](Read r) { run(ApiClient::getDishes(r)); } },
        { "getAvailableDishes", "/api/menu", [](Read r) { run(ApiClient::getAvailableDishes(r)); } },
        { "getMustOrderDishes", "/api/must-order-dishes",
            [](Read r) { run(ApiClient::getMustOrderDishes(r)); } },
        { "getDishSpecs", "/api/dish-spec", [](Read r) { run(ApiClient::getDishSpecs(7, r)); } },
        { "getDishSets", "/api/dish-sets", [](Read r) { run(ApiClient::getDishSets(r)); } },
        { "getEmployees", "/api/employees", [](Read r) { run(ApiClient::getEmployees(r)); } },
        { "getMembers", "/api/members", [](Read r) { run(ApiClient::getMembers(r)); } },
        { "getMembersPaginated", "/api/members", [](Read r) { run(ApiClient::getMembersPaginated(1, r)); } },
        { "getInventory", "/api/inventory", [](Read r) { run(ApiClient::getInventory(r)); } },
        { "getCallRecordsPaginated", "/api/call-records",
            [](Read r) { run(ApiClient::getCallRecordsPaginated(1, r)); } },
        { "getAttendance", "/api/attendance", [](Read r) { run(ApiClient::getAttendance(r)); } },
        { "getStats", "/api/stats", [](Read r) { run(ApiClient::getStats(r)); } },
        { "getServedUnpaidCount", "/api/stats", [](Read r) { run(ApiClient::getServedUnpaidCount(r)); } },
        { "getPendingKitchenCount", "/api/stats", [](Read r) { run(ApiClient::getPendingKitchenCount(r)); } },
        { "getPendingCallCount", "/api/stats", [](Read r) { run(ApiClient::getPendingCallCount(r)); } },
        { "getDailyReport", "/api/report/daily",
            [](Read r) { run(ApiClient::getDailyReport("2026-12-14", r)); } },
        { "getWeeklyReport", "/api/report/weekly", [](Read r) { run(ApiClient::getWeeklyReport(r)); } },
        { "getMonthlyReport", "/api/report/monthly",
            [](Read r) { run(ApiClient::getMonthlyReport("2026-12", r)); } },
        { "getYearlyReport", "/api/report/yearly",
            [](Read r) { run(ApiClient::getYearlyReport("2026", r)); } },
        { "getTopDishes", "/api/report/dish-analysis",
            [](Read r) { run(ApiClient::getTopDishes(QDate(2026, 12, 14), QDate(2026, 12, 14), r)); } },
        { "getDishAnalysis", "/api/report/dish-analysis",
            [](Read r) { run(ApiClient::getDishAnalysis(r)); } },
        { "getActiveShift", "/api/shift/current", [](Read r) { run(ApiClient::getActiveShift(r)); } },
        { "getActiveShiftStats", "/api/shift/6/stats",
            [](Read r) { run(ApiClient::getActiveShiftStats(6, r)); } },
        { "getShiftRecordsPaginated", "/api/shift/records",
            [](Read r) { run(ApiClient::getShiftRecordsPaginated(r)); } },
        { "getCashSummary", "/api/cash/summary", [](Read r) { run(ApiClient::getCashSummary(r)); } },
        { "getCashRecords", "/api/cash/records", [](Read r) { run(ApiClient::getCashRecords(r)); } },
        { "getLogs", "/api/logs", [](Read r) { run(ApiClient::getLogs({}, r)); } },
    };
    return list;
}

using Writer = std::function<QVariant()>;

// Every write that answered 0 on a refusal before, with its route.
const QList<std::tuple<QString, QByteArray, QString, Writer>>& writers()
{
    // Each result is wrapped in a QVariant so that calls with different return types fit one
    // signature, and so that "returned something" can be told from "never returned". As with the
    // readers, an id in the route has to match the call: recharge(3, 50.0) goes with
    // /api/member/3/recharge.
    static const QList<std::tuple<QString, QByteArray, QString, Writer>> list {
        { "addTable", "POST", "/api/table",
            [] {
                return QVariant(run(ApiClient::addTable({ { "name", "A1" } })));
            } },
        { "addTableArea", "POST", "/api/table/area",
            [] {
                return QVariant(run(ApiClient::addTableArea({ { "name", "大厅" } })));
            } },
        { "mergeTables", "POST", "/api/table/merge",
            [] {
                return QVariant(run(ApiClient::mergeTables(1, { 2, 3 })));
            } },
        { "addDish", "POST", "/api/dish",
            [] {
                return QVariant(run(ApiClient::addDish({ { "name", "鱼香肉丝" } })));
            } },
        { "addDishSet", "POST", "/api/dish-set",
            [] {
                return QVariant(run(ApiClient::addDishSet({ { "name", "套餐A" } })));
            } },
        { "addDishSpec", "POST", "/api/dish-spec",
            [] {
                return QVariant(run(ApiClient::addDishSpec({ { "dish_id", 7 }, { "spec_name", "大份" } })));
            } },
        { "addEmployee", "POST", "/api/employee",
            [] {
                return QVariant(
                    run(ApiClient::addEmployee({ { "name", "小张" }, { "password", "abc123" } })));
            } },
        { "addMember", "POST", "/api/members",
            [] {
                return QVariant(run(ApiClient::addMember({ { "name", "王女士" }, { "phone", "139" } })));
            } },
        { "addInventory", "POST", "/api/inventory",
            [] {
                return QVariant(run(ApiClient::addInventory({ { "name", "大米" } })));
            } },
        { "recharge", "POST", "/api/member/3/recharge",
            [] { return QVariant(run(ApiClient::recharge(3, 50.0))); } },
        { "payOrder", "PUT", "/api/order/pay", [] { return QVariant(run(ApiClient::payOrder(9, "现金"))); } },
        { "createCashRecord", "POST", "/api/cash/record",
            [] {
                return QVariant(run(ApiClient::createCashRecord({ { "type", "支出" }, { "amount", 50.0 } })));
            } },
        { "startShift", "POST", "/api/shift/start", [] { return QVariant(run(ApiClient::startShift())); } },
    };
    return list;
}

// Turns an exception into text that can be compared: the message of an AppError, or an empty
// string when the call returns normally. An AppError with an empty message would look like no
// error at all, so callers expecting a failure compare with a non-empty prefix. Exceptions of
// other types pass through and fail the test.
QString raisedBy(const std::function<void()>& call)
{
    try {
        call();
    } catch (const AppError& e) {
        return e.message();
    }
    return {};
}
} // namespace

// QtTest pairs each test slot with the slot of the same name ending in _data, and runs init() and
// cleanup() around every row, not once per slot.
class TstApiClientStrict : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void strictReads_data();
    void strictReads();
    void strictReadOfAnAnswer();
    void refusedWrites_data();
    void refusedWrites();

private:
    // Holds the preferences file and the application root, so it has to outlive whatever uses
    // them. Declared before the station, it is also destroyed after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeMainStation> m_station;
};

// The root and the preferences path are moved into the temporary folder first, so that the
// settings made afterwards do not touch the real ones. The station has to exist before its url()
// can be handed to the client.
void TstApiClientStrict::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    AppPaths::setRoot(m_dir->path());
    Prefs::setStorePath(m_dir->filePath("prefs.ini"));
    // The unreachable rows go through repeated tries, for the lenient read and the strict one
    // alike; without the scale their waits would add up over the whole table.
    ApiClient::setTimeScaleForTests(0.01);
    m_station = std::make_unique<FakeMainStation>();
    ApiClient::setMode("client");
    ApiClient::setServerUrl(m_station->url());
    ApiClient::setAuthToken("tok");
}

// ApiClient's settings are static and outlive the row, so the mode and address are put back rather
// than left pointing at a station that is gone. The folder goes last.
void TstApiClientStrict::cleanup()
{
    m_station.reset();
    ApiClient::setMode("standalone");
    ApiClient::setServerUrl({});
    m_dir.reset();
}

void TstApiClientStrict::strictReads_data()
{
    QTest::addColumn<int>("reader");
    // A FakeResponse can travel in a column only because it is declared as a metatype at the top;
    // QFETCH must name the same type.
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("raises");
    for (int i = 0; i < readers().size(); ++i) {
        const QString name = std::get<0>(readers()[i]);
        // The refusal carries a 503 together with a message, and the expected text is that
        // message: the station's own words must win over the generic network error.
        QTest::newRow(qPrintable(name + " refused"))
            << i << FakeResponse::fail("主站数据库忙，请稍后再试", 503) << "主站数据库忙，请稍后再试";
        // Only the fixed start of the network error is expected, since the detail after the colon
        // varies.
        QTest::newRow(qPrintable(name + " unreachable"))
            << i << FakeResponse::notFound() << "网络错误，3次重试均失败: ";
    }
}

void TstApiClientStrict::strictReads()
{
    QFETCH(int, reader);
    QFETCH(FakeResponse, answer);
    QFETCH(QString, raises);
    const QString name = std::get<0>(readers()[reader]);
    const QString path = std::get<1>(readers()[reader]);
    const Reader read = std::get<2>(readers()[reader]);
    m_station->on("GET", path, answer);
    // The lenient form answers as if there were nothing.
    QCOMPARE(raisedBy([&] { read(Read::Lenient); }), QString());
    // The lenient read came first on the same scripted answer, so a difference between the two can
    // only come from the Read argument.
    const QString raised = raisedBy([&] { read(Read::Strict); });
    // A strict read that raised nothing leaves an empty string, which does not start with the
    // expected text, so silence fails here too.
    QVERIFY2(raised.startsWith(raises), qPrintable(name + ": " + raised));
    // One request at least for each of the two reads. It is a lower bound because a failed request
    // may be tried again, and it shows that the strict read asked the station itself.
    QVERIFY(m_station->count("GET", path) >= 2);
}

void TstApiClientStrict::strictReadOfAnAnswer()
{
    // An answer read strictly is the same answer read leniently.
    const QVariantList tables { QVariantMap { { "id", 1 }, { "name", "A1" } } };
    m_station->on("GET", "/api/tables", FakeResponse::ok(tables));
    QCOMPARE(run(ApiClient::getTables(Read::Strict)).size(), 1);
    m_station->on("GET", "/api/order",
        FakeResponse::json({ { "orders", QVariantList { QVariantMap { { "id", 9 } } } } }));
    QCOMPARE(run(ApiClient::getOrders(Read::Strict)).size(), 1); // the bare object, without a code
    m_station->on("GET", "/api/shift/current", FakeResponse::ok());
    QVERIFY(run(ApiClient::getActiveShift(Read::Strict)).isEmpty()); // none is no failure
}

void TstApiClientStrict::refusedWrites_data()
{
    QTest::addColumn<int>("writer");
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("raises");
    for (int i = 0; i < writers().size(); ++i) {
        const QString name = std::get<0>(writers()[i]);
        QTest::newRow(qPrintable(name + " refused")) << i << FakeResponse::fail("名称已存在") << "名称已存在";
        // Here the refusal is told by the code in the body, with its message beside it; a writer
        // that looked for success elsewhere would miss it.
        QTest::newRow(qPrintable(name + " code 1"))
            << i << FakeResponse::json({ { "code", 1 }, { "message", "操作失败，请重试" } })
            << "操作失败，请重试";
        QTest::newRow(qPrintable(name + " unreachable"))
            << i << FakeResponse::notFound() << "网络错误，3次重试均失败: ";
    }
}

void TstApiClientStrict::refusedWrites()
{
    QFETCH(int, writer);
    QFETCH(FakeResponse, answer);
    QFETCH(QString, raises);
    const QString name = std::get<0>(writers()[writer]);
    const QByteArray method = std::get<1>(writers()[writer]);
    const QString path = std::get<2>(writers()[writer]);
    const Writer write = std::get<3>(writers()[writer]);
    m_station->on(method, path, answer);
    // Empty order lists stand ready for any order lookup made alongside a write, so that the error
    // raised comes from the write's own route.
    m_station->on(
        "GET", "/api/orders/paginated", FakeResponse::ok(QVariantMap { { "list", QVariantList {} } }));
    m_station->on("GET", "/api/order", FakeResponse::json({ { "orders", QVariantList {} } }));
    QVariant got;
    // The assignment happens only if write() returns. When it raises, got keeps its default,
    // invalid state.
    const QString raised = raisedBy([&] { got = write(); });
    QVERIFY2(raised.startsWith(raises), qPrintable(name + ": " + raised));
    // Even a returned 0 would make a valid QVariant, so this fails for a write that answers 0
    // instead of raising.
    QVERIFY(!got.isValid());
    // Proves the write reached its route and did not fail earlier; retries may push the count
    // above one.
    QVERIFY(m_station->count(method, path) >= 1);
}

// The Q_OBJECT class is defined in this source file, so its generated moc code has to be included
// after it; without that the meta-object would be missing at link time.
QTEST_MAIN(TstApiClientStrict)
#include "tst_api_client_strict.moc"
