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
#include "core/data/password_hash.h"
#include "core/notify/notification_service.h"
#include "startup_station.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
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

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A station file made the way a manager loses one: a text written over it, or a copy that
// stopped half-way (the file cut with truncate).
void damage(const QString& how)
{
    const QString live = DBHelper::dbPath();
    DBHelper::closeDb();
    for (const char* side : { "-wal", "-shm" })
        QFile::remove(live + QLatin1String(side));
    if (how == QLatin1String("text")) {
        QFile f(live);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("营业日报 2026-12-13\n现金 1234.50\n");
    } else {
        const qint64 half = QFileInfo(live).size() / 2 + 1000; // not even a whole page
        QCOMPARE(QProcess::execute("truncate", { "-s", QString::number(half), live }), 0);
    }
}

// A backup taken at `when` of the station as it is then; its time is the file's.
QString backupAt(const QDateTime& when)
{
    Clock::setNow(when);
    const QString path = DBHelper::backupDatabase();
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(when, QFileDevice::FileModificationTime);
    return path;
}

// The station's backups: an old one, and a newer one whose administrator is the shop's own,
// with the seeded administrator's password changed. Answers the newer one.
QString stationWithBackups()
{
    DBHelper::init();
    backupAt(kNow.addDays(-3));
    PasswordHash::setLightCostForTest(true);
    DBHelper::insert("employees",
        { { "name", "店长" }, { "role", "admin" }, { "password", DBHelper::hashPassword("shop-pw-1") },
            { "status", "active" } });
    DBHelper::exec("UPDATE employees SET password = ? WHERE name = '管理员'",
        { DBHelper::hashPassword("changed-pw-9") });
    const QString newer = backupAt(kNow.addDays(-1));
    Clock::setNow(kNow);
    return newer;
}

// Answers the administrator check the page opens, as a manager types it.
void answerAdminCheck(QWidget* window, const QString& name, const QString& password)
{
    QDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (dialog = window->findChild<QDialog*>("admin_check_dialog")) && dialog->isVisible(), kSlowWaitMs);
    dialog->findChild<QLineEdit*>("admin_check_user")->setText(name);
    dialog->findChild<QLineEdit*>("admin_check_password")->setText(password);
    QTest::mouseClick(dialog->findChild<QPushButton*>("admin_check_ok"), Qt::LeftButton);
}

const QStringList kEngineTexts { "file is not a database", "malformed", "disk image", "SQLite",
    "unable to open" };

// Every text the page shows, in one.
QString pageTexts(const QWidget* page)
{
    QStringList texts;
    for (const QLabel* l : page->findChildren<QLabel*>())
        texts << shownText(l);
    return texts.join('\n');
}

QStringList damagedCopies()
{
    return QDir(AppPaths::backupsDir()).entryList({ "*损坏*" }, QDir::Files);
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
    void lostFileSaysWhatToDo_data();
    void lostFileSaysWhatToDo();
    void backupPutBackFromPage_data();
    void backupPutBackFromPage();
    void nothingRestoredWhenDamagedCannotBeKept();
    void chosenBackupReadAsItWillBeServed_data();
    void chosenBackupReadAsItWillBeServed();
    void refusedBackupMarkedInTheList();
    void failedClosingOpenShowsPage_data();
    void failedClosingOpenShowsPage();
    void downFileOpenedOnlyByRetries();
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
    UnopenedPage::setFilePickerForTest({});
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

// A file that is not a database, or one cut short: the page says what happened and what to do
// in words, never the engine's English, and offers the station's backups newest first.
void TstUnopenedStart::lostFileSaysWhatToDo_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QSize>("size");
    for (const QSize& size : ErrorLines::kScreenSizes) {
        QTest::addRow("not a database %dx%d", size.width(), size.height()) << "text"
                                                                           << "不是本程序的数据库" << size;
        QTest::addRow("cut short %dx%d", size.width(), size.height()) << "cut"
                                                                      << "不完整" << size;
    }
}

void TstUnopenedStart::lostFileSaysWhatToDo()
{
    QFETCH(QString, how);
    QFETCH(QString, said);
    QFETCH(QSize, size);
    const QString newer = stationWithBackups();
    damage(how);
    if (QTest::currentTestFailed())
        return;

    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    window->setWindowState(Qt::WindowNoState);
    window->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(!ApiServer::isRunning());
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    const QString reason = shownText(page->findChild<QLabel*>("unopened_reason"));
    QVERIFY2(reason.contains(said) && reason.contains("从备份恢复"), qPrintable(reason));
    QVERIFY2(reason.contains(DBHelper::dbPath()), qPrintable(reason));
    // The console says what the page says; the engine's words are nowhere on the page.
    QCOMPARE(m_lines.filter("[BOOT] init-warn ").value(0), "[BOOT] init-warn " + reason);
    const QString texts = pageTexts(page);
    for (const QString& engine : kEngineTexts)
        QVERIFY2(!texts.contains(engine, Qt::CaseInsensitive), qPrintable(texts));
    // No pointer to a hint: the way forward is the restore below.
    QVERIFY(!texts.contains("按上面的提示处理好后"));

    auto* list = page->findChild<QListWidget*>("unopened_backups");
    QVERIFY(list && list->isVisible());
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), newer);
    QVERIFY2(list->item(0)->text().contains(kNow.addDays(-1).toString("yyyy-MM-dd HH:mm:ss")),
        qPrintable(list->item(0)->text()));
    QVERIFY2(list->item(0)->text().contains(" KB"), qPrintable(list->item(0)->text()));
    QVERIFY(list->item(1)->text().contains(kNow.addDays(-3).toString("yyyy-MM-dd HH:mm:ss")));
    for (const char* name :
        { "unopened_reason", "unopened_next", "unopened_restore", "unopened_pick", "unopened_retry" })
        ErrorLines::wholeInView(page->findChild<QWidget*>(name));
    shots::shot(
        window.get(), QStringLiteral("unopened_%1_%2x%3").arg(how).arg(size.width()).arg(size.height()));
}

// The way forward: a backup put back from the page, after an administrator of that backup
// gave name and password (the station's file holds none that can be read); the damaged file
// kept in backups/; the station serving after.
void TstUnopenedStart::backupPutBackFromPage_data()
{
    QTest::addColumn<bool>("signedInBefore"); // else a new profile: nothing stored
    QTest::newRow("station signed in before") << true;
    QTest::newRow("new profile") << false;
}

void TstUnopenedStart::backupPutBackFromPage()
{
    QFETCH(bool, signedInBefore);
    const QString newer = stationWithBackups();
    damage("cut");
    if (QTest::currentTestFailed())
        return;
    const QByteArray damaged = bytesOf(DBHelper::dbPath());
    if (signedInBefore) {
        Prefs::setString("server_mode", "standalone");
        Prefs::setBool("first_run_done", true);
        LoginPage::storeSession(
            { { "id", 1 }, { "name", "管理员" } }, "admin", kNow.toMSecsSinceEpoch() - 3'600'000);
    }
    const QString textFile = m_dir->filePath("日报.db");
    {
        QFile f(textFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("营业日报\n");
    }

    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    QSignalSpy finished(page, &UnopenedPage::restoreFinished);
    auto lastNotice = [&] {
        const auto records = window->notices()->records();
        return records.isEmpty() ? QString() : records.last().message;
    };

    // Another file picked that is no database: refused with the restore's reason before any
    // password is asked, no attempt counted.
    UnopenedPage::setFilePickerForTest([textFile] { return textFile; });
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_pick"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kSlowWaitMs);
    QVERIFY(!window->findChild<QDialog*>("admin_check_dialog"));
    const QString refused = page->findChild<QLabel*>("unopened_status")->text();
    QVERIFY2(refused.startsWith("未恢复，所选文件不能使用：") && refused.contains("不是数据库文件"),
        qPrintable(refused));
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);

    // The newest backup, with the station's seeded password of 管理员, which that backup no
    // longer holds: refused, counted on the station's lock, nothing changed.
    auto* list = page->findChild<QListWidget*>("unopened_backups");
    QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), newer);
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_restore"), Qt::LeftButton);
    answerAdminCheck(window.get(), "管理员", DBHelper::seedAdminPassword());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kSlowWaitMs);
    QCOMPARE(finished.last().at(0).toBool(), false);
    QCOMPARE(lastNotice(), QString("密码错误，还剩4次尝试机会"));
    QCOMPARE(Prefs::getInt("failed_login_count"), 1);
    QCOMPARE(bytesOf(DBHelper::dbPath()), damaged);
    QVERIFY(damagedCopies().isEmpty());
    QCOMPARE(window->navigator()->top(), page);

    // That backup's own administrator: the damaged file is kept, the backup put back, and the
    // station serves.
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_restore"), Qt::LeftButton);
    answerAdminCheck(window.get(), "店长", "shop-pw-1");
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage*>(window->navigator()->top()), kSlowWaitMs);
    QCOMPARE(finished.last().at(0).toBool(), true);
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);
    const QStringList kept = damagedCopies();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(bytesOf(QDir(AppPaths::backupsDir()).filePath(kept[0])), damaged);
    QVERIFY(ApiServer::isRunning());
    QVERIFY(!DBHelper::getEmployeeByName("店长").isEmpty());
    const HttpReply tables = [] {
        RawClient client(ApiServer::boundPort());
        client.send(request("GET", "/api/tables",
            { { "Authorization", "Bearer " + ApiServer::adminTokenForTest().toUtf8() } }));
        return client.read();
    }();
    QCOMPARE(tables.status, 200);
    auto* login = qobject_cast<LoginPage*>(window->navigator()->top());
    QTRY_VERIFY_WITH_TIMEOUT(!login->employees().isEmpty(), kSlowWaitMs);
    QTest::qWait(50);
    QCOMPARE(window->navigator()->depth(), 1); // no wizard
    login->findChild<QLineEdit*>("login_user")->setText("店长");
    login->findChild<QLineEdit*>("login_password")->setText("shop-pw-1");
    QTest::mouseClick(login->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->navigator()->top()->objectName() != "login_page", kSlowWaitMs);
    QCOMPARE(Prefs::getString("current_employee_name"), QString("店长"));
}

// A damaged file that cannot be kept (backups/ is a plain file) is not replaced: nothing is
// restored, and the page says why.
void TstUnopenedStart::nothingRestoredWhenDamagedCannotBeKept()
{
    const QString newer = stationWithBackups();
    const QString elsewhere = m_dir->filePath("u盘备份.db");
    QVERIFY(QFile::copy(newer, elsewhere));
    damage("text");
    if (QTest::currentTestFailed())
        return;
    const QByteArray damaged = bytesOf(DBHelper::dbPath());
    QVERIFY(QDir(AppPaths::backupsDir()).removeRecursively());
    {
        QFile blocker(AppPaths::backupsDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }

    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    QSignalSpy finished(page, &UnopenedPage::restoreFinished);
    UnopenedPage::setFilePickerForTest([elsewhere] { return elsewhere; });
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_pick"), Qt::LeftButton);
    answerAdminCheck(window.get(), "店长", "shop-pw-1");
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kSlowWaitMs);
    QCOMPARE(finished.last().at(0).toBool(), false);
    const QString status = page->findChild<QLabel*>("unopened_status")->text();
    QVERIFY2(status.startsWith("未恢复") && status.contains(AppPaths::backupsDir()), qPrintable(status));
    QCOMPARE(bytesOf(DBHelper::dbPath()), damaged);
    QVERIFY(!DBHelper::isOpen());
    QCOMPARE(window->navigator()->top(), page);
}

namespace
{
// The names in a folder, and each file's digest.
QStringList folderState(const QString& folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        QFile f(dir.filePath(name));
        QCryptographicHash h(QCryptographicHash::Sha256);
        if (f.open(QIODevice::ReadOnly))
            h.addData(&f);
        out << name + " " + QString::fromLatin1(h.result().toHex());
    }
    return out;
}
} // namespace

void TstUnopenedStart::chosenBackupReadAsItWillBeServed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("warned"); // what the restore's open says, in the notification centre
    QTest::newRow("columns spelt PASSWORD and ROLE") << "spelling"
                                                     << "原文件已复制到: ";
    QTest::newRow("beside a hot journal") << "journal" << QString();
    QTest::newRow("orders counter past the routes' ids") << "counter"
                                                         << "数据库文件的编号计数: 表 orders";
}

// A backup picked from elsewhere, as the engine will serve it: its administrator's right password
// opens it and counts nothing; nothing is made beside the picked file; the station opens it once,
// and what that open did reaches the window and the notification centre with which backup went
// back and its time.
void TstUnopenedStart::chosenBackupReadAsItWillBeServed()
{
    QFETCH(QString, kind);
    QFETCH(QString, warned);
    if (QStandardPaths::findExecutable("sqlite3").isEmpty())
        QSKIP("the sqlite3 shell is not installed (apt install sqlite3)");
    const QString newer = stationWithBackups();
    const QString picked = m_dir->filePath("picked");
    QVERIFY(QDir().mkpath(picked));
    const QString chosen = picked + "/店里的备份.db";
    if (kind == "journal") {
        const QString writing = m_dir->filePath("writing.db");
        QVERIFY(QFile::copy(newer, writing));
        // A writer in the middle of changing every password.
        StartupStation::copyMidWrite(writing, chosen, "UPDATE employees SET password = 'half-written'");
        if (QTest::currentTestFailed())
            return;
    } else {
        QVERIFY(QFile::copy(newer, chosen));
        const QString sql = kind == "spelling"
            ? "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = replace(replace(sql, 'password "
              "TEXT', 'PASSWORD TEXT'), 'role TEXT', 'ROLE TEXT') WHERE name = 'employees'; PRAGMA "
              "writable_schema=OFF;"
            : "DELETE FROM sqlite_sequence WHERE name = 'orders'; INSERT INTO sqlite_sequence (name, seq) "
              "VALUES ('orders', 9007199254740992);";
        QVERIFY(StartupStation::sqliteShell(chosen, sql));
    }
    const QDateTime written(kNow.addDays(-2));
    {
        QFile f(chosen);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(written, QFileDevice::FileModificationTime));
    }
    const QStringList pickedBefore = folderState(picked);
    damage("cut");
    if (QTest::currentTestFailed())
        return;

    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    UnopenedPage::setFilePickerForTest([chosen] { return chosen; });
    const quint64 opens = DBHelper::openTries();
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_pick"), Qt::LeftButton);
    answerAdminCheck(window.get(), "店长", "shop-pw-1");
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage*>(window->navigator()->top()), kSlowWaitMs);
    // The restore's own open is the station's: the window comes back without a second one.
    QCOMPARE(DBHelper::openTries(), opens + 1);
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);
    QVERIFY(ApiServer::isRunning());
    QCOMPARE(folderState(picked), pickedBefore);
    // The half-written passwords were taken back with the journal.
    QCOMPARE(
        DBHelper::scalar("SELECT COUNT(*) FROM employees WHERE password = 'half-written'").toLongLong(), 0LL);
    // The import ran once, at the restore's own open.
    QCOMPARE(QDir(AppPaths::backupsDir()).entryList({ "orvanta_before_import_*.db" }, QDir::Files).size(),
        kind == "spelling" ? 1 : 0);

    QStringList centre;
    for (const NotificationItem& n : NotificationService::instance().getByType("system"))
        centre << n.message;
    const QString restored = QString("数据库已从备份恢复: %1（备份时间 %2）")
                                 .arg(chosen, written.toString("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(centre.contains(restored), qPrintable(centre.join('\n')));
    if (!warned.isEmpty()) {
        const QStringList said = centre.filter(warned);
        QCOMPARE(said.size(), 1);
        bool shown = false;
        for (const auto& notice : window->notices()->records())
            shown = shown || said[0].startsWith(QString(notice.message).section("\n", 0, 0));
        QVERIFY2(shown, qPrintable(said[0]));
    } else {
        QCOMPARE(centre, QStringList { restored });
    }
}

// A backup of the list that the restore refuses is refused before any password is asked, says
// so in the list and is no longer selected; the others stay offered.
void TstUnopenedStart::refusedBackupMarkedInTheList()
{
    const QString newer = stationWithBackups();
    {
        QFile f(newer);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("营业日报\n");
        f.close();
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(kNow.addDays(-1), QFileDevice::FileModificationTime));
    }
    damage("cut");
    if (QTest::currentTestFailed())
        return;
    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QVERIFY(page);
    auto* list = page->findChild<QListWidget*>("unopened_backups");
    QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), newer);
    QSignalSpy finished(page, &UnopenedPage::restoreFinished);
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_restore"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kSlowWaitMs);
    QVERIFY(!window->findChild<QDialog*>("admin_check_dialog"));
    const QString status = page->findChild<QLabel*>("unopened_status")->text();
    QVERIFY2(status.contains("不是数据库文件"), qPrintable(status));
    QVERIFY2(list->item(0)->text().startsWith("不能使用"), qPrintable(list->item(0)->text()));
    QVERIFY(!(list->item(0)->flags() & Qt::ItemIsSelectable));
    QVERIFY(list->selectedItems().isEmpty());
    QVERIFY(!page->findChild<QPushButton*>("unopened_restore")->isEnabled());
    QVERIFY(list->item(1)->flags() & Qt::ItemIsSelectable);
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);
}

// A restore or a reset whose closing open fails leaves the station down: the not-serving page
// takes the screen's place as at a start, and a try by hand opens the file once it is mended.
void TstUnopenedStart::failedClosingOpenShowsPage_data()
{
    QTest::addColumn<bool>("reset"); // else a restore
    QTest::newRow("restore") << false;
    QTest::newRow("reset") << true;
}

void TstUnopenedStart::failedClosingOpenShowsPage()
{
    QFETCH(bool, reset);
    const QString newer = stationWithBackups();
    Prefs::setString("server_mode", "standalone");
    Prefs::setBool("first_run_done", true);
    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(qobject_cast<LoginPage*>(window->navigator()->top()));

    // Something took the file's place that cannot be opened, removed nor set aside.
    const QString live = DBHelper::dbPath();
    DBHelper::closeDb();
    QVERIFY(QFile::remove(live));
    QVERIFY(QDir().mkpath(live + "/x"));
    if (reset)
        QVERIFY_THROWS_EXCEPTION(std::exception, DBHelper::resetDatabase());
    else
        QVERIFY(!DBHelper::restoreDatabase(newer));
    QVERIFY(!DBHelper::isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<UnopenedPage*>(window->navigator()->top()), kSlowWaitMs);
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    QCOMPARE(window->navigator()->depth(), 1);
    QVERIFY(!FileOpenState::instance().isOpen());
    QVERIFY(shownText(page->findChild<QLabel*>("unopened_reason")).contains(live));

    QVERIFY(QDir(live).removeRecursively());
    QSignalSpy tried(page, &UnopenedPage::retryFinished);
    QTest::mouseClick(page->findChild<QPushButton*>("unopened_retry"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage*>(window->navigator()->top()), kSlowWaitMs);
    QVERIFY(DBHelper::isOpen());
}

namespace
{
HttpReply ask(const QByteArray& method, const QByteArray& path, bool admin, const QByteArray& body = {})
{
    QList<std::pair<QByteArray, QByteArray>> headers { { "Content-Type", "application/json" } };
    if (admin)
        headers.append({ "Authorization", "Bearer " + ApiServer::adminTokenForTest().toUtf8() });
    RawClient client(ApiServer::boundPort());
    client.send(request(method, path, headers, body));
    return client.read();
}

QString messageOf(const HttpReply& reply)
{
    return QJsonDocument::fromJson(reply.body).object().value("message").toString();
}
} // namespace

// While the station's file is down after a restore whose closing open failed, nothing but the
// page's retry opens it: requests that read it answer 503 at once (the station's words for a
// station, a guest's for a phone), those that read no file go on answering, a statement raises
// the page's reason, and the retry opens it and brings the window back.
void TstUnopenedStart::downFileOpenedOnlyByRetries()
{
    const QString newer = stationWithBackups();
    Prefs::setString("server_mode", "standalone");
    Prefs::setBool("first_run_done", true);
    std::unique_ptr<MyApp> window(QCoro::waitFor(Startup::run()));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(ApiServer::isRunning());
    const QString live = DBHelper::dbPath();
    DBHelper::closeDb();
    QVERIFY(QFile::remove(live));
    QVERIFY(QDir().mkpath(live + "/x"));
    QVERIFY(!DBHelper::restoreDatabase(newer));
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<UnopenedPage*>(window->navigator()->top()), kSlowWaitMs);
    auto* page = qobject_cast<UnopenedPage*>(window->navigator()->top());
    const QString reason = shownText(page->findChild<QLabel*>("unopened_reason"));
    QVERIFY(reason.contains(live));

    const quint64 opens = DBHelper::openTries();
    // The cause goes away behind the page: still nothing opens the file but the retry.
    QVERIFY(QDir(live).removeRecursively());
    QVERIFY(QFile::copy(newer, live));
    struct Case {
        QByteArray method;
        QByteArray path;
        bool admin;
        QByteArray body;
        int status;
        QString words; // "" : the station's words, which name the file
    };
    const QList<Case> cases {
        { "GET", "/api/tables", true, {}, 503, {} },
        { "POST", "/api/member/1/recharge", true, R"({"amount":10})", 503, {} },
        { "GET", "/api/tables", false, {}, 503, "暂时无法使用，请联系服务员" },
        { "POST", "/api/order", false, R"({"table_id":1,"items":[]})", 503, "暂时无法下单，请联系服务员" },
        { "GET", "/api/health", false, {}, 200, {} },
    };
    for (const Case& c : cases) {
        const HttpReply reply = ask(c.method, c.path, c.admin, c.body);
        QVERIFY2(reply.status == c.status, c.path.constData());
        if (c.status != 503)
            continue;
        const QString words = messageOf(reply);
        if (c.words.isEmpty()) {
            QVERIFY2(words.contains(live), qPrintable(words));
            for (const char* login : { "权限", "Token", "认证" })
                QVERIFY2(!words.contains(QString::fromUtf8(login)), qPrintable(words));
        } else {
            QCOMPARE(words, c.words);
        }
    }
    QVERIFY_THROWS_EXCEPTION(DbUnavailableError, DBHelper::query("SELECT COUNT(*) FROM orders"));
    QTest::qWait(100); // timers and reloads on the loop
    QCOMPARE(DBHelper::openTries(), opens);
    QVERIFY(!DBHelper::isOpen());
    QCOMPARE(window->navigator()->top(), page);

    QTest::mouseClick(page->findChild<QPushButton*>("unopened_retry"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage*>(window->navigator()->top()), kSlowWaitMs);
    QCOMPARE(DBHelper::openTries(), opens + 1);
    QCOMPARE(ask("GET", "/api/tables", true).status, 200);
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
