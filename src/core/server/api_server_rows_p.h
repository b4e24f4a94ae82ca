#pragma once

// Reading request bodies and path values for the back-office routes (menu, stock, staff,
// members, shifts, cash book). Shared by their api_server_*.cpp files only.

#include "core/server/api_server_p.h"
#include "core/utils/record.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <optional>

namespace ApiRows
{

// The body as a JSON object; refused (400) for anything else (not JSON, not an object,
// not UTF-8).
QJsonObject bodyObject(const ApiRequest& request);

// A decimal id as sent in the path: digits only, at most 16 of them, within the ids the program
// hands out (2^53 − 1). Refused otherwise ("abc", "1.5", " 7", 17 digits, 2^53, "-1") with
// "参数错误: <name>".
qint64 pathId(const ApiRequest& request, const QString& name = QStringLiteral("id"));

// A whole JSON number of at most 2^53 − 1 either way (ApiValues::wholeNumber); nullopt for
// anything else, texts included.
std::optional<qint64> wholeNumber(const QJsonValue& value);

// Field readers: absent or null gives the fallback; another type is refused with
// "参数错误: <key>".
QString optionalText(const QJsonObject& body, const QString& key, const QString& fallback = {});
std::optional<double> optionalNumber(const QJsonObject& body, const QString& key); // finite
std::optional<qint64> optionalWhole(const QJsonObject& body, const QString& key);

// A row for `table` from a body: every key must be one of the table's columns and every
// value a scalar of the column's kind (INTEGER: a whole number or a boolean; REAL: a finite
// number; TEXT: a text; null anywhere). Refused with "参数错误: <key>" otherwise; nothing is
// cast.
Record rowOf(const QString& table, const QJsonObject& body);
// The same for many bodies of one table: its columns read from the schema once.
struct TableKinds {
    QString table;
    QHash<QString, int> kinds;
};
TableKinds tableKinds(const QString& table);
// With a `refusalPrefix`, a body that makes no row is refused instead: a RefusedError whose
// message is the prefix followed by what is wrong.
Record rowOf(const TableKinds& columns, const QJsonObject& body, const QString& refusalPrefix = {});

// A row about to be inserted into `table` has every column the table requires (NOT NULL
// without a default): else refused with "参数错误: <column>", the first one missing.
void requireFilled(const QString& table, const Record& row);

// The rule for "id" in the body of a PUT on /.../<id>: the path id itself is dropped, any
// other value is refused (RefusedError "不能修改ID").
void dropSameId(QJsonObject& body, qint64 pathId);

// A limit from the query: 200 when absent, unparsable or below 1.
int queryLimit(const ApiRequest& request, int fallback = 200);

// A synchronous handler body. It does not catch: the pipeline answers a RefusedError, and any
// other failure with its route's failure answer.
using SyncHandler = std::function<ApiResponse(const ApiRequest&)>;
ApiServer::Handler sync(SyncHandler body);
// The same, after checking the admin token again first thing.
ApiServer::Handler adminSync(SyncHandler body);
ApiServer::Handler admin(ApiServer::Handler handler);

// The failure answer of a back-office route: logged as "<route> 失败", answered `message`
// (500 "服务器内部错误" unless said) in the error envelope.
ApiServer::Failure failure(
    const QString& route, const QString& message = ApiServer::Failure::internalError(), int status = 500);

} // namespace ApiRows
