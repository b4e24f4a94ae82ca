#pragma once

#include "core/utils/record.h"

#include <QString>

#include <optional>

// A payment as the cashier or a client station asks for it.
struct PaymentRequest {
    qint64 orderId = 0;
    // The method word: "cash", "wechat" and "alipay" are stored as 现金, 微信, 支付宝; none is 现金.
    QString method;
    std::optional<qint64> version; // the order's version as the caller last read it
    std::optional<qint64> memberId;
    // A member was named even when no id could be read from it (a member payment then finds
    // no member, rather than asking for one).
    bool memberNamed = false;
    // Who is written into the operation log.
    std::optional<qint64> employeeId;
    QString employeeName;
};

// One line taken back.
struct RefundRequest {
    std::optional<qint64> itemId;
    // The order the line must belong to; its totals are recomputed afterwards.
    std::optional<qint64> orderId;
    // With orderId and no item: the first line of that dish not yet taken back.
    std::optional<QString> dishName;
    QString reason;
    std::optional<QString> cancelReason; // kept on the line and in the refund's cash-book remark
    QString operatorName;
    std::optional<qint64> operatorId;
};

// Paying, refunding a line, changing and completing an order: the one owner of each, on
// every road (the HTTP routes and the data client's local road call these). Each checks
// before it writes and throws RefusedError with the text and status the station answers;
// what it writes commits in one transaction, so a charge or a refund is booked once and whole.
class PaymentService
{
public:
    // Pays the order: the payment (stock, member, completion, the table freed), the "结账"
    // log line and the cash-book income. Announces the paid order after the commit.
    // Answers the paid order's row.
    static Record pay(const PaymentRequest& request);
    // The refusals a payment would meet, without writing anything; answers the order's row.
    static Record checkPayment(const PaymentRequest& request);

    // Takes one line back, with the "退菜" log line (table, dish, what goes back); answers its id and what
    // was given back (0 on an unpaid order). What was paid from a member's balance goes back to
    // that balance; a refund with no known member to give it back to is refused.
    struct Refunded {
        qint64 itemId = 0;
        double refundAmount = 0.0;
    };
    static Refunded refundLine(const RefundRequest& request);
    // What taking the line back now would give back, as refundLine reckons it; writes nothing.
    // Refuses a line that does not exist (404) or was taken back already.
    static double refundAmount(qint64 itemId);

    // Writes the order fields a station may change (order_status, discount_type,
    // discount_amount, rounding_amount, final_amount); a new order_status raises the version.
    // Answers the number of orders changed.
    static qint64 updateFields(qint64 orderId, const Record& fields);
    // updateFields, telling besides, for a write that completes the order (order_status
    // 已完成), whether its table was freed: the table's rule (DBHelper::freeTable) judged in
    // the same transaction; false for an order without a table. Unset for any other write.
    struct FieldsWritten {
        qint64 changed = 0;
        std::optional<bool> tableFreed;
    };
    static FieldsWritten writeFields(qint64 orderId, const Record& fields);
    // Marks the order 已完成 (updateFields with that status), freeing its table by the rule.
    static qint64 complete(qint64 orderId);

    // A payment provider's verified notice that the order with this number was paid: paid as
    // at the desk in the provider's method ("微信" for a trade_state notice, "支付宝" for a
    // trade_status one), with its cash-book income, and the notice's time as paid_at. Its log
    // line and income are booked under "支付回调".
    enum class ProviderOutcome { UnknownOrder, AlreadyPaid, AmountMismatch, Paid };
    enum class Provider { WeChat, Alipay };
    static ProviderOutcome markPaidByProvider(
        const QString& orderNo, const QString& tradeState, std::optional<double> amount, Provider provider);

    static bool isMemberMethod(const QString& storedMethod);
    static QString storedMethod(const QString& word);

private:
    // Pays a checked order and books it: stock, member, completion, table, and the log line and
    // cash-book income under the employee (none named: "管理员"). paidAt written when given.
    static Record settle(const Record& order, const QString& method, std::optional<qint64> memberId,
        std::optional<qint64> employeeId, const QString& employeeName, const std::optional<QString>& paidAt);
};
