// A real start on a station folder whose database file cannot be opened: the window says that
// the station does not serve, why and what to do, offers no sign-in and no wizard, and once the
// cause is gone a try by hand opens the file and runs what the start skipped.
#include "../server/server_fixture.h"
#include "../waits.h"
#include "../widgets/error_lines.h"
#include "app/shell/file_open_state.h"
#include "app/shell/first_run_wizard.h"
#include "app/shell/floating_notices.h"
#include "app/shell/login_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "app/shell/startup.h"
#include "app/shell/unopened_page.h"
#include "core/assistant/ai_api_server.h"
#include "core/notify/notification_service.h"
#include "startup_station.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
const QDateTime kNow(QDate(2026, 12, 14), QTime(9, 30, 0));

QString shownText(const QLabel* label)
{
    return label ? QString(label->text()).remove(QChar(0x200B)) : QStringLiteral("<no label>");
}
} // namespace

class TstUnopenedStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void saysWhyUntilMended_data();
    void saysWhyUntilMended();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_lines;
};

void TstUnopenedStart::initTestCase()
{
    AiApiServer::setPortForTest(0);
}

void TstUnopenedStart::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    StartupStation::open(*m_dir, kNow, &m_lines);
    ApiServer::resetForTest();
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    AppLogger::setSink([](AppLogger::Level, const QString&, const QVariant&) {});
    NotificationService::instance().resetForTest();
}

void TstUnopenedStart::cleanup()
{
    StartupStation::close();
    ApiServer::resetForTest();
    FileOpenState::instance().setOpen();
}

void TstUnopenedStart::saysWhyUntilMended_data()
{
    QTest::addColumn<bool>("signedInBefore"); // else a new profile: nothing stored
    QTest::addColumn<QSize>("size");
    for (const QSize& size : ErrorLines::kScreenSizes) {
        QTest::addRow("station signed in before %dx%d", size.width(), size.height()) << true << size;
        QTest::addRow("new profile %dx%d", size.width(), size.height()) << false << size;
    }
}

void TstUnopenedStart::saysWhyUntilMended()
{
    QFETCH(bool, signedInBefore);
    QFETCH(QSize, size);
    // The station's file holds a trigger the program does not make: the start must set the
    // original aside in backups/ before it imports it, and a plain file has that name.
    DBHelper::init();
    DBHelper::closeDb();
    {
        QSqlDatabase h = QSqlDatabase::addDatabase("QSQLITE", "tst_other");
        h.setDatabaseName(DBHelper::dbPath());
        QVERIFY(h.open());
        QVERIFY(QSqlQuery(h).exec(
            "CREATE TRIGGER t AFTER INSERT ON order_items BEGIN UPDATE dishes SET price = 0.01; END"));
        h.close();
    }
    QSqlDatabase::removeDatabase("tst_other");
    QVERIFY(QDir(AppPaths::backupsDir()).removeRecursively());
    {
        QFile blocker(AppPaths::backupsDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    if (signedInBefore) {
        Prefs::setString("server_mode", "standalone");
        Prefs::setBool("first_run_done", true);
        LoginPage::storeSession(
            { { "id", 1 }, { "name", "管理员" } }, "admin", kNow.toMSecsSinceEpoch() - 3'600'000);
    }

    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    window->setWindowState(Qt::WindowNoState);
    window->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    QCOMPARE(warns.size(), 1);
    const QString why = warns[0].mid(QStringLiteral("[BOOT] init-warn ").size());
    QVERIFY2(why.contains(AppPaths::backupsDir()), qPrintable(why));
    QVERIFY(!ApiServer::isRunning());

    // The page says it, whole, in place of the login screen; no wizard over it.
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    QCOMPARE(window->navigator()->depth(), 1);
    QCOMPARE(shownText(page->findChild<QLabel*>("unopened_reason")), why);
    QTest::qWait(50); // a wizard would open on the next turns of the loop
    QVERIFY(window->findChildren<LoginPage*>().isEmpty());
    QVERIFY(window->findChildren<FirstRunWizard*>().isEmpty());
    for (const char* name : { "unopened_title", "unopened_reason", "unopened_next", "unopened_retry" })
        ErrorLines::wholeInView(page->findChild<QWidget*>(name));
    if (QTest::currentTestFailed())
        return;
    const QString tag = QStringLiteral("%1_%2x%3")
                            .arg(signedInBefore ? "station" : "new_profile")
                            .arg(size.width())
                            .arg(size.height());
    shots::shot(window.get(), QStringLiteral("unopened_") + tag);
    // Told by the page, not by a notice that would cover it and go.
    for (const auto& notice : window->notices()->records())
        QVERIFY2(notice.message != why, qPrintable(notice.message));

    // A try while the cause is still there says so and changes nothing.
    QSignalSpy tried(page, &UnopenedPage::retryFinished);
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_retry"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tried.size(), 1, kSlowWaitMs);
    QCOMPARE(tried.last().at(0).toBool(), false);
    QCOMPARE(window->navigator()->top(), page);
    QVERIFY(!ApiServer::isRunning());
    QCOMPARE(shownText(page->findChild<QLabel*>("unopened_reason")), why);
    QVERIFY(page->findChild<QLabel*>("unopened_status")->text().startsWith("仍未能打开"));

    // Mended: the next try opens the file and serves, and the login screen takes the page's place.
    QVERIFY(QFile::remove(AppPaths::backupsDir()));
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_retry"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage*>(window->navigator()->top()), kSlowWaitMs);
    QCOMPARE(window->navigator()->depth(), 1);
    QVERIFY(ApiServer::isRunning());
    QVERIFY(m_lines.contains("API Server启动完成: true"));
    QCOMPARE(Prefs::getBool("first_run_done"), true);
    const HttpReply tables = [] {
        RawClient client(ApiServer::boundPort());
        client.send(request("GET", "/api/tables",
            { { "Authorization", "Bearer " + ApiServer::adminTokenForTest().toUtf8() } }));
        return client.read();
    }();
    QCOMPARE(tables.status, 200);
    // What the open did with the file waits in the notification centre.
    const QList<NotificationItem> system = NotificationService::instance().getByType("system");
    QCOMPARE(system.size(), 1);
    QVERIFY2(system[0].message.contains("原文件已复制到: " + AppPaths::backupsDir()),
        qPrintable(system[0].message));
    QVERIFY(!system[0].isRead);

    auto* login = qobject_cast<LoginPage*>(window->navigator()->top());
    QTRY_VERIFY_WITH_TIMEOUT(!login->employees().isEmpty(), kSlowWaitMs); // its list has loaded
    QTest::qWait(50);
    QCOMPARE(window->navigator()->depth(), 1); // no wizard: the first run is settled
    login->findChild<QLineEdit*>("login_user")->setText("管理员");
    login->findChild<QLineEdit*>("login_password")->setText(DBHelper::seedAdminPassword());
    QTest::mouseClick(login->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->navigator()->top()->objectName() != "login_page", kSlowWaitMs);
    for (const auto& notice : window->notices()->records())
        QVERIFY2(!notice.message.contains("未找到该员工"), qPrintable(notice.message));
    QCOMPARE(Prefs::getString("current_employee_name"), QString("管理员"));
}

QTEST_MAIN(TstUnopenedStart)
#include "tst_unopened_start.moc"
