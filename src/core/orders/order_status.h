#pragma once

#include <QString>

// The words an order and its lines are stored with.
namespace OrderStatus
{
// orders.order_status
inline const QString InProgress = QStringLiteral("进行中");
inline const QString Completed = QStringLiteral("已完成");
inline const QString Cancelled = QStringLiteral("已取消");
// orders.payment_status
inline const QString Unpaid = QStringLiteral("未支付");
inline const QString Paid = QStringLiteral("已支付");
// orders.order_type
inline const QString DineIn = QStringLiteral("堂食");
inline const QString Counter = QStringLiteral("POS");
inline const QString Takeaway = QStringLiteral("外卖");
} // namespace OrderStatus
