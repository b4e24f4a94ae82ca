// The ordering screen from the keyboard: function keys, the typed quantity of the next dish,
// and Esc with its exit confirmation.
#include "app/pos/pos_page.h"
#include "app/pos/pos_page_p.h"

#include "app/shell/theme.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Longer typed quantities are of no use: the dish tap refuses anything above 9999.
constexpr int kMaxTypedLength = 7;
} // namespace

// Keys that handleKeyEvent turns down go to QWidget's default handler, which ignores them so that
// they can travel on to the parent widget.
void PosPage::keyPressEvent(QKeyEvent* event)
{
    if (handleKeyEvent(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Returns true for a key the screen owns even when it changes nothing, such as F3 with no line
// selected, so that press does not reach the parent.
bool PosPage::handleKeyEvent(QKeyEvent* event)
{
    // A held key acts once: its repeats go on like any key the screen does not use.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    const bool keypad = event->modifiers().testFlag(Qt::KeypadModifier);
    const int key = event->key();
    const bool hasLines = !cart().isEmpty();
    const auto selected = cart().selectedKey();

    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        if (keypad)
            return false;
        // At seven characters a further digit is swallowed. Qt numbers the digit keys in a row, so
        // the offset from Key_0 gives the character.
        if (m_quantityInput.size() < kMaxTypedLength)
            m_quantityInput += QChar(u'0' + (key - Qt::Key_0));
        return true;
    }
    if (key == Qt::Key_Period || (keypad && key == Qt::Key_Comma)) {
        if (!m_quantityInput.contains(QLatin1Char('.'))) {
            // A leading point gets its zero: "." then "5" makes "0.5". With six digits typed the
            // point still fits as the seventh character; with seven it is dropped.
            const QString add = m_quantityInput.isEmpty() ? QStringLiteral("0.") : QStringLiteral(".");
            if (m_quantityInput.size() + add.size() <= kMaxTypedLength)
                m_quantityInput += add;
        }
        return true;
    }

    switch (key) {
    case Qt::Key_F1:
        if (hasLines)
            mainAction();
        return true;
    case Qt::Key_F2:
        // No check for lines here: at a table an empty cart makes the checkout load the table's
        // unpaid orders, and at the counter hangOrder itself refuses an empty cart.
        if (isTableMode())
            showCheckoutDialog();
        else
            hangOrder();
        return true;
    case Qt::Key_F3:
        if (selected)
            removeItem(*selected);
        return true;
    case Qt::Key_F4:
        if (selected)
            urgeDish(*selected);
        return true;
    case Qt::Key_F5:
        if (selected)
            showRemarkDialog(*selected);
        return true;
    case Qt::Key_F6:
        showDiscountDialog();
        return true;
    case Qt::Key_F7:
        showRoundingDialog();
        return true;
    case Qt::Key_F8:
        printCurrentOrder();
        return true;
    case Qt::Key_Escape:
        if (hasLines)
            showExitConfirmDialog();
        else
            leaveScreen();
        return true;
    case Qt::Key_Backspace:
        // Takes one character at a time, so a "0." made by a single press of the point needs two
        // presses to clear.
        if (!m_quantityInput.isEmpty())
            m_quantityInput.chop(1);
        return true;
    default:
        return false;
    }
}

void PosPage::showExitConfirmDialog()
{
    QDialog* dlg = PosDialogs::make(this, QStringLiteral("exit_dialog"), QStringLiteral("确认退出"));
    auto* text = new QLabel(QStringLiteral("当前有未结账的订单，确定退出吗？可选择挂单后退出。"), dlg);
    text->setObjectName(QStringLiteral("exit_text"));
    text->setWordWrap(true);
    PosDialogs::body(dlg)->addWidget(text);
    QPushButton* cancel
        = PosDialogs::button(dlg, QStringLiteral("exit_cancel"), QStringLiteral("取消"), false);
    QPushButton* hold
        = PosDialogs::button(dlg, QStringLiteral("exit_hold"), QStringLiteral("挂单退出"), true);
    QPushButton* leave = PosDialogs::button(
        dlg, QStringLiteral("exit_leave"), QStringLiteral("直接退出"), true, Theme::kError);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    connect(hold, &QPushButton::clicked, dlg, [this, dlg] {
        // The dialog closes whatever hangOrder answers; a refusal leaves the cart as it was, with
        // a notice on the screen.
        dlg->accept();
        // A cart that cannot be held (its sale is stored and unpaid) keeps the screen open.
        if (hangOrder())
            leaveScreen();
    });
    // Leaves without hangOrder, so the cart is not added to the held ones and a locked cart does
    // not stop the exit.
    connect(leave, &QPushButton::clicked, dlg, [this, dlg] {
        dlg->accept();
        leaveScreen();
    });
    // Returns at once without waiting for an answer; the choice arrives later through the
    // connections above.
    dlg->open();
}
