/*
 * Drives the first-run wizard with simulated clicks and typing inside a whole application window,
 * then checks what it leaves in the preferences and the database. Each test builds a Station
 * first, lets openWizard() bring the wizard up, and then fills the steps by hand or through
 * fillTo(). The steps are numbered from 0: agreement, shop name, administrator, tables, summary.
 * Finishing leads back to the login screen, and the results are read through Prefs and DBHelper,
 * the state these tests share with the running window.
 */
#include "shell_fixture.h"

#include "app/shell/first_run_wizard.h"
#include "core/data/password_hash.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QToolButton>

using namespace shellfx;

// The first-run wizard: steps, limits, preview, summary and what finishing writes.
class TstWizard : public QObject
{
    Q_OBJECT
private slots:
    void stepsNeedTheirFields();
    void countersStopAtTheirLimits();
    void previewAndSummary();
    void finishLocal_data();
    void finishLocal();
    void retryContinuesWhereItStopped();
    void signInRightAfterFinish();
    void disabledAdministratorIsNotLoggedIn();
    void clientStationWritesNoSessionNorRecords();

private:
    // The window is owned here, while `wizard` only points at the page on top of its navigator.
    // The pointer is of use only while the wizard is open, and stays null if it never came up.
    struct Open {
        std::unique_ptr<Window> window;
        FirstRunWizard* wizard = nullptr;
    };
    static Open openWizard();
    static void fillTo(FirstRunWizard* wz, int step, const QString& admin = "店长",
        const QString& password = "pw-1", int roleIndex = 0, const QString& prefix = "桌");
};

// Waits up to ten seconds for the wizard to become the top page. The condition itself stores the
// pointer, so the wait's result can be dropped: after a timeout `wizard` is null, and the callers
// check that.
TstWizard::Open TstWizard::openWizard()
{
    Open o;
    o.window = std::make_unique<Window>();
    (void)QTest::qWaitFor(
        [&] { return (o.wizard = qobject_cast<FirstRunWizard*>(o.window->nav()->top())) != nullptr; }, 10000);
    return o;
}

// Takes a freshly opened wizard from step 0 to `step`. Step 3 ticks the agreement, accepts the
// shop name as it stands, enters the administrator and types the table prefix; step 4 presses next
// once more to reach the summary. It cannot resume from a later step, because it starts with the
// agreement each time.
void TstWizard::fillTo(FirstRunWizard* wz, int step, const QString& admin, const QString& password,
    int roleIndex, const QString& prefix)
{
    if (step >= 1) {
        find<QCheckBox>(wz, "wizard_agree")->setChecked(true);
        click(wz, "wizard_next");
    }
    if (step >= 2)
        click(wz, "wizard_next");
    if (step >= 3) {
        typeInto(wz, "wizard_admin_name", admin);
        find<QComboBox>(wz, "wizard_role")->setCurrentIndex(roleIndex);
        typeInto(wz, "wizard_password", password);
        click(wz, "wizard_next");
        // The prefix belongs to step 3, so it is typed after next. The wizard stays there, which
        // lets callers change the counters before going on.
        typeInto(wz, "wizard_prefix", prefix);
    }
    if (step >= 4)
        click(wz, "wizard_next");
    // Catches a press that a disabled next button ignored, which would leave the wizard on an
    // earlier step.
    QCOMPARE(wz->currentStep(), step);
}

void TstWizard::stepsNeedTheirFields()
{
    Station st;
    auto o = openWizard();
    QVERIFY(o.wizard);
    FirstRunWizard* wz = o.wizard;
    // The same button serves the steps, so one pointer is enough to watch it become enabled and
    // disabled.
    auto* next = find<QPushButton>(wz, "wizard_next");
    QVERIFY(!next->isEnabled());
    QVERIFY(find<QPushButton>(wz, "wizard_prev")->isHidden());
    find<QCheckBox>(wz, "wizard_agree")->setChecked(true);
    QVERIFY(next->isEnabled());
    click(wz, "wizard_next");

    QCOMPARE(find<QLineEdit>(wz, "wizard_shop_name")->text(), QString("拓岚饭店"));
    // A shop name of blanks counts as empty.
    typeInto(wz, "wizard_shop_name", "   ");
    QVERIFY(!next->isEnabled());
    // Of 40 characters typed, the field keeps 32.
    typeInto(wz, "wizard_shop_name", QString(40, QChar(u'店')));
    QCOMPARE(find<QLineEdit>(wz, "wizard_shop_name")->text().size(), 32);
    click(wz, "wizard_next");

    // One field is wrong at a time: first a blank name with a good password, then a good name
    // without a password. Each has to block the step by itself.
    typeInto(wz, "wizard_admin_name", "  ");
    typeInto(wz, "wizard_password", "pw");
    QVERIFY(!next->isEnabled());
    typeInto(wz, "wizard_admin_name", "老王");
    typeInto(wz, "wizard_password", "");
    QVERIFY(!next->isEnabled());
    // A password of spaces counts: it is not trimmed.
    typeInto(wz, "wizard_password", "   ");
    QVERIFY(next->isEnabled());
    click(wz, "wizard_next");

    typeInto(wz, "wizard_prefix", "   ");
    QVERIFY(!next->isEnabled());
    // 15 characters are typed and 10 remain, which is still a valid prefix.
    typeInto(wz, "wizard_prefix", "VIPVIPVIPVIPVIP");
    QCOMPARE(find<QLineEdit>(wz, "wizard_prefix")->text().size(), 10);
    QVERIFY(next->isEnabled());

    // Going back keeps everything entered.
    click(wz, "wizard_prev");
    // Two presses lead from step 3 back to step 1; one press of next then shows the administrator
    // again.
    click(wz, "wizard_prev");
    QCOMPARE(wz->currentStep(), 1);
    QCOMPARE(find<QLineEdit>(wz, "wizard_shop_name")->text().size(), 32);
    click(wz, "wizard_next");
    QCOMPARE(find<QLineEdit>(wz, "wizard_admin_name")->text(), QString("老王"));
}

void TstWizard::countersStopAtTheirLimits()
{
    Station st;
    auto o = openWizard();
    QVERIFY(o.wizard);
    FirstRunWizard* wz = o.wizard;
    fillTo(wz, 3);
    // Describes one counter: `base` is the name of its label and the stem of its two buttons'
    // names, and `value` reads the number from the wizard, so label and stored number are checked
    // separately.
    struct Counter {
        QString base;
        int start, min, max;
        std::function<int()> value;
    };
    const QList<Counter> counters { { "wizard_count", 5, 1, 99, [wz] { return wz->tableCount(); } },
        { "wizard_capacity", 4, 1, 50, [wz] { return wz->capacity(); } } };
    for (const Counter& c : counters) {
        QCOMPARE(c.value(), c.start);
        auto* minus = find<QToolButton>(wz, c.base + "_minus");
        auto* plus = find<QToolButton>(wz, c.base + "_plus");
        QCOMPARE(minus->toolTip(), QString("删除"));
        QCOMPARE(plus->toolTip(), QString("添加"));
        // The button's own disabling at the limit ends the loop. The table count takes 4 presses
        // from 5 down to 1 and then 98 up to 99; a limit set too far out shows up in the
        // comparison that follows.
        while (minus->isEnabled())
            QTest::mouseClick(minus, Qt::LeftButton);
        QCOMPARE(c.value(), c.min);
        QCOMPARE(find<QLabel>(wz, c.base)->text(), QString::number(c.min));
        while (plus->isEnabled())
            QTest::mouseClick(plus, Qt::LeftButton);
        QCOMPARE(c.value(), c.max);
        QCOMPARE(find<QLabel>(wz, c.base)->text(), QString::number(c.max));
    }
}

void TstWizard::previewAndSummary()
{
    Station st;
    auto o = openWizard();
    QVERIFY(o.wizard);
    FirstRunWizard* wz = o.wizard;
    // The blanks around the name, and around the prefix below, must be gone from preview and
    // summary.
    fillTo(wz, 3, "  小李 ", "pw", 1);
    typeInto(wz, "wizard_prefix", "  A ");
    auto* plus = find<QToolButton>(wz, "wizard_count_plus");
    // Eight presses raise the count from 5 to 13, one more than the 12 chips the preview shows, so
    // the "more" label has to report 13 - 12 = 1.
    for (int i = 5; i < 13; ++i)
        QTest::mouseClick(plus, Qt::LeftButton);
    const auto chips = wz->findChildren<QLabel*>("wizard_preview_chip");
    QCOMPARE(chips.size(), 12);
    // A chip joins prefix and number directly, while the summary below puts a space between them
    // ("A 1").
    QCOMPARE(chips.first()->text(), QString("A1"));
    QCOMPARE(find<QLabel>(wz, "wizard_preview_more")->text(), QString("...还有 1 个桌台"));
    QVERIFY(!find<QLabel>(wz, "wizard_preview_more")->isHidden());

    click(wz, "wizard_next");
    QCOMPARE(find<QLabel>(wz, "wizard_summary_admin")->text(), QString("小李"));
    QCOMPARE(find<QLabel>(wz, "wizard_summary_role")->text(), QString("经理"));
    QCOMPARE(find<QLabel>(wz, "wizard_summary_tables")->text(), QString("13 个（A 1 ~ A 13）"));
    QCOMPARE(find<QLabel>(wz, "wizard_summary_capacity")->text(), QString("4 人/桌"));
    // On the last step the finish button takes the place of next.
    QVERIFY(find<QPushButton>(wz, "wizard_finish")->isVisible());
    QVERIFY(find<QPushButton>(wz, "wizard_next")->isHidden());
}

void TstWizard::finishLocal_data()
{
    QTest::addColumn<int>("roleIndex");
    QTest::addColumn<QString>("storedRole");
    // True only for the administrator role. With the others, the recorded session falls to an
    // administrator who already exists.
    QTest::addColumn<bool>("sessionIsNewAccount");
    QTest::newRow("admin") << 0 << "admin" << true;
    // The summary shows this role as 经理, but it is stored as 老板.
    QTest::newRow("manager-is-owner") << 1 << "老板" << false;
    QTest::newRow("waiter") << 2 << "服务员" << false;
    QTest::newRow("kitchen") << 3 << "kitchen" << false;
}

void TstWizard::finishLocal()
{
    QFETCH(int, roleIndex);
    QFETCH(QString, storedRole);
    QFETCH(bool, sessionIsNewAccount);
    Station st;
    auto o = openWizard();
    QVERIFY(o.wizard);
    FirstRunWizard* wz = o.wizard;
    // Name and prefix carry blanks that must not reach the database. The password is two blanks,
    // which must be kept as typed.
    fillTo(wz, 3, " 新老板 ", "  ", roleIndex, " A ");
    QToolButton* minus = find<QToolButton>(wz, "wizard_count_minus");
    // Two presses bring the table count from 5 to 3, the number of rows expected below.
    QTest::mouseClick(minus, Qt::LeftButton);
    QTest::mouseClick(minus, Qt::LeftButton);
    click(wz, "wizard_next");
    // Connected before the click, so that a reload during finishing is not missed.
    QSignalSpy reloaded(o.window->login, &LoginPage::employeesLoaded);
    click(wz, "wizard_finish");

    // The wizard closes onto the login screen, which waits for the new account to sign in.
    QTRY_COMPARE(o.window->topName(), QString("login_page"));
    QTRY_VERIFY(reloaded.size() > 0);
    // Checked again after the reload: loading the employees must not sign anyone in.
    QCOMPARE(o.window->topName(), QString("login_page"));
    QCOMPARE(o.window->notices()->records().first().message, QString("设置完成！"));
    QCOMPARE(Prefs::getBool("first_run_done"), true);
    QCOMPARE(Prefs::getString("shop_name"), QString("拓岚饭店"));

    const RecordList created = DBHelper::query("SELECT * FROM employees WHERE name = ?", { "新老板" });
    QCOMPARE(created.size(), 1);
    QCOMPARE(created[0].value("role").toString(), storedRole);
    QCOMPARE(created[0].value("status").toString(), QString("active"));
    // The stored value is checked through verify() and not compared as text, since a hash is kept
    // instead of the password.
    QVERIFY(PasswordHash::verify("  ", created[0].value("password").toString()).matches);
    const qint64 sessionId = Prefs::getInt("current_employee_id");
    if (sessionIsNewAccount) {
        QCOMPARE(sessionId, created[0].value("id").toLongLong());
    } else {
        // The newest other administrator: the seeded one.
        QCOMPARE(Prefs::getString("current_employee_name"), QString("管理员"));
    }
    // Holds in both cases, as the session belongs either to the new administrator or to the seeded
    // one.
    QCOMPARE(Prefs::getString("current_employee_role"), QString("admin"));
    // The wizard records who the employee is but does not log in; signInRightAfterFinish() finds
    // this entry only after a real sign-in.
    QVERIFY(!Prefs::contains("login_timestamp"));

    // Sorting by id gives the order of creation, so row i must be table A(i + 1) with the same
    // sort order.
    const RecordList tables = DBHelper::query("SELECT * FROM tables_info WHERE name LIKE 'A%' ORDER BY id");
    QCOMPARE(tables.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(tables[i].value("name").toString(), QString("A%1").arg(i + 1));
        QCOMPARE(tables[i].value("sort_order").toLongLong(), i + 1);
        QCOMPARE(tables[i].value("area").toString(), QString("大厅"));
        QCOMPARE(tables[i].value("status").toString(), QString("空闲"));
        QCOMPARE(tables[i].value("table_type").toString(), QString("normal"));
        QCOMPARE(tables[i].value("capacity").toLongLong(), 4);
        // The area is kept as text only, with no link to an area record.
        QVERIFY(tables[i].value("area_id").isNull());
    }
}

void TstWizard::retryContinuesWhereItStopped()
{
    Station st;
    // The trigger makes just the insert of A3 fail, in the middle of the five tables. ABORT undoes
    // the failing statement but not earlier ones.
    DBHelper::exec("CREATE TRIGGER no_a3 BEFORE INSERT ON tables_info WHEN NEW.name = 'A3' "
                   "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
    auto o = openWizard();
    QVERIFY(o.wizard);
    FirstRunWizard* wz = o.wizard;
    fillTo(wz, 4, "店长", "pw", 0, "A");
    // Counted before the first attempt, so the check at the end covers both attempts together.
    const qint64 employeesBefore = DBHelper::scalar("SELECT COUNT(*) FROM employees").toLongLong();
    QSignalSpy done(wz, &FirstRunWizard::finishDone);
    click(wz, "wizard_finish");
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(done.last().first().toBool(), false);
    QVERIFY2(o.window->lastNotice().startsWith("设置失败: "), qPrintable(o.window->lastNotice()));
    QCOMPARE(o.window->notices()->records().last().kind, NoticeKind::Error);
    QCOMPARE(o.window->topName(), QString("first_run_wizard"));
    QCOMPARE(wz->currentStep(), 4);
    // The summary stays open with the button usable, so the user can try again without filling in
    // anything.
    QVERIFY(find<QPushButton>(wz, "wizard_finish")->isEnabled());

    DBHelper::exec("DROP TRIGGER no_a3");
    click(wz, "wizard_finish");
    QTRY_COMPARE(o.window->topName(), QString("login_page"));
    // Two presses of finish may create only one account, and five tables without duplicates, with
    // A3 in its place between A2 and A4.
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM employees").toLongLong(), employeesBefore + 1);
    const RecordList tables
        = DBHelper::query("SELECT name FROM tables_info WHERE name LIKE 'A%' ORDER BY id");
    QCOMPARE(tables.size(), 5);
    QCOMPARE(tables[2].value("name").toString(), QString("A3"));
}

// A person signs in as soon as the wizard has closed: each click goes to whatever lies under
// the pointer where the field was seen, each key to whatever holds the focus, with the
// station's own work running in between. Nothing may have moved the form away meanwhile.
void TstWizard::signInRightAfterFinish()
{
    Station st;
    auto o = openWizard();
    QVERIFY(o.wizard);
    QWidget* win = o.window->app.get();
    win->resize(1280, 800);
    // Without an active window there is no focus widget, and the typed keys would not reach the
    // fields.
    win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(win));
    fillTo(o.wizard, 4, "店长", "pw-1");
    QSignalSpy reloaded(o.window->login, &LoginPage::employeesLoaded);
    click(o.wizard, "wizard_finish");
    QTRY_COMPARE(o.window->topName(), QString("login_page"));
    // Gives the field's centre in window coordinates. The points are taken before the employee
    // reload is awaited, so a form that moves afterwards is missed by the clicks.
    const auto placeOf = [&](const char* name) {
        QWidget* w = find(o.window->login, name);
        return w->mapTo(win, w->rect().center());
    };
    const QPoint user = placeOf("login_user");
    const QPoint password = placeOf("login_password");
    // Whatever the screen does after the wizard, it has done.
    QTRY_VERIFY(reloaded.size() > 0);

    const auto clickAt = [&](QPoint at) {
        // Looks up what lies at the point now and not the field itself, so that anything covering
        // the form receives the click, as it would from a real pointer.
        QWidget* under = win->childAt(at);
        QVERIFY(under);
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(win, at));
        QTest::qWait(30);
    };
    const auto type = [&](const QString& text) {
        for (const QChar ch : text) {
            // The focus is read anew for each character, so if it is taken away in the middle of a
            // word, the remaining letters are lost and the sign-in fails.
            QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : win;
            // Chinese characters have no key code; the event carries them as text.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(to, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(to, &release);
        }
        QTest::qWait(30);
    };
    clickAt(user);
    type("店长");
    clickAt(password);
    type("pw-1");
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : win, Qt::Key_Return);

    QTRY_COMPARE(o.window->topName(), QString("home_page"));
    // The home page replaces the login screen and is not stacked on top of it.
    QCOMPARE(o.window->nav()->depth(), 1);
    QCOMPARE(Prefs::getString("current_employee_name"), QString("店长"));
    // Compared to the exact millisecond, which needs a Clock that stands still during the test.
    QCOMPARE(Prefs::getInt("login_timestamp"), Clock::nowMs());
    // Gives late work time to run, which must neither change the page nor leave a dialog open.
    QTest::qWait(50);
    QCOMPARE(o.window->topName(), QString("home_page"));
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QDialog*>(w) || !w->isVisible(), qPrintable(w->objectName()));
}

void TstWizard::disabledAdministratorIsNotLoggedIn()
{
    Station st;
    // Done before the wizard opens, so the only administrator the session can fall back to is
    // already inactive.
    DBHelper::update("employees", { { "status", "inactive" } }, "name = ?", { "管理员" });
    auto o = openWizard();
    QVERIFY(o.wizard);
    // A kitchen account leaves the seeded administrator as the recorded session...
    fillTo(o.wizard, 4, "厨师长", "pw", 3);
    click(o.wizard, "wizard_finish");
    QTRY_COMPARE(o.window->topName(), QString("login_page"));
    QCOMPARE(Prefs::getString("current_employee_name"), QString("管理员"));
    // ...but a disabled account is logged in by no road.
    QTest::qWait(50);
    QCOMPARE(o.window->topName(), QString("login_page"));
    // The name in the preferences alone is no login; the missing timestamp confirms it.
    QVERIFY(!Prefs::contains("login_timestamp"));
}

void TstWizard::clientStationWritesNoSessionNorRecords()
{
    Station st;
    auto o = openWizard();
    QVERIFY(o.wizard);
    FirstRunWizard* wz = o.wizard;
    fillTo(wz, 4);
    const qint64 employeesBefore = DBHelper::scalar("SELECT COUNT(*) FROM employees").toLongLong();
    // Client mode is switched on only at the summary, so the steps before it run as on a local
    // station and just the finishing is affected.
    ApiClient::setMode("client");
    ApiClient::setServerUrl("http://127.0.0.1:9");
    click(wz, "wizard_finish");
    QTRY_COMPARE(o.window->topName(), QString("login_page"));
    // The wizard still counts as done, so it will not open again, although no session was
    // recorded.
    QCOMPARE(Prefs::getBool("first_run_done"), true);
    QVERIFY(!Prefs::contains("current_employee_id"));
    // The account typed into the wizard must not be added to this station's own database.
    QCOMPARE(DBHelper::scalar("SELECT COUNT(*) FROM employees").toLongLong(), employeesBefore);
}

QTEST_MAIN(TstWizard)
#include "tst_wizard.moc"
