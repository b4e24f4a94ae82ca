// The settings screen's data card on its own, offscreen over a real database file: backup,
// restore of the newest plain ".db" file behind the question and the administrator check,
// the backup folder's refusals, reset, and each row disabled while its action runs.

#include "../shell/shell_fixture.h"
#include "app/settings/data_card.h"

#include <QDialog>
#include <QFile>
#include <QLabel>

using namespace shellfx;

namespace
{

// Reads the live database anew on each call, so the same query before and after an action tells
// whether the rows were replaced, kept or cleared.
qint64 members()
{
    return DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM members")).toLongLong();
}

// Puts a loaded card inside a shown window. The tests declare their Station first, so this object,
// a later local, is destroyed before it.
struct Card {
    std::unique_ptr<MyApp> app;
    DataCard* card = nullptr;

    // The role is stored before the card is built, and load() is waited for, so a test starts on a
    // card that has finished loading as an administrator's.
    Card()
    {
        Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
        auto* host = new QWidget;
        card = new DataCard(host);
        card->resize(600, 220);
        app = std::make_unique<MyApp>(host);
        app->resize(800, 600);
        app->show();
        QCoro::waitFor(card->load());
    }
    // Returns the visible dialog of that name, or null. Hidden ones are skipped because a dialog
    // that was closed but not yet deleted is still a child and would be found by name.
    QDialog* dialog(const QString& name) const
    {
        for (QDialog* d : card->findChildren<QDialog*>(name))
            if (d->isVisible())
                return d;
        return nullptr;
    }
    // Waits for the dialog, since it may open some turns of the event loop after the click. A
    // timeout marks the test failed but returns from this helper alone, as QTRY_VERIFY does in any
    // function.
    void answer(const QString& dialogName, const QString& button)
    {
        QTRY_VERIFY(dialog(dialogName));
        click(dialog(dialogName), button);
    }
    void adminCheck(const QString& user, const QString& password)
    {
        QTRY_VERIFY(dialog(QStringLiteral("admin_check_dialog")));
        QDialog* d = dialog(QStringLiteral("admin_check_dialog"));
        find<QLineEdit>(d, QStringLiteral("admin_check_user"))->setText(user);
        find<QLineEdit>(d, QStringLiteral("admin_check_password"))->setText(password);
        click(d, QStringLiteral("admin_check_ok"));
    }
    // Runs one row's action from click to end. The steps answer the dialogs between the click and
    // the wait, because the action cannot end before they are answered; without steps the empty
    // function is skipped.
    void act(const QString& row, const std::function<void()>& steps = {})
    {
        // The spy stands before the click, so an action that ends during the click itself is still
        // counted.
        QSignalSpy ended(card, &DataCard::actionEnded);
        click(card, row);
        if (steps)
            steps();
        QTRY_VERIFY(ended.size() > 0);
        QTRY_VERIFY(find<QAbstractButton>(card, row)->isEnabled());
    }
    // Needs at least one record, as QList's last() may not be called on an empty list.
    FloatingNoticeHost::Record last() const { return app->notices()->records().last(); }
};

// Writes a file with a chosen modification time, so a test can decide which file is the newest
// without waiting between writes.
void touch(const QString& path, const QByteArray& bytes, const QDateTime& modified)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // A file's time can be set only while the file is open, hence before close().
    f.setFileTime(modified, QFileDevice::FileModificationTime);
    f.close();
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstDataCard : public QObject
{
    Q_OBJECT
private slots:
    void backup();
    void restoreNewest();
    void restoreRefusals_data();
    void restoreRefusals();
    void rowDisabledWhileRunning();
    void reset_data();
    void reset();
};

void TstDataCard::backup()
{
    Station st;
    Card c;
    c.act(QStringLiteral("settings_backup"));
    QVERIFY(c.last().message.startsWith(QStringLiteral("备份成功: ") + DBHelper::getBackupDirectory()));
    QCOMPARE(c.last().kind, NoticeKind::Success);
    // The card keeps the result where "正在备份…" stood while the copy ran.
    auto* status = find<QLabel>(c.card, QStringLiteral("settings_data_status"));
    QVERIFY(!status->isHidden());
    // The notice's prefix is six characters long, four Chinese ones, a colon and a blank, so
    // mid(6) leaves the bare path, which the card must show behind its own prefix.
    QCOMPARE(status->text(), QStringLiteral("备份完成: ") + c.last().message.mid(6));
}

// The member count tells which file was restored: 0 is the first backup, 1 the hand copy, 2 the
// untouched live data. Each insert therefore has to stay in its place between the copies.
void TstDataCard::restoreNewest()
{
    Station st;
    DBHelper::backupDatabase(); // no members
    DBHelper::insert(QStringLiteral("members"), { { "name", QStringLiteral("甲") } });
    // A hand-copied file without the backup prefix, changed last: it is the one restored.
    const QString handCopy = QDir(DBHelper::getBackupDirectory()).filePath(QStringLiteral("copy.db"));
    // SQLite writes a complete copy of the database as it stands now, with the first member but
    // not the second, who is added further down.
    DBHelper::exec(QStringLiteral("VACUUM INTO ?"), { handCopy });
    {
        // ReadWrite keeps the copied content, where WriteOnly would truncate it. The time is set
        // 30 seconds ahead so that the copy is clearly newer than the backup made a moment ago.
        QFile f(handCopy);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(30), QFileDevice::FileModificationTime);
    }
    // Newer still, but not a ".db" name.
    touch(QDir(DBHelper::getBackupDirectory()).filePath(QStringLiteral("NEWER.DB")), "x",
        QDateTime::currentDateTime().addSecs(60));
    DBHelper::insert(QStringLiteral("members"), { { "name", QStringLiteral("乙") } });
    QCOMPARE(members(), 2);
    Card c;
    // Refused check: nothing changes.
    c.act(QStringLiteral("settings_restore"), [&] {
        c.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok"));
        // The staff account's name goes with the seeded staff password, and the notice expected
        // below is the one about the role.
        c.adminCheck(QStringLiteral("收银员"), DBHelper::seedStaffPassword());
    });
    QCOMPARE(c.last().message, QStringLiteral("恢复数据需要管理员账号。"));
    QCOMPARE(members(), 2);
    c.act(QStringLiteral("settings_restore"), [&] {
        c.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok"));
        c.adminCheck(QStringLiteral("管理员"), DBHelper::seedAdminPassword());
    });
    QCOMPARE(c.last().message, QStringLiteral("恢复成功，建议重启应用"));
    QCOMPARE(c.last().kind, NoticeKind::Success);
    QCOMPARE(members(), 1); // the hand copy's data
}

// The "empty" row has no branch of its own in the test: the folder is left as getBackupDirectory()
// made it.
void TstDataCard::restoreRefusals_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("notice");
    QTest::newRow("missing folder: made when asked, so empty") << "none"
                                                               << "没有找到备份文件，请先备份数据";
    QTest::newRow("empty folder") << "empty"
                                  << "没有找到备份文件，请先备份数据";
    QTest::newRow("only .DB, a folder x.db, a .db.part, text") << "others"
                                                               << "没有找到备份文件，请先备份数据";
}

// The refusal comes after the question is confirmed but before the administrator check, so that
// dialog must not be open at the end, and the database file must be the same byte for byte.
void TstDataCard::restoreRefusals()
{
    QFETCH(QString, folder);
    QFETCH(QString, notice);
    Station st;
    const QString dir = DBHelper::getBackupDirectory(); // made here
    if (folder == QLatin1String("none")) {
        QVERIFY(QDir(dir).removeRecursively());
    } else if (folder == QLatin1String("others")) {
        // This file and the next begin with SQLite's header text, so they are passed over for
        // their names and not for their content.
        touch(dir + QStringLiteral("/a.DB"), "SQLite format 3", QDateTime::currentDateTime());
        touch(dir + QStringLiteral("/b.db.part"), "SQLite format 3", QDateTime::currentDateTime());
        touch(dir + QStringLiteral("/notes.txt"), "x", QDateTime::currentDateTime());
        // A folder whose name ends in ".db" matches by name, so the search has to take files
        // alone.
        QVERIFY(QDir(dir).mkpath(QStringLiteral("x.db")));
    }
    // Taken before the card exists, so loading the card may not change the file either.
    const QByteArray live = bytesOf(DBHelper::dbPath());
    Card c;
    c.act(QStringLiteral("settings_restore"),
        [&] { c.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok")); });
    QCOMPARE(c.last().message, notice);
    QCOMPARE(c.last().kind, NoticeKind::Error);
    QVERIFY(!c.dialog(QStringLiteral("admin_check_dialog")));
    QCOMPARE(bytesOf(DBHelper::dbPath()), live);
}

// Goes without act(), because the rows must be looked at while the question is still open. The
// reset row is disabled then, the backup row is not, and cancelling brings the reset row back.
void TstDataCard::rowDisabledWhileRunning()
{
    Station st;
    Card c;
    QSignalSpy ended(c.card, &DataCard::actionEnded);
    click(c.card, QStringLiteral("settings_reset"));
    QTRY_VERIFY(c.dialog(QStringLiteral("confirm_dialog")));
    QVERIFY(!find<QAbstractButton>(c.card, QStringLiteral("settings_reset"))->isEnabled());
    QVERIFY(find<QAbstractButton>(c.card, QStringLiteral("settings_backup"))->isEnabled());
    c.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_cancel"));
    QTRY_VERIFY(ended.size() > 0);
    QTRY_VERIFY(find<QAbstractButton>(c.card, QStringLiteral("settings_reset"))->isEnabled());
}

void TstDataCard::reset_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("question cancelled") << "question";
    QTest::newRow("check cancelled") << "check";
    QTest::newRow("administrator") << "admin";
}

// Follows the action to three ends. With one member stored, either cancellation leaves 1 member
// and 0 reload signals, while the administrator's run leaves 0 members and 1 signal.
void TstDataCard::reset()
{
    QFETCH(QString, step);
    Station st;
    DBHelper::insert(QStringLiteral("members"), { { "name", QStringLiteral("甲") } });
    Card c;
    // Counted after the card has loaded, so the comparison at the end covers the reset action
    // alone.
    const qsizetype before = c.app->notices()->records().size();
    QSignalSpy reloads(c.card, &DataCard::reloadRequested);
    c.act(QStringLiteral("settings_reset"), [&] {
        QTRY_VERIFY(c.dialog(QStringLiteral("confirm_dialog")));
        if (step == QLatin1String("question")) {
            c.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_cancel"));
            // Leaves the steps here: after a cancelled question no administrator check is awaited,
            // and act() goes on to wait for the end.
            return;
        }
        c.answer(QStringLiteral("confirm_dialog"), QStringLiteral("confirm_ok"));
        if (step == QLatin1String("check"))
            c.answer(QStringLiteral("admin_check_dialog"), QStringLiteral("admin_check_cancel"));
        else
            c.adminCheck(QStringLiteral("管理员"), DBHelper::seedAdminPassword());
    });
    const bool done = step == QLatin1String("admin");
    QCOMPARE(members(), done ? 0 : 1);
    QCOMPARE(reloads.size(), done ? 1 : 0);
    // A cancelled reset adds no notice, so the number of records is compared; last() would give an
    // older record or have none to give.
    if (done)
        QCOMPARE(c.last().message, QStringLiteral("数据库已重置，建议重启应用"));
    else
        QCOMPARE(c.app->notices()->records().size(), before);
}

QTEST_MAIN(TstDataCard)
#include "tst_data_card.moc"
