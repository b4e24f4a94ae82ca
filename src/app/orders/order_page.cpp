/*
 * Shows stored orders as a scrolling list of cards, narrowed by search text, day and status.
 * Orders arrive page by page into m_orders through loadOrders: the first show, the refresh button,
 * a payment event and the return from the detail page start again at page one, while scrolling
 * near the end appends the next page. The filters fetch nothing; they set their field and call
 * rebuildList, which shows the part of m_orders that passes. The flags m_busy, m_isLoading and
 * m_isLoadingMore keep it to one request at a time, and m_reloadPending holds a reset asked for
 * meanwhile.
 */
#include "app/orders/order_page.h"

#include "app/home/home_icons.h"

#include "app/orders/order_detail_page.h"
#include "app/orders/order_view.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/elided_label.h"
#include "core/client/api_client.h"
#include "core/notify/station_events.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace OrderView;

namespace
{

// Each string is at once the chip's caption, the end of its object name, its "status" property and
// the value given to setStatusFilter, so changing one changes all four.
const QStringList kStatuses { QStringLiteral("全部"), QStringLiteral("进行中"), QStringLiteral("已完成"),
    QStringLiteral("已取消") };

// 全部 is a filter choice and not a state of an order, so it gets its colour here and is not passed
// to orderStatusColor.
QColor chipColor(const QString& status)
{
    if (status == QStringLiteral("全部"))
        return Theme::kPrimary;
    return orderStatusColor(status);
}

// A label with its role in the theme's sheet ("" for none).
QLabel* plain(const QString& text, QWidget* parent, const QString& name = {}, const char* role = "")
{
    auto* l = new QLabel(text, parent);
    // Table names and order numbers are data: as plain text, a value such as "<b>A1</b>" shows as
    // typed instead of being rendered as markup.
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (*role)
        Theme::setRole(l, role);
    return l;
}

// Appends to the bar's existing layout, so the bar must already have one, and the order of the
// calls is the order of the buttons on screen.
QToolButton* barButton(QWidget* bar, const QString& name, const QString& text, const QString& tip)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(tip);
    b->setFixedWidth(44);
    bar->layout()->addWidget(b);
    return b;
}

// Takes an old card out of the screen at once and deletes it later.
void retire(QWidget* w)
{
    w->hide();
    // Losing its parent also drops the card from the list's layout at once, so rebuildList can
    // insert new cards from index 0. Deletion waits for the event loop because the card may still
    // be handling an event.
    w->setParent(nullptr);
    w->deleteLater();
}

} // namespace

// Builds the widgets but requests no orders; the first load waits for showEvent.
OrderPage::OrderPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("order_page"));
    build();
    // An order paid anywhere changes its status on the list.
    connect(&StationEvents::instance(), &StationEvents::orderPaid, this, &OrderPage::reload);
}

// Runs once, from the constructor. The pages of m_stack are addressed by number elsewhere, so they
// must be added in this order: 0 spinner, 1 list, 2 empty notice.
void OrderPage::build()
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("订单管理"), true, this);
    auto* pick
        = barButton(bar, QStringLiteral("order_pick_date"), QStringLiteral("📅"), QStringLiteral("选择日期"));
    connect(pick, &QToolButton::clicked, this, &OrderPage::pickDate);
    m_clearDate = barButton(
        bar, QStringLiteral("order_clear_date"), QStringLiteral("✕"), QStringLiteral("清除日期筛选"));
    m_clearDate->hide();
    connect(m_clearDate, &QToolButton::clicked, this, [this] { setSelectedDate(std::nullopt); });
    auto* refresh
        = barButton(bar, QStringLiteral("order_refresh"), QStringLiteral("⟳"), QStringLiteral("刷新"));
    connect(refresh, &QToolButton::clicked, this, &OrderPage::reload);
    col->addWidget(bar);

    // Search
    auto* searchBox = new QWidget(this);
    Theme::setRole(searchBox, "panel");
    auto* sr = new QHBoxLayout(searchBox);
    sr->setContentsMargins(12, 10, 12, 6);
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("order_search"));
    m_search->setPlaceholderText(QStringLiteral("搜索订单号或桌台..."));
    m_search->setMinimumHeight(40);
    // A painted magnifier: a text-only action would leave an empty gap.
    m_search->addAction(
        new QAction(HomeIcons::icon(HomeIcons::Kind::Search, Theme::kTextLight, 18), QString(), m_search),
        QLineEdit::LeadingPosition);
    sr->addWidget(m_search, 1);
    m_searchClear = new QToolButton(searchBox);
    m_searchClear->setObjectName(QStringLiteral("order_search_clear"));
    m_searchClear->setText(QStringLiteral("✕"));
    m_searchClear->setToolTip(QStringLiteral("清除"));
    m_searchClear->hide();
    sr->addWidget(m_searchClear);
    // Typing only filters what is loaded. The query is trimmed, so a field of blanks counts as no
    // search and hides the clear button. During a reset rebuildList returns early, and the new
    // query takes effect when the load ends.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_searchQuery = text.trimmed();
        m_searchClear->setVisible(!m_searchQuery.isEmpty());
        rebuildList();
    });
    // Clearing the field emits textChanged, and the handler above then resets the query and the
    // list; nothing more is needed here.
    connect(m_searchClear, &QToolButton::clicked, this, [this] { m_search->clear(); });
    col->addWidget(searchBox);

    // Status band
    auto* band = new QWidget(this);
    band->setFixedHeight(44);
    Theme::setRole(band, "panel");
    auto* br = new QHBoxLayout(band);
    br->setContentsMargins(12, 4, 12, 6);
    br->setSpacing(8);
    for (const QString& status : kStatuses) {
        auto* chip = new QToolButton(band);
        chip->setObjectName(QStringLiteral("order_filter_") + status);
        chip->setCheckable(true);
        // refreshFilterBand reads the status back from this property, because the caption gains a
        // tick when the chip is selected.
        chip->setProperty("status", status);
        connect(chip, &QToolButton::clicked, this, [this, status] { setStatusFilter(status); });
        m_chips << chip;
        br->addWidget(chip);
    }
    br->addStretch(1);
    col->addWidget(band);

    // Day band
    m_dateHint = new QWidget(this);
    m_dateHint->setObjectName(QStringLiteral("order_date_hint"));
    m_dateHint->setAttribute(Qt::WA_StyledBackground, true);
    auto* dr = new QHBoxLayout(m_dateHint);
    dr->setContentsMargins(14, 6, 14, 6);
    m_dateHintText = plain(QString(), m_dateHint, QStringLiteral("order_date_text"));
    dr->addWidget(m_dateHintText, 1);
    auto* clear = new QPushButton(QStringLiteral("清除"), m_dateHint);
    clear->setObjectName(QStringLiteral("order_date_clear"));
    clear->setFlat(true);
    connect(clear, &QPushButton::clicked, this, [this] { setSelectedDate(std::nullopt); });
    dr->addWidget(clear);
    m_dateHint->hide();
    col->addWidget(m_dateHint);

    // List area
    m_stack = new QStackedWidget(this);
    auto* spinnerBox = new QWidget(m_stack);
    auto* sl = new QVBoxLayout(spinnerBox);
    m_spinner = new Spinner(spinnerBox, Theme::kPrimary);
    m_spinner->setObjectName(QStringLiteral("order_spinner"));
    m_spinner->setFixedSize(40, 40);
    m_spinner->setRunning(true);
    sl->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerBox);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("order_list"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_listBody = new QWidget(m_scroll);
    m_listLayout = new QVBoxLayout(m_listBody);
    m_listLayout->setContentsMargins(12, 12, 12, 12);
    m_listLayout->setSpacing(10);
    m_moreSpinner = new Spinner(m_listBody, Theme::kPrimary);
    m_moreSpinner->setObjectName(QStringLiteral("order_more_spinner"));
    m_moreSpinner->setFixedSize(28, 28);
    m_moreSpinner->hide();
    // The spinner and the stretch must stay the last two items of this layout: loadOrders inserts
    // new cards at count() - 2, and rebuildList puts its cards in from the top.
    m_listLayout->addWidget(m_moreSpinner, 0, Qt::AlignHCenter);
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_listBody);
    m_stack->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &OrderPage::onScroll);

    m_empty = new QWidget(m_stack);
    m_empty->setObjectName(QStringLiteral("order_empty"));
    auto* el = new QVBoxLayout(m_empty);
    el->setAlignment(Qt::AlignCenter);
    auto* icon = plain(QStringLiteral("🧾"), m_empty, {}, "emptyGlyph");
    icon->setAlignment(Qt::AlignCenter);
    el->addWidget(icon);
    auto* none = plain(QStringLiteral("暂无订单"), m_empty, QStringLiteral("order_empty_text"), "emptyText");
    none->setAlignment(Qt::AlignCenter);
    el->addWidget(none);
    m_stack->addWidget(m_empty);
    m_stack->setCurrentIndex(0);
    col->addWidget(m_stack, 1);

    // Needs the chips, the clear button and the day band, so it comes after all of them are built.
    refreshFilterBand();
}

// Loads on the first show only. Coming back to the page later keeps the list as it was, unless
// something calls reload.
void OrderPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    loadOrders(true);
}

void OrderPage::reload()
{
    loadOrders(true);
}

// Filters the orders loaded so far, not the whole store: a match on a later page appears only once
// that page has been scrolled in.
RecordList OrderPage::filteredOrders() const
{
    return filtered(m_orders, m_searchQuery, m_selectedDate, m_statusFilter);
}

// Fetches one page. With reset it starts again at page one and replaces m_orders; without, it
// appends the page loadMore has just counted up to. The page widget may be destroyed during the
// await, so self is tested before any member is touched again.
QCoro::Task<void> OrderPage::loadOrders(bool reset)
{
    // One load at a time: a reset asked for meanwhile runs once this one has ended.
    if (m_busy) {
        // Only resets are remembered, and as a flag: three reloads during one load lead to one
        // further load. loadMore does not get here while busy, since its own flags stop it first.
        m_reloadPending = m_reloadPending || reset;
        co_return;
    }
    m_busy = true;
    QPointer<OrderPage> self(this);
    if (reset) {
        m_isLoading = true;
        m_currentPage = 1;
        // Only the data is dropped. The old cards stay in the layout behind the spinner, so
        // rebuildList can keep them if the answer brings the same orders.
        m_orders.clear();
        m_stack->setCurrentIndex(0);
        m_spinner->setRunning(true);
    }
    const int page = m_currentPage;
    try {
        const PagedResult result = co_await ApiClient::getOrdersPaginated(page, ApiClient::Read::Strict);
        if (!self)
            co_return;
        // The flags are cleared before any cards are built, because a layout change can move the
        // scroll bar and so reach loadMore. With m_busy still set, that request would be dropped
        // and m_isLoadingMore would stay true.
        m_busy = false;
        // Taken before the append, to tell whether any orders were there for the new page to
        // follow.
        const int before = int(m_orders.size());
        if (reset)
            m_orders = result.list;
        else
            m_orders += result.list;
        m_total = result.total;
        m_isLoading = false;
        m_isLoadingMore = false;
        ++m_loadCount;
        if (reset || before == 0)
            rebuildList();
        else {
            // Only the new page is filtered and built, so the cards already on screen and the
            // scroll position are left alone.
            const RecordList added = filtered(result.list, m_searchQuery, m_selectedDate, m_statusFilter);
            for (const Record& o : added) {
                QWidget* c = buildOrderCard(o, m_listBody);
                // Above the spinner and the stretch: with 20 cards the layout counts 22 items, so
                // the next card goes in at index 20.
                m_listLayout->insertWidget(m_listLayout->count() - 2, c);
                c->show();
            }
            // Normally finds the cards already matching and builds none, but it is still needed to
            // hide the lower spinner and choose the page of the stack.
            rebuildList();
        }
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_busy = false;
        // A failed reset leaves m_orders empty, so the empty notice shows; a failed further page
        // leaves the earlier orders in place.
        m_isLoading = false;
        m_isLoadingMore = false;
        ++m_loadCount;
        rebuildList();
        Notices::failure(QStringLiteral("加载"), QString::fromUtf8(e.what()));
    }
    // Reached after success and failure alike, so a reset asked for during a failed load still
    // runs.
    if (m_reloadPending) {
        m_reloadPending = false;
        loadOrders(true);
    }
}

void OrderPage::onScroll()
{
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    // Asks for more within 100 pixels of the end: with a maximum of 900, from 800 on. A maximum of
    // 0 means the list fits and there is nothing to scroll.
    if (bar->maximum() > 0 && bar->value() >= bar->maximum() - 100)
        loadMore();
}

void OrderPage::loadMore()
{
    // Compares the unfiltered count with the total from the last answer: 40 of 45 loaded asks for
    // another page, 45 of 45 does not. The two flags stop the many scroll signals near the end
    // from each starting a load.
    if (m_isLoadingMore || m_isLoading || m_orders.size() >= m_total)
        return;
    m_isLoadingMore = true;
    ++m_currentPage;
    m_moreSpinner->show();
    m_moreSpinner->setRunning(true);
    loadOrders(false);
}

void OrderPage::setStatusFilter(const QString& status)
{
    m_statusFilter = status;
    refreshFilterBand();
    rebuildList();
}

// An empty value takes the day filter off; both clear buttons use it that way.
void OrderPage::setSelectedDate(const std::optional<QDate>& day)
{
    m_selectedDate = day;
    refreshFilterBand();
    rebuildList();
}

void OrderPage::refreshFilterBand()
{
    for (QToolButton* chip : m_chips) {
        const QString status = chip->property("status").toString();
        const bool selected = status == m_statusFilter;
        const QColor c = chipColor(status);
        // A click has already toggled the chip. Setting the state from m_statusFilter keeps
        // exactly the chosen one checked, even when the selected chip is clicked again.
        chip->setChecked(selected);
        chip->setText(selected ? QStringLiteral("✓ ") + status : status);
        // Checked, the chip takes its status's tone; 全部 the primary red.
        chip->setProperty("tone", status == QStringLiteral("全部") ? QStringLiteral("accent") : toneOf(c));
        Theme::setRole(chip, "statusFilter");
    }
    m_clearDate->setVisible(m_selectedDate.has_value());
    m_dateHint->setVisible(m_selectedDate.has_value());
    if (m_selectedDate)
        m_dateHintText->setText(QStringLiteral("📅 筛选日期: ") + m_selectedDate->toString(Qt::ISODate));
}

// Brings the screen in line with m_orders and the filters. It may be called at any time: during a
// reset it only shows the spinner, and the call at the end of the load does the rest.
void OrderPage::rebuildList()
{
    if (m_isLoading) {
        m_stack->setCurrentIndex(0);
        return;
    }
    m_spinner->setRunning(false);
    m_moreSpinner->setVisible(m_isLoadingMore);
    m_moreSpinner->setRunning(m_isLoadingMore);
    const RecordList shown = filteredOrders();
    // Cards already on screen for the same orders in the same order stay.
    QList<QWidget*> cards;
    for (int i = 0; i < m_listLayout->count(); ++i) {
        QWidget* w = m_listLayout->itemAt(i)->widget();
        // The stretch has no widget and the lower spinner is not a card, so both are passed over.
        if (w && w != m_moreSpinner)
            cards << w;
    }
    bool same = cards.size() == shown.size();
    // Compares the whole record and not just the id, so an order whose status or amount has
    // changed gets a new card. One difference, in content or in order, rebuilds all the cards.
    for (int i = 0; same && i < cards.size(); ++i)
        same = cards[i]->property("orderId").toLongLong() == shown[i].value(QStringLiteral("id")).toLongLong()
            && cards[i]->property("order").toMap() == shown[i];
    if (!same) {
        for (QWidget* w : cards)
            retire(w);
        int at = 0;
        for (const Record& o : shown) {
            QWidget* c = buildOrderCard(o, m_listBody);
            m_listLayout->insertWidget(at++, c);
            c->show();
        }
    }
    m_stack->setCurrentIndex(shown.isEmpty() ? 2 : 1);
}

QWidget* OrderPage::buildOrderCard(const Record& order, QWidget* parent)
{
    const qint64 id = order.value(QStringLiteral("id")).toLongLong();
    const QString idText = QString::number(id);
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("order_card_") + idText);
    // These two properties are what the rest of the page knows of a card: eventFilter opens the
    // detail by orderId, and rebuildList compares both with the fresh data.
    card->setProperty("orderId", id);
    card->setProperty("order", QVariant(order));
    Theme::makeCard(card);
    card->setCursor(Qt::PointingHandCursor);
    card->installEventFilter(this);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(6);

    const QString status = textOr(order.value(QStringLiteral("order_status")), QStringLiteral("进行中"));
    const QColor statusColor = orderStatusColor(status);
    auto* r1 = new QHBoxLayout;
    r1->addWidget(plain(textOr(order.value(QStringLiteral("order_no")), QString()), card,
        QStringLiteral("order_no_") + idText, "orderNo"));
    r1->addStretch(1);
    auto* badge = plain(status, card, QStringLiteral("order_badge_") + idText);
    badge->setProperty("tone", toneOf(statusColor));
    Theme::setRole(badge, "orderBadge");
    r1->addWidget(badge);
    col->addLayout(r1);

    auto* r2 = new QHBoxLayout;
    r2->addWidget(plain(QStringLiteral("🍽"), card));
    // The table's name may be far longer than the card: cut, whole on hover.
    auto* table
        = new ElidedLabel(textOr(order.value(QStringLiteral("table_name")), QStringLiteral("-")), card);
    table->setObjectName(QStringLiteral("order_table_") + idText);
    Theme::setRole(table, "itemTitle");
    r2->addWidget(table);
    // Centred at its own height: the row is as tall as the large amount beside it.
    r2->addWidget(plain(textOr(order.value(QStringLiteral("order_type")), QStringLiteral("堂食")), card,
                      QStringLiteral("order_type_") + idText, "orderType"),
        0, Qt::AlignVCenter);
    r2->addStretch(1);
    r2->addWidget(plain(money(amountOf(order.value(QStringLiteral("final_amount")))), card,
        QStringLiteral("order_amount_") + idText, "orderAmount"));
    col->addLayout(r2);

    auto* r3 = new QHBoxLayout;
    r3->addWidget(plain(QStringLiteral("🕐"), card, {}, "orderTime"));
    r3->addWidget(plain(timeText(order.value(QStringLiteral("created_at"))), card,
        QStringLiteral("order_time_") + idText, "orderTime"));
    r3->addStretch(1);
    const QString method = textOr(order.value(QStringLiteral("payment_method")), QString());
    const QString payStatus = textOr(order.value(QStringLiteral("payment_status")), QStringLiteral("未支付"));
    // A recorded method takes the place of the status text, while the colour below still follows
    // the status: 微信 with 已支付 reads "💬 微信" in the success tone, and with no method the status
    // itself is shown.
    QString payText = payStatus;
    if (!method.isEmpty()) {
        const QString icon = method == QStringLiteral("微信") ? QStringLiteral("💬")
            : method == QStringLiteral("支付宝")              ? QStringLiteral("👛")
                                                              : QStringLiteral("💵");
        payText = icon + QLatin1Char(' ') + method;
    }
    auto* pay = plain(payText, card, QStringLiteral("order_payment_") + idText);
    pay->setProperty("tone", payStatus == QStringLiteral("已支付") ? "success" : "secondary");
    Theme::setRole(pay, "orderPayment");
    r3->addWidget(pay);
    col->addLayout(r3);
    return card;
}

// Turns a left release on a card into opening its detail. The release must fall inside the card,
// so pressing and then dragging off it cancels.
bool OrderPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* card = qobject_cast<QWidget*>(watched);
        auto* me = static_cast<QMouseEvent*>(event);
        if (card && me->button() == Qt::LeftButton && card->rect().contains(me->position().toPoint())) {
            viewDetail(card->property("orderId").toLongLong());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> OrderPage::viewDetail(qint64 orderId)
{
    Navigator* nav = Navigator::of(this);
    if (!nav)
        co_return;
    // The page can be gone by the time the push finishes, hence the guarded pointer. The reload
    // picks up what was changed in the detail page, such as a payment or a completed order.
    QPointer<OrderPage> self(this);
    co_await nav->push(new OrderDetailPage(orderId));
    if (self)
        reload();
}

void OrderPage::pickDate()
{
    auto* dlg = new QDialog(window());
    dlg->setObjectName(QStringLiteral("order_date_dialog"));
    dlg->setWindowTitle(QStringLiteral("选择日期"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog belongs to the window, not to this page, so it would outlive the page without
    // this connection.
    connect(this, &QObject::destroyed, dlg, &QDialog::deleteLater);
    auto* col = new QVBoxLayout(dlg);
    auto* calendar = new QCalendarWidget(dlg);
    calendar->setObjectName(QStringLiteral("order_calendar"));
    calendar->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    calendar->setMinimumDate(QDate(2020, 1, 1));
    calendar->setMaximumDate(QDate(2030, 1, 1));
    // Opens on the day already filtered by, or on today when there is none. The range is set
    // first, because the selection has to lie within it.
    calendar->setSelectedDate(m_selectedDate.value_or(QDate::currentDate()));
    col->addWidget(calendar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dlg);
    cancel->setObjectName(QStringLiteral("order_date_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* ok = new QPushButton(QStringLiteral("确定"), dlg);
    ok->setObjectName(QStringLiteral("order_date_ok"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    QPointer<OrderPage> self(this);
    connect(ok, &QPushButton::clicked, dlg, [dlg, calendar, self] {
        // The day is read before accept, which closes the dialog and so starts its deletion.
        const QDate day = calendar->selectedDate();
        dlg->accept();
        if (self)
            self->setSelectedDate(day);
    });
    // Returns at once without waiting for a choice; the result comes through the handler above,
    // and cancelling leaves the filter unchanged.
    dlg->show();
}
