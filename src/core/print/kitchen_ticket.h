#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QString>
#include <QVariantList>

// The kitchen ticket: the receipt document with the payment method "后厨单". Every road that
// sends dishes to the kitchen (counter sale, ordering screen, phones, added dishes) builds it
// here, so a ticket is the same whoever prints it: the lines the kitchen makes and, as its only
// amount, their sum. The bill's discount, rounding and amount paid belong to the receipt: on a
// ticket that lists part of the bill they would not add up.
namespace KitchenTicket
{
inline const QString PaymentWord = QStringLiteral("后厨单");

// The ticket's record {id, order_no, table_name, total_amount and final_amount (both the sum
// of the lines), payment_method, discount_amount and rounding_amount (0), items, created_at
// (now)}.
Record of(qint64 orderId, const QString& orderNo, const QString& tableName, const QVariantList& lines);
// The lines the kitchen makes: not a dish that skips the kitchen (drinks, rice), nor a line
// that is done (such dishes are written done at once) or refunded.
QVariantList linesToCook(const RecordList& lines);
QVariantList linesToCook(const QVariantList& lines);
// Prints the ticket on this station's printer; a failure is logged, never raised.
QCoro::Task<bool> print(Record ticket);
} // namespace KitchenTicket
