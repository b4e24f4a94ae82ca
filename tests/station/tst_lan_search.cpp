// The LAN search over 127.0.9.x on one ephemeral port: the prefix rule as a pure table, and
// the search as one table of layouts of real listeners (the real station server, hosts that
// answer wrongly, and hosts that accept and never answer).

#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/station/lan_search.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace
{
// A listener on 127.0.9.<host> that answers every request with a fixed HTTP response, or
// never answers when the response is empty.
class FakeHost : public QTcpServer
{
public:
    FakeHost(int host, quint16 port, QByteArray body)
        : m_body(std::move(body))
    {
        listening = listen(QHostAddress(QStringLiteral("127.0.9.%1").arg(host)), port);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                if (m_body.isNull())
                    continue; // accepted, never answered
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    bool listening = false;

private:
    QByteArray m_body;
};

using Layout = QList<QPair<int, QByteArray>>; // host and what it answers; "STATION": the real server
} // namespace

class TstLanSearch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void prefix_data();
    void prefix();
    void batchesCoverEveryHost();
    void search_data();
    void search();

private:
    QTemporaryDir m_dir;
};

void TstLanSearch::initTestCase()
{
    AppPaths::setRoot(m_dir.path());
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    Prefs::setStorePath(m_dir.filePath(QStringLiteral("prefs.ini")));
}

void TstLanSearch::cleanup()
{
    ApiServer::resetForTest();
}

void TstLanSearch::prefix_data()
{
    QTest::addColumn<QList<QStringList>>("interfaces");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("none") << QList<QStringList> {} << "192.168.31";
    QTest::newRow("one") << QList<QStringList> { { "192.168.1.20" } } << "192.168.1";
    QTest::newRow("the last interface wins")
        << QList<QStringList> { { "192.168.1.20" }, { "192.168.56.1" } } << "192.168.56";
    QTest::newRow("an interface's first address")
        << QList<QStringList> { { "10.0.0.3", "192.168.7.2", "192.168.8.2" } } << "192.168.7";
    QTest::newRow("other ranges only")
        << QList<QStringList> { { "10.0.0.3" }, { "172.16.0.9" } } << "192.168.31";
    QTest::newRow("a later interface without one keeps it")
        << QList<QStringList> { { "192.168.1.20" }, { "10.1.1.1" } } << "192.168.1";
    QTest::newRow("IPv6, loopback and link-local left out")
        << QList<QStringList> { { "::1", "fe80::2", "127.0.0.1", "169.254.3.4" } } << "192.168.31";
}

void TstLanSearch::prefix()
{
    QFETCH(QList<QStringList>, interfaces);
    QFETCH(QString, prefix);
    QList<QList<QHostAddress>> list;
    for (const QStringList& iface : interfaces) {
        QList<QHostAddress> addresses;
        for (const QString& a : iface)
            addresses << QHostAddress(a);
        list << addresses;
    }
    QCOMPARE(LanSearch::prefixFrom(list), prefix);
}

void TstLanSearch::batchesCoverEveryHost()
{
    const QList<QList<int>> batches = LanSearch::batches();
    QCOMPARE(batches.size(), 9);
    QCOMPARE(batches.first().first(), 2);
    QCOMPARE(batches.first().last(), 31);
    QCOMPARE(batches.at(1).first(), 32);
    QCOMPARE(batches.last().first(), 242);
    QCOMPARE(batches.last().last(), 254);
    int count = 0;
    for (const auto& b : batches) {
        QVERIFY(b.size() <= 30);
        count += b.size();
    }
    QCOMPARE(count, 253); // 2..254; host 1 only in the first pass
    QCOMPARE(LanSearch::firstPass(), (QList<int> { 1, 2, 100, 140, 200, 248 }));
}

void TstLanSearch::search_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<int>("found"); // 0: none
    const QByteArray station("STATION");
    const QByteArray silent; // null: accepts, never answers
    const QByteArray codeOne(R"({"code":1,"message":"no"})");
    const QByteArray codeText(R"({"code":"0"})");
    const QByteArray list(R"([{"code":0}])");
    const QByteArray html("<html>ok</html>");
    const QByteArray huge = R"({"code":0,"pad":")" + QByteArray(70 * 1024, 'x') + R"("})";

    QTest::newRow("first pass") << Layout { { 100, station } } << 100;
    QTest::newRow("second batch") << Layout { { 37, station } } << 37;
    QTest::newRow("hosts passed over") << Layout { { 2, codeOne }, { 100, html }, { 140, list },
        { 33, codeText }, { 36, huge }, { 37, station } }
                                       << 37;
    QTest::newRow("a silent host is passed over") << Layout { { 100, silent }, { 200, station } } << 200;
    QTest::newRow("none found") << Layout { { 2, codeOne }, { 248, silent } } << 0;
    QTest::newRow("nobody listening") << Layout {} << 0;
    QTest::newRow("the station finds itself at host 1") << Layout { { 1, station }, { 100, station } } << 1;
}

void TstLanSearch::search()
{
    QFETCH(Layout, layout);
    QFETCH(int, found);

    // The hosts live on 127.0.9.x, where no other test's station listens (they take 127.0.0.1):
    // a search that finds none must not find one of theirs.
    // One ephemeral port for every host: taken from a first listener, then kept. Another test
    // running beside this one may take it meanwhile on some address, so a layout that cannot
    // listen in full starts over on a new port.
    quint16 port = 0;
    std::vector<std::unique_ptr<FakeHost>> hosts;
    int realHost = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.9.254")), 0));
        port = probe.serverPort();
        probe.close();
        hosts.clear();
        realHost = 0;
        for (const auto& [host, answer] : layout) {
            if (answer == "STATION" && realHost == 0) {
                realHost = host; // the real station server, once per layout: started below
                continue;
            }
            hosts.push_back(std::make_unique<FakeHost>(
                host, port, answer == "STATION" ? QByteArray(R"({"code":0,"message":"ok"})") : answer));
            if (!hosts.back()->listening) {
                port = 0;
                break;
            }
        }
    }
    QVERIFY2(port != 0, "no port free on every host of the layout");
    if (realHost != 0) {
        ApiServer::setPortForTest(port);
        ApiServer::setListenAddressForTest(QHostAddress(QStringLiteral("127.0.9.%1").arg(realHost)));
        ApiServer::setRateLimitForTest(0);
        ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
        QVERIFY(QCoro::waitFor(ApiServer::start()));
        QVERIFY(ApiServer::isRunning());
    }

    LanSearch::Options options;
    options.prefix = QStringLiteral("127.0.9");
    options.port = port;
    options.healthConnect = std::chrono::milliseconds(500);
    options.healthTotal = std::chrono::milliseconds(700);
    // Limits far longer than the search may take: a refused address ends its attempt at once
    // (the silent hosts here accept, so no attempt needs its limit).
    options.firstPassConnect = std::chrono::seconds(60);
    options.batchConnect = std::chrono::seconds(60);
    LanSearch::Stats stats;
    QElapsedTimer took;
    took.start();
    const QString url = QCoro::waitFor(LanSearch::search(options, &stats));
    QVERIFY2(took.elapsed() < 30000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(url, found ? QStringLiteral("http://127.0.9.%1:%2").arg(found).arg(port) : QString());
    QVERIFY2(stats.maxOpen <= 30, qPrintable(QString::number(stats.maxOpen)));
    QVERIFY(stats.attempts >= 1);
}

QTEST_GUILESS_MAIN(TstLanSearch)
#include "tst_lan_search.moc"
