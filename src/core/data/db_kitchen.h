#pragma once

#include "core/data/db_rows.h"
#include "core/utils/record.h"

#include <QString>

#include <functional>
#include <optional>

// The dishes just done, for the kitchen queue's answer. Kept beside DBHelper's kitchen
// operations, whose markItemDone feeds it.
namespace KitchenRecent
{
// Lines marked done by DBHelper::markItemDone within the last `seconds`, newest first, at most
// `limit`: {item_id, order_id, dish_name, table_name, order_no, updated_at}. Throws.
RecordList recentlyDone(int seconds, int limit);
} // namespace KitchenRecent

// The queue DBHelper::getKitchenOrders answers, read row by row with no record made of each
// order or line. `order` gets the orders newest first, columns id, order_no, table_name,
// created_at; then `line` gets every line of those orders by order and id, columns order_id,
// id, dish_name, quantity, remark, spec_name, status, kitchen_station, is_urgent, created_at (a
// column the file lacks reads NULL). Throws on failure.
namespace KitchenQueue
{
void read(const std::function<void(const DbRows::Row&)>& order,
    const std::function<void(const DbRows::Row&)>& line);

// The same two reads, as text for this file's columns (built on the station's connection).
struct Reads {
    QString orders;
    QString lines;
};
Reads reads();
// The file a connection of another thread may read the queue from, once the writes waiting for
// their group are in it; nullopt when only the station's own connection sees every write (no
// file open, or inside a transaction).
std::optional<QString> fileForApart();
// Runs `reads` on a read-only connection of its own to `path`, both in one snapshot: safe on a
// worker thread, while the loop writes on. Throws on failure.
void readApart(const QString& path, const Reads& reads, const std::function<void(const DbRows::Row&)>& order,
    const std::function<void(const DbRows::Row&)>& line);
} // namespace KitchenQueue
