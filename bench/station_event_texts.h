/*
 * Builds server-sent event texts for the benchmarks and counts the typed events that come out of
 * them. mixedEventText() picks one of seven shapes from the remainder of its number and writes
 * that number into the ids, while onEachMixedEvent() connects one callback to the six
 * StationEvents signals that answer these shapes. Connect before the first text is fed in, or the
 * early events go uncounted.
 */
#pragma once
// The mixed station events that the stream benchmarks send: every kind a busy evening brings,
// numbered so that no two are alike.

#include "core/notify/station_events.h"

#include <QByteArray>
#include <QObject>

inline QByteArray mixedEventText(int i)
{
    const QByteArray n = QByteArray::number(i);
    // For example, 9 % 7 = 2 gives a waiter call for table 9.
    switch (i % 7) {
    case 0:
        return "event: new_order\ndata: {\"type\":\"new_order\",\"data\":{\"order_id\":" + n
            + ",\"table_name\":\"大厅" + n
            + "号桌\",\"total_amount\":128.5,\"items\":[{\"dish_name\":\"宫保鸡丁\","
              "\"quantity\":2},{\"dish_name\":\"米饭\",\"quantity\":3}]},\"time\":\"2026-12-14T18:00:00."
              "000\"}\n\n";
    case 1:
        return "event: items_added\ndata: {\"data\":{\"order_id\":" + n
            + ",\"table_id\":3,\"table_name\":\"大厅" + n
            + "号桌\",\"items\":[{\"dish_name\":\"米饭\",\"quantity\":1,\"remark\":\"\"}]}}\n\n";
    case 2:
        return "event: call_waiter\ndata: {\"data\":{\"table_id\":" + n + ",\"table_name\":\"包间·牡丹" + n
            + "\"}}\n\n";
    case 3:
        return "event: kitchen_update\ndata: {\"data\":{\"order_id\":" + n
            + ",\"kitchen_status\":\"已出餐\"}}\n\n";
    case 4:
        return "event: item_done\ndata: {\"data\":{\"item_id\":" + n + ",\"order_id\":" + n
            + ",\"dish_name\":\"鱼香肉丝\",\"table_name\":\"A" + n + "\"}}\n\n";
    case 5:
        return "event: item_urgent\ndata: {\"data\":{\"item_id\":" + n
            + ",\"table_name\":\"大厅2\",\"dish_name\":\"红烧肉\"}}\n\n";
    // Remainder 6: the leading colon makes the first block a stream comment, which carries no
    // event, so this text still yields one event, a second form of kitchen_update.
    default:
        return ": heartbeat\n\nevent: kitchen_update\ndata: {\"data\":{\"order_id\":" + n
            + ",\"kitchen_status\":\"制作中\"}}\n\n";
    }
}

// Calls `heard` for every typed event of the kinds mixedEventText() sends.
template <typename F> void onEachMixedEvent(QObject* context, F heard)
{
    // Each call adds six more connections, so calling it twice for the same context runs `heard`
    // twice an event; they end with `context`.
    auto& typed = StationEvents::instance();
    QObject::connect(&typed, &StationEvents::orderPlaced, context, heard);
    QObject::connect(&typed, &StationEvents::dishesAdded, context, heard);
    QObject::connect(&typed, &StationEvents::waiterCalled, context, heard);
    QObject::connect(&typed, &StationEvents::kitchenChanged, context, heard);
    QObject::connect(&typed, &StationEvents::itemDone, context, heard);
    QObject::connect(&typed, &StationEvents::itemUrgent, context, heard);
}
