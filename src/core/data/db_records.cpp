// Single-table record access: menu, specs, sets, tables and areas, members, staff, stock,
// waiter calls, attendance and the operation log.
#include "core/data/db_helper.h"
#include "core/data/db_log_reads.h"
#include "core/data/db_record_checks.h"

#include "core/menu/dish_images.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
const QString kId = QStringLiteral("id = ?");

// Readers answer empty on any failure and write no message.
RecordList listOf(const QString& sql, const QVariantList& args = {})
{
    try {
        return DBHelper::query(sql, args);
    } catch (const std::exception&) {
        return {};
    }
}

Record rowOf(const QString& sql, const QVariantList& args)
{
    try {
        return DBHelper::queryOne(sql, args);
    } catch (const std::exception&) {
        return {};
    }
}

qint64 updateById(const QString& table, qint64 id, const Record& map)
{
    return DBHelper::update(table, map, kId, { id });
}

qint64 removeById(const QString& table, qint64 id)
{
    return DBHelper::remove(table, kId, { id });
}

// Files written before the duplicate checks may hold rows that share a value: a row that
// keeps its own value (an edit dialog sends every field) changes nothing and passes.
bool keepsOwnValue(const QString& table, const QString& column, qint64 ownId, const QString& value)
{
    if (ownId == 0)
        return false;
    return DBHelper::scalar(
               QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = ? AND %2 = ?").arg(table, column),
               { ownId, value })
               .toLongLong()
        > 0;
}

void fillCreatedAt(Record& map)
{
    const QString key = QStringLiteral("created_at");
    if (map.value(key).isNull())
        map.insert(key, Clock::nowIso());
}

// Strict: a failed query raises instead of answering an empty page.
PagedResult pageOf(const QString& table, const QString& orderBy, int page, int pageSize, bool strict = false)
{
    PagedResult r;
    r.page = page;
    r.pageSize = pageSize;
    try {
        r.total = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
        // Page 0 or below reads the first page; the page asked for is still echoed.
        const qint64 offset = std::max<qint64>(0, (qint64(page) - 1) * pageSize);
        r.list = DBHelper::query(
            QStringLiteral("SELECT * FROM %1 ORDER BY %2 LIMIT ? OFFSET ?").arg(table, orderBy),
            { pageSize, offset });
    } catch (const std::exception&) {
        if (strict)
            throw;
        r.list.clear();
        r.total = 0;
    }
    return r;
}
} // namespace

// ----- employees -----

RecordList DBHelper::getEmployees()
{
    return listOf(QStringLiteral("SELECT * FROM employees ORDER BY id DESC"));
}

Record DBHelper::getEmployeeByName(const QString& name)
{
    return rowOf(QStringLiteral("SELECT * FROM employees WHERE name = ? ORDER BY id DESC LIMIT 1"), { name });
}

namespace
{
// The login takes the newest employee of a name: a second one of that name would lock the
// older account out for good.
void refuseTakenName(const Record& map, qint64 ownId)
{
    const QString key = QStringLiteral("name");
    if (!map.contains(key))
        return;
    const QString name = map.value(key).toString();
    if (keepsOwnValue(QStringLiteral("employees"), key, ownId, name))
        return;
    const qint64 taken = DBHelper::scalar(
        QStringLiteral("SELECT COUNT(*) FROM employees WHERE name = ? AND id <> ?"), { name, ownId })
                             .toLongLong();
    if (taken > 0)
        throw RefusedError(QStringLiteral("该姓名已存在"));
}

const QString kActiveAdmin = QStringLiteral("role = 'admin' AND (status IS NULL OR status = 'active')");

// Only an active admin manages staff: the last one may not be deleted, disabled or given
// another role, or nobody could manage the staff again.
void keepOneAdmin(qint64 id, const Record* change)
{
    const bool isActiveAdmin
        = DBHelper::scalar(
              QStringLiteral("SELECT COUNT(*) FROM employees WHERE id = ? AND ") + kActiveAdmin, { id })
              .toLongLong()
        > 0;
    if (!isActiveAdmin)
        return;
    if (change) {
        const QString role = QStringLiteral("role"), status = QStringLiteral("status");
        const bool staysAdmin
            = !change->contains(role) || change->value(role).toString() == QLatin1String("admin");
        const bool staysActive = !change->contains(status) || change->value(status).isNull()
            || change->value(status).toString() == QLatin1String("active");
        if (staysAdmin && staysActive)
            return;
    }
    const qint64 others = DBHelper::scalar(
        QStringLiteral("SELECT COUNT(*) FROM employees WHERE id <> ? AND ") + kActiveAdmin, { id })
                              .toLongLong();
    if (others == 0)
        throw RefusedError(QStringLiteral("至少保留一名管理员"));
}
} // namespace

qint64 DBHelper::addEmployee(Record& map)
{
    refuseTakenName(map, 0);
    fillCreatedAt(map);
    return insert(QStringLiteral("employees"), map);
}

qint64 DBHelper::addEmployee(const Record& map)
{
    Record copy = map;
    return addEmployee(copy);
}

qint64 DBHelper::updateEmployee(qint64 id, const Record& map)
{
    refuseTakenName(map, id);
    keepOneAdmin(id, &map);
    return updateById(QStringLiteral("employees"), id, map);
}

qint64 DBHelper::deleteEmployee(qint64 id)
{
    keepOneAdmin(id, nullptr);
    return removeById(QStringLiteral("employees"), id);
}

// ----- tables and areas -----

RecordList DBHelper::getTables()
{
    return listOf(QStringLiteral("SELECT * FROM tables_info"));
}

std::pair<qint64, qint64> DBHelper::countTables()
{
    const Record r = queryOne(QStringLiteral(
        "SELECT COUNT(*) AS n, TOTAL(status IS NULL OR status = '空闲') AS free FROM tables_info"));
    return { r.value(QStringLiteral("n")).toLongLong(), qint64(r.value(QStringLiteral("free")).toDouble()) };
}
qint64 DBHelper::addTable(const Record& map)
{
    return insert(QStringLiteral("tables_info"), map);
}

qint64 DBHelper::updateTable(qint64 id, const QString& status)
{
    return exec(QStringLiteral("UPDATE tables_info SET status = ? WHERE id = ?"), { status, id });
}

qint64 DBHelper::updateTableFull(qint64 id, const Record& map)
{
    return updateById(QStringLiteral("tables_info"), id, map);
}

qint64 DBHelper::lockTable(qint64 id, bool locked)
{
    return exec(QStringLiteral("UPDATE tables_info SET is_locked = ? WHERE id = ?"), { locked ? 1 : 0, id });
}

qint64 DBHelper::delTable(qint64 id)
{
    return removeById(QStringLiteral("tables_info"), id);
}

RecordList DBHelper::getTableAreas()
{
    return listOf(QStringLiteral("SELECT * FROM table_areas ORDER BY sort_order ASC"));
}
qint64 DBHelper::addTableArea(const Record& map)
{
    return insert(QStringLiteral("table_areas"), map);
}
qint64 DBHelper::updateTableArea(qint64 id, const Record& map)
{
    return updateById(QStringLiteral("table_areas"), id, map);
}
qint64 DBHelper::deleteTableArea(qint64 id)
{
    return removeById(QStringLiteral("table_areas"), id);
}

// ----- menu -----

RecordList DBHelper::getDishes()
{
    return listOf(QStringLiteral("SELECT * FROM dishes"));
}
RecordList DBHelper::getAvailableDishes()
{
    return listOf(QStringLiteral("SELECT * FROM dishes WHERE is_available = 1"));
}
Record DBHelper::getDishById(qint64 id)
{
    return rowOf(QStringLiteral("SELECT * FROM dishes WHERE id = ?"), { id });
}
qint64 DBHelper::addDish(const Record& map)
{
    return insert(QStringLiteral("dishes"), map);
}
namespace
{
QString storedPicture(qint64 dishId)
{
    return DBHelper::scalar(QStringLiteral("SELECT image_path FROM dishes WHERE id = ?"), { dishId })
        .toString();
}

// A picture of the dish picture folder that no dish names any more is deleted. A path
// elsewhere is the user's own file and stays; inside a transaction that may still be taken
// back the file stays too.
void dropUnusedPicture(const QString& stored)
{
    if (stored.isEmpty() || DishImages::baseName(stored) != stored || stored.contains(QLatin1Char(':'))
        || dbInTransaction())
        return;
    try {
        if (DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dishes WHERE image_path = ?"), { stored })
                .toLongLong()
            == 0)
            QFile::remove(QDir(DishImages::folder()).filePath(stored));
    } catch (const std::exception&) {
        // The write itself is done; an unread count keeps the file.
    }
}
} // namespace

qint64 DBHelper::updateDish(qint64 id, const Record& map)
{
    const bool picture = map.contains(QStringLiteral("image_path"));
    const QString before = picture ? storedPicture(id) : QString();
    const qint64 changed = updateById(QStringLiteral("dishes"), id, map);
    if (picture && changed > 0)
        dropUnusedPicture(before);
    return changed;
}
qint64 DBHelper::delDish(qint64 id)
{
    const QString before = storedPicture(id);
    const qint64 removed = removeById(QStringLiteral("dishes"), id);
    if (removed > 0)
        dropUnusedPicture(before);
    return removed;
}

qint64 DBHelper::setDishAvailable(qint64 id, qint64 value)
{
    return exec(QStringLiteral("UPDATE dishes SET is_available = ? WHERE id = ?"), { value, id });
}

RecordList DBHelper::getMustOrderDishes()
{
    return listOf(QStringLiteral("SELECT * FROM dishes WHERE is_must_order = 1 AND is_available = 1"));
}

RecordList DBHelper::getDishSpecs(qint64 dishId)
{
    return listOf(QStringLiteral("SELECT * FROM dish_specs WHERE dish_id = ?"), { dishId });
}

Record DBHelper::getDishSpecById(qint64 id)
{
    return rowOf(QStringLiteral("SELECT * FROM dish_specs WHERE id = ?"), { id });
}

qint64 DBHelper::addDishSpec(const Record& map)
{
    return insert(QStringLiteral("dish_specs"), map);
}
qint64 DBHelper::updateDishSpec(qint64 id, const Record& map)
{
    return updateById(QStringLiteral("dish_specs"), id, map);
}
qint64 DBHelper::deleteDishSpec(qint64 id)
{
    return removeById(QStringLiteral("dish_specs"), id);
}

RecordList DBHelper::getDishSpecGroups(qint64 dishId)
{
    return listOf(QStringLiteral("SELECT * FROM dish_spec_groups WHERE dish_id = ? ORDER BY sort_order ASC"),
        { dishId });
}

qint64 DBHelper::addDishSpecGroup(const Record& map)
{
    const QString table = QStringLiteral("dish_spec_groups");
    // A bad key fails even when the group already exists: the map is judged before any lookup.
    requireColumns(table, map);
    const Record existing = queryOne(
        QStringLiteral("SELECT id FROM dish_spec_groups WHERE dish_id = ? AND group_name = ? LIMIT 1"),
        { map.value(QStringLiteral("dish_id")), map.value(QStringLiteral("group_name")) });
    if (!existing.isEmpty())
        return existing.value(QStringLiteral("id")).toLongLong();
    return insert(table, map);
}

qint64 DBHelper::deleteDishSpecGroup(qint64 id)
{
    return removeById(QStringLiteral("dish_spec_groups"), id);
}

RecordList DBHelper::getDishSpecItems(qint64 groupId)
{
    return listOf(QStringLiteral("SELECT * FROM dish_spec_items WHERE group_id = ? ORDER BY sort_order ASC"),
        { groupId });
}

qint64 DBHelper::addDishSpecItem(const Record& map)
{
    return insert(QStringLiteral("dish_spec_items"), map);
}
qint64 DBHelper::deleteDishSpecItem(qint64 id)
{
    return removeById(QStringLiteral("dish_spec_items"), id);
}

RecordList DBHelper::getDishSets()
{
    return listOf(QStringLiteral("SELECT * FROM dish_sets WHERE is_active = 1"));
}
qint64 DBHelper::addDishSet(const Record& map)
{
    return insert(QStringLiteral("dish_sets"), map);
}
qint64 DBHelper::updateDishSet(qint64 id, const Record& map)
{
    return updateById(QStringLiteral("dish_sets"), id, map);
}
qint64 DBHelper::deleteDishSet(qint64 id)
{
    return removeById(QStringLiteral("dish_sets"), id);
}

// ----- members -----

RecordList DBHelper::getMembers()
{
    return listOf(QStringLiteral("SELECT * FROM members ORDER BY id DESC"));
}

PagedResult DBHelper::getMembersPaginated(int page)
{
    return pageOf(QStringLiteral("members"), QStringLiteral("id DESC"), page, 20);
}

PagedResult DBHelper::getMembersPaginated(qint64 page, qint64 pageSize)
{
    PagedResult r;
    r.page = static_cast<int>(std::clamp<qint64>(page, 0, std::numeric_limits<int>::max()));
    r.pageSize = static_cast<int>(std::clamp<qint64>(pageSize, 0, std::numeric_limits<int>::max()));
    try {
        r.total = scalar(QStringLiteral("SELECT COUNT(*) FROM members")).toLongLong();
        qint64 offset = 0;
        if (page < 1 || pageSize < 1 || __builtin_mul_overflow(page - 1, pageSize, &offset))
            return r; // no such window: an empty list
        r.list = query(
            QStringLiteral("SELECT * FROM members ORDER BY id DESC LIMIT ? OFFSET ?"), { pageSize, offset });
    } catch (const std::exception&) {
        r.list.clear();
        r.total = 0;
    }
    return r;
}
namespace
{
// Checkout finds a member by phone and takes the newest one: two members with one phone
// would let one guest pay from the other's balance. Rows already sharing a phone stay, and
// stay editable.
void refuseTakenPhone(const Record& map, qint64 ownId)
{
    const QString key = QStringLiteral("phone");
    if (!map.contains(key))
        return;
    const QString phone = map.value(key).toString();
    if (phone.isEmpty() || keepsOwnValue(QStringLiteral("members"), key, ownId, phone))
        return;
    const qint64 taken = DBHelper::scalar(
        QStringLiteral("SELECT COUNT(*) FROM members WHERE phone = ? AND id <> ?"), { phone, ownId })
                             .toLongLong();
    if (taken > 0)
        throw RefusedError(QStringLiteral("该手机号已存在"));
}
} // namespace

qint64 DBHelper::addMember(Record& map)
{
    refuseTakenPhone(map, 0);
    fillCreatedAt(map);
    return insert(QStringLiteral("members"), map);
}

qint64 DBHelper::addMember(const Record& map)
{
    Record copy = map;
    return addMember(copy);
}

qint64 DBHelper::updateMember(qint64 id, const Record& map)
{
    refuseTakenPhone(map, id);
    return updateById(QStringLiteral("members"), id, map);
}
qint64 DBHelper::deleteMember(qint64 id)
{
    return removeById(QStringLiteral("members"), id);
}

qint64 DBHelper::recharge(qint64 memberId, double amount)
{
    if (!std::isfinite(amount))
        throw AppError(QStringLiteral("充值金额无效"));
    // One statement, so a payment or another recharge in between is never lost; a null
    // balance counts as 0. No such member: nothing changes and the answer is 0.
    return exec(QStringLiteral("UPDATE members SET balance = COALESCE(balance, 0) + ? WHERE id = ?"),
        { amount, memberId });
}

// ----- stock -----

RecordList DBHelper::getInventory()
{
    return listOf(QStringLiteral("SELECT * FROM inventory"));
}
qint64 DBHelper::addInventory(const Record& map)
{
    return insert(QStringLiteral("inventory"), map);
}
qint64 DBHelper::updateInventory(qint64 id, const Record& map)
{
    return updateById(QStringLiteral("inventory"), id, map);
}
// A real delete: stock movements keep their item id as plain history (no foreign key).
qint64 DBHelper::deleteInventory(qint64 id)
{
    return removeById(QStringLiteral("inventory"), id);
}

// ----- waiter calls -----

RecordList DBHelper::getCallRecords()
{
    return listOf(QStringLiteral("SELECT * FROM call_records ORDER BY created_at DESC"));
}

PagedResult DBHelper::getCallRecordsPaginated(int page, int pageSize)
{
    // A failed read must not look like "no calls waiting".
    return pageOf(QStringLiteral("call_records"), QStringLiteral("created_at DESC"), page, pageSize, true);
}

qint64 DBHelper::createCallRecord(const Record& map)
{
    return insert(QStringLiteral("call_records"), map);
}

qint64 DBHelper::updateCallRecord(qint64 id, const QString& status)
{
    return exec(QStringLiteral("UPDATE call_records SET status = ? WHERE id = ?"), { status, id });
}

// ----- attendance and operation log -----

RecordList DBHelper::getAttendance(std::optional<qint64> employeeId, int limit)
{
    if (employeeId)
        return query(
            QStringLiteral("SELECT * FROM attendance WHERE employee_id = ? ORDER BY id DESC LIMIT ?"),
            { *employeeId, limit });
    return query(QStringLiteral("SELECT * FROM attendance ORDER BY id DESC LIMIT ?"), { limit });
}

qint64 DBHelper::addAttendance(qint64 employeeId, const QString& employeeName, const QString& action)
{
    return insert(QStringLiteral("attendance"),
        { { QStringLiteral("employee_id"), employeeId }, { QStringLiteral("employee_name"), employeeName },
            { QStringLiteral("action"), action }, { QStringLiteral("created_at"), Clock::nowIso() } });
}

namespace
{

// One action word's newest entries, as ids (newest first), and the highest log id looked at.
struct LogMemo {
    QList<qint64> ids;
    qint64 seenUpTo = 0;
};

// The action filter has no index, so a rare word would read the whole table each time.
// Entries are only added, by this process, with rising ids: after a word's first plain read
// only the entries above the highest id seen need looking at, by primary key.
QHash<QString, LogMemo>& logMemos()
{
    static QHash<QString, LogMemo> memos;
    return memos;
}

constexpr int kLogMemoSize = 200;

qint64 highestLogId()
{
    return DBHelper::scalar(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM operation_logs")).toLongLong();
}

} // namespace

void DbLogReads::forget()
{
    logMemos().clear();
}

RecordList DBHelper::getLogs(const QString& action, int limit)
{
    if (action.isEmpty())
        return query(QStringLiteral("SELECT * FROM operation_logs ORDER BY id DESC LIMIT ?"), { limit });
    const QString plain
        = QStringLiteral("SELECT * FROM operation_logs WHERE action = ? ORDER BY id DESC LIMIT ?");
    // Inside a transaction an id seen now may be rolled back and given again: read plainly.
    if (limit > kLogMemoSize || limit <= 0 || dbInTransaction())
        return query(plain, { action, limit });
    auto& memos = logMemos();
    auto it = memos.find(action);
    if (it == memos.end()) {
        const qint64 seen = highestLogId();
        const RecordList rows = query(plain, { action, kLogMemoSize });
        LogMemo memo;
        memo.seenUpTo = seen;
        for (const Record& r : rows)
            memo.ids << r.value(QStringLiteral("id")).toLongLong();
        memos.insert(action, memo);
        return rows.mid(0, limit);
    }
    const qint64 seen = highestLogId();
    if (seen > it->seenUpTo) {
        const RecordList fresh
            = query(QStringLiteral("SELECT id FROM operation_logs WHERE id > ? AND id <= ? "
                                   "AND action = ? ORDER BY id DESC LIMIT ?"),
                { it->seenUpTo, seen, action, kLogMemoSize });
        QList<qint64> ids;
        for (const Record& r : fresh)
            ids << r.value(QStringLiteral("id")).toLongLong();
        ids << it->ids;
        it->ids = ids.mid(0, kLogMemoSize);
        it->seenUpTo = seen;
    }
    if (it->ids.isEmpty())
        return {};
    const QList<qint64> wanted = it->ids.mid(0, limit);
    QStringList marks;
    QVariantList args;
    for (qint64 id : wanted) {
        marks << QStringLiteral("?");
        args << id;
    }
    return query(QStringLiteral("SELECT * FROM operation_logs WHERE id IN (%1) ORDER BY id DESC")
                     .arg(marks.join(u',')),
        args);
}

qint64 DBHelper::addLog(std::optional<qint64> employeeId, const QString& employeeName, const QString& action,
    const QString& detail)
{
    // A broken log never stops the operation that logs.
    try {
        return insert(QStringLiteral("operation_logs"),
            { { QStringLiteral("employee_id"), employeeId.value_or(0) },
                { QStringLiteral("employee_name"),
                    employeeName.isNull() ? QStringLiteral("") : employeeName },
                { QStringLiteral("action"), action }, { QStringLiteral("detail"), detail },
                { QStringLiteral("created_at"), Clock::nowIso() } });
    } catch (...) {
        return 0;
    }
}
