/*
 * Converts an order draft to the string-keyed records the data client and POST /api/order take,
 * and back again, and works out the draft's amounts. Going out, the totals are computed afresh
 * from the lines at each call; coming in, the small readers at the top turn missing or null values
 * into "not given" or a default. Nothing here refuses an order or touches the database: the order
 * service checks the draft and prices known dishes from the menu.
 */
#include "core/orders/order_draft.h"

#include "core/orders/order_status.h"

#include <algorithm>
#include <cmath>

namespace
{
// A whole number held by a record value (an integer, or a double without fraction).
std::optional<qint64> idIn(const Record& r, const QString& key)
{
    const QVariant v = r.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    // Above 2^53 a double can no longer hold every whole number, so the fraction test would prove
    // nothing there. A value of 2.5 gives no id, while 3.0 gives 3.
    if (!ok || !std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 9007199254740992.0)
        return std::nullopt;
    return v.toLongLong();
}

// Applies no range check: a negative price passes through and is refused later by
// OrderService::checkPrice.
double numberIn(const Record& r, const QString& key, double fallback)
{
    const QVariant v = r.value(key);
    if (!v.isValid() || v.isNull())
        return fallback;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : fallback;
}

QString textIn(const Record& r, const QString& key)
{
    const QVariant v = r.value(key);
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

// A quantity as the record carries it: whole numbers as integers (an INTEGER column and the
// JSON of POST /api/order both expect them so), anything else as it is.
QVariant quantityValue(double quantity)
{
    // The finite test comes first because casting NaN or infinity to an integer is undefined. 2.0
    // becomes 2, and 0.5 stays a double.
    if (std::isfinite(quantity) && quantity == std::trunc(quantity) && std::abs(quantity) < 9.0e15)
        return qint64(quantity);
    return quantity;
}
} // namespace

double OrderDraft::totalAmount() const
{
    double total = 0.0;
    for (const OrderLineDraft& line : lines)
        total += line.subtotal();
    return total;
}

double OrderDraft::finalAmount() const
{
    // With a total of 50, a discount of 8 and rounding of -0.5 this gives 41.5; a discount of 12
    // on a total of 10 gives 0.
    return std::max(0.0, totalAmount() - discountAmount + roundingAmount);
}

Record OrderDraft::orderRecord() const
{
    Record order { { QStringLiteral("order_no"), orderNo }, { QStringLiteral("table_name"), tableName },
        { QStringLiteral("total_amount"), totalAmount() }, { QStringLiteral("final_amount"), finalAmount() },
        { QStringLiteral("payment_method"), QString() },
        { QStringLiteral("payment_status"), OrderStatus::Unpaid },
        { QStringLiteral("order_status"), OrderStatus::InProgress },
        { QStringLiteral("order_type"), orderType.isEmpty() ? OrderStatus::DineIn : orderType },
        { QStringLiteral("discount_type"), discountType },
        { QStringLiteral("discount_amount"), discountAmount },
        { QStringLiteral("rounding_amount"), roundingAmount },
        { QStringLiteral("operator_name"), operatorName } };
    // Without a table the key is left out, which fromRecords reads back as no id.
    if (tableId)
        order.insert(QStringLiteral("table_id"), *tableId);
    if (operatorId)
        order.insert(QStringLiteral("operator_id"), *operatorId);
    return order;
}

RecordList OrderDraft::lineRecords() const
{
    RecordList out;
    out.reserve(lines.size());
    for (const OrderLineDraft& line : lines) {
        Record r { { QStringLiteral("dish_name"), line.dishName }, { QStringLiteral("price"), line.price },
            { QStringLiteral("quantity"), quantityValue(line.quantity) },
            { QStringLiteral("subtotal"), line.subtotal() }, { QStringLiteral("remark"), line.remark },
            { QStringLiteral("spec_name"), line.specName },
            { QStringLiteral("kitchen_station"), line.kitchenStation } };
        if (line.dishId)
            r.insert(QStringLiteral("dish_id"), *line.dishId);
        // An unset status is omitted too, and comes back as empty text.
        if (!line.status.isEmpty())
            r.insert(QStringLiteral("status"), line.status);
        out << r;
    }
    return out;
}

OrderDraft OrderDraft::fromRecords(const Record& order, const RecordList& lines)
{
    OrderDraft d;
    d.orderNo = textIn(order, QStringLiteral("order_no"));
    d.tableId = idIn(order, QStringLiteral("table_id"));
    d.tableName = textIn(order, QStringLiteral("table_name"));
    d.orderType = textIn(order, QStringLiteral("order_type"));
    d.discountAmount = numberIn(order, QStringLiteral("discount_amount"), 0.0);
    d.roundingAmount = numberIn(order, QStringLiteral("rounding_amount"), 0.0);
    d.discountType = textIn(order, QStringLiteral("discount_type"));
    d.operatorId = idIn(order, QStringLiteral("operator_id"));
    d.operatorName = textIn(order, QStringLiteral("operator_name"));
    d.lines.reserve(lines.size());
    for (const Record& r : lines) {
        OrderLineDraft line;
        line.dishId = idIn(r, QStringLiteral("dish_id"));
        line.dishName = textIn(r, QStringLiteral("dish_name"));
        line.price = numberIn(r, QStringLiteral("price"), 0.0);
        // Only a missing, null or unreadable quantity counts as one portion; an explicit 0 stays
        // 0, which checkQuantity refuses.
        line.quantity = numberIn(r, QStringLiteral("quantity"), 1.0);
        line.remark = textIn(r, QStringLiteral("remark"));
        line.specName = textIn(r, QStringLiteral("spec_name"));
        line.kitchenStation = textIn(r, QStringLiteral("kitchen_station"));
        line.status = textIn(r, QStringLiteral("status"));
        d.lines << line;
    }
    return d;
}
