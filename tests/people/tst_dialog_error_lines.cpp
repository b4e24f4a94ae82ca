// The member and employee dialogs at the sizes of the stations' screens: a refusal shows on the
// line kept for it under its field, and the confirm button stays where the finger found it.

#include "../widgets/error_lines.h"
#include "people_fixture.h"

#include "app/people/employee_page.h"
#include "app/people/member_page.h"

#include <QLineEdit>

using namespace shellfx;
using namespace peoplefx;

// Puts the member and employee dialogs through a table of inputs they must refuse, at each listed
// screen size with a press of the confirm button and once more with Enter. The data slot builds
// the rows, the test slot picks the page type from the row's screen, and the template reads the
// rest of the same row. Each run opens the dialog, types the bad input and hands ErrorLines::check
// a callback that submits it. The dialog must still be open afterwards.
class TstPeopleDialogErrorLines : public QObject
{
    Q_OBJECT
private slots:
    void confirmStaysPut_data();
    void confirmStaysPut();

private:
    // A plain member, because Qt Test runs private slots as tests of their own and a template
    // cannot be a slot.
    template <typename Page> void run();
};

void TstPeopleDialogErrorLines::confirmStaysPut_data()
{
    QTest::addColumn<QString>("screen"); // member or employee
    QTest::addColumn<QString>("opener"); // a button of the screen, or an action of a card's menu
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QStringList>("typed"); // field name, text, field name, text...
    QTest::addColumn<QString>("errorLine");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("byEnter"); // Enter in the last field typed, not a press of the confirm

    struct Row {
        const char* name;
        QString screen, opener, dialog, confirm;
        QStringList typed;
        QString errorLine, error;
    };
    // Each row breaks one rule: a phone of ten digits where eleven are asked, an empty name, 1234
    // confirmed as 1235, a name of one blank, a password of three characters where four are the
    // minimum. The error line named in the row belongs to that field.
    const QList<Row> rows {
        { "添加会员", "member", "member_add", "member_add_dialog", "member_form_confirm",
            { "member_name", "张三", "member_phone", "1380000000" }, "member_phone_error",
            "请输入11位手机号" },
        { "编辑会员", "member", "member_action_edit_%1", "member_edit_dialog", "member_form_confirm",
            { "member_name", "" }, "member_name_error", "请输入姓名" },
        { "添加员工", "employee", "employee_add", "employee_add_dialog", "employee_add_confirm",
            { "employee_name", "李四", "employee_password", "1234", "employee_confirm", "1235" },
            "employee_confirm_error", "两次密码不一致" },
        { "编辑员工", "employee", "employee_action_edit_%1", "employee_edit_dialog", "employee_edit_confirm",
            { "employee_name", " " }, "employee_name_error", "请输入姓名" },
        { "修改密码", "employee", "employee_action_password_%1", "employee_password_dialog",
            "employee_password_confirm", { "employee_password", "123", "employee_confirm", "123" },
            "employee_password_error", "密码至少4位" },
    };
    for (const QSize& size : ErrorLines::kScreenSizes)
        for (const Row& r : rows)
            QTest::addRow("%s %dx%d", r.name, size.width(), size.height())
                << r.screen << r.opener << r.dialog << r.confirm << r.typed << r.errorLine << r.error << size
                << false;
    // Enter is the dialog's confirm: the same refusal, in the same place.
    for (const Row& r : rows)
        QTest::addRow("%s Enter", r.name)
            << r.screen << r.opener << r.dialog << r.confirm << r.typed << r.errorLine << r.error
            << ErrorLines::kScreenSizes.last() << true;
}

void TstPeopleDialogErrorLines::confirmStaysPut()
{
    QFETCH(QString, screen);
    if (screen == QLatin1String("member"))
        run<MemberPage>();
    else
        run<EmployeePage>();
}

template <typename Page> void TstPeopleDialogErrorLines::run()
{
    QFETCH(QString, opener);
    QFETCH(QString, dialog);
    QFETCH(QString, confirm);
    QFETCH(QStringList, typed);
    QFETCH(QString, errorLine);
    QFETCH(QString, error);
    QFETCH(QSize, size);
    QFETCH(bool, byEnter);

    // The station comes before the inserts and the screen, which both work on its data; being
    // declared first, it is also destroyed last.
    Station st;
    const qint64 member = DBHelper::insert(QStringLiteral("members"),
        { { "name", "王五" }, { "phone", "13800000001" }, { "balance", 0 }, { "points", 0 },
            { "level", "普通会员" }, { "created_at", "2026-12-01T10:00:00" } });
    const qint64 employee = DBHelper::getEmployees().first().value(QStringLiteral("id")).toLongLong();
    Screen<Page> s;
    s.app->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(s.app.get()));
    // The %1 tells the two kinds of opener apart: with it the name is a card's menu action and
    // takes the record's id, without it the name is a button on the page.
    if (opener.contains(QLatin1String("%1")))
        s.action(opener.arg(std::is_same_v<Page, MemberPage> ? member : employee));
    else
        s.press(s.page, opener);
    QDialog* d = s.dialog(dialog);
    QVERIFY(d);
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // Steps over name and text pairs; four entries give i = 0 and 2.
    for (qsizetype i = 0; i + 1 < typed.size(); i += 2)
        typeInto(d, typed[i], typed[i + 1]);
    // An Enter row reuses the last screen size, so a name built from dialog and size would repeat
    // that of a press row.
    const QString shotName
        = byEnter ? QString() : QStringLiteral("%1_%2x%3").arg(dialog).arg(size.width()).arg(size.height());
    ErrorLines::check(
        d, { confirm }, { { errorLine, error } },
        [&] {
            // The last field's name sits two from the end: with six entries that is index 4,
            // employee_confirm.
            if (byEnter)
                QTest::keyClick(find<QLineEdit>(d, typed[typed.size() - 2]), Qt::Key_Return);
            else
                s.press(d, confirm);
        },
        shotName);
    // A failed check inside a helper returns only from that helper, so the failure has to be asked
    // for here.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(s.dialog(dialog), d); // refused: still open
}

QTEST_MAIN(TstPeopleDialogErrorLines)
#include "tst_dialog_error_lines.moc"
