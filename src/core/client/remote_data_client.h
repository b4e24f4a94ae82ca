#pragma once

#include "core/client/data_client.h"

// The data client of a client station: each call is one request to the main station
// (ApiClient's request functions: retries, token renewal, Idempotency-Key) and reads its
// answer.
class RemoteDataClient final : public DataClient
{
public:
    // How long one dashboard answer serves the reads of one home-screen load.
    static constexpr int kStatsReuseMs = 250;
    // Test seam: that time in milliseconds.
    static void setStatsReuseForTest(int ms);

    // Staff login (remote_staff.cpp)
    QCoro::Task<Envelope> authLogin(QString userName, QString password) override;

    // Orders (remote_orders.cpp)
    QCoro::Task<CreatedOrder> createOrder(Record order, RecordList items) override;
    QCoro::Task<QString> genOrderNo() override;
    QCoro::Task<RecordList> getOrders(Read read) override;
    QCoro::Task<RecordList> getOrdersByTableId(qint64 tableId, Read read) override;
    QCoro::Task<PagedResult> getOrdersPaginated(int page, int pageSize, Read read) override;
    QCoro::Task<RecordList> getOrderItems(qint64 orderId, Read read) override;
    QCoro::Task<Record> getAddedItemsAfter(qint64 afterId, Read read) override;
    QCoro::Task<qint64> updateOrder(qint64 orderId) override;
    QCoro::Task<void> completeOrder(qint64 orderId, std::optional<qint64> tableId) override;
    QCoro::Task<qint64> updateOrderFields(qint64 orderId, Record fields) override;
    QCoro::Task<Record> getOrderById(qint64 orderId) override;

    // Payment and refunds (remote_payments.cpp)
    QCoro::Task<qint64> payOrder(qint64 orderId, QString paymentMethod, std::optional<qint64> memberId,
        std::optional<qint64> version) override;
    QCoro::Task<std::optional<double>> refundOrderItem(
        qint64 itemId, QString reason, QString operatorName) override;
    QCoro::Task<std::optional<double>> refundOrderItemWithReason(
        qint64 itemId, QString reason, QString cancelReason, QString operatorName) override;
    QCoro::Task<double> refundAmount(qint64 itemId) override;

    // Kitchen (remote_kitchen.cpp)
    QCoro::Task<RecordList> getKitchenOrders(Read read) override;
    QCoro::Task<KitchenBoard> getKitchenBoard(
        Read read, QDateTime now, std::optional<QSet<qint64>> changed) override;
    QCoro::Task<qint64> markItemDone(qint64 itemId, qint64 orderId) override;
    QCoro::Task<void> markItemsDone(qint64 orderId, QList<qint64> itemIds) override;
    QCoro::Task<qint64> markOrderItemUrgent(qint64 itemId) override;

    // Tables and areas (remote_tables.cpp)
    QCoro::Task<RecordList> getTables(Read read) override;
    QCoro::Task<TableCounts> getTableCounts(Read read) override;
    QCoro::Task<qint64> addTable(Record table) override;
    QCoro::Task<qint64> updateTable(qint64 tableId, QString status) override;
    QCoro::Task<void> openTable(qint64 tableId, Record order, RecordList items) override;
    QCoro::Task<qint64> updateTableFull(qint64 tableId, Record fields) override;
    QCoro::Task<qint64> lockTable(qint64 tableId, bool locked) override;
    QCoro::Task<qint64> delTable(qint64 tableId) override;
    QCoro::Task<RecordList> getTableAreas(Read read) override;
    QCoro::Task<qint64> addTableArea(Record area) override;
    QCoro::Task<qint64> updateTableArea(qint64 areaId, Record area) override;
    QCoro::Task<qint64> deleteTableArea(qint64 areaId) override;
    QCoro::Task<qint64> mergeTables(qint64 mainTableId, QList<qint64> mergedTableIds) override;
    QCoro::Task<qint64> unmergeTables(qint64 mergeId) override;
    QCoro::Task<qint64> switchTable(qint64 fromTableId, qint64 toTableId) override;
    QCoro::Task<Record> getActiveMerge(qint64 tableId, Read read) override;

    // Dishes, specs, dish sets (remote_menu.cpp)
    QCoro::Task<RecordList> getDishes(Read read) override;
    QCoro::Task<RecordList> getAvailableDishes(Read read) override;
    QCoro::Task<RecordList> getMustOrderDishes(Read read) override;
    QCoro::Task<qint64> addDish(Record dish) override;
    QCoro::Task<QList<DishAddOutcome>> addDishes(RecordList dishes) override;
    QCoro::Task<qint64> updateDish(qint64 dishId, Record fields) override;
    QCoro::Task<qint64> delDish(qint64 dishId) override;
    QCoro::Task<qint64> setDishAvailable(qint64 dishId, qint64 available) override;
    QCoro::Task<RecordList> getDishSpecs(qint64 dishId, Read read) override;
    QCoro::Task<qint64> addDishSpec(Record spec) override;
    QCoro::Task<qint64> updateDishSpec(qint64 specId, Record fields) override;
    QCoro::Task<qint64> deleteDishSpec(qint64 specId) override;
    QCoro::Task<RecordList> getDishSets(Read read) override;
    QCoro::Task<qint64> addDishSet(Record set) override;
    QCoro::Task<qint64> updateDishSet(qint64 setId, Record fields) override;
    QCoro::Task<qint64> deleteDishSet(qint64 setId) override;

    // Employees and attendance (remote_staff.cpp)
    QCoro::Task<RecordList> getEmployees(Read read) override;
    QCoro::Task<qint64> addEmployee(Record employee) override;
    QCoro::Task<qint64> updateEmployee(qint64 employeeId, Record fields) override;
    QCoro::Task<qint64> deleteEmployee(qint64 employeeId) override;
    QCoro::Task<Envelope> changePassword(
        qint64 employeeId, QString oldPassword, QString newPassword) override;
    QCoro::Task<RecordList> getAttendance(Read read) override;
    QCoro::Task<void> addAttendance(qint64 employeeId, QString employeeName, QString action) override;

    // Members (remote_members.cpp)
    QCoro::Task<RecordList> getMembers(Read read) override;
    QCoro::Task<PagedResult> getMembersPaginated(int page, Read read) override;
    QCoro::Task<qint64> addMember(Record member) override;
    QCoro::Task<qint64> updateMember(qint64 memberId, Record fields) override;
    QCoro::Task<qint64> deleteMember(qint64 memberId) override;
    QCoro::Task<qint64> recharge(qint64 memberId, double amount, QString method) override;

    // Inventory (remote_stock.cpp)
    QCoro::Task<RecordList> getInventory(Read read) override;
    QCoro::Task<qint64> addInventory(Record item) override;
    QCoro::Task<qint64> updateInventory(qint64 itemId, Record fields) override;
    QCoro::Task<qint64> deleteInventory(qint64 itemId) override;

    // Waiter calls (remote_calls.cpp)
    QCoro::Task<PagedResult> getCallRecordsPaginated(int page, Read read) override;
    QCoro::Task<qint64> updateCallRecord(qint64 callId) override;

    // Dashboard and reports (remote_reports.cpp)
    QCoro::Task<TodayStats> getStats(Read read) override;
    QCoro::Task<qint64> getServedUnpaidCount(Read read) override;
    QCoro::Task<DeskOrders> getDeskOrders(Read read) override;
    QCoro::Task<qint64> getPendingKitchenCount(Read read) override;
    QCoro::Task<qint64> getPendingCallCount(Read read) override;
    QCoro::Task<DailyReport> getDailyReport(QString date, Read read) override;
    QCoro::Task<QList<DailyReport>> getWeeklyReport(Read read) override;
    QCoro::Task<QList<DailyReport>> getMonthlyReport(QString month, Read read) override;
    QCoro::Task<YearlyReport> getYearlyReport(QString year, Read read) override;
    QCoro::Task<QList<TopDishRow>> getTopDishes(QDate start, QDate end, Read read) override;
    QCoro::Task<QList<DishAnalysisRow>> getDishAnalysis(Read read) override;

    // Shifts (remote_shifts.cpp)
    QCoro::Task<qint64> startShift(qint64 employeeId, QString employeeName) override;
    QCoro::Task<qint64> endShift(
        qint64 shiftId, std::optional<double> actualCash, std::optional<double> difference) override;
    QCoro::Task<Record> getActiveShift(Read read) override;
    QCoro::Task<ShiftStats> getActiveShiftStats(qint64 shiftId, Read read) override;
    QCoro::Task<Record> getShiftRecordsPaginated(Read read) override;
    QCoro::Task<qint64> updateShiftRecord(qint64 shiftId, Record fields) override;

    // Cash book (remote_cash.cpp)
    QCoro::Task<CashSummary> getCashSummary(Read read) override;
    QCoro::Task<RecordList> getCashRecords(Read read, int limit) override;
    QCoro::Task<qint64> createCashRecord(Record record) override;

    // Operation log and maintenance (remote_data.cpp)
    QCoro::Task<RecordList> getLogs(QString action, Read read) override;
    QCoro::Task<void> addLog(qint64 employeeId, QString employeeName, QString action) override;
    QCoro::Task<QString> backupDatabase() override;
    QCoro::Task<QString> getBackupDirectory() override;
    QCoro::Task<bool> restoreDatabase(QString path) override;
    QCoro::Task<void> resetDatabase() override;

private:
    // Request helpers shared by the areas (remote_data_client.cpp).
    static QString idPath(const char* prefix, qint64 id);
    // The main station books the step under the employee signed in here: employee_id and
    // employee_name, each when there is one.
    static void addSignedIn(Record& body);
    // Updates and deletions answer the id passed in; a refusal or a failed request raises.
    static QCoro::Task<qint64> echoPut(QString path, Record body, qint64 id);
    static QCoro::Task<qint64> echoDelete(QString path, qint64 id);
    static QCoro::Task<qint64> echoPost(QString path, Record body, qint64 id);
    // Additions answer the new id the main station sends. A refusal or a failed request raises
    // with its message: a screen must not report a write that did not happen. A code 0 answer
    // without an id answers 0.
    static QCoro::Task<qint64> addition(QString path, Record body);
    static QCoro::Task<RecordList> listAt(QString path, QString key, Read read);

    static QCoro::Task<std::optional<qint64>> orderVersion(qint64 orderId); // remote_payments.cpp
    static QCoro::Task<Envelope> statsAnswer(); // remote_reports.cpp
};
