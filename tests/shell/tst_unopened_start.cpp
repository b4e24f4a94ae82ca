// A real start on a station folder whose database file cannot be opened: the window says that
// the station does not serve, why and what to do, offers no sign-in and no wizard, and once the
// cause is gone a try by hand opens the file and runs what the start skipped.
#include "../server/server_fixture.h"
#include "../waits.h"
#include "../widgets/error_lines.h"
#include "app/records/notification_page.h"
#include "app/shell/file_open_state.h"
#include "app/shell/first_run_wizard.h"
#include "app/shell/floating_notices.h"
#include "app/shell/login_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "app/shell/startup.h"
#include "app/shell/unopened_page.h"
#include "core/assistant/ai_api_server.h"
#include "core/assistant/food_ai_provider.h"
#include "core/notify/notification_service.h"
#include "startup_station.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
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
    void heldFileShowsTheWindowBeforeTheWaitEnds();
    void startWarningOutlivesRestartsUntilRead_data();
    void startWarningOutlivesRestartsUntilRead();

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
    DBHelper::setTryOpenBusyMsForTest(DBHelper::kTryOpenBusyTimeoutMs);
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

namespace
{
// Notes "<drawn>" among the console lines when a page of the program's window is first drawn.
class FirstDrawn : public QObject
{
public:
    explicit FirstDrawn(QStringList* lines)
        : m_lines(lines)
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!m_seen && event->type() == QEvent::Paint && w && qobject_cast<MyApp*>(w->window())) {
            m_seen = true;
            m_lines->append("<drawn>");
        }
        return false;
    }

private:
    QStringList* m_lines;
    bool m_seen = false;
};

// The station's file held by a sqlite3 process inside an exclusive transaction, until let().
class ShellHolder
{
public:
    explicit ShellHolder(const QString& path, const QString& marker)
    {
        m_shell.start(QStandardPaths::findExecutable("sqlite3"), { path });
        m_shell.waitForStarted();
        m_shell.write(QString("PRAGMA journal_mode=DELETE;\nBEGIN EXCLUSIVE;\n"
                              "INSERT INTO members (name) VALUES ('别处写的');\n.shell touch '%1'\n")
                          .arg(marker)
                          .toUtf8());
    }
    ~ShellHolder() { let(); }
    void let()
    {
        if (m_shell.state() == QProcess::NotRunning)
            return;
        m_shell.write("COMMIT;\n.quit\n");
        m_shell.closeWriteChannel();
        m_shell.waitForFinished(kSlowWaitMs);
    }

private:
    QProcess m_shell;
};
} // namespace

// Another program holds the file while the open's wait for its lock is long: the window and
// its first page are up before that wait ends, then the page says that the file is held; the
// assistant's figures and the first-run check wait for the file instead of each waiting on
// the lock, and run once it opens.
void TstUnopenedStart::heldFileShowsTheWindowBeforeTheWaitEnds()
{
    if (QStandardPaths::findExecutable("sqlite3").isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    DBHelper::init();
    DBHelper::closeDb();
    FoodAiBusinessProvider::resetForTests();
    const QString marker = m_dir->filePath("held");
    ShellHolder holder(DBHelper::dbPath(), marker);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), kSlowWaitMs);
    DBHelper::setTryOpenBusyMsForTest(1500);

    FirstDrawn drawn(&m_lines);
    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    const qsizetype drawnAt = m_lines.indexOf("<drawn>");
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    QCOMPARE(warns.size(), 1);
    QVERIFY2(warns[0].contains("数据库文件被其他程序占用"), qPrintable(warns[0]));
    QVERIFY2(drawnAt >= 0 && drawnAt < m_lines.indexOf(warns[0]), qPrintable(m_lines.join('\n')));
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    QVERIFY(shownText(page->findChild<QLabel*>("unopened_reason")).contains("数据库文件被其他程序占用"));
    // Nothing else waited on the lock: the figures are not read yet, nor is the first run settled.
    QVERIFY(!m_lines.contains("[AI-API] food 8091 started"));
    QVERIFY(FoodAiBusinessProvider::lastError().isEmpty());
    QVERIFY(!Prefs::contains("first_run_done"));

    DBHelper::setTryOpenBusyMsForTest(DBHelper::kTryOpenBusyTimeoutMs);
    holder.let();
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage*>(window->navigator()->top()), kSlowWaitMs);
    QVERIFY(ApiServer::isRunning());
    const qsizetype opened = m_lines.indexOf("[BOOT] 数据库已打开，启动 API Server");
    QVERIFY(opened >= 0);
    QVERIFY(m_lines.indexOf("[AI-API] food 8091 started") > opened);
    QVERIFY(FoodAiBusinessProvider::lastError().isEmpty());
    QVERIFY(!FoodAiBusinessProvider().todaySales().toVariant().toMap().contains("note"));
    QCOMPARE(Prefs::getBool("first_run_done"), true);
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM members WHERE name = '别处写的'").toLongLong(), 1LL);
}

void TstUnopenedStart::startWarningOutlivesRestartsUntilRead_data()
{
    QTest::addColumn<QSize>("size");
    for (const QSize& size : ErrorLines::kScreenSizes)
        QTest::addRow("%dx%d", size.width(), size.height()) << size;
}

// The file holds a trigger the program does not make: the start imports it once and warns of
// it. The warning's notice shows its first sentence and where the rest is, whole and beside the
// login card; the warning itself waits unread in the notification centre across restarts,
// once, until it is read.
void TstUnopenedStart::startWarningOutlivesRestartsUntilRead()
{
    QFETCH(QSize, size);
    DBHelper::init();
    DBHelper::closeDb();
    {
        QSqlDatabase h = QSqlDatabase::addDatabase("QSQLITE", "tst_other");
        h.setDatabaseName(DBHelper::dbPath());
        QVERIFY(h.open());
        QVERIFY(QSqlQuery(h).exec("CREATE TRIGGER t AFTER INSERT ON members BEGIN SELECT 1; END"));
        h.close();
    }
    QSqlDatabase::removeDatabase("tst_other");
    Prefs::setBool("first_run_done", true);

    const auto start = [this, size] {
        DBHelper::closeDb();
        ApiServer::resetForTest();
        NotificationService::instance().resetForTest(); // what a new process holds
        m_lines.clear();
        std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
        window->setWindowState(Qt::WindowNoState);
        window->resize(size);
        return window;
    };
    auto window = start();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QStringList warns = m_lines.filter("[BOOT] init-warn ");
    QCOMPARE(warns.size(), 1);
    const QString warning = warns[0].mid(QStringLiteral("[BOOT] init-warn ").size());
    QVERIFY2(warning.contains("；"), qPrintable(warning)); // more than one sentence

    // The notice: the first sentence, whole, then where to read the rest.
    QCOMPARE(window->notices()->visibleNotices().size(), 1);
    QFrame* notice = window->notices()->visibleNotices().first();
    auto* message = notice->findChild<QLabel*>("noticeMessage");
    QCOMPARE(message->text(),
        warning.left(warning.indexOf("；")).remove(QRegularExpression("[:：]$")) + "\n详见通知中心");
    QCoreApplication::processEvents();
    ErrorLines::wholeInView(message);
    QVERIFY2(message->height() >= message->heightForWidth(message->width()),
        qPrintable(
            QString("%1 of %2").arg(message->height()).arg(message->heightForWidth(message->width()))));
    auto* card = window->findChild<QWidget*>("login_card");
    QVERIFY(card);
    const QRect cardRect(card->mapTo(window.get(), QPoint(0, 0)), card->size());
    const QRect noticeRect(notice->mapTo(window.get(), QPoint(0, 0)), notice->size());
    QVERIFY2(!noticeRect.intersects(cardRect),
        qPrintable(QString("notice %1,%2 %3x%4 over the card %5,%6 %7x%8")
                       .arg(noticeRect.x())
                       .arg(noticeRect.y())
                       .arg(noticeRect.width())
                       .arg(noticeRect.height())
                       .arg(cardRect.x())
                       .arg(cardRect.y())
                       .arg(cardRect.width())
                       .arg(cardRect.height())));
    QVERIFY(window->rect().contains(noticeRect));
    shots::shot(window.get(), QString("start_warning_%1x%2").arg(size.width()).arg(size.height()));

    // Two restarts: listed once, unread, and no new warning (the import happened once).
    for (int restart = 1; restart <= 2; ++restart) {
        window.reset();
        window = start();
        QVERIFY(m_lines.filter("[BOOT] init-warn ").isEmpty());
        const QList<NotificationItem> system = NotificationService::instance().getByType("system");
        QCOMPARE(system.size(), 1);
        QCOMPARE(system[0].message, warning);
        QVERIFY(!system[0].isRead);
    }

    // Read in the notification centre: gone after the next restart.
    window->navigator()->open(new NotificationPage);
    QTest::mouseClick(window->findChild<QPushButton*>("notify_filter_system"), Qt::LeftButton);
    const QString id = NotificationService::instance().getByType("system")[0].id;
    auto* shownCard = window->findChild<QWidget*>("notify_card_" + id);
    QVERIFY(shownCard);
    QTest::mouseClick(shownCard, Qt::LeftButton);
    QCOMPARE(NotificationService::instance().unreadCount(), 0);
    window.reset();
    window = start();
    QVERIFY(NotificationService::instance().getByType("system").isEmpty());
}

QTEST_MAIN(TstUnopenedStart)
#include "tst_unopened_start.moc"
