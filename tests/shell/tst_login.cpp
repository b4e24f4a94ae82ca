/*
 * Drives the login page through its own widgets and judges each outcome by the page on top, the
 * last notice or field message, and the stored preferences. A test builds a Station, stores the
 * preferences and rows it needs, and then builds the Window, because what the window opens first
 * depends on them. Two tests leave first_run_done unset on purpose; the others set it so that the
 * setup wizard does not cover the login page. The failure count and the end of the lock live in
 * the preferences and are shared by the login button and the wizard link's administrator check.
 * The client tests put a scripted main station behind the same page.
 */
#include "shell_fixture.h"

#include "../client/fake_main_station.h"
#include "../widgets/error_lines.h"
#include "app/shell/file_open_state.h"
#include "core/roles/role_helper.h"

#include <QDialog>
#include <QLabel>

using namespace shellfx;

// The login screen against a real seeded database: lockout, session, chips and hints,
// the wizard link's administrator check, and the answers that must not crash it.
class TstLogin : public QObject
{
    Q_OBJECT
private slots:
    void lockoutCountdownLockAndExpiry();
    void unknownNameCountsWithoutSuffix();
    void unexpectedErrorCountsNothing();
    // Qt Test calls a slot ending in _data before the slot it is named after, which then runs once
    // for each row, with a new Station each time.
    void chipThenLoginReachesHome_data();
    void chipThenLoginReachesHome();
    void nameTrimmedPasswordAsTyped_data();
    void nameTrimmedPasswordAsTyped();
    void emptyFieldsShowTheirMessages();
    void refusalLinesLeaveLoginInPlace_data();
    void refusalLinesLeaveLoginInPlace();
    void fileNotOpenAnswersWhy();
    void employeeWithoutRoleGetsWaiter();
    void disabledEmployeeRefused();
    void initialPasswordsShownOnlyWhileUnchanged();
    void wizardLinkAsksForAdministrator_data();
    void wizardLinkAsksForAdministrator();
    void adminCheckNamesAnEmptyField_data();
    void adminCheckNamesAnEmptyField();
    void wizardOpensItselfUntilFirstRunDone();
    void autoLoginSessionAge_data();
    void autoLoginSessionAge();
    void clientAnswers_data();
    void clientAnswers();
    void clientNeverShowsPasswords();
};

// One unbroken run of failures: four wrong passwords count down, the fifth locks, and the lock
// then runs out. The exact comparisons with Clock::nowMs() need a clock that stands still between
// steps and moves by Clock::advance.
void TstLogin::lockoutCountdownLockAndExpiry()
{
    Station st;
    Prefs::setBool("first_run_done", true);
    Window w;
    const QString adminPw = DBHelper::seedAdminPassword();
    // The notice gives the attempts left after this failure, so with a limit of five the first
    // wrong password already says 4 and the fourth says 1.
    for (int left = 4; left >= 1; --left) {
        w.login_("管理员", "wrong");
        QCOMPARE(w.lastNotice(), QString("密码错误，还剩%1次尝试机会").arg(left));
        QCOMPARE(w.notices()->records().last().kind, NoticeKind::Error);
    }
    // The fifth failure brings the lock in place of a "0 left" notice.
    w.login_("管理员", "wrong");
    QCOMPARE(w.lastNotice(), QString("登录失败次数过多，请15分钟后再试"));
    // The end of the lock is stored as a moment, not a duration: now plus 15 * 60 * 1000 = 900000
    // ms.
    QCOMPARE(Prefs::getInt("lockout_until"), Clock::nowMs() + 900000);

    // While locked even the right password sends nothing: the station stays on the login screen.
    w.login_("管理员", adminPw);
    QCOMPARE(w.lastNotice(), QString("登录失败次数过多，请15分钟后再试"));
    QCOMPARE(w.topName(), QString("login_page"));
    QVERIFY(!Prefs::contains("current_employee_id"));

    // 870000 ms pass, leaving 30000. Half a minute is told as 1 minute, so the remaining time is
    // rounded up and a running lock does not say 0 minutes.
    Clock::advance(900000 - 30000);
    w.login_("管理员", adminPw);
    QCOMPARE(w.lastNotice(), QString("登录失败次数过多，请1分钟后再试"));

    // The lock runs out: counting starts again from 0.
    Clock::advance(30000);
    // 870000 + 30000 = 900000, so the clock stands exactly on the stored end, and that moment
    // already counts as unlocked. Had the old count of 5 stayed, this failure would not leave 4
    // attempts.
    w.login_("管理员", "wrong");
    QCOMPARE(w.lastNotice(), QString("密码错误，还剩4次尝试机会"));
    QCOMPARE(Prefs::getInt("lockout_until"), 0);
    // One new failure stands when the right password arrives. Success must clear it, or failures
    // from different days would add up to a lock. It also writes the timestamp from which the
    // session's age is measured.
    w.login_("管理员", adminPw);
    QCOMPARE(w.topName(), QString("home_page"));
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);
    QCOMPARE(Prefs::getInt("login_timestamp"), Clock::nowMs());
}

// An unknown name uses up an attempt as a wrong password does, but its notice does not tell how
// many are left.
void TstLogin::unknownNameCountsWithoutSuffix()
{
    Station st;
    Prefs::setBool("first_run_done", true);
    // A lock value of the wrong type reads as no lock.
    Prefs::setString("lockout_until", "soon");
    Window w;
    w.login_("没有这个人", "x");
    QCOMPARE(w.lastNotice(), QString("未找到该员工，请检查用户名"));
    // A count of 1 also shows that the login got past the lock check, although lockout_until holds
    // a word.
    QCOMPARE(Prefs::getInt("failed_login_count"), 1);
}

void TstLogin::unexpectedErrorCountsNothing()
{
    Station st;
    Prefs::setBool("first_run_done", true);
    // Built before the mode changes, so the window comes up on a station with its own database and
    // the login is what meets the missing address.
    Window w;
    // A client station without a server address cannot send the login: that is an error
    // of the station, not a wrong password.
    ApiClient::setMode("client");
    ApiClient::setServerUrl({});
    w.login_("管理员", "whatever");
    // Just the prefix is fixed; the text after the colon is the detail of the error. The whole
    // notice is printed if the check fails.
    QVERIFY2(w.lastNotice().startsWith("登录失败: "), qPrintable(w.lastNotice()));
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);
    // The button must be usable again after an error, or the user could not try a second time
    // without a restart.
    QVERIFY(w.login->findChild<QPushButton*>("login_button")->isEnabled());
}

// Name and role are separate columns because they need not match: the kitchen account is called 后厨
// but has the role 厨师, and the administrator's role is stored as the English word admin.
void TstLogin::chipThenLoginReachesHome_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("role");
    QTest::newRow("admin") << "chip_admin"
                           << "管理员"
                           << "admin";
    QTest::newRow("cashier") << "chip_cashier"
                             << "收银员"
                             << "收银员";
    QTest::newRow("waiter") << "chip_waiter"
                            << "服务员"
                            << "服务员";
    QTest::newRow("kitchen") << "chip_kitchen"
                             << "后厨"
                             << "厨师";
}

// Logs in without typing: the chip fills in both name and password. That works on a new database,
// where the accounts still have their initial passwords.
void TstLogin::chipThenLoginReachesHome()
{
    QFETCH(QString, chip);
    QFETCH(QString, name);
    QFETCH(QString, role);
    Station st;
    Prefs::setBool("first_run_done", true);
    Window w;
    click(w.login, chip);
    QVERIFY(find<QPushButton>(w.login, chip)->isChecked());
    QCOMPARE(find<QLineEdit>(w.login, "login_user")->text(), name);
    QVERIFY(!find<QLineEdit>(w.login, "login_password")->text().isEmpty());
    click(w.login, "login_button");
    QTRY_COMPARE(w.topName(), QString("home_page"));
    // Depth 1 means that home took the place of the login page. Had it been stacked on top, going
    // back would show the login screen to someone already signed in.
    QCOMPARE(w.nav()->depth(), 1);
    QCOMPARE(Prefs::getString("current_employee_name"), name);
    QCOMPARE(Prefs::getString("current_employee_role"), role);
    // The role helper must agree with the stored role, since permissions are asked through it.
    QCOMPARE(RoleHelper::getCurrentRole(), role);
    QVERIFY(Prefs::getInt("current_employee_id") > 0);
}

void TstLogin::nameTrimmedPasswordAsTyped_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("passwordSuffix");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("spaces-around-name") << "  管理员 "
                                        << "" << true;
    // The space is part of what was typed, so the password is a different one and is refused.
    // Trimming it would let in a password that does not match.
    QTest::newRow("space-after-password") << "管理员"
                                          << " " << false;
}

void TstLogin::nameTrimmedPasswordAsTyped()
{
    QFETCH(QString, user);
    QFETCH(QString, passwordSuffix);
    QFETCH(bool, loggedIn);
    Station st;
    Prefs::setBool("first_run_done", true);
    Window w;
    // The name reaches the login with its spaces and the password with its suffix, so any trimming
    // seen here is done by the page.
    w.login_(user, DBHelper::seedAdminPassword() + passwordSuffix);
    QCOMPARE(w.topName() == "home_page", loggedIn);
    // Both fields take at most 64 characters.
    if (!loggedIn) {
        // 80 typed characters leave 64. The refused row does this because there the login page is
        // still on top.
        typeInto(w.login, "login_user", QString(80, QChar('x')));
        QCOMPARE(find<QLineEdit>(w.login, "login_user")->text().size(), 64);
    }
}

void TstLogin::emptyFieldsShowTheirMessages()
{
    Station st;
    Prefs::setBool("first_run_done", true);
    Window w;
    // Three spaces trim to nothing, so the name counts as missing and gets the same message as an
    // empty field.
    typeInto(w.login, "login_user", "   ");
    click(w.login, "login_button");
    QCOMPARE(find<QLabel>(w.login, "login_user_error")->text(), QString("请输入用户名"));
    QCOMPARE(find<QLabel>(w.login, "login_password_error")->text(), QString("请输入密码"));
    // Missing input is told beside the fields, not as a notice, and uses up no attempt: nothing
    // was compared with a stored password.
    QVERIFY(w.notices()->records().isEmpty());
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);
}

void TstLogin::refusalLinesLeaveLoginInPlace_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // A flat list of pairs, so that one column serves rows with one message and rows with two.
    QTest::addColumn<QStringList>("lines"); // name, text, name, text...
    QTest::addColumn<QSize>("size");
    // Three rows for each screen size. The size is written into the tag because tags name the rows
    // and, further down, the check.
    for (const QSize& size : ErrorLines::kScreenSizes) {
        QTest::addRow("name missing %dx%d", size.width(), size.height())
            << "  "
            << "x" << QStringList { "login_user_error", "请输入用户名" } << size;
        QTest::addRow("password missing %dx%d", size.width(), size.height())
            << "管理员"
            << "" << QStringList { "login_password_error", "请输入密码" } << size;
        // Both messages at once take the most room, so this row is the hardest on the layout.
        QTest::addRow("both missing %dx%d", size.width(), size.height())
            << ""
            << "" << QStringList { "login_user_error", "请输入用户名", "login_password_error", "请输入密码" }
            << size;
    }
}

// The refusals take the lines kept for them: 登录 stays under the finger for the second tap.
void TstLogin::refusalLinesLeaveLoginInPlace()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QStringList, lines);
    QFETCH(QSize, size);
    Station st;
    Prefs::setBool("first_run_done", true);
    Window w;
    // The size is set before the wait for exposure, so the checks below meet a page laid out for
    // this row's screen.
    w.app->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(w.app.get()));
    // The header's entrance is over (its fading is taken off at the end): it moves nothing more.
    QTRY_VERIFY(!find<QWidget>(w.login, "login_title")->parentWidget()->graphicsEffect());
    QList<ErrorLines::Line> expected;
    // Takes two entries at a time: four strings give two expected lines, the label's object name
    // first and its text second. The bound i + 1 keeps the second index inside the list.
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
        expected.append({ lines[i], lines[i + 1] });
    // The button is named as what has to stay where it is. Typing and pressing are handed over as
    // an action instead of being done beforehand, so the check itself decides when the messages
    // appear. The last argument is the row's tag with underscores for spaces, as in
    // login_both_missing_ followed by the size.
    ErrorLines::check(
        w.app.get(), { QStringLiteral("login_button") }, expected,
        [&] {
            typeInto(w.login, "login_user", user);
            typeInto(w.login, "login_password", password);
            click(w.login, "login_button");
        },
        QStringLiteral("login_")
            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    // A failed check inside a helper leaves the helper, not this test, so the test has to ask
    // before it goes on.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w.notices()->records().isEmpty());
    // The wizard link must still be wholly in view with the messages showing, also on the smallest
    // size in the list.
    ErrorLines::wholeInView(find<QWidget>(w.login, "login_wizard_link"));
}

// Over a file that is not open, a sign-in says why, counts nothing, and no wizard opens.
void TstLogin::fileNotOpenAnswersWhy()
{
    Station st;
    const QString why
        = QStringLiteral("备份文件夹 /x/backups 不是文件夹：请移走或改名这个文件，然后重新启动");
    // Set before the window is built, so the window starts over a file already marked as failed.
    FileOpenState::instance().setFailed(why);
    Window w;
    w.login_(QStringLiteral("管理员"), DBHelper::seedAdminPassword());
    // FileOpenState is one instance for the whole process. The notice is copied and the state set
    // back before the first comparison, because a failed QCOMPARE returns at once and would leave
    // the failed state to the tests that follow.
    const QString notice = w.lastNotice();
    FileOpenState::instance().setOpen();
    QCOMPARE(notice, why);
    QCOMPARE(w.topName(), QStringLiteral("login_page"));
    QCOMPARE(w.nav()->depth(), 1); // first_run_done is unset, and still no wizard
    // The password was right and the station was at fault, so the person at the screen loses no
    // attempt.
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);
}

void TstLogin::employeeWithoutRoleGetsWaiter()
{
    Station st;
    Prefs::setBool("first_run_done", true);
    // The row is written straight to the table with a null role. The password goes in as a digest,
    // since the login compares digests while the user types the plain text.
    DBHelper::insert("employees",
        { { "name", "无角色" }, { "role", QVariant() }, { "password", DBHelper::hashPassword("pw12") },
            { "status", "active" } });
    Window w;
    w.login_("无角色", "pw12");
    QCOMPARE(w.topName(), QString("home_page"));
    QCOMPARE(Prefs::getString("current_employee_role"), QString("服务员"));
    // A missing role falls back to one without staff management, so a gap in the data does not
    // grant an administrator's rights.
    QVERIFY(!RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), "employee_manage"));
}

void TstLogin::disabledEmployeeRefused()
{
    Station st;
    Prefs::setBool("first_run_done", true);
    // Everything but the status would let this employee in: the password is right and the role is
    // admin. The refusal can therefore come from the status alone.
    DBHelper::insert("employees",
        { { "name", "离职员工" }, { "role", "admin" }, { "password", DBHelper::hashPassword("pw12") },
            { "status", "inactive" } });
    Window w;
    w.login_("离职员工", "pw12");
    QCOMPARE(w.topName(), QString("login_page"));
    QCOMPARE(w.lastNotice(), QString("该员工已禁用，请联系管理员"));
    // A refused login must leave no session behind, or a later start could pick it up.
    QVERIFY(!Prefs::contains("current_employee_id"));
}

// Three stages over one database. Each block builds a new Window after the accounts have changed,
// so the page is judged as it comes up with the new data, and the scope closes the old window
// first.
void TstLogin::initialPasswordsShownOnlyWhileUnchanged()
{
    Station st;
    Prefs::setBool("first_run_done", true);
    const QString adminPw = DBHelper::seedAdminPassword();
    const QString staffPw = DBHelper::seedStaffPassword();
    {
        Window w;
        auto* pw = find<QLineEdit>(w.login, "login_password");
        // The initial passwords stand in two places, the placeholder and the hint line, so both
        // have to be checked at every stage.
        QCOMPARE(pw->placeholderText(), QString("管理员: %1 / 其他: %2").arg(adminPw, staffPw));
        QCOMPARE(find<QLabel>(w.login, "login_hint_line")->text(),
            QString("首次使用：管理员 %1 / 其他角色 %2").arg(adminPw, staffPw));
    }
    // The administrator changes the password: it is never shown or filled again.
    DBHelper::update(
        "employees", { { "password", DBHelper::hashPassword("新密码123") } }, "name = ?", { "管理员" });
    {
        Window w;
        auto* pw = find<QLineEdit>(w.login, "login_password");
        QVERIFY(!pw->placeholderText().contains(adminPw));
        QVERIFY(!find<QLabel>(w.login, "login_hint_line")->text().contains(adminPw));
        click(w.login, "chip_admin");
        // The chip still helps with the name; it just has no password to give once the initial one
        // is out of use.
        QCOMPARE(find<QLineEdit>(w.login, "login_user")->text(), QString("管理员"));
        QCOMPARE(pw->text(), QString());
        click(w.login, "chip_cashier");
        // The staff accounts are untouched at this stage, so their initial password is still
        // filled in. The two passwords are dropped independently.
        QCOMPARE(pw->text(), staffPw);
    }
    // Every staff account changed: the staff password disappears too.
    DBHelper::update(
        "employees", { { "password", DBHelper::hashPassword("other") } }, "name <> ?", { "管理员" });
    {
        Window w;
        QVERIFY(!find<QLineEdit>(w.login, "login_password")->placeholderText().contains(staffPw));
        // With neither initial password in use the hint has nothing left to say, and the whole
        // line goes, not just its text.
        QVERIFY(find<QLabel>(w.login, "login_hint_line")->isHidden());
        click(w.login, "chip_kitchen");
        QCOMPARE(find<QLineEdit>(w.login, "login_password")->text(), QString());
    }
}

void TstLogin::wizardLinkAsksForAdministrator_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password"); // "<admin>" and "<staff>" stand for the initial ones
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("enter"); // Enter in the password field, not a click on 确定
    // A success resets the failures the check shares with the login.
    QTest::newRow("admin") << "管理员"
                           << "<admin>" << false << true << "" << 0 << false;
    // The check counts like the login page: one wrong password leaves 4 attempts, and the count is
    // kept in the same preference.
    QTest::newRow("wrong-password") << "管理员"
                                    << "nope" << false << false << "密码错误，还剩4次尝试机会" << 1 << false;
    // The name and password are correct but the role is not admin. Nobody guessed a password here,
    // so the count stays 0.
    QTest::newRow("not-an-admin") << "收银员"
                                  << "<staff>" << false << false << "需要管理员账号才能重新运行设置向导" << 0
                                  << false;
    // The password is right, yet the lock wins. The count stays at the 5 that caused it, so the
    // check is no way around a locked login page.
    QTest::newRow("locked") << "管理员"
                            << "<admin>" << true << false << "登录失败次数过多，请15分钟后再试" << 5 << false;
    // Enter is the dialog's 确定, as a click is: it never closes the check unanswered.
    QTest::newRow("admin, Enter") << "管理员"
                                  << "<admin>" << false << true << "" << 0 << true;
    QTest::newRow("wrong-password, Enter")
        << "管理员"
        << "nope" << false << false << "密码错误，还剩4次尝试机会" << 1 << true;
}

// Opens the administrator check from the login page, answers it by click or by Enter, and expects
// either the wizard or exactly one notice with the login page still on top.
void TstLogin::wizardLinkAsksForAdministrator()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, locked);
    QFETCH(bool, opens);
    QFETCH(QString, notice);
    QFETCH(int, failures);
    QFETCH(bool, enter);
    Station st;
    Prefs::setBool("first_run_done", true);
    // Writes the state that five failures leave behind: the count at 5 and the lock ending in
    // 900000 ms, which the notice tells as 15 minutes.
    if (locked) {
        Prefs::setInt("failed_login_count", 5);
        Prefs::setInt("lockout_until", Clock::nowMs() + 900000);
    } else if (opens) {
        // Starts from 3 so that the expected 0 proves a reset; starting from 0 the row would pass
        // even if success cleared nothing.
        Prefs::setInt("failed_login_count", 3);
    }
    // A row without a marker, such as "nope", passes through unchanged.
    password.replace("<admin>", DBHelper::seedAdminPassword())
        .replace("<staff>", DBHelper::seedStaffPassword());
    Window w;
    w.app->resize(1280, 720);
    click(w.login, "login_wizard_link");
    QDialog* dialog = nullptr;
    // The dialog need not exist right after the click, so the search itself is repeated until one
    // is found and visible.
    QTRY_VERIFY((dialog = w.login->findChild<QDialog*>("admin_check_dialog")) && dialog->isVisible());
    typeInto(dialog, "admin_check_user", user);
    typeInto(dialog, "admin_check_password", password);
    // True for the row "admin, Enter" alone, so one picture is taken, with the fields already
    // filled in.
    if (enter && opens)
        shots::shot(w.app.get(), QStringLiteral("admin_check_1280x720"));
    // Counted before the answer is given: a refusal is recognised by the list growing by one,
    // whatever it held before.
    const qsizetype before = w.notices()->records().size();
    if (enter)
        QTest::keyClick(find<QLineEdit>(dialog, "admin_check_password"), Qt::Key_Return);
    else
        click(dialog, "admin_check_ok");
    if (opens) {
        QTRY_COMPARE(w.topName(), QString("first_run_wizard"));
    } else {
        QTRY_COMPARE(w.notices()->records().size(), before + 1);
        QCOMPARE(w.lastNotice(), notice);
        QCOMPARE(w.topName(), QString("login_page"));
    }
    QCOMPARE(Prefs::getInt("failed_login_count"), failures);
}

void TstLogin::adminCheckNamesAnEmptyField_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enter"); // Enter in the password field, not a click on 确定
    // An empty text in either error column means that the field must show no message.
    QTest::addColumn<QString>("userError");
    QTest::addColumn<QString>("passwordError");
    QTest::addColumn<QString>("focused");
    QTest::newRow("no name, click") << ""
                                    << "<admin>" << false << "请输入用户名"
                                    << ""
                                    << "admin_check_user";
    QTest::newRow("blank name, Enter") << "  "
                                       << "<admin>" << true << "请输入用户名"
                                       << ""
                                       << "admin_check_user";
    QTest::newRow("no password, Enter") << "管理员"
                                        << "" << true << ""
                                        << "请输入密码"
                                        << "admin_check_password";
    // With both fields empty the cursor goes to the first one, the name, so the user can fill them
    // in from the top.
    QTest::newRow("neither, click") << ""
                                    << "" << false << "请输入用户名"
                                    << "请输入密码"
                                    << "admin_check_user";
}

// An incomplete answer must cost nothing and close nothing. The second half then completes the
// same dialog, which shows that the refusal left it working.
void TstLogin::adminCheckNamesAnEmptyField()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, enter);
    QFETCH(QString, userError);
    QFETCH(QString, passwordError);
    QFETCH(QString, focused);
    Station st;
    Prefs::setBool("first_run_done", true);
    // Neither 0 nor the limit, so both a wrongly counted failure (4) and a wrongly made reset (0)
    // would show up below.
    Prefs::setInt("failed_login_count", 3);
    password.replace("<admin>", DBHelper::seedAdminPassword());
    Window w;
    w.app->resize(1280, 720);
    click(w.login, "login_wizard_link");
    // A QPointer turns null if the dialog is deleted, so a dialog that closed too early fails the
    // check below instead of being read after it is gone.
    QPointer<QDialog> dialog;
    QTRY_VERIFY((dialog = w.login->findChild<QDialog*>("admin_check_dialog")) && dialog->isVisible());
    typeInto(dialog, "admin_check_user", user);
    typeInto(dialog, "admin_check_password", password);
    const qsizetype before = w.notices()->records().size();
    if (enter)
        QTest::keyClick(find<QLineEdit>(dialog, "admin_check_password"), Qt::Key_Return);
    else
        click(dialog, "admin_check_ok");
    // The expected result is that nothing happens, which gives no event to wait for. The short
    // wait gives a wrong close or notice time to show itself.
    QTest::qWait(20);
    // Still open, saying which field is empty, the cursor in it; nothing checked or counted.
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(find<QLabel>(dialog, "admin_check_user_error")->text(), userError);
    QCOMPARE(find<QLabel>(dialog, "admin_check_password_error")->text(), passwordError);
    QCOMPARE(dialog->focusWidget(), find<QWidget>(dialog, focused));
    QCOMPARE(w.notices()->records().size(), before);
    QCOMPARE(Prefs::getInt("failed_login_count"), 3);
    QCOMPARE(w.topName(), QString("login_page"));

    // Filled in, the same dialog goes on.
    typeInto(dialog, "admin_check_user", "管理员");
    typeInto(dialog, "admin_check_password", DBHelper::seedAdminPassword());
    click(dialog, "admin_check_ok");
    QTRY_COMPARE(w.topName(), QString("first_run_wizard"));
    // From 3 to 0: a completed check resets the shared count, just as a login does.
    QCOMPARE(Prefs::getInt("failed_login_count"), 0);
}

// first_run_done stays unset here, so the wizard opens without a click.
void TstLogin::wizardOpensItselfUntilFirstRunDone()
{
    Station st;
    Window w;
    QTRY_COMPARE(w.topName(), QString("first_run_wizard"));
    // Closed unfinished, it comes straight back.
    click(w.nav()->top(), "nav_back");
    QTRY_COMPARE(w.topName(), QString("first_run_wizard"));
    // Depth 2 is the login page with one wizard above it. A third level would mean that the closed
    // wizard had stayed and a new one was stacked on it.
    QCOMPARE(w.nav()->depth(), 2);
}

void TstLogin::autoLoginSessionAge_data()
{
    // A QVariant column, because the rows hold both numbers and a word.
    QTest::addColumn<QVariant>("timestamp");
    QTest::addColumn<bool>("autoLogin");
    QTest::addColumn<bool>("home");
    const qint64 now = kNow.toMSecsSinceEpoch();
    // 8 * 3600 - 60 = 28740 seconds, one minute short of eight hours, so the session still holds.
    QTest::newRow("7h59") << QVariant(now - (8 * 3600 - 60) * 1000LL) << true << true;
    // Exactly eight hours is already too old: the session has to be younger than the limit, not
    // equal to it.
    QTest::newRow("8h") << QVariant(now - 8 * 3600 * 1000LL) << true << false;
    // The session is one minute old, so the switch alone keeps the login page up.
    QTest::newRow("switch-off") << QVariant(now - 60000) << false << false;
    // Text that is no number must not pass for a recent login; the user has to sign in again.
    QTest::newRow("text-timestamp") << QVariant("yesterday") << true << false;
}

void TstLogin::autoLoginSessionAge()
{
    QFETCH(QVariant, timestamp);
    QFETCH(bool, autoLogin);
    QFETCH(bool, home);
    Station st;
    Prefs::setBool("first_run_done", true);
    Prefs::setBool("auto_login", autoLogin);
    // Stores the session an earlier login would have left, then builds the window without signing
    // in. What is on top therefore follows from the stored values alone.
    Prefs::setInt("current_employee_id", 1);
    Prefs::setString("current_employee_name", "管理员");
    Prefs::setString("current_employee_role", "admin");
    // Stored as text in every row, so the 7h59 row also proves that a number kept as text is read
    // as a number.
    Prefs::setString("login_timestamp", timestamp.toString());
    Window w;
    QCOMPARE(w.topName(), QString(home ? "home_page" : "login_page"));
    // The stored session is used unchanged.
    QCOMPARE(Prefs::getString("login_timestamp"), timestamp.toString());
}

void TstLogin::clientAnswers_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: the main station drops the connection
    QTest::addColumn<QString>("notice"); // "*" prefix: starts with
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("home");
    // A refusal without a message still needs words for the user, so the general 登录失败 stands in,
    // and it counts as a failure.
    QTest::newRow("no-message") << QByteArray(R"({"code":1})") << "登录失败" << 1 << false;
    // Code 0 alone is not a login. Without an employee there is nobody to sign in, so this row and
    // the next two expect a counted refusal.
    QTest::newRow("code0-without-employee")
        << QByteArray(R"({"code":0,"message":"success","data":{}})") << "登录失败" << 1 << false;
    QTest::newRow("code0-data-null") << QByteArray(R"({"code":0,"data":null})") << "登录失败" << 1 << false;
    // Here the employee is a plain string where a record is expected, and the page must refuse it
    // without crashing.
    QTest::newRow("employee-not-a-record")
        << QByteArray(R"({"code":0,"data":{"employee":"管理员"}})") << "登录失败" << 1 << false;
    // The main station sends just 密码错误; the client station keeps its own count and adds the
    // attempts left.
    QTest::newRow("wrong-password") << QByteArray(R"({"code":1,"message":"密码错误"})")
                                    << "密码错误，还剩4次尝试机会" << 1 << false;
    // A dropped connection counts as one failure, unlike the missing address in
    // unexpectedErrorCountsNothing. The three attempts of the one login together count once.
    QTest::newRow("unreachable") << QByteArray() << "*网络错误，3次重试均失败: " << 1 << false;
    QTest::newRow("success") << QByteArray(
        R"({"code":0,"data":{"employee":{"id":12,"name":"王","role":"cashier"}}})")
                             << "" << 0 << true;
}

void TstLogin::clientAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, notice);
    QFETCH(int, failures);
    QFETCH(bool, home);
    Station st(false, "client");
    Prefs::setBool("first_run_done", true);
    FakeMainStation main;
    // Set before the window is built, so whatever the page asks for while starting already goes to
    // the fake station.
    ApiClient::setServerUrl(main.url());
    // Short retry pauses; each attempt still has half a second, which a scripted answer on
    // loopback needs under the sanitizers too.
    ApiClient::setTimeScaleForTests(0.05);
    // An empty list is enough: these rows are about the login's answer, not the chips.
    main.on("GET", "/api/employees", FakeResponse::ok(QVariantList {}));
    FakeResponse answer = FakeResponse::raw(body, "application/json");
    if (body.isEmpty())
        answer = FakeResponse::withMode(answer, FakeResponse::Mode::Drop);
    main.on("POST", "/api/auth/login", answer);
    Window w;
    // Spaces around the name and one inside the password: the request below must carry the name
    // trimmed and the password as typed.
    w.login_(" 王 ", "pw 1");
    // Set back before the first check, because a failed one returns at once and the short pauses
    // would stay on for later tests.
    ApiClient::setTimeScaleForTests(1.0);
    // At least one and not exactly one, since a dropped request is sent again.
    QVERIFY(main.count("POST", "/api/auth/login") >= 1);
    const QVariantMap sent = main.requests("POST", "/api/auth/login").first().json();
    QCOMPARE(sent.value("username").toString(), QString("王"));
    QCOMPARE(sent.value("password").toString(), QString("pw 1"));
    QCOMPARE(w.topName() == "home_page", home);
    QCOMPARE(Prefs::getInt("failed_login_count"), failures);
    if (home) {
        // The main station answers with the role cashier, and the session stores 收银员, the name the
        // station's own accounts use.
        QCOMPARE(Prefs::getString("current_employee_role"), QString("收银员"));
    } else if (notice.startsWith('*')) {
        // mid(1) takes off the star, which marks the text as a prefix; the rest of the notice is
        // the detail of the network error.
        QVERIFY2(w.lastNotice().startsWith(notice.mid(1)), qPrintable(w.lastNotice()));
    } else {
        QCOMPARE(w.lastNotice(), notice);
    }
}

// The counterpart of initialPasswordsShownOnlyWhileUnchanged: the digest sent here is that of the
// initial password, which would reveal the password on a station with its own database.
void TstLogin::clientNeverShowsPasswords()
{
    Station st(false, "client");
    Prefs::setBool("first_run_done", true);
    FakeMainStation main;
    ApiClient::setServerUrl(main.url());
    // Even a main station that sent digests along would not make the station show a password.
    main.on("GET", "/api/employees",
        FakeResponse::ok(QVariantList { QVariantMap { { "id", 1 }, { "name", "管理员" }, { "role", "admin" },
            { "password", DBHelper::hashPassword(DBHelper::seedAdminPassword()) } } }));
    Window w;
    click(w.login, "chip_admin");
    // The chip still fills in the name, so a client station loses the password help and nothing
    // else.
    QCOMPARE(find<QLineEdit>(w.login, "login_user")->text(), QString("管理员"));
    QCOMPARE(find<QLineEdit>(w.login, "login_password")->text(), QString());
    QVERIFY(find<QLabel>(w.login, "login_hint_line")->isHidden());
    QVERIFY(!find<QLineEdit>(w.login, "login_password")
                 ->placeholderText()
                 .contains(DBHelper::seedAdminPassword()));
}

// Supplies main() with a QApplication, which widgets need. The generated moc file is included
// below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstLogin)
#include "tst_login.moc"
