/*
 * Paints the home screen's buttons on QAbstractButton, which supplies clicks, focus and the
 * pressed state that each paintEvent reads through isDown(). The cards and the banner show
 * pictures and texts in child labels, painted over the ground drawn here; those labels also store
 * what the getters return. The quick-action tile paints its icon and text itself and has just the
 * badge as a child.
 */
#include "app/home/home_tiles.h"
#include "app/shell/theme.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace
{
// Deep enough for its white text to read at 4.5:1.
const QColor kBannerOrange = Theme::kWarningDeep;

// The mouse attribute sends a press on the label to the button beneath, so the whole surface
// clicks as one. Plain text shows markup characters as typed.
QLabel* passiveLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}
} // namespace

// ===== ActionTile =====

ActionTile::ActionTile(const QString& key, const QString& label, HomeIcons::Kind icon, int iconSize,
    const QColor& color, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_iconSize(iconSize)
    , m_color(color)
{
    setObjectName(QStringLiteral("qa_") + key);
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_pill = passiveLabel(QStringLiteral("qa_") + key + QStringLiteral("_badge"), this);
    m_pill->setAlignment(Qt::AlignCenter);
    Theme::setRole(m_pill, "tilePill");
    m_pill->hide();
}

// Lightness 0.50 becomes 0.35, and 0.10 stops at 0. Hue, saturation and alpha pass through; a
// grey's hue of -1 is accepted by fromHslF.
QColor ActionTile::darken(const QColor& color)
{
    const QColor hsl = color.toHsl();
    const double lightness = qBound(0.0, hsl.lightnessF() - 0.15, 1.0);
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(lightness), hsl.alphaF()).toRgb();
}

QString ActionTile::badgeText(qint64 count)
{
    if (count <= 0)
        return {};
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

// Keeps the raw count whatever the pill shows: 150 leaves badge() at 150 under "99+". The pill is
// placed last because its width follows the new text.
void ActionTile::setBadge(qint64 count)
{
    m_badge = count;
    m_pill->setText(badgeText(count));
    m_pill->setVisible(count > 0);
    placePill();
}

// Aligns the pill with the widget's corner, not the painted tile's, which is what makes it stick
// out. Its width never drops below its height: a hint of 12 gives 18 x 18, and a hint of 27 in a
// widget 120 wide gives x = 93.
void ActionTile::placePill()
{
    m_pill->adjustSize();
    const int h = 18;
    const int w = qMax(h, m_pill->sizeHint().width());
    m_pill->setGeometry(width() - w, 0, w, h);
    m_pill->raise();
}

// No layout holds the pill, so a new width must move it to the new right edge.
void ActionTile::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    placePill();
}

void ActionTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = QRectF(rect()).adjusted(0, kOverhang, -kOverhang, 0);
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    QColor top = m_color;
    // A press changes the first stop alone; it then equals the second, and the gradient flattens
    // to one dark tone.
    if (isDown())
        top = darken(top);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, darken(m_color));
    QPainterPath shape;
    shape.addRoundedRect(tile, 16, 16);
    p.fillPath(shape, gradient);
    // The painter has no brush here, so drawPath strokes the outline and leaves the gradient
    // intact.
    if (hasFocus()) {
        p.setPen(QPen(Theme::tint(Theme::kSurface, 160), 2));
        p.drawPath(shape);
    }

    QFont font = p.font();
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    const int textHeight = QFontMetrics(font).height();
    const double square = 52;
    const double gap = 8;
    const double blockHeight = square + gap + textHeight;
    // Centres square, gap and text as one block: a text height of 20 makes it 80, so in a tile 120
    // high it starts 20 below the top edge.
    const double top0 = tile.top() + (tile.height() - blockHeight) / 2;
    const QRectF box(tile.center().x() - square / 2, top0, square, square);
    QPainterPath boxPath;
    boxPath.addRoundedRect(box, 14, 14);
    p.fillPath(boxPath, Theme::tint(Theme::kSurface, 56));
    // The icon keeps its stated size but never overflows the square.
    const double iconSize = qMin<double>(m_iconSize, square) * 0.75;
    HomeIcons::paint(p, m_icon,
        QRectF(box.center().x() - iconSize / 2, box.center().y() - iconSize / 2, iconSize, iconSize),
        Qt::white);

    p.setFont(font);
    p.setPen(Qt::white);
    const QRectF textRect(tile.left() + 4, box.bottom() + gap, tile.width() - 8, textHeight);
    p.drawText(textRect, Qt::AlignCenter,
        QFontMetrics(font).elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

// ===== KpiTile =====

KpiTile::KpiTile(const QString& objectName, const QString& caption, HomeIcons::Kind icon, const QColor& color,
    QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(objectName);
    setAccessibleName(caption);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(92);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* iconBox = passiveLabel(objectName + QStringLiteral("_icon"), this);
    iconBox->setFixedSize(44, 44);
    iconBox->setAlignment(Qt::AlignCenter);
    // A faint ground of the tile's own theme colour, handed in by the caller.
    Theme::setRole(iconBox, "kpiIcon");
    Theme::setHue(iconBox, color, "light");
    iconBox->setPixmap(HomeIcons::pixmap(icon, color, 26));
    row->addWidget(iconBox, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_caption = passiveLabel(objectName + QStringLiteral("_caption"), this);
    m_caption->setText(caption);
    Theme::setRole(m_caption, "kpiCaption");
    m_value = passiveLabel(objectName + QStringLiteral("_value"), this);
    Theme::setRole(m_value, "kpiValue");
    texts->addWidget(m_caption);
    texts->addWidget(m_value);
    row->addLayout(texts, 1);
}

void KpiTile::setValue(const QString& value)
{
    m_value->setText(value);
}
QString KpiTile::value() const
{
    return m_value->text();
}
QString KpiTile::caption() const
{
    return m_caption->text();
}

void KpiTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, the 1-wide outline falls on whole pixels and is not cut at the
    // widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(isDown() ? Theme::kPrimary : Theme::kGrey220, 1));
    p.setBrush(isDown() ? Theme::kSurfaceAlt : Theme::kSurface);
    p.drawRoundedRect(r, 14, 14);
}

// ===== CallsBanner =====

CallsBanner::CallsBanner(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("home_calls_banner"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(52);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(10);
    auto* icon = passiveLabel(QStringLiteral("home_calls_banner_icon"), this);
    icon->setPixmap(HomeIcons::pixmap(HomeIcons::Kind::CallBell, Theme::kSurface, 22));
    m_text = passiveLabel(QStringLiteral("home_calls_banner_text"), this);
    auto* chevron = passiveLabel(QStringLiteral("home_calls_banner_chevron"), this);
    chevron->setPixmap(HomeIcons::pixmap(HomeIcons::Kind::Chevron, Theme::kSurface, 20));
    row->addWidget(icon);
    row->addWidget(m_text, 1);
    row->addWidget(chevron);
}

// Writes the count as given, 0 included, and leaves the banner's visibility alone. The accessible
// name must follow here because the sentence sits in a child label, not in the button's own text.
void CallsBanner::setCount(qint64 count)
{
    m_text->setText(QStringLiteral("有 ") + QString::number(count) + QStringLiteral(" 条呼叫服务员待处理"));
    setAccessibleName(m_text->text());
}

// Hides QAbstractButton::text(), which is not virtual: a call through a base pointer does not
// reach this label.
QString CallsBanner::text() const
{
    return m_text->text();
}

void CallsBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? ActionTile::darken(kBannerOrange) : kBannerOrange);
    p.drawRoundedRect(rect(), 12, 12);
}
