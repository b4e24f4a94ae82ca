#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The station's business events as typed signals. Services announce an operation once its
// writes are committed; the event stream writes what was announced here for other stations;
// the push client of a client station emits the same signals from what the main station
// sends. Screens connect to the typed signals, whichever road the event came by.
//
// Every signal carries the ids of what changed and `data`, the event's payload as the event
// stream carries it, read as a map. An announcement takes the payload as a QVariant: a
// JsonObject keeps the key order the stream writes, a QVariantMap writes its keys sorted.
// One per process; GUI thread only.
class StationEvents : public QObject
{
    Q_OBJECT
public:
    static StationEvents& instance();

    // ===== Announcing (services, after their commit) =====
    // Each emits its typed signal and then announced(), which the event stream writes out.
    void announceOrderPlaced(qint64 orderId, qint64 tableId, const QVariant& data);
    void announceDishesAdded(qint64 orderId, qint64 tableId, const QVariant& data);
    void announceOrderPaid(qint64 orderId, qint64 tableId, const QVariant& data);
    void announceTablesChanged(const QVariant& data);
    void announceWaiterCalled(qint64 tableId, const QVariant& data);
    void announceItemUrgent(qint64 itemId, const QVariant& data);
    void announceItemDone(qint64 itemId, qint64 orderId, const QVariant& data);
    void announceKitchenChanged(qint64 orderId, const QVariant& data);
    void announceUpdateAvailable(const QVariant& data);

    // A payload as a map: a JsonObject's fields (nested ones too) become map entries.
    static QVariantMap fields(const QVariant& data);

    // ===== Receiving (push client) =====
    // Emits the typed signal of a stream event; false (and nothing emitted) for a type it does
    // not know or a payload without the ids it needs ("items_added" and "order_paid": a whole
    // order_id, and table_id, texts, amounts and items of the types the event carries). Never
    // emits announced().
    bool emitFromStream(const QString& type, const QVariantMap& data);

signals:
    void orderPlaced(qint64 orderId, qint64 tableId, const QVariantMap& data); // new_order
    void dishesAdded(qint64 orderId, qint64 tableId, const QVariantMap& data); // items_added
    void orderPaid(qint64 orderId, qint64 tableId, const QVariantMap& data); // order_paid
    void waiterCalled(qint64 tableId, const QVariantMap& data); // call_waiter
    void itemUrgent(qint64 itemId, const QVariantMap& data); // item_urgent
    void itemDone(qint64 itemId, qint64 orderId, const QVariantMap& data); // item_done
    void kitchenChanged(qint64 orderId, const QVariantMap& data); // kitchen_update
    void updateAvailable(const QVariantMap& data); // update_available
    void tablesChanged(const QVariantMap& data); // table_update

    // An event this station announced that other stations hear of: its stream name and
    // payload (empty name: an event that stays on this station).
    void announced(const QString& type, const QVariant& data);

private:
    StationEvents() = default;
};
