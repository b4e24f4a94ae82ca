#pragma once

#include "core/utils/record.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QString>

// The CSV export of orders, members and inventory into the documents folder: UTF-8 without
// BOM, CR LF between rows and none after the last, quotes only where needed (RFC 4180),
// text guarded against spreadsheet formulas, numbers by column.
class CsvExport
{
public:
    enum class Kind { Orders, Members, Inventory };

    // "orders_20250307.csv"
    static QString fileName(Kind kind, const QDate& day);
    // "订单", "会员", "库存": the word of the kind's notices.
    static QString word(Kind kind);
    static QByteArray headerRow(Kind kind);
    static QByteArray row(Kind kind, const Record& record);
    // The whole file the simple way, from every record at once.
    static QByteArray build(Kind kind, const RecordList& records);

    // Writes the kind's file of today (Clock) and answers its full path. A station with its
    // own database reads in slices, giving the event loop a turn between them; a client
    // station reads through the main station and raises when that read fails. Any failure
    // raises, and the earlier file stays whole (a temporary file, then a rename).
    static QCoro::Task<QString> exportKind(Kind kind);

    // Test and benchmark seam: rows per slice of the local reads (0 = the default 2,000).
    static void setSliceRowsForTest(int rows);
};
