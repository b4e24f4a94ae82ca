// Table changes made at one station reach the table and home screens of another: a real main
// station in its own process (station_fixture on 127.0.0.1) and this process as a client
// station with its push client, table screen and home screen. Each change is made through the
// main station's table routes (this station's data client on the client road, which raises no
// event here), so only the main station's stream can tell the screens; each names the tables
// it touched.

#include "../client/task_runner.h"
#include "../shell/shell_fixture.h"
#include "../waits.h"
#include "app/home/home_page.h"
#include "app/tables/table_page.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"
#include "core/tables/table_rules.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <functional>

using Step = std::function<void()>;
Q_DECLARE_METATYPE(Step)

namespace
{

// The main station as its own process on a temporary folder, on an ephemeral port.
class MainStation
{
public:
    ~MainStation()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel(); // end of input: it exits
        if (!m_process.waitForFinished(kSlowWaitMs)) {
            m_process.kill();
            m_process.waitForFinished(kSlowWaitMs);
        }
    }
    bool start()
    {
        m_process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/station_fixture"));
        m_process.setArguments({ m_folder.path() });
        m_process.start();
        QDeadlineTimer deadline(kSlowWaitMs);
        while (!deadline.hasExpired()) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("port=")))
                    m_port = quint16(line.mid(5).toUInt());
            }
            if (m_port > 0)
                return true;
            m_process.waitForReadyRead(50);
        }
        return false;
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

// A table as the screen holds it: "name status", with " 锁" when locked; "—" when gone.
QString shown(const RecordList& tables, qint64 id)
{
    for (const Record& t : tables)
        if (TableRules::idOf(t) == id)
            return TableRules::nameOf(t) + QLatin1Char(' ') + TableRules::statusOf(t)
                + (TableRules::isLocked(t) ? QStringLiteral(" 锁") : QString());
    return QStringLiteral("—");
}

QList<qint64> idsIn(const QVariantMap& data)
{
    QList<qint64> out;
    for (const QVariant& v : data.value(QStringLiteral("table_ids")).toList())
        out << v.toLongLong();
    return out;
}

void openTable(qint64 id)
{
    run(ApiClient::updateTable(id, TableRules::kDining));
}

qint64 activeMerge(qint64 tableId)
{
    return run(ApiClient::getActiveMerge(tableId)).value(QStringLiteral("id")).toLongLong();
}

} // namespace

class TestTableStations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void changesReachTheOtherStation_data();
    void changesReachTheOtherStation();
};

void TestTableStations::initTestCase()
{
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
}

void TestTableStations::changesReachTheOtherStation_data()
{
    QTest::addColumn<Step>("before"); // done, and its news taken in, before the change watched
    QTest::addColumn<int>("beforeEvents"); // the table events `before` sends
    QTest::addColumn<Step>("change");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<qint64>("table");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<qint64>("free"); // the home screen's free tables after the change

    const Step nothing = [] {};
    QTest::newRow("开台") << nothing << 0 << Step([] { openTable(8); }) << QList<qint64> { 8 } << qint64(8)
                          << QStringLiteral("8号桌 用餐中") << qint64(9);
    QTest::newRow("合并") << Step([] { openTable(3); }) << 1
                          << Step([] { QVERIFY(run(ApiClient::mergeTables(3, { 4 })) > 0); })
                          << QList<qint64> { 3, 4 } << qint64(4) << QStringLiteral("4号桌 已合并")
                          << qint64(8);
    QTest::newRow("取消合并") << Step([] { QVERIFY(run(ApiClient::mergeTables(3, { 4 })) > 0); }) << 1
                              << Step([] { QVERIFY(run(ApiClient::unmergeTables(activeMerge(4))) > 0); })
                              << QList<qint64> { 3, 4 } << qint64(4) << QStringLiteral("4号桌 空闲")
                              << qint64(9);
    QTest::newRow("换台") << Step([] { openTable(1); }) << 1
                          << Step([] { QVERIFY(run(ApiClient::switchTable(1, 8)) > 0); })
                          << QList<qint64> { 1, 8 } << qint64(8) << QStringLiteral("8号桌 用餐中")
                          << qint64(9);
    QTest::newRow("锁定") << nothing << 0 << Step([] { QVERIFY(run(ApiClient::lockTable(5, true)) > 0); })
                          << QList<qint64> { 5 } << qint64(5) << QStringLiteral("5号桌 空闲 锁")
                          << qint64(10);
    QTest::newRow("添加") << nothing << 0 << Step([] {
        const Record table { { QStringLiteral("name"), QStringLiteral("露台1") },
            { QStringLiteral("capacity"), 4 }, { QStringLiteral("status"), TableRules::kFree } };
        QCOMPARE(run(ApiClient::addTable(table)), qint64(11));
    }) << QList<qint64> { 11 }
                          << qint64(11) << QStringLiteral("露台1 空闲") << qint64(11);
    QTest::newRow("修改") << nothing << 0 << Step([] {
        QVERIFY(
            run(ApiClient::updateTableFull(2, { { QStringLiteral("name"), QStringLiteral("VIP") } })) > 0);
    }) << QList<qint64> { 2 }
                          << qint64(2) << QStringLiteral("VIP 空闲") << qint64(10);
    QTest::newRow("删除") << nothing << 0 << Step([] { QVERIFY(run(ApiClient::delTable(10)) > 0); })
                          << QList<qint64> { 10 } << qint64(10) << QStringLiteral("—") << qint64(9);
}

void TestTableStations::changesReachTheOtherStation()
{
    QFETCH(Step, before);
    QFETCH(int, beforeEvents);
    QFETCH(Step, change);
    QFETCH(QList<qint64>, ids);
    QFETCH(qint64, table);
    QFETCH(QString, shows);
    QFETCH(qint64, free);

    MainStation main;
    QVERIFY(main.start());
    shellfx::Station station(false, QStringLiteral("client"));
    Clock::reset(); // the main station's clock is the real one
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("王总"));
    Prefs::setString(QStringLiteral("current_employee_role"), QStringLiteral("admin"));
    Prefs::setInt(QStringLiteral("login_timestamp"), Clock::nowMs());
    NotificationService::instance().resetForTest();
    ApiClient::setServerUrl(main.url());
    ApiClient::setTimeScaleForTests(0.01);
    // Nothing but the stream reloads the screens here: no retry comes between.
    TablePage::setRetryMsForTest(600000);
    SSEService::setRetryDelayMs(200);
    SSEService::instance().listen(QUrl(main.url() + QStringLiteral("/api/events")));
    QTRY_VERIFY_WITH_TIMEOUT(SSEService::instance().isConnected(), kSlowWaitMs);

    auto app = std::make_unique<MyApp>(new HomePage);
    app->resize(1000, 700);
    app->show();
    auto* home = qobject_cast<HomePage*>(app->navigator()->top());
    QVERIFY(home);
    auto tables = std::make_unique<TablePage>();
    tables->resize(1000, 700);
    tables->show();
    QTRY_VERIFY_WITH_TIMEOUT(tables->loadCount() > 0 && !tables->isLoading(), kSlowWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(home->loadsFinished() > 0 && !home->isLoadRunning(), kSlowWaitMs);

    QSignalSpy heard(&StationEvents::instance(), &StationEvents::tablesChanged);
    before();
    // What `before` did has been heard and shown; the change is watched from here.
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), beforeEvents, kSlowWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tables->refreshPending() && !tables->isLoading(), kSlowWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!home->isLoadRunning(), kSlowWaitMs);
    heard.clear();
    const int tableLoads = tables->loadCount();
    const int homeLoads = home->loadsFinished();
    QVERIFY(shown(tables->tables(), table) != shows);

    change();
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, kSlowWaitMs);
    QCOMPARE(idsIn(heard.first().at(0).toMap()), ids);
    QTRY_COMPARE_WITH_TIMEOUT(shown(tables->tables(), table), shows, kSlowWaitMs);
    QVERIFY(tables->loadCount() > tableLoads);
    QTRY_VERIFY_WITH_TIMEOUT(home->loadsFinished() > homeLoads && !home->isLoadRunning(), kSlowWaitMs);
    QCOMPARE(home->figures().freeTables, free);

    app.reset();
    tables.reset();
    SSEService::instance().stop();
    SSEService::resetTimings();
    TablePage::setRetryMsForTest(0);
    ApiClient::setTimeScaleForTests(1.0);
}

QTEST_MAIN(TestTableStations)
#include "tst_table_stations.moc"
