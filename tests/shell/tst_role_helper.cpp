/*
 * Data-driven checks of how role texts are normalised, which role holds which permission, and what
 * the stored session reads back as. Each test slot is paired with a `_data` slot that builds its
 * rows, and the slot body then runs once per row. Before each row `init` points `Prefs` at a store
 * file named after the row, so the session rows start without values left by another.
 * Normalisation and permission checks are tested apart because the permission check takes only
 * normalised roles, while the session getter normalises what it reads.
 */
#include "core/platform/prefs.h"
#include "core/roles/role_helper.h"

#include <QTemporaryDir>
#include <QtTest>

class TstRoleHelper : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void normalizeRole_data();
    void normalizeRole();
    void permissions_data();
    void permissions();
    void currentSession_data();
    void currentSession();

private:
    // One folder serves the whole run, so rows are kept apart only by their file names.
    QTemporaryDir m_dir;
};

void TstRoleHelper::init()
{
    // Two rows with the same tag would share a store file, so a new session row needs a tag of its
    // own. "no-login" relies on this: its file must hold no employee keys.
    Prefs::setStorePath(m_dir.filePath(QTest::currentDataTag() + QStringLiteral(".ini")));
}

void TstRoleHelper::normalizeRole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("role");
    const QList<QPair<QString, QString>> rows {
        { "admin", "admin" },
        { "boss", "老板" },
        { "kitchen", "厨师" },
        { "waiter", "服务员" },
        { "cashier", "收银员" },
        { "runner", "传菜员" },
        { "老板", "老板" },
        { "厨师", "厨师" },
        { "服务员", "服务员" },
        { "收银员", "收银员" },
        { "传菜员", "传菜员" },
        // Texts outside the alias table come back unchanged and hold nothing.
        { "manager", "manager" },
        { "staff", "staff" },
        { "Admin", "Admin" },
        { "", "" },
        { " boss", " boss" },
    };
    // The brackets keep the tags for the empty text and for " boss" readable in the test output.
    for (const auto& [text, role] : rows)
        QTest::newRow(qPrintable(QStringLiteral("[%1]").arg(text))) << text << role;
}

void TstRoleHelper::normalizeRole()
{
    QFETCH(QString, text);
    QFETCH(QString, role);
    QCOMPARE(RoleHelper::normalizeRole(text), role);
}

// The whole permission table, checked cell by cell, plus texts that must hold nothing.
void TstRoleHelper::permissions_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("granted");
    // The order here gives the letters in the table their meaning: letter i belongs to cols[i].
    // For order_pay, "YNYNNN" grants admin and 收银员 and refuses the other four, 老板 among them.
    const QStringList cols { "admin", "老板", "收银员", "服务员", "厨师", "传菜员" };
    const QList<QPair<QString, QString>> table {
        { "pos", "YNYYNN" },
        { "table_manage", "YNYYNN" },
        { "table_view", "YYYYYY" },
        { "kitchen", "YYNNYN" },
        { "runner_board", "YYNNNY" },
        { "order_create", "YNYYNN" },
        { "order_pay", "YNYNNN" },
        { "order_refund", "YNYNNN" },
        { "member", "YNYNNN" },
        { "member_view", "YYYNNN" },
        { "inventory", "YNYNNN" },
        { "inventory_view", "YYYNNN" },
        { "report", "YYYNNN" },
        { "report_full", "YYNNNN" },
        { "employee_manage", "YNNNNN" },
        { "settings", "YYYYYY" },
        { "dish_manage", "YNYNNN" },
        { "table_call_waiter", "YYNYYY" },
        { "system_config", "YYNNNN" },
    };
    // A permission key added to RoleHelper without a row here fails on the count, before any row
    // is built.
    QCOMPARE(RoleHelper::permissionKeys().size(), table.size());
    for (const auto& [key, marks] : table) {
        // Each marks string needs one letter per column, since marks[i] is read without a length
        // check.
        for (int i = 0; i < cols.size(); ++i)
            QTest::newRow(qPrintable(key + "/" + cols[i])) << key << cols[i] << (marks[i] == 'Y');
        // Aliases are not normalised here, unknown roles and the empty role hold nothing.
        for (const char* other : { "cashier", "kitchen", "boss", "manager", "staff", "", "ADMIN" })
            QTest::newRow(qPrintable(key + "/" + other + "!")) << key << QString(other) << false;
    }
    for (const QString& role : cols)
        QTest::newRow(qPrintable("unknown-key/" + role)) << "no_such_key" << role << false;
    // Even admin is refused a key outside the table, so admin is no blanket pass.
    QTest::newRow("always-key/admin") << "_always"
                                      << "admin" << false;
}

void TstRoleHelper::permissions()
{
    QFETCH(QString, key);
    QFETCH(QString, role);
    QFETCH(bool, granted);
    // Role comes first here but key first in the rows; both are QString, so a swap would still
    // compile.
    QCOMPARE(RoleHelper::hasPermissionForRole(role, key), granted);
}

void TstRoleHelper::currentSession_data()
{
    QTest::addColumn<QVariant>("storedName");
    QTest::addColumn<QVariant>("storedRole");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("role");
    // An invalid QVariant means the key is never written, which differs from storing an empty
    // text.
    QTest::newRow("no-login") << QVariant() << QVariant() << ""
                              << "";
    // The stored alias "kitchen" must read back as 厨师, while the name comes back as stored.
    QTest::newRow("alias-stored") << QVariant("后厨") << QVariant("kitchen") << "后厨"
                                  << "厨师";
    QTest::newRow("admin") << QVariant("管理员") << QVariant("admin") << "管理员"
                           << "admin";
    QTest::newRow("name-without-role") << QVariant("张三") << QVariant() << "张三"
                                       << "";
    // A role outside the alias table is returned as stored, not blanked.
    QTest::newRow("unknown-role-as-stored") << QVariant("李四") << QVariant("店长") << "李四"
                                            << "店长";
}

void TstRoleHelper::currentSession()
{
    QFETCH(QVariant, storedName);
    QFETCH(QVariant, storedRole);
    QFETCH(QString, name);
    QFETCH(QString, role);
    if (storedName.isValid())
        Prefs::setString("current_employee_name", storedName.toString());
    if (storedRole.isValid())
        Prefs::setString("current_employee_role", storedRole.toString());
    QCOMPARE(RoleHelper::getCurrentName(), name);
    QCOMPARE(RoleHelper::getCurrentRole(), role);
    // Whatever is stored, no unset role may pass a permission check.
    if (role.isEmpty())
        QVERIFY(!RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), "settings"));
}

// Nothing here needs a GUI, so the test runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TstRoleHelper)
#include "tst_role_helper.moc"
