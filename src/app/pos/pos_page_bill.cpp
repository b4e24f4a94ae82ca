// The ordering screen's bill: discount by rate or amount, rounding, and the more-actions sheet.
#include "app/pos/pos_page.h"
#include "app/pos/pos_page_p.h"
#include "app/shell/theme.h"

#include "app/pos/pos_cart_view.h"
#include "app/pos/pos_more_sheet.h"
#include "app/shell/floating_notices.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Lets the cashier change what the cart charges. The entry dialogs refuse an empty or locked cart,
// and the discount chooser then leads on to a rate or an amount dialog, which do not repeat that
// check and so rely on being reached through it. Dialogs open without blocking: the result arrives
// later in the button lambdas, which validate the input and hand it to m_cartModel. Figures are
// read back through the read-only cart(), so changes go through the model.
constexpr int kRefusalMs = 4000;
}

// Like finalAmount(), this keeps no copy on the page: the figure is asked of the cart on each
// call.
double PosPage::subtotal() const
{
    return cart().subtotal();
}

double PosPage::finalAmount() const
{
    return cart().finalAmount();
}

void PosPage::showDiscountDialog()
{
    // The empty test comes first, so an empty cart closes the matter silently; cartLocked() shows
    // its reason on screen and is reached only when there is something to discount.
    if (cart().isEmpty() || cartLocked())
        return;
    // No buttons: a tap outside closes it without change.
    auto* choice = new PosOverlay(this, PosOverlay::Place::Centre, QStringLiteral("pos_discount_dialog"));
    auto* heading = new QLabel(QStringLiteral("折扣设置"), choice->panel());
    heading->setObjectName(QStringLiteral("dialog_title"));
    Theme::setRole(heading, "heading");
    choice->content()->addWidget(heading);
    QPushButton* rate = PosDialogs::tile(choice->panel(), QStringLiteral("pos_discount_rate"),
        QStringLiteral("按折扣率"), QStringLiteral("输入折扣率，如8.8折"));
    QPushButton* amount = PosDialogs::tile(choice->panel(), QStringLiteral("pos_discount_amount"),
        QStringLiteral("减固定金额"), QStringLiteral("直接减免指定金额"));
    choice->content()->addWidget(rate);
    choice->content()->addWidget(amount);
    connect(rate, &QPushButton::clicked, this, [this, choice] {
        // The chooser goes away before the next dialog opens, so the two are never stacked.
        choice->dismiss();
        showDiscountRateDialog();
    });
    connect(amount, &QPushButton::clicked, this, [this, choice] {
        choice->dismiss();
        showDiscountAmountDialog();
    });
    // The tile for dropping the discount appears only while one is taking money off, and its
    // subtitle shows the label of the discount in force.
    if (cart().discountAmount() > 0) {
        QPushButton* clear = PosDialogs::tile(choice->panel(), QStringLiteral("pos_discount_cancel"),
            QStringLiteral("取消折扣"), QStringLiteral("当前: ") + cart().discountLabel());
        choice->content()->addWidget(clear);
        connect(clear, &QPushButton::clicked, this, [this, choice] {
            m_cartModel->clearDiscount();
            choice->dismiss();
        });
    }
    choice->popup();
}

// The rate is on a scale of ten and names the part that is paid: 8.8折 means paying 88% of the
// price, not getting 8.8% off.
void PosPage::showDiscountRateDialog()
{
    QDialog* dlg = PosDialogs::make(this, QStringLiteral("pos_rate_dialog"), QStringLiteral("输入折扣率"));
    auto* label = new QLabel(QStringLiteral("折扣率"), dlg);
    auto* edit = new QLineEdit(dlg);
    edit->setObjectName(QStringLiteral("pos_rate_input"));
    edit->setPlaceholderText(QStringLiteral("如 8.8 表示8.8折"));
    // This only suggests a numeric layout to an on-screen keyboard. Other text can still be typed,
    // which is why confirm has to parse it.
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    PosDialogs::body(dlg)->addWidget(label);
    PosDialogs::body(dlg)->addWidget(edit);
    QPushButton* cancel
        = PosDialogs::button(dlg, QStringLiteral("pos_rate_cancel"), QStringLiteral("取消"), false);
    QPushButton* ok = PosDialogs::button(dlg, QStringLiteral("pos_rate_ok"), QStringLiteral("确定"), true);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    auto confirm = [this, dlg, edit] {
        const auto rate = PosNumbers::parseRate(edit->text());
        if (!rate) {
            // A refused entry returns before accept(), so the dialog stays open with the text in
            // place for correction.
            Notices::warning(QStringLiteral("请输入有效的折扣率（0-10）"), kRefusalMs);
            return;
        }
        m_cartModel->applyRate(*rate);
        dlg->accept();
    };
    // The button and the Enter key share one lambda, so neither can skip the check. With dlg as
    // context the connection ends with the dialog.
    connect(ok, &QPushButton::clicked, dlg, confirm);
    connect(edit, &QLineEdit::returnPressed, dlg, confirm);
    dlg->open();
    edit->setFocus();
}

void PosPage::showDiscountAmountDialog()
{
    QDialog* dlg
        = PosDialogs::make(this, QStringLiteral("pos_amount_dialog"), QStringLiteral("输入减免金额"));
    auto* label = new QLabel(QStringLiteral("减免金额"), dlg);
    auto* row = new QHBoxLayout;
    auto* prefix = new QLabel(QStringLiteral("¥ "), dlg);
    auto* edit = new QLineEdit(dlg);
    edit->setObjectName(QStringLiteral("pos_amount_input"));
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    row->addWidget(prefix);
    row->addWidget(edit, 1);
    PosDialogs::body(dlg)->addWidget(label);
    PosDialogs::body(dlg)->addLayout(row);
    QPushButton* cancel
        = PosDialogs::button(dlg, QStringLiteral("pos_amount_cancel"), QStringLiteral("取消"), false);
    QPushButton* ok = PosDialogs::button(dlg, QStringLiteral("pos_amount_ok"), QStringLiteral("确定"), true);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    auto confirm = [this, dlg, edit] {
        const auto amount = PosNumbers::parse(edit->text());
        // The null test must come first, as *amount is read right after it. The limit is asked of
        // the cart at the moment of confirming, so it applies to the bill as it is then, not as it
        // was when the dialog opened.
        if (!amount || !cart().amountAcceptable(*amount)) {
            Notices::warning(QStringLiteral("请输入有效的减免金额"), kRefusalMs);
            return;
        }
        m_cartModel->applyAmount(*amount);
        dlg->accept();
    };
    connect(ok, &QPushButton::clicked, dlg, confirm);
    connect(edit, &QLineEdit::returnPressed, dlg, confirm);
    dlg->open();
    edit->setFocus();
}

void PosPage::showRoundingDialog()
{
    if (cart().isEmpty() || cartLocked())
        return;
    // A snapshot used for the labels only. The tiles pass on a direction, never one of these
    // figures, so the model works out the result itself.
    const RoundingOffer offer = cart().roundingOffer();
    QDialog* dlg = PosDialogs::make(this, QStringLiteral("pos_rounding_dialog"), QStringLiteral("抹零处理"));
    QVBoxLayout* body = PosDialogs::body(dlg);
    auto* current = new QLabel(QStringLiteral("当前金额: ¥") + PosNumbers::money(offer.current), dlg);
    current->setObjectName(QStringLiteral("pos_round_current"));
    Theme::setRole(current, "figureLarge");
    body->addWidget(current);
    QPushButton* down = PosDialogs::tile(dlg, QStringLiteral("pos_round_down"),
        QStringLiteral("去尾（去掉零头）"), QStringLiteral("实收: ¥") + PosNumbers::money(offer.down));
    QPushButton* up = PosDialogs::tile(dlg, QStringLiteral("pos_round_up"), QStringLiteral("进位（凑整）"),
        QStringLiteral("实收: ¥") + PosNumbers::money(offer.up));
    body->addWidget(down);
    body->addWidget(up);
    // This button undoes a rounding through clearRounding(); it is not a way to leave without
    // change. Escape does that, by QDialog's default.
    QPushButton* clear
        = PosDialogs::button(dlg, QStringLiteral("pos_round_clear"), QStringLiteral("取消抹零"), false);
    connect(down, &QPushButton::clicked, dlg, [this, dlg] {
        m_cartModel->roundBill(BillChoice::Rounding::Down);
        dlg->accept();
    });
    connect(up, &QPushButton::clicked, dlg, [this, dlg] {
        m_cartModel->roundBill(BillChoice::Rounding::Up);
        dlg->accept();
    });
    connect(clear, &QPushButton::clicked, dlg, [this, dlg] {
        m_cartModel->clearRounding();
        dlg->accept();
    });
    dlg->open();
}

void PosPage::showMoreActions()
{
    // Both flags are taken once, while the sheet is being built. The discount, rounding and remark
    // dialogs look at the cart again when they are opened, so they do not depend on these values
    // still being right.
    const bool hasLines = !cart().isEmpty();
    const bool selected = cart().selected() != nullptr;
    auto* sheet = new PosMoreSheet(this);
    sheet->addTile(QStringLiteral("pos_more_discount"), QStringLiteral("折扣"), PosIcons::Kind::Discount,
        Theme::kWarning, hasLines, [this] { showDiscountDialog(); });
    sheet->addTile(QStringLiteral("pos_more_rounding"), QStringLiteral("抹零"), PosIcons::Kind::Rounding,
        Theme::kInfo, hasLines, [this] { showRoundingDialog(); });
    sheet->addTile(QStringLiteral("pos_more_remark"), QStringLiteral("备注"), PosIcons::Kind::Note,
        Theme::kSuccess, selected, [this] {
            // The selection is read again at the tap, and nothing opens if no line is selected by
            // then.
            if (const auto key = cart().selectedKey())
                showRemarkDialog(*key);
        });
    sheet->addTile(QStringLiteral("pos_more_print"), QStringLiteral("打印"), PosIcons::Kind::Print,
        Theme::kGrey700, hasLines, [this] { printCurrentOrder(); });
    // The remark tile is the one that depends on a selected line, so the hint explaining how to
    // select is shown only when there is none.
    if (!selected)
        sheet->setHint(QStringLiteral("提示：先在订单中点击菜品可选中，再使用备注"));
    sheet->popup();
}
