/*
 * Lays a dimming layer over the anchor's window and shows one panel on it; the sheet variant fills
 * that panel with a row of action tiles. A caller constructs the overlay, adds its content and
 * then calls popup(), which measures the panel, so content added later is not fitted until the
 * window next resizes. Esc, a press outside the panel and a click on a tile all end in dismiss().
 * An overlay serves once, since dismiss() also schedules its deletion.
 */
#include "app/pos/pos_more_sheet.h"
#include "app/shell/theme.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// ===== PosOverlay =====

PosOverlay::PosOverlay(QWidget* anchor, Place place, const QString& objectName)
    : QWidget(anchor ? anchor->window() : nullptr)
    , m_place(place)
{
    setObjectName(objectName);
    // This covers close() only; dismiss() merely hides the widget and therefore calls
    // deleteLater() itself.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QFrame(this);
    m_panel->setObjectName(objectName + QStringLiteral("_panel"));
    m_panel->setAttribute(Qt::WA_StyledBackground, true);
    m_panel->setProperty(
        "sheetPanel", place == Place::Bottom ? QStringLiteral("bottom") : QStringLiteral("centre"));
    m_content = new QVBoxLayout(m_panel);
    m_content->setContentsMargins(22, 14, 22, 20);
    m_content->setSpacing(12);
    // No layout manages the overlay, so it watches its window to follow size changes. Without an
    // anchor there is no parent and nothing to watch.
    if (parentWidget())
        parentWidget()->installEventFilter(this);
}

void PosOverlay::popup()
{
    // The overlay takes its size first because placePanel() computes from width() and height().
    // Focus comes last, so that Esc reaches keyPressEvent().
    if (QWidget* win = parentWidget())
        setGeometry(win->rect());
    placePanel();
    show();
    raise();
    setFocus();
}

void PosOverlay::dismiss()
{
    // The flag is set before hiding and emitting, so a slot that calls dismiss() again does
    // nothing and dismissed() goes out once.
    if (m_closing)
        return;
    m_closing = true;
    hide();
    emit dismissed();
    // Deletion is deferred because the call may come from the overlay's own event handler or from
    // a click on one of its tiles.
    deleteLater();
}

void PosOverlay::placePanel()
{
    m_panel->adjustSize();
    const QSize hint = m_panel->sizeHint();
    if (m_place == Place::Bottom) {
        // The full width up to 680: a window of 1024 gives 680, one of 500 gives 500. At 400 the
        // minimum of 420 is cut back to 400.
        const int w = qMin(width(), qMax(420, qMin(680, width())));
        m_panel->setGeometry((width() - w) / 2, height() - hint.height(), w, hint.height());
    } else {
        // At least 340 wide, yet with 20 free on each side: a window of 360 gives 320.
        const int w = qMin(width() - 40, qMax(hint.width(), 340));
        m_panel->setGeometry((width() - w) / 2, (height() - hint.height()) / 2, w, hint.height());
    }
}

bool PosOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placePanel();
    }
    return QWidget::eventFilter(watched, event);
}

void PosOverlay::mousePressEvent(QMouseEvent* event)
{
    // The base class is not called, so a press inside the panel that no child took stops here and
    // does not reach the screen behind.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
}

void PosOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PosOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::tint(Theme::kBlack, 90));
}

// ===== PosMoreSheet =====

PosMoreSheet::PosMoreSheet(QWidget* anchor)
    : PosOverlay(anchor, Place::Bottom, QStringLiteral("pos_more_sheet"))
    , m_anchor(anchor)
{
    auto* handle = new QFrame(panel());
    handle->setFixedSize(40, 4);
    Theme::setRole(handle, "grip");
    content()->addWidget(handle, 0, Qt::AlignHCenter);
    m_tiles = new QHBoxLayout;
    m_tiles->setSpacing(12);
    content()->addLayout(m_tiles);
    // Hidden until setHint() gets a text, so an unused hint takes no space.
    m_hint = new QLabel(panel());
    m_hint->setObjectName(QStringLiteral("pos_more_hint"));
    m_hint->setAlignment(Qt::AlignCenter);
    Theme::setRole(m_hint, "hint");
    m_hint->hide();
    content()->addWidget(m_hint);
}

void PosMoreSheet::addTile(const QString& objectName, const QString& label, PosIcons::Kind icon,
    const QColor& color, bool enabled, std::function<void()> action)
{
    auto* tile = new QToolButton(panel());
    tile->setObjectName(objectName);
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
        // The tile takes ownership of the effect, which fades icon and label together.
        auto* faint = new QGraphicsOpacityEffect(tile);
        faint->setOpacity(0.35);
        tile->setGraphicsEffect(faint);
    }
    // The anchor may die while the sheet is open. The QPointer is checked on the click, and as the
    // timer's context the anchor also cancels the action if it dies before the timer fires.
    QPointer<QWidget> anchor = m_anchor;
    connect(tile, &QToolButton::clicked, this, [this, anchor, action] {
        dismiss();
        // Act once the sheet is gone, so a dialog opened by the action is on top.
        if (action && anchor)
            QTimer::singleShot(0, anchor, action);
    });
    m_tiles->addWidget(tile);
}

void PosMoreSheet::setHint(const QString& hint)
{
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}
