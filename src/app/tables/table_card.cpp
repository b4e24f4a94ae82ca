/*
 * Paints one dining table as a clickable square and lays such squares out in a grid whose height
 * follows from its width. A card copies what it shows from a Record, and setTable refreshes the
 * copies and asks for a repaint when one differs. A press runs through m_hold and m_held: the
 * timer emits longPressed while the button is down, otherwise the release emits tapped. The grid
 * takes over the cards given to setCards; after hiding or showing some, call relayout, since place
 * and placedCount skip hidden ones.
 */
#include "app/tables/table_card.h"
#include "app/shell/theme.h"

#include "core/tables/table_rules.h"

#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace
{
constexpr int kMaxTile = 200;
constexpr int kGap = 12;
const QColor kPick = Theme::kPrimary;

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// The status colour for text (4.5:1) or for the icon and edge (3:1) on the card, whose white
// takes up to 15% of the status colour (the status pill): a colour too light to show there (the
// merged status's light grey) is taken darker, keeping its hue.
QColor readableOnCard(const QColor& status, double ratio)
{
    auto luminance = [](const QColor& x) {
        auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(x.redF()) + 0.7152 * lin(x.greenF()) + 0.0722 * lin(x.blueF());
    };
    // The 0.15 is the alpha of the status pill in paintEvent; change both together, or the
    // contrast is measured against the wrong ground.
    auto blend = [](double under, double over) { return under * 0.85 + over * 0.15; };
    const QColor ground = QColor::fromRgbF(float(blend(1.0, status.redF())),
        float(blend(1.0, status.greenF())), float(blend(1.0, status.blueF())));
    const double groundLum = luminance(ground);
    QColor c = status;
    // Each step divides the brightness by 1.15, at most 20 times, so the loop ends even for a
    // ratio that can't be met. A grey with channels at 0.8 lies on a ground of 0.97 and takes
    // three steps for 3.0, five for 4.5.
    for (int i = 0; i < 20 && (groundLum + 0.05) / (luminance(c) + 0.05) < ratio; ++i)
        c = c.darker(115);
    return c;
}

// A small dining table (or a padlock) drawn in the status colour.
void paintIcon(QPainter& p, const QRectF& r, const QColor& color, bool locked)
{
    p.save();
    p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    if (locked) {
        const QRectF body(
            r.left() + r.width() * 0.2, r.top() + r.height() * 0.45, r.width() * 0.6, r.height() * 0.45);
        // Angles count in sixteenths of a degree, so this is the upper half of the ellipse. Its
        // ends lie at 0.1 + 0.35 = 0.45 of the height, where the body starts.
        p.drawArc(
            QRectF(r.left() + r.width() * 0.3, r.top() + r.height() * 0.1, r.width() * 0.4, r.height() * 0.7),
            0, 180 * 16);
        p.setBrush(color);
        p.drawRoundedRect(body, 3, 3);
    } else {
        p.drawLine(QPointF(r.left() + 4, r.top() + r.height() * 0.35),
            QPointF(r.right() - 4, r.top() + r.height() * 0.35));
        p.drawLine(QPointF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.35),
            QPointF(r.left() + r.width() * 0.25, r.bottom() - 4));
        p.drawLine(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.35),
            QPointF(r.right() - r.width() * 0.25, r.bottom() - 4));
    }
    p.restore();
}
} // namespace

TableCard::TableCard(const Record& table, bool picked, bool mergeMode, QWidget* parent)
    : QWidget(parent)
    , m_id(TableRules::idOf(table))
    , m_name(TableRules::nameOf(table))
    , m_status(TableRules::statusOf(table))
    , m_capacity(TableRules::capacityOf(table))
    , m_locked(TableRules::isLocked(table))
    , m_picked(picked)
    , m_mergeMode(mergeMode)
{
    setObjectName(QStringLiteral("table_card_") + QString::number(m_id));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_name);
    // The painted name is cut to the card; hover shows it whole.
    setToolTip(m_name);
    // Started by a left press, it fires once if the button is still down after 600 ms; m_held then
    // keeps the release from counting as a tap too.
    m_hold.setSingleShot(true);
    m_hold.setInterval(600);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        m_held = true;
        emit longPressed(m_id);
    });
}

// The record must be of the same table: its id is not read, and the signals keep the one from
// construction. The press state stays untouched, so a refresh doesn't cancel a press.
void TableCard::setTable(const Record& table, bool picked, bool mergeMode)
{
    const QString name = TableRules::nameOf(table);
    const QString status = TableRules::statusOf(table);
    const int capacity = TableRules::capacityOf(table);
    const bool locked = TableRules::isLocked(table);
    if (name == m_name && status == m_status && capacity == m_capacity && locked == m_locked
        && picked == m_picked && mergeMode == m_mergeMode)
        return;
    if (name != m_name) {
        m_name = name;
        setAccessibleName(m_name);
        setToolTip(m_name);
    }
    m_status = status;
    m_capacity = capacity;
    m_locked = locked;
    m_picked = picked;
    m_mergeMode = mergeMode;
    update();
}

void TableCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color(QRgb(TableRules::statusColor(m_status)));
    const QColor textColor = readableOnCard(color, 4.5);
    const QColor edgeColor = readableOnCard(color, 3.0);
    const QRectF frame = QRectF(rect()).adjusted(3, 2, -3, -6);

    // Shadow of the status colour, 2 px down.
    QPainterPath shadow;
    shadow.addRoundedRect(frame.translated(0, 2), 12, 12);
    p.fillPath(shadow, withAlpha(color, 0.15));

    QPainterPath path;
    path.addRoundedRect(frame, 12, 12);
    p.fillPath(path, Qt::white);
    if (m_picked) {
        p.fillPath(path, withAlpha(kPick, 0.15));
        p.setPen(QPen(kPick, 2.5));
    } else {
        QLinearGradient g(frame.topLeft(), frame.bottomRight());
        g.setColorAt(0, withAlpha(color, 0.08));
        g.setColorAt(1, withAlpha(color, 0.02));
        p.fillPath(path, g);
        p.setPen(QPen(withAlpha(edgeColor, 0.5), 1.5));
    }
    p.drawPath(path);

    const double cx = frame.center().x();
    // Top of the stack of icon, name, capacity and pill, 44 + 26 + 24 + 22 = 116 px high, so
    // starting 62 above the middle puts it 4 px high. On a 200 px tile y starts at 36 and the pill
    // spans 130 to 152. A changed row height needs a new offset.
    double y = frame.top() + frame.height() * 0.5 - 62;
    paintIcon(p, QRectF(cx - 20, y, 40, 40), edgeColor, m_locked);
    y += 44;

    QFont nameFont = font();
    nameFont.setPixelSize(18);
    nameFont.setBold(true);
    p.setFont(nameFont);
    p.setPen(textColor);
    p.drawText(QRectF(frame.left() + 4, y, frame.width() - 8, 24), Qt::AlignCenter,
        QFontMetrics(nameFont).elidedText(m_name, Qt::ElideRight, int(frame.width() - 8)));
    y += 26;

    QFont small = font();
    small.setPixelSize(13);
    p.setFont(small);
    p.setPen(Theme::kTextMedium);
    p.drawText(QRectF(frame.left(), y, frame.width(), 18), Qt::AlignCenter,
        QString::number(m_capacity) + QStringLiteral("人桌"));
    y += 24;

    small.setWeight(QFont::DemiBold);
    p.setFont(small);
    const int labelWidth = QFontMetrics(small).horizontalAdvance(m_status) + 20;
    const QRectF pill(cx - labelWidth / 2.0, y, labelWidth, 22);
    QPainterPath pillPath;
    pillPath.addRoundedRect(pill, 11, 11);
    p.fillPath(pillPath, withAlpha(color, 0.15));
    p.setPen(textColor);
    p.drawText(pill, Qt::AlignCenter, m_status);

    if (m_picked && m_mergeMode) {
        const QRectF dot(frame.right() - 30, frame.top() + 8, 22, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(kPick);
        p.drawEllipse(dot);
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF { QPointF(dot.left() + 6, dot.center().y()),
            QPointF(dot.center().x() - 1, dot.bottom() - 6), QPointF(dot.right() - 5, dot.top() + 7) });
    }
}

void TableCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Whatever a long press opens may take the release and leave m_held set, so a new left
        // press clears it.
        m_held = false;
        m_hold.start();
    }
    event->accept();
}

void TableCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Copied before the reset, which precedes the signal so that a slot finds the card ready for
    // its next press. Stopping the timer keeps a short press from becoming a long one, and a
    // release off the card emits nothing.
    const bool wasHeld = m_held;
    m_hold.stop();
    m_held = false;
    if (!wasHeld && rect().contains(event->position().toPoint()))
        emit tapped(m_id);
}

void TableCard::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    emit longPressed(m_id);
}

// ----- grid -----

TableGrid::TableGrid(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("table_grid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TableGrid::setCards(const QList<TableCard*>& cards)
{
    // The old cards are deleted later, from the event loop, so one of them may still be emitting a
    // signal now. The new list must not hold any of them, as they would be deleted all the same.
    for (TableCard* c : std::as_const(m_cards)) {
        c->hide();
        c->deleteLater();
    }
    m_cards = cards;
    for (TableCard* c : std::as_const(m_cards)) {
        c->setParent(this);
        c->show();
    }
    relayout();
}

void TableGrid::relayout()
{
    place();
    updateGeometry();
}

int TableGrid::placedCount() const
{
    int n = 0;
    // Tests isHidden, not isVisible: a card not hidden itself counts even while the grid's window
    // isn't shown yet.
    for (const TableCard* c : m_cards)
        n += c->isHidden() ? 0 : 1;
    return n;
}

int TableGrid::columnsFor(int width) const
{
    const int inner = qMax(1, width - 2 * kGap);
    // Rounds up, so tiles shrink below 200 rather than leave a wide rest. At 800 px inner is 776,
    // 788 / 212 rounds up to 4 columns, and the tile becomes (776 - 36) / 4 = 185.
    return qMax(1, (inner + kGap + kMaxTile + kGap - 1) / (kMaxTile + kGap));
}

int TableGrid::heightForWidth(int width) const
{
    const int cols = columnsFor(width);
    const int tile = qMin(kMaxTile, (width - 2 * kGap - (cols - 1) * kGap) / cols);
    // Rounds up too: at a width of 800, 10 cards take 3 rows and 24 + 555 + 24 = 603 px. Without
    // cards the two margins remain.
    const int rows = (placedCount() + cols - 1) / cols;
    return 2 * kGap + rows * tile + qMax(0, rows - 1) * kGap;
}

QSize TableGrid::sizeHint() const
{
    return { 800, heightForWidth(800) };
}

void TableGrid::resizeEvent(QResizeEvent*)
{
    place();
}

void TableGrid::place()
{
    const int cols = columnsFor(width());
    const int tile = qMax(40, qMin(kMaxTile, (width() - 2 * kGap - (cols - 1) * kGap) / cols));
    int i = 0;
    for (TableCard* card : std::as_const(m_cards)) {
        if (card->isHidden())
            continue;
        // Only placed cards advance i, so hidden ones leave no hole. With 4 columns and tiles of
        // 185, i = 5 goes to row 1, column 1, at (209, 209).
        const int r = i / cols, c = i % cols;
        card->setGeometry(kGap + c * (tile + kGap), kGap + r * (tile + kGap), tile, tile);
        ++i;
    }
    // The value depends on the width and the cards, not on the height, so a resize caused by this
    // line yields the same value and settles.
    setMinimumHeight(heightForWidth(width()));
}
