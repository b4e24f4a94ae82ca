#pragma once

#include "core/pos/checkout_service.h"
#include "core/pos/pos_cart.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// A cart held aside on the ordering screen.
struct PendingOrder {
    QList<OrderItem> items;
    double discountAmount = 0;
    QString discountLabel;
    double roundingAmount = 0;
    QDateTime createdAt;
    // The stored orders the held lines came from: a stored line taken back must still be
    // settled as part of its order, never sold a second time as a new one.
    QList<qint64> loadedOrderIds;
    QHash<qint64, ShownBill> shownBills;

    // Price × quantity of the lines that are charged, without discount or rounding.
    double linesSum() const;
};

// Held carts for the life of the process, so that a cart held on leaving the screen is there
// when the screen opens again. One list per table; every counter screen shares one list.
// Memory only: nothing is written to storage.
class PosHeldCarts
{
public:
    static QList<PendingOrder>& of(std::optional<qint64> tableId);
    // Test seam: forget every held cart.
    static void clearAll();
};
