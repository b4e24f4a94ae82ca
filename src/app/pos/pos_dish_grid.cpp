/*
 * Shows a scrolling grid of dish cards under a row of category chips. The view hands its model a
 * borrowed dish list plus the row indices to show, and the delegate paints each card straight from
 * that data without a widget per dish. While painting, the delegate asks the thumbnail cache for a
 * picture. A miss is queued and drawn as pending, and the cache then decodes in short turns on the
 * event loop and signals the viewport to repaint. The card size is worked out from the widget's
 * width and also sets the size at which pictures are decoded.
 */
#include "app/pos/pos_dish_grid.h"

#include "app/pos/pos_icons.h"
#include "app/shell/theme.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace
{
const QColor kLightGrey = Theme::kDivider;
const QColor kIconGrey = Theme::kGrey450;
// Height in pixels left under the picture for name and price.
constexpr int kTextRow = 40;
// Decoding stops for the turn once this much time went by, so input stays responsive.
constexpr int kDecodeBudgetMs = 8;
} // namespace

// ===== DishThumbCache =====

DishThumbCache::DishThumbCache(QObject* parent)
    : QObject(parent)
{
    // An entry's cost is its pixmap size at 4 bytes a pixel. A 180x160 picture costs 112 KiB, so
    // about 877 of them fit before the least recently used are dropped.
    m_cache.setMaxCost(96 * 1024); // in KiB
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // With a zero interval the decoding runs once control returns to the event loop, so it never
    // happens inside the paint call that asked for the picture.
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &DishThumbCache::decodeSome);
}

// The size is part of the key, so a card size change leads to fresh decodes while pictures of the
// old size stay until evicted.
QString DishThumbCache::keyOf(const QString& path, const QSize& size)
{
    return path + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x')
        + QString::number(size.height());
}

// Called from painting, so it touches no file: it answers from the cache or queues the request and
// returns Pending. The entry is returned by value because the cache may delete its own copy on a
// later insert.
DishThumbCache::Entry DishThumbCache::lookup(const QString& path, const QSize& size)
{
    if (path.isEmpty())
        return { State::Missing, {} };
    const QString key = keyOf(path, size);
    if (Entry* e = m_cache.object(key))
        return *e;
    // A card may be painted many times before its picture is ready; the key set keeps each path
    // and size in the queue just once.
    if (!m_queued.contains(key)) {
        m_queued.insert(key);
        m_queue.append({ path, size });
        if (!m_timer->isActive())
            m_timer->start();
    }
    return { State::Pending, {} };
}

// Loads at once instead of through the queue, and each resource and size is loaded a single time.
// The crop is taken from the top left corner, not the centre as in decodeSome.
QPixmap DishThumbCache::placeholder(const QString& resource, const QSize& size)
{
    const QString key = keyOf(resource, size);
    auto it = m_placeholders.constFind(key);
    if (it != m_placeholders.cend())
        return *it;
    QPixmap pm;
    QImage img(resource);
    if (!img.isNull())
        pm = QPixmap::fromImage(img.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                    .copy(QRect(QPoint(0, 0), size)));
    // A null pixmap is stored too, so a resource that failed to load is not tried again on each
    // repaint; the delegate draws an icon for it.
    m_placeholders.insert(key, pm);
    return pm;
}

void DishThumbCache::decodeSome()
{
    QElapsedTimer clock;
    clock.start();
    // The time is checked between pictures, so one large file can still overrun the budget.
    while (!m_queue.isEmpty() && clock.elapsed() < kDecodeBudgetMs) {
        const auto [path, size] = m_queue.takeFirst();
        const QString key = keyOf(path, size);
        m_queued.remove(key);
        // Missing and broken files get an entry as well. Without it each repaint would queue them
        // again, and the resulting signal would cause the next repaint.
        auto* entry = new Entry;
        if (!QFileInfo::exists(path)) {
            entry->state = State::Missing;
        } else {
            ++m_decoded;
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QSize original = reader.size();
            // The larger ratio makes the picture cover the card on both sides. For a 720x320 file
            // and a 180x160 area, f = max(0.25, 0.5) = 0.5, giving 360x160. A file that is smaller
            // than the area is read at its own size.
            if (original.isValid() && original.width() > 0 && original.height() > 0) {
                // Decode straight at the size that covers the card (JPEG scales while decoding).
                const double f = qMax(
                    double(size.width()) / original.width(), double(size.height()) / original.height());
                if (f < 1.0)
                    reader.setScaledSize(QSize(qCeil(original.width() * f), qCeil(original.height() * f)));
            }
            QImage img = reader.read();
            if (img.isNull()) {
                entry->state = State::Broken;
            } else {
                // Scaling again is needed for small files and for pictures whose sides were
                // swapped by the automatic rotation. The overhang is then cut evenly: 360x160 for
                // a 180x160 area starts at x = 90.
                img = img.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                const QPoint off((img.width() - size.width()) / 2, (img.height() - size.height()) / 2);
                entry->pixmap = QPixmap::fromImage(img.copy(QRect(off, size)));
                entry->state = State::Ready;
            }
        }
        // At least 1, so entries without a picture count towards the limit too.
        const int cost = qMax(1, entry->pixmap.width() * entry->pixmap.height() * 4 / 1024);
        // The cache takes ownership here and may delete the entry at once, so it must not be used
        // after this line.
        m_cache.insert(key, entry, cost);
    }
    if (!m_queue.isEmpty())
        m_timer->start();
    // Sent once per turn rather than per picture, so a batch of decoded pictures costs one
    // repaint.
    emit picturesReady();
}

// ===== PosDishModel =====

PosDishModel::PosDishModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// The dish list is not copied: it must outlive its use here, and this must be called again when it
// changes. Each value in rows is an index into that list, so with rows {4, 7} the model's row 1 is
// dish 7. A null list needs empty rows, since indexOfDish relies on a dish for each row.
void PosDishModel::setCatalogue(const QList<CatalogDish>* dishes, const QList<int>& rows)
{
    beginResetModel();
    m_dishes = dishes;
    m_rows = rows;
    endResetModel();
}

// Checks the model row but not the index stored for it. The pointer leads into the caller's list
// and must not be kept across a change of that list.
const CatalogDish* PosDishModel::dishAt(int row) const
{
    if (!m_dishes || row < 0 || row >= m_rows.size())
        return nullptr;
    return &(*m_dishes)[m_rows[row]];
}

int PosDishModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PosDishModel::data(const QModelIndex& index, int role) const
{
    const CatalogDish* d = dishAt(index.row());
    if (!d)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole: // the tile cuts a long name; hovering shows it whole
        return d->name;
    case ObjectNameRole:
        return QStringLiteral("pos_dish_") + QString::number(d->id);
    case DishIdRole:
        return d->id;
    case SoldOutRole:
        return d->soldOut;
    default:
        return {};
    }
}

// ===== PosDishDelegate =====

PosDishDelegate::PosDishDelegate(PosDishGrid* grid)
    : QStyledItemDelegate(grid)
    , m_grid(grid)
{
}

QSize PosDishDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return m_grid->gridSize();
}

void PosDishDelegate::paintPicture(QPainter* p, const QRect& area, const CatalogDish& dish) const
{
    DishThumbCache* thumbs = m_grid->thumbs();
    auto iconOnGrey = [&](PosIcons::Kind kind) {
        p->fillRect(area, kLightGrey);
        // Half the shorter side, at most 40: a 180x160 area gives 40, a 60x50 area gives 25.
        const int s = qMin(40, qMin(area.width(), area.height()) / 2);
        PosIcons::paint(
            *p, kind, QRectF(area.center().x() - s / 2.0, area.center().y() - s / 2.0, s, s), kIconGrey);
    };
    if (dish.imagePath.isEmpty()) {
        const QPixmap pm = thumbs->placeholder(PosCatalog::placeholderFor(dish.category), area.size());
        if (pm.isNull())
            iconOnGrey(PosIcons::Kind::Restaurant);
        else
            p->drawPixmap(area.topLeft(), pm);
        return;
    }
    const DishThumbCache::Entry e = thumbs->lookup(PosCatalog::resolveImagePath(dish.imagePath), area.size());
    switch (e.state) {
    case DishThumbCache::State::Ready:
        p->drawPixmap(area.topLeft(), e.pixmap);
        break;
    case DishThumbCache::State::Missing:
        iconOnGrey(PosIcons::Kind::Restaurant);
        break;
    case DishThumbCache::State::Broken:
        iconOnGrey(PosIcons::Kind::BrokenImage);
        break;
    case DishThumbCache::State::Pending: {
        p->fillRect(area, kLightGrey);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(Theme::kPrimary, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and runs 270
        // degrees counterclockwise. It does not turn; the next picturesReady repaints the card.
        p->drawArc(QRectF(area.center().x() - 10, area.center().y() - 10, 20, 20), 90 * 16, 270 * 16);
        p->restore();
        break;
    }
    }
}

// Layers are painted from back to front: shadow, card, picture, text, badge, then the sold-out
// veil and its mark, so the order of the blocks matters.
void PosDishDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const CatalogDish* dish = m_grid->dishModel()->dishAt(index.row());
    if (!dish)
        return;
    // Each cell is one gap larger than its card, so half a gap is taken off on each side.
    const int half = PosDishGrid::kGap / 2;
    const QRect card = option.rect.adjusted(half, half, -half, -half);
    const double radius = 12;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(card), radius, radius);
    if (!dish->soldOut) {
        p->setPen(Qt::NoPen);
        p->setBrush(Theme::tint(Theme::kBlack, 18));
        // Drawn before the card, which covers all but a rim: 1 pixel at each side and 3 below,
        // within the gap.
        p->drawRoundedRect(QRectF(card).translated(0, 2).adjusted(-1, 0, 1, 1), radius, radius);
    }
    p->fillPath(shape, dish->soldOut ? Theme::kGrey120 : QColor(Qt::white));

    const QRect picture(card.topLeft(), m_grid->pictureSize());
    p->save();
    // Cuts the picture's upper corners to the card's rounding. The inner save and restore keep the
    // clip from affecting the text and badge.
    p->setClipPath(shape);
    paintPicture(p, picture, *dish);
    p->restore();

    // Name and price on one row.
    const QRect textRow(
        card.left() + 10, picture.bottom() + 1, card.width() - 20, card.bottom() - picture.bottom());
    QFont priceFont = option.font;
    priceFont.setBold(true);
    priceFont.setPixelSize(14);
    const QString price = PosNumbers::priceText(dish->price);
    // The price is measured first and is never cut; the name gets what remains. On a 180 wide card
    // with a 50 wide price, that is 160 - 56 = 104 pixels.
    const int priceWidth = QFontMetrics(priceFont).horizontalAdvance(price);
    QFont nameFont = option.font;
    nameFont.setPixelSize(13);
    nameFont.setWeight(QFont::DemiBold);
    const QColor grey = Theme::kTextLight;
    p->setFont(nameFont);
    p->setPen(dish->soldOut ? grey : Theme::kText);
    const QRect nameRect = textRow.adjusted(0, 0, -(priceWidth + 6), 0);
    p->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(nameFont).elidedText(dish->name, Qt::ElideRight, nameRect.width()));
    p->setFont(priceFont);
    p->setPen(dish->soldOut ? grey : Theme::kPrimary);
    p->drawText(textRow, Qt::AlignVCenter | Qt::AlignRight, price);

    // Quantity badge.
    const double qty = PosCart::badgeFor(m_grid->badges(), dish->id, dish->price);
    if (qty > 0) {
        QFont badgeFont = option.font;
        badgeFont.setBold(true);
        badgeFont.setPixelSize(12);
        const QString text = QStringLiteral("×") + PosNumbers::quantityText(qty);
        // The minimum equals the badge height, so a short text sits in a circle; a 30 pixel text
        // widens it to 44.
        const int w = qMax(24, QFontMetrics(badgeFont).horizontalAdvance(text) + 14);
        const QRectF badge(card.right() - w - 6, card.top() + 6, w, 24);
        p->setPen(Qt::NoPen);
        p->setBrush(Theme::kError);
        p->drawRoundedRect(badge, 12, 12);
        p->setFont(badgeFont);
        p->setPen(Qt::white);
        p->drawText(badge, Qt::AlignCenter, text);
    }

    if (dish->soldOut) {
        p->fillPath(shape, Theme::tint(Theme::kSurface, 185));
        QFont veilFont = option.font;
        veilFont.setBold(true);
        veilFont.setPixelSize(18);
        const QRectF mark(card.center().x() - 40, picture.center().y() - 18, 80, 36);
        p->setPen(QPen(Theme::kError, 2));
        p->setBrush(Qt::white);
        p->drawRoundedRect(mark, 18, 18);
        p->setFont(veilFont);
        p->setPen(Theme::kError);
        p->drawText(mark, Qt::AlignCenter, QStringLiteral("售罄"));
    }
    p->restore();
}

// ===== PosDishGrid =====

PosDishGrid::PosDishGrid(QWidget* parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("pos_dish_grid"));
    m_model = new PosDishModel(this);
    m_thumbs = new DishThumbCache(this);
    setModel(m_model);
    setItemDelegate(new PosDishDelegate(this));
    setViewMode(QListView::ListMode);
    // Left-to-right flow with wrapping turns the plain list into a grid whose column count follows
    // from the cell width.
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    // Holds because the delegate returns the one grid size for every item; it lets the view skip
    // asking item by item.
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    // Together with the half gap inside each cell, this makes the outer border as wide as the
    // space between cards.
    setViewportMargins(kGap / 2, kGap / 2, kGap / 2, kGap / 2);
    verticalScrollBar()->setSingleStep(24);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("pos_dish_empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setTextFormat(Qt::RichText);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    {
        auto* col = new QVBoxLayout(m_empty);
        col->addStretch(1);
        auto* icon = new QLabel(m_empty);
        icon->setPixmap(PosIcons::pixmap(PosIcons::Kind::Menu, kIconGrey, 56));
        icon->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(QStringLiteral("暂无菜品"), m_empty);
        text->setObjectName(QStringLiteral("pos_dish_empty_text"));
        text->setAlignment(Qt::AlignCenter);
        text->setProperty("emptyState", true);
        col->addWidget(icon);
        col->addWidget(text);
        col->addStretch(1);
    }

    // A tap on a sold-out card is dropped here, as the model does not disable such rows.
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        const CatalogDish* dish = m_model->dishAt(index.row());
        if (dish && !dish->soldOut)
            emit dishTapped(*dish);
    });
    connect(m_thumbs, &DishThumbCache::picturesReady, viewport(), qOverload<>(&QWidget::update));
    connect(m_model, &QAbstractItemModel::modelReset, this, &PosDishGrid::updateEmptyNotice);
    // Both are called by hand because a new, empty model sends no reset, and the grid size must
    // exist before the first layout.
    relayoutCards();
    updateEmptyNotice();
}

void PosDishGrid::setCatalogue(const QList<CatalogDish>* dishes, const QList<int>& rows)
{
    m_model->setCatalogue(dishes, rows);
    scrollToTop();
}

// Badges are read while painting, so a repaint is enough; the model is not reset and the scroll
// position stays.
void PosDishGrid::setBadges(const PosCart::Badges& badges)
{
    m_badges = badges;
    viewport()->update();
}

// A 180x200 card leaves 180x160 for the picture. The floor of 10 keeps the height positive on very
// small cards.
QSize PosDishGrid::pictureSize() const
{
    return QSize(m_card.width(), qMax(10, m_card.height() - kTextRow));
}

QModelIndex PosDishGrid::indexOfDish(qint64 dishId) const
{
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (m_model->dishAt(r)->id == dishId)
            return m_model->index(r);
    return {};
}

// In viewport coordinates, and including the half gap around the card. Empty when the dish is not
// among the rows shown.
QRect PosDishGrid::cardRect(qint64 dishId) const
{
    const QModelIndex index = indexOfDish(dishId);
    return index.isValid() ? visualRect(index) : QRect();
}

// The cell size is set before the base class handles the resize, so that its layout uses the new
// size.
void PosDishGrid::resizeEvent(QResizeEvent* event)
{
    relayoutCards();
    QListView::resizeEvent(event);
    m_empty->setGeometry(rect());
}

void PosDishGrid::relayoutCards()
{
    m_columns = PosCatalog::columnsFor(width());
    // Room for the scroll bar is always kept, so cards do not change size when it appears.
    // The list wraps a row once it reaches the viewport's last pixel: keep two pixels spare.
    const int usable = width() - kGap - verticalScrollBar()->sizeHint().width() - 2;
    // With 1000 usable pixels and 5 columns a cell is 200 wide. The lower bound keeps a card at
    // least 40 wide in a narrow window.
    const int cell = qMax(kGap + 40, usable / m_columns);
    const int cardWidth = cell - kGap;
    const int cardHeight = int(std::lround(cardWidth / 0.9));
    const QSize card(cardWidth, cardHeight);
    // Skips the new layout when rounding leaves the card unchanged. A real change also gives the
    // pictures new cache keys, so they are decoded again.
    if (card != m_card || gridSize().isEmpty()) {
        m_card = card;
        setGridSize(QSize(cell, cardHeight + kGap));
    }
}

void PosDishGrid::updateEmptyNotice()
{
    m_empty->setGeometry(rect());
    m_empty->setVisible(m_model->rowCount() == 0);
    m_empty->raise();
}

// ===== PosCategoryBar =====

PosCategoryBar::PosCategoryBar(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("pos_category_bar"));
    setFixedHeight(56);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_row = new QWidget(this);
    m_row->setObjectName(QStringLiteral("pos_category_row"));
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(12, 10, 12, 10);
    m_layout->setSpacing(8);
    // Chips are inserted before this stretch, which keeps them packed to the left.
    m_layout->addStretch(1);
    setWidget(m_row);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
}

void PosCategoryBar::setCategories(const QStringList& categories, const QString& selected)
{
    // Leaving the group at once frees the ids for the new chips. Deletion waits for the event loop
    // because this may run from a slot of categoryChosen, while the clicked chip is still sending
    // its signal.
    for (QAbstractButton* b : m_group->buttons()) {
        m_group->removeButton(b);
        b->deleteLater();
    }
    m_categories = categories;
    for (int i = 0; i < categories.size(); ++i) {
        // Outside text: "&" would otherwise mark a shortcut.
        auto* chip
            = new QPushButton(QString(categories[i]).replace(QLatin1Char('&'), QStringLiteral("&&")), m_row);
        chip->setObjectName(QStringLiteral("pos_category_") + QString::number(i));
        chip->setProperty("posChip", true);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::NoFocus);
        m_group->addButton(chip, i);
        m_layout->insertWidget(i, chip);
        // The signal carries the category as given, without the doubled "&" of the chip's label.
        const QString text = categories[i];
        connect(chip, &QPushButton::clicked, this, [this, text] { emit categoryChosen(text); });
    }
    setSelected(selected);
}

// An unknown category gives index -1, for which the group has no button, so the checked chip stays
// as it is. Checking a chip this way does not send clicked, so categoryChosen is not emitted.
void PosCategoryBar::setSelected(const QString& category)
{
    const int i = int(m_categories.indexOf(category));
    if (QAbstractButton* b = m_group->button(i))
        b->setChecked(true);
}
