/*
 * Shows a popup dialog along the bottom edge of its anchor's window, with a dimming layer over
 * that window while it is up. The constructor lays out the handle, the title and an empty body;
 * the caller fills the body and then calls popup(), which works out the height once from what the
 * layout holds. Showing creates the backdrop and hiding disposes of it, while a resize cuts the
 * mask from the same path that painting fills.
 */
#include "app/widgets/bottom_sheet.h"
#include "app/shell/theme.h"
#include "app/widgets/dialog_frame.h"
#include "app/widgets/elided_label.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QVBoxLayout>

namespace
{
// Runs clockwise from the bottom left; a sweep of -90 is clockwise in Qt. Only the top corners are
// arcs, so the sheet meets the window's bottom edge square.
QPainterPath topRounded(const QRectF& r, double radius)
{
    QPainterPath path;
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() + 1 - radius, r.top());
    path.arcTo(QRectF(r.right() + 1 - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    return path;
}
} // namespace

BottomSheet::BottomSheet(QWidget* anchor, const QString& title)
    : QDialog(anchor ? anchor->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint)
    , m_anchor(anchor)
{
    setObjectName(QStringLiteral("bottom_sheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 10, 20, 24);
    col->setSpacing(12);

    auto* handle = new QFrame(this);
    handle->setObjectName(QStringLiteral("sheet_handle"));
    handle->setFixedSize(40, 4);
    Theme::setRole(handle, "grip");
    col->addWidget(handle, 0, Qt::AlignHCenter);

    // A dish name in the title is cut, never widening the sheet past the window.
    auto* heading = new ElidedLabel(title, this);
    heading->setObjectName(QStringLiteral("sheet_title"));
    Theme::setRole(heading, "heading");
    col->addWidget(heading);

    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    col->addLayout(m_body);
}

BottomSheet::~BottomSheet()
{
    // The backdrop is a child of the window, not of the sheet, so it would outlive a sheet
    // destroyed while still shown. The pointer is null if hideEvent's deleteLater has already run.
    delete m_backdrop;
}

void BottomSheet::popup()
{
    QWidget* win = m_anchor ? m_anchor->window() : nullptr;
    if (win) {
        const QRect area(win->mapToGlobal(QPoint(0, 0)), win->size());
        const int w = area.width();
        int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : sizeHint().height();
        h = qMin(qMax(h, sizeHint().height()), area.height());
        // QRect::bottom() is the last row inside the area, hence the + 1: for a window at y 100
        // and 800 high it is 899, and a sheet of 300 starts at 600.
        setGeometry(area.left(), area.bottom() - h + 1, w, h);
    }
    show();
    raise();
    activateWindow();
}

void BottomSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // A mask gives the rounded top without relying on a compositor for translucency.
    setMask(QRegion(topRounded(rect(), kRadius).toFillPolygon().toPolygon()));
}

void BottomSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(topRounded(rect(), kRadius), Qt::white);
}

void BottomSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A popup is not framed by the dialog frame: the sheet dims its window itself.
    if (QWidget* win = m_anchor ? m_anchor->window() : nullptr; win && !m_backdrop)
        m_backdrop = new DialogBackdrop(win);
}

void BottomSheet::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (m_backdrop)
        m_backdrop->deleteLater();
}
