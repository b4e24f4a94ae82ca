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
// created_at, kitchen_stamp; then `line` gets every line of those orders by order and id, columns order_id,
// id, dish_name, quantity, remark, spec_name, status, kitchen_station, is_urgent, created_at (a
// column the file lacks reads NULL). Throws on failure.
namespace KitchenQueue
{
void read(const std::function<void(const DbRows::Row&)>& order,
    const std::function<void(const DbRows::Row&)>& line);

// The same reads as text for this file's columns (built on the station's connection): the
// whole queue, and the parts of a read of only some of its orders.
struct Reads {
    QString orders; // the queue's orders, newest first
    QString lines; // every line of them, by order and id
    QString queueIds; // the queue's order ids and kitchen stamps alone, newest first
    QString ordersOf; // `orders`' columns of the orders whose ids stand for %1 (a list of numbers)
    QString linesOf; // `lines`' columns of those orders' lines, by order and id
    QString linesAfter; // `lines`' columns of every line whose id is above %1, by id
    QString lastLineId; // the highest line id of the file
};
Reads reads();
// The file a connection of another thread may read the queue from, once the writes waiting for
// their group are in it; nullopt when only the station's own connection sees every write (no
// file open, or inside a transaction).
std::optional<QString> fileForApart();
// Steps the rows of one read of a connection opened by readApart.
class ApartReader
{
public:
    virtual void each(const QString& sql, const std::function<void(const DbRows::Row&)>& row) = 0;

protected:
    ~ApartReader() = default;
};
// Opens a read-only connection of its own to `path` and runs `work`'s reads in one snapshot:
// safe on a worker thread, while the loop writes on. Throws on failure.
void readApart(const QString& path, const std::function<void(ApartReader&)>& work);
} // namespace KitchenQueue
