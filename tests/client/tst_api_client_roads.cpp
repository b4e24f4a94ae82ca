// Every data method's client road against a scripted main station: the route, query and
// body it sends, and how it reads the answer, refusals and failures.

#include "fake_main_station.h"
#include "task_runner.h"

#include "core/client/api_client.h"
#include "core/client/remote_data_client.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/utils/app_error.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

// Checks the client road of the data client against a scripted station that records requests and
// answers what each test tells it. The calls() table maps a name to a ready-made ApiClient call,
// so that the data rows of routes() and failures() can pick a call by text and compare its request
// and result as JSON. Methods that need several requests or keep state have tests of their own:
// payment, ending a shift, paged members and the reused statistics. init() builds a new station
// and a temporary root for every row and points the static client settings at them.
Q_DECLARE_METATYPE(FakeResponse)

namespace
{
using Call = std::function<QVariant()>;

// Turns records into a QVariantList so that canon() can compare them with the expected rows. An
// empty list stays a valid, empty list, which differs from the invalid QVariant used for "nothing
// returned".
QVariant listOf(const RecordList& list)
{
    QVariantList out;
    for (const Record& r : list)
        out << r;
    return out;
}

// The same for typed report rows. It goes through toMap(), so a comparison covers every key the
// row type writes, and a field renamed there shows up as a difference.
template <typename Row> QVariant rowsOf(const QList<Row>& rows)
{
    QVariantList out;
    for (const Row& r : rows)
        out << r.toMap();
    return out;
}

// Gives values a common text form for comparison. QJsonObject keeps its keys sorted, so the order
// in which a map was filled has no effect, and a whole number gives the same text whether it was
// an int or a double: 50 and 50.0 agree. Text stays in quotes, so "4" and 4 still differ.
QByteArray canon(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantList)
        return QJsonDocument(QJsonArray::fromVariantList(v.toList())).toJson(QJsonDocument::Compact);
    if (v.typeId() == QMetaType::QVariantMap)
        return QJsonDocument(QJsonObject::fromVariantMap(v.toMap())).toJson(QJsonDocument::Compact);
    // A JSON document must be an array or an object at the top, so a single value is wrapped: 9
    // becomes [9]. An invalid QVariant becomes [null].
    return QJsonDocument(QJsonArray { QJsonValue::fromVariant(v) }).toJson(QJsonDocument::Compact);
}

// A valid QVariant holding null, written as JSON null. It must not be replaced by QVariant(),
// which the data tables read as "no body" or "nothing to compare".
const QVariant kNull = QVariant::fromValue(nullptr);

// Every client-road call by name, its result as a QVariant.
QHash<QString, Call> calls()
{
    // Built once, at the first call, and shared by all rows. The lambdas capture nothing and only
    // run when a test invokes them, so they use whatever mode, address and station init() has set
    // by then. The arguments are fixed here, and the expected bodies and paths in routes_data()
    // have to agree with them: table 3, order 9, item 4 and so on.
    static const QHash<QString, Call> table = {
        { "createOrder",
            [] {
                // Sends OV1 as the wanted number. The three fields of the result are laid out as a
                // map so that rows can expect a different number and the appended flag.
                const CreatedOrder created
                    = run(ApiClient::createOrder({ { "table_id", 2 }, { "order_no", "OV1" } },
                        { { { "dish_name", "米饭" }, { "quantity", 2 } } }));
                return QVariant(QVariantMap { { "order_id", created.orderId },
                    { "order_no", created.orderNo }, { "appended", created.appended } });
            } },
        { "genOrderNo", [] { return QVariant(run(ApiClient::genOrderNo())); } },
        { "getOrders", [] { return listOf(run(ApiClient::getOrders())); } },
        { "getOrdersByTableId", [] { return listOf(run(ApiClient::getOrdersByTableId(3))); } },
        { "getOrdersPaginated", [] { return QVariant(run(ApiClient::getOrdersPaginated(3)).toMap()); } },
        { "getOrderItems", [] { return listOf(run(ApiClient::getOrderItems(9))); } },
        { "updateOrder", [] { return QVariant(run(ApiClient::updateOrder(9))); } },
        { "updateOrderFields",
            [] {
                return QVariant(run(ApiClient::updateOrderFields(9, { { "discount_amount", 5.5 } })));
            } },
        { "refundOrderItem",
            [] {
                // The method returns no value, so the entry answers an invalid QVariant and
                // routes() checks the request alone.
                run(ApiClient::refundOrderItem(4, "太咸", "小李"));
                return QVariant();
            } },
        { "refundOrderItemWithReason",
            [] {
                run(ApiClient::refundOrderItemWithReason(4, "太咸", "顾客取消", "小李"));
                return QVariant();
            } },
        { "getKitchenOrders", [] { return listOf(run(ApiClient::getKitchenOrders())); } },
        { "markItemDone", [] { return QVariant(run(ApiClient::markItemDone(4, 9))); } },
        { "markOrderItemUrgent", [] { return QVariant(run(ApiClient::markOrderItemUrgent(4))); } },
        { "getTables", [] { return listOf(run(ApiClient::getTables())); } },
        { "addTable",
            [] {
                return QVariant(run(ApiClient::addTable({ { "name", "A1" }, { "capacity", 4 } })));
            } },
        { "updateTable", [] { return QVariant(run(ApiClient::updateTable(3, "空闲"))); } },
        { "openTable",
            [] {
                // There is no result to pass on, so true stands for having returned without an
                // error. The two empty arguments must leave no trace in the body, which the
                // openTable row checks.
                run(ApiClient::openTable(3, {}, {}));
                return QVariant(true);
            } },
        { "updateTableFull",
            [] {
                return QVariant(run(ApiClient::updateTableFull(3, { { "name", "A2" } })));
            } },
        { "lockTable", [] { return QVariant(run(ApiClient::lockTable(3, true))); } },
        { "unlockTable", [] { return QVariant(run(ApiClient::lockTable(3, false))); } },
        { "delTable", [] { return QVariant(run(ApiClient::delTable(3))); } },
        { "getTableAreas", [] { return listOf(run(ApiClient::getTableAreas())); } },
        { "addTableArea",
            [] {
                return QVariant(run(ApiClient::addTableArea({ { "name", "大厅" } })));
            } },
        { "updateTableArea",
            [] {
                return QVariant(run(ApiClient::updateTableArea(2, { { "name", "包间" } })));
            } },
        { "deleteTableArea", [] { return QVariant(run(ApiClient::deleteTableArea(2))); } },
        { "mergeTables",
            [] {
                return QVariant(run(ApiClient::mergeTables(1, { 2, 3 })));
            } },
        { "unmergeTables", [] { return QVariant(run(ApiClient::unmergeTables(5))); } },
        { "switchTable", [] { return QVariant(run(ApiClient::switchTable(1, 2))); } },
        { "getActiveMerge", [] { return QVariant(run(ApiClient::getActiveMerge(4))); } },
        { "getDishes", [] { return listOf(run(ApiClient::getDishes())); } },
        { "getMustOrderDishes", [] { return listOf(run(ApiClient::getMustOrderDishes())); } },
        { "addDish",
            [] {
                return QVariant(run(ApiClient::addDish({ { "name", "鱼香肉丝" }, { "price", 28.0 } })));
            } },
        { "updateDish",
            [] {
                return QVariant(run(ApiClient::updateDish(7, { { "price", 30.0 } })));
            } },
        { "delDish", [] { return QVariant(run(ApiClient::delDish(7))); } },
        { "setDishAvailable", [] { return QVariant(run(ApiClient::setDishAvailable(7, 0))); } },
        { "getDishSpecs", [] { return listOf(run(ApiClient::getDishSpecs(7))); } },
        { "addDishSpec",
            [] {
                return QVariant(run(ApiClient::addDishSpec({ { "dish_id", 7 }, { "spec_name", "大份" } })));
            } },
        { "updateDishSpec",
            [] {
                return QVariant(run(ApiClient::updateDishSpec(3, { { "price_adjust", 2.0 } })));
            } },
        { "deleteDishSpec", [] { return QVariant(run(ApiClient::deleteDishSpec(3))); } },
        { "getDishSets", [] { return listOf(run(ApiClient::getDishSets())); } },
        { "addDishSet",
            [] {
                return QVariant(run(ApiClient::addDishSet({ { "name", "套餐A" }, { "price", 38.0 } })));
            } },
        { "updateDishSet",
            [] {
                return QVariant(run(ApiClient::updateDishSet(2, { { "price", 40.0 } })));
            } },
        { "deleteDishSet", [] { return QVariant(run(ApiClient::deleteDishSet(2))); } },
        { "getEmployees", [] { return listOf(run(ApiClient::getEmployees())); } },
        { "addEmployee",
            [] {
                // The password goes in as typed. The matching row expects the same text in the
                // body, because hashing belongs to the main station; a client that hashed it first
                // would have the digest hashed again.
                return QVariant(
                    run(ApiClient::addEmployee({ { "name", "小张" }, { "password", "abc123" } })));
            } },
        { "updateEmployee",
            [] {
                return QVariant(run(ApiClient::updateEmployee(5, { { "password", "new456" } })));
            } },
        { "deleteEmployee", [] { return QVariant(run(ApiClient::deleteEmployee(5))); } },
        { "changePassword", [] { return QVariant(run(ApiClient::changePassword(5, "old123", "123"))); } },
        { "getMembersPaginated", [] { return QVariant(run(ApiClient::getMembersPaginated(2)).toMap()); } },
        { "addMember",
            [] {
                return QVariant(run(ApiClient::addMember({ { "name", "王女士" }, { "phone", "139" } })));
            } },
        { "updateMember",
            [] {
                return QVariant(run(ApiClient::updateMember(3, { { "level", "金卡会员" } })));
            } },
        { "deleteMember", [] { return QVariant(run(ApiClient::deleteMember(3))); } },
        { "recharge", [] { return QVariant(run(ApiClient::recharge(3, 100000.0))); } },
        { "getInventory", [] { return listOf(run(ApiClient::getInventory())); } },
        { "addInventory",
            [] {
                return QVariant(run(ApiClient::addInventory({ { "name", "大米" }, { "quantity", 5.0 } })));
            } },
        { "updateInventory",
            [] {
                return QVariant(run(ApiClient::updateInventory(6, { { "quantity", 7.5 } })));
            } },
        { "getCallRecordsPaginated",
            [] { return QVariant(run(ApiClient::getCallRecordsPaginated(1)).toMap()); } },
        { "updateCallRecord", [] { return QVariant(run(ApiClient::updateCallRecord(8))); } },
        { "getAttendance", [] { return listOf(run(ApiClient::getAttendance())); } },
        { "addAttendance",
            [] {
                run(ApiClient::addAttendance(3, "小王", "上班"));
                return QVariant();
            } },
        { "getStats", [] { return QVariant(run(ApiClient::getStats()).toMap()); } },
        { "getDailyReport", [] { return QVariant(run(ApiClient::getDailyReport("2024-01-05")).toMap()); } },
        { "getWeeklyReport", [] { return rowsOf(run(ApiClient::getWeeklyReport())); } },
        { "getMonthlyReport", [] { return rowsOf(run(ApiClient::getMonthlyReport("2024-02"))); } },
        { "getYearlyReport", [] { return QVariant(run(ApiClient::getYearlyReport("2024")).toMap()); } },
        { "getTopDishes",
            [] { return rowsOf(run(ApiClient::getTopDishes(QDate(2024, 2, 1), QDate(2024, 2, 29)))); } },
        { "getDishAnalysis", [] { return rowsOf(run(ApiClient::getDishAnalysis())); } },
        { "startShift",
            [] { return QVariant(run(ApiClient::startShift(1, QStringLiteral("默认收银员")))); } },
        { "startShift for the login", [] { return QVariant(run(ApiClient::startShift(7, "小李"))); } },
        { "getActiveShift", [] { return QVariant(run(ApiClient::getActiveShift())); } },
        { "getActiveShiftStats", [] { return QVariant(run(ApiClient::getActiveShiftStats(6)).toMap()); } },
        { "getShiftRecordsPaginated", [] { return QVariant(run(ApiClient::getShiftRecordsPaginated())); } },
        { "updateShiftRecord",
            [] {
                return QVariant(run(ApiClient::updateShiftRecord(6, { { "remark", "交接" } })));
            } },
        { "getCashSummary", [] { return QVariant(run(ApiClient::getCashSummary()).toMap()); } },
        { "getCashRecords", [] { return listOf(run(ApiClient::getCashRecords())); } },
        { "getCashRecords first two",
            [] { return listOf(run(ApiClient::getCashRecords(ApiClient::Read::Lenient, 2))); } },
        { "createCashRecord",
            [] {
                // Deliberately passes a created_at on top of the six keys that the route takes, to
                // show that the client leaves it out.
                return QVariant(run(ApiClient::createCashRecord({ { "type", "支出" }, { "amount", 50.0 },
                    { "category", "其他" }, { "remark", "买菜" }, { "operator_name", "小李" },
                    { "operator_id", 3 }, { "created_at", "2026-01-01" } })));
            } },
        { "getLogs", [] { return listOf(run(ApiClient::getLogs())); } },
        { "getLogsByAction", [] { return listOf(run(ApiClient::getLogs("上班"))); } },
    };
    // Returned by value, which is cheap because QHash shares its data until one copy is changed.
    return table;
}
} // namespace

class TstApiClientRoads : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void routes_data();
    void routes();
    void failures_data();
    void failures();
    void payOrderVersion_data();
    void payOrderVersion();
    void endShiftChecksActiveShift_data();
    void endShiftChecksActiveShift();
    void membersFollowPages();
    void availableDishFilter();
    void statsAnswerReused();
    void clientStationKeepsNoLogAndNoMaintenance();

private:
    // Root for the program's folders and the settings file during one row; its removal takes with
    // it whatever the client wrote.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Recreated for every row, so recorded requests and scripted answers never carry over and a
    // count of 1 really means one request in this row.
    std::unique_ptr<FakeMainStation> m_station;
};

void TstApiClientRoads::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The paths are redirected before the client is used, so nothing reads or writes the folders
    // and settings of the user who runs the tests.
    AppPaths::setRoot(m_dir->path());
    Prefs::setStorePath(m_dir->filePath("prefs.ini"));
    // Shortens the client's waits, which matters most for the rows where a request is tried three
    // times before it fails.
    ApiClient::setTimeScaleForTests(0.01);
    m_station = std::make_unique<FakeMainStation>();
    ApiClient::setMode("client");
    // The address is known only once the station exists, so it is set after the station is made.
    ApiClient::setServerUrl(m_station->url());
    ApiClient::setAuthToken("tok");
}

void TstApiClientRoads::cleanup()
{
    // The reuse time is static and one test changes it; putting the normal value back here works
    // even when that test stops at a failed check.
    RemoteDataClient::setStatsReuseForTest(RemoteDataClient::kStatsReuseMs);
    m_station.reset();
    m_dir.reset();
}

// One row per call and answer shape: the call's name, the request expected on the wire, the
// scripted answer and the expected result. To add a method, add an entry to calls() and a row here
// using the same name. Query values are text, as they appear in a URL, while body values keep
// their JSON types.
void TstApiClientRoads::routes_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QVariantMap>("query");
    QTest::addColumn<QVariant>("body"); // invalid: no body sent
    QTest::addColumn<QVariant>("result"); // invalid: nothing returned

    auto ok = [](const QVariant& data) { return FakeResponse::ok(data); };
    const QVariantMap none;
    const QVariant noBody;
    const QVariantMap order { { "id", 1 }, { "version", 2 },
        { "items", QVariantList { QVariantMap { { "id", 4 } } } } };
    const QVariantList orders { order };
    // Holds the complete set of keys, because rows are compared whole: a key missing here but
    // present in the result would fail the row.
    const QVariantMap table { { "id", 3 }, { "name", "A1" }, { "capacity", 4 }, { "area", "大厅" },
        { "status", "空闲" }, { "is_locked", 0 }, { "order_count", 0 }, { "total_amount", 0.0 } };
    const QVariantMap view { { "order_id", 9 }, { "order_no", "OV1" }, { "kitchen_status", "待制作" },
        { "items",
            QVariantList { QVariantMap { { "id", 4 }, { "dish_name", "米饭" }, { "is_urgent", 0 } } } } };
    const QVariantMap stats { { "orders", 3 }, { "amount", 88.5 }, { "wechat", 20.0 }, { "alipay", 0.0 } };
    // The same map serves as answer and as expected result, so it lists every payment column of
    // the report. It stands for one day in the daily, weekly and monthly rows.
    const QVariantMap daily { { "date", "2024-01-05" }, { "orders", 2 }, { "amount", 50.0 }, { "cash", 50.0 },
        { "wechat", 0.0 }, { "alipay", 0.0 }, { "member_amount", 0.0 }, { "member_balance_amount", 0.0 },
        { "other_amount", 0.0 } };
    const QVariantMap yearly { { "year", "2024" }, { "total_orders", 1 }, { "total_amount", 9.0 },
        { "months", QVariantList { QVariantMap { { "month", 1 }, { "orders", 1 }, { "amount", 9.0 } } } } };
    const QVariantMap shiftStats { { "total_orders", 2 }, { "total_amount", 60.0 }, { "cash_amount", 60.0 },
        { "wechat_amount", 0.0 }, { "alipay_amount", 0.0 }, { "member_amount", 0.0 } };
    QVariantList shifts;
    // Twenty-five shifts, newest id first. That is more than one page of 20, which the paging row
    // below depends on.
    for (int i = 25; i >= 1; --i)
        shifts << QVariantMap { { "id", i }, { "status", "closed" } };
    // The figures add up: 200 initial + 300 income - 50 expense - 20 refund = 430.
    const QVariantMap cash { { "income", 300.0 }, { "expense", 50.0 }, { "initial", 200.0 },
        { "refund", 20.0 }, { "balance", 430.0 } };
    // An older main station answers no refund.
    QVariantMap olderCash = cash;
    olderCash.remove("refund");
    // Without the refund the balance is 200 + 300 - 50 = 450.
    olderCash.insert("balance", 450.0);

    // Orders, kitchen, payment.
    QTest::newRow("createOrder")
        << "createOrder" << QByteArray("POST") << "/api/order"
        << ok(QVariantMap { { "order_id", 41 }, { "order_no", "OV2" } }) << none
        << QVariant(QVariantMap { { "table_id", 2 }, { "order_no", "OV1" },
               { "items", QVariantList { QVariantMap { { "dish_name", "米饭" }, { "quantity", 2 } } } } })
        << QVariant(QVariantMap { { "order_id", 41 }, { "order_no", "OV2" }, { "appended", false } });
    // The lines joined the table's open order: its number, not the one sent.
    QTest::newRow("createOrder appended")
        << "createOrder" << QByteArray("POST") << "/api/order"
        << FakeResponse::json({ { "code", 0 }, { "message", "追加点菜成功" },
               { "data",
                   QVariantMap { { "order_id", 7 }, { "order_no", "OV0002" }, { "total_amount", 84 } } } })
        << none
        << QVariant(QVariantMap { { "table_id", 2 }, { "order_no", "OV1" },
               { "items", QVariantList { QVariantMap { { "dish_name", "米饭" }, { "quantity", 2 } } } } })
        << QVariant(QVariantMap { { "order_id", 7 }, { "order_no", "OV0002" }, { "appended", true } });
    // The number is taken out of data.order_no and handed back as plain text.
    QTest::newRow("genOrderNo") << "genOrderNo" << QByteArray("GET") << "/api/order/gen-no"
                                << ok(QVariantMap { { "order_no", "OV202612140001" } }) << none << noBody
                                << QVariant("OV202612140001");
    // This route answers a bare object with neither code nor data, so the reader must accept
    // orders at the top level and must not take the missing code for a failure.
    QTest::newRow("getOrders bare object")
        << "getOrders" << QByteArray("GET") << "/api/order" << FakeResponse::json({ { "orders", orders } })
        << none << noBody << QVariant(orders);
    // Same path as the full list; only the table_id parameter narrows it. Losing that parameter
    // would quietly fetch every order, so the query is compared exactly.
    QTest::newRow("getOrdersByTableId") << "getOrdersByTableId" << QByteArray("GET") << "/api/order"
                                        << FakeResponse::json({ { "orders", orders } })
                                        << QVariantMap { { "table_id", "3" } } << noBody << QVariant(orders);
    // The page size was not given by the caller, so the row also fixes the default of 20.
    QTest::newRow("getOrdersPaginated")
        << "getOrdersPaginated" << QByteArray("GET") << "/api/orders/paginated"
        << ok(QVariantMap { { "list", orders }, { "total", 41 }, { "page", 3 }, { "pageSize", 20 } })
        << QVariantMap { { "page", "3" }, { "pageSize", "20" } } << noBody
        << QVariant(QVariantMap { { "list", orders }, { "total", 41 }, { "page", 3 }, { "pageSize", 20 } });
    QTest::newRow("getOrderItems") << "getOrderItems" << QByteArray("GET") << "/api/order/items"
                                   << ok(QVariantMap { { "items", order.value("items") } })
                                   << QVariantMap { { "order_id", "9" } } << noBody << order.value("items");
    // Called with the id alone, the method sends 已完成 as the status. Changing that default would
    // change what callers with one argument do to an order.
    QTest::newRow("updateOrder") << "updateOrder" << QByteArray("PUT") << "/api/order/9"
                                 << ok(QVariantMap { { "id", 9 } }) << none
                                 << QVariant(QVariantMap { { "order_status", "已完成" } }) << QVariant(9);
    QTest::newRow("updateOrderFields")
        << "updateOrderFields" << QByteArray("PUT") << "/api/order/9" << ok(QVariantMap { { "id", 9 } })
        << none << QVariant(QVariantMap { { "discount_amount", 5.5 } }) << QVariant(9);
    // The body has no cancel_reason key at all, unlike the next row. The two methods share one
    // route and differ only in that key.
    QTest::newRow("refundOrderItem") << "refundOrderItem" << QByteArray("POST") << "/api/order/refund"
                                     << ok(QVariantMap { { "item_id", 4 } }) << none
                                     << QVariant(QVariantMap {
                                            { "item_id", 4 }, { "reason", "太咸" }, { "operator", "小李" } })
                                     << QVariant();
    QTest::newRow("refundOrderItemWithReason")
        << "refundOrderItemWithReason" << QByteArray("POST") << "/api/order/refund"
        << ok(QVariantMap { { "item_id", 4 } }) << none
        << QVariant(QVariantMap { { "item_id", 4 }, { "reason", "太咸" }, { "cancel_reason", "顾客取消" },
               { "operator", "小李" } })
        << QVariant();
    // recently_done stands beside data in the answer and is left out of the result; only the
    // orders still in the kitchen are returned.
    QTest::newRow("getKitchenOrders")
        << "getKitchenOrders" << QByteArray("GET") << "/api/order/kitchen"
        << FakeResponse::json(
               { { "code", 0 }, { "data", QVariantList { view } }, { "recently_done", QVariantList {} } })
        << none << noBody << QVariant(QVariantList { view });
    // The answer carries no id, so the item id of the call is returned. Both the item and its
    // order are sent.
    QTest::newRow("markItemDone") << "markItemDone" << QByteArray("PUT") << "/api/order/item-done"
                                  << FakeResponse::json({ { "code", 0 }, { "message", "菜品已出餐" } })
                                  << none << QVariant(QVariantMap { { "item_id", 4 }, { "order_id", 9 } })
                                  << QVariant(4);
    QTest::newRow("markOrderItemUrgent")
        << "markOrderItemUrgent" << QByteArray("PUT") << "/api/order/item-urgent"
        << FakeResponse::json({ { "code", 0 }, { "message", "已催菜" } }) << none
        << QVariant(QVariantMap { { "item_id", 4 } }) << QVariant(4);

    // Tables and areas.
    // The full entries (area, type, sort number) need the admin token the station sends.
    QTest::newRow("getTables") << "getTables" << QByteArray("GET") << "/api/tables"
                               << ok(QVariantList { table }) << QVariantMap { { "full", "1" } } << noBody
                               << QVariant(QVariantList { table });
    // An addition returns the id that the station assigned, here 12, which appears nowhere in the
    // request.
    QTest::newRow("addTable") << "addTable" << QByteArray("POST") << "/api/table"
                              << ok(QVariantMap { { "id", 12 } }) << none
                              << QVariant(QVariantMap { { "name", "A1" }, { "capacity", 4 } })
                              << QVariant(12);
    // Returns the table's id. The local road answers the number of changed rows for the same call,
    // so a caller that serves both roads can only test for non-zero.
    QTest::newRow("updateTable") << "updateTable" << QByteArray("PUT") << "/api/table/3"
                                 << ok(QVariantMap { { "id", 3 } }) << none
                                 << QVariant(QVariantMap { { "status", "空闲" } }) << QVariant(3);
    // With no further details given, opening a table is a plain status update to 用餐中 on the route
    // that updateTable uses.
    QTest::newRow("openTable") << "openTable" << QByteArray("PUT") << "/api/table/3"
                               << ok(QVariantMap { { "id", 3 } }) << none
                               << QVariant(QVariantMap { { "status", "用餐中" } }) << QVariant(true);
    QTest::newRow("updateTableFull") << "updateTableFull" << QByteArray("PUT") << "/api/table/3"
                                     << ok(QVariantMap { { "id", 3 } }) << none
                                     << QVariant(QVariantMap { { "name", "A2" } }) << QVariant(3);
    // The bool is sent as the number 1, not as JSON true; canon() keeps the two apart, so the row
    // would notice a change. Unlocking below sends 0 in the same way.
    QTest::newRow("lockTable") << "lockTable" << QByteArray("PUT") << "/api/table/3"
                               << ok(QVariantMap { { "id", 3 } }) << none
                               << QVariant(QVariantMap { { "is_locked", 1 } }) << QVariant(3);
    QTest::newRow("unlockTable") << "unlockTable" << QByteArray("PUT") << "/api/table/3"
                                 << ok(QVariantMap { { "id", 3 } }) << none
                                 << QVariant(QVariantMap { { "is_locked", 0 } }) << QVariant(3);
    // A deletion names its target in the path alone and must send no body, which routes() checks
    // for every row marked noBody.
    QTest::newRow("delTable") << "delTable" << QByteArray("DELETE") << "/api/table/3"
                              << ok(QVariantMap { { "id", 3 } }) << none << noBody << QVariant(3);
    QTest::newRow("getTableAreas") << "getTableAreas" << QByteArray("GET") << "/api/table/areas"
                                   << ok(QVariantList { QVariantMap { { "id", 2 }, { "name", "大厅" } } })
                                   << none << noBody
                                   << QVariant(
                                          QVariantList { QVariantMap { { "id", 2 }, { "name", "大厅" } } });
    QTest::newRow("addTableArea") << "addTableArea" << QByteArray("POST") << "/api/table/area"
                                  << ok(QVariantMap { { "id", 2 } }) << none
                                  << QVariant(QVariantMap { { "name", "大厅" } }) << QVariant(2);
    QTest::newRow("updateTableArea") << "updateTableArea" << QByteArray("PUT") << "/api/table/area/2"
                                     << ok(QVariantMap { { "id", 2 } }) << none
                                     << QVariant(QVariantMap { { "name", "包间" } }) << QVariant(2);
    // This deletion is confirmed without any data, so the result 2 is the id that the caller
    // passed in.
    QTest::newRow("deleteTableArea") << "deleteTableArea" << QByteArray("DELETE") << "/api/table/area/2"
                                     << FakeResponse::json({ { "code", 0 }, { "message", "success" } })
                                     << none << noBody << QVariant(2);
    // The reason and the operator were not given, yet both keys are sent with null. The merged
    // tables go as an array of numbers, and the result is the id of the merge, 5, not of the main
    // table.
    QTest::newRow("mergeTables") << "mergeTables" << QByteArray("POST") << "/api/table/merge"
                                 << ok(QVariantMap { { "id", 5 } }) << none
                                 << QVariant(QVariantMap { { "main_table_id", 1 },
                                        { "merged_ids", QVariantList { 2, 3 } }, { "reason", kNull },
                                        { "operator", kNull } })
                                 << QVariant(5);
    // The argument is the id of a merge, not of a table. The answer holds an empty record, so the
    // same id is given back.
    QTest::newRow("unmergeTables") << "unmergeTables" << QByteArray("POST") << "/api/table/unmerge"
                                   << ok(QVariantMap {}) << none
                                   << QVariant(QVariantMap { { "merge_id", 5 } }) << QVariant(5);
    // Moving from table 1 to table 2 returns the target, 2, which a screen can then select.
    QTest::newRow("switchTable") << "switchTable" << QByteArray("POST") << "/api/table/switch"
                                 << ok(QVariantMap {}) << none
                                 << QVariant(QVariantMap { { "from_id", 1 }, { "to_id", 2 } }) << QVariant(2);
    // Null data is the normal answer for a table that is not merged. It is read as an empty record
    // and raises nothing, so callers test for emptiness.
    QTest::newRow("getActiveMerge none") << "getActiveMerge" << QByteArray("GET") << "/api/table/4/merge"
                                         << ok(kNull) << none << noBody << QVariant(QVariantMap {});

    // Dishes, specs, dish sets.
    const QVariantList dishes { QVariantMap {
        { "id", 7 }, { "name", "鱼香肉丝" }, { "price", 28.0 }, { "is_sold_out", 0 } } };
    // The menu answer groups categories and dishes; only the dishes are returned. The full
    // parameter is sent here as it is for the tables.
    QTest::newRow("getDishes") << "getDishes" << QByteArray("GET") << "/api/menu"
                               << ok(QVariantMap {
                                      { "categories", QVariantList { "热菜" } }, { "dishes", dishes } })
                               << QVariantMap { { "full", "1" } } << noBody << QVariant(dishes);
    QTest::newRow("getMustOrderDishes")
        << "getMustOrderDishes" << QByteArray("GET") << "/api/must-order-dishes"
        << ok(QVariantMap { { "dishes", dishes } }) << none << noBody << QVariant(dishes);
    QTest::newRow("addDish") << "addDish" << QByteArray("POST") << "/api/dish"
                             << ok(QVariantMap { { "id", 7 } }) << none
                             << QVariant(QVariantMap { { "name", "鱼香肉丝" }, { "price", 28.0 } })
                             << QVariant(7);
    QTest::newRow("updateDish") << "updateDish" << QByteArray("PUT") << "/api/dish/7"
                                << ok(QVariantMap { { "id", 7 } }) << none
                                << QVariant(QVariantMap { { "price", 30.0 } }) << QVariant(7);
    QTest::newRow("delDish") << "delDish" << QByteArray("DELETE") << "/api/dish/7"
                             << ok(QVariantMap { { "id", 7 } }) << none << noBody << QVariant(7);
    // Here the dish id travels in the body, because the path ends in "available" where other dish
    // routes carry the id.
    QTest::newRow("setDishAvailable")
        << "setDishAvailable" << QByteArray("PUT") << "/api/dish/available"
        << FakeResponse::json({ { "code", 0 }, { "message", "设置成功" } }) << none
        << QVariant(QVariantMap { { "id", 7 }, { "is_available", 0 } }) << QVariant(7);
    const QVariantList specRows { QVariantMap {
        { "id", 3 }, { "dish_id", 7 }, { "spec_name", "大份" }, { "price_adjust", 2.0 } } };
    // The rows sit under data.specs and come back as they are, each still naming its dish.
    QTest::newRow("getDishSpecs flat rows")
        << "getDishSpecs" << QByteArray("GET") << "/api/dish-spec"
        << ok(QVariantMap { { "specs", specRows } }) << QVariantMap { { "dish_id", "7" } } << noBody
        << QVariant(specRows);
    QTest::newRow("addDishSpec") << "addDishSpec" << QByteArray("POST") << "/api/dish-spec"
                                 << ok(QVariantMap { { "id", 3 } }) << none
                                 << QVariant(QVariantMap { { "dish_id", 7 }, { "spec_name", "大份" } })
                                 << QVariant(3);
    QTest::newRow("updateDishSpec") << "updateDishSpec" << QByteArray("PUT") << "/api/dish-spec/3"
                                    << ok(QVariantMap { { "id", 3 } }) << none
                                    << QVariant(QVariantMap { { "price_adjust", 2.0 } }) << QVariant(3);
    QTest::newRow("deleteDishSpec") << "deleteDishSpec" << QByteArray("DELETE") << "/api/dish-spec/3"
                                    << ok(QVariantMap { { "id", 3 } }) << none << noBody << QVariant(3);
    QTest::newRow("getDishSets") << "getDishSets" << QByteArray("GET") << "/api/dish-sets"
                                 << ok(QVariantMap {
                                        { "sets", QVariantList { QVariantMap { { "id", 2 } } } } })
                                 << none << noBody << QVariant(QVariantList { QVariantMap { { "id", 2 } } });
    QTest::newRow("addDishSet") << "addDishSet" << QByteArray("POST") << "/api/dish-set"
                                << ok(QVariantMap { { "id", 2 } }) << none
                                << QVariant(QVariantMap { { "name", "套餐A" }, { "price", 38.0 } })
                                << QVariant(2);
    // The station echoes the id as text, "2", and the call still returns the number 2. Updates
    // therefore tolerate an id that an addition would reject; see the "id of text" row among the
    // failures.
    QTest::newRow("updateDishSet") << "updateDishSet" << QByteArray("PUT") << "/api/dish-set/2"
                                   << ok(QVariantMap { { "id", "2" } }) << none
                                   << QVariant(QVariantMap { { "price", 40.0 } }) << QVariant(2);
    QTest::newRow("deleteDishSet") << "deleteDishSet" << QByteArray("DELETE") << "/api/dish-set/2"
                                   << ok(QVariantMap { { "id", "2" } }) << none << noBody << QVariant(2);

    // Employees.
    const QVariantList employees { QVariantMap { { "id", 5 }, { "name", "小张" }, { "status", "active" } } };
    QTest::newRow("getEmployees") << "getEmployees" << QByteArray("GET") << "/api/employees" << ok(employees)
                                  << none << noBody << QVariant(employees);
    // The expected body repeats the password exactly as passed in, which is what lets the main
    // station apply its own rules and make the hash.
    QTest::newRow("addEmployee password as typed")
        << "addEmployee" << QByteArray("POST") << "/api/employee" << ok(QVariantMap { { "id", 5 } }) << none
        << QVariant(QVariantMap { { "name", "小张" }, { "password", "abc123" } }) << QVariant(5);
    // Null data after an accepted update is no error: the employee's id comes from the call.
    QTest::newRow("updateEmployee password as typed")
        << "updateEmployee" << QByteArray("PUT") << "/api/employee/5" << ok(kNull) << none
        << QVariant(QVariantMap { { "password", "new456" } }) << QVariant(5);
    QTest::newRow("deleteEmployee") << "deleteEmployee" << QByteArray("DELETE") << "/api/employee/5"
                                    << ok(kNull) << none << noBody << QVariant(5);
    // The new password 123 has three characters and the scripted station wants six. This call
    // hands the whole answer back even with HTTP status 400 and code -1, where other writes raise,
    // so the caller has to read the code itself.
    const QVariantMap shortPassword { { "code", -1 }, { "message", "新密码至少6位" }, { "data", kNull } };
    QTest::newRow("changePassword refusal passed on")
        << "changePassword" << QByteArray("POST") << "/api/auth/change-password"
        << FakeResponse::json(shortPassword, 400) << none
        << QVariant(
               QVariantMap { { "employee_id", 5 }, { "old_password", "old123" }, { "new_password", "123" } })
        << QVariant(shortPassword);

    // Members, inventory, calls, attendance.
    const QVariantList members { QVariantMap { { "id", 3 }, { "name", "王女士" } } };
    // The station answers only list and total. The page number 2 and the size 20 are filled in
    // from the request, so the caller gets a complete page record either way.
    QTest::newRow("getMembersPaginated fills page")
        << "getMembersPaginated" << QByteArray("GET") << "/api/members"
        << FakeResponse::json(
               { { "code", 0 }, { "data", QVariantMap { { "list", members }, { "total", 45 } } } })
        << QVariantMap { { "page", "2" }, { "pageSize", "20" } } << noBody
        << QVariant(QVariantMap { { "list", members }, { "total", 45 }, { "page", 2 }, { "pageSize", 20 } });
    QTest::newRow("addMember") << "addMember" << QByteArray("POST") << "/api/members"
                               << FakeResponse::json(
                                      { { "code", 0 }, { "data", QVariantMap { { "id", 3 } } } })
                               << none << QVariant(QVariantMap { { "name", "王女士" }, { "phone", "139" } })
                               << QVariant(3);
    QTest::newRow("updateMember") << "updateMember" << QByteArray("PUT") << "/api/member/3"
                                  << ok(QVariantMap { { "id", "3" } }) << none
                                  << QVariant(QVariantMap { { "level", "金卡会员" } }) << QVariant(3);
    QTest::newRow("deleteMember") << "deleteMember" << QByteArray("DELETE") << "/api/member/3"
                                  << ok(QVariantMap { { "id", "3" } }) << none << noBody << QVariant(3);
    // 100000 is the upper end named in the refusal text of the failure rows, so the client must
    // let it through. No payment method was passed, and 现金 is sent as the default.
    QTest::newRow("recharge at the limit")
        << "recharge" << QByteArray("POST") << "/api/member/3/recharge" << ok(QVariantMap { { "id", "3" } })
        << none << QVariant(QVariantMap { { "amount", 100000.0 }, { "payment_method", "现金" } })
        << QVariant(3);
    QTest::newRow("getInventory") << "getInventory" << QByteArray("GET") << "/api/inventory"
                                  << ok(QVariantMap {
                                         { "items", QVariantList { QVariantMap { { "id", 6 } } } } })
                                  << none << noBody << QVariant(QVariantList { QVariantMap { { "id", 6 } } });
    QTest::newRow("addInventory") << "addInventory" << QByteArray("POST") << "/api/inventory"
                                  << ok(QVariantMap { { "id", 6 } }) << none
                                  << QVariant(QVariantMap { { "name", "大米" }, { "quantity", 5.0 } })
                                  << QVariant(6);
    QTest::newRow("updateInventory") << "updateInventory" << QByteArray("PUT") << "/api/inventory/6"
                                     << ok(QVariantMap { { "id", "6" } }) << none
                                     << QVariant(QVariantMap { { "quantity", 7.5 } }) << QVariant(6);
    // A page without entries is a valid result: an empty list and total 0, with page and size
    // kept.
    QTest::newRow("getCallRecordsPaginated")
        << "getCallRecordsPaginated" << QByteArray("GET") << "/api/call-records"
        << ok(QVariantMap { { "list", QVariantList {} }, { "total", 0 }, { "page", 1 }, { "pageSize", 20 } })
        << QVariantMap { { "page", "1" }, { "pageSize", "20" } } << noBody
        << QVariant(QVariantMap {
               { "list", QVariantList {} }, { "total", 0 }, { "page", 1 }, { "pageSize", 20 } });
    // As with updateOrder, the one-argument call supplies a status of its own, here handled.
    QTest::newRow("updateCallRecord") << "updateCallRecord" << QByteArray("PUT") << "/api/call-record/8"
                                      << ok(QVariantMap { { "id", "8" } }) << none
                                      << QVariant(QVariantMap { { "status", "handled" } }) << QVariant(8);
    // The default limit of 100 is sent explicitly, so the number of rows does not depend on a
    // default of the station.
    QTest::newRow("getAttendance") << "getAttendance" << QByteArray("GET") << "/api/attendance"
                                   << ok(QVariantMap {
                                          { "attendance", QVariantList { QVariantMap { { "id", 1 } } } } })
                                   << QVariantMap { { "limit", "100" } } << noBody
                                   << QVariant(QVariantList { QVariantMap { { "id", 1 } } });
    QTest::newRow("addAttendance") << "addAttendance" << QByteArray("POST") << "/api/attendance"
                                   << ok(QVariantMap { { "id", 1 } }) << none
                                   << QVariant(QVariantMap { { "employee_id", 3 },
                                          { "employee_name", "小王" }, { "action", "上班" } })
                                   << QVariant();

    // Dashboard, reports, shifts, cash book, log.
    QVariantMap statsAnswer = stats;
    // The answer holds a key that the statistics result has no place for. It must be dropped here;
    // the test of the reused answer shows that a separate getter reads it.
    statsAnswer.insert("served_unpaid_count", 2);
    QTest::newRow("getStats") << "getStats" << QByteArray("GET") << "/api/stats" << ok(statsAnswer) << none
                              << noBody << QVariant(stats);
    // The date is passed through as text in year-month-day form.
    QTest::newRow("getDailyReport") << "getDailyReport" << QByteArray("GET") << "/api/report/daily"
                                    << ok(daily) << QVariantMap { { "date", "2024-01-05" } } << noBody
                                    << QVariant(daily);
    QTest::newRow("getWeeklyReport") << "getWeeklyReport" << QByteArray("GET") << "/api/report/weekly"
                                     << ok(QVariantList { daily }) << none << noBody
                                     << QVariant(QVariantList { daily });
    QTest::newRow("getMonthlyReport")
        << "getMonthlyReport" << QByteArray("GET") << "/api/report/monthly" << ok(QVariantList { daily })
        << QVariantMap { { "month", "2024-02" } } << noBody << QVariant(QVariantList { daily });
    QTest::newRow("getYearlyReport") << "getYearlyReport" << QByteArray("GET") << "/api/report/yearly"
                                     << ok(yearly) << QVariantMap { { "year", "2024" } } << noBody
                                     << QVariant(yearly);
    const QVariantList best { QVariantMap { { "dish_name", "宫保鸡丁" }, { "qty", 12 }, { "amt", 336.0 } } };
    // Shares its route with getDishAnalysis; the parameters decide which is meant. Both dates are
    // written as year-month-day, and 29 February 2024 is a real leap day, so the month's last day
    // is sent unchanged.
    QTest::newRow("getTopDishes") << "getTopDishes" << QByteArray("GET") << "/api/report/dish-analysis"
                                  << ok(best)
                                  << QVariantMap { { "start", "2024-02-01" }, { "end", "2024-02-29" } }
                                  << noBody << QVariant(best);
    // When the answer is the plain best-seller list, each row is mapped to the analysis form: qty
    // 12 becomes total_quantity and amt 336.0 becomes total_amount. Category and price are not in
    // that list and come out as null, not as zero or an empty text.
    QTest::newRow("getDishAnalysis from best sellers")
        << "getDishAnalysis" << QByteArray("GET") << "/api/report/dish-analysis" << ok(best)
        << QVariantMap { { "analysis", "1" } } << noBody
        << QVariant(QVariantList { QVariantMap { { "dish_name", "宫保鸡丁" }, { "category", kNull },
               { "price", kNull }, { "total_quantity", 12 }, { "total_amount", 336.0 } } });
    const QVariantMap analysed { { "dish_name", "宫保鸡丁" }, { "category", "热菜" }, { "price", 28.0 },
        { "total_quantity", 12 }, { "total_amount", 336.0 } };
    // When the answer has an analysis list, that list is returned as it stands and top_dishes is
    // ignored. Price and quantity agree with the amount: 28.0 x 12 = 336.0.
    QTest::newRow("getDishAnalysis with categories")
        << "getDishAnalysis" << QByteArray("GET") << "/api/report/dish-analysis"
        << ok(QVariantMap { { "top_dishes", best }, { "analysis", QVariantList { analysed } } })
        << QVariantMap { { "analysis", "1" } } << noBody << QVariant(QVariantList { analysed });
    QTest::newRow("startShift reads data.id")
        << "startShift" << QByteArray("POST") << "/api/shift/start" << ok(QVariantMap { { "id", 6 } }) << none
        << QVariant(QVariantMap { { "employee_id", 1 }, { "employee_name", "默认收银员" } }) << QVariant(6);
    // Uses another id and name than the row above, so a client that sent a fixed cashier instead
    // of its arguments would be noticed.
    QTest::newRow("startShift for the login")
        << "startShift for the login" << QByteArray("POST") << "/api/shift/start"
        << ok(QVariantMap { { "id", 8 } }) << none
        << QVariant(QVariantMap { { "employee_id", 7 }, { "employee_name", "小李" } }) << QVariant(8);
    QTest::newRow("getActiveShift") << "getActiveShift" << QByteArray("GET") << "/api/shift/current"
                                    << ok(QVariantMap { { "id", 6 }, { "employee_name", "小李" } }) << none
                                    << noBody
                                    << QVariant(QVariantMap { { "id", 6 }, { "employee_name", "小李" } });
    // The shift is named in the path, and no query or body goes with it.
    QTest::newRow("getActiveShiftStats") << "getActiveShiftStats" << QByteArray("GET") << "/api/shift/6/stats"
                                         << ok(shiftStats) << none << noBody << QVariant(shiftStats);
    QVariantList first20 = shifts.mid(0, 20);
    // The client asks for page 1 of 20, but this station ignores that and sends all 25 shifts as a
    // bare list. The client must cut out the first 20 itself and take the total, 25, from the
    // length of the list.
    QTest::newRow("getShiftRecordsPaginated from the full list")
        << "getShiftRecordsPaginated" << QByteArray("GET") << "/api/shift/records" << ok(shifts)
        << QVariantMap { { "page", "1" }, { "pageSize", "20" } } << noBody
        << QVariant(QVariantMap { { "list", first20 }, { "total", 25 }, { "page", 1 }, { "pageSize", 20 } });
    QTest::newRow("updateShiftRecord")
        << "updateShiftRecord" << QByteArray("PUT") << "/api/shift/6" << ok(QVariantMap { { "id", "6" } })
        << none << QVariant(QVariantMap { { "remark", "交接" } }) << QVariant(6);
    QTest::newRow("getCashSummary") << "getCashSummary" << QByteArray("GET") << "/api/cash/summary"
                                    << ok(cash) << none << noBody << QVariant(cash);
    QTest::newRow("getCashSummary from an older main station")
        << "getCashSummary" << QByteArray("GET") << "/api/cash/summary" << ok(olderCash) << none << noBody
        << QVariant([&] {
               // The missing refund is filled in as 0.0, and the balance of 450 is passed on
               // without being worked out again. The lambda is called on the spot and only builds
               // the expected map.
               QVariantMap m = olderCash;
               m.insert("refund", 0.0);
               return m;
           }());
    QTest::newRow("getCashRecords") << "getCashRecords" << QByteArray("GET") << "/api/cash/records"
                                    << ok(QVariantList { QVariantMap { { "id", 1 } } }) << none << noBody
                                    << QVariant(QVariantList { QVariantMap { { "id", 1 } } });
    // The limit of 2 is applied by the client: the request has no query, the station sends three
    // records, and the first two are kept in the order received.
    QTest::newRow("getCashRecords first two")
        << "getCashRecords first two" << QByteArray("GET") << "/api/cash/records"
        << ok(QVariantList {
               QVariantMap { { "id", 3 } }, QVariantMap { { "id", 2 } }, QVariantMap { { "id", 1 } } })
        << none << noBody
        << QVariant(QVariantList { QVariantMap { { "id", 3 } }, QVariantMap { { "id", 2 } } });
    // created_at is missing from the expected body although the call passed it, so the time of an
    // entry is not the client's to choose. The result is 1, as on the local road, and not the 77
    // in the answer.
    QTest::newRow("createCashRecord keeps six keys")
        << "createCashRecord" << QByteArray("POST") << "/api/cash/record" << ok(QVariantMap { { "id", 77 } })
        << none
        << QVariant(QVariantMap { { "type", "支出" }, { "amount", 50.0 }, { "category", "其他" },
               { "remark", "买菜" }, { "operator_id", 3 }, { "operator_name", "小李" } })
        << QVariant(1);
    QTest::newRow("getLogs") << "getLogs" << QByteArray("GET") << "/api/logs"
                             << ok(QVariantMap { { "logs", QVariantList { QVariantMap { { "id", 1 } } } } })
                             << QVariantMap { { "limit", "200" } } << noBody
                             << QVariant(QVariantList { QVariantMap { { "id", 1 } } });
    // The action is an extra parameter beside the limit. With no matching entries the result is an
    // empty list.
    QTest::newRow("getLogs by action")
        << "getLogsByAction" << QByteArray("GET") << "/api/logs"
        << ok(QVariantMap { { "logs", QVariantList {} } })
        << QVariantMap { { "limit", "200" }, { "action", "上班" } } << noBody << QVariant(QVariantList {});
}

void TstApiClientRoads::routes()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(FakeResponse, answer);
    QFETCH(QVariantMap, query);
    QFETCH(QVariant, body);
    QFETCH(QVariant, result);
    // The answer is registered for exactly the method and path of the row. A client that used
    // another route would not receive it, and the recorded request below would show what it sent
    // instead.
    m_station->on(method, path, answer);
    // Guards against a row whose name is not in calls(): value() would hand back an empty
    // std::function, and calling that throws std::bad_function_call, which says nothing about the
    // misspelt name.
    QVERIFY2(calls().contains(call), qPrintable(call));
    const QVariant got = calls().value(call)();
    // Exactly one request: no retry after a success and no extra read before or after. Calls that
    // need several requests are tested on their own further down.
    QCOMPARE(m_station->requests().size(), 1);
    const FakeRequest& sent = m_station->requests().first();
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.path, path);
    QVariantMap sentQuery;
    for (auto it = sent.query.cbegin(); it != sent.query.cend(); ++it)
        sentQuery.insert(it.key(), it.value());
    // The whole map is compared, so an extra parameter fails the row as surely as a missing one.
    QCOMPARE(sentQuery, query);
    if (body.isValid())
        QCOMPARE(canon(sent.json()), canon(body));
    else
        QVERIFY(sent.body.isEmpty());
    // For calls without a result this check is skipped, and having returned without an exception
    // is all that is asked.
    if (result.isValid())
        QCOMPARE(canon(got), canon(result));
}

// Each row gives a call one bad answer and states what must come of it: the beginning of the error
// message, or with no message the value returned instead. Writes raise, while lenient reads turn
// an unreachable station into an empty result.
void TstApiClientRoads::failures_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QString>("raises"); // empty: no error
    QTest::addColumn<QVariant>("result");

    // Only the fixed beginning of the message, up to the colon. The reason that follows comes from
    // the network layer, so failures() compares with startsWith().
    const QString unreachable = QStringLiteral("网络错误，3次重试均失败: ");
    const auto notFound = FakeResponse::notFound();
    // Writes that answer an id raise when refused or unreachable.
    QTest::newRow("update refused") << "updateTable" << QByteArray("PUT") << "/api/table/3"
                                    << FakeResponse::fail("服务器内部错误", 500) << "服务器内部错误"
                                    << QVariant();
    // A route that the station does not have is reported like a station that cannot be reached,
    // after three tries, and not as a refusal with a message of its own.
    QTest::newRow("update without route") << "updateTableArea" << QByteArray("PUT") << "/api/table/area/2"
                                          << notFound << unreachable << QVariant();
    QTest::newRow("deletion, empty message") << "delDish" << QByteArray("DELETE") << "/api/dish/7"
                                             << FakeResponse::fail("", 500) << "请求失败[-1]" << QVariant();
    QTest::newRow("refund refused") << "refundOrderItem" << QByteArray("POST") << "/api/order/refund"
                                    << FakeResponse::fail("缺少item_id或order_item_id")
                                    << "缺少item_id或order_item_id" << QVariant();
    QTest::newRow("rush unreachable") << "markOrderItemUrgent" << QByteArray("PUT")
                                      << "/api/order/item-urgent" << notFound << unreachable << QVariant();
    // Additions, recharges and cash entries raise too: a screen must not report a write that
    // did not happen. Accepted without an id, an addition answers 0.
    QTest::newRow("addition refused")
        << "addDish" << QByteArray("POST") << "/api/dish" << FakeResponse::fail("菜品价格不能为负数")
        << "菜品价格不能为负数" << QVariant();
    // Code 1 is a failure just as -1 is. Anything that treated only negative codes as errors would
    // report this member as added.
    QTest::newRow("member add failed with code 1")
        << "addMember" << QByteArray("POST") << "/api/members"
        << FakeResponse::json({ { "code", 1 }, { "message", "操作失败，请重试" } }) << "操作失败，请重试"
        << QVariant();
    // The one addition here that does not raise: the station accepted it but named no id, so the
    // result is 0. Callers must not use that 0 as the id of a table.
    QTest::newRow("addition accepted without id")
        << "addTable" << QByteArray("POST") << "/api/table" << FakeResponse::ok() << "" << QVariant(0);
    QTest::newRow("recharge refused")
        << "recharge" << QByteArray("POST") << "/api/member/3/recharge"
        << FakeResponse::fail("充值金额必须在0-100000之间") << "充值金额必须在0-100000之间" << QVariant();
    QTest::newRow("cash record unreachable") << "createCashRecord" << QByteArray("POST") << "/api/cash/record"
                                             << notFound << unreachable << QVariant();
    // Readers answer empty in their lenient form.
    QTest::newRow("list unreachable")
        << "getTables" << QByteArray("GET") << "/api/tables" << notFound << "" << QVariant(QVariantList {});
    // An unreachable station gives a default CashSummary. On this lenient form a screen cannot
    // tell that from a drawer without entries.
    QTest::newRow("record unreachable") << "getCashSummary" << QByteArray("GET") << "/api/cash/summary"
                                        << notFound << "" << QVariant(CashSummary {}.toMap());
    // Order creation and numbering raise on every failure.
    QTest::newRow("order without shift") << "createOrder" << QByteArray("POST") << "/api/order"
                                         << FakeResponse::fail("当前未开班，请先开班再下单")
                                         << "下单失败[-1]: 当前未开班，请先开班再下单" << QVariant();
    // Code 0 alone does not make an order: an id of 0 is rejected, and the message quotes the
    // received answer as compact JSON so that the cause can be seen.
    QTest::newRow("order id 0") << "createOrder" << QByteArray("POST") << "/api/order"
                                << FakeResponse::json(
                                       { { "code", 0 }, { "data", QVariantMap { { "order_id", 0 } } } })
                                << R"(下单返回异常: {"code":0,"data":{"order_id":0}})" << QVariant();
    // The message is put together from two parts, the step that failed and the general network
    // text, so the expected beginning is built in the same way.
    QTest::newRow("order number unreachable")
        << "genOrderNo" << QByteArray("GET") << "/api/order/gen-no" << notFound
        << QStringLiteral("获取订单号失败: ") + unreachable << QVariant();
    // Data of the wrong shape.
    QTest::newRow("record reader given a list")
        << "getActiveShift" << QByteArray("GET") << "/api/shift/current"
        << FakeResponse::ok(QVariantList { 1 }) << "数据格式错误: data 不是记录" << QVariant();
    QTest::newRow("kitchen given a record")
        << "getKitchenOrders" << QByteArray("GET") << "/api/order/kitchen"
        << FakeResponse::ok(QVariantMap { { "a", 1 } }) << "数据格式错误: data 不是列表" << QVariant();
    // The id of a new entry must be a JSON number. "12" looks usable but is refused, whereas
    // updates and deletions, whose id the caller already knows, accept such an echo.
    QTest::newRow("id of text") << "addTable" << QByteArray("POST") << "/api/table"
                                << FakeResponse::ok(QVariantMap { { "id", "12" } })
                                << "数据格式错误: id 不是整数" << QVariant();
    // The outer shape is right and only the entries are wrong, so this row shows that the items of
    // a list are checked as well as the list.
    QTest::newRow("list of numbers") << "getEmployees" << QByteArray("GET") << "/api/employees"
                                     << FakeResponse::ok(QVariantList { 1, 2 })
                                     << "数据格式错误: data 的列表项不是记录" << QVariant();
}

void TstApiClientRoads::failures()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(FakeResponse, answer);
    QFETCH(QString, raises);
    QFETCH(QVariant, result);
    m_station->on(method, path, answer);
    // One body serves both kinds of row. Only AppError is caught: an exception of another type
    // leaves the function and fails the test, so the rows also fix the type of error that screens
    // can expect.
    try {
        const QVariant got = calls().value(call)();
        // Reached only if the call returned. For a row that expects an error this is the failure;
        // for the others the value is compared next.
        QVERIFY2(raises.isEmpty(), "expected an error");
        QCOMPARE(canon(got), canon(result));
    } catch (const AppError& e) {
        QVERIFY2(!raises.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().startsWith(raises), qPrintable(e.message()));
    }
    // At least one, not exactly one, because an unreachable route is tried several times. The
    // check also makes sure the error came from an answer and not from a refusal inside the
    // client.
    QVERIFY(m_station->count(method, path) >= 1);
}

// Paying sends the version of the order that the client last saw, so that the station can refuse a
// payment for an order changed meanwhile. The rows cover where the version is found, when it is
// left out, and how a refusal arrives.
void TstApiClientRoads::payOrderVersion_data()
{
    QTest::addColumn<QVariantList>("newestPage");
    QTest::addColumn<QVariantList>("allOrders");
    QTest::addColumn<bool>("withMember");
    QTest::addColumn<FakeResponse>("answer");
    QTest::addColumn<QVariantMap>("body");
    // How many requests for the single order are expected: 0 when the newest page already holds
    // it, 1 when it does not.
    QTest::addColumn<int>("idReads");
    QTest::addColumn<qint64>("result"); // 0: raises the station's message

    // Order 9 is second on the page and its version is the double 3.0, as a JSON reader may
    // deliver it. It has to count as the whole number 3.
    const QVariantList page { QVariantMap { { "id", 10 }, { "version", 1 } },
        QVariantMap { { "id", 9 }, { "version", 3.0 } } };
    // Contains orders 10 and 2 but not 9. The version 7 belongs to another order and must not be
    // sent with this payment.
    const QVariantList older { QVariantMap { { "id", 10 } }, QVariantMap { { "id", 2 }, { "version", 7 } } };
    const auto paid = FakeResponse::ok(QVariantMap { { "order_id", 9 }, { "status", "已支付" } });
    QTest::newRow("version from the newest page")
        << page << QVariantList {} << false << paid
        << QVariantMap { { "order_id", 9 }, { "payment_method", "现金" }, { "version", 3 } } << 0
        << qint64(9);
    QTest::newRow("member id sent when given")
        << page << QVariantList {} << true << paid
        << QVariantMap { { "order_id", 9 }, { "payment_method", "现金" }, { "version", 3 },
               { "member_id", 12 } }
        << 0 << qint64(9);
    // The page lacks order 9, so it is asked for by id, and version 5 comes from that second
    // answer.
    QTest::newRow("older order asked for by id")
        << QVariantList { QVariantMap { { "id", 10 } } }
        << QVariantList { QVariantMap { { "id", 9 }, { "version", 5 } } } << false << paid
        << QVariantMap { { "order_id", 9 }, { "payment_method", "现金" }, { "version", 5 } } << 1
        << qint64(9);
    // Neither read finds the order. The payment is still sent, but without a version key, and it
    // is left to the station to decide.
    QTest::newRow("order not found: no version")
        << QVariantList {} << older << false << paid
        << QVariantMap { { "order_id", 9 }, { "payment_method", "现金" } } << 1 << qint64(9);
    // 3.5 is not a whole number and 1e300 is far beyond a 64-bit integer, so neither can be
    // converted to a version. The key is left out instead of a rounded or overflowing number. The
    // order itself was found on the page, hence no second read.
    for (const double odd : { 3.5, 1e300 })
        QTest::newRow(qPrintable(QStringLiteral("version %1 is no version").arg(odd)))
            << QVariantList { QVariantMap { { "id", 9 }, { "version", odd } } } << QVariantList {} << false
            << paid << QVariantMap { { "order_id", 9 }, { "payment_method", "现金" } } << 0 << qint64(9);
    // HTTP status 409 with a message: the call raises that message and paid stays 0. The version
    // was sent, which is what allowed the station to refuse.
    QTest::newRow("stale version refused")
        << page << QVariantList {} << false << FakeResponse::fail("订单已被其他人操作，请刷新后重试", 409)
        << QVariantMap { { "order_id", 9 }, { "payment_method", "现金" }, { "version", 3 } } << 0
        << qint64(0);
}

void TstApiClientRoads::payOrderVersion()
{
    QFETCH(QVariantList, newestPage);
    QFETCH(QVariantList, allOrders);
    QFETCH(bool, withMember);
    QFETCH(FakeResponse, answer);
    QFETCH(QVariantMap, body);
    QFETCH(int, idReads);
    QFETCH(qint64, result);
    // The total of 1000 at 50 per page would mean 20 pages. It is there to tempt a client into
    // walking them all; one page is what it may read.
    m_station->on("GET", "/api/orders/paginated",
        FakeResponse::ok(
            QVariantMap { { "list", newestPage }, { "total", 1000 }, { "page", 1 }, { "pageSize", 50 } }));
    m_station->on("GET", "/api/order", FakeResponse::json({ { "orders", allOrders } }));
    m_station->on("PUT", "/api/order/pay", answer);
    // Zero marks "no payment made". It survives only when the call raises, so one comparison with
    // result covers both outcomes.
    qint64 paid = 0;
    QString raised;
    try {
        paid = run(ApiClient::payOrder(9, "现金", withMember ? std::optional<qint64>(12) : std::nullopt));
    } catch (const AppError& e) {
        raised = e.message();
    }
    QCOMPARE(paid, result);
    QCOMPARE(raised, result == 0 ? QString("订单已被其他人操作，请刷新后重试") : QString());
    // value(0) gives a default request when none was recorded, so a missing read fails the
    // comparisons below and does not run past the end of the list.
    const auto page = m_station->requests("GET", "/api/orders/paginated").value(0);
    QCOMPARE(page.query.value("page"), QString("1"));
    QCOMPARE(page.query.value("pageSize"), QString("50"));
    QCOMPARE(m_station->count("GET", "/api/order"), idReads);
    // Never the whole history: only the one order by its id.
    for (const auto& read : m_station->requests("GET", "/api/order"))
        QCOMPARE(read.query.value("id"), QString("9"));
    // Comparing the whole body also proves absence: a version or member_id that should not be
    // there makes the texts differ.
    QCOMPARE(canon(m_station->requests("PUT", "/api/order/pay").value(0).json()), canon(body));
}

// Before a shift is ended the client asks which one is active. The rows cover a match with and
// without counted cash, a different shift, none at all, and a refusal by the station after the
// check has passed.
void TstApiClientRoads::endShiftChecksActiveShift_data()
{
    QTest::addColumn<QVariant>("current");
    QTest::addColumn<bool>("withCash");
    QTest::addColumn<FakeResponse>("endAnswer");
    QTest::addColumn<QVariant>("body"); // invalid: nothing sent
    QTest::addColumn<QString>("raises"); // empty: answers the shift id
    const FakeResponse ended = FakeResponse::ok(QVariantMap { { "id", 6 }, { "status", "closed" } });
    QTest::newRow("active, counted cash")
        << QVariant(QVariantMap { { "id", 6 }, { "status", "active" } }) << true << ended
        << QVariant(QVariantMap { { "shift_id", 6 }, { "end_cash", 500.0 } }) << "";
    // Cash that was not counted leaves the key out entirely. Sending 0 would claim an empty
    // drawer.
    QTest::newRow("active, no cash") << QVariant(QVariantMap { { "id", 6 } }) << false << ended
                                     << QVariant(QVariantMap { { "shift_id", 6 } }) << "";
    // Shift 7 is active while 6 is to be ended. The client raises by itself and sends nothing, so
    // the shift that is running is not touched.
    QTest::newRow("another shift is active")
        << QVariant(QVariantMap { { "id", 7 } }) << true << ended << QVariant() << "该班次已结束";
    QTest::newRow("no active shift") << QVariant::fromValue(nullptr) << true << ended << QVariant()
                                     << "该班次已结束";
    // The check passes and the station still refuses, as can happen when another client ends the
    // shift between the two requests. The message is the same as in the client's own check, but
    // here a body was sent.
    QTest::newRow("refused by the main station")
        << QVariant(QVariantMap { { "id", 6 } }) << true << FakeResponse::fail("该班次已结束", 400)
        << QVariant(QVariantMap { { "shift_id", 6 }, { "end_cash", 500.0 } }) << "该班次已结束";
}

void TstApiClientRoads::endShiftChecksActiveShift()
{
    QFETCH(QVariant, current);
    QFETCH(bool, withCash);
    QFETCH(FakeResponse, endAnswer);
    QFETCH(QVariant, body);
    QFETCH(QString, raises);
    m_station->on("GET", "/api/shift/current", FakeResponse::ok(current));
    m_station->on("POST", "/api/shift/end", endAnswer);
    // -1 is no shift id, so a call that returned nothing useful could not be mistaken for success.
    qint64 ended = -1;
    QString raised;
    try {
        // Two amounts are given or left out together. Only the 500.0 appears in the expected body,
        // as end_cash; the 20.0 is not sent to the station.
        ended = run(ApiClient::endShift(6, withCash ? std::optional<double>(500.0) : std::nullopt,
            withCash ? std::optional<double>(20.0) : std::nullopt));
    } catch (const std::exception& e) {
        raised = QString::fromUtf8(e.what());
    }
    // Compared in full and in both directions: an unexpected error fails a good row, and a missing
    // one fails a bad row.
    QCOMPARE(raised, raises);
    if (raises.isEmpty())
        QCOMPARE(ended, qint64(6));
    if (body.isValid())
        QCOMPARE(canon(m_station->requests("POST", "/api/shift/end").value(0).json()), canon(body));
    else
        QCOMPARE(m_station->count("POST", "/api/shift/end"), 0);
}

void TstApiClientRoads::membersFollowPages()
{
    // A station that pages by at most 20 whatever is asked: the client follows the pages.
    QVariantList all;
    // Forty-five members, ids from 45 down to 1, so that the order of the joined pages can be
    // checked at both ends.
    for (int id = 45; id >= 1; --id)
        all << QVariantMap { { "id", id }, { "name", QStringLiteral("会员%1").arg(id) } };
    // The handler refers to the local list, which outlives it in practice because the requests are
    // made and answered before this function returns.
    m_station->handle("GET", "/api/members", [&](const FakeRequest& r) {
        const int page = r.query.value("page").toInt();
        // Caps whatever is asked at 20. Page 3 then starts at (3 - 1) x 20 = 40, and mid() returns
        // the five entries left, stopping at the end of the list.
        const int size = qMin(20, r.query.value("pageSize").toInt());
        return FakeResponse::json({ { "code", 0 },
            { "data",
                QVariantMap { { "list", all.mid((page - 1) * size, size) }, { "total", all.size() } } } });
    });
    const RecordList members = run(ApiClient::getMembers());
    QCOMPARE(members.size(), 45);
    QCOMPARE(members.first().value("id").toInt(), 45);
    QCOMPARE(members.last().value("id").toInt(), 1);
    // 20 + 20 + 5 = 45 members in three requests. With the total of 45 known, no fourth request
    // for an empty page is made.
    QCOMPARE(m_station->count("GET", "/api/members"), 3);
    // The first request must ask for more than 20, otherwise the cap would not come into play. The
    // client thus has to go by what it received: counting by the size it asked for would make it
    // stop too early.
    QVERIFY(m_station->requests().first().query.value("pageSize").toInt() > 20);
}

void TstApiClientRoads::availableDishFilter()
{
    // One dish for each form the two flags can take in JSON. is_available decides when present, in
    // which case 1, true and 1.0 mean yes but the text "1" does not. Without it is_sold_out
    // decides, and a dish with neither flag counts as available.
    const QVariantList dishes {
        QVariantMap { { "id", 1 }, { "is_available", 1 } },
        QVariantMap { { "id", 2 }, { "is_available", 0 } },
        QVariantMap { { "id", 3 }, { "is_available", true } },
        QVariantMap { { "id", 4 }, { "is_available", false } },
        QVariantMap { { "id", 5 }, { "is_available", 1.0 } },
        QVariantMap { { "id", 6 }, { "is_available", "1" } },
        QVariantMap { { "id", 7 }, { "is_sold_out", 0 } },
        QVariantMap { { "id", 8 }, { "is_sold_out", 1 } },
        QVariantMap { { "id", 9 }, { "is_sold_out", false } },
        QVariantMap { { "id", 10 } },
        QVariantMap { { "id", 11 }, { "is_available", 1 }, { "is_sold_out", 1 } },
    };
    m_station->on("GET", "/api/menu", FakeResponse::ok(QVariantMap { { "dishes", dishes } }));
    QList<int> kept;
    for (const Record& d : run(ApiClient::getAvailableDishes()))
        kept << d.value("id").toInt();
    // Dish 11 is kept although it is sold out, because it is marked as on sale, which agrees with
    // the local road. Dropped are 2 and 4, 6 with its text flag, and 8, which is sold out and has
    // no is_available.
    QCOMPARE(kept, (QList<int> { 1, 3, 5, 7, 9, 10, 11 }));
}

void TstApiClientRoads::statsAnswerReused()
{
    // Every count has a different value, so a getter that read the wrong key would return a number
    // that does not fit.
    QVariantMap data { { "orders", 3 }, { "amount", 88.5 }, { "wechat", 0.0 }, { "alipay", 0.0 },
        { "active_order_count", 4 }, { "pending_kitchen_count", 2 }, { "pending_call_count", 1 },
        { "served_unpaid_count", 5 } };
    m_station->on("GET", "/api/stats", FakeResponse::ok(data));
    // However long a busy machine takes over the four reads, they are one load's.
    RemoteDataClient::setStatsReuseForTest(60000);
    // The first read fetches the answer and the three after it are served from it, although they
    // go through different methods.
    QCOMPARE(run(ApiClient::getStats()).orders, 3);
    QCOMPARE(run(ApiClient::getServedUnpaidCount()), 5);
    QCOMPARE(run(ApiClient::getPendingKitchenCount()), 2);
    QCOMPARE(run(ApiClient::getPendingCallCount()), 1);
    QCOMPARE(m_station->count("GET", "/api/stats"), 1); // one home-screen refresh, one request
    // The shorter limit applies to the answer already held. After a wait of 300 ms, three times
    // the 100 ms allowed, it is too old, so the next read must ask again.
    RemoteDataClient::setStatsReuseForTest(100);
    QTest::qWait(300);
    QCOMPARE(run(ApiClient::getPendingCallCount()), 1);
    QCOMPARE(m_station->count("GET", "/api/stats"), 2); // an older answer is asked again
}

void TstApiClientRoads::clientStationKeepsNoLogAndNoMaintenance()
{
    // On a client station this must do nothing and raise nothing, since logins call it on either
    // road. The request count at the end shows that the entry is not sent to the station.
    run(ApiClient::addLog(1, "管理员", "登录"));
    const QString backupPath = AppPaths::backupsDir();
    // The listing is taken just before the refused calls and compared after them, so any file or
    // folder they leave behind shows up by name.
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Each call is wrapped to drop its result, which lets calls of different return types share
    // one list, next to the exact message it must raise.
    const QList<std::pair<std::function<void()>, QString>> refusals {
        { [] { run(ApiClient::backupDatabase()); }, "客户端模式不支持备份" },
        { [] { run(ApiClient::getBackupDirectory()); }, "客户端模式不支持" },
        { [] { run(ApiClient::restoreDatabase("/tmp/any.db")); }, "客户端模式不支持恢复" },
        { [] { run(ApiClient::resetDatabase()); }, "客户端模式不支持重置" },
    };
    for (const auto& [call, message] : refusals) {
        try {
            call();
            // Reached only if the call returned. QFAIL leaves the test function, so the remaining
            // calls are not tried after one that was not refused.
            QFAIL("a client station must refuse maintenance");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), message);
        }
    }
    // The refusals are made on the client itself, without asking the main station, so they also
    // hold when it cannot be reached.
    QCOMPARE(m_station->requests().size(), 0);
    QVERIFY(!QFileInfo::exists(backupPath));
    // A client station has no database of its own, so not even the data folder may have been
    // created by the logging call or by the refused ones.
    QVERIFY(!QFileInfo::exists(AppPaths::dataDir()));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// Makes this source a test program of its own with an event loop, which the network calls need.
// The moc output is included below because the Q_OBJECT class is declared in this source and not
// in a header.
QTEST_MAIN(TstApiClientRoads)
#include "tst_api_client_roads.moc"
