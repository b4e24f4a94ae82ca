/*
 * Serves dashboard, report, shift, cash book, log and maintenance calls over one of two roads:
 * with a local database a call goes straight to DBHelper or a service, otherwise it becomes an
 * HTTP request to the main station. On the HTTP road a read passes its reply envelope through
 * checkRead with the caller's Read mode before the data is unpacked, while a write goes through
 * requireSuccess, so a refusal stops it before any result is returned. The dashboard reads share
 * one briefly cached reply. Backup, restore and reset work on the local road only and throw on a
 * client station.
 */
#include "core/client/api_client.h"

#include "core/cash/cash_book_service.h"
#include "core/cash/shift_service.h"
#include "core/data/db_helper.h"
#include "core/utils/app_error.h"

#include <QElapsedTimer>

// Dashboard figures, sales reports, shifts, the cash book, the operation log and the
// maintenance of the database file.

namespace
{
const QString kData = QStringLiteral("data");

// Row needs a static fromMap taking a Record. Order is kept, and an empty input gives an empty
// list.
template <typename Row> QList<Row> rowsOf(const RecordList& records)
{
    QList<Row> rows;
    rows.reserve(records.size());
    for (const Record& r : records)
        rows << Row::fromMap(r);
    return rows;
}

// The last dashboard answer of the main station: the home screen reads the figures and
// then three counters from one GET /api/stats.
struct StatsCache {
    // The address the answer came from; after a switch to another main station the stored figures
    // no longer match and are not reused.
    QString serverUrl;
    ApiClient::Envelope answer;
    // Stays invalid until the first successful reply starts it, which is how an empty cache is
    // recognised.
    QElapsedTimer age;
};
StatsCache& statsCache()
{
    // Built on first use and then shared by the whole process, not held per ApiClient. Nothing
    // locks it, so its users have to run on one thread.
    static StatsCache c;
    return c;
}
// In milliseconds, compared with a strict less-than: a reply 999 ms old is reused, one 1000 ms old
// is fetched again.
constexpr qint64 kStatsReuseMs = 1000;

// Has to be called before any DBHelper work in the same function. The exception reaches the caller
// when it awaits the task.
void refuseOnClient(const char* message)
{
    if (!ApiClient::useLocalDb())
        throw AppError(QString::fromUtf8(message));
}
} // namespace

// ===== Dashboard and reports =====

QCoro::Task<ApiClient::Envelope> ApiClient::statsAnswer()
{
    // The reference stays good across the co_await below because the cache is a static object, not
    // part of this coroutine.
    StatsCache& cache = statsCache();
    // isValid() must be tested first, since elapsed() is undefined on a timer that was never
    // started.
    if (cache.age.isValid() && cache.age.elapsed() < kStatsReuseMs && cache.serverUrl == serverUrl()) {
        // A copy: QCoro moves from a non-const lvalue handed to co_return.
        const Envelope cached = cache.answer;
        co_return cached;
    }
    // The cache is filled only after this await. Reads awaited one after another share a single
    // request, but reads started together before the first reply each send their own.
    const Envelope answer = co_await httpGet(QStringLiteral("/api/stats"));
    // A failed reply is handed back but not stored, so the next counter asks again instead of
    // repeating the failure for a second.
    if (isSuccess(answer)) {
        cache.serverUrl = serverUrl();
        cache.answer = answer;
        // Started once the reply is in, so the time spent waiting for the network does not count
        // towards its age.
        cache.age.start();
    }
    co_return answer;
}

QCoro::Task<TodayStats> ApiClient::getStats(Read read)
{
    // The local road bypasses the cache and asks DBHelper on each call.
    if (useLocalDb())
        co_return DBHelper::getStats();
    const Envelope answer = co_await statsAnswer();
    checkRead(answer, read);
    co_return TodayStats::fromMap(readRecord(answer));
}

// The counter is a key of the same reply getStats reads, so awaiting it right after getStats
// normally costs no further request.
QCoro::Task<qint64> ApiClient::getServedUnpaidCount(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getServedUnpaidCount();
    const Envelope answer = co_await statsAnswer();
    checkRead(answer, read);
    co_return readIntAt(answer, QStringLiteral("served_unpaid_count"));
}

QCoro::Task<qint64> ApiClient::getPendingKitchenCount(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getPendingKitchenCount();
    const Envelope answer = co_await statsAnswer();
    checkRead(answer, read);
    co_return readIntAt(answer, QStringLiteral("pending_kitchen_count"));
}

QCoro::Task<qint64> ApiClient::getPendingCallCount(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getPendingCallCount();
    const Envelope answer = co_await statsAnswer();
    checkRead(answer, read);
    co_return readIntAt(answer, QStringLiteral("pending_call_count"));
}

QCoro::Task<DailyReport> ApiClient::getDailyReport(QString date, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getDailyReport(date);
    const Envelope answer = co_await httpGet(QStringLiteral("/api/report/daily?date=") + q(date));
    checkRead(answer, read);
    co_return DailyReport::fromMap(readRecord(answer));
}

QCoro::Task<QList<DailyReport>> ApiClient::getWeeklyReport(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getWeeklyReport();
    const Envelope answer = co_await httpGet(QStringLiteral("/api/report/weekly"));
    checkRead(answer, read);
    co_return rowsOf<DailyReport>(extractList(answer.value(kData), QStringLiteral("reports")));
}

QCoro::Task<QList<DailyReport>> ApiClient::getMonthlyReport(QString month, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getMonthlyReport(month);
    const Envelope answer = co_await httpGet(QStringLiteral("/api/report/monthly?month=") + q(month));
    checkRead(answer, read);
    co_return rowsOf<DailyReport>(extractList(answer.value(kData), QStringLiteral("reports")));
}

QCoro::Task<YearlyReport> ApiClient::getYearlyReport(QString year, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getYearlyReport(year);
    const Envelope answer = co_await httpGet(QStringLiteral("/api/report/yearly?year=") + q(year));
    checkRead(answer, read);
    co_return YearlyReport::fromMap(readRecord(answer));
}

QCoro::Task<QList<TopDishRow>> ApiClient::getTopDishes(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getTopDishes();
    // The same route as getDishAnalysis, but without "analysis=1"; only the best-seller list is
    // read from it.
    const Envelope answer = co_await httpGet(QStringLiteral("/api/report/dish-analysis"));
    checkRead(answer, read);
    co_return rowsOf<TopDishRow>(extractList(answer.value(kData), QStringLiteral("top_dishes")));
}

QCoro::Task<QList<DishAnalysisRow>> ApiClient::getDishAnalysis(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getDishAnalysis();
    // "analysis=1" asks the main station for the analysis beside its best sellers. An older
    // main station answers only its best-seller list ({dish_name, qty, amt}), which is read as
    // an analysis without category and price.
    const Envelope answer = co_await httpGet(QStringLiteral("/api/report/dish-analysis?analysis=1"));
    checkRead(answer, read);
    const QVariant data = answer.value(kData);
    // The key's presence decides, not its content: an empty analysis gives an empty result and
    // does not fall back to the best sellers.
    if (data.typeId() != QMetaType::QVariantList && data.toMap().contains(QStringLiteral("analysis")))
        co_return rowsOf<DishAnalysisRow>(extractList(data, QStringLiteral("analysis")));
    QList<DishAnalysisRow> rows;
    // The fallback list comes in two shapes, either as the data itself or under "top_dishes" in an
    // object.
    const RecordList best = data.typeId() == QMetaType::QVariantList
        ? toRecordList(data, kData)
        : extractList(data, QStringLiteral("top_dishes"));
    for (const Record& r : best) {
        // Each row is judged by itself: one that already uses the analysis key names is read in
        // full, any other is mapped by hand below.
        if (r.contains(QStringLiteral("total_quantity"))) {
            rows << DishAnalysisRow::fromMap(r);
            continue;
        }
        // For example qty 3 and amt 54 become total_quantity 3 and total_amount 54. The fields not
        // set here keep the row type's defaults, and a missing qty or amt reads as 0.
        DishAnalysisRow row;
        row.dish_name = r.value(QStringLiteral("dish_name")).toString();
        row.total_quantity = r.value(QStringLiteral("qty")).toDouble();
        row.total_amount = r.value(QStringLiteral("amt")).toDouble();
        rows << row;
    }
    co_return rows;
}

// ===== Shifts and cash book =====

QCoro::Task<qint64> ApiClient::startShift(qint64 employeeId, QString employeeName)
{
    if (useLocalDb())
        co_return ShiftService::startShift(employeeId, employeeName);
    const Record body { { QStringLiteral("employee_id"), employeeId },
        { QStringLiteral("employee_name"), employeeName } };
    const Envelope answer = co_await httpPost(QStringLiteral("/api/shift/start"), body);
    requireSuccess(answer);
    co_return readIntAt(answer, QStringLiteral("id"));
}

QCoro::Task<qint64> ApiClient::endShift(
    qint64 shiftId, std::optional<double> actualCash, std::optional<double> difference)
{
    // Both roads work the difference out from the shift's own figures as it ends.
    Q_UNUSED(difference);
    if (useLocalDb()) {
        ShiftService::endShift(shiftId, actualCash);
        co_return 1; // the one shift ended
    }
    // The main station's route ends whatever shift is active there: make sure that is
    // still the one being handed over. It works out the difference itself.
    const Envelope current = co_await httpGet(QStringLiteral("/api/shift/current"));
    // A failed lookup has to raise here; otherwise it could be mistaken for "no active shift" in
    // the test below.
    requireSuccess(current);
    const Record active = readRecordOrNull(current);
    // The empty test comes first so that no id is converted from a record without one. If shift 7
    // is being handed over while 8 is active, this throws and the POST is never sent.
    if (active.isEmpty() || toInteger(active.value(QStringLiteral("id")), QStringLiteral("id")) != shiftId)
        throw AppError(QStringLiteral("该班次已结束"));
    Record body { { QStringLiteral("shift_id"), shiftId } };
    // Tests whether a count was given, not its value: a counted 0 is sent, while an absent count
    // leaves the key out.
    if (actualCash)
        body.insert(QStringLiteral("end_cash"), *actualCash);
    const Envelope answer = co_await httpPost(QStringLiteral("/api/shift/end"), body);
    requireSuccess(answer);
    co_return shiftId;
}

QCoro::Task<Record> ApiClient::getActiveShift(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getActiveShift();
    const Envelope answer = co_await httpGet(QStringLiteral("/api/shift/current"));
    checkRead(answer, read);
    // No open shift is a normal answer, returned as an empty record; endShift tests the same reply
    // with isEmpty().
    co_return readRecordOrNull(answer);
}

QCoro::Task<ShiftStats> ApiClient::getActiveShiftStats(qint64 shiftId, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getActiveShiftStats(shiftId);
    const Envelope answer
        = co_await httpGet(QStringLiteral("/api/shift/") + q(shiftId) + QStringLiteral("/stats"));
    checkRead(answer, read);
    co_return ShiftStats::fromMap(readRecord(answer));
}

QCoro::Task<Record> ApiClient::getShiftRecordsPaginated(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getShiftRecordsPaginated().toMap();
    // The main station answers every shift record, newest first: the first page is made here.
    const Envelope answer = co_await httpGet(QStringLiteral("/api/shift/records?page=1&pageSize=20"));
    checkRead(answer, read);
    const QVariant data = answer.value(kData);
    // Anything but a bare list is taken to be a finished page and passed on as it is.
    if (data.typeId() != QMetaType::QVariantList)
        co_return readRecord(answer);
    const RecordList all = toRecordList(data, kData);
    QVariantList first;
    // With 45 records the list gets the first 20 while total still says 45; with 5 it gets all 5.
    for (qsizetype i = 0; i < all.size() && i < 20; ++i)
        first << all[i];
    co_return Record { { QStringLiteral("list"), first }, { QStringLiteral("total"), qint64(all.size()) },
        { QStringLiteral("page"), 1 }, { QStringLiteral("pageSize"), 20 } };
}

QCoro::Task<qint64> ApiClient::updateShiftRecord(qint64 shiftId, Record fields)
{
    if (useLocalDb())
        co_return ShiftService::updateShiftRecord(shiftId, fields);
    const Envelope answer = co_await httpPut(QStringLiteral("/api/shift/") + q(shiftId), fields);
    requireSuccess(answer);
    // The reply is only checked for success; the value returned is the id passed in, whereas the
    // local road returns the service's own result.
    co_return shiftId;
}

QCoro::Task<CashSummary> ApiClient::getCashSummary(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getCashSummary();
    const Envelope answer = co_await httpGet(QStringLiteral("/api/cash/summary"));
    checkRead(answer, read);
    co_return CashSummary::fromMap(readRecord(answer));
}

QCoro::Task<RecordList> ApiClient::getCashRecords(Read read, int limit)
{
    if (useLocalDb())
        co_return DBHelper::getCashRecords(limit);
    const Envelope answer = co_await httpGet(QStringLiteral("/api/cash/records"));
    checkRead(answer, read);
    RecordList all = extractList(answer.value(kData), QStringLiteral("records"));
    // The cut is made after the whole list has arrived: limit 50 on 120 records keeps the first
    // 50, while 0 or a negative limit keeps all of them.
    if (limit > 0 && all.size() > limit)
        all.resize(limit);
    co_return all;
}

QCoro::Task<qint64> ApiClient::createCashRecord(Record record)
{
    if (useLocalDb())
        co_return CashBookService::addEntry(record);
    // The main station keeps these five keys of an entry.
    Record body;
    // A key the caller left out stays out of the body instead of being sent as an empty value; any
    // key beyond these five is dropped.
    for (const char* key : { "type", "amount", "category", "remark", "operator_name" })
        if (record.contains(QLatin1String(key)))
            body.insert(QLatin1String(key), record.value(QLatin1String(key)));
    const Envelope answer = co_await httpPost(QStringLiteral("/api/cash/record"), body);
    requireSuccess(answer);
    // No id is read from the reply, so 1 only says that the entry was accepted and must not be
    // used as a record id.
    co_return 1;
}

// ===== Operation log and maintenance =====

QCoro::Task<RecordList> ApiClient::getLogs(QString action, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getLogs(action, 200);
    QString path = QStringLiteral("/api/logs?limit=200");
    // An empty action means no filter, so the parameter is left out altogether. The limit of 200
    // matches the local road.
    if (!action.isEmpty())
        path += QStringLiteral("&action=") + q(action);
    const Envelope answer = co_await httpGet(path);
    checkRead(answer, read);
    co_return extractList(answer.value(kData), QStringLiteral("logs"), read);
}

QCoro::Task<void> ApiClient::addLog(qint64 employeeId, QString employeeName, QString action)
{
    // A client station keeps no operation log.
    if (useLocalDb())
        DBHelper::addLog(employeeId, employeeName, action, QString());
    // Makes the function a coroutine although nothing is awaited; on a client station the task
    // simply completes without writing.
    co_return;
}

QCoro::Task<QString> ApiClient::backupDatabase()
{
    // Without this guard a client station would go on to DBHelper and its own database file, not
    // the main station's data.
    refuseOnClient("客户端模式不支持备份");
    co_return DBHelper::backupDatabase();
}

QCoro::Task<QString> ApiClient::getBackupDirectory()
{
    refuseOnClient("客户端模式不支持");
    co_return DBHelper::getBackupDirectory();
}

// A client station gets an exception, not false, so a false result can only come from DBHelper's
// restore itself.
QCoro::Task<bool> ApiClient::restoreDatabase(QString path)
{
    refuseOnClient("客户端模式不支持恢复");
    co_return DBHelper::restoreDatabase(path);
}

QCoro::Task<void> ApiClient::resetDatabase()
{
    // Must stay ahead of the reset, so that a refused call leaves the database untouched.
    refuseOnClient("客户端模式不支持重置");
    DBHelper::resetDatabase();
    co_return;
}
