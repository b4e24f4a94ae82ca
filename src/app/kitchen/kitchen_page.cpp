#include "app/kitchen/kitchen_page.h"
#include "app/shell/theme.h"

#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/reload_pacer.h"
#include "core/client/api_client.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

using namespace KitchenModel;

namespace
{

int s_pollMs = 10000;
int s_debounceMs = 200;
int s_chimeGapMs = 600;
int s_holdMs = KitchenHolds::kHoldMs;

const QString kDing = QStringLiteral("sounds/ding.wav");
const QString kToCook = QStringLiteral("待制作");
const QString kCooking = QStringLiteral("制作中");
const QString kDone = QStringLiteral("已出餐");

// The last references to a board of thousands of cards and their lines free it: milliseconds
// of the loop, spent on a pool thread instead. Their lists and texts count their references
// atomically, so the cards still shared with the loop's board stay sound.
void freeApart(QList<KitchenOrder> cards)
{
    if (cards.size() < 64)
        return;
    QThreadPool::globalInstance()->start(
        [cards = std::move(cards)]() mutable { QList<KitchenOrder> gone = std::move(cards); });
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

enum class Glyph { Table, Check, Alarm, Info, Menu, Speed };

QPixmap drawGlyph(Glyph g, int size, QColor color);

// Pictures are drawn once per kind, size and colour.
QPixmap glyph(Glyph g, int size, QColor color)
{
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1/%2/%3").arg(int(g)).arg(size).arg(color.rgba());
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, drawGlyph(g, size, color));
    return *it;
}

QPixmap drawGlyph(Glyph g, int size, QColor color)
{
    QPixmap pm(size * 2, size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1, 1, size - 2, size - 2);
    QPen pen(color, std::max(1.5, size / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (g) {
    case Glyph::Table:
        p.setPen(pen);
        p.drawLine(QPointF(r.left() + size * 0.1, r.top() + size * 0.35),
            QPointF(r.right() - size * 0.1, r.top() + size * 0.35));
        p.drawLine(QPointF(r.left() + size * 0.25, r.top() + size * 0.35),
            QPointF(r.left() + size * 0.25, r.bottom() - size * 0.1));
        p.drawLine(QPointF(r.right() - size * 0.25, r.top() + size * 0.35),
            QPointF(r.right() - size * 0.25, r.bottom() - size * 0.1));
        break;
    case Glyph::Check: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        QPen white(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(white);
        QPainterPath tick;
        tick.moveTo(r.left() + size * 0.27, r.center().y());
        tick.lineTo(r.left() + size * 0.43, r.top() + size * 0.66);
        tick.lineTo(r.right() - size * 0.25, r.top() + size * 0.32);
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
        break;
    }
    case Glyph::Alarm:
        p.setPen(pen);
        p.drawEllipse(r.adjusted(size * 0.12, size * 0.18, -size * 0.12, -size * 0.06));
        p.drawLine(r.center() + QPointF(0, size * 0.06), r.center() + QPointF(0, -size * 0.16));
        p.drawLine(r.center() + QPointF(0, size * 0.06), r.center() + QPointF(size * 0.14, size * 0.1));
        break;
    case Glyph::Info:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(QPointF(r.center().x(), r.top() + size * 0.28));
        p.drawLine(QPointF(r.center().x(), r.top() + size * 0.45),
            QPointF(r.center().x(), r.bottom() - size * 0.22));
        break;
    case Glyph::Menu:
        p.setPen(pen);
        p.drawRoundedRect(
            r.adjusted(size * 0.2, size * 0.1, -size * 0.2, -size * 0.1), size * 0.06, size * 0.06);
        for (double y : { 0.35, 0.5, 0.65 })
            p.drawLine(QPointF(r.left() + size * 0.33, r.top() + size * y),
                QPointF(r.right() - size * 0.33, r.top() + size * y));
        break;
    case Glyph::Speed: {
        p.setPen(pen);
        p.drawArc(r.adjusted(size * 0.08, size * 0.2, -size * 0.08, size * 0.4), 0, 180 * 16);
        p.drawLine(QPointF(r.center().x(), r.center().y() + size * 0.2),
            QPointF(r.right() - size * 0.25, r.top() + size * 0.35));
        break;
    }
    }
    return pm;
}

// The empty state's badge: a circle with the menu picture that grows from 0.8 to 1.0 when
// first shown.
class EmptyBadge : public QWidget
{
public:
    explicit EmptyBadge(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(120, 120);
        auto* grow = new QVariantAnimation(this);
        grow->setStartValue(0.8);
        grow->setEndValue(1.0);
        grow->setDuration(2000);
        grow->setEasingCurve(QEasingCurve::InOutCubic);
        connect(grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_scale = v.toDouble();
            update();
        });
        grow->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(m_scale, m_scale);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::tint(QColor::fromRgba(kAccent), 0x1A));
        p.drawEllipse(QPointF(0, 0), 56, 56);
        p.drawPixmap(QPointF(-28, -28), glyph(Glyph::Menu, 56, QColor::fromRgba(kAccent)));
    }

private:
    double m_scale = 0.8;
};

// The waiting-time chip of a card: its text and colour follow the clock.
void setElapsed(QLabel* chip, const QDateTime& createdAt, const QDateTime& now)
{
    const QColor timeCol = timeColor(createdAt, now);
    const char* look = timeCol.rgba() == kGreen ? "time-green"
        : timeCol.rgba() == kOrange             ? "time-orange"
                                                : "time-red";
    chip->setText(elapsedText(createdAt, now));
    chip->setProperty("timeColor", timeCol.name());
    if (chip->property("kc").toByteArray() != look) {
        chip->setProperty("kc", look);
        // A chip not polished yet (one just built) takes the look when it is first polished.
        if (chip->testAttribute(Qt::WA_WState_Polished)) {
            chip->style()->unpolish(chip);
            chip->style()->polish(chip);
        }
    }
}

// A card that leaves the grid: out of sight and out of every search by name at once (its names
// are free for the card built in its place), deleted later (a press on it may still be under
// way). Taking it out of the grid instead would restyle each of its widgets.
void retireCard(QWidget* frame)
{
    frame->hide();
    frame->setObjectName(QString());
    for (QObject* child : frame->findChildren<QObject*>())
        child->setObjectName(QString());
    frame->deleteLater();
}

// When a line was ordered: its own time, else its order's (a line read without one).
QDateTime lineTime(const KitchenItem& item, const KitchenOrder& card)
{
    return item.createdAt.isValid() ? item.createdAt : card.createdAt;
}

QString cardKey(const KitchenOrder& card)
{
    return QStringLiteral("card_%1_%2").arg(card.orderId).arg(card.station);
}

// The ground of a view's cards: it places them itself (a layout would hold every card of the
// queue), again when its width changes.
class CardGrid : public QWidget
{
public:
    CardGrid(std::function<void()> place, QWidget* parent)
        : QWidget(parent)
        , m_place(std::move(place))
    {
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (event->oldSize().width() != width())
            m_place();
    }

private:
    std::function<void()> m_place;
};

} // namespace

void KitchenPage::setPollIntervalForTest(int ms)
{
    s_pollMs = ms;
}
void KitchenPage::setDebounceForTest(int ms)
{
    s_debounceMs = ms;
}
void KitchenPage::setChimeGapForTest(int ms)
{
    s_chimeGapMs = ms;
}
void KitchenPage::setHoldForTest(int ms)
{
    s_holdMs = ms;
}
void KitchenPage::resetTimingsForTest()
{
    s_pollMs = 10000;
    s_debounceMs = 200;
    s_chimeGapMs = 600;
    s_holdMs = KitchenHolds::kHoldMs;
}

KitchenPage::KitchenPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("kitchen_page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("后厨看板"), true, this);
    auto* barRow = qobject_cast<QHBoxLayout*>(bar->layout());
    m_clockLabel = plainLabel(QString(), bar);
    m_clockLabel->setObjectName(QStringLiteral("kitchen_clock"));
    auto* refreshButton = new QToolButton(bar);
    refreshButton->setObjectName(QStringLiteral("kitchen_refresh"));
    refreshButton->setText(QStringLiteral("⟳"));
    refreshButton->setToolTip(QStringLiteral("刷新"));
    refreshButton->setAccessibleName(QStringLiteral("刷新"));
    connect(refreshButton, &QToolButton::clicked, this, &KitchenPage::refresh);
    if (barRow) {
        barRow->addWidget(m_clockLabel);
        barRow->addWidget(refreshButton);
    }
    col->addWidget(bar);

    auto* tabRow = new QFrame(this);
    tabRow->setObjectName(QStringLiteral("kitchen_tabs"));
    auto* tabs = new QHBoxLayout(tabRow);
    tabs->setContentsMargins(8, 0, 8, 0);
    tabs->setSpacing(0);
    m_tabs = new QButtonGroup(this);
    QStringList names { QStringLiteral("全部") };
    names << kStandardStations;
    for (int i = 0; i < names.size(); ++i) {
        auto* b = new QPushButton(names[i], tabRow);
        b->setObjectName(QStringLiteral("kitchen_tab_%1").arg(i));
        b->setCheckable(true);
        b->setChecked(i == 0);
        m_tabs->addButton(b, i);
        tabs->addWidget(b);
    }
    tabs->addStretch(1);
    connect(m_tabs, &QButtonGroup::idClicked, this, &KitchenPage::showTab);
    col->addWidget(tabRow);

    m_errorBanner = plainLabel(QString(), this);
    m_errorBanner->setObjectName(QStringLiteral("kitchen_load_error"));
    m_errorBanner->setWordWrap(true);
    m_errorBanner->hide();
    col->addWidget(m_errorBanner);

    m_body = new QStackedWidget(this);
    auto* loading = new QWidget(m_body);
    auto* loadingCol = new QVBoxLayout(loading);
    auto* spinner = new Spinner(loading, QColor::fromRgba(kAccent));
    spinner->setObjectName(QStringLiteral("kitchen_loading"));
    spinner->setFixedSize(40, 40);
    spinner->setRunning(true);
    loadingCol->addWidget(spinner, 0, Qt::AlignCenter);
    m_body->addWidget(loading);
    m_views = new QStackedWidget(m_body);
    for (int i = 0; i < names.size(); ++i) {
        auto* scroll = new QScrollArea(m_views);
        scroll->setObjectName(QStringLiteral("kitchen_view_%1").arg(i));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        m_views->addWidget(scroll);
        m_scrolls << scroll;
        m_viewDirty << true;
        m_builtFor << QSize();
        m_cards << QHash<QString, BuiltCard>();
        m_viewCards << QList<KitchenOrder>();
        m_gridOf << GridLayoutOf();
        // Cards come into being as they scroll into reach.
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, i] { placeCards(i); });
    }
    m_body->addWidget(m_views);
    col->addWidget(m_body, 1);

    m_holds = new KitchenHolds(this, s_holdMs);
    // A hold over: the card that left gives its cell to the next one.
    connect(m_holds, &KitchenHolds::released, this, [this] {
        for (int i = 0; i < m_viewDirty.size(); ++i)
            m_viewDirty[i] = true;
        rebuildVisible();
    });

    updateClock();
    m_poll = new QTimer(this);
    m_poll->setInterval(s_pollMs);
    // The poll's reload keeps the pacer's distance from the others: through a burst it is one
    // of them, not one more.
    connect(m_poll, &QTimer::timeout, this, [this] {
        // What changed without an event shows here. Every read finds the orders changed since
        // the last one from the file itself, so the poll need not read the whole queue.
        m_debounce->request(0);
        updateClock();
    });
    m_poll->start();
    m_debounce = new ReloadPacer([this] { startLoad(); }, this);
    // The station's events, its own and those heard from a main station alike.
    auto& events = StationEvents::instance();
    connect(&events, &StationEvents::itemUrgent, this, &KitchenPage::onItemUrgent);
    connect(&events, &StationEvents::orderPlaced, this, [this](qint64 orderId) { orderChanged(orderId); });
    // Lines added to an order are read by their ids: the order need not be named.
    connect(&events, &StationEvents::dishesAdded, this, &KitchenPage::restartDebounce);
    connect(&events, &StationEvents::kitchenChanged, this, [this](qint64 orderId) { orderChanged(orderId); });
    // A switched or merged table renames cards: the read finds those orders by their kitchen stamp.
    connect(&events, &StationEvents::tablesChanged, this, &KitchenPage::restartDebounce);
    // What changed while a client station's stream was down is read once it is back.
    connect(&SSEService::instance(), &SSEService::reconnected, this, [this] {
        if (ApiClient::isClient())
            refresh();
    });

    refresh();
}

KitchenPage::~KitchenPage()
{
    m_player.stop();
}

// ---------- loading ----------

void KitchenPage::refresh()
{
    m_wholeWanted = true;
    startLoad();
}

bool KitchenPage::reloadPending() const
{
    return m_debounce->isPending();
}

void KitchenPage::startLoad()
{
    if (m_loadRunning) {
        m_loadDirty = true;
        return;
    }
    loadLoop();
}

QCoro::Task<void> KitchenPage::loadLoop()
{
    QPointer<KitchenPage> self(this);
    m_loadRunning = true;
    do {
        m_loadDirty = false;
        ++m_loadsStarted;
        std::optional<QSet<qint64>> changed;
        if (!m_wholeWanted)
            changed = std::exchange(m_changedOrders, {});
        m_wholeWanted = false;
        m_changedOrders.clear();
        try {
            KitchenBoard board = co_await ApiClient::getKitchenBoard(
                ApiClient::Read::Strict, Clock::now(), std::move(changed));
            if (!self)
                co_return;
            // The read ran apart from the loop; what the loop pays is taking the board in.
            QElapsedTimer applying;
            applying.start();
            for (const KitchenUrgentLine& line : board.urgentLines) {
                if (m_announced.contains(line.itemId))
                    continue;
                // Dishes already rushed when the screen opens are taken in silently.
                m_announced.insert(line.itemId);
                if (!m_firstLoad)
                    queueAnnouncement(line);
            }
            m_boardRead = true;
            showLoadError({});
            applyStations(std::move(board.stations));
            m_firstLoad = false;
            m_debounce->reloadTook(applying.elapsed());
            emit loadApplied();
        } catch (const std::exception& e) {
            if (!self)
                co_return;
            m_wholeWanted = true; // the orders named to this load are read again
            const QString reason = QString::fromUtf8(e.what());
            AppLogger::warning(QStringLiteral("加载厨房订单失败: ") + reason);
            // The floating notice once per run of failures; the banner stays until a load succeeds.
            if (m_loadError.isEmpty())
                Notices::failure(QStringLiteral("加载厨房订单"), reason);
            showLoadError(reason);
            if (m_initialLoading) {
                m_initialLoading = false;
                m_body->setCurrentWidget(m_views);
                rebuildVisible();
            }
            emit loadFailed();
        }
    } while (self && m_loadDirty);
    if (self)
        m_loadRunning = false;
}

void KitchenPage::applyStations(KitchenStationMap stations)
{
    m_stations = std::move(stations);
    if (m_initialLoading) {
        m_initialLoading = false;
        m_body->setCurrentWidget(m_views);
    }
    for (int i = 0; i < m_viewDirty.size(); ++i)
        m_viewDirty[i] = true;
    rebuildVisible();
}

void KitchenPage::showLoadError(const QString& reason)
{
    m_loadError = reason;
    m_errorBanner->setText(reason.isEmpty() ? QString() : QStringLiteral("加载厨房订单失败: ") + reason);
    m_errorBanner->setVisible(!reason.isEmpty());
}

void KitchenPage::updateClock()
{
    m_clockText = Clock::now().toString(QStringLiteral("HH:mm"));
    m_clockLabel->setText(m_clockText);
    // The waiting times on the cards advance with the clock.
    for (int i = 0; i < m_viewDirty.size(); ++i)
        m_viewDirty[i] = true;
    if (!m_initialLoading)
        rebuildVisible();
}

void KitchenPage::onItemUrgent()
{
    if (NotificationService::instance().claimAlert(QStringLiteral("urgent")))
        playChime();
    NotificationService::instance().speakForEvent(
        QStringLiteral("urgent"), QStringLiteral("催菜提醒，请优先制作"));
    restartDebounce();
}

void KitchenPage::orderChanged(qint64 orderId)
{
    if (orderId > 0)
        m_changedOrders.insert(orderId);
    else
        m_wholeWanted = true;
    restartDebounce();
}

void KitchenPage::restartDebounce()
{
    m_debounce->request(s_debounceMs);
}

// ---------- views ----------

void KitchenPage::showTab(int index)
{
    m_views->setCurrentIndex(index);
    if (QAbstractButton* b = m_tabs->button(index))
        b->setChecked(true);
    rebuildVisible();
}

// The size the views' grids are laid out for: the view less a vertical scroll bar, so that a
// scroll bar coming or going never changes the layout.
QSize KitchenPage::gridArea() const
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return { std::max(320, m_views->width() - bar), std::max(240, m_views->height()) };
}

void KitchenPage::rebuildVisible()
{
    // Not before the screen is shown: the views have no size yet, and a board built for the
    // smallest area would be built again, whole, a moment later. showEvent builds it.
    if (!isVisible())
        return;
    const int index = m_views->currentIndex();
    if (index >= 0 && (m_viewDirty.value(index) || m_builtFor.value(index) != gridArea()))
        rebuildView(index);
}

void KitchenPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The views have their new size once the layouts have run.
    QTimer::singleShot(0, this, [this] {
        if (!m_initialLoading)
            rebuildVisible();
    });
}

void KitchenPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] {
        if (!m_initialLoading)
            rebuildVisible();
    });
}

void KitchenPage::rebuildView(int index)
{
    m_viewDirty[index] = false;
    QScrollArea* scroll = m_scrolls[index];
    const QSize area = gridArea();
    m_builtFor[index] = area;
    QList<KitchenOrder> cards;
    QString station;
    if (index == 0) {
        cards = allStationsView(m_stations);
    } else {
        station = kStandardStations.value(index - 1);
        for (const auto& entry : m_stations)
            if (entry.first == station)
                cards = entry.second;
    }
    cards = m_holds->place(index, std::move(cards));
    if (cards.isEmpty()) {
        m_cards[index].clear();
        m_viewCards[index].clear();
        QWidget* content = m_boardRead ? buildEmptyState(station, scroll) : buildUnreadState(scroll);
        delete scroll->takeWidget();
        scroll->setWidget(content);
        return;
    }
    const int margin = 12;
    const int spacing = 12;
    const GridShape shape = gridShape(area.width(), area.height());
    GridLayoutOf layout;
    layout.columns = shape.columns;
    layout.cardWidth = (area.width() - 2 * margin - (shape.columns - 1) * spacing) / shape.columns;
    layout.cardHeight = int(layout.cardWidth / shape.aspect);
    QWidget* content = scroll->widget();
    const GridLayoutOf& was = m_gridOf[index];
    // A card's look follows the grid's style sheet, which depends on the card width: a grid of
    // another card size starts afresh.
    if (!content || content->objectName() != QLatin1String("kitchen_grid") || was.columns != layout.columns
        || was.cardWidth != layout.cardWidth || was.cardHeight != layout.cardHeight) {
        m_cards[index].clear();
        m_gridOf[index] = {};
        content = new CardGrid([this, index] { placeCards(index); }, scroll);
        content->setObjectName(QStringLiteral("kitchen_grid"));
        // The cards' look is the application sheet's (property kc); wide cards take larger type.
        // No sheet per widget: each costs a parse and a polish.
        content->setProperty("wide", layout.cardWidth > 300);
        delete scroll->takeWidget();
        scroll->setWidget(content);
    }
    m_gridOf[index] = layout;
    QList<KitchenOrder> shownBefore = std::exchange(m_viewCards[index], std::move(cards));
    const qsizetype rows = (m_viewCards[index].size() + layout.columns - 1) / layout.columns;
    const int height = int(2 * margin + rows * layout.cardHeight + (rows - 1) * spacing);
    content->setMinimumHeight(height);
    content->resize(scroll->viewport()->width(), std::max(height, scroll->viewport()->height()));
    placeCards(index);
    freeApart(std::move(shownBefore));
}

// Everything a card shows or acts on, as text, but its waiting time, which a kept card updates
// in place: two cards with the same text look and act alike.
QString KitchenPage::cardPrint(const KitchenOrder& card, int cardWidth, int cardHeight) const
{
    const QString key = cardKey(card);
    QStringList parts { QString::number(cardWidth), QString::number(cardHeight),
        QString::number(card.orderId), card.orderNo, card.station, card.tableName,
        QString::number(card.createdAt.toMSecsSinceEpoch()),
        QString::number(isBusy(key + QStringLiteral("_rush"))),
        QString::number(isBusy(key + QStringLiteral("_all"))) };
    for (const KitchenItem& item : card.items) {
        parts << QString::number(item.id) << item.dishName << QString::number(item.quantity, 'g', 17)
              << item.remark << item.status << QString::number(item.isUrgent) << item.specName
              << QString::number(item.createdAt.isValid() ? item.createdAt.toMSecsSinceEpoch() : -1)
              << QString::number(isBusy(QStringLiteral("rush_%1").arg(item.id)))
              << QString::number(isBusy(QStringLiteral("done_%1").arg(item.id)));
    }
    return parts.join(QChar(0x1F));
}

// Moving and deleting cards may move the scroll bar (a focused card that goes hands the focus
// to one out of sight, and the view scrolls to it), whose signal asks for the cards again: the
// pass under way finishes first, then the cards are placed once more where the view now is.
void KitchenPage::placeCards(int index)
{
    if (m_placing) {
        m_placeAgain.insert(index);
        return;
    }
    m_placing = true;
    placeCardsOnce(index);
    // Each pass settles the view further; a few are plenty.
    for (int pass = 0; pass < 4 && !m_placeAgain.isEmpty(); ++pass) {
        const QSet<int> again = std::exchange(m_placeAgain, {});
        for (int i : again)
            placeCardsOnce(i);
    }
    m_placeAgain.clear();
    m_placing = false;
}

// Puts the view's cards in their cells. Only the rows near what the view shows have widgets (a
// screen's height above and below it, so that a scroll finds them there); a queue of hundreds
// of orders thus costs a reload the same few cards. Cards whose print is unchanged stay and
// move, the others are built afresh; those that left the rows are deleted.
void KitchenPage::placeCardsOnce(int index)
{
    QScrollArea* scroll = m_scrolls[index];
    QWidget* content = scroll->widget();
    if (!content || content->objectName() != QLatin1String("kitchen_grid"))
        return;
    const QList<KitchenOrder>& cards = m_viewCards[index];
    const GridLayoutOf& layout = m_gridOf[index];
    if (layout.columns <= 0)
        return; // a grid being set up: rebuildView places its cards
    const int margin = 12;
    const int spacing = 12;
    const int cellWidth = std::max(
        layout.cardWidth, (content->width() - 2 * margin - (layout.columns - 1) * spacing) / layout.columns);
    const int pitch = layout.cardHeight + spacing;
    const int top = scroll->verticalScrollBar()->value();
    const int shown = std::max(1, scroll->viewport()->height());
    const qsizetype firstRow = std::max(0, (top - shown - margin) / pitch);
    const qsizetype lastRow = std::max(0, (top + 2 * shown - margin) / pitch);
    const qsizetype first = std::min(cards.size(), firstRow * layout.columns);
    const qsizetype last = std::min(cards.size(), (lastRow + 1) * layout.columns);

    QHash<QString, BuiltCard>& built = m_cards[index];
    QHash<QString, BuiltCard> next;
    const QDateTime now = Clock::now();
    for (qsizetype i = first; i < last; ++i) {
        const KitchenOrder& card = cards.at(i);
        const QString key = cardKey(card);
        const QString print = cardPrint(card, layout.cardWidth, layout.cardHeight);
        BuiltCard entry = built.take(key);
        if (entry.frame && entry.print == print) {
            // The waiting times, their chips found in one walk of the card.
            QHash<QString, QDateTime> since;
            since.insert(QStringLiteral("kitchen_elapsed_%1").arg(card.orderId), card.createdAt);
            for (const KitchenItem& item : card.items)
                since.insert(QStringLiteral("kitchen_item_elapsed_%1").arg(item.id), lineTime(item, card));
            for (QLabel* chip : entry.frame->findChildren<QLabel*>()) {
                const auto it = since.constFind(chip->objectName());
                if (it != since.cend())
                    setElapsed(chip, *it, now);
            }
        } else {
            if (entry.frame)
                retireCard(entry.frame);
            entry = { print, buildOrderCard(card, layout.cardWidth, layout.cardHeight, content) };
        }
        const int row = int(i / layout.columns);
        const int column = int(i % layout.columns);
        entry.frame->move(margin + column * (cellWidth + spacing), margin + row * pitch);
        entry.frame->show();
        next.insert(key, entry);
    }
    // The view's list is complete before a card leaves (leaving may call back in here).
    const QHash<QString, BuiltCard> gone = std::exchange(built, std::move(next));
    for (const BuiltCard& card : gone)
        retireCard(card.frame);
}

QWidget* KitchenPage::buildOrderCard(const KitchenOrder& card, int cardWidth, int cardHeight, QWidget* parent)
{
    const QDateTime now = Clock::now();
    const bool urgent = card.isUrgent();
    // Served by a press a moment ago and held in its cell: shown so, and it takes no press.
    const bool served = KitchenHolds::isServed(card);
    const bool wide = cardWidth > 300;
    const QRgb tint = urgent ? kRed : kAccent;

    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("kitchen_card_%1_%2").arg(card.orderId).arg(card.station));
    frame->setProperty("urgent", urgent);
    frame->setProperty("served", served);
    frame->setFixedSize(cardWidth, cardHeight);
    // An urgent card: red outline, a faint red ground (the grid's style sheet draws them).
    frame->setProperty("kc", served ? "card-served" : urgent ? "card-urgent" : "card");
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(0, 0, 0, 10);
    col->setSpacing(6);

    // Header band
    auto* header = new QFrame(frame);
    header->setObjectName(QStringLiteral("kitchen_header"));
    header->setProperty("kc", urgent ? "header-urgent" : "header");
    auto* head = new QHBoxLayout(header);
    head->setContentsMargins(12, 8, 10, 8);
    const int nameSize = wide ? 22 : 17;
    auto* icon = new QLabel(header);
    icon->setPixmap(glyph(Glyph::Table, nameSize, QColor::fromRgba(tint)));
    head->addWidget(icon);
    auto* name = plainLabel(QString(), header);
    name->setObjectName(QStringLiteral("kitchen_table_name"));
    QFont nameFont = name->font();
    nameFont.setPixelSize(nameSize);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setProperty("kc", urgent ? "name-urgent" : "name");
    name->setText(
        QFontMetrics(nameFont).elidedText(card.tableName, Qt::ElideRight, std::max(40, cardWidth - 150)));
    // Cut to the card: hover shows the whole name.
    name->setToolTip(card.tableName);
    head->addWidget(name, 1);
    auto* chip = plainLabel(QString(), header);
    chip->setObjectName(QStringLiteral("kitchen_elapsed_%1").arg(card.orderId));
    setElapsed(chip, card.createdAt, now);
    head->addWidget(chip);
    col->addWidget(header);

    // Lines
    auto* linesScroll = new QScrollArea(frame);
    linesScroll->setFrameShape(QFrame::NoFrame);
    linesScroll->setWidgetResizable(true);
    linesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    linesScroll->setProperty("kc", "lines");
    linesScroll->viewport()->setAutoFillBackground(false);
    auto* lines = new QWidget(linesScroll);
    auto* lineCol = new QVBoxLayout(lines);
    lineCol->setContentsMargins(10, 0, 10, 0);
    lineCol->setSpacing(wide ? 8 : 5);
    lineCol->addStretch(1);
    // Rows for the lines in reach: as many as the card could show and one more; the others come
    // as the card's lines are scrolled towards them. A card of a hundred lines thus costs a
    // reload the rows it shows, not a hundred. A row is at least its status bar (the dish's
    // type and 8) high, with 4 of margins and the spacing.
    const int rowLeast = (wide ? 18 + 8 : 14 + 5) + 12;
    const int reach = cardHeight / rowLeast + 1;
    auto built = std::make_shared<qsizetype>(0);
    const auto addRows = [this, card, wide, lines, lineCol, built, reach] {
        const qsizetype end = std::min(card.items.size(), *built + reach);
        for (; *built < end; ++*built)
            lineCol->insertWidget(
                lineCol->count() - 1, buildItemRow(card.items.at(*built), card, wide, lines));
    };
    addRows();
    linesScroll->setWidget(lines);
    if (*built < card.items.size()) {
        QScrollBar* bar = linesScroll->verticalScrollBar();
        connect(
            bar, &QScrollBar::valueChanged, lines, [bar, addRows, built, all = card.items.size()](int value) {
                if (*built < all && value >= bar->maximum() - bar->pageStep())
                    addRows();
            });
    }
    // setWidget fills the lines with the window's grey: the card's own ground shows instead.
    lines->setAutoFillBackground(false);
    col->addWidget(linesScroll, 1);

    // Footer
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(10, 0, 10, 0);
    footer->setSpacing(8);
    auto* rush = new QPushButton(QStringLiteral("催菜"), frame);
    rush->setObjectName(QStringLiteral("kitchen_rush_card_%1").arg(card.orderId));
    rush->setIcon(QIcon(glyph(Glyph::Speed, 16, QColor::fromRgba(kRed))));
    rush->setEnabled(!served && !urgent && !isBusy(cardKey(card) + QStringLiteral("_rush")));
    rush->setProperty("served", served);
    rush->setProperty("kc", "rush");
    const KitchenOrder copy = card;
    connect(rush, &QPushButton::clicked, this, [this, copy] { rushCard(copy); });
    footer->addWidget(rush, 1);
    auto* allDone = new QPushButton(served ? kDone : QStringLiteral("全部出餐"), frame);
    allDone->setObjectName(QStringLiteral("kitchen_all_done_%1").arg(card.orderId));
    allDone->setIcon(QIcon(glyph(Glyph::Check, 16, QColor::fromRgba(kGreen))));
    allDone->setEnabled(!served && !isBusy(cardKey(card) + QStringLiteral("_all")));
    allDone->setProperty("served", served);
    allDone->setProperty("kc", "all-done");
    connect(allDone, &QPushButton::clicked, this, [this, copy] { markAllItemsDone(copy); });
    footer->addWidget(allDone, 2);
    col->addLayout(footer);
    return frame;
}

QWidget* KitchenPage::buildItemRow(
    const KitchenItem& item, const KitchenOrder& card, bool wide, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("kitchen_item_%1").arg(item.id));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->setSpacing(6);
    const int dishSize = wide ? 18 : 14;
    const int iconSize = wide ? 26 : 22;

    if (item.isUrgent) {
        auto* star = plainLabel(QStringLiteral("★"), row);
        star->setObjectName(QStringLiteral("kitchen_star_%1").arg(item.id));
        star->setProperty("kc", "star");
        h->addWidget(star);
    }
    // A row a press served a moment ago, held where it stood: green, and it takes no press.
    const bool served = item.status == kDone;
    row->setProperty("served", served);
    auto* statusBar = new QFrame(row);
    statusBar->setFixedSize(4, dishSize + 8);
    const QRgb barColor = served ? kGreen : item.status == kCooking ? kBlue : item.isUrgent ? kRed : kOrange;
    statusBar->setProperty("kc",
        barColor == kGreen      ? "bar-green"
            : barColor == kBlue ? "bar-blue"
            : barColor == kRed  ? "bar-red"
                                : "bar-orange");
    h->addWidget(statusBar);

    // A dish name longer than the card is cut, whole on hover.
    auto* name = new ElidedLabel(item.dishName, row);
    name->setObjectName(QStringLiteral("kitchen_dish_%1").arg(item.id));
    name->setProperty("kc", served ? "dish-served" : item.isUrgent ? "dish-urgent" : "dish");
    h->addWidget(name, 1);

    if (!item.specName.isEmpty()) {
        auto* spec = plainLabel(item.specName, row);
        spec->setObjectName(QStringLiteral("kitchen_spec_%1").arg(item.id));
        spec->setProperty("kc", "spec");
        h->addWidget(spec);
    }
    auto* qty = plainLabel(quantityText(item.quantity), row);
    qty->setObjectName(QStringLiteral("kitchen_qty_%1").arg(item.id));
    qty->setProperty("kc", "qty");
    h->addWidget(qty);
    // Each line's own wait: dishes added to an order later have waited less than its first ones.
    auto* waited = plainLabel(QString(), row);
    waited->setObjectName(QStringLiteral("kitchen_item_elapsed_%1").arg(item.id));
    setElapsed(waited, lineTime(item, card), Clock::now());
    h->addWidget(waited);
    if (!item.remark.isEmpty()) {
        auto* remark = new QLabel(row);
        remark->setObjectName(QStringLiteral("kitchen_remark_%1").arg(item.id));
        remark->setPixmap(glyph(Glyph::Info, iconSize - 4, QColor::fromRgba(kOrange)));
        // Shown as rich text, so the remark is escaped: it reads as typed, never as markup.
        remark->setToolTip(QStringLiteral("<qt>%1</qt>").arg(item.remark.toHtmlEscaped()));
        h->addWidget(remark);
    }
    const QString doneKey = QStringLiteral("done_%1").arg(item.id);
    const QString rushKey = QStringLiteral("rush_%1").arg(item.id);
    if (!item.isUrgent) {
        auto* rush = new QToolButton(row);
        rush->setObjectName(QStringLiteral("kitchen_rush_%1").arg(item.id));
        rush->setIcon(QIcon(glyph(Glyph::Alarm, iconSize, Theme::kTextDisabled)));
        rush->setIconSize(QSize(iconSize, iconSize));
        rush->setAutoRaise(true);
        rush->setAccessibleName(item.dishName + QStringLiteral("催菜"));
        rush->setToolTip(QString());
        rush->setEnabled(!served && !isBusy(rushKey));
        rush->setProperty("served", served);
        const KitchenItem copy = item;
        connect(rush, &QToolButton::clicked, this,
            [this, copy, rushKey, card] { markUrgent(copy, rushKey, card); });
        h->addWidget(rush);
    }
    auto* done = new QToolButton(row);
    done->setObjectName(QStringLiteral("kitchen_done_%1").arg(item.id));
    done->setIcon(QIcon(glyph(Glyph::Check, iconSize, QColor::fromRgba(kGreen))));
    done->setIconSize(QSize(iconSize, iconSize));
    done->setAutoRaise(true);
    done->setAccessibleName(item.dishName + QStringLiteral("出餐"));
    done->setEnabled(!served && !isBusy(doneKey));
    done->setProperty("served", served);
    const KitchenItem copy = item;
    connect(done, &QToolButton::clicked, this, [this, copy, card] { markItemDone(copy, card); });
    h->addWidget(done);
    return row;
}

QWidget* KitchenPage::buildEmptyState(const QString& station, QWidget* parent)
{
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("kitchen_empty"));
    auto* col = new QVBoxLayout(content);
    col->addStretch(1);
    col->addWidget(new EmptyBadge(content), 0, Qt::AlignHCenter);
    col->addSpacing(16);
    auto* title = plainLabel(
        station.isEmpty() ? QStringLiteral("暂无待制作订单") : station + QStringLiteral(" 暂无待制作订单"),
        content);
    title->setObjectName(QStringLiteral("kitchen_empty_title"));
    col->addWidget(title, 0, Qt::AlignHCenter);
    auto* hint = plainLabel(QStringLiteral("新订单会自动显示在这里"), content);
    hint->setObjectName(QStringLiteral("kitchen_empty_hint"));
    col->addWidget(hint, 0, Qt::AlignHCenter);
    col->addSpacing(14);
    auto* pill = new QFrame(content);
    pill->setObjectName(QStringLiteral("kitchen_pill"));
    auto* pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(12, 5, 14, 5);
    pillRow->setSpacing(6);
    auto* dot = new QFrame(pill);
    dot->setFixedSize(8, 8);
    dot->setObjectName(QStringLiteral("kitchen_pill_dot"));
    pillRow->addWidget(dot);
    auto* pillText = plainLabel(
        m_clockText.isEmpty() ? QStringLiteral("后厨待命") : QStringLiteral("后厨待命  ") + m_clockText,
        pill);
    pillText->setObjectName(QStringLiteral("kitchen_pill_text"));
    pillRow->addWidget(pillText);
    col->addWidget(pill, 0, Qt::AlignHCenter);
    col->addStretch(2);
    return content;
}

// No queue has been read yet: nothing to show but the failure above, and never "后厨待命".
QWidget* KitchenPage::buildUnreadState(QWidget* parent)
{
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("kitchen_unread"));
    auto* col = new QVBoxLayout(content);
    col->addStretch(1);
    auto* text = plainLabel(QStringLiteral("后厨订单未能读取，稍后自动重试"), content);
    text->setObjectName(QStringLiteral("kitchen_unread_text"));
    col->addWidget(text, 0, Qt::AlignHCenter);
    col->addStretch(2);
    return content;
}

// ---------- actions ----------

void KitchenPage::setBusy(const QString& key, int delta)
{
    const int n = m_busy.value(key) + delta;
    if (n > 0)
        m_busy.insert(key, n);
    else
        m_busy.remove(key);
    // The controls on screen follow at once; rebuilt cards read the same state.
    const bool busy = n > 0;
    auto enable = [&](const QString& objectName, bool extra) {
        // A held card's controls stay off: what they would act on has been served.
        for (QAbstractButton* b : findChildren<QAbstractButton*>(objectName))
            b->setEnabled(!busy && extra && !b->property("served").toBool());
    };
    if (key.startsWith(QLatin1String("done_"))) {
        enable(QStringLiteral("kitchen_done_") + key.mid(5), true);
    } else if (key.startsWith(QLatin1String("rush_"))) {
        enable(QStringLiteral("kitchen_rush_") + key.mid(5), true);
    } else {
        // card_<order>_<station>_rush / _all: the card's footer buttons in every view.
        const QStringList parts = key.split(QLatin1Char('_'));
        const qint64 orderId = parts.value(1).toLongLong();
        const QString station = parts.mid(2, parts.size() - 3).join(QLatin1Char('_'));
        bool urgent = false;
        for (const auto& entry : m_stations)
            for (const KitchenOrder& c : entry.second)
                if (c.orderId == orderId && c.station == station)
                    urgent = c.isUrgent();
        if (key.endsWith(QLatin1String("_rush")))
            enable(QStringLiteral("kitchen_rush_card_%1").arg(orderId), !urgent);
        else
            enable(QStringLiteral("kitchen_all_done_%1").arg(orderId), true);
    }
}

QCoro::Task<void> KitchenPage::markItemDone(KitchenItem item, KitchenOrder card)
{
    QPointer<KitchenPage> self(this);
    const QString key = QStringLiteral("done_%1").arg(item.id);
    if (isBusy(key))
        co_return;
    const qint64 orderId = card.orderId;
    setBusy(key, +1);
    // The card's last dish takes the card off the board: it is held as served.
    const bool last = std::all_of(card.items.cbegin(), card.items.cend(),
        [&](const KitchenItem& i) { return i.id == item.id || i.status == kDone; });
    const quint64 press = holdCard(card, { item.id }, last);
    try {
        co_await ApiClient::markItemDone(item.id, orderId);
        if (!self)
            co_return;
        setBusy(key, -1);
        answerPress(press, true);
        const QString table = tableNameOf(m_stations, orderId);
        NotificationService::instance().notifyKitchenDone(
            table, item.dishName + QStringLiteral("已出餐，请上菜"), orderId);
        refresh();
        Notices::success(item.dishName + QStringLiteral(" 已出餐"));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        setBusy(key, -1);
        answerPress(press, false);
        AppLogger::warning(QStringLiteral("单菜品出餐失败: ") + QString::fromUtf8(e.what()));
        Notices::failure(QStringLiteral("单菜品出餐"), QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> KitchenPage::markUrgent(KitchenItem item, QString busyKey, KitchenOrder card)
{
    QPointer<KitchenPage> self(this);
    setBusy(busyKey, +1);
    // A rushed card goes to the front: the card behind it would take its cell at once.
    const quint64 press = holdCard(card, {}, false);
    try {
        co_await ApiClient::markOrderItemUrgent(item.id);
        if (!self)
            co_return;
        setBusy(busyKey, -1);
        answerPress(press, true);
        NotificationService::instance().announceRushOrder(item.dishName);
        refresh();
        Notices::error(QStringLiteral("已催菜: ") + item.dishName);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        setBusy(busyKey, -1);
        answerPress(press, false);
        AppLogger::warning(QStringLiteral("催菜失败: ") + QString::fromUtf8(e.what()));
        Notices::failure(QStringLiteral("催菜"), QString::fromUtf8(e.what()));
    }
}

void KitchenPage::rushCard(const KitchenOrder& card)
{
    const QString key = cardKey(card) + QStringLiteral("_rush");
    if (isBusy(key))
        return;
    // Every pending line not yet rushed, all at once; the button waits for the last answer.
    QList<KitchenItem> lines;
    for (const KitchenItem& item : card.items)
        if (item.status == kToCook && !item.isUrgent)
            lines << item;
    for (const KitchenItem& item : lines)
        markUrgent(item, key, card);
}

QCoro::Task<void> KitchenPage::markAllItemsDone(KitchenOrder card)
{
    QPointer<KitchenPage> self(this);
    const QString key = cardKey(card) + QStringLiteral("_all");
    if (isBusy(key))
        co_return;
    setBusy(key, +1);
    // The card's lines go out together, so every station hears of the card once as all
    // served, not of its first dish.
    QList<qint64> lines;
    for (const KitchenItem& item : card.items)
        if (item.status != kDone)
            lines << item.id;
    const quint64 press = holdCard(card, lines, true);
    try {
        if (!lines.isEmpty())
            co_await ApiClient::markItemsDone(card.orderId, lines);
        if (!self)
            co_return;
        setBusy(key, -1);
        answerPress(press, true);
        refresh();
        // The card's event shows the served notice on every station, this one included (the
        // home screen beneath): one floating notice and one entry either way, with the same words.
        if (NotificationService::instance().claimServedNotice(card.orderId))
            Notices::success(card.tableName + QLatin1Char(' ') + StationNotices::ServedMessage);
        NotificationService::instance().notifyKitchenDone(
            card.tableName, StationNotices::ServedMessage, card.orderId);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        setBusy(key, -1);
        answerPress(press, false);
        AppLogger::warning(QStringLiteral("全部出餐失败: ") + QString::fromUtf8(e.what()));
        Notices::failure(QStringLiteral("全部出餐"), QString::fromUtf8(e.what()));
        // The lines done before the failure are done: show them so.
        refresh();
    }
}

quint64 KitchenPage::holdCard(const KitchenOrder& card, const QList<qint64>& served, bool wholeCard)
{
    // Its cell in every view that lists it at the press: the held card keeps that cell, also
    // through a reload that comes before the press's answer.
    QHash<int, qsizetype> places;
    for (int view = 0; view < m_viewCards.size(); ++view) {
        const QList<KitchenOrder>& listed = m_viewCards.at(view);
        for (qsizetype i = 0; i < listed.size(); ++i)
            if (listed.at(i).orderId == card.orderId && listed.at(i).station == card.station) {
                places.insert(view, i);
                break;
            }
    }
    const quint64 press = m_holds->press(card, served, wholeCard, places);
    // Shown served at once, before the next turn of the loop can take another tap.
    for (int i = 0; i < m_viewDirty.size(); ++i)
        m_viewDirty[i] = true;
    rebuildVisible();
    return press;
}

void KitchenPage::answerPress(quint64 press, bool ok)
{
    m_holds->answered(press, ok);
    if (ok)
        return;
    // What the refused press showed served comes back as the board has it.
    for (int i = 0; i < m_viewDirty.size(); ++i)
        m_viewDirty[i] = true;
    rebuildVisible();
}

// ---------- announcements ----------

void KitchenPage::queueAnnouncement(const KitchenUrgentLine& line)
{
    m_announceQueue.append(line);
    if (!m_announcing)
        announceNext();
}

void KitchenPage::playChime()
{
    try {
        m_player.play(kDing, 1.0);
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("提示音播放失败"), {}, QString::fromUtf8(e.what()));
    }
}

void KitchenPage::announceNext()
{
    if (m_announceQueue.isEmpty()) {
        m_announcing = false;
        return;
    }
    m_announcing = true;
    const KitchenUrgentLine line = m_announceQueue.takeFirst();
    m_player.stop();
    playChime();
    QTimer::singleShot(s_chimeGapMs, this, [this, line] {
        playChime();
        QTimer::singleShot(s_chimeGapMs, this, [this, line] {
            playChime();
            NotificationService::instance().speak(
                QStringLiteral("催菜提醒，") + line.tableName + QStringLiteral("，") + line.dishName);
            emit announced(line.itemId);
            announceNext();
        });
    });
}
