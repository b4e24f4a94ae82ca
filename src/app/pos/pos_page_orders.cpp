// The ordering screen's hand-offs: holding carts aside, printing the cart, submitting a
// table's cart to the kitchen, loading a table's unpaid orders, the checkout and the list of
// carts settled while the screen is open.
#include "app/pos/pos_page.h"
#include "app/pos/pos_page_p.h"
#include "app/shell/theme.h"

#include "app/pos/pos_cart_view.h"
#include "app/pos/pos_icons.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "app/shell/top_bar.h"
#include "core/client/api_client.h"
#include "core/notify/notification_service.h"
#include "core/orders/order_draft.h"
#include "core/orders/order_status.h"
#include "core/platform/clock.h"
#include "core/pos/checkout_service.h"
#include "core/pos/pos_held_carts.h"
#include "core/print/kitchen_ticket.h"
#include "core/print/print_service.h"
#include "core/roles/role_helper.h"
#include "core/utils/app_error.h"

#include <QBoxLayout>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace
{
constexpr int kNoticeMs = 4000;
const QString kPaid = QStringLiteral("已支付");
const QString kRefunded = QStringLiteral("已退菜");

// A record value that must be a number: numbers and numeric texts count, anything else not.
std::optional<double> numberIn(const Record& record, const QString& key)
{
    const QVariant v = record.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    bool ok = false;
    const double n = CheckoutService::numberOf(v, &ok);
    return ok ? std::optional<double>(n) : std::nullopt;
}

// An order's id, which must be an integer (a whole JSON number counts).
qint64 orderIdOf(const Record& order)
{
    const QVariant v = order.value(QStringLiteral("id"));
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e15)
            return qint64(d);
        break;
    }
    default:
        break;
    }
    throw AppError(QStringLiteral("订单ID无效: ") + v.toString());
}

QString textIn(const Record& record, const QString& key, const QString& fallback = {})
{
    const QVariant v = record.value(key);
    return v.isValid() && !v.isNull() ? v.toString() : fallback;
}

// A stored order line as a cart line; none when its quantity or price is missing or not a number.
std::optional<OrderItem> lineFromRecord(const Record& r)
{
    const auto quantity = numberIn(r, QStringLiteral("quantity"));
    const auto price = numberIn(r, QStringLiteral("price"));
    if (!quantity || !price)
        return std::nullopt;
    OrderItem line;
    line.dishId = r.value(QStringLiteral("dish_id")).toLongLong();
    line.itemId = r.value(QStringLiteral("id")).toLongLong();
    line.name = textIn(r, QStringLiteral("dish_name"));
    line.price = *price;
    line.quantity = *quantity;
    line.remark = textIn(r, QStringLiteral("remark"));
    line.kitchenStation = textIn(r, QStringLiteral("kitchen_station"), QStringLiteral("热菜间"));
    // A refunded line stays in view, struck through, and is not charged again.
    line.refunded = textIn(r, QStringLiteral("status")) == kRefunded;
    return line;
}

Record lineRecord(const OrderItem& line)
{
    return Record { { QStringLiteral("dish_name"), line.name }, { QStringLiteral("price"), line.price },
        { QStringLiteral("quantity"), line.quantity }, { QStringLiteral("subtotal"), line.amount() },
        { QStringLiteral("remark"), line.remark }, { QStringLiteral("spec_name"), line.specName },
        { QStringLiteral("kitchen_station"), line.kitchenStation },
        { QStringLiteral("skip_kitchen"), qint64(line.skipKitchen ? 1 : 0) } };
}

// A cart line as the order takes it. No dish id: the cart's price may carry a spec, and a
// known dish would set its own price.
OrderLineDraft draftLine(const OrderItem& line)
{
    OrderLineDraft d;
    d.dishName = line.name;
    d.price = line.price;
    d.quantity = line.quantity;
    d.remark = line.remark;
    d.specName = line.specName;
    d.kitchenStation = line.kitchenStation;
    return d;
}

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name, const char* role = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    if (role)
        Theme::setRole(l, role);
    return l;
}

QString hoursMinutes(const QDateTime& t)
{
    return t.toString(QStringLiteral("HH:mm"));
}
} // namespace

// ===== Building =====

void PosPage::buildOrderFlow()
{
    // Keys go to the screen; the lines' view has nothing to do with them.
    m_cartView->setFocusPolicy(Qt::NoFocus);

    m_heldButton = new QToolButton(m_topBar);
    m_heldButton->setObjectName(QStringLiteral("pos_held"));
    m_heldButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_heldButton->setIcon(PosIcons::icon(PosIcons::Kind::Pause, Qt::white, 18));
    m_heldButton->setFocusPolicy(Qt::NoFocus);
    m_heldButton->setCursor(Qt::PointingHandCursor);
    if (auto* row = qobject_cast<QBoxLayout*>(m_topBar->layout()))
        row->insertWidget(row->count() - 1, m_heldButton);
    connect(m_heldButton, &QToolButton::clicked, this, &PosPage::showPendingOrders);

    auto* scroll = new QScrollArea(m_cartEmpty->parentWidget());
    scroll->setObjectName(QStringLiteral("pos_settled"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    m_settledPanel = scroll;
    if (auto* col = qobject_cast<QBoxLayout*>(m_cartEmpty->parentWidget()->layout()))
        col->insertWidget(col->indexOf(m_cartEmpty) + 1, scroll, 1);
    scroll->hide();
}

void PosPage::refreshOrderFlow()
{
    const QList<PendingOrder>& held = PosHeldCarts::of(m_tableId);
    m_heldButton->setText(QStringLiteral("挂单(") + QString::number(held.size()) + QLatin1Char(')'));
    m_heldButton->setVisible(!held.isEmpty());

    const bool hasLines = !cart().isEmpty();
    const bool settled = !hasLines && !m_settledOrders.isEmpty();
    m_settledPanel->setVisible(settled);
    if (settled)
        m_cartEmpty->hide();
    m_orderTitle->setText(settled ? QStringLiteral("已结算订单") : QStringLiteral("当前订单"));
    if (settled)
        m_orderCount->setText(QStringLiteral("继续点菜 ↓"));
    m_orderCount->setProperty("settled", settled);
    Theme::setRole(m_orderCount, "orderCount");

    const bool idle = m_handOff == HandOff::None;
    m_mainButton->setEnabled(hasLines && idle);
    if (m_checkoutButton)
        m_checkoutButton->setEnabled(idle);
    m_hangButton->setEnabled(hasLines && m_handOff != HandOff::Storing);
}

bool PosPage::cartLocked()
{
    if (m_handOff == HandOff::Storing) {
        Notices::warning(QStringLiteral("正在下单，请稍候"), kNoticeMs);
        return true;
    }
    if (m_unpaidSaleId) {
        // The cart must keep matching the order already stored for it.
        Notices::warning(QStringLiteral("该单已生成待支付订单，请先结账"), kNoticeMs);
        return true;
    }
    return false;
}

void PosPage::mainAction()
{
    if (isTableMode() || counterSubmits())
        submitOrder();
    else
        showCheckoutDialog();
}

void PosPage::leaveScreen()
{
    if (Navigator* nav = Navigator::of(this))
        nav->popPage(this);
}

// ===== Printing the cart =====

QStringList PosPage::cartPrintLines() const
{
    const PosCart& c = cart();
    QStringList lines;
    lines << QStringLiteral("========== 拓岚饭店 ==========");
    lines << QStringLiteral("桌台: ") + tableNameOrCounter();
    lines << QStringLiteral("时间: ") + Clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    lines << QString(31, QLatin1Char('-'));
    for (const OrderItem& line : c.items()) {
        QString text = line.name + QStringLiteral(" x") + PosNumbers::shortestText(line.quantity)
            + QStringLiteral("  ¥") + PosNumbers::money(line.amount());
        if (!line.remark.isEmpty())
            text += QStringLiteral("\n  备注: ") + line.remark;
        lines << text;
    }
    lines << QString(31, QLatin1Char('-'));
    lines << QStringLiteral("小计: ¥") + PosNumbers::money(c.subtotal());
    if (c.discountAmount() > 0)
        lines << QStringLiteral("折扣: -¥") + PosNumbers::money(c.discountAmount());
    if (c.roundingAmount() != 0)
        lines << QStringLiteral("抹零: ") + (c.roundingAmount() > 0 ? QStringLiteral("+") : QString())
                + QStringLiteral("¥") + PosNumbers::money(c.roundingAmount());
    lines << QStringLiteral("合计: ¥") + PosNumbers::money(c.finalAmount());
    lines << QString(32, QLatin1Char('='));
    return lines;
}

void PosPage::printCurrentOrder()
{
    if (cart().isEmpty())
        return;
    doPrintCurrentOrder(cartPrintLines());
}

QCoro::Task<void> PosPage::doPrintCurrentOrder(QStringList lines)
{
    QPointer<PosPage> self(this);
    const bool sent = co_await PrintService::instance().printText(lines);
    if (!self)
        co_return;
    if (sent)
        Notices::success(QStringLiteral("已发送打印任务"), kNoticeMs);
    else
        Notices::error(QStringLiteral("打印失败"), kNoticeMs);
}

// ===== Holding =====

bool PosPage::hangOrder()
{
    if (cart().isEmpty() || cartLocked())
        return false;
    const PosCart& c = cart();
    PendingOrder held;
    held.items = c.items();
    held.discountAmount = c.discountAmount();
    held.discountLabel = c.discountLabel();
    held.roundingAmount = c.roundingAmount();
    held.createdAt = Clock::now();
    held.loadedOrderIds = m_loadedOrderIds;
    held.shownBills = m_shownBills;
    QList<PendingOrder>& list = PosHeldCarts::of(m_tableId);
    list.append(held);
    m_loadedOrderIds.clear();
    m_shownBills.clear();
    m_cartModel->clear();
    Notices::success(
        QStringLiteral("已挂单（共") + QString::number(list.size()) + QStringLiteral("笔）"), kNoticeMs);
    return true;
}

void PosPage::showPendingOrders()
{
    const QList<PendingOrder>& held = PosHeldCarts::of(m_tableId);
    QDialog* dlg = PosDialogs::make(this, QStringLiteral("held_dialog"),
        QStringLiteral("挂单列表（") + QString::number(held.size()) + QStringLiteral("笔）"), 400);
    dlg->setFixedSize(400, 300);
    auto* scroll = new QScrollArea(dlg);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    for (int i = 0; i < held.size(); ++i) {
        const PendingOrder& p = held[i];
        const QString n = QString::number(i);
        auto* row = new QFrame(list);
        row->setObjectName(QStringLiteral("held_row_") + n);
        Theme::setRole(row, "heldRow");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(10, 6, 6, 6);
        auto* badge = plainLabel(QString::number(i + 1), row, QStringLiteral("held_badge_") + n, "heldBadge");
        badge->setFixedSize(28, 28);
        badge->setAlignment(Qt::AlignCenter);
        auto* text = new QVBoxLayout;
        text->setSpacing(0);
        text->addWidget(plainLabel(QString::number(p.items.size()) + QStringLiteral("道菜"), row,
            QStringLiteral("held_lines_") + n, "strong"));
        text->addWidget(
            plainLabel(hoursMinutes(p.createdAt) + QStringLiteral(" | ¥") + PosNumbers::money(p.linesSum()),
                row, QStringLiteral("held_info_") + n, "muted"));
        auto* take = new QPushButton(QStringLiteral("取单"), row);
        take->setObjectName(QStringLiteral("held_take_") + n);
        take->setAutoDefault(false);
        take->setCursor(Qt::PointingHandCursor);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("held_delete_") + n);
        remove->setIcon(PosIcons::icon(PosIcons::Kind::Cross, Theme::kError, 18));
        remove->setToolTip(QStringLiteral("删除"));
        remove->setAccessibleName(QStringLiteral("删除"));
        remove->setCursor(Qt::PointingHandCursor);
        h->addWidget(badge);
        h->addLayout(text, 1);
        h->addWidget(take);
        h->addWidget(remove);
        rows->addWidget(row);
        connect(take, &QPushButton::clicked, dlg, [this, dlg, i] {
            dlg->accept();
            takePending(i);
        });
        connect(remove, &QToolButton::clicked, dlg, [this, dlg, i] {
            dlg->accept();
            QList<PendingOrder>& carts = PosHeldCarts::of(m_tableId);
            if (i < carts.size())
                carts.removeAt(i);
            refreshOrderFlow();
        });
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    PosDialogs::body(dlg)->addWidget(scroll);
    QPushButton* close = PosDialogs::button(dlg, QStringLiteral("held_close"), QStringLiteral("关闭"), false);
    connect(close, &QPushButton::clicked, dlg, &QDialog::reject);
    dlg->open();
}

void PosPage::takePending(int index)
{
    QList<PendingOrder>& carts = PosHeldCarts::of(m_tableId);
    if (index < 0 || index >= carts.size() || cartLocked())
        return;
    const PendingOrder held = carts.takeAt(index);
    // Whatever the cart held is replaced, as the cashier chose.
    m_loadedOrderIds = held.loadedOrderIds;
    m_shownBills = held.shownBills;
    m_cartModel->replaceAll(held.items, held.discountAmount, held.discountLabel, held.roundingAmount);
    refreshOrderPanel();
    refreshBottomBar();
}

// ===== Submitting to the kitchen =====

QCoro::Task<void> PosPage::submitOrder()
{
    // At the counter only a role that may not pay submits (mainAction).
    const bool counter = !isTableMode();
    if ((counter && !counterSubmits()) || cart().isEmpty() || m_handOff != HandOff::None || cartLocked())
        co_return;
    // Only lines picked here go to the kitchen; loaded lines are stored already.
    QList<OrderItem> fresh;
    bool mixed = false;
    for (const OrderItem& line : cart().items()) {
        if (line.isStored())
            mixed = true;
        else
            fresh << line;
    }
    if (fresh.isEmpty()) {
        Notices::warning(QStringLiteral("没有新菜品需要下单"), kNoticeMs);
        co_return;
    }
    QPointer<PosPage> self(this);
    m_handOff = HandOff::Storing;
    refreshOrderFlow();

    // The bill of a mixed cart was loaded from its stored orders and stays with them.
    const bool fullBill = !mixed;
    OrderDraft draft;
    draft.tableId = m_tableId;
    draft.tableName = counter ? tableNameOrCounter() : m_tableName.value_or(QString());
    draft.orderType = counter ? OrderStatus::Counter : OrderStatus::DineIn;
    draft.discountAmount = fullBill ? cart().sentDiscount() : 0.0;
    draft.roundingAmount = fullBill ? cart().sentRounding() : 0.0;
    draft.discountType = fullBill ? cart().discountLabel() : QString();
    draft.operatorName = m_operatorName;
    draft.operatorId = RoleHelper::getCurrentId();
    QVariantList itemList; // the lines as the notification and the kitchen ticket show them
    for (const OrderItem& line : fresh) {
        draft.lines << draftLine(line);
        itemList << lineRecord(line);
    }
    const double finalAmount = draft.finalAmount();
    const QString tableName = draft.tableName;

    QString orderNo;
    qint64 id = 0;
    bool appended = false;
    try {
        // The number comes with the order: a table's open order keeps its own (the main
        // station adds the lines to it), and only a new order draws one.
        const CreatedOrder created
            = co_await ApiClient::createOrder(draft.orderRecord(), draft.lineRecords());
        id = created.orderId;
        orderNo = created.orderNo;
        appended = created.appended;
        if (id <= 0)
            throw AppError(QStringLiteral("订单创建失败"));
    } catch (const std::exception& e) {
        if (self) {
            m_handOff = HandOff::None;
            refreshOrderFlow();
            Notices::error(QStringLiteral("下单失败: ") + CheckoutService::shownError(e), kNoticeMs);
        }
        co_return;
    }

    // The order is stored: from here on the submit completes, so a retry can never store it
    // a second time. Later steps that fail are named in a warning.
    if (self) {
        // A counter order is settled at the checkout desk, not from this cart.
        m_loadedOrderIds = counter ? QList<qint64>() : QList<qint64> { id };
        m_shownBills.clear(); // read below: the bill the cart now shows is the stored order's
        m_handOff = HandOff::Sending;
        m_cartModel->clear();
    }
    QStringList failedSteps;
    if (orderNo.isEmpty()) {
        // An older main station does not say which order the lines joined.
        try {
            orderNo = (co_await ApiClient::getOrderById(id)).value(QStringLiteral("order_no")).toString();
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("读取订单号失败: ") + errorText(e);
        }
    }
    try {
        // Dishes added to an open order are told by the station's "加菜" event, once.
        if (!appended)
            NotificationService::instance().notifyNewOrder({ { QStringLiteral("id"), id },
                { QStringLiteral("order_no"), orderNo }, { QStringLiteral("table_name"), tableName },
                { QStringLiteral("total_amount"), finalAmount }, { QStringLiteral("items"), itemList } });
        if (!appended && !counter && !tableName.isEmpty())
            NotificationService::instance().announceNewOrder(tableName);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("新订单通知失败: ") + errorText(e);
        failedSteps << QStringLiteral("通知");
    }
    // The ticket of the dishes the kitchen makes, as every road prints it (none when all of
    // them skip the kitchen); failures are logged there.
    if (const QVariantList toCook = KitchenTicket::linesToCook(itemList); !toCook.isEmpty())
        co_await KitchenTicket::print(KitchenTicket::of(id, orderNo, tableName, toCook));
    try {
        // The bill the cart shows is this order as stored: a phone adding to it before the
        // checkout makes the checkout show the new bill instead of charging it unseen.
        const Record stored = co_await ApiClient::getOrderById(id);
        if (self && m_loadedOrderIds == QList<qint64> { id })
            if (const auto bill = ShownBill::of(stored))
                m_shownBills.insert(id, *bill);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("读取订单版本失败: ") + errorText(e);
    }
    if (!self)
        co_return;
    m_handOff = HandOff::None;
    refreshOrderFlow();
    if (!failedSteps.isEmpty())
        Notices::warning(QStringLiteral("订单已保存，但") + failedSteps.join(QStringLiteral("、"))
                + QStringLiteral("失败"),
            kNoticeMs);
    Notices::success(QStringLiteral("下单成功！单号: ") + orderNo + QStringLiteral("，已发送到后厨"), 3000);
}

// ===== Loading a table's unpaid orders =====

QCoro::Task<void> PosPage::loadTableOrderForCheckout()
{
    if (!isTableMode())
        co_return;
    QPointer<PosPage> self(this);
    const qint64 tableId = *m_tableId;
    // Taken once: a load that fails leaves no choice behind for a later one.
    const std::optional<StaleBill> stale = std::exchange(m_staleBill, std::nullopt);
    auto end = [this] {
        m_handOff = HandOff::None;
        refreshOrderFlow();
    };
    try {
        const RecordList orders = co_await ApiClient::getOrdersByTableId(tableId);
        if (!self)
            co_return;
        RecordList unpaid;
        for (const Record& order : orders)
            if (order.value(QStringLiteral("payment_status")).toString() != kPaid)
                unpaid << order;
        if (unpaid.isEmpty()) {
            end();
            Notices::warning(QStringLiteral("该桌台没有待结账的订单"), kNoticeMs);
            co_return;
        }
        // Everything is read before the cart changes, so a failure leaves the cart as it was.
        QList<qint64> ids;
        QHash<qint64, ShownBill> bills;
        QList<OrderItem> lines;
        double discount = 0;
        double rounding = 0;
        QString label;
        for (const Record& order : unpaid) {
            const qint64 id = orderIdOf(order);
            const RecordList records = co_await ApiClient::getOrderItems(id);
            if (!self)
                co_return;
            ids << id;
            if (const auto bill = ShownBill::of(order))
                bills.insert(id, *bill);
            // A refunded line is not charged: the cart shows what the stored orders charge.
            for (const Record& r : records)
                if (auto line = lineFromRecord(r); line && !line->refunded)
                    lines << *line;
            // The discount and rounding given when the order was taken stay on the bill.
            discount += numberIn(order, QStringLiteral("discount_amount")).value_or(0);
            rounding += numberIn(order, QStringLiteral("rounding_amount")).value_or(0);
            if (label.isEmpty())
                label = textIn(order, QStringLiteral("discount_type"));
        }
        m_loadedOrderIds = ids;
        m_shownBills = bills;
        if (lines.isEmpty()) {
            m_cartModel->clear();
            end();
            Notices::warning(QStringLiteral("该订单没有菜品"), kNoticeMs);
            co_return;
        }
        m_cartModel->replaceAll(lines, discount, label, rounding);
        if (stale) {
            m_cartModel->applyChoice(stale->choice);
            const QString again = stale->choice.text();
            m_changedNotice = stale->reason + QStringLiteral("。账单已更新：应付 ¥")
                + PosNumbers::money(stale->shownFinal) + QStringLiteral(" → ¥")
                + PosNumbers::money(cart().finalAmount())
                + (again.isEmpty() ? QString()
                                   : QStringLiteral("（已按") + again + QStringLiteral("重新计算）"))
                + QStringLiteral("，请按新金额收款。");
        }
        refreshOrderPanel();
        refreshBottomBar();
        QTimer::singleShot(0, this, &PosPage::openCheckout);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("加载桌台订单失败: ") + errorText(e);
        if (self) {
            end();
            Notices::error(QStringLiteral("加载订单失败: ") + CheckoutService::shownError(e), kNoticeMs);
        }
    }
}

// ===== Checkout =====

void PosPage::showCheckoutDialog()
{
    if (m_handOff != HandOff::None)
        return;
    if (cart().isEmpty()) {
        if (isTableMode()) {
            m_handOff = HandOff::Checkout;
            refreshOrderFlow();
            loadTableOrderForCheckout();
        }
        return;
    }
    if (!m_loadedOrderIds.isEmpty()) {
        for (const OrderItem& line : cart().items())
            if (!line.isStored()) {
                // The checkout would settle the stored orders alone and drop these lines.
                Notices::warning(QStringLiteral("有未下单的菜品，请先下单"), kNoticeMs);
                return;
            }
    }
    m_handOff = HandOff::Checkout;
    refreshOrderFlow();
    openCheckout();
}

void PosPage::openCheckout()
{
    if (cart().isEmpty()) {
        m_handOff = HandOff::None;
        refreshOrderFlow();
        return;
    }
    const PosCart& c = cart();
    CheckoutData data;
    data.subtotal = c.subtotal();
    data.finalAmount = c.finalAmount();
    data.discountAmount = c.sentDiscount();
    data.discountType = c.discountLabel();
    data.roundingAmount = c.sentRounding();
    data.operatorName = m_operatorName;
    data.tableId = m_tableId;
    data.tableName = m_tableName;
    data.orderIds = m_loadedOrderIds;
    data.shownBills = m_shownBills;
    data.changedNotice = std::exchange(m_changedNotice, QString());
    // A table's refused bill comes back with the discount and rounding applied again: the
    // refusal's notice names no figure of the stored orders, which this bill does not charge.
    data.reappliesBillWhenStale = isTableMode();
    data.createdOrderId = m_loadedOrderIds.isEmpty() ? m_unpaidSaleId : std::nullopt;
    for (const OrderItem& line : c.items())
        if (!line.refunded) // not charged, so not part of the bill
            data.items << CheckoutItem { line.name, line.price, line.quantity, line.remark,
                line.kitchenStation, QString() };
    const bool newSale = data.orderIds.isEmpty();
    const double amount = data.finalAmount;
    const qint64 itemCount = data.items.size();

    auto onPaid = [this, amount, itemCount] {
        m_unpaidSaleId.reset();
        m_cartModel->clear();
        m_settledOrders.prepend(Record { { QStringLiteral("table_name"), tableNameOrCounter() },
            { QStringLiteral("amount"), amount }, { QStringLiteral("method"), QString() },
            { QStringLiteral("item_count"), itemCount }, { QStringLiteral("time"), Clock::now() } });
        fillSettledOrdersList();
        refreshOrderPanel();
        refreshBottomBar();
    };
    auto onDone = [this] {
        m_loadedOrderIds.clear();
        m_shownBills.clear();
        leaveScreen();
    };
    auto onEnded = [this, newSale](const CheckoutOutcome& outcome) {
        m_handOff = HandOff::None;
        if (newSale)
            m_unpaidSaleId = outcome.paid() ? std::nullopt : outcome.unpaidOrderId;
        if (outcome.status == CheckoutOutcome::Status::Stale && isTableMode()) {
            // The stored orders changed: the cart reloads them, the cashier's discount and
            // rounding applied again to the new lines, and the checkout opens again on the new
            // bill, with the reason in red.
            m_changedNotice = outcome.reason + QStringLiteral("。账单已更新，请按新金额收款。");
            m_staleBill = StaleBill { outcome.reason, cart().billChoice(), cart().finalAmount() };
            m_cartModel->clear();
            m_loadedOrderIds.clear();
            m_shownBills.clear();
            m_handOff = HandOff::Checkout;
            refreshOrderFlow();
            loadTableOrderForCheckout();
            return;
        }
        refreshOrderFlow();
    };
    CheckoutService::showCheckoutDialog(this, data, onDone, onPaid, onEnded);
}

// ===== Settled list =====

void PosPage::fillSettledOrdersList()
{
    auto* scroll = static_cast<QScrollArea*>(m_settledPanel);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("pos_settled_body"));
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(16, 4, 16, 12);
    col->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(body);
    icon->setPixmap(PosIcons::pixmap(PosIcons::Kind::Menu, Theme::kGreen400, 18));
    header->addWidget(icon);
    header->addWidget(
        plainLabel(QStringLiteral("已结算"), body, QStringLiteral("pos_settled_title"), "settledTitle"));
    header->addStretch(1);
    header->addWidget(plainLabel(QString::number(m_settledOrders.size()) + QStringLiteral("笔"), body,
        QStringLiteral("pos_settled_count"), "faint"));
    col->addLayout(header);

    double sum = 0;
    for (int i = 0; i < m_settledOrders.size(); ++i) {
        const Record& e = m_settledOrders[i];
        const QString n = QStringLiteral("settled_") + QString::number(i);
        const double amount = e.value(QStringLiteral("amount")).toDouble();
        sum += amount;
        auto* card = new QFrame(body);
        card->setObjectName(n);
        card->setProperty("settledCard", true);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 8, 12, 8);
        auto* left = new QVBoxLayout;
        left->setSpacing(2);
        left->addWidget(plainLabel(hoursMinutes(e.value(QStringLiteral("time")).toDateTime()), card,
            n + QStringLiteral("_time"), "faintSmall"));
        left->addWidget(plainLabel(e.value(QStringLiteral("table_name")).toString() + QStringLiteral(" · ")
                + QString::number(e.value(QStringLiteral("item_count")).toLongLong())
                + QStringLiteral("道菜"),
            card, n + QStringLiteral("_table"), "strong"));
        left->addWidget(plainLabel(
            e.value(QStringLiteral("order_no")).toString(), card, n + QStringLiteral("_no"), "faintTiny"));
        auto* right = new QVBoxLayout;
        right->setSpacing(2);
        auto* amountLabel = plainLabel(QStringLiteral("¥") + PosNumbers::money(amount), card,
            n + QStringLiteral("_amount"), "settledAmount");
        amountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* method = plainLabel(
            e.value(QStringLiteral("method")).toString(), card, n + QStringLiteral("_method"), "faintSmall");
        method->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->addWidget(amountLabel);
        right->addWidget(method);
        row->addLayout(left, 1);
        row->addLayout(right);
        col->addWidget(card);
    }

    auto* footer = new QHBoxLayout;
    footer->addWidget(
        plainLabel(QStringLiteral("共") + QString::number(m_settledOrders.size()) + QStringLiteral("笔"),
            body, QStringLiteral("pos_settled_footer_count"), "faint"));
    footer->addStretch(1);
    footer->addWidget(plainLabel(QStringLiteral("合计 ¥") + PosNumbers::money(sum), body,
        QStringLiteral("pos_settled_footer_sum"), "settledSum"));
    col->addLayout(footer);
    col->addStretch(1);
    scroll->setWidget(body); // the former list goes with its widget
}
