/*
 * Reads the first sheet of an XLSX file, which is a ZIP archive of XML parts, into rows of cell
 * texts. readFirstSheet() follows the chain inside the archive: the workbook names the first
 * sheet's relationship id, the relationships turn it into a part name, the shared strings are
 * loaded, and the sheet is then streamed through SheetParser. The small parts are read whole,
 * while the sheet is parsed chunk by chunk as it inflates. Bad structure ends in invalid() and a
 * passed limit in an error of its own, both thrown as AppError, so a caller gets a complete sheet
 * or none. The limits are one set shared by the whole process.
 */
#include "core/menu/xlsx_reader.h"

#include "core/utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QXmlStreamReader>
#include <cmath>
#include <functional>
#include <memory>
#include <unzip.h>

namespace XlsxReader
{

namespace
{

// A local static, created on first use and handed out by reference, so setLimitsForTest() changes
// what later reads see. Nothing locks it, so it must not be changed while a read is running.
Limits& currentLimits()
{
    static Limits l;
    return l;
}

const QString kInvalid = QStringLiteral("不是有效的XLSX文件");
const QString kTooLarge = QStringLiteral("文件过大");
// The last row number a worksheet can have, 2^20.
constexpr int kMaxSheetRow = 1048576;
constexpr qint64 kMaxTokenBytes = 1 << 20;

[[noreturn]] void invalid(const QString& reason = {})
{
    throw AppError(reason.isEmpty() ? kInvalid : kInvalid + QStringLiteral("：") + reason);
}

[[noreturn]] void tooLarge()
{
    throw AppError(kTooLarge);
}

// unzFile is an opaque pointer, hence a unique_ptr to void with its own deleter; it closes the
// archive on each way out, throws included.
struct ZipCloser {
    void operator()(void* zf) const
    {
        if (zf)
            unzClose(zf);
    }
};
using Zip = std::unique_ptr<void, ZipCloser>;

// Streams one part out of the archive in chunks, counting what it inflates; the
// sink returns false to stop early.
void readPart(
    unzFile zf, const QString& name, qint64 limit, const std::function<bool(const QByteArray&)>& sink)
{
    // The last argument asks for a case-sensitive match of the part name.
    if (unzLocateFile(zf, name.toUtf8().constData(), 1) != UNZ_OK)
        invalid(QStringLiteral("缺少") + name);
    unz_file_info64 info {};
    if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        invalid();
    // Bit 0 of a ZIP entry's flags marks it as encrypted.
    if (info.flag & 1)
        invalid(QStringLiteral("文件已加密"));
    if (unzOpenCurrentFile(zf) != UNZ_OK)
        invalid();
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    // Counts the bytes really inflated and does not rely on the size the entry declares, so a
    // small file that unpacks to a huge one is stopped at the limit.
    qint64 total = 0;
    bool stopped = false;
    for (;;) {
        const int n = unzReadCurrentFile(zf, chunk.data(), int(chunk.size()));
        if (n < 0) {
            unzCloseCurrentFile(zf);
            invalid();
        }
        if (n == 0)
            break;
        total += n;
        // Tested before the sink gets the chunk, so the sink never receives more than the limit in
        // all.
        if (total > limit) {
            unzCloseCurrentFile(zf);
            tooLarge();
        }
        if (!sink(QByteArray(chunk.constData(), n))) {
            // After an early stop the rest of the entry is unread, so the result of closing it is
            // not held against the file.
            stopped = true;
            break;
        }
    }
    // A damaged entry fails its checksum at the end.
    if (unzCloseCurrentFile(zf) != UNZ_OK && !stopped)
        invalid();
}

// Holds the whole part in memory, bounded by partBytes; meant for the parts parsed in one go,
// while the sheet itself goes through readPart() directly.
QByteArray wholePart(unzFile zf, const QString& name)
{
    QByteArray out;
    readPart(zf, name, currentLimits().partBytes, [&out](const QByteArray& c) {
        out += c;
        return true;
    });
    return out;
}

// A part that is found also becomes the archive's current entry. readPart() locates its own part
// again, so calling this in between does no harm.
bool hasPart(unzFile zf, const QString& name)
{
    return unzLocateFile(zf, name.toUtf8().constData(), 1) == UNZ_OK;
}

// No XLSX part has a DOCTYPE; refusing it leaves no entity to expand.
void refuseDtd(const QXmlStreamReader& xml)
{
    if (xml.tokenType() == QXmlStreamReader::DTD)
        invalid(QStringLiteral("含有DOCTYPE"));
}

// Called after a reading loop, because atEnd() is true after an error as well as at the end of the
// document; without this a broken part would pass as a short one.
void checkXml(const QXmlStreamReader& xml)
{
    if (xml.hasError())
        invalid(QStringLiteral("XML格式错误"));
}

// Compares the local name only, so "id" finds r:id whatever prefix the file uses. An absent
// attribute and an empty one both answer the empty text.
QString attribute(const QXmlStreamReader& xml, QStringView localName)
{
    for (const QXmlStreamAttribute& a : xml.attributes())
        if (a.name() == localName)
            return a.value().toString();
    return {};
}

// The text of a string item (<si> or <is>): plain <t>, or the runs' <t> joined; phonetic
// runs (<rPh>) are left out. The reader stands on the item's start element.
QString itemText(QXmlStreamReader& xml)
{
    // Copied, because the reader's name changes with each readNext(). The loop ends on the closing
    // tag of this name, leaving the caller's loop just after the item.
    const QString end = xml.name().toString();
    QString text;
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        refuseDtd(xml);
        // readElementText() runs on to the closing </t>, so the branch for end elements sees only
        // the other tags. Runs holding "AB" and "C" give "ABC".
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0)
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("rPh"))
                --phonetic;
            else if (xml.name() == end)
                break;
        }
    }
    checkXml(xml);
    return text;
}

// Answers the relationship id of the first <sheet>, such as "rId1", which is not yet a part name.
// Empty means that the workbook lists no sheet; a sheet without an id is an error instead.
QString firstSheetTarget(unzFile zf)
{
    if (!hasPart(zf, QStringLiteral("xl/workbook.xml")))
        invalid(QStringLiteral("缺少xl/workbook.xml"));
    QXmlStreamReader xml(wholePart(zf, QStringLiteral("xl/workbook.xml")));
    QString relId;
    bool any = false;
    while (!xml.atEnd() && !any) {
        xml.readNext();
        refuseDtd(xml);
        if (xml.isStartElement() && xml.name() == QLatin1String("sheet")) {
            any = true;
            relId = attribute(xml, u"id");
        }
    }
    checkXml(xml);
    if (!any)
        return {};
    if (relId.isEmpty())
        invalid(QStringLiteral("工作表缺少关系"));
    return relId;
}

// Targets of the workbook's relationships by id, and the shared-string part's.
struct Relations {
    // Targets as written in the file; readFirstSheet() resolves the one it needs, while
    // sharedStrings below is already resolved.
    QMap<QString, QString> byId;
    QString sharedStrings;
};

// Relative targets start from xl/: "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", and
// "/xl/a.xml" gives "xl/a.xml". "../../a.xml" cleans to "../a.xml", which leaves the archive root
// and is refused.
QString resolveTarget(const QString& target)
{
    QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
    path = QDir::cleanPath(path);
    if (path.isEmpty() || path.startsWith(QLatin1String("..")) || path.startsWith(QLatin1Char('/')))
        invalid(QStringLiteral("关系目标无效"));
    return path;
}

Relations relations(unzFile zf)
{
    Relations out;
    const QString name = QStringLiteral("xl/_rels/workbook.xml.rels");
    if (!hasPart(zf, name))
        invalid(QStringLiteral("缺少") + name);
    QXmlStreamReader xml(wholePart(zf, name));
    while (!xml.atEnd()) {
        xml.readNext();
        refuseDtd(xml);
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            const QString id = attribute(xml, u"Id");
            const QString target = attribute(xml, u"Target");
            // An external target names something outside the archive, so it is not recorded; a
            // sheet that refers to it fails later as a missing relationship.
            if (attribute(xml, u"TargetMode") == QLatin1String("External") || target.isEmpty())
                continue;
            out.byId.insert(id, target);
            // Only the end of the type is compared, so the namespace in front of it may differ.
            if (attribute(xml, u"Type").endsWith(QLatin1String("/sharedStrings")))
                out.sharedStrings = resolveTarget(target);
        }
    }
    checkXml(xml);
    return out;
}

QStringList sharedStrings(unzFile zf, const QString& part)
{
    QStringList out;
    // The part is optional, since a sheet may hold only numbers and inline strings. A cell that
    // does refer to a shared string then fails in cellText().
    if (part.isEmpty() || !hasPart(zf, part))
        return out;
    QXmlStreamReader xml(wholePart(zf, part));
    while (!xml.atEnd()) {
        xml.readNext();
        refuseDtd(xml);
        if (xml.isStartElement() && xml.name() == QLatin1String("si")) {
            if (out.size() >= currentLimits().sharedStrings)
                tooLarge();
            // Empty items are added too, because cells refer to these strings by position.
            out << itemText(xml);
        }
    }
    checkXml(xml);
    return out;
}

// Rewrites a number in its shortest form: "48.0" gives "48" and "1.50" gives "1.5". Text that is
// no finite number comes back unchanged, so the caller can quote it in a message.
QString numberText(const QString& raw)
{
    bool ok = false;
    const double d = raw.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return raw;
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Streams the sheet's rows out of the archive as it inflates.
class SheetParser
{
public:
    // Keeps references to the strings and the sheet, so both must outlive the parser.
    SheetParser(const QStringList& strings, int columns, Sheet& sheet)
        : m_strings(strings)
        , m_columns(columns)
        , m_sheet(sheet)
    {
    }

    void feed(const QByteArray& chunk)
    {
        m_xml.addData(chunk);
        // parse() sets this back to 0 at each whole token, so it grows only while one token stays
        // unfinished. With full 64 KiB chunks, 16 of them reach 1048576 and still pass; the 17th
        // is refused.
        m_pending += chunk.size();
        parse();
        // One token spread over megabytes (a sea of blanks, a giant text) would be buffered
        // and scanned again with every chunk: no cell holds that much.
        if (m_pending > kMaxTokenBytes)
            tooLarge();
    }

    void finish()
    {
        // Running out of data is not counted as a syntax error here; whether the sheet is complete
        // is decided by m_sawEnd, which is set once the root element has closed.
        if (m_xml.hasError() && m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            invalid(QStringLiteral("XML格式错误"));
        if (!m_sawEnd)
            invalid(QStringLiteral("工作表不完整"));
    }

private:
    void parse()
    {
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            refuseDtd(m_xml);
            // At the end of a chunk the reader stops in the middle of the document; the next
            // addData() lets it go on from there. Real syntax errors are thrown after the loop.
            if (token == QXmlStreamReader::Invalid)
                break;
            m_pending = 0;
            if (token == QXmlStreamReader::StartElement) {
                ++m_depth;
                start();
            } else if (token == QXmlStreamReader::EndElement) {
                // end() runs before the depth drops; depth 0 means that the root element has just
                // closed.
                end();
                if (--m_depth == 0)
                    m_sawEnd = true;
            } else if (token == QXmlStreamReader::Characters && (m_inValue || m_inText)) {
                // Appended, because one text may arrive in several tokens. Text elsewhere, such as
                // a formula in <f>, is not collected, so a formula cell gives its stored result.
                m_value += m_xml.text();
            }
        }
        if (m_xml.hasError() && m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            invalid(QStringLiteral("XML格式错误"));
    }

    void start()
    {
        const auto name = m_xml.name();
        if (name == QLatin1String("row")) {
            const QString r = attribute(m_xml, u"r");
            // A row without a number follows the one before it: after row 5 comes row 6.
            int number = m_lastRow + 1;
            if (!r.isEmpty()) {
                bool ok = false;
                number = r.toInt(&ok);
                if (!ok || number < 1 || number > kMaxSheetRow)
                    invalid(QStringLiteral("行号无效"));
            }
            m_row = Row();
            m_row.number = number;
            m_lastRow = number;
            // Back to -1, so that a first cell without a reference falls in column 0.
            m_lastColumn = -1;
            m_inRow = true;
        } else if (name == QLatin1String("c") && m_inRow) {
            const QString ref = attribute(m_xml, u"r");
            // "C5" gives column 2; a cell without a reference takes the column after the previous
            // cell's.
            m_column = ref.isEmpty() ? m_lastColumn + 1 : columnOf(ref);
            if (m_column < 0)
                invalid(QStringLiteral("单元格位置无效"));
            m_lastColumn = m_column;
            m_type = attribute(m_xml, u"t");
            m_value.clear();
            // Stays false for a cell that carries only formatting, with neither <v> nor <is>; such
            // a cell is left out of the row.
            m_hasValue = false;
            m_inline = false;
            m_phonetic = 0;
            m_inCell = true;
        } else if (m_inCell && name == QLatin1String("v")) {
            m_inValue = true;
            m_hasValue = true;
        } else if (m_inCell && name == QLatin1String("is")) {
            // An inline string: its <t>, or its runs' <t> joined, phonetic runs left out.
            m_value.clear();
            m_hasValue = true;
            m_inline = true;
        } else if (m_inline && name == QLatin1String("rPh")) {
            ++m_phonetic;
        } else if (m_inline && name == QLatin1String("t") && m_phonetic == 0) {
            m_inText = true;
        }
    }

    void end()
    {
        const auto name = m_xml.name();
        if (name == QLatin1String("v")) {
            m_inValue = false;
        } else if (name == QLatin1String("t")) {
            m_inText = false;
        } else if (name == QLatin1String("rPh") && m_phonetic > 0) {
            --m_phonetic;
        } else if (name == QLatin1String("c") && m_inCell) {
            m_inCell = false;
            // Columns past the requested ones are not even converted, so a bad shared-string index
            // there raises no error.
            if (m_hasValue && m_column < m_columns)
                m_row.cells.insert(m_column, cellText());
            // Set for a cell in any column, wanted or not: a row with a value only further right
            // is kept with no cells, and checkRows() counts it as a data row.
            if (m_hasValue)
                m_rowHasValue = true;
            m_inline = false;
        } else if (name == QLatin1String("row") && m_inRow) {
            m_inRow = false;
            if (m_rowHasValue) {
                // Row 1 is not counted, being the header. With a limit of N, N data rows pass and
                // the next one throws; rows without a value never get here.
                if (m_row.number > 1 && ++m_dataRows > currentLimits().dataRows)
                    throw AppError(QStringLiteral("数据行过多（最多%1行）").arg(currentLimits().dataRows));
                m_sheet.rows << m_row;
            }
            m_rowHasValue = false;
        }
    }

    QString cellText() const
    {
        if (m_type == QLatin1String("s")) {
            bool ok = false;
            // The cell holds a zero-based position in the shared strings, which is why they must
            // be loaded before the sheet is parsed.
            const qint64 index = m_value.trimmed().toLongLong(&ok);
            if (!ok || index < 0 || index >= m_strings.size())
                invalid(QStringLiteral("共享字符串索引无效"));
            return m_strings.at(index);
        }
        // The second test accepts a cell that has an <is> element but another type, or none.
        if (m_type == QLatin1String("inlineStr") || m_inline)
            return m_value;
        if (m_type == QLatin1String("b"))
            return m_value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        // A formula's text, an error such as "#DIV/0!" and an ISO date are passed on as written.
        if (m_type == QLatin1String("str") || m_type == QLatin1String("e") || m_type == QLatin1String("d"))
            return m_value;
        return numberText(m_value); // "n" or no type
    }

    const QStringList& m_strings;
    // Cells in columns below this number are kept; 4 keeps A to D.
    const int m_columns;
    Sheet& m_sheet;
    QXmlStreamReader m_xml;
    Row m_row;
    int m_lastRow = 0;
    int m_lastColumn = -1;
    int m_column = 0;
    int m_dataRows = 0;
    // Number of elements open at this point.
    int m_depth = 0;
    int m_phonetic = 0;
    qint64 m_pending = 0; // bytes fed since the last whole token
    QString m_type;
    QString m_value;
    bool m_inRow = false;
    bool m_inCell = false;
    bool m_inValue = false;
    bool m_inText = false;
    bool m_inline = false;
    bool m_hasValue = false;
    bool m_rowHasValue = false;
    bool m_sawEnd = false;
};

} // namespace

void setLimitsForTest(const Limits& l)
{
    currentLimits() = l;
}

Limits limits()
{
    return currentLimits();
}

// Reads the letters of a cell reference as a zero-based column: "A1" gives 0, and "AB12" gives 1 *
// 26 + 2 - 1 = 27. Lower case, no letters or more than three give -1. Three letters reach at most
// 18277, so the sum cannot overflow. Reading stops at the first digit, and what follows is not
// checked.
int columnOf(const QString& ref)
{
    int column = 0;
    int letters = 0;
    for (const QChar c : ref) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            if (++letters > 3)
                return -1;
            column = column * 26 + (c.unicode() - 'A' + 1);
        } else if (c.isDigit()) {
            break;
        } else {
            return -1;
        }
    }
    return letters == 0 ? -1 : column - 1;
}

Sheet readFirstSheet(const QString& path, int columns)
{
    const QFileInfo info(path);
    // The file is opened only to learn whether it can be read, so that a locked or forbidden file
    // gets this message and not the one for an invalid workbook.
    if (!info.isFile() || !QFile(path).open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法读取文件: ") + info.fileName());
    // Checked on the size on disk, before the archive is opened at all.
    if (info.size() > currentLimits().fileBytes)
        tooLarge();
    if (info.size() == 0)
        invalid();
    Zip zip(unzOpen64(QFile::encodeName(path).constData()));
    if (!zip)
        invalid();
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK)
        invalid();
    if (global.number_entry > quint64(currentLimits().entries))
        tooLarge();

    Sheet sheet;
    const QString relId = firstSheetTarget(zip.get());
    // A workbook without sheets is no error here: exists stays false, and checkRows() turns that
    // into noSheet.
    if (relId.isEmpty())
        return sheet;
    const Relations rels = relations(zip.get());
    if (!rels.byId.contains(relId))
        invalid(QStringLiteral("缺少工作表关系"));
    const QString sheetPart = resolveTarget(rels.byId.value(relId));
    // Without a relationship for the shared strings their usual part name is tried;
    // sharedStrings() copes with its absence.
    const QString stringsPart
        = rels.sharedStrings.isEmpty() ? QStringLiteral("xl/sharedStrings.xml") : rels.sharedStrings;
    const QStringList strings = sharedStrings(zip.get(), stringsPart);
    if (!hasPart(zip.get(), sheetPart))
        invalid(QStringLiteral("缺少") + sheetPart);
    sheet.exists = true;
    SheetParser parser(strings, columns, sheet);
    readPart(zip.get(), sheetPart, currentLimits().sheetBytes, [&parser](const QByteArray& chunk) {
        parser.feed(chunk);
        return true;
    });
    // Has to follow the last chunk: only now can a sheet that breaks off early be told from a
    // complete one.
    parser.finish();
    return sheet;
}

} // namespace XlsxReader
