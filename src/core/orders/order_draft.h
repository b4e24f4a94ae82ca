#pragma once

#include "core/utils/record.h"

#include <QList>
#include <QString>
#include <optional>

// What a screen fills in to place an order: the order's own fields and its lines. The order
// service checks it and writes it; nothing else builds an order record by hand.
struct OrderLineDraft {
    std::optional<qint64> dishId;
    QString dishName;
    double price = 0.0;
    qint64 quantity = 1;
    QString remark;
    QString specName;
    QString kitchenStation;
    QString status; // empty: the kitchen's first state
    double subtotal() const { return price * double(quantity); }
};

struct OrderDraft {
    QString orderNo; // empty: the service draws the next number
    std::optional<qint64> tableId;
    QString tableName;
    QString orderType; // OrderStatus::DineIn, Counter or Takeaway
    double discountAmount = 0.0;
    double roundingAmount = 0.0;
    QString discountType;
    std::optional<qint64> operatorId;
    QString operatorName;
    QList<OrderLineDraft> lines;

    double totalAmount() const; // sum of the lines' subtotals
    double finalAmount() const; // total − discount + rounding, never below 0
    // The order and its lines as the data layer and POST /api/order take them.
    Record orderRecord() const;
    RecordList lineRecords() const;
};
