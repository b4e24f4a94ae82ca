#include "app/shell/theme_p.h"

namespace Theme
{

namespace
{
// The order list and an order's detail with its dialogs.
QString ordersSheet()
{
    return QStringLiteral(R"(
QToolButton[role="statusFilter"] { color: $textMedium; background: $grey120; border: none; border-radius: 14px; padding: 4px 12px; }
QToolButton[role="statusFilter"]:checked { font-weight: bold; color: $warningBright; background: $warningBright/51; }
QToolButton[role="statusFilter"][tone="accent"]:checked { color: $primary; background: $primary/51; }
QToolButton[role="statusFilter"][tone="success"]:checked { color: $success; background: $success/51; }
QToolButton[role="statusFilter"][tone="error"]:checked { color: $error; background: $error/51; }
QToolButton[role="statusFilter"][tone="info"]:checked { color: $info; background: $info/51; }
QWidget#order_date_hint { background: $info/20; }
QLabel#order_date_text { color: $info; background: transparent; }
QPushButton#order_date_clear { color: $primary; border: none; background: transparent; }
QLabel[role="emptyGlyph"] { font-size: 64px; color: $textDisabled; }
QLabel[role="emptyText"] { color: $grey550; font-size: 16px; }
QLabel[role="orderNo"] { color: $grey550; font-size: 13px; }
QLabel[role="orderBadge"] { border-radius: 8px; padding: 2px 8px; font-size: 12px; color: $warningBright; background: $warningBright/25; }
QLabel[role="orderBadge"][tone="success"] { color: $success; background: $success/25; }
QLabel[role="orderBadge"][tone="error"] { color: $error; background: $error/25; }
QLabel[role="orderBadge"][tone="info"] { color: $info; background: $info/25; }
QLabel[role="orderType"] { color: $info; background: $info/26; border-radius: 6px; padding: 1px 6px; font-size: 11px; }
QLabel[role="orderAmount"] { color: $primary; font-weight: bold; font-size: 18pt; }
QLabel[role="orderTime"] { color: $grey550; font-size: 12px; }
QLabel[role="orderPayment"] { color: $textMedium; font-size: 12px; }
QLabel[role="orderPayment"][tone="success"] { color: $success; }
)");
}

// The table board, its sheets and dialogs, and the QR code pages.
QString tablesSheet()
{
    return QStringLiteral(R"(
)");
}

// The kitchen board.
QString kitchenSheet()
{
    return QStringLiteral(R"(
)");
}

// The home screen, its tiles and its sheets.
QString homeSheet()
{
    return QStringLiteral(R"(
)");
}

// The notification centre, the call records and the floating notices.
QString recordsSheet()
{
    return QStringLiteral(R"(
)");
}
} // namespace

QString screensSheet()
{
    return ordersSheet() + tablesSheet() + kitchenSheet() + homeSheet() + recordsSheet();
}

} // namespace Theme
