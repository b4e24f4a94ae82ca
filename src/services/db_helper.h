#pragma once

#include "services/db_report_types.h"
#include "utils/record.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// The station's one SQLite database: file, schema, and every read and write of business
// data. Static members only. Calls are synchronous and short; queries over large tables
// stay on indexes. Readers answer empty on failure, writers throw (AppError / the engine's
// message).
class DBHelper {
public:
    static constexpr int kSchemaVersion = 18;
    static inline const QString kConnectionName = QStringLiteral("orvanta");

    // ===== Connection, schema, migrations, seed =====
    static QSqlDatabase db();   // opens (creates, migrates) on first use; throws on failure
    static void init();         // db(), for start-up and after restore/reset
    static bool isOpen();
    static void closeDb();      // closes and forgets the handle; the next db() reopens
    static QString dbPath();    // <exe>/data/orvanta.db
    static QString hashPassword(const QString& password); // lower-case hex SHA-256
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
    static qint64 update(const QString& table, const Record& values, const QString& where,
                         const QVariantList& whereArgs = {});
    static qint64 remove(const QString& table, const QString& where, const QVariantList& whereArgs = {});
    static QStringList columns(const QString& table);

    // One write transaction (BEGIN IMMEDIATE). Rolls back unless commit() was called.
    // Nested use joins the outer transaction.
    class Transaction {
    public:
        Transaction();
        ~Transaction();
        void commit();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        bool m_owner = false;
        bool m_done = false;
    };

    // ===== Records, orders, payments, table merges, kitchen =====

    // ===== Shifts, cash book, reports, backup, restore, reset =====
    // Shifts (status "active" -> "completed" by the next start, "closed" by a hand-over).
    static qint64 startShift(qint64 employeeId, const QString& employeeName); // new shift id
    // Ends an active shift only ("该班次已结束" otherwise); absent cash/difference stay empty.
    static qint64 endShift(qint64 shiftId, std::optional<double> actualCash = std::nullopt,
                           std::optional<double> difference = std::nullopt);
    static Record getActiveShift();                      // empty record when none
    static ShiftStats getActiveShiftStats(qint64 shiftId); // throws for an unknown shift
    static RecordList getShiftRecords();                 // newest first
    static Record getShiftRecordsPaginated();            // {list: 20 newest, total, page 1, pageSize 20}
    static qint64 updateShiftRecord(qint64 shiftId, const Record& values);
    // Cash book.
    static qint64 createCashRecord(const Record& values); // created_at defaults to local now
    static RecordList getCashRecords();                   // newest first
    static CashSummary getCashSummary();                  // today's entries

    // Dashboard and reports (readers: zeros / empty on failure).
    static TodayStats getStats();
    static qint64 getServedUnpaidCount();
    static qint64 getPendingKitchenCount();
    static qint64 getPendingCallCount();
    static qint64 getActiveOrderCount();
    static DailyReport getDailyReport(const QString& date);       // yyyy-MM-dd
    static QList<DailyReport> getWeeklyReport();                  // Monday .. today
    static QList<DailyReport> getMonthlyReport(const QString& month); // yyyy-MM
    static YearlyReport getYearlyReport(const QString& year);
    static QList<TopDishRow> getTopDishes();
    static QList<DishAnalysisRow> getDishAnalysis();

    // The database file as a whole.
    static QString backupDatabase();     // path of the new backup; throws on failure
    static QString getBackupDirectory(); // <exe>/backups, created when missing
    static bool restoreDatabase(const QString& path); // never throws; false keeps the live data
    static void resetDatabase();         // a new seeded file; throws when it cannot be made
    // Test seam: make restore or reset fail at the named step.
    enum class MaintenanceFault { None, RestoreAfterSetAside, ResetDelete };
    static void setMaintenanceFaultForTest(MaintenanceFault fault);

private:
    // Schema and migration steps (db_schema.cpp, db_seed.cpp).
    static QSqlDatabase initDb();
    static void onCreate(QSqlDatabase& handle, int version);
    static void onUpgrade(QSqlDatabase& handle, int oldVersion, int newVersion);
    static void createTables(QSqlDatabase& handle);
    static void createAllIndexes(QSqlDatabase& handle);
    static void seedData(QSqlDatabase& handle);
};

// Prepares the SQLite engine for desktop use; start-up calls it once before DBHelper::init.
void initDesktopDb();
