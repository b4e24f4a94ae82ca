// The data client is chosen when the mode is set, by setMode() or by init() from the stored
// preferences: afterwards every area's methods take the road of that mode, and a later
// change of mode moves all of them. A scripted main station tells the roads apart: the
// client road asks it, the local road never does.

#include "../data/db_fixture.h"
#include "fake_main_station.h"
#include "task_runner.h"

#include "core/client/api_client.h"

#include <functional>

namespace
{
using Call = std::function<void()>;

// One method of each area, with the request its client road sends.
struct AreaCall {
    QByteArray method;
    QString path;
    Call call;
};

template <typename T> void runQuietly(QCoro::Task<T>&& task)
{
    // Only the road counts here: a local write on an empty file may refuse.
    try {
        run(std::move(task));
    } catch (const std::exception&) {
    }
}

const QList<QPair<QString, AreaCall>>& areaCalls()
{
    static const QList<QPair<QString, AreaCall>> calls = {
        { "staff", { "POST", "/api/auth/login", [] { runQuietly(ApiClient::authLogin("小李", "123")); } } },
        { "orders", { "GET", "/api/order/items", [] { runQuietly(ApiClient::getOrderItems(1)); } } },
        { "payments", { "PUT", "/api/order/pay", [] { runQuietly(ApiClient::payOrder(1, "现金")); } } },
        { "kitchen", { "GET", "/api/order/kitchen", [] { runQuietly(ApiClient::getKitchenOrders()); } } },
        { "tables", { "GET", "/api/tables", [] { runQuietly(ApiClient::getTables()); } } },
        { "menu", { "GET", "/api/menu", [] { runQuietly(ApiClient::getDishes()); } } },
        { "members", { "GET", "/api/members", [] { runQuietly(ApiClient::getMembersPaginated(1)); } } },
        { "stock", { "GET", "/api/inventory", [] { runQuietly(ApiClient::getInventory()); } } },
        { "calls", { "PUT", "/api/call-record/1", [] { runQuietly(ApiClient::updateCallRecord(1)); } } },
        { "reports",
            { "GET", "/api/report/daily", [] { runQuietly(ApiClient::getDailyReport("2026-12-14")); } } },
        { "shifts", { "GET", "/api/shift/current", [] { runQuietly(ApiClient::getActiveShift()); } } },
        { "cash", { "GET", "/api/cash/summary", [] { runQuietly(ApiClient::getCashSummary()); } } },
        { "log", { "GET", "/api/logs", [] { runQuietly(ApiClient::getLogs()); } } },
    };
    return calls;
}
} // namespace

class TstDataClientChoice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void roadFollowsMode_data();
    void roadFollowsMode();

private:
    DbFixture m_db;
};

// One file for every case: only which road answers is looked at, not what it wrote.
void TstDataClientChoice::initTestCase()
{
    m_db.fresh();
    ApiClient::setTimeScaleForTests(0.01);
}

void TstDataClientChoice::cleanupTestCase()
{
    m_db.done();
}

void TstDataClientChoice::cleanup()
{
    ApiClient::setMode("standalone");
    ApiClient::setServerUrl({});
    ApiClient::setAuthToken({});
}

void TstDataClientChoice::roadFollowsMode_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("byInit");
    QTest::addColumn<bool>("remote");
    const struct {
        const char* from;
        const char* to;
        bool byInit;
        bool remote;
    } switches[] = {
        { "standalone", "client", false, true },
        { "client", "standalone", false, false },
        { "client", "server", false, false },
        { "server", "client", true, true },
        { "client", "standalone", true, false },
    };
    for (const auto& s : switches)
        for (const auto& [area, call] : areaCalls())
            QTest::addRow("%s %s->%s %s", qPrintable(area), s.from, s.to, s.byInit ? "init" : "setMode")
                << QString(s.from) << QString(s.to) << s.byInit << s.remote;
}

void TstDataClientChoice::roadFollowsMode()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, byInit);
    QFETCH(bool, remote);

    FakeMainStation station;
    station.on("POST", "/api/admin/login", FakeResponse::ok(QVariantMap { { "admin_token", "tok" } }));
    for (const auto& [area, call] : areaCalls())
        station.on(call.method, call.path, FakeResponse::ok());
    ApiClient::setServerUrl(station.url());
    ApiClient::setAuthToken("tok");

    const QString area = QString::fromLatin1(QTest::currentDataTag()).section(' ', 0, 0);
    const auto it = std::find_if(
        areaCalls().cbegin(), areaCalls().cend(), [&](const auto& entry) { return entry.first == area; });
    QVERIFY(it != areaCalls().cend());
    const AreaCall& call = it->second;

    // Used once on the mode it leaves, then moved.
    ApiClient::setMode(from);
    call.call();
    QCOMPARE(station.count(call.method, call.path), from == "client" ? 1 : 0);
    station.clearRecords();

    if (byInit) {
        Prefs::setString("server_mode", to);
        run(ApiClient::init());
    } else {
        ApiClient::setMode(to);
    }
    QCOMPARE(ApiClient::mode(), to);
    call.call();
    QCOMPARE(station.count(call.method, call.path), remote ? 1 : 0);
}

QTEST_MAIN(TstDataClientChoice)
#include "tst_data_client_choice.moc"
