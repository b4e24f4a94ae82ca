#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

// The dialogs of the checkout (CheckoutService::showCheckoutDialog opens the first of them;
// it is defined in checkout_dialogs.cpp). Every control has a stable object name:
//   checkout_dialog: sum_subtotal, sum_discount, sum_rounding, sum_final, pay_cash,
//     pay_wechat, pay_alipay, pay_member, checkout_cancel
//   cash_dialog: cash_due, cash_received, cash_change, cash_chip_10/20/50/100,
//     cash_chip_round, cash_cancel, cash_confirm
//   qr_pay_dialog: qr_due, qr_code (QrView) or qr_hint, qr_cancel, qr_confirm
//   member_dialog: member_due, member_phone, member_cancel, member_confirm
//   pay_success_dialog: success_order_no, success_method, success_amount, success_ok
namespace CheckoutDialogs
{
// An amount typed into the cash field, in whole fen: digits in the C locale, at most 7
// before the point and 2 after it. Anything else (signs, letters, "1e3", blanks) is empty.
std::optional<qint64> parseAmountFen(const QString& text);

// The member step of the checkout (member_dialog): the phone number finds the member, whose
// balance must cover `due`; then `pay` runs with the member's id. Cancelling pays nothing.
void showMemberStep(QWidget* context, double due, std::function<QCoro::Task<void>(qint64 memberId)> pay);

// "收款成功" with the order number, the method and the amount.
QDialog* showPaymentSuccessDialog(
    QWidget* context, const QString& orderNo, const QString& method, double amount);
} // namespace CheckoutDialogs
