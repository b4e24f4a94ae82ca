#pragma once

#include "core/menu/xlsx_reader.h"
#include "core/utils/record.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

// The outcome of one import.
struct ImportResult {
    int successCount = 0;
    int failCount = 0;
    QStringList errors; // one per refused or failed row, in row order
};

// Loads dishes from a workbook (name, price, category, description in columns A to D of its
// first sheet, row 1 a header) and writes the template to fill in.
//
// The whole file is read and every row checked before anything is written; the accepted
// rows then go in one transaction on the station that holds the data (one request from a
// client station), a row the database refuses taken back alone.
class DishImportService
{
public:
    static constexpr int kMaxRows = 10000;

    // Raises AppError when the file cannot be read or is no XLSX workbook (or passes a limit);
    // problems of single rows end up in the result.
    static QCoro::Task<ImportResult> importFromExcel(QString path);
    // Writes "orvanta_dish_template.xlsx" into the documents folder; its full path. Raises
    // when it cannot be written.
    static QCoro::Task<QString> exportTemplate();
    static QString templatePath();

    // The rows of a sheet checked: the records to add with their row numbers, and the refused
    // rows' messages with theirs.
    struct Checked {
        RecordList records;
        QList<int> recordRows;
        QList<QPair<int, QString>> refusals;
        bool noSheet = false;
        bool noDataRows = false;
    };
    static Checked checkRows(const XlsxReader::Sheet& sheet);
};
