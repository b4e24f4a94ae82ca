#include "core/orders/order_draft.h"

#include "core/orders/order_status.h"

#include <algorithm>

double OrderDraft::totalAmount() const
{
    double total = 0.0;
    for (const OrderLineDraft& line : lines)
        total += line.subtotal();
    return total;
}

double OrderDraft::finalAmount() const
{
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
            { QStringLiteral("quantity"), line.quantity }, { QStringLiteral("subtotal"), line.subtotal() },
            { QStringLiteral("remark"), line.remark }, { QStringLiteral("spec_name"), line.specName },
            { QStringLiteral("kitchen_station"), line.kitchenStation } };
        if (line.dishId)
            r.insert(QStringLiteral("dish_id"), *line.dishId);
        if (!line.status.isEmpty())
            r.insert(QStringLiteral("status"), line.status);
        out << r;
    }
    return out;
}
