// The data screen offscreen over a real database file: backup, restore from a picked file
// behind the question and the administrator check, refused and cancelled checks leaving the
// data as it was, files the data layer refuses, the export dialog, the backup folder, reset,
// the busy layer, and the right checked when the screen opens.

#include "../shell/shell_fixture.h"
#include "app/data/data_manage_page.h"
#include "core/notify/notification_service.h"

#include <QDialog>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>

using namespace shellfx;

namespace
{

// Counts in whatever file DBHelper has open at the moment, so after a restore or a reset it tells
// what the new data holds.
qint64 members()
{
    return DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM members")).toLongLong();
}

void addMember(const QString& name)
{
    DBHelper::insert(QStringLiteral("members"), { { "name", name }, { "balance", 1.0 } });
}

// The page inside a running MyApp, with the file picker replaced by a scripted answer. Make it
// after the Station, whose file it works on; being declared later, it is also destroyed first. The
// picker holds a pointer to this object, so a Screen must not be copied or moved, and two at once
// would fight over the one picker.
struct Screen {
    std::unique_ptr<MyApp> app;
    QPointer<DataManagePage> page;
    // What the next pick answers; nullopt stands for a picker the user cancelled. It is read when
    // the picker is called, so a test may set it after the Screen is built.
    std::optional<QString> picked;
    int picks = 0;

    explicit Screen(const QString& role = QStringLiteral("admin"))
    {
        // Stored before the page is made, because the page checks the right as it opens.
        Prefs::setString(QStringLiteral("current_employee_role"), role);
        DataManagePage::setFilePicker([this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            ++picks;
            co_return picked;
        });
        app = std::make_unique<MyApp>(new DataManagePage);
        app->resize(900, 760);
        app->show();
        page = qobject_cast<DataManagePage*>(app->navigator()->top());
        QCoreApplication::processEvents();
    }
    // Takes the picker out again, since it would otherwise keep pointing at a destroyed Screen.
    ~Screen() { DataManagePage::setFilePicker({}); }

    // Looks for visible dialogs only, because one that was answered can remain a child of the
    // page, hidden, under the same name. The page pointer turns null if the page is deleted; the
    // search then runs over an empty list and answers null.
    QDialog* dialog(const QString& name) const
    {
        for (QDialog* d : page ? page->findChildren<QDialog*>(name) : QList<QDialog*> {})
            if (d->isVisible())
                return d;
        return nullptr;
    }
    void answer(const QString& dialogName, const QString& button)
    {
        // A QTRY macro that fails returns from this helper, not from the test. The calling test
        // goes on, so one dialog that never shows can produce several failures in a row.
        QTRY_VERIFY(dialog(dialogName));
        click(dialog(dialogName), button);
    }
    // Returns right after the click on OK. The outcome of the check is not awaited here; act()
    // does that through actionEnded.
    void adminCheck(const QString& user, const QString& password)
    {
        QTRY_VERIFY(dialog(QStringLiteral("admin_check_dialog")));
        QDialog* d = dialog(QStringLiteral("admin_check_dialog"));
        find<QLineEdit>(d, QStringLiteral("admin_check_user"))->setText(user);
        find<QLineEdit>(d, QStringLiteral("admin_check_password"))->setText(password);
        click(d, QStringLiteral("admin_check_ok"));
    }
    // Taps a card and answers its dialogs in turn with `steps`; waits for the action's end.
    void act(const QString& card, const std::function<void()>& steps = {})
    {
        // Connected before the click, because an action can end while the click is still being
        // handled and its signal would be missed.
        QSignalSpy ended(page.data(), &DataManagePage::actionEnded);
        click(page, card);
        // The click returns while the page still waits for its dialogs, which is what lets the
        // steps answer them from here.
        if (steps)
            steps();
        // Cancelled flows must emit actionEnded too, or this wait would run out. The limit is
        // longer than the 5 seconds QTRY_VERIFY allows by default.
        QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0, 20000);
    }
    qsizetype notices() const { return app->notices()->records().size(); }
    // Needs at least one notice, as QList::last() may not be called on an empty list. It can also
    // be a notice from an earlier action, so a test that expects none compares notices() before
    // and after.
    FloatingNoticeHost::Record last() const { return app->notices()->records().last(); }
};

const QString kAdmin = QStringLiteral("管理员");

} // namespace

// Qt Test runs the private slots one by one, and a slot with a _data partner once per row of it.
// The tests build their own Station and Screen each time, so rows do not see one another's data.
class TstDataManagePage : public QObject
{
    Q_OBJECT
private slots:
    void backupAndOpenDir();
    void restoreSteps_data();
    void restoreSteps();
    void refusedFiles_data();
    void refusedFiles();
    void restoreSaysWhatItsOpenDid_data();
    void restoreSaysWhatItsOpenDid();
    void exportDialog();
    void resetSteps_data();
    void resetSteps();
    void clientStation();
    void refusedWithoutRight();
};

void TstDataManagePage::backupAndOpenDir()
{
    Station st;
    Screen s;
    s.act(QStringLiteral("data_backup"));
    QVERIFY(s.last().message.startsWith(QStringLiteral("备份成功: ")));
    QCOMPARE(s.last().kind, NoticeKind::Success);
    // The prefix 备份成功 with its colon and space is 6 characters long, so what is left is the bare
    // path of the backup.
    const QString path = s.last().message.mid(6);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(AppPaths::backupsDir()).absoluteFilePath());
    // The copy ran off the loop under "正在备份…"; its result stays on the screen.
    QCOMPARE(
        find<QLabel>(s.page, QStringLiteral("data_busy_text"))->text(), QStringLiteral("备份完成: ") + path);
    QCOMPARE(
        find<QLabel>(s.page, QStringLiteral("data_status"))->text(), QStringLiteral("备份完成: ") + path);
    s.act(QStringLiteral("data_open_dir"));
    QCOMPARE(s.last().message, QStringLiteral("备份目录: ") + DBHelper::getBackupDirectory());
    QCOMPARE(s.last().kind, NoticeKind::Info);
    QVERIFY(!s.page->isBusy());
}

void TstDataManagePage::restoreSteps_data()
{
    QTest::addColumn<QString>("stop"); // where the flow ends
    QTest::addColumn<QString>("notice"); // the last notice, empty for none
    QTest::addColumn<bool>("restored");
    QTest::newRow("picker cancelled") << "picker"
                                      << "" << false;
    QTest::newRow("question cancelled") << "question"
                                        << "" << false;
    QTest::newRow("check cancelled") << "check"
                                     << "" << false;
    // The password given for this row is the right one for the cashier, so the refusal is about
    // the role and not the login.
    QTest::newRow("cashier refused") << "cashier"
                                     << "恢复数据需要管理员账号。" << false;
    // 4 tries left is right for the first wrong password alone, so no earlier failed check may
    // carry over into this row.
    QTest::newRow("wrong password") << "wrong"
                                    << "密码错误，还剩4次尝试机会" << false;
    QTest::newRow("administrator") << ""
                                   << "恢复成功，重启后生效" << true;
}

void TstDataManagePage::restoreSteps()
{
    QFETCH(QString, stop);
    QFETCH(QString, notice);
    QFETCH(bool, restored);
    Station st;
    // Taken before the extra member is added, which makes the member count show which data is
    // live: one less than `after` once the backup is back.
    const QString backup = DBHelper::backupDatabase();
    addMember(QStringLiteral("备份后"));
    const qint64 after = members();
    Screen s;
    // Counted after the screen has opened, so a notice shown by the opening itself would not be
    // taken for one of the restore.
    const qsizetype before = s.notices();
    s.picked = stop == QLatin1String("picker") ? std::nullopt : std::optional<QString>(backup);
    // The steps follow the page's order: picker, question, administrator check. Each early return
    // is the point where the page should stop by itself, so a further dialog is neither expected
    // nor answered.
    s.act(QStringLiteral("data_restore"), [&] {
        if (stop == QLatin1String("picker"))
            return;
        QTRY_VERIFY(s.dialog(QStringLiteral("confirm_dialog")));
        QCOMPARE(
            find<QLabel>(s.dialog(QStringLiteral("confirm_dialog")), QStringLiteral("confirm_text"))->text(),
            QStringLiteral("恢复将覆盖当前所有数据，确定继续吗？"));
        if (stop == QLatin1String("question")) {
            s.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_cancel"));
            return;
        }
        s.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok"));
        if (stop == QLatin1String("check")) {
            s.answer(QStringLiteral("admin_check_dialog"), QStringLiteral("admin_check_cancel"));
            return;
        }
        if (stop == QLatin1String("cashier"))
            s.adminCheck(QStringLiteral("收银员"), DBHelper::seedStaffPassword());
        else if (stop == QLatin1String("wrong"))
            s.adminCheck(kAdmin, QStringLiteral("not-it"));
        else
            s.adminCheck(kAdmin, DBHelper::seedAdminPassword());
    });
    // The picker is asked exactly once in all rows, also when it is cancelled.
    QCOMPARE(s.picks, 1);
    if (notice.isEmpty()) {
        // Backing out at any of the three stages is not an error: no notice appears.
        QCOMPARE(s.notices(), before);
    } else {
        QCOMPARE(s.last().message, notice);
        QCOMPARE(s.last().kind, restored ? NoticeKind::Success : NoticeKind::Error);
    }
    // With an empty member table at the start, `after` is 1: a restore gives 0, and all the other
    // endings leave 1.
    QCOMPARE(members(), restored ? after - 1 : after);
    QVERIFY(!s.page->isBusy());
}

void TstDataManagePage::refusedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why"); // a part of what the screen says after "恢复失败: "
    QTest::newRow("missing") << "missing"
                             << "所选文件不存在";
    QTest::newRow("empty") << "empty"
                           << "不是数据库文件";
    QTest::newRow("text") << "text"
                          << "不是数据库文件";
    QTest::newRow("folder") << "folder"
                            << "所选的不是文件";
    QTest::newRow("live file") << "live"
                               << "正在使用的数据库文件";
    // The path differs from the live one here, so comparing path texts would not be enough to
    // refuse it.
    QTest::newRow("link to the live file") << "link"
                                           << "正在使用的数据库文件";
    QTest::newRow("backup with a trigger") << "trigger"
                                           << "包含未知的触发器: t";
    QTest::newRow("backup with a trigger of a reserved name") << "reserved trigger"
                                                              << "包含未知的触发器: sqlite_x";
}

void TstDataManagePage::refusedFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    Station st;
    addMember(QStringLiteral("在"));
    const qint64 count = members();
    // No file is made at this path yet. The "missing" row enters none of the branches below and
    // hands it over as it is.
    QString path = st.dir.filePath(QStringLiteral("picked.db"));
    if (kind == QLatin1String("empty") || kind == QLatin1String("text")) {
        // Opening for writing creates the file, so the "empty" row gets one of 0 bytes. It is
        // closed at the end of the branch, before the page reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("text"))
            f.write("just some text, not a database\n");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("live")) {
        path = DBHelper::dbPath();
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(DBHelper::dbPath(), path));
    } else if (kind.endsWith(QLatin1String("trigger"))) {
        // Matches both trigger rows. The file is a genuine backup apart from the trigger, so
        // nothing else can be the reason for the refusal.
        QVERIFY(QFile::copy(DBHelper::backupDatabase(), path));
        {
            QSqlDatabase h
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst_trigger"));
            h.setDatabaseName(path);
            QVERIFY(h.open());
            QSqlQuery q(h);
            // The engine's own names are taken only with its schema open for writing.
            const bool reserved = kind.startsWith(QLatin1String("reserved"));
            QVERIFY(!reserved || q.exec(QStringLiteral("PRAGMA writable_schema=ON")));
            // If such a file were restored, the next order line inserted would set the price of
            // all dishes to 0.01.
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON order_items BEGIN UPDATE dishes "
                                          "SET price=0.01; END")
                               .arg(reserved ? QStringLiteral("sqlite_x") : QStringLiteral("t"))));
            q.finish();
            h.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tst_trigger"));
    }
    Screen s;
    s.picked = path;
    // Question and administrator check are both passed, so the refusal comes from the file itself.
    s.act(QStringLiteral("data_restore"), [&] {
        s.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok"));
        s.adminCheck(kAdmin, DBHelper::seedAdminPassword());
    });
    // Every refusal says why.
    QVERIFY2(s.last().message.startsWith(QStringLiteral("恢复失败: ")) && s.last().message.contains(why),
        qPrintable(s.last().message));
    QCOMPARE(s.last().kind, NoticeKind::Error);
    const QString status = find<QLabel>(s.page, QStringLiteral("data_status"))->text();
    QVERIFY2(status.startsWith(QStringLiteral("恢复失败: ")) && status.contains(why), qPrintable(status));
    // The live data is untouched and usable.
    QCOMPARE(members(), count);
    addMember(QStringLiteral("再"));
    QCOMPARE(members(), count + 1);
}

void TstDataManagePage::restoreSaysWhatItsOpenDid_data()
{
    QTest::addColumn<QString>("sql"); // run on the backup
    QTest::addColumn<QString>("warned"); // what the restore's open says; empty: nothing
    QTest::newRow("a plain backup") << QString() << QString();
    // The old counter row is deleted first because sqlite_sequence has no unique key on the name:
    // an insert alone could leave two counters for orders. The test cuts this text at semicolons,
    // so no statement may contain one, and a trailing one would produce an empty statement that
    // fails.
    QTest::newRow("orders counter past the routes' ids")
        << "DELETE FROM sqlite_sequence WHERE name = 'orders';INSERT INTO sqlite_sequence (name, seq) VALUES "
           "('orders', 9007199254740992)"
        << "数据库文件的编号计数: 表 orders 的编号计数 9007199254740992";
    QTest::newRow("password column spelt in capitals")
        << "PRAGMA writable_schema=ON;UPDATE sqlite_master SET sql = replace(sql, 'password TEXT', "
           "'PASSWORD TEXT') WHERE name = 'employees'"
        << "数据库文件含有程序不创建的内容: ";
}

// A restore on a signed-in station says which backup went back and its time, and what the
// restore's open did with it, on the screen and in the notification centre.
void TstDataManagePage::restoreSaysWhatItsOpenDid()
{
    QFETCH(QString, sql);
    QFETCH(QString, warned);
    Station st;
    // The service is one instance for the whole process. Messages left by an earlier row would
    // break the comparison of the complete list for a plain backup.
    NotificationService::instance().resetForTest();
    const QString backup = st.dir.filePath(QStringLiteral("店里的备份.db"));
    QVERIFY(QFile::copy(DBHelper::backupDatabase(), backup));
    if (!sql.isEmpty()) {
        {
            QSqlDatabase h
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst_backup"));
            h.setDatabaseName(backup);
            QVERIFY(h.open());
            for (const QString& statement : sql.split(QLatin1Char(';')))
                QVERIFY2(QSqlQuery(h).exec(statement), qPrintable(statement));
            h.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tst_backup"));
    }
    // Real time, two days back, so that the time shown can be told apart from the moment of the
    // restore. It is set after the SQL above, because writing to the file would move its
    // modification time forward again.
    const QDateTime written = QDateTime::currentDateTime().addDays(-2);
    {
        QFile f(backup);
        // setFileTime works on an open file only. Nothing is written through this handle, so the
        // time set here stays.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(written, QFileDevice::FileModificationTime));
    }
    Screen s;
    s.picked = backup;
    s.act(QStringLiteral("data_restore"), [&] {
        s.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok"));
        s.adminCheck(kAdmin, DBHelper::seedAdminPassword());
    });
    QVERIFY2(
        s.last().message.startsWith(QStringLiteral("恢复成功，重启后生效")), qPrintable(s.last().message));
    const QString restored = QStringLiteral("数据库已从备份恢复: %1（备份时间 %2）")
                                 .arg(backup, written.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // Tested with contains because the status text may hold more than this sentence, such as the
    // warning of the file's open.
    QVERIFY2(find<QLabel>(s.page, QStringLiteral("data_status"))->text().contains(restored),
        qPrintable(find<QLabel>(s.page, QStringLiteral("data_status"))->text()));
    QStringList centre;
    for (const NotificationItem& n : NotificationService::instance().getByType(QStringLiteral("system")))
        centre << n.message;
    QVERIFY2(centre.contains(restored), qPrintable(centre.join('\n')));
    if (warned.isEmpty()) {
        // A plain backup must leave exactly one system message, so an extra warning fails here
        // too.
        QCOMPARE(centre, QStringList { restored });
        QCOMPARE(s.last().kind, NoticeKind::Success);
    } else {
        // The restore still succeeds, but the notice turns from Success to Warning and the centre
        // holds the reason once, not repeated.
        QCOMPARE(centre.filter(warned).size(), 1);
        QCOMPARE(s.last().kind, NoticeKind::Warning);
        // The notice is held to the first 10 characters of the warning, 数据库文件的编号计数 for the counter
        // row; the full expected text is looked for in the centre.
        QVERIFY2(s.last().message.contains(warned.left(10)), qPrintable(s.last().message));
    }
}

void TstDataManagePage::exportDialog()
{
    Station st;
    // A spreadsheet would take a cell starting with = for a formula. The export has to put an
    // apostrophe in front, which the test looks for in the file further down.
    addMember(QStringLiteral("=cmd"));
    Screen s;
    const qsizetype before = s.notices();
    s.act(QStringLiteral("data_export"), [&] {
        QTRY_VERIFY(s.dialog(QStringLiteral("export_dialog")));
        s.dialog(QStringLiteral("export_dialog"))->reject(); // closed: nothing exported
    });
    // Closing the dialog still ends the action, or act() would not have returned, but it shows no
    // notice.
    QCOMPARE(s.notices(), before);
    s.act(QStringLiteral("data_export"),
        [&] { s.answer(QStringLiteral("export_dialog"), QStringLiteral("export_members")); });
    // The name carries the date 2026-12-14, so the test depends on the station's clock standing at
    // that day.
    const QString path = AppPaths::documentsDir() + QStringLiteral("/members_20261214.csv");
    QCOMPARE(s.last().message, QStringLiteral("已导出: ") + path);
    QCOMPARE(s.last().kind, NoticeKind::Success);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("'=cmd"));
    // A documents "folder" that cannot be made: the kind's red notice with the reason.
    const QString blocked = st.dir.filePath(QStringLiteral("blocked"));
    // An ordinary file now occupies the name, so no folder can be made there. The temporary QFile
    // closes it at the end of the statement.
    QFile(blocked).open(QIODevice::WriteOnly);
    AppPaths::setDocumentsDir(blocked);
    s.act(QStringLiteral("data_export"),
        [&] { s.answer(QStringLiteral("export_dialog"), QStringLiteral("export_orders")); });
    QVERIFY2(s.last().message.startsWith(QStringLiteral("导出订单失败: ")), qPrintable(s.last().message));
    QVERIFY(s.last().message.contains(blocked));
    QCOMPARE(s.last().kind, NoticeKind::Error);
}

void TstDataManagePage::resetSteps_data()
{
    QTest::addColumn<bool>("confirmCheck");
    QTest::newRow("check cancelled") << false;
    QTest::newRow("administrator") << true;
}

void TstDataManagePage::resetSteps()
{
    QFETCH(bool, confirmCheck);
    Station st;
    addMember(QStringLiteral("会员"));
    Screen s;
    // No picker in this flow: the card leads straight to the question and then to the
    // administrator check.
    s.act(QStringLiteral("data_reset"), [&] {
        s.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok"));
        if (confirmCheck)
            s.adminCheck(kAdmin, DBHelper::seedAdminPassword());
        else
            s.answer(QStringLiteral("admin_check_dialog"), QStringLiteral("admin_check_cancel"));
    });
    // The seed brings no members, so the one added above is the whole count: a cancelled check
    // leaves 1 and a reset leaves 0.
    QCOMPARE(members(), confirmCheck ? 0 : 1);
    if (confirmCheck)
        QCOMPARE(s.last().message, QStringLiteral("重置成功，重启后生效"));
}

void TstDataManagePage::clientStation()
{
    Station st;
    // Listening on port 0 gets a free port from the system. Once the probe is closed nobody
    // answers there, so the client's calls fail without a server being involved.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    // Scales the client's waits down so that the failing calls end soon. The last line of the test
    // puts it back to 1.0, as the setting outlives this test.
    ApiClient::setTimeScaleForTests(0.05);
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed));
    Screen s;
    s.act(QStringLiteral("data_backup"));
    QCOMPARE(s.last().message, QStringLiteral("备份失败: 客户端模式不支持备份"));
    // The picker and the question first; no administrator check on a client station.
    s.picked = DBHelper::dbPath();
    // The picked file is the live one, which a local station refuses for that reason. The message
    // expected here shows that the client mode is what decides.
    s.act(QStringLiteral("data_restore"),
        [&] { s.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok")); });
    QCOMPARE(s.last().message, QStringLiteral("恢复失败: 客户端模式不支持恢复"));
    // An export whose read fails waits under the busy layer, then shows red.
    QSignalSpy ended(s.page.data(), &DataManagePage::actionEnded);
    // Done by hand instead of through act(), because the test has to look at the page while the
    // export is still running.
    click(s.page, QStringLiteral("data_export"));
    s.answer(QStringLiteral("export_dialog"), QStringLiteral("export_inventory"));
    QTRY_VERIFY(s.page->isBusy());
    QVERIFY(find<QWidget>(s.page, QStringLiteral("data_busy"))->isVisible());
    QTest::mouseClick(
        find<QWidget>(s.page, QStringLiteral("data_reset")), Qt::LeftButton); // covered: ignored
    QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0, 20000);
    QVERIFY(s.last().message.startsWith(QStringLiteral("导出库存失败: ")));
    // Had the click on the covered reset card got through, its question would be open now.
    QVERIFY(!s.dialog(QStringLiteral("confirm_dialog")));
    QVERIFY(!find<QWidget>(s.page, QStringLiteral("data_busy"))->isVisible());
    ApiClient::setTimeScaleForTests(1.0);
}

void TstDataManagePage::refusedWithoutRight()
{
    Station st;
    Screen s(QStringLiteral("收银员"));
    // No card is tapped: the refusal comes from opening the page. It is waited for because it may
    // arrive only after the event loop has run.
    QTRY_VERIFY(s.notices() > 0);
    QCOMPARE(s.last().message, QStringLiteral("无权访问此功能（当前角色：收银员）"));
    QCOMPARE(s.last().kind, NoticeKind::Error);
}

QTEST_MAIN(TstDataManagePage)
#include "tst_data_manage_page.moc"
