#pragma once

#include <QString>

// The kitchen's words for an order (orders.kitchen_status) and a line (order_items.status).
namespace KitchenStatus
{
inline const QString ToCook = QStringLiteral("待制作");
inline const QString Cooking = QStringLiteral("制作中");
inline const QString Done = QStringLiteral("已出餐");
inline const QString Served = QStringLiteral("已上菜");
inline const QString Refunded = QStringLiteral("已退菜");
} // namespace KitchenStatus
