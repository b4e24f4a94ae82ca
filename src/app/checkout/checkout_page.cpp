/*
 * Shows the open unpaid orders as a list of cards and starts a checkout when one is tapped. Loads
 * run as coroutines that fill m_cards, and showList() derives the public m_orders and the visible
 * page from that list. Payments, reloads and hold timers don't take cards out themselves: they set
 * flags on them, and settle() later removes or rebuilds the marked ones, unless a press is held. A
 * full reload is the exception and replaces all cards at once. Taps are worked out in
 * eventFilter() from the pointer's position, and m_checkoutRunning keeps a second checkout from
 * starting until the first reports its outcome.
 */
#include "app/checkout/checkout_page.h"

#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/elided_label.h"
#include "core/client/api_client.h"
#include "core/kitchen/kitchen_holds.h"
#include "core/kitchen/kitchen_status.h"
#include "core/notify/notice_host.h"
#include "core/notify/station_events.h"
#include "core/platform/prefs.h"
#include "core/pos/checkout_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace
{
// How long a card whose order left stays in its place: the kitchen board's hold, for the same
// reason (a second tap in a hurry must not land on the card that slides in).
int s_holdMs = KitchenHolds::kHoldMs;

// Takes an old card out of the screen at once (tests and object-name lookups must not find
// it) and deletes it once the event that rebuilt the list has been handled.
void retire(QWidget* w)
{
    // Once the parent is cleared no other object owns the widget, so deleteLater() is what frees
    // it.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

QString k(const char* key)
{
    return QString::fromLatin1(key);
}

// Plain text is forced because QLabel would otherwise guess the format, and a table name or order
// number that looks like markup would be rendered as such.
QLabel* plain(const QString& text, QWidget* parent, const QString& name = {}, const char* role = nullptr)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    if (role)
        Theme::setRole(l, role);
    return l;
}

// An integer id from a record value; other kinds (texts, fractions, null) give none.
std::optional<qint64> integerOf(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        // Below 9e15 a double holds each whole number exactly (the limit is 2^53, about 9.007e15),
        // so the cast loses nothing: 12.0 gives 12, while 12.5, NaN and infinity give none.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            return qint64(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QString textOr(const QVariant& v, const QString& fallback)
{
    // Only a null or invalid value takes the fallback; a text that is present but empty comes back
    // empty.
    return v.isNull() || !v.isValid() ? fallback : v.toString();
}
} // namespace

CheckoutPage::CheckoutPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("checkout_page"));
    // Must be known before build(), which makes either the refusal or the list. It is read once,
    // so the page keeps this answer for its lifetime.
    m_allowed = CheckoutService::checkPermission();
    build();
    // Comes after build(), since a load writes to the label, spinner and list made there.
    if (m_allowed)
        loadData(false);
    // An order paid anywhere greys at once and joins today's takings; the desk's own checkout
    // reloads once it has ended.
    connect(&StationEvents::instance(), &StationEvents::orderPaid, this, [this](qint64 orderId) {
        // Harmless on a refused page: m_cards is empty there, so no card is found.
        markPaid(orderId);
        if (!m_checkoutRunning && m_allowed)
            loadData(true);
    });
}

void CheckoutPage::setHoldForTest(int ms)
{
    // The value is shared by all desks of the process and read when a card closes; timers already
    // running keep their old time.
    s_holdMs = ms;
}

QColor CheckoutPage::statusColor(const QString& kitchenStatus)
{
    if (kitchenStatus == QStringLiteral("待制作"))
        return Theme::kWarning;
    if (kitchenStatus == QStringLiteral("制作中"))
        return Theme::kInfo;
    if (kitchenStatus == QStringLiteral("已出餐"))
        return Theme::kSuccess;
    // Any status not named above, an unknown one included, gets the light text colour.
    return Theme::kTextLight;
}

void CheckoutPage::build()
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("收银台"), true, this);
    // Index 2 depends on the order in which TopBar fills its layout; a change there would hide
    // another widget or none.
    if (QLayoutItem* spacer = bar->layout()->itemAt(2); spacer && spacer->widget())
        spacer->widget()->hide();
    m_today = plain(QString(), bar, QStringLiteral("desk_today"));
    // The cast is unchecked and needs TopBar's layout to be a QBoxLayout, for addWidget() with a
    // stretch and an alignment.
    static_cast<QBoxLayout*>(bar->layout())->addWidget(m_today, 0, Qt::AlignVCenter);
    auto* refresh = new QToolButton(bar);
    refresh->setObjectName(QStringLiteral("desk_refresh"));
    refresh->setText(QStringLiteral("⟳"));
    refresh->setToolTip(QStringLiteral("刷新"));
    refresh->setFixedWidth(48);
    connect(refresh, &QToolButton::clicked, this, &CheckoutPage::reload);
    bar->layout()->addWidget(refresh);
    col->addWidget(bar);

    m_stack = new QStackedWidget(this);
    col->addWidget(m_stack, 1);

    // The early return leaves the spinner, list and empty-state pointers null. Code that uses them
    // must therefore be reached only when m_allowed is true, as reload() and the orderPaid handler
    // see to.
    if (!m_allowed) {
        refresh->setEnabled(false);
        auto* refused = plain(CheckoutService::refusalText(), m_stack, QStringLiteral("desk_refused"));
        Theme::setTone(refused, Theme::Tone::Error);
        refused->setAlignment(Qt::AlignCenter);
        m_stack->addWidget(refused);
        return;
    }

    // The order of the addWidget() calls fixes the page numbers showList() relies on: 0 is the
    // spinner, 1 the list, 2 the empty state.
    auto* spinnerBox = new QWidget(m_stack);
    auto* sl = new QVBoxLayout(spinnerBox);
    m_spinner = new Spinner(spinnerBox, Theme::kPrimary);
    m_spinner->setObjectName(QStringLiteral("desk_spinner"));
    m_spinner->setFixedSize(40, 40);
    m_spinner->setRunning(true);
    sl->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(spinnerBox);

    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("desk_list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_listBody = new QWidget(scroll);
    m_listLayout = new QVBoxLayout(m_listBody);
    m_listLayout->setContentsMargins(14, 14, 14, 14);
    m_listLayout->setSpacing(10);
    // This stretch stays the last item and keeps the cards at the top. Cards are therefore
    // inserted at count() - 1: with two cards the count is 3, and a new card goes in at index 2,
    // just before the stretch.
    m_listLayout->addStretch(1);
    // Presses and releases on the cards reach the list's body: a tap is told from the pointer's
    // place at each end, not from the widget that took the press.
    m_listBody->installEventFilter(this);
    scroll->setWidget(m_listBody);
    m_stack->addWidget(scroll);

    m_empty = buildEmptyState();
    m_stack->addWidget(m_empty);
    m_stack->setCurrentIndex(0);
    m_today->setText(QStringLiteral("今日0单 ¥0"));
}

QWidget* CheckoutPage::buildEmptyState()
{
    auto* box = new QWidget(m_stack);
    box->setObjectName(QStringLiteral("desk_empty"));
    auto* col = new QVBoxLayout(box);
    col->setAlignment(Qt::AlignCenter);
    col->setSpacing(10);
    auto* icon = plain(QStringLiteral("✔"), box, {}, "bigMark");
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto* title = plain(QStringLiteral("暂无待结账订单"), box, {}, "title");
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    auto* sub = plain(QStringLiteral("所有订单已结清 👍"), box, {}, "muted");
    sub->setAlignment(Qt::AlignCenter);
    col->addWidget(sub);
    auto* again = new QPushButton(QStringLiteral("刷新"), box);
    again->setObjectName(QStringLiteral("desk_empty_refresh"));
    connect(again, &QPushButton::clicked, this, &CheckoutPage::reload);
    col->addWidget(again, 0, Qt::AlignCenter);
    return box;
}

namespace
{
// The dish glyph of a desk card, drawn once: a colour emoji is decoded from the font's image
// again on each layout of a label that shows it as text.
QPixmap dishGlyph(QLabel* label)
{
    static QPixmap cached;
    // Applies the style sheet first, so that the font measured below is the one the label's role
    // gives it.
    label->ensurePolished();
    const qreal dpr = label->devicePixelRatioF();
    // Only a different pixel ratio draws the glyph again, for instance on another screen. The font
    // is not part of the check, so callers must all use labels of the same font, as the cards do
    // with the "large" role.
    if (cached.isNull() || !qFuzzyCompare(cached.devicePixelRatio(), dpr)) {
        const QString text = QStringLiteral("🍽");
        const QFontMetrics fm(label->font());
        const QSize size(fm.horizontalAdvance(text) + 2, fm.height());
        // The pixmap is allocated in device pixels but drawn in logical ones: a 30 by 36 glyph at
        // ratio 2 takes 60 by 72 pixels, while the rectangle below stays 30 by 36.
        QPixmap pm(size * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setFont(label->font());
        p.drawText(QRect(QPoint(), size), Qt::AlignCenter, text);
        p.end();
        cached = pm;
    }
    return cached;
}
} // namespace

// Builds the open look of a card from the record alone and connects no handlers. Greying is added
// afterwards by showClosed(), and the caller puts the card into the layout.
QWidget* CheckoutPage::buildOrderCard(const Record& order)
{
    const QString idText = order.value(k("id")).toString();
    auto* card = new QFrame(m_listBody);
    card->setObjectName(QStringLiteral("desk_order_") + idText);
    Theme::makeListCard(card);
    card->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 16, 12);
    row->setSpacing(14);

    const QString tableName = textOr(order.value(k("table_name")), QStringLiteral("柜台"));
    auto* badge = new QFrame(card);
    badge->setObjectName(QStringLiteral("desk_badge"));
    badge->setFixedSize(64, 64);
    badge->setAttribute(Qt::WA_StyledBackground, true);
    auto* bl = new QVBoxLayout(badge);
    bl->setContentsMargins(2, 4, 2, 4);
    bl->setSpacing(0);
    auto* glyph = plain(QString(), badge, {}, "large");
    glyph->setPixmap(dishGlyph(glyph));
    glyph->setAlignment(Qt::AlignCenter);
    bl->addWidget(glyph);
    // A long table name is cut to the badge, whole on hover.
    auto* table = new ElidedLabel(tableName, badge);
    table->setObjectName(QStringLiteral("desk_table_") + idText);
    Theme::setRole(table, "money");
    table->setAlignment(Qt::AlignCenter);
    bl->addWidget(table);
    row->addWidget(badge);

    auto* mid = new QVBoxLayout;
    mid->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(plain(textOr(order.value(k("order_no")), QString()), card,
        QStringLiteral("desk_no_") + idText, "itemTitle"));
    const QString status = textOr(order.value(k("kitchen_status")), QStringLiteral("待制作"));
    const QColor c = statusColor(status);
    auto* chip = plain(status, card, QStringLiteral("desk_chip_") + idText);
    // The kitchen status's own colour.
    Theme::setRole(chip, "kitchenChip");
    Theme::setHue(chip, c, "light");
    chip->setProperty("statusColor", c);
    first->addWidget(chip);
    first->addStretch(1);
    mid->addLayout(first);
    const QString created = textOr(order.value(k("created_at")), QString());
    // Takes the five characters from index 11, which in "YYYY-MM-DD hh:mm:ss" are "hh:mm". A text
    // shorter than 16 characters has no complete time there, so the card gets no time line.
    if (created.size() >= 16)
        mid->addWidget(plain(QStringLiteral("下单 ") + created.mid(11, 5), card,
            QStringLiteral("desk_time_") + idText, "muted"));
    row->addLayout(mid, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    const double amount = CheckoutService::numberOf(order.value(k("final_amount")));
    auto* amountLabel = plain(QStringLiteral("¥") + QString::number(amount, 'f', 2), card,
        QStringLiteral("desk_amount_") + idText, "amountLarge");
    amountLabel->setAlignment(Qt::AlignRight);
    right->addWidget(amountLabel);
    auto* tag = plain(QStringLiteral("结账"), card, QStringLiteral("desk_tag_") + idText, "action");
    tag->setAlignment(Qt::AlignCenter);
    right->addWidget(tag, 0, Qt::AlignRight);
    row->addLayout(right);
    return card;
}

void CheckoutPage::reload()
{
    if (m_allowed)
        loadData(false);
}

// Callers drop the returned task, so failures are handled in here and shown as a notice. With
// `inPlace` the cards are updated where they stand; without it the list is made anew.
QCoro::Task<void> CheckoutPage::loadData(bool inPlace)
{
    QPointer<CheckoutPage> self(this);
    // Numbers the loads by their start. If load 2 answers before load 1, m_loadApplied is 2 and
    // the late answer is dropped because 1 < 2.
    const quint64 load = ++m_loadsStarted;
    try {
        // Only what the desk shows: the open unpaid orders and today's figures.
        DeskOrders desk = co_await ApiClient::getDeskOrders();
        // The page may have been destroyed during the wait; no member may be touched before this
        // check.
        if (!self)
            co_return;
        // An answer older than one already shown would bring back an order that one took away.
        if (load < m_loadApplied)
            co_return;
        m_loadApplied = load;
        m_todayCount = int(desk.todayOrders);
        m_todayAmount = desk.todayAmount;
        // Cleared before the orders are applied, because applyInPlace() can end in showList(),
        // which switches pages only when no first load is pending.
        m_loading = false;
        if (inPlace)
            applyInPlace(desk.orders);
        else
            applyFull(desk.orders);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // The cards and today's figures stay as they were. Control goes on to the shared end
        // below, so the spinner stops after a failed first load too.
        m_loading = false;
        AppLogger::error(QStringLiteral("加载订单失败"), {}, errorText(e));
        NoticeHost::show(
            {}, QStringLiteral("加载订单失败: ") + CheckoutService::shownError(e), NoticeKind::Error, 4000);
    }
    // One update of the screen.
    m_today->setText(QStringLiteral("今日") + QString::number(m_todayCount) + QStringLiteral("单 ¥")
        + QString::number(std::round(m_todayAmount), 'f', 0));
    m_spinner->setRunning(false);
    // Needed even after applyInPlace(): settle() returns early while a press is held, and m_orders
    // would then miss the cards just closed or added.
    showList();
    // Failed loads count as well; answers dropped as too old do not.
    ++m_loadCount;
}

// Throws away each card, greyed ones included, without waiting for holds or a press. Hold timers
// still running do no harm: a new card starts with hold 0, and the numbers given to timers begin
// at 1.
void CheckoutPage::applyFull(const RecordList& orders)
{
    for (const Card& card : std::as_const(m_cards)) {
        if (card.widget) {
            m_listLayout->removeWidget(card.widget);
            retire(card.widget);
        }
    }
    m_cards.clear();
    for (const Record& order : orders) {
        Card card;
        card.id = order.value(k("id")).toString();
        card.order = order;
        card.widget = buildOrderCard(order);
        m_listLayout->insertWidget(m_listLayout->count() - 1, card.widget);
        m_cards << card;
    }
}

void CheckoutPage::applyInPlace(const RecordList& orders)
{
    // Maps each order id to its index in the answer, so that the cards can be matched in one pass.
    QHash<QString, qsizetype> loaded;
    for (qsizetype i = 0; i < orders.size(); ++i)
        loaded.insert(orders.at(i).value(k("id")).toString(), i);
    for (Card& card : m_cards) {
        const auto at = loaded.constFind(card.id);
        if (at == loaded.cend()) {
            // A card already closed is left alone; closing it again at each reload would restart
            // its hold and keep it on the screen.
            if (!card.closed)
                closeCard(card, false);
            continue;
        }
        const Record& order = orders.at(*at);
        if (card.closed) {
            if (card.paid)
                continue; // a paid order does not come back
            card.closed = false;
            card.holdOver = false;
            // A new number disowns the timer of the earlier closing: if that one carries 3 and the
            // card now has 4, it does nothing when it fires. The stale flag then has the greyed
            // widget replaced by a fresh one.
            ++m_holds;
            card.hold = m_holds;
            card.stale = true;
        }
        if (order != card.order) {
            card.order = order;
            card.stale = true;
        }
    }
    // New orders join at the end, where they move nothing.
    for (const Record& order : orders) {
        const QString id = order.value(k("id")).toString();
        // Greyed cards are found too, so a paid order still present in the answer gets no second
        // card beside the one being held. An id listed twice also makes only one card.
        if (cardById(id))
            continue;
        Card card;
        card.id = id;
        card.order = order;
        card.widget = buildOrderCard(order);
        m_listLayout->insertWidget(m_listLayout->count() - 1, card.widget);
        m_cards << card;
    }
    settle();
}

// The pointer leads into m_cards and is good only until that list next grows, shrinks or is
// cleared.
CheckoutPage::Card* CheckoutPage::cardById(const QString& id)
{
    for (Card& card : m_cards)
        if (card.id == id)
            return &card;
    return nullptr;
}

CheckoutPage::Card* CheckoutPage::cardAt(const QPointF& globalPos)
{
    QWidget* w = m_listBody->childAt(m_listBody->mapFromGlobal(globalPos.toPoint()));
    // childAt() returns the innermost widget, such as the amount label, so the loop climbs to the
    // direct child of the list body, which is the card. Over a margin or a gap there is no child
    // and the result is null.
    while (w && w->parentWidget() != m_listBody)
        w = w->parentWidget();
    if (!w)
        return nullptr;
    for (Card& card : m_cards)
        if (card.widget == w)
            return &card;
    return nullptr;
}

void CheckoutPage::closeCard(Card& card, bool paid)
{
    card.closed = true;
    // Once paid, a card stays paid, whatever a later call passes.
    card.paid = card.paid || paid;
    card.holdOver = false;
    // The timer carries the id and this number rather than a pointer, because the card may have
    // moved in m_cards or left it by the time it fires.
    const quint64 hold = card.hold = ++m_holds;
    const QString id = card.id;
    QTimer::singleShot(s_holdMs, this, [this, id, hold] {
        Card* held = cardById(id);
        if (!held || held->hold != hold || !held->closed)
            return; // reopened or gone meanwhile
        // Only marks the card as free to go. If a press is held, settle() does nothing now, and
        // the card leaves when the press ends.
        held->holdOver = true;
        settle();
    });
    showClosed(card);
}

void CheckoutPage::markPaid(qint64 orderId)
{
    Card* card = cardById(QString::number(orderId));
    if (!card)
        return;
    // A reload may have closed the card before the payment was announced. It then only gains the
    // paid mark, and its hold runs on from the first closing. A repeated announcement changes
    // nothing.
    if (!card->closed) {
        closeCard(*card, true);
    } else if (!card->paid) {
        card->paid = true;
        showClosed(*card);
    }
}

// May run more than once on the same widget, as when a closed card is later found to be paid: the
// fade is added only if absent, and the rest is simply set again.
void CheckoutPage::showClosed(const Card& card)
{
    QWidget* w = card.widget;
    if (!w)
        return;
    w->setProperty("closed", true);
    w->setProperty("paid", card.paid);
    w->setCursor(Qt::ArrowCursor);
    // Greyed as a whole, the chip's colour too: it is no longer a choice.
    if (!w->graphicsEffect()) {
        auto* fade = new QGraphicsOpacityEffect(w);
        fade->setOpacity(0.4);
        w->setGraphicsEffect(fade);
    }
    // A state now, not an action: a badge where the 结账 tag was.
    if (auto* tag = w->findChild<QLabel*>(QStringLiteral("desk_tag_") + card.id)) {
        // An order that left the list without being marked paid shows no tag at all.
        tag->setText(card.paid ? QStringLiteral("已结账") : QString());
        Theme::setRole(tag, "badge");
        Theme::setTone(tag, Theme::Tone::Success);
        tag->setVisible(card.paid);
    }
}

void CheckoutPage::rebuildCard(Card& card)
{
    QWidget* fresh = buildOrderCard(card.order);
    if (card.widget) {
        // replaceWidget() keeps the card's place and hands back the old layout item, which the
        // caller has to delete. The old widget is not deleted with it, hence retire().
        delete m_listLayout->replaceWidget(card.widget, fresh);
        retire(card.widget);
    } else {
        m_listLayout->insertWidget(m_listLayout->count() - 1, fresh);
    }
    card.widget = fresh;
    card.stale = false;
    // buildOrderCard() makes an open card, so the greying must be put back. This happens when a
    // card changed and then closed during one press.
    if (card.closed)
        showClosed(card);
}

// The one place where flagged cards are removed or rebuilt. It can be called at any time: flags
// that cannot be acted on yet wait for the next call.
void CheckoutPage::settle()
{
    if (m_pressHeld)
        return; // the release settles
    // Runs backwards because removeAt(i) shifts only the cards after i, which have been handled
    // already.
    for (qsizetype i = m_cards.size() - 1; i >= 0; --i) {
        Card& card = m_cards[i];
        if (card.closed && card.holdOver) {
            if (card.widget) {
                m_listLayout->removeWidget(card.widget);
                retire(card.widget);
            }
            m_cards.removeAt(i);
            // `card` refers to the removed entry and must not be used any more.
            continue;
        }
        if (card.stale)
            rebuildCard(card);
    }
    showList();
}

void CheckoutPage::showList()
{
    m_orders.clear();
    for (const Card& card : std::as_const(m_cards))
        if (!card.closed)
            m_orders << card.order;
    // Counts greyed cards too, unlike m_orders: after the last order is paid the list stays
    // visible until its card has left, and only then does the empty state appear.
    if (!m_loading)
        m_stack->setCurrentIndex(m_cards.isEmpty() ? 2 : 1);
}

bool CheckoutPage::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_listBody && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        Card* card = cardAt(mouse->globalPosition());
        if (type == QEvent::MouseButtonPress) {
            // Set for a press anywhere on the list, even on a gap or a greyed card, so that
            // nothing moves under the pointer. Only a press on an open card is remembered as a
            // possible tap.
            m_pressHeld = true;
            const bool takes = card && !card->closed;
            m_pressedId = takes ? card->id : QString();
            m_pressedOrder = takes ? card->order : Record();
            return true;
        }
        // Must be cleared before settle() below, which would otherwise return without doing the
        // work put off during the press.
        m_pressHeld = false;
        const QString pressed = std::exchange(m_pressedId, QString());
        const Record order = std::exchange(m_pressedOrder, Record());
        // The order the card showed when it was pressed: a change since then is for the
        // checkout's own check of the bill, not a different order.
        if (!pressed.isEmpty() && card && card->id == pressed && !card->closed)
            onOrderTap(order);
        // Comes last, because it can remove or rebuild the card that `card` points to.
        settle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CheckoutPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A press cannot end on a hidden list.
    if (m_pressHeld) {
        // Without this the flag would stay set, with settle() blocked until some later release,
        // and that release could open an order pressed before the page was hidden.
        m_pressHeld = false;
        m_pressedId.clear();
        m_pressedOrder.clear();
        settle();
    }
}

void CheckoutPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_allowed) {
        // A role without the right to take payment does not stay on the desk.
        QTimer::singleShot(0, this, [this] {
            if (Navigator* nav = Navigator::of(this))
                nav->popPage(this);
        });
    }
}

// The record is taken by value so that it lives in the coroutine's frame; a reference to the
// caller's copy would dangle after the first co_await.
QCoro::Task<void> CheckoutPage::onOrderTap(Record order)
{
    if (m_checkoutRunning || !m_allowed)
        co_return; // one checkout at a time
    const std::optional<qint64> id = integerOf(order.value(k("id")));
    if (!id)
        co_return;
    QPointer<CheckoutPage> self(this);
    // Taps are ignored from here until the flag is cleared: in the branch for an order without
    // dishes, in the outcome callback or in the catch block. Any new way out must clear it too.
    m_checkoutRunning = true;
    try {
        const RecordList lines = co_await ApiClient::getOrderItems(*id);
        if (!self)
            co_return;
        CheckoutData data;
        for (const Record& line : lines) {
            if (line.value(k("status")).toString() == KitchenStatus::Refunded)
                continue; // not charged
            bool qtyOk = false;
            bool priceOk = false;
            const double qty = CheckoutService::numberOf(line.value(k("quantity")), &qtyOk);
            const double price = CheckoutService::numberOf(line.value(k("price")), &priceOk);
            // A line without a readable quantity or price is left out instead of being entered as
            // zero.
            if (!qtyOk || !priceOk)
                continue;
            CheckoutItem item;
            item.dishName = textOr(line.value(k("dish_name")), QString());
            item.price = price;
            item.quantity = qty;
            item.remark = textOr(line.value(k("remark")), QString());
            item.kitchenStation = textOr(line.value(k("kitchen_station")), QStringLiteral("热菜间"));
            data.items << item;
        }
        if (data.items.isEmpty()) {
            m_checkoutRunning = false;
            NoticeHost::show({}, QStringLiteral("该订单没有菜品"), NoticeKind::Warning, 4000);
            co_return;
        }
        // The sums come from the order's record, not from adding up the lines above, so skipped
        // lines do not alter them.
        data.subtotal = CheckoutService::numberOf(order.value(k("total_amount")));
        data.discountAmount = CheckoutService::numberOf(order.value(k("discount_amount")));
        data.roundingAmount = CheckoutService::numberOf(order.value(k("rounding_amount")));
        data.finalAmount = CheckoutService::numberOf(order.value(k("final_amount")));
        data.discountType = textOr(order.value(k("discount_type")), QString());
        const QString op = Prefs::getString(QStringLiteral("current_employee_name"));
        data.operatorName = op.isEmpty() ? QStringLiteral("收银员") : op;
        // Stays empty when the order has no whole-number table id, such as an order without a
        // table; the name then falls back separately.
        data.tableId = integerOf(order.value(k("table_id")));
        data.tableName = textOr(order.value(k("table_name")), QStringLiteral("柜台"));
        data.orderIds = { *id };
        if (const auto bill = ShownBill::of(order))
            data.shownBills.insert(*id, *bill);
        // The desk reloads once when the checkout ends (paid, or failed after writing).
        const qint64 orderId = *id;
        CheckoutService::showCheckoutDialog(
            this, data, {}, {}, [self, orderId](const CheckoutOutcome& outcome) {
                // The dialog can outlive the page, so the callback holds the guarded pointer and
                // does nothing once the page is gone.
                if (!self)
                    return;
                self->m_checkoutRunning = false;
                // The orderPaid signal may have marked the card already, in which case this call
                // changes nothing. That handler skips its reload while the checkout runs, so the
                // load below is the one that refreshes the figures.
                if (outcome.status == CheckoutOutcome::Status::Paid)
                    self->markPaid(orderId);
                // A stale bill reloads too: the list shows the order's new total.
                if (outcome.status == CheckoutOutcome::Status::Paid
                    || outcome.status == CheckoutOutcome::Status::Failed
                    || outcome.status == CheckoutOutcome::Status::Stale)
                    self->loadData(true);
            });
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // Reached when fetching the lines or opening the checkout throws; the desk takes taps
        // again.
        m_checkoutRunning = false;
        NoticeHost::show(
            {}, QStringLiteral("加载订单失败: ") + CheckoutService::shownError(e), NoticeKind::Error, 4000);
    }
}
