// The secret store: round trip, values stored in clear, damaged values, values moved to
// another key, and the key file's mode.

#include "core/platform/prefs.h"
#include "core/platform/secret_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// QtTest calls init() before each test function and each data row, so a value stored by one row is
// not found by the next.
class TstSecretStore : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The new folder is made before the former one is deleted with its pointer, and the
        // preferences are pointed at it before a test stores anything.
        m_dir = std::make_unique<QTemporaryDir>();
        Prefs::setStorePath(m_dir->filePath("prefs.ini"));
    }
    void roundTrip_data();
    void roundTrip();
    void plainValueReadsUnchanged();
    void damaged_data();
    void damaged();
    void boundToItsKey();
    void keyFileOwnerOnly();
    void looseKeyFileTightened();

private:
    // Answers the permission bits alone, or -1 when the file cannot be examined, so a missing file
    // never passes for one with mode 0600.
    static int modeOf(const QString& path)
    {
        struct stat st {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstSecretStore::roundTrip_data()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("ascii") << "sk_live_12345";
    QTest::newRow("Chinese and blanks") << " 密钥 with blanks ";
    QTest::newRow("long") << QString(5000, 'x');
}

void TstSecretStore::roundTrip()
{
    QFETCH(QString, secret);
    SecretStore::storeSecret("pay_wechat_apikey", secret);
    const QString stored = Prefs::getString("pay_wechat_apikey");
    QVERIFY(stored.startsWith("enc1:"));
    // The row with outer blanks is searched for without them, so the check also catches a text
    // that was trimmed before it was stored.
    QVERIFY(!stored.contains(secret.trimmed()));
    QCOMPARE(SecretStore::readSecret("pay_wechat_apikey"), secret);
    // A fresh nonce each time: the same secret never stores the same text twice.
    SecretStore::storeSecret("pay_wechat_apikey", secret);
    QVERIFY(Prefs::getString("pay_wechat_apikey") != stored);
    QCOMPARE(SecretStore::readSecret("pay_wechat_apikey"), secret);
}

void TstSecretStore::plainValueReadsUnchanged()
{
    // Written past SecretStore and therefore without the enc1: prefix; such a value is answered as
    // it stands.
    Prefs::setString("hw_cloud_printer_key", "typed-by-hand");
    QCOMPARE(SecretStore::readSecret("hw_cloud_printer_key"), QStringLiteral("typed-by-hand"));
    QCOMPARE(SecretStore::readSecret("absent_key", "fallback"), QStringLiteral("fallback"));
    SecretStore::storeSecret("hw_cloud_printer_key", "");
    // The default "x" tells an empty value from an absent one: had the key been removed, "x" would
    // come back.
    QCOMPARE(Prefs::getString("hw_cloud_printer_key", "x"), QString());
    QCOMPARE(SecretStore::readSecret("hw_cloud_printer_key"), QString());
}

void TstSecretStore::damaged_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("flipped byte") << "flip";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("not base64") << "junk";
    QTest::newRow("key file replaced") << "newkey";
    QTest::newRow("key file gone") << "nokey";
}

void TstSecretStore::damaged()
{
    QFETCH(QString, how);
    SecretStore::storeSecret("ext_eleme_secret", "eleme-secret-value");
    QString stored = Prefs::getString("ext_eleme_secret");
    if (how == "flip") {
        QByteArray raw = QByteArray::fromBase64(stored.mid(5).toLatin1());
        // One changed bit leaves the length and the base64 form intact, so the damage shows only
        // when the content itself is checked.
        raw[20] = char(raw[20] ^ 0x01);
        stored = "enc1:" + QString::fromLatin1(raw.toBase64());
    } else if (how == "cut") {
        stored.chop(8);
    } else if (how == "junk") {
        stored = "enc1:***not base64***";
    } else if (how == "newkey") {
        // The text in stored was made with the key deleted here, so it meets a key that cannot
        // open it.
        QFile::remove(SecretStore::keyFilePath());
        SecretStore::storeSecret("other", "x"); // makes a new key
    } else if (how == "nokey") {
        QFile::remove(SecretStore::keyFilePath());
    }
    Prefs::setString("ext_eleme_secret", stored);

    // The warning names the key, never the value.
    char buffer[4096] = {};
    std::fflush(stderr);
    // Standard error is redirected at the descriptor and restored before the comparisons below,
    // because a failing QCOMPARE leaves the function at once and would leave the output in the
    // capture file.
    const int saved = ::dup(fileno(stderr));
    QTemporaryFile capture;
    QVERIFY(capture.open());
    ::dup2(capture.handle(), fileno(stderr));
    const QString read = SecretStore::readSecret("ext_eleme_secret");
    std::fflush(stderr);
    ::dup2(saved, fileno(stderr));
    ::close(saved);
    // The duplicated descriptor shares its position with the capture file, which stands behind the
    // written warning; reading has to start from the beginning again.
    capture.seek(0);
    const qint64 n = capture.read(buffer, sizeof buffer - 1);
    const QString warning = QString::fromUtf8(buffer, n > 0 ? n : 0);
    QCOMPARE(read, QString());
    QVERIFY2(warning.contains("ext_eleme_secret"), qPrintable(warning));
    QVERIFY(!warning.contains("eleme-secret-value"));
}

void TstSecretStore::boundToItsKey()
{
    SecretStore::storeSecret("pay_alipay_privkey", "private");
    // Copies the stored text unopened under a second key. Reading it there gives an empty string,
    // while the first key still gives its value.
    Prefs::setString("pay_aggregate_apikey", Prefs::getString("pay_alipay_privkey"));
    QCOMPARE(SecretStore::readSecret("pay_aggregate_apikey"), QString());
    QCOMPARE(SecretStore::readSecret("pay_alipay_privkey"), QStringLiteral("private"));
}

void TstSecretStore::keyFileOwnerOnly()
{
    // With no mask, a file created with ordinary permissions would be open to group and others, so
    // 0600 has to come from the store itself.
    const mode_t old = ::umask(0);
    SecretStore::storeSecret("k", "v");
    ::umask(old);
    QCOMPARE(modeOf(SecretStore::keyFilePath()), 0600);
    QCOMPARE(QFileInfo(SecretStore::keyFilePath()).size(), 32);
}

void TstSecretStore::looseKeyFileTightened()
{
    // Storing creates the key file that is then loosened to 0644; the read that follows must both
    // answer the value and bring the mode back.
    SecretStore::storeSecret("k", "v");
    ::chmod(QFile::encodeName(SecretStore::keyFilePath()).constData(), 0644);
    QCOMPARE(SecretStore::readSecret("k"), QStringLiteral("v"));
    QCOMPARE(modeOf(SecretStore::keyFilePath()), 0600);
}

QTEST_GUILESS_MAIN(TstSecretStore)
#include "tst_secret_store.moc"
