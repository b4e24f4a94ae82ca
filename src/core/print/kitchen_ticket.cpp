/*
 * Builds the record of a kitchen ticket, picks the order lines that belong on it and hands it to
 * the printing service. The record builder sums whatever lines it is given, so the filtering has
 * to come first. A job that throws or is not sent ends in a log entry with the order number and in
 * false.
 */
#include "core/print/kitchen_ticket.h"

#include "core/kitchen/kitchen_status.h"
#include "core/platform/clock.h"
#include "core/print/print_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

namespace KitchenTicket
{

Record of(qint64 orderId, const QString& orderNo, const QString& tableName, const QVariantList& lines)
{
    double sum = 0;
    // A line without a subtotal, or with text that is no number, adds 0.
    for (const QVariant& line : lines)
        sum += line.toMap().value(QStringLiteral("subtotal")).toDouble();
    return { { QStringLiteral("id"), orderId }, { QStringLiteral("order_no"), orderNo },
        { QStringLiteral("table_name"), tableName }, { QStringLiteral("total_amount"), sum },
        { QStringLiteral("final_amount"), sum }, { QStringLiteral("payment_method"), PaymentWord },
        { QStringLiteral("discount_amount"), 0.0 }, { QStringLiteral("rounding_amount"), 0.0 },
        { QStringLiteral("items"), lines }, { QStringLiteral("created_at"), Clock::nowIso() } };
}

namespace
{
bool cooks(const Record& line)
{
    const QString status = line.value(QStringLiteral("status")).toString();
    // A missing skip_kitchen reads as 0 and does not keep the line out; only the value 1 does.
    return line.value(QStringLiteral("skip_kitchen")).toLongLong() != 1 && status != KitchenStatus::Done
        && status != KitchenStatus::Refunded;
}
} // namespace

QVariantList linesToCook(const RecordList& lines)
{
    QVariantList out;
    for (const Record& line : lines)
        if (cooks(line))
            out << line;
    return out;
}

QVariantList linesToCook(const QVariantList& lines)
{
    QVariantList out;
    for (const QVariant& line : lines)
        if (cooks(line.toMap()))
            out << line;
    return out;
}

QCoro::Task<bool> print(Record ticket)
{
    bool sent = false;
    try {
        // The exception of an awaited task surfaces at the co_await, so the wait has to stay
        // inside the try block.
        sent = co_await PrintService::instance().printReceipt(ticket);
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("打印后厨单失败"),
            { { QStringLiteral("order_no"), ticket.value(QStringLiteral("order_no")) } }, errorText(e));
        co_return false;
    }
    // The service also answers false when no printer is set, so a station without one logs this
    // for each ticket.
    if (!sent)
        AppLogger::warning(QStringLiteral("打印后厨单失败: 未发送到打印机"),
            { { QStringLiteral("order_no"), ticket.value(QStringLiteral("order_no")) } });
    co_return sent;
}

} // namespace KitchenTicket
