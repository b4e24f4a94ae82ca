// Changing a staff password on a real, seeded database file: the old password is checked
// against either stored form, and the new one is stored as a salted hash.
#include "../client/task_runner.h"
#include "db_fixture.h"

#include "core/data/password_hash.h"
#include "core/data/staff_passwords.h"

#include <QCryptographicHash>

namespace
{
QString oldDigest(const QString& password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString storedOf(qint64 id)
{
    return DBHelper::scalar("SELECT password FROM employees WHERE id = ?", { id }).toString();
}
} // namespace

class TstStaffPasswords : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_db.fresh(); }
    void cleanup() { m_db.done(); }

    void change_data();
    void change();

private:
    DbFixture m_db;
};

void TstStaffPasswords::change_data()
{
    QTest::addColumn<qint64>("employeeId");
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<bool>("storedAsOldDigest");
    QTest::addColumn<bool>("changed");

    QTest::newRow("missing employee") << qint64(99) << "old-pass1" << false << false;
    QTest::newRow("wrong old password") << qint64(5) << "wrong1" << false << false;
    QTest::newRow("right old password") << qint64(5) << "old-pass1" << false << true;
    QTest::newRow("old digest, wrong") << qint64(5) << "wrong1" << true << false;
    QTest::newRow("old digest, right") << qint64(5) << "old-pass1" << true << true;
}

void TstStaffPasswords::change()
{
    QFETCH(qint64, employeeId);
    QFETCH(QString, oldPassword);
    QFETCH(bool, storedAsOldDigest);
    QFETCH(bool, changed);

    const QString before
        = storedAsOldDigest ? oldDigest("old-pass1") : PasswordHash::hash(QStringLiteral("old-pass1"));
    QCOMPARE(DBHelper::addEmployee(Record { { "name", "钱七" }, { "password", before } }), 5);
    QCOMPARE(run(StaffPasswords::change(employeeId, oldPassword, "new-pass2")), changed);
    const QString after = storedOf(5);
    if (!changed) {
        QCOMPARE(after, before);
        return;
    }
    QVERIFY(after.startsWith("$argon2id$"));
    QVERIFY(PasswordHash::verify("new-pass2", after).matches);
    QVERIFY(!PasswordHash::verify("old-pass1", after).matches);
}

QTEST_GUILESS_MAIN(TstStaffPasswords)
#include "tst_staff_passwords.moc"
