// The table QR-code screen offscreen over a temporary station: payloads by tunnel and Wi-Fi
// option, the address rows, the large view, and the print jobs read back from a printer
// listener on 127.0.0.1.

#include "../client/fake_main_station.h"
#include "../network/qr_tools.h"
#include "../network/tunnel_fixture.h"
#include "../print/printer_fixtures.h"
#include "../shell/shell_fixture.h"
#include "app/tables/qrcode_page.h"
#include "app/widgets/qr_view.h"
#include "core/network/table_qr.h"
#include "core/print/print_service.h"

#include <QDialog>
#include <QLabel>

using namespace shellfx;

namespace
{
// Replaces the seeded tables. The values are bound, not pasted into the statement, so a name may
// hold any character.
void setTables(const QList<QPair<QVariant, QString>>& tables)
{
    DBHelper::exec(QStringLiteral("DELETE FROM tables_info"));
    for (const auto& [id, name] : tables)
        DBHelper::exec(QStringLiteral("INSERT INTO tables_info (id, name) VALUES (?, ?)"), { id, name });
}

// Shows the page as the app's home screen and returns once the tables are loaded. Whatever the
// page should display, such as tunnel, Wi-Fi settings or client mode, is therefore set up before a
// QrScreen is created.
struct QrScreen {
    std::unique_ptr<MyApp> app;
    QrcodePage* page = nullptr;
    QrScreen()
    {
        page = new QrcodePage;
        app = std::make_unique<MyApp>(page);
        app->resize(720, 1000);
        app->show();
        // The spy is connected after show(), so this relies on the load ending in a later turn of
        // the event loop.
        QSignalSpy loaded(page, &QrcodePage::loaded);
        QTRY_VERIFY(loaded.size() > 0);
        QTest::qWait(20);
    }
    QString text(const QString& name) const
    {
        auto* l = page->findChild<QLabel*>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    QString payload(qint64 id) const
    {
        auto* v = page->findChild<QrView*>(QStringLiteral("qr_card_code_%1").arg(id));
        if (v)
            return v->text();
        return page->findChild<QLabel*>(QStringLiteral("qr_card_code_%1_none").arg(id))
            ? QString()
            : QStringLiteral("<none>");
    }
    void click(QWidget* root, const QString& name)
    {
        // The root is a parameter because buttons of the large view are looked up in that view and
        // not in the page.
        auto* b = root->findChild<QAbstractButton*>(name);
        QVERIFY2(b, qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
};
} // namespace

class TstQrcodePage : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The station comes first, since the tables below are written into its database.
        m_station = std::make_unique<Station>();
        // No interfaces at all, so the LAN address does not depend on the machine; addressRows()
        // then sees 127.0.0.1.
        TableQr::setInterfacesForTest(QList<TableQr::InterfaceInfo> {});
        // The second name holds a blank and the characters &, #, % and ?, which would break an
        // address if they were not encoded. Id 2 is left out, so an id cannot be mistaken for a
        // position.
        setTables({ { 1, "A区 1号" }, { 3, "包间 &#%?" } });
        PrintService::Timeouts t = PrintService::timeouts();
        t.settle = std::chrono::milliseconds(10);
        PrintService::setTimeouts(t);
    }
    void cleanup()
    {
        TunnelService::instance().resetForTest();
        TableQr::setInterfacesForTest(std::nullopt);
        PrintService::resetInstance();
        // The station goes last, after the services have been reset.
        m_station.reset();
    }
    void payloads_data();
    void payloads();
    void missingIdAndName();
    void addressRows();
    void clientStationLanRow();
    void largeViewDecodes();
    void printOne();
    void printAll();
    void printRefused();
    void failedLoadShowsEmpty();

private:
    void activeTunnel(const QString& url)
    {
        // Both calls are needed: an address without the active status is not used, as the end of
        // addressRows() shows.
        TunnelService::instance().setPublicUrlForTest(url);
        TunnelService::instance().setStatusForTest(TunnelStatus::active);
    }
    std::unique_ptr<Station> m_station;
};

void TstQrcodePage::payloads_data()
{
    QTest::addColumn<QString>("tunnel"); // "" = none
    QTest::addColumn<bool>("wifiOn");
    QTest::addColumn<QString>("wifiName");
    QTest::addColumn<QString>("payload3");
    const QString pub = "https://t1.cpolar.top";
    // The name is percent-encoded as UTF-8: 包 is E5 8C 85, 间 is E9 97 B4, the blank becomes %20
    // and &#%? becomes %26%23%25%3F.
    QTest::newRow("tunnel active") << pub << false << ""
                                   << pub + "/order?table=3&name=%E5%8C%85%E9%97%B4%20%26%23%25%3F";
    QTest::newRow("public address wins over Wi-Fi")
        << pub << true << "ShopNet" << pub + "/order?table=3&name=%E5%8C%85%E9%97%B4%20%26%23%25%3F";
    // In a join string ; and : separate fields, so the ones in the values get a backslash:
    // Shop;Net becomes Shop\;Net and the password p:w becomes p\:w. The doubled backslashes are
    // only C++ spelling.
    QTest::newRow("Wi-Fi join, escaped") << "" << true << "Shop;Net"
                                         << "WIFI:T:WPA;S:Shop\\;Net;P:p\\:w;H:false;;";
    // A single blank counts as no name. The card then goes without a code.
    QTest::newRow("Wi-Fi on, no name: no code") << "" << true << " "
                                                << "";
    QTest::newRow("no tunnel: no code") << "" << false << ""
                                        << "";
}

void TstQrcodePage::payloads()
{
    QFETCH(QString, tunnel);
    QFETCH(bool, wifiOn);
    QFETCH(QString, wifiName);
    QFETCH(QString, payload3);
    if (!tunnel.isEmpty())
        activeTunnel(tunnel);
    // The password is the same for the whole table; only a row with a usable network name brings
    // it into the payload.
    TableQr::saveWifiSettings(wifiOn, wifiName, "p:w");
    QrScreen s;
    QCOMPARE(s.payload(3), payload3);
    if (payload3.isEmpty())
        QCOMPARE(s.text("qr_card_code_3_none"), QStringLiteral("未开启内网穿透"));
}

void TstQrcodePage::missingIdAndName()
{
    FakeMainStation main;
    // The rows come from a fake main station because its answer can leave fields out. The first
    // row has no id and is shown as table 0, the second has no name and gets an empty name
    // parameter.
    main.on("GET", "/api/tables",
        FakeResponse::ok(QVariantList { QVariantMap { { "name", "无号" } }, QVariantMap { { "id", 5 } } }));
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(main.url());
    activeTunnel("https://t1.cpolar.top");
    QrScreen s;
    QCOMPARE(s.payload(0), QStringLiteral("https://t1.cpolar.top/order?table=0&name=%E6%97%A0%E5%8F%B7"));
    QCOMPARE(s.payload(5), QStringLiteral("https://t1.cpolar.top/order?table=5&name="));
}

void TstQrcodePage::addressRows()
{
    // Each of the three states gets a new screen, so the test does not count on an open one
    // following the change.
    QrScreen s;
    QCOMPARE(s.text("qr_lan_url"), QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(s.text("qr_public_url"), QStringLiteral("公网: 未开启内网穿透"));
    TunnelConfig c = tunnelfx::config(TunnelProvider::cpolar, "t");
    // The LAN row takes its port from the tunnel configuration: 9000 here, where the first screen
    // showed 8080.
    c.localPort = 9000;
    TunnelService::instance().setConfigForTest(c);
    TableQr::InterfaceInfo wifi;
    wifi.name = "wlp2s0";
    wifi.addresses = { QHostAddress("192.168.8.4") };
    TableQr::setInterfacesForTest(QList<TableQr::InterfaceInfo> { wifi }, { "wlp2s0" });
    activeTunnel("https://t2.cpolar.top");
    QrScreen again;
    QCOMPARE(again.text("qr_lan_url"), QStringLiteral("http://192.168.8.4:9000"));
    QCOMPARE(again.text("qr_public_url"), QStringLiteral("https://t2.cpolar.top"));
    // A tunnel that is not active lends no address, even one it still holds.
    TunnelService::instance().setStatusForTest(TunnelStatus::error);
    QrScreen third;
    QCOMPARE(third.text("qr_public_url"), QStringLiteral("公网: 未开启内网穿透"));
}

void TstQrcodePage::clientStationLanRow()
{
    FakeMainStation main;
    main.on("GET", "/api/tables",
        FakeResponse::ok(QVariantList { QVariantMap { { "id", 4 }, { "name", "四号" } } }));
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(main.url());
    QrScreen s;
    // A client station shows the main station's address, because that is where the orders have to
    // go.
    QCOMPARE(s.text("qr_lan_url"), main.url());
    QCOMPARE(s.page->tables().size(), 1);
}

void TstQrcodePage::largeViewDecodes()
{
    if (!qrtools::haveTools())
        QSKIP("zbar-tools or poppler-utils missing");
    TableQr::saveWifiSettings(true, "拓岚饭店 5G", "pass word");
    QrScreen s;
    // Blanks and Chinese characters go into the join string unescaped.
    const QString join = QStringLiteral("WIFI:T:WPA;S:拓岚饭店 5G;P:pass word;H:false;;");
    QTemporaryDir tmp;
    auto* card = s.page->findChild<QrView*>("qr_card_code_1");
    QVERIFY(card);
    // The picture itself is decoded, not the widget's text, so a code drawn too small or without
    // enough margin fails here. The same is done for the large view.
    QCOMPARE(qrtools::decodeImage(card->grab().toImage(), tmp.path()), QStringList { join });
    s.click(s.page, "qr_card_1");
    QTRY_VERIFY(s.page->largeView());
    auto* large = s.page->largeView()->findChild<QrView*>("qr_large_code");
    QCOMPARE(large->width(), 260);
    QCOMPARE(qrtools::decodeImage(large->grab().toImage(), tmp.path()), QStringList { join });
    s.click(s.page->largeView(), "qr_large_close");
    QTRY_VERIFY(!s.page->largeView());
}

void TstQrcodePage::printOne()
{
    PrinterListener printer;
    PrintService::instance().setPrinter(PrinterInfo { "p", PrinterType::network, printer.address(), 58 });
    activeTunnel("https://t1.cpolar.top");
    QrScreen s;
    s.click(s.page, "qr_card_1");
    QTRY_VERIFY(s.page->largeView());
    // Connected before the print button is pressed, so that a quick job is not missed.
    QSignalSpy ended(s.page, &QrcodePage::printEnded);
    s.click(s.page->largeView(), "qr_large_print");
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0, 10000);
    // The page's signal and the end of the data at the listener are separate events, so both are
    // awaited before the bytes are compared.
    QTRY_VERIFY(printer.done());
    QVERIFY(!s.page->largeView() || !s.page->largeView()->isVisible());
    const QString rule(32, '=');
    const QStringList lines { rule, "  A区 1号 - 扫码点餐", rule, "", "请使用微信或支付宝扫描二维码",
        "进入点餐页面", "", "https://t1.cpolar.top/order?table=1&name=A%E5%8C%BA%201%E5%8F%B7", "", rule };
    // The expected bytes come from the service's own textBytes(), so this checks the lines and
    // their order, not the character encoding.
    QCOMPARE(printer.data(), PrintService::textBytes(lines));
    QVERIFY(s.notices().contains(QStringLiteral("已发送打印任务")));
}

void TstQrcodePage::printAll()
{
    PrinterListener printer;
    PrintService::instance().setPrinter(PrinterInfo { "p", PrinterType::network, printer.address(), 58 });
    TableQr::saveWifiSettings(true, "ShopNet", "pw"); // codes carry the join string...
    QrScreen s;
    QVERIFY(s.payload(1).startsWith("WIFI:"));
    QSignalSpy ended(s.page, &QrcodePage::printEnded);
    s.click(s.page, "qr_print_all");
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0, 10000);
    QTRY_VERIFY(printer.done());
    // ...but print-all prints ordering addresses only (empty without a tunnel).
    const QString rule(32, '=');
    // Seven lines for each of the two tables: rule, title, rule and four lines that are empty here
    // because there is no address to print. Both slips arrive as one stream.
    const QStringList lines { rule, "  A区 1号 - 扫码点餐", rule, "", "", "", "", rule,
        "  包间 &#%? - 扫码点餐", rule, "", "", "", "" };
    QCOMPARE(printer.data(), PrintService::textBytes(lines));
    QVERIFY(!printer.data().contains("WIFI"));
    QVERIFY(s.notices().contains(QStringLiteral("已发送全部打印任务")));
}

void TstQrcodePage::printRefused()
{
    // Without a printer the page still has to emit printEnded, next to the failure notice.
    PrintService::instance().setPrinter(std::nullopt);
    QrScreen s;
    QSignalSpy ended(s.page, &QrcodePage::printEnded);
    s.click(s.page, "qr_print_all");
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0, 10000);
    QVERIFY(s.notices().contains(QStringLiteral("打印失败")));
}

void TstQrcodePage::failedLoadShowsEmpty()
{
    FakeMainStation main;
    main.on("GET", "/api/tables", FakeResponse::fail("数据库忙", 500));
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(main.url());
    // The screen's constructor waits for loaded, so a failed load must emit it as well.
    QrScreen s;
    QVERIFY(s.page->findChild<QWidget*>("qr_empty")->isVisible());
}

QTEST_MAIN(TstQrcodePage)
#include "tst_qrcode_page.moc"
