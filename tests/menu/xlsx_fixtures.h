/*
 * Small builders nest into each other: row XML goes into a sheet, the sheet into a list of named
 * parts, and the part list into a zip. A test can therefore replace or damage one layer and leave
 * the others as they are. The other route hands plain cells to the spreadsheet library and
 * bypasses the XML builders. The calls share no state, and the functions that write a file report
 * failure only through their bool result.
 */
#pragma once

// Workbooks for the import tests: crafted zips of XML parts written with minizip, and
// well-formed ones written with libxlsxwriter.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <xlsxwriter.h>
#include <zip.h>
#include <zlib.h>

namespace xlsxfx
{

using Parts = QList<QPair<QString, QByteArray>>;

// Writes the parts into a zip; `password` encrypts every entry.
inline bool writeZip(const QString& path, const Parts& parts, const char* password = nullptr)
{
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const auto& [name, bytes] : parts) {
        zip_fileinfo info {};
        // minizip needs the checksum of the plain bytes before it writes an encrypted entry;
        // without a password it makes no use of the value.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size()));
        // After the first failure the chain short-circuits, so later parts are skipped while the
        // loop runs out. The negative window size selects raw deflate, the form zip entries use.
        ok = ok
            && zipOpenNewFileInZip3_64(zf, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                   Z_DEFLATED, 9, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, password, crc, 0)
                == ZIP_OK
            && zipWriteInFileInZip(zf, bytes.constData(), unsigned(bytes.size())) == ZIP_OK
            && zipCloseFileInZip(zf) == ZIP_OK;
    }
    // zipClose stands before ok so that the handle is released even when an entry failed; a partly
    // written file then stays on disk and the result is false.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// Sheets are named S1, S2 and so on in list order, whatever their ids: { "rId3", "rId1" } makes S1
// point to rId3 and S2 to rId1.
inline QByteArray workbookXml(const QStringList& sheetIds = { QStringLiteral("rId1") })
{
    QByteArray sheets;
    int n = 1;
    for (const QString& id : sheetIds)
        sheets
            += QStringLiteral("<sheet name=\"S%1\" sheetId=\"%1\" r:id=\"%2\"/>").arg(n++).arg(id).toUtf8();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        + sheets + "</sheets></workbook>";
}

// rId1 -> sheetTarget, rId2 -> the shared strings, rId3 -> a second sheet.
inline QByteArray relsXml(
    const QString& sheetTarget, const QString& secondTarget = QStringLiteral("worksheets/sheet1.xml"))
{
    // The two-argument arg fills both places in one pass, so a percent sequence inside a target is
    // not expanded again. Targets go in without XML escaping.
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"%1\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"rId3\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"%2\"/>"
        "</Relationships>")
        .arg(sheetTarget, secondTarget)
        .toUtf8();
}

// The rows go in unchecked and unescaped, so a caller may pass malformed XML on purpose.
inline QByteArray sheetXml(const QByteArray& rows)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        + rows + "</sheetData></worksheet>";
}

inline QByteArray sharedXml(const QByteArray& items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        + items + "</sst>";
}

// A workbook whose first sheet is xl/worksheets/sheet2.xml (relative target).
inline Parts workbook(const QByteArray& rows, const QByteArray& shared = {})
{
    // With the default second target, rId3 names a sheet1.xml that has no part here; workbookXml
    // lists only rId1 by default, so no sheet refers to it.
    Parts p { { QStringLiteral("[Content_Types].xml"), QByteArray("<Types/>") },
        { QStringLiteral("xl/workbook.xml"), workbookXml() },
        { QStringLiteral("xl/_rels/workbook.xml.rels"), relsXml(QStringLiteral("worksheets/sheet2.xml")) },
        { QStringLiteral("xl/worksheets/sheet2.xml"), sheetXml(rows) } };
    // Null and empty differ: a null array leaves the part out, while QByteArray("") adds a string
    // table without items.
    if (!shared.isNull())
        p.append({ QStringLiteral("xl/sharedStrings.xml"), sharedXml(shared) });
    return p;
}

// The column letter is 'A' plus the index, which holds for up to 26 cells.
inline QByteArray inlineRow(int n, const QStringList& cells)
{
    QByteArray out = QByteArray("<row r=\"") + QByteArray::number(n) + "\">";
    for (int c = 0; c < cells.size(); ++c) {
        // The index still advances past a null cell, so the others keep their columns: "a", null,
        // "b" in row 2 become A2 and C2. An empty string that is not null still gets a cell.
        if (cells[c].isNull())
            continue;
        const QString ref = QString(QChar('A' + c)) + QString::number(n);
        QString text = cells[c];
        // The ampersand goes first; otherwise the "&lt;" made from "<" would turn into "&amp;lt;".
        text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
        out += QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">%2</t></is></c>")
                   .arg(ref, text)
                   .toUtf8();
    }
    return out + "</row>";
}

// A sheet of inline strings, row 1 the header; a null cell is left out.
inline bool writeRows(const QString& path, const QList<QStringList>& dataRows)
{
    QByteArray rows = inlineRow(1, { "菜品名称", "价格", "分类", "描述" });
    // Index 0 becomes sheet row 2, below the header.
    for (int i = 0; i < dataRows.size(); ++i)
        rows += inlineRow(i + 2, dataRows[i]);
    return writeZip(path, workbook(rows));
}

// A workbook written by libxlsxwriter: strings as strings, numbers as numbers.
inline bool writeWithXlsxWriter(
    const QString& path, const QList<QStringList>& rows, bool constantMemory = false)
{
    lxw_workbook_options options {};
    // In constant memory mode the library flushes a row once the next one begins, so cells must
    // arrive in row order, as the loops below deliver them.
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c) {
            bool number = false;
            const double d = rows[r][c].toDouble(&number);
            if (rows[r][c].isNull())
                continue;
            if (number && r > 0 && c == 1)
                worksheet_write_number(sheet, r, c, d, nullptr);
            else
                worksheet_write_string(sheet, r, c, rows[r][c].toUtf8().constData(), nullptr);
        }
    // Closing is what writes the file and frees the book, so errors in writing it show up here.
    return workbook_close(book) == LXW_NO_ERROR;
}

} // namespace xlsxfx
