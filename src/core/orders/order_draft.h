#pragma once

#include "core/utils/record.h"

#include <QList>
#include <QString>
#include <optional>

// What a screen fills in to place an order: the order's own fields and its lines. The order
// service checks it and writes it; nothing else builds an order record by hand.
struct OrderLineDraft {
    std::optional<qint64> dishId; // a known dish sets the price, kitchen and skip_kitchen
    QString dishName;
    double price = 0.0;
    double quantity = 1.0; // the cashier may sell half portions; whole numbers are stored as such
    QString remark;
    QString specName;
    QString kitchenStation; // for the caller's own ticket: the write routes by the dish's name
    QString status; // likewise: the write sets each line's kitchen state
    double subtotal() const { return price * quantity; }
};

struct OrderDraft {
    QString orderNo; // empty, or not of our form: the service draws the next number
    std::optional<qint64> tableId;
    QString tableName; // empty: the table's own name, "外卖" without a table
    QString orderType; // OrderStatus::DineIn, Counter or Takeaway; empty: DineIn
    double discountAmount = 0.0;
    double roundingAmount = 0.0; // signed: negative when the small change is dropped
    QString discountType;
    std::optional<qint64> operatorId;
    QString operatorName; // empty: "管理员"
    QList<OrderLineDraft> lines;

    double totalAmount() const; // sum of the lines' subtotals
    double finalAmount() const; // total − discount + rounding, never below 0
    // The order and its lines as the data client and POST /api/order take them.
    Record orderRecord() const;
    RecordList lineRecords() const;
    // The draft that an order record and its line records (as the data client is handed
    // them) describe. Keys the service fills itself (totals, states, times) are not read.
    static OrderDraft fromRecords(const Record& order, const RecordList& lines);
};
