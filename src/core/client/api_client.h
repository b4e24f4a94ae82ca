#pragma once

#include "core/data/db_report_types.h"
#include "core/data/db_types.h"
#include "core/utils/record.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <optional>

class QNetworkAccessManager;

// The one door through which screens read and write business data. In "standalone" and
// "server" mode each data method calls the matching DBHelper method and returns its
// result unchanged; in "client" mode it sends one request to the main station at
// serverUrl() and reads the answer. Static members only; everything runs on the GUI
// thread's event loop.
//
// Client road rules:
//  - at most 4 attempts of 10 s each (the whole attempt, body included), waits of 1, 2
//    and 4 s after a failed one; an attempt fails only when no JSON object comes back;
//  - a first-attempt answer {code: -1} that is HTTP 401 or names a token/auth problem
//    renews the admin token once and goes straight on to attempt 2;
//  - every POST, PUT and DELETE carries one Idempotency-Key for all its attempts, so the
//    main station carries a retried write out once;
//  - query values are percent-encoded as UTF-8.
class ApiClient
{
public:
    using Envelope = Record; // {code, message, data}

    // How a data reader answers a failed client-road request. Lenient: as if the main station
    // had nothing (an empty list, an empty record, zero), which start-up, login and the
    // first-run wizard rely on. Strict: it raises AppError with the main station's message,
    // or the network error, so a screen can tell "unreachable" from "nothing there". Every
    // screen loads with Strict, shows the failure in red and keeps what it showed. The local
    // road reads the same either way.
    enum class Read { Lenient, Strict };

    // ===== Mode, address and token =====
    static QCoro::Task<void> init();
    static bool useLocalDb(); // true unless the mode is "client"
    static bool startHttpServer(); // same as useLocalDb
    static bool isClient();
    static bool isServer();
    static QString mode();
    static QString serverUrl();
    static QString authToken();
    // Store at once in memory and in the preferences. setMode does not check the value.
    static void setMode(const QString& mode);
    static void setServerUrl(const QString& url); // trailing "/" removed
    static void setAuthToken(const QString& token);

    // Admin login against the main station; stores the token it gets. Never raises.
    static QCoro::Task<bool> testConnection();
    // Staff login by name and plain password: {code 0, data {employee}} or {code != 0,
    // message}. The employee record never carries a password key.
    static QCoro::Task<Envelope> authLogin(QString userName, QString password);

    // ===== Orders, kitchen and payment =====
    // Client road: raises "下单失败[code]: message" or "下单返回异常: <answer>".
    static QCoro::Task<qint64> createOrder(Record order, RecordList items);
    static QCoro::Task<QString> genOrderNo(); // client road raises "获取订单号失败: ..."
    static QCoro::Task<RecordList> getOrders(
        Read read = Read::Lenient); // each order with its lines under "items" over HTTP
    static QCoro::Task<RecordList> getOrdersByTableId(qint64 tableId, Read read = Read::Lenient);
    static QCoro::Task<PagedResult> getOrdersPaginated(int page, Read read = Read::Lenient); // 20 per page
    static QCoro::Task<RecordList> getOrderItems(qint64 orderId, Read read = Read::Lenient);
    static QCoro::Task<qint64> updateOrder(qint64 orderId); // completes the order
    static QCoro::Task<qint64> updateOrderFields(qint64 orderId, Record fields);
    // Local: non-zero when paid now, 0 otherwise (already paid, stale version). Client: the
    // order id; a refusal or a failed request raises with the main station's message.
    static QCoro::Task<qint64> payOrder(
        qint64 orderId, QString paymentMethod, std::optional<qint64> memberId = std::nullopt);
    static QCoro::Task<void> refundOrderItem(qint64 itemId, QString reason, QString operatorName);
    static QCoro::Task<void> refundOrderItemWithReason(
        qint64 itemId, QString reason, QString cancelReason, QString operatorName);
    // KitchenOrderView records {order_id, order_no, table_name, kitchen_status, final_amount,
    // created_at, items}; both roads carry the line keys id, dish_name, quantity, remark,
    // spec_name, status, kitchen_station, skip_kitchen, is_urgent.
    static QCoro::Task<RecordList> getKitchenOrders(Read read = Read::Lenient);
    static QCoro::Task<qint64> markItemDone(qint64 itemId, qint64 orderId);
    static QCoro::Task<qint64> markOrderItemUrgent(qint64 itemId); // local road sends "item_urgent"
    // One order by id (empty when none): by key locally, GET /api/order?id= on the client road,
    // which raises the main station's message when it refuses.
    static QCoro::Task<Record> getOrderById(qint64 orderId);

    // ===== Tables and areas =====
    // Local: the rows changed for updates and deletions; client: the id passed in.
    // Additions answer the new id. On the client road every write here raises with the main
    // station's message when it refuses or cannot be reached; an addition answered with code
    // 0 but without an id answers 0, which a screen shows as kRefusedByMainText.
    static QCoro::Task<RecordList> getTables(Read read = Read::Lenient);
    static QCoro::Task<qint64> addTable(Record table);
    static QCoro::Task<qint64> updateTable(qint64 tableId, QString status);
    static QCoro::Task<qint64> updateTableFull(qint64 tableId, Record fields);
    static QCoro::Task<qint64> lockTable(qint64 tableId, bool locked);
    static QCoro::Task<qint64> delTable(qint64 tableId);
    static QCoro::Task<RecordList> getTableAreas(Read read = Read::Lenient);
    static QCoro::Task<qint64> addTableArea(Record area);
    static QCoro::Task<qint64> updateTableArea(qint64 areaId, Record area);
    static QCoro::Task<qint64> deleteTableArea(qint64 areaId);
    static QCoro::Task<qint64> mergeTables(qint64 mainTableId, QList<qint64> mergedTableIds);
    static QCoro::Task<qint64> unmergeTables(qint64 mergeId);
    static QCoro::Task<qint64> switchTable(qint64 fromTableId, qint64 toTableId);
    static QCoro::Task<Record> getActiveMerge(qint64 tableId, Read read = Read::Lenient); // empty = none

    // ===== Dishes, specs, dish sets =====
    static QCoro::Task<RecordList> getDishes(Read read = Read::Lenient);
    static QCoro::Task<RecordList> getAvailableDishes(Read read = Read::Lenient);
    static QCoro::Task<RecordList> getMustOrderDishes(Read read = Read::Lenient);
    static QCoro::Task<qint64> addDish(Record dish);
    // Many dishes at once, all or none on failure; per row the new id or why the station's
    // database refused it, in order. On a client station one request to /api/dish/import.
    static QCoro::Task<QList<DishAddOutcome>> addDishes(RecordList dishes);
    static QCoro::Task<qint64> updateDish(qint64 dishId, Record fields);
    static QCoro::Task<qint64> delDish(qint64 dishId);
    static QCoro::Task<qint64> setDishAvailable(qint64 dishId, qint64 available);
    static QCoro::Task<RecordList> getDishSpecs(qint64 dishId, Read read = Read::Lenient);
    static QCoro::Task<qint64> addDishSpec(Record spec);
    static QCoro::Task<qint64> updateDishSpec(qint64 specId, Record fields);
    static QCoro::Task<qint64> deleteDishSpec(qint64 specId);
    static QCoro::Task<RecordList> getDishSets(Read read = Read::Lenient);
    static QCoro::Task<qint64> addDishSet(Record set);
    static QCoro::Task<qint64> updateDishSet(qint64 setId, Record fields);
    static QCoro::Task<qint64> deleteDishSet(qint64 setId);

    // ===== Employees =====
    // The password key is the password as typed: the local road stores its digest, the
    // client road sends it and the main station stores the digest.
    static QCoro::Task<RecordList> getEmployees(Read read = Read::Lenient);
    static QCoro::Task<qint64> addEmployee(Record employee);
    static QCoro::Task<qint64> updateEmployee(qint64 employeeId, Record fields);
    static QCoro::Task<qint64> deleteEmployee(qint64 employeeId);
    static QCoro::Task<Envelope> changePassword(qint64 employeeId, QString oldPassword, QString newPassword);

    // ===== Members, inventory, waiter calls, attendance =====
    static QCoro::Task<RecordList> getMembers(Read read = Read::Lenient);
    static QCoro::Task<PagedResult> getMembersPaginated(int page, Read read = Read::Lenient);
    static QCoro::Task<qint64> addMember(Record member);
    static QCoro::Task<qint64> updateMember(qint64 memberId, Record fields);
    static QCoro::Task<qint64> deleteMember(qint64 memberId);
    static QCoro::Task<qint64> recharge(qint64 memberId,
        double amount); // local: 1, or 0 without such a member; client: the member id, raises when refused
    static QCoro::Task<RecordList> getInventory(Read read = Read::Lenient);
    static QCoro::Task<qint64> addInventory(Record item);
    static QCoro::Task<qint64> updateInventory(qint64 itemId, Record fields);
    static QCoro::Task<qint64> deleteInventory(qint64 itemId);
    static QCoro::Task<PagedResult> getCallRecordsPaginated(int page, Read read = Read::Lenient);
    static QCoro::Task<qint64> updateCallRecord(qint64 callId); // status "handled"
    static QCoro::Task<RecordList> getAttendance(Read read = Read::Lenient); // newest 100
    static QCoro::Task<void> addAttendance(qint64 employeeId, QString employeeName, QString action);

    // ===== Dashboard and reports =====
    static QCoro::Task<TodayStats> getStats(Read read = Read::Lenient);
    static QCoro::Task<qint64> getServedUnpaidCount(Read read = Read::Lenient);
    static QCoro::Task<qint64> getPendingKitchenCount(Read read = Read::Lenient);
    static QCoro::Task<qint64> getPendingCallCount(Read read = Read::Lenient);
    static QCoro::Task<DailyReport> getDailyReport(QString date, Read read = Read::Lenient);
    static QCoro::Task<QList<DailyReport>> getWeeklyReport(Read read = Read::Lenient);
    static QCoro::Task<QList<DailyReport>> getMonthlyReport(QString month, Read read = Read::Lenient);
    static QCoro::Task<YearlyReport> getYearlyReport(QString year, Read read = Read::Lenient);
    static QCoro::Task<QList<TopDishRow>> getTopDishes(Read read = Read::Lenient);
    static QCoro::Task<QList<DishAnalysisRow>> getDishAnalysis(Read read = Read::Lenient);

    // ===== Shifts and cash book =====
    // Opens a shift for that employee; the new shift's id. The client road raises when refused.
    static QCoro::Task<qint64> startShift(
        qint64 employeeId = 1, QString employeeName = QStringLiteral("默认收银员"));
    // Shift id (local: rows changed). The client road sends the counted cash only (the main
    // station works out the difference from its own figures), raises "该班次已结束" when the
    // shift is no longer the main station's active one (nothing is sent then), and raises
    // with the main station's message when it refuses or cannot be reached.
    static QCoro::Task<qint64> endShift(qint64 shiftId, std::optional<double> actualCash = std::nullopt,
        std::optional<double> difference = std::nullopt);
    static QCoro::Task<Record> getActiveShift(Read read = Read::Lenient); // empty = none
    static QCoro::Task<ShiftStats> getActiveShiftStats(qint64 shiftId, Read read = Read::Lenient);
    static QCoro::Task<Record> getShiftRecordsPaginated(
        Read read = Read::Lenient); // {list: 20 newest, total, page 1, pageSize 20}
    static QCoro::Task<qint64> updateShiftRecord(qint64 shiftId, Record fields);
    static QCoro::Task<CashSummary> getCashSummary(Read read = Read::Lenient);
    // Newest first; limit > 0: only the first that many (the client road cuts the route's
    // whole list).
    static QCoro::Task<RecordList> getCashRecords(Read read = Read::Lenient, int limit = 0);
    static QCoro::Task<qint64> createCashRecord(
        Record record); // local: new id; client: 1, raises when refused

    // ===== Operation log and maintenance =====
    static QCoro::Task<RecordList> getLogs(QString action = {}, Read read = Read::Lenient); // newest 200
    static QCoro::Task<void> addLog(qint64 employeeId, QString employeeName, QString action); // local only
    // Refused on a client station before anything is touched.
    static QCoro::Task<QString> backupDatabase();
    static QCoro::Task<QString> getBackupDirectory();
    static QCoro::Task<bool> restoreDatabase(QString path);
    static QCoro::Task<void> resetDatabase();

    // ===== Request functions (client road) =====
    static QCoro::Task<Envelope> httpGet(QString path);
    static QCoro::Task<Envelope> httpPost(QString path, Record body); // raises when no address is set
    static QCoro::Task<Envelope> httpPut(QString path, Record body);
    static QCoro::Task<Envelope> httpDelete(QString path);
    // Percent-encodes one query value (UTF-8).
    static QString q(const QString& value);
    static QString q(qint64 value) { return QString::number(value); }

    // Readers of answers (the reading kinds). They raise AppError on a `data` of the wrong
    // shape.
    static RecordList extractList(const QVariant& value, const QString& key);
    // As extractList; a strict read raises when the answer carries no list at all.
    static RecordList extractList(const QVariant& value, const QString& key, Read read);
    static RecordList toList(const QVariant& value);
    static RecordList toRecordList(const QVariant& list, const QString& what);
    static Record readRecord(const Envelope& answer); // kind "record"
    static Record readRecordOrNull(const Envelope& answer); // kind "record or null": empty = null
    // Kind "page": a record with its `list`; page and page size default to those asked for.
    static PagedResult readPage(const Envelope& answer, int page, int pageSize);
    static qint64 readIntAt(const Envelope& answer, const QString& key); // kind "number at K"
    static qint64 toInteger(const QVariant& value, const QString& what);
    static bool isSuccess(const Envelope& answer); // code is 0
    // Kinds echo and none: raise with the answer's message unless code is 0.
    static void requireSuccess(const Envelope& answer);
    // A reader's answer: a strict read raises as requireSuccess does; a lenient one never.
    static void checkRead(const Envelope& answer, Read read);
    static QString messageOf(const Envelope& answer);

    // The shared HTTP client.
    static QNetworkAccessManager* network();

    // Test seam: scales the 10 s attempt limit and the 1, 2 and 4 s waits (1.0 = real).
    static void setTimeScaleForTests(double factor);

private:
    static QCoro::Task<Envelope> withRetry(QByteArray verb, QString path, std::optional<QByteArray> body);
    static QCoro::Task<void> refreshToken();
    static QCoro::Task<Envelope> authLoginLocal(QString userName, QString password);
    static QCoro::Task<Envelope> statsAnswer();
    static QCoro::Task<std::optional<qint64>> orderVersion(qint64 orderId);
};
