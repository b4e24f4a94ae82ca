/*
 * Turns the rows of a workbook into dish records and sends them off to be stored, and writes the
 * template workbook. An import runs in one direction: XlsxReader gives the sheet, checkRows()
 * sorts its rows into records and refusals, ApiClient::addDishes() stores the records, and both
 * kinds of failure are merged into one list in row order. Throughout, a row is known by its number
 * in the sheet, so that messages point at what staff see in the file. The export fills a temporary
 * file and moves it into place only when it is complete.
 */
#include "core/menu/dish_import_service.h"

#include "core/client/api_client.h"
#include "core/platform/app_paths.h"
#include "core/utils/app_error.h"
#include "core/utils/decimal_input.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <xlsxwriter.h>

namespace
{

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString rowPrefix(int n)
{
    return QStringLiteral("第%1行").arg(n);
}

// Only the four arguments come from the sheet; the other fields get the same starting values for
// each imported dish.
Record dishRecord(const QString& name, double price, const QString& category, const QString& description)
{
    Record r;
    r.insert(QStringLiteral("name"), name);
    r.insert(QStringLiteral("price"), price);
    r.insert(QStringLiteral("category"), category);
    r.insert(QStringLiteral("description"), description);
    r.insert(QStringLiteral("is_available"), 1);
    r.insert(QStringLiteral("image_path"), QString());
    r.insert(QStringLiteral("kitchen_station"), QString());
    r.insert(QStringLiteral("skip_kitchen"), 0);
    r.insert(QStringLiteral("spicy_level"), 0);
    r.insert(QStringLiteral("unit"), QStringLiteral("份"));
    return r;
}

} // namespace

QString DishImportService::templatePath()
{
    return AppPaths::documentsDir() + QStringLiteral("/orvanta_dish_template.xlsx");
}

// Keeps records and recordRows in step: entry i of one belongs to entry i of the other, which
// importFromExcel() needs to name the row of a failed write.
DishImportService::Checked DishImportService::checkRows(const XlsxReader::Sheet& sheet)
{
    Checked out;
    if (!sheet.exists) {
        out.noSheet = true;
        return out;
    }
    bool anyData = false;
    for (const XlsxReader::Row& row : sheet.rows) {
        if (row.number < 2)
            continue; // the header
        // Set before the blank test below, so a sheet whose only value is in F3 is not reported as
        // having no data rows, though it yields neither a record nor a refusal.
        anyData = true;
        const int n = row.number;
        // Only a row with no value in A to D goes silently; a value further right alone
        // makes no dish either.
        if (!row.cells.contains(0) && !row.cells.contains(1) && !row.cells.contains(2)
            && !row.cells.contains(3))
            continue;
        const QString name = row.cells.value(0);
        const QString priceText = row.cells.value(1);
        const QString category = row.cells.value(2);
        const QString description = row.cells.value(3);
        QString refusal;
        // The tests run in order and stop at the first that fails, so a row gets one message. A
        // cell that is present but holds empty text got past the blank test, and is refused here
        // instead of skipped.
        if (name.isEmpty()) {
            refusal = rowPrefix(n) + QStringLiteral("：名称为空，跳过");
        } else if (priceText.isEmpty()) {
            refusal = rowPrefix(n) + quoted(name) + QStringLiteral("：价格为空，跳过");
        } else if (const auto price = parseDecimalInput(priceText); !price) {
            refusal = rowPrefix(n) + quoted(name) + QStringLiteral("：价格") + quoted(priceText)
                + QStringLiteral("不是有效数字");
        } else if (*price < 0) {
            // The price parsed in the condition above is still in scope here and in the branches
            // below. Zero is accepted; only a value under it is refused.
            refusal = rowPrefix(n) + quoted(name) + QStringLiteral("：价格不能为负数，跳过");
        } else if (category.isEmpty()) {
            refusal = rowPrefix(n) + quoted(name) + QStringLiteral("：分类为空，跳过");
        } else {
            out.records << dishRecord(name, *price, category, description);
            out.recordRows << n;
            continue;
        }
        out.refusals.append(qMakePair(n, refusal));
    }
    out.noDataRows = !anyData;
    return out;
}

// The path is taken by value because a coroutine can outlive its caller's arguments.
QCoro::Task<ImportResult> DishImportService::importFromExcel(QString path)
{
    // Four columns are asked for, A to D, matching the indexes 0 to 3 that checkRows() reads.
    const XlsxReader::Sheet sheet = XlsxReader::readFirstSheet(path, 4);
    const Checked checked = checkRows(sheet);
    ImportResult result;
    if (checked.noSheet) {
        result.errors << QStringLiteral("Excel文件中没有找到工作表");
        co_return result;
    }
    if (checked.noDataRows) {
        result.errors << QStringLiteral("Excel中没有数据行");
        co_return result;
    }
    QList<QPair<int, QString>> messages = checked.refusals;
    result.failCount = int(checked.refusals.size());
    // With no accepted row nothing is sent, and the result holds the refusals alone.
    if (!checked.records.isEmpty()) {
        // All or nothing when the write itself fails: the error rises to the screen.
        const QList<DishAddOutcome> outcomes = co_await ApiClient::addDishes(checked.records);
        // Outcomes are matched to records by position, so they have to come back in the order
        // sent.
        for (int i = 0; i < outcomes.size(); ++i) {
            if (outcomes[i].error.isEmpty()) {
                ++result.successCount;
            } else {
                ++result.failCount;
                messages.append(qMakePair(checked.recordRows[i],
                    rowPrefix(checked.recordRows[i]) + QStringLiteral("：导入失败 - ") + outcomes[i].error));
            }
        }
    }
    // Refusals come first in the list and write failures after them, so they are sorted by row:
    // refusals of rows 3 and 7 and a failure of row 5 read 3, 5, 7. The stable sort keeps messages
    // with the same row number in the order they were added.
    std::stable_sort(messages.begin(), messages.end(),
        [](const QPair<int, QString>& a, const QPair<int, QString>& b) { return a.first < b.first; });
    for (const auto& m : messages)
        result.errors << m.second;
    co_return result;
}

// Nothing is awaited inside, so the whole write runs without suspending; a throw reaches the
// caller when it awaits the task.
QCoro::Task<QString> DishImportService::exportTemplate()
{
    const QString finalPath = templatePath();
    if (!QDir().mkpath(AppPaths::documentsDir()))
        throw AppError(QStringLiteral("无法创建文档目录: ") + AppPaths::documentsDir());
    // Written under a temporary name, then renamed over the old template: a reader never
    // sees half a workbook.
    const QString tempPath = AppPaths::documentsDir() + QStringLiteral("/.orvanta_dish_template_")
        + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".xlsx");
    const QByteArray tempName = QFile::encodeName(tempPath);
    lxw_workbook* book = workbook_new(tempName.constData());
    if (!book)
        throw AppError(QStringLiteral("无法创建模板文件"));
    lxw_worksheet* sheet = workbook_add_worksheet(book, "菜品导入模板");
    lxw_format* text = workbook_add_format(book);
    // "@" is the spreadsheet format for text, so the sample prices are shown as typed; checkRows()
    // parses prices from text in any case.
    format_set_num_format(text, "@");
    static const char* const rows[4][6] = {
        { "菜品名称", "价格", "分类", "描述", "是否推荐(0/1)", "规格组" },
        { "红烧肉", "48", "热菜", "肥而不腻", "1", "" },
        { "凉拌黄瓜", "18", "凉菜", "", "0", "" },
        { "酸辣汤", "22", "汤类", "酸辣开胃", "0", "大份/小份" },
    };
    // After a failure the loops below do nothing more, but control still reaches workbook_close(),
    // which has to run because it frees the workbook.
    bool ok = sheet && text;
    for (int r = 0; ok && r < 4; ++r)
        for (int c = 0; ok && c < 6; ++c) {
            // Every cell a string, never a formula; an empty one is a blank in the text format.
            const lxw_error e = rows[r][c][0] ? worksheet_write_string(sheet, r, c, rows[r][c], text)
                                              : worksheet_write_blank(sheet, r, c, text);
            ok = e == LXW_NO_ERROR;
        }
    const double widths[6] = { 15, 8, 10, 25, 12, 15 };
    for (int c = 0; ok && c < 6; ++c)
        ok = worksheet_set_column(sheet, c, c, widths[c], nullptr) == LXW_NO_ERROR;
    // libxlsxwriter assembles and writes the file here, so success is known only after this call.
    const lxw_error closed = workbook_close(book);
    if (!ok || closed != LXW_NO_ERROR) {
        QFile::remove(tempPath);
        throw AppError(QStringLiteral("模板写入失败: ") + QString::fromUtf8(lxw_strerror(closed)));
    }
    // Both names lie in the documents folder, so this is a rename within one directory and not a
    // copy. If it fails, the temporary file is removed and none is left behind.
    if (std::rename(tempName.constData(), QFile::encodeName(finalPath).constData()) != 0) {
        QFile::remove(tempPath);
        throw AppError(QStringLiteral("无法写入文件: ") + finalPath);
    }
    co_return finalPath;
}
