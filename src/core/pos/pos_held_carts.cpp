#include "core/pos/pos_held_carts.h"

#include <QHash>

namespace
{
// The counter's list sits under a key no table id takes.
constexpr qint64 kCounterKey = -1;

QHash<qint64, QList<PendingOrder>>& store()
{
    static QHash<qint64, QList<PendingOrder>> s;
    return s;
}
} // namespace

double PendingOrder::linesSum() const
{
    double sum = 0;
    for (const OrderItem& line : items)
        if (!line.refunded)
            sum += line.amount();
    return sum;
}

QList<PendingOrder>& PosHeldCarts::of(std::optional<qint64> tableId)
{
    return store()[tableId ? *tableId : kCounterKey];
}

void PosHeldCarts::clearAll()
{
    store().clear();
}
