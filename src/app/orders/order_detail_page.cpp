/*
 * Shows one order with its progress, dishes and amounts, and lets staff urge or take back a dish,
 * take payment, print the receipt and complete the order. loadOrder reads the order and its dishes
 * into m_order and m_items, and rebuild makes the whole body anew from these two, so the sections
 * keep no state of their own. The actions are coroutines; those that change the order send the
 * write through ApiClient and then call reload instead of patching what is shown. Page and dialogs
 * are held by QPointer across each wait, since either may be closed meanwhile.
 */
#include "app/orders/order_detail_page.h"

#include "app/checkout/checkout_dialogs.h"
#include "app/orders/order_view.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/action_menu.h"
#include "app/widgets/button_row.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/text_wrap.h"
#include "core/client/api_client.h"
#include "core/notify/notice_host.h"
#include "core/orders/payment_service.h"
#include "core/pos/checkout_service.h"
#include "core/print/print_service.h"
#include "core/roles/role_helper.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <optional>

using namespace OrderView;

namespace
{

// These two are compared with the status texts in the records, not merely displayed, so they must
// match the stored values to the letter.
const QString kRefunded = QStringLiteral("已退菜");
const QString kPaid = QStringLiteral("已支付");
const QColor kGreen = Theme::kSuccess;
const QColor kBlue = Theme::kInfo;

// A label of outside or fixed text with its role in the theme's sheet ("" for none).
QLabel* plain(const QString& text, QWidget* parent, const QString& name = {}, const char* role = "")
{
    auto* l = new QLabel(text, parent);
    // Keeps names and remarks literal; by default QLabel would render anything in them that looks
    // like markup.
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (*role)
        Theme::setRole(l, role);
    return l;
}

// One line of outside text (a dish, table or person name, a remark): cut with an ellipsis,
// whole on hover.
ElidedLabel* elided(const QString& text, QWidget* parent, const QString& name, const char* role = "")
{
    auto* l = new ElidedLabel(text, parent);
    l->setObjectName(name);
    if (*role)
        Theme::setRole(l, role);
    return l;
}

// Makes a card with a heading and hands its column back through body, which must not be null;
// callers append their rows there. side is optional and yields an empty label at the right of the
// heading, used for the dish count.
QFrame* card(QWidget* parent, const QString& heading, QVBoxLayout** body, QLabel** side = nullptr)
{
    auto* c = new QFrame(parent);
    Theme::makeCard(c);
    auto* col = new QVBoxLayout(c);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(plain(heading, c, {}, "section"));
    head->addStretch(1);
    if (side) {
        *side = plain(QString(), c, {}, "muted");
        head->addWidget(*side);
    }
    col->addLayout(head);
    *body = col;
    return c;
}

QPushButton* filledButton(const QString& text, QWidget* parent, const QString& name, const QColor& colour)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(40);
    Theme::setKindFor(b, colour);
    return b;
}

QPushButton* outlinedButton(const QString& text, QWidget* parent, const QString& name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(40);
    Theme::setKind(b, Theme::Kind::Secondary);
    return b;
}

// One write per press (the house guard); each write shows its own notices.
void runGuardedWrite(QAbstractButton* button, std::function<QCoro::Task<void>()> write)
{
    // The write arrives as a function and not as a running task, because calling a coroutine
    // already starts it. This way nothing is sent until the guard calls it.
    runGuarded(button, std::move(write), QStringLiteral("操作"));
}

// A missing or null quantity counts as one, the same rule buildItemRow applies to the price line.
QString quantityText(const QVariant& q)
{
    if (!q.isValid() || q.isNull())
        return QStringLiteral("1");
    return q.toString();
}

QString refusal()
{
    return CheckoutService::refusalText();
}

// Where a refund of a line of an order paid in `method` goes, as the refund books it: back to
// the member's balance, or handed back in the method it was paid in.
QString refundText(const QString& method, const QString& amount)
{
    if (PaymentService::isMemberMethod(method))
        return QStringLiteral("退回会员余额 ") + amount;
    return QStringLiteral("退款 %1（%2）").arg(amount, PaymentService::storedMethod(method));
}

} // namespace

// A label from this list goes to payOrder unchanged as the payment method, and showPayDialog
// compares it with literals to pick the icon and the member step. Renaming an entry means changing
// those comparisons as well.
const QStringList& OrderDetailPage::paymentMethods()
{
    static const QStringList list { QStringLiteral("现金"), QStringLiteral("微信"), QStringLiteral("支付宝"),
        QStringLiteral("会员"), QStringLiteral("扫码支付"), QStringLiteral("刷卡"), QStringLiteral("碰一碰"),
        QStringLiteral("混合支付") };
    return list;
}

// The first entry is the one ticked when the refund dialog opens, and the chosen text is sent with
// the refund, so both order and wording matter.
const QStringList& OrderDetailPage::refundReasons()
{
    static const QStringList list { QStringLiteral("出品问题"), QStringLiteral("顾客要求"),
        QStringLiteral("下错单"), QStringLiteral("其他") };
    return list;
}

// Sets up the top bar and a stack whose pages are picked by number elsewhere: 0 is the spinner, 1
// the "not found" text, 2 the scrolled body. Keep the order of the addWidget calls in step with
// loadOrder and rebuild. The first load starts at the end, once all these widgets exist.
OrderDetailPage::OrderDetailPage(qint64 orderId, QWidget* parent)
    : QWidget(parent)
    , m_orderId(orderId)
{
    setObjectName(QStringLiteral("order_detail_page"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_bar = new TopBar(QStringLiteral("订单详情"), true, this);
    m_printTop = new QToolButton(m_bar);
    m_printTop->setObjectName(QStringLiteral("detail_print_top"));
    m_printTop->setText(QStringLiteral("🖨"));
    m_printTop->setToolTip(QStringLiteral("打印小票"));
    m_printTop->setFixedWidth(44);
    // Stays hidden until rebuild has an order to print.
    m_printTop->hide();
    m_bar->layout()->addWidget(m_printTop);
    connect(m_printTop, &QToolButton::clicked, this,
        [this] { runGuardedWrite(m_printTop, [this] { return printReceipt(); }); });
    auto* refresh = new QToolButton(m_bar);
    refresh->setObjectName(QStringLiteral("detail_refresh"));
    refresh->setText(QStringLiteral("⟳"));
    refresh->setToolTip(QStringLiteral("刷新"));
    refresh->setFixedWidth(44);
    m_bar->layout()->addWidget(refresh);
    connect(refresh, &QToolButton::clicked, this, &OrderDetailPage::reload);
    col->addWidget(m_bar);

    m_stack = new QStackedWidget(this);
    auto* spinnerBox = new QWidget(m_stack);
    auto* sl = new QVBoxLayout(spinnerBox);
    m_spinner = new Spinner(spinnerBox, Theme::kPrimary);
    m_spinner->setObjectName(QStringLiteral("detail_spinner"));
    m_spinner->setFixedSize(40, 40);
    m_spinner->setRunning(true);
    sl->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerBox);
    auto* missing = plain(QStringLiteral("订单不存在"), m_stack, QStringLiteral("detail_missing"), "missing");
    missing->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(missing);
    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("detail_body"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_scroll);
    col->addWidget(m_stack, 1);

    loadOrder();
}

// Lets a button's signal start a load; the task is dropped and runs on by itself.
void OrderDetailPage::reload()
{
    loadOrder();
}

// Lets one load run at a time. A call during a load just sets m_reloadPending, so three calls in
// that time lead to a single further load, which starts after the last of them and therefore sees
// their changes.
QCoro::Task<void> OrderDetailPage::loadOrder()
{
    if (m_busy) {
        m_reloadPending = true;
        co_return;
    }
    m_busy = true;
    m_isLoading = true;
    // The spinner page is for the time before an order is known. Later loads leave the current
    // body in place until the new one is ready.
    if (m_order.isEmpty())
        m_stack->setCurrentIndex(0);
    QPointer<OrderDetailPage> self(this);
    try {
        // Both reads go into locals and are stored together. If the second one fails, m_order and
        // m_items still belong to the same earlier load.
        const Record order = co_await ApiClient::getOrderById(m_orderId);
        const RecordList items = co_await ApiClient::getOrderItems(m_orderId, ApiClient::Read::Strict);
        if (!self)
            co_return;
        m_order = order;
        m_items = items;
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("加载"), QString::fromUtf8(e.what()));
    }
    // Reached after a failed read too. rebuild then draws from whatever was last loaded, or shows
    // the "not found" page if no order has been loaded so far.
    m_isLoading = false;
    m_busy = false;
    // Counts finished loads, failed ones included.
    ++m_loadCount;
    rebuild();
    if (m_reloadPending) {
        // Cleared before the next load begins, so that a request arriving during that load can set
        // it again.
        m_reloadPending = false;
        loadOrder();
    }
}

// Replaces the whole body instead of updating single labels. With an empty order it stops at the
// "not found" page and hides the print button.
void OrderDetailPage::rebuild()
{
    m_spinner->setRunning(false);
    if (m_order.isEmpty()) {
        m_bar->setTitle(QStringLiteral("订单详情"));
        m_printTop->hide();
        m_stack->setCurrentIndex(1);
        return;
    }
    m_bar->setTitle(QStringLiteral("订单 ") + textOr(m_order.value(QStringLiteral("order_no")), QString()));
    m_printTop->show();
    // Read while the old body is still in place and put back after the swap; otherwise each reload
    // would throw the reader back to the top.
    const int scroll = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    if (m_body) {
        m_body->hide();
        // The old body lives until control is back in the event loop, so code still running for
        // one of its buttons does not lose it in the middle of a call.
        m_body->deleteLater();
    }
    m_body = new QWidget;
    Theme::setRole(m_body, "page");
    auto* col = new QVBoxLayout(m_body);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(12);
    col->addWidget(buildOrderInfo(m_body));
    col->addWidget(buildStatusSection(m_body));
    col->addWidget(buildItemsSection(m_body));
    col->addWidget(buildAmountSection(m_body));
    col->addStretch(1);
    // QScrollArea::setWidget deletes the widget it held before. Taking the old body out first
    // prevents that and leaves its end to the deleteLater above. On the first pass there is
    // nothing to take, which does no harm.
    m_scroll->takeWidget();
    m_scroll->setWidget(m_body);
    m_scroll->verticalScrollBar()->setValue(scroll);
    m_stack->setCurrentIndex(2);
}

// Adds one row per field through a local helper. Empty fields get a substitute where one makes
// sense: "-" for table and operator, 堂食 for the order type.
QWidget* OrderDetailPage::buildOrderInfo(QWidget* parent)
{
    QVBoxLayout* col = nullptr;
    QFrame* c = card(parent, QStringLiteral("订单信息"), &col);
    const auto row = [&](const QString& label, const QString& value, const QString& name) {
        auto* r = new QHBoxLayout;
        r->addWidget(plain(label, c, {}, "muted"));
        r->addStretch(1);
        // A table or person name may be far longer than the card: cut, whole on hover.
        auto* shown = elided(value, c, name);
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        r->addWidget(shown, 1);
        col->addLayout(r);
    };
    const Record& o = m_order;
    row(QStringLiteral("订单号"), textOr(o.value(QStringLiteral("order_no")), QString()),
        QStringLiteral("detail_order_no"));
    row(QStringLiteral("桌台"), textOr(o.value(QStringLiteral("table_name")), QStringLiteral("-")),
        QStringLiteral("detail_table"));
    row(QStringLiteral("类型"), textOr(o.value(QStringLiteral("order_type")), QStringLiteral("堂食")),
        QStringLiteral("detail_type"));
    row(QStringLiteral("操作员"), textOr(o.value(QStringLiteral("operator_name")), QStringLiteral("-")),
        QStringLiteral("detail_operator"));
    row(QStringLiteral("下单时间"), timeText(o.value(QStringLiteral("created_at"))),
        QStringLiteral("detail_time"));
    return c;
}

// stepStates gives a state word for each of the four steps, or an empty list, which is taken to
// mean a cancelled order and brings up the notice instead of the steps. The status chips below
// follow in both cases.
QWidget* OrderDetailPage::buildStatusSection(QWidget* parent)
{
    QVBoxLayout* col = nullptr;
    QFrame* c = card(parent, QStringLiteral("状态"), &col);
    const QStringList states = stepStates(m_order);
    if (!states.isEmpty()) {
        auto* steps = new QWidget(c);
        steps->setObjectName(QStringLiteral("detail_steps"));
        auto* row = new QHBoxLayout(steps);
        row->setContentsMargins(0, 4, 0, 4);
        static const QStringList names { QStringLiteral("待制作"), QStringLiteral("制作中"),
            QStringLiteral("已出餐"), QStringLiteral("已支付") };
        for (int k = 0; k < names.size(); ++k) {
            auto* step = new QWidget(steps);
            step->setObjectName(QStringLiteral("step_%1").arg(k));
            const QString state = states.value(k);
            // The state is stored as a property on the step, its dot and its name, so that a style
            // sheet can tell the states apart.
            step->setProperty("state", state);
            auto* sc = new QVBoxLayout(step);
            sc->setContentsMargins(0, 0, 0, 0);
            sc->setSpacing(4);
            const QString circle = state == QStringLiteral("done") ? QStringLiteral("✓")
                : state == QStringLiteral("current")               ? QStringLiteral("●")
                                                                   : QString();
            auto* dot = plain(circle, step, {}, "stepDot");
            dot->setProperty("state", state);
            dot->setFixedSize(24, 24);
            dot->setAlignment(Qt::AlignCenter);
            sc->addWidget(dot, 0, Qt::AlignHCenter);
            auto* stepName = plain(names[k], step, {}, "stepName");
            stepName->setProperty("state", state);
            sc->addWidget(stepName, 0, Qt::AlignHCenter);
            row->addWidget(step);
            if (k + 1 < names.size()) {
                auto* line = new QFrame(steps);
                line->setFixedHeight(2);
                line->setProperty("reached",
                    state == QStringLiteral("done") && states.value(k + 1) != QStringLiteral("todo"));
                Theme::setRole(line, "stepLine");
                row->addWidget(line, 1, Qt::AlignTop);
                row->setAlignment(line, Qt::AlignTop);
                line->setContentsMargins(0, 11, 0, 0);
            }
        }
        col->addWidget(steps);
    } else {
        auto* panel = plain(QStringLiteral("⊘ 此订单已取消"), c, QStringLiteral("detail_cancelled"));
        col->addWidget(panel);
    }
    auto* chips = new QHBoxLayout;
    const auto chip = [&](const QString& name, const QString& text, const QColor& colour) {
        auto* chip = plain(text, c, name);
        chip->setProperty("tone", toneOf(colour));
        Theme::setRole(chip, "statusChip");
        chips->addWidget(chip);
    };
    // An order without a status is treated as 进行中. buildAmountSection uses the same substitute, so
    // the chip and the action buttons agree.
    const QString orderStatus
        = textOr(m_order.value(QStringLiteral("order_status")), QStringLiteral("进行中"));
    const QString kitchen = textOr(m_order.value(QStringLiteral("kitchen_status")), QStringLiteral("待制作"));
    const QString pay = textOr(m_order.value(QStringLiteral("payment_status")), QStringLiteral("未支付"));
    chip(QStringLiteral("chip_order"), QStringLiteral("订单: ") + orderStatus, orderStatusColor(orderStatus));
    chip(QStringLiteral("chip_kitchen"), QStringLiteral("厨房: ") + kitchen, kitchenStatusColor(kitchen));
    chip(QStringLiteral("chip_pay"), QStringLiteral("支付: ") + pay, paymentStatusColor(pay));
    chips->addStretch(1);
    col->addLayout(chips);
    return c;
}

QWidget* OrderDetailPage::buildItemsSection(QWidget* parent)
{
    QVBoxLayout* col = nullptr;
    QLabel* count = nullptr;
    QFrame* c = card(parent, QStringLiteral("菜品明细"), &col, &count);
    count->setObjectName(QStringLiteral("detail_item_count"));
    // Counts all lines, including dishes taken back: three dishes of which one is refunded still
    // read 共 3 项.
    count->setText(QStringLiteral("共 %1 项").arg(m_items.size()));
    for (const Record& item : m_items)
        col->addWidget(buildItemRow(item, c));
    return c;
}

// Draws one dish: name and marks, spec, remark and refund reason on the left, price and subtotal
// on the right, and a menu for a dish not yet taken back. The object names end in the item's id,
// which keeps the rows apart.
QWidget* OrderDetailPage::buildItemRow(const Record& item, QWidget* parent)
{
    const qint64 id = item.value(QStringLiteral("id")).toLongLong();
    const QString idText = QString::number(id);
    const bool refunded = textOr(item.value(QStringLiteral("status")), QStringLiteral("正常")) == kRefunded;
    const QVariant urgentValue = item.value(QStringLiteral("is_urgent"));
    // Compared as a number, so 1, 1.0 and true all count as urgent, while null and missing do not.
    const bool urgent = !urgentValue.isNull() && urgentValue.toDouble() == 1.0;
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("item_row_") + idText);
    Theme::setRole(row, "itemRow");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);

    auto* left = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    auto* name = new ElidedLabel(textOr(item.value(QStringLiteral("dish_name")), QString()), row);
    name->setObjectName(QStringLiteral("item_name_") + idText);
    name->setProperty("refunded", refunded);
    Theme::setRole(name, "itemName");
    first->addWidget(name);
    if (urgent)
        first->addWidget(
            plain(QStringLiteral("催"), row, QStringLiteral("item_urgent_") + idText, "itemMark"));
    if (refunded) {
        auto* mark
            = plain(QStringLiteral("已退"), row, QStringLiteral("item_refunded_") + idText, "itemMark");
        Theme::setTone(mark, Theme::Tone::Secondary);
        first->addWidget(mark);
    }
    first->addStretch(1);
    left->addLayout(first);
    const QString spec = textOr(item.value(QStringLiteral("spec_name")), QString());
    if (!spec.isEmpty())
        left->addWidget(
            elided(QStringLiteral("规格: ") + spec, row, QStringLiteral("item_spec_") + idText, "itemNote"));
    const QString remark = textOr(item.value(QStringLiteral("remark")), QString());
    const QString reason = textOr(item.value(QStringLiteral("cancel_reason")), QString());
    // Filled only for a refunded dish with a reason. For the reason 下错单 it reads "退菜原因: 下错单"; a
    // remark with exactly that text is left out below, while any other remark keeps its own line.
    const QString reasonLine
        = refunded && !reason.isEmpty() ? QStringLiteral("退菜原因: ") + reason : QString();
    // A refund writes its reason into the remark too: the red line alone shows it.
    if (!remark.isEmpty() && remark != reasonLine)
        left->addWidget(elided(remark, row, QStringLiteral("item_remark_") + idText, "itemNote"));
    if (!reasonLine.isEmpty()) {
        auto* reasonLabel = elided(reasonLine, row, QStringLiteral("item_reason_") + idText, "itemNote");
        Theme::setTone(reasonLabel, Theme::Tone::Error);
        left->addWidget(reasonLabel);
    }
    h->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    // A null quantity counts as 1, so the price line never shows x0 merely because the field is
    // absent.
    const double quantity
        = amountOf(item.value(QStringLiteral("quantity")).isNull() ? QVariant(1)
                                                                   : item.value(QStringLiteral("quantity")));
    // The quantity is cut to a whole number for display, so 2.5 reads x2. The subtotal beneath
    // comes from its own field and is not worked out from this line.
    auto* price = plain(money(amountOf(item.value(QStringLiteral("price")))) + QStringLiteral(" x")
            + QString::number(qint64(std::trunc(quantity))),
        row, QStringLiteral("item_price_") + idText, "muted");
    price->setAlignment(Qt::AlignRight);
    right->addWidget(price);
    auto* subtotal = plain(money(amountOf(item.value(QStringLiteral("subtotal")))), row,
        QStringLiteral("item_subtotal_") + idText);
    subtotal->setProperty("refunded", refunded);
    Theme::setRole(subtotal, "itemSubtotal");
    subtotal->setAlignment(Qt::AlignRight);
    right->addWidget(subtotal);
    h->addLayout(right);

    // A dish already taken back gets no menu, so it can be neither urged nor refunded again from
    // its row.
    if (!refunded) {
        auto* menuButton = new QToolButton(row);
        menuButton->setObjectName(QStringLiteral("item_menu_") + idText);
        menuButton->setText(QStringLiteral("⋮"));
        menuButton->setPopupMode(QToolButton::InstantPopup);
        Theme::setRole(menuButton, "kebab");
        auto* menu = new ActionMenu(menuButton);
        // An urgent dish loses this entry but keeps the refund one.
        if (!urgent) {
            QAction* urge
                = menu->addEntry(QStringLiteral("item_urge_") + idText, QStringLiteral("催菜"), QIcon());
            // A menu entry is not a button, so the guard is given the menu's button to hold for
            // the length of the write.
            connect(urge, &QAction::triggered, this,
                [this, id, menuButton] { runGuardedWrite(menuButton, [this, id] { return urgeItem(id); }); });
        }
        // Taking a dish back is destructive: its entry is red.
        QAction* refund
            = menu->addEntry(QStringLiteral("item_refund_") + idText, QStringLiteral("退菜"), QIcon(), true);
        // The record is captured by value. item refers into m_items, which the next load replaces,
        // so a captured reference would dangle.
        connect(refund, &QAction::triggered, this, [this, item] { showRefundDialog(item); });
        menuButton->setMenu(menu);
        h->addWidget(menuButton);
    }
    return row;
}

// Shows the stored amounts without adding anything up, then offers the actions that fit the
// order's state. Discount, rounding and payment method get a row only when there is something to
// show.
QWidget* OrderDetailPage::buildAmountSection(QWidget* parent)
{
    QVBoxLayout* col = nullptr;
    QFrame* c = card(parent, QStringLiteral("金额"), &col);
    const auto row = [&](const QString& label, const QString& value, const QString& name, bool bold) {
        auto* r = new QHBoxLayout;
        r->addWidget(plain(label, c, {}, "muted"));
        r->addStretch(1);
        r->addWidget(plain(value, c, name, bold ? "amountLarge" : ""));
        col->addLayout(r);
    };
    const Record& o = m_order;
    row(QStringLiteral("菜品合计"), money(amountOf(o.value(QStringLiteral("total_amount")))),
        QStringLiteral("amount_total"), false);
    const double discount = amountOf(o.value(QStringLiteral("discount_amount")));
    if (discount > 0)
        row(QStringLiteral("折扣"), QStringLiteral("-") + money(discount), QStringLiteral("amount_discount"),
            false);
    const double rounding = amountOf(o.value(QStringLiteral("rounding_amount")));
    // Tested against zero and not for being positive, because a rounding can go either way;
    // roundingText words it.
    if (rounding != 0)
        row(QStringLiteral("抹零"), roundingText(rounding), QStringLiteral("amount_rounding"), false);
    auto* divider = new QFrame(c);
    divider->setFrameShape(QFrame::HLine);
    Theme::setRole(divider, "line");
    col->addWidget(divider);
    row(QStringLiteral("应付金额"), money(amountOf(o.value(QStringLiteral("final_amount")))),
        QStringLiteral("amount_final"), true);
    const QString method = textOr(o.value(QStringLiteral("payment_method")), QString());
    if (!method.isEmpty())
        row(QStringLiteral("支付方式"), method, QStringLiteral("amount_method"), false);

    const QString status = textOr(o.value(QStringLiteral("order_status")), QStringLiteral("进行中"));
    const bool paid = textOr(o.value(QStringLiteral("payment_status")), QStringLiteral("未支付"))
        == QStringLiteral("已支付");
    // An order that is completed, cancelled or otherwise not in progress ends here, without
    // buttons. It can still be printed from the top bar.
    if (status != QStringLiteral("进行中"))
        return c;
    auto* buttons = new QHBoxLayout;
    // Payment and completion exclude each other: an unpaid order offers 收款 to those who may take
    // payment, a paid one offers 完成订单 further down. Printing is there in both cases.
    if (!paid && CheckoutService::mayTakePayment()) {
        auto* pay = filledButton(QStringLiteral("收款"), c, QStringLiteral("detail_pay"), kGreen);
        connect(pay, &QPushButton::clicked, this, &OrderDetailPage::showPayDialog);
        buttons->addWidget(pay, 1);
    }
    auto* print = outlinedButton(QStringLiteral("打印小票"), c, QStringLiteral("detail_print"));
    connect(print, &QPushButton::clicked, this,
        [this, print] { runGuardedWrite(print, [this] { return printReceipt(); }); });
    buttons->addWidget(print, 1);
    col->addLayout(buttons);
    if (paid) {
        auto* complete
            = filledButton(QStringLiteral("完成订单"), c, QStringLiteral("detail_complete"), kBlue);
        connect(complete, &QPushButton::clicked, this,
            [this, complete] { runGuardedWrite(complete, [this] { return completeOrder(); }); });
        col->addWidget(complete);
    }
    return c;
}

// ----- actions -----

QCoro::Task<void> OrderDetailPage::urgeItem(qint64 itemId)
{
    // Marks the dish and reloads. Once is_urgent comes back as 1, buildItemRow adds the 催 mark and
    // drops the urge entry from the menu.
    QPointer<OrderDetailPage> self(this);
    try {
        co_await ApiClient::markOrderItemUrgent(itemId);
        if (!self)
            co_return;
        reload();
        NoticeHost::show({}, QStringLiteral("已标记催菜"), NoticeKind::Warning, 3000);
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("操作"), QString::fromUtf8(e.what()));
    }
}

// Asks for the role at the moment of the call. The refund dialog uses it on opening and again on
// confirming, as the role may have changed while the dialog stood open.
bool OrderDetailPage::mayRefund() const
{
    return RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), QStringLiteral("order_refund"));
}

// Opens the dialog for taking back one dish. For a paid order the amount is asked for in the
// background, so the dialog appears at once and can be confirmed before the figure is in. What is
// needed later is copied out of the item and the order, because a reload may replace both.
void OrderDetailPage::showRefundDialog(const Record& item)
{
    if (!mayRefund()) {
        Notices::error(refusal());
        return;
    }
    auto* dlg = new QDialog(window());
    dlg->setObjectName(QStringLiteral("refund_dialog"));
    dlg->setWindowTitle(QStringLiteral("退菜"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setMinimumWidth(360);
    // The dialog's parent is the window, not this page, so closing the page would leave it open;
    // this connection takes it along.
    connect(this, &QObject::destroyed, dlg, &QDialog::deleteLater);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(20, 18, 20, 14);
    col->addWidget(plain(QStringLiteral("退菜"), dlg, {}, "heading"));
    // The dish's name may be far longer than the dialog: cut, whole on hover.
    col->addWidget(
        elided(QStringLiteral("菜品: ") + textOr(item.value(QStringLiteral("dish_name")), QString()), dlg,
            QStringLiteral("refund_dish")));
    col->addWidget(plain(QStringLiteral("数量: ") + quantityText(item.value(QStringLiteral("quantity"))), dlg,
        QStringLiteral("refund_qty")));
    // The main figure is what goes back to the guest, reckoned where the refund is booked (a
    // discounted or rounded bill gives back less than the list price beside it).
    const bool paid = textOr(m_order.value(QStringLiteral("payment_status")), QString()) == kPaid;
    const QString paidBy = textOr(m_order.value(QStringLiteral("payment_method")), QString());
    auto* amountRow = new QHBoxLayout;
    // A paid order shows "…" in place of the amount until the answer arrives. An unpaid one shows
    // zero, with the note that nothing is given back.
    auto* amount
        = plain(paid ? refundText(paidBy, QStringLiteral("…")) : QStringLiteral("退款金额: ") + money(0), dlg,
            QStringLiteral("refund_amount"), "money");
    amountRow->addWidget(amount);
    amountRow->addWidget(
        plain(QStringLiteral("原价 ") + money(amountOf(item.value(QStringLiteral("subtotal")))), dlg,
            QStringLiteral("refund_list_price"), "hint"));
    amountRow->addStretch(1);
    col->addLayout(amountRow);
    QLabel* note = plain(QStringLiteral("未付款，无需退款"), dlg, QStringLiteral("refund_note"), "hint");
    note->setVisible(!paid);
    col->addWidget(note);
    col->addWidget(plain(QStringLiteral("退菜原因:"), dlg, {}, "strong"));
    auto* group = new QButtonGroup(dlg);
    for (const QString& reason : refundReasons()) {
        auto* r = new QRadioButton(reason, dlg);
        r->setObjectName(QStringLiteral("refund_reason_") + reason);
        r->setChecked(reason == refundReasons().first());
        group->addButton(r);
        col->addWidget(r);
    }
    // The house foot: 取消 plain on the left (it rejects), the refund filled in red on the right.
    auto* buttons
        = new ButtonRow(QStringLiteral("取消"), QStringLiteral("确认退菜"), dlg, Theme::Kind::Danger);
    buttons->setNames(QStringLiteral("refund_cancel"), QStringLiteral("refund_confirm"));
    col->addWidget(buttons);
    QPushButton* confirm = buttons->actionButton();

    const qint64 itemId = item.value(QStringLiteral("id")).toLongLong();
    // The refund is booked by whoever takes the dish back, not by who placed the order.
    QString operatorName = RoleHelper::getCurrentName();
    // With no current name the order's own operator stands in, and if that is empty too, the
    // confirm step falls back to 系统.
    if (operatorName.isEmpty())
        operatorName = textOr(m_order.value(QStringLiteral("operator_name")), QString());
    QPointer<OrderDetailPage> self(this);
    QPointer<QDialog> dialog(dlg);
    // The figure shown, also named by the success notice when the refund's answer lacks it.
    auto quoted = std::make_shared<std::optional<double>>();
    if (paid) {
        // The lambda captures nothing and takes its values as parameters. Parameters are copied
        // into the coroutine's frame and survive the wait, while captures would die with this
        // temporary lambda at the end of the statement. quoted is shared because this coroutine
        // and the confirm handler can each outlast the other.
        [[maybe_unused]] auto asking = [](qint64 id, QString method, QPointer<QLabel> label,
                                           std::shared_ptr<std::optional<double>> into) -> QCoro::Task<void> {
            // Declared outside the try so that the figure and the error text reach the label by
            // the same path, which first checks that the label still exists.
            QString text;
            try {
                const double value = co_await ApiClient::refundAmount(id);
                *into = value;
                text = refundText(method, money(value));
            } catch (const std::exception& e) {
                // A refusal (no member to give back to) is shown as it stands.
                text = QStringLiteral("退款金额: 读取失败 ") + QString::fromUtf8(e.what());
            }
            // A refusal may be longer than the dialog is wide: it wraps, and the dialog grows.
            if (label)
                TextWrap::setWrappedText(label, text);
        }(itemId, paidBy, QPointer<QLabel>(amount), quoted); // runs on by itself
    } else {
        *quoted = 0.0;
    }
    // The dialog is the context of this connection, so the handler goes away together with it.
    connect(confirm, &QPushButton::clicked, dlg, [=, this] {
        if (!mayRefund()) {
            Notices::error(refusal());
            return;
        }
        const QString reason
            = group->checkedButton() ? group->checkedButton()->text() : refundReasons().first();
        // Uses self and dialog rather than the bare pointers, because page and dialog may both be
        // gone when the refund's answer comes.
        runGuardedWrite(confirm, [=]() -> QCoro::Task<void> {
            // Chosen before the await: gcc 12 destroys a conditional's temporary twice across
            // co_await (the refund's operator came out blank, then the heap broke).
            const QString by = operatorName.isEmpty() ? QStringLiteral("系统") : operatorName;
            try {
                const std::optional<double> answered
                    = co_await ApiClient::refundOrderItemWithReason(itemId, reason, reason, by);
                // Comes before the page check, so the dialog closes even if the page has gone in
                // the meantime.
                if (dialog)
                    dialog->accept();
                if (!self)
                    co_return;
                self->reload();
                // The refund's own answer takes precedence over the figure asked for earlier. With
                // no answer and a quote of 18.5, the notice names 18.5; with neither, or with
                // zero, it just says the dish was taken back.
                const std::optional<double> returned = answered ? answered : *quoted;
                if (returned && *returned > 0)
                    Notices::success(QStringLiteral("退菜成功，") + refundText(paidBy, money(*returned)));
                else
                    Notices::success(QStringLiteral("退菜成功"));
            } catch (const std::exception& e) {
                // A failed refund closes the dialog as well, and the reason appears as a notice.
                // Another try starts from the dish's menu.
                if (dialog)
                    dialog->reject();
                if (self)
                    Notices::failure(QStringLiteral("退菜"), QString::fromUtf8(e.what()));
            }
        });
    });
    // Window-modal: the dialog frame dims the screen behind it, as for every dialog.
    dlg->open();
}

// Offers the payment methods as a column of buttons, one press paying the order. Permission is
// checked here and again on the press, since the dialog may stand open for a while.
void OrderDetailPage::showPayDialog()
{
    if (!CheckoutService::checkPermission())
        return;
    auto* dlg = new QDialog(window());
    dlg->setObjectName(QStringLiteral("pay_dialog"));
    dlg->setWindowTitle(QStringLiteral("选择支付方式"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QObject::destroyed, dlg, &QDialog::deleteLater);
    // Wide enough that each method reads as a row a finger can hit.
    dlg->setMinimumWidth(320);
    auto* col = new QVBoxLayout(dlg);
    col->setContentsMargins(20, 18, 20, 16);
    col->addWidget(plain(QStringLiteral("选择支付方式"), dlg, {}, "heading"));
    // Collected so that a press on one button can disable all of them.
    QList<QPushButton*> entries;
    for (const QString& label : paymentMethods()) {
        // Each method in its own colour (the providers' for 微信 and 支付宝).
        QString icon = QStringLiteral("💳");
        // The icon and this word serve looks alone; what is paid with is the label. The five
        // methods without a branch below keep the card icon and "other".
        QString method = QStringLiteral("other");
        if (label == QStringLiteral("现金")) {
            icon = QStringLiteral("💵");
            method = QStringLiteral("cash");
        } else if (label == QStringLiteral("微信")) {
            icon = QStringLiteral("💬");
            method = QStringLiteral("wechat");
        } else if (label == QStringLiteral("支付宝")) {
            icon = QStringLiteral("👛");
            method = QStringLiteral("alipay");
        }
        auto* b = new QPushButton(icon + QStringLiteral("  ") + label, dlg);
        b->setObjectName(QStringLiteral("pay_method_") + label);
        // The button's text has the icon in front, so the bare label is kept here for the payment.
        b->setProperty("label", label);
        b->setProperty("method", method);
        Theme::setRole(b, "payMethod");
        entries << b;
        col->addWidget(b);
    }
    // A way out that pays nothing, besides Escape.
    auto* cancel = new QPushButton(QStringLiteral("取消"), dlg);
    cancel->setObjectName(QStringLiteral("pay_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    col->addSpacing(8);
    col->addWidget(cancel, 0, Qt::AlignRight);
    QPointer<OrderDetailPage> self(this);
    QPointer<QDialog> dialog(dlg);
    // A second loop on purpose: the handlers copy entries, and connecting inside the first loop
    // would give the earlier buttons an incomplete list.
    for (QPushButton* b : entries) {
        const QString label = b->property("label").toString();
        connect(b, &QPushButton::clicked, dlg, [=, this] {
            if (!CheckoutService::checkPermission())
                return;
            if (label == QStringLiteral("会员")) {
                // The checkout's member step finds the member; cancelling it pays nothing.
                const double due = amountOf(m_order.value(QStringLiteral("final_amount")));
                // This dialog closes before the member step opens, which is why payWith is then
                // given no dialog to close.
                dlg->accept();
                // The step calls back with the member's id, possibly after the page has closed,
                // hence self. Awaiting payWith keeps the callback's task unfinished until the
                // payment has been answered.
                CheckoutDialogs::showMemberStep(this, due, [self](qint64 memberId) -> QCoro::Task<void> {
                    if (self)
                        co_await self->payWith(nullptr, QStringLiteral("会员"), memberId);
                });
                return;
            }
            // Stops a second payment from being started out of this dialog. Nothing is enabled
            // again, since payWith closes the dialog on success and on failure. Escape can still
            // close it sooner, which payWith's QPointer allows for.
            for (QPushButton* e : entries)
                e->setEnabled(false);
            cancel->setEnabled(false);
            payWith(dlg, label, std::nullopt);
        });
    }
    // Window-modal: the dialog frame dims the screen behind it.
    dlg->open();
}

// Sends the payment and reloads whatever the outcome. The label is taken by value because a
// reference could dangle across the wait. dialogPtr may be null, as it is after the member step.
QCoro::Task<void> OrderDetailPage::payWith(QDialog* dialogPtr, QString label, std::optional<qint64> memberId)
{
    QPointer<OrderDetailPage> self(this);
    QPointer<QDialog> dialog(dialogPtr);
    try {
        // Paid at the bill this screen shows: a changed order is refused and shown again.
        const std::optional<ShownBill> shown = ShownBill::of(m_order);
        // Without a shown bill no version is sent along, and the payment goes out without naming
        // the state it was based on.
        const std::optional<qint64> version = shown ? std::optional<qint64>(shown->version) : std::nullopt;
        const qint64 result = co_await ApiClient::payOrder(m_orderId, label, memberId, version);
        if (dialog)
            dialog->accept();
        if (!self)
            co_return;
        reload();
        // A result of 0 means the call came back without an exception but the payment did not go
        // through; any other value counts as paid.
        if (result != 0)
            Notices::success(label + QStringLiteral(" 支付成功"));
        else
            Notices::error(QStringLiteral("支付失败，请重试"));
    } catch (const std::exception& e) {
        if (dialog)
            dialog->reject();
        if (!self)
            co_return;
        Notices::failure(QStringLiteral("支付"), QString::fromUtf8(e.what()));
        reload(); // a refusal (paid meanwhile, a stale version) means the order has moved on
    }
}

// Prints the order as it was last loaded, without reading it again. Called from the top bar and
// from the amount card, each guarded by its own button.
QCoro::Task<void> OrderDetailPage::printReceipt()
{
    if (m_order.isEmpty())
        co_return;
    // A copy, so adding the dishes under "items" leaves m_order untouched, and a reload during
    // printing does not alter the receipt.
    Record receipt = m_order;
    QVariantList items;
    for (const Record& i : m_items)
        items << i;
    receipt.insert(QStringLiteral("items"), items);
    QPointer<OrderDetailPage> self(this);
    try {
        const bool sent = co_await PrintService::instance().printReceipt(receipt);
        if (!self)
            co_return;
        // A false result is a failure without an exception and gets its own notice; thrown errors
        // are reported with their text below.
        if (sent)
            Notices::success(QStringLiteral("已发送打印"));
        else
            Notices::error(QStringLiteral("打印失败"));
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("打印"), QString::fromUtf8(e.what()));
    }
}

// Completes the order and passes its table along if it has one. After the reload, a status other
// than 进行中 makes buildAmountSection leave the buttons out.
QCoro::Task<void> OrderDetailPage::completeOrder()
{
    QPointer<OrderDetailPage> self(this);
    const qint64 orderId = m_orderId;
    // Missing, null, zero and negative ids all mean "no table": 5 is passed on as 5, while 0
    // becomes an empty optional.
    const QVariant table = m_order.value(QStringLiteral("table_id"));
    // The completion and the table's judgement are one step where the file is: an order placed
    // at the table meanwhile keeps it busy.
    const std::optional<qint64> tableId = table.isValid() && !table.isNull() && table.toLongLong() > 0
        ? std::optional<qint64>(table.toLongLong())
        : std::nullopt;
    try {
        co_await ApiClient::completeOrder(orderId, tableId);
        if (!self)
            co_return;
        reload();
        Notices::success(QStringLiteral("订单已完成"));
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("操作"), QString::fromUtf8(e.what()));
    }
}
