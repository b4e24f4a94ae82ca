// The ordering screen's cart lines: adding, quantities, remarks, removal, refund and urging.
#include "app/pos/pos_page.h"
#include "app/pos/pos_page_p.h"

#include "app/pos/pos_cart_view.h"
#include "app/pos/pos_icons.h"
#include "app/shell/floating_notices.h"
#include "app/shell/theme.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/notify/notice_host.h"
#include "core/notify/notification_service.h"
#include "core/pos/checkout_service.h"
#include "core/roles/role_helper.h"

#include <QButtonGroup>
#include <QDebug>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

// ===== Dialog building blocks =====

namespace PosDialogs
{

// Turns the cashier's actions on a cart line into model changes, server calls and kitchen
// messages. The PosDialogs helpers build a common dialog frame whose parts are found again by
// object name, so body() and button() need a dialog that came from make(). Page methods look a
// line up by key, copy what they need and open a dialog that returns at once; its lambdas later
// act on the key or the copy. Lines not yet stored can be edited or dropped directly, while stored
// lines of a loaded order leave through a refund, which waits for the server before the cart is
// marked.
QDialog* make(QWidget* parent, const QString& objectName, const QString& title, int width)
{
    auto* dlg = new QDialog(parent);
    dlg->setObjectName(objectName);
    // The dialog deletes itself once closed. Callers need not free it, but must read its fields
    // before accepting it.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(title);
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumWidth(width);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(22, 18, 22, 16);
    col->setSpacing(12);
    auto* heading = new QLabel(title, dlg);
    heading->setObjectName(QStringLiteral("dialog_title"));
    Theme::setRole(heading, "heading");
    // The title can contain a dish name, so it is shown literally and never interpreted as rich
    // text.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    col->addWidget(heading);
    auto* content = new QVBoxLayout;
    // This name and dialog_buttons below are the keys that body() and button() search by; renaming
    // one here breaks the lookup there.
    content->setObjectName(QStringLiteral("dialog_body"));
    content->setSpacing(10);
    col->addLayout(content, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("dialog_buttons"));
    // The stretch goes in first and pushes the buttons to the right, where they stand in the order
    // they are added: cancel, then confirm.
    buttons->addStretch(1);
    col->addLayout(buttons);
    return dlg;
}

// Finds the layout although it is nested, because a layout added to another becomes its child and
// findChild searches recursively. The result is null for a dialog without that name in it.
QVBoxLayout* body(QDialog* dialog)
{
    return dialog->findChild<QVBoxLayout*>(QStringLiteral("dialog_body"));
}

QPushButton* button(
    QDialog* dialog, const QString& objectName, const QString& text, bool primary, const QColor& color)
{
    auto* b = new QPushButton(text, dialog);
    b->setObjectName(objectName);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in an input field
    // could press one, such as cancel, on top of the field's own returnPressed handler.
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    // The colour counts for primary buttons only; a plain button ignores it.
    if (!primary)
        Theme::setKind(b, Theme::Kind::Plain);
    else
        Theme::setKindFor(b, color);
    dialog->findChild<QHBoxLayout*>(QStringLiteral("dialog_buttons"))->addWidget(b);
    return b;
}

QPushButton* tile(QWidget* parent, const QString& objectName, const QString& title, const QString& subtitle)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(objectName);
    // The button has no text of its own, as the words are in child labels, so a screen reader
    // needs the name set here.
    b->setAccessibleName(title);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(58);
    b->setProperty("tile", true);
    auto* col = new QVBoxLayout(b);
    col->setContentsMargins(14, 8, 14, 8);
    col->setSpacing(2);
    auto* t = new QLabel(title, b);
    t->setObjectName(objectName + QStringLiteral("_title"));
    Theme::setRole(t, "itemTitle");
    auto* s = new QLabel(subtitle, b);
    s->setObjectName(objectName + QStringLiteral("_subtitle"));
    Theme::setRole(s, "hint");
    for (QLabel* l : { t, s }) {
        // Without this the labels would take the clicks that land on them and the button
        // underneath would not fire.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        col->addWidget(l);
    }
    return b;
}

} // namespace PosDialogs

namespace
{
// Starts marking a stored item rushed; the answer only reaches the console.
QCoro::Task<void> markUrgent(qint64 itemId)
{
    // The caller does not await this task, so a failure has to be caught and logged here; nobody
    // else would see it.
    try {
        co_await ApiClient::markOrderItemUrgent(itemId);
        qInfo().noquote() << QStringLiteral("[催菜] item_id=") + QString::number(itemId)
                + QStringLiteral(" 已标记urgent");
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("[催菜] 标记失败: ") + QString::fromUtf8(e.what());
    }
}
} // namespace

// ===== Adding =====

void PosPage::addDish(const CatalogDish& dish)
{
    if (cartLocked())
        return;
    // The typed digits are the quantity for this one add. They are cleared further down once the
    // dish is in, so the next dish does not inherit them.
    const PosCart::AddOutcome out = m_cartModel->addDish(dish, m_quantityInput);
    // A typed quantity of 0 or less, or above the limit, adds nothing and stays typed.
    if (out.result == PosCart::AddResult::NotPositive || out.result == PosCart::AddResult::OutOfRange)
        return;
    m_quantityInput.clear();
    m_lastAddedName = dish.name;
    m_showAddedNotice = true;
    if (auto* text = m_addedNotice->findChild<QLabel*>(QStringLiteral("pos_added_notice_text")))
        text->setText(QStringLiteral("已添加 ") + dish.name);
    m_addedNotice->show();
    placeAddedNotice();
    hideAddedNoticeLater();
}

// The timer is tied to the page, so if the page is destroyed within the 1.2 seconds the callback
// is dropped instead of touching a deleted widget.
void PosPage::hideAddedNoticeLater()
{
    // Every add starts its own wait; whichever ends first hides the notice.
    QTimer::singleShot(1200, this, [this] {
        m_showAddedNotice = false;
        m_addedNotice->hide();
    });
}

// ===== Quantity =====

void PosPage::updateItemQuantity(quint64 key, double quantity)
{
    if (cartLocked())
        return;
    // Zero or less means removal, so lowering a line to 0 follows the rules of removeItem(): a
    // stored line of a loaded order gets the refund dialog instead of vanishing.
    if (quantity <= 0) {
        removeItem(key);
        return;
    }
    m_cartModel->setQuantity(key, quantity);
}

void PosPage::showQuantityEditDialog(quint64 key)
{
    const OrderItem* found = cart().find(key);
    // Stored lines are turned away silently, since their quantity is not edited here. cartLocked()
    // is asked last, so its notice appears only for a line that could otherwise be edited.
    if (!found || found->isStored() || cartLocked())
        return;
    const OrderItem line = *found;
    QDialog* dlg
        = PosDialogs::make(this, QStringLiteral("pos_qty_dialog"), QStringLiteral("修改数量 - ") + line.name);
    auto* label = new QLabel(QStringLiteral("数量"), dlg);
    // One decimal is shown, so a quantity of 2 reads 2.0; it is preselected below so that typing
    // replaces it.
    auto* edit = new QLineEdit(QString::number(line.quantity, 'f', 1), dlg);
    edit->setObjectName(QStringLiteral("pos_qty_input"));
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    edit->selectAll();
    PosDialogs::body(dlg)->addWidget(label);
    PosDialogs::body(dlg)->addWidget(edit);
    QPushButton* cancel
        = PosDialogs::button(dlg, QStringLiteral("pos_qty_cancel"), QStringLiteral("取消"), false);
    QPushButton* ok = PosDialogs::button(dlg, QStringLiteral("pos_qty_ok"), QStringLiteral("确定"), true);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    auto confirm = [this, dlg, edit, key] {
        const auto q = PosNumbers::parseQuantity(edit->text());
        if (!q)
            return; // stays open
        // The value was parsed into q beforehand, so nothing is read from the closing dialog. The
        // line is found again by key, as the cart may have changed while the dialog was open.
        dlg->accept();
        updateItemQuantity(key, *q);
    };
    connect(ok, &QPushButton::clicked, dlg, confirm);
    connect(edit, &QLineEdit::returnPressed, dlg, confirm);
    dlg->open();
    edit->setFocus();
}

// ===== Remark =====

void PosPage::showRemarkDialog(quint64 key)
{
    const OrderItem* found = cart().find(key);
    if (!found || cartLocked())
        return;
    const OrderItem line = *found;
    QDialog* dlg = PosDialogs::make(
        this, QStringLiteral("pos_remark_dialog"), QStringLiteral("备注 - ") + line.name, 400);
    dlg->setFixedWidth(400);
    QVBoxLayout* body = PosDialogs::body(dlg);
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    const QStringList words = PosCart::quickRemarks();
    QList<QPushButton*> chips;
    for (int i = 0; i < words.size(); ++i) {
        auto* chip = new QPushButton(words[i], dlg);
        chip->setObjectName(QStringLiteral("pos_remark_chip_") + QString::number(i));
        chip->setProperty("chip", true);
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        // Tapping a chip leaves the keyboard focus in the text field, so typing can go on.
        chip->setFocusPolicy(Qt::NoFocus);
        // Five chips to a row: index 7 lands in row 1, column 2, counting from 0.
        grid->addWidget(chip, i / 5, i % 5);
        chips << chip;
    }
    body->addLayout(grid);
    auto* label = new QLabel(QStringLiteral("自定义备注"), dlg);
    auto* edit = new QPlainTextEdit(dlg);
    edit->setObjectName(QStringLiteral("pos_remark_text"));
    edit->setPlaceholderText(QStringLiteral("输入自定义备注..."));
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 2 + 22);
    edit->setPlainText(line.remark);
    body->addWidget(label);
    body->addWidget(edit);

    // The text is the single source of truth and chips merely mirror it: one is checked when its
    // word occurs anywhere in the text, typed or tapped. setChecked() does not emit clicked, so
    // this cannot set off the chip handler.
    auto syncChips = [chips, words, edit] {
        const QString text = edit->toPlainText();
        for (int i = 0; i < chips.size(); ++i)
            chips[i]->setChecked(text.contains(words[i]));
    };
    connect(edit, &QPlainTextEdit::textChanged, dlg, [edit, syncChips] {
        const QString text = edit->toPlainText();
        if (text.size() > PosCart::kMaxRemarkLength) {
            // Setting the shortened text emits textChanged again; that nested run is within the
            // limit and syncs the chips. The cursor then goes to the end, because setPlainText()
            // puts it at the start.
            edit->setPlainText(text.left(PosCart::kMaxRemarkLength));
            edit->moveCursor(QTextCursor::End);
            return; // setPlainText ran this again
        }
        syncChips();
    });
    for (int i = 0; i < chips.size(); ++i) {
        const QString word = words[i];
        connect(chips[i], &QPushButton::clicked, dlg, [edit, word, syncChips] {
            // The click has already flipped the chip's checked state by itself, so after the word
            // is toggled the chips are synced to what the text really contains.
            edit->setPlainText(PosCart::toggleRemarkWord(edit->toPlainText(), word));
            edit->moveCursor(QTextCursor::End);
            syncChips();
        });
    }
    syncChips();

    QPushButton* cancel
        = PosDialogs::button(dlg, QStringLiteral("pos_remark_cancel"), QStringLiteral("取消"), false);
    QPushButton* ok = PosDialogs::button(dlg, QStringLiteral("pos_remark_ok"), QStringLiteral("确定"), true);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    connect(ok, &QPushButton::clicked, dlg, [this, dlg, edit, key] {
        const QString text = edit->toPlainText();
        dlg->accept();
        m_cartModel->setRemark(key, text); // dropped when the line has left the cart
    });
    dlg->open();
    edit->setFocus();
    edit->moveCursor(QTextCursor::End);
}

// ===== Removal and refund =====

void PosPage::removeItem(quint64 key)
{
    // Three ways out: an unknown key or a locked cart does nothing, a stored line of a loaded
    // order goes to the refund dialog, and any other line is dropped from the cart at once.
    const OrderItem* line = cart().find(key);
    if (!line || cartLocked())
        return;
    if (!m_loadedOrderIds.isEmpty() && line->isStored()) {
        // A stored line leaves only through a refund, and only once.
        if (line->refunded) {
            Notices::warning(QStringLiteral("该菜品已退"), 2000);
            return;
        }
        showRefundDialog(key);
        return;
    }
    m_cartModel->remove(key);
}

namespace
{
// Taking back a stored dish gives money back: only roles holding order_refund may.
bool mayRefund()
{
    if (RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), QStringLiteral("order_refund")))
        return true;
    Notices::error(CheckoutService::refusalText());
    return false;
}
} // namespace

// The permission is tested here and again on confirming, because the dialog can stay open while
// the signed-in role changes. The line is copied, so the refund concerns the dish named in the
// title even if the cart changes meanwhile.
void PosPage::showRefundDialog(quint64 key)
{
    const OrderItem* found = cart().find(key);
    if (!found || !mayRefund())
        return;
    const OrderItem line = *found;
    QDialog* dlg
        = PosDialogs::make(this, QStringLiteral("pos_refund_dialog"), QStringLiteral("退菜 - ") + line.name);
    QVBoxLayout* body = PosDialogs::body(dlg);
    body->addWidget(new QLabel(QStringLiteral("请选择退菜原因："), dlg));
    auto* group = new QButtonGroup(dlg);
    const QStringList reasons = PosCart::refundReasons();
    for (int i = 0; i < reasons.size(); ++i) {
        auto* r = new QRadioButton(reasons[i], dlg);
        r->setObjectName(QStringLiteral("pos_refund_reason_") + QString::number(i));
        r->setChecked(i == 0);
        // The button id is the index in the reasons list, which lets the confirm handler turn the
        // checked id straight back into its text.
        group->addButton(r, i);
        body->addWidget(r);
    }
    QPushButton* cancel
        = PosDialogs::button(dlg, QStringLiteral("pos_refund_cancel"), QStringLiteral("取消"), false);
    QPushButton* ok = PosDialogs::button(
        dlg, QStringLiteral("pos_refund_ok"), QStringLiteral("确认退菜"), true, Theme::kError);
    ok->setIcon(PosIcons::icon(PosIcons::Kind::RemoveFromCart, Qt::white, 18));
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    // The dialog stays up until the refund is answered: a second press, or a second refund
    // of the same line opened meanwhile, cannot refund it twice.
    connect(ok, &QPushButton::clicked, dlg, [this, dlg, ok, group, reasons, line] {
        // checkedId() is -1 when nothing is checked; qMax turns that into 0, the first reason,
        // which is also the one preselected.
        const QString reason = reasons.value(qMax(0, group->checkedId()));
        if (!mayRefund())
            return;
        // The page or the dialog may be destroyed while the server is answering, so both are held
        // weakly and tested before use. doRefundItem() reports a failed call itself and returns
        // normally, so the dialog closes in that case too.
        QPointer<PosPage> self(this);
        QPointer<QDialog> shown(dlg);
        runGuarded(
            ok,
            [self, shown, line, reason]() -> QCoro::Task<void> {
                if (self)
                    co_await self->doRefundItem(line, reason);
                if (shown)
                    shown->accept();
            },
            QStringLiteral("退菜"));
    });
    dlg->open();
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references could dangle after the first wait.
QCoro::Task<void> PosPage::doRefundItem(OrderItem line, QString reason)
{
    QPointer<PosPage> self(this);
    // Copied before the wait, since the kitchen message below is sent even if the page is gone by
    // then.
    const QString table = tableNameOrCounter();
    const QString operatorName = m_operatorName;
    // A line without a server id has nothing to refund remotely and goes straight on to the
    // marking.
    if (line.itemId) {
        try {
            co_await ApiClient::refundOrderItem(*line.itemId, reason, operatorName);
        } catch (const std::exception& e) {
            // The line stays as it was and the kitchen is told nothing: no refund happened.
            const QString error = QString::fromUtf8(e.what());
            qWarning().noquote() << QStringLiteral("退菜DB操作失败: ") + error;
            if (self)
                Notices::failure(QStringLiteral("退菜"), error, 4000);
            co_return;
        }
    }
    // Reached only after the server call succeeded or was not needed. The page is touched only if
    // it still exists, while the kitchen is told either way, because the refund stands.
    if (self)
        m_cartModel->markRefunded(line.key, reason);
    NotificationService::instance().notifyKitchenDone(table, line.name + PosCart::refundMark(reason));
}

// ===== Urging =====

void PosPage::urgeDish(quint64 key)
{
    const OrderItem* found = cart().find(key);
    if (!found)
        return;
    const OrderItem line = *found;
    NotificationService::instance().notifyKitchenDone(
        tableNameOrCounter(), QStringLiteral("⚡催菜! ") + line.name + QStringLiteral("请加快！"));
    // Only a line the server knows can be marked. The call is not awaited, so the notice below
    // appears at once, whatever the server answers.
    if (line.itemId)
        markUrgent(*line.itemId);
    NoticeHost::show({}, QStringLiteral("已催菜: ") + line.name, NoticeKind::Warning, 2000);
}
