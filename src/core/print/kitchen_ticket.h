#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QString>
#include <QVariantList>

// The kitchen ticket: the receipt document with the payment method "后厨单", carrying the
// lines that go to the kitchen and the amounts of what it lists.
namespace KitchenTicket
{
inline const QString PaymentWord = QStringLiteral("后厨单");

struct Figures {
    double totalAmount = 0; // the subtotal of the lines
    double finalAmount = 0;
    double discountAmount = 0;
    double roundingAmount = 0;
};

// The ticket's record {id, order_no, table_name, total_amount, final_amount, payment_method,
// discount_amount, rounding_amount, items, created_at (now)}.
Record of(qint64 orderId, const QString& orderNo, const QString& tableName, const QVariantList& items,
    const Figures& figures);
// The lines still to cook: those neither done (dishes that skip the kitchen are done at once)
// nor refunded.
QVariantList linesToCook(const RecordList& lines);
// Prints the ticket on this station's printer; a failure is logged, never raised.
QCoro::Task<bool> print(Record ticket);
} // namespace KitchenTicket
