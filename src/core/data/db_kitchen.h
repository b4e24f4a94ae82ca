#pragma once

#include "core/utils/record.h"

// The dishes just done, for the kitchen queue's answer. Kept beside DBHelper's kitchen
// operations, whose markItemDone feeds it.
namespace KitchenRecent
{
// Lines marked done by DBHelper::markItemDone within the last `seconds`, newest first, at most
// `limit`: {item_id, order_id, dish_name, table_name, order_no, updated_at}. Throws.
RecordList recentlyDone(int seconds, int limit);
} // namespace KitchenRecent
