/*
 * Places items in rows by one walk, doLayout(), which serves both to measure and to place:
 * heightForWidth() runs it without moving the items, setGeometry() runs it for real. Since both
 * take the same path, the height answered for a width is the height the rows then use.
 */
#include "app/widgets/flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int gap)
    : FlowLayout(parent, gap, gap)
{
}

FlowLayout::FlowLayout(QWidget* parent, int gapAcross, int gapBetweenRows)
    : QLayout(parent)
    , m_gap(gapAcross)
    , m_rowGap(gapBetweenRows)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, though not the widgets in them; takeAt() answers null once the
    // list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}
int FlowLayout::count() const
{
    return int(m_items.size());
}
QLayoutItem* FlowLayout::itemAt(int index) const
{
    return m_items.value(index);
}
QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One row as the preferred shape; heightForWidth settles the real height.
    int w = 0, h = 0;
    for (const QLayoutItem* item : m_items) {
        w += item->sizeHint().width() + (w > 0 ? m_gap : 0);
        h = qMax(h, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int FlowLayout::doLayout(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), rowHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize hint = item->sizeHint();
        // The first item of a row stays even when it is too wide, or it would leave an empty row
        // above it. With a width of 100, gaps of 16 and items 40 wide, the second ends at 96 and
        // fits; the third would end at 152 and wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + m_rowGap;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        rowHeight = qMax(rowHeight, hint.height());
    }
    const QMargins m = contentsMargins();
    // y already includes the top margin, so only the bottom one is added. Two rows of 30 with a
    // row gap of 16 and no margins give 76.
    return y + rowHeight - rect.y() + m.bottom();
}
