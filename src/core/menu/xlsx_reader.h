#pragma once

#include <QList>
#include <QMap>
#include <QString>

// Reads the cells of the first sheet of an XLSX workbook (a zip of XML parts) without
// trusting it: the file, every part and the rows are bounded, parts are looked up by name
// inside the archive only (nothing is extracted), a part with a DOCTYPE is refused and no
// formula is evaluated (a formula cell gives its cached value, else nothing).
//
// Failures raise AppError with "文件过大", "数据行过多（最多N行）" or "不是有效的XLSX文件"
// (with a short reason after "：" where it helps).
namespace XlsxReader
{

struct Limits {
    qint64 fileBytes = 20LL << 20; // the file itself
    qint64 sheetBytes = 64LL << 20; // the sheet part, inflated
    qint64 partBytes = 32LL << 20; // any other part, inflated
    int entries = 2000; // archive entries
    int dataRows = 10000; // rows after the first holding a value
    int sharedStrings = 1000000; // entries of the shared-string table
};

struct Row {
    int number = 0; // the row's own number in the sheet, 1-based
    QMap<int, QString> cells; // column (0 = A) -> the value as text; absent = no value
};

struct Sheet {
    bool exists = false; // false: the workbook has no sheet
    QList<Row> rows; // rows holding at least one value, in sheet order
};

// The first sheet of the workbook, keeping the first `columns` columns.
Sheet readFirstSheet(const QString& path, int columns);

// Test seams.
void setLimitsForTest(const Limits& limits);
Limits limits();

// "A" -> 0, "AB" -> 27; -1 when the text is no column reference.
int columnOf(const QString& cellReference);

} // namespace XlsxReader
