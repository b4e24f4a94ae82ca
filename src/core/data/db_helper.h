#pragma once

#include "core/data/db_open_failure.h"
#include "core/data/db_report_types.h"
#include "core/data/db_schema_check.h"
#include "core/data/db_types.h"
#include "core/utils/record.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

class QDate;
class QObject;

// The station's one SQLite database: file, schema, and every read and write of business
// data. Static members only. Calls are synchronous and short; queries over large tables
// stay on indexes. Readers answer empty on failure, writers throw (AppError / the engine's
// message).
class DBHelper
{
public:
    static constexpr int kSchemaVersion = 23;
    // How long a statement on the event loop waits for another program's lock before it
    // fails with DbBusyError (db_busy_error.h). Opening (creation, migration) waits longer, at start only.
    static constexpr int kBusyTimeoutMs = 300;
    static constexpr int kOpenBusyTimeoutMs = 5000;
    // How long a try of the open on the loop waits for another program's lock: the start's
    // first try and each later one (retryOpen). The window is up meanwhile.
    static constexpr int kTryOpenBusyTimeoutMs = 50;
    static inline const QString kConnectionName = QStringLiteral("orvanta");

    // ===== Connection, schema, migrations, seed =====
    // The open handle; opens (creates, migrates) on first use; throws on failure, and
    // DbUnavailableError at once while the file is down (isDown).
    static QSqlDatabase db();
    static void init(); // opens the file unless it is open: start-up, its retries, restore/reset
    // init(), waiting only kTryOpenBusyTimeoutMs for a lock that another program holds:
    // DbOpenBusyError then, and retryOpen() goes on.
    static void tryOpen();
    static bool isOpen();
    // The file is not open and its last open failed (a failed start, a restore or reset whose
    // closing open failed): db() raises DbUnavailableError with the reason instead of opening,
    // until init() (the start and its retries) opens it again.
    static bool isDown();
    // Opens of the file tried so far, whether they succeeded or not (for tests).
    static quint64 openTries();
    // Why the last open of the file failed; Kind::None once an open succeeded. Every open
    // counts: the start's, a retry's, the closing open of a restore or reset, a later call's.
    static const DbOpenFailure& lastOpenFailure();
    // Runs after every failed open (on the loop), so that the window can say so.
    static void setOpenFailedWatcher(std::function<void()> watcher);
    static void closeDb(); // closes and forgets the handle; the next db() reopens
    static QString dbPath(); // <exe>/data/orvanta.db
    // When the start found no database file but the set-aside file of an interrupted restore,
    // puts that back and answers what it did ("" when there was nothing to do). Start-up
    // calls it before init(), so that no empty file is created in its place.
    static QString putBackRestoreLeftover();
    // Deletes what an interrupted copy, restore or import left under the program's own names
    // (a backup's or a restore's copy under way, a restore's checked copy, an import's new file
    // and the copy it read) while the live file is there; never the data kept before the last
    // restore, nor `keep`. Start-up calls it after putBackRestoreLeftover(), a restore first of
    // all. Answers the paths it deleted.
    static QStringList removeLeftovers(const QString& keep = {});
    // After init() failed with DbOpenBusyError: tries again every intervalMs on the loop,
    // each try waiting only a moment for the lock, until the file opens; then `opened` runs.
    // A failure other than the lock ends the tries with a log line, and `failed` gets its text.
    static void retryOpen(QObject* context, int intervalMs, std::function<void()> opened,
        std::function<void(const QString& why)> failed = {});
    // Every file, whatever version it claims, is judged by one plan (DbSchemaCheck) before
    // anything runs on it. A file that holds what the program does not make (a trigger or view,
    // a table or index of the program's defined otherwise, anything beside them that is not
    // plain) is never repaired in place: the open sets it aside whole in backups/, makes a new
    // file with the program's own create code, carries the rows of the program's tables and the
    // plain things beside them into it, checks it by the same plan and puts it in place by
    // rename. What the last open did:
    struct FileImport {
        QStringList problems; // what the plan found, one a line
        QString copy; // the original set aside in backups/; "" when none was needed or made
        QString failed; // why the file was left as it was and not served; "" otherwise
        int laterVersion = 0; // the version of a later program's file that was imported; else 0
        QStringList dropped; // "触发器 t", "视图 v", "索引 i", "表 t": not carried over
        QStringList rebuilt; // "表 dishes": a table of the program's made from its definition
        QStringList made; // "表 call_records", "索引 i": missing, made from the program's definition
        QStringList remade; // "索引 i": defined otherwise, made from the program's definition
        QStringList notRebuilt; // a plain thing that could not be carried, with why
        QStringList leftOut; // "表 orders 的 2 行": rows the program's definition cannot hold
        QStringList columnsLeft; // "dishes.note": columns that are not plain, not carried over
        QStringList unreferenced; // "表 order_items 的 2 行": kept rows whose references do not hold
        // "orders.kitchen_stamp 的 2 个值": values that failed to read, given the column's default
        QStringList unreadable;
        // Counters past the ids the routes carry: carried back, or the table's ids used up.
        QStringList counters;
        bool imported = false;
        bool any() const
        {
            return imported || !failed.isEmpty() || !unreferenced.isEmpty() || !dropped.isEmpty()
                || !rebuilt.isEmpty() || !made.isEmpty() || !remade.isEmpty() || !notRebuilt.isEmpty()
                || !unreadable.isEmpty() || !counters.isEmpty();
        }
        QStringList describe() const; // in plain words, for the start-up warning
    };
    // What the last open did, filled as it goes.
    static const FileImport& lastFileImport();
    // Where the last open's time went, for the benchmark: the plan of the file, the id counters,
    // the retry keys' times, and the whole open (the rest is engine, log mode and settings).
    struct OpenSplit {
        qint64 planNs = 0;
        qint64 countersNs = 0;
        qint64 keysNs = 0;
        qint64 totalNs = 0;
    };
    static const OpenSplit& lastOpenSplit();
    // The file could only be opened for reading (a folder or file without write permission).
    // A write that fails for that reason reopens the file once and tries again.
    static bool openedReadOnly();
    // Busy failures so far (DbBusyError thrown), for callers that tell them apart.
    static quint64 busyFailureCount();
    // PRAGMA quick_check of the file on its own read-only connection in a worker thread; the
    // loop is not held. `done` runs on `context`'s thread with "" when the file is sound,
    // else what the check found.
    static void startQuickCheck(QObject* context, std::function<void(QString problem)> done);
    // The stored form of a new password (PasswordHash::hash): salted and slow, so synchronous
    // use belongs where no loop is serving yet; on the loop use PasswordHash::hashLater.
    static QString hashPassword(const QString& password);
    // Initial passwords of the seeded accounts (管理员; 收银员, 服务员, 后厨): the trimmed text of
    // config/seed_admin_password.txt and config/seed_staff_password.txt, else the defaults.
    static QString seedAdminPassword();
    static QString seedStaffPassword();

    // ===== Statement helpers (bound values only) =====
    static RecordList query(const QString& sql, const QVariantList& args = {});
    static Record queryOne(const QString& sql, const QVariantList& args = {});
    static QVariant scalar(const QString& sql, const QVariantList& args = {});
    static qint64 exec(const QString& sql, const QVariantList& args = {}); // changed rows
    // Writes a record into a table. Every key must be a column of the table, else the
    // whole statement fails.
    static qint64 insert(const QString& table, const Record& values); // new row id
    static qint64 update(
        const QString& table, const Record& values, const QString& where, const QVariantList& whereArgs = {});
    static qint64 remove(const QString& table, const QString& where, const QVariantList& whereArgs = {});
    static QStringList columns(const QString& table);

    // One write transaction (BEGIN IMMEDIATE). Rolls back unless commit() was called.
    // Nested use is a savepoint of the outer transaction: an inner one that does not commit
    // takes back its own writes only, and the outer one decides whether all is kept. Actions
    // registered with DbWriteGroup::afterCommit() meanwhile go with the writes: run after the
    // outermost commit, dropped with the writes taken back.
    // Microseconds since the station's own connection last finished a commit, 0 while one is
    // flushing to disk: a backup's write-back holds back meanwhile and just after, so that
    // the commits of a busy station do not wait behind it. Any thread.
    static qint64 usSinceCommit();

    class Transaction
    {
    public:
        Transaction();
        ~Transaction();
        void commit();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        bool m_owner = false;
        bool m_done = false;
        QString m_savepoint;
        std::size_t m_actionsBefore = 0; // DbWriteGroup::afterCommit() actions when it began
    };

    // ===== Records, orders, payments, table merges, kitchen =====
    // Single-table records. Readers answer empty (an empty Record = null) on failure;
    // writers throw. Written maps may only hold columns of their table.
    static RecordList getEmployees();
    static Record getEmployeeByName(const QString& name); // the newest of that exact name; empty when none
    static qint64 addEmployee(Record& map); // fills created_at in the caller's map when missing
    static qint64 addEmployee(const Record& map);
    // Refuses a name that changes to one another employee holds ("该姓名已存在"); keeping the
    // row's own name passes even where older rows share it.
    static qint64 updateEmployee(qint64 id, const Record& map);
    static qint64 deleteEmployee(qint64 id);
    static RecordList getTables();
    // How many tables there are, and how many are free (no status, or "空闲"); throws.
    static std::pair<qint64, qint64> countTables();
    static qint64 addTable(const Record& map);
    static qint64 updateTable(qint64 id, const QString& status);
    static qint64 updateTableFull(qint64 id, const Record& map);
    static qint64 lockTable(qint64 id, bool locked);
    static qint64 delTable(qint64 id);
    static RecordList getTableAreas();
    static qint64 addTableArea(const Record& map);
    static qint64 updateTableArea(qint64 id, const Record& map);
    static qint64 deleteTableArea(qint64 id);
    static RecordList getDishes();
    static RecordList getAvailableDishes();
    static Record getDishById(qint64 id);
    static qint64 addDish(const Record& map);
    static qint64 updateDish(qint64 id, const Record& map);
    static qint64 delDish(qint64 id);
    static qint64 setDishAvailable(qint64 id, qint64 value);
    static RecordList getMustOrderDishes();
    // Adds many dishes in one transaction, a savepoint per row: a row the database refuses
    // is taken back alone and answered with its error, the others are kept; when the
    // transaction itself fails nothing is written and the call throws.
    static QList<DishAddOutcome> addDishes(const RecordList& rows);
    static void setDishImportCommitFailureForTest(bool fail);
    static RecordList getDishSpecs(qint64 dishId);
    static Record getDishSpecById(qint64 id); // empty when none
    static qint64 addDishSpec(const Record& map);
    static qint64 updateDishSpec(qint64 id, const Record& map);
    static qint64 deleteDishSpec(qint64 id);
    static RecordList getDishSpecGroups(qint64 dishId);
    static qint64 addDishSpecGroup(
        const Record& map); // the existing group of that dish and name, else a new one
    static qint64 deleteDishSpecGroup(qint64 id);
    static RecordList getDishSpecItems(qint64 groupId);
    static qint64 addDishSpecItem(const Record& map);
    static qint64 deleteDishSpecItem(qint64 id);
    static RecordList getDishSets();
    static qint64 addDishSet(const Record& map);
    static qint64 updateDishSet(qint64 id, const Record& map);
    static qint64 deleteDishSet(qint64 id);
    static RecordList getMembers();
    static PagedResult getMembersPaginated(int page); // page size 20
    // Any window, newest id first; page and pageSize from 1. A window past 64 bits is empty.
    static PagedResult getMembersPaginated(qint64 page, qint64 pageSize);
    static qint64 addMember(Record& map); // fills created_at in the caller's map when missing
    static qint64 addMember(const Record& map);
    // Refuses a phone that changes to one another member holds ("该手机号已存在"); keeping the
    // row's own phone passes even where older rows share it.
    static qint64 updateMember(qint64 id, const Record& map);
    static qint64 deleteMember(qint64 id);
    static qint64 recharge(qint64 memberId, double amount); // 1, or 0 when no such member
    static RecordList getInventory();
    static qint64 addInventory(const Record& map);
    static qint64 updateInventory(qint64 id, const Record& map);
    static qint64 deleteInventory(qint64 id);
    static RecordList getCallRecords();
    // Raises when the read fails.
    static PagedResult getCallRecordsPaginated(int page, int pageSize);
    static qint64 createCallRecord(const Record& map);
    static qint64 updateCallRecord(qint64 id, const QString& status);
    static RecordList getAttendance(std::optional<qint64> employeeId, int limit); // throws
    static qint64 addAttendance(qint64 employeeId, const QString& employeeName, const QString& action);
    static RecordList getLogs(const QString& action, int limit); // empty action = all; throws
    static qint64 addLog(std::optional<qint64> employeeId, const QString& employeeName, const QString& action,
        const QString& detail); // 0 on failure, never throws

    // Orders. createOrder routes each line to its kitchen and writes the filled values
    // (created_at, kitchen_status, order_type; kitchen_station, status, order_id) back into
    // the caller's maps; the kitchen ticket prints from them. A line goes to the kitchen of the
    // first dish of its name: `dishNamed`, when given, answers that dish (empty when none) from
    // a current copy of the menu; else it is read from the file.
    using DishByName = std::function<Record(const QString& name)>;
    static QString genOrderNo();
    static qint64 createOrder(Record& order, RecordList& items, const DishByName& dishNamed = {});
    static qint64 createOrder(const Record& order, const RecordList& items);
    static qint64 addOrderItem(const Record& item);
    static qint64 updateOrder(qint64 orderId); // completes it (its bill and its cards changed)
    static qint64 updateOrderFields(qint64 orderId, const Record& fields);
    static RecordList getOrders(); // newest first
    static RecordList getOrderItems(qint64 orderId); // refunded lines included
    // Lines added to orders after their placement whose id is above `afterId`, oldest first,
    // at most `limit`, each with its order's order_no, table_id and table_name; and the
    // newest line id of the file (`items`, `latest_id`).
    static Record getAddedItemsAfter(qint64 afterId, int limit);
    static RecordList getOrdersByTableId(qint64 tableId); // unpaid, newest first
    // The open order of a table: newest first, neither 已完成 nor 已取消 (an order without a
    // status is open) and not paid; empty when none. Only id, order_no, table_id, table_name
    // and kitchen_status. What a table holds while its party is served: the table is free only
    // when it holds none, and a phone's lines join it.
    static Record openOrderOf(qint64 tableId);
    static PagedResult getOrdersPaginated(int page, int pageSize);
    // The kitchen queue: orders not cancelled, paid or not, that have a line still to cook
    // (neither 已出餐 nor 已退菜) and whose kitchen_status is neither 已上菜 nor 已出餐 (null
    // kept), newest first, each with all its lines under "items".
    static RecordList getKitchenOrders();
    // Reads for the HTTP order lists (db_order_lists.cpp); these throw on failure.
    static Record getOrderById(qint64 orderId); // empty when there is none
    // The whole history newest first, a slice at a time; an empty slice is the end.
    struct OrderCursor {
        bool started = false;
        bool nullPhase = false; // past the orders with a created_at
        bool done = false;
        QVariant createdAt;
        qint64 id = 0;
    };
    static RecordList nextOrderSlice(OrderCursor& cursor, int limit);
    // Every line of the given orders, by order id, each order's lines in storage order.
    static QHash<qint64, RecordList> getOrderItemsOf(const QList<qint64>& orderIds);
    // Copies of the orders, each with an id given "items": its lines, read in one query.
    static RecordList withItems(const RecordList& orders);

    // Payment, refunds, totals. A payment from a member's balance (会员, 会员余额) records
    // the member in orders.member_id.
    static qint64 payOrder(qint64 orderId, const QString& paymentMethod,
        std::optional<qint64> memberId = std::nullopt); // 1 paid now, 0 not
    // A refunded line of a paid order gives back its share of what was paid (the last line
    // what is left), booked as a refund in the order's payment method; paid from a member's
    // balance, it goes back to that balance, and without that member recorded (or with the
    // member gone) the refund is refused and writes nothing. Both answer what was given back
    // (0 for a line of an unpaid order, or one taken back before).
    static double refundOrderItem(qint64 itemId, const QString& reason, const QString& operatorName,
        std::optional<qint64> operatorId = std::nullopt);
    static double refundOrderItemWithReason(qint64 itemId, const QString& reason, const QString& cancelReason,
        const QString& operatorName, std::optional<qint64> operatorId = std::nullopt);
    // What refunding the line now would give back, reckoned as the refund itself reckons it;
    // writes nothing. Raises for a line or order that does not exist, and refuses as the
    // refund would for want of the paying member.
    static double refundAmount(qint64 itemId);
    static double recalcOrderTotal(qint64 orderId);

    // What a write changed of an order, told to those who hold a copy of it. The bill (its
    // lines, amounts, discount, rounding, payment, status, whole kitchen state) raises
    // orders.version, which a payment or a kitchen state read before must still match; what a
    // kitchen card shows (any of those, a dish done or rushed, a table switched or merged)
    // raises orders.kitchen_stamp, which the kitchen boards follow. Every writer of an order
    // calls this, in its transaction, for every order it changed.
    enum class OrderChange { Bill, Card, BillAndCard };
    static void orderChanged(qint64 orderId, OrderChange what);
    static void ordersChanged(const QList<qint64>& orderIds, OrderChange what);

    // Table merges and switching.
    static qint64 mergeTables(qint64 mainTableId, const QList<qint64>& mergedTableIds,
        const QString& reason = {}, const QString& operatorName = {});
    // Releases an active merge: a listed table still 已合并 becomes 空闲 when it holds no open
    // order and 用餐中 when it does; a listed table taken again since keeps its status.
    static qint64 unmergeTables(qint64 mergeId);
    // A table whose party has left: 空闲, and the merges it leads end with it (released as
    // unmergeTables does), but only while the table holds no open order (openOrderOf); a
    // table still holding one keeps its status and its merges. Whether it was freed. Inside
    // the caller's transaction: the check and the write are one step.
    static bool freeTable(qint64 tableId);
    // Moves the orders still in service (neither 已完成 nor 已取消) and the merges the table
    // leads to the table taken, which becomes 用餐中; the table left is then freed by freeTable.
    static qint64 switchTable(qint64 fromTableId, qint64 toTableId);
    static Record getActiveMerge(qint64 tableId); // empty when the table is in no active merge

    // Kitchen progress.
    static void markItemDone(qint64 itemId, qint64 orderId);
    static qint64 updateKitchenStatus(qint64 orderId, const QString& status);
    static qint64 markOrderItemUrgent(qint64 itemId);

    // ===== Shifts, cash book, reports, backup, restore, reset =====
    // Shifts (status "active" -> "completed" by the next start, "closed" by a hand-over).
    static qint64 startShift(qint64 employeeId, const QString& employeeName); // new shift id
    // Ends an active shift only ("该班次已结束" otherwise); absent cash/difference stay empty.
    static qint64 endShift(qint64 shiftId, std::optional<double> actualCash = std::nullopt,
        std::optional<double> difference = std::nullopt);
    static Record getActiveShift(); // empty record when none
    static ShiftStats getActiveShiftStats(qint64 shiftId); // throws for an unknown shift
    static RecordList getShiftRecords(); // newest first
    static PagedResult getShiftRecordsPaginated(); // the 20 newest, page 1, pageSize 20
    static qint64 updateShiftRecord(qint64 shiftId, const Record& values);
    // Cash book.
    static qint64 createCashRecord(const Record& values); // created_at defaults to local now
    // Newest first; limit > 0 reads only that many (a card that shows five must not sort
    // and copy the whole book on the event loop).
    static RecordList getCashRecords(int limit = 0);
    static CashSummary getCashSummary(); // today's cash in the drawer; zeros on any error
    static CashSummary readCashSummary(); // the same figures; errors rise

    // Dashboard and reports (readers: zeros / empty on failure).
    static TodayStats getStats();
    static qint64 getServedUnpaidCount();
    static DeskOrders getDeskOrders();
    static qint64 getPendingKitchenCount();
    static qint64 getPendingCallCount();
    static qint64 getActiveOrderCount();
    static DailyReport getDailyReport(const QString& date); // yyyy-MM-dd
    static QList<DailyReport> getWeeklyReport(); // Monday .. today
    static QList<DailyReport> getMonthlyReport(const QString& month); // yyyy-MM
    static YearlyReport getYearlyReport(const QString& year);
    static QList<TopDishRow> getTopDishes(); // every line ever written
    // What the paid orders created from start to end (both days included) sold, refunded
    // lines left out: at most 10 dishes, highest quantity first. A line's amount is its part of
    // what its order took, so the amounts add up to no more than the period's takings.
    // Refuses (RefusedError) an invalid day or a start after the end; empty on other failures.
    static QList<TopDishRow> getTopDishes(const QDate& start, const QDate& end);
    static QList<DishAnalysisRow> getDishAnalysis();
    // The same read on a worker thread with a read-only connection of its own: the loop goes on
    // serving while every line is read. Empty on failure.
    static QCoro::Task<QList<DishAnalysisRow>> getDishAnalysisLater();
    static QCoro::Task<QList<TopDishRow>> getTopDishesLater(); // getTopDishes() the same way
    // getTopDishes(start, end) the same way (a year of lines takes seconds).
    static QCoro::Task<QList<TopDishRow>> getTopDishesLater(QDate start, QDate end);

    // The database file as a whole.
    static QString backupDatabase(); // path of the new backup; throws on failure
    // The same copy made on a worker thread with a read-only connection of its own, so the
    // loop goes on serving; answers the new backup's path. A copy that fails (a full disk)
    // leaves no partial file behind and raises what failed.
    static QCoro::Task<QString> backupLater();
    static QString getBackupDirectory(); // <exe>/backups, created when missing
    // A restore in two halves, which every place that offers one shares. copyForRestore() reads
    // the chosen file once, as the engine reads it (a link's target with the target's log or hot
    // journal), into the restore's own copy beside the live file, folds it and judges it by the
    // open's plan; nothing is opened, created or written beside the chosen file. Between the
    // halves the copy may be read (the page's administrator check): it is what will be served.
    // putInPlace() then keeps the live file as ".old", renames the copy over it and opens it.
    // The copy goes with the object when it was not put in place.
    class RestoreCopy
    {
    public:
        RestoreCopy() = default;
        ~RestoreCopy();
        RestoreCopy(RestoreCopy&& other) noexcept;
        RestoreCopy& operator=(RestoreCopy&& other) noexcept;
        RestoreCopy(const RestoreCopy&) = delete;
        RestoreCopy& operator=(const RestoreCopy&) = delete;

        bool usable() const { return !m_copy.isEmpty(); }
        const QString& chosen() const { return m_chosen; }
        const QString& copy() const { return m_copy; } // "" when refused
        const QString& refusal() const { return m_refusal; } // why; never "" when refused

    private:
        friend class DBHelper;
        QString m_chosen;
        QString m_copy;
        QString m_refusal;
    };
    static RestoreCopy copyForRestore(const QString& path);
    // What a restore from `chosen` says it did, both where it was started and in the notification
    // centre: "数据库已从备份恢复: <file>（备份时间 2026-12-13 09:30:00）".
    static QString restoredText(const QString& chosen);
    // Never throws; false keeps the live data (or puts it back), restoreRefusal() says why.
    static bool putInPlace(RestoreCopy& copy);
    // Both halves at once.
    static bool restoreDatabase(const QString& path); // never throws; false keeps the live data
    // Why the last restore refused its file or failed, in plain words; "" when it did neither.
    static QString restoreRefusal();
    // Copies the station's file with its log or hot journal into backups/ under a name that says
    // it is damaged and is free (an earlier copy is never replaced), before a restore replaces
    // it. Answers the copy's path; throws AppError naming the folder when it cannot, and then
    // nothing was left.
    static QString setAsideDamaged();
    static void resetDatabase(); // a new seeded file; throws when it cannot be made
    // Test seam: make restore or reset fail at the named step.
    enum class MaintenanceFault { None, RestoreAfterSetAside, ResetDelete };
    static void setMaintenanceFaultForTest(MaintenanceFault fault);
    // Test seam: the next opens are read-only, as with a folder without write permission.
    static void setOpenReadOnlyForTest(bool readOnly);
    // How long tryOpen() waits for a lock (kTryOpenBusyTimeoutMs unless a test sets it).
    static void setTryOpenBusyMsForTest(int ms);

private:
    friend class DbSchemaProbe; // runs the schema code on scratch databases
    friend struct DbImportSchema; // the import makes its new file with the same code
    // Schema and migration steps (db_schema.cpp, db_seed.cpp).
    static QSqlDatabase initDb();
    // Records why the open failed (lastOpenFailure, the watcher) and raises it.
    [[noreturn]] static void openFailed(const QString& error, bool busy);
    // db_file_import.cpp: sets the open file aside and puts a new file of the program's own in
    // its place, carrying its rows over; answers why it could not ("" when done), naming the
    // folder or file it could not write. The handle is closed afterwards; the caller opens the
    // new file. The open runs nothing else on a file whose plan is not empty.
    static QString importFile(QSqlDatabase& handle, const DbSchemaCheck::Plan& plan, bool* busy);
    // db_open_rows.cpp, at every open of a file at the current version: each id counter of the
    // program's tables past the highest id its table holds and its rows refer to, and no retry
    // key kept later than now; written only when one is behind.
    static void carryCountersAndDateKeys(QSqlDatabase& handle);
    static FileImport s_fileImport; // lastFileImport()
    static OpenSplit s_openSplit; // lastOpenSplit()
    static void onCreate(QSqlDatabase& handle, int version);
    static void onUpgrade(QSqlDatabase& handle, int oldVersion, int newVersion);
    // Every statement of the migration ladder from the first version on, in its order, each step
    // taken as due; none is run. `scratch` is an empty database the steps may look at.
    static QStringList upgradeStatements(QSqlDatabase& scratch);
    static void createTables(QSqlDatabase& handle);
    static void createAllIndexes(QSqlDatabase& handle);
    static void createReferenceIndexes(QSqlDatabase& handle); // the step below 23, and a new file
    static void seedData(QSqlDatabase& handle);
};

// Prepares the SQLite engine for desktop use; start-up calls it once before DBHelper::init.
void initDesktopDb();
