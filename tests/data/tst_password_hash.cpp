// The stored form of staff passwords at the real cost: salted Argon2id strings, checked
// against either form, and the old unsalted digest recognised as such.
#include "../client/task_runner.h"

#include "core/data/password_hash.h"

#include <QCryptographicHash>
#include <QtTest>

namespace
{
QString oldDigest(const QByteArray& utf8)
{
    return QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex());
}
} // namespace

class TstPasswordHash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { PasswordHash::setLightCostForTest(false); }
    void cleanupTestCase() { PasswordHash::setLightCostForTest(true); }

    void storedFormIsSaltedAndSlow();
    void verify_data();
    void verify();
    void awaitableFormsAgree();
};

void TstPasswordHash::storedFormIsSaltedAndSlow()
{
    const QString a = PasswordHash::hash(QStringLiteral("907318"));
    const QString b = PasswordHash::hash(QStringLiteral("907318"));
    QVERIFY(a != b); // two accounts with the same password
    for (const QString& stored : { a, b }) {
        QVERIFY2(stored.startsWith(QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$")), qPrintable(stored));
        QVERIFY(stored != oldDigest("907318"));
        QVERIFY(!PasswordHash::isOldDigest(stored));
        QVERIFY(PasswordHash::verify(QStringLiteral("907318"), stored).matches);
        QVERIFY(!PasswordHash::verify(QStringLiteral("907318"), stored).oldForm);
    }
}

void TstPasswordHash::verify_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("oldForm");

    const QString hashed = PasswordHash::hash(QStringLiteral("密码abc"));
    QTest::newRow("new form, right") << "密码abc" << hashed << true << false;
    QTest::newRow("new form, wrong") << "密码abd" << hashed << false << false;
    QTest::newRow("new form, cut short") << "密码abc" << hashed.left(hashed.size() - 2) << false << false;
    QTest::newRow("new form typed as the password") << hashed << hashed << false << false;
    // The old form: lower-case hex SHA-256 of the UTF-8 bytes (e5 af 86 e7 a0 81 61 62 63).
    const QString old = oldDigest("\xe5\xaf\x86\xe7\xa0\x81"
                                  "abc");
    QTest::newRow("old form, right") << "密码abc" << old << true << true;
    QTest::newRow("old form, wrong") << "密码abd" << old << false << false;
    QTest::newRow("old form typed as the password") << old << old << false << false;
    QTest::newRow("old form, upper case") << "密码abc" << old.toUpper() << false << false;
    QTest::newRow("old form of empty, empty typed")
        << ""
        << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" << true << true;
    QTest::newRow("nothing stored") << ""
                                    << "" << false << false;
    QTest::newRow("another scheme") << "x"
                                    << "$2y$10$abcdefghijklmnopqrstuu" << false << false;
}

void TstPasswordHash::verify()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, matches);
    QFETCH(bool, oldForm);
    const PasswordHash::Check check = PasswordHash::verify(typed, stored);
    QCOMPARE(check.matches, matches);
    QCOMPARE(check.oldForm, oldForm);
    QCOMPARE(PasswordHash::isOldDigest(stored), stored.size() == 64 && stored == stored.toLower());
}

void TstPasswordHash::awaitableFormsAgree()
{
    const QString stored = run(PasswordHash::hashLater(QStringLiteral("pw 1")));
    QVERIFY(stored.startsWith(QStringLiteral("$argon2id$")));
    QVERIFY(run(PasswordHash::verifyLater(QStringLiteral("pw 1"), stored)).matches);
    QVERIFY(!run(PasswordHash::verifyLater(QStringLiteral("pw 2"), stored)).matches);
    const PasswordHash::Check old = run(PasswordHash::verifyLater(QStringLiteral("pw 1"), oldDigest("pw 1")));
    QVERIFY(old.matches && old.oldForm);
}

QTEST_GUILESS_MAIN(TstPasswordHash)
#include "tst_password_hash.moc"
