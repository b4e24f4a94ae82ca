#pragma once

#include <QString>

// The names of the station's events, as the event stream writes them.
namespace EventNames
{
inline const QString NewOrder = QStringLiteral("new_order");
inline const QString ItemsAdded = QStringLiteral("items_added");
inline const QString CallWaiter = QStringLiteral("call_waiter");
inline const QString ItemUrgent = QStringLiteral("item_urgent");
inline const QString ItemDone = QStringLiteral("item_done");
inline const QString KitchenUpdate = QStringLiteral("kitchen_update");
inline const QString UpdateAvailable = QStringLiteral("update_available");
inline const QString OrderPaid = QStringLiteral("order_paid");
// Tables changed: opened, cleared (a payment freed them), merged, released, switched, locked,
// added, edited or removed; "table_ids" names them. Stations of an earlier version reload
// their table screens on it and know no order_paid.
inline const QString TableUpdate = QStringLiteral("table_update");
} // namespace EventNames
