// The server mode screen offscreen: the address checks as a table, the refused saves, the
// right checked at save, the connection test and the LAN search against the real station
// server on 127.0.0.x, and the restart's record with the ports freed, and its failure.

#include "../shell/shell_fixture.h"

#include "app/station/server_mode_page.h"
#include "core/network/tunnel_service.h"

#include <QDialog>
#include <QLabel>
#include <QTcpSocket>

using namespace shellfx;

namespace
{
// Writes the login straight into the stored preferences. The page reads the role from there when
// Save is pressed, so calling this again with the screen open changes who is saving, as
// refusedSaves() does.
void signIn(const QString& role)
{
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
    Prefs::setString(QStringLiteral("current_employee_role"), role);
}

// Opens the page inside a real app window. The navigator can delete the page while this struct
// lives, and then page dangles; a test that leaves the screen has to watch it through a QPointer,
// as laterLeavesTheScreen() does.
struct ModeScreen {
    std::unique_ptr<MyApp> app;
    ServerModePage* page = nullptr;
    ModeScreen()
    {
        // A bare widget serves as the home screen, so the page is opened on top of something it
        // can return to.
        app = std::make_unique<MyApp>(new QWidget);
        app->resize(800, 900);
        app->show();
        page = new ServerModePage;
        app->navigator()->open(page);
    }
    // Null when no child of that type has the name. Callers dereference the result directly, so a
    // renamed widget crashes the test instead of failing it politely.
    template <typename T = QWidget> T* w(const QString& name) const { return page->findChild<T*>(name); }
    void click(const QString& name)
    {
        auto* b = w<QAbstractButton>(name);
        // A disabled button fails here; a click on it would otherwise do nothing and the cause
        // would show up only later. QVERIFY2 returns from this helper alone, so the calling test
        // still runs on with the failure recorded.
        QVERIFY2(b && b->isEnabled(), qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QDialog* dialog() const
    {
        // A closed dialog can stay a child of the page for a while, so only a visible one counts
        // as open.
        for (QDialog* d : page->findChildren<QDialog*>(QStringLiteral("server_mode_restart_dialog")))
            if (d->isVisible())
                return d;
        return nullptr;
    }
    QString lastNotice() const
    {
        // Reads the record of notices, not what is on screen, so a notice that has already faded
        // is still found.
        const auto& r = app->notices()->records();
        return r.isEmpty() ? QString() : r.last().message;
    }
    QString text(const QString& name) const { return w<QLabel>(name)->text(); }
};

bool accepts(quint16 port)
{
    QTcpSocket s;
    // A real connection attempt on the loopback address. The system completes the handshake for a
    // listening socket, so a server in this same thread needs no event loop turn to be seen; a
    // closed port gives false.
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(2000);
}

// Brings up the real station server on one loopback address. The reset comes first so that it
// cannot wipe the settings made after it, and those come before start() so that the server starts
// with them.
void startServer(const QString& root, const QString& address)
{
    QDir(root).mkpath(QStringLiteral("config"));
    ApiServer::resetForTest();
    // Port 0 lets the system pick a free one, which is why the tests read ApiServer::port() after
    // the start and never assume a number.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress(address));
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    // waitFor() runs an event loop until the coroutine ends, so the server is up, or the failure
    // recorded, when this helper returns.
    QVERIFY(QCoro::waitFor(ApiServer::start()));
}
} // namespace

class TstServerModePage : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void addressChecks_data();
    void addressChecks();
    void refusedSaves();
    void saveRecordsTheRestartAndFreesThePort();
    void failedRestartKeepsTheStationUp();
    void laterLeavesTheScreen();
    void connectionTest();
    void searchFindsTheStation();
};

// Runs after a failed test too. The hooks are static and outlive a test, and the restarter's
// lambdas hold references to that test's locals, so one left in place would point at dead
// variables.
void TstServerModePage::cleanup()
{
    ServerModePage::setRestarterForTest(std::nullopt);
    ServerModePage::setSearchOptionsForTest(std::nullopt);
    ApiServer::resetForTest();
    // connectionTest() sets this to 0.01; left alone, that scale would carry over into the next
    // test.
    ApiClient::setTimeScaleForTests(1.0);
}

void TstServerModePage::addressChecks_data()
{
    QTest::addColumn<QString>("typed");
    // The expected message; an empty string means that the address is accepted.
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << ""
                           << "请先输入服务器地址";
    QTest::newRow("blanks") << "   "
                            << "请先输入服务器地址";
    QTest::newRow("no scheme") << "192.168.1.5:8080"
                               << "服务器地址无效";
    QTest::newRow("ftp") << "ftp://192.168.1.5"
                         << "服务器地址无效";
    // A scheme alone is not enough, a host must follow it.
    QTest::newRow("no host") << "http://"
                             << "服务器地址无效";
    QTest::newRow("blank inside") << "http://192.168 .1.5"
                                  << "服务器地址无效";
    // The closing slash passes the check. It is removed only when the address is stored.
    QTest::newRow("http") << "http://127.0.0.1:8080/"
                          << "";
    QTest::newRow("https") << "https://shop.example"
                           << "";
}

void TstServerModePage::addressChecks()
{
    QFETCH(QString, typed);
    QFETCH(QString, error);
    // The check is a static function of the typed text, so the table needs neither a station nor a
    // window.
    QCOMPARE(ServerModePage::addressError(typed), error);
}

void TstServerModePage::refusedSaves()
{
    Station st(false);
    signIn(QStringLiteral("admin"));
    ModeScreen s;
    QCOMPARE(s.page->selectedMode(), QStringLiteral("standalone"));
    // The address field belongs to the client mode and stays hidden until that card is picked.
    QVERIFY(!s.w(QStringLiteral("server_mode_url"))->isVisible());
    s.click(QStringLiteral("server_mode_card_client"));
    QVERIFY(s.w(QStringLiteral("server_mode_url"))->isVisible());

    // The first two entries count as nothing typed, the third as an invalid address. After each
    // one the stored mode, the mode in use and the absence of a dialog are checked, as a refused
    // save must leave no half-made change.
    for (const QString& typed : { QString(), QStringLiteral("  "), QStringLiteral("garbage") }) {
        s.w<QLineEdit>(QStringLiteral("server_mode_url"))->setText(typed);
        s.click(QStringLiteral("server_mode_save"));
        QCOMPARE(s.lastNotice(), ServerModePage::addressError(typed));
        QVERIFY(!s.dialog());
        QCOMPARE(Prefs::getString(QStringLiteral("server_mode")), QStringLiteral("standalone"));
        QCOMPARE(ApiClient::mode(), QStringLiteral("standalone"));
    }

    // Without the station configuration right nothing is stored either.
    signIn(QStringLiteral("服务员"));
    // The address is valid now, so only the role can be the reason for the refusal. The screen was
    // opened as admin, which shows that the right is checked at save and not at opening.
    s.w<QLineEdit>(QStringLiteral("server_mode_url"))->setText(QStringLiteral("http://127.0.0.1:8080"));
    s.click(QStringLiteral("server_mode_save"));
    QCOMPARE(s.lastNotice(), QStringLiteral("无权访问此功能（当前角色：服务员）"));
    QVERIFY(!s.dialog());
    QCOMPARE(Prefs::getString(QStringLiteral("server_mode")), QStringLiteral("standalone"));
}

void TstServerModePage::saveRecordsTheRestartAndFreesThePort()
{
    Station st(false);
    signIn(QStringLiteral("admin"));
    startServer(st.dir.path(), QStringLiteral("127.0.0.1"));
    const quint16 port = quint16(ApiServer::port());
    // Shows the port was taken before; without this, finding it free later would prove nothing.
    QVERIFY(accepts(port));
    QList<ServerModePage::RestartRequest> started;
    int quits = 0;
    // Both flags start false, so a restarter that is never called fails the test.
    bool portFreeAtStart = false;
    bool tunnelEndedAtStart = false;
    // A published tunnel is ended before the new instance starts.
    TunnelService::instance().setStatusForTest(TunnelStatus::active);
    // The first function starts the new instance and returns an error text, the second one quits
    // this process. Both are replaced, so no program is started and the test run goes on.
    ServerModePage::setRestarterForTest(ServerModePage::Restarter {
        [&](const ServerModePage::RestartRequest& r) {
            started << r;
            // Checked inside the hook, because the order matters: the new instance needs the port
            // at the moment it is started, and a check after the click could not tell when it
            // became free.
            portFreeAtStart = !accepts(port);
            tunnelEndedAtStart = TunnelService::instance().status() == TunnelStatus::inactive;
            // An empty text means that the start succeeded; failedRestartKeepsTheStationUp()
            // returns a reason instead.
            return QString();
        },
        [&] { ++quits; } });
    // Declared after the variables the hooks refer to, so the screen is destroyed before them.
    ModeScreen s;
    s.click(QStringLiteral("server_mode_card_client"));
    s.w<QLineEdit>(QStringLiteral("server_mode_url"))->setText(QStringLiteral("http://127.0.0.1:8080//"));
    s.click(QStringLiteral("server_mode_save"));
    // The click has returned and the dialog is still open, so the page must show it without
    // blocking; a dialog run with exec() would hang the test here.
    QDialog* d = s.dialog();
    QVERIFY(d);
    QVERIFY(!s.w<QAbstractButton>(QStringLiteral("server_mode_save"))->isEnabled());
    // Stored without the trailing slashes; shown as typed.
    QCOMPARE(Prefs::getString(QStringLiteral("server_url")), QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(Prefs::getString(QStringLiteral("server_mode")), QStringLiteral("client"));
    QCOMPARE(ApiClient::mode(), QStringLiteral("client"));
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("server_mode_restart_text"))->text(),
        QStringLiteral("已切换到客户端模式。\n重启APP后将连接主服务器:\nhttp://127.0.0.1:8080//"));
    // Pictures are saved only when this variable names a folder; otherwise the step is skipped.
    const QString shots = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!shots.isEmpty())
        d->grab().save(shots + QStringLiteral("/server_mode_restart_dialog.png"));
    QTest::mouseClick(
        d->findChild<QAbstractButton*>(QStringLiteral("server_mode_restart_now")), Qt::LeftButton);
    // Compared without waiting: the new instance is started within the click itself.
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().program, QCoreApplication::applicationFilePath());
    QCOMPARE(started.first().workDir, AppPaths::workDir());
    QVERIFY(started.first().arguments.isEmpty());
    QVERIFY(portFreeAtStart);
    QVERIFY(tunnelEndedAtStart);
    // The quit may come a little after the start, so it is waited for.
    QTRY_COMPARE(quits, 1);
}

void TstServerModePage::failedRestartKeepsTheStationUp()
{
    Station st(false);
    // This role may save the mode just as admin may.
    signIn(QStringLiteral("老板"));
    startServer(st.dir.path(), QStringLiteral("127.0.0.1"));
    const quint16 port = quint16(ApiServer::port());
    int quits = 0;
    // The start fails with a reason, which has to turn up inside the notice text below.
    ServerModePage::setRestarterForTest(ServerModePage::Restarter {
        [](const ServerModePage::RestartRequest&) { return QStringLiteral("找不到程序"); },
        [&] { ++quits; } });
    ModeScreen s;
    s.click(QStringLiteral("server_mode_card_server"));
    s.click(QStringLiteral("server_mode_save"));
    QDialog* d = s.dialog();
    QVERIFY(d);
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("server_mode_restart_text"))->text(),
        QStringLiteral("已切换到主服务器模式。\n重启APP后将启动本地数据库和API服务。"));
    QTest::mouseClick(
        d->findChild<QAbstractButton*>(QStringLiteral("server_mode_restart_now")), Qt::LeftButton);
    QCOMPARE(s.lastNotice(), QStringLiteral("重启失败: 找不到程序，请手动重启"));
    QCOMPARE(s.app->notices()->records().last().kind, NoticeKind::Error);
    QVERIFY(accepts(port)); // listening again
    // A successful restart may quit with a delay, so the test waits before it concludes that no
    // quit is coming.
    QTest::qWait(700);
    QCOMPARE(quits, 0);
    // The choice stays stored although the restart failed, so starting the program again by hand,
    // as the notice asks, brings the new mode.
    QCOMPARE(Prefs::getString(QStringLiteral("server_mode")), QStringLiteral("server"));
}

void TstServerModePage::laterLeavesTheScreen()
{
    Station st(false);
    signIn(QStringLiteral("admin"));
    ModeScreen s;
    // Becomes null when the page is deleted; s.page would keep the old address.
    QPointer<ServerModePage> page(s.page);
    // This mode is already the current one, and saving it still asks for a restart.
    s.click(QStringLiteral("server_mode_card_standalone"));
    s.click(QStringLiteral("server_mode_save"));
    QDialog* d = s.dialog();
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("server_mode_restart_text"))->text(),
        QStringLiteral("已切换到单机模式。\n重启APP后恢复独立运行。"));
    QTest::mouseClick(
        d->findChild<QAbstractButton*>(QStringLiteral("server_mode_restart_later")), Qt::LeftButton);
    QTRY_VERIFY(!page);
    // Only the bare home widget is left on the navigator.
    QCOMPARE(s.app->navigator()->depth(), 1);
}

void TstServerModePage::connectionTest()
{
    Station st(false);
    signIn(QStringLiteral("admin"));
    startServer(st.dir.path(), QStringLiteral("127.0.0.1"));
    ApiClient::setTimeScaleForTests(0.01);
    ModeScreen s;
    s.click(QStringLiteral("server_mode_card_client"));
    auto* url = s.w<QLineEdit>(QStringLiteral("server_mode_url"));
    // With nothing typed the answer is there right after the click, no request is awaited and no
    // address is stored.
    url->clear();
    s.click(QStringLiteral("server_mode_test"));
    QCOMPARE(s.text(QStringLiteral("server_mode_test_result")), QStringLiteral("请先输入服务器地址"));
    QVERIFY(Prefs::getString(QStringLiteral("server_url")).isEmpty());

    url->setText(QStringLiteral("http://127.0.0.1:%1/").arg(ApiServer::port()));
    // Connected before the click so that a quick answer is not missed. The same spy serves both
    // runs, as wait() looks for a new signal each time.
    QSignalSpy done(s.page, &ServerModePage::testFinished);
    s.click(QStringLiteral("server_mode_test"));
    QVERIFY(!s.w<QAbstractButton>(QStringLiteral("server_mode_test"))->isEnabled());
    QVERIFY(done.wait(20000));
    QCOMPARE(s.text(QStringLiteral("server_mode_test_result")), QStringLiteral("✅ 连接成功！主服务器在线"));
    // The test stores the address even without a save.
    QCOMPARE(Prefs::getString(QStringLiteral("server_url")),
        QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::port()));

    // Counts on nothing listening on port 1 of this machine, so that the connection fails.
    url->setText(QStringLiteral("http://127.0.0.1:1"));
    s.click(QStringLiteral("server_mode_test"));
    QVERIFY(done.wait(30000));
    QCOMPARE(
        s.text(QStringLiteral("server_mode_test_result")), QStringLiteral("❌ 连接失败，请检查地址和网络"));
    QVERIFY(s.w<QAbstractButton>(QStringLiteral("server_mode_test"))->isEnabled());
}

void TstServerModePage::searchFindsTheStation()
{
    Station st(false);
    signIn(QStringLiteral("admin"));
    startServer(st.dir.path(), QStringLiteral("127.0.0.37"));
    LanSearch::Options options;
    // The first three parts of the address; with 37 as the last part the search arrives at the
    // server started above.
    options.prefix = QStringLiteral("127.0.0");
    options.port = quint16(ApiServer::port());
    ServerModePage::setSearchOptionsForTest(options);
    ModeScreen s;
    s.click(QStringLiteral("server_mode_card_client"));
    QSignalSpy done(s.page, &ServerModePage::scanFinished);
    s.click(QStringLiteral("server_mode_scan"));
    QVERIFY(!s.w<QAbstractButton>(QStringLiteral("server_mode_scan"))->isEnabled());
    // A card picked while the search runs does not stop it from selecting the client card.
    s.page->selectMode(QStringLiteral("server"));
    QVERIFY(done.wait(30000));
    const QString found = QStringLiteral("http://127.0.0.37:%1").arg(ApiServer::port());
    QCOMPARE(s.text(QStringLiteral("server_mode_scan_result")), QStringLiteral("✅ 发现服务器: ") + found);
    QCOMPARE(s.page->selectedMode(), QStringLiteral("client"));
    // The address found is filled into the field, ready for a save that the user still has to
    // make.
    QCOMPARE(s.w<QLineEdit>(QStringLiteral("server_mode_url"))->text(), found);
    QVERIFY(Prefs::getString(QStringLiteral("server_url")).isEmpty()); // nothing stored
    const QString shots = qEnvironmentVariable("ORVANTA_SHOTS");
    if (!shots.isEmpty())
        s.app->grab().save(shots + QStringLiteral("/server_mode_search_result.png"));
}

QTEST_MAIN(TstServerModePage)
#include "tst_server_mode_page.moc"
