/*
 * Checks what clients send before it reaches the database, and wraps handlers. The readers take
 * values from the body, path or query, and bad input mostly leaves them as a thrown RefusedError,
 * so a handler that carries on holds usable values. rowOf checks a whole body against the column
 * kinds read from the schema, and requireFilled then finds columns that the finished row lacks.
 * The wrappers at the end turn plain functions or coroutines into route handlers, with an admin
 * check where asked.
 */
#include "core/server/api_server_rows_p.h"

#include "core/data/db_helper.h"
#include "core/server/api_server_values.h"
#include "core/utils/app_error.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace ApiRows
{

QJsonObject bodyObject(const ApiRequest& request)
{
    return ApiServer::readObject(request);
}

// The name is that of the pattern's placeholder, under which the router stored the value; a
// refusal names it too.
qint64 pathId(const ApiRequest& request, const QString& name)
{
    const std::optional<qint64> id = ApiValues::plainId(request.param(name));
    if (!id)
        throw RefusedError::badInput(name);
    return *id;
}

std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    return ApiValues::wholeNumber(value);
}

// A missing key and a JSON null both give the fallback, while an empty string counts as sent and
// is returned. Other types are refused, not converted: a number 5 does not become "5".
QString optionalText(const QJsonObject& body, const QString& key, const QString& fallback)
{
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        throw RefusedError::badInput(key);
    return v.toString();
}

// No value means missing or null, so a caller can tell "not sent" from a sent 0. A number written
// as text, such as "12", is refused.
std::optional<double> optionalNumber(const QJsonObject& body, const QString& key)
{
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        throw RefusedError::badInput(key);
    return v.toDouble();
}

std::optional<qint64> optionalWhole(const QJsonObject& body, const QString& key)
{
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    const auto n = wholeNumber(v);
    if (!n)
        throw RefusedError::badInput(key);
    return n;
}

namespace
{
// TableKinds carries these values as plain ints: tableKinds casts them in and rowOf casts them
// back, so both must use this same enum.
enum class Kind { Integer, Real, Text, Any };

// The declared kinds of a table's columns, read from the schema of the open file.
QHash<QString, Kind> kindsOf(const QString& table)
{
    QHash<QString, Kind> kinds;
    const RecordList cols = DBHelper::query(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    for (const Record& col : cols) {
        const QString type = col.value(QStringLiteral("type")).toString().toUpper();
        Kind kind = Kind::Any;
        // The declared type is searched for fragments, and the first hit wins: "BIGINT" is
        // Integer, "VARCHAR(20)" is Text, and "DECIMAL" or no type at all stays Any.
        if (type.contains(QLatin1String("INT")))
            kind = Kind::Integer;
        else if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA"))
            || type.contains(QLatin1String("DOUB")))
            kind = Kind::Real;
        else if (type.contains(QLatin1String("TEXT")) || type.contains(QLatin1String("CHAR")))
            kind = Kind::Text;
        kinds.insert(col.value(QStringLiteral("name")).toString(), kind);
    }
    // SQLite answers table_info for an unknown table with no rows instead of an error, so an empty
    // result has to be caught here.
    if (kinds.isEmpty())
        throw AppError(QStringLiteral("no such table: ") + table);
    return kinds;
}

// A body that makes no row: refused as unreadable input naming the key, or with a prefix
// followed by what is wrong.
[[noreturn]] void noRow(const QString& refusalPrefix, const QString& key, const QString& problem)
{
    // Without a prefix only the key is reported and the problem text is dropped.
    if (refusalPrefix.isEmpty())
        throw RefusedError::badInput(key);
    throw RefusedError(refusalPrefix + problem);
}
} // namespace

// Reads the schema on every call; for many rows, call tableKinds once and pass its result to the
// other overload.
Record rowOf(const QString& table, const QJsonObject& body)
{
    return rowOf(tableKinds(table), body);
}

TableKinds tableKinds(const QString& table)
{
    TableKinds out;
    out.table = table;
    const QHash<QString, Kind> kinds = kindsOf(table);
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        out.kinds.insert(it.key(), int(it.value()));
    return out;
}

// The row holds only the keys that were sent: a missing key stays missing, while a JSON null
// becomes a null value, so "not sent" and "cleared" remain distinct. The first bad key ends the
// work with an exception. Names are compared with case, so "Name" does not find a column "name".
Record rowOf(const TableKinds& columns, const QJsonObject& body, const QString& refusalPrefix)
{
    const QString& table = columns.table;
    QHash<QString, Kind> kinds;
    for (auto it = columns.kinds.cbegin(); it != columns.kinds.cend(); ++it)
        kinds.insert(it.key(), Kind(it.value()));
    Record row;
    for (auto it = body.constBegin(); it != body.constEnd(); ++it) {
        const auto kind = kinds.constFind(it.key());
        // noRow always throws, which is what makes reading *kind below valid.
        if (kind == kinds.constEnd())
            noRow(refusalPrefix, it.key(),
                QStringLiteral("table %1 has no column named %2").arg(table, it.key()));
        const QJsonValue v = it.value();
        const QString where = table + QLatin1Char('.') + it.key();
        // Null passes for every kind, even in a NOT NULL column; only requireFilled looks at that.
        if (v.isNull()) {
            row.insert(it.key(), QVariant());
            continue;
        }
        if (v.isArray() || v.isObject())
            noRow(refusalPrefix, it.key(), where + QStringLiteral(" 不能是列表或对象"));
        switch (*kind) {
        case Kind::Integer:
            // Booleans are stored as 1 or 0 in integer columns only; Real and Text columns refuse
            // them.
            if (v.isBool()) {
                row.insert(it.key(), qint64(v.toBool() ? 1 : 0));
            } else if (const auto n = wholeNumber(v)) {
                row.insert(it.key(), *n);
            } else {
                noRow(refusalPrefix, it.key(), where + QStringLiteral(" 必须为整数"));
            }
            break;
        case Kind::Real:
            if (!v.isDouble() || !std::isfinite(v.toDouble()))
                noRow(refusalPrefix, it.key(), where + QStringLiteral(" 必须为数字"));
            row.insert(it.key(), v.toDouble());
            break;
        case Kind::Text:
            if (!v.isString())
                noRow(refusalPrefix, it.key(), where + QStringLiteral(" 必须为文本"));
            row.insert(it.key(), v.toString());
            break;
        case Kind::Any:
            if (v.isDouble() && !std::isfinite(v.toDouble()))
                noRow(refusalPrefix, it.key(), where + QStringLiteral(" 必须为有限数字"));
            row.insert(it.key(), v.toVariant());
            break;
        }
    }
    return row;
}

// Suits complete rows: one holding just the changed columns would be refused for the others. A
// missing key and a null look the same here, because value() returns a null QVariant for both.
void requireFilled(const QString& table, const Record& row)
{
    const RecordList cols = DBHelper::query(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    for (const Record& col : cols) {
        const QString name = col.value(QStringLiteral("name")).toString();
        // Columns with a default and primary key columns may be left out, as the database can fill
        // them; pk is 0 only outside the primary key.
        const bool required = col.value(QStringLiteral("notnull")).toLongLong() != 0
            && col.value(QStringLiteral("dflt_value")).isNull()
            && col.value(QStringLiteral("pk")).toLongLong() == 0;
        if (required && row.value(name).isNull())
            throw RefusedError::badInput(name);
    }
}

// Lets a client send the id back with the other fields, and removes it so that it is not written.
// For path id 7, {"id": 7} is dropped and {"id": 8} refused; a value that is not a whole number
// yields an empty optional, which also compares unequal and is refused.
void dropSameId(QJsonObject& body, qint64 pathId)
{
    const QString key = QStringLiteral("id");
    if (!body.contains(key))
        return;
    if (wholeNumber(body.value(key)) != pathId)
        throw RefusedError(QStringLiteral("不能修改ID"));
    body.remove(key);
}

// Unlike the body readers this never refuses: a missing limit, "abc", "0" or "-5" gives the
// fallback.
int queryLimit(const ApiRequest& request, int fallback)
{
    bool ok = false;
    const int limit = request.queryValue(QStringLiteral("limit")).toInt(&ok);
    return ok && limit >= 1 ? limit : fallback;
}

ApiServer::Handler sync(SyncHandler body)
{
    return
        [body = std::move(body)](ApiRequest request) -> QCoro::Task<ApiResponse> { co_return body(request); };
}

// The check runs before the body, so a refused request has no effect beyond its answer.
ApiServer::Handler adminSync(SyncHandler body)
{
    return [body = std::move(body)](ApiRequest request) -> QCoro::Task<ApiResponse> {
        if (auto refused = ApiServer::requireAdminAuth(request))
            co_return *refused;
        co_return body(request);
    };
}

// For handlers that suspend. The captured handler lives in the closure, not in the coroutine's
// frame, so the closure must outlive each task started from it.
ApiServer::Handler admin(ApiServer::Handler handler)
{
    return [handler = std::move(handler)](ApiRequest request) -> QCoro::Task<ApiResponse> {
        if (auto refused = ApiServer::requireAdminAuth(request))
            co_return *refused;
        co_return co_await handler(std::move(request));
    };
}

ApiServer::Failure failure(const QString& route, const QString& message, int status)
{
    return ApiServer::Failure::envelope(route + QStringLiteral(" 失败"), message, status);
}

} // namespace ApiRows
