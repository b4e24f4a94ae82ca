#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

// The line icons of the home screen and the help centre, drawn in code so they need no
// icon font or file. Each is drawn on a 24 x 24 grid scaled into the rectangle.
namespace HomeIcons
{
enum class Kind {
    CloudDone,
    CloudOff,
    Storage,
    Bell,
    Pos,
    Payment,
    Table,
    Kitchen,
    Chart,
    Wifi,
    WifiOff,
    WifiLock,
    Member,
    Settings,
    Assistant,
    Apps,
    Money,
    Receipt,
    Dining,
    Chair,
    Menu,
    Inventory,
    CallBell,
    People,
    Help,
    Chevron,
    Download,
    Shield,
    Power,
    QrCode,
    Refresh,
    Backup,
    Print,
    Error,
    Phone,
    Update,
    Search,
    Clear,
    Gavel,
    Support,
    Person,
    Lock,
    LockOpen,
};

void paint(QPainter& p, Kind kind, const QRectF& rect, const QColor& color);
QPixmap pixmap(Kind kind, const QColor& color, int size);
QIcon icon(Kind kind, const QColor& color, int size = 24);
} // namespace HomeIcons
