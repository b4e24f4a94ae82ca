/*
 * Carries the station's events on two roads that end in the same typed signals. An announcement
 * emits its typed signal with the payload flattened to a map, then announced() with the payload as
 * it was given. An event from the stream goes through emitFromStream, which picks the signal by
 * type name and leaves announced() out, so a received event is not sent on again. Two event types
 * are checked field by field before they are emitted; the others read their ids leniently.
 */
#include "core/notify/station_events.h"

#include "core/notify/event_names.h"
#include "core/utils/json_writer.h"

#include <cmath>
#include <optional>

namespace
{
// An id as the stream carries it: a whole number, else 0 (a takeaway's table, an unknown line).
qint64 idIn(const QVariantMap& data, const QString& key)
{
    const QVariant v = data.value(key);
    bool ok = false;
    // This conversion is lenient: the text "12" reads as 12, and a missing key clears ok and so
    // gives 0. Payloads that must be exact go through wholeNumber instead.
    const qint64 id = v.toLongLong(&ok);
    return ok ? id : 0;
}

// A JSON number with no fraction, as a reader hands it over (integer or whole double).
std::optional<qint64> wholeNumber(const QVariant& v)
{
    // Goes by the stored type and converts nothing, so the text "12" or a boolean is refused here
    // although toLongLong would take it.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        // 12.0 gives 12, while 12.5, NaN and infinity give nothing. The limit lies just under
        // 2^53, up to which a double holds whole numbers exactly, and it keeps the cast within the
        // range of qint64.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15)
            return qint64(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

bool absent(const QVariant& v)
{
    // A missing key comes out of QVariantMap::value as an invalid variant and a JSON null as a
    // null one; the checks below treat both alike.
    return !v.isValid() || v.isNull();
}

bool textOrAbsent(const QVariant& v)
{
    return absent(v) || v.typeId() == QMetaType::QString;
}

bool numberOrAbsent(const QVariant& v)
{
    if (absent(v))
        return true;
    const int type = v.typeId();
    // Unlike wholeNumber this lets fractions through, since quantities and amounts may have them,
    // but a number held as text is refused.
    return (type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong
               || type == QMetaType::ULongLong || type == QMetaType::Double)
        && std::isfinite(v.toDouble());
}

// An items_added payload whose fields have the types the event carries: a whole order_id,
// a whole or null table_id, texts, and items as a list of objects (with whole line ids).
bool itemsAddedValid(const QVariantMap& data)
{
    // The optional is tested, not the number in it: an order_id of 0 passes, while a missing, null
    // or fractional one fails. emitFromStream relies on this when it dereferences the same value.
    if (!wholeNumber(data.value(QStringLiteral("order_id"))))
        return false;
    const QVariant table = data.value(QStringLiteral("table_id"));
    if (!absent(table) && !wholeNumber(table))
        return false;
    if (!textOrAbsent(data.value(QStringLiteral("order_no")))
        || !textOrAbsent(data.value(QStringLiteral("table_name"))))
        return false;
    const QVariant items = data.value(QStringLiteral("items"));
    if (absent(items))
        return true;
    if (items.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant& entry : items.toList()) {
        // One malformed entry refuses the whole event, so listeners get either the full list or
        // nothing.
        if (entry.typeId() != QMetaType::QVariantMap)
            return false;
        const QVariantMap item = entry.toMap();
        const QVariant lineId = item.value(QStringLiteral("id"));
        if (!absent(lineId) && !wholeNumber(lineId))
            return false;
        if (!textOrAbsent(item.value(QStringLiteral("dish_name")))
            || !numberOrAbsent(item.value(QStringLiteral("quantity")))
            || !textOrAbsent(item.value(QStringLiteral("remark"))))
            return false;
    }
    return true;
}

// An order_paid payload whose fields have the types the event carries: a whole order_id, a
// whole or null table_id, texts and a finite amount.
bool orderPaidValid(const QVariantMap& data)
{
    if (!wholeNumber(data.value(QStringLiteral("order_id"))))
        return false;
    const QVariant table = data.value(QStringLiteral("table_id"));
    if (!absent(table) && !wholeNumber(table))
        return false;
    for (const char* key : { "order_no", "table_name", "payment_method" })
        if (!textOrAbsent(data.value(QString::fromLatin1(key))))
            return false;
    return numberOrAbsent(data.value(QStringLiteral("final_amount")));
}

// Works with fields() by mutual recursion: an object is handed to fields(), which calls back here
// for each value, so objects inside lists inside objects are flattened at every depth. Values of
// other types come back unchanged.
QVariant plain(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<JsonObject>())
        return StationEvents::fields(value);
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& v : value.toList())
            out << plain(v);
        return out;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap out = value.toMap();
        for (auto it = out.begin(); it != out.end(); ++it)
            it.value() = plain(it.value());
        return out;
    }
    return value;
}
} // namespace

QVariantMap StationEvents::fields(const QVariant& data)
{
    if (data.metaType() == QMetaType::fromType<JsonObject>()) {
        // A named copy: fields() refers into it, and a temporary would die before the loop.
        const JsonObject object = data.value<JsonObject>();
        // The map sorts its keys, so the object's own order is lost here. That is why the announce
        // methods pass the original payload, not this map, to announced().
        QVariantMap out;
        for (const auto& [key, value] : object.fields())
            out.insert(key, plain(value));
        return out;
    }
    // A payload that is text or a number has no fields and ends as an empty map.
    return plain(data).toMap();
}

StationEvents& StationEvents::instance()
{
    static StationEvents* events = new StationEvents; // lives as long as the process
    return *events;
}

void StationEvents::announceOrderPlaced(qint64 orderId, qint64 tableId, const QVariant& data)
{
    // The order is the same in all announce methods: directly connected slots of the typed signal
    // have run before announced() is emitted.
    emit orderPlaced(orderId, tableId, fields(data));
    emit announced(EventNames::NewOrder, data);
}

void StationEvents::announceDishesAdded(qint64 orderId, qint64 tableId, const QVariant& data)
{
    emit dishesAdded(orderId, tableId, fields(data));
    emit announced(EventNames::ItemsAdded, data);
}

void StationEvents::announceOrderPaid(qint64 orderId, qint64 tableId, const QVariant& data)
{
    emit orderPaid(orderId, tableId, fields(data));
    emit announced(EventNames::OrderPaid, data);
}

void StationEvents::announceTablesChanged(const QVariant& data)
{
    emit tablesChanged(fields(data));
    emit announced(EventNames::TableUpdate, data);
}

void StationEvents::announceWaiterCalled(qint64 tableId, const QVariant& data)
{
    emit waiterCalled(tableId, fields(data));
    emit announced(EventNames::CallWaiter, data);
}

void StationEvents::announceItemUrgent(qint64 itemId, const QVariant& data)
{
    emit itemUrgent(itemId, fields(data));
    emit announced(EventNames::ItemUrgent, data);
}

void StationEvents::announceItemDone(qint64 itemId, qint64 orderId, const QVariant& data)
{
    emit itemDone(itemId, orderId, fields(data));
    emit announced(EventNames::ItemDone, data);
}

void StationEvents::announceKitchenChanged(qint64 orderId, const QVariant& data)
{
    emit kitchenChanged(orderId, fields(data));
    emit announced(EventNames::KitchenUpdate, data);
}

void StationEvents::announceUpdateAvailable(const QVariant& data)
{
    emit updateAvailable(fields(data));
    emit announced(EventNames::UpdateAvailable, data);
}

bool StationEvents::emitFromStream(const QString& type, const QVariantMap& data)
{
    const QString orderKey = QStringLiteral("order_id");
    const QString tableKey = QStringLiteral("table_id");
    const QString itemKey = QStringLiteral("item_id");
    // No check here: a new_order without ids is still emitted, with 0 in their place, and true is
    // returned.
    if (type == EventNames::NewOrder)
        emit orderPlaced(idIn(data, orderKey), idIn(data, tableKey), data);
    else if (type == EventNames::ItemsAdded) {
        if (!itemsAddedValid(data))
            return false;
        // The dereference depends on the check just above. For order_id 12 and a null table_id the
        // signal carries 12 and 0.
        emit dishesAdded(
            *wholeNumber(data.value(orderKey)), wholeNumber(data.value(tableKey)).value_or(0), data);
    } else if (type == EventNames::OrderPaid) {
        if (!orderPaidValid(data))
            return false;
        emit orderPaid(
            *wholeNumber(data.value(orderKey)), wholeNumber(data.value(tableKey)).value_or(0), data);
    } else if (type == EventNames::CallWaiter)
        emit waiterCalled(idIn(data, tableKey), data);
    else if (type == EventNames::ItemUrgent)
        emit itemUrgent(idIn(data, itemKey), data);
    else if (type == EventNames::ItemDone)
        emit itemDone(idIn(data, itemKey), idIn(data, orderKey), data);
    else if (type == EventNames::KitchenUpdate)
        emit kitchenChanged(idIn(data, orderKey), data);
    else if (type == EventNames::UpdateAvailable)
        emit updateAvailable(data);
    else if (type == EventNames::TableUpdate)
        emit tablesChanged(data);
    else
        return false;
    // True means that the type was known and its signal emitted; it does not tell whether a slot
    // was connected.
    return true;
}
