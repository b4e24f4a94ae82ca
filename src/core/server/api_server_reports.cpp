#include "core/server/api_server_http.h"
#include "core/server/api_server_p.h"

#include "core/data/db_helper.h"
#include "core/data/db_id_range.h"
#include "core/data/db_write_stamp.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/csv_field.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <limits>

// Reports, exports, statistics, order queries and call records: the read side that client
// stations use. The whole order history (the full list and the CSV) is streamed in slices,
// so a year of orders neither fills memory nor holds the event loop.

namespace
{
const QString kInternalError = QStringLiteral("服务器内部错误");
constexpr qint64 kStatsReuseMs = 1000;
constexpr qint64 kTopDishesReuseMs = 60000;
constexpr int kMaxPageSize = 1000;
constexpr int kAddedItemsLimit = 500;

// A decimal integer exactly as sent: an optional "-" and digits, within [min, max].
// Anything else (blanks, "+", "1e3", too many digits) is no number here and throws.
qint64 parseInteger(const QString& field, const QString& text,
    qint64 min = std::numeric_limits<qint64>::min(), qint64 max = std::numeric_limits<qint64>::max())
{
    const qsizetype start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    bool digits = text.size() > start && text.size() <= 20;
    for (qsizetype i = start; digits && i < text.size(); ++i)
        digits = text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9');
    bool ok = false;
    const qint64 value = digits ? text.toLongLong(&ok) : 0;
    if (!ok || value < min || value > max)
        throw RefusedError::badInput(field);
    return value;
}

// An id as text: at most 16 digits, within the ids the program hands out.
qint64 parseId(const QString& field, const QString& text, qint64 min = -DbIdRange::kLargestId)
{
    if (text.size() - (text.startsWith(QLatin1Char('-')) ? 1 : 0) > 16)
        throw RefusedError::badInput(field);
    return parseInteger(field, text, min, DbIdRange::kLargestId);
}

int pageSizeOf(const ApiRequest& request)
{
    return static_cast<int>(parseInteger(QStringLiteral("pageSize"),
        request.queryValue(QStringLiteral("pageSize"), QStringLiteral("20")), 1, kMaxPageSize));
}

int pageOf(const QString& text)
{
    return static_cast<int>(parseInteger(
        QStringLiteral("page"), text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString today()
{
    return Clock::now().date().toString(Qt::ISODate);
}

template <typename Row> QVariantList mapsOf(const QList<Row>& rows)
{
    QVariantList list;
    list.reserve(rows.size());
    for (const Row& r : rows)
        list << r.toMap();
    return list;
}

QVariantList variantsOf(const RecordList& records)
{
    QVariantList list;
    list.reserve(records.size());
    for (const Record& r : records)
        list << r;
    return list;
}

// A figure reused while it is younger than `reuseMs` by the station's clock.
bool fresh(const std::optional<qint64>& atMs, qint64 reuseMs)
{
    if (!atMs)
        return false;
    const qint64 age = Clock::nowMs() - *atMs;
    return age >= 0 && age < reuseMs;
}

// ===== Orders CSV =====

// A number as its plain decimal text: whole amounts keep ".0" (38 -> "38.0").
QString numberText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (d == std::floor(d) && std::fabs(d) < 1e16)
        return QString::number(d, 'f', 0) + QStringLiteral(".0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// One CSV field. Names come from phones and outside platforms: a field holding a comma, a
// quote, CR or LF is quoted (quotes doubled), and text that a spreadsheet would run as a
// formula gets a leading "'". Numbers and the missing value "null" are never touched.
void appendField(QByteArray& out, const QVariant& value, bool amount)
{
    if (!value.isValid() || value.isNull()) {
        out.append("null");
        return;
    }
    QString text;
    if (amount && isNumber(value)) {
        text = numberText(value.toDouble());
    } else if (value.typeId() == QMetaType::Double) {
        text = numberText(value.toDouble());
    } else {
        text = value.toString();
        if (value.typeId() == QMetaType::QString)
            text = Csv::guarded(text);
    }
    out.append(Csv::quoted(text).toUtf8());
}

QByteArray csvLines(const RecordList& orders)
{
    static const char* const fields[]
        = { "order_no", "table_name", "final_amount", "payment_method", "payment_status", "created_at" };
    QByteArray out;
    for (const Record& order : orders) {
        for (int i = 0; i < 6; ++i) {
            if (i)
                out.append(',');
            appendField(out, order.value(QLatin1String(fields[i])), i == 2);
        }
        out.append('\n');
    }
    return out;
}

// ===== Streamed order history =====

// Reads the history newest first, a slice at a time, and renders each slice. No statement
// stays open between slices: every handler shares the one connection.
struct OrderHistory {
    DBHelper::OrderCursor cursor;
    int slices = 0;
    bool ended = false;
    bool any = false; // an order was written (the JSON list needs commas)
    bool json = true;
    QByteArray first; // the first piece, read before the headers go out
    QByteArray tail; // written after the last slice

    QByteArray readPiece()
    {
        if (ended)
            return {};
        const auto& st = ApiServerPrivate::s();
        ++slices;
        if (st.orderSliceFault == slices)
            throw AppError(QStringLiteral("读取订单失败"));
        // A slice of the JSON list (orders with their lines) takes several times longer to
        // render than one of the CSV: smaller slices keep each turn of the event loop short.
        int limit = st.orderSlice > 0 ? st.orderSlice : 500;
        if (json)
            limit = std::min(limit, 100);
        const RecordList orders = DBHelper::nextOrderSlice(cursor, limit);
        if (orders.isEmpty()) {
            ended = true;
            return tail;
        }
        if (!json)
            return csvLines(orders);
        QByteArray out;
        for (const Record& order : DBHelper::withItems(orders)) {
            if (any)
                out.append(',');
            any = true;
            JsonWriter::append(out, order);
        }
        return out;
    }
};

// The streamed answer. The first slice is read here, so a failure before the first byte
// still gets the route's failure answer; later failures cut the connection.
ApiResponse historyAnswer(
    const QByteArray& head, bool json, const QByteArray& contentType, const QString& name)
{
    auto history = std::make_shared<OrderHistory>();
    history->json = json;
    history->tail = json ? QByteArray("]}") : QByteArray();
    history->first = head + history->readPiece();
    ApiResponse response = ApiResponse::bytes({}, contentType);
    response.stream = std::make_shared<ApiBodyStream>();
    response.stream->name = name;
    response.stream->next = [history]() -> QByteArray {
        if (!history->first.isEmpty())
            return std::exchange(history->first, {});
        return history->readPiece();
    };
    return response;
}

ApiResponse ordersAnswer(const RecordList& orders)
{
    return ApiResponse::json(JsonWriter::write(
        QVariantMap { { QStringLiteral("orders"), variantsOf(DBHelper::withItems(orders)) } }));
}

// Order lists that every station asks for after each event (a table's unpaid orders, a page of
// the history) are kept as sent until the orders or their lines change, by this program (its
// write stamp) or another one on the file (the file's data version). A year of orders made
// each of them tens of milliseconds of the loop, paid again by every station. An empty list is
// never kept: it is also what a failed read gives.
struct KeptOrderLists {
    quint64 stamp = 0;
    qint64 dataVersion = -1;
    QHash<QString, ApiResponse> answers;
};

const QStringList kOrderListTables { QStringLiteral("orders"), QStringLiteral("order_items") };
constexpr int kMaxKeptOrderLists = 64;

KeptOrderLists& keptOrderLists()
{
    static KeptOrderLists kept;
    const quint64 stamp = DbWrites::stamp(kOrderListTables);
    const qint64 dataVersion = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    if (kept.stamp != stamp || kept.dataVersion != dataVersion) {
        kept.answers.clear();
        kept.stamp = stamp;
        kept.dataVersion = dataVersion;
    }
    return kept;
}

void keepOrderList(KeptOrderLists& kept, const QString& key, const ApiResponse& answer)
{
    if (kept.answers.size() >= kMaxKeptOrderLists)
        kept.answers.clear();
    kept.answers.insert(key, answer);
}

// ===== Handlers =====

QCoro::Task<ApiResponse> handleGetDailyReport(ApiRequest request)
{
    const QString date = request.queryValue(QStringLiteral("date"), today());
    co_return ApiServer::successResponse(DBHelper::getDailyReport(date).toMap());
}

QCoro::Task<ApiResponse> handleGetWeeklyReport(ApiRequest)
{
    co_return ApiServer::successResponse(mapsOf(DBHelper::getWeeklyReport()));
}

QCoro::Task<ApiResponse> handleGetMonthlyReport(ApiRequest request)
{
    const QString month = request.queryValue(QStringLiteral("month"), today().left(7));
    co_return ApiServer::successResponse(mapsOf(DBHelper::getMonthlyReport(month)));
}

QCoro::Task<ApiResponse> handleGetYearlyReport(ApiRequest request)
{
    const QString year
        = request.queryValue(QStringLiteral("year"), QString::number(Clock::now().date().year()));
    co_return ApiServer::successResponse(DBHelper::getYearlyReport(year).toMap());
}

// A day sent as "YYYY-MM-DD" exactly; anything else is refused.
QDate dayOf(const ApiRequest& request, const QString& key)
{
    const QString text = request.queryValue(key);
    bool shaped = text.size() == 10 && text[4] == QLatin1Char('-') && text[7] == QLatin1Char('-');
    for (qsizetype i = 0; shaped && i < text.size(); ++i)
        shaped = i == 4 || i == 7 || (text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'));
    const QDate day = shaped ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (!day.isValid())
        throw RefusedError(key + QStringLiteral("不是有效的日期(YYYY-MM-DD): ") + text);
    return day;
}

// Best sellers read every line ever written: one computation serves a minute of requests.
// "analysis=1" adds the per-dish analysis with its categories beside the best sellers, for the
// reports screen of a client station; without it the answer stays the best-seller list.
// "start" and "end" (both days included) ask for the TOP10 of that period instead: the same
// list, from the paid orders of those days, computed afresh so that it agrees with the
// period's takings read beside it.
QCoro::Task<ApiResponse> handleGetDishAnalysis(ApiRequest request)
{
    if (request.hasQuery(QStringLiteral("start")) || request.hasQuery(QStringLiteral("end"))) {
        if (!request.hasQuery(QStringLiteral("start")) || !request.hasQuery(QStringLiteral("end")))
            throw RefusedError(QStringLiteral("start和end须同时给出"));
        const QDate start = dayOf(request, QStringLiteral("start"));
        const QDate end = dayOf(request, QStringLiteral("end"));
        const QList<TopDishRow> top = co_await DBHelper::getTopDishesLater(start, end);
        co_return ApiServer::successResponse(mapsOf(top));
    }
    const bool withAnalysis = request.queryValue(QStringLiteral("analysis")) == QStringLiteral("1");
    // Both lists read every line, on a worker thread: the station serves meanwhile. The best
    // sellers computed beside the analysis serve the plain route too, so the two agree.
    static QByteArray analysisAnswer;
    static std::optional<qint64> analysisAtMs;
    const bool topFresh = fresh(ApiServerPrivate::s().topDishesAtMs, kTopDishesReuseMs);
    if (!withAnalysis && !topFresh) {
        const QList<TopDishRow> top = co_await DBHelper::getTopDishesLater();
        ApiServerPrivate::s().topDishesAnswer = ApiServer::successResponse(mapsOf(top)).body;
        ApiServerPrivate::s().topDishesAtMs = Clock::nowMs();
    } else if (withAnalysis && (!topFresh || !fresh(analysisAtMs, kTopDishesReuseMs))) {
        const QList<TopDishRow> top = co_await DBHelper::getTopDishesLater();
        const QList<DishAnalysisRow> analysis = co_await DBHelper::getDishAnalysisLater();
        analysisAnswer
            = ApiServer::successResponse(JsonObject { { QStringLiteral("top_dishes"), mapsOf(top) },
                                             { QStringLiteral("analysis"), mapsOf(analysis) } }
                                             .toVariant())
                  .body;
        analysisAtMs = Clock::nowMs();
        ApiServerPrivate::s().topDishesAnswer = ApiServer::successResponse(mapsOf(top)).body;
        ApiServerPrivate::s().topDishesAtMs = analysisAtMs;
    }
    co_return ApiResponse::json(withAnalysis ? analysisAnswer : ApiServerPrivate::s().topDishesAnswer);
}

QCoro::Task<ApiResponse> handleExportOrders(ApiRequest)
{
    ApiResponse response = historyAnswer(
        QByteArray("\xEF\xBB\xBF") + QStringLiteral("订单号,桌号,金额,支付方式,支付状态,下单时间\n").toUtf8(),
        false, QByteArrayLiteral("text/csv; charset=utf-8"), QStringLiteral("GET /api/export/orders"));
    response.setHeader("Content-Disposition", "attachment; filename=orders.csv");
    co_return response;
}

QCoro::Task<ApiResponse> handleExportDishes(ApiRequest)
{
    co_return ApiServer::successResponse(variantsOf(DBHelper::getDishes()));
}

// Every station asks after every pushed event: the figures (one of them reads every order
// line) are reused for up to a second, but never past a write to what they count: the event
// that made a station ask comes right after such a write.
QCoro::Task<ApiResponse> handleGetStats(ApiRequest)
{
    static const QStringList counted { QStringLiteral("orders"), QStringLiteral("order_items"),
        QStringLiteral("call_records") };
    auto& st = ApiServerPrivate::s();
    const quint64 stamp = DbWrites::stamp(counted);
    const qint64 dataVersion = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    if (!fresh(st.statsAtMs, kStatsReuseMs) || st.statsStamp != stamp || st.statsDataVersion != dataVersion) {
        const TodayStats today = DBHelper::getStats();
        const JsonObject data {
            { QStringLiteral("orders"), today.orders },
            { QStringLiteral("amount"), today.amount },
            { QStringLiteral("wechat"), today.wechat },
            { QStringLiteral("alipay"), today.alipay },
            { QStringLiteral("active_order_count"), DBHelper::getActiveOrderCount() },
            { QStringLiteral("pending_kitchen_count"), DBHelper::getPendingKitchenCount() },
            { QStringLiteral("pending_call_count"), DBHelper::getPendingCallCount() },
            { QStringLiteral("served_unpaid_count"), DBHelper::getServedUnpaidCount() },
        };
        st.statsAnswer = ApiServer::successResponse(data.toVariant()).body;
        st.statsAtMs = Clock::nowMs();
        st.statsStamp = stamp;
        st.statsDataVersion = dataVersion;
    }
    co_return ApiResponse::json(st.statsAnswer);
}

QCoro::Task<ApiResponse> handleGetDeskOrders(ApiRequest)
{
    co_return ApiServer::successResponse(DBHelper::getDeskOrders().toMap());
}

// The bare {orders} object: one order by id, a table's unpaid orders, or the whole history
// (streamed). Only the failure answer has the envelope.
QCoro::Task<ApiResponse> handleGetOrders(ApiRequest request)
{
    if (request.hasQuery(QStringLiteral("id"))) {
        const qint64 id = parseId(QStringLiteral("id"), request.queryValue(QStringLiteral("id")), 1);
        const Record order = DBHelper::getOrderById(id);
        co_return ordersAnswer(order.isEmpty() ? RecordList() : RecordList { order });
    }
    const QString tableId = request.queryValue(QStringLiteral("table_id"));
    if (!tableId.isEmpty()) {
        const qint64 table = parseId(QStringLiteral("table_id"), tableId);
        KeptOrderLists& kept = keptOrderLists();
        const QString key = QStringLiteral("table:%1").arg(table);
        const auto it = kept.answers.constFind(key);
        if (it != kept.answers.cend())
            co_return *it;
        const RecordList orders = DBHelper::getOrdersByTableId(table);
        const ApiResponse answer = ordersAnswer(orders);
        if (!orders.isEmpty())
            keepOrderList(kept, key, answer);
        co_return answer;
    }
    co_return historyAnswer(
        "{\"orders\":[", true, QByteArrayLiteral("application/json"), QStringLiteral("GET /api/order"));
}

QCoro::Task<ApiResponse> handleGetOrdersPaginated(ApiRequest request)
{
    const int page = pageOf(request.queryValue(QStringLiteral("page"), QStringLiteral("1")));
    const int pageSize = pageSizeOf(request);
    KeptOrderLists& kept = keptOrderLists();
    const QString key = QStringLiteral("page:%1:%2").arg(page).arg(pageSize);
    const auto it = kept.answers.constFind(key);
    if (it != kept.answers.cend())
        co_return *it;
    PagedResult result = DBHelper::getOrdersPaginated(page, pageSize);
    result.list = DBHelper::withItems(result.list);
    const ApiResponse answer = ApiServer::successResponse(result.toMap());
    if (!result.list.isEmpty())
        keepOrderList(kept, key, answer);
    co_return answer;
}

QCoro::Task<ApiResponse> handleGetOrderItems(ApiRequest request)
{
    const QString orderId = request.queryValue(QStringLiteral("order_id"));
    const QString afterId = request.queryValue(QStringLiteral("after_id"));
    // after_id: the lines added to orders since that line, which a station missed while its
    // event stream was down. Every table's lines: for stations, not for phones.
    if (orderId.isEmpty() && !afterId.isEmpty()) {
        if (auto refused = ApiServer::requireAdminAuth(request))
            co_return *refused;
        const qint64 after = parseId(QStringLiteral("after_id"), afterId, 0);
        co_return ApiServer::successResponse(DBHelper::getAddedItemsAfter(after, kAddedItemsLimit));
    }
    if (orderId.isEmpty())
        co_return ApiServer::errorResponse(QStringLiteral("缺少order_id"), 400);
    const RecordList items = DBHelper::getOrderItems(parseId(QStringLiteral("order_id"), orderId));
    co_return ApiServer::successResponse(QVariantMap { { QStringLiteral("items"), variantsOf(items) } });
}

QCoro::Task<ApiResponse> handleGenOrderNo(ApiRequest)
{
    co_return ApiServer::successResponse(
        QVariantMap { { QStringLiteral("order_no"), DBHelper::genOrderNo() } });
}

QCoro::Task<ApiResponse> handleGetCallRecords(ApiRequest request)
{
    const QString page = request.queryValue(QStringLiteral("page"));
    const int pageSize = pageSizeOf(request);
    if (page.isEmpty())
        co_return ApiServer::successResponse(
            QVariantMap { { QStringLiteral("records"), variantsOf(DBHelper::getCallRecords()) } });
    co_return ApiServer::successResponse(DBHelper::getCallRecordsPaginated(pageOf(page), pageSize).toMap());
}

QCoro::Task<ApiResponse> handleUpdateCallRecord(ApiRequest request)
{
    const QString idText = request.param(QStringLiteral("id"));
    const qint64 id = parseId(QStringLiteral("id"), idText);
    const QJsonValue status = ApiServer::readObject(request).value(QStringLiteral("status"));
    if (!status.isString())
        throw RefusedError::badInput(QStringLiteral("status"));
    DBHelper::updateCallRecord(id, status.toString());
    co_return ApiServer::successResponse(QVariantMap { { QStringLiteral("id"), idText } });
}
} // namespace

void ApiServer::installReportRoutes()
{
    // Failures are answered with the route's message: the reports with "服务器内部错误", the
    // order and call lists with an empty one.
    const auto failed
        = [](const char* log) { return Failure::envelope(QString::fromUtf8(log), kInternalError); };
    const auto silent = [](const char* log) { return Failure::envelope(QString::fromUtf8(log), QString()); };
    addRoutes({
        { "GET", "/api/report/daily", handleGetDailyReport, Body::Any, failed("读取日报失败") },
        { "GET", "/api/report/weekly", handleGetWeeklyReport, Body::Any, failed("读取周报失败") },
        { "GET", "/api/report/monthly", handleGetMonthlyReport, Body::Any, failed("读取月报失败") },
        { "GET", "/api/report/yearly", handleGetYearlyReport, Body::Any, failed("读取年报失败") },
        { "GET", "/api/report/dish-analysis", handleGetDishAnalysis, Body::Any, failed("读取菜品分析失败") },
        { "GET", "/api/export/orders", handleExportOrders, Body::Any, failed("导出订单失败") },
        { "GET", "/api/export/dishes", handleExportDishes, Body::Any, failed("导出菜品失败") },
        { "GET", "/api/order", handleGetOrders, Body::Any, silent("读取订单失败") },
        { "GET", "/api/order/items", handleGetOrderItems, Body::Any, silent("读取订单明细失败") },
        { "GET", "/api/order/gen-no", handleGenOrderNo, Body::Any, silent("生成订单号失败") },
        { "GET", "/api/order/desk", handleGetDeskOrders, Body::Any, silent("读取订单失败") },
        { "GET", "/api/stats", handleGetStats, Body::Any, silent("读取统计失败") },
        { "GET", "/api/call-records", handleGetCallRecords, Body::Any, silent("读取呼叫记录失败") },
        { "GET", "/api/orders/paginated", handleGetOrdersPaginated, Body::Any, silent("读取订单分页失败") },
        { "PUT", "/api/call-record/<id>", handleUpdateCallRecord, Body::Json, silent("更新呼叫记录失败") },
    });
}

// ===== Test seams =====

qint64 ApiServer::streamQueuePeakForTest(bool reset)
{
    const qint64 peak = ApiHttp::streamQueuePeak();
    if (reset)
        ApiHttp::streamQueuePeak() = 0;
    return peak;
}

void ApiServer::setOrderSliceForTest(int orders)
{
    ApiServerPrivate::s().orderSlice = orders > 0 ? orders : 500;
}

void ApiServer::setOrderSliceFaultForTest(int slice)
{
    ApiServerPrivate::s().orderSliceFault = slice;
}
