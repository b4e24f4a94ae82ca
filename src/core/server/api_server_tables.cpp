#include "core/server/api_server_p.h"
#include "core/server/api_server_values.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_stamp.h"
#include "core/tables/table_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>

// Tables, areas, merge, unmerge and switch: the main station's side of a client station's
// table screen. The handlers read the request and leave the checks and writes to the table
// service. They do not catch: the request pipeline answers a refusal, and any other failure
// with 500 and the route's message. A body is checked whole before anything is written.

using ApiValues::canonicalId;
using ApiValues::wholeNumber;

namespace
{

const QString kPaid = QStringLiteral("已支付");

// The request body as a JSON object; refused for anything else.
QJsonObject bodyObject(const ApiRequest& request)
{
    return ApiServer::readObject(request);
}

// A body value as the table service takes it: null, true or false, a text, a whole number
// that 64 bits hold exactly, or any other number as a double. The service judges the kind
// each column takes; lists and objects are no column's value.
QVariant plainValue(const QString& key, const QJsonValue& v)
{
    if (v.isNull())
        return QVariant::fromValue(nullptr);
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        if (const auto n = wholeNumber(v))
            return *n;
        return v.toDouble();
    }
    throw RefusedError::badInput(key);
}

Record bodyRecord(const QJsonObject& body)
{
    Record row;
    for (auto it = body.begin(); it != body.end(); ++it)
        row.insert(it.key(), plainValue(it.key(), it.value()));
    return row;
}

qint64 pathId(const ApiRequest& request)
{
    const std::optional<qint64> id = canonicalId(request.param(QStringLiteral("id")));
    if (!id)
        throw RefusedError::badInput(QStringLiteral("id"));
    return *id;
}

qint64 requiredInteger(const QJsonObject& body, const QString& key)
{
    const std::optional<qint64> n = wholeNumber(body.value(key));
    if (!n)
        throw RefusedError::badInput(key);
    return *n;
}

// An integer, or 0 when absent or null.
qint64 integerOrZero(const QJsonObject& body, const QString& key)
{
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return 0;
    return requiredInteger(body, key);
}

QVariant optionalText(const QJsonObject& body, const QString& key)
{
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return QVariant();
    if (!v.isString())
        throw RefusedError::badInput(key);
    return v.toString();
}

JsonObject idAnswer(qint64 id)
{
    return JsonObject { { QStringLiteral("id"), id } };
}

// ----- handlers -----

// Unpaid orders per table in one grouped pass over the payment index; a null payment
// status counts as unpaid. Nothing when they cannot be read.
std::optional<QHash<qint64, std::pair<qint64, double>>> unpaidByTable()
{
    RecordList rows;
    try {
        rows = DBHelper::query(
            QStringLiteral("SELECT table_id, COUNT(*) AS n, TOTAL(final_amount) AS amount FROM ("
                           " SELECT table_id, final_amount FROM orders WHERE payment_status < ?"
                           " UNION ALL SELECT table_id, final_amount FROM orders WHERE payment_status > ?"
                           " UNION ALL SELECT table_id, final_amount FROM orders WHERE payment_status IS NULL"
                           ") GROUP BY table_id"),
            { kPaid, kPaid });
    } catch (const AppError& e) {
        AppLogger::error(QStringLiteral("读取未支付订单失败"), { { QStringLiteral("error"), e.message() } });
        return std::nullopt;
    }
    QHash<qint64, std::pair<qint64, double>> out;
    for (const Record& r : rows) {
        const QVariant tableId = r.value(QStringLiteral("table_id"));
        if (tableId.isNull())
            continue;
        out.insert(tableId.toLongLong(),
            { r.value(QStringLiteral("n")).toLongLong(), r.value(QStringLiteral("amount")).toDouble() });
    }
    return out;
}

// The list as built from the tables and their unpaid orders; `complete` is false when the
// figures could not be read (the tables still go out, with none).
QVariantList tablesList(bool full, bool& complete)
{
    const RecordList tables = DBHelper::getTables();
    const auto read = unpaidByTable();
    complete = read.has_value();
    const QHash<qint64, std::pair<qint64, double>> unpaid
        = read.value_or(QHash<qint64, std::pair<qint64, double>> {});
    QVariantList list;
    list.reserve(tables.size());
    for (const Record& t : tables) {
        const qint64 id = t.value(QStringLiteral("id")).toLongLong();
        const auto figures = unpaid.value(id, { 0, 0.0 });
        JsonObject entry { { QStringLiteral("id"), id },
            { QStringLiteral("name"), t.value(QStringLiteral("name")) },
            { QStringLiteral("capacity"), t.value(QStringLiteral("capacity")) },
            { QStringLiteral("area"), t.value(QStringLiteral("area")) },
            { QStringLiteral("status"), t.value(QStringLiteral("status")) },
            { QStringLiteral("is_locked"), t.value(QStringLiteral("is_locked")) },
            { QStringLiteral("order_count"), figures.first },
            { QStringLiteral("total_amount"), figures.second } };
        if (full) {
            entry.add(QStringLiteral("area_id"), t.value(QStringLiteral("area_id")));
            entry.add(QStringLiteral("table_type"), t.value(QStringLiteral("table_type")));
            entry.add(QStringLiteral("sort_order"), t.value(QStringLiteral("sort_order")));
        }
        list << entry.toVariant();
    }
    return list;
}

// The list as last built, for each of its two shapes. Grouping a year's unpaid orders takes
// one look-up in the orders table per order (some 4,000): tens of milliseconds that every
// request waiting behind it paid again. The list changes only with a write to the orders or
// the tables, by this program (its write stamp) or another one on the file (the file's data
// version), and is built again then.
struct TablesAnswer {
    bool built = false;
    quint64 stamp = 0;
    qint64 dataVersion = 0;
    QVariantList list;
};

const QStringList kTablesAnswerTables { QStringLiteral("orders"), QStringLiteral("tables_info") };

QCoro::Task<ApiResponse> handleGetTablesList(ApiRequest request)
{
    // The full entry is for stations only: it needs both the query and a valid token.
    const bool full = request.queryValue(QStringLiteral("full")) == QLatin1String("1")
        && !ApiServer::requireAdminAuth(request).has_value();
    static TablesAnswer answers[2];
    TablesAnswer& cache = answers[full ? 1 : 0];
    const quint64 stamp = DbWrites::stamp(kTablesAnswerTables);
    const qint64 dataVersion = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    if (cache.built && cache.stamp == stamp && cache.dataVersion == dataVersion)
        co_return ApiServer::successResponse(cache.list);
    bool complete = false;
    QVariantList list = tablesList(full, complete);
    // A list without its figures is not kept: the next request reads them again.
    cache.built = complete;
    cache.stamp = stamp;
    cache.dataVersion = dataVersion;
    cache.list = list;
    co_return ApiServer::successResponse(list);
}

QCoro::Task<ApiResponse> handleAddTable(ApiRequest request)
{
    QJsonObject body = bodyObject(request);
    const QString type = QStringLiteral("type");
    const QString tableType = QStringLiteral("table_type");
    if (body.contains(type) && !body.contains(tableType)) {
        body.insert(tableType, body.value(type));
        body.remove(type);
    }
    const qint64 id = TableService::addTable(bodyRecord(body));
    co_return ApiServer::successResponse(idAnswer(id).toVariant());
}

QCoro::Task<ApiResponse> handleUpdateTable(ApiRequest request)
{
    const qint64 id = pathId(request);
    TableService::updateTable(id, bodyRecord(bodyObject(request)));
    co_return ApiServer::successResponse(idAnswer(id).toVariant());
}

QCoro::Task<ApiResponse> handleDeleteTable(ApiRequest request)
{
    const qint64 id = pathId(request);
    TableService::deleteTable(id);
    co_return ApiServer::successResponse(idAnswer(id).toVariant());
}

QCoro::Task<ApiResponse> handleGetTableAreas(ApiRequest)
{
    QVariantList list;
    for (const Record& a : DBHelper::getTableAreas())
        list << a;
    co_return ApiServer::successResponse(list);
}

QCoro::Task<ApiResponse> handleAddTableArea(ApiRequest request)
{
    // Only the area's own keys are read; the others are left aside.
    const QJsonObject body = bodyObject(request);
    Record area;
    for (const TableService::Column& column : TableService::areaColumns()) {
        if (body.contains(column.name))
            area.insert(column.name, plainValue(column.name, body.value(column.name)));
    }
    const qint64 id = TableService::addArea(area);
    co_return ApiServer::successResponse(idAnswer(id).toVariant());
}

QCoro::Task<ApiResponse> handleUpdateTableArea(ApiRequest request)
{
    const qint64 id = pathId(request);
    TableService::updateArea(id, bodyRecord(bodyObject(request)));
    co_return ApiServer::successResponse(idAnswer(id).toVariant());
}

QCoro::Task<ApiResponse> handleDeleteTableArea(ApiRequest request)
{
    DBHelper::deleteTableArea(pathId(request));
    co_return ApiServer::successResponse();
}

QCoro::Task<ApiResponse> handleMergeTables(ApiRequest request)
{
    const QJsonObject body = bodyObject(request);
    const qint64 mainId = requiredInteger(body, QStringLiteral("main_table_id"));
    // A refusal names the key the caller used: the older name is read when the newer is absent.
    QString listKey = QStringLiteral("merged_ids");
    QJsonValue listValue = body.value(listKey);
    if ((listValue.isUndefined() || listValue.isNull()) && body.contains(QStringLiteral("merge_table_ids"))) {
        listKey = QStringLiteral("merge_table_ids");
        listValue = body.value(listKey);
    }
    if (!listValue.isArray())
        throw RefusedError::badInput(listKey);
    QList<qint64> others;
    for (const QJsonValue& v : listValue.toArray()) {
        const std::optional<qint64> id = wholeNumber(v);
        if (!id)
            throw RefusedError::badInput(listKey);
        others << *id;
    }
    const QVariant reason = optionalText(body, QStringLiteral("reason"));
    const QVariant operatorName = optionalText(body, QStringLiteral("operator"));
    const ApiValues::SentOperator by = ApiValues::sentOperator(body);

    // Without an operator the merge is the sending station's employee's.
    const qint64 mergeId = TableService::mergeTables(
        mainId, others, reason.toString(), operatorName.isNull() ? by.name : operatorName.toString(), by.id);
    co_return ApiServer::successResponse(idAnswer(mergeId).toVariant());
}

QCoro::Task<ApiResponse> handleUnmergeTables(ApiRequest request)
{
    const QJsonObject body = bodyObject(request);
    TableService::unmergeTables(requiredInteger(body, QStringLiteral("merge_id")));
    co_return ApiServer::successResponse(QVariantMap());
}

QCoro::Task<ApiResponse> handleSwitchTable(ApiRequest request)
{
    const QJsonObject body = bodyObject(request);
    qint64 from = integerOrZero(body, QStringLiteral("from_id"));
    qint64 to = integerOrZero(body, QStringLiteral("to_id"));
    const QJsonValue orderId = body.value(QStringLiteral("order_id"));
    if (from == 0 && !orderId.isUndefined() && !orderId.isNull()) {
        const qint64 id = requiredInteger(body, QStringLiteral("order_id"));
        const Record order
            = DBHelper::queryOne(QStringLiteral("SELECT table_id FROM orders WHERE id = ?"), { id });
        if (!order.isEmpty()) {
            from = order.value(QStringLiteral("table_id")).toLongLong();
            to = requiredInteger(body, QStringLiteral("new_table_id"));
        }
    }
    const QVariant operatorName = optionalText(body, QStringLiteral("operator"));
    const ApiValues::SentOperator by = ApiValues::sentOperator(body);
    TableService::switchTable(from, to, operatorName.isNull() ? by.name : operatorName.toString(), by.id);
    co_return ApiServer::successResponse(QVariantMap());
}

QCoro::Task<ApiResponse> handleGetTableMerge(ApiRequest request)
{
    const Record merge = DBHelper::getActiveMerge(pathId(request));
    co_return ApiServer::successResponse(merge.isEmpty() ? QVariant() : QVariant(merge));
}

} // namespace

void ApiServer::installTableRoutes()
{
    const auto failed = [](const char* log, const QString& message = Failure::internalError()) {
        return Failure::envelope(QString::fromUtf8(log), message);
    };
    addRoutes({
        { "GET", "/api/table/areas", handleGetTableAreas, Body::Any, failed("读取区域失败") },
        { "POST", "/api/table/area", handleAddTableArea, Body::Json, failed("添加区域失败") },
        { "DELETE", "/api/table/area/<id>", handleDeleteTableArea, Body::Any, failed("删除区域失败") },
        { "GET", "/api/tables", handleGetTablesList, Body::Any, failed("读取桌台列表失败") },
        { "POST", "/api/table", handleAddTable, Body::Json, failed("添加桌台失败") },
        { "PUT", "/api/table/<id>", handleUpdateTable, Body::Json, failed("修改桌台失败") },
        { "DELETE", "/api/table/<id>", handleDeleteTable, Body::Any, failed("删除桌台失败") },
        { "POST", "/api/table/merge", handleMergeTables, Body::Json, failed("合并桌台失败", QString()) },
        { "POST", "/api/table/unmerge", handleUnmergeTables, Body::Json, failed("拆台失败", QString()) },
        { "POST", "/api/table/switch", handleSwitchTable, Body::Json, failed("换台失败", QString()) },
        { "GET", "/api/table/<id>/merge", handleGetTableMerge, Body::Any,
            failed("读取合并记录失败", QString()) },
        // Area edits of client stations.
        { "PUT", "/api/table/area/<id>", handleUpdateTableArea, Body::Json, failed("修改区域失败") },
    });
}
