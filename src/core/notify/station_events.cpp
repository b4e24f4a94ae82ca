#include "core/notify/station_events.h"

#include "core/notify/event_names.h"

namespace
{
// An id as the stream carries it: a whole number, else 0 (a takeaway's table, an unknown line).
qint64 idIn(const QVariantMap& data, const QString& key)
{
    const QVariant v = data.value(key);
    bool ok = false;
    const qint64 id = v.toLongLong(&ok);
    return ok ? id : 0;
}
} // namespace

StationEvents& StationEvents::instance()
{
    static StationEvents* events = new StationEvents; // lives as long as the process
    return *events;
}

void StationEvents::announceOrderPlaced(qint64 orderId, qint64 tableId, const QVariantMap& data)
{
    emit orderPlaced(orderId, tableId, data);
    emit announced(EventNames::NewOrder, data);
}

void StationEvents::announceDishesAdded(qint64 orderId, qint64 tableId, const QVariantMap& data)
{
    emit dishesAdded(orderId, tableId, data);
}

void StationEvents::announceOrderPaid(qint64 orderId, qint64 tableId, const QVariantMap& data)
{
    emit orderPaid(orderId, tableId, data);
}

void StationEvents::announceWaiterCalled(qint64 tableId, const QVariantMap& data)
{
    emit waiterCalled(tableId, data);
    emit announced(EventNames::CallWaiter, data);
}

void StationEvents::announceItemUrgent(qint64 itemId, const QVariantMap& data)
{
    emit itemUrgent(itemId, data);
    emit announced(EventNames::ItemUrgent, data);
}

void StationEvents::announceItemDone(qint64 itemId, qint64 orderId, const QVariantMap& data)
{
    emit itemDone(itemId, orderId, data);
    emit announced(EventNames::ItemDone, data);
}

void StationEvents::announceKitchenChanged(qint64 orderId, const QVariantMap& data)
{
    emit kitchenChanged(orderId, data);
    emit announced(EventNames::KitchenUpdate, data);
}

void StationEvents::announceUpdateAvailable(const QVariantMap& data)
{
    emit updateAvailable(data);
    emit announced(EventNames::UpdateAvailable, data);
}

bool StationEvents::emitFromStream(const QString& type, const QVariantMap& data)
{
    const QString orderKey = QStringLiteral("order_id");
    const QString tableKey = QStringLiteral("table_id");
    const QString itemKey = QStringLiteral("item_id");
    if (type == EventNames::NewOrder)
        emit orderPlaced(idIn(data, orderKey), idIn(data, tableKey), data);
    else if (type == EventNames::CallWaiter)
        emit waiterCalled(idIn(data, tableKey), data);
    else if (type == EventNames::ItemUrgent)
        emit itemUrgent(idIn(data, itemKey), data);
    else if (type == EventNames::ItemDone)
        emit itemDone(idIn(data, itemKey), idIn(data, orderKey), data);
    else if (type == EventNames::KitchenUpdate)
        emit kitchenChanged(idIn(data, orderKey), data);
    else if (type == EventNames::UpdateAvailable)
        emit updateAvailable(data);
    else
        return false;
    return true;
}
