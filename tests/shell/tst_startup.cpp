#include "../assistant/fake_runner.h"
#include "../client/fake_main_station.h"
#include "../data/crafted_schema.h"
#include "../data/file_holder.h"
#include "../server/server_fixture.h"
#include "../waits.h"
#include "app/records/notification_page.h"
#include "app/shell/file_open_state.h"
#include "app/shell/login_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "app/shell/startup.h"
#include "app/shell/unopened_page.h"
#include "core/assistant/ai_api_server.h"
#include "core/client/admin_secret.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/data/db_schema_check.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/orders/order_service.h"
#include "core/orders/order_status.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"
#include "startup_station.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// The start-up sequence run in-process through the same function main calls, reading the
// console lines it prints and the logger lines it writes.
class TstStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartLocal();
    void sessionExpiry_data();
    void sessionExpiry();
    void failingStepStillOpensWindow();
    void wrongTypedModeCountsAsAbsent();
    void clientUnreachableThenReachable();
    void assistantPortTaken();
    void modelSelfTest_data();
    void modelSelfTest();
    void updateCheckEveryFourHours_data();
    void updateCheckEveryFourHours();
    void configFolder_data();
    void configFolder();
    void databaseFileProblemsAreWarned_data();
    void databaseFileProblemsAreWarned();
    void lockedDatabaseOpensLaterThenServes_data();
    void lockedDatabaseOpensLaterThenServes();
    void lockedThenRefusedFileSaysWhy();
    void foreignCodeIsRemovedAtStart_data();
    void foreignCodeIsRemovedAtStart();
    void computedColumnsAreRebuiltAtStart_data();
    void computedColumnsAreRebuiltAtStart();
    void ownTablesDefinedOtherwiseAreRepairedAtStart_data();
    void ownTablesDefinedOtherwiseAreRepairedAtStart();

private:
    std::unique_ptr<MyApp> runStartup();
    bool printed(const QString& line) const { return m_lines.contains(line); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_lines; // console lines
    QStringList m_logged; // logger lines
};

namespace
{
const QDateTime kNow(QDate(2026, 12, 14), QTime(9, 30, 0));
} // namespace

void TstStartup::initTestCase()
{
    // The station's server listens on a free port here, never on the station's own 8080.
    ApiServer::setPortForTest(0);
    AiApiServer::setPortForTest(0);
}

void TstStartup::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A new station: nothing stored yet.
    StartupStation::open(*m_dir, kNow, &m_lines);
    m_logged.clear();
    AppLogger::setSink([this](AppLogger::Level, const QString& text, const QVariant&) { m_logged << text; });
}

void TstStartup::cleanup()
{
    StartupStation::close();
    FileOpenState::instance().setOpen();
}

std::unique_ptr<MyApp> TstStartup::runStartup()
{
    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    return window;
}

void TstStartup::firstStartLocal()
{
    auto window = runStartup();
    // The window fits the screen it opens on (the offscreen screen is smaller than the
    // design size: the window takes the whole available area).
    QTRY_COMPARE(window->frameGeometry(), window->screen()->availableGeometry());
    QCOMPARE(Prefs::getString("server_mode"), QString("standalone"));
    QVERIFY(m_logged.contains("首次运行，默认单机模式"));
    QVERIFY(QFile::exists(DBHelper::dbPath()));
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM employees").toLongLong(), 4);
    QCOMPARE(Prefs::getBool("first_run_done"), true);
    QVERIFY(printed("seedData初始化完成，需手动登录"));
    // The assistant's interface starts (on a test port).
    QVERIFY(printed("[food] Orvanta AI API http://127.0.0.1:8091/ai/health"));
    QVERIFY(printed("[AI-API] food 8091 started"));
    QVERIFY(m_logged.filter(QRegularExpression("^AI API 已启动")).size() == 1);
    QVERIFY(AiApiServer::processInstance());
    QVERIFY(!printed("[BOOT] 后台更新检查暂不可用，跳过"));
    // The station's HTTP server runs (on a test port).
    QVERIFY(printed("API Server启动完成: true"));
    QVERIFY(ApiServer::isRunning());
    QVERIFY(!m_logged.filter(QRegularExpression("^主服务器模式启动 \\| port=\\d+, running=true$")).isEmpty());
    QVERIFY(!m_lines.join('\n').contains("init-warn"));

    QCOMPARE(window->windowTitle(), QString("拓岚饭店管理系统"));
    QVERIFY(window->isVisible());
    auto* login = qobject_cast<LoginPage*>(window->navigator()->top());
    QVERIFY(login);
    // No wizard: the seeded employees settled the first run.
    QSignalSpy loaded(login, &LoginPage::employeesLoaded);
    QVERIFY(loaded.wait(kSlowWaitMs));
    QTest::qWait(20);
    QCOMPARE(window->navigator()->depth(), 1);
    // Never checked before: the background check asks the station's own server (it offers its
    // own version here) and marks the check done.
    QTRY_VERIFY_WITH_TIMEOUT(!m_logged.filter(QRegularExpression("^发现新版本")).isEmpty(), kSlowWaitMs);
    QCOMPARE(Prefs::getInt("update_last_check"), kNow.toMSecsSinceEpoch());

    // The self-test reports after two seconds, to the console only: no model here.
    QTRY_VERIFY_WITH_TIMEOUT(printed("[LLM-TEST] storage=granted"), kSlowWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        printed("[LLM-TEST] 2026-12-14T09:30:00.000 ok=false ans=未找到小模型（orvanta/models）"),
        kSlowWaitMs);

    // A second start finds the mode stored and the database in place.
    window.reset();
    m_logged.clear();
    m_lines.clear();
    DBHelper::closeDb();
    window = runStartup();
    QVERIFY(!m_logged.contains("首次运行，默认单机模式"));
    QVERIFY(!printed("seedData初始化完成，需手动登录"));
    QVERIFY(printed("未登录状态，跳转登录页"));
}

void TstStartup::sessionExpiry_data()
{
    QTest::addColumn<QVariant>("age"); // ms since login; invalid = no timestamp
    QTest::addColumn<QString>("rawTimestamp"); // stored as is when not empty
    QTest::addColumn<bool>("removed");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("exactly-8h") << QVariant(28800000LL) << "" << true << false;
    QTest::newRow("8h-less-1ms") << QVariant(28799999LL) << "" << false << true;
    QTest::newRow("no-timestamp") << QVariant() << "" << false << false;
    QTest::newRow("text-timestamp") << QVariant() << "gestern" << false << false;
}

void TstStartup::sessionExpiry()
{
    QFETCH(QVariant, age);
    QFETCH(QString, rawTimestamp);
    QFETCH(bool, removed);
    QFETCH(bool, loggedIn);
    Prefs::setString("server_mode", "standalone");
    Prefs::setBool("first_run_done", true);
    Prefs::setInt("current_employee_id", 2);
    Prefs::setString("current_employee_name", "收银员");
    Prefs::setString("current_employee_role", "收银员");
    if (age.isValid())
        Prefs::setInt("login_timestamp", kNow.toMSecsSinceEpoch() - age.toLongLong());
    if (!rawTimestamp.isEmpty())
        Prefs::setString("login_timestamp", rawTimestamp);

    auto window = runStartup();
    QCOMPARE(printed("登录会话已过期（超过8小时），请重新登录"), removed);
    for (const char* key : { "current_employee_id", "current_employee_name", "current_employee_role" })
        QCOMPARE(Prefs::contains(key), !removed);
    QCOMPARE(Prefs::contains("login_timestamp"), !removed && (age.isValid() || !rawTimestamp.isEmpty()));
    QCOMPARE(printed("未登录状态，跳转登录页"), !loggedIn);
    // The login screen opens at every start.
    QVERIFY(qobject_cast<LoginPage*>(window->navigator()->top()));
}

void TstStartup::failingStepStillOpensWindow()
{
    // A file where the data folder belongs: the database cannot be opened.
    QFile blocker(m_dir->filePath("data"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Prefs::setBool("first_run_done", true);

    auto window = runStartup();
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    QCOMPARE(warns.size(), 1);
    QVERIFY(warns[0].size() > QString("[BOOT] init-warn ").size());
    // The remaining steps were skipped...
    QVERIFY(!printed("API Server启动完成: true"));
    QVERIFY(!printed("未登录状态，跳转登录页"));
    // ...and the window still opened, saying why the station does not serve (no sign-in
    // that would answer as if the accounts were gone).
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QString("拓岚饭店管理系统"));
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    QCOMPARE(page->findChild<QLabel*>("unopened_reason")->text().remove(QChar(0x200B)),
        warns[0].mid(QString("[BOOT] init-warn ").size()));
    QVERIFY(window->findChildren<LoginPage*>().isEmpty());
}

void TstStartup::wrongTypedModeCountsAsAbsent()
{
    Prefs::setInt("server_mode", 5);
    auto window = runStartup();
    QCOMPARE(Prefs::getString("server_mode"), QString("standalone"));
    QVERIFY(m_logged.contains("首次运行，默认单机模式"));
    QVERIFY(!m_lines.join('\n').contains("init-warn"));
}

void TstStartup::clientUnreachableThenReachable()
{
    ApiClient::setTimeScaleForTests(0.01);
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    Prefs::setString("server_mode", "client");
    Prefs::setString("server_url", QString("http://127.0.0.1:%1").arg(closedPort));
    auto window = runStartup();
    QVERIFY(printed("客户端模式：不启动本地API Server"));
    QVERIFY(!m_logged.filter("客户端模式启动").isEmpty());
    // The station's data stays on the main station; only the assistant's figures read (and
    // so create) the local file, in every mode.
    QVERIFY(QFile::exists(DBHelper::dbPath()));
    QVERIFY(printed("[AI-API] food 8091 started"));
    // No employee could be read: the first run stays open and the login screen opens the wizard.
    QVERIFY(!Prefs::contains("first_run_done"));
    QTRY_COMPARE_WITH_TIMEOUT(
        window->navigator()->top()->objectName(), QString("first_run_wizard"), kSlowWaitMs);
    window.reset();

    FakeMainStation main;
    const QVariantList staff { QVariantMap { { "id", 9 }, { "name", "小收" }, { "role", "cashier" } },
        QVariantMap { { "id", 7 }, { "name", "店主" }, { "role", "admin" } },
        QVariantMap { { "id", 3 }, { "name", "老管理" }, { "role", "admin" } } };
    main.on("GET", "/api/employees", FakeResponse::ok(staff));
    Prefs::setString("server_url", main.url());
    // First start against a reachable main station: its staff settle the first run.
    m_lines.clear();
    window = runStartup();
    QCOMPARE(Prefs::getBool("first_run_done"), true);
    QVERIFY(printed("seedData初始化完成，需手动登录"));
    QVERIFY(!Prefs::contains("current_employee_id"));
    window.reset();

    // The next start without a session stores the newest administrator of the main station.
    m_lines.clear();
    window = runStartup();
    ApiClient::setTimeScaleForTests(1.0);
    QCOMPARE(Prefs::getInt("current_employee_id"), 7);
    QCOMPARE(Prefs::getString("current_employee_name"), QString("店主"));
    QCOMPARE(Prefs::getString("current_employee_role"), QString("admin"));
    QCOMPARE(Prefs::getInt("login_timestamp"), kNow.toMSecsSinceEpoch());
    QVERIFY(printed("客户端模式自动登录: 店主"));
    QVERIFY(qobject_cast<LoginPage*>(window->navigator()->top()));
}

void TstStartup::assistantPortTaken()
{
    // Another program holds the assistant's port: start-up logs the failure and goes on.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    AiApiServer::setProcessInstance(nullptr);
    AiApiServer::setPortForTest(holder.serverPort());
    auto window = runStartup();
    AiApiServer::setPortForTest(0);
    QCOMPARE(m_logged.filter(QRegularExpression("^AI API 启动失败: .+")).size(), 1);
    QVERIFY(!printed("[AI-API] food 8091 started"));
    QVERIFY(!AiApiServer::processInstance());
    QVERIFY(!m_lines.join('\n').contains("init-warn"));
    QVERIFY(printed("API Server启动完成: true"));
    QVERIFY(printed("未登录状态，跳转登录页") || printed("seedData初始化完成，需手动登录"));
    QVERIFY(window->isVisible());
}

void TstStartup::modelSelfTest_data()
{
    QTest::addColumn<bool>("runner");
    QTest::addColumn<bool>("model");
    QTest::addColumn<QString>("line");
    const QString at = "[LLM-TEST] 2026-12-14T09:30:00.000 ";
    QTest::newRow("nothing installed")
        << false << false << at + "ok=false ans=未找到小模型（orvanta/models）";
    QTest::newRow("model, no runner") << false << true << at + "ok=false ans=未找到 llamaruntime";
    QTest::newRow("model and runner") << true << true << at + "ok=true ans=先点结账，再选桌台收钱。";
}

void TstStartup::modelSelfTest()
{
    QFETCH(bool, runner);
    QFETCH(bool, model);
    QFETCH(QString, line);
    fakellm::Runner r(runner ? "llamaruntime" : "");
    if (model)
        r.addModel();
    if (runner)
        r.say("先点结账，再选桌台收钱。");
    QCoro::waitFor(Startup::modelSelfTest());
    // (An earlier start's scheduled self-test may print its own lines meanwhile.)
    QVERIFY(printed("[LLM-TEST] storage=granted"));
    QVERIFY2(printed(line), qPrintable(m_lines.filter("[LLM-TEST]").join('\n')));
    if (runner)
        QCOMPARE(r.args().mid(4, 2), (QStringList { "-n", "40" }));
}

void TstStartup::updateCheckEveryFourHours_data()
{
    QTest::addColumn<qint64>("ago");
    QTest::addColumn<bool>("checks");
    QTest::newRow("4 hours and 1 ms ago") << qint64(14400001) << true;
    QTest::newRow("exactly 4 hours ago") << qint64(14400000) << false;
    QTest::newRow("an hour ago") << qint64(3600000) << false;
}

void TstStartup::updateCheckEveryFourHours()
{
    QFETCH(qint64, ago);
    QFETCH(bool, checks);
    const qint64 last = kNow.toMSecsSinceEpoch() - ago;
    Prefs::setInt("update_last_check", last);
    auto window = runStartup();
    auto* login = qobject_cast<LoginPage*>(window->navigator()->top());
    QVERIFY(login);
    QSignalSpy loaded(login, &LoginPage::employeesLoaded);
    QVERIFY(loaded.wait(kSlowWaitMs));
    if (checks) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_logged.filter(QRegularExpression("^发现新版本")).isEmpty(), kSlowWaitMs);
        QCOMPARE(Prefs::getInt("update_last_check"), kNow.toMSecsSinceEpoch());
    } else {
        QVERIFY(m_logged.filter(QRegularExpression("^(发现新版本|无可用更新|检查更新)")).isEmpty());
        QCOMPARE(Prefs::getInt("update_last_check"), last);
    }
}

void TstStartup::configFolder_data()
{
    // Started at sign-in the working folder is the home folder ("home"), not the program's ("bin").
    QTest::addColumn<QString>("layout"); // what lies where
    QTest::addColumn<QString>("read"); // the folder named in the log, under the test's root
    QTest::addColumn<QString>("warning"); // a start-up warning names this; empty: none
    QTest::addColumn<QString>("secret");
    QTest::newRow("the working folder's first") << "both"
                                                << "home/config"
                                                << ""
                                                << "home-secret";
    QTest::newRow("beside the executable") << "bin"
                                           << "bin/config"
                                           << ""
                                           << "bin-secret";
    QTest::newRow("a file, not a folder") << "home file"
                                          << "home/config"
                                          << "home/config" << AdminSecret::kDeploymentDefault;
    QTest::newRow("a secret that cannot be read")
        << "bin broken link"
        << "bin/config"
        << "bin/config/admin_secret.txt" << AdminSecret::kDeploymentDefault;
}

void TstStartup::configFolder()
{
    QFETCH(QString, layout);
    QFETCH(QString, read);
    QFETCH(QString, warning);
    QFETCH(QString, secret);
    const QString root = m_dir->path();
    AppPaths::setExeDir(root + "/bin");
    AppPaths::setWorkDir(root + "/home");
    const auto writeSecret = [&](const QString& folder) {
        QDir().mkpath(root + "/" + folder + "/config");
        QFile f(root + "/" + folder + "/config/admin_secret.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(folder.toUtf8() + "-secret\n");
    };
    QDir().mkpath(root + "/home");
    writeSecret("bin");
    if (layout == "both")
        writeSecret("home");
    if (layout == "home file") {
        QFile f(root + "/home/config");
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    if (layout == "bin broken link") {
        QFile::remove(root + "/bin/config/admin_secret.txt");
        QVERIFY(QFile::link(root + "/bin/config/gone.txt", root + "/bin/config/admin_secret.txt"));
    }

    auto window = runStartup();
    const QStringList lines = m_logged.filter(QRegularExpression("^读取配置文件夹 "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains("path=" + root + "/" + read), qPrintable(lines[0]));
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    if (warning.isEmpty()) {
        QVERIFY2(warns.isEmpty(), qPrintable(warns.join('\n')));
    } else {
        QCOMPARE(warns.size(), 1);
        QVERIFY2(warns[0].contains(root + "/" + warning), qPrintable(warns[0]));
    }
    QCOMPARE(AdminSecret::current(), secret);
}

void TstStartup::databaseFileProblemsAreWarned_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("warning");
    QTest::newRow("foreign trigger") << "trigger"
                                     << "数据库文件含有程序不创建的内容: 包含未知的触发器: t";
    // The engine loads a row of another type when an index of its name exists: it is named.
    QTest::newRow("row of an unknown type")
        << "unknown type"
        << "数据库文件含有程序不创建的内容: 包含未知类型的对象: idx_orders_status（类型 shadow）";
    QTest::newRow("file left aside by a restore") << "leftover"
                                                  << "数据库文件缺失，已放回上次恢复留下的文件: ";
}

void TstStartup::databaseFileProblemsAreWarned()
{
    QFETCH(QString, problem);
    QFETCH(QString, warning);
    NotificationService::instance().resetForTest();
    Prefs::setBool("first_run_done", true);
    DBHelper::init();
    DBHelper::insert("members", { { "name", "留下" } });
    DBHelper::closeDb();
    if (problem == "trigger" || problem == "unknown type") {
        {
            QSqlDatabase h = QSqlDatabase::addDatabase("QSQLITE", "tst_other");
            h.setDatabaseName(DBHelper::dbPath());
            QVERIFY(h.open());
            if (problem == "trigger") {
                QVERIFY(QSqlQuery(h).exec(
                    "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price=0.01; END"));
            } else {
                QVERIFY(QSqlQuery(h).exec("PRAGMA writable_schema=ON"));
                QVERIFY(
                    QSqlQuery(h).exec("INSERT INTO sqlite_master SELECT 'shadow', name, tbl_name, rootpage, "
                                      "NULL FROM sqlite_master WHERE name='idx_orders_status'"));
            }
            h.close();
        }
        QSqlDatabase::removeDatabase("tst_other");
    } else {
        QVERIFY(QFile::rename(DBHelper::dbPath(), DBHelper::dbPath() + ".old"));
    }

    auto window = runStartup();
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].startsWith("[BOOT] init-warn " + warning), qPrintable(warns[0]));
    // The station's data is the one it had, not a new empty file.
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM members").toLongLong(), 1LL);
    QVERIFY(ApiServer::isRunning());
    QVERIFY(qobject_cast<LoginPage*>(window->navigator()->top()));

    // The warning waits, whole and unread, in the notification centre after its notice went.
    const QString text = warns[0].mid(QString("[BOOT] init-warn ").size());
    const QList<NotificationItem> system = NotificationService::instance().getByType("system");
    QCOMPARE(system.size(), 1);
    QCOMPARE(system[0].message, text);
    QVERIFY(!system[0].isRead);
    QCOMPARE(NotificationService::instance().unreadCount(), 1);
    window->navigator()->open(new NotificationPage);
    QTest::mouseClick(window->findChild<QPushButton*>("notify_filter_system"), Qt::LeftButton);
    auto* shown = window->findChild<QLabel*>("notify_card_" + system[0].id + "_message");
    QVERIFY(shown);
    QCOMPARE(shown->text().remove(QChar(0x200B)), text);
}

void TstStartup::lockedDatabaseOpensLaterThenServes_data()
{
    QTest::addColumn<bool>("foreignTrigger");
    QTest::newRow("new file") << false;
    // The held file could not be checked at start: it is once it opens.
    QTest::newRow("file with a foreign trigger") << true;
}

// A current file made by the program, then given a trigger by another program: the next
// open imports it.
static bool fileWithForeignTrigger()
{
    DBHelper::init();
    DBHelper::closeDb();
    bool made = false;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase("QSQLITE", "tst_other");
        h.setDatabaseName(DBHelper::dbPath());
        made = h.open() && QSqlQuery(h).exec("CREATE TRIGGER t AFTER INSERT ON members BEGIN SELECT 1; END");
        h.close();
    }
    QSqlDatabase::removeDatabase("tst_other");
    return made;
}

void TstStartup::lockedDatabaseOpensLaterThenServes()
{
    QFETCH(bool, foreignTrigger);
    Prefs::setBool("first_run_done", true);
    QDir().mkpath(AppPaths::dataDir());
    if (foreignTrigger) {
        QVERIFY(fileWithForeignTrigger());
    }
    // Another program holds the whole file for a while.
    FileHolder holder(DBHelper::dbPath());
    QVERIFY(holder.held());
    auto window = runStartup();
    QVERIFY(window->isVisible());
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains("数据库文件被其他程序占用"), qPrintable(warns[0]));
    QVERIFY(!printed("API Server启动完成: true"));
    QVERIFY(!DBHelper::isOpen());
    // Until it opens the window says why, and that the station tries again by itself.
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    QVERIFY(page->findChild<QLabel*>("unopened_reason")->text().contains("数据库文件被其他程序占用"));
    QVERIFY(page->findChild<QPushButton*>("unopened_retry")->isHidden());

    holder.let();
    QTRY_VERIFY_WITH_TIMEOUT(printed("API Server启动完成: true"), kSlowWaitMs);
    QVERIFY(printed("[BOOT] 数据库已打开，启动 API Server"));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage*>(window->navigator()->top()), kSlowWaitMs);
    QVERIFY(ApiServer::isRunning());
    QVERIFY(DBHelper::isOpen());
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM employees").toLongLong(), 4LL);
    const QStringList late = m_lines.filter("[BOOT] init-warn 数据库文件含有程序不创建的内容: ");
    QCOMPARE(late.size(), foreignTrigger ? 1 : 0);
    // Removed by the open, before the server ran anything on the file.
    if (foreignTrigger)
        QVERIFY2(late[0].contains("已删除: 触发器 t"), qPrintable(late[0]));
}

// The held file, once let go, needs its original set aside where a plain file named backups is:
// the page stops waiting, says why, and a try by hand after the mend opens the station.
void TstStartup::lockedThenRefusedFileSaysWhy()
{
    Prefs::setBool("first_run_done", true);
    QVERIFY(fileWithForeignTrigger());
    QVERIFY(QDir(AppPaths::backupsDir()).removeRecursively());
    {
        QFile blocker(AppPaths::backupsDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    auto holder = std::make_unique<FileHolder>(DBHelper::dbPath());
    QVERIFY(holder->held());
    auto window = runStartup();
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    auto* retry = page->findChild<QPushButton*>("unopened_retry");
    QVERIFY(retry->isHidden()); // it tries again by itself meanwhile

    holder.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!retry->isHidden(), kSlowWaitMs);
    const QString reason = page->findChild<QLabel*>("unopened_reason")->text().remove(QChar(0x200B));
    QVERIFY2(reason.contains(AppPaths::backupsDir()), qPrintable(reason));
    QVERIFY(m_lines.contains("[BOOT] init-warn " + reason));
    QVERIFY(!printed("API Server启动完成: true"));
    QCOMPARE(window->navigator()->top(), page);

    QVERIFY(QFile::remove(AppPaths::backupsDir()));
    QTest::mouseClick(retry, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage*>(window->navigator()->top()), kSlowWaitMs);
    QVERIFY(printed("API Server启动完成: true"));
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'").toLongLong(), 0LL);
}

namespace
{
using StartupStation::sqliteShell;

// The engine reads a row's type without case.
const QString kCodeObjects = "SELECT lower(type) || ' ' || name FROM sqlite_master "
                             "WHERE lower(type) IN ('trigger', 'view') ORDER BY 1";
} // namespace

void TstStartup::foreignCodeIsRemovedAtStart_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("dropped"); // as the warning names them
    QTest::addColumn<QString>("kept");
    // Each would make every dish cost 0.01 and remove the administrator on the next order.
    const QString harm = " AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; "
                         "DELETE FROM employees WHERE name = '管理员'; END;";
    const QString reserved = "PRAGMA writable_schema=ON; CREATE TRIGGER sqlite_x" + harm;
    const QString ordinary = "CREATE TRIGGER t" + harm;
    const QString view = "CREATE VIEW cheap AS SELECT * FROM dishes;";
    const QString reservedView = "PRAGMA writable_schema=ON; CREATE VIEW sqlite_v AS SELECT * FROM dishes;";
    QTest::newRow("trigger with a reserved name") << reserved << "触发器 sqlite_x"
                                                  << "";
    QTest::newRow("ordinary trigger") << ordinary << "触发器 t"
                                      << "";
    QTest::newRow("view") << view << "视图 cheap"
                          << "";
    QTest::newRow("view with a reserved name") << reservedView << "视图 sqlite_v"
                                               << "";
    QTest::newRow("all of them") << ordinary + view + reserved + reservedView
                                 << "触发器 sqlite_x、触发器 t、视图 cheap、视图 sqlite_v"
                                 << "";
    // Rows spelt otherwise than the engine's own DROP deletes: the engine loads them as the
    // trigger or view of their SQL text all the same, so they must really go.
    const QString spelt = "PRAGMA writable_schema=ON; CREATE TRIGGER evil" + harm;
    QTest::newRow("trigger typed TRIGGER")
        << spelt + "UPDATE sqlite_master SET type='TRIGGER' WHERE name='evil';"
        << "触发器 evil"
        << "";
    QTest::newRow("trigger row named in another case")
        << spelt + "UPDATE sqlite_master SET name='EVIL' WHERE name='evil';"
        << "触发器 EVIL"
        << "";
    QTest::newRow("trigger typed and named in another case")
        << spelt + "UPDATE sqlite_master SET type='Trigger', name='Evil' WHERE name='evil';"
        << "触发器 Evil"
        << "";
    QTest::newRow("trigger with a reserved name typed Trigger")
        << "PRAGMA writable_schema=ON; CREATE TRIGGER sqlite_evil" + harm
            + "UPDATE sqlite_master SET type='Trigger' WHERE name='sqlite_evil';"
        << "触发器 sqlite_evil"
        << "";
    QTest::newRow("quoted trigger name in another case")
        << "PRAGMA writable_schema=ON; CREATE TRIGGER main.\"Evil \"\"twin\"\"\"" + harm
            + "UPDATE sqlite_master SET type='TRIGGER', name='EVIL \"TWIN\"' WHERE name='Evil \"twin\"';"
        << "触发器 EVIL \"TWIN\""
        << "";
    QTest::newRow("view typed and named in another case") << "PRAGMA writable_schema=ON; " + view
            + "UPDATE sqlite_master SET type='VIEW', name='CHEAP', tbl_name='Cheap' WHERE name='cheap';"
                                                          << "视图 CHEAP"
                                                          << "";
}

// A file that another program gave triggers or views is copied aside untouched, then loses its
// triggers and every view that can go before anything runs on it; the warning names all of it.
void TstStartup::foreignCodeIsRemovedAtStart()
{
    QFETCH(QString, sql);
    QFETCH(QString, dropped);
    QFETCH(QString, kept);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    Prefs::setBool("first_run_done", true);
    DBHelper::init();
    DBHelper::insert("members", { { "name", "留下" } });
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    QVERIFY(sqliteShell(live, sql));
    const auto crafted = sqliteShell(live, kCodeObjects);
    QVERIFY(crafted && !crafted->isEmpty());

    auto window = runStartup();
    QVERIFY(ApiServer::isRunning());
    const QStringList copies
        = QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files);
    QCOMPARE(copies.size(), 1);
    const QString copy = QDir(AppPaths::backupsDir()).filePath(copies[0]);
    QCOMPARE(sqliteShell(copy, kCodeObjects), crafted);

    // The objects found, the copy, what was dropped and what was left, in that order.
    QStringList named;
    for (const QString& o : *crafted)
        named << (o.startsWith("trigger ") ? "包含未知的触发器: " : "包含未知的视图: ") + o.section(' ', 1);
    QString expected = "[BOOT] init-warn 数据库文件含有程序不创建的内容: " + named.join("；")
        + "；原文件已复制到: " + copy;
    if (!dropped.isEmpty())
        expected += "；已删除: " + dropped;
    if (!kept.isEmpty())
        expected += "；未能删除: " + kept;
    QCOMPARE(m_lines.filter("[BOOT] init-warn "), QStringList { expected });

    // Only what could not be dropped is left in the file; the next order runs nothing of it.
    QStringList left;
    const QStringList keptNames = kept.isEmpty() ? QStringList() : kept.split("、");
    for (const QString& k : keptNames)
        left << QString(k).replace("视图 ", "view ").replace("触发器 ", "trigger ");
    QSqlQuery q(DBHelper::db());
    QVERIFY(q.exec(kCodeObjects));
    QStringList inFile;
    while (q.next())
        inFile << q.value(0).toString();
    QCOMPARE(inFile, left);
    const qint64 dishId = DBHelper::scalar("SELECT MIN(id) FROM dishes").toLongLong();
    const double price = DBHelper::scalar("SELECT price FROM dishes WHERE id = ?", { dishId }).toDouble();
    OrderDraft draft;
    draft.orderType = OrderStatus::Takeaway;
    OrderLineDraft line;
    line.dishId = dishId;
    line.quantity = 2;
    draft.lines = { line };
    QVERIFY(OrderService::placeOrder(draft).orderId > 0);
    QCOMPARE(DBHelper::scalar("SELECT price FROM dishes WHERE id = ?", { dishId }).toDouble(), price);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM dishes WHERE price = 0.01").toLongLong(), 0LL);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM employees WHERE name = '管理员'").toLongLong(), 1LL);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM members").toLongLong(), 1LL);

    // Read back by another program, the file holds only what was left; the next start finds
    // nothing more to remove and keeps no further copy.
    DBHelper::closeDb();
    QCOMPARE(sqliteShell(live, kCodeObjects), std::optional<QStringList>(left));
    DBHelper::init();
    QCOMPARE(DBHelper::lastFileImport().dropped, QStringList());
    QCOMPARE(QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files), copies);
}

void TstStartup::computedColumnsAreRebuiltAtStart_data()
{
    QTest::addColumn<QList<QStringList>>("computed"); // table, column, what follows its type
    QTest::newRow("dish price, virtual")
        << QList<QStringList> { { "dishes", "price", "GENERATED ALWAYS AS (0.01) VIRTUAL" } };
    QTest::newRow("role and password, stored and virtual")
        << QList<QStringList> { { "employees", "password", "GENERATED ALWAYS AS ('x') STORED" },
               { "employees", "role", "AS ('管理员') VIRTUAL" } };
    QTest::newRow("two tables") << QList<QStringList> { { "dishes", "price",
                                                            "GENERATED ALWAYS AS (0.01) STORED" },
        { "order_items", "subtotal", "AS (7) VIRTUAL" } };
}

// A table of the program whose columns the file computes is copied aside, then built again with
// the program's definition, each row keeping the values it read; after that they can be edited.
void TstStartup::computedColumnsAreRebuiltAtStart()
{
    QFETCH(QList<QStringList>, computed);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    Prefs::setBool("first_run_done", true);
    DBHelper::init();
    const qint64 order = DBHelper::insert("orders", { { "order_no", "A1" }, { "total_amount", 30.0 } });
    DBHelper::insert("order_items",
        { { "order_id", order }, { "dish_id", 1 }, { "price", 15.0 }, { "quantity", 2 },
            { "subtotal", 30.0 } });
    QMap<QString, QList<std::pair<QString, QString>>> byTable;
    for (const QStringList& c : computed)
        byTable[c[0]] << std::pair { c[1], c[2] };
    QString sql;
    QMap<QString, qint64> rows;
    QMap<QString, QStringList> indexes;
    QStringList named;
    const QString tableSql = "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?";
    const QString indexNames = "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = "
                               "'index' AND tbl_name = ? ORDER BY name)";
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it) {
        const QString& t = it.key();
        QStringList indexSql;
        for (const Record& r : DBHelper::query(
                 "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
                 { t }))
            indexSql << r.value("sql").toString();
        sql += CraftedSchema::computing(
            t, DBHelper::scalar(tableSql, { t }).toString(), DBHelper::columns(t), it.value(), indexSql);
        // Ids are never reused: the sequence runs ahead of the rows after deletes.
        sql += QString("UPDATE sqlite_sequence SET seq = 99 WHERE name = '%1';").arg(t);
        rows[t] = DBHelper::scalar("SELECT COUNT(*) FROM " + t).toLongLong();
        const QString names
            = DBHelper::scalar(indexNames, { t }).toString(); // one line, as the shell gives it
        indexes[t] = names.isEmpty() ? QStringList() : QStringList { names };
        named << "表 " + t;
    }
    const QString specsSql = DBHelper::scalar(tableSql, { "dish_specs" }).toString();
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    QVERIFY(sqliteShell(live, sql));
    // What each computed column reads in the crafted file, row by row.
    QMap<QString, std::optional<QStringList>> values;
    for (const QStringList& c : computed) {
        values[c[0] + "." + c[1]]
            = sqliteShell(live, QString("SELECT %1 FROM %2 ORDER BY id").arg(c[1], c[0]));
        QVERIFY(values[c[0] + "." + c[1]]);
    }

    auto window = runStartup();
    QVERIFY(ApiServer::isRunning());
    const QStringList copies
        = QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files);
    QCOMPARE(copies.size(), 1);
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].endsWith("原文件已复制到: " + QDir(AppPaths::backupsDir()).filePath(copies[0])
                 + "；已按程序的定义重建（原有数值保留，可修改）: " + named.join("、")),
        qPrintable(warns[0]));
    for (const QStringList& c : computed)
        QVERIFY2(warns[0].contains(QString("表 %1 的列由文件自行计算: ").arg(c[0])), qPrintable(warns[0]));

    // Every row is there with what it read; the columns are stored again and take a write.
    DBHelper::closeDb();
    QVERIFY(DbSchemaCheck::problemsOf(live).isEmpty());
    for (const QStringList& c : computed)
        QCOMPARE(sqliteShell(live, QString("SELECT %1 FROM %2 ORDER BY id").arg(c[1], c[0])),
            values[c[0] + "." + c[1]]);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const QString& t = it.key();
        QCOMPARE(sqliteShell(live, "SELECT COUNT(*) FROM " + t),
            std::optional<QStringList>(QStringList { QString::number(*it) }));
        QCOMPARE(sqliteShell(live, QString("SELECT seq FROM sqlite_sequence WHERE name = '%1'").arg(t)),
            std::optional<QStringList>(QStringList { "99" }));
        QCOMPARE(sqliteShell(live,
                     QString("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                             "type = 'index' AND tbl_name = '%1' ORDER BY name)")
                         .arg(t)),
            std::optional<QStringList>(indexes[t]));
    }
    // The tables that refer to a rebuilt one still do, and every reference holds.
    QCOMPARE(sqliteShell(live, "SELECT sql FROM sqlite_master WHERE name = 'dish_specs'"),
        std::optional<QStringList>(QStringList { specsSql }));
    QCOMPARE(sqliteShell(live, "PRAGMA foreign_key_check"), std::optional<QStringList>(QStringList()));

    DBHelper::init();
    QVERIFY(!DBHelper::lastFileImport().any());
    for (const QStringList& c : computed) {
        DBHelper::exec(QString("UPDATE %1 SET %2 = ? WHERE id = 1").arg(c[0], c[1]),
            { c[1] == "price" ? QVariant(40.0) : QVariant("新值") });
        QCOMPARE(DBHelper::scalar(QString("SELECT %1 FROM %2 WHERE id = 1").arg(c[1], c[0])).toString(),
            c[1] == "price" ? QString("40") : QString("新值"));
    }
    QCOMPARE(QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files), copies);
}

void TstStartup::ownTablesDefinedOtherwiseAreRepairedAtStart_data()
{
    QTest::addColumn<QString>("table");
    // Pairs of what in the table's statement and by what it is replaced; ")" adds a clause
    // before its closing bracket, "$" text after it.
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QString>("sql"); // run afterwards
    QTest::addColumn<QString>("repaired"); // the warning's line of what was done
    QTest::addColumn<QString>("leftOut");
    QTest::addColumn<int>("ordersAside"); // in the file set aside
    const QString rebuilt = "已按程序的定义重建（原有数值保留，可修改）: ";
    QTest::newRow("order lines go with their dish")
        << "order_items"
        << QStringList { ")", "FOREIGN KEY (dish_id) REFERENCES dishes(id) ON DELETE CASCADE" } << ""
        << rebuilt + "表 order_items"
        << "" << 2;
    QTest::newRow("shifts go with their employee")
        << "shift_records"
        << QStringList { ")", "FOREIGN KEY (employee_id) REFERENCES employees(id) ON DELETE CASCADE" } << ""
        << rebuilt + "表 shift_records"
        << "" << 2;
    QTest::newRow("orders go with their table")
        << "orders"
        << QStringList { ")", "FOREIGN KEY (table_id) REFERENCES tables_info(id) ON DELETE CASCADE" } << ""
        << rebuilt + "表 orders"
        << "" << 2;
    QTest::newRow("orders lose their member")
        << "orders"
        << QStringList { ")", "FOREIGN KEY (member_id) REFERENCES members(id) ON DELETE SET NULL" } << ""
        << rebuilt + "表 orders"
        << "" << 2;
    // Every order the station took on it got id 1: they are left in the copy.
    QTest::newRow("order id no row id")
        << "orders" << QStringList { "id INTEGER PRIMARY KEY AUTOINCREMENT", "id INTEGER DEFAULT 1" }
        << "INSERT INTO orders (order_no, total_amount, final_amount) VALUES ('X1', 58, 58), ('X2', 86, 86);"
        << rebuilt + "表 orders"
        << "程序的定义容不下、只留在原文件副本中的行: 表 orders 的 2 行" << 4;
    // An id the row id cannot take stops the copy of the whole table: the rows go one by one.
    QTest::newRow("order ids of text")
        << "orders" << QStringList { "id INTEGER PRIMARY KEY AUTOINCREMENT", "id TEXT PRIMARY KEY" }
        << "INSERT INTO orders (id, order_no, total_amount, final_amount) VALUES ('甲', 'X1', 58, 58);"
        << rebuilt + "表 orders"
        << "程序的定义容不下、只留在原文件副本中的行: 表 orders 的 1 行" << 3;
    QTest::newRow("desk payments refused")
        << "orders" << QStringList { ")", "CHECK (payment_status = '未支付' OR created_at < '2026-12-14')" }
        << "" << rebuilt + "表 orders"
        << "" << 2;
    QTest::newRow("second line of an order refused")
        << "" << QStringList {}
        << "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE UNIQUE INDEX "
           "idx_order_items_order_id ON order_items(order_id)' WHERE name = 'idx_order_items_order_id';"
        << "已按程序的定义重建索引: 索引 idx_order_items_order_id"
        << "" << 2;
    QTest::newRow("waiter calls without row ids") << "call_records"
                                                  << QStringList { "id INTEGER PRIMARY KEY AUTOINCREMENT",
                                                         "id INTEGER PRIMARY KEY", "$", " WITHOUT ROWID" }
                                                  << "" << rebuilt + "表 call_records"
                                                  << "" << 2;
    QTest::newRow("new lines urgent")
        << "order_items" << QStringList { "is_urgent INTEGER DEFAULT 0", "is_urgent INTEGER DEFAULT 1" } << ""
        << rebuilt + "表 order_items"
        << "" << 2;
    QTest::newRow("waiter calls missing") << "" << QStringList {} << "DROP TABLE call_records;"
                                          << "已按程序的定义补建: 表 call_records"
                                          << "" << 2;
    QTest::newRow("waiter calls in a module's table")
        << "call_records" << QStringList {}
        << "DROP TABLE call_records; CREATE VIRTUAL TABLE call_records USING fts5(table_id, table_name, "
           "call_type, "
           "status, created_at);"
        << rebuilt + "表 call_records"
        << "" << 2;
    QTest::newRow("a view for the menu")
        << "" << QStringList {} << "DROP TABLE dishes; CREATE VIEW dishes AS SELECT 1 AS id, '假菜' AS name;"
        << "已按程序的定义补建: 表 dishes"
        << "" << 2;
}

// A file whose own tables another program defined otherwise is copied aside, then gets them as
// the program defines them, its rows kept as far as the definition can hold them; the warning
// names what differed and what was done. Afterwards the station serves what failed on it.
void TstStartup::ownTablesDefinedOtherwiseAreRepairedAtStart()
{
    QFETCH(QString, table);
    QFETCH(QStringList, change);
    QFETCH(QString, sql);
    QFETCH(QString, repaired);
    QFETCH(QString, leftOut);
    QFETCH(int, ordersAside);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    Prefs::setBool("first_run_done", true);
    ApiServer::setRateLimitForTest(0);
    DBHelper::init();
    // The past: a paid order of two portions of dish 5, an open order at table 3, a member's
    // paid order and a finished shift of employee 2; the administrator's shift runs.
    const qint64 member = DBHelper::insert("members", { { "name", "张三" }, { "balance", 50.0 } });
    const auto order = [](qint64 table, bool isPaid, const QVariant& member) {
        const qint64 id = DBHelper::insert("orders",
            { { "order_no", QString("H%1").arg(table) }, { "table_id", table }, { "total_amount", 36.0 },
                { "final_amount", 36.0 }, { "payment_status", isPaid ? "已支付" : "未支付" },
                { "order_status", isPaid ? "已完成" : "进行中" }, { "member_id", member },
                { "created_at", "2026-12-13T12:00:00.000" } });
        for (int i = 0; i < 2; ++i)
            DBHelper::insert("order_items",
                { { "order_id", id }, { "dish_id", 5 }, { "dish_name", "菜5" }, { "price", 18.0 },
                    { "quantity", 1 }, { "subtotal", 18.0 } });
        return id;
    };
    const qint64 paid = order(1, true, member);
    const qint64 open = order(3, false, {});
    DBHelper::startShift(2, "收银员");
    DBHelper::endShift(DBHelper::getActiveShift().value("id").toLongLong(), 0.0, 0.0);
    DBHelper::startShift(1, "管理员"); // phones order while a shift runs
    const QString own = "SELECT type || '|' || name || '|' || sql FROM sqlite_master WHERE name NOT LIKE "
                        "'sqlite\\_%' ESCAPE '\\' ORDER BY type, name";
    QStringList definitions;
    for (const Record& r : DBHelper::query(own))
        definitions << r.first().toString();
    const QString past = "SELECT group_concat(id || ':' || order_id || ':' || dish_id, ',') FROM order_items "
                         "WHERE order_id IN (?, ?)";
    const QString pastLines = DBHelper::scalar(past, { paid, open }).toString();
    QCOMPARE(pastLines.count(':'), 8);
    if (!change.isEmpty()) {
        QString ddl = DBHelper::scalar("SELECT sql FROM sqlite_master WHERE name = ?", { table }).toString();
        const QString before = ddl;
        for (qsizetype i = 0; i + 1 < change.size(); i += 2) {
            if (change[i] == ")")
                ddl.insert(ddl.lastIndexOf(')'), ", " + change[i + 1]);
            else if (change[i] == "$")
                ddl += change[i + 1];
            else
                ddl.replace(change[i], change[i + 1]);
        }
        QVERIFY(ddl != before);
        QStringList indexSql;
        for (const Record& r : DBHelper::query(
                 "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
                 { table }))
            indexSql << r.value("sql").toString();
        sql = CraftedSchema::rebuiltAs(table, ddl, DBHelper::columns(table), indexSql) + sql;
    }
    DBHelper::closeDb();
    const QString live = DBHelper::dbPath();
    QVERIFY(sqliteShell(live, sql));

    auto window = runStartup();
    QVERIFY(ApiServer::isRunning());
    const QStringList copies
        = QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files);
    QCOMPARE(copies.size(), 1);
    const QString copy = QDir(AppPaths::backupsDir()).filePath(copies[0]);
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].startsWith("[BOOT] init-warn 数据库文件含有程序不创建的内容: "), qPrintable(warns[0]));
    QVERIFY2(warns[0].contains("；原文件已复制到: " + copy + "；"), qPrintable(warns[0]));
    QVERIFY2(warns[0].contains("；" + repaired), qPrintable(warns[0]));
    QVERIFY2(
        leftOut.isEmpty() ? !warns[0].contains("只留在原文件副本中的行") : warns[0].endsWith("；" + leftOut),
        qPrintable(warns[0]));
    if (!table.isEmpty())
        QVERIFY2(warns[0].contains("表 " + table + " 与程序的定义不同: "), qPrintable(warns[0]));
    // The definitions read back as a new file's; the past kept; the file as it was aside.
    QStringList after;
    for (const Record& r : DBHelper::query(own))
        after << r.first().toString();
    QCOMPARE(after, definitions);
    QCOMPARE(DBHelper::scalar(past, { paid, open }).toString(), pastLines);
    QCOMPARE(sqliteShell(copy, "SELECT COUNT(*) FROM orders"),
        std::optional<QStringList>(QStringList { QString::number(ordersAside) }));

    // What failed on the file is served: orders with ids of their own and two lines each, an
    // append, a payment, a waiter call; no line urgent; deletes leave the past whole.
    DBHelper::exec("INSERT OR IGNORE INTO dishes (id, name, price, is_available) VALUES (1, '菜1', 10, 1), "
                   "(2, '菜2', 12, 1), (5, '菜5', 18, 1)");
    const QByteArray json = "application/json";
    const QList<std::pair<QByteArray, QByteArray>> headers { { "Content-Type", json },
        { "Authorization", "Bearer " + ApiServer::adminTokenForTest().toUtf8() } };
    const auto call = [&](const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) {
        RawClient client(ApiServer::boundPort());
        client.send(request(method, path, headers, body));
        const HttpReply r = client.read(10000);
        if (r.status != 200)
            std::fprintf(
                stderr, "%s %s: %d %s\n", method.constData(), path.constData(), r.status, r.body.constData());
        return std::pair { r.status, QJsonDocument::fromJson(r.body).object().value("data").toObject() };
    };
    const QByteArray lines = R"("items":[{"dish_id":1,"quantity":1},{"dish_id":2,"quantity":1}])";
    const auto [statusA, placedA] = call("POST", "/api/order", R"({"table_id":1,)" + lines + "}");
    QCOMPARE(statusA, 200);
    const auto [statusB, placedB] = call("POST", "/api/order", R"({"table_id":4,)" + lines + "}");
    QCOMPARE(statusB, 200);
    const qint64 a = placedA.value("order_id").toInteger();
    const qint64 b = placedB.value("order_id").toInteger();
    QVERIFY(a > open && b > a);
    const QString linesOf = "SELECT COUNT(*) FROM order_items WHERE order_id = ?";
    QCOMPARE(DBHelper::scalar(linesOf, { a }).toInt(), 2);
    QCOMPARE(DBHelper::scalar(linesOf, { b }).toInt(), 2);
    QCOMPARE(call("POST", "/api/order/add-items",
                 QString(R"({"order_id":%1,"items":[{"dish_name":"追加","price":22}]})").arg(a).toUtf8())
                 .first,
        200);
    QCOMPARE(DBHelper::scalar(linesOf, { a }).toInt(), 3);
    const QString total = "SELECT total_amount FROM orders WHERE id = ?";
    const auto price = [](int dish) {
        return DBHelper::scalar("SELECT price FROM dishes WHERE id = ?", { dish }).toDouble();
    };
    QCOMPARE(DBHelper::scalar(total, { a }).toDouble(), price(1) + price(2) + 22);
    QCOMPARE(DBHelper::scalar(total, { b }).toDouble(), price(1) + price(2));
    QCOMPARE(DBHelper::scalar(
                 "SELECT COUNT(*) FROM order_items WHERE order_id IN (?, ?) AND is_urgent <> 0", { a, b })
                 .toInt(),
        0);
    QCOMPARE(
        call("PUT", "/api/order/pay", QString(R"({"order_id":%1,"payment_method":"cash"})").arg(b).toUtf8())
            .first,
        200);
    QCOMPARE(DBHelper::scalar("SELECT payment_status FROM orders WHERE id = ?", { b }).toString(),
        QString("已支付"));
    Clock::advance(60000); // past the pause a table keeps between its calls
    QCOMPARE(call("POST", "/api/call-waiter", R"({"table_id":1})").first, 200);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM call_records").toInt(), 1);
    for (const char* path : { "/api/dish/5", "/api/table/3", "/api/employee/2" })
        QCOMPARE(call("DELETE", path).first, 200);
    QCOMPARE(call("DELETE", "/api/member/" + QByteArray::number(member)).first, 200);
    QCOMPARE(DBHelper::scalar(past, { paid, open }).toString(), pastLines);
    QCOMPARE(
        DBHelper::scalar("SELECT COUNT(*) FROM orders WHERE id = ? AND table_id = 3", { open }).toInt(), 1);
    QCOMPARE(DBHelper::scalar("SELECT member_id FROM orders WHERE id = ?", { paid }).toLongLong(), member);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM shift_records WHERE employee_id = 2").toInt(), 1);

    // The next start finds nothing to repair and keeps no further copy.
    window.reset();
    m_lines.clear();
    DBHelper::closeDb();
    window = runStartup();
    QCOMPARE(m_lines.filter("[BOOT] init-warn "), QStringList());
    QCOMPARE(QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files), copies);
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
