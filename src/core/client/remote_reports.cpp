#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <exception>
#include <qcoro/qcorofuture.h>

// Dashboard figures and sales reports. The client road: one request to the main station per call
// (the dish analysis: one for all the calls made while its answer is on its way).

namespace
{
const QString kData = QStringLiteral("data");

template <typename Row> QList<Row> rowsOf(const RecordList& records)
{
    QList<Row> rows;
    rows.reserve(records.size());
    for (const Record& r : records)
        rows << Row::fromMap(r);
    return rows;
}

// The last dashboard answer of the main station: the home screen reads the figures and
// then three counters from one GET /api/stats. Kept only for the moments one load takes,
// so a load started by an event never reads an answer from before it.
struct StatsCache {
    QString serverUrl;
    ApiClient::Envelope answer;
    QElapsedTimer age;
};
StatsCache& statsCache()
{
    static StatsCache c;
    return c;
}
int s_statsReuseMs = RemoteDataClient::kStatsReuseMs;

// The main station computes the dish analysis from every line it holds: on a year of orders
// the answer takes a second or two. Whoever asks while an answer is on its way takes that
// answer: each request would hold one of the few connections the client keeps to a station
// (six), and the next screen's reads would queue behind them until the analysis came back.
struct AnalysisFlight {
    QString serverUrl;
    QFuture<ApiClient::Envelope> answer;
};
AnalysisFlight& analysisFlight()
{
    static AnalysisFlight f;
    return f;
}

QCoro::Task<ApiClient::Envelope> sharedAnalysisAnswer()
{
    const QString path = QStringLiteral("/api/report/dish-analysis?analysis=1");
    AnalysisFlight& flight = analysisFlight();
    if (flight.answer.isValid() && !flight.answer.isFinished()
        && flight.serverUrl == ApiClient::serverUrl()) {
        const QFuture<ApiClient::Envelope> running = flight.answer;
        // Rethrows what the request ended with.
        co_await QFuture<void>(running);
        if (running.resultCount() > 0)
            co_return running.result();
        co_return co_await ApiClient::httpGet(path);
    }
    QPromise<ApiClient::Envelope> promise;
    flight = { ApiClient::serverUrl(), promise.future() };
    promise.start();
    ApiClient::Envelope answer;
    try {
        answer = co_await ApiClient::httpGet(path);
    } catch (...) {
        promise.setException(std::current_exception());
        promise.finish();
        throw;
    }
    promise.addResult(answer);
    promise.finish();
    co_return answer;
}
} // namespace

void RemoteDataClient::setStatsReuseForTest(int ms)
{
    s_statsReuseMs = ms;
}

QCoro::Task<DataClient::Envelope> RemoteDataClient::statsAnswer()
{
    StatsCache& cache = statsCache();
    if (cache.age.isValid() && cache.age.elapsed() < s_statsReuseMs
        && cache.serverUrl == ApiClient::serverUrl()) {
        // A copy: QCoro moves from a non-const lvalue handed to co_return.
        const Envelope cached = cache.answer;
        co_return cached;
    }
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/stats"));
    if (ApiClient::isSuccess(answer)) {
        cache.serverUrl = ApiClient::serverUrl();
        cache.answer = answer;
        cache.age.start();
    }
    co_return answer;
}

QCoro::Task<TodayStats> RemoteDataClient::getStats(Read read)
{
    const Envelope answer = co_await statsAnswer();
    ApiClient::checkRead(answer, read);
    co_return TodayStats::fromMap(ApiClient::readRecord(answer));
}

QCoro::Task<qint64> RemoteDataClient::getServedUnpaidCount(Read read)
{
    const Envelope answer = co_await statsAnswer();
    ApiClient::checkRead(answer, read);
    co_return ApiClient::readIntAt(answer, QStringLiteral("served_unpaid_count"));
}

QCoro::Task<DeskOrders> RemoteDataClient::getDeskOrders(Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/order/desk"));
    ApiClient::checkRead(answer, read);
    const Record data = ApiClient::readRecord(answer);
    DeskOrders d;
    d.orders = ApiClient::extractList(QVariant(data), QStringLiteral("orders"), read);
    d.todayOrders = report_detail::count(data, "today_orders");
    d.todayAmount = report_detail::num(data, "today_amount");
    co_return d;
}

QCoro::Task<qint64> RemoteDataClient::getPendingKitchenCount(Read read)
{
    const Envelope answer = co_await statsAnswer();
    ApiClient::checkRead(answer, read);
    co_return ApiClient::readIntAt(answer, QStringLiteral("pending_kitchen_count"));
}

QCoro::Task<qint64> RemoteDataClient::getPendingCallCount(Read read)
{
    const Envelope answer = co_await statsAnswer();
    ApiClient::checkRead(answer, read);
    co_return ApiClient::readIntAt(answer, QStringLiteral("pending_call_count"));
}

QCoro::Task<DailyReport> RemoteDataClient::getDailyReport(QString date, Read read)
{
    const Envelope answer
        = co_await ApiClient::httpGet(QStringLiteral("/api/report/daily?date=") + ApiClient::q(date));
    ApiClient::checkRead(answer, read);
    co_return DailyReport::fromMap(ApiClient::readRecord(answer));
}

QCoro::Task<QList<DailyReport>> RemoteDataClient::getWeeklyReport(Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/report/weekly"));
    ApiClient::checkRead(answer, read);
    co_return rowsOf<DailyReport>(ApiClient::extractList(answer.value(kData), QStringLiteral("reports")));
}

QCoro::Task<QList<DailyReport>> RemoteDataClient::getMonthlyReport(QString month, Read read)
{
    const Envelope answer
        = co_await ApiClient::httpGet(QStringLiteral("/api/report/monthly?month=") + ApiClient::q(month));
    ApiClient::checkRead(answer, read);
    co_return rowsOf<DailyReport>(ApiClient::extractList(answer.value(kData), QStringLiteral("reports")));
}

QCoro::Task<YearlyReport> RemoteDataClient::getYearlyReport(QString year, Read read)
{
    const Envelope answer
        = co_await ApiClient::httpGet(QStringLiteral("/api/report/yearly?year=") + ApiClient::q(year));
    ApiClient::checkRead(answer, read);
    co_return YearlyReport::fromMap(ApiClient::readRecord(answer));
}

QCoro::Task<QList<TopDishRow>> RemoteDataClient::getTopDishes(QDate start, QDate end, Read read)
{
    const Envelope answer = co_await ApiClient::httpGet(QStringLiteral("/api/report/dish-analysis?start=")
        + ApiClient::q(start.toString(Qt::ISODate)) + QStringLiteral("&end=")
        + ApiClient::q(end.toString(Qt::ISODate)));
    ApiClient::checkRead(answer, read);
    co_return rowsOf<TopDishRow>(ApiClient::extractList(answer.value(kData), QStringLiteral("top_dishes")));
}

QCoro::Task<QList<DishAnalysisRow>> RemoteDataClient::getDishAnalysis(Read read)
{
    // "analysis=1" asks the main station for the analysis beside its best sellers. An older
    // main station answers only its best-seller list ({dish_name, qty, amt}), which is read as
    // an analysis without category and price.
    const Envelope answer = co_await sharedAnalysisAnswer();
    ApiClient::checkRead(answer, read);
    const QVariant data = answer.value(kData);
    if (data.typeId() != QMetaType::QVariantList && data.toMap().contains(QStringLiteral("analysis")))
        co_return rowsOf<DishAnalysisRow>(ApiClient::extractList(data, QStringLiteral("analysis")));
    QList<DishAnalysisRow> rows;
    const RecordList best = data.typeId() == QMetaType::QVariantList
        ? ApiClient::toRecordList(data, kData)
        : ApiClient::extractList(data, QStringLiteral("top_dishes"));
    for (const Record& r : best) {
        if (r.contains(QStringLiteral("total_quantity"))) {
            rows << DishAnalysisRow::fromMap(r);
            continue;
        }
        DishAnalysisRow row;
        row.dish_name = r.value(QStringLiteral("dish_name")).toString();
        row.total_quantity = r.value(QStringLiteral("qty")).toDouble();
        row.total_amount = r.value(QStringLiteral("amt")).toDouble();
        rows << row;
    }
    co_return rows;
}
