/*
 * Answers each call either from the local database and services or from the main station over
 * HTTP, deciding anew through useLocalDb() at the start of the method. The remote half mostly runs
 * through a few shared helpers: one fetches a list, one adds a row and reads its new id, and three
 * change or delete something and echo an id the caller already had. Methods whose answers have
 * another shape, such as paged lists, the dish import and the member list, send their requests
 * themselves. Remote writes raise on refusal, except the password change, which hands the
 * station's answer back. Reads pass their Read mode to checkRead, which judges failing answers.
 */
#include "core/client/api_client.h"

#include "core/data/db_helper.h"
#include "core/members/member_service.h"
#include "core/tables/table_service.h"
#include "core/utils/app_error.h"

// Tables and areas, dishes, specs and dish sets, employees, members, inventory,
// waiter calls and attendance.

namespace
{
const QString kData = QStringLiteral("data");

// The prefix must bring its own closing slash: "/api/table/" with 12 gives "/api/table/12".
QString idPath(const char* prefix, qint64 id)
{
    return QString::fromLatin1(prefix) + QString::number(id);
}

// Updates and deletions answer the id passed in; a refusal or a failed request raises.
QCoro::Task<qint64> echoPut(QString path, Record body, qint64 id)
{
    // Path and body are parameters taken by value, so they live in the coroutine frame and stay
    // valid while the request is suspended, even after the caller's temporaries are gone.
    const ApiClient::Envelope answer = co_await ApiClient::httpPut(path, body);
    ApiClient::requireSuccess(answer);
    co_return id;
}

QCoro::Task<qint64> echoDelete(QString path, qint64 id)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpDelete(path);
    ApiClient::requireSuccess(answer);
    co_return id;
}

// For actions on something that already exists, where the caller knows which id to answer. Use
// addition instead when the station assigns a new one.
QCoro::Task<qint64> echoPost(QString path, Record body, qint64 id)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpPost(path, body);
    ApiClient::requireSuccess(answer);
    co_return id;
}

// Additions answer the new id the main station sends. A refusal or a failed request raises
// with its message: a screen must not report a write that did not happen. A code 0 answer
// without an id answers 0.
QCoro::Task<qint64> addition(QString path, Record body)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpPost(path, body);
    ApiClient::requireSuccess(answer);
    co_return ApiClient::readIntAt(answer, QStringLiteral("id"));
}

// The key names the list inside data. The answer is checked before the list is taken out, so a
// failure that read does not tolerate raises before its content is looked at.
QCoro::Task<RecordList> listAt(QString path, QString key, ApiClient::Read read)
{
    const ApiClient::Envelope answer = co_await ApiClient::httpGet(path);
    ApiClient::checkRead(answer, read);
    co_return ApiClient::extractList(answer.value(kData), key);
}

// A flag as the menu may carry it: 1, 0, true, false or 1.0.
std::optional<qint64> flagValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
        // Only whole numbers pass: 1.0 equals its integer form and gives 1, while 0.5 differs from
        // whatever integer it converts to and gives nullopt.
        if (v.toDouble() == static_cast<double>(v.toLongLong()))
            return v.toLongLong();
        return std::nullopt;
    // Text, null and missing flags have no value, not even the text "1". Since nullopt equals
    // neither 1 nor 0, getAvailableDishes drops a dish with such a flag.
    default:
        return std::nullopt;
    }
}

// A password as typed becomes its digest before it is stored; an empty one stays empty.
Record withPasswordDigest(Record employee)
{
    const QString key = QStringLiteral("password");
    // The key is tested first so that an update without a password does not gain one. Apply this
    // once per record: a digest passed in again would itself be digested.
    if (employee.contains(key) && !employee.value(key).toString().isEmpty())
        employee.insert(key, DBHelper::hashPassword(employee.value(key).toString()));
    return employee;
}
} // namespace

// ===== Tables and areas =====

QCoro::Task<RecordList> ApiClient::getTables(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getTables();
    // With the admin token the main station adds area_id, table_type and sort_order, which
    // the area filter and the table editing need.
    co_return co_await listAt(QStringLiteral("/api/tables?full=1"), QStringLiteral("tables"), read);
}

QCoro::Task<qint64> ApiClient::addTable(Record table)
{
    if (useLocalDb())
        co_return TableService::addTable(table);
    co_return co_await addition(QStringLiteral("/api/table"), table);
}

QCoro::Task<qint64> ApiClient::updateTable(qint64 tableId, QString status)
{
    if (useLocalDb())
        co_return TableService::setStatus(tableId, status);
    // Sends the status alone, leaving other columns out of the request; updateTableFull uses the
    // same route for arbitrary fields.
    const Record body { { QStringLiteral("status"), status } };
    co_return co_await echoPut(idPath("/api/table/", tableId), body, tableId);
}

QCoro::Task<qint64> ApiClient::updateTableFull(qint64 tableId, Record fields)
{
    if (useLocalDb())
        co_return TableService::updateTable(tableId, fields);
    co_return co_await echoPut(idPath("/api/table/", tableId), fields, tableId);
}

QCoro::Task<qint64> ApiClient::lockTable(qint64 tableId, bool locked)
{
    if (useLocalDb())
        co_return TableService::lockTable(tableId, locked);
    // The lock travels as the number 1 or 0, not as a JSON boolean.
    const Record body { { QStringLiteral("is_locked"), locked ? 1 : 0 } };
    co_return co_await echoPut(idPath("/api/table/", tableId), body, tableId);
}

QCoro::Task<qint64> ApiClient::delTable(qint64 tableId)
{
    if (useLocalDb())
        co_return DBHelper::delTable(tableId);
    co_return co_await echoDelete(idPath("/api/table/", tableId), tableId);
}

QCoro::Task<RecordList> ApiClient::getTableAreas(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getTableAreas();
    co_return co_await listAt(QStringLiteral("/api/table/areas"), QStringLiteral("areas"), read);
}

QCoro::Task<qint64> ApiClient::addTableArea(Record area)
{
    if (useLocalDb())
        co_return TableService::addArea(area);
    co_return co_await addition(QStringLiteral("/api/table/area"), area);
}

QCoro::Task<qint64> ApiClient::updateTableArea(qint64 areaId, Record area)
{
    if (useLocalDb())
        co_return TableService::updateArea(areaId, area);
    co_return co_await echoPut(idPath("/api/table/area/", areaId), area, areaId);
}

QCoro::Task<qint64> ApiClient::deleteTableArea(qint64 areaId)
{
    if (useLocalDb())
        co_return DBHelper::deleteTableArea(areaId);
    co_return co_await echoDelete(idPath("/api/table/area/", areaId), areaId);
}

QCoro::Task<qint64> ApiClient::mergeTables(qint64 mainTableId, QList<qint64> mergedTableIds)
{
    if (useLocalDb())
        co_return TableService::mergeTables(mainTableId, mergedTableIds);
    // Each id is wrapped in its own QVariant so that merged_ids becomes a plain JSON array in the
    // body.
    QVariantList ids;
    for (qint64 id : mergedTableIds)
        ids << id;
    // A variant holding nullptr becomes a JSON null, so reason and operator are present in the
    // request but carry no value.
    const Record body { { QStringLiteral("main_table_id"), mainTableId },
        { QStringLiteral("merged_ids"), ids }, { QStringLiteral("reason"), QVariant::fromValue(nullptr) },
        { QStringLiteral("operator"), QVariant::fromValue(nullptr) } };
    // Goes through addition because the answer carries an id from the station, not one the caller
    // passed in. As there, a success answer without an id gives 0.
    co_return co_await addition(QStringLiteral("/api/table/merge"), body);
}

QCoro::Task<qint64> ApiClient::unmergeTables(qint64 mergeId)
{
    if (useLocalDb())
        co_return TableService::unmergeTables(mergeId);
    // The merge is addressed by its own id, not by one of its tables.
    const Record body { { QStringLiteral("merge_id"), mergeId } };
    co_return co_await echoPost(QStringLiteral("/api/table/unmerge"), body, mergeId);
}

QCoro::Task<qint64> ApiClient::switchTable(qint64 fromTableId, qint64 toTableId)
{
    if (useLocalDb())
        co_return TableService::switchTable(fromTableId, toTableId);
    const Record body { { QStringLiteral("from_id"), fromTableId }, { QStringLiteral("to_id"), toTableId } };
    // The destination is echoed: a remote switch from table 3 to table 8 answers 8, the table to
    // continue with.
    co_return co_await echoPost(QStringLiteral("/api/table/switch"), body, toTableId);
}

QCoro::Task<Record> ApiClient::getActiveMerge(qint64 tableId, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getActiveMerge(tableId);
    // The table id sits in the middle of the path, as in "/api/table/5/merge", so the suffix is
    // added after idPath.
    const ApiClient::Envelope answer
        = co_await httpGet(idPath("/api/table/", tableId) + QStringLiteral("/merge"));
    checkRead(answer, read);
    co_return readRecordOrNull(answer);
}

// ===== Dishes, specs, dish sets =====

QCoro::Task<RecordList> ApiClient::getDishes(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getDishes();
    // With the admin token the main station answers whole rows of every dish; without it (or
    // from an older main station) the reduced menu of dishes on sale.
    co_return co_await listAt(QStringLiteral("/api/menu?full=1"), QStringLiteral("dishes"), read);
}

QCoro::Task<RecordList> ApiClient::getAvailableDishes(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getAvailableDishes();
    // The menu lists dishes on sale with is_sold_out but without is_available.
    RecordList kept;
    // The rows are awaited into a named local before the loop, so they outlive the co_await
    // expression. Both the request and the strictness of the read are left to getDishes.
    const RecordList dishes = co_await getDishes(read);
    for (const Record& dish : dishes) {
        const QString available = QStringLiteral("is_available");
        const QString soldOut = QStringLiteral("is_sold_out");
        // is_available alone decides when it is present; is_sold_out counts only without it, and a
        // dish with neither is kept. So is_available 1 with is_sold_out 1 is kept, while
        // is_sold_out 1 on its own is dropped.
        bool keep = true;
        if (dish.contains(available))
            keep = flagValue(dish.value(available)) == 1;
        else if (dish.contains(soldOut))
            keep = flagValue(dish.value(soldOut)) == 0;
        if (keep)
            kept << dish;
    }
    co_return kept;
}

QCoro::Task<RecordList> ApiClient::getMustOrderDishes(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getMustOrderDishes();
    co_return co_await listAt(QStringLiteral("/api/must-order-dishes"), QStringLiteral("dishes"), read);
}

QCoro::Task<qint64> ApiClient::addDish(Record dish)
{
    if (useLocalDb())
        co_return DBHelper::addDish(dish);
    co_return co_await addition(QStringLiteral("/api/dish"), dish);
}

// Failure has two levels on the remote path: a refusal of the whole import raises, while a single
// rejected row is reported in its own outcome. Callers must therefore look at each outcome, not
// just at the absence of an exception.
QCoro::Task<QList<DishAddOutcome>> ApiClient::addDishes(RecordList dishes)
{
    if (useLocalDb())
        co_return DBHelper::addDishes(dishes);
    QVariantList list;
    list.reserve(dishes.size());
    for (const Record& d : dishes)
        list << d;
    const Record body { { QStringLiteral("dishes"), list } };
    const Envelope answer = co_await httpPost(QStringLiteral("/api/dish/import"), body);
    requireSuccess(answer);
    const QVariantList results = answer.value(kData).toMap().value(QStringLiteral("results")).toList();
    // Outcomes are matched to dishes by position, so with 10 dishes and 9 results nobody could
    // tell which row is missing. Absent results count as an empty list and raise too, unless no
    // dishes were sent. The station may already have stored rows by then.
    if (results.size() != dishes.size())
        throw AppError(QStringLiteral("主站的导入结果与提交的行数不符"));
    QList<DishAddOutcome> out;
    out.reserve(results.size());
    for (const QVariant& r : results) {
        const QVariantMap m = r.toMap();
        DishAddOutcome o;
        // A missing or unreadable id converts to 0 and a missing error to an empty string; the
        // check below relies on both.
        o.id = m.value(QStringLiteral("id")).toLongLong();
        o.error = m.value(QStringLiteral("error")).toString();
        // Keeps the rule that an outcome has a positive id or an error text, so a row answered
        // with neither cannot pass for a success.
        if (o.id <= 0 && o.error.isEmpty())
            o.error = QStringLiteral("主站未接受该行");
        out << o;
    }
    co_return out;
}

QCoro::Task<qint64> ApiClient::updateDish(qint64 dishId, Record fields)
{
    if (useLocalDb())
        co_return DBHelper::updateDish(dishId, fields);
    co_return co_await echoPut(idPath("/api/dish/", dishId), fields, dishId);
}

QCoro::Task<qint64> ApiClient::delDish(qint64 dishId)
{
    if (useLocalDb())
        co_return DBHelper::delDish(dishId);
    co_return co_await echoDelete(idPath("/api/dish/", dishId), dishId);
}

QCoro::Task<qint64> ApiClient::setDishAvailable(qint64 dishId, qint64 available)
{
    if (useLocalDb())
        co_return DBHelper::setDishAvailable(dishId, available);
    // This route has no id in its path, so the dish is named in the body. The flag is passed on as
    // received, without being reduced to 0 or 1.
    const Record body { { QStringLiteral("id"), dishId }, { QStringLiteral("is_available"), available } };
    co_return co_await echoPut(QStringLiteral("/api/dish/available"), body, dishId);
}

QCoro::Task<RecordList> ApiClient::getDishSpecs(qint64 dishId, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getDishSpecs(dishId);
    // The same flat rows as locally; /api/dish/<id>/specs answers spec groups instead.
    co_return co_await listAt(
        QStringLiteral("/api/dish-spec?dish_id=") + q(dishId), QStringLiteral("specs"), read);
}

QCoro::Task<qint64> ApiClient::addDishSpec(Record spec)
{
    if (useLocalDb())
        co_return DBHelper::addDishSpec(spec);
    co_return co_await addition(QStringLiteral("/api/dish-spec"), spec);
}

QCoro::Task<qint64> ApiClient::updateDishSpec(qint64 specId, Record fields)
{
    if (useLocalDb())
        co_return DBHelper::updateDishSpec(specId, fields);
    // The path takes the id of the spec row itself, not that of the dish it belongs to.
    co_return co_await echoPut(idPath("/api/dish-spec/", specId), fields, specId);
}

QCoro::Task<qint64> ApiClient::deleteDishSpec(qint64 specId)
{
    if (useLocalDb())
        co_return DBHelper::deleteDishSpec(specId);
    co_return co_await echoDelete(idPath("/api/dish-spec/", specId), specId);
}

QCoro::Task<RecordList> ApiClient::getDishSets(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getDishSets();
    co_return co_await listAt(QStringLiteral("/api/dish-sets"), QStringLiteral("sets"), read);
}

QCoro::Task<qint64> ApiClient::addDishSet(Record set)
{
    if (useLocalDb())
        co_return DBHelper::addDishSet(set);
    co_return co_await addition(QStringLiteral("/api/dish-set"), set);
}

QCoro::Task<qint64> ApiClient::updateDishSet(qint64 setId, Record fields)
{
    if (useLocalDb())
        co_return DBHelper::updateDishSet(setId, fields);
    co_return co_await echoPut(idPath("/api/dish-set/", setId), fields, setId);
}

QCoro::Task<qint64> ApiClient::deleteDishSet(qint64 setId)
{
    if (useLocalDb())
        co_return DBHelper::deleteDishSet(setId);
    co_return co_await echoDelete(idPath("/api/dish-set/", setId), setId);
}

// ===== Employees =====

QCoro::Task<RecordList> ApiClient::getEmployees(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getEmployees();
    co_return co_await listAt(QStringLiteral("/api/employees"), QStringLiteral("employees"), read);
}

QCoro::Task<qint64> ApiClient::addEmployee(Record employee)
{
    // The digest is made on the local path only; the remote path forwards the record unchanged.
    // Moving the call above the branch would change what the station receives.
    if (useLocalDb())
        co_return DBHelper::addEmployee(withPasswordDigest(employee));
    co_return co_await addition(QStringLiteral("/api/employee"), employee);
}

QCoro::Task<qint64> ApiClient::updateEmployee(qint64 employeeId, Record fields)
{
    // As in addEmployee, only local storage gets the digest here. Fields without a password key
    // pass through untouched, so other edits do not affect it.
    if (useLocalDb())
        co_return DBHelper::updateEmployee(employeeId, withPasswordDigest(fields));
    co_return co_await echoPut(idPath("/api/employee/", employeeId), fields, employeeId);
}

QCoro::Task<qint64> ApiClient::deleteEmployee(qint64 employeeId)
{
    if (useLocalDb())
        co_return DBHelper::deleteEmployee(employeeId);
    co_return co_await echoDelete(idPath("/api/employee/", employeeId), employeeId);
}

// A refusal is a normal result here, not an exception: callers must read code and message from the
// returned envelope.
QCoro::Task<ApiClient::Envelope> ApiClient::changePassword(
    qint64 employeeId, QString oldPassword, QString newPassword)
{
    if (useLocalDb()) {
        // The local result is dressed in the same envelope as a station answer, with code 0 for
        // success and 1 for a wrong old password, so callers need not know which path ran.
        if (DBHelper::changePassword(employeeId, oldPassword, newPassword))
            co_return Envelope { { QStringLiteral("code"), 0 },
                { QStringLiteral("message"), QStringLiteral("success") } };
        co_return Envelope { { QStringLiteral("code"), 1 },
            { QStringLiteral("message"), QStringLiteral("旧密码错误") } };
    }
    const Record body { { QStringLiteral("employee_id"), employeeId },
        { QStringLiteral("old_password"), oldPassword }, { QStringLiteral("new_password"), newPassword } };
    // Returned without requireSuccess on purpose of that contract: the station's refusal reaches
    // the caller with its own message.
    co_return co_await httpPost(QStringLiteral("/api/auth/change-password"), body);
}

// ===== Members, inventory, waiter calls, attendance =====

QCoro::Task<RecordList> ApiClient::getMembers(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getMembers();
    // The member route answers pages {list, total}: ask for large pages and follow them
    // up to the total, so the payment dialog's search and the export see every member.
    constexpr int kPageSize = 500;
    // An upper bound for the loop in case the total is never reached: 1000 pages of 500 rows allow
    // for 500,000 members.
    constexpr int kMaxPages = 1000;
    RecordList members;
    for (int page = 1; page <= kMaxPages; ++page) {
        const QString path
            = QStringLiteral("/api/members?page=") + q(page) + QStringLiteral("&pageSize=") + q(kPageSize);
        const Envelope answer = co_await httpGet(path);
        checkRead(answer, read);
        // Reached when checkRead tolerated the failure. Pages already collected are discarded, so
        // the caller gets an empty list and never a partial one that looks complete.
        if (!isSuccess(answer))
            co_return RecordList {};
        const QVariant data = answer.value(kData);
        // A plain list is taken as the complete answer at once; asking such a station for page 2
        // could bring the same rows again.
        if (data.typeId() == QMetaType::QVariantList) // a station that sends the whole list
            co_return toRecordList(data, kData);
        const Record body = readRecord(answer);
        // The rows may stand under list or members; list wins when both are present.
        const RecordList list = extractList(body,
            body.contains(QStringLiteral("list")) ? QStringLiteral("list") : QStringLiteral("members"), read);
        members << list;
        // Without a total, the number of rows collected so far takes its place, which makes the
        // test below true and ends the loop after this page.
        const qint64 total = body.contains(QStringLiteral("total"))
            ? toInteger(body.value(QStringLiteral("total")), QStringLiteral("total"))
            : members.size();
        // With a total of 1200 the pages bring 500, 500 and 200 rows, and the loop stops after the
        // third. An empty page stops it as well, since a total larger than the rows really sent
        // would otherwise keep it asking up to the page limit.
        if (list.isEmpty() || members.size() >= total)
            break;
    }
    co_return members;
}

QCoro::Task<PagedResult> ApiClient::getMembersPaginated(int page, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getMembersPaginated(page);
    // The remote page size of 20 must agree between the query and readPage; the local helper is
    // called without a size and uses its own.
    const Envelope answer
        = co_await httpGet(QStringLiteral("/api/members?page=") + q(page) + QStringLiteral("&pageSize=20"));
    checkRead(answer, read);
    co_return readPage(answer, page, 20);
}

QCoro::Task<qint64> ApiClient::addMember(Record member)
{
    if (useLocalDb())
        co_return MemberService::addMember(member);
    // Additions post to the plural route, while changes to one member use the singular
    // "/api/member/" followed by the id.
    co_return co_await addition(QStringLiteral("/api/members"), member);
}

QCoro::Task<qint64> ApiClient::updateMember(qint64 memberId, Record fields)
{
    if (useLocalDb())
        co_return MemberService::updateMember(memberId, fields);
    co_return co_await echoPut(idPath("/api/member/", memberId), fields, memberId);
}

QCoro::Task<qint64> ApiClient::deleteMember(qint64 memberId)
{
    if (useLocalDb())
        co_return MemberService::deleteMember(memberId);
    co_return co_await echoDelete(idPath("/api/member/", memberId), memberId);
}

QCoro::Task<qint64> ApiClient::recharge(qint64 memberId, double amount)
{
    if (useLocalDb())
        co_return MemberService::recharge(memberId, amount);
    const Record body { { QStringLiteral("amount"), amount } };
    const Envelope answer
        = co_await httpPost(idPath("/api/member/", memberId) + QStringLiteral("/recharge"), body);
    // A refused recharge raises before the id is returned. The remote result is the member id, not
    // the new balance, so a screen that shows the balance has to read it separately.
    requireSuccess(answer);
    co_return memberId;
}

QCoro::Task<RecordList> ApiClient::getInventory(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getInventory();
    // Written out instead of using listAt because read is also handed to extractList, which listAt
    // calls without it.
    const Envelope answer = co_await httpGet(QStringLiteral("/api/inventory"));
    checkRead(answer, read);
    co_return extractList(answer.value(kData), QStringLiteral("items"), read);
}

QCoro::Task<qint64> ApiClient::addInventory(Record item)
{
    if (useLocalDb())
        co_return DBHelper::addInventory(item);
    co_return co_await addition(QStringLiteral("/api/inventory"), item);
}

QCoro::Task<qint64> ApiClient::updateInventory(qint64 itemId, Record fields)
{
    if (useLocalDb())
        co_return DBHelper::updateInventory(itemId, fields);
    co_return co_await echoPut(idPath("/api/inventory/", itemId), fields, itemId);
}

QCoro::Task<qint64> ApiClient::deleteInventory(qint64 itemId)
{
    if (useLocalDb())
        co_return DBHelper::deleteInventory(itemId);
    co_return co_await echoDelete(idPath("/api/inventory/", itemId), itemId);
}

QCoro::Task<PagedResult> ApiClient::getCallRecordsPaginated(int page, Read read)
{
    if (useLocalDb())
        co_return DBHelper::getCallRecordsPaginated(page, 20);
    // As with the other paged reads, the size 20 appears in the local call, the query and readPage
    // and has to change in all of them.
    const Envelope answer = co_await httpGet(
        QStringLiteral("/api/call-records?page=") + q(page) + QStringLiteral("&pageSize=20"));
    checkRead(answer, read);
    co_return readPage(answer, page, 20);
}

QCoro::Task<qint64> ApiClient::updateCallRecord(qint64 callId)
{
    if (useLocalDb())
        co_return DBHelper::updateCallRecord(callId, QStringLiteral("handled"));
    // The status is fixed on both paths: this method can only mark a call as handled, not reopen
    // it.
    const Record body { { QStringLiteral("status"), QStringLiteral("handled") } };
    co_return co_await echoPut(idPath("/api/call-record/", callId), body, callId);
}

QCoro::Task<RecordList> ApiClient::getAttendance(Read read)
{
    if (useLocalDb())
        co_return DBHelper::getAttendance(std::nullopt, 100);
    // The limit of 100 matches the number given to the local helper; keep the two equal so both
    // sources return the same span of entries.
    const Envelope answer = co_await httpGet(QStringLiteral("/api/attendance?limit=100"));
    checkRead(answer, read);
    co_return extractList(answer.value(kData), QStringLiteral("attendance"), read);
}

QCoro::Task<void> ApiClient::addAttendance(qint64 employeeId, QString employeeName, QString action)
{
    if (useLocalDb()) {
        DBHelper::addAttendance(employeeId, employeeName, action);
        co_return;
    }
    // The name is sent together with the id, so the caller has to supply both; neither is looked
    // up here.
    const Record body { { QStringLiteral("employee_id"), employeeId },
        { QStringLiteral("employee_name"), employeeName }, { QStringLiteral("action"), action } };
    const ApiClient::Envelope answer = co_await httpPost(QStringLiteral("/api/attendance"), body);
    // With no return value, an exception is the only way the caller learns that the entry was not
    // recorded.
    requireSuccess(answer);
}
