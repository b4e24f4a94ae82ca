// The device, payment and platform settings' table over a real preferences file: defaults,
// stored forms (secrets encrypted, the rest plain), values outside a control's choices, the
// open-interface key's format, and a failed write that names the key only.

#include "core/devices/device_settings.h"
#include "core/platform/prefs.h"
#include "core/utils/app_logger.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace DeviceSettings;

class TstDeviceSettings : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        Prefs::setStorePath(m_dir->filePath(QStringLiteral("prefs.ini")));
    }
    void cleanup()
    {
        AppLogger::setSink({});
        Prefs::setStorePath({});
    }

    void tables();
    void defaults();
    void storedForms_data();
    void storedForms();
    void readRules_data();
    void readRules();
    void apiKey();
    void failedWriteNamesTheKeyOnly();

private:
    QByteArray rawFile() const
    {
        QFile f(Prefs::storePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstDeviceSettings::tables()
{
    QCOMPARE(hardware().size(), 27);
    QCOMPARE(payment().size(), 22);
    QCOMPARE(external().size(), 15);
    QStringList secrets;
    QSet<QString> keys;
    for (const QList<Setting>* table : { &hardware(), &payment(), &external() })
        for (const Setting& s : *table) {
            QVERIFY2(!keys.contains(s.key), qPrintable(s.key));
            keys.insert(s.key);
            if (s.secret)
                secrets << s.key;
            // Every default of a row of choices is one of them.
            if (!s.choices.isEmpty())
                QVERIFY2(s.choices.contains(s.fallback.toString()), qPrintable(s.key));
        }
    QCOMPARE(secrets,
        QStringList({ "hw_cloud_printer_key", "pay_wechat_apikey", "pay_alipay_privkey",
            "pay_aggregate_apikey", "ext_meituan_secret", "ext_eleme_secret", "ext_custom_apikey" }));
}

void TstDeviceSettings::defaults()
{
    // An empty store reads every key as its default, in its type; reading writes nothing.
    for (const QList<Setting>* table : { &hardware(), &payment(), &external() })
        for (const Setting& s : *table) {
            const QVariant v = read(s);
            QCOMPARE(v, s.fallback);
        }
    QCOMPARE(read(QStringLiteral("hw_printer_enabled")), QVariant(true));
    QCOMPARE(read(QStringLiteral("hw_paper_width")), QVariant(58));
    QCOMPARE(read(QStringLiteral("pay_member_enabled")), QVariant(true));
    QVERIFY(!rawFile().contains("hw_"));
}

void TstDeviceSettings::storedForms_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("bool") << "hw_scanner_enabled" << QVariant(true) << false;
    QTest::newRow("int") << "hw_printer_copies" << QVariant(4) << false;
    QTest::newRow("text as typed") << "hw_scanner_prefix" << QVariant(QStringLiteral("  AB 1 ")) << false;
    QTest::newRow("public key plain") << "pay_alipay_pubkey" << QVariant(QStringLiteral("MIIBpub")) << false;
    QTest::newRow("open key plain") << "ext_openapi_key" << QVariant(QStringLiteral("OV-1-ABC")) << false;
    const QString pem = QStringLiteral("-----BEGIN PRIVATE KEY-----\n") + QString(4000, QLatin1Char('Q'))
        + QStringLiteral("\r\n-----END PRIVATE KEY-----\n");
    QTest::newRow("private key, several KB, line ends") << "pay_alipay_privkey" << QVariant(pem) << true;
    for (const char* key : { "hw_cloud_printer_key", "pay_wechat_apikey", "pay_aggregate_apikey",
             "ext_meituan_secret", "ext_eleme_secret", "ext_custom_apikey" })
        QTest::newRow(key) << key << QVariant(QStringLiteral("s3cret-%1").arg(key)) << true;
}

void TstDeviceSettings::storedForms()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, encrypted);
    QVERIFY(write(*find(key), value));
    QCOMPARE(read(key), value);
    const QByteArray raw = rawFile();
    if (encrypted) {
        QVERIFY(!raw.contains(value.toString().left(12).toUtf8()));
        QVERIFY(Prefs::getString(key).startsWith(QStringLiteral("enc1:")));
    } else {
        QVERIFY(!Prefs::getString(key).startsWith(QStringLiteral("enc1:")));
    }
    // A value of another kind is not written.
    QVERIFY(!write(
        *find(key), value.typeId() == QMetaType::Bool ? QVariant(QStringLiteral("x")) : QVariant(1.5)));
    QCOMPARE(read(key), value);
}

void TstDeviceSettings::readRules_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("brand outside") << "hw_printer_brand" << QVariant("Foo") << QVariant("自动检测");
    QTest::newRow("conn bluetooth") << "hw_printer_conn" << QVariant("bluetooth") << QVariant("usb");
    QTest::newRow("resolution 9") << "hw_display_resolution" << QVariant(9) << QVariant(0);
    QTest::newRow("paper 70") << "hw_paper_width" << QVariant(70) << QVariant(58);
    QTest::newRow("paper 80") << "hw_paper_width" << QVariant(80) << QVariant(80);
    QTest::newRow("chip text") << "pay_scan_channel" << QVariant("银联") << QVariant("微信");
    QTest::newRow("copies as text") << "hw_printer_copies" << QVariant("abc") << QVariant(1);
    QTest::newRow("copies 9, not clamped here") << "hw_printer_copies" << QVariant(9) << QVariant(9);
    QTest::newRow("flag as text") << "hw_printer_enabled" << QVariant("maybe") << QVariant(true);
    QTest::newRow("secret stored plain")
        << "ext_custom_apikey" << QVariant("plain-key") << QVariant("plain-key");
    QTest::newRow("secret damaged") << "pay_wechat_apikey" << QVariant("enc1:AAAA") << QVariant("");
}

void TstDeviceSettings::readRules()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    if (stored.typeId() == QMetaType::Int)
        Prefs::setInt(key, stored.toInt());
    else
        Prefs::setString(key, stored.toString());
    QCOMPARE(read(key), expected);
    // The stored value stays until a control changes it, and the hardware report carries it.
    QCOMPARE(Prefs::getString(key), stored.toString());
    if (!find(key)->choices.isEmpty())
        QCOMPARE(read(key, false).toString(), stored.toString());
}

void TstDeviceSettings::apiKey()
{
    const qint64 ms = 1765737005123; // a December 2025 millisecond
    const QString a = newOpenApiKey(ms);
    const QString b = newOpenApiKey(ms);
    QCOMPARE(a.size(), 49);
    QVERIFY(QRegularExpression(QStringLiteral("^OV-1765737005123-[0-9A-F]{32}$")).match(a).hasMatch());
    QVERIFY(a != b); // same millisecond, other random bytes
    QCOMPARE(maskedKey(a), QStringLiteral("OV-••••") + a.right(4));
    QVERIFY(!maskedKey(a).contains(a.mid(3, 20)));
    QCOMPARE(maskedKey({}), QString());
}

void TstDeviceSettings::failedWriteNamesTheKeyOnly()
{
    QStringList lines;
    AppLogger::setSink([&lines](AppLogger::Level, const QString& text, const QVariant& error) {
        lines << text + error.toString();
    });
    // The store's folder is a file: nothing can be written there.
    QFile blocker(m_dir->filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Prefs::setStorePath(m_dir->filePath(QStringLiteral("blocked/prefs.ini")));
    QVERIFY(!write(*find(QStringLiteral("hw_cloud_printer_sn")), QStringLiteral("SN-typed-47")));
    QVERIFY(!write(*find(QStringLiteral("ext_eleme_secret")), QStringLiteral("very-secret-99")));
    QVERIFY(lines.join('\n').contains(QStringLiteral("hw_cloud_printer_sn")));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("SN-typed-47")));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("very-secret-99")));
}

QTEST_GUILESS_MAIN(TstDeviceSettings)
#include "tst_device_settings.moc"
