// Cashier shifts with their takings, and the cash book.
#include "core/data/db_helper.h"
#include "core/data/db_report_range.h"
#include "core/data/db_write_stamp.h"

#include "core/platform/clock.h"
#include "core/utils/app_error.h"

#include <cmath>

namespace
{
const QString kActive = QStringLiteral("active");

// The figures of one shift: paid orders created from its start up to now, both ends included.
// Runs on whatever transaction is open, so a closing writes the figures it read.
ShiftStats calcShiftStats(qint64 shiftId)
{
    const Record shift = DBHelper::queryOne(
        QStringLiteral("SELECT start_time FROM shift_records WHERE id = ?"), { shiftId });
    if (shift.isEmpty())
        throw RefusedError(QStringLiteral("班次不存在: %1").arg(shiftId), 404);
    const QVariant start = shift.value(QStringLiteral("start_time"));
    if (start.isNull() || start.toString().isEmpty())
        throw AppError(QStringLiteral("班次没有开始时间: %1").arg(shiftId));
    const QString end = Clock::nowIso();

    // One pass with conditional sums; "+payment_status" keeps the planner on the time index.
    const Record r = DBHelper::queryOne(
        QStringLiteral(
            "SELECT COUNT(*) AS n, TOTAL(final_amount) AS total,"
            " TOTAL(CASE WHEN payment_method = '现金' THEN final_amount END) AS cash,"
            " TOTAL(CASE WHEN payment_method = '微信' THEN final_amount END) AS wechat,"
            " TOTAL(CASE WHEN payment_method = '支付宝' THEN final_amount END) AS alipay,"
            " TOTAL(CASE WHEN payment_method = '会员' THEN final_amount END) AS member,"
            " TOTAL(CASE WHEN payment_method IN ('会员', '会员余额') THEN final_amount END) AS balance"
            " FROM orders WHERE created_at >= ? AND created_at <= ? AND +payment_status = '已支付'"),
        { start.toString(), end });
    ShiftStats s;
    s.total_orders = r.value(QStringLiteral("n")).toLongLong();
    s.total_amount = r.value(QStringLiteral("total")).toDouble();
    s.cash_amount = r.value(QStringLiteral("cash")).toDouble();
    s.wechat_amount = r.value(QStringLiteral("wechat")).toDouble();
    s.alipay_amount = r.value(QStringLiteral("alipay")).toDouble();
    s.member_amount = r.value(QStringLiteral("member")).toDouble();
    s.member_balance_amount = r.value(QStringLiteral("balance")).toDouble();
    s.cash_topup_amount
        = DBHelper::scalar(QStringLiteral("SELECT TOTAL(amount) FROM cash_records"
                                          " WHERE created_at >= ? AND created_at <= ? AND type = '收入'"
                                          " AND category = '会员充值' AND payment_method = '现金'"),
            { start.toString(), end })
              .toDouble();
    return s;
}

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Amounts come from screens and HTTP bodies; NaN or infinity would poison every sum.
void requireFinite(const Record& values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (isNumber(it.value()) && !std::isfinite(it.value().toDouble()))
            throw AppError(QStringLiteral("金额无效: ") + it.key());
    }
}

void requireFinite(const std::optional<double>& v, const char* what)
{
    if (v && !std::isfinite(*v))
        throw AppError(QStringLiteral("金额无效: ") + QLatin1String(what));
}
} // namespace

qint64 DBHelper::startShift(qint64 employeeId, const QString& employeeName)
{
    Transaction tx;
    const RecordList active
        = query(QStringLiteral("SELECT id FROM shift_records WHERE status = ? ORDER BY id"), { kActive });
    for (const Record& row : active) {
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        Record values = calcShiftStats(id).toMap();
        values.insert(QStringLiteral("status"), QStringLiteral("completed"));
        values.insert(QStringLiteral("end_time"), Clock::nowIso());
        update(QStringLiteral("shift_records"), values, QStringLiteral("id = ?"), { id });
    }
    // created_at in local time too, so the list order and the day of a shift agree with its start.
    const QString now = Clock::nowIso();
    const qint64 id = insert(QStringLiteral("shift_records"),
        { { QStringLiteral("employee_id"), employeeId }, { QStringLiteral("employee_name"), employeeName },
            { QStringLiteral("start_time"), now }, { QStringLiteral("status"), kActive },
            { QStringLiteral("created_at"), now } });
    tx.commit();
    return id;
}

qint64 DBHelper::endShift(qint64 shiftId, std::optional<double> actualCash, std::optional<double> difference)
{
    requireFinite(actualCash, "actual_cash");
    requireFinite(difference, "difference");
    Transaction tx;
    const Record shift
        = queryOne(QStringLiteral("SELECT status FROM shift_records WHERE id = ?"), { shiftId });
    if (shift.isEmpty())
        throw RefusedError(QStringLiteral("班次不存在: %1").arg(shiftId), 404);
    // A stale screen must not rewrite a hand-over that is already done.
    if (shift.value(QStringLiteral("status")).toString() != kActive)
        throw AppError(QStringLiteral("该班次已结束"));
    Record values = calcShiftStats(shiftId).toMap();
    values.insert(QStringLiteral("status"), QStringLiteral("closed"));
    values.insert(QStringLiteral("end_time"), Clock::nowIso());
    if (actualCash)
        values.insert(QStringLiteral("actual_cash"), *actualCash);
    if (difference)
        values.insert(QStringLiteral("difference"), *difference);
    const qint64 changed
        = update(QStringLiteral("shift_records"), values, QStringLiteral("id = ?"), { shiftId });
    tx.commit();
    return changed;
}

Record DBHelper::getActiveShift()
{
    // Every phone order asks, and the status has no index: the answer is kept while no shift
    // is written here (the write stamp, which also moves at each rollback and reopen) and no
    // other program committed (data_version).
    static struct {
        bool known = false;
        quint64 stamp = 0;
        qint64 dataVersion = 0;
        Record shift;
    } kept;
    static const QStringList tables { QStringLiteral("shift_records") };
    try {
        const quint64 stamp = DbWrites::stamp(tables);
        const qint64 dataVersion = scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
        if (kept.known && kept.stamp == stamp && kept.dataVersion == dataVersion)
            return kept.shift;
        kept.known = false;
        kept.shift = queryOne(
            QStringLiteral("SELECT * FROM shift_records WHERE status = ? ORDER BY id LIMIT 1"), { kActive });
        kept.stamp = stamp;
        kept.dataVersion = dataVersion;
        kept.known = true;
        return kept.shift;
    } catch (const std::exception&) {
        kept.known = false;
        return {};
    }
}

ShiftStats DBHelper::getActiveShiftStats(qint64 shiftId)
{
    return calcShiftStats(shiftId);
}

RecordList DBHelper::getShiftRecords()
{
    try {
        return query(QStringLiteral("SELECT * FROM shift_records ORDER BY created_at DESC, id DESC"));
    } catch (const std::exception&) {
        return {};
    }
}

PagedResult DBHelper::getShiftRecordsPaginated()
{
    PagedResult page; // page 1, pageSize 20
    try {
        page.list
            = query(QStringLiteral("SELECT * FROM shift_records ORDER BY created_at DESC, id DESC LIMIT 20"));
        page.total = scalar(QStringLiteral("SELECT COUNT(*) FROM shift_records")).toLongLong();
    } catch (const std::exception&) {
        return {};
    }
    return page;
}

qint64 DBHelper::updateShiftRecord(qint64 shiftId, const Record& values)
{
    requireFinite(values);
    return update(QStringLiteral("shift_records"), values, QStringLiteral("id = ?"), { shiftId });
}

qint64 DBHelper::createCashRecord(const Record& values)
{
    requireFinite(values);
    Record row = values;
    // Without a time the column default would be UTC and the entry could miss today's summary.
    const QVariant at = row.value(QStringLiteral("created_at"));
    if (!at.isValid() || at.isNull())
        row.insert(QStringLiteral("created_at"), Clock::nowIso());
    return insert(QStringLiteral("cash_records"), row);
}

RecordList DBHelper::getCashRecords(int limit)
{
    try {
        QString sql = QStringLiteral("SELECT * FROM cash_records ORDER BY created_at DESC, id DESC");
        if (limit > 0)
            return query(sql + QStringLiteral(" LIMIT ?"), { limit });
        return query(sql);
    } catch (const std::exception&) {
        return {};
    }
}

CashSummary DBHelper::readCashSummary()
{
    // The drawer holds cash only: income and refunds paid another way (WeChat, Alipay, a
    // member's balance) stay in the book but not in these figures. An entry without a method
    // is one typed in by hand, which is cash.
    const PrefixRange day = PrefixRange::of(Clock::now().date().toString(Qt::ISODate));
    const Record r = queryOne(
        QStringLiteral("SELECT TOTAL(CASE WHEN type = '收入' AND IFNULL(payment_method, '') IN ('', '现金')"
                       " THEN amount END) AS income,"
                       " TOTAL(CASE WHEN type = '支出' THEN amount END) AS expense,"
                       " TOTAL(CASE WHEN type = '退款' AND IFNULL(payment_method, '') IN ('', '现金')"
                       " THEN amount END) AS refund,"
                       " TOTAL(CASE WHEN type = '期初' THEN amount END) AS initial"
                       " FROM cash_records WHERE created_at >= ? AND created_at < ?"),
        { day.low, day.high });
    CashSummary s;
    s.income = r.value(QStringLiteral("income")).toDouble();
    s.expense = r.value(QStringLiteral("expense")).toDouble();
    s.refund = r.value(QStringLiteral("refund")).toDouble();
    s.initial = r.value(QStringLiteral("initial")).toDouble();
    s.balance = s.initial + s.income - s.expense - s.refund;
    return s;
}

CashSummary DBHelper::getCashSummary()
{
    try {
        return readCashSummary();
    } catch (const std::exception&) {
        return {};
    }
}
