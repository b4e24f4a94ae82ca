#pragma once

#include "core/client/data_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <optional>

class QNetworkAccessManager;

// The one door through which screens read and write business data. Each data method
// forwards to the data client chosen when the mode is set (init() and setMode()): in
// "standalone" and "server" mode the local one (this station's database file), in "client"
// mode the remote one, which sends one request to the main station at serverUrl() and reads
// the answer. What each method answers and when it raises: data_client.h. Static members
// only; everything runs on the GUI thread's event loop.
//
// Client road rules (the request functions below):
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
    using Envelope = DataClient::Envelope; // {code, message, data}
    using Read = DataClient::Read; // Lenient or Strict, see data_client.h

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
    // The data client the mode chose.
    static DataClient& client();

    // ===== Staff login =====
    static QCoro::Task<Envelope> authLogin(QString userName, QString password)
    {
        return client().authLogin(userName, password);
    }

    // ===== Data methods, forwarded to client() =====
    // Orders, kitchen and payment
    static QCoro::Task<CreatedOrder> createOrder(Record order, RecordList items)
    {
        return client().createOrder(order, items);
    }
    static QCoro::Task<QString> genOrderNo() { return client().genOrderNo(); }
    static QCoro::Task<RecordList> getOrders(Read read = Read::Lenient) { return client().getOrders(read); }
    static QCoro::Task<RecordList> getOrdersByTableId(qint64 tableId, Read read = Read::Lenient)
    {
        return client().getOrdersByTableId(tableId, read);
    }
    static QCoro::Task<PagedResult> getOrdersPaginated(int page, Read read = Read::Lenient)
    {
        return client().getOrdersPaginated(page, 20, read);
    }
    static QCoro::Task<PagedResult> getOrdersPage(int page, int pageSize, Read read)
    {
        return client().getOrdersPaginated(page, pageSize, read);
    }
    static QCoro::Task<RecordList> getOrderItems(qint64 orderId, Read read = Read::Lenient)
    {
        return client().getOrderItems(orderId, read);
    }
    static QCoro::Task<Record> getAddedItemsAfter(qint64 afterId, Read read = Read::Lenient)
    {
        return client().getAddedItemsAfter(afterId, read);
    }
    static QCoro::Task<qint64> updateOrder(qint64 orderId) { return client().updateOrder(orderId); }
    static QCoro::Task<void> completeOrder(qint64 orderId, std::optional<qint64> tableId)
    {
        return client().completeOrder(orderId, tableId);
    }
    static QCoro::Task<qint64> updateOrderFields(qint64 orderId, Record fields)
    {
        return client().updateOrderFields(orderId, fields);
    }
    static QCoro::Task<qint64> payOrder(qint64 orderId, QString paymentMethod,
        std::optional<qint64> memberId = std::nullopt, std::optional<qint64> version = std::nullopt)
    {
        return client().payOrder(orderId, paymentMethod, memberId, version);
    }
    static QCoro::Task<std::optional<double>> refundOrderItem(
        qint64 itemId, QString reason, QString operatorName)
    {
        return client().refundOrderItem(itemId, reason, operatorName);
    }
    static QCoro::Task<std::optional<double>> refundOrderItemWithReason(
        qint64 itemId, QString reason, QString cancelReason, QString operatorName)
    {
        return client().refundOrderItemWithReason(itemId, reason, cancelReason, operatorName);
    }
    static QCoro::Task<double> refundAmount(qint64 itemId) { return client().refundAmount(itemId); }
    static QCoro::Task<RecordList> getKitchenOrders(Read read = Read::Lenient)
    {
        return client().getKitchenOrders(read);
    }
    static QCoro::Task<KitchenBoard> getKitchenBoard(
        Read read, QDateTime now, std::optional<QSet<qint64>> changed = std::nullopt)
    {
        return client().getKitchenBoard(read, now, std::move(changed));
    }
    static QCoro::Task<qint64> markItemDone(qint64 itemId, qint64 orderId)
    {
        return client().markItemDone(itemId, orderId);
    }
    static QCoro::Task<void> markItemsDone(qint64 orderId, QList<qint64> itemIds)
    {
        return client().markItemsDone(orderId, std::move(itemIds));
    }
    static QCoro::Task<qint64> markOrderItemUrgent(qint64 itemId)
    {
        return client().markOrderItemUrgent(itemId);
    }
    static QCoro::Task<Record> getOrderById(qint64 orderId) { return client().getOrderById(orderId); }

    // Tables and areas
    static QCoro::Task<RecordList> getTables(Read read = Read::Lenient) { return client().getTables(read); }
    static QCoro::Task<TableCounts> getTableCounts(Read read) { return client().getTableCounts(read); }
    static QCoro::Task<qint64> addTable(Record table) { return client().addTable(table); }
    static QCoro::Task<qint64> updateTable(qint64 tableId, QString status)
    {
        return client().updateTable(tableId, status);
    }
    static QCoro::Task<void> openTable(qint64 tableId, Record order, RecordList items)
    {
        return client().openTable(tableId, order, items);
    }
    static QCoro::Task<qint64> updateTableFull(qint64 tableId, Record fields)
    {
        return client().updateTableFull(tableId, fields);
    }
    static QCoro::Task<qint64> lockTable(qint64 tableId, bool locked)
    {
        return client().lockTable(tableId, locked);
    }
    static QCoro::Task<qint64> delTable(qint64 tableId) { return client().delTable(tableId); }
    static QCoro::Task<RecordList> getTableAreas(Read read = Read::Lenient)
    {
        return client().getTableAreas(read);
    }
    static QCoro::Task<qint64> addTableArea(Record area) { return client().addTableArea(area); }
    static QCoro::Task<qint64> updateTableArea(qint64 areaId, Record area)
    {
        return client().updateTableArea(areaId, area);
    }
    static QCoro::Task<qint64> deleteTableArea(qint64 areaId) { return client().deleteTableArea(areaId); }
    static QCoro::Task<qint64> mergeTables(qint64 mainTableId, QList<qint64> mergedTableIds)
    {
        return client().mergeTables(mainTableId, mergedTableIds);
    }
    static QCoro::Task<qint64> unmergeTables(qint64 mergeId) { return client().unmergeTables(mergeId); }
    static QCoro::Task<qint64> switchTable(qint64 fromTableId, qint64 toTableId)
    {
        return client().switchTable(fromTableId, toTableId);
    }
    static QCoro::Task<Record> getActiveMerge(qint64 tableId, Read read = Read::Lenient)
    {
        return client().getActiveMerge(tableId, read);
    }

    // Dishes, specs, dish sets
    static QCoro::Task<RecordList> getDishes(Read read = Read::Lenient) { return client().getDishes(read); }
    static QCoro::Task<RecordList> getAvailableDishes(Read read = Read::Lenient)
    {
        return client().getAvailableDishes(read);
    }
    static QCoro::Task<RecordList> getMustOrderDishes(Read read = Read::Lenient)
    {
        return client().getMustOrderDishes(read);
    }
    static QCoro::Task<qint64> addDish(Record dish) { return client().addDish(dish); }
    static QCoro::Task<QList<DishAddOutcome>> addDishes(RecordList dishes)
    {
        return client().addDishes(dishes);
    }
    static QCoro::Task<qint64> updateDish(qint64 dishId, Record fields)
    {
        return client().updateDish(dishId, fields);
    }
    static QCoro::Task<qint64> delDish(qint64 dishId) { return client().delDish(dishId); }
    static QCoro::Task<qint64> setDishAvailable(qint64 dishId, qint64 available)
    {
        return client().setDishAvailable(dishId, available);
    }
    static QCoro::Task<RecordList> getDishSpecs(qint64 dishId, Read read = Read::Lenient)
    {
        return client().getDishSpecs(dishId, read);
    }
    static QCoro::Task<qint64> addDishSpec(Record spec) { return client().addDishSpec(spec); }
    static QCoro::Task<qint64> updateDishSpec(qint64 specId, Record fields)
    {
        return client().updateDishSpec(specId, fields);
    }
    static QCoro::Task<qint64> deleteDishSpec(qint64 specId) { return client().deleteDishSpec(specId); }
    static QCoro::Task<RecordList> getDishSets(Read read = Read::Lenient)
    {
        return client().getDishSets(read);
    }
    static QCoro::Task<qint64> addDishSet(Record set) { return client().addDishSet(set); }
    static QCoro::Task<qint64> updateDishSet(qint64 setId, Record fields)
    {
        return client().updateDishSet(setId, fields);
    }
    static QCoro::Task<qint64> deleteDishSet(qint64 setId) { return client().deleteDishSet(setId); }

    // Employees
    static QCoro::Task<RecordList> getEmployees(Read read = Read::Lenient)
    {
        return client().getEmployees(read);
    }
    static QCoro::Task<qint64> addEmployee(Record employee) { return client().addEmployee(employee); }
    static QCoro::Task<qint64> updateEmployee(qint64 employeeId, Record fields)
    {
        return client().updateEmployee(employeeId, fields);
    }
    static QCoro::Task<qint64> deleteEmployee(qint64 employeeId)
    {
        return client().deleteEmployee(employeeId);
    }
    static QCoro::Task<Envelope> changePassword(qint64 employeeId, QString oldPassword, QString newPassword)
    {
        return client().changePassword(employeeId, oldPassword, newPassword);
    }

    // Members, inventory, waiter calls, attendance
    static QCoro::Task<RecordList> getMembers(Read read = Read::Lenient) { return client().getMembers(read); }
    static QCoro::Task<PagedResult> getMembersPaginated(int page, Read read = Read::Lenient)
    {
        return client().getMembersPaginated(page, read);
    }
    static QCoro::Task<qint64> addMember(Record member) { return client().addMember(member); }
    static QCoro::Task<qint64> updateMember(qint64 memberId, Record fields)
    {
        return client().updateMember(memberId, fields);
    }
    static QCoro::Task<qint64> deleteMember(qint64 memberId) { return client().deleteMember(memberId); }
    static QCoro::Task<qint64> recharge(
        qint64 memberId, double amount, const QString& method = QStringLiteral("现金"))
    {
        return client().recharge(memberId, amount, method);
    }
    static QCoro::Task<RecordList> getInventory(Read read = Read::Lenient)
    {
        return client().getInventory(read);
    }
    static QCoro::Task<qint64> addInventory(Record item) { return client().addInventory(item); }
    static QCoro::Task<qint64> updateInventory(qint64 itemId, Record fields)
    {
        return client().updateInventory(itemId, fields);
    }
    static QCoro::Task<qint64> deleteInventory(qint64 itemId) { return client().deleteInventory(itemId); }
    static QCoro::Task<PagedResult> getCallRecordsPaginated(int page, Read read = Read::Lenient)
    {
        return client().getCallRecordsPaginated(page, read);
    }
    static QCoro::Task<qint64> updateCallRecord(qint64 callId) { return client().updateCallRecord(callId); }
    static QCoro::Task<RecordList> getAttendance(Read read = Read::Lenient)
    {
        return client().getAttendance(read);
    }
    static QCoro::Task<void> addAttendance(qint64 employeeId, QString employeeName, QString action)
    {
        return client().addAttendance(employeeId, employeeName, action);
    }

    // Dashboard and reports
    static QCoro::Task<TodayStats> getStats(Read read = Read::Lenient) { return client().getStats(read); }
    static QCoro::Task<qint64> getServedUnpaidCount(Read read = Read::Lenient)
    {
        return client().getServedUnpaidCount(read);
    }
    static QCoro::Task<DeskOrders> getDeskOrders(Read read = Read::Lenient)
    {
        return client().getDeskOrders(read);
    }
    static QCoro::Task<qint64> getPendingKitchenCount(Read read = Read::Lenient)
    {
        return client().getPendingKitchenCount(read);
    }
    static QCoro::Task<qint64> getPendingCallCount(Read read = Read::Lenient)
    {
        return client().getPendingCallCount(read);
    }
    static QCoro::Task<DailyReport> getDailyReport(QString date, Read read = Read::Lenient)
    {
        return client().getDailyReport(date, read);
    }
    static QCoro::Task<QList<DailyReport>> getWeeklyReport(Read read = Read::Lenient)
    {
        return client().getWeeklyReport(read);
    }
    static QCoro::Task<QList<DailyReport>> getMonthlyReport(QString month, Read read = Read::Lenient)
    {
        return client().getMonthlyReport(month, read);
    }
    static QCoro::Task<YearlyReport> getYearlyReport(QString year, Read read = Read::Lenient)
    {
        return client().getYearlyReport(year, read);
    }
    static QCoro::Task<QList<TopDishRow>> getTopDishes(QDate start, QDate end, Read read = Read::Lenient)
    {
        return client().getTopDishes(start, end, read);
    }
    static QCoro::Task<QList<DishAnalysisRow>> getDishAnalysis(Read read = Read::Lenient)
    {
        return client().getDishAnalysis(read);
    }

    // Shifts and cash book
    // Opened under the employee named, the signed-in one: no default employee.
    static QCoro::Task<qint64> startShift(qint64 employeeId, QString employeeName)
    {
        return client().startShift(employeeId, employeeName);
    }
    static QCoro::Task<qint64> endShift(qint64 shiftId, std::optional<double> actualCash = std::nullopt,
        std::optional<double> difference = std::nullopt)
    {
        return client().endShift(shiftId, actualCash, difference);
    }
    static QCoro::Task<Record> getActiveShift(Read read = Read::Lenient)
    {
        return client().getActiveShift(read);
    }
    static QCoro::Task<ShiftStats> getActiveShiftStats(qint64 shiftId, Read read = Read::Lenient)
    {
        return client().getActiveShiftStats(shiftId, read);
    }
    static QCoro::Task<Record> getShiftRecordsPaginated(Read read = Read::Lenient)
    {
        return client().getShiftRecordsPaginated(read);
    }
    static QCoro::Task<qint64> updateShiftRecord(qint64 shiftId, Record fields)
    {
        return client().updateShiftRecord(shiftId, fields);
    }
    static QCoro::Task<CashSummary> getCashSummary(Read read = Read::Lenient)
    {
        return client().getCashSummary(read);
    }
    static QCoro::Task<RecordList> getCashRecords(Read read = Read::Lenient, int limit = 0)
    {
        return client().getCashRecords(read, limit);
    }
    static QCoro::Task<qint64> createCashRecord(Record record) { return client().createCashRecord(record); }

    // Operation log and maintenance
    static QCoro::Task<RecordList> getLogs(QString action = {}, Read read = Read::Lenient)
    {
        return client().getLogs(action, read);
    }
    static QCoro::Task<void> addLog(qint64 employeeId, QString employeeName, QString action)
    {
        return client().addLog(employeeId, employeeName, action);
    }
    static QCoro::Task<QString> backupDatabase() { return client().backupDatabase(); }
    static QCoro::Task<QString> getBackupDirectory() { return client().getBackupDirectory(); }
    static QCoro::Task<bool> restoreDatabase(QString path) { return client().restoreDatabase(path); }
    static QCoro::Task<void> resetDatabase() { return client().resetDatabase(); }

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

    // The main station refused the admin token (a restart forgets the tokens it gave) and no
    // admin login has renewed it since.
    static bool tokenRefused();
    // An admin login when the token was refused; at once otherwise. A staff login waits for it:
    // the main station counts a staff login sent without a valid token against the account.
    static QCoro::Task<void> renewRefusedToken();

    // Test seam: scales the 10 s attempt limit (to no less than 3 s) and the 1, 2 and 4 s waits
    // (1.0 = real).
    static void setTimeScaleForTests(double factor);

private:
    static QCoro::Task<Envelope> withRetry(QByteArray verb, QString path, std::optional<QByteArray> body);
    static QCoro::Task<void> refreshToken();
};
