// The workbook reader over crafted and generated workbooks: cell kinds, the first sheet
// through the relationships, malformed files, and the limits that keep memory bounded.

#include "xlsx_fixtures.h"

#include "core/menu/xlsx_reader.h"
#include "core/utils/app_error.h"

#include <QTemporaryDir>
#include <QTest>

using namespace xlsxfx;

namespace
{

// "n:A=x|B=y" per row, rows joined by " / ".
QString describe(const XlsxReader::Sheet& sheet)
{
    QStringList rows;
    for (const auto& r : sheet.rows) {
        QStringList cells;
        // The map runs in ascending key order, so cells come out by column even if the file lists
        // C before A. Key 0 prints as A; the single letter holds up to key 25, enough for the
        // narrow sheets here.
        for (auto it = r.cells.cbegin(); it != r.cells.cend(); ++it)
            cells << QString(QChar('A' + it.key())) + QLatin1Char('=') + it.value();
        rows << QString::number(r.number) + QLatin1Char(':') + cells.join(QLatin1Char('|'));
    }
    return rows.join(QStringLiteral(" / "));
}

// Turns the outcome into a string, so a table row can expect success and failure alike: "(no
// error)" when the sheet is read, else the message of the AppError. Other exception types are not
// caught.
QString errorOf(const QString& path)
{
    try {
        XlsxReader::readFirstSheet(path, 6);
    } catch (const AppError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Row 1 of most crafted sheets. The limit on data rows does not count it, so tests start their own
// rows at 2.
const QByteArray kHeader = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>名称</t></is></c></row>)";

} // namespace

// Each test writes a small workbook into m_dir, reads it back and compares either describe() or
// errorOf() with the expected text. The reader's limits are static and outlive a test, which is
// why they are reset around the tests.
class TstXlsxReader : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init() before every data row as well, so a limit lowered by one row of
    // limits() never reaches the next.
    void init() { XlsxReader::setLimitsForTest({}); }
    void cleanupTestCase() { XlsxReader::setLimitsForTest({}); }
    void cells_data();
    void cells();
    void firstSheet_data();
    void firstSheet();
    void malformed_data();
    void malformed();
    void limits_data();
    void limits();
    void generatedWorkbooks();
    void columnReferences_data();
    void columnReferences();

private:
    // Removed with all the workbooks in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

// rows is the XML placed inside the sheet, shared the items of the shared-string table, and
// expected the text from describe().
void TstXlsxReader::cells_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QByteArray>("shared");
    QTest::addColumn<QString>("expected");

    // Three items, addressed by position: 0 is plain, 1 is made of two formatted runs plus a
    // phonetic reading, and 2 has blanks at both ends that must survive.
    const QByteArray shared
        = R"(<si><t>红烧肉</t></si><si><r><t>酸</t></r><r><rPr><b/></rPr><t>辣汤</t></r>)"
          R"(<rPh sb="0" eb="1"><t>スープ</t></rPh></si><si><t xml:space="preserve"> 空格 </t></si>)";
    // A cell of type s holds an index, not text. Index 1 gives 酸 and 辣汤 joined; the reading in rPh
    // is no part of the value.
    QTest::newRow("shared strings, rich runs joined, phonetic skipped") << QByteArray(
        R"(<row r="2"><c r="A2" t="s"><v>0</v></c><c r="B2" t="s"><v>1</v></c>)"
        R"(<c r="C2" t="s"><v>2</v></c></row>)") << shared << "2:A=红烧肉|B=酸辣汤|C= 空格 ";
    QTest::newRow("inline strings, rich and phonetic")
        << QByteArray(R"(<row r="3"><c r="A3" t="inlineStr"><is><r><t>凉拌</t></r><r><t>黄瓜</t></r>)"
                      R"(<rPh><t>x</t></rPh></is></c></row>)")
        << QByteArray() << "3:A=凉拌黄瓜";
    // The number is parsed and written anew, not copied: 48.50 becomes 48.5 and 1E+21 becomes
    // 1e+21, while 48 gains no decimals.
    QTest::newRow("numbers as their shortest text")
        << QByteArray(R"(<row r="2"><c r="A2"><v>48</v></c><c r="B2" t="n"><v>48.50</v></c>)"
                      R"(<c r="C2"><v>1E+21</v></c><c r="D2"><v>0.1</v></c></row>)")
        << QByteArray() << "2:A=48|B=48.5|C=1e+21|D=0.1";
    QTest::newRow("booleans, errors, dates as written")
        << QByteArray(
               R"(<row r="2"><c r="A2" t="b"><v>1</v></c><c r="B2" t="b"><v>0</v></c>)"
               R"(<c r="C2" t="e"><v>#DIV/0!</v></c><c r="D2" t="d"><v>2026-12-14T00:00:00</v></c></row>)")
        << QByteArray() << "2:A=TRUE|B=FALSE|C=#DIV/0!|D=2026-12-14T00:00:00";
    // Nothing is calculated. B2 has a formula but no cached value, so the cell is missing from the
    // result instead of being empty.
    QTest::newRow("formulas give their cached value, else nothing")
        << QByteArray(R"(<row r="2"><c r="A2" t="str"><f>CONCAT("a","b")</f><v>ab</v></c>)"
                      R"(<c r="B2"><f>1+1</f></c><c r="C2"><f>2*3</f><v>6</v></c></row>)")
        << QByteArray() << "2:A=ab|C=6";
    // C5 comes before A5 in the file, and the row says 5 although it is the first one; both
    // references win over the position.
    QTest::newRow("cells placed by reference, rows by their own number")
        << QByteArray(R"(<row r="5"><c r="C5" t="inlineStr"><is><t>c</t></is></c>)"
                      R"(<c r="A5" t="inlineStr"><is><t>a</t></is></c></row>)")
        << QByteArray() << "5:A=a|C=c";
    // Without r attributes, rows count from 1 and cells from column A.
    QTest::newRow("no references: in order")
        << QByteArray(R"(<row><c t="inlineStr"><is><t>x</t></is></c><c><v>2</v></c></row>)"
                      R"(<row><c t="inlineStr"><is><t>y</t></is></c></row>)")
        << QByteArray() << "1:A=x|B=2 / 2:A=y";
    // Row 2 has a cell with a style only and row 3 has no cells at all. Neither appears, and row 4
    // keeps its number instead of moving up.
    QTest::newRow("rows without values are left out") << QByteArray(
        R"(<row r="2"><c r="A2" s="1"/></row><row r="3"/><row r="4"><c r="A4"><v>1</v></c></row>)")
                                                      << QByteArray() << "4:A=1";
    // The entities are decoded once and the result is left alone: the tag stays visible, and the
    // leading = does not make it a formula.
    QTest::newRow("markup in text stays text")
        << QByteArray(R"(<row r="2"><c r="A2" t="inlineStr"><is><t>&lt;b&gt;=1+1</t></is></c></row>)")
        << QByteArray() << "2:A=<b>=1+1";
}

void TstXlsxReader::cells()
{
    QFETCH(QByteArray, rows);
    QFETCH(QByteArray, shared);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(QStringLiteral("cells.xlsx"));
    // All data rows share this path, so the workbook of the previous row has to go first.
    QFile::remove(path);
    QVERIFY(writeZip(path, workbook(rows, shared.isEmpty() ? QByteArray() : shared)));
    const XlsxReader::Sheet sheet = XlsxReader::readFirstSheet(path, 6);
    // A workbook without sheets also has no rows; exists tells the two cases apart.
    QVERIFY(sheet.exists);
    QCOMPARE(describe(sheet), expected);
}

// sheet2.xml holds "first" and sheet1.xml holds "second", so a reader that goes by file name
// instead of following the relationships gives the wrong text. sheetIds is the order in which the
// workbook lists its sheets.
void TstXlsxReader::firstSheet_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("sheetIds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("relative target, stored as sheet2")
        << "worksheets/sheet2.xml" << QStringList { "rId1", "rId3" } << "2:A=first";
    QTest::newRow("absolute target") << "/xl/worksheets/sheet2.xml" << QStringList { "rId1" } << "2:A=first";
    // rId3 leads to sheet1.xml, so with the ids swapped "second" is the right answer.
    QTest::newRow("order of the workbook, not of the names")
        << "worksheets/sheet2.xml" << QStringList { "rId3", "rId1" } << "2:A=second";
    // A workbook that lists no sheet is not an error: the reader returns normally with exists
    // false.
    QTest::newRow("no sheets") << "worksheets/sheet2.xml" << QStringList {} << "(none)";
}

void TstXlsxReader::firstSheet()
{
    QFETCH(QString, target);
    QFETCH(QStringList, sheetIds);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(QStringLiteral("sheets.xlsx"));
    QFile::remove(path);
    const Parts parts { { "xl/workbook.xml", workbookXml(sheetIds) },
        { "xl/_rels/workbook.xml.rels", relsXml(target) },
        { "xl/worksheets/sheet2.xml", sheetXml(kHeader + inlineRow(2, { "first" })) },
        { "xl/worksheets/sheet1.xml", sheetXml(kHeader + inlineRow(2, { "second" })) } };
    QVERIFY(writeZip(path, parts));
    const XlsxReader::Sheet sheet = XlsxReader::readFirstSheet(path, 6);
    if (expected == QLatin1String("(none)")) {
        QVERIFY(!sheet.exists);
        return;
    }
    // The header row comes first in the text, as in "1:A=名称 / 2:A=first", so only the end is
    // compared.
    QVERIFY(describe(sheet).endsWith(expected));
}

// kind picks the branch in malformed() that builds the file, and error is the full message,
// compared exactly. A new kind needs a row here and a branch there.
void TstXlsxReader::malformed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    // Files that cannot be opened as a zip give this text alone; faults found inside the package
    // add the reason after the colon.
    const QString invalid = QStringLiteral("不是有效的XLSX文件");
    QTest::newRow("text file") << "text" << invalid;
    QTest::newRow("old xls") << "xls" << invalid;
    QTest::newRow("empty file") << "empty" << invalid;
    QTest::newRow("truncated zip") << "truncated" << invalid;
    QTest::newRow("encrypted entry") << "encrypted" << invalid + "：文件已加密";
    QTest::newRow("no workbook") << "noWorkbook" << invalid + "：缺少xl/workbook.xml";
    QTest::newRow("no relationships part") << "noRels" << invalid + "：缺少xl/_rels/workbook.xml.rels";
    QTest::newRow("relationship id missing") << "noRelId" << invalid + "：缺少工作表关系";
    QTest::newRow("target outside the package") << "escape" << invalid + "：关系目标无效";
    QTest::newRow("target part missing") << "noSheetPart" << invalid + "：缺少xl/worksheets/gone.xml";
    QTest::newRow("broken sheet XML") << "brokenXml" << invalid + "：XML格式错误";
    QTest::newRow("sheet cut short") << "cutSheet" << invalid + "：工作表不完整";
    QTest::newRow("DOCTYPE in the workbook") << "doctypeWorkbook" << invalid + "：含有DOCTYPE";
    QTest::newRow("DOCTYPE in the sheet") << "doctypeSheet" << invalid + "：含有DOCTYPE";
    QTest::newRow("shared-string index not a number") << "badIndex" << invalid + "：共享字符串索引无效";
    QTest::newRow("shared-string index outside the table") << "farIndex" << invalid + "：共享字符串索引无效";
    QTest::newRow("row number beyond the sheet") << "badRow" << invalid + "：行号无效";
    // This message carries the file's bare name, not the path of the temporary folder.
    QTest::newRow("missing file") << "missing"
                                  << "无法读取文件: missing.xlsx";
}

void TstXlsxReader::malformed()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString path = m_dir.filePath(
        kind == QLatin1String("missing") ? QStringLiteral("missing.xlsx") : kind + QStringLiteral(".xlsx"));
    // The kind "missing" has no branch below, so after this line there is no file for the reader
    // to find.
    QFile::remove(path);
    // A valid sheet part. Some branches store it unchanged so that the fault lies elsewhere,
    // others damage a copy of it.
    const QByteArray good = sheetXml(kHeader + inlineRow(2, { "a", "1", "c" }));
    // For content that is no zip at all. The QFile closes at the end of the lambda, so the bytes
    // are on disk before errorOf() opens the path.
    auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    if (kind == "text") {
        write("name,price\n红烧肉,48\n");
    } else if (kind == "xls") {
        write(QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(512, '\0'));
    } else if (kind == "empty") {
        write({});
    } else if (kind == "truncated") {
        QVERIFY(writeZip(path, workbook(kHeader + inlineRow(2, { "a" }))));
        QFile f(path);
        // ReadWrite keeps the content, where WriteOnly alone would empty the file. A zip has its
        // directory at the end, so cutting off the second half loses it.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(f.size() / 2));
    } else if (kind == "encrypted") {
        // The third argument is a password: the entries are written encrypted.
        QVERIFY(writeZip(path, workbook(kHeader), "secret"));
    } else if (kind == "noWorkbook") {
        QVERIFY(writeZip(path, { { "xl/worksheets/sheet1.xml", good } }));
    } else if (kind == "noRels") {
        QVERIFY(
            writeZip(path, { { "xl/workbook.xml", workbookXml() }, { "xl/worksheets/sheet1.xml", good } }));
    } else if (kind == "noRelId") {
        // The workbook asks for rId9, an id the relationships part does not define.
        QVERIFY(writeZip(path,
            { { "xl/workbook.xml", workbookXml({ "rId9" }) },
                { "xl/_rels/workbook.xml.rels", relsXml("worksheets/sheet1.xml") },
                { "xl/worksheets/sheet1.xml", good } }));
    } else if (kind == "escape") {
        // Targets are resolved from the xl folder, so the first .. reaches the package root and
        // the next two would climb out of it.
        QVERIFY(writeZip(path,
            { { "xl/workbook.xml", workbookXml() },
                { "xl/_rels/workbook.xml.rels", relsXml("../../../etc/passwd") } }));
    } else if (kind == "noSheetPart") {
        QVERIFY(writeZip(path,
            { { "xl/workbook.xml", workbookXml() },
                { "xl/_rels/workbook.xml.rels", relsXml("worksheets/gone.xml") } }));
    } else if (kind == "brokenXml") {
        // The v element is still open when c closes, so the tags do not match.
        QVERIFY(writeZip(path, workbook(kHeader + "<row r=\"2\"><c r=\"A2\"><v>1</c></row>")));
    } else if (kind == "cutSheet") {
        // Losing the last 20 bytes cuts into the closing tags. The XML is right as far as it goes
        // but ends too early, which has its own message, apart from mismatched tags.
        QVERIFY(writeZip(path,
            { { "xl/workbook.xml", workbookXml() },
                { "xl/_rels/workbook.xml.rels", relsXml("worksheets/sheet2.xml") },
                { "xl/worksheets/sheet2.xml", good.left(good.size() - 20) } }));
    } else if (kind == "doctypeWorkbook") {
        // The declaration goes in just before the root element, where XML allows it. The workbook
        // is therefore well-formed and is refused for the DOCTYPE alone.
        QByteArray wb = workbookXml();
        wb.replace("<workbook", "<!DOCTYPE workbook [<!ENTITY a \"aaaa\">]><workbook");
        QVERIFY(writeZip(path,
            { { "xl/workbook.xml", wb }, { "xl/_rels/workbook.xml.rels", relsXml("worksheets/sheet2.xml") },
                { "xl/worksheets/sheet2.xml", good } }));
    } else if (kind == "doctypeSheet") {
        QByteArray sheet = good;
        sheet.replace("<worksheet", "<!DOCTYPE worksheet [<!ENTITY a \"aaaa\">]><worksheet");
        QVERIFY(writeZip(path,
            { { "xl/workbook.xml", workbookXml() },
                { "xl/_rels/workbook.xml.rels", relsXml("worksheets/sheet2.xml") },
                { "xl/worksheets/sheet2.xml", sheet } }));
    } else if (kind == "badIndex") {
        QVERIFY(writeZip(
            path, workbook(R"(<row r="2"><c r="A2" t="s"><v>x</v></c></row>)", "<si><t>a</t></si>")));
    } else if (kind == "farIndex") {
        // The table has one item, so 0 is the only valid index and 1 is the first one past the
        // end.
        QVERIFY(writeZip(
            path, workbook(R"(<row r="2"><c r="A2" t="s"><v>1</v></c></row>)", "<si><t>a</t></si>")));
    } else if (kind == "badRow") {
        // A worksheet ends at row 1048576; this is one more.
        QVERIFY(writeZip(path, workbook(R"(<row r="1048577"><c r="A1"><v>1</v></c></row>)")));
    }
    QCOMPARE(errorOf(path), error);
}

// Most limits share one message, so the text does not tell which of them was hit; limits() makes
// sure of that by lowering one limit per kind.
void TstXlsxReader::limits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("file too large") << "file"
                                    << "文件过大";
    QTest::newRow("sheet inflating past its limit") << "sheetBomb"
                                                    << "文件过大";
    // No limit is lowered for this kind, so it is the defaults that must refuse it.
    QTest::newRow("one token of megabytes, default limits") << "hugeToken"
                                                            << "文件过大";
    QTest::newRow("other part inflating past its limit") << "partBomb"
                                                         << "文件过大";
    QTest::newRow("too many entries") << "entries"
                                      << "文件过大";
    QTest::newRow("too many data rows") << "rows"
                                        << "数据行过多（最多3行）";
    QTest::newRow("too many shared strings") << "strings"
                                             << "文件过大";
    // The counterpart of "rows": exactly as many data rows as allowed must still be read.
    QTest::newRow("at the row limit") << "rowsAtLimit"
                                      << "(no error)";
}

void TstXlsxReader::limits()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString path = m_dir.filePath(kind + QStringLiteral(".xlsx"));
    QFile::remove(path);
    // Starts from the defaults. Each branch lowers at most one field and builds a file that goes
    // over it, except rowsAtLimit, which just meets it.
    XlsxReader::Limits l;
    if (kind == "file") {
        QVERIFY(writeZip(path, workbook(kHeader + inlineRow(2, { QString(5000, 'x') }))));
        // One byte below the real size, so the file is over by the smallest possible amount.
        l.fileBytes = QFileInfo(path).size() - 1;
    } else if (kind == "sheetBomb") {
        // Blanks compress to almost nothing: a few KiB inflating to 4 MiB.
        QVERIFY(writeZip(path, workbook(kHeader + QByteArray(4 << 20, ' ') + inlineRow(2, { "a" }))));
        // Shows that the size on disk gives no hint of the inflated size: under 64 KiB packed,
        // more than 4 MiB unpacked. The limit has to be applied while inflating.
        QVERIFY(QFileInfo(path).size() < 64 * 1024);
        l.sheetBytes = 1 << 20;
    } else if (kind == "hugeToken") {
        // 3 MiB of blanks between two rows form a single run of character data, which an XML
        // parser may hold in memory as one token.
        QVERIFY(writeZip(path, workbook(kHeader + QByteArray(3 << 20, ' ') + inlineRow(2, { "a" }))));
    } else if (kind == "partBomb") {
        // The same blanks in the shared-string part, which has a limit of its own, separate from
        // that of the sheet.
        QVERIFY(writeZip(path, workbook(kHeader, QByteArray(4 << 20, ' ') + "<si><t>a</t></si>")));
        l.partBytes = 1 << 20;
    } else if (kind == "entries") {
        Parts parts = workbook(kHeader + inlineRow(2, { "a" }));
        for (int i = 0; i < 10; ++i)
            parts.append({ QStringLiteral("xl/media/x%1.bin").arg(i), QByteArray("x") });
        QVERIFY(writeZip(path, parts));
        // The ten media entries come on top of the parts a workbook needs anyway, so the total is
        // above 10.
        l.entries = 10;
    } else if (kind == "rows" || kind == "rowsAtLimit") {
        QByteArray rows = kHeader;
        // Four rows take the numbers 2 to 5 and exceed the limit of 3; three rows take 2 to 4 and
        // meet it. The header comes on top in both cases.
        const int n = kind == "rows" ? 4 : 3;
        for (int i = 0; i < n; ++i)
            rows += inlineRow(i + 2, { "a" });
        QVERIFY(writeZip(path, workbook(rows)));
        l.dataRows = 3;
    } else if (kind == "strings") {
        // Eleven empty items against a limit of 10. They count although they hold no text and no
        // cell refers to them.
        QByteArray items;
        for (int i = 0; i < 11; ++i)
            items += "<si/>";
        QVERIFY(writeZip(path, workbook(kHeader, items)));
        l.sharedStrings = 10;
    }
    // Set only after the file is built, because some limits depend on it, and right before the
    // read that is to obey them.
    XlsxReader::setLimitsForTest(l);
    QCOMPARE(errorOf(path), error);
}

// Reads files made by a real spreadsheet writer, as a check on the hand-written XML of the other
// tests.
void TstXlsxReader::generatedWorkbooks()
{
    // Row 3 has no fourth entry and row 4 has an empty one; both must come out with no D cell.
    const QList<QStringList> rows { { "菜品名称", "价格", "分类", "描述" },
        { "红烧肉", "48", "热菜", "肥而不腻" }, { "凉拌黄瓜", "18.5", "凉菜" },
        { "=1+1", "abc", "汤类", "" } };
    // In constant-memory mode the writer puts strings inline in the sheet instead of in the shared
    // table, so the same rows go through both ways of reading text and must give the same result.
    for (bool constantMemory : { false, true }) {
        const QString path = m_dir.filePath(constantMemory ? "constant.xlsx" : "shared.xlsx");
        QFile::remove(path);
        QVERIFY(writeWithXlsxWriter(path, rows, constantMemory));
        const XlsxReader::Sheet sheet = XlsxReader::readFirstSheet(path, 4);
        // In "A==1+1" the first = is the separator from describe() and the second belongs to the
        // cell's text, which has stayed a string.
        QCOMPARE(describe(sheet),
            QStringLiteral("1:A=菜品名称|B=价格|C=分类|D=描述 / 2:A=红烧肉|B=48|C=热菜|D=肥而不腻 / "
                           "3:A=凉拌黄瓜|B=18.5|C=凉菜 / 4:A==1+1|B=abc|C=汤类"));
    }
}

// Letters count as digits in base 26 with A as 1, and 1 is taken off at the end to start from 0.
// AA gives 26 + 1 - 1 = 26; XFD gives 24 * 676 + 6 * 26 + 4 - 1 = 16383. References that do not
// fit the form give -1.
void TstXlsxReader::columnReferences_data()
{
    QTest::addColumn<QString>("ref");
    QTest::addColumn<int>("column");
    QTest::newRow("A1") << "A1" << 0;
    QTest::newRow("D7") << "D7" << 3;
    QTest::newRow("Z9") << "Z9" << 25;
    QTest::newRow("AA1") << "AA1" << 26;
    // The last column a worksheet can have.
    QTest::newRow("XFD1") << "XFD1" << 16383;
    QTest::newRow("lower case") << "a1" << -1;
    QTest::newRow("digits only") << "12" << -1;
    // No valid column has more than three letters.
    QTest::newRow("four letters") << "ABCD1" << -1;
}

void TstXlsxReader::columnReferences()
{
    QFETCH(QString, ref);
    QFETCH(int, column);
    QCOMPARE(XlsxReader::columnOf(ref), column);
}

// Runs with a QCoreApplication only: the reader needs no window system.
QTEST_GUILESS_MAIN(TstXlsxReader)
#include "tst_xlsx_reader.moc"
