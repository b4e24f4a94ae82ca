// What the table codes carry, shared by both code screens: the Wi-Fi join string and its
// settings, the table records as each screen reads them, the Wi-Fi address, the code picture
// and the printable sheet read back with poppler and zbar.

#include "../client/task_runner.h"
#include "core/network/qr_sheet.h"
#include "core/network/table_qr.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "qr_tools.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSettings>
#include <QtTest>

// Checks the text functions of TableQr against data rows, and QrSheet by reading its output back
// with outside tools. Each test function, and each row of a data-driven one, runs between init()
// and cleanup(): init() points the static state of Prefs, AppPaths and Clock at a fresh folder and
// a fixed time, and cleanup() takes back the overrides of font, interfaces, documents folder and
// clock. The sheet tests build entries, wait for the export task with run(), and compare decoded
// codes and page texts with what went in. Tests that decode codes skip themselves when zbar or
// poppler is absent.
class TstTableQr : public QObject
{
    Q_OBJECT
private slots:
    // The docs folder is only named here, not created, so an export has to make it; the "blocked"
    // row of sheetFailuresLeaveNothing() relies on that to put a file in its place.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        Prefs::setStorePath(m_dir->filePath("prefs.ini"));
        AppPaths::setDocumentsDir(m_dir->filePath("docs"));
        // The sheet's file name carries Clock::nowMs() and its text the date 2026-12-14; both are
        // compared exactly, so time must stand still.
        Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(12, 0)));
    }
    // The overrides are static and would otherwise reach the next test. m_dir is left alone: the
    // next init() replaces it, which deletes the old folder.
    void cleanup()
    {
        QrSheet::setFontFamilyForTest({});
        TableQr::setInterfacesForTest(std::nullopt);
        AppPaths::reset();
        Clock::reset();
    }
    void joinString_data();
    void joinString();
    void wifiSettings();
    void wifiWrongTypes();
    void tableRecords_data();
    void tableRecords();
    void wifiAddress_data();
    void wifiAddress();
    void codePicture();
    void sheetSlices_data();
    void sheetSlices();
    void sheetTextsAndTooLong();
    void sheetFailuresLeaveNothing_data();
    void sheetFailuresLeaveNothing();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstTableQr::joinString_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "ShopNet"
                           << "pass1234"
                           << "WIFI:T:WPA;S:ShopNet;P:pass1234;H:false;;";
    QTest::newRow("five characters") << R"(a;b,c:d"e\f)"
                                     << R"(p;,:"\)"
                                     << R"(WIFI:T:WPA;S:a\;b\,c\:d\"e\\f;P:p\;\,\:\"\\;H:false;;)";
    QTest::newRow("Chinese name") << "拓岚饭店"
                                  << "密码 8888"
                                  << "WIFI:T:WPA;S:拓岚饭店;P:密码 8888;H:false;;";
    // An empty password keeps T:WPA and leaves the P: field empty; the type does not change to an
    // open network.
    QTest::newRow("empty password") << "ShopNet"
                                    << ""
                                    << "WIFI:T:WPA;S:ShopNet;P:;H:false;;";
    QTest::newRow("password blanks kept") << "ShopNet"
                                          << " pw "
                                          << "WIFI:T:WPA;S:ShopNet;P: pw ;H:false;;";
}

void TstTableQr::joinString()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QCOMPARE(TableQr::wifiJoinString(name, password), expected);
}

void TstTableQr::wifiSettings()
{
    // Escaping is left to wifiJoinString(): a name stored with backslashes would be escaped a
    // second time there and come out wrong on the code.
    TableQr::saveWifiSettings(true, "  Shop;Net  ", " p,w ");
    // Stored as typed (no added backslashes), the name trimmed, the password not.
    QCOMPARE(Prefs::getBool("wifi_qr_enabled"), true);
    QCOMPARE(Prefs::getString("wifi_name"), QStringLiteral("Shop;Net"));
    QCOMPARE(Prefs::getString("wifi_password"), QStringLiteral(" p,w "));
    const auto w = TableQr::readWifiSettings();
    QVERIFY(w.enabled);
    QCOMPARE(w.name, QStringLiteral("Shop;Net"));
    QCOMPARE(w.password, QStringLiteral(" p,w "));
    // The join string applies only when it is enabled, the name is more than blanks and the second
    // argument is empty. The three lines after this one break one of these conditions each.
    QVERIFY(TableQr::wifiJoinApplies(w, {}));
    QVERIFY(!TableQr::wifiJoinApplies(w, "https://a.cpolar.top"));
    QVERIFY(!TableQr::wifiJoinApplies({ true, "   ", "x" }, {}));
    QVERIFY(!TableQr::wifiJoinApplies({ false, "Shop", "x" }, {}));
}

void TstTableQr::wifiWrongTypes()
{
    {
        // The inner scope matters: QSettings writes pending values at the latest in its
        // destructor, so they are in the file before Prefs reads it again.
        QSettings s(Prefs::storePath(), QSettings::IniFormat);
        // Two elements matter here: QVariant converts a string list of exactly one element to a
        // string, but not a longer one.
        s.setValue("wifi_qr_enabled", QStringList { "yes", "no" });
        s.setValue("wifi_name", QStringList { "a", "b" });
        s.setValue("wifi_password", QVariantMap { { "k", 1 } });
    }
    Prefs::setStorePath(Prefs::storePath()); // read the file again
    const auto w = TableQr::readWifiSettings();
    QCOMPARE(w.enabled, false);
    QCOMPARE(w.name, QString());
    QCOMPARE(w.password, QString());
}

// Each record is read in two ways. tableId() and tableName() take table_id before id and make up a
// name from the number when there is none; plainTableId() and plainTableName() look at id alone
// and leave a missing name empty. The numbers are written as qint64(...) because QTest wants the
// exact type of the column.
void TstTableQr::tableRecords_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<qint64>("networkId");
    QTest::addColumn<QString>("networkName");
    QTest::addColumn<qint64>("plainId");
    QTest::addColumn<QString>("plainName");
    // The two readings part here: the network one gives 5, the plain one 9.
    QTest::newRow("table_id first") << QVariantMap { { "table_id", 5 }, { "id", 9 }, { "name", "A1" } }
                                    << qint64(5) << "A1" << qint64(9) << "A1";
    QTest::newRow("id only") << QVariantMap { { "id", qint64(12) }, { "name", "大厅 3" } } << qint64(12)
                             << "大厅 3" << qint64(12) << "大厅 3";
    QTest::newRow("no name") << QVariantMap { { "id", 7 } } << qint64(7) << "7号桌" << qint64(7) << "";
    QTest::newRow("null name and id") << QVariantMap { { "id", QVariant() }, { "name", QVariant() } }
                                      << qint64(0) << "0号桌" << qint64(0) << "";
    // Text is not parsed as a number: "7" counts as no id and gives 0, though the name is still
    // used.
    QTest::newRow("id as text") << QVariantMap { { "id", "7" }, { "name", "x" } } << qint64(0) << "x"
                                << qint64(0) << "x";
    // A fraction is refused, not cut to 7; only a double with a whole value, like the 8.0 below,
    // passes.
    QTest::newRow("fractional id") << QVariantMap { { "id", 7.5 } } << qint64(0) << "0号桌" << qint64(0)
                                   << "";
    QTest::newRow("integral double id")
        << QVariantMap { { "id", 8.0 } } << qint64(8) << "8号桌" << qint64(8) << "";
    // 1e19 is above the qint64 maximum of about 9.22e18, where a plain cast from double is
    // undefined in C++, so the range has to be checked first.
    QTest::newRow("beyond 64 bits") << QVariantMap { { "id", 1e19 } } << qint64(0) << "0号桌" << qint64(0)
                                    << "";
    QTest::newRow("table_id null, id used")
        << QVariantMap { { "table_id", QVariant() }, { "id", 4 } } << qint64(4) << "4号桌" << qint64(4) << "";
    QTest::newRow("markup name") << QVariantMap { { "id", 2 }, { "name", "<b>VIP</b>" } } << qint64(2)
                                 << "<b>VIP</b>" << qint64(2) << "<b>VIP</b>";
}

void TstTableQr::tableRecords()
{
    QFETCH(QVariantMap, record);
    QFETCH(qint64, networkId);
    QFETCH(QString, networkName);
    QFETCH(qint64, plainId);
    QFETCH(QString, plainName);
    QCOMPARE(TableQr::tableId(record), networkId);
    QCOMPARE(TableQr::tableName(record), networkName);
    QCOMPARE(TableQr::plainTableId(record), plainId);
    QCOMPARE(TableQr::plainTableName(record), plainName);
}

using Interfaces = QList<TableQr::InterfaceInfo>;
// Lets the list travel through a QTest column as a value, to be fetched back by type in
// wifiAddress().
Q_DECLARE_METATYPE(Interfaces)

void TstTableQr::wifiAddress_data()
{
    QTest::addColumn<Interfaces>("interfaces");
    QTest::addColumn<QStringList>("wireless");
    QTest::addColumn<QString>("expected");
    const auto iface = [](QString name, bool wifi, QString ip, bool up = true, bool loop = false) {
        TableQr::InterfaceInfo i;
        i.name = name;
        i.wifiType = wifi;
        i.up = up;
        i.loopback = loop;
        // The link-local IPv6 address stands first, so taking the first address of the interface
        // would give the wrong answer; the IPv4 one is expected.
        i.addresses = { QHostAddress("fe80::1"), QHostAddress(ip) };
        return i;
    };
    QTest::newRow("Qt says Wi-Fi") << Interfaces { iface("eth0", false, "10.0.0.2"),
        iface("wlan0", true, "192.168.3.9") }
                                   << QStringList {} << "192.168.3.9";
    // wifiType is false for both interfaces; wlp2s0 is chosen only because its name is in the
    // wireless list.
    QTest::newRow("kernel says wireless")
        << Interfaces { iface("eth0", false, "10.0.0.2"), iface("wlp2s0", false, "192.168.3.7") }
        << QStringList { "wlp2s0" } << "192.168.3.7";
    QTest::newRow("Wi-Fi down") << Interfaces { iface("wlan0", true, "192.168.3.9", false) } << QStringList {}
                                << "127.0.0.1";
    QTest::newRow("Ethernet only") << Interfaces { iface("eth0", false, "10.0.0.2") } << QStringList {}
                                   << "127.0.0.1";
    QTest::newRow("loopback") << Interfaces { iface("lo", true, "127.0.0.1", true, true) }
                              << QStringList { "lo" } << "127.0.0.1";
}

void TstTableQr::wifiAddress()
{
    QFETCH(Interfaces, interfaces);
    QFETCH(QStringList, wireless);
    QFETCH(QString, expected);
    // Replaces the machine's own interfaces, so the result does not depend on where the test runs;
    // cleanup() lifts this with nullopt.
    TableQr::setInterfacesForTest(interfaces, wireless);
    QCOMPARE(TableQr::wifiAddress(), expected);
}

void TstTableQr::codePicture()
{
    if (!qrtools::haveTools())
        QSKIP("zbar-tools or poppler-utils missing");
    const QString text = "WIFI:T:WPA;S:拓岚饭店;P:p\\;w;H:false;;";
    const QImage image = QrSheet::renderQrImage(text);
    QCOMPARE(image.size(), QSize(400, 400));
    // The quiet zone stays inside the picture: its outer band is clear.
    for (int i = 0; i < 400; i += 7) {
        QCOMPARE(qAlpha(image.pixel(i, 2)), 0);
        QCOMPARE(qAlpha(image.pixel(2, i)), 0);
        QCOMPARE(qAlpha(image.pixel(i, 397)), 0);
    }
    // The picture has transparent parts, so it is laid on an opaque white ground before decoding,
    // to give the reader light areas around the dark modules.
    QImage onWhite(image.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    // The temporary painter is destroyed at the end of this statement, which ends painting before
    // onWhite is read.
    QPainter(&onWhite).drawImage(0, 0, image);
    QCOMPARE(qrtools::decodeImage(onWhite, m_dir->path()), QStringList { text });
    // A QR code holds at most 2953 bytes in byte mode, which lower-case letters need, so 3000
    // cannot fit. The result is a null image, as it is for empty text.
    QVERIFY(QrSheet::renderQrImage(QString(3000, 'x')).isNull());
    QVERIFY(QrSheet::renderQrImage({}).isNull());
}

void TstTableQr::sheetSlices_data()
{
    QTest::addColumn<int>("tables");
    QTest::addColumn<int>("pages");
    // A page holds nine codes. The rows sit on the edges: 9 still fill one page, 10 open a second,
    // and 19 need three (9 + 9 + 1).
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("nine, one page") << 9 << 1;
    QTest::newRow("ten, two pages") << 10 << 2;
    QTest::newRow("nineteen") << 19 << 3;
}

void TstTableQr::sheetSlices()
{
    QFETCH(int, tables);
    QFETCH(int, pages);
    if (!qrtools::haveTools())
        QSKIP("zbar-tools or poppler-utils missing");
    QList<QrSheet::Entry> entries;
    QStringList expected;
    for (int i = 1; i <= tables; ++i) {
        const QString url = QStringLiteral("http://POS-1:8080/order?table=%1").arg(i);
        entries << QrSheet::Entry { QStringLiteral("%1号桌").arg(i), url };
        expected << url;
    }
    const QString path = run(QrSheet::exportPdf(entries, "局域网永久模式", false));
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(m_dir->filePath("docs")).absolutePath());
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("orvanta_qrcodes_%1.pdf").arg(Clock::nowMs()));
    QCOMPARE(qrtools::pdfPages(path), pages);
    QTemporaryDir renders;
    QStringList decoded = qrtools::decodePdf(path, renders.path());
    // Both lists are sorted as text, which puts table=10 before table=2 in both, so the order in
    // which codes are found on the pages does not matter.
    decoded.sort();
    expected.sort();
    QCOMPARE(decoded, expected); // each table's own address, each once
}

void TstTableQr::sheetTextsAndTooLong()
{
    if (!qrtools::haveTools())
        QSKIP("zbar-tools or poppler-utils missing");
    // The middle entry is too long for a code. The sheet must still be written, with a message in
    // that place and working codes on both sides of it.
    const QList<QrSheet::Entry> entries { { "二楼 A&B", "https://x.cpolar.top/order?table=1" },
        { "太长", QString(3000, 'x') }, { "三号", "https://x.cpolar.top/order?table=3" } };
    const QString path = run(QrSheet::exportPdf(entries, "4G扫码模式", true));
    // The phrases below are normalized to form KC before the search, which for example turns the
    // full-width comma into a plain one, so this text has to be in the same form to match.
    const QString text = qrtools::pdfText(path);
    // pdftotext drops the "4" of "4G" (the font's subset maps it oddly; the page shows it), so
    // those two are matched from the "G".
    for (const QString& expected :
        { QStringLiteral("拓岚饭店 - 桌台二维码"), QStringLiteral("G扫码模式 | 2026-12-14"),
            QStringLiteral("二楼 A&B"), QStringLiteral("G扫码点餐"),
            QStringLiteral("无法生成二维码"), // "长" comes back as the radical "⻓"
            QStringLiteral("使用计算机名生成，IP变化不影响") })
        QVERIFY2(text.contains(expected.normalized(QString::NormalizationForm_KC)),
            qPrintable(expected + " in " + text));
    QTemporaryDir renders;
    QStringList decoded = qrtools::decodePdf(path, renders.path());
    decoded.sort();
    QCOMPARE(decoded,
        (QStringList { "https://x.cpolar.top/order?table=1", "https://x.cpolar.top/order?table=3" }));
    // The font is embedded.
    QVERIFY(qrtools::run("pdffonts", { path }).contains("Noto"));
}

void TstTableQr::sheetFailuresLeaveNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    // The reason is only a part of the expected message: here it includes the family name set by
    // the test, and in the last row a piece of the folder's path.
    QTest::newRow("missing font") << "font"
                                  << "缺少字体 No Such Font";
    QTest::newRow("folder not writable") << "readonly"
                                         << "无法写入";
    QTest::newRow("folder cannot be made") << "blocked"
                                           << "docs";
}

void TstTableQr::sheetFailuresLeaveNothing()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    const QString docs = m_dir->filePath("docs");
    if (how == "font") {
        QrSheet::setFontFamilyForTest("No Such Font");
    } else if (how == "readonly") {
        // A folder no one may create files in, root included.
        AppPaths::setDocumentsDir(QStringLiteral("/sys"));
    } else {
        // Opening for writing creates the empty file, and it stays on disk when blocker closes at
        // the end of this branch.
        QFile blocker(docs); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    // Stays empty if the export throws nothing; since no row has an empty reason, the check below
    // then fails.
    QString error;
    try {
        run(QrSheet::exportPdf({ { "1号桌", "http://a:8080/order?table=1" } }, "局域网扫码模式", false));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Hidden files are listed too, so a temporary file left behind would also show. In the
    // "blocked" row docs is a file, and this check does not apply.
    if (QFileInfo(docs).isDir())
        QCOMPARE(QDir(docs).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {});
    QVERIFY(QDir(QStringLiteral("/sys"))
                .entryList({ QStringLiteral("orvanta_qrcodes_*") }, QDir::Files)
                .isEmpty());
}

QTEST_MAIN(TstTableQr)
#include "tst_table_qr.moc"
