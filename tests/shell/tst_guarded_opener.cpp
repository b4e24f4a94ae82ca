// The guarded opener: the permission table decides at the tap whether a screen opens.

#include "shell_fixture.h"

#include "app/shell/guarded_opener.h"

using namespace shellfx;

// Checks openGuarded through what it leaves behind: its return value, the number of times the page
// factory ran, the navigator's stack and the recorded notices. The role comes from the stored
// preference and the screen from a key, so each table row pairs the two with the expected refusal
// text. A separate case calls it from a widget that belongs to no MyApp.
class TstGuardedOpener : public QObject
{
    Q_OBJECT
private slots:
    void opensByRole_data();
    void opensByRole();
    void withoutNavigator();
};

void TstGuardedOpener::opensByRole_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("refusal"); // empty: the page opens
    QTest::newRow("收银员 member") << "收银员"
                                   << "member"
                                   << "";
    QTest::newRow("服务员 member") << "服务员"
                                   << "member"
                                   << "无权访问此功能（当前角色：服务员）";
    QTest::newRow("boss alias report") << "boss"
                                       << "report"
                                       << "";
    QTest::newRow("admin employees") << "admin"
                                     << "employee_manage"
                                     << "";
    QTest::newRow("老板 employees") << "老板"
                                    << "employee_manage"
                                    << "无权访问此功能（当前角色：老板）";
    // Even an administrator is refused for an unknown key, and the notice shows the stored "admin"
    // as 管理员.
    QTest::newRow("admin unknown key") << "admin"
                                       << "no_such_key"
                                       << "无权访问此功能（当前角色：管理员）";
    QTest::newRow("no login") << ""
                              << "settings"
                              << "无权访问此功能（当前角色：）";
    // The angle brackets must reach the notice message unchanged.
    QTest::newRow("unknown role") << "店长<b>"
                                  << "settings"
                                  << "无权访问此功能（当前角色：店长<b>）";
}

void TstGuardedOpener::opensByRole()
{
    QFETCH(QString, role);
    QFETCH(QString, key);
    QFETCH(QString, refusal);
    // Station switches Prefs to a store in its own temporary folder, so the role has to be set
    // after it. Being declared before the app, it also outlives it.
    Station station;
    Prefs::setString(QStringLiteral("current_employee_role"), role);
    auto* root = new QWidget;
    root->setObjectName("root");
    MyApp app(root);
    app.show();
    int made = 0;
    const bool opened = openGuarded(root, key, [&made] {
        ++made;
        auto* page = new QWidget;
        page->setObjectName("guarded_page");
        return page;
    });
    // An empty refusal doubles as the expected result: 收银员 with "member" must return true, 服务员
    // with "member" false.
    QCOMPARE(opened, refusal.isEmpty());
    if (refusal.isEmpty()) {
        QCOMPARE(made, 1);
        QCOMPARE(app.navigator()->top()->objectName(), QString("guarded_page"));
        QVERIFY(app.notices()->records().isEmpty());
        return;
    }
    QCOMPARE(made, 0); // a refused page is never built
    // Depth 1 means that only the root page is on the stack.
    QCOMPARE(app.navigator()->depth(), 1);
    QCOMPARE(app.notices()->records().size(), 1);
    QCOMPARE(app.notices()->records().last().message, refusal);
    QCOMPARE(app.notices()->records().last().kind, NoticeKind::Error);
}

void TstGuardedOpener::withoutNavigator()
{
    Station station;
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    QWidget loose;
    int made = 0;
    // With no navigator to reach from this widget, the call must return false before running the
    // factory.
    QVERIFY(!openGuarded(&loose, QStringLiteral("settings"), [&made] {
        ++made;
        return new QWidget;
    }));
    QCOMPARE(made, 0);
}

QTEST_MAIN(TstGuardedOpener)
#include "tst_guarded_opener.moc"
