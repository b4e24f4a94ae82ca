// Orders: numbers, creation with kitchen routing, reading; payment, line refunds, totals.
#include "core/data/db_helper.h"
#include "core/data/db_record_checks.h"
#include "core/data/db_rows.h"

#include "core/orders/order_status.h"
#include "core/platform/clock.h"
#include "core/platform/clock_text.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace
{
const QString kPaid = QStringLiteral("已支付");
const QString kRefunded = QStringLiteral("已退菜");
const QString kDone = QStringLiteral("已出餐");
const QString kToCook = QStringLiteral("待制作");
const QString kHotKitchen = QStringLiteral("热菜间");

RecordList listOf(const QString& sql, const QVariantList& args = {})
{
    try {
        return DBHelper::query(sql, args);
    } catch (const std::exception&) {
        return {};
    }
}

// A line's quantity as a decimal; a missing one counts as one portion.
double lineQuantity(const Record& line)
{
    const QVariant q = line.value(QStringLiteral("quantity"));
    return q.isNull() ? 1.0 : q.toDouble();
}

struct Ingredient {
    QString name;
    double perPortion;
};

// The ingredients one portion of the dish of that name uses (the first dish of the name).
// Rows without a name or with no positive amount move no stock, on sale and refund alike.
QList<Ingredient> ingredientsOf(const QString& dishName)
{
    QList<Ingredient> out;
    const QVariant dishId = DBHelper::scalar(
        QStringLiteral("SELECT id FROM dishes WHERE name = ? ORDER BY id LIMIT 1"), { dishName });
    if (dishId.isNull())
        return out;
    const RecordList rows = DBHelper::query(
        QStringLiteral(
            "SELECT ingredient_name, quantity FROM dish_ingredients WHERE dish_id = ? ORDER BY id"),
        { dishId });
    for (const Record& r : rows) {
        const QString name = r.value(QStringLiteral("ingredient_name")).toString();
        const double qty = r.value(QStringLiteral("quantity")).toDouble();
        if (!name.isEmpty() && qty > 0)
            out << Ingredient { name, qty };
    }
    return out;
}

bool isMemberMethod(const QString& method)
{
    return method == QStringLiteral("会员") || method == QStringLiteral("会员余额");
}

// The sum of the order's lines that are not refunded (a null status is not counted: the
// comparison is SQL's), written as total and, less the discount and never below 0, final.
// A paid order's final is what was paid, its rounding in it: recomputing it must not drop it.
double writeTotals(qint64 orderId)
{
    const double total
        = DBHelper::scalar(QStringLiteral("SELECT COALESCE(SUM(COALESCE(subtotal, 0)), 0) FROM order_items "
                                          "WHERE order_id = ? AND status <> ?"),
            { orderId, kRefunded })
              .toDouble();
    const Record order
        = DBHelper::queryOne(QStringLiteral("SELECT COALESCE(discount_amount, 0) AS d, "
                                            "COALESCE(rounding_amount, 0) AS r, payment_status "
                                            "FROM orders WHERE id = ?"),
            { orderId });
    const double discount = order.value(QStringLiteral("d")).toDouble();
    const double rounding = order.value(QStringLiteral("payment_status")).toString() == kPaid
        ? order.value(QStringLiteral("r")).toDouble()
        : 0.0;
    const double finalAmount = std::max(total - discount + rounding, 0.0);
    DBHelper::exec(QStringLiteral("UPDATE orders SET total_amount = ?, final_amount = ? WHERE id = ?"),
        { total, std::round(finalAmount * 100.0) / 100.0, orderId });
    // A change of the lines is a change of the bill (a checkout showing the old one is
    // refused) and of the kitchen's cards.
    DBHelper::orderChanged(orderId, DBHelper::OrderChange::BillAndCard);
    return total;
}

qint64 fen(double yuan)
{
    return std::llround(yuan * 100.0);
}

// What a refunded line gives back of a paid order: its share of what was paid, in whole fen
// rounded half up; the last remaining line gives back all that is left, so the refunds of
// one order add up to what was paid for it.
double refundShare(const Record& line, const Record& order, double totalBefore, bool lastLine)
{
    const double paid = order.value(QStringLiteral("final_amount")).toDouble();
    if (lastLine || totalBefore <= 0)
        return std::max(paid, 0.0);
    const double subtotal = line.value(QStringLiteral("subtotal")).toDouble();
    const double share = std::floor(subtotal * paid / totalBefore * 100.0 + 0.5 + 1e-7) / 100.0;
    return std::clamp(share, 0.0, std::max(paid, 0.0));
}

const QString kPayerGone = QStringLiteral("无法退回会员余额：付款会员已不存在");

// A time as the file holds it, or none when it reads as no time. The station writes local time
// as "yyyy-MM-ddTHH:mm:ss.zzz"; a column left to the engine's CURRENT_TIMESTAMP holds UTC as
// "yyyy-MM-dd HH:mm:ss". Compared as text the two would not even sort right.
std::optional<QDateTime> storedTime(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    QString text = value.toString().trimmed();
    const bool engineUtc = text.size() > 10 && text.at(10) == QLatin1Char(' ');
    if (engineUtc)
        text[10] = QLatin1Char('T');
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    if (engineUtc && t.timeSpec() == Qt::LocalTime)
        return QDateTime(t.date(), t.time(), QTimeZone::utc());
    return t;
}

// Why the member cannot be taken as the payer of the order; nullopt when it can. A member newer
// than the payment holds an id put there by hand (the open carries every counter past the ids
// rows name), and must not take the payer's refund. Without the time of payment the order's
// creation bounds it from below. A payment later than now is the station's clock behind the
// file's word. A member without a readable join time cannot be told from a newcomer: every
// member the program kept has one, so the money goes back another way.
std::optional<QString> notThePayer(const Record& member, const Record& order)
{
    std::optional<QDateTime> paid = storedTime(order.value(QStringLiteral("paid_at")));
    if (!paid)
        paid = storedTime(order.value(QStringLiteral("created_at")));
    if (paid && *paid > Clock::now())
        return QStringLiteral("无法退回会员余额：本机时钟早于付款时间，请先校准时钟");
    const std::optional<QDateTime> joined = storedTime(member.value(QStringLiteral("created_at")));
    if (!joined)
        return QStringLiteral("无法退回会员余额：付款会员的入会时间缺失，请改用其他方式退款");
    if (!paid || *joined > *paid)
        return kPayerGone;
    return std::nullopt;
}

// A line with its order, and what taking the line back now gives back.
struct RefundQuote {
    Record line;
    Record order;
    bool paid = false;
    bool refundedBefore = false;
    double returned = 0.0;
    std::optional<qint64> memberId; // whose balance takes the money back
};

// The one reckoning of a refund: booking it and showing it beforehand both ask here.
RefundQuote quoteRefund(qint64 itemId)
{
    RefundQuote q;
    q.line = DBHelper::queryOne(QStringLiteral("SELECT * FROM order_items WHERE id = ?"), { itemId });
    // Rows the file no longer holds are refusals that name them, not faults of the station.
    if (q.line.isEmpty())
        throw RefusedError(QStringLiteral("订单明细不存在: %1").arg(itemId), 404);
    const qint64 orderId = q.line.value(QStringLiteral("order_id")).toLongLong();
    q.order = DBHelper::queryOne(QStringLiteral("SELECT id, payment_status, payment_method, final_amount, "
                                                "rounding_amount, member_id, created_at, paid_at "
                                                "FROM orders WHERE id = ?"),
        { q.line.value(QStringLiteral("order_id")) });
    if (q.order.isEmpty())
        throw RefusedError(QStringLiteral("该菜品所属订单不存在: %1").arg(orderId), 409);
    // A line refunded before gives nothing back a second time.
    q.refundedBefore = q.line.value(QStringLiteral("status")).toString() == kRefunded;
    q.paid = q.order.value(QStringLiteral("payment_status")).toString() == kPaid;
    if (q.refundedBefore || !q.paid)
        return q;
    // The bill before this line goes: the lines not yet refunded, this one among them.
    const Record before = DBHelper::queryOne(
        QStringLiteral("SELECT COALESCE(SUM(COALESCE(subtotal, 0)), 0) AS total, COUNT(*) AS lines "
                       "FROM order_items WHERE order_id = ? AND status <> ?"),
        { orderId, kRefunded });
    q.returned = refundShare(q.line, q.order, before.value(QStringLiteral("total")).toDouble(),
        before.value(QStringLiteral("lines")).toLongLong() <= 1);
    // Money taken from a member's balance goes back to that balance. Without the member (an
    // order paid before the payment named it, or a member since deleted, its id perhaps given
    // to a newer one) there is nowhere to put it: refused, rather than booked as cash the
    // drawer never took.
    if (q.returned > 0 && isMemberMethod(q.order.value(QStringLiteral("payment_method")).toString())) {
        const QVariant member = q.order.value(QStringLiteral("member_id"));
        if (member.isNull())
            throw RefusedError(QStringLiteral("无法退回会员余额：该订单未记录付款会员"));
        const Record payer = DBHelper::queryOne(
            QStringLiteral("SELECT id, created_at FROM members WHERE id = ?"), { member });
        if (payer.isEmpty())
            throw RefusedError(kPayerGone);
        if (const std::optional<QString> why = notThePayer(payer, q.order))
            throw RefusedError(*why);
        q.memberId = member.toLongLong();
    }
    return q;
}

double refundLine(qint64 itemId, const QString& reason, const std::optional<QString>& cancelReason,
    const QString& operatorName, std::optional<qint64> operatorId)
{
    DBHelper::Transaction tx;
    const RefundQuote quote = quoteRefund(itemId);
    if (quote.refundedBefore) {
        tx.commit();
        return 0.0;
    }
    const Record& line = quote.line;
    const Record& order = quote.order;
    const qint64 orderId = line.value(QStringLiteral("order_id")).toLongLong();
    const bool paid = quote.paid;
    const double returned = quote.returned;

    if (cancelReason) {
        DBHelper::exec(
            QStringLiteral("UPDATE order_items SET status = ?, remark = ?, cancel_reason = ? WHERE id = ?"),
            { kRefunded, QStringLiteral("退菜原因: ") + reason, *cancelReason, itemId });
    } else {
        DBHelper::exec(QStringLiteral("UPDATE order_items SET status = ?, remark = ? WHERE id = ?"),
            { kRefunded, QStringLiteral("退菜原因: ") + reason, itemId });
    }
    if (paid) {
        // What was paid less what goes back. The bill must still add up (total − discount +
        // rounding = final): the rounding stays, the discount is what the remaining lines are
        // not charged beyond it, and once it is used up the rounding takes the rest. An order
        // given back whole keeps neither.
        const qint64 total
            = fen(DBHelper::scalar(QStringLiteral("SELECT COALESCE(SUM(COALESCE(subtotal, 0)), 0) "
                                                  "FROM order_items WHERE order_id = ? AND status <> ?"),
                { orderId, kRefunded })
                      .toDouble());
        const qint64 finalAmount
            = fen(order.value(QStringLiteral("final_amount")).toDouble()) - fen(returned);
        qint64 rounding = total == 0 && finalAmount == 0
            ? 0
            : fen(order.value(QStringLiteral("rounding_amount")).toDouble());
        qint64 discount = total - finalAmount + rounding;
        if (discount < 0) {
            rounding -= discount;
            discount = 0;
        }
        DBHelper::exec(
            QStringLiteral("UPDATE orders SET total_amount = ?, final_amount = ?, discount_amount = ?, "
                           "rounding_amount = ? WHERE id = ?"),
            { double(total) / 100.0, double(finalAmount) / 100.0, double(discount) / 100.0,
                double(rounding) / 100.0, orderId });
        DBHelper::orderChanged(orderId, DBHelper::OrderChange::BillAndCard);
    } else {
        writeTotals(orderId);
    }

    const QString dishName = line.value(QStringLiteral("dish_name")).toString();
    const QString now = Clock::nowIso();
    // Stock leaves only when an order is paid, so only a paid line has stock to give back.
    if (paid && !line.value(QStringLiteral("dish_name")).isNull()) {
        const double qty = lineQuantity(line);
        for (const Ingredient& ing : ingredientsOf(dishName)) {
            const double amount = qty * ing.perPortion;
            DBHelper::exec(QStringLiteral("UPDATE inventory SET quantity = quantity + ? WHERE name = ?"),
                { amount, ing.name });
            DBHelper::insert(QStringLiteral("inventory_logs"),
                { { QStringLiteral("inventory_id"), 0 },
                    { QStringLiteral("type"), QStringLiteral("退菜回滚") },
                    { QStringLiteral("quantity"), amount },
                    { QStringLiteral("remark"), QStringLiteral("退菜回滚: ") + dishName },
                    { QStringLiteral("operator"), operatorName }, { QStringLiteral("created_at"), now } });
        }
    }
    if (quote.memberId) {
        // Whole fen: the balance is what was paid in, less the payment, plus what comes back.
        DBHelper::exec(
            QStringLiteral("UPDATE members SET balance = ROUND(COALESCE(balance, 0) + ?, 2) WHERE id = ?"),
            { returned, *quote.memberId });
    }
    if (paid) {
        DBHelper::insert(QStringLiteral("cash_records"),
            { { QStringLiteral("type"), QStringLiteral("退款") }, { QStringLiteral("amount"), returned },
                { QStringLiteral("category"), QStringLiteral("退菜退款") },
                { QStringLiteral("related_order_id"), orderId },
                { QStringLiteral("payment_method"), order.value(QStringLiteral("payment_method")) },
                { QStringLiteral("operator_id"), operatorId ? QVariant(*operatorId) : QVariant() },
                { QStringLiteral("operator_name"), operatorName },
                { QStringLiteral("remark"),
                    QStringLiteral("退菜: ") + dishName + QStringLiteral(" - ")
                        + cancelReason.value_or(reason) },
                { QStringLiteral("created_at"), now } });
    }
    tx.commit();
    return returned;
}
} // namespace

// ----- numbers and creation -----

QString DBHelper::genOrderNo()
{
    // One instant for the sequence row and the number, in local time.
    const qint64 at = Clock::nowMs();
    const qint64 seq
        = insert(QStringLiteral("order_seq"), { { QStringLiteral("created_at"), ClockText::isoAt(at) } });
    return QStringLiteral("OV") + ClockText::compactAt(at)
        + QString::number(seq).rightJustified(4, QLatin1Char('0'));
}

qint64 DBHelper::createOrder(Record& order, RecordList& items, const DishByName& dishNamed)
{
    // Judge every key before anything is looked up or written.
    requireColumns(QStringLiteral("orders"), order);
    for (const Record& line : items)
        requireColumns(QStringLiteral("order_items"), line);

    const QString createdAt = QStringLiteral("created_at");
    const QString kitchenStatus = QStringLiteral("kitchen_status");
    const QString orderType = QStringLiteral("order_type");
    if (order.value(createdAt).isNull())
        order.insert(createdAt, Clock::nowIso());

    // Each line goes to its dish's kitchen; dishes that need no cooking are done at once.
    // One read finds every dish named by the lines (the first dish of each name).
    QHash<QString, Record> dishByName;
    QStringList names;
    for (const Record& line : items) {
        const QVariant name = line.value(QStringLiteral("dish_name"));
        if (!name.isNull() && !names.contains(name.toString()))
            names << name.toString();
    }
    if (dishNamed) {
        for (const QString& n : names) {
            const Record d = dishNamed(n);
            if (!d.isEmpty())
                dishByName.insert(n, d);
        }
    } else if (!names.isEmpty()) {
        QVariantList args;
        for (const QString& n : names)
            args << n;
        const QString marks = QStringLiteral("?,").repeated(names.size()).chopped(1);
        const RecordList dishes = query(
            QStringLiteral(
                "SELECT name, kitchen_station, skip_kitchen FROM dishes WHERE name IN (%1) ORDER BY id")
                .arg(marks),
            args);
        for (const Record& d : dishes) {
            const QString name = d.value(QStringLiteral("name")).toString();
            if (!dishByName.contains(name))
                dishByName.insert(name, d);
        }
    }
    bool allSkipKitchen = true;
    for (Record& line : items) {
        const QVariant name = line.value(QStringLiteral("dish_name"));
        const Record dish = name.isNull() ? Record() : dishByName.value(name.toString());
        if (dish.isEmpty()) {
            line.insert(QStringLiteral("kitchen_station"), kHotKitchen);
            line.insert(QStringLiteral("status"), kToCook);
            allSkipKitchen = false;
            continue;
        }
        const QVariant station = dish.value(QStringLiteral("kitchen_station"));
        line.insert(QStringLiteral("kitchen_station"), station.isNull() ? QVariant(kHotKitchen) : station);
        if (dish.value(QStringLiteral("skip_kitchen")).toLongLong() == 1) {
            line.insert(QStringLiteral("status"), kDone);
        } else {
            line.insert(QStringLiteral("status"), kToCook);
            allSkipKitchen = false;
        }
    }
    if (allSkipKitchen)
        order.insert(kitchenStatus, kDone);
    else if (order.value(kitchenStatus).isNull())
        order.insert(kitchenStatus, kToCook);
    if (order.value(orderType).isNull())
        order.insert(orderType, QStringLiteral("堂食"));

    Transaction tx;
    const qint64 orderId = insert(QStringLiteral("orders"), order);
    // A line ordered with its order waits from the order's time (a file of another version
    // may lack the line's column: then the order's time stands anyway).
    const bool lineTimes = columns(QStringLiteral("order_items")).contains(createdAt);
    for (Record& line : items) {
        line.insert(QStringLiteral("order_id"), orderId);
        if (lineTimes && line.value(createdAt).isNull())
            line.insert(createdAt, order.value(createdAt));
        insert(QStringLiteral("order_items"), line);
    }
    const QVariant tableId = order.value(QStringLiteral("table_id"));
    if (!tableId.isNull() && order.value(orderType).toString() != QStringLiteral("外卖"))
        exec(QStringLiteral("UPDATE tables_info SET status = '用餐中' WHERE id = ?"), { tableId });
    tx.commit();
    return orderId;
}

qint64 DBHelper::createOrder(const Record& order, const RecordList& items)
{
    Record o = order;
    RecordList lines = items;
    return createOrder(o, lines);
}

qint64 DBHelper::addOrderItem(const Record& item)
{
    return insert(QStringLiteral("order_items"), item);
}

qint64 DBHelper::updateOrder(qint64 orderId)
{
    Transaction tx;
    const qint64 changed
        = exec(QStringLiteral("UPDATE orders SET order_status = '已完成' WHERE id = ?"), { orderId });
    if (changed > 0)
        orderChanged(orderId, OrderChange::BillAndCard);
    tx.commit();
    return changed;
}

void DBHelper::orderChanged(qint64 orderId, OrderChange what)
{
    ordersChanged({ orderId }, what);
}

void DBHelper::ordersChanged(const QList<qint64>& orderIds, OrderChange what)
{
    // A file of a later program version is opened as it is and may lack either column.
    const QStringList have = columns(QStringLiteral("orders"));
    QStringList set;
    if (what != OrderChange::Card && have.contains(QStringLiteral("version")))
        set << QStringLiteral("version = COALESCE(version, 0) + 1");
    if (what != OrderChange::Bill && have.contains(QStringLiteral("kitchen_stamp")))
        set << QStringLiteral("kitchen_stamp = COALESCE(kitchen_stamp, 0) + 1");
    if (set.isEmpty())
        return;
    const QString sql
        = QStringLiteral("UPDATE orders SET %1 WHERE id = ?").arg(set.join(QStringLiteral(", ")));
    for (const qint64 id : orderIds)
        exec(sql, { id });
}

qint64 DBHelper::updateOrderFields(qint64 orderId, const Record& fields)
{
    return update(QStringLiteral("orders"), fields, QStringLiteral("id = ?"), { orderId });
}

// ----- reading -----

RecordList DBHelper::getOrders()
{
    return listOf(QStringLiteral("SELECT * FROM orders ORDER BY created_at DESC, id DESC"));
}

RecordList DBHelper::getOrderItems(qint64 orderId)
{
    return listOf(QStringLiteral("SELECT * FROM order_items WHERE order_id = ? ORDER BY id"), { orderId });
}

Record DBHelper::getAddedItemsAfter(qint64 afterId, int limit)
{
    // A placed order's lines carry its id in order; a line of a later addition is written after
    // the order's own lines, so some line of the same order has a smaller id and a created_at
    // that differs from it, or (the same moment) the line follows a line of another order.
    const RecordList items
        = listOf(QStringLiteral("SELECT i.id, i.order_id, o.order_no, o.table_id, o.table_name, i.dish_name, "
                                "i.quantity, i.remark FROM order_items i JOIN orders o ON o.id = i.order_id "
                                "WHERE i.id > ? AND EXISTS (SELECT 1 FROM order_items p WHERE p.order_id = "
                                "i.order_id AND p.id < i.id AND (COALESCE(p.created_at, '') <> "
                                "COALESCE(i.created_at, '') OR EXISTS (SELECT 1 FROM order_items q WHERE "
                                "q.id > p.id AND q.id < i.id AND q.order_id <> i.order_id))) "
                                "ORDER BY i.id LIMIT ?"),
            { afterId, limit });
    const QVariant latest = scalar(QStringLiteral("SELECT MAX(id) FROM order_items"));
    QVariantList list;
    for (const Record& r : items)
        list << r;
    return { { QStringLiteral("items"), list },
        { QStringLiteral("latest_id"), latest.isNull() ? qint64(0) : latest.toLongLong() } };
}

RecordList DBHelper::getOrdersByTableId(qint64 tableId)
{
    // The unpaid orders of the whole station are few, a table's history is long: reach them
    // through the payment index (the unary + keeps the planner off the table index).
    return listOf(QStringLiteral("SELECT * FROM orders WHERE payment_status = '未支付' AND +table_id = ? "
                                 "ORDER BY created_at DESC, id DESC"),
        { tableId });
}

Record DBHelper::openOrderOf(qint64 tableId)
{
    // A table's history grows for ever, while a working station has few open orders at a time.
    // A table with a short history is searched through its own index; one with a long history
    // through the order status index, as long as the station's open orders are few. Both
    // probes read an index only and stop early.
    constexpr int kShortHistory = 64;
    constexpr int kFewOpen = 1024;
    const QVariantList byTableArgs { tableId, OrderStatus::Completed, OrderStatus::Cancelled,
        OrderStatus::Paid };
    // A row of all 21 columns costs the driver more to describe than the look-up itself.
    static const QString columns
        = QStringLiteral("SELECT id, order_no, table_id, table_name, kitchen_status ");
    static const QString byTable = columns
        + QStringLiteral("FROM orders WHERE table_id = ? "
                         "AND COALESCE(order_status, '') NOT IN (?, ?) "
                         "AND COALESCE(payment_status, '') <> ? "
                         "ORDER BY created_at DESC, id DESC LIMIT 1");
    const qint64 history
        = scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM orders WHERE table_id = ? LIMIT ?)"),
            { tableId, kShortHistory })
              .toLongLong();
    if (history < kShortHistory)
        return queryOne(byTable, byTableArgs);
    // "Neither of the two final words (or none at all)" as ranges of the status index: below
    // the lower word, between the two, above the higher one. Texts compare by their UTF-8 bytes.
    static const auto [low, high] = [] {
        const QByteArray a = OrderStatus::Completed.toUtf8();
        const QByteArray b = OrderStatus::Cancelled.toUtf8();
        return a < b ? std::pair { OrderStatus::Completed, OrderStatus::Cancelled }
                     : std::pair { OrderStatus::Cancelled, OrderStatus::Completed };
    }();
    static const QString open
        = QStringLiteral("(order_status IS NULL OR order_status < ? "
                         "OR (order_status > ? AND order_status < ?) OR order_status > ?)");
    static const QString countOpen
        = QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM orders WHERE %1 LIMIT ?)").arg(open);
    // The unary + keeps the planner off the table and time indexes.
    static const QString byStatus = columns
        + QStringLiteral("FROM orders WHERE %1 AND +table_id = ? "
                         "AND COALESCE(payment_status, '') <> ? "
                         "ORDER BY +created_at DESC, id DESC LIMIT 1")
              .arg(open);
    if (scalar(countOpen, { low, low, high, high, kFewOpen }).toLongLong() >= kFewOpen)
        return queryOne(byTable, byTableArgs);
    return queryOne(byStatus, { low, low, high, high, tableId, OrderStatus::Paid });
}

PagedResult DBHelper::getOrdersPaginated(int page, int pageSize)
{
    PagedResult r;
    r.page = page;
    r.pageSize = pageSize;
    try {
        r.total = scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong();
        const qint64 offset = std::max<qint64>(0, (qint64(page) - 1) * pageSize);
        // Pages are counted off on the creation-time index alone; only the page's rows are read.
        r.list = query(QStringLiteral("SELECT * FROM orders WHERE id IN (SELECT id FROM orders "
                                      "ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?) "
                                      "ORDER BY created_at DESC, id DESC"),
            { pageSize, offset });
    } catch (const std::exception&) {
        r.list.clear();
        r.total = 0;
    }
    return r;
}

// ----- payment, refunds, totals -----

qint64 DBHelper::payOrder(qint64 orderId, const QString& paymentMethod, std::optional<qint64> memberId)
{
    Transaction tx;
    // Only an order not yet paid is taken; a second payment changes nothing. The time of
    // payment is written by whichever road pays.
    const qint64 changed
        = exec(QStringLiteral("UPDATE orders SET payment_method = ?, payment_status = '已支付', "
                              "paid_at = ? WHERE id = ? AND payment_status <> '已支付'"),
            { paymentMethod, Clock::nowIso(), orderId });
    if (changed == 0) {
        tx.commit();
        return 0;
    }
    orderChanged(orderId, OrderChange::BillAndCard);

    try {
        // Every ingredient of every line in one read (the first dish of each line's name), line
        // by line and ingredient by ingredient in storage order; most dishes have none.
        struct Use {
            QString name;
            double amount;
        };
        std::vector<Use> uses;
        DbRows::each(QStringLiteral("SELECT l.quantity, i.ingredient_name, i.quantity FROM order_items l "
                                    "JOIN dish_ingredients i ON i.dish_id = (SELECT d.id FROM dishes d "
                                    "WHERE d.name = l.dish_name ORDER BY d.id LIMIT 1) "
                                    "WHERE l.order_id = ? AND l.status <> ? AND l.dish_name IS NOT NULL "
                                    "ORDER BY l.id, i.id"),
            { orderId, kRefunded }, [&uses](const DbRows::Row& row) {
                const QVariant lineQty = row.value(0);
                const double qty = lineQty.isNull() ? 1.0 : lineQty.toDouble();
                const QString name = row.value(1).toString();
                const double perPortion = row.value(2).toDouble();
                if (!name.isEmpty() && perPortion > 0)
                    uses.push_back({ name, perPortion * qty });
            });
        for (const Use& use : uses)
            exec(QStringLiteral("UPDATE inventory SET quantity = quantity - ? WHERE name = ?"),
                { use.amount, use.name });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("库存扣减失败，回滚事务"),
            { { QStringLiteral("order_id"), orderId } }, errorText(e));
        throw;
    }

    const Record order
        = queryOne(QStringLiteral("SELECT final_amount, table_id FROM orders WHERE id = ?"), { orderId });
    try {
        const double due = order.value(QStringLiteral("final_amount")).toDouble();
        if (isMemberMethod(paymentMethod)) {
            if (!memberId)
                throw AppError(QStringLiteral("会员余额支付需指定member_id"));
            const Record member
                = queryOne(QStringLiteral("SELECT balance FROM members WHERE id = ?"), { *memberId });
            if (member.isEmpty())
                throw AppError(QStringLiteral("会员不存在"));
            // Compared in whole fen: 88.0 held as 87.99999999999999 still covers 88.00.
            if (std::llround(member.value(QStringLiteral("balance")).toDouble() * 100.0)
                < std::llround(due * 100.0))
                throw AppError(QStringLiteral("会员余额不足"));
            exec(QStringLiteral("UPDATE members SET balance = COALESCE(balance, 0) - ? WHERE id = ?"),
                { due, *memberId });
            // Which balance paid: a refund gives back to it.
            exec(QStringLiteral("UPDATE orders SET member_id = ? WHERE id = ?"), { *memberId, orderId });
        }
        if (memberId && due > 0) {
            // One point per whole yuan; the small allowance keeps 100.0 held as 99.999… at 100.
            const qint64 points = qint64(std::floor(due + 1e-6));
            exec(QStringLiteral("UPDATE members SET points = COALESCE(points, 0) + ? WHERE id = ?"),
                { points, *memberId });
        }
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("会员扣款/积分扣减失败"), { { QStringLiteral("order_id"), orderId } },
            errorText(e));
        throw;
    }

    try {
        exec(QStringLiteral("UPDATE orders SET order_status = '已完成' WHERE id = ?"), { orderId });
        const qint64 tableId = order.value(QStringLiteral("table_id")).toLongLong();
        if (tableId > 0)
            freeTable(tableId);
    } catch (const std::exception& e) {
        AppLogger::error(
            QStringLiteral("清台失败，回滚事务"), { { QStringLiteral("order_id"), orderId } }, errorText(e));
        throw;
    }
    tx.commit();
    return changed;
}

double DBHelper::refundOrderItem(
    qint64 itemId, const QString& reason, const QString& operatorName, std::optional<qint64> operatorId)
{
    return refundLine(itemId, reason, std::nullopt, operatorName, operatorId);
}

double DBHelper::refundOrderItemWithReason(qint64 itemId, const QString& reason, const QString& cancelReason,
    const QString& operatorName, std::optional<qint64> operatorId)
{
    return refundLine(itemId, reason, cancelReason, operatorName, operatorId);
}

double DBHelper::refundAmount(qint64 itemId)
{
    return quoteRefund(itemId).returned;
}

double DBHelper::recalcOrderTotal(qint64 orderId)
{
    return writeTotals(orderId);
}
