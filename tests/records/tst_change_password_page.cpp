// The password change offscreen over a real database file: the checks in their order, the
// digest stored, a wrong old password counted on the station's login lock, and no typed
// text in anything logged.

#include "../shell/shell_fixture.h"
#include "app/records/change_password_page.h"
#include "core/data/password_hash.h"
#include "core/utils/app_logger.h"

#include <QLabel>

using namespace shellfx;

namespace
{

// Opens the page over a real app and keeps what is logged meanwhile, so a test can submit the
// form, read the notice and then search the log for typed text.
struct Form {
    std::unique_ptr<MyApp> app;
    QPointer<ChangePasswordPage> page;
    QStringList logged;

    Form(qint64 id, const QString& name)
    {
        // Installed before the app is built, so its start-up lines are kept too. The error value
        // is stored next to the text, because a password could leak through either. The lambda
        // holds this, so the sink must not outlive the Form.
        AppLogger::setSink([this](AppLogger::Level, const QString& text, const QVariant& error) {
            logged << text << error.toString();
        });
        // A plain widget lies at the bottom of the navigator and the password page is opened above
        // it, so there is something to return to when the page closes itself.
        app = std::make_unique<MyApp>(new QWidget);
        app->resize(800, 700);
        app->show();
        page = new ChangePasswordPage(id, name);
        app->navigator()->open(page);
        QCoreApplication::processEvents();
    }
    // Replaces the sink that points into this object; a later log line would otherwise write to a
    // destroyed list.
    ~Form() { AppLogger::setSink({}); }

    // Fills the three fields and presses the button; the last notice.
    FloatingNoticeHost::Record submit(const QString& oldPw, const QString& newPw, const QString& confirm)
    {
        typeInto(page, QStringLiteral("pw_old"), oldPw);
        typeInto(page, QStringLiteral("pw_new"), newPw);
        typeInto(page, QStringLiteral("pw_confirm"), confirm);
        // Has to exist before the click, since an input check can refuse the form within the click
        // itself.
        QSignalSpy ended(page.data(), &ChangePasswordPage::submitEnded);
        click(page, QStringLiteral("pw_submit"));
        // wait() waits for a new signal, so it would time out if submitEnded had already come. The
        // lambda is there because QVERIFY returns without a value, which this function's return
        // type does not allow.
        if (ended.isEmpty())
            [&] { QVERIFY(ended.wait(10000)); }();
        return app->notices()->records().last();
    }
};

Record admin()
{
    return DBHelper::getEmployeeByName(QStringLiteral("管理员"));
}

// Returns the stored digest, not a password; comparing it before and after a submit shows whether
// anything was written.
QString digestOf(qint64 id)
{
    return DBHelper::scalar(QStringLiteral("SELECT password FROM employees WHERE id = ?"), { id }).toString();
}

} // namespace

class TstChangePasswordPage : public QObject
{
    Q_OBJECT
private slots:
    void checks_data();
    void checks();
    void changes();
    void wrongOldCountsOnLock();
    void lockedStationRefuses();
    void fieldsTakeLoginLength();
};

// Several rows break more than one rule, so the expected notice also fixes the order of the
// checks.
void TstChangePasswordPage::checks_data()
{
    QTest::addColumn<QString>("oldPw");
    QTest::addColumn<QString>("newPw");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("notice");
    QTest::newRow("all empty: old first") << ""
                                          << ""
                                          << ""
                                          << "请输入旧密码";
    // Spaces count as empty: the old password is trimmed before it is checked.
    QTest::newRow("spaces only old") << "   "
                                     << "abc123"
                                     << "abc123"
                                     << "请输入旧密码";
    QTest::newRow("5 units") << "old"
                             << "abc12"
                             << "abc12"
                             << "新密码至少6位";
    // Seven characters as typed but five once trimmed, so the length is taken after trimming.
    QTest::newRow("5 after trimming") << "old"
                                      << " abc12 "
                                      << "abc12"
                                      << "新密码至少6位";
    // The confirmation is wrong here too, yet the notice is about the old password, so that
    // comparison comes first.
    QTest::newRow("same as old, before confirm") << "abc123"
                                                 << "abc123"
                                                 << "zzz"
                                                 << "新密码不能与旧密码相同";
    // Six digits satisfy the length rule, so this row reaches the check for digits alone.
    QTest::newRow("digits only") << "old"
                                 << "123456"
                                 << "123456"
                                 << "密码不能为纯数字，请加字母";
    QTest::newRow("confirm differs") << "old"
                                     << "abc123"
                                     << "abc124"
                                     << "两次输入的新密码不一致";
    // Full-width digits are not the digits 0 to 9: past this screen's checks.
    QTest::newRow("full-width digits pass, old wrong") << "wrong"
                                                       << "１２３４５６"
                                                       << "１２３４５６"
                                                       << "旧密码错误，还剩4次尝试机会";
    // The input checks pass, so the old password is compared; the first failure on a fresh station
    // leaves 4 tries.
    QTest::newRow("letters only pass, old wrong") << "wrong"
                                                  << "abcdef"
                                                  << "abcdef"
                                                  << "旧密码错误，还剩4次尝试机会";
}

void TstChangePasswordPage::checks()
{
    QFETCH(QString, oldPw);
    QFETCH(QString, newPw);
    QFETCH(QString, confirm);
    QFETCH(QString, notice);
    Station st;
    const Record a = admin();
    const QString before = digestOf(a.value("id").toLongLong());
    Form f(a.value("id").toLongLong(), QStringLiteral("管理员"));
    const auto shown = f.submit(oldPw, newPw, confirm);
    QCOMPARE(shown.message, notice);
    // Input checks read in the default colour; a refusal of the old password is red.
    QCOMPARE(
        shown.kind, notice.startsWith(QStringLiteral("旧密码错误")) ? NoticeKind::Error : NoticeKind::Info);
    QCOMPARE(digestOf(a.value("id").toLongLong()), before);
    // The pointer turns null if the page is deleted, so this shows that a refusal leaves the form
    // open.
    QVERIFY(f.page);
    QCOMPARE(find<QLineEdit>(f.page, QStringLiteral("pw_new"))->text(), newPw); // entries stay
    QVERIFY(find<QAbstractButton>(f.page, QStringLiteral("pw_submit"))->isEnabled());
    // Short entries are skipped because contains() is true for an empty string, which the empty
    // and spaces-only rows would trim down to.
    for (const QString& typed : { oldPw, newPw.trimmed() })
        if (typed.trimmed().size() > 2)
            QVERIFY2(!f.logged.join('\n').contains(typed.trimmed()), qPrintable(typed));
}

void TstChangePasswordPage::changes()
{
    Station st;
    const Record a = admin();
    const qint64 id = a.value("id").toLongLong();
    // The seeded password in plain text, needed both to pass the old password check and to search
    // the log for it.
    const QString old = DBHelper::seedAdminPassword();
    Form f(id, QStringLiteral("管理员"));
    QCOMPARE(find<QLabel>(f.page, QStringLiteral("pw_account"))->text(), QStringLiteral("当前账号: 管理员"));
    QCOMPARE(find<QLineEdit>(f.page, QStringLiteral("pw_old"))->echoMode(), QLineEdit::Password);
    // Spaces around are not part of the stored password.
    const auto shown
        = f.submit(QStringLiteral(" ") + old, QStringLiteral("  new1pass "), QStringLiteral("new1pass"));
    QCOMPARE(shown.message, QStringLiteral("密码修改成功"));
    QCOMPARE(shown.kind, NoticeKind::Success);
    // Verified against a digest read again from the table; the trimmed text matches although it
    // was typed with spaces.
    QVERIFY(PasswordHash::verify(QStringLiteral("new1pass"), digestOf(id)).matches);
    // Closing may finish after the notice, so this polls until the page is deleted or no longer on
    // top.
    QTRY_VERIFY(!f.page || f.app->navigator()->top() != f.page); // closed
    const QString all = f.logged.join('\n');
    QVERIFY(!all.contains(QStringLiteral("new1pass")));
    QVERIFY(!all.contains(old));
    QVERIFY(!all.contains(digestOf(id)));
}

void TstChangePasswordPage::wrongOldCountsOnLock()
{
    Station st;
    // id 0 (no session) and an id that names nobody read as a wrong old password.
    for (const qint64 id : { qint64(0), qint64(9999), admin().value("id").toLongLong() }) {
        // Each round opens a new app and page, while the failure count is kept in Prefs and
        // carries over: three rounds give 3.
        Form f(id, QString());
        const auto shown
            = f.submit(QStringLiteral("guess1x"), QStringLiteral("abc123"), QStringLiteral("abc123"));
        QVERIFY2(shown.message.startsWith(QStringLiteral("旧密码错误")), qPrintable(shown.message));
        // An unknown id gets the same wording and colour as a wrong password, so the reply does
        // not reveal whether the account exists.
        QCOMPARE(shown.kind, NoticeKind::Error);
    }
    QCOMPARE(Prefs::getInt(QStringLiteral("failed_login_count")), 3);
    QVERIFY(!Prefs::getString(QStringLiteral("current_employee_id")).contains(QStringLiteral("guess")));
}

void TstChangePasswordPage::lockedStationRefuses()
{
    Station st;
    const qint64 id = admin().value("id").toLongLong();
    const QString before = digestOf(id);
    Form f(id, QStringLiteral("管理员"));
    // Uses up the allowed failures; the last of them already answers with the lock notice instead
    // of a number of tries left.
    for (int i = 0; i < LoginPage::kMaxFailures; ++i)
        f.submit(QStringLiteral("guess1x"), QStringLiteral("abc123"), QStringLiteral("abc123"));
    QCOMPARE(f.app->notices()->records().last().message, LoginPage::lockMessage(15));
    // Locked: even the right old password is refused, and nothing is written.
    const auto shown
        = f.submit(DBHelper::seedAdminPassword(), QStringLiteral("abc123"), QStringLiteral("abc123"));
    QCOMPARE(shown.message, LoginPage::lockMessage(15));
    QCOMPARE(shown.kind, NoticeKind::Error);
    // The right password came too late, so the digest is still the one read at the start.
    QCOMPARE(digestOf(id), before);
}

void TstChangePasswordPage::fieldsTakeLoginLength()
{
    Station st;
    Form f(1, QStringLiteral("管理员"));
    // Must be longer than LoginPage::kMaxFieldLength, or the comparison below would not show that
    // the field cuts its input.
    const QString longText(80, QLatin1Char('a'));
    for (const char* name : { "pw_old", "pw_new", "pw_confirm" }) {
        typeInto(f.page, QString::fromLatin1(name), longText);
        QCOMPARE(
            find<QLineEdit>(f.page, QString::fromLatin1(name))->text().size(), LoginPage::kMaxFieldLength);
    }
}

QTEST_MAIN(TstChangePasswordPage)
#include "tst_change_password_page.moc"
