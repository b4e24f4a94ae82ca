#include "app/shell/theme_p.h"

namespace Theme
{

namespace
{
// The order list and an order's detail with its dialogs.
QString ordersSheet()
{
    return QStringLiteral(R"(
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
