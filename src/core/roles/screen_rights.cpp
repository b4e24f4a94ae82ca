/*
 * Looks up which permission key a screen needs in a static map from class name to key. The answer
 * has three forms: a listed key, an empty text for a screen open to everyone, and `settings` for a
 * class that is not in the map.
 */
#include "core/roles/screen_rights.h"

#include <QHash>

namespace ScreenRights
{

// Callers have to test for the empty text before asking RoleHelper::hasPermissionForRole(), which
// answers false for a key outside its table, the empty one included.
QString rightFor(const QString& screenClass)
{
    // The station-configuration screens need `system_config`, whose holders all hold
    // `settings` as well.
    static const QHash<QString, QString> rights = {
        { QStringLiteral("PosPage"), QStringLiteral("pos") },
        { QStringLiteral("CheckoutPage"), QStringLiteral("order_pay") },
        { QStringLiteral("KitchenPage"), QStringLiteral("kitchen") },
        { QStringLiteral("MenuPage"), QStringLiteral("dish_manage") },
        { QStringLiteral("TablePage"), QStringLiteral("table_view") },
        { QStringLiteral("MemberPage"), QStringLiteral("member") },
        { QStringLiteral("InventoryPage"), QStringLiteral("inventory") },
        { QStringLiteral("ReportPage"), QStringLiteral("report") },
        { QStringLiteral("OrderPage"), QStringLiteral("order_create") },
        { QStringLiteral("EmployeePage"), QStringLiteral("employee_manage") },
        { QStringLiteral("CallRecordPage"), QStringLiteral("table_call_waiter") },
        { QStringLiteral("SettingsPage"), QStringLiteral("settings") },
        { QStringLiteral("HardwareDevicesPage"), QStringLiteral("system_config") },
        { QStringLiteral("DataManagePage"), QStringLiteral("system_config") },
        { QStringLiteral("PaymentConfigPage"), QStringLiteral("system_config") },
        { QStringLiteral("PaymentQrcodePage"), QStringLiteral("system_config") },
        { QStringLiteral("NetworkConfigPage"), QStringLiteral("system_config") },
        { QStringLiteral("HelpCenterPage"), QString() },
        { QStringLiteral("QrcodePage"), QString() },
        { QStringLiteral("NotificationPage"), QString() },
    };
    const auto it = rights.constFind(screenClass);
    // The iterator keeps a listed empty right apart from a missing entry: "HelpCenterPage" gives
    // "", an unlisted class gives "settings". A plain value() would give "" for both and open
    // unlisted screens to everyone.
    return it == rights.constEnd() ? QStringLiteral("settings") : *it;
}

} // namespace ScreenRights
