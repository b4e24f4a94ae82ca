/*
 * Builds a popup sheet, places it along the lower edge of the anchor's window and paints its
 * rounded white background. The constructor lays out a handle, an empty tile row and a hidden
 * hint. addTile() and setHint() fill these and popup() then measures the result, so both belong
 * before it. A tile's click closes the sheet, which also deletes it, and leaves the action to the
 * event loop.
 */
#include "widgets/pos_more_sheet.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

PosMoreSheet::PosMoreSheet(QWidget* anchor) : QFrame(anchor ? anchor->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint), m_anchor(anchor)
{
    setObjectName(QStringLiteral("pos_more_sheet"));
    // Closing deletes the sheet, so it has to be created with new and its pointer must not be used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 12, 24, 24);
    col->setSpacing(12);
    auto* handle = new QFrame(this);
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: #D0D0D0; border-radius: 2px;"));
    col->addWidget(handle, 0, Qt::AlignHCenter);
    m_tiles = new QHBoxLayout;
    m_tiles->setSpacing(12);
    col->addLayout(m_tiles);
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("pos_more_hint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    m_hint->hide();
    col->addWidget(m_hint);
    setStyleSheet(QStringLiteral(
        "QToolButton[sheetTile=\"true\"] { background: #F7F7F7; border: none; border-radius: 12px;"
        " padding: 10px; font-size: 13px; color: #1A1A1A; }"
        "QToolButton[sheetTile=\"true\"]:hover { background: #EFEFEF; }"));
}

void PosMoreSheet::addTile(const QString& objectName, const QString& label, PosIcons::Kind icon, const QColor& color,
                           bool enabled, std::function<void()> action)
{
    auto* tile = new QToolButton(this);
    tile->setObjectName(objectName);
    // The sheet's style rules select on this property; a button without it stays unstyled.
    tile->setProperty("sheetTile", true);
    tile->setText(label);
    tile->setAccessibleName(label);
    tile->setIcon(PosIcons::icon(icon, color, 28));
    tile->setIconSize(QSize(28, 28));
    tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tile->setMinimumSize(84, 76);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tile->setEnabled(enabled);
    if (!enabled) {
        auto* faint = new QGraphicsOpacityEffect(tile);
        faint->setOpacity(0.35);
        tile->setGraphicsEffect(faint);
    }
    connect(tile, &QToolButton::clicked, this, [this, action] {
        // close() only schedules the deletion, so the captures are still readable below. The timer
        // hangs on the anchor because the sheet may be gone when it fires.
        close();
        // Act once the sheet is gone, so a dialog opened by the action is on top.
        if (action)
            QTimer::singleShot(0, m_anchor, action);
    });
    m_tiles->addWidget(tile);
}

void PosMoreSheet::setHint(const QString& hint)
{
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}

void PosMoreSheet::popup()
{
    QWidget* win = m_anchor ? m_anchor->window() : nullptr;
    adjustSize();
    if (win) {
        const QRect area(win->mapToGlobal(QPoint(0, 0)), win->size());
        // At most 640 and never wider than the window: 1280 gives 640, 500 gives 500, 300 gives
        // 300.
        const int w = qMin(area.width(), qMax(420, qMin(640, area.width())));
        const int h = sizeHint().height();
        // QRect::bottom() is the last row inside, hence the + 1: with rows 0 to 799 and a height
        // of 200, the top is 600.
        setGeometry(area.left() + (area.width() - w) / 2, area.bottom() - h + 1, w, h);
    }
    show();
}

void PosMoreSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    const double radius = 16;
    // Starting below the widget's edge keeps the lower corners square; only the upper two are
    // rounded.
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + radius);
    path.lineTo(r.right(), r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, Qt::white);
}
