// The printer card: detection, the choice, the address of a network printer, the connection
// (the only way the print service gets its printer), the test page on a real TCP listener, and
// the restore of the stored choice.

#include "settings_fixture.h"

#include "../print/printer_fixtures.h"

#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

// The tests share one fixture. A test that needs stored settings writes them before f.open(),
// because the page reads them when it opens.
class TstPrinterCard : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and each data row, and cleanup() after it, even when the
    // test failed, so no row sees the settings left by the one before.
    void init() { f.fresh(); }
    void cleanup() { f.done(); }
    void detectListsEveryPrinter();
    void networkPrinterPrintsTestPage();
    void invalidAddressChangesNothing_data();
    void invalidAddressChangesNothing();
    void refusedWithoutChoiceOrConnection();
    void failedConnectionStoresNothing();
    void driverPrinterConnectsWithoutContact();
    void restore_data();
    void restore();
    void restoredAfterRestartIsNotConnected();
    void paperWidthStoredOnlyOnConnect();

private:
    // Asked of the fixture each time rather than kept, so it follows the page that is open now.
    PrinterCard* card() const { return f.page()->printerCard(); }
    SettingsFixture f;
};

// Goes from an empty list through a detection to two choices and a second detection. The row
// numbers used by the other tests rest on the order checked here: 0 and 1 are print queues, 2 is
// serial, 3 is the network printer.
void TstPrinterCard::detectListsEveryPrinter()
{
    f.open();
    QVERIFY(!f.find<QWidget>("settings_printer_row_0"));
    QVERIFY(f.click("settings_printer_detect"));
    QTRY_COMPARE(f.lastNotice(), QString("检测到 4 台打印机"));
    QCOMPARE(f.lastKind(), NoticeKind::Success);
    const QStringList expected { "XP-58C", "前台打印机", "USB串口 ttyUSB0 (ESC/POS)",
        "网络打印机(手动输入IP)" };
    const QStringList subtitles { "系统打印队列 (CUPS) · XP-58C", "系统打印队列 (CUPS) · 前台打印机",
        "串口 · ttyUSB0", "网络 · 请填写地址" };
    for (int i = 0; i < 4; ++i) {
        auto* row = f.find<QRadioButton>(QString("settings_printer_row_%1").arg(i));
        QVERIFY(row);
        QCOMPARE(row->text(), expected[i]);
        QCOMPARE(f.text(QString("settings_printer_row_%1_subtitle").arg(i)), subtitles[i]);
        // Detection alone chooses nothing.
        QVERIFY(!row->isChecked());
    }
    // The button is usable again and carries its usual text once the detection has ended.
    QVERIFY(f.find<QPushButton>("settings_printer_detect")->isEnabled());
    QCOMPARE(f.find<QPushButton>("settings_printer_detect")->text(), QString("检测打印机"));
    // Picking a row only chooses it; the address field is for network printers only, and it
    // keeps its place so the buttons below do not move.
    auto* connectButton = f.find<QPushButton>("settings_printer_connect");
    // Measured against the window and not the parent, so a shift of any container in between would
    // show as well.
    const QPoint connectAt = connectButton->mapTo(connectButton->window(), QPoint());
    QVERIFY(f.click("settings_printer_row_1"));
    QVERIFY(f.find<QRadioButton>("settings_printer_row_1")->isChecked());
    QVERIFY(!f.find<QLineEdit>("settings_printer_address")->isEnabled());
    // Choosing a row must leave the print service without a printer; that is left to the connect
    // button.
    QVERIFY(!PrintService::instance().currentPrinter());
    QVERIFY(f.click("settings_printer_row_3"));
    QVERIFY(!f.find<QRadioButton>("settings_printer_row_1")->isChecked());
    QVERIFY(f.find<QLineEdit>("settings_printer_address")->isEnabled());
    QCOMPARE(connectButton->mapTo(connectButton->window(), QPoint()), connectAt);
    // A new detection keeps the choice.
    QVERIFY(f.click("settings_printer_detect"));
    // The rows may be absent while the list is built anew, so the pointer is tested before its
    // state on each try.
    QTRY_VERIFY(f.find<QRadioButton>("settings_printer_row_3")
        && f.find<QRadioButton>("settings_printer_row_3")->isChecked());
    QCOMPARE(card()->chosen()->name, QString("网络打印机(手动输入IP)"));
}

// Takes a typed address all the way to bytes on a socket: detect, choose, connect, compare what
// was stored, then send the test page.
void TstPrinterCard::networkPrinterPrintsTestPage()
{
    PrinterListener printer;
    QVERIFY(printer.listening());
    f.open();
    QVERIFY(f.click("settings_printer_detect"));
    QTRY_VERIFY(f.find<QWidget>("settings_printer_row_3"));
    QVERIFY(f.click("settings_printer_row_3"));
    // The blanks around the address must be trimmed, as the service and the stored entry are
    // compared with the bare address below.
    f.find<QLineEdit>("settings_printer_address")->setText(" " + printer.address() + " ");
    QVERIFY(f.click("settings_paper_80"));
    QVERIFY(f.click("settings_printer_connect"));
    QTRY_COMPARE(f.lastNotice(), QString("打印机连接成功"));
    QCOMPARE(f.text("settings_printer_status"), QString("✔ 已连接: 网络打印机(手动输入IP)"));
    QCOMPARE(PrintService::instance().currentPrinter()->address, printer.address());
    const QVariantMap stored
        = QJsonDocument::fromJson(Prefs::getString("printer_info").toUtf8()).toVariant().toMap();
    // Two widths are kept apart: the printer's own entry stays at 58, although the 80 chip was
    // chosen, and the chip's value goes to "paper_width".
    QCOMPARE(stored,
        (QVariantMap { { "name", "网络打印机(手动输入IP)" }, { "type", "network" },
            { "address", printer.address() }, { "paperWidth", 58 } }));
    QCOMPARE(Prefs::getInt("paper_width"), 80);

    QVERIFY(f.click("settings_printer_test"));
    QTRY_COMPARE(f.lastNotice(), QString("测试页已发送"));
    // The notice tells that the page was sent, not that the listener has read it, so the data is
    // looked at after done().
    QTRY_VERIFY(printer.done());
    // ESC @ is the ESC/POS command that initialises the printer, and it has to come before any
    // text.
    QVERIFY(printer.data().startsWith(QByteArray("\x1b\x40", 2)));
    QVERIFY(printer.data().contains("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    QVERIFY(printer.data().contains("0123456789"));
}

void TstPrinterCard::invalidAddressChangesNothing_data()
{
    QTest::addColumn<QString>("address");
    // Ports run from 1 to 65535, so 0 and 70000 fall just outside and far outside the range. The
    // empty address gets a row name of its own, since its text cannot serve as one.
    for (const char* a : { "", "host:0", "host:70000", "host:x", "a b" })
        QTest::newRow(*a ? a : "empty") << QString::fromUtf8(a);
}

void TstPrinterCard::invalidAddressChangesNothing()
{
    QFETCH(QString, address);
    f.open();
    QVERIFY(f.click("settings_printer_detect"));
    QTRY_VERIFY(f.find<QWidget>("settings_printer_row_3"));
    QVERIFY(f.click("settings_printer_row_3"));
    f.find<QLineEdit>("settings_printer_address")->setText(address);
    QVERIFY(f.click("settings_printer_connect"));
    // Compared without waiting: the address is refused during the click, before any connection is
    // tried.
    QCOMPARE(f.lastNotice(), QString("打印机地址无效"));
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    QVERIFY(!PrintService::instance().currentPrinter());
    QVERIFY(!Prefs::contains("printer_info"));
    // The chosen printer's address stays empty, so the refused text has not been copied into it.
    QCOMPARE(card()->chosen()->address, QString());
}

// The test page asks for a connection and the connection asks for a choice, so each button names
// the step missing before it.
void TstPrinterCard::refusedWithoutChoiceOrConnection()
{
    f.open();
    QVERIFY(f.click("settings_printer_test"));
    QCOMPARE(f.lastNotice(), QString("请先连接打印机"));
    QVERIFY(f.click("settings_printer_connect"));
    QCOMPARE(f.lastNotice(), QString("请先选择打印机"));
    QCOMPARE(f.lastKind(), NoticeKind::Error);
    QCOMPARE(f.text("settings_printer_status"), QString("✖ 未连接"));
}

void TstPrinterCard::failedConnectionStoresNothing()
{
    // A port with nothing listening.
    quint16 port = 0;
    {
        // The listener lives just long enough to learn a port number that was free, and closes at
        // the end of the block, so connecting there is refused.
        PrinterListener gone;
        port = gone.port();
    }
    // An older choice is stored beforehand, so the test can tell "left alone" from "never
    // written": the text must come back unchanged.
    Prefs::setString("printer_info", R"({"name":"旧","type":"usb","address":"q","paperWidth":58})");
    f.open();
    QVERIFY(f.click("settings_printer_detect"));
    QTRY_VERIFY(f.find<QWidget>("settings_printer_row_3"));
    QVERIFY(f.click("settings_printer_row_3"));
    f.find<QLineEdit>("settings_printer_address")->setText(QString("127.0.0.1:%1").arg(port));
    QVERIFY(f.click("settings_printer_connect"));
    QTRY_COMPARE(f.lastNotice(), QString("打印机连接失败"));
    QCOMPARE(Prefs::getString("printer_info"),
        QString(R"({"name":"旧","type":"usb","address":"q","paperWidth":58})"));
    // The print service keeps the new printer, not connected.
    QCOMPARE(PrintService::instance().currentPrinter()->type, PrinterType::network);
    QVERIFY(!PrintService::instance().isConnected());
    // A failure must give the button back, so the user can try again.
    QVERIFY(f.find<QPushButton>("settings_printer_connect")->isEnabled());
}

// Row 0 is a system print queue. No listener or device is set up here, and the connection still
// succeeds and is stored under its type name.
void TstPrinterCard::driverPrinterConnectsWithoutContact()
{
    f.open();
    QVERIFY(f.click("settings_printer_detect"));
    QTRY_VERIFY(f.find<QWidget>("settings_printer_row_0"));
    QVERIFY(f.click("settings_printer_row_0"));
    QVERIFY(f.click("settings_printer_connect"));
    QTRY_COMPARE(f.lastNotice(), QString("打印机连接成功"));
    QCOMPARE(f.text("settings_printer_status"), QString("✔ 已连接: XP-58C"));
    QVERIFY(Prefs::getString("printer_info").contains("windowsDriver"));
}

// What is missing or unknown gets a default: type usb, width 58, a placeholder name. A value of
// the wrong JSON type drops the whole entry, so the text "80" as a width is not converted to a
// number.
void TstPrinterCard::restore_data()
{
    QTest::addColumn<QString>("stored"); // printer_info
    QTest::addColumn<QString>("expected"); // name|type|address|width, empty: nothing chosen
    QTest::newRow("whole") << R"({"name":"XP","type":"network","address":"10.0.0.9:9100","paperWidth":80})"
                           << "XP|network|10.0.0.9:9100|80";
    QTest::newRow("unknown type") << R"({"name":"XP","type":"laser","address":"a","paperWidth":58})"
                                  << "XP|usb|a|58";
    QTest::newRow("no name") << R"({"type":"serial","address":"ttyS0","paperWidth":58})"
                             << "未知打印机|serial|ttyS0|58";
    QTest::newRow("no width") << R"({"name":"XP","type":"usb","address":"a"})"
                              << "XP|usb|a|58";
    QTest::newRow("not JSON") << "{name:"
                              << "";
    QTest::newRow("array") << R"(["XP"])"
                           << "";
    QTest::newRow("name not text") << R"({"name":5,"type":"usb"})"
                                   << "";
    QTest::newRow("width not a number") << R"({"name":"XP","paperWidth":"80"})"
                                        << "";
}

void TstPrinterCard::restore()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    Prefs::setString("printer_info", stored);
    // Differs from the default of 58, so a checked 80 chip proves that the stored width was read,
    // even in rows whose printer entry is dropped.
    Prefs::setInt("paper_width", 80);
    f.open();
    const auto chosen = card()->chosen();
    // An empty expectation stands for no choice at all, which is different from a choice with
    // empty fields.
    QCOMPARE(chosen.has_value(), !expected.isEmpty());
    if (chosen)
        QCOMPARE(QStringList({ chosen->name, PrinterInfo::typeName(chosen->type), chosen->address,
                                 QString::number(chosen->paperWidth) })
                     .join('|'),
            expected);
    // The paper width is restored either way.
    QVERIFY(f.find<QPushButton>("settings_paper_80")->isChecked());
    QVERIFY(!f.find<QPushButton>("settings_paper_58")->isChecked());
}

void TstPrinterCard::restoredAfterRestartIsNotConnected()
{
    Prefs::setString(
        "printer_info", R"({"name":"XP-58C","type":"windowsDriver","address":"XP-58C","paperWidth":58})");
    Prefs::setInt("paper_width", 70);
    // Dropped before the page opens, so the page meets a print service without a printer, while
    // the stored settings remain.
    PrintService::resetInstance(); // a new start
    f.open();
    // The stored printer comes back as the choice but not as a connection, so the status has to
    // say that none is connected.
    QCOMPARE(f.text("settings_printer_status"), QString("✖ 未连接"));
    QCOMPARE(card()->chosen()->name, QString("XP-58C"));
    // A width other than 58 and 80: neither chip.
    QVERIFY(!f.find<QPushButton>("settings_paper_58")->isChecked());
    QVERIFY(!f.find<QPushButton>("settings_paper_80")->isChecked());
    // Connected at once, without a detection.
    QVERIFY(f.click("settings_printer_connect"));
    QTRY_COMPARE(f.lastNotice(), QString("打印机连接成功"));
    QCOMPARE(PrintService::instance().currentPrinter()->name, QString("XP-58C"));
    QCOMPARE(f.text("settings_printer_status"), QString("✔ 已连接: XP-58C"));
}

// A chip is a choice on the page until connect stores it. Here 80 is clicked without connecting,
// and the refresh falls back to 58, the width shown when none is stored.
void TstPrinterCard::paperWidthStoredOnlyOnConnect()
{
    SettingsPage* page = f.open();
    QVERIFY(f.find<QPushButton>("settings_paper_58")->isChecked());
    QVERIFY(f.click("settings_paper_80"));
    QVERIFY(f.find<QPushButton>("settings_paper_80")->isChecked());
    QVERIFY(!f.find<QPushButton>("settings_paper_58")->isChecked());
    QVERIFY(!Prefs::contains("paper_width"));
    page->refresh();
    // Waits for the refresh to finish, as the chips would otherwise be read before the stored
    // width is applied.
    QVERIFY(f.waitIdle());
    QVERIFY(f.find<QPushButton>("settings_paper_58")->isChecked());
}

QTEST_MAIN(TstPrinterCard)
#include "tst_printer_card.moc"
