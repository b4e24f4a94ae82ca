/*
 * Exercises the settings store, the clock and its text forms, the application folders and the
 * logger. These are reached through static calls and so share state across the whole process: the
 * tests that set a clock, a root, a log sink or a filter override put it back at their end, while
 * each settings test points the store at a file of its own. Functions ending in _data supply the
 * rows for the test of the same name. Log lines are caught through a sink and compared as text.
 */
#include "../in_zone.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/clock_text.h"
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
    void clockFollowsZone_data();
    void clockFollowsZone();
    void pathsFollowRoot();
    void loggerFormat_data();
    void loggerFormat();
    void loggerApiResponse_data();
    void loggerApiResponse();
    void loggerFilter();

private:
    // One folder serves all the tests of a run, which is why the settings tests use different file
    // names in it.
    QTemporaryDir m_dir;
};

void TstPlatform::prefsDefaultsAndTypes()
{
    Prefs::setStorePath(m_dir.filePath("p1.ini"));
    QCOMPARE(Prefs::getBool("auto_login", false), false);
    // A default other than zero shows that the caller's value comes back, not a plain zero for a
    // missing key.
    QCOMPARE(Prefs::getInt("failed_login_count", 7), 7);
    QCOMPARE(Prefs::getString("shop_name", "默认"), QString("默认"));
    Prefs::setBool("auto_login", true);
    // Too large for 32 bits, so it comes back intact only if the store keeps 64-bit numbers.
    Prefs::setInt("login_timestamp", 1765000000123LL);
    Prefs::setString("shop_name", "拓岚饭店");
    // A fresh store object reads what was written to the file.
    Prefs::setStorePath(m_dir.filePath("p1.ini"));
    // The default is the opposite of what was written, so true can only come from the file.
    QCOMPARE(Prefs::getBool("auto_login", false), true);
    QCOMPARE(Prefs::getInt("login_timestamp"), 1765000000123LL);
    QCOMPARE(Prefs::getString("shop_name"), QString("拓岚饭店"));
    Prefs::remove("shop_name");
    QVERIFY(!Prefs::contains("shop_name"));
}

void TstPlatform::prefsFileIsOwnerOnly()
{
    // The folder sub does not exist yet, so the store has to create it before it can write.
    Prefs::setStorePath(m_dir.filePath("sub/p2.ini"));
    Prefs::setString("server_auth_token", "secret");
    const auto perms = QFile::permissions(m_dir.filePath("sub/p2.ini"));
    QVERIFY(perms & QFileDevice::ReadOwner);
    QVERIFY(!(perms & QFileDevice::ReadGroup));
    QVERIFY(!(perms & QFileDevice::ReadOther));
}

void TstPlatform::clockIsSettable()
{
    // Without a zone this is local time, so nowIso must show the same digits in whatever zone the
    // tests run.
    const QDateTime t(QDate(2026, 12, 14), QTime(18, 30, 5, 123));
    Clock::setNow(t);
    QCOMPARE(Clock::nowIso(), QString("2026-12-14T18:30:05.123"));
    Clock::advance(1000);
    // An exact match is possible because the set clock stands still between calls and moves only
    // by advance.
    QCOMPARE(Clock::nowMs(), t.toMSecsSinceEpoch() + 1000);
    Clock::reset();
    QVERIFY(qAbs(Clock::nowMs() - QDateTime::currentMSecsSinceEpoch()) < 5000);
}

// The rows sit on both sides of changes of offset. Berlin at 00:59:59.999 UTC is one hour ahead
// and shows 01:59:59.999; one millisecond later it is two hours ahead and shows 03:00.
void TstPlatform::clockFollowsZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("compact");
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    QTest::newRow("shanghai") << QByteArray("Asia/Shanghai") << utc(2026, 12, 14, 10, 30, 5, 123)
                              << "2026-12-14T18:30:05.123"
                              << "20261214183005";
    QTest::newRow("berlin last winter ms")
        << QByteArray("Europe/Berlin") << utc(2026, 3, 29, 0, 59, 59, 999) << "2026-03-29T01:59:59.999"
        << "20260329015959";
    QTest::newRow("berlin summer begins")
        << QByteArray("Europe/Berlin") << utc(2026, 3, 29, 1, 0, 0, 0) << "2026-03-29T03:00:00.000"
        << "20260329030000";
    // The compact form drops the half second and does not round up. In the next row, half a second
    // later, the local time has gone back from 02:59:59.500 to 02:00.
    QTest::newRow("berlin last summer half second")
        << QByteArray("Europe/Berlin") << utc(2026, 10, 25, 0, 59, 59, 500) << "2026-10-25T02:59:59.500"
        << "20261025025959";
    QTest::newRow("berlin winter again")
        << QByteArray("Europe/Berlin") << utc(2026, 10, 25, 1, 0, 0, 0) << "2026-10-25T02:00:00.000"
        << "20261025020000";
    QTest::newRow("new york summer begins")
        << QByteArray("America/New_York") << utc(2026, 3, 8, 7, 0, 0, 0) << "2026-03-08T03:00:00.000"
        << "20260308030000";
    // This is -1 ms from the epoch: the second must be rounded down to -1 with 999 ms left over,
    // as cutting towards zero would give second 0.
    QTest::newRow("before the epoch")
        << QByteArray("UTC") << utc(1969, 12, 31, 23, 59, 59, 999) << "1969-12-31T23:59:59.999"
        << "19691231235959";
}

// The zone is read once per second of the clock: a new zone (or a change of offset at a
// second's start) must still show at once, in the same second as an earlier reading.
void TstPlatform::clockFollowsZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utc);
    QFETCH(QString, iso);
    QFETCH(QString, compact);
    const qint64 ms = utc.toMSecsSinceEpoch();
    {
        // The other zone has to differ from the one under test, so the Shanghai row takes New York
        // instead.
        const InZone elsewhere(zone == "Asia/Shanghai" ? "America/New_York" : "Asia/Shanghai");
        QVERIFY(ClockText::isoAt(ms) != iso); // read, and kept for this second, in another zone
    }
    const InZone inZone(zone);
    QCOMPARE(ClockText::isoAt(ms), iso);
    QCOMPARE(ClockText::compactAt(ms), compact);
    // One second back leaves the second just read, and in the rows where an offset begins it also
    // crosses into the old offset; Qt's own conversion gives the expected text.
    QCOMPARE(ClockText::isoAt(ms - 1000),
        QDateTime::fromMSecsSinceEpoch(ms - 1000, Qt::LocalTime).toString("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The running clock reads the same zone: its text is the local time of now.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QDateTime shown = QDateTime::fromString(Clock::nowIso(), "yyyy-MM-ddTHH:mm:ss.zzz");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(shown.isValid());
    // The text carries milliseconds, so the time parsed from it must lie between the two readings,
    // both ends included.
    QVERIFY2(shown.toMSecsSinceEpoch() >= before && shown.toMSecsSinceEpoch() <= after,
        qPrintable(Clock::nowIso()));
}

void TstPlatform::pathsFollowRoot()
{
    AppPaths::setRoot(m_dir.path());
    QCOMPARE(AppPaths::dataDir(), m_dir.path() + "/data");
    QCOMPARE(AppPaths::configDir(), m_dir.path() + "/config");
    QCOMPARE(AppPaths::documentsDir(), m_dir.path() + "/documents");
    // Folders can't be created under /proc, even by root, so ensureDir has to report the failure
    // by throwing.
    QVERIFY_THROWS_EXCEPTION(std::exception, AppPaths::ensureDir("/proc/orvanta-cannot/x"));
    AppPaths::reset();
}

void TstPlatform::loggerFormat_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QString>("expected");
    QTest::newRow("info-empty") << "info" << QVariant(QVariantMap()) << "开班";
    // QVariantMap keeps its keys sorted, so id comes before name whatever order they were given
    // in.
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
    // The sink holds a reference to the local list, so it must be removed before this function
    // returns.
    AppLogger::setSink({});
    QCOMPARE(lines, QStringList { expected });
}

// The rows mark the borders: 299 gets the tick, 199 and 300 the cross. The body is logged as a
// second line at 404 but not at 399, and only if there is one.
void TstPlatform::loggerApiResponse_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QVariant>("body");
    QTest::addColumn<QVariant>("duration");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("199") << 199 << QVariant() << QVariant(5) << QStringList { "← ✗ GET /x [199] 5ms" };
    QTest::newRow("299") << 299 << QVariant() << QVariant(5) << QStringList { "← ✓ GET /x [299] 5ms" };
    // Without a duration the blank after the bracket stays, so the expected text ends in one.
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
    // An invalid QVariant in the row stands for a call without a duration.
    AppLogger::apiResponse("GET", "/x", status, body,
        duration.isValid() ? std::optional<qint64>(duration.toLongLong()) : std::nullopt);
    AppLogger::setSink({});
    QCOMPARE(lines, expected);
    // Two lines mean that the body was logged, and that second line has to be a warning.
    if (levels.size() == 2)
        QCOMPARE(levels[1], AppLogger::Level::Warning);
}

void TstPlatform::loggerFilter()
{
#ifdef NDEBUG
    // The default depends on the build: with NDEBUG defined the filter holds messages back,
    // otherwise it lets them through.
    QVERIFY(!AppLogger::filterPasses());
#else
    QVERIFY(AppLogger::filterPasses());
#endif
    // Forced off so that the check below is the same in both builds; failOnWarning must be set
    // before the call it watches.
    AppLogger::setFilterOverride(false);
    QTest::failOnWarning(QRegularExpression(".*must-not-print.*"));
    AppLogger::warning("must-not-print");
    AppLogger::setFilterOverride(std::nullopt);
}

QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
