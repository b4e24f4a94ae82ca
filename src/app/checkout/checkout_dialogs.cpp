/*
 * Takes a sale from the choice of payment method to its recorded end through a chain of modal
 * dialogs. The first dialog leads to a cash, QR or member dialog; confirming there starts
 * runPayment, which awaits CheckoutService::processPayment and reports the outcome. One Flow,
 * shared by pointer, travels along the chain in the lambdas connected to each dialog and holds the
 * sale data, the caller's callbacks and the flags that stop a second payment or a second report.
 * Rejecting a dialog of the chain ends the flow as cancelled, while accepting it moves on without
 * ending it. The member lookup works on its own MemberStep, so it can also run without a Flow.
 * Dialogs are shown without blocking, so results come back through callbacks and not through
 * return values.
 */
#include "app/checkout/checkout_dialogs.h"
#include "app/shell/theme.h"
#include "app/widgets/button_row.h"
#include "app/widgets/status_box.h"

#include "app/widgets/qr_view.h"
#include "core/client/api_client.h"
#include "core/notify/notice_host.h"
#include "core/platform/prefs.h"
#include "core/pos/checkout_service.h"
#include "core/utils/app_error.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <memory>
#include <optional>

namespace
{
const QColor kGreen = Theme::kSuccess;
const QColor kCashGreen = Theme::kGreen600;
const QColor kWechatGreen = Theme::kWeChat;
const QColor kAlipayBlue = Theme::kAlipay;
const QColor kMemberBlue = Theme::kInfo;
constexpr int kNoticeMs = 4000;

// For display; amounts are compared in whole fen instead. The text has a point and two decimals
// whatever the locale: 12.5 gives "12.50".
QString money(double yuan)
{
    return QString::number(yuan, 'f', 2);
}
// Splits whole fen without passing through a double: 1205 gives 12, the point, then 5 padded to
// "05", so "12.05". The amount must not be negative, since the remainder would carry its own minus
// sign; the cash dialog flips the sign before calling.
QString fenText(qint64 fen)
{
    return QString::number(fen / 100) + QLatin1Char('.')
        + QStringLiteral("%1").arg(fen % 100, 2, 10, QLatin1Char('0'));
}

// One checkout from the method choice to its end. Shared by the dialogs of the road so that
// the caller hears exactly once how it ended.
struct Flow {
    // Becomes null when the screen is destroyed, so it is tested before a callback is run or a
    // further dialog is opened.
    QPointer<QWidget> context;
    CheckoutData data;
    CheckoutCallback onDone;
    CheckoutCallback onPaid;
    CheckoutEnded onEnded;
    bool ended = false;
    // Set by runPayment and not cleared afterwards: one flow starts at most one payment, and a new
    // try needs a new flow.
    bool paying = false;

    // The first call wins and later ones are ignored, so the steps may report an end without
    // knowing whether another has done so. If the screen is gone the flow still counts as ended,
    // but onEnded is not run.
    void end(const CheckoutOutcome& outcome)
    {
        if (ended)
            return;
        // Set before the callback, so that a call to end() from inside onEnded returns at once.
        ended = true;
        if (context && onEnded)
            onEnded(outcome);
    }
    // Passes on the order id held in the data, so the caller gets it with a cancellation too.
    void cancel() { end({ CheckoutOutcome::Status::Cancelled, data.createdOrderId }); }
};
using FlowPtr = std::shared_ptr<Flow>;

// An empty name, a null role or a missing tone leaves that setting untouched.
QLabel* label(const QString& text, QWidget* parent, const QString& name = {}, const char* role = nullptr,
    std::optional<Theme::Tone> tone = std::nullopt)
{
    auto* l = new QLabel(text, parent);
    // Otherwise QLabel guesses the format, and a discount name or notice that looks like markup
    // would be rendered instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (role)
        Theme::setRole(l, role);
    if (tone)
        Theme::setTone(l, *tone);
    return l;
}

QPushButton* button(const QString& text, QWidget* parent, const QString& name, const QColor& colour)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    Theme::setKindFor(b, colour);
    return b;
}

QPushButton* textButton(const QString& text, QWidget* parent, const QString& name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    Theme::setKind(b, Theme::Kind::Plain);
    return b;
}

// A modal dialog over the context's window that deletes itself when closed.
QDialog* newDialog(QWidget* context, const QString& name, const QString& title)
{
    // The parent is the whole window, which can outlive the context widget inside it; that is why
    // the context's destruction is linked to the dialog separately below. A null context gives a
    // dialog without a parent.
    auto* dlg = new QDialog(context ? context->window() : nullptr);
    dlg->setObjectName(name);
    dlg->setWindowTitle(title);
    // Nobody else deletes these dialogs. Closing one deletes it through the event loop, so a
    // handler may still use its pointer right after accept(), but not after a co_await.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::ApplicationModal);
    Theme::setRole(dlg, "panel");
    // The dialog dies with the screen that opened it.
    if (context)
        QObject::connect(context, &QObject::destroyed, dlg, &QDialog::deleteLater);
    return dlg;
}

QLabel* dueLine(QDialog* dlg, const QString& name, double amount, bool large)
{
    return label(QStringLiteral("应付: ¥") + money(amount), dlg, name, large ? "due" : "title");
}

void warn(const QString& text)
{
    NoticeHost::show({}, text, NoticeKind::Warning, kNoticeMs);
}
void fail(const QString& text)
{
    NoticeHost::show({}, text, NoticeKind::Error, kNoticeMs);
}

// Records the payment and tells the caller how the checkout ended.
QCoro::Task<void> runPayment(FlowPtr flow, QString method, std::optional<qint64> memberId)
{
    // Tested and set with no suspension in between, so a second call for the same flow returns
    // before it reaches the service. The flow and the method are taken by value because the
    // coroutine outlives the button handler that started it.
    if (flow->paying)
        co_return;
    flow->paying = true;
    QPointer<QWidget> context = flow->context;
    // Handed to the service so that it can have the success dialog shown. The lambda holds a
    // guarded pointer, as the screen may have closed by the time the payment is done.
    PaymentSuccessPresenter presenter = [context](const QString& orderNo, const QString& m, double amount) {
        if (context)
            CheckoutDialogs::showPaymentSuccessDialog(context, orderNo, m, amount);
    };
    CheckoutOutcome outcome;
    try {
        outcome = co_await CheckoutService::processPayment(QPointer<QObject>(context.data()), flow->data,
            method, flow->onDone, flow->onPaid, memberId, presenter);
    } catch (const std::exception& e) {
        // processPayment reports its own failures; this is the last guard of the road.
        if (context)
            fail(QStringLiteral("结账失败: ") + CheckoutService::shownError(e));
        // Replaces the default outcome so that the caller still hears of a failure, with the order
        // id held in the data.
        outcome = { CheckoutOutcome::Status::Failed, flow->data.createdOrderId };
    }
    // Reached both after a normal return and after a caught exception, so the caller is not left
    // waiting for an end.
    flow->end(outcome);
}

// Declared ahead because the method buttons open these dialogs, which are defined further down.
void showCashDialog(FlowPtr flow);
void showQrcodeDialog(FlowPtr flow, const QString& method);
void showMemberDialog(FlowPtr flow);

// The caption doubles as the key that selects the next dialog, so changing a caption passed in
// here also changes where its button leads.
QPushButton* payMethodButton(QDialog* dlg, FlowPtr flow, const QString& text, const QString& icon,
    const QColor& colour, const QString& name)
{
    auto* b = button(icon + QStringLiteral("  ") + text, dlg, name, colour);
    b->setMinimumHeight(56);
    // A way of paying is picked by a press, never by Enter: Enter would take the first one.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, dlg, [dlg, flow, text] {
        if (!dlg->isVisible())
            return; // a second press on a closing dialog
        // Accepted, not rejected: rejecting would emit rejected, and the checkout dialog's handler
        // would end the flow as cancelled before the next step opens.
        dlg->accept();
        if (!flow->context)
            return;
        // Cash and member have dialogs of their own. Any other caption, here 微信 and 支付宝, goes to
        // the QR dialog, which receives it as the method name.
        if (text == QStringLiteral("现金"))
            showCashDialog(flow);
        else if (text == QStringLiteral("会员"))
            showMemberDialog(flow);
        else
            showQrcodeDialog(flow, text);
    });
    return b;
}

// ===== Cash =====

void showCashDialog(FlowPtr flow)
{
    const CheckoutData& d = flow->data;
    // Held in whole fen so that the checks below are exact, and never below zero. With nothing
    // due, an empty field counts as 0 and is enough to confirm.
    const qint64 dueFen = std::max<qint64>(0, CheckoutService::toFen(d.finalAmount));
    QDialog* dlg = newDialog(flow->context, QStringLiteral("cash_dialog"), QStringLiteral("现金收款"));
    dlg->setFixedWidth(360);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(20, 18, 20, 14);
    col->setSpacing(12);
    col->addWidget(label(QStringLiteral("现金收款"), dlg, {}, "heading"));
    col->addWidget(dueLine(dlg, QStringLiteral("cash_due"), d.finalAmount, true));

    col->addWidget(label(QStringLiteral("收到金额"), dlg, {}, "muted"));
    auto* inputRow = new QHBoxLayout;
    inputRow->addWidget(label(QStringLiteral("¥ "), dlg, {}, "large"));
    auto* input = new QLineEdit(dlg);
    input->setObjectName(QStringLiteral("cash_received"));
    input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    input->setMaxLength(10); // 7 digits, the point and 2 decimals
    inputRow->addWidget(input, 1);
    col->addLayout(inputRow);

    // Its space is kept while empty: the confirm button below never moves under a finger.
    auto* change = new StatusBox(dlg);
    change->setObjectName(QStringLiteral("cash_change"));
    change->setAlignment(Qt::AlignCenter);
    QFont big = change->font();
    big.setPixelSize(18);
    big.setBold(true);
    change->setFont(big);
    col->addWidget(change);

    // Runs on each change of the text. Empty or unreadable input counts as 0 and clears the line.
    // With 86.50 due, typing 100 gives 10000 - 8650 = 1350 and shows 13.50 as change; typing 50
    // gives -3650 and shows 36.50 as still missing.
    auto redraw = [input, change, dueFen] {
        const qint64 received = CheckoutDialogs::parseAmountFen(input->text()).value_or(0);
        if (received <= 0) {
            change->clearStatus();
            return;
        }
        const qint64 diff = received - dueFen;
        const bool enough = diff >= 0;
        change->setProperty("enough", enough);
        change->setStatus(
            (enough ? QStringLiteral("找零: ¥") : QStringLiteral("还差: ¥")) + fenText(enough ? diff : -diff),
            enough ? Theme::Tone::Success : Theme::Tone::Error);
    };
    QObject::connect(input, &QLineEdit::textChanged, dlg, redraw);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    // A chip replaces what was typed instead of adding to it. Setting the text emits textChanged,
    // so the change line follows without a further call.
    for (int value : { 10, 20, 50, 100 }) {
        auto* chip = new QPushButton(QStringLiteral("¥") + QString::number(value), dlg);
        chip->setObjectName(QStringLiteral("cash_chip_") + QString::number(value));
        chip->setProperty("chip", true);
        QObject::connect(
            chip, &QPushButton::clicked, input, [input, value] { input->setText(QString::number(value)); });
        chips->addWidget(chip);
    }
    // Adding 99 before the integer division rounds up: 8650 fen gives 8749 / 100 = 87 yuan, while
    // an even 8700 stays 87.
    auto* whole = new QPushButton(QStringLiteral("整数"), dlg);
    whole->setObjectName(QStringLiteral("cash_chip_round"));
    whole->setProperty("chip", true);
    // The amount due, rounded up to whole yuan from its value in fen.
    QObject::connect(whole, &QPushButton::clicked, input,
        [input, dueFen] { input->setText(QString::number((dueFen + 99) / 100)); });
    chips->addWidget(whole);
    col->addLayout(chips);

    auto* buttons = new ButtonRow(QStringLiteral("取消"), QStringLiteral("确认收款"), dlg);
    buttons->setNames(QStringLiteral("cash_cancel"), QStringLiteral("cash_confirm"));
    QPushButton* cancel = buttons->cancelButton();
    QPushButton* confirm = buttons->actionButton();
    Theme::setKind(confirm, Theme::Kind::Primary, Theme::Tone::Success);
    col->addWidget(buttons);

    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    // The cancel button, Escape and closing the window all arrive here as rejected. Confirming
    // uses accept(), which does not emit it.
    QObject::connect(dlg, &QDialog::rejected, dlg, [flow] { flow->cancel(); });
    // A press that arrives after the dialog has closed, or while the flow is already paying, is
    // dropped.
    QObject::connect(confirm, &QPushButton::clicked, dlg, [dlg, input, dueFen, flow] {
        if (!dlg->isVisible() || flow->paying)
            return;
        // The text is parsed afresh, with the same rule as the change line: what cannot be read
        // counts as 0. Too little money leaves the dialog open for a correction.
        const qint64 received = CheckoutDialogs::parseAmountFen(input->text()).value_or(0);
        if (received < dueFen) {
            warn(QStringLiteral("收到金额不足"));
            return;
        }
        dlg->accept();
        // The returned task is dropped on purpose of nobody waiting: the coroutine carries on by
        // itself with its own copy of the flow. The amount received is not passed on; it serves
        // the check and the change line here.
        runPayment(flow, QStringLiteral("现金"), std::nullopt);
    });
    dlg->show();
    input->setFocus();
}

// ===== WeChat / Alipay =====

void showQrcodeDialog(FlowPtr flow, const QString& method)
{
    // Anything other than 微信 takes the Alipay link and colour, so a further method would need a
    // branch of its own here.
    const bool wechat = method == QStringLiteral("微信");
    const QString link = Prefs::getString(
        wechat ? QStringLiteral("wechat_qrcode_url") : QStringLiteral("alipay_qrcode_url"));
    const QColor colour = wechat ? kWechatGreen : kAlipayBlue;
    QDialog* dlg = newDialog(flow->context, QStringLiteral("qr_pay_dialog"), method + QStringLiteral("收款"));
    dlg->setFixedWidth(360);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(20, 18, 20, 14);
    col->setSpacing(12);
    auto* qrTitle = label(method + QStringLiteral("收款"), dlg, QStringLiteral("qr_title"), "heading");
    // The payment provider's own colour.
    Theme::setHue(qrTitle, colour);
    col->addWidget(qrTitle);
    col->addWidget(
        dueLine(dlg, QStringLiteral("qr_due"), flow->data.finalAmount, false), 0, Qt::AlignHCenter);
    // The link comes from the stored preferences. When none is stored, a hint naming the settings
    // page takes the place of the code.
    if (!link.isEmpty()) {
        auto* qr = new QrView(link, 200, Qt::black, dlg);
        qr->setObjectName(QStringLiteral("qr_code"));
        col->addWidget(qr, 0, Qt::AlignHCenter);
    } else {
        auto* hint = label(QStringLiteral("请先在设置-收款码管理中配置") + method + QStringLiteral("收款码"),
            dlg, QStringLiteral("qr_hint"));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        col->addWidget(hint);
    }
    auto* line = label(QStringLiteral("顾客扫码付款后，点击\"确认已收款\""), dlg, {}, "muted");
    line->setAlignment(Qt::AlignCenter);
    col->addWidget(line);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = textButton(QStringLiteral("取消"), dlg, QStringLiteral("qr_cancel"));
    auto* confirm = button(QStringLiteral("确认已收款"), dlg, QStringLiteral("qr_confirm"), kGreen);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);

    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    QObject::connect(dlg, &QDialog::rejected, dlg, [flow] { flow->cancel(); });
    // The payment is confirmed by hand: this press, not a message from the provider, starts the
    // recording. No member is involved, hence the empty member id.
    QObject::connect(confirm, &QPushButton::clicked, dlg, [dlg, flow, method] {
        if (!dlg->isVisible() || flow->paying)
            return;
        dlg->accept();
        runPayment(flow, method, std::nullopt);
    });
    dlg->show();
}

// ===== Member =====

// The member step: the phone number finds the member, whose balance must cover the amount
// due; then `pay` runs with the member's id. Shared by the checkout and the order detail.
struct MemberStep {
    QPointer<QWidget> context;
    double due = 0;
    // Awaited by doMemberPay, so an exception leaving it is reported there as a failed member
    // payment.
    std::function<QCoro::Task<void>(qint64 memberId)> pay;
    // May be called twice for one step, by the closing dialog and by a lookup that returns
    // afterwards, so it has to tolerate that; Flow::end does.
    std::function<void()> cancelled; // the dialog was closed without a payment
    std::function<void()> failed; // no such member, balance too low, lookup failed
    // Has a default so that it can be called without a test, unlike cancelled and failed, which
    // may be empty and are tested before each call.
    std::function<bool()> busy = [] { return false; };
};
using MemberStepPtr = std::shared_ptr<MemberStep>;

// Looks the member up, checks the balance and runs the step's payment. The arguments are taken by
// value, the dialog as a guarded pointer, because they are used again after the wait, when the
// dialog may be gone.
QCoro::Task<void> doMemberPay(MemberStepPtr step, QPointer<QDialog> dlg, QString phone)
{
    // Stops before the dialog is disabled, so the number can still be entered.
    if (phone.isEmpty()) {
        warn(QStringLiteral("请输入会员手机号"));
        co_return;
    }
    // Not enabled again later: once the lookup returns, each outcome that still finds the dialog
    // and its screen closes it.
    if (dlg)
        dlg->setEnabled(false); // one lookup at a time
    try {
        // Fetches the member list and searches it here. The phone must match exactly, and if two
        // members share a number the first in the list is taken.
        const RecordList members = co_await ApiClient::getMembers();
        Record member;
        for (const Record& m : members) {
            if (m.value(QStringLiteral("phone")).toString() == phone) {
                member = m;
                break;
            }
        }
        // Both may have disappeared during the wait. No payment is started then, and the step
        // counts as cancelled.
        if (!dlg || !step->context) {
            if (step->cancelled)
                step->cancelled();
            co_return;
        }
        // The record stays empty when no phone matched. The dialog is accepted, not rejected, so
        // that the step ends as failed and not as cancelled.
        if (member.isEmpty()) {
            dlg->accept();
            fail(QStringLiteral("未找到该会员"));
            if (step->failed)
                step->failed();
            co_return;
        }
        bool ok = false;
        const double balance = CheckoutService::numberOf(member.value(QStringLiteral("balance")), &ok);
        // Compared in whole fen, not as doubles. A balance equal to the amount due is enough.
        if (CheckoutService::toFen(balance) < CheckoutService::toFen(step->due)) {
            dlg->accept();
            fail(QStringLiteral("会员余额不足! 余额: ¥") + money(balance));
            if (step->failed)
                step->failed();
            co_return;
        }
        // A missing or unreadable id would convert to 0; the flag tells that apart from a real
        // value and stops the step before a payment is made for it.
        bool idOk = false;
        const qint64 memberId = member.value(QStringLiteral("id")).toLongLong(&idOk);
        if (!idOk)
            throw AppError(QStringLiteral("会员记录无效"));
        // Closed before the payment starts, so that the success dialog does not open on top of
        // this one.
        dlg->accept();
        co_await step->pay(memberId);
    } catch (const std::exception& e) {
        // The dialog is still open if the lookup failed, but may already be deleted if the error
        // came out of the payment.
        if (dlg)
            dlg->accept();
        if (step->context)
            fail(QStringLiteral("会员支付失败: ") + CheckoutService::shownError(e));
        // Called even when the screen is gone, since the notice above is skipped then but the step
        // must still end.
        if (step->failed)
            step->failed();
    }
}

// Builds the phone dialog and passes the number to doMemberPay. The lambdas connected to the
// dialog share ownership of the step and so keep it alive while the dialog is open.
void showMemberStepDialog(MemberStepPtr step)
{
    QDialog* dlg = newDialog(step->context, QStringLiteral("member_dialog"), QStringLiteral("会员支付"));
    dlg->setFixedWidth(360);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(20, 18, 20, 14);
    col->setSpacing(12);
    col->addWidget(label(QStringLiteral("会员支付"), dlg, {}, "heading"));
    col->addWidget(dueLine(dlg, QStringLiteral("member_due"), step->due, true));
    col->addWidget(label(QStringLiteral("会员手机号"), dlg, {}, "muted"));
    auto* row = new QHBoxLayout;
    row->addWidget(label(QStringLiteral("📱"), dlg));
    auto* phone = new QLineEdit(dlg);
    phone->setObjectName(QStringLiteral("member_phone"));
    phone->setPlaceholderText(QStringLiteral("输入手机号查找会员"));
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    phone->setMaxLength(32);
    row->addWidget(phone, 1);
    col->addLayout(row);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = textButton(QStringLiteral("取消"), dlg, QStringLiteral("member_cancel"));
    auto* confirm = button(QStringLiteral("确认支付"), dlg, QStringLiteral("member_confirm"), kMemberBlue);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    confirm->setDefault(true);

    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    QObject::connect(dlg, &QDialog::rejected, dlg, [step] {
        if (step->cancelled)
            step->cancelled();
    });
    // With a number entered, one press of Enter may arrive twice, from the field and through the
    // default button. The first call disables the dialog before it waits for the members, so the
    // second stops at the isEnabled test.
    auto submit = [dlg, phone, step] {
        if (!dlg->isVisible() || !dlg->isEnabled() || step->busy())
            return;
        // Trimmed because the lookup compares the whole text: a pasted space would otherwise hide
        // the member.
        doMemberPay(step, QPointer<QDialog>(dlg), phone->text().trimmed());
    };
    QObject::connect(confirm, &QPushButton::clicked, dlg, submit);
    QObject::connect(phone, &QLineEdit::returnPressed, dlg, submit);
    dlg->show();
    phone->setFocus();
}

// Fits the flow into the member step. The step's functions hold the flow but the flow does not
// hold the step, so the two shared pointers form no cycle.
void showMemberDialog(FlowPtr flow)
{
    auto step = std::make_shared<MemberStep>();
    step->context = flow->context;
    step->due = flow->data.finalAmount;
    step->pay = [flow](qint64 memberId) { return runPayment(flow, QStringLiteral("会员"), memberId); };
    step->cancelled = [flow] { flow->cancel(); };
    // If runPayment has already ended the flow, a failure reported afterwards changes nothing, as
    // end() keeps the first outcome.
    step->failed = [flow] { flow->end({ CheckoutOutcome::Status::Failed, flow->data.createdOrderId }); };
    step->busy = [flow] { return flow->paying; };
    showMemberStepDialog(step);
}
} // namespace

// ===== Public =====

void CheckoutDialogs::showMemberStep(
    QWidget* context, double due, std::function<QCoro::Task<void>(qint64 memberId)> pay)
{
    // The optional handlers stay unset, so this caller learns of a found member through pay and is
    // not told of a cancelled or failed lookup.
    auto step = std::make_shared<MemberStep>();
    step->context = context;
    step->due = due;
    step->pay = std::move(pay);
    showMemberStepDialog(step);
}

// Turns typed yuan into fen without floating point, or returns nothing when the text is not an
// amount. "12.5" gives 1250, ".5" gives 50 and "5." gives 500; "-5", "1,000" and "1.234" are
// refused.
std::optional<qint64> CheckoutDialogs::parseAmountFen(const QString& text)
{
    // Both parts may be empty, which is why a lone point needs its own test below. Seven digits
    // and two decimals cap the result at 999999999 fen, far inside 64 bits.
    static const QRegularExpression re(QStringLiteral("^(\\d{0,7})(?:\\.(\\d{0,2}))?$"));
    const QString t = text.trimmed();
    const QRegularExpressionMatch m = re.match(t);
    if (t.isEmpty() || !m.hasMatch())
        return std::nullopt;
    const QString whole = m.captured(1);
    QString frac = m.captured(2);
    if (whole.isEmpty() && frac.isEmpty())
        return std::nullopt; // "." alone
    // Pads on the right so the digits keep their place: the "5" of "12.5" must become 50 fen, not
    // 5.
    while (frac.size() < 2)
        frac += QLatin1Char('0');
    // An empty whole part converts to 0, so ".5" becomes 0 * 100 + 50.
    return whole.toLongLong() * 100 + frac.toLongLong();
}

// Shows the receipt summary and returns at once. The dialog deletes itself when closed, so a
// caller that keeps the pointer must guard it. Closing it in whatever way has no effect on the
// checkout outcome.
QDialog* CheckoutDialogs::showPaymentSuccessDialog(
    QWidget* context, const QString& orderNo, const QString& method, double amount)
{
    QDialog* dlg = newDialog(context, QStringLiteral("pay_success_dialog"), QStringLiteral("收款成功"));
    dlg->setFixedWidth(320);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(10);
    auto* check = label(QStringLiteral("✔"), dlg, {}, "successMark");
    check->setFixedSize(56, 56);
    check->setAlignment(Qt::AlignCenter);
    col->addWidget(check, 0, Qt::AlignHCenter);
    auto* title = label(QStringLiteral("收款成功"), dlg, {}, "title");
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    col->addWidget(label(QStringLiteral("单号: ") + orderNo, dlg, QStringLiteral("success_order_no")));
    col->addWidget(label(QStringLiteral("支付方式: ") + method, dlg, QStringLiteral("success_method")));
    col->addWidget(
        label(QStringLiteral("金额: ¥") + money(amount), dlg, QStringLiteral("success_amount"), "dueSmall"));
    auto* ok = button(QStringLiteral("确定"), dlg, QStringLiteral("success_ok"), kGreen);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    col->addWidget(ok);
    dlg->show();
    return dlg;
}

void CheckoutService::showCheckoutDialog(QWidget* context, CheckoutData data, CheckoutCallback onDone,
    CheckoutCallback onPaid, CheckoutEnded onEnded)
{
    auto flow = std::make_shared<Flow>();
    flow->context = context;
    flow->data = std::move(data);
    flow->onDone = std::move(onDone);
    flow->onPaid = std::move(onPaid);
    flow->onEnded = std::move(onEnded);
    // Tested after the callbacks are stored, so that a refusal reaches onEnded like any other end;
    // no dialog is opened.
    if (!checkPermission()) {
        flow->end({ CheckoutOutcome::Status::Refused, flow->data.createdOrderId });
        return;
    }
    // Read from the flow, because the data argument has already been moved from.
    const CheckoutData& d = flow->data;

    QDialog* dlg = newDialog(context, QStringLiteral("checkout_dialog"), QStringLiteral("结账"));
    dlg->setFixedWidth(360);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(20, 18, 20, 14);
    col->setSpacing(12);
    col->addWidget(label(QStringLiteral("💳 结账"), dlg, {}, "title"));
    if (!d.changedNotice.isEmpty()) {
        auto* changed
            = label(d.changedNotice, dlg, QStringLiteral("checkout_changed"), "strong", Theme::Tone::Error);
        changed->setWordWrap(true);
        col->addWidget(changed);
    }

    auto* panel = new QFrame(dlg);
    panel->setObjectName(QStringLiteral("checkout_summary"));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setVerticalSpacing(8);
    int row = 0;
    // Adds a caption and its value as one row and advances the shared row counter, so lines left
    // out below leave no gap.
    auto addLine = [&](const QString& caption, const QString& value, const QString& name,
                       std::optional<Theme::Tone> tone) {
        grid->addWidget(label(caption, panel, name + QStringLiteral("_caption"), nullptr, tone), row, 0);
        auto* v = label(value, panel, name, nullptr, tone);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(v, row, 1);
        ++row;
    };
    addLine(QStringLiteral("小计:"), QStringLiteral("¥") + money(d.subtotal), QStringLiteral("sum_subtotal"),
        std::nullopt);
    // The minus sign is written here because the discount is held as a positive amount; without a
    // discount the line is left out.
    if (d.discountAmount > 0)
        addLine(QStringLiteral("折扣 (") + d.discountType + QStringLiteral("):"),
            QStringLiteral("-¥") + money(d.discountAmount), QStringLiteral("sum_discount"),
            Theme::Tone::Error);
    // Rounding can go either way. 0.20 shows as "+¥0.20" in the error tone, as the customer pays
    // more; -0.30 shows as "¥-0.30" in the success tone, the minus coming from money().
    if (d.roundingAmount != 0)
        addLine(QStringLiteral("抹零:"),
            (d.roundingAmount > 0 ? QStringLiteral("+¥") : QStringLiteral("¥")) + money(d.roundingAmount),
            QStringLiteral("sum_rounding"), d.roundingAmount > 0 ? Theme::Tone::Error : Theme::Tone::Success);
    auto* divider = new QFrame(panel);
    divider->setProperty("divider", true);
    divider->setFixedHeight(1);
    // Takes a row of its own across both columns; the increment puts the total on the row after
    // it.
    grid->addWidget(divider, row++, 0, 1, 2);
    grid->addWidget(label(QStringLiteral("应付:"), panel, {}, "itemTitle"), row, 0);
    auto* finalLabel
        = label(QStringLiteral("¥") + money(d.finalAmount), panel, QStringLiteral("sum_final"), "finalDue");
    finalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(finalLabel, row, 1);
    col->addWidget(panel);

    col->addWidget(label(QStringLiteral("选择支付方式:"), dlg, {}, "strong"));
    auto* methods = new QGridLayout;
    methods->setSpacing(10);
    methods->addWidget(payMethodButton(dlg, flow, QStringLiteral("现金"), QStringLiteral("💵"), kCashGreen,
                           QStringLiteral("pay_cash")),
        0, 0);
    methods->addWidget(payMethodButton(dlg, flow, QStringLiteral("微信"), QStringLiteral("💬"), kWechatGreen,
                           QStringLiteral("pay_wechat")),
        0, 1);
    methods->addWidget(payMethodButton(dlg, flow, QStringLiteral("支付宝"), QStringLiteral("🅰"), kAlipayBlue,
                           QStringLiteral("pay_alipay")),
        1, 0);
    methods->addWidget(payMethodButton(dlg, flow, QStringLiteral("会员"), QStringLiteral("👤"), kMemberBlue,
                           QStringLiteral("pay_member")),
        1, 1);
    col->addLayout(methods);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = textButton(QStringLiteral("取消"), dlg, QStringLiteral("checkout_cancel"));
    // No default at all: Enter here does nothing.
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    col->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    QObject::connect(dlg, &QDialog::rejected, dlg, [flow] { flow->cancel(); });
    // Returns while the dialog is still open. From here the flow lives in the lambdas connected to
    // the dialog, then in those of the next one or in the payment coroutine.
    dlg->show();
}
