/*
 * Shows the dishes as one painted card per row and reports presses on a card by dish id. Painting
 * a row asks the model for its thumbnail; a picture not yet decoded is queued and a blank tile
 * drawn, then one zero-delay timer at a time decodes the queue and emits dataChanged, so the
 * repaint finds the picture in the cache. Decoded and failed pictures are kept for the whole
 * process, while the queue and the resolved paths belong to one load of one model. Drawing, hit
 * testing and tooltips all take their geometry from partRect(), so a part moved there moves for
 * all three.
 */
#include "app/menu/dish_list_view.h"
#include "app/shell/theme.h"

#include "app/menu/dish_image_picker.h"
#include "core/menu/dish_images.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <cmath>

namespace
{

const QSize kThumbSize(DishListModel::kThumb, DishListModel::kThumb);

// The fallback replaces only a missing or null value; text that is present but empty stays empty.
QString textOf(const Record& r, const QString& key, const QString& fallback = {})
{
    const QVariant v = r.value(key);
    return v.isNull() ? fallback : v.toString();
}

// Two decimals whatever comes in: 12.5 gives "12.50", and text that is no number, NaN or infinity
// gives "0.00".
QString money(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    return QString::number(ok && std::isfinite(d) ? d : 0.0, 'f', 2);
}

// Set only when the value reads as the integer 1; a missing or unreadable value counts as not set.
bool flagOf(const Record& dish, const QString& key)
{
    return integerValue(dish.value(key)).value_or(0) == 1;
}

// Decoded thumbnails, once per file version, shared by every list.
QHash<QString, QPixmap>& pictureCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

// Uses the same keys as pictureCache(). Without it a file that cannot be decoded would be queued
// again on every repaint; as the key holds the file time, a replaced file gets a new try.
QSet<QString>& failedPictures()
{
    static QSet<QString> failed;
    return failed;
}

// Gives a 56 x 56 pixmap whose corners are transparent, so the card shows through them. A null
// image gives the drawn icon instead.
QPixmap roundedThumb(const QImage& image)
{
    QPixmap out(kThumbSize);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kThumbSize.width(), kThumbSize.height()), 8, 8);
    p.setClipPath(clip);
    p.fillRect(out.rect(), Theme::kBackground);
    if (!image.isNull()) {
        // The picture covers the square and the excess is cut evenly: 112 x 56 keeps its size, is
        // drawn at x = (56 - 112) / 2 = -28 and loses 28 pixels on each side.
        const QImage cover
            = image.scaled(kThumbSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage(
            (kThumbSize.width() - cover.width()) / 2, (kThumbSize.height() - cover.height()) / 2, cover);
    } else {
        // The icon placeholder: a plate with fork and knife, faint grey.
        p.setOpacity(0.4);
        p.setPen(QPen(Theme::kTextMedium, 2));
        p.drawEllipse(QPointF(28, 28), 10, 10);
        p.drawLine(QPointF(12, 16), QPointF(12, 40));
        p.drawLine(QPointF(44, 16), QPointF(44, 40));
    }
    return out;
}

// Built on first use, as a QPixmap needs the running QGuiApplication and so cannot be a plain
// global.
const QPixmap& iconThumb()
{
    static const QPixmap icon = roundedThumb({});
    return icon;
}

// The category placeholders, rounded once.
const QPixmap& placeholderThumb(const QString& category, bool* isPicture)
{
    // Both tables are keyed by file, not category, so categories that share a file share one
    // entry. A file that fails to load is stored as the icon and not tried again.
    static QHash<QString, QPixmap> cache;
    static QHash<QString, bool> pictures;
    const QString file = dishPlaceholderFor(category);
    auto it = cache.find(file);
    if (it == cache.end()) {
        const QImage image(file);
        pictures.insert(file, !image.isNull());
        it = cache.insert(file, image.isNull() ? iconThumb() : roundedThumb(image));
    }
    *isPicture = pictures.value(file);
    // This refers into the hash, and a later insert may move the entry, so callers copy the pixmap
    // and do not keep the reference.
    return *it;
}

} // namespace

// A category outside the list, the empty one included, gets the 热菜 picture, so the answer is
// always one of six paths.
QString dishPlaceholderFor(const QString& category)
{
    static const QStringList withPicture { QStringLiteral("热菜"), QStringLiteral("凉菜"),
        QStringLiteral("汤类"), QStringLiteral("主食"), QStringLiteral("饮品"), QStringLiteral("小吃") };
    const QString c = withPicture.contains(category) ? category : QStringLiteral("热菜");
    return QStringLiteral(":/assets/dish_images/placeholder_") + c + QStringLiteral(".png");
}

// ===== Model =====

DishListModel::DishListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// A flat list: a valid parent is a dish, and a dish has no children.
int DishListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_dishes.size());
}

QVariant DishListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_dishes.size())
        return {};
    const Record& dish = m_dishes.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: // the card cuts a long name; hovering shows it whole
        return textOf(dish, QStringLiteral("name"));
    case RecordRole:
        return dish;
    case IdRole:
        // A dish without a readable id answers 0, here as in rowOf() and ids().
        return integerValue(dish.value(QStringLiteral("id"))).value_or(0);
    case ThumbStateRole:
        return thumbState(index.row());
    case BusyRole:
        return isBusy(integerValue(dish.value(QStringLiteral("id"))).value_or(0));
    default:
        return {};
    }
}

// Replaces the whole list inside a model reset, so views drop their old indexes. m_busy is left
// alone: a write still running keeps its dish greyed after a reload. A timer already set may fire
// later; decodeNext() copes with an empty queue.
void DishListModel::setDishes(RecordList dishes)
{
    beginResetModel();
    m_dishes = std::move(dishes);
    // One entry per dish, in the same order; pathOf() indexes it without a bounds check, so both
    // must change together.
    m_thumbs.assign(m_dishes.size(), Thumb());
    m_keys.clear(); // a picture replaced under the same name is read again
    m_queue.clear();
    m_queued.clear();
    endResetModel();
}

// A linear search that gives the first match, or -1 when the dish is not in the current list.
int DishListModel::rowOf(qint64 id) const
{
    for (int i = 0; i < m_dishes.size(); ++i)
        if (integerValue(m_dishes[i].value(QStringLiteral("id"))).value_or(0) == id)
            return i;
    return -1;
}

QList<qint64> DishListModel::ids() const
{
    QList<qint64> out;
    out.reserve(m_dishes.size());
    for (const Record& d : m_dishes)
        out << integerValue(d.value(QStringLiteral("id"))).value_or(0);
    return out;
}

// Busy is a set and not a count: one call with false clears the mark however often it was set. The
// mark is stored even when the dish has no row, and then nothing is repainted.
void DishListModel::setBusy(qint64 id, bool busy)
{
    if (busy)
        m_busy.insert(id);
    else
        m_busy.remove(id);
    const int row = rowOf(id);
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

// Resolves the path when a row is first asked for, so rows never shown cost no lookup. The row
// must be in range, and the reference holds only until setDishes() refills m_thumbs.
const QString& DishListModel::pathOf(int row) const
{
    Thumb& t = m_thumbs[row];
    if (!t.resolved) {
        t.path = DishImages::resolveForThumbnail(textOf(m_dishes[row], QStringLiteral("image_path")));
        t.resolved = true;
    }
    return t.path;
}

// A file changed at time 1500 gives "path|1500", a missing one "path|-1". Keeping the answer in
// m_keys spares a file lookup per repaint, at the price that a changed file is noticed only after
// the next setDishes().
QString DishListModel::cacheKey(const QString& path) const
{
    auto it = m_keys.find(path);
    if (it == m_keys.end()) {
        const QFileInfo info(path);
        const qint64 stamp = info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
        it = m_keys.insert(path, path + QLatin1Char('|') + QString::number(stamp));
    }
    return *it;
}

// Follows the same order of cases as thumbnail() but queues nothing, so reading the role starts no
// decoding.
QString DishListModel::thumbState(int row) const
{
    const QString& path = pathOf(row);
    if (path.isEmpty()) {
        bool picture = false;
        placeholderThumb(textOf(m_dishes[row], QStringLiteral("category")), &picture);
        return picture ? QStringLiteral("placeholder") : QStringLiteral("icon");
    }
    const QString key = cacheKey(path);
    if (pictureCache().contains(key))
        return QStringLiteral("picture");
    if (failedPictures().contains(key))
        return QStringLiteral("icon");
    // Also the answer for a row that has not been painted yet and is therefore not in the queue.
    return QStringLiteral("pending");
}

// Called from paint(), so it must return at once: it hands out what is ready and leaves decoding
// to the timer.
QPixmap DishListModel::thumbnail(int row) const
{
    const QString& path = pathOf(row);
    if (path.isEmpty()) {
        bool picture = false;
        return placeholderThumb(textOf(m_dishes[row], QStringLiteral("category")), &picture);
    }
    const QString key = cacheKey(path);
    if (const auto it = pictureCache().constFind(key); it != pictureCache().constEnd())
        return *it;
    if (failedPictures().contains(key))
        return iconThumb();
    // The queue works as a stack: with C, B, A waiting, asking for A again gives A, C, B. m_queued
    // holds the same paths as m_queue, which makes the duplicate test cheap and means first() is
    // reached only when the queue has an entry.
    if (!m_queued.contains(path)) {
        m_queued.insert(path);
        m_queue.prepend(path);
    } else if (m_queue.first() != path) {
        m_queue.removeOne(path);
        m_queue.prepend(path);
    }
    schedule();
    // The null pixmap tells paint() to draw the blank tile.
    return {};
}

// m_scheduled keeps a single timer under way however many rows ask during one paint. The timer
// fires from the event loop, after painting has returned, and is dropped if the model is destroyed
// first.
void DishListModel::schedule() const
{
    if (m_scheduled || m_queue.isEmpty())
        return;
    m_scheduled = true;
    QTimer::singleShot(0, const_cast<DishListModel*>(this), &DishListModel::decodeNext);
}

// One picture per turn of the event loop, so scrolling never waits for a whole screenful.
void DishListModel::decodeNext()
{
    // Cleared first, or the schedule() at the end would see a timer under way and the queue would
    // stop after one picture.
    m_scheduled = false;
    if (m_queue.isEmpty())
        return;
    const QString path = m_queue.takeFirst();
    m_queued.remove(path);
    const QString key = cacheKey(path);
    // The caches are shared, so another list may have settled this picture while the path was
    // waiting here.
    if (!pictureCache().contains(key) && !failedPictures().contains(key)) {
        const QImage image = QFileInfo::exists(path) ? decodeScaled(path, kThumbSize) : QImage();
        if (image.isNull())
            failedPictures().insert(key);
        else
            pictureCache().insert(key, roundedThumb(image));
    }
    // Several dishes may use the same file, so every resolved row with this path is repainted.
    // Rows not yet resolved will find the result when they are first painted.
    for (int row = 0; row < int(m_thumbs.size()); ++row)
        if (m_thumbs[row].resolved && m_thumbs[row].path == path)
            emit dataChanged(index(row), index(row), { ThumbStateRole });
    // Sets the timer for the next picture; the chain ends when the queue is empty.
    schedule();
}

// ===== Delegate =====

DishCardDelegate::Look DishCardDelegate::look(const Record& dish)
{
    Look l;
    // Unlike the other flags, a missing or unreadable value means available; only an integer other
    // than 1 switches the dish off.
    l.available = !integerValue(dish.value(QStringLiteral("is_available")))
        || *integerValue(dish.value(QStringLiteral("is_available"))) == 1;
    l.soldOut = flagOf(dish, QStringLiteral("is_sold_out"));
    l.name = textOf(dish, QStringLiteral("name"));
    l.meta = textOf(dish, QStringLiteral("category")) + QStringLiteral(" | ")
        + textOf(dish, QStringLiteral("kitchen_station"), QStringLiteral("热菜间"));
    // A price of 12.5 without a unit reads "¥12.50 / 份".
    l.price = QStringLiteral("¥") + money(dish.value(QStringLiteral("price"))) + QStringLiteral(" / ")
        + textOf(dish, QStringLiteral("unit"), QStringLiteral("份"));
    if (flagOf(dish, QStringLiteral("is_must_order")))
        l.badges << QStringLiteral("必点");
    if (l.soldOut)
        l.badges << QStringLiteral("沽清");
    // Names what a press would do, not the present state. paint() uses it as the caption and
    // helpEvent() as the tip.
    l.soldOutTip = l.soldOut ? QStringLiteral("取消沽清") : QStringLiteral("标记沽清");
    l.nameColor = l.available ? Theme::kText : Theme::kTextMedium;
    return l;
}

QColor DishCardDelegate::badgeColor(const QString& badge)
{
    // 必点 is orange, 沽清 red: the deep shades, as the text lies on a tint of its own colour.
    return badge == QStringLiteral("必点") ? Theme::kWarningDeep : Theme::kErrorDeep;
}

QFont DishCardDelegate::nameFont(const QFont& base, bool soldOut)
{
    QFont f = base;
    f.setBold(true);
    f.setPixelSize(15);
    f.setStrikeOut(soldOut);
    return f;
}

// QRect::right() and bottom() are the last pixel inside, hence the + 1 terms. For a row of 400 x
// 92 at 0,0 the card spans x 8 to 391 and y 4 to 87, so right is 381: Delete covers x 342 to 381,
// Edit 298 to 337 and SoldOut 254 to 293, each 40 wide with gaps of 4.
QRect DishCardDelegate::partRect(const QRect& row, Part part)
{
    const QRect card = row.adjusted(8, 4, -8, -4);
    const int right = card.right() - 10;
    switch (part) {
    case Available:
        return QRect(right - 40 + 1, card.top() + 10, 40, 22);
    // Each action: its glyph over its name.
    case Delete:
        return QRect(right - 40 + 1, card.bottom() - 4 - 40 + 1, 40, 40);
    case Edit:
        return QRect(right - 84 + 1, card.bottom() - 4 - 40 + 1, 40, 40);
    case SoldOut:
        return QRect(right - 128 + 1, card.bottom() - 4 - 40 + 1, 40, 40);
    case Card:
        break;
    }
    return card;
}

// Card is the answer for all that lies in no other part, even the margin outside the card;
// editorEvent() therefore tests the card itself first.
DishCardDelegate::Part DishCardDelegate::partAt(const QRect& row, const QPoint& pos)
{
    for (Part p : { Available, SoldOut, Edit, Delete })
        if (partRect(row, p).contains(pos))
            return p;
    return Card;
}

DishCardDelegate::DishCardDelegate(DishListModel* model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

// The height is fixed; the width follows the view but never drops below 360, which keeps room for
// text beside the thumbnail and the actions.
QSize DishCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(qMax(option.rect.width(), 360), kHeight);
}

void DishCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const Record& dish = m_model->record(row);
    const Look l = look(dish);
    const bool busy = m_model->isBusy(index.data(DishListModel::IdRole).toLongLong());
    const QRect card = partRect(option.rect, Card);

    // The view paints its rows with one painter, so pen, brush, font and hints are put back by
    // restore() at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Theme::kDivider);
    p->setBrush(Qt::white);
    // The half-pixel inset puts the one-pixel border on pixel centres, so antialiasing does not
    // smear it over two pixels.
    p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    // Thumbnail.
    const QRect thumb(card.left() + 12, card.top() + (card.height() - kThumbSize.height()) / 2,
        kThumbSize.width(), kThumbSize.height());
    const QPixmap pix = m_model->thumbnail(row);
    if (pix.isNull()) {
        p->setPen(Qt::NoPen);
        p->setBrush(Theme::kBackground);
        p->drawRoundedRect(thumb, 8, 8);
    } else {
        p->drawPixmap(thumb.topLeft(), pix);
    }

    // Texts: outside text is drawn as it is, never read as markup.
    const int textLeft = thumb.right() + 13;
    const int textRight = partRect(option.rect, SoldOut).left() - 8;
    const QFont nf = nameFont(option.font, l.soldOut);
    QFontMetrics nfm(nf);
    QFont badgeFont = option.font;
    badgeFont.setPixelSize(11);
    QFontMetrics bfm(badgeFont);
    // The badges are measured before the name, so a long name is cut to leave them room. A badge
    // with 22 pixels of text reserves 22 + 8 for padding + 4 for the gap = 34.
    int badgeWidth = 0;
    for (const QString& b : l.badges)
        badgeWidth += bfm.horizontalAdvance(b) + 8 + 4;
    const int nameMax = qMax(20, textRight - textLeft - badgeWidth);
    const QString name = nfm.elidedText(l.name, Qt::ElideRight, nameMax);
    p->setFont(nf);
    p->setPen(l.nameColor);
    const int nameBase = card.top() + 14 + nfm.ascent();
    p->drawText(QPoint(textLeft, nameBase), name);
    if (l.soldOut) {
        // Drawn by hand: fallback fonts for Chinese may leave out the font's strike-out.
        const int y = nameBase - nfm.ascent() / 3;
        p->drawLine(textLeft, y, textLeft + nfm.horizontalAdvance(name), y);
    }
    int x = textLeft + nfm.horizontalAdvance(name) + 6;
    p->setFont(badgeFont);
    for (const QString& b : l.badges) {
        const QColor c = badgeColor(b);
        const QRect r(x, nameBase - nfm.ascent() + 1, bfm.horizontalAdvance(b) + 8, bfm.height() + 2);
        QColor bg = c;
        bg.setAlphaF(0.2);
        p->setPen(Qt::NoPen);
        p->setBrush(bg);
        p->drawRoundedRect(r, 4, 4);
        p->setPen(c);
        p->drawText(r, Qt::AlignCenter, b);
        x = r.right() + 5;
    }
    QFont small = option.font;
    small.setPixelSize(12);
    p->setFont(small);
    p->setPen(Theme::kTextMedium);
    QFontMetrics sfm(small);
    p->drawText(QPoint(textLeft, nameBase + 8 + sfm.ascent()),
        sfm.elidedText(l.meta, Qt::ElideRight, textRight - textLeft));
    QFont priceFont = option.font;
    priceFont.setPixelSize(14);
    p->setFont(priceFont);
    p->setPen(Theme::kPrimary);
    p->drawText(QPoint(textLeft, card.bottom() - 12),
        QFontMetrics(priceFont).elidedText(l.price, Qt::ElideRight, textRight - textLeft));

    // The availability switch.
    const QRect sw = partRect(option.rect, Available);
    p->setPen(Qt::NoPen);
    // Busy hides the state in the track's colour, but the knob still shows it by its side.
    p->setBrush(busy ? Theme::kBorder : l.available ? Theme::kSuccess : Theme::kTextDisabled);
    p->drawRoundedRect(sw, sw.height() / 2.0, sw.height() / 2.0);
    p->setBrush(Qt::white);
    const int knob = sw.height() - 4;
    // For a switch from x 342 to 381 the knob is 22 - 4 = 18 wide: off it covers 344 to 361, on
    // 362 to 379, two pixels from the edge either way.
    p->drawEllipse(QRect(l.available ? sw.right() - knob - 1 : sw.left() + 2, sw.top() + 2, knob, knob));

    // The three actions.
    QFont iconFont = option.font;
    iconFont.setPixelSize(17);
    p->setFont(iconFont);
    QFont captionFont = option.font;
    captionFont.setPixelSize(11);
    // Within the 40 pixels the glyph is centred in the upper 26 and the caption sits at the
    // bottom. The caption may run 4 pixels over each side, as four characters of 11 pixels need
    // 44.
    auto icon = [&](Part part, const QString& glyph, const QString& caption, QColor color) {
        const QRect r = partRect(option.rect, part);
        p->setPen(busy ? Theme::kTextDisabled : color);
        p->setFont(iconFont);
        p->drawText(r.adjusted(0, 0, 0, -14), Qt::AlignCenter, glyph);
        p->setFont(captionFont);
        p->drawText(r.adjusted(-4, r.height() - 16, 4, 0), Qt::AlignHCenter | Qt::AlignBottom, caption);
    };
    icon(SoldOut, l.soldOut ? QStringLiteral("✔") : QStringLiteral("⊘"), l.soldOutTip,
        l.soldOut ? Theme::kSuccess : Theme::kWarningDeep);
    icon(Edit, QStringLiteral("✎"), QStringLiteral("编辑"), Theme::kTextStrong);
    icon(Delete, QStringLiteral("🗑"), QStringLiteral("删除"), Theme::kError);
    p->restore();
}

// Acts on the release of the left button; returning false leaves other events and the margin
// between cards to the view. The signal carries the dish id and not the row, so it stays right if
// the list is reloaded meanwhile.
bool DishCardDelegate::editorEvent(
    QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton)
        return false;
    const QPoint pos = me->position().toPoint();
    if (!partRect(option.rect, Card).contains(pos))
        return false;
    emit pressed(index.data(DishListModel::IdRole).toLongLong(), partAt(option.rect, pos));
    return true;
}

bool DishCardDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip;
    switch (partAt(option.rect, event->pos())) {
    case SoldOut:
        // Worked out from the record at this moment, so the tip matches the current state and not
        // the one last painted.
        tip = look(m_model->record(index.row())).soldOutTip;
        break;
    case Edit:
        tip = QStringLiteral("编辑");
        break;
    case Delete:
        tip = QStringLiteral("删除");
        break;
    default:
        // The card: its name, whole, however the card cut it.
        tip = index.data(Qt::ToolTipRole).toString();
        break;
    }
    // Without a text to show, a tip left from another part or card is taken away.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}
