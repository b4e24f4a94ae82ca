#pragma once

#include "core/data/db_report_types.h"
#include "core/data/db_types.h"
#include "core/kitchen/kitchen_board.h"
#include "core/utils/record.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

// What a station reads and writes of the business data, one function per operation. Two
// implementations: LocalDataClient works on this station's own database file ("standalone"
// and "server" mode), RemoteDataClient sends one request per call to the main station
// ("client" mode). ApiClient picks one when the mode is set and forwards every call to it;
// an implementation never asks which mode it is in.
// Where a submitted order went: a new order, or (client road, a table with an open order)
// the open order the main station added its lines to.
struct CreatedOrder {
    qint64 orderId = 0;
    QString orderNo; // empty only when an older main station did not say
    bool appended = false;
};

// How many tables there are, and how many of them are free: no status, or "空闲".
struct TableCounts {
    qint64 all = 0;
    qint64 free = 0;

    static bool isFree(const Record& table);
    static TableCounts of(const RecordList& tables);
};

class DataClient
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

    virtual ~DataClient() = default;

    // ===== Staff login =====
    // Staff login by name and plain password: {code 0, data {employee}} or {code != 0,
    // message}. The employee record never carries a password key.
    virtual QCoro::Task<Envelope> authLogin(QString userName, QString password) = 0;

    // ===== Orders =====
    // Client road: raises "下单失败[code]: message" or "下单返回异常: <answer>". Without an
    // `order_no` the order's number is drawn when the order is new, never for an append.
    virtual QCoro::Task<CreatedOrder> createOrder(Record order, RecordList items) = 0;
    virtual QCoro::Task<QString> genOrderNo() = 0; // client road raises "获取订单号失败: ..."
    virtual QCoro::Task<RecordList> getOrders(Read read)
        = 0; // each order with its lines under "items" over HTTP
    virtual QCoro::Task<RecordList> getOrdersByTableId(qint64 tableId, Read read) = 0;
    // Newest first; the main station gives at most 1000 a page.
    virtual QCoro::Task<PagedResult> getOrdersPaginated(int page, int pageSize, Read read) = 0;
    virtual QCoro::Task<RecordList> getOrderItems(qint64 orderId, Read read) = 0;
    // Lines added to orders after their placement, above a line id (DBHelper::getAddedItemsAfter;
    // GET /api/order/items?after_id= on the client road): `items` and `latest_id`.
    virtual QCoro::Task<Record> getAddedItemsAfter(qint64 afterId, Read read) = 0;
    virtual QCoro::Task<qint64> updateOrder(qint64 orderId) = 0; // completes the order
    // Completes the order and frees its table when none of the table's orders is left open,
    // judged in one step where the file is. A main station that does not say whether it freed
    // the table (an older one) leaves it to this station: the orders of `tableId` are read and
    // the table set 空闲 when no other is open.
    virtual QCoro::Task<void> completeOrder(qint64 orderId, std::optional<qint64> tableId) = 0;
    virtual QCoro::Task<qint64> updateOrderFields(qint64 orderId, Record fields) = 0;
    // One order by id (empty when none): by key locally, GET /api/order?id= on the client road,
    // which raises the main station's message when it refuses.
    virtual QCoro::Task<Record> getOrderById(qint64 orderId) = 0;

    // ===== Payment and refunds =====
    // Local: non-zero when paid now, 0 otherwise (already paid, stale version). Client: the
    // order id; a refusal or a failed request raises with the main station's message. With a
    // version (the order's as the cashier saw it), a changed order is refused (409); without
    // one the client road sends the version it reads just before. Both roads book the payment
    // under the signed-in employee.
    virtual QCoro::Task<qint64> payOrder(
        qint64 orderId, QString paymentMethod, std::optional<qint64> memberId, std::optional<qint64> version)
        = 0;
    // Refunds answer what was given back; the client road, when the main station does not
    // say (an older version), answers nothing.
    virtual QCoro::Task<std::optional<double>> refundOrderItem(
        qint64 itemId, QString reason, QString operatorName)
        = 0;
    virtual QCoro::Task<std::optional<double>> refundOrderItemWithReason(
        qint64 itemId, QString reason, QString cancelReason, QString operatorName)
        = 0;
    // What refunding the line now would give back, reckoned where the refund is booked (on a
    // client station: GET /api/order/refund-amount of the main station). Writes nothing.
    virtual QCoro::Task<double> refundAmount(qint64 itemId) = 0;

    // ===== Kitchen =====
    // KitchenOrderView records {order_id, order_no, table_name, kitchen_status, final_amount,
    // created_at, items}; both roads carry the line keys id, dish_name, quantity, remark,
    // spec_name, status, kitchen_station, skip_kitchen, is_urgent, created_at (null for lines
    // older than the field).
    virtual QCoro::Task<RecordList> getKitchenOrders(Read read) = 0;
    // The board the kitchen display shows, KitchenModel::build of getKitchenOrders(read); the
    // local road reads it from the file with no record per order and line, and with `changed`
    // (orders the caller knows changed) reads only those, the new orders, the orders whose
    // kitchen stamp moved since the last read and the added lines: the board a whole read makes.
    virtual QCoro::Task<KitchenBoard> getKitchenBoard(
        Read read, QDateTime now, std::optional<QSet<qint64>> changed)
        = 0;
    virtual QCoro::Task<qint64> markItemDone(qint64 itemId, qint64 orderId) = 0;
    // The lines of one kitchen card, all done together or none (KitchenService::markItemsDone).
    virtual QCoro::Task<void> markItemsDone(qint64 orderId, QList<qint64> itemIds) = 0;
    virtual QCoro::Task<qint64> markOrderItemUrgent(qint64 itemId) = 0; // local road sends "item_urgent"

    // ===== Tables and areas =====
    // Local: the rows changed for updates and deletions; client: the id passed in.
    // Additions answer the new id. On the client road every write here raises with the main
    // station's message when it refuses or cannot be reached; an addition answered with code
    // 0 but without an id answers 0, which a screen shows as kRefusedByMainText.
    virtual QCoro::Task<RecordList> getTables(Read read) = 0;
    // The counts of getTables(read); the local road counts in the file, reading no table.
    virtual QCoro::Task<TableCounts> getTableCounts(Read read) = 0;
    virtual QCoro::Task<qint64> addTable(Record table) = 0;
    virtual QCoro::Task<qint64> updateTable(qint64 tableId, QString status) = 0;
    // Opens a free table (用餐中), with its must-order dishes as its first order when `items`
    // is not empty: both or neither. A refusal (locked, not free, no shift on the client road)
    // leaves the table as it was.
    virtual QCoro::Task<void> openTable(qint64 tableId, Record order, RecordList items) = 0;
    virtual QCoro::Task<qint64> updateTableFull(qint64 tableId, Record fields) = 0;
    virtual QCoro::Task<qint64> lockTable(qint64 tableId, bool locked) = 0;
    virtual QCoro::Task<qint64> delTable(qint64 tableId) = 0;
    virtual QCoro::Task<RecordList> getTableAreas(Read read) = 0;
    virtual QCoro::Task<qint64> addTableArea(Record area) = 0;
    virtual QCoro::Task<qint64> updateTableArea(qint64 areaId, Record area) = 0;
    virtual QCoro::Task<qint64> deleteTableArea(qint64 areaId) = 0;
    virtual QCoro::Task<qint64> mergeTables(qint64 mainTableId, QList<qint64> mergedTableIds) = 0;
    virtual QCoro::Task<qint64> unmergeTables(qint64 mergeId) = 0;
    virtual QCoro::Task<qint64> switchTable(qint64 fromTableId, qint64 toTableId) = 0;
    virtual QCoro::Task<Record> getActiveMerge(qint64 tableId, Read read) = 0; // empty = none

    // ===== Dishes, specs, dish sets =====
    virtual QCoro::Task<RecordList> getDishes(Read read) = 0;
    virtual QCoro::Task<RecordList> getAvailableDishes(Read read) = 0;
    virtual QCoro::Task<RecordList> getMustOrderDishes(Read read) = 0;
    virtual QCoro::Task<qint64> addDish(Record dish) = 0;
    // Many dishes at once, all or none on failure; per row the new id or why the station's
    // database refused it, in order. On a client station one request to /api/dish/import.
    virtual QCoro::Task<QList<DishAddOutcome>> addDishes(RecordList dishes) = 0;
    virtual QCoro::Task<qint64> updateDish(qint64 dishId, Record fields) = 0;
    virtual QCoro::Task<qint64> delDish(qint64 dishId) = 0;
    virtual QCoro::Task<qint64> setDishAvailable(qint64 dishId, qint64 available) = 0;
    virtual QCoro::Task<RecordList> getDishSpecs(qint64 dishId, Read read) = 0;
    virtual QCoro::Task<qint64> addDishSpec(Record spec) = 0;
    virtual QCoro::Task<qint64> updateDishSpec(qint64 specId, Record fields) = 0;
    virtual QCoro::Task<qint64> deleteDishSpec(qint64 specId) = 0;
    virtual QCoro::Task<RecordList> getDishSets(Read read) = 0;
    virtual QCoro::Task<qint64> addDishSet(Record set) = 0;
    virtual QCoro::Task<qint64> updateDishSet(qint64 setId, Record fields) = 0;
    virtual QCoro::Task<qint64> deleteDishSet(qint64 setId) = 0;

    // ===== Employees and attendance =====
    // The password key is the password as typed: the local road stores its digest, the
    // client road sends it and the main station stores the digest.
    virtual QCoro::Task<RecordList> getEmployees(Read read) = 0;
    virtual QCoro::Task<qint64> addEmployee(Record employee) = 0;
    virtual QCoro::Task<qint64> updateEmployee(qint64 employeeId, Record fields) = 0;
    virtual QCoro::Task<qint64> deleteEmployee(qint64 employeeId) = 0;
    virtual QCoro::Task<Envelope> changePassword(qint64 employeeId, QString oldPassword, QString newPassword)
        = 0;
    virtual QCoro::Task<RecordList> getAttendance(Read read) = 0; // newest 100
    virtual QCoro::Task<void> addAttendance(qint64 employeeId, QString employeeName, QString action) = 0;

    // ===== Members =====
    virtual QCoro::Task<RecordList> getMembers(Read read) = 0;
    virtual QCoro::Task<PagedResult> getMembersPaginated(int page, Read read) = 0;
    virtual QCoro::Task<qint64> addMember(Record member) = 0;
    virtual QCoro::Task<qint64> updateMember(qint64 memberId, Record fields) = 0;
    virtual QCoro::Task<qint64> deleteMember(qint64 memberId) = 0;
    // Paid by `method` (现金, 微信 or 支付宝), booked under the employee signed in here.
    // Local: 1, or 0 without such a member; client: the member id, raises when refused.
    virtual QCoro::Task<qint64> recharge(qint64 memberId, double amount, QString method) = 0;

    // ===== Inventory =====
    virtual QCoro::Task<RecordList> getInventory(Read read) = 0;
    virtual QCoro::Task<qint64> addInventory(Record item) = 0;
    virtual QCoro::Task<qint64> updateInventory(qint64 itemId, Record fields) = 0;
    virtual QCoro::Task<qint64> deleteInventory(qint64 itemId) = 0;

    // ===== Waiter calls =====
    virtual QCoro::Task<PagedResult> getCallRecordsPaginated(int page, Read read) = 0;
    virtual QCoro::Task<qint64> updateCallRecord(qint64 callId) = 0; // status "handled"

    // ===== Dashboard and reports =====
    virtual QCoro::Task<TodayStats> getStats(Read read) = 0;
    virtual QCoro::Task<qint64> getServedUnpaidCount(Read read) = 0;
    // The checkout desk's list and today's figures, read afresh (no reuse of /api/stats).
    virtual QCoro::Task<DeskOrders> getDeskOrders(Read read) = 0;
    virtual QCoro::Task<qint64> getPendingKitchenCount(Read read) = 0;
    virtual QCoro::Task<qint64> getPendingCallCount(Read read) = 0;
    virtual QCoro::Task<DailyReport> getDailyReport(QString date, Read read) = 0;
    virtual QCoro::Task<QList<DailyReport>> getWeeklyReport(Read read) = 0;
    virtual QCoro::Task<QList<DailyReport>> getMonthlyReport(QString month, Read read) = 0;
    virtual QCoro::Task<YearlyReport> getYearlyReport(QString year, Read read) = 0;
    // The TOP10 of the paid orders from start to end, both days included (refused: an invalid
    // day or a start after the end).
    virtual QCoro::Task<QList<TopDishRow>> getTopDishes(QDate start, QDate end, Read read) = 0;
    virtual QCoro::Task<QList<DishAnalysisRow>> getDishAnalysis(Read read) = 0;

    // ===== Shifts =====
    // Opens a shift for that employee; the new shift's id. The client road raises when refused.
    virtual QCoro::Task<qint64> startShift(qint64 employeeId, QString employeeName) = 0;
    // Shift id (local: rows changed). The client road sends the counted cash only (the main
    // station works out the difference from its own figures), raises "该班次已结束" when the
    // shift is no longer the main station's active one (nothing is sent then), and raises
    // with the main station's message when it refuses or cannot be reached.
    virtual QCoro::Task<qint64> endShift(
        qint64 shiftId, std::optional<double> actualCash, std::optional<double> difference)
        = 0;
    virtual QCoro::Task<Record> getActiveShift(Read read) = 0; // empty = none
    virtual QCoro::Task<ShiftStats> getActiveShiftStats(qint64 shiftId, Read read) = 0;
    virtual QCoro::Task<Record> getShiftRecordsPaginated(Read read)
        = 0; // {list: 20 newest, total, page 1, pageSize 20}
    virtual QCoro::Task<qint64> updateShiftRecord(qint64 shiftId, Record fields) = 0;

    // ===== Cash book =====
    virtual QCoro::Task<CashSummary> getCashSummary(Read read) = 0;
    // Newest first; limit > 0: only the first that many (the client road cuts the route's
    // whole list).
    virtual QCoro::Task<RecordList> getCashRecords(Read read, int limit) = 0;
    virtual QCoro::Task<qint64> createCashRecord(Record record)
        = 0; // local: new id; client: 1, raises when refused

    // ===== Operation log and maintenance =====
    virtual QCoro::Task<RecordList> getLogs(QString action, Read read) = 0; // newest 200
    virtual QCoro::Task<void> addLog(qint64 employeeId, QString employeeName, QString action)
        = 0; // local only
    // Refused on a client station before anything is touched.
    virtual QCoro::Task<QString> backupDatabase() = 0;
    virtual QCoro::Task<QString> getBackupDirectory() = 0;
    virtual QCoro::Task<bool> restoreDatabase(QString path) = 0;
    virtual QCoro::Task<void> resetDatabase() = 0;
};
