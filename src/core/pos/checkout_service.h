#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// One line of a checkout.
struct CheckoutItem {
    QString dishName;
    double price = 0;
    double quantity = 0;
    QString remark;
    QString kitchenStation;
    QString specName;

    // The order-item record {dish_name, price, quantity, subtotal, remark, spec_name,
    // kitchen_station}, subtotal = price × quantity.
    Record toMap() const;
};

// A stored order as the cashier was shown it: a checkout pays it only while its bill is still
// that one.
struct ShownBill {
    qint64 version = 0;
    double totalAmount = 0;
    double finalAmount = 0;

    // From an order record (id, version, total_amount, final_amount); none without a version.
    static std::optional<ShownBill> of(const Record& order);
};

// What is to be paid.
struct CheckoutData {
    double subtotal = 0;
    double finalAmount = 0;
    double discountAmount = 0;
    QString discountType;
    double roundingAmount = 0; // signed: negative when the small change is dropped
    QString operatorName;
    std::optional<qint64> tableId; // absent for a counter sale
    std::optional<QString> tableName; // absent means "柜台"
    QList<qint64> orderIds; // stored unpaid orders; empty = create one from items
    QHash<qint64, ShownBill> shownBills; // of the stored orders, as the bill showed them
    // Shown in red at the top of the checkout: why the bill changed since it was last shown.
    QString changedNotice;
    // The caller reloads a refused stale bill with the cashier's discount and rounding applied
    // again: the refusal then names no amount of the stored orders as they are.
    bool reappliesBillWhenStale = false;
    QList<CheckoutItem> items;
    // An order that an earlier checkout of this same sale created but could not pay. The
    // next checkout pays it instead of storing the sale a second time.
    std::optional<qint64> createdOrderId;

    QString tableNameOrCounter() const;
};

// How one checkout ended. The caller keeps its checkout controls disabled until it hears this.
struct CheckoutOutcome {
    // Stale: a stored order changed since its bill was shown; nothing was paid or written.
    enum class Status { Paid, Failed, Refused, Cancelled, Stale };
    CheckoutOutcome() = default;
    CheckoutOutcome(Status s, std::optional<qint64> unpaid)
        : status(s)
        , unpaidOrderId(unpaid)
    {
    }
    Status status = Status::Cancelled;
    // Set when the sale was stored as an order that is still unpaid: hand it back in
    // CheckoutData::createdOrderId for the retry.
    std::optional<qint64> unpaidOrderId;
    // Stale: the reason and the stored orders' total now, for the screen to show the new bill.
    QString reason;
    double newFinalAmount = 0;

    bool paid() const { return status == Status::Paid; }
};

using CheckoutCallback = std::function<void()>;
using CheckoutEnded = std::function<void(const CheckoutOutcome&)>;
// Shows the success dialog of a new order: order number, method, amount.
using PaymentSuccessPresenter
    = std::function<void(const QString& orderNo, const QString& method, double amount)>;

// Takes payment. Static members only; nothing is kept between calls.
class CheckoutService
{
public:
    // Opens the checkout dialog over `context` and returns at once. onPaid runs once the
    // payment is recorded, onDone after stored orders were all settled; onEnded runs exactly
    // once, however the checkout ends (paid, failed, refused or cancelled).
    // Defined with the dialogs in the UI library (app/checkout/checkout_dialogs.cpp).
    static void showCheckoutDialog(QWidget* context, CheckoutData data, CheckoutCallback onDone,
        CheckoutCallback onPaid, CheckoutEnded onEnded = {});

    // Records a collected payment: a new order created and paid (its receipt, then the kitchen
    // ticket of its dishes to cook), or the stored orders paid after the discount and rounding
    // were shared out. Callbacks, notices and the success
    // dialog only happen while `context` lives.
    static QCoro::Task<CheckoutOutcome> processPayment(QPointer<QObject> context, CheckoutData data,
        QString paymentMethod, CheckoutCallback onDone, CheckoutCallback onPaid,
        std::optional<qint64> memberId = std::nullopt, PaymentSuccessPresenter showSuccess = {});

    // The permission every checkout road checks for the logged-in role.
    static bool mayTakePayment();
    // "无权访问此功能（当前角色：…）" for the logged-in role.
    static QString refusalText();
    // Shows the refusal in red when the role may not take payment; answers whether it may.
    static bool checkPermission();

    // Whole fen of an amount in yuan, halves away from zero.
    static qint64 toFen(double yuan);
    // A record value as a number: numbers and numeric texts (C locale); `ok` false otherwise.
    static double numberOf(const QVariant& value, bool* ok = nullptr);
    // The message of a raised error as screens show it (no prefix of its kind).
    static QString shownError(const std::exception& e);

private:
    static QCoro::Task<CheckoutOutcome> createAndPayOrder(QPointer<QObject> context, CheckoutData data,
        std::optional<qint64> memberId, QString paymentMethod, CheckoutCallback onPaid,
        PaymentSuccessPresenter showSuccess);
    static QCoro::Task<CheckoutOutcome> payStoredOrders(QPointer<QObject> context, CheckoutData data,
        QString paymentMethod, CheckoutCallback onDone, CheckoutCallback onPaid,
        std::optional<qint64> memberId);
};
