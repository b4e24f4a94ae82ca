#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

// The small line icons of the ordering screen and of the cards' menus, drawn in code so they
// need no font or file.
namespace PosIcons
{
enum class Kind {
    Cart,
    Minus,
    Plus,
    Bolt,
    Note,
    Cross,
    Pause,
    RemoveFromCart,
    Bell,
    Dots,
    Payment,
    Send,
    Menu,
    Restaurant,
    BrokenImage,
    Tick,
    Discount,
    Rounding,
    Print,
    Edit,
    Delete,
    Lock,
};

// Draws the icon into the rectangle.
void paint(QPainter& p, Kind kind, const QRectF& rect, const QColor& color);
QPixmap pixmap(Kind kind, const QColor& color, int size);
// Normal and disabled (grey) forms.
QIcon icon(Kind kind, const QColor& color, int size = 24);
} // namespace PosIcons
