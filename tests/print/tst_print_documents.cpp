// The ESC/POS documents, byte for byte, as a network printer on 127.0.0.1 receives them.

#include "printer_fixtures.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/print/print_service.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

namespace
{
const QString kDashes = QString(32, '-');
const QString kEquals = QString(32, '=');
// The heading every receipt without a shop name starts with, and the dashes under it.
const QString kOpen = "@|P0|A1|E1|S11|&拓岚饭店|LF|P0|A0|E0|S00|." + kDashes + "|LF";
// The thanks and the cut, after the closing dashes.
const QString kThanks = "P0|A1|E1|&谢谢惠顾！欢迎再次光临！|LF|P0|E0|.Powered by |&拓岚饭店管理系统|LF|CUT";
const QString kHeader = "P0|E1|&菜品|P185|&数量|P247|&小计|LF";

QVariantMap json(const char* text)
{
    return QJsonDocument::fromJson(text).toVariant().toMap();
}
} // namespace

class TstPrintDocuments : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void receipt_data();
    void receipt();
    void receiptTime_data();
    void receiptTime();
    void text_data();
    void text();
    void testPage();
    void encoderAgreesWithIconv();

private:
    // Runs a job against a fresh listener and returns what the printer received.
    QByteArray received(const std::function<QCoro::Task<bool>()>& job);

    QTemporaryDir m_dir;
};

void TstPrintDocuments::initTestCase()
{
    QVERIFY(m_dir.isValid());
    AppPaths::setRoot(m_dir.path());
    Prefs::setStorePath(m_dir.filePath("prefs.ini"));
    PrintService::Timeouts t;
    t.settle = std::chrono::milliseconds(0);
    PrintService::setTimeouts(t);
    PrintService::resetInstance();
}

QByteArray TstPrintDocuments::received(const std::function<QCoro::Task<bool>()>& job)
{
    PrinterListener printer;
    if (!printer.listening())
        return "no listener";
    PrintService::instance().setPrinter(PrinterInfo { "net", PrinterType::network, printer.address(), 58 });
    if (!QCoro::waitFor(job()))
        return "job failed";
    if (!QTest::qWaitFor([&] { return printer.done(); }, kSlowWaitMs))
        return "printer never saw the end";
    return printer.data();
}

void TstPrintDocuments::receipt_data()
{
    QTest::addColumn<QVariantMap>("order");
    QTest::addColumn<QString>("expected");

    QVariantMap basic { { "order_no", "A001" }, { "table_name", "3号桌" },
        { "created_at", "2026-12-14T18:30:05.123456" }, { "payment_method", "现金" },
        { "discount_amount", 0 }, { "final_amount", 70.0 }, { "total_amount", 999 },
        { "items",
            QVariantList {
                QVariantMap { { "dish_name", "宫保鸡丁" }, { "quantity", qint64(2) }, { "subtotal", 76.0 } },
                QVariantMap { { "dish_name", "米饭" }, { "subtotal", qint64(2) } } } } };
    // Style bytes only where the style changes; FS & / FS . before every run; "¥" as A5.
    QTest::newRow("header, columns, whole yuan, no discount rows") << basic
                                                                   << kOpen
            + "|P0|&单号|.: A001|LF|P0|&桌台|.: 3|&号桌|.  |&类型|.: |&堂食|LF|P0|&时间|.: 2026-12-14 "
              "18:30|LF|P0|."
            + kDashes + "|LF|" + kHeader
            + "|P0|E0|&宫保鸡丁|P185|.x2|P247|.¥76|LF|P0|&米饭|P185|.x1|P247|.¥2|LF|P0|." + kEquals
            + "|LF|P0|E1|&合计|.:|P185|.¥78|LF|P0|E0|&支付|.: |&现金|LF|P0|." + kDashes + "|LF|" + kThanks;

    // The kitchen ticket: no items, empty values, the default order type.
    QTest::newRow("kitchen ticket without items")
        << QVariantMap { { "payment_method", "后厨单" } }
        << kOpen + "|P0|&单号|.: |LF|P0|&桌台|.:   |&类型|.: |&堂食|LF|P0|." + kDashes + "|LF|" + kHeader
            + "|P0|E0|." + kEquals + "|LF|P0|E1|&合计|.:|P185|.¥0|LF|P0|E0|&支付|.: |&后厨单|LF|P0|."
            + kDashes + "|LF|" + kThanks;

    // A long Chinese name goes on below itself (14 of 15 cells, the next character needs two),
    // the spec's brackets stay in the same text; a long Latin name and quantity wrap together.
    QVariantMap wrapping { { "shop_name", "Cafe 中" }, { "order_type", "外卖" },
        { "items",
            QVariantList { QVariantMap { { "dish_name", "宫保鸡丁宫保鸡丁" }, { "spec_name", "大份" },
                               { "quantity", 1 }, { "subtotal", 38 } },
                QVariantMap { { "dish_name", "Kung Pao Chicken Large" }, { "quantity", 12345 },
                    { "subtotal", "12.5" } },
                QVariantMap { { "quantity", 2.0 }, { "subtotal", 12.49 } } } } };
    QTest::newRow("wrapping, spec in brackets, item without name")
        << wrapping
        << "@|P0|A1|E1|S11|.Cafe |&中|LF|P0|A0|E0|S00|." + kDashes
            + "|LF|P0|&单号|.: |LF|P0|&桌台|.:   |&类型|.: |&外卖|LF|P0|." + kDashes + "|LF|" + kHeader
            + "|P0|E0|&宫保鸡丁宫保鸡|P185|.x1|P247|.¥38|LF"
              "|P0|&丁|.(|&大份|.)|P185|.|P247|.|LF"
              "|P0|.Kung Pao Chicke|P185|.x123|P247|.¥12.50|LF"
              "|P0|.n Large|P185|.45|P247|.|LF"
              "|P0|.|P185|.x2.0|P247|.¥12.49|LF"
              "|P0|."
            + kEquals + "|LF|P0|E1|&合计|.:|P185|.¥62.99|LF|P0|E0|." + kDashes + "|LF|" + kThanks;

    // Items as the data layer hands them over: a list of records.
    QVariantMap discount { { "discount_amount", 3.5 }, { "final_amount", 16.5 },
        { "items",
            QVariant::fromValue(RecordList { Record { { "dish_name", "A" }, { "subtotal", 20 } } }) } };
    const QString discountHead = kOpen + "|P0|&单号|.: |LF|P0|&桌台|.:   |&类型|.: |&堂食|LF|P0|." + kDashes
        + "|LF|" + kHeader + "|P0|E0|.A|P185|.x1|P247|.¥20|LF|P0|." + kEquals
        + "|LF|P0|E1|&合计|.:|P185|.¥20|LF";
    QTest::newRow("discount rows to the fen")
        << discount
        << discountHead + "|P0|E0|&优惠|.:|P185|.-¥3.50|LF|P0|E1|&实收|.:|P185|.¥16.50|LF|P0|E0|." + kDashes
            + "|LF|" + kThanks;
    discount.remove("final_amount");
    discount["discount_amount"] = "2";
    QTest::newRow("discount as text, paid amount defaults to the sum") << discount
                                                                       << discountHead
            + "|P0|E0|&优惠|.:|P185|.-¥2|LF|P0|E1|&实收|.:|P185|.¥20|LF|P0|E0|." + kDashes + "|LF|" + kThanks;

    // The bill of 78 at 8.8折 rounded down to 68: every amount to the fen, the rounding on a
    // line of its own, so that 78 − 9.36 − 0.64 reads 68; a rounding up alone shows its plus.
    QVariantMap rounded { { "discount_amount", 9.36 }, { "rounding_amount", -0.64 }, { "final_amount", 68.0 },
        { "items",
            QVariantList { QVariantMap { { "dish_name", "A" }, { "subtotal", 38 } },
                QVariantMap { { "dish_name", "B" }, { "subtotal", 40.0 } } } } };
    const QString roundedHead = kOpen + "|P0|&单号|.: |LF|P0|&桌台|.:   |&类型|.: |&堂食|LF|P0|." + kDashes
        + "|LF|" + kHeader + "|P0|E0|.A|P185|.x1|P247|.¥38|LF|P0|.B|P185|.x1|P247|.¥40|LF|P0|." + kEquals
        + "|LF|P0|E1|&合计|.:|P185|.¥78|LF";
    QTest::newRow("discount and rounding down add up") << rounded
                                                       << roundedHead
            + "|P0|E0|&优惠|.:|P185|.-¥9.36|LF|P0|&抹零|.:|P185|.-¥0.64|LF|P0|E1|&实收|.:|P185|.¥68|LF|P0|E0|"
              "."
            + kDashes + "|LF|" + kThanks;
    // The same figures on a kitchen ticket: its only amount is the sum of its lines.
    QVariantMap kitchen = rounded;
    kitchen["payment_method"] = "后厨单";
    QTest::newRow("kitchen ticket names no bill figures")
        << kitchen << roundedHead + "|P0|E0|&支付|.: |&后厨单|LF|P0|." + kDashes + "|LF|" + kThanks;
    rounded["discount_amount"] = 0;
    rounded["rounding_amount"] = "0.4";
    rounded["final_amount"] = 78.4;
    QTest::newRow("rounding up alone")
        << rounded
        << roundedHead + "|P0|E0|&抹零|.:|P185|.+¥0.40|LF|P0|E1|&实收|.:|P185|.¥78.40|LF|P0|E0|." + kDashes
            + "|LF|" + kThanks;

    // A remark, dish name and order number from a phone carrying printer commands: ESC @, GS V
    // (cut), ESC d (feed), NUL and DEL are dropped; line feeds stay.
    const QString remark = QString("少辣\x1b@\x1dV0") + QChar(0) + QString("!\x7f\n再加");
    QVariantMap hostile { { "order_no",
                              "A\x1b\x64\x05"
                              "1" },
        { "items",
            QVariantList { QVariantMap {
                { "dish_name", "鱼\x1b\x45\x01" }, { "subtotal", 10 }, { "remark", remark } } } } };
    QTest::newRow("control bytes never reach the printer")
        << hostile
        << kOpen + "|P0|&单号|.: Ad1|LF|P0|&桌台|.:   |&类型|.: |&堂食|LF|P0|." + kDashes + "|LF|" + kHeader
            + "|P0|E0|&鱼|.E|P185|.x1|P247|.¥10|LF|P0|U1|.  |&备注|.: |&少辣|.@V0!\n|&再加|LF|P0|U0|."
            + kEquals + "|LF|P0|E1|&合计|.:|P185|.¥10|LF|P0|E0|." + kDashes + "|LF|" + kThanks;

    // The record as a client station gets it: JSON numbers keep their kind (2 against 0.5; the
    // cart's decimal 2.0 above prints x2.0), a text that is no number counts 0, an emoji prints
    // as "？" (A3 BF) in two cells.
    QTest::newRow("record from JSON, unencodable character")
        << json(R"({"order_no": 7, "table_name": "T1", "items": [
                 {"dish_name": "牛肉面🍜", "quantity": 2, "subtotal": "abc"},
                 {"dish_name": "Thé", "quantity": 0.5, "subtotal": 3},
                 {"dish_name": "饺子", "quantity": "1.5", "subtotal": -0.4}]})")
        << kOpen + "|P0|&单号|.: 7|LF|P0|&桌台|.: T1  |&类型|.: |&堂食|LF|P0|." + kDashes + "|LF|" + kHeader
            + "|P0|E0|&牛肉面|#a3bf|P185|.x2|P247|.¥0|LF|P0|.Thé|P185|.x0.5|P247|.¥3|LF|P0|&饺子|P185|.x1.5|"
              "P247|.¥-0.40|LF|P0|."
            + kEquals + "|LF|P0|E1|&合计|.:|P185|.¥2.60|LF|P0|E0|." + kDashes + "|LF|" + kThanks;
}

void TstPrintDocuments::receipt()
{
    QFETCH(QVariantMap, order);
    QFETCH(QString, expected);
    const QByteArray got = received([order] { return PrintService::instance().printReceipt(order); });
    COMPARE_BYTES(got, escpos(expected));
}

void TstPrintDocuments::receiptTime_data()
{
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<QString>("line"); // empty: no time line
    QTest::newRow("T, micro") << "2026-12-14T18:30:05.123456"
                              << "P0|&时间|.: 2026-12-14 18:30|LF";
    QTest::newRow("space, no fraction") << "2026-01-02 08:05:09"
                                        << "P0|&时间|.: 2026-01-02 08:05|LF";
    QTest::newRow("one-digit fraction") << "2026-01-02T08:05:09.1"
                                        << "P0|&时间|.: 2026-01-02 08:05|LF";
    QTest::newRow("nine-digit fraction") << "2026-01-02 23:59:59.123456789"
                                         << "P0|&时间|.: 2026-01-02 23:59|LF";
    QTest::newRow("no seconds, short year") << "0999-01-02T07:00"
                                            << "P0|&时间|.: 999-01-02 07:00|LF";
    QTest::newRow("impossible date unchanged") << "2026-02-30 10:00:00"
                                               << "P0|&时间|.: 2026-02-30 10:00:00|LF";
    QTest::newRow("unreadable unchanged") << "昨晚8点"
                                          << "P0|&时间|.: |&昨晚|.8|&点|LF";
    QTest::newRow("empty: no line") << ""
                                    << "";
}

void TstPrintDocuments::receiptTime()
{
    QFETCH(QString, createdAt);
    QFETCH(QString, line);
    const QVariantMap order { { "created_at", createdAt } };
    const QByteArray got = received([order] { return PrintService::instance().printReceipt(order); });
    // The time line sits between the table line and the dashes.
    const QByteArray before = escpos(kOpen + "|P0|&单号|.: |LF|P0|&桌台|.:   |&类型|.: |&堂食|LF");
    const QByteArray after = escpos("P0|." + kDashes + "|LF|" + kHeader);
    const QByteArray middle = line.isEmpty() ? QByteArray() : escpos(line);
    QVERIFY2(got.startsWith(before + middle + after), hex(got).constData());
}

void TstPrintDocuments::text_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty job still feeds and cuts") << QStringList {} << "@|CUT";
    QTest::newRow("empty line is one empty run") << QStringList { "" } << "@|P0|.|LF|CUT";
    QTest::newRow("runs alternate, line feed kept")
        << QStringList { "桌号A1: 扫码点餐", "x\ny" } << "@|P0|&桌号|.A1: |&扫码点餐|LF|P0|.x\ny|LF|CUT";
    QTest::newRow("yen and Latin-1 replacements")
        << QStringList { QString::fromUtf8("¥5 a\u00b4b\u00bbc\u00a0d") } << "@|P0|.¥5 a'b\"c d|LF|CUT";
    // ’ sits above U+00FF, so it travels in a Chinese run as GBK A1 AF.
    QTest::newRow("curly apostrophe in a Chinese run")
        << QStringList { QString::fromUtf8("it\u2019s") } << "@|P0|.it|#1c26a1af|.s|LF|CUT";
    QTest::newRow("commands in a line are dropped")
        << QStringList { QString("\x1b@ok\x1dV") + QChar(0) + "\x7f\t" } << "@|P0|.@okV|LF|CUT";
    QTest::newRow("astral character is one unencodable character")
        << QStringList { QString::fromUtf8("汤😀a") } << "@|P0|&汤|#a3bf|.a|LF|CUT";
}

void TstPrintDocuments::text()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    const QByteArray got = received([lines] { return PrintService::instance().printText(lines); });
    COMPARE_BYTES(got, escpos(expected));
}

void TstPrintDocuments::testPage()
{
    Clock::setNow(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 59)));
    PrinterListener printer;
    QVERIFY(printer.listening());
    PrintService::instance().setPrinter(
        PrinterInfo { "前台热敏", PrinterType::network, printer.address(), 58 });
    QVERIFY(QCoro::waitFor(PrintService::instance().printTestPage()));
    QTRY_VERIFY(printer.done());
    Clock::reset();

    // What a person reads: drop the commands and pass the rest through iconv from GBK.
    QByteArray body = printer.data();
    QVERIFY(body.startsWith(escpos("@")));
    QVERIFY(body.endsWith(escpos("CUT")));
    body = body.mid(2, body.size() - 2 - escpos("CUT").size());
    body.replace(escpos("P0"), "").replace(escpos("&"), "").replace(escpos("."), "");
    QProcess iconv;
    iconv.start("iconv", { "-f", "GBK", "-t", "UTF-8" });
    iconv.write(body);
    iconv.closeWriteChannel();
    QVERIFY(iconv.waitForFinished(kSlowWaitMs));
    QCOMPARE(iconv.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(iconv.readAllStandardOutput()).split('\n');
    const QString rule(24, '=');
    const QStringList expected { rule, "   拓岚饭店管理系统", "     打印测试页", rule, "", "打印机: 前台热敏",
        "类型: network", "纸宽: 58mm", "时间: 2026-03-07 09:05", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
        "0123456789", "", "中文字体测试:", "菜品       单价  数量  小计", "宫保鸡丁   38    x2    76", "",
        rule, "  打印机配置正确！", rule, "", "", "", "" }; // the text after the last line feed
    QCOMPARE(lines, expected);

    // Without a printer the page names none, and nothing can take it.
    PrintService::instance().setPrinter(std::nullopt);
    QVERIFY(!QCoro::waitFor(PrintService::instance().printTestPage()));
}

void TstPrintDocuments::encoderAgreesWithIconv()
{
    // The whole GB2312 hanzi block and the full-width forms: every character our encoder turns
    // into two bytes must be what iconv says.
    QString sample;
    for (char16_t c = 0x4E00; c < 0x9FA6; c += 7)
        sample += QChar(c);
    for (char16_t c = 0xFF01; c < 0xFF5F; ++c)
        sample += QChar(c);
    const QByteArray ours = PrintService::textBytes({ sample });
    const QByteArray oracle = iconvGbk(sample);
    QVERIFY(!oracle.isEmpty());
    COMPARE_BYTES(ours, escpos("@|P0|#1c26") + oracle + escpos("LF|CUT"));
}

QTEST_MAIN(TstPrintDocuments)
#include "tst_print_documents.moc"
