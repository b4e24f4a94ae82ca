// The hardware, payment and delivery-platform screens offscreen, driven by object names over
// a real preferences file: first open, every kind of control writing at once, display clamps,
// hidden details keeping their values, secrets, the role's right, the test print through
// the real print service, and the open-interface key against the real server on 127.0.0.1.

#include "../print/printer_fixtures.h"
#include "../server/server_fixture.h"

#include "app/devices/bound_form.h"
#include "app/devices/external_platform_page.h"
#include "app/devices/hardware_devices_page.h"
#include "app/devices/payment_config_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/data/db_helper.h"
#include "core/devices/device_settings.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/process_runner.h"
#include "core/print/print_service.h"
#include "core/utils/app_logger.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace
{

template <class Page> struct Screen {
    std::unique_ptr<MyApp> app;
    Page* page = nullptr;

    Screen()
    {
        app = std::make_unique<MyApp>(new Page);
        app->resize(480, 900);
        app->show();
        page = qobject_cast<Page*>(app->navigator()->top());
    }
    template <class T = QWidget> T* w(const QString& name) const
    {
        T* found = page->template findChild<T*>(name);
        if (!found)
            qWarning("no widget %s", qPrintable(name));
        return found;
    }
    bool shown(const QString& name) const { return w(name) && w(name)->isVisibleTo(page); }
    void click(const QString& name)
    {
        auto* b = w<QAbstractButton>(name);
        QVERIFY2(b && b->isEnabled(), qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    NoticeKind lastKind() const { return app->notices()->records().last().kind; }
};

void shot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QByteArray rawPrefs()
{
    QFile f(Prefs::storePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstDevicePages : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        Prefs::setStorePath(m_dir->filePath(QStringLiteral("prefs.ini")));
        Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
        PrintService::resetInstance();
        PrintService::setSerialPortSource([] { return QStringList(); });
        DeviceSettings::setSerialPortSource([] {
            return QStringList { "/dev/ttyUSB0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyS0" };
        });
        // No spooler on the test machine: lpstat lists nothing.
        ProcessRunner::setInterceptor([](const QString&, const QStringList&, const QByteArray&) {
            ProcessResult r;
            r.outcome = ProcessResult::Outcome::Finished;
            r.exitCode = 0;
            return std::optional<ProcessResult>(r);
        });
    }
    void cleanup()
    {
        ProcessRunner::setInterceptor({});
        PrintService::setSerialPortSource({});
        DeviceSettings::setSerialPortSource({});
        PrintService::resetInstance();
        AppLogger::setSink({});
        Prefs::setStorePath({});
    }

    void hardwareFirstOpen();
    void controlsWriteAtOnce_data();
    void controlsWriteAtOnce();
    void storedValuesShown();
    void hiddenDetailsKeepValues();
    void portsAreThisMachines_data();
    void portsAreThisMachines();
    void secretsAndPaste();
    void roleRefused();
    void testPrint_data();
    void testPrint();
    void detectCountsTheManualEntry();
    void openInterfaceKey();
    void failedKeyWriteKeepsTheOldKey();
    void everyCardOn();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstDevicePages::hardwareFirstOpen()
{
    Screen<HardwareDevicesPage> s;
    QVERIFY(s.w<QCheckBox>("hw_printer_enabled")->isChecked());
    QVERIFY(s.shown("hw_printer_conn"));
    QVERIFY(s.w<QToolButton>("hw_printer_conn_0")->isChecked()); // USB
    QCOMPARE(s.w<QComboBox>("hw_printer_brand")->currentText(), QString("自动检测"));
    QVERIFY(s.w<QToolButton>("hw_paper_width_0")->isChecked()); // 58mm
    QCOMPARE(s.w<QLabel>("hw_printer_copies_value")->text(), QString("1"));
    QVERIFY(!s.w("hw_printer_copies_minus")->isEnabled());
    QVERIFY(s.w<QCheckBox>("hw_auto_print_kitchen")->isChecked());
    QVERIFY(!s.w<QCheckBox>("hw_auto_print_receipt")->isChecked());
    for (const char* closed : { "hw_cloud_printer_type", "hw_scanner_mode", "hw_display_mode",
             "hw_cash_drawer_port", "hw_card_reader_type" })
        QVERIFY2(!s.shown(closed), closed);
    QVERIFY(!rawPrefs().contains("hw_")); // nothing written by opening
    shot(s.app.get(), "hardware_first_open");
}

void TstDevicePages::controlsWriteAtOnce_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("gate"); // switch to turn on first, or ""
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("switch") << "hw"
                            << ""
                            << "click"
                            << "hw_scanner_enabled"
                            << "hw_scanner_enabled" << QVariant(true);
    QTest::newRow("conn chip") << "hw"
                               << ""
                               << "click"
                               << "hw_printer_conn_1"
                               << "hw_printer_conn" << QVariant("network");
    QTest::newRow("paper chip") << "hw"
                                << ""
                                << "click"
                                << "hw_paper_width_1"
                                << "hw_paper_width" << QVariant(80);
    QTest::newRow("selected chip again") << "hw"
                                         << ""
                                         << "click"
                                         << "hw_paper_width_0"
                                         << "hw_paper_width" << QVariant(58);
    QTest::newRow("copies plus") << "hw"
                                 << ""
                                 << "click"
                                 << "hw_printer_copies_plus"
                                 << "hw_printer_copies" << QVariant(2);
    QTest::newRow("brand") << "hw"
                           << ""
                           << "combo:2"
                           << "hw_printer_brand"
                           << "hw_printer_brand" << QVariant("佳博(Gainscha)");
    QTest::newRow("resolution") << "hw"
                                << "hw_secondary_display"
                                << "combo:3"
                                << "hw_display_resolution"
                                << "hw_display_resolution" << QVariant(3);
    QTest::newRow("slider") << "hw"
                            << "hw_scanner_enabled"
                            << "slider:12"
                            << "hw_scanner_speed"
                            << "hw_scanner_speed" << QVariant(120);
    QTest::newRow("text") << "hw"
                          << "hw_cloud_printer_enabled"
                          << "type: SN 01 "
                          << "hw_cloud_printer_sn"
                          << "hw_cloud_printer_sn" << QVariant(" SN 01 ");
    QTest::newRow("pay chip") << "pay"
                              << "pay_scan_enabled"
                              << "click"
                              << "pay_scan_channel_2"
                              << "pay_scan_channel" << QVariant("自动识别");
    QTest::newRow("pay mode") << "pay"
                              << "pay_alipay_enabled"
                              << "combo:1"
                              << "pay_alipay_mode"
                              << "pay_alipay_mode" << QVariant("APP支付");
    QTest::newRow("cash off") << "pay"
                              << ""
                              << "click"
                              << "pay_cash_enabled"
                              << "pay_cash_enabled" << QVariant(false);
    QTest::newRow("ext text") << "ext"
                              << "ext_custom_enabled"
                              << "type:Mini App 2"
                              << "ext_custom_name"
                              << "ext_custom_name" << QVariant("Mini App 2");
}

void TstDevicePages::controlsWriteAtOnce()
{
    QFETCH(QString, page);
    QFETCH(QString, gate);
    QFETCH(QString, action);
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    std::unique_ptr<MyApp> app;
    QWidget* root = nullptr;
    if (page == "hw")
        root = new HardwareDevicesPage;
    else if (page == "pay")
        root = new PaymentConfigPage;
    else
        root = new ExternalPlatformPage;
    app = std::make_unique<MyApp>(root);
    app->resize(480, 900);
    app->show();
    if (!gate.isEmpty())
        QTest::mouseClick(root->findChild<QCheckBox*>(gate), Qt::LeftButton, {}, QPoint(4, 4));
    QWidget* w = root->findChild<QWidget*>(control);
    QVERIFY2(w && w->isVisibleTo(root), qPrintable(control));
    if (action == "click") {
        auto* b = qobject_cast<QAbstractButton*>(w);
        QTest::mouseClick(
            b, Qt::LeftButton, {}, qobject_cast<QCheckBox*>(b) ? QPoint(4, 4) : b->rect().center());
    } else if (action.startsWith("combo:")) {
        auto* c = qobject_cast<QComboBox*>(w);
        c->setCurrentIndex(action.mid(6).toInt());
        emit c->activated(c->currentIndex());
    } else if (action.startsWith("slider:")) {
        qobject_cast<QSlider*>(w)->setValue(action.mid(7).toInt());
        QCOMPARE(root->findChild<QLabel*>(key + "_value")->text(), expected.toString() + "ms");
    } else if (action.startsWith("type:")) {
        w->setFocus();
        QTest::keyClicks(w, action.mid(5));
    }
    // Written at once, in the key's type.
    QCOMPARE(DeviceSettings::read(key), expected);
    QCOMPARE(Prefs::contains(key), true);
}

void TstDevicePages::storedValuesShown()
{
    Prefs::setInt("hw_scanner_speed", 5);
    Prefs::setInt("hw_printer_copies", 9);
    Prefs::setString("hw_printer_brand", "Foo");
    Prefs::setString("hw_printer_conn", "bluetooth");
    Prefs::setBool("hw_scanner_enabled", true);
    Prefs::setBool("hw_secondary_display", true);
    Prefs::setString("hw_display_mode", "广告轮播");
    Prefs::setInt("hw_ad_interval", 60);
    Screen<HardwareDevicesPage> s;
    // Clamped or defaulted for display only; the stored values stay.
    QCOMPARE(s.w<QLabel>("hw_scanner_speed_value")->text(), QString("10ms"));
    QCOMPARE(s.w<QLabel>("hw_printer_copies_value")->text(), QString("5"));
    QVERIFY(!s.w("hw_printer_copies_plus")->isEnabled());
    QCOMPARE(s.w<QComboBox>("hw_printer_brand")->currentText(), QString("自动检测"));
    QVERIFY(s.w<QToolButton>("hw_printer_conn_0")->isChecked());
    QCOMPARE(Prefs::getInt("hw_printer_copies"), 9);
    QCOMPARE(Prefs::getString("hw_printer_conn"), QString("bluetooth"));
    // The interval stops at 60; the ads row shows only in 广告轮播.
    QVERIFY(s.shown("hw_ad_interval"));
    QVERIFY(!s.w("hw_ad_interval_plus")->isEnabled());
    s.click("hw_ad_images");
    QCOMPARE(s.notices().last(), QString("请将广告图片放到安装目录下的 data/ads/ 目录中"));
    s.click("hw_display_mode_0");
    QVERIFY(!s.shown("hw_ad_interval"));
    shot(s.app.get(), "hardware_stored");
}

void TstDevicePages::hiddenDetailsKeepValues()
{
    Screen<PaymentConfigPage> s;
    QVERIFY(!s.shown("pay_wechat_mode"));
    s.click("pay_wechat_enabled");
    QVERIFY(s.shown("pay_wechat_mode"));
    QCOMPARE(s.w<QComboBox>("pay_wechat_mode")->currentText(), QString("付款码支付(被动扫客户码)"));
    s.w("pay_wechat_appid")->setFocus();
    QTest::keyClicks(s.w("pay_wechat_appid"), "wx123");
    // Another card's switch redraws: the typed text stays.
    s.click("pay_alipay_enabled");
    QCOMPARE(s.w<QLineEdit>("pay_wechat_appid")->text(), QString("wx123"));
    // Off and on again: hidden, still stored, shown again.
    s.click("pay_wechat_enabled");
    QVERIFY(!s.shown("pay_wechat_appid"));
    QCOMPARE(Prefs::getString("pay_wechat_appid"), QString("wx123"));
    s.click("pay_wechat_enabled");
    QCOMPARE(s.w<QLineEdit>("pay_wechat_appid")->text(), QString("wx123"));

    // The card terminal's port shows only for 串口 and keeps its value.
    Screen<HardwareDevicesPage> h;
    h.click("hw_card_reader_enabled");
    QVERIFY(h.shown("hw_card_reader_port"));
    h.click("hw_card_reader_type_1"); // USB
    QVERIFY(!h.shown("hw_card_reader_port"));
    QCOMPARE(DeviceSettings::read("hw_card_reader_port"), QVariant("/dev/ttyS1"));
}

void TstDevicePages::portsAreThisMachines_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("gate"); // the switch that shows the drop-down
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("shown");
    const QStringList machine { "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0" };
    QTest::newRow("drawer, default") << "hw_cash_drawer_port"
                                     << "hw_cash_drawer_enabled" << QVariant()
                                     << (machine + QStringList { "USB" }) << "/dev/ttyS0";
    QTest::newRow("drawer, stored elsewhere") << "hw_cash_drawer_port"
                                              << "hw_cash_drawer_enabled" << QVariant("COM1")
                                              << (machine + QStringList { "USB", "COM1" }) << "COM1";
    QTest::newRow("reader, default not on this machine")
        << "hw_card_reader_port"
        << "hw_card_reader_enabled" << QVariant() << (machine + QStringList { "/dev/ttyS1" }) << "/dev/ttyS1";
    QTest::newRow("reader, stored USB adapter")
        << "hw_card_reader_port"
        << "hw_card_reader_enabled" << QVariant("/dev/ttyUSB0") << machine << "/dev/ttyUSB0";
}

// The port drop-downs offer the ports this machine has, in natural order; a port already
// stored stays as stored and shows, even when the list lacks it, until another is picked.
void TstDevicePages::portsAreThisMachines()
{
    QFETCH(QString, key);
    QFETCH(QString, gate);
    QFETCH(QVariant, stored);
    QFETCH(QStringList, offered);
    QFETCH(QString, shown);
    if (stored.isValid())
        Prefs::setString(key, stored.toString());
    Screen<HardwareDevicesPage> s;
    s.click(gate);
    auto* combo = s.w<QComboBox>(key);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, offered);
    QCOMPARE(combo->currentText(), shown);
    QCOMPARE(DeviceSettings::read(key).toString(), shown);
    if (stored.isValid())
        QCOMPARE(Prefs::getString(key), stored.toString());
    else
        QVERIFY(!Prefs::contains(key));
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    QCOMPARE(Prefs::getString(key), offered[1]);
    // No text of the screen sends staff to another system.
    for (QLabel* l : s.app->findChildren<QLabel*>())
        QVERIFY2(!l->text().contains("Windows") && !l->text().contains("COM"), qPrintable(l->text()));
}

void TstDevicePages::secretsAndPaste()
{
    Screen<PaymentConfigPage> s;
    s.click("pay_alipay_enabled");
    s.click("pay_aggregate_enabled");
    auto* apikey = s.w<QLineEdit>("pay_aggregate_apikey");
    QCOMPARE(apikey->echoMode(), QLineEdit::Password);
    apikey->setFocus();
    QTest::keyClicks(apikey, "agg-SECRET-7");
    QCOMPARE(DeviceSettings::read("pay_aggregate_apikey"), QVariant("agg-SECRET-7"));
    QVERIFY(!rawPrefs().contains("agg-SECRET-7"));
    // A pasted private key of several KB is stored whole, line ends included.
    const QString pem
        = "-----BEGIN RSA PRIVATE KEY-----\n" + QString(3000, 'k') + "\n-----END RSA PRIVATE KEY-----";
    QGuiApplication::clipboard()->setText(pem);
    auto* priv = s.w<QLineEdit>("pay_alipay_privkey");
    priv->setFocus();
    priv->paste();
    QCOMPARE(DeviceSettings::read("pay_alipay_privkey").toString(), pem);
    QVERIFY(!rawPrefs().contains(QByteArray(40, 'k')));
    // The public key is obscured on screen and stored plain.
    QCOMPARE(s.w<QLineEdit>("pay_alipay_pubkey")->echoMode(), QLineEdit::Password);
    // Reopened: the secrets come back decrypted into their fields.
    Screen<PaymentConfigPage> again;
    QCOMPARE(again.w<QLineEdit>("pay_aggregate_apikey")->text(), QString("agg-SECRET-7"));
    QVERIFY(again.shown("pay_alipay_privkey"));
    shot(again.app.get(), "payment_on");
}

void TstDevicePages::roleRefused()
{
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("服务员"));
    Screen<ExternalPlatformPage> s;
    s.click("ext_openapi_enabled");
    QVERIFY(!s.w<QCheckBox>("ext_openapi_enabled")->isChecked());
    QVERIFY(!Prefs::contains("ext_openapi_enabled"));
    QCOMPARE(s.notices().last(), QString("无权访问此功能（当前角色：服务员）"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    s.page->generateApiKey();
    QVERIFY(!Prefs::contains("ext_openapi_key"));
    QCOMPARE(s.w<QLabel>("ext_openapi_key_value")->text(), QString("未生成"));
}

void TstDevicePages::testPrint_data()
{
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("error");
    QTest::newRow("none chosen") << "none"
                                 << "打印测试失败：请先在设置中选择并连接打印机" << true;
    QTest::newRow("network printer") << "listener"
                                     << "测试页已发送" << false;
    QTest::newRow("printer gone") << "closed"
                                  << "打印测试失败" << true;
}

void TstDevicePages::testPrint()
{
    QFETCH(QString, printer);
    QFETCH(QString, notice);
    QFETCH(bool, error);
    PrinterListener listener;
    QVERIFY(listener.listening());
    if (printer != "none") {
        PrinterInfo info;
        info.name = QStringLiteral("前台");
        info.type = PrinterType::network;
        info.address = printer == "listener" ? listener.address() : QStringLiteral("127.0.0.1:1");
        PrintService::instance().setPrinter(info);
    } else {
        PrintService::instance().setPrinter(std::nullopt);
    }
    Screen<HardwareDevicesPage> s;
    s.click("hw_test_print");
    QTRY_VERIFY_WITH_TIMEOUT(!s.notices().isEmpty(), 15000);
    QCOMPARE(s.notices().last(), notice);
    QCOMPARE(s.lastKind() == NoticeKind::Error, error);
    QVERIFY(s.w("hw_test_print")->isEnabled());
    if (printer == "listener")
        QTRY_VERIFY(listener.data().size() > 20);
}

void TstDevicePages::detectCountsTheManualEntry()
{
    Screen<HardwareDevicesPage> s;
    s.click("hw_detect");
    QTRY_VERIFY_WITH_TIMEOUT(!s.notices().isEmpty(), 15000);
    QCOMPARE(s.notices().last(), QString("检测到 1 台打印机"));
    QTRY_VERIFY(s.w("hw_detect")->isEnabled());
}

void TstDevicePages::openInterfaceKey()
{
    ServerFixture server;
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("老板"));
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
    DBHelper::init();
    ApiServer::setRateLimitForTest(0);
    QVERIFY(server.start());
    QStringList logLines;
    AppLogger::setSink([&logLines](AppLogger::Level, const QString& text, const QVariant& e) {
        logLines << text + e.toString();
    });
    const auto order = [&](const QString& key) {
        const QByteArray body
            = R"({"platform":"meituan","items":[{"dish_name":"宫保鸡丁","price":38,"quantity":1}]})";
        return server.call(request("POST", "/api/external/order",
            { { "Content-Type", "application/json" }, { "X-API-Key", key.toUtf8() } }, body));
    };
    const auto hardware = [&] {
        const HttpReply r
            = server.call(request("GET", "/api/hardware/status", { { "Authorization", server.bearer() } }));
        return QJsonDocument::fromJson(r.body).object().value("data").toObject();
    };

    {
        Screen<ExternalPlatformPage> s;
        QCOMPARE(s.w<QLabel>("ext_openapi_key_value")->text(), QString("未生成"));
        s.click("ext_copy_key"); // no key: nothing happens
        QVERIFY(s.notices().isEmpty());
        s.click("ext_openapi_enabled");
        QCOMPARE(order("x").status, 403); // switch on, no key yet
        s.click("ext_generate_key");
        const QString first = s.page->apiKey();
        QCOMPARE(first.size(), 49);
        QCOMPARE(Prefs::getString("ext_openapi_key"), first);
        QCOMPARE(s.w<QLabel>("ext_openapi_key_value")->text(), "OV-••••" + first.right(4));
        QCOMPARE(s.notices().last(), "API Key已生成: OV-••••" + first.right(4));
        QCOMPARE(order(first).status == 401 || order(first).status == 403, false);
        // A new key retires the old one at once.
        s.click("ext_generate_key");
        const QString second = s.page->apiKey();
        QVERIFY(second != first);
        QCOMPARE(s.notices().size(), 2);
        QCOMPARE(order(first).status, 401);
        QCOMPARE(QJsonDocument::fromJson(order(first).body).object().value("message").toString(),
            QString("API Key无效"));
        QVERIFY(order(second).status != 401);
        s.click("ext_copy_key");
        QCOMPARE(QGuiApplication::clipboard()->text(), second);
        QCOMPARE(s.notices().last(), QString("API Key已复制"));
        for (const QString& line : logLines)
            QVERIFY2(!line.contains(second.mid(19)) && !line.contains(first.mid(19)), qPrintable(line));
        // Off: refused whatever the header.
        s.click("ext_openapi_enabled");
        QCOMPARE(order(second).status, 403);
        shot(s.app.get(), "external_on");
    }
    {
        // A switch on the hardware screen shows in the hardware report.
        QCOMPARE(hardware().value("scanner").toObject().value("enabled").toBool(), false);
        Screen<HardwareDevicesPage> h;
        h.click("hw_scanner_enabled");
        h.click("hw_scanner_mode_1");
        const QJsonObject scanner = hardware().value("scanner").toObject();
        QCOMPARE(scanner.value("enabled").toBool(), true);
        QCOMPARE(scanner.value("mode").toString(), QString("bluetooth"));
    }
    DBHelper::closeDb();
    Clock::reset();
}

void TstDevicePages::failedKeyWriteKeepsTheOldKey()
{
    const QString old = QStringLiteral("OV-1-OLDKEY0000000000000000000000000OLD1");
    Prefs::setString("ext_openapi_key", old);
    Screen<ExternalPlatformPage> s;
    QCOMPARE(s.w<QLabel>("ext_openapi_key_value")->text(), QString("OV-••••OLD1"));
    // The store's file becomes unwritable, even for root, while it stays readable.
    const QString store = Prefs::storePath();
    if (QProcess::execute("chattr", { "+i", store }) != 0)
        QSKIP("chattr +i is not permitted here");
    s.page->generateApiKey();
    QProcess::execute("chattr", { "-i", store });
    QCOMPARE(s.page->apiKey(), old);
    QCOMPARE(s.w<QLabel>("ext_openapi_key_value")->text(), QString("OV-••••OLD1"));
    QCOMPARE(s.notices().last(), QString("生成失败: 偏好设置文件无法写入"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    Prefs::setStorePath(store); // read afresh from the file
    QCOMPARE(Prefs::getString("ext_openapi_key"), old);
}

void TstDevicePages::everyCardOn()
{
    // Each screen with every switch on: every card's details show (and are pictured).
    const auto allOn = [](QWidget* page, const QString& name) {
        for (QCheckBox* box : page->findChildren<QCheckBox*>())
            if (!box->isChecked())
                box->click();
        for (QCheckBox* box : page->findChildren<QCheckBox*>())
            QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
        auto* body = page->findChild<QWidget*>("device_body");
        QVERIFY(body);
        shot(body, name);
    };
    Screen<HardwareDevicesPage> h;
    allOn(h.page, "hardware_all_on");
    for (const char* detail : { "hw_cloud_printer_sn", "hw_scanner_speed", "hw_display_resolution",
             "hw_cash_drawer_pulse", "hw_card_reader_merchant" })
        QVERIFY2(h.shown(detail), detail);
    Screen<PaymentConfigPage> p;
    allOn(p.page, "payment_all_on");
    for (const char* detail : { "pay_wechat_mchid", "pay_alipay_pubkey", "pay_scan_apiurl",
             "pay_nfc_provider", "pay_card_provider", "pay_aggregate_apikey" })
        QVERIFY2(p.shown(detail), detail);
    Screen<ExternalPlatformPage> e;
    allOn(e.page, "external_all_on");
    for (const char* detail : { "ext_meituan_shopid", "ext_eleme_secret", "ext_custom_apiurl",
             "ext_openapi_callback", "ext_generate_key" })
        QVERIFY2(e.shown(detail), detail);
}

QTEST_MAIN(TstDevicePages)
#include "tst_device_pages.moc"
