// The tunnel service against the fake clients and a fake status interface on 127.0.0.1:
// start outcomes, one client at a time, stop during a start, masking, line reading, the
// stored configuration and the addresses of table codes.

#include "../client/fake_main_station.h"
#include "../client/task_runner.h"
#include "core/platform/secret_store.h"
#include "core/utils/app_error.h"
#include "tunnel_fixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>

using namespace tunnelfx;
using namespace std::chrono_literals;

// A client ended or started shows in the process list only when the machine gets to it: on a
// loaded two-core machine running the suite in parallel that took a little over five seconds,
// and beside two whole suites and a day of stations a little over fifteen. The wait is for the
// count; the limit only ends a test that would never get there.
constexpr int kClientWaitMs = 60000;

// Needed for the status column of startOutcomes_data(), whose values are stored and fetched by
// type.
Q_DECLARE_METATYPE(TunnelStatus)

class TstTunnelService : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // A 3 s time-out: ten times what a stand-in client takes to tell its address, so that a
        // busy machine's slow start is not taken for a client that never tells one.
        TunnelService::setWaitForTest(20ms, 150);
        // Set again before each row, so the 50 ms period and the address used by
        // healthFailureKeepsActive() do not stay for later tests.
        TunnelService::setHealthForTest(30s, {});
    }
    void startOutcomes_data();
    void startOutcomes();
    void neverTwoClients();
    void stopDuringStart();
    void startClearsDeadAddress();
    void lateAddressAfterTimeout();
    void tokenMaskedInConsole();
    void outputReadByLines();
    void stopWithoutClient();
    void healthFailureKeepsActive();
    void configRoundTrip();
    void badConfig_data();
    void badConfig();
    void qrContent_data();
    void qrContent();
    void lanUrl();
};

// Each row gives a configuration, the client programs that are present and how they behave, then
// what start() must return and leave behind. The calls column lists the client commands in order,
// each argument in angle brackets, so that a blank inside an argument could not be mistaken for a
// separator. An empty list proves that start() gave up before running a client.
void TstTunnelService::startOutcomes_data()
{
    QTest::addColumn<QString>("provider"); // "" = no configuration
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("subdomain");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("statusApi"); // what the status interface answers
    QTest::addColumn<bool>("ok");
    QTest::addColumn<TunnelStatus>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("calls");

    const QStringList both { "cpolar", "natapp" };
    const QString addr = "ADDRESS=https://shop1.cpolar.top\nADDRESS_DELAY=0.1\n";
    // With both exit codes 0 the installed service carries the tunnel, and the address comes from
    // the status interface. Rows without these lines go on to a "cpolar http" client and read its
    // output.
    const QString service = "EXIT_SERVICE_INSTALL=0\nEXIT_SERVICE_START=0\n";
    // These three calls come first in each cpolar row that gets past the checks, whether the
    // service then works or not.
    const QStringList cpolarSetup { "cpolar <authtoken> <tok1>", "cpolar <service> <install>",
        "cpolar <service> <start>" };
    const auto E = TunnelStatus::error;

    // An empty provider makes startOutcomes() skip saveConfig(), so the other settings of this row
    // are not used. The message is the same as for an empty token.
    QTest::newRow("no configuration") << ""
                                      << ""
                                      << ""
                                      << "cn" << both << ""
                                      << "" << false << E << "请先配置穿透服务authtoken"
                                      << "" << QStringList {};
    QTest::newRow("empty token") << "cpolar"
                                 << ""
                                 << ""
                                 << "cn" << both << ""
                                 << "" << false << E << "请先配置穿透服务authtoken"
                                 << "" << QStringList {};
    // No tunnel wanted counts as success: start() returns true, the status stays inactive and the
    // token is not used.
    QTest::newRow("provider none") << "none"
                                   << "tok1"
                                   << ""
                                   << "cn" << both << ""
                                   << "" << true << TunnelStatus::inactive << ""
                                   << "" << QStringList {};
    // Token, subdomain and region end up as command-line arguments. A bad one is refused by name
    // before any client runs, as the empty calls show.
    QTest::newRow("token with a blank") << "cpolar"
                                        << "ab c"
                                        << ""
                                        << "cn" << both << ""
                                        << "" << false << E << "参数无效: authtoken"
                                        << "" << QStringList {};
    // The leading dash is what is refused: a program could take such a value for an option of its
    // own.
    QTest::newRow("token as an option") << "natapp"
                                        << "-log=x"
                                        << ""
                                        << "cn" << both << ""
                                        << "" << false << E << "参数无效: authtoken"
                                        << "" << QStringList {};
    QTest::newRow("token with a control character") << "cpolar"
                                                    << "ab\x01"
                                                    << ""
                                                    << "cn" << both << ""
                                                    << "" << false << E << "参数无效: authtoken"
                                                    << "" << QStringList {};
    QTest::newRow("subdomain with underscore") << "cpolar"
                                               << "tok1"
                                               << "a_b"
                                               << "cn" << both << ""
                                               << "" << false << E << "参数无效: subdomain"
                                               << "" << QStringList {};
    QTest::newRow("subdomain as an option") << "cpolar"
                                            << "tok1"
                                            << "-shop"
                                            << "cn" << both << ""
                                            << "" << false << E << "参数无效: subdomain"
                                            << "" << QStringList {};
    QTest::newRow("region with a blank") << "cpolar"
                                         << "tok1"
                                         << ""
                                         << "c n" << both << ""
                                         << "" << false << E << "参数无效: region"
                                         << "" << QStringList {};
    // Only natapp is present here; the other provider's program is not used in its place.
    QTest::newRow("cpolar missing") << "cpolar"
                                    << "tok1"
                                    << ""
                                    << "cn" << QStringList { "natapp" } << ""
                                    << "" << false << E
                                    << "cpolar自动安装失败，请手动安装: https://www.cpolar.com"
                                    << "" << QStringList {};
    // The public address is the one the client prints, shop1, and not one built from the
    // configured subdomain shop.
    QTest::newRow("cpolar address") << "cpolar"
                                    << "tok1"
                                    << "shop"
                                    << "cn" << both << addr << "" << true << TunnelStatus::active << ""
                                    << "https://shop1.cpolar.top"
                                    << cpolarSetup
            + QStringList { "cpolar <http> <8080> <-log=stdout> <-subdomain> <shop> <-region> <cn>" };
    // Empty settings leave out the option together with its value; an empty argument after
    // -subdomain or -region would be a different command.
    QTest::newRow("cpolar without subdomain and region")
        << "cpolar"
        << "tok1"
        << ""
        << "" << both << addr << "" << true << TunnelStatus::active << ""
        << "https://shop1.cpolar.top" << cpolarSetup + QStringList { "cpolar <http> <8080> <-log=stdout>" };
    // The client runs on without printing an address, so start() gives up after the 3 s set in
    // init().
    QTest::newRow("cpolar never an address")
        << "cpolar"
        << "tok1"
        << ""
        << "cn" << both << ""
        << "" << false << E << "cpolar启动超时，未获取到公网地址"
        << "" << cpolarSetup + QStringList { "cpolar <http> <8080> <-log=stdout> <-region> <cn>" };
    // An address is printed, but on a domain that is not taken as one of the provider's. It is
    // passed over, and the start ends in the same time-out as with no address at all.
    QTest::newRow("cpolar address on another domain")
        << "cpolar"
        << "tok1"
        << ""
        << "cn" << both << "ADDRESS=https://shop1.example.com\n"
        << "" << false << E << "cpolar启动超时，未获取到公网地址"
        << "" << cpolarSetup + QStringList { "cpolar <http> <8080> <-log=stdout> <-region> <cn>" };
    // An exit is reported with its code at once as an error of its own, not as a time-out.
    QTest::newRow("cpolar exits early")
        << "cpolar"
        << "tok1"
        << ""
        << "cn" << both << "EARLY_EXIT=3\n"
        << "" << false << E << "cpolar启动异常: 客户端已退出 (退出码 3)"
        << "" << cpolarSetup + QStringList { "cpolar <http> <8080> <-log=stdout> <-region> <cn>" };
    // The answer to the POST has uri but no public_url, and uri is accepted. No "cpolar http" call
    // follows the three setup calls.
    QTest::newRow("cpolar service, created with uri only")
        << "cpolar"
        << "tok1"
        << ""
        << "cn" << both << service << "uri" << true << TunnelStatus::active << ""
        << "https://svc.cpolar.cn" << cpolarSetup;
    // The POST fails, so the list of tunnels is asked for. Its first entry has a tcp address and
    // is passed over for the https one.
    QTest::newRow("cpolar service, second listed tunnel")
        << "cpolar"
        << "tok1"
        << ""
        << "cn" << both << service << "list" << true << TunnelStatus::active << ""
        << "https://second.cpolar.io" << cpolarSetup;
    // A working service without an address is an error with an empty message; there is no change
    // to a "cpolar http" client at this point.
    QTest::newRow("cpolar service, nothing") << "cpolar"
                                             << "tok1"
                                             << ""
                                             << "cn" << both << service << "nothing" << false << E << ""
                                             << "" << cpolarSetup;
    QTest::newRow("cpolar service, wrong shapes") << "cpolar"
                                                  << "tok1"
                                                  << ""
                                                  << "cn" << both << service << "shapes" << false << E << ""
                                                  << "" << cpolarSetup;
    // The answer does contain an address that would do; only its size stands against it.
    QTest::newRow("cpolar service, answer over 1 MiB")
        << "cpolar"
        << "tok1"
        << ""
        << "cn" << both << service << "huge" << false << E << ""
        << "" << cpolarSetup;
    // natapp gets a single argument with the token. Subdomain and region are set in this row but
    // not passed on, and a plain http address is accepted.
    QTest::newRow("natapp address") << "natapp"
                                    << "tok1"
                                    << "shop"
                                    << "cn" << both << "ADDRESS=http://abc.natappfree.cc\n"
                                    << "" << true << TunnelStatus::active << ""
                                    << "http://abc.natappfree.cc"
                                    << QStringList { "natapp <-authtoken=tok1>" };
    QTest::newRow("natapp missing") << "natapp"
                                    << "tok1"
                                    << ""
                                    << "cn" << QStringList { "cpolar" } << ""
                                    << "" << false << E << "natapp启动失败: 未找到natapp程序"
                                    << "" << QStringList {};
    QTest::newRow("natapp exits early") << "natapp"
                                        << "tok1"
                                        << ""
                                        << "cn" << both << "EARLY_EXIT=2\n"
                                        << "" << false << E << "natapp启动失败: 客户端已退出 (退出码 2)"
                                        << "" << QStringList { "natapp <-authtoken=tok1>" };
    // The wording differs from cpolar's, but it too contains 超时, by which startOutcomes() knows
    // that the client is still running.
    QTest::newRow("natapp never an address") << "natapp"
                                             << "tok1"
                                             << ""
                                             << "cn" << both << ""
                                             << "" << false << E << "natapp启动超时"
                                             << "" << QStringList { "natapp <-authtoken=tok1>" };
}

// Sets up the fake clients and the fake status interface, saves the configuration, starts once and
// compares the whole outcome: result, status, message, address and commands. The running clients
// are counted last, because a process may take a while to appear or go.
void TstTunnelService::startOutcomes()
{
    QFETCH(QString, provider);
    QFETCH(QString, token);
    QFETCH(QString, subdomain);
    QFETCH(QString, region);
    QFETCH(QStringList, present);
    QFETCH(QString, control);
    QFETCH(QString, statusApi);
    QFETCH(bool, ok);
    QFETCH(TunnelStatus, status);
    QFETCH(QString, error);
    QFETCH(QString, url);
    QFETCH(QStringList, calls);

    Clients clients(present);
    clients.control(control);
    // FakeMainStation serves as a plain HTTP server here; the service is pointed at its port
    // instead of the real status interface.
    FakeMainStation api;
    TunnelService::setStatusApiPortForTest(api.port());
    if (statusApi == "uri") {
        api.on("POST", "/api/tunnels", FakeResponse::json({ { "uri", "https://svc.cpolar.cn" } }, 201));
    } else if (statusApi == "list") {
        api.on("POST", "/api/tunnels", FakeResponse::json({}, 500));
        api.on("GET", "/api/tunnels",
            FakeResponse::json({ { "tunnels",
                QVariantList { QVariantMap { { "public_url", "tcp://1.cpolar.io" } },
                    QVariantMap { { "public_url", "https://second.cpolar.io" } } } } }));
    } else if (statusApi == "nothing") {
        // A null list must be read as an empty one.
        api.on("POST", "/api/tunnels", FakeResponse::json({}, 500));
        api.on("GET", "/api/tunnels", FakeResponse::raw(R"({"tunnels":null})", "application/json"));
    } else if (statusApi == "shapes") {
        // Right keys with wrong types: a number and an array where text belongs, then a list
        // holding a number, a text and an object without a usable address.
        api.on(
            "POST", "/api/tunnels", FakeResponse::raw(R"({"public_url":5,"uri":[1]})", "application/json"));
        api.on("GET", "/api/tunnels",
            FakeResponse::raw(R"({"tunnels":[7,"x",{"public_url":{}}]})", "application/json"));
    } else if (statusApi == "huge") {
        // 1100 * 1024 is 1,126,400 bytes, above the 1,048,576 of 1 MiB. Blanks before the closing
        // brace are valid JSON, so the size is the only thing wrong with the answer.
        const QByteArray pad(1100 * 1024, ' ');
        api.on("POST", "/api/tunnels",
            FakeResponse::raw(R"({"public_url":"https://big.cpolar.cn")" + pad + "}", "application/json"));
        api.on("GET", "/api/tunnels", FakeResponse::raw("[]", "application/json"));
    }

    TunnelService& svc = TunnelService::instance();
    if (!provider.isEmpty()) {
        const TunnelProvider p = provider == "natapp" ? TunnelProvider::natapp
            : provider == "none"                      ? TunnelProvider::none
                                                      : TunnelProvider::cpolar;
        run(svc.saveConfig(config(p, token, subdomain, region)));
    }
    QCOMPARE(run(svc.start()), ok);
    QCOMPARE(svc.status(), status);
    QCOMPARE(svc.errorMessage(), error);
    QCOMPARE(svc.publicUrl(), url);
    QCOMPARE(clients.calls(), calls);
    if (statusApi == "uri") {
        const auto posted = api.requests("POST", "/api/tunnels");
        // One POST only, with the fields in this order and the port as text.
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().body,
            QByteArray(R"({"name":"orvanta","proto":"http","addr":"8080","region":"cn"})"));
    }
    // A failed start leaves its client running only after a time-out (the Part's rule).
    const bool running = error.contains("超时") || (ok && statusApi.isEmpty() && provider != "none");
    // Polls because the count comes from the process list. One client is expected after a
    // time-out, or after a success that came from a client's own output; rows answered by the
    // service have no such process.
    QTRY_COMPARE_WITH_TIMEOUT(clients.running(), running ? 1 : 0, kClientWaitMs);
}

void TstTunnelService::neverTwoClients()
{
    Clients clients;
    clients.control("ADDRESS=https://one.cpolar.top\n");
    TunnelService& svc = TunnelService::instance();
    run(svc.saveConfig(config(TunnelProvider::cpolar, "tok1")));
    QVERIFY(run(svc.start()));
    // Kept so that the second start can be seen to run a new process.
    const qint64 first = svc.clientPid();
    QVERIFY(first > 0);
    QTRY_COMPARE_WITH_TIMEOUT(clients.running(), 1, kClientWaitMs);

    // A second start ends the first client before its own begins.
    QVERIFY(run(svc.start()));
    QVERIFY(svc.clientPid() != first);
    // The old number may still have an entry under /proc, for example because the system gave it
    // to another process, so in that case the count of clients decides.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1/cmdline").arg(first)) || clients.running() == 1);
    QTRY_COMPARE_WITH_TIMEOUT(clients.running(), 1, kClientWaitMs);

    // Two starts overlapping: the first gives way, one client remains. The second begins once
    // the first's client runs, long before that client tells its address.
    clients.control("ADDRESS=https://two.natappfree.cc\nADDRESS_DELAY=1.5\n");
    run(svc.saveConfig(config(TunnelProvider::natapp, "tok1")));
    // The client of the second start still runs, so its number is kept to tell it from the one
    // about to come.
    const qint64 earlier = svc.clientPid();
    // Not waited for: the task is held while the event loop in the next line carries it forward.
    auto firstStart = svc.start();
    // The check for > 0 covers the moment between the end of the old client and the start of the
    // new one.
    QTRY_VERIFY_WITH_TIMEOUT(svc.clientPid() > 0 && svc.clientPid() != earlier, kClientWaitMs);
    QVERIFY(run(svc.start()));
    // The start that was overtaken returns false, yet the status stays active, since that now
    // belongs to the second start.
    QVERIFY(!run(std::move(firstStart)));
    QCOMPARE(svc.status(), TunnelStatus::active);
    QTRY_COMPARE_WITH_TIMEOUT(clients.running(), 1, kClientWaitMs);

    // One stop is enough after two overlapping starts: a client left over from the first would
    // keep the count above 0.
    run(svc.stop());
    QTRY_COMPARE_WITH_TIMEOUT(clients.running(), 0, kClientWaitMs);
    QCOMPARE(svc.status(), TunnelStatus::inactive);
    QCOMPARE(svc.publicUrl(), QString());
}

// A stop while start() still waits for an address must end both the wait and the client. The start
// then returns false, but status inactive and an empty message set it apart from a start that
// failed.
void TstTunnelService::stopDuringStart()
{
    Clients clients;
    clients.control(""); // never an address
    TunnelService& svc = TunnelService::instance();
    run(svc.saveConfig(config(TunnelProvider::natapp, "tok1")));
    auto starting = svc.start();
    // The stop has to meet a running client, so the test waits for the process and then confirms
    // that the service is still starting.
    QTRY_COMPARE_WITH_TIMEOUT(clients.running(), 1, kClientWaitMs);
    QCOMPARE(svc.status(), TunnelStatus::starting);
    run(svc.stop());
    QVERIFY(!run(std::move(starting)));
    QCOMPARE(svc.status(), TunnelStatus::inactive);
    QCOMPARE(svc.errorMessage(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(clients.running(), 0, kClientWaitMs);
}

void TstTunnelService::startClearsDeadAddress()
{
    Clients clients;
    clients.control("");
    TunnelService& svc = TunnelService::instance();
    run(svc.saveConfig(config(TunnelProvider::cpolar, "tok1")));
    // Stands for the address of an earlier tunnel. The start below fails, and without clearing it
    // the table codes would go on carrying a dead address.
    svc.setPublicUrlForTest("https://old.cpolar.top");
    QVERIFY(!run(svc.start()));
    QCOMPARE(svc.publicUrl(), QString());
    QCOMPARE(svc.errorMessage(), QStringLiteral("cpolar启动超时，未获取到公网地址"));
}

// The client is left running after the time-out, and its output is still read. An address that
// comes 4.5 s after its start is taken over, while the status stays at error, because the start
// itself has already been reported as failed.
void TstTunnelService::lateAddressAfterTimeout()
{
    Clients clients;
    clients.control("ADDRESS=https://late.cpolar.cn\nADDRESS_DELAY=4.5\n"); // after the 3 s time-out
    TunnelService& svc = TunnelService::instance();
    run(svc.saveConfig(config(TunnelProvider::cpolar, "tok1")));
    QVERIFY(!run(svc.start()));
    QCOMPARE(svc.status(), TunnelStatus::error);
    QTRY_COMPARE_WITH_TIMEOUT(svc.publicUrl(), QStringLiteral("https://late.cpolar.cn"), kClientWaitMs);
    QCOMPARE(svc.status(), TunnelStatus::error);
    // The address is of use only while its client lives, so the client must not have been ended by
    // the time-out.
    QTRY_COMPARE_WITH_TIMEOUT(clients.running(), 1, kClientWaitMs);
}

// The fake client prints its token on both output channels. The console must show each line with
// the value replaced by ***, for both providers, as they are given the token in different ways.
void TstTunnelService::tokenMaskedInConsole()
{
    Clients clients;
    QStringList lines;
    TunnelService::setConsoleForTest([&lines](const QString& line) { lines << line; });
    const QString token = QStringLiteral("S3cretT0ken");
    TunnelService& svc = TunnelService::instance();
    for (const auto provider : { TunnelProvider::cpolar, TunnelProvider::natapp }) {
        lines.clear();
        clients.control("PRINT_TOKEN=1\nADDRESS=https://m.natappfree.cc\n");
        run(svc.saveConfig(config(provider, token)));
        // The result is not checked: only what was written to the console between start and stop
        // counts here.
        run(svc.start());
        run(svc.stop());
        // Searches all lines joined together, so the token is found wherever it might appear, also
        // outside the lines expected below.
        QVERIFY(!lines.join('\n').contains(token));
        const QString tag = tunnelProviderName(provider);
        // The expected line for cpolar is "cpolar: fake cpolar: authtoken=***"; the same text from
        // the error channel is tagged "cpolar err".
        QVERIFY2(lines.contains(tag + ": fake " + tag + ": authtoken=***"), qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(tag + " err: fake " + tag + ": authtoken=***"));
    }
}

// The control text is shell code here: it defines a function that the fake client runs before it
// tells an address. Its three printed lines test one rule of the reader each, and the address
// comes from the last of them.
void TstTunnelService::outputReadByLines()
{
    Clients clients;
    QStringList lines;
    TunnelService::setConsoleForTest([&lines](const QString& line) { lines << line; });
    // An address written in two pieces, a malformed byte, and a line over 64 KiB.
    clients.control(QStringLiteral("before_address() {\n"
                                   "  printf 'bad \\377 byte\\n'\n"
                                   "  head -c 70000 /dev/zero | tr '\\0' a; printf '\\n'\n"
                                   "  printf 'url=https://spl'; sleep 0.2; printf 'it.cpolar.top\\n'\n"
                                   "}\n"));
    TunnelService& svc = TunnelService::instance();
    run(svc.saveConfig(config(TunnelProvider::cpolar, "tok1")));
    QVERIFY(run(svc.start()));
    QCOMPARE(svc.publicUrl(), QStringLiteral("https://split.cpolar.top"));
    // Octal 377 is the byte 0xFF, which does not occur in UTF-8. It becomes one replacement
    // character, and the rest of the line survives.
    QVERIFY(lines.contains(QStringLiteral("cpolar: bad \uFFFD byte")));
    // A line is cut at 64 KiB and the rest is given out as a line of its own: 70000 letters become
    // 65536 and 4464, and none is lost.
    QVERIFY(lines.contains(QStringLiteral("cpolar: ") + QString(64 * 1024, 'a')));
    QVERIFY(lines.contains(QStringLiteral("cpolar: ") + QString(70000 - 64 * 1024, 'a')));
}

// Stopping must also work with nothing to stop: it clears an error and an old address and runs no
// client command.
void TstTunnelService::stopWithoutClient()
{
    Clients clients;
    TunnelService& svc = TunnelService::instance();
    svc.setStatusForTest(TunnelStatus::error);
    svc.setPublicUrlForTest("https://x.cpolar.top");
    run(svc.stop());
    QCOMPARE(svc.status(), TunnelStatus::inactive);
    QCOMPARE(svc.publicUrl(), QString());
    QCOMPARE(clients.calls(), QStringList {});
}

void TstTunnelService::healthFailureKeepsActive()
{
    Clients clients;
    QStringList lines;
    TunnelService::setConsoleForTest([&lines](const QString& line) { lines << line; });
    // Port 0 lets the system choose a free port. The probe closes it at the end of the block, so a
    // connection to that number should be refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    TunnelService::setHealthForTest(50ms, QStringLiteral("http://127.0.0.1:%1/api/health").arg(closedPort));
    clients.control("ADDRESS=https://h.cpolar.top\n");
    TunnelService& svc = TunnelService::instance();
    run(svc.saveConfig(config(TunnelProvider::cpolar, "tok1")));
    QVERIFY(run(svc.start()));
    // The message must come at least twice, which shows that the checks go on after the first
    // failure.
    QTRY_VERIFY(lines.count(QStringLiteral("穿透健康检查失败，可能连接已断开")) >= 2);
    // A failed check is only reported. It does not change the status, so the client and its
    // address remain in use.
    QCOMPARE(svc.status(), TunnelStatus::active);
}

// Saves and loads through the preferences, then loads text written by hand. The token must not be
// stored in clear, yet a clear one is still readable, and a load without a stored value changes
// nothing.
void TstTunnelService::configRoundTrip()
{
    Clients clients;
    TunnelService& svc = TunnelService::instance();
    const TunnelConfig c = config(TunnelProvider::natapp, "tok-秘密", "shop", "hk");
    run(svc.saveConfig(c));
    const QString stored = Prefs::getString("tunnel_config");
    QVERIFY(!stored.contains("tok-"));
    const QVariantMap map = QJsonDocument::fromJson(stored.toUtf8()).object().toVariantMap();
    QVERIFY(SecretStore::isProtected(map.value("authtoken").toString()));
    // Everything before the word authtoken is compared, which fixes provider as the first key and
    // the compact form without blanks.
    QCOMPARE(stored.left(stored.indexOf("authtoken")), QStringLiteral("{\"provider\":\"natapp\",\""));
    // Drops the configuration in memory, so that the comparison below can succeed only with what
    // was read back.
    svc.setConfigForTest(std::nullopt);
    run(svc.loadConfig());
    QVERIFY(svc.config().has_value());
    QVERIFY(*svc.config() == c);

    // A token stored in clear reads as itself; unknown provider and missing keys take defaults.
    Prefs::setString("tunnel_config", R"({"provider":"frp","authtoken":"plain1"})");
    // "frp" is no known provider and becomes cpolar; the missing port becomes 8080.
    run(svc.loadConfig());
    QVERIFY(*svc.config() == config(TunnelProvider::cpolar, "plain1"));
    QCOMPARE(svc.config()->localPort, 8080);

    // Absent: the held configuration stays.
    Prefs::remove("tunnel_config");
    run(svc.loadConfig());
    QCOMPARE(svc.config()->authtoken, QStringLiteral("plain1"));
}

// Each text must be refused as a whole. A port has to be a whole JSON number from 1 to 65535, and
// text, fractions and booleans are not converted.
void TstTunnelService::badConfig_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("array") << "[1,2]";
    QTest::newRow("not JSON") << "provider=cpolar";
    QTest::newRow("port as text") << R"({"localPort":"8080"})";
    QTest::newRow("port zero") << R"({"localPort":0})";
    QTest::newRow("port too large") << R"({"localPort":70000})";
    QTest::newRow("port fraction") << R"({"localPort":80.5})";
    // A lenient conversion would turn true into port 1.
    QTest::newRow("port bool") << R"({"localPort":true})";
}

void TstTunnelService::badConfig()
{
    QFETCH(QString, stored);
    Clients clients;
    TunnelService& svc = TunnelService::instance();
    // Something must be held already, to show that a failed load leaves it as it was and does not
    // replace a part of it.
    svc.setConfigForTest(config(TunnelProvider::natapp, "held"));
    Prefs::setString("tunnel_config", stored);
    QVERIFY_THROWS_EXCEPTION(AppError, run(svc.loadConfig()));
    QCOMPARE(svc.config()->authtoken, QStringLiteral("held"));
    QCOMPARE(svc.config()->provider, TunnelProvider::natapp);
}

void TstTunnelService::qrContent_data()
{
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The name is encoded as UTF-8 bytes: 区 gives %E5%8C%BA, and the blank gives %20 rather than a
    // plus sign.
    QTest::newRow("letter, blank, Chinese")
        << "https://a.cpolar.top" << qint64(12) << "A区 1号"
        << "https://a.cpolar.top/order?table=12&name=A%E5%8C%BA%201%E5%8F%B7";
    // Left as they are, & and # would end the name early and + could be read as a blank, so each
    // of these is escaped.
    QTest::newRow("reserved characters") << "https://a.cpolar.top" << qint64(3) << "&#%?=+/"
                                         << "https://a.cpolar.top/order?table=3&name=%26%23%25%3F%3D%2B%2F";
    // These are the marks that JavaScript's encodeURIComponent leaves alone as well.
    QTest::newRow("kept characters") << "https://a.cpolar.top" << qint64(4) << "-_.!~*'()"
                                     << "https://a.cpolar.top/order?table=4&name=-_.!~*'()";
    // Without a public address the result is empty, not a code with only a path in it.
    QTest::newRow("no public address") << "" << qint64(12) << "A区"
                                       << "";
}

void TstTunnelService::qrContent()
{
    QFETCH(QString, publicUrl);
    QFETCH(qint64, id);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    Clients clients;
    TunnelService::instance().setPublicUrlForTest(publicUrl);
    QCOMPARE(TunnelService::instance().getQrContent(id, name), expected);
}

void TstTunnelService::lanUrl()
{
    Clients clients;
    TunnelService& svc = TunnelService::instance();
    // No configuration has been set in this test yet, and the port is the default 8080.
    QCOMPARE(svc.getLanUrl("192.168.1.20"), QStringLiteral("http://192.168.1.20:8080"));
    TunnelConfig c = config(TunnelProvider::cpolar, "t");
    // A configured port takes the place of the default in the address.
    c.localPort = 9090;
    svc.setConfigForTest(c);
    QCOMPARE(svc.getLanUrl("192.168.1.20"), QStringLiteral("http://192.168.1.20:9090"));
}

QTEST_GUILESS_MAIN(TstTunnelService)
#include "tst_tunnel_service.moc"
