#pragma once

#include "core/utils/record.h"

// The cash book, the same on every road: the main station's cash route and a station with its
// own file both come here. Adding an entry is neither logged nor announced.
class CashBookService
{
public:
    // Adds `entry` (columns of `cash_records`): `type` must be a text and `amount` a finite
    // number; category defaults to "其他", remark and operator_name to the empty text; an
    // entry without created_at is stamped now in local time, as the day's summary reads it.
    // Answers the new entry's id.
    static qint64 addEntry(Record entry);
};
