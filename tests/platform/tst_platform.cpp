#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/utils/app_logger.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TstPlatform : public QObject
{
    Q_OBJECT
private slots:
    void prefsDefaultsAndTypes();
    void prefsFileIsOwnerOnly();
    void clockIsSettable();
    void pathsFollowRoot();
    void loggerFormat_data();
    void loggerFormat();
    void loggerApiResponse_data();
    void loggerApiResponse();
    void loggerFilter();

private:
    QTemporaryDir m_dir;
};

void TstPlatform::prefsDefaultsAndTypes()
{
    Prefs::setStorePath(m_dir.filePath("p1.ini"));
    QCOMPARE(Prefs::getBool("auto_login", false), false);
    QCOMPARE(Prefs::getInt("failed_login_count", 7), 7);
    QCOMPARE(Prefs::getString("shop_name", "默认"), QString("默认"));
    Prefs::setBool("auto_login", true);
    Prefs::setInt("login_timestamp", 1765000000123LL);
    Prefs::setString("shop_name", "拓岚饭店");
    // A fresh store object reads what was written to the file.
    Prefs::setStorePath(m_dir.filePath("p1.ini"));
    QCOMPARE(Prefs::getBool("auto_login", false), true);
    QCOMPARE(Prefs::getInt("login_timestamp"), 1765000000123LL);
    QCOMPARE(Prefs::getString("shop_name"), QString("拓岚饭店"));
    Prefs::remove("shop_name");
    QVERIFY(!Prefs::contains("shop_name"));
}

void TstPlatform::prefsFileIsOwnerOnly()
{
    Prefs::setStorePath(m_dir.filePath("sub/p2.ini"));
    Prefs::setString("server_auth_token", "secret");
    const auto perms = QFile::permissions(m_dir.filePath("sub/p2.ini"));
    QVERIFY(perms & QFileDevice::ReadOwner);
    QVERIFY(!(perms & QFileDevice::ReadGroup));
    QVERIFY(!(perms & QFileDevice::ReadOther));
}

void TstPlatform::clockIsSettable()
{
    const QDateTime t(QDate(2026, 12, 14), QTime(18, 30, 5, 123));
    Clock::setNow(t);
    QCOMPARE(Clock::nowIso(), QString("2026-12-14T18:30:05.123"));
    Clock::advance(1000);
    QCOMPARE(Clock::nowMs(), t.toMSecsSinceEpoch() + 1000);
    Clock::reset();
    QVERIFY(qAbs(Clock::nowMs() - QDateTime::currentMSecsSinceEpoch()) < 5000);
}

void TstPlatform::pathsFollowRoot()
{
    AppPaths::setRoot(m_dir.path());
    QCOMPARE(AppPaths::dataDir(), m_dir.path() + "/data");
    QCOMPARE(AppPaths::configDir(), m_dir.path() + "/config");
    QCOMPARE(AppPaths::documentsDir(), m_dir.path() + "/documents");
    QVERIFY_THROWS_EXCEPTION(std::exception, AppPaths::ensureDir("/proc/orvanta-cannot/x"));
    AppPaths::reset();
}

void TstPlatform::loggerFormat_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("expected");
    QTest::newRow("info-empty") << "info" << QVariant(QVariantMap()) << "开班";
    QTest::newRow("info-data") << "info" << QVariant(QVariantMap { { "id", 3 }, { "name", "张三" } })
                               << "开班 | id=3, name=张三";
    QTest::newRow("business-none") << "business" << QVariant() << "💼 开班";
    QTest::newRow("business-map") << "business" << QVariant(QVariantMap { { "id", 3 } }) << "💼 开班 {id: 3}";
    QTest::newRow("sync") << "sync" << QVariant(QVariantMap { { "path", "/api/orders" } })
                          << "🔄 [client→http://h:8080] GET {path: /api/orders}";
}

void TstPlatform::loggerFormat()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, data);
    QFETCH(QString, expected);
    QStringList lines;
    AppLogger::setSink([&](AppLogger::Level, const QString& t, const QVariant&) { lines << t; });
    if (kind == "info")
        AppLogger::info("开班", data.toMap());
    else if (kind == "business")
        AppLogger::business("开班", data);
    else
        AppLogger::sync("GET", data.toMap(), "client", "http://h:8080");
    AppLogger::setSink({});
    QCOMPARE(lines, QStringList { expected });
}

void TstPlatform::loggerApiResponse_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QVariant>("body");
    QTest::addColumn<QVariant>("duration");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("199") << 199 << QVariant() << QVariant(5) << QStringList { "← ✗ GET /x [199] 5ms" };
    QTest::newRow("299") << 299 << QVariant() << QVariant(5) << QStringList { "← ✓ GET /x [299] 5ms" };
    QTest::newRow("300") << 300 << QVariant() << QVariant() << QStringList { "← ✗ GET /x [300] " };
    QTest::newRow("399-body") << 399 << QVariant("bad") << QVariant() << QStringList { "← ✗ GET /x [399] " };
    QTest::newRow("404-body") << 404 << QVariant("nope") << QVariant(12)
                              << QStringList { "← ✗ GET /x [404] 12ms", "  响应体: nope" };
    QTest::newRow("404-nobody") << 404 << QVariant() << QVariant(12)
                                << QStringList { "← ✗ GET /x [404] 12ms" };
}

void TstPlatform::loggerApiResponse()
{
    QFETCH(int, status);
    QFETCH(QVariant, body);
    QFETCH(QVariant, duration);
    QFETCH(QStringList, expected);
    QStringList lines;
    QList<AppLogger::Level> levels;
    AppLogger::setSink([&](AppLogger::Level l, const QString& t, const QVariant&) {
        lines << t;
        levels << l;
    });
    AppLogger::apiResponse("GET", "/x", status, body,
        duration.isValid() ? std::optional<qint64>(duration.toLongLong()) : std::nullopt);
    AppLogger::setSink({});
    QCOMPARE(lines, expected);
    if (levels.size() == 2)
        QCOMPARE(levels[1], AppLogger::Level::Warning);
}

void TstPlatform::loggerFilter()
{
#ifdef NDEBUG
    QVERIFY(!AppLogger::filterPasses());
#else
    QVERIFY(AppLogger::filterPasses());
#endif
    AppLogger::setFilterOverride(false);
    QTest::failOnWarning(QRegularExpression(".*must-not-print.*"));
    AppLogger::warning("must-not-print");
    AppLogger::setFilterOverride(std::nullopt);
}

QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
