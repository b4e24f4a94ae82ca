/*
 * Takes payments at the desk or on a payment provider's notice, refunds single dishes, and changes
 * an order's status and amounts. Both payment roads end in settle: pay reaches it through
 * checkPayment, markPaidByProvider through its own look-up and amount check. Each write runs
 * inside a DBHelper::Transaction, and what must be told outside waits in
 * DbWriteGroup::afterCommit, so stations never hear of a change that was not stored. Input that
 * cannot be accepted is thrown as RefusedError before the commit, except on the provider road,
 * which answers with an outcome value instead.
 */
#include "core/orders/payment_service.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/kitchen/kitchen_status.h"
#include "core/notify/station_events.h"
#include "core/orders/order_status.h"
#include "core/platform/clock.h"
#include "core/roles/role_helper.h"
#include "core/server/api_server_values.h"
#include "core/tables/table_rules.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <cmath>

namespace
{
using ApiValues::decimalText;
using ApiValues::fenOf;

const QString kNoOrder = QStringLiteral("订单不存在");
const QString kAlreadyPaid = QStringLiteral("订单已支付，不能重复支付");
const QString kStale = QStringLiteral("订单已被其他人操作，请刷新后重试");
// settle compares this text and the two below with the message of an error from
// DBHelper::payOrder, so their wording has to stay the same as the data layer's, or a refusal
// would pass on as a plain error.
const QString kNeedMember = QStringLiteral("会员余额支付需指定member_id");
const QString kNoMember = QStringLiteral("会员不存在");
const QString kLowBalance = QStringLiteral("会员余额不足");

// For plain ASCII keys only: Latin-1 turns each byte into one character, so Chinese text has to go
// through QStringLiteral.
QString k(const char* key)
{
    return QString::fromLatin1(key);
}

// Empty when no order has this id; callers test that before using the row. Each call reads the
// database again, which settle relies on to see the figures after the payment.
Record orderRow(qint64 id)
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { id });
}

double amountOf(const Record& r, const QString& key)
{
    return r.value(key).isNull() ? 0.0 : r.value(key).toDouble();
}

// Judges the stored type and not whether a conversion would work: the text "12.5" and a boolean
// are refused, and so are NaN and infinity.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(v.toDouble());
    default:
        return false;
    }
}

// The fields a station may change on an order, checked in key order; a stored value each.
Record checkedFields(const Record& fields)
{
    if (fields.isEmpty())
        throw RefusedError(QStringLiteral("缺少要更新的字段"));
    const QString invalid = QStringLiteral("字段值无效: ");
    Record out;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const QString& key = it.key();
        const QVariant& v = it.value();
        const bool text = v.typeId() == QMetaType::QString;
        // The text flag matters because toString would also turn a number into a string; only a
        // value sent as text and equal to one of the three status words passes.
        if (key == k("order_status")) {
            const QString status = v.toString();
            if (!text
                || (status != OrderStatus::InProgress && status != OrderStatus::Completed
                    && status != OrderStatus::Cancelled))
                throw RefusedError(invalid + key);
            out.insert(key, status);
        } else if (key == k("discount_type")) {
            if (!text)
                throw RefusedError(invalid + key);
            out.insert(key, v.toString());
        } else if (key == k("discount_amount") || key == k("rounding_amount") || key == k("final_amount")) {
            // Only the rounding may take money off; the others never go below nothing.
            if (!isNumber(v) || (key != k("rounding_amount") && v.toDouble() < 0))
                throw RefusedError(invalid + key);
            // Kept as a double whatever number type arrived, so an integer 5 is written as 5.0.
            out.insert(key, v.toDouble());
        } else {
            // One unknown key refuses the whole set. Payment status, table and member therefore
            // cannot be changed on this road.
            throw RefusedError(QStringLiteral("不支持的字段: ") + key);
        }
    }
    return out;
}
// The tables merged into `tableId` by its active merges: freeing the table frees them too.
QVariantList mergedInto(qint64 tableId)
{
    QVariantList ids;
    for (const Record& merge :
        DBHelper::query(QStringLiteral("SELECT merged_table_ids FROM table_merges "
                                       "WHERE status = 'active' AND main_table_id = ?"),
            { tableId })) {
        // The column holds ids parted by commas. "4, 5,,x,4" gives 4 and 5: blanks are trimmed,
        // empty or non-numeric pieces fail the conversion, and repeats are dropped. The main table
        // itself is not added; callers put it in front.
        for (const QString& piece : merge.value(k("merged_table_ids")).toString().split(QLatin1Char(','))) {
            bool ok = false;
            const qint64 id = piece.trimmed().toLongLong(&ok);
            if (ok && !ids.contains(id))
                ids << id;
        }
    }
    return ids;
}

} // namespace

// Expects the stored word, so a word from a request goes through storedMethod first.
bool PaymentService::isMemberMethod(const QString& storedMethod)
{
    return storedMethod == QStringLiteral("会员") || storedMethod == QStringLiteral("会员余额");
}

// An empty word counts as cash. A word outside the three English ones passes unchanged, so an
// already stored word such as "会员余额" keeps its form and mapping it twice does no harm.
QString PaymentService::storedMethod(const QString& word)
{
    if (word.isEmpty())
        return QStringLiteral("现金");
    if (word == QStringLiteral("cash"))
        return QStringLiteral("现金");
    if (word == QStringLiteral("wechat"))
        return QStringLiteral("微信");
    if (word == QStringLiteral("alipay"))
        return QStringLiteral("支付宝");
    return word;
}

// ----- pay -----

Record PaymentService::checkPayment(const PaymentRequest& request)
{
    // Reads only. The order of the checks decides which refusal a caller sees: missing order
    // (404), already paid, outdated version (409), then the member's account.
    const Record order = orderRow(request.orderId);
    if (order.isEmpty())
        throw RefusedError(kNoOrder, 404);
    if (order.value(k("payment_status")).toString() == OrderStatus::Paid)
        throw RefusedError(kAlreadyPaid);
    // Checked only when the request carries a version: a station that read version 4 is refused
    // once the row holds 5.
    if (request.version && *request.version != order.value(k("version")).toLongLong())
        throw RefusedError(kStale, 409);
    if (isMemberMethod(storedMethod(request.method))) {
        // A request that named a member without a usable id passes this line and gets "会员不存在"
        // below, because its member record stays empty.
        if (!request.memberNamed && !request.memberId)
            throw RefusedError(kNeedMember);
        const Record member = request.memberId
            ? DBHelper::queryOne(
                QStringLiteral("SELECT balance FROM members WHERE id = ?"), { *request.memberId })
            : Record();
        if (member.isEmpty())
            throw RefusedError(kNoMember);
        // Whole fen: 88.0 held as 87.99999999999999 still covers 88.00.
        if (fenOf(amountOf(member, k("balance"))) < fenOf(amountOf(order, k("final_amount"))))
            throw RefusedError(kLowBalance);
    }
    return order;
}

Record PaymentService::pay(const PaymentRequest& request)
{
    // The payment, its log line and its cash-book income stand or fall together.
    DBHelper::Transaction tx;
    // Checked inside the transaction, so a refusal here leaves before anything is written. settle
    // opens its own Transaction within this one.
    const Record order = checkPayment(request);
    const Record paid = settle(order, storedMethod(request.method), request.memberId, request.employeeId,
        request.employeeName, std::nullopt);
    tx.commit();
    return paid;
}

// Expects a row the caller has already checked and a method in its stored form. It does not look
// at the row's payment status itself; the count from payOrder tells whether this call was the one
// that paid.
Record PaymentService::settle(const Record& order, const QString& method, std::optional<qint64> memberId,
    std::optional<qint64> employeeId, const QString& employeeName, const std::optional<QString>& paidAt)
{
    const qint64 orderId = order.value(k("id")).toLongLong();
    DBHelper::Transaction tx;
    const qint64 orderTable = order.value(k("table_id")).toLongLong();
    // Read before payOrder, because the payment may free the table and its merged tables, and the
    // active merges could then no longer be found for the event below.
    const QVariantList merged = orderTable > 0 ? mergedInto(orderTable) : QVariantList();
    qint64 changed = 0;
    try {
        changed = DBHelper::payOrder(orderId, method, memberId);
    } catch (const RefusedError&) {
        throw;
    } catch (const AppError& e) {
        // A member's balance can change between the check and the write. These three messages
        // become refusals the caller can show; other errors go on as they are.
        if (e.message() == kNeedMember || e.message() == kNoMember || e.message() == kLowBalance)
            throw RefusedError(e.message());
        throw;
    }
    if (changed == 0) // paid by another writer since the checks
        throw RefusedError(kAlreadyPaid);
    // Has to follow payOrder so that the given time is the one left in the row. Without a given
    // time, paid_at stays as payOrder left it.
    if (paidAt)
        DBHelper::exec(QStringLiteral("UPDATE orders SET paid_at = ? WHERE id = ?"), { *paidAt, orderId });
    // A payment without a named employee is the administrator's (the admin token's station).
    const QString who = RoleHelper::nameOrAdmin(employeeName);
    DBHelper::addLog(employeeId, who, QStringLiteral("结账"),
        QStringLiteral("订单#%1 %2 ¥%3")
            .arg(orderId)
            .arg(method, decimalText(amountOf(order, k("final_amount")))));
    // Read again so that the cash-book entry, the events and the returned record carry the row as
    // it stands after the payment, not the one handed in.
    const Record paid = orderRow(orderId);
    const double amount = amountOf(paid, k("final_amount"));
    const QString orderNo = paid.value(k("order_no")).toString();
    DBHelper::createCashRecord({ { k("type"), QStringLiteral("收入") }, { k("amount"), amount },
        { k("category"), QStringLiteral("订单收款") }, { k("related_order_id"), orderId },
        { k("payment_method"), method },
        { k("operator_id"), employeeId ? QVariant(*employeeId) : QVariant() }, { k("operator_name"), who },
        { k("remark"), QStringLiteral("订单%1收款").arg(orderNo) } });
    const qint64 tableId = paid.value(k("table_id")).toLongLong();
    // The payment frees its table when no other open order is left there.
    const bool tableFreed = tableId > 0
        && DBHelper::scalar(QStringLiteral("SELECT status FROM tables_info WHERE id = ?"), { tableId })
                .toString()
            == TableRules::kFree;
    tx.commit();

    const QVariantMap event { { k("order_id"), orderId }, { k("order_no"), orderNo },
        { k("table_id"), tableId }, { k("table_name"), paid.value(k("table_name")) },
        { k("payment_method"), method }, { k("final_amount"), amount } };
    // For table 3 with 4 and 5 merged into it, table_ids is 3, 4, 5. If the order's table is no
    // longer the one the merges were read for, only the table itself is listed.
    const QVariantMap freed { { k("table_id"), tableId }, { k("table_name"), paid.value(k("table_name")) },
        { k("status"), TableRules::kFree },
        { k("table_ids"), QVariantList { tableId } + (tableId == orderTable ? merged : QVariantList()) } };
    // Everything is captured by value, since inside a group commit this runs later, when the
    // locals here are gone.
    DbWriteGroup::afterCommit([orderId, tableId, method, event, tableFreed, freed] {
        AppLogger::business(
            QStringLiteral("订单支付"), QVariantMap { { k("order_id"), orderId }, { k("method"), method } });
        StationEvents::instance().announceOrderPaid(orderId, tableId, event);
        if (tableFreed)
            StationEvents::instance().announceTablesChanged(freed);
    });
    return paid;
}

// ----- refund -----

PaymentService::Refunded PaymentService::refundLine(const RefundRequest& request)
{
    DBHelper::Transaction tx;
    std::optional<qint64> itemId = request.itemId;
    if (!itemId && request.orderId && request.dishName) {
        const QVariant id = DBHelper::scalar(
            QStringLiteral("SELECT id FROM order_items WHERE order_id = ? AND dish_name = ? "
                           "AND COALESCE(status, '') <> ? ORDER BY id LIMIT 1"),
            { *request.orderId, *request.dishName, KitchenStatus::Refunded });
        if (!id.isNull())
            itemId = id.toLongLong();
    }
    // Also reached when the name search found no line left to refund.
    if (!itemId)
        throw RefusedError(QStringLiteral("缺少item_id或order_item_id"));

    const Record line
        = DBHelper::queryOne(QStringLiteral("SELECT * FROM order_items WHERE id = ?"), { *itemId });
    if (line.isEmpty())
        throw RefusedError(QStringLiteral("订单明细不存在: %1").arg(*itemId), 404);
    const qint64 lineOrder = line.value(k("order_id")).toLongLong();
    // Recalculating another order would rewrite its final amount without its rounding.
    if (request.orderId && *request.orderId != lineOrder)
        throw RefusedError(QStringLiteral("菜品与订单不匹配"));
    // Keeps the same line from paying money back twice.
    if (line.value(k("status")).toString() == KitchenStatus::Refunded)
        throw RefusedError(QStringLiteral("该菜品已退"));

    // Gives the log line its table name. It is read before the refund, which rewrites the order.
    const Record orderBefore = orderRow(lineOrder);
    // The data layer writes the order's new figures: what was paid less what goes back.
    const double returned = request.cancelReason
        ? DBHelper::refundOrderItemWithReason(
            *itemId, request.reason, *request.cancelReason, request.operatorName, request.operatorId)
        : DBHelper::refundOrderItem(*itemId, request.reason, request.operatorName, request.operatorId);
    DBHelper::addLog(request.operatorId, request.operatorName, QStringLiteral("退菜"),
        QStringLiteral("%1 %2 退款¥%3")
            .arg(orderBefore.value(k("table_name")).toString(), line.value(k("dish_name")).toString(),
                QString::number(returned, 'f', 2)));
    tx.commit();

    DbWriteGroup::afterCommit(
        [lineOrder, id = *itemId, dish = line.value(k("dish_name")), reason = request.reason] {
            AppLogger::business(QStringLiteral("退菜"),
                QVariantMap { { k("order_id"), lineOrder }, { k("item_id"), id }, { k("dish"), dish },
                    { k("reason"), reason } });
        });
    return Refunded { *itemId, returned };
}

// Tells what a refund would return without writing anything, refusing a missing or already
// refunded line as refundLine does.
double PaymentService::refundAmount(qint64 itemId)
{
    const Record line
        = DBHelper::queryOne(QStringLiteral("SELECT status FROM order_items WHERE id = ?"), { itemId });
    if (line.isEmpty())
        throw RefusedError(QStringLiteral("订单明细不存在"), 404);
    if (line.value(k("status")).toString() == KitchenStatus::Refunded)
        throw RefusedError(QStringLiteral("该菜品已退"));
    return DBHelper::refundAmount(itemId);
}

// ----- order fields and completion -----

qint64 PaymentService::updateFields(qint64 orderId, const Record& fields)
{
    return writeFields(orderId, fields).changed;
}

PaymentService::FieldsWritten PaymentService::writeFields(qint64 orderId, const Record& fields)
{
    // Checked before the transaction opens, so a bad field is refused even ahead of a missing
    // order.
    const Record values = checkedFields(fields);
    DBHelper::Transaction tx;
    const Record order = orderRow(orderId);
    if (order.isEmpty())
        throw RefusedError(kNoOrder, 404);
    // tableFreed has three states: unset when the order was not set to completed, false when it
    // has no table or the table stays taken, true when the table came free.
    FieldsWritten written;
    written.changed = DBHelper::updateOrderFields(orderId, values);
    // A new status or new amounts: a checkout showing the old bill is refused (and a cancelled
    // order leaves the kitchen's boards).
    DBHelper::orderChanged(orderId, DBHelper::OrderChange::BillAndCard);
    // A completed order's table is judged in the same step, so that an order placed there
    // meanwhile keeps it: free only when none of its orders is open.
    QVariantList touched;
    if (values.value(k("order_status")).toString() == OrderStatus::Completed) {
        const qint64 tableId = order.value(k("table_id")).toLongLong();
        if (tableId > 0) {
            // The merged tables are collected before freeTable for the same reason as in settle:
            // afterwards their merge may no longer be active.
            touched = QVariantList { tableId } + mergedInto(tableId);
            written.tableFreed = DBHelper::freeTable(tableId);
        } else {
            written.tableFreed = false;
        }
    }
    tx.commit();
    if (written.tableFreed.value_or(false)) {
        const QVariantMap freed { { k("table_ids"), touched } };
        DbWriteGroup::afterCommit([freed] { StationEvents::instance().announceTablesChanged(freed); });
    }
    return written;
}

// Takes the full road through writeFields, so a missing order is refused with 404 and the table is
// judged as well.
qint64 PaymentService::complete(qint64 orderId)
{
    return updateFields(orderId, { { k("order_status"), OrderStatus::Completed } });
}

// ----- payment provider -----

PaymentService::ProviderOutcome PaymentService::markPaidByProvider(
    const QString& orderNo, const QString& tradeState, std::optional<double> amount, Provider provider)
{
    // Should several orders share the number, the one with the lowest id is taken.
    const Record order = DBHelper::queryOne(
        QStringLiteral("SELECT * FROM orders WHERE order_no = ? ORDER BY id LIMIT 1"), { orderNo });
    if (order.isEmpty()) {
        AppLogger::warning(QStringLiteral("支付回调: 订单不存在 orderId=") + orderNo);
        return ProviderOutcome::UnknownOrder;
    }
    // A repeated notice ends here without writing, so the income is not booked a second time.
    if (order.value(k("payment_status")).toString() == OrderStatus::Paid) {
        AppLogger::info(QStringLiteral("支付回调: 订单已支付（幂等）orderId=") + orderNo);
        return ProviderOutcome::AlreadyPaid;
    }
    if (amount) {
        const QVariant finalAmount = order.value(k("final_amount"));
        const QVariant total = order.value(k("total_amount"));
        // The final amount counts, the total only when the final amount is null, and 0 when both
        // are. With 88.00 expected, 88.01 still passes and 88.02 is a mismatch.
        const double expected = !finalAmount.isNull() ? finalAmount.toDouble()
            : !total.isNull()                         ? total.toDouble()
                                                      : 0.0;
        // Whole fen, one fen either way allowed.
        if (std::abs(fenOf(*amount) - fenOf(expected)) > 1) {
            AppLogger::warning(QStringLiteral("支付回调: 金额不匹配 orderId=%1, expected=%2, got=%3")
                                   .arg(orderNo, decimalText(expected), decimalText(*amount)));
            return ProviderOutcome::AmountMismatch;
        }
    }
    // Paid as at the desk: the method named by the notice's kind, the cash-book income, the
    // stock, the table freed; the time the provider's notice came.
    const QString method = provider == Provider::WeChat ? QStringLiteral("微信") : QStringLiteral("支付宝");
    try {
        // No member and no employee id are involved. The given name stands as operator in the log
        // and the cash book, where an empty one would be put down to the administrator.
        settle(order, method, std::nullopt, std::nullopt, QStringLiteral("支付回调"), Clock::nowIso());
    } catch (const RefusedError&) {
        // A desk payment landing between the look-up above and settle ends here: no row changes,
        // settle refuses, and the notice is answered as already paid.
        AppLogger::info(QStringLiteral("支付回调: 订单已支付（幂等）orderId=") + orderNo);
        return ProviderOutcome::AlreadyPaid;
    }
    AppLogger::info(QStringLiteral("支付回调: 订单支付成功 orderId=%1, status=%2, amount=%3")
                        .arg(orderNo, tradeState, amount ? decimalText(*amount) : QStringLiteral("null")));
    return ProviderOutcome::Paid;
}
