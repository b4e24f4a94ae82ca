/*
 * Checks cached sales and stock figures against rows written to a database, then the answers an
 * HTTP server gives from them. The figures are loaded by warmUp() and warmStock() into state
 * shared by FoodAiBusinessProvider objects, so a test writes its rows first, warms next and reads
 * last. Tests over HTTP then call startServer(), which notes the port that exchange() connects to,
 * and bodyOf() cuts the body out of the raw answer. The expected texts hold a fixed day and time,
 * so they depend on a pinned clock.
 */
#include "../data/db_fixture.h"
#include "../waits.h"
#include "core/assistant/ai_api_server.h"
#include "core/assistant/food_ai_provider.h"
#include "core/data/db_helper.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

// The assistant's figures from a real database file, and its loopback interface answered
// over raw sockets, byte for byte.
class TstAiApiServer : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each test function, and again for each row of
    // a _data table, so rows do not share a server or cached figures.
    void init();
    void cleanup();
    void loadingBeforeWarmUp();
    void figures();
    void failedWarmUpKeepsLoading();
    void cacheUnchangedAfterSale();
    void answers_data();
    void answers();
    void hostCheck_data();
    void hostCheck();
    void queryDecoding_data();
    void queryDecoding();
    void askOverHttp();
    void spoken_data();
    void spoken();

private:
    void startServer();
    // One request on its own connection; the whole raw answer.
    QByteArray exchange(const QByteArray& request);
    static QByteArray bodyOf(const QByteArray& answer);

    DbFixture m_db;
    std::unique_ptr<AiApiServer> m_server;
    int m_port = 0;
};

namespace
{
// Despite the name, the status argument also allows an unpaid order. Total and final amount are
// set alike, so these tests do not tell which of the two is summed.
void addPaidOrder(
    const QString& method, double amount, const QString& createdAt, const QString& status = "已支付")
{
    // The random number keeps the order numbers of one test apart.
    DBHelper::insert("orders",
        { { "order_no", "A" + QString::number(QRandomGenerator::global()->generate()) },
            { "total_amount", amount }, { "final_amount", amount }, { "payment_method", method },
            { "payment_status", status }, { "created_at", createdAt } });
}
} // namespace

void TstAiApiServer::init()
{
    m_db.fresh();
    FoodAiBusinessProvider::resetForTests();
    // Port 0 lets the system pick a free port, so the real number has to be read back after the
    // start.
    AiApiServer::setPortForTest(0);
}

void TstAiApiServer::cleanup()
{
    // The server goes before the database is taken down. For tests that never started one, the
    // reset does nothing.
    m_server.reset();
    m_db.done();
}

void TstAiApiServer::startServer()
{
    m_server = std::make_unique<AiApiServer>("food", FoodAiBusinessProvider(), AiApiServer::kDefaultPort);
    QCoro::waitFor(m_server->start());
    m_port = m_server->listeningPort();
    QVERIFY(m_port > 0);
}

// Returns what arrived until the server closed the connection or kSlowWaitMs ran out, and an empty
// array when no connection was made. Requests therefore carry "Connection: close"; on a connection
// kept open the loop would wait for the whole limit.
QByteArray TstAiApiServer::exchange(const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
    // This can succeed before the server's code has run, because the system completes the
    // handshake for a listening socket.
    if (!socket.waitForConnected(kSlowWaitMs))
        return {};
    socket.write(request);
    QByteArray all;
    // The event loop must turn for the server, which lives in this thread.
    QElapsedTimer t;
    t.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && t.elapsed() < kSlowWaitMs) {
        // Both sides need their turn: processEvents() lets the server accept and answer,
        // waitForReadyRead() moves bytes on the client's socket. Blocking on the client alone
        // would starve the server.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        socket.waitForReadyRead(10);
        all += socket.readAll();
    }
    // Picks up bytes that were still buffered when the loop ended.
    return all + socket.readAll();
}

QByteArray TstAiApiServer::bodyOf(const QByteArray& answer)
{
    // The first blank line ends the headers, and its four bytes are skipped. Without one the body
    // counts as empty.
    const qsizetype i = answer.indexOf("\r\n\r\n");
    return i < 0 ? QByteArray() : answer.mid(i + 4);
}

// init() has dropped the cached figures and nothing is warmed here, so the provider must answer
// with zeros and the "loading" note instead of failing.
void TstAiApiServer::loadingBeforeWarmUp()
{
    FoodAiBusinessProvider p;
    QCOMPARE(p.todaySales().toJson(),
        QByteArray(R"({"date":"2026-12-14","cash":0,"wechat":0,"alipay":0,"member":0,)"
                   R"("total":0,"order_count":0,"unpaid_tables":0,"note":"loading"})"));
    QVERIFY(p.lowStock().isEmpty());
    QVERIFY(p.lastBackupTime().isNull());
}

void TstAiApiServer::figures()
{
    addPaidOrder("现金", 30, "2026-12-14 11:00:00");
    addPaidOrder("微信", 20.5, "2026-12-14 12:00:00");
    addPaidOrder("现金", 99, "2026-12-14 12:30:00", "未支付"); // unpaid: counts nowhere
    addPaidOrder("现金", 77, "2026-12-13 12:30:00"); // yesterday
    // Emptied first, so that the table count rests only on the rows below.
    DBHelper::exec("DELETE FROM tables_info");
    // Three tables in use and one merged make the expected unpaid_tables of 4; the six free ones
    // do not count.
    const QStringList statuses
        = { "用餐中", "用餐中", "用餐中", "已合并", "空闲", "空闲", "空闲", "空闲", "空闲", "空闲" };
    for (const QString& s : statuses)
        DBHelper::insert("tables_info", { { "name", "T" }, { "status", s } });
    DBHelper::exec("DELETE FROM inventory");
    // The limit for low stock includes 5: a quantity of 5 is listed and 5.5 is not. The row with a
    // null name must appear with an empty name, not vanish.
    DBHelper::insert("inventory", { { "name", "葱" }, { "quantity", 5 } });
    DBHelper::insert("inventory", { { "name", "姜" }, { "quantity", 5.5 } });
    DBHelper::insert("inventory", { { "name", QVariant() }, { "quantity", 1 } });
    QCoro::waitFor(FoodAiBusinessProvider::warmUp());
    QCoro::waitFor(FoodAiBusinessProvider::warmStock());
    FoodAiBusinessProvider p;
    // Only the first two orders count: 30 + 20.5 = 50.5 from 2 orders. The "note" key is gone once
    // the warm-up has succeeded.
    QCOMPARE(p.todaySales().toJson(),
        QByteArray(R"({"date":"2026-12-14","cash":30,"wechat":20.5,"alipay":0,)"
                   R"("member":0,"total":50.5,"order_count":2,"unpaid_tables":4})"));
    QCOMPARE(JsonWriter::write(p.lowStock()), QByteArray(R"([{"name":"葱","qty":5},{"name":"","qty":1}])"));

    // At most 20 low items.
    for (int i = 0; i < 25; ++i)
        DBHelper::insert("inventory", { { "name", QString("料%1").arg(i) }, { "quantity", 0 } });
    // 27 rows now qualify, the 25 new ones and two from before, and the list stops at 20. The
    // existing p sees the new stock because the cache is shared between objects.
    QCoro::waitFor(FoodAiBusinessProvider::warmStock());
    QCOMPARE(p.lowStock().size(), 20);
}

void TstAiApiServer::failedWarmUpKeepsLoading()
{
    // The data folder is blocked by a file: the database cannot be opened.
    DBHelper::closeDb();
    // The folder is replaced by a plain file of the same name, so neither the folder nor the
    // database in it can be created. The handle is closed first, otherwise the open connection
    // would go on working.
    const QString root = QFileInfo(DBHelper::dbPath()).absolutePath();
    QDir(root).removeRecursively();
    QFile blocker(root);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A failed warm-up has to finish without throwing, since waitFor() would pass the exception on
    // to the test. The failure shows in lastError() and the figures stay at "loading".
    QCoro::waitFor(FoodAiBusinessProvider::warmUp());
    QCoro::waitFor(FoodAiBusinessProvider::warmStock());
    QVERIFY(!FoodAiBusinessProvider::lastError().isEmpty());
    startServer();
    const QByteArray answer
        = exchange("GET /ai/sales/today HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QCOMPARE(bodyOf(answer),
        QByteArray(
            R"({"data":{"date":"2026-12-14","cash":0,"wechat":0,"alipay":0,"member":0,"total":0,)"
            R"("order_count":0,"unpaid_tables":0,"note":"loading"},"spoken":"今天一共收了约 0 元，0 单。"})"));
    QVERIFY(FoodAiBusinessProvider().lowStock().isEmpty());
    // The blocking file has to go, or later tests could not create the data folder again.
    QFile::remove(root);
}

void TstAiApiServer::cacheUnchangedAfterSale()
{
    addPaidOrder("现金", 10, "2026-12-14 11:00:00");
    QCoro::waitFor(FoodAiBusinessProvider::warmUp());
    startServer();
    const QByteArray get = "GET /ai/sales/today HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    const QByteArray before = bodyOf(exchange(get));
    QVERIFY(before.contains(R"("total":10)"));
    // A fresh count would now give 50, but no warm-up follows, so the answer must stay at 10, byte
    // for byte.
    addPaidOrder("微信", 40, "2026-12-14 13:00:00");
    QCOMPARE(bodyOf(exchange(get)), before);
}

// Each row gives a request line without its version, the status and the body. A body ending in
// "..." is compared only up to that point, which suits answers too long to spell out.
void TstAiApiServer::answers_data()
{
    QTest::addColumn<QByteArray>("request"); // method and target
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // exact, or a prefix ending in "..."
    QTest::newRow("health")
        << QByteArray("GET /ai/health") << 200
        << QByteArray(R"({"ok":true,"product":"food","role":"ai-api","engine":"orvanta-brain"})");
    // HEAD gets the status of the matching GET but no body.
    QTest::newRow("head health") << QByteArray("HEAD /ai/health") << 200 << QByteArray();
    QTest::newRow("capabilities")
        << QByteArray("GET /ai/capabilities") << 200
        << QByteArray(
               R"({"product":"food","actions":[{"id":"food.install_guide","label":"打开安装指引",)"
               R"("route":"/help/install","hint":"按步骤装软件","autoFill":null,"autoSubmit":false},...)");
    QTest::newRow("actions") << QByteArray("GET /ai/actions") << 200
                             << QByteArray(R"({"product":"food","actions":[{"id":"food.install_guide",...)");
    QTest::newRow("status") << QByteArray("GET /ai/status") << 200
                            << QByteArray(R"({"product":"food","last_backup":null,"low_stock":[],"system":)"
                                          R"({"product":"food","sales":{"date":"2026-12-14",...)");
    QTest::newRow("ping") << QByteArray("GET /ai/test/ping") << 200
                          << QByteArray(R"({"pong":true,"time":"2026-12-14T18:30:05.123"})");
    // A missing question is no error: it gets the fallback reply with status 200.
    QTest::newRow("ask without q")
        << QByteArray("GET /ai/ask") << 200
        << QByteArray(
               R"({"q":"","product":"food","reply":"这个问题我不太确定。您可以问：安装、结账、打印、内网穿透、支付、报表。",)"
               R"("kind":"fallback","steps":[],"actions":[],"need_input":[],"diagnosis":{},"sales":...)");
    QTest::newRow("ask printer")
        << QByteArray("GET /ai/ask?q=%E6%89%93%E5%8D%B0%E6%9C%BA%E4%B8%8D%E6%89%93%E5%8D%B0%E4%BA%86") << 200
        << QByteArray(R"({"q":"打印机不打印了","product":"food","reply":"【自检·打印机】...)");
    // Other methods on a known path get the same 404 as an unknown path, not a 405.
    QTest::newRow("post") << QByteArray("POST /ai/ask") << 404 << QByteArray("Route not found");
    QTest::newRow("options") << QByteArray("OPTIONS /ai/health") << 404 << QByteArray("Route not found");
    QTest::newRow("trailing slash") << QByteArray("GET /ai/health/") << 404 << QByteArray("Route not found");
    QTest::newRow("upper case") << QByteArray("GET /AI/health") << 404 << QByteArray("Route not found");
    // %68 is "h", so a decoded path would match /ai/health. The 404 shows that paths are compared
    // as sent, just as case and a trailing slash matter in the rows above.
    QTest::newRow("escaped path") << QByteArray("GET /ai/%68ealth") << 404 << QByteArray("Route not found");
    QTest::newRow("unknown") << QByteArray("GET /debug") << 404 << QByteArray("Route not found");
}

void TstAiApiServer::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QCoro::waitFor(FoodAiBusinessProvider::warmUp());
    startServer();
    const QByteArray answer = exchange(request + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
        + "\r\nConnection: close\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.constData());
    // Header names may come in either case, so the head is lowered before the search.
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n")).toLower();
    // Without these headers a browser does not let pages of another origin read the answer.
    QVERIFY(!head.contains("access-control-"));
    if (status == 200)
        QVERIFY(head.contains("\r\ncontent-type: application/json; charset=utf-8"));
    const QByteArray got = bodyOf(answer);
    if (body.endsWith("...")) {
        QVERIFY2(got.startsWith(body.chopped(3)), got.constData());
        // The prefix says nothing about the rest, so the whole body must also parse as JSON.
        QVERIFY(!QJsonDocument::fromJson(got).isNull());
    } else {
        QCOMPARE(got, body);
    }
}

void TstAiApiServer::hostCheck_data()
{
    QTest::addColumn<QByteArray>("hostLine"); // the whole Host header line, or none
    QTest::addColumn<bool>("allowed");
    QTest::newRow("ip") << QByteArray("Host: 127.0.0.1\r\n") << true;
    QTest::newRow("ip with port") << QByteArray("Host: 127.0.0.1:PORT\r\n") << true;
    QTest::newRow("localhost") << QByteArray("Host: localhost\r\n") << true;
    QTest::newRow("LOCALHOST with port") << QByteArray("Host: LocalHost:PORT\r\n") << true;
    QTest::newRow("other port") << QByteArray("Host: 127.0.0.1:1\r\n") << false;
    QTest::newRow("foreign") << QByteArray("Host: attacker.example:PORT\r\n") << false;
    QTest::newRow("suffix") << QByteArray("Host: localhost.attacker.example\r\n") << false;
    // Refused although it is a loopback address: only the two names above are accepted.
    QTest::newRow("ipv6 loopback") << QByteArray("Host: [::1]:PORT\r\n") << false;
    QTest::newRow("empty") << QByteArray("Host: \r\n") << false;
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("two") << QByteArray("Host: 127.0.0.1\r\nHost: attacker.example\r\n") << false;
}

void TstAiApiServer::hostCheck()
{
    QFETCH(QByteArray, hostLine);
    QFETCH(bool, allowed);
    QCoro::waitFor(FoodAiBusinessProvider::warmUp());
    startServer();
    // The port is known only after startServer(), so the rows carry the word PORT until here.
    hostLine.replace("PORT", QByteArray::number(m_port));
    const QByteArray answer
        = exchange("GET /ai/sales/today HTTP/1.1\r\n" + hostLine + "Connection: close\r\n\r\n");
    if (allowed) {
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.constData());
        QVERIFY(bodyOf(answer).startsWith(R"({"data":{"date":)"));
    } else {
        QVERIFY2(answer.startsWith("HTTP/1.1 403 "), answer.constData());
        QCOMPARE(bodyOf(answer), QByteArray("Forbidden"));
    }
    QVERIFY(!answer.toLower().contains("access-control-"));
}

void TstAiApiServer::queryDecoding_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("q");
    QTest::newRow("plus is space") << QByteArray("q=ALIPAY+%E9%85%8D%E7%BD%AE") << "ALIPAY 配置";
    // A plus becomes a space before the escapes are decoded; the other way round, %2B would end up
    // as a space too.
    QTest::newRow("escaped plus") << QByteArray("q=1%2B1") << "1+1";
    // Escapes without two hex digits stay in the text as they are.
    QTest::newRow("broken escape") << QByteArray("q=50%zz%4") << "50%zz%4";
    // FF cannot occur in UTF-8, so it turns into the replacement character and the rest is kept.
    QTest::newRow("bad utf-8") << QByteArray("q=%FFok") << QString(QChar(0xFFFD)) + "ok";
    QTest::newRow("missing") << QByteArray("x=1") << "";
    QTest::newRow("empty query") << QByteArray() << "";
    QTest::newRow("first of two") << QByteArray("q=a&q=b") << "a";
    // A key without "=" reads like a missing one: both give an empty text.
    QTest::newRow("key without value") << QByteArray("q&x=1") << "";
    QTest::newRow("not trimmed") << QByteArray("q=+a+") << " a ";
}

void TstAiApiServer::queryDecoding()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, q);
    // queryText() is static and takes the raw query, so no server is needed.
    QCOMPARE(AiApiServer::queryText(raw, "q"), q);
}

void TstAiApiServer::askOverHttp()
{
    addPaidOrder("现金", 128.5, "2026-12-14 11:00:00");
    QCoro::waitFor(FoodAiBusinessProvider::warmUp());
    startServer();
    const QByteArray answer = exchange("GET /ai/ask?q=%E6%9C%8D%E5%8A%A1%E5%99%A8%E8%BF%9E%E4%B8%8D%E4%B8%8A "
                                       "HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    const QJsonObject o = QJsonDocument::fromJson(bodyOf(answer)).object();
    // Counting the keys makes an added one fail as well, not just a missing one.
    QCOMPARE(o.keys().size(), 10);
    QCOMPARE(o.value("q").toString(), QString("服务器连不上"));
    QCOMPARE(o.value("kind").toString(), QString("diagnose"));
    // Null for a diagnosis, whereas the fallback reply in answers_data() has an empty list.
    QVERIFY(o.value("need_input").isNull());
    QCOMPARE(o.value("diagnosis").toObject().value("which").toString(), QString("network"));
    QCOMPARE(o.value("spoken").toString(), QString("今天一共收了约 129 元，1 单。"));
    // The keys in the interface's order.
    const QByteArray body = bodyOf(answer);
    // QJsonObject sorts its keys, so the order has to be read from the raw body. Each key's first
    // occurrence must lie after the one before; a missing key gives -1 and fails too.
    qsizetype last = -1;
    for (const char* key : { "\"q\"", "\"product\"", "\"reply\"", "\"kind\"", "\"steps\"", "\"actions\"",
             "\"need_input\"", "\"diagnosis\"", "\"sales\"", "\"spoken\"" }) {
        const qsizetype at = body.indexOf(key);
        QVERIFY2(at > last, key);
        last = at;
    }
}

void TstAiApiServer::spoken_data()
{
    QTest::addColumn<double>("total");
    QTest::addColumn<int>("orders");
    QTest::addColumn<QString>("text");
    // Exactly half goes up: 128.5 gives 129, where rounding half to even would give 128. The next
    // row, 128.49, goes down to 128.
    QTest::newRow("half up") << 128.5 << 5 << "今天一共收了约 129 元，5 单。";
    QTest::newRow("down") << 128.49 << 1 << "今天一共收了约 128 元，1 单。";
    QTest::newRow("zero") << 0.0 << 0 << "今天一共收了约 0 元，0 单。";
}

void TstAiApiServer::spoken()
{
    QFETCH(double, total);
    QFETCH(int, orders);
    QFETCH(QString, text);
    QCOMPARE(AiApiServer::speak(JsonObject { { "total", total }, { "order_count", orders } }), text);
}

QTEST_GUILESS_MAIN(TstAiApiServer)
#include "tst_ai_api_server.moc"
