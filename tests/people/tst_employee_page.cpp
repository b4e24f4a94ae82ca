// The staff screen offscreen over a real database file, against the scripted main station
// and against the real main station server: the cards, the checks of the dialogs, passwords
// that log in on both roads, the taken-name and last-admin refusals, and failed loads.

#include "people_fixture.h"

#include "app/people/employee_page.h"
#include "core/data/password_hash.h"

#include <QComboBox>
#include <QPointer>

using namespace shellfx;
using namespace peoplefx;

namespace
{
using EmployeeScreen = Screen<EmployeePage>;

// Tests the staff screen by working its dialogs as a user would and then looking at the outcome
// from outside the page, in the database row or by a login. Most of the screen tests follow one
// order: set up the station, open the screen, which waits for its first load, press through a
// dialog, wait for the notice, then check what was stored. The same page runs on the local
// database, against scripted answers and against a real server on loopback. Two table tests check
// the password rules and role styles without a screen.
bool logsIn(const QString& name, const QString& password)
{
    const ApiClient::Envelope answer = QCoro::waitFor(ApiClient::authLogin(name, password));
    return answer.value(QStringLiteral("code")).toInt() == 0;
}

// Comes back empty when no row has the id, which the delete tests rely on. It reads the table
// directly, so a card that has not been refreshed cannot hide what was stored.
Record employeeRow(qint64 id)
{
    return DBHelper::queryOne(QStringLiteral("SELECT * FROM employees WHERE id = ?"), { id });
}

// Fills the add dialog and presses 确定.
void addThroughDialog(EmployeeScreen& s, const QString& name, const QString& role, const QString& password,
    const QString& confirm)
{
    // Leaves without waiting for the outcome: callers read the error lines at once for a refusal
    // in the dialog, or wait for a notice when the store has to answer. A failed check in here
    // ends only this helper, and the calling test goes on.
    s.press(s.page, QStringLiteral("employee_add"));
    QDialog* d = s.dialog(QStringLiteral("employee_add_dialog"));
    QVERIFY(d);
    typeInto(d, QStringLiteral("employee_name"), name);
    auto* roles = d->findChild<QComboBox*>(QStringLiteral("employee_role"));
    // Relies on the combo box listing its roles in the order of roleKeys(). A role missing from
    // that list gives -1, which clears the selection.
    roles->setCurrentIndex(EmployeePage::roleKeys().indexOf(role));
    typeInto(d, QStringLiteral("employee_password"), password);
    typeInto(d, QStringLiteral("employee_confirm"), confirm);
    s.press(d, QStringLiteral("employee_add_confirm"));
}

// A missing label and a hidden one both read as no error. Visibility is asked relative to the
// dialog, so the answer depends on the label and the parents between them, not on whether the
// dialog itself is on screen.
QString errorOf(QDialog* d, const QString& name)
{
    auto* label = d->findChild<QLabel*>(name);
    return label && label->isVisibleTo(d) ? label->text() : QString();
}
} // namespace

class TstEmployeePage : public QObject
{
    Q_OBJECT
private slots:
    void passwordChecks_data();
    void passwordChecks();
    void roleStyles_data();
    void roleStyles();
    void cardsAndEmptyState();
    void addChecksThenLogsIn();
    void editKeepsUnknownRoleAndStatus();
    void passwordAndDelete();
    void recordWithoutIdAndFailedLoad();
    void clientRoadAgainstRealStation();
};

void TstEmployeePage::passwordChecks_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << ""
                           << "请输入密码";
    QTest::newRow("three") << "abc"
                           << "密码至少4位";
    // Four characters is the lowest length accepted, one more than the row above.
    QTest::newRow("four") << "abcd"
                          << "";
    // Blanks count as characters and are not trimmed, so four of them pass, as does "abc " with
    // its trailing blank.
    QTest::newRow("four blanks") << "    "
                                 << "";
    QTest::newRow("trailing blank") << "abc "
                                    << "";
}

void TstEmployeePage::passwordChecks()
{
    QFETCH(QString, password);
    QFETCH(QString, error);
    // The second argument is the text for an empty password, which lets the password dialog ask in
    // other words than the add dialog.
    QCOMPARE(EmployeePage::passwordError(password, QStringLiteral("请输入密码")), error);
    // The confirm check only compares the two texts: equal ones pass even when the password itself
    // is empty or too short, and one extra character is enough to fail.
    QCOMPARE(EmployeePage::confirmError(password, password), QString());
    QCOMPARE(
        EmployeePage::confirmError(password, password + QLatin1Char('x')), QStringLiteral("两次密码不一致"));
}

void TstEmployeePage::roleStyles_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("color");
    QTest::newRow("admin") << "admin"
                           << "管理员"
                           << "#d32f2f";
    QTest::newRow("boss") << "老板"
                          << "老板"
                          << "#c41e3a";
    QTest::newRow("cook") << "厨师"
                          << "厨师"
                          << "#2e7d32";
    QTest::newRow("runner") << "传菜员"
                            << "传菜员"
                            << "#f57c00";
    // A record with no role is shown as a waiter, label and colour alike.
    QTest::newRow("none") << ""
                          << "服务员"
                          << "#1976d2";
    // The English keys take the label and colour of the role they stand for, so cashier looks the
    // same as 收银员.
    QTest::newRow("seeded alias cashier") << "cashier"
                                          << "收银员"
                                          << "#c41e3a";
    QTest::newRow("seeded alias kitchen") << "kitchen"
                                          << "厨师"
                                          << "#2e7d32";
    // An unknown role keeps its own text as the label and borrows only the colour used for
    // waiters.
    QTest::newRow("unknown key") << "店长"
                                 << "店长"
                                 << "#1976d2";
}

void TstEmployeePage::roleStyles()
{
    QFETCH(QString, role);
    QFETCH(QString, label);
    QFETCH(QString, color);
    const auto style = EmployeePage::roleStyle(role);
    QCOMPARE(style.label, label);
    QCOMPARE(style.color.name(), color);
    // Compares two truths, so it checks both ways: the unknown role must get this icon and no
    // other row may have it.
    QCOMPARE(style.icon == QStringLiteral("👤"), role == QStringLiteral("店长"));
}

void TstEmployeePage::cardsAndEmptyState()
{
    Station st;
    // Employee 2 becomes the disabled one with a phone, while employee 1 stays enabled without
    // one, so each check below has its opposite beside it.
    DBHelper::exec(QStringLiteral("UPDATE employees SET status = 'off', phone = '13800000002' WHERE id = 2"));
    {
        // Lives in its own block so that this window is gone before the table is emptied and a
        // second screen opens.
        EmployeeScreen s;
        // Newest first, as the store delivers them.
        QCOMPARE(s.page->shownCardNames(),
            (QStringList { "employee_card_4", "employee_card_3", "employee_card_2", "employee_card_1" }));
        QCOMPARE(s.w<QLabel>(QStringLiteral("employee_role_1"))->text(), QStringLiteral("管理员"));
        // The seeded alias reads as its role.
        QCOMPARE(s.w<QLabel>(QStringLiteral("employee_role_4"))->text(), QStringLiteral("厨师"));
        QCOMPARE(s.w<QLabel>(QStringLiteral("employee_phone_1"))->text(), QStringLiteral("未设置手机号"));
        QCOMPARE(s.w<QLabel>(QStringLiteral("employee_phone_2"))->text(), QStringLiteral("13800000002"));
        // The disabled mark exists only on cards that need it, so an enabled card is checked by
        // the label's absence rather than by its visibility.
        QVERIFY(s.w<QLabel>(QStringLiteral("employee_disabled_2")));
        QVERIFY(!s.w<QLabel>(QStringLiteral("employee_disabled_1")));
        // A disabled employee's avatar turns grey, whatever the role; the enabled admin keeps the
        // red of the role style.
        QCOMPARE(s.w<QLabel>(QStringLiteral("employee_avatar_2"))->property("iconColor").toString(),
            QStringLiteral("#666666"));
        QCOMPARE(s.w<QLabel>(QStringLiteral("employee_avatar_1"))->property("iconColor").toString(),
            QStringLiteral("#d32f2f"));
        shot(s.app.get(), QStringLiteral("employee_list"));

        // A reload that finds the same list keeps its cards; a changed record shows at once.
        const QPointer<QWidget> card = s.w<QWidget>(QStringLiteral("employee_card_2"));
        s.page->reload();
        s.settle();
        // Replaced widgets may still wait for their deferred deletion. Flushing it here makes the
        // comparison honest: a rebuilt card would leave the pointer null and the lookup would find
        // another widget.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(s.w<QWidget>(QStringLiteral("employee_card_2")), card.data());
        DBHelper::exec(QStringLiteral("UPDATE employees SET phone = '13800000009' WHERE id = 2"));
        s.page->reload();
        s.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The guarded pointer turns null only once the widget is destroyed, which proves the
        // changed record got a new card. Without the flush above, the old card could still be
        // alive here.
        QVERIFY(!card);
        QCOMPARE(s.w<QLabel>(QStringLiteral("employee_phone_2"))->text(), QStringLiteral("13800000009"));
    }
    DBHelper::exec(QStringLiteral("DELETE FROM employees"));
    EmployeeScreen s;
    // The screen has finished its first load by now, so an empty list means no employees and not a
    // load under way.
    QVERIFY(s.page->shownCardNames().isEmpty());
    QVERIFY(s.w<QLabel>(QStringLiteral("employee_empty"))->isVisible());
    QVERIFY(s.w<QLabel>(QStringLiteral("employee_empty"))->text().contains(QStringLiteral("暂无员工")));
    shot(s.app.get(), QStringLiteral("employee_empty"));
}

void TstEmployeePage::addChecksThenLogsIn()
{
    Station st;
    EmployeeScreen s;
    // Counted before the dialog opens, to show below that a refused add stored nothing.
    const QString before = QString::number(DBHelper::getEmployees().size());

    // Three mistakes at once: a name of blanks only, a password of three characters and a
    // confirmation that differs. Each must show on its own line after a single press, so the
    // checks may not stop at the first one.
    addThroughDialog(
        s, QStringLiteral("   "), QStringLiteral("厨师"), QStringLiteral("abc"), QStringLiteral("abd"));
    QDialog* d = s.dialog(QStringLiteral("employee_add_dialog"));
    QCOMPARE(errorOf(d, QStringLiteral("employee_name_error")), QStringLiteral("请输入姓名"));
    QCOMPARE(errorOf(d, QStringLiteral("employee_password_error")), QStringLiteral("密码至少4位"));
    QCOMPARE(errorOf(d, QStringLiteral("employee_confirm_error")), QStringLiteral("两次密码不一致"));
    // The chosen role survives the refusal. Only the end of the text is compared, which leaves
    // room for something in front of the label.
    QCOMPARE(d->findChild<QComboBox*>(QStringLiteral("employee_role"))
                 ->currentText()
                 .endsWith(QStringLiteral("厨师")),
        true);
    shot(d, QStringLiteral("employee_add_dialog_refused"));
    d->close();
    QCOMPARE(QString::number(DBHelper::getEmployees().size()), before);

    // The name is trimmed; the password is kept as typed, its trailing blank included.
    addThroughDialog(
        s, QStringLiteral(" 小张 "), QStringLiteral("厨师"), QStringLiteral("pw1 "), QStringLiteral("pw1 "));
    // The notice comes first, then the wait for loading to end; only after both can the new card
    // be expected in the list.
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("员工添加成功"));
    s.settle();
    const Record added = DBHelper::getEmployeeByName(QStringLiteral("小张"));
    QCOMPARE(added.value("role").toString(), QStringLiteral("厨师"));
    QCOMPARE(added.value("status").toString(), QStringLiteral("active"));
    // "pw1 " reaches the minimum of four only through its blank. Had the dialog trimmed it, three
    // characters would be left, so the stored hash must match the text with the blank and reject
    // the one without.
    QVERIFY(PasswordHash::verify(QStringLiteral("pw1 "), added.value("password").toString()).matches);
    QVERIFY(!PasswordHash::verify(QStringLiteral("pw1"), added.value("password").toString()).matches);
    QVERIFY(s.page->shownCardNames().contains(
        QStringLiteral("employee_card_%1").arg(added.value("id").toLongLong())));
    // The same pair of checks through the login call, so that storing and logging in are shown to
    // agree about the blank.
    QVERIFY(logsIn(QStringLiteral("小张"), QStringLiteral("pw1 ")));
    QVERIFY(!logsIn(QStringLiteral("小张"), QStringLiteral("pw1")));

    // A taken name is refused and the dialog stays open.
    addThroughDialog(
        s, QStringLiteral("小张"), QStringLiteral("服务员"), QStringLiteral("abcd"), QStringLiteral("abcd"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("添加失败: 该姓名已存在"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    // dialog() returns only visible dialogs, so the one closed earlier cannot satisfy this.
    QVERIFY(s.dialog(QStringLiteral("employee_add_dialog")));
}

void TstEmployeePage::editKeepsUnknownRoleAndStatus()
{
    Station st;
    // Switched off before the screen loads, so that the edit below has a status other than the
    // default to preserve.
    DBHelper::exec(QStringLiteral("UPDATE employees SET status = 'off' WHERE id = 2"));
    EmployeeScreen s;
    s.action(QStringLiteral("employee_action_edit_2"));
    QDialog* d = s.dialog(QStringLiteral("employee_edit_dialog"));
    QVERIFY(d);
    // The seeded alias "cashier" shows as its role, and it is sent back unchanged.
    QVERIFY(d->findChild<QComboBox*>(QStringLiteral("employee_role"))
                ->currentText()
                .endsWith(QStringLiteral("收银员")));
    // Only the phone is changed. The blanks around it must be gone when stored, unlike those of a
    // password.
    typeInto(d, QStringLiteral("employee_phone"), QStringLiteral(" 13900000000 "));
    s.press(d, QStringLiteral("employee_edit_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("员工信息已更新"));
    // Read after the success notice, since the save may still be running before it. The role must
    // still be cashier: storing the label shown in the combo box would have rewritten the record.
    Record row = employeeRow(2);
    QCOMPARE(row.value("role").toString(), QStringLiteral("cashier"));
    QCOMPARE(row.value("status").toString(), QStringLiteral("off"));
    QCOMPARE(row.value("phone").toString(), QStringLiteral("13900000000"));
    // Lets a reload finish before the next card's menu is used, as a reload can replace cards.
    s.settle();

    // Renaming onto a taken name, and taking the last admin's role away, are refused.
    s.action(QStringLiteral("employee_action_edit_3"));
    d = s.dialog(QStringLiteral("employee_edit_dialog"));
    // Another employee already holds this name, while employee 3 is called 服务员.
    typeInto(d, QStringLiteral("employee_name"), QStringLiteral("收银员"));
    s.press(d, QStringLiteral("employee_edit_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("更新失败: 该姓名已存在"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog(QStringLiteral("employee_edit_dialog")));
    d->close();
    // The next edit dialog has the same object name, so this one has to be out of sight before the
    // lookup.
    QTRY_VERIFY(!s.dialog(QStringLiteral("employee_edit_dialog")));

    s.action(QStringLiteral("employee_action_edit_1"));
    d = s.dialog(QStringLiteral("employee_edit_dialog"));
    // Any entry other than admin serves here: employee 1 is the only admin, and the refusal is
    // about losing the last one.
    d->findChild<QComboBox*>(QStringLiteral("employee_role"))->setCurrentIndex(3);
    s.press(d, QStringLiteral("employee_edit_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("更新失败: 至少保留一名管理员"));
    // The notice alone would not prove that nothing was written, so the row is read back.
    QCOMPARE(employeeRow(1).value("role").toString(), QStringLiteral("admin"));
}

void TstEmployeePage::passwordAndDelete()
{
    Station st;
    EmployeeScreen s;
    // The card's menu: every entry with its icon, 删除 in red.
    for (const QString entry : { "edit", "password", "delete" }) {
        auto* b = s.w<QPushButton>(QStringLiteral("employee_action_%1_3_button").arg(entry));
        QVERIFY2(b && !b->icon().isNull(), qPrintable(entry));
        // The danger value is what sets the delete entry apart from the other two; the test reads
        // the property, not the painted colour.
        QCOMPARE(b->property("menuEntry").toString(),
            entry == QLatin1String("delete") ? QStringLiteral("danger") : QStringLiteral("normal"));
    }
    s.action(QStringLiteral("employee_action_password_3"));
    QDialog* d = s.dialog(QStringLiteral("employee_password_dialog"));
    QVERIFY(d);
    // Pressed with both fields empty. The message asks for a new password, the wording this dialog
    // uses for an empty field.
    s.press(d, QStringLiteral("employee_password_confirm"));
    QCOMPARE(errorOf(d, QStringLiteral("employee_password_error")), QStringLiteral("请输入新密码"));
    typeInto(d, QStringLiteral("employee_password"), QStringLiteral("new pw"));
    typeInto(d, QStringLiteral("employee_confirm"), QStringLiteral("new pw"));
    shot(d, QStringLiteral("employee_password_dialog"));
    s.press(d, QStringLiteral("employee_password_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("密码已更新"));
    // Employee 3 logs in by name with the new password, inner blank included, so the change
    // reached the stored hash and not just the dialog.
    QVERIFY(logsIn(QStringLiteral("服务员"), QStringLiteral("new pw")));

    s.action(QStringLiteral("employee_action_delete_3"));
    d = s.dialog(QStringLiteral("employee_delete_dialog"));
    // The text names the employee, so a dialog opened for the wrong card would fail here before
    // anything is deleted.
    QCOMPARE(d->findChild<QLabel*>(QStringLiteral("employee_delete_text"))->text(),
        QStringLiteral("确定要删除员工 \"服务员\" 吗？此操作不可撤销。"));
    s.press(d, QStringLiteral("employee_delete_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("员工已删除"));
    s.settle();
    // Both ends are checked: the row is gone from the table and the card from the screen.
    QVERIFY(employeeRow(3).isEmpty());
    QVERIFY(!s.page->shownCardNames().contains(QStringLiteral("employee_card_3")));

    // The only admin left. The refusal comes after the confirm press, so the dialog stays open and
    // the row must still exist.
    s.action(QStringLiteral("employee_action_delete_1"));
    d = s.dialog(QStringLiteral("employee_delete_dialog"));
    s.press(d, QStringLiteral("employee_delete_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("删除失败: 至少保留一名管理员"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog(QStringLiteral("employee_delete_dialog")));
    QVERIFY(!employeeRow(1).isEmpty());
}

void TstEmployeePage::recordWithoutIdAndFailedLoad()
{
    Station st(true, QStringLiteral("client"));
    FakeMainStation main;
    // Has to be set before the screen is built, because the constructor already loads the list.
    ApiClient::setServerUrl(main.url());
    // The id is text that is no number. The card and its menu still carry it in their names, but
    // every change to the record must be refused.
    const QVariantMap odd { { "id", "x" }, { "name", "无号" }, { "role", "服务员" } };
    // The answers are used in order: the first feeds the load on opening, the second the refresh
    // near the end. The refused changes in between must therefore not reload the list.
    main.script("GET", "/api/employees",
        { FakeResponse::ok(QVariantList { odd }), FakeResponse::fail(QStringLiteral("数据库繁忙"), 500) });
    EmployeeScreen s;
    QCOMPARE(s.page->shownCardNames(), QStringList { QStringLiteral("employee_card_x") });

    s.action(QStringLiteral("employee_action_edit_x"));
    // Nothing is edited, since the id alone is enough for the refusal.
    s.press(s.dialog(QStringLiteral("employee_edit_dialog")), QStringLiteral("employee_edit_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("更新失败: 员工ID无效"));
    s.dialog(QStringLiteral("employee_edit_dialog"))->close();

    s.action(QStringLiteral("employee_action_password_x"));
    QDialog* d = s.dialog(QStringLiteral("employee_password_dialog"));
    // A valid password, so that the dialog's own checks pass and the id is what stops the change.
    typeInto(d, QStringLiteral("employee_password"), QStringLiteral("abcd"));
    typeInto(d, QStringLiteral("employee_confirm"), QStringLiteral("abcd"));
    s.press(d, QStringLiteral("employee_password_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("修改密码失败: 员工ID无效"));
    d->close();

    s.action(QStringLiteral("employee_action_delete_x"));
    s.press(s.dialog(QStringLiteral("employee_delete_dialog")), QStringLiteral("employee_delete_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("删除失败: 员工ID无效"));
    // The edit and the delete were refused on this side: neither request reached the main station.
    QCOMPARE(main.count("PUT", "/api/employee/x") + main.count("DELETE", "/api/employee/x"), 0);

    // A failed load is red with the reason and keeps the list.
    s.press(s.page, QStringLiteral("employee_refresh"));
    QTRY_VERIFY(s.lastNotice().startsWith(QStringLiteral("加载员工列表失败: ")));
    QVERIFY2(s.lastNotice().contains(QStringLiteral("数据库繁忙")), qPrintable(s.lastNotice()));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    s.settle();
    // The card from the first answer is still there, so a failed load does not empty the screen.
    QCOMPARE(s.page->shownCardNames(), QStringList { QStringLiteral("employee_card_x") });
}

void TstEmployeePage::clientRoadAgainstRealStation()
{
    Station st(true, QStringLiteral("client"));
    // Started after the station, whose folder it uses, and before the screen, which needs the
    // server's address for its first load. Being declared later than the station, it is also shut
    // down before it.
    RealMainStation main(st.dir.path());
    QVERIFY(main.started);
    EmployeeScreen s;
    // The four seeded employees, this time fetched over HTTP. The counts below go to five after
    // the add and back to four after the delete.
    QCOMPARE(s.page->shownCardNames().size(), 4);

    // Blanks inside and at the end have to survive the trip through the request as well.
    addThroughDialog(s, QStringLiteral("小李"), QStringLiteral("收银员"), QStringLiteral("pass word "),
        QStringLiteral("pass word "));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("员工添加成功"));
    s.settle();
    QCOMPARE(s.page->shownCardNames().size(), 5);
    // The main station hashed the typed password once: it logs in there.
    QVERIFY(logsIn(QStringLiteral("小李"), QStringLiteral("pass word ")));
    // The database gives out the id, so it is looked up by name. Reading the table directly works
    // because the server runs in this same process on the same data.
    const qint64 id = DBHelper::getEmployeeByName(QStringLiteral("小李")).value("id").toLongLong();

    s.action(QStringLiteral("employee_action_password_%1").arg(id));
    QDialog* d = s.dialog(QStringLiteral("employee_password_dialog"));
    typeInto(d, QStringLiteral("employee_password"), QStringLiteral("9876"));
    typeInto(d, QStringLiteral("employee_confirm"), QStringLiteral("9876"));
    s.press(d, QStringLiteral("employee_password_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("密码已更新"));
    QVERIFY(logsIn(QStringLiteral("小李"), QStringLiteral("9876")));
    // The new password must replace the old one, not merely be accepted beside it.
    QVERIFY(!logsIn(QStringLiteral("小李"), QStringLiteral("pass word ")));

    // The main station's refusals show in red with its message.
    addThroughDialog(
        s, QStringLiteral("小李"), QStringLiteral("服务员"), QStringLiteral("abcd"), QStringLiteral("abcd"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("添加失败: 该姓名已存在"));
    QCOMPARE(s.lastKind(), NoticeKind::Error);
    QVERIFY(s.dialog(QStringLiteral("employee_add_dialog")));
    // A refused dialog stays open and has to be closed by hand before the test moves on to other
    // cards.
    s.dialog(QStringLiteral("employee_add_dialog"))->close();

    s.action(QStringLiteral("employee_action_delete_1"));
    s.press(s.dialog(QStringLiteral("employee_delete_dialog")), QStringLiteral("employee_delete_confirm"));
    // The same text as on the local road, so staff read one message whichever way the station is
    // connected.
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("删除失败: 至少保留一名管理员"));
    s.dialog(QStringLiteral("employee_delete_dialog"))->close();

    s.action(QStringLiteral("employee_action_delete_%1").arg(id));
    s.press(s.dialog(QStringLiteral("employee_delete_dialog")), QStringLiteral("employee_delete_confirm"));
    QTRY_COMPARE(s.lastNotice(), QStringLiteral("员工已删除"));
    s.settle();
    QCOMPARE(s.page->shownCardNames().size(), 4);
    // Checks the table too, since a shorter list on the screen would not prove that the server
    // deleted the row.
    QVERIFY(employeeRow(id).isEmpty());
}

QTEST_MAIN(TstEmployeePage)
#include "tst_employee_page.moc"
