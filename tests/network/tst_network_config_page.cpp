// The network configuration screen offscreen over a temporary station: the status card by
// addresses, server and computer name, the tunnel card driven by object names against the
// fake tunnel clients, and the refusals. With "-shots <folder>" it saves pictures of the
// tunnel card inactive, active and in error.

#include "app/network/network_config_page.h"
#include "core/network/network_info.h"
#include "core/platform/process_runner.h"
#include "network_screen_fixture.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>

using namespace std::chrono_literals;

using namespace netfx;

class TstNetworkConfigPage : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_station = std::make_unique<Station>();
        m_clients = std::make_unique<tunnelfx::Clients>();
        // The preference file lies in the station's own folder, so the station must exist first.
        // Each test then begins without a stored tunnel_config, which the refusal tests rely on.
        Prefs::setStorePath(m_station->dir.filePath(QStringLiteral("prefs.ini")));
        Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("老板"));
        TunnelService::setWaitForTest(20ms, 150); // 3 s: a busy machine's slow client is no failure
        NetworkInfo::setLocalHostNameForTest(QStringLiteral("station-1"));
        ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress("192.168.1.20") });
    }
    void cleanup()
    {
        // Teardown mirrors init, with the station last because the preference file lies in its
        // folder. The overrides between are process-wide, so one left set would reach the next
        // test.
        m_clients.reset();
        ApiServer::resetForTest();
        ProcessRunner::setInterceptor({});
        NetworkInfo::setLocalHostNameForTest(std::nullopt);
        m_station.reset();
    }
    void modeLabelAndBadge_data();
    void modeLabelAndBadge();
    void statusRows_data();
    void statusRows();
    void computerName_data();
    void computerName();
    void unreadableConfigStillNames();
    void blankTokenStoresNothing();
    void startAndStop();
    void failedStartKeepsConfig();
    void reopenedWhileRunning();
    void otherRolesRefused();
    void pasteReplacesToken();
    void nameTest_data();
    void nameTest();

private:
    // Held by pointer because one test object serves all the test functions, while the station and
    // the clients must be new for each.
    std::unique_ptr<Station> m_station;
    std::unique_ptr<tunnelfx::Clients> m_clients;
};

void TstNetworkConfigPage::modeLabelAndBadge_data()
{
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<QString>("computerName");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("ok");
    // A computer name is given as well, to show that the public address takes precedence over it.
    QTest::newRow("public address wins") << "https://a.cpolar.top"
                                         << "POS1" << true << "192.168.1.20"
                                         << "4G扫码模式" << true;
    QTest::newRow("computer name") << ""
                                   << "POS1" << true << "10.0.0.5"
                                   << "局域网永久模式" << true;
    QTest::newRow("neither") << ""
                             << "" << true << "192.168.1.20"
                             << "局域网扫码模式" << true;
    // A running server is not enough: loopback cannot be reached from a phone, so the badge is not
    // ok.
    QTest::newRow("loopback only") << ""
                                   << "" << true << "127.0.0.1"
                                   << "局域网扫码模式" << false;
    // The placeholder text stands where an address would be and must not pass for one.
    QTest::newRow("still detecting") << ""
                                     << "" << true << "检测中..."
                                     << "局域网扫码模式" << false;
    // The reverse case: the address is usable, but nothing is serving on it.
    QTest::newRow("server stopped") << ""
                                    << "" << false << "192.168.1.20"
                                    << "局域网扫码模式" << false;
}

// Both functions are static, so no Screen is needed. The mode depends only on the public address
// and the name, the badge only on the server and the address.
void TstNetworkConfigPage::modeLabelAndBadge()
{
    QFETCH(QString, publicUrl);
    QFETCH(QString, computerName);
    QFETCH(bool, running);
    QFETCH(QString, ip);
    QFETCH(QString, mode);
    QFETCH(bool, ok);
    QCOMPARE(NetworkConfigPage::modeLabel(publicUrl, computerName), mode);
    QCOMPARE(NetworkConfigPage::networkOk(running, ip), ok);
}

void TstNetworkConfigPage::statusRows_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("localIp");
    QTest::addColumn<QString>("allIps"); // "" = no row
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("server");
    // Loopback is shown as the local address when there is no other, yet the badge keeps saying
    // that detection is under way.
    QTest::newRow("loopback only") << QStringList { "127.0.0.1" } << true << "127.0.0.1"
                                   << ""
                                   << "检测中"
                                   << "运行中 ✓";
    // Loopback is not counted, which leaves one address, and the row listing all addresses appears
    // only for two or more.
    QTest::newRow("one address") << QStringList { "127.0.0.1", "192.168.1.20" } << true << "192.168.1.20"
                                 << ""
                                 << "正常"
                                 << "运行中 ✓";
    QTest::newRow("two addresses, link-local left out")
        << QStringList { "10.0.0.5", "169.254.3.3", "192.168.1.20" } << true << "192.168.1.20"
        << "10.0.0.5, 192.168.1.20"
        << "正常"
        << "运行中 ✓";
    QTest::newRow("server stopped") << QStringList { "192.168.1.20" } << false << "192.168.1.20"
                                    << ""
                                    << "检测中"
                                    << "未启动";
}

void TstNetworkConfigPage::statusRows()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, running);
    QFETCH(QString, localIp);
    QFETCH(QString, allIps);
    QFETCH(QString, badge);
    QFETCH(QString, server);
    QList<QHostAddress> list;
    for (const QString& a : addresses)
        list << QHostAddress(a);
    // The addresses and the server state must be in place before the Screen is built, since its
    // constructor waits for the load that reads them.
    ApiServer::setInterfacesForTest(list);
    if (running)
        QVERIFY(QCoro::waitFor(ApiServer::start()));
    Screen s;
    QCOMPARE(s.text("net_local_ip"), localIp);
    // An empty expectation means that the row is hidden, not that it shows an empty text.
    QCOMPARE(s.rowShown("net_all_ips"), !allIps.isEmpty());
    if (!allIps.isEmpty())
        QCOMPARE(s.text("net_all_ips"), allIps);
    QCOMPARE(s.text("net_badge"), badge);
    QCOMPARE(s.text("net_server_state"), server);
    // The port is expected in every data row, even with the server stopped.
    QCOMPARE(s.text("net_port"), QStringLiteral("8080"));
}

void TstNetworkConfigPage::computerName_data()
{
    QTest::addColumn<QString>("localName");
    QTest::addColumn<QByteArray>("hostnameOutput"); // "FAIL": the command cannot run
    QTest::addColumn<QString>("expected");
    // The command would answer "other", so the result shows that a real local name wins. It is
    // also put into upper case.
    QTest::newRow("local name") << "station-1" << QByteArray("other\n") << "STATION-1";
    // "LocalHost" counts as localhost in any letter case, so the command is asked next. Its answer
    // " pos-2 \n" is trimmed and upper-cased to "POS-2".
    QTest::newRow("localhost, hostname answers") << "LocalHost" << QByteArray(" pos-2 \n") << "POS-2";
    // When the command says localhost too, there is no usable name, and the empty expectation
    // stands for that.
    QTest::newRow("localhost twice") << "localhost" << QByteArray("localhost\n") << "";
    QTest::newRow("localhost, hostname empty") << "localhost" << QByteArray("") << "";
    // The marker is also passed on as output, so a page that ignored the failed outcome would show
    // "FAIL" as its name.
    QTest::newRow("localhost, hostname fails") << "localhost" << QByteArray("FAIL") << "";
}

void TstNetworkConfigPage::computerName()
{
    QFETCH(QString, localName);
    QFETCH(QByteArray, hostnameOutput);
    QFETCH(QString, expected);
    NetworkInfo::setLocalHostNameForTest(localName);
    // Installed before the Screen so that the load meets the scripted answer and not the name of
    // the machine running the test.
    answerHostname(hostnameOutput, hostnameOutput == "FAIL");
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    Screen s;
    QCOMPARE(s.page->computerName(), expected);
    // The fallback address does not depend on the name and is the same in every data row.
    QCOMPARE(s.page->fallbackIp(), QStringLiteral("192.168.1.20"));
    // The name decides three things together: its row, the button that tests it, and whether the
    // mode is the permanent one.
    QCOMPARE(s.rowShown("net_computer_name"), !expected.isEmpty());
    QCOMPARE(s.shown("net_name_test"), !expected.isEmpty());
    QCOMPARE(s.text("net_mode"),
        expected.isEmpty() ? QStringLiteral("局域网扫码模式") : QStringLiteral("局域网永久模式"));
    if (!expected.isEmpty()) {
        QCOMPARE(s.text("net_computer_name"), QStringLiteral("http://") + expected + QStringLiteral(":8080"));
        QCOMPARE(
            s.button("net_name_test")->text(), QStringLiteral("测试 ") + expected + QStringLiteral(" 解析"));
    }
}

void TstNetworkConfigPage::unreadableConfigStillNames()
{
    // This is valid JSON but an array, so it passes the parser and fails the check for an object.
    Prefs::setString(QStringLiteral("tunnel_config"), QStringLiteral("[1,2]"));
    Screen s;
    QVERIFY(s.saw(QStringLiteral("读取穿透配置失败: 穿透配置不是JSON对象"), NoticeKind::Error));
    // The failed read must not end the load: the name is still found, cpolar is the selected
    // provider and the tunnel shows as not started.
    QCOMPARE(s.page->computerName(), QStringLiteral("STATION-1"));
    QCOMPARE(s.button("net_provider_cpolar")->isChecked(), true);
    QCOMPARE(s.text("net_tunnel_state"), QStringLiteral("未启动 - 仅WiFi扫码"));
}

void TstNetworkConfigPage::blankTokenStoresNothing()
{
    Screen s;
    // Three blanks must count as no token at all, so the refusal has to come after trimming.
    typeInto(s.page, "net_authtoken", "   ");
    s.press("net_tunnel_start");
    QVERIFY(s.saw(QStringLiteral("请先填写authtoken"), NoticeKind::Error));
    // The refusal comes before anything is saved. The page must not stay busy either, or the owner
    // could not correct the token and press again.
    QVERIFY(!Prefs::contains(QStringLiteral("tunnel_config")));
    QVERIFY(!s.page->tunnelBusy());
    QVERIFY(s.button("net_tunnel_start")->isEnabled());
}

void TstNetworkConfigPage::startAndStop()
{
    m_clients->control("ADDRESS=https://shop7.cpolar.top\nADDRESS_DELAY=0.3\n");
    Screen s;
    s.shot("tunnel_inactive");
    QVERIFY(!s.button("net_tunnel_stop")->isEnabled());
    typeInto(s.page, "net_authtoken", "  tok-77  ");
    typeInto(s.page, "net_subdomain", " shop7 ");
    // Going to the other provider and back must not lose the typed fields; the stored token and
    // subdomain are compared further down.
    s.press("net_provider_natapp");
    s.press("net_provider_cpolar");
    // pressAndWait would not do here, because the busy state has to be checked between the press
    // and the end, and the ends are counted.
    QSignalSpy ended(s.page, &NetworkConfigPage::tunnelActionEnded);
    s.press("net_tunnel_start");
    // Disabled from the press to the answer; a second press starts nothing.
    QVERIFY(!s.button("net_tunnel_start")->isEnabled());
    QCOMPARE(s.button("net_tunnel_start")->text(), QStringLiteral("▶ 启动中..."));
    s.press("net_tunnel_start");
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0, 10000);
    // Two presses, one end. The client count after it shows from the other side that only one
    // process was started.
    QCOMPARE(ended.size(), 1);
    QTRY_COMPARE(m_clients->running(), 1);
    QCOMPARE(s.text("net_tunnel_state"), QStringLiteral("已连接 - 4G可扫码"));
    QVERIFY(s.shown("net_public_box"));
    QCOMPARE(s.text("net_public_box_url"), QStringLiteral("https://shop7.cpolar.top"));
    QCOMPARE(s.text("net_public_url"), QStringLiteral("https://shop7.cpolar.top"));
    QCOMPARE(s.text("net_mode"), QStringLiteral("4G扫码模式"));
    // The station still has a computer name, but the codes now use the public address, so testing
    // the name is not offered.
    QVERIFY(!s.shown("net_name_test"));
    QVERIFY(s.saw(QStringLiteral("内网穿透已启动"), NoticeKind::Success));
    // Start and stop are never both enabled in these checks: an active tunnel can only be stopped,
    // an inactive one only started.
    QVERIFY(!s.button("net_tunnel_start")->isEnabled());
    QVERIFY(s.button("net_tunnel_stop")->isEnabled());
    s.shot("tunnel_active");

    // Stored trimmed, with the fixed port and region.
    TunnelService::instance().setConfigForTest(std::nullopt);
    // The configuration held in memory was dropped just before, so the values compared below must
    // come from the store.
    QCoro::waitFor(TunnelService::instance().loadConfig());
    const TunnelConfig stored = *TunnelService::instance().config();
    QCOMPARE(stored.authtoken, QStringLiteral("tok-77"));
    QCOMPARE(stored.subdomain, QStringLiteral("shop7"));
    QCOMPARE(stored.localPort, 8080);
    QCOMPARE(stored.region, QStringLiteral("cn"));

    s.pressAndWait("net_tunnel_stop");
    // Polled, because the process may take a moment to go away after the page reports the end.
    QTRY_COMPARE(m_clients->running(), 0);
    QCOMPARE(s.text("net_tunnel_state"), QStringLiteral("未启动 - 仅WiFi扫码"));
    QVERIFY(!s.shown("net_public_box"));
    QVERIFY(!s.rowShown("net_public_url"));
    // Without the public address the mode falls back to the computer name that init has set.
    QCOMPARE(s.text("net_mode"), QStringLiteral("局域网永久模式"));
    QVERIFY(s.saw(QStringLiteral("内网穿透已停止"), NoticeKind::Success));
}

void TstNetworkConfigPage::failedStartKeepsConfig()
{
    // With the program gone from the fake clients' folder, the start fails because natapp is not
    // found, without any process being run.
    QFile::remove(QDir(m_clients->bin()).filePath("natapp"));
    {
        Screen s;
        s.press("net_provider_natapp");
        typeInto(s.page, "net_authtoken", "tok-9");
        typeInto(s.page, "net_subdomain", "");
        s.pressAndWait("net_tunnel_start");
        QCOMPARE(s.text("net_tunnel_state"), QStringLiteral("错误: natapp启动失败: 未找到natapp程序"));
        QVERIFY(s.saw(QStringLiteral("启动失败：natapp启动失败: 未找到natapp程序"), NoticeKind::Error));
        QVERIFY(s.button("net_tunnel_start")->isEnabled());
        QVERIFY(!s.button("net_tunnel_stop")->isEnabled());
        s.shot("tunnel_error");
    }
    // The first Screen was destroyed at the end of the block, so what this one shows cannot come
    // from the old widgets. The provider and token were saved although the start failed, and the
    // error text outlived the page that caused it.
    Screen reopened;
    QVERIFY(reopened.button("net_provider_natapp")->isChecked());
    QCOMPARE(reopened.page->findChild<QLineEdit*>("net_authtoken")->text(), QStringLiteral("tok-9"));
    QCOMPARE(reopened.text("net_tunnel_state"), QStringLiteral("错误: natapp启动失败: 未找到natapp程序"));
    QCOMPARE(reopened.text("net_token_hint"), QStringLiteral("在 natapp.cn 获取"));
}

void TstNetworkConfigPage::reopenedWhileRunning()
{
    m_clients->control("ADDRESS=https://shop9.natappfree.cc\n");
    TunnelService& svc = TunnelService::instance();
    // Saving comes first because start takes no arguments and works from the saved configuration.
    QCoro::waitFor(svc.saveConfig(tunnelfx::config(TunnelProvider::natapp, "tok-9", "shop9")));
    QVERIFY(QCoro::waitFor(svc.start()));
    // The tunnel was started without any page, so the address, provider and subdomain must all be
    // picked up during the load.
    Screen s;
    QCOMPARE(s.text("net_tunnel_state"), QStringLiteral("已连接 - 4G可扫码"));
    QCOMPARE(s.text("net_public_box_url"), QStringLiteral("https://shop9.natappfree.cc"));
    QVERIFY(s.button("net_provider_natapp")->isChecked());
    QCOMPARE(s.page->findChild<QLineEdit*>("net_subdomain")->text(), QStringLiteral("shop9"));
    QVERIFY(s.button("net_tunnel_stop")->isEnabled());
}

void TstNetworkConfigPage::otherRolesRefused()
{
    m_clients->control("ADDRESS=https://shop8.cpolar.top\n");
    Screen s;
    typeInto(s.page, "net_authtoken", "tok-8");
    // The role changes while the page is open, which shows that it is checked at the press and not
    // only when the screen is opened.
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("厨师"));
    s.press("net_tunnel_start");
    QVERIFY(s.saw(QStringLiteral("无权访问此功能（当前角色：厨师）"), NoticeKind::Error));
    QVERIFY(!Prefs::contains(QStringLiteral("tunnel_config")));
    // Besides the notice, no client program was called and nothing was saved, so the refusal comes
    // before both.
    QCOMPARE(m_clients->calls(), QStringList {});

    // A tunnel started by the owner is not stopped by a cook.
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("老板"));
    // The token typed before the refusal is still in the field, and this start uses it.
    s.pressAndWait("net_tunnel_start");
    QCOMPARE(TunnelService::instance().status(), TunnelStatus::active);
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("厨师"));
    s.press("net_tunnel_stop");
    // The status is read right after the press, and the client count below confirms that the
    // process survived.
    QCOMPARE(TunnelService::instance().status(), TunnelStatus::active);
    QTRY_COMPARE(m_clients->running(), 1);
}

void TstNetworkConfigPage::pasteReplacesToken()
{
    Screen s;
    auto* field = s.page->findChild<QLineEdit*>("net_authtoken");
    // The token is masked on screen, though text() still returns the plain characters.
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    typeInto(s.page, "net_authtoken", "old");
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted-token"));
    s.press("net_authtoken_paste");
    QCOMPARE(field->text(), QStringLiteral("pasted-token"));
    // An empty clipboard must leave the field alone; otherwise a stray press would erase the
    // token.
    QGuiApplication::clipboard()->clear();
    s.press("net_authtoken_paste");
    QCOMPARE(field->text(), QStringLiteral("pasted-token"));
}

void TstNetworkConfigPage::nameTest_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("red");
    // An address used as a name resolves to itself without a name server, so the test does not
    // depend on the network.
    QTest::newRow("resolves") << "127.0.0.1"
                              << "✅ 127.0.0.1 → 127.0.0.1，解析成功！" << false;
    // A host name cannot contain a blank, so the lookup fails. The notice then offers the address
    // set in init as the fallback.
    QTest::newRow("does not resolve")
        << "BAD NAME"
        << "⚠️ BAD NAME 无法解析，建议使用备用IP 192.168.1.20" << true;
}

void TstNetworkConfigPage::nameTest()
{
    QFETCH(QString, name);
    QFETCH(QString, notice);
    QFETCH(bool, red);
    NetworkInfo::setLocalHostNameForTest(name);
    Screen s;
    s.press("net_name_test");
    // The first notice must be there as soon as the click returns; the answer comes later and is
    // polled for up to 7 seconds.
    QVERIFY(s.saw(QStringLiteral("正在测试 ") + name + QStringLiteral(" 解析..."), NoticeKind::Success));
    QTRY_VERIFY_WITH_TIMEOUT(s.saw(notice, red ? NoticeKind::Error : NoticeKind::Success), 7000);
}

int main(int argc, char** argv)
{
    QList<char*> args;
    for (int i = 0; i < argc; ++i) {
        // The option and its folder are taken out because Qt Test rejects options it does not
        // know. A trailing "-shots" without a folder is passed on.
        if (QByteArray(argv[i]) == "-shots" && i + 1 < argc) {
            netfx::shotsDir() = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        args << argv[i];
    }
    // QApplication keeps a reference to the count and may remove its own options from the list, so
    // both must outlive it, and qExec gets what is left.
    int count = int(args.size());
    QApplication app(count, args.data());
    TstNetworkConfigPage test;
    return QTest::qExec(&test, count, args.data());
}

#include "tst_network_config_page.moc"
