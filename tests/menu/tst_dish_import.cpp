// The dish import and its template: the row checks, the template read back, imports on the
// local road over a real database file (a refused row alone, a failed commit writing
// nothing, bad files adding nothing) and from a client station (one request to the real
// main station; the scripted one unreachable or refusing).

#include "xlsx_fixtures.h"

#include "../client/fake_main_station.h"
#include "../shell/shell_fixture.h"
#include "core/menu/dish_import_service.h"
#include "core/server/api_server.h"

#include <QProcess>
#include <QRegularExpression>
#include <cmath>

using namespace shellfx;
using namespace xlsxfx;

namespace
{

// The count is read straight from the database, not from an import result. badFilesAddNothing
// compares it before and after, while tests that call clearMenu() first compare it with a fixed
// number.
qint64 dishCount()
{
    return DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM dishes")).toLongLong();
}

// Tables that point at dishes are emptied before dishes itself: a dish that a dish_specs row still
// names is refused by the foreign key. Keep that order when a table is added.
void clearMenu()
{
    // A table name cannot be bound as an SQL parameter, so it is joined to the text. The names are
    // the literals of this list.
    for (const char* t : { "dish_specs", "dish_spec_items", "dish_spec_groups", "dish_ingredients",
             "dish_reviews", "dishes", "dish_sets" })
        DBHelper::exec(QStringLiteral("DELETE FROM ") + QLatin1String(t));
}

// For imports expected to come back with a result. waitFor runs an event loop until the task ends,
// so timers and sockets of this thread go on meanwhile. An import expected to throw goes through
// importError() instead.
ImportResult importFile(const QString& path)
{
    return QCoro::waitFor(DishImportService::importFromExcel(path));
}

// The failure is taken inside a coroutine: waiting for a task that ends in an exception
// does not return here.
QCoro::Task<QString> importFailure(QString path)
{
    // The exception held by the import task is thrown again at the co_await, so the await itself
    // has to stand inside the try block.
    try {
        co_await DishImportService::importFromExcel(path);
    } catch (const std::exception& e) {
        // The text is copied out while e is still alive. It is read as UTF-8 because the expected
        // messages are Chinese.
        co_return QString::fromUtf8(e.what());
    }
    // A marker that equals none of the expected messages: an import that succeeds where it should
    // fail then breaks the comparison and shows this text as the actual value.
    co_return QStringLiteral("(no error)");
}

// Gives the error text of a failing import. The coroutine takes the path by value, so it holds its
// own copy while it is suspended.
QString importError(const QString& path)
{
    return QCoro::waitFor(importFailure(path));
}

// Builds a sheet row with columns counted from 0. A null string leaves its column out, while an
// empty one stays as a cell that is present but empty: { none, "12", "热菜" } fills keys 1 and 2, {
// "", "12", "热菜" } fills 0, 1 and 2. The checks must refuse both, so the tests need to tell them
// apart.
XlsxReader::Row row(int n, const QStringList& cells)
{
    XlsxReader::Row r;
    r.number = n;
    for (int c = 0; c < cells.size(); ++c)
        if (!cells[c].isNull())
            r.cells.insert(c, cells[c]);
    return r;
}

} // namespace

// Each test that touches the database or a file builds its own Station and starts from its data.
// rowChecks works on a sheet in memory and needs none. Settings made through static functions
// outlive a test, so the tests put them back themselves.
class TstDishImport : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // for each row of the table.
    void rowChecks_data();
    void rowChecks();
    void emptyWorkbooks_data();
    void emptyWorkbooks();
    void templateReadsBack();
    void importsTheTemplate();
    void mixedRowsInRowOrder();
    void rowRefusedByTheDatabase();
    void failedCommitWritesNothing();
    void badFilesAddNothing_data();
    void badFilesAddNothing();
    void clientRoadOneRequest();
    void clientRoadFailures_data();
    void clientRoadFailures();
};

// The refusal texts say 第5行 because rowChecks() gives the tested cells row number 5. The price
// column matters for accepted rows; the others carry 0.0 as a filler.
void TstDishImport::rowChecks_data()
{
    QTest::addColumn<QStringList>("cells"); // A to E; a null text is an absent cell
    QTest::addColumn<QString>("message"); // "" = accepted, "-" = skipped silently
    QTest::addColumn<double>("price");
    // A default-constructed QString is null, unlike "", and row() leaves null texts out of the
    // sheet.
    const QString none;
    QTest::newRow("good") << QStringList { "红烧肉", "48", "热菜", "肥而不腻" } << "" << 48.0;
    QTest::newRow("price with blanks") << QStringList { "红烧肉", " 48 ", "热菜" } << "" << 48.0;
    // Two blanks count as a name and are stored as they are, although blanks around a price are
    // ignored in the row above.
    QTest::newRow("blank name kept") << QStringList { "  ", "5", "热菜" } << "" << 5.0;
    QTest::newRow("price 0") << QStringList { "水", "0", "饮品" } << "" << 0.0;
    // A value in E alone does not make a dish. The row gives neither a record nor a refusal, so it
    // adds to neither count.
    QTest::newRow("no value in A to D") << QStringList { none, none, none, none, "1" } << "-" << 0.0;
    QTest::newRow("name cell absent") << QStringList { none, "12", "热菜" } << "第5行：名称为空，跳过" << 0.0;
    QTest::newRow("name empty") << QStringList { "", "12", "热菜" } << "第5行：名称为空，跳过" << 0.0;
    QTest::newRow("price absent") << QStringList { "鱼香肉丝", none, "热菜" }
                                  << "第5行\"鱼香肉丝\"：价格为空，跳过" << 0.0;
    QTest::newRow("price letters") << QStringList { "鱼香肉丝", "abc", "热菜" }
                                   << "第5行\"鱼香肉丝\"：价格\"abc\"不是有效数字" << 0.0;
    QTest::newRow("price with unit") << QStringList { "鱼香肉丝", "48元", "热菜" }
                                     << "第5行\"鱼香肉丝\"：价格\"48元\"不是有效数字" << 0.0;
    // A thousands separator is refused, not guessed at: the text is read neither as 1000 nor as 1.
    QTest::newRow("thousands") << QStringList { "鱼香肉丝", "1,000", "热菜" }
                               << "第5行\"鱼香肉丝\"：价格\"1,000\"不是有效数字" << 0.0;
    QTest::newRow("nan") << QStringList { "鱼香肉丝", "nan", "热菜" }
                         << "第5行\"鱼香肉丝\"：价格\"nan\"不是有效数字" << 0.0;
    QTest::newRow("inf") << QStringList { "鱼香肉丝", "inf", "热菜" }
                         << "第5行\"鱼香肉丝\"：价格\"inf\"不是有效数字" << 0.0;
    // -3 is a valid number and therefore gets a message of its own. A price of 0 is accepted, as
    // the row for 水 shows.
    QTest::newRow("negative") << QStringList { "鱼香肉丝", "-3", "热菜" }
                              << "第5行\"鱼香肉丝\"：价格不能为负数，跳过" << 0.0;
    QTest::newRow("category absent") << QStringList { "鱼香肉丝", "28", none }
                                     << "第5行\"鱼香肉丝\"：分类为空，跳过" << 0.0;
    // Price and category are both wrong here, and the price is the one reported: a row gives one
    // refusal, however many cells are bad.
    QTest::newRow("first failing check wins")
        << QStringList { "鱼香肉丝", "abc", none } << "第5行\"鱼香肉丝\"：价格\"abc\"不是有效数字" << 0.0;
}

// The message column selects the outcome: "-" expects nothing at all, an empty text one record,
// and other texts one refusal and no record.
void TstDishImport::rowChecks()
{
    QFETCH(QStringList, cells);
    QFETCH(QString, message);
    QFETCH(double, price);
    XlsxReader::Sheet sheet;
    // Marks the sheet as found. A workbook without a sheet is a separate case, tested in
    // emptyWorkbooks().
    sheet.exists = true;
    // The tested cells are the second row in the list but carry number 5, as after blank lines in
    // a real sheet. Messages and recordRows must use the 5, not the position.
    sheet.rows << row(1, { "菜品名称" }) << row(5, cells);
    const auto checked = DishImportService::checkRows(sheet);
    // Holds for the silently skipped row too: a row that is present counts as a data row even if
    // nothing comes of it.
    QVERIFY(!checked.noDataRows);
    if (message == QLatin1String("-")) {
        QVERIFY(checked.records.isEmpty());
        QVERIFY(checked.refusals.isEmpty());
    } else if (message.isEmpty()) {
        QCOMPARE(checked.refusals.size(), 0);
        QCOMPARE(checked.records.size(), 1);
        // recordRows runs parallel to records and keeps the sheet row of each accepted dish, which
        // a later refusal by the database needs for its message.
        QCOMPARE(checked.recordRows, QList<int> { 5 });
        const Record r = checked.records.first();
        // Eight of the ten keys are read below. The count also catches a column that is added to
        // the record or dropped from it.
        QCOMPARE(r.keys().size(), 10);
        QCOMPARE(r.value("name").toString(), cells[0]);
        QCOMPARE(r.value("price").toDouble(), price);
        QCOMPARE(r.value("category").toString(), cells[2]);
        // cells.value(3) is a null string for rows of three cells. QString compares null and empty
        // as equal, so an absent description matches an empty one.
        QCOMPARE(r.value("description").toString(), cells.value(3));
        QCOMPARE(r.value("unit").toString(), QStringLiteral("份"));
        QCOMPARE(r.value("is_available").toInt(), 1);
        QCOMPARE(r.value("kitchen_station").toString(), QString(""));
        QCOMPARE(r.value("image_path").toString(), QString(""));
    } else {
        QVERIFY(checked.records.isEmpty());
        QCOMPARE(checked.refusals.size(), 1);
        // The row number is kept beside the text as a number, so refusals can be put in row order
        // without parsing the message.
        QCOMPARE(checked.refusals.first().first, 5);
        QCOMPARE(checked.refusals.first().second, message);
    }
}

void TstDishImport::emptyWorkbooks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("no sheet") << "noSheet"
                              << "Excel文件中没有找到工作表";
    QTest::newRow("header only") << "header"
                                 << "Excel中没有数据行";
    QTest::newRow("nothing at all") << "blank"
                                    << "Excel中没有数据行";
}

// A workbook without usable rows is not an exception: the import returns normally with both counts
// at 0 and the reason as the one entry of errors. So failCount cannot be worked out from the size
// of errors.
void TstDishImport::emptyWorkbooks()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    Station st;
    const QString path = st.dir.filePath(kind + ".xlsx");
    // The file is a proper archive whose workbook lists no sheet. It therefore passes the test for
    // a valid XLSX file and stops later, at the search for a sheet.
    if (kind == "noSheet")
        QVERIFY(writeZip(path, { { "xl/workbook.xml", workbookXml({}) } }));
    else if (kind == "header")
        QVERIFY(writeRows(path, {}));
    else
        QVERIFY(writeZip(path, workbook({})));
    const ImportResult r = importFile(path);
    QCOMPARE(r.successCount, 0);
    QCOMPARE(r.failCount, 0);
    QCOMPARE(r.errors, QStringList { message });
}

// The template read back: one sheet of the expected cells, every one a string or a blank
// in the text format, never a number or a formula; the six widths.
void TstDishImport::templateReadsBack()
{
    Station st;
    const QString path = QCoro::waitFor(DishImportService::exportTemplate());
    QCOMPARE(path, AppPaths::documentsDir() + "/orvanta_dish_template.xlsx");
    QVERIFY(QFile::exists(path));
    const XlsxReader::Sheet sheet = XlsxReader::readFirstSheet(path, 6);
    // The header and three sample dishes.
    QCOMPARE(sheet.rows.size(), 4);
    const QList<QStringList> expected { { "菜品名称", "价格", "分类", "描述", "是否推荐(0/1)", "规格组" },
        { "红烧肉", "48", "热菜", "肥而不腻", "1" }, { "凉拌黄瓜", "18", "凉菜", QString(), "0" },
        { "酸辣汤", "22", "汤类", "酸辣开胃", "0", "大份/小份" } };
    for (int r = 0; r < 4; ++r) {
        // Sheet rows count from 1, the list from 0.
        QCOMPARE(sheet.rows[r].number, r + 1);
        // As many cells are read as the expected row lists. Rows 2 and 3 list five, so their blank
        // F cell is not looked at here; the count of 24 cells below covers it.
        QStringList got;
        for (int c = 0; c < expected[r].size(); ++c)
            got << sheet.rows[r].cells.value(c, QString());
        QStringList want = expected[r];
        for (QString& w : want)
            if (w.isNull())
                w = QString("");
        QCOMPARE(got, want);
    }
    // The raw sheet: string cells and text-formatted blanks only; the widths from <cols>.
    QProcess unzip;
    // The reader hands out plain text and would hide whether a cell is a string, a number or a
    // formula, so the sheet's XML is taken from the archive with python3. The script prints the
    // number of worksheets on the first line and the XML of one after it. If python3 cannot be
    // started, waitForFinished() returns false and the test fails.
    unzip.start("python3",
        { "-c",
            "import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);"
            "n=[i for i in z.namelist() if i.startswith('xl/worksheets/')];"
            "print(len([i for i in z.namelist() if i.startswith('xl/worksheets/sheet')]));"
            "sys.stdout.write(z.read(n[0]).decode())",
            path });
    QVERIFY(unzip.waitForFinished(20000));
    const QString xml = QString::fromUtf8(unzip.readAllStandardOutput());
    // The line break belongs to the check: without it, a count of 10 would pass as well.
    QVERIFY2(xml.startsWith("1\n"), qPrintable(xml.left(40)));
    // Two forms are searched because a formula element may stand bare or carry attributes.
    QVERIFY(!xml.contains("<f>"));
    QVERIFY(!xml.contains("<f "));
    // Captures a cell's attributes and the slash of an empty element. A blank such as <c r="D3"
    // s="1"/> gives r="D3" s="1" and "/". The space after c keeps <col> and <cols> from matching.
    const QRegularExpression cell(QStringLiteral("<c ([^>]*?)(/?)>"));
    int cells = 0;
    for (auto it = cell.globalMatch(xml); it.hasNext();) {
        const auto m = it.next();
        ++cells;
        const QString attrs = m.captured(1);
        // A closed element has no value and must name a style. The others must have t="s", the
        // mark of a shared string; a number would lack it.
        if (m.captured(2) == QLatin1String("/"))
            QVERIFY2(attrs.contains(" s=\""), qPrintable(attrs)); // a blank, in the text format
        else
            QVERIFY2(attrs.contains("t=\"s\""), qPrintable(attrs));
    }
    // 4 rows of 6 columns. Blanks are written as cells too, otherwise they would have no format
    // and a price typed there would not be kept as text.
    QCOMPARE(cells, 24);
    QStringList widths;
    // Takes one width from each <col> element. No two neighbouring columns of the template are
    // equally wide, so six elements are expected.
    const QRegularExpression col(QStringLiteral("<col [^>]*width=\"([0-9.]+)\""));
    // Rounded down because a stored width may have a fraction: 15.7 counts as 15.
    for (auto it = col.globalMatch(xml); it.hasNext();)
        widths << QString::number(std::floor(it.next().captured(1).toDouble()));
    QCOMPARE(widths, QStringList({ "15", "8", "10", "25", "12", "15" }));
    // Written again, it replaces the file and leaves no temporary one behind.
    QCOMPARE(QCoro::waitFor(DishImportService::exportTemplate()), path);
    // Hidden files are listed as well, so a leftover whose name begins with a dot would show up.
    QCOMPARE(QDir(AppPaths::documentsDir()).entryList(QDir::Files | QDir::Hidden),
        QStringList { "orvanta_dish_template.xlsx" });
}

// The exported template must be importable as it is. Its header gives no dish and its three
// samples give three, with no errors.
void TstDishImport::importsTheTemplate()
{
    Station st;
    clearMenu();
    const QString path = QCoro::waitFor(DishImportService::exportTemplate());
    const ImportResult r = importFile(path);
    QCOMPARE(r.successCount, 3);
    QCOMPARE(r.failCount, 0);
    QVERIFY(r.errors.isEmpty());
    // Ordered by id, the dishes come back in the order they were inserted, which is the order of
    // the rows in the file.
    const RecordList dishes = DBHelper::query("SELECT * FROM dishes ORDER BY id");
    QCOMPARE(dishes.size(), 3);
    QCOMPARE(dishes[0].value("name").toString(), QStringLiteral("红烧肉"));
    QCOMPARE(dishes[0].value("price").toDouble(), 48.0);
    QCOMPARE(dishes[0].value("category").toString(), QStringLiteral("热菜"));
    QCOMPARE(dishes[0].value("description").toString(), QStringLiteral("肥而不腻"));
    QCOMPARE(dishes[1].value("description").toString(), QString(""));
    QCOMPARE(dishes[2].value("name").toString(), QStringLiteral("酸辣汤"));
    QCOMPARE(dishes[2].value("category").toString(), QStringLiteral("汤类"));
    // The first sample has 1 in column E, so the 0 expected for is_must_order shows that the
    // column is ignored, not that it was blank.
    for (const Record& d : dishes) {
        // Columns E and F set nothing.
        QCOMPARE(d.value("is_must_order").toInt(), 0);
        QCOMPARE(d.value("kitchen_station").toString(), QString(""));
        QCOMPARE(d.value("image_path").toString(), QString(""));
        QCOMPARE(d.value("unit").toString(), QStringLiteral("份"));
        QCOMPARE(d.value("is_available").toInt(), 1);
    }
}

// Good, blank and refused rows in one file: a refusal stops neither the rows before it nor those
// after it.
void TstDishImport::mixedRowsInRowOrder()
{
    Station st;
    clearMenu();
    const QString path = st.dir.filePath("mixed.xlsx");
    const QString none;
    // The header is row 1, so the data lie in rows 2 to 7. Rows 2 and 5 are good, row 3 is blank
    // and skipped, and rows 4, 6 and 7 are refused. That makes 2 successes and 3 failures out of 6
    // rows.
    QVERIFY(writeRows(path,
        { { "宫保鸡丁", "28", "热菜" }, { none, none, none }, { "鱼香肉丝", "abc", "热菜" },
            { "新品", "9.5", "新分类", "描述" }, { none, "5", "热菜" }, { "负价", "-3", "热菜" } }));
    const ImportResult r = importFile(path);
    QCOMPARE(r.successCount, 2);
    QCOMPARE(r.failCount, 3);
    QCOMPARE(r.errors,
        QStringList({ "第4行\"鱼香肉丝\"：价格\"abc\"不是有效数字", "第6行：名称为空，跳过",
            "第7行\"负价\"：价格不能为负数，跳过" }));
    // A category no dish had before is stored as written; the import does not map it to a known
    // one.
    QCOMPARE(DBHelper::scalar("SELECT category FROM dishes WHERE name = '新品'").toString(),
        QStringLiteral("新分类"));
    QCOMPARE(dishCount(), 2);
}

void TstDishImport::rowRefusedByTheDatabase()
{
    Station st;
    clearMenu();
    // A TEMP trigger belongs to one database connection, so it acts here because the import writes
    // over the connection DBHelper uses. RAISE(ABORT) undoes the one INSERT and leaves the
    // transaction open, which lets the other rows be written.
    DBHelper::exec("CREATE TEMP TRIGGER refuse_bad BEFORE INSERT ON dishes WHEN NEW.name = '坏菜' "
                   "BEGIN SELECT RAISE(ABORT, '拒绝此菜'); END");
    const QString path = st.dir.filePath("refused.xlsx");
    QVERIFY(writeRows(path,
        { { "好菜", "1", "热菜" }, { "坏菜", "2", "热菜" }, { "又一个", "x", "热菜" },
            { "好菜二", "3", "热菜" } }));
    const ImportResult r = importFile(path);
    // Dropped before the checks, because a failing QCOMPARE leaves the function at once.
    DBHelper::exec("DROP TRIGGER refuse_bad");
    QCOMPARE(r.successCount, 2);
    QCOMPARE(r.failCount, 2);
    QCOMPARE(r.errors.size(), 2);
    // Start and content are checked separately, since the database driver may put words of its own
    // around the trigger's text.
    QVERIFY2(r.errors[0].startsWith("第3行：导入失败 - ") && r.errors[0].contains("拒绝此菜"),
        qPrintable(r.errors[0]));
    // Row 4 fails the row check and row 3 fails in the database, yet the errors stand in row
    // order.
    QCOMPARE(r.errors[1], QStringLiteral("第4行\"又一个\"：价格\"x\"不是有效数字"));
    QCOMPARE(DBHelper::query("SELECT name FROM dishes ORDER BY id").size(), 2);
}

void TstDishImport::failedCommitWritesNothing()
{
    Station st;
    clearMenu();
    const QString path = st.dir.filePath("commit.xlsx");
    QVERIFY(writeRows(path, { { "甲", "1", "热菜" }, { "乙", "2", "热菜" } }));
    // The switch makes the commit itself fail, after both rows have passed the checks.
    DBHelper::setDishImportCommitFailureForTest(true);
    const QString error = importError(path);
    // The switch is static, so it is put back before the first comparison that could end the test.
    DBHelper::setDishImportCommitFailureForTest(false);
    QCOMPARE(error, QStringLiteral("提交失败"));
    // Both rows are valid, and still neither may remain: a failed commit undoes the import as a
    // whole.
    QCOMPARE(dishCount(), 0);
    // The database is usable afterwards.
    QCOMPARE(importFile(path).successCount, 2);
}

void TstDishImport::badFilesAddNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // The test saves each of these under the name bad.xlsx, so the content decides and not the
    // file name.
    QTest::newRow("text renamed") << QByteArray("名称,价格\n红烧肉,48\n") << "不是有效的XLSX文件";
    QTest::newRow("old xls") << QByteArray::fromHex("d0cf11e0a1b11ae1000000") << "不是有效的XLSX文件";
    QTest::newRow("empty") << QByteArray("") << "不是有效的XLSX文件";
    // 30 << 20 is 31457280 bytes. The content is no workbook either, yet the size is what gets
    // reported, so it is checked before the content.
    QTest::newRow("30 MiB") << QByteArray(30 << 20, 'x') << "文件过大";
}

// Unlike an empty workbook, an unreadable file ends the import with an exception. The dishes
// Station brings along are kept and counted, so the test would also notice a loss.
void TstDishImport::badFilesAddNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    Station st;
    const qint64 before = dishCount();
    const QString path = st.dir.filePath("bad.xlsx");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closing writes out what QFile still buffers, so the import sees the whole file.
    f.close();
    QCOMPARE(importError(path), error);
    QCOMPARE(dishCount(), before);
}

// From a client station the whole import is one request to the main station, which writes
// the rows and answers per row.
void TstDishImport::clientRoadOneRequest()
{
    Station st;
    clearMenu();
    QDir(st.dir.path()).mkpath(QStringLiteral("config"));
    ApiServer::resetForTest();
    // Port 0 lets the system choose a free port. The client's address can therefore be built after
    // start(), when boundPort() knows the number.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    // The server runs in this same process, and the client is pointed at it once it is listening.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
    ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    // Client and server share this process and its database, so a trigger created here meets the
    // rows the server writes.
    DBHelper::exec("CREATE TEMP TRIGGER refuse_bad BEFORE INSERT ON dishes WHEN NEW.name = '坏菜' "
                   "BEGIN SELECT RAISE(ABORT, '拒绝此菜'); END");
    const QString path = st.dir.filePath("client.xlsx");
    QVERIFY(writeRows(path,
        { { "远程甲", "1", "热菜" }, { "坏菜", "2", "热菜" }, { "远程乙", "-1", "热菜" },
            { "远程丙", "3", "凉菜" } }));
    const ImportResult r = importFile(path);
    // Trigger, server and mode are put back before the first comparison: the last two are static
    // and would reach into later tests if a check failed first.
    DBHelper::exec("DROP TRIGGER refuse_bad");
    ApiServer::resetForTest();
    ApiClient::setMode(QStringLiteral("standalone"));
    QCOMPARE(r.successCount, 2);
    QCOMPARE(r.failCount, 2);
    QCOMPARE(r.errors.size(), 2);
    QVERIFY2(r.errors[0].startsWith("第3行：导入失败 - ") && r.errors[0].contains("拒绝此菜"),
        qPrintable(r.errors[0]));
    // Counts, texts and order match the local road, so the caller need not know which road an
    // import took.
    QCOMPARE(r.errors[1], QStringLiteral("第4行\"远程乙\"：价格不能为负数，跳过"));
    QCOMPARE(DBHelper::query("SELECT name FROM dishes ORDER BY id").size(), 2);
}

void TstDishImport::clientRoadFailures_data()
{
    QTest::addColumn<int>("status"); // 0 = unreachable
    QTest::addColumn<QString>("error");
    QTest::newRow("route missing") << 404 << "接口不存在";
    QTest::newRow("route not built") << 501 << "功能未实现";
    // The system's own error text follows the colon, which is why the test compares the beginning
    // of the message.
    QTest::newRow("unreachable") << 0 << "网络错误，3次重试均失败: ";
}

void TstDishImport::clientRoadFailures()
{
    QFETCH(int, status);
    QFETCH(QString, error);
    Station st(true, QStringLiteral("client"));
    clearMenu();
    // Shortens the waits of ApiClient to a hundredth, so that three failed attempts do not hold up
    // the test.
    ApiClient::setTimeScaleForTests(0.01);
    const QString path = st.dir.filePath("client.xlsx");
    QVERIFY(writeRows(path, { { "远程甲", "1", "热菜" } }));
    QString got;
    if (status == 0) {
        // Port 1 on the local machine is expected to have no listener, so the connection is
        // refused quickly.
        ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:1"));
        got = importError(path);
    } else {
        FakeMainStation main;
        ApiClient::setServerUrl(main.url());
        main.on("POST", "/api/dish/import", FakeResponse::fail(error, status));
        got = importError(path);
        // An answer that refuses must not be followed by another attempt. Repeating an import
        // could add the same dishes twice.
        QCOMPARE(main.count("POST", "/api/dish/import"), 1);
    }
    ApiClient::setTimeScaleForTests(1.0);
    QVERIFY2(got.startsWith(error), qPrintable(got));
    // The client must not fall back on writing the rows into its own database.
    QCOMPARE(dishCount(), 0);
}

QTEST_MAIN(TstDishImport)
#include "tst_dish_import.moc"
