// The network screen's table codes: which content each code carries in every mode, the
// Wi-Fi join option and its keys, copy and refresh, and the PDF sheet through the screen.
// With "-shots <folder>" it saves the Wi-Fi card on and off and the export card per badge.

#include "../client/fake_main_station.h"
#include "app/widgets/qr_view.h"
#include "core/network/table_qr.h"
#include "network_screen_fixture.h"
#include "qr_tools.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollArea>

using namespace std::chrono_literals;
using namespace netfx;

namespace
{
// Replaces the whole table list, so a test knows exactly which codes to expect. The ids are given
// explicitly because the ordering links carry them. It writes to the database, so the station must
// already exist.
void setTables(const QList<QPair<qint64, QString>>& tables)
{
    DBHelper::exec(QStringLiteral("DELETE FROM tables_info"));
    for (const auto& [id, name] : tables)
        DBHelper::exec(QStringLiteral("INSERT INTO tables_info (id, name) VALUES (?, ?)"), { id, name });
}

QString contentOf(NetworkConfigPage* page, qint64 id)
{
    auto* code = page->findChild<QrView*>(QStringLiteral("net_qr_code_%1").arg(id));
    return code ? code->text() : QStringLiteral("<none>");
}
} // namespace

class TstNetworkQrCards : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_station = std::make_unique<Station>();
        m_clients = std::make_unique<tunnelfx::Clients>();
        Prefs::setStorePath(m_station->dir.filePath(QStringLiteral("prefs.ini")));
        AppPaths::setDocumentsDir(m_station->dir.filePath(QStringLiteral("docs")));
        Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("老板"));
        NetworkInfo::setLocalHostNameForTest(QStringLiteral("localhost"));
        // Both sources must say localhost. With only the first one set, the page would ask the
        // real command, and the name of the machine running the test would end up in the links.
        answerHostname("localhost\n");
        ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress("192.168.1.20") });
        // The second name holds characters with a meaning in links and markup. The links carry
        // only the id, so they must not be affected by it.
        setTables({ { 1, "A区 1号" }, { 2, "包间&#%?" } });
    }
    void cleanup()
    {
        m_clients.reset();
        ApiServer::resetForTest();
        ProcessRunner::setInterceptor({});
        NetworkInfo::setLocalHostNameForTest(std::nullopt);
        m_station.reset();
    }
    void contentRules_data();
    void contentRules();
    void clientStationLanBase();
    void wifiOptionStoresAllKeys();
    void decodedBytesMatch();
    void copyGivesOrderingUrl();
    void refreshKeepsTables();
    void exportSheet();
    void emptyAndLoading();

private:
    std::unique_ptr<Station> m_station;
    std::unique_ptr<tunnelfx::Clients> m_clients;
};

void TstNetworkQrCards::contentRules_data()
{
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<QString>("computer"); // "" = none
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QString>("wifiName");
    QTest::addColumn<QString>("content2"); // table 2's code
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("caption"); // under the sample code

    // The semicolon ends a field in this format, so the one inside "Shop;Net" is escaped. The
    // doubled backslash is C++ notation; the code itself holds one.
    const QString join = "WIFI:T:WPA;S:Shop\\;Net;P:pw;H:false;;";
    QTest::newRow("LAN by address") << ""
                                    << "" << false << ""
                                    << "http://192.168.1.20:8080/order?table=2"
                                    << "局域网"
                                    << "http://192.168.1.20:8080/order?table=1";
    QTest::newRow("LAN by computer name") << ""
                                          << "POS-7" << false << ""
                                          << "http://POS-7:8080/order?table=2"
                                          << "永久有效"
                                          << "http://POS-7:8080/order?table=1";
    // The Wi-Fi option is on here as well, to show that the public address overrides both it and
    // the computer name.
    QTest::newRow("public address wins") << "https://t1.cpolar.top"
                                         << "POS-7" << true << "Shop;Net"
                                         << "https://t1.cpolar.top/order?table=2"
                                         << "4G可扫"
                                         << "https://t1.cpolar.top/order?table=1";
    // The join code carries no table id, so the caption describes it instead of showing a link.
    // The badge still follows the address behind it.
    QTest::newRow("Wi-Fi join") << ""
                                << "POS-7" << true << "Shop;Net" << join << "永久有效"
                                << "WiFi一键连 + 点餐链接";
    // A name of blanks only counts as none: the option is on, yet the code stays a link.
    QTest::newRow("Wi-Fi on, blank name") << ""
                                          << "" << true << "   "
                                          << "http://192.168.1.20:8080/order?table=2"
                                          << "局域网"
                                          << "http://192.168.1.20:8080/order?table=1";
}

void TstNetworkQrCards::contentRules()
{
    QFETCH(QString, publicUrl);
    QFETCH(QString, computer);
    QFETCH(bool, wifiOn);
    QFETCH(QString, wifiName);
    QFETCH(QString, content2);
    QFETCH(QString, badge);
    QFETCH(QString, caption);
    // An empty value keeps the localhost set in init, which means no computer name.
    if (!computer.isEmpty())
        NetworkInfo::setLocalHostNameForTest(computer);
    TableQr::saveWifiSettings(wifiOn, wifiName, "pw");
    if (!publicUrl.isEmpty()) {
        // The address and the status are set directly in the service, so the page sees an active
        // tunnel without any client process.
        QCoro::waitFor(TunnelService::instance().saveConfig(tunnelfx::config(TunnelProvider::cpolar, "t")));
        TunnelService::instance().setPublicUrlForTest(publicUrl);
        TunnelService::instance().setStatusForTest(TunnelStatus::active);
    }
    Screen s;
    // Polled, because the tiles may be built after the load has ended.
    QTRY_COMPARE(contentOf(s.page, 2), content2);
    QCOMPARE(s.text("net_qr_badge_2"), badge);
    QCOMPARE(s.text("net_qr_sample_caption"), caption);
    // The sample repeats the first table's code, compared here with what the page computes for id
    // 1.
    QCOMPARE(s.page->findChild<QrView*>("net_qr_sample")->text(), s.page->qrContent(1));
    // The fallback line makes sense only for links by computer name: a link by address already
    // contains it, and a public address does not need it.
    QCOMPARE(s.shown("net_qr_fallback_2"), publicUrl.isEmpty() && !computer.isEmpty());
    if (s.shown("net_qr_fallback_2"))
        QCOMPARE(s.text("net_qr_fallback_2"), QStringLiteral("备用: 192.168.1.20:8080"));
    QCOMPARE(s.shown("net_tip_4g"), !publicUrl.isEmpty());
    QCOMPARE(s.shown("net_tip_name"), publicUrl.isEmpty() && !computer.isEmpty());
    QCOMPARE(s.shown("net_name_test"), publicUrl.isEmpty() && !computer.isEmpty());
    QCOMPARE(s.text("net_qr_summary"),
        QStringLiteral("当前") + s.page->modeLabel() + QStringLiteral(" · 2个桌台"));
    // The badge is part of the file name, so data rows with the same badge share one picture and
    // the last one stays.
    s.shotOf(QStringLiteral("net_qr_card"), QStringLiteral("export_card_") + badge);
}

void TstNetworkQrCards::clientStationLanBase()
{
    // Declared before the Screen so that it is destroyed after it and can answer for as long as
    // the page exists.
    FakeMainStation main;
    main.on("GET", "/api/tables",
        FakeResponse::ok(QVariantList { QVariantMap { { "id", 3 }, { "name", "三号" } } }));
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(main.url());
    // A usable local name is set on purpose: on a client station it must not appear in the links.
    NetworkInfo::setLocalHostNameForTest(QStringLiteral("POS-7"));
    Screen s;
    // The main station's address, never this station's name or port.
    QCOMPARE(s.text("net_lan_url"), main.url());
    // Table 3 exists only in the fake station's answer, so this also shows that the tables come
    // from there and not from the local database.
    QTRY_COMPARE(contentOf(s.page, 3), main.url() + QStringLiteral("/order?table=3"));
}

void TstNetworkQrCards::wifiOptionStoresAllKeys()
{
    Screen s;
    // The fields stay hidden until the option is on, and the first instruction below changes with
    // them.
    QVERIFY(!s.shown("net_wifi_name"));
    QCOMPARE(s.text("net_wifi_step1"), QStringLiteral("1. 确保电脑和顾客手机连同一个WiFi"));
    s.press("net_wifi_switch");
    QVERIFY(s.shown("net_wifi_name"));
    // The switch alone writes all three keys.
    QCOMPARE(Prefs::getString("wifi_qr_enabled"), QStringLiteral("true"));
    QVERIFY(Prefs::contains("wifi_name") && Prefs::contains("wifi_password"));
    typeInto(s.page, "net_wifi_name", "Shop Net ");
    typeInto(s.page, "net_wifi_password", " secret;1 ");
    // The name is stored trimmed, but the password keeps its blanks, since they can be part of it.
    QCOMPARE(Prefs::getString("wifi_name"), QStringLiteral("Shop Net"));
    QCOMPARE(Prefs::getString("wifi_password"), QStringLiteral(" secret;1 "));
    QCOMPARE(s.page->findChild<QLineEdit*>("net_wifi_password")->echoMode(), QLineEdit::Password);
    // The code follows the typing without a refresh. The semicolon of the password is escaped in
    // the code only; the stored value above is plain.
    QCOMPARE(contentOf(s.page, 1), QStringLiteral("WIFI:T:WPA;S:Shop Net;P: secret\\;1 ;H:false;;"));
    QCOMPARE(s.text("net_wifi_step1"), QStringLiteral("1. 填写WiFi名称和密码"));
    s.shotOf("net_wifi_card", "wifi_card_on");

    // Off: hidden, codes back to addresses, the stored name and password kept.
    s.press("net_wifi_switch");
    QVERIFY(!s.shown("net_wifi_name"));
    QCOMPARE(Prefs::getString("wifi_qr_enabled"), QStringLiteral("false"));
    QCOMPARE(Prefs::getString("wifi_name"), QStringLiteral("Shop Net"));
    QCOMPARE(Prefs::getString("wifi_password"), QStringLiteral(" secret;1 "));
    QCOMPARE(contentOf(s.page, 1), QStringLiteral("http://192.168.1.20:8080/order?table=1"));
    s.shotOf("net_wifi_card", "wifi_card_off");
    s.press("net_wifi_switch");
    // The code comes back complete without typing, because switching off kept the name and the
    // password.
    QCOMPARE(contentOf(s.page, 1), QStringLiteral("WIFI:T:WPA;S:Shop Net;P: secret\\;1 ;H:false;;"));
}

void TstNetworkQrCards::decodedBytesMatch()
{
    if (!qrtools::haveTools())
        QSKIP("zbar-tools or poppler-utils missing");
    // The colon and the quotes must be escaped, and the Chinese name must survive as UTF-8, which
    // a comparison of widget texts alone would not prove.
    TableQr::saveWifiSettings(true, "拓岚饭店 5G", "pw:\"x\"");
    Screen s;
    QTemporaryDir tmp;
    auto* sample = s.page->findChild<QrView*>("net_qr_sample");
    // Grabs the widget as painted, so size, margin and contrast must be good enough for a real
    // decoder.
    QCOMPARE(qrtools::decodeImage(sample->grab().toImage(), tmp.path()),
        QStringList { QStringLiteral("WIFI:T:WPA;S:拓岚饭店 5G;P:pw\\:\\\"x\\\";H:false;;") });
    // This changes the store behind the open page, hence the refresh, and the wait for it to end
    // before the tile is read.
    TableQr::saveWifiSettings(false, "拓岚饭店 5G", "pw");
    s.page->refresh();
    QTRY_VERIFY(!s.page->isLoading());
    QTRY_COMPARE(contentOf(s.page, 2), QStringLiteral("http://192.168.1.20:8080/order?table=2"));
    auto* tile = s.page->findChild<QrView*>("net_qr_code_2");
    // The same folder can be used again because each decode overwrites the single picture file.
    QCOMPARE(qrtools::decodeImage(tile->grab().toImage(), tmp.path()),
        QStringList { QStringLiteral("http://192.168.1.20:8080/order?table=2") });
}

void TstNetworkQrCards::copyGivesOrderingUrl()
{
    TableQr::saveWifiSettings(true, "ShopNet", "pw");
    Screen s;
    QTRY_VERIFY(s.button("net_qr_copy_2"));
    // Makes sure that the code differs from the link; otherwise the copy check below would prove
    // nothing.
    QVERIFY(contentOf(s.page, 2).startsWith("WIFI:"));
    s.press("net_qr_copy_2");
    // Copying gives the link even while the code holds the Wi-Fi data, since a pasted join code
    // would not open the order page.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:8080/order?table=2"));
    QVERIFY(s.saw(QStringLiteral("包间&#%? 点餐链接已复制"), NoticeKind::Success));
}

void TstNetworkQrCards::refreshKeepsTables()
{
    Screen s;
    QCOMPARE(s.page->tables().size(), 2);
    // The new table and the new address both arrive behind the page's back; the refresh button
    // must pick up only the address.
    DBHelper::exec(QStringLiteral("INSERT INTO tables_info (id, name) VALUES (9, '新桌')"));
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress("192.168.1.33") });
    QSignalSpy refreshed(s.page, &NetworkConfigPage::qrRefreshed);
    s.press("net_qr_refresh");
    QTRY_COMPARE(refreshed.size(), 1);
    QVERIFY(s.saw(QStringLiteral("二维码已刷新"), NoticeKind::Success));
    QCOMPARE(s.page->tables().size(), 2); // the refresh reloads no tables
    // The kept tiles are filled again with the new address, and the fallback address moves with
    // them.
    QCOMPARE(contentOf(s.page, 1), QStringLiteral("http://192.168.1.33:8080/order?table=1"));
    QCOMPARE(s.page->fallbackIp(), QStringLiteral("192.168.1.33"));
    s.page->refresh(); // the full load does
    QTRY_COMPARE(s.page->tables().size(), 3);
}

void TstNetworkQrCards::exportSheet()
{
    if (!qrtools::haveTools())
        QSKIP("zbar-tools or poppler-utils missing");
    QList<QPair<qint64, QString>> tables;
    // Twelve tables are enough to need a second page, so the page break is tested too.
    for (int i = 1; i <= 12; ++i)
        tables << qMakePair(qint64(i), QStringLiteral("%1号 桌").arg(i));
    setTables(tables);
    Screen s;
    QSignalSpy ended(s.page, &NetworkConfigPage::exportEnded);
    s.press("net_qr_export");
    QVERIFY(!s.button("net_qr_export")->isEnabled()); // one export at a time
    // The button is already disabled, so this press must not start a second export.
    s.press("net_qr_export");
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0, 30000);
    // Gives a second export time to end and be counted before the number is compared.
    QTest::qWait(50);
    QCOMPARE(ended.size(), 1);
    QVERIFY(s.button("net_qr_export")->isEnabled());
    QVERIFY(s.saw(QStringLiteral("正在生成PDF，请稍候..."), NoticeKind::Success));
    QString path;
    // The path is known only from the notice, so it is cut from the text after the prefix; with
    // several matches the last one counts.
    for (const QString& n : s.notices())
        if (n.startsWith(QStringLiteral("PDF已保存: ")))
            path = n.mid(QStringLiteral("PDF已保存: ").size());
    // On failure the message lists the folder's contents, to show what was written instead.
    QVERIFY2(QFileInfo::exists(path),
        qPrintable(path + " | " + QDir(QFileInfo(path).absolutePath()).entryList().join(",")));
    QCOMPARE(qrtools::pdfPages(path), 2);
    QTemporaryDir renders;
    QStringList decoded = qrtools::decodePdf(path, renders.path());
    QStringList expected;
    for (int i = 1; i <= 12; ++i)
        expected << QStringLiteral("http://192.168.1.20:8080/order?table=%1").arg(i);
    // The decoder's order need not be that of the tables. Both lists are sorted as text, which
    // puts table=10 before table=2 in each alike, so the comparison still finds missing and
    // repeated codes.
    decoded.sort();
    expected.sort();
    QCOMPARE(decoded, expected);
    // Renders only the first page, at a low resolution, for looking at and not for decoding.
    if (!shotsDir().isEmpty())
        qrtools::run("pdftoppm",
            { "-r", "60", "-png", "-f", "1", "-l", "1", path, QDir(shotsDir()).filePath("sheet_page") });
}

void TstNetworkQrCards::emptyAndLoading()
{
    // The tables are removed before the Screen is built, so the page loads an empty list.
    setTables({});
    Screen s;
    QVERIFY(s.shown("net_qr_empty"));
    // Without tables there is nothing to export and no sample to show, but the tips stay.
    QVERIFY(!s.shown("net_qr_export"));
    QVERIFY(!s.shown("net_qr_sample"));
    QVERIFY(s.page->findChild<QWidget*>("net_qr_tips")->isVisibleTo(s.page));
}

int main(int argc, char** argv)
{
    QList<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Handled before Qt Test sees the arguments, because it would stop at an option it does
        // not know.
        if (QByteArray(argv[i]) == "-shots" && i + 1 < argc) {
            shotsDir() = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        args << argv[i];
    }
    // A named variable is needed because QApplication holds the count by reference and may lower
    // it.
    int count = int(args.size());
    QApplication app(count, args.data());
    TstNetworkQrCards test;
    return QTest::qExec(&test, count, args.data());
}

#include "tst_network_qr_cards.moc"
