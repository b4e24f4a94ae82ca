// The event stream: wire form, broadcast order, dead and slow clients, heartbeat, and the
// station's push client against the real server.

#include "server_fixture.h"

#include "core/notify/event_names.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/platform/prefs.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace
{
// The opening is compared byte for byte, so header order and spelling matter as well as the
// values. StreamClient also uses the size of this text to know how many bytes to take off the
// connection first.
const QByteArray kHead
    = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
      "Connection: keep-alive\r\nAccess-Control-Allow-Origin: *\r\nTransfer-Encoding: chunked\r\n\r\n";
// The size line is hexadecimal: 34 stands for 52 bytes, which are 17 for the event line with its
// newline, 33 for the data line and 2 for the newlines that end the message. The last \r\n belongs
// to the chunk framing and is not counted.
const QByteArray kConnectedChunk = "34\r\nevent: connected\ndata: {\"message\":\"SSE connected\"}\n\n\r\n";

// A raw stream client that has read the head and the "connected" chunk.
struct StreamClient {
    // Takes exactly the opening's length off the connection; bytes beyond it stay in raw.buffer
    // for chunk(). Nothing is checked here: a refused or late stream leaves opening short or
    // different, and the test has to compare it.
    explicit StreamClient(quint16 port)
        : raw(port)
    {
        raw.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        opening = raw.readRaw(kHead.size() + kConnectedChunk.size());
    }
    // One chunk: its size line and message. Empty when none came in time.
    std::pair<QByteArray, QByteArray> chunk(int timeoutMs = 3000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const qsizetype eol = raw.buffer.indexOf("\r\n");
            if (eol > 0) {
                bool ok = false;
                // A chunk is taken off the buffer once it has arrived whole. For a heartbeat, "d"
                // gives eol 1 and size 13, so 1 + 2 + 13 + 2 = 18 bytes must be there. Until then,
                // and also when the line is not a hex number, the buffer stays as it is and the
                // loop reads on to its deadline.
                const qsizetype size = raw.buffer.left(eol).toLongLong(&ok, 16);
                if (ok && raw.buffer.size() >= eol + 2 + size + 2) {
                    const QByteArray sizeLine = raw.buffer.left(eol);
                    const QByteArray message = raw.buffer.mid(eol + 2, size);
                    const bool framed = raw.buffer.mid(eol + 2 + size, 2) == "\r\n";
                    raw.buffer.remove(0, eol + 2 + size + 2);
                    return { sizeLine, framed ? message : QByteArray("<bad framing>") };
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            raw.socket.waitForReadyRead(5);
            raw.buffer.append(raw.socket.readAll());
        }
        return {};
    }
    QJsonObject eventJson(const QByteArray& message) const
    {
        // Skips the 7 bytes of "\ndata: " and parses the rest. An empty message or a heartbeat
        // holds no valid JSON there, so the result is an empty object, whose missing fields read
        // as 0 or an empty string.
        const qsizetype at = message.indexOf("\ndata: ");
        return QJsonDocument::fromJson(message.mid(at + 7).trimmed()).object();
    }
    RawClient raw;
    QByteArray opening;
};
} // namespace

// Server and clients share one thread, so bytes move while chunk(), QTRY_COMPARE or qWait run the
// event loop. Where a test depends on streams being registered, it waits for eventClientCount() to
// reach the expected number before it broadcasts. The last test replaces StreamClient with the
// station's own SSEService.
class TestApiEvents : public QObject
{
    Q_OBJECT

private slots:
    void openingIsByteExact();
    void eventsInOrderWithUtf8Sizes();
    void broadcastWithoutClients();
    void deadPeerRemovedOthersGoOn();
    void heartbeat();
    void headOpensNoStream();
    void streamLimit();
    void slowReaderDropped();
    void clientBytesDiscarded();
    void pushClientEndToEnd();
};

void TestApiEvents::openingIsByteExact()
{
    ServerFixture f;
    QVERIFY(f.start());
    StreamClient c(f.port);
    QCOMPARE(c.opening, kHead + kConnectedChunk);
    QTRY_COMPARE(ApiServer::eventClientCount(), 1);
    QVERIFY(c.raw.buffer.isEmpty());
}

void TestApiEvents::eventsInOrderWithUtf8Sizes()
{
    ServerFixture f;
    QVERIFY(f.start());
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(12, 0, 0, 5)));
    StreamClient a(f.port), b(f.port);
    QTRY_COMPARE(ApiServer::eventClientCount(), 2);
    ApiServer::broadcastEvent(QStringLiteral("item_done"),
        QVariantMap {
            { "item_id", 7 }, { "order_id", 3 }, { "table_name", "大厅1" }, { "dish_name", "宫保鸡丁" } });
    ApiServer::broadcastEvent(
        QStringLiteral("kitchen_update"), QVariantMap { { "order_id", 3 }, { "kitchen_status", "已出餐" } });
    // The keys inside data come in alphabetical order, as QVariantMap sorts them, although item_id
    // was written first. The outer type, data and time are not alphabetical, so their order is
    // part of the form held fixed here.
    const QByteArray expected1 = QByteArray("event: item_done\ndata: ")
        + R"({"type":"item_done","data":{"dish_name":"宫保鸡丁","item_id":7,"order_id":3,)"
        + R"("table_name":"大厅1"},"time":"2026-12-14T12:00:00.005"})" + "\n\n";
    for (StreamClient* c : { &a, &b }) {
        const auto [size1, msg1] = c->chunk();
        QCOMPARE(msg1, expected1);
        // The size counts UTF-8 bytes, not characters.
        QCOMPARE(size1, QByteArray::number(expected1.size(), 16));
        // Makes sure the size check above can tell bytes from characters: the six Chinese
        // characters take 3 bytes each in UTF-8 but one QChar each in the QString, a difference of
        // 12.
        QVERIFY(expected1.size() > QString::fromUtf8(expected1).size());
        const auto [size2, msg2] = c->chunk();
        QCOMPARE(c->eventJson(msg2)["type"].toString(), QStringLiteral("kitchen_update"));
        QCOMPARE(
            c->eventJson(msg2)["data"].toObject()["kitchen_status"].toString(), QStringLiteral("已出餐"));
    }
}

void TestApiEvents::broadcastWithoutClients()
{
    ServerFixture f;
    QVERIFY(f.start());
    ApiServer::broadcastEvent(QStringLiteral("new_order"), QVariantMap { { "order_id", 1 } });
    QCOMPARE(ApiServer::eventClientCount(), 0);
    QCOMPARE(f.call(request("GET", "/api/health")).status, 200);
}

void TestApiEvents::deadPeerRemovedOthersGoOn()
{
    ServerFixture f;
    QVERIFY(f.start());
    StreamClient a(f.port);
    auto dead = std::make_unique<StreamClient>(f.port);
    StreamClient c(f.port);
    QTRY_COMPARE(ApiServer::eventClientCount(), 3);
    // Closes this end's socket. No event loop runs before the two broadcasts, so the server has
    // not yet noticed the close and still lists three streams when it sends.
    dead.reset();
    ApiServer::broadcastEvent(
        QStringLiteral("call_waiter"), QVariantMap { { "table_id", 2 }, { "table_name", "A2" } });
    ApiServer::broadcastEvent(
        QStringLiteral("call_waiter"), QVariantMap { { "table_id", 3 }, { "table_name", "A3" } });
    for (StreamClient* s : { &a, &c }) {
        QCOMPARE(s->eventJson(s->chunk().second)["data"].toObject()["table_id"].toInt(), 2);
        QCOMPARE(s->eventJson(s->chunk().second)["data"].toObject()["table_id"].toInt(), 3);
    }
    QTRY_COMPARE(ApiServer::eventClientCount(), 2);
}

void TestApiEvents::heartbeat()
{
    ServerFixture f;
    ApiServer::setHeartbeatForTest(200);
    QVERIFY(f.start());
    QElapsedTimer timer;
    timer.start();
    StreamClient c(f.port);
    const auto [size, message] = c.chunk();
    // d is 13 in hexadecimal: 11 characters and two newlines. A line that starts with a colon is a
    // comment in the event stream format, so clients see traffic but no event.
    QCOMPARE(size, QByteArray("d"));
    QCOMPARE(message, QByteArray(": heartbeat\n\n"));
    // The timer started before the connection, so the measured time can only be longer than the
    // wait itself. The 10 ms below the period leave room for timer inaccuracy.
    QVERIFY(timer.elapsed() >= 190); // a period after the opening, not at once
    // Heartbeats go on whether or not events were sent.
    ApiServer::broadcastEvent(QStringLiteral("new_order"), QVariantMap { { "order_id", 1 } });
    QCOMPARE(c.eventJson(c.chunk().second)["type"].toString(), QStringLiteral("new_order"));
    QCOMPARE(c.chunk().second, QByteArray(": heartbeat\n\n"));
}

void TestApiEvents::headOpensNoStream()
{
    ServerFixture f;
    QVERIFY(f.start());
    const HttpReply r = f.call(request("HEAD", "/api/events"), QStringLiteral("127.0.0.1"), true);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.header("Content-Type"), QByteArray("text/event-stream"));
    QVERIFY(r.body.isEmpty());
    QCOMPARE(ApiServer::eventClientCount(), 0);
}

void TestApiEvents::streamLimit()
{
    ServerFixture f;
    ApiServer::setMaxEventClientsForTest(2);
    QVERIFY(f.start());
    StreamClient a(f.port), b(f.port);
    QTRY_COMPARE(ApiServer::eventClientCount(), 2);
    const HttpReply r = f.call(request("GET", "/api/events"));
    QCOMPARE(r.status, 503);
    QCOMPARE(r.body, QByteArray(R"({"code":-1,"message":"事件流连接数已满"})"));
    QCOMPARE(ApiServer::eventClientCount(), 2);
}

void TestApiEvents::slowReaderDropped()
{
    ServerFixture f;
    // Each message is a little over 60 KiB, so five of them unsent pass 256 KiB. What the kernel's
    // socket buffers take comes on top, which is why the loop below may run up to 400 times, about
    // 23 MiB.
    ApiServer::setEventBufferLimitForTest(256 * 1024);
    QVERIFY(f.start());
    StreamClient slow(f.port);
    StreamClient good(f.port);
    QTRY_COMPARE(ApiServer::eventClientCount(), 2);
    slow.raw.socket.setReadBufferSize(1); // stops reading: the kernel buffers fill up
    const QString big(60 * 1024, QLatin1Char('x'));
    int received = 0;
    for (int i = 0; i < 400 && ApiServer::eventClientCount() == 2; ++i) {
        ApiServer::broadcastEvent(
            QStringLiteral("new_order"), QVariantMap { { "order_no", big }, { "i", i } });
        // Taking the message off before the next broadcast keeps this client's backlog at one
        // message and runs the event loop in which the server writes.
        const QByteArray message = good.chunk().second;
        QCOMPARE(good.eventJson(message)["data"].toObject()["i"].toInt(), i);
        ++received;
    }
    QCOMPARE(ApiServer::eventClientCount(), 1);
    // The reading client goes on receiving.
    ApiServer::broadcastEvent(QStringLiteral("kitchen_update"), QVariantMap { { "order_id", 9 } });
    QVERIFY(good.chunk().second.startsWith("event: kitchen_update"));
    // The loop goes round again only while both streams are open, so two rounds mean the slow
    // client outlived the first message: a backlog cut it off, not the size of one event.
    QVERIFY(received >= 2);
}

void TestApiEvents::clientBytesDiscarded()
{
    ServerFixture f;
    QVERIFY(f.start());
    StreamClient c(f.port);
    QTRY_COMPARE(ApiServer::eventClientCount(), 1);
    c.raw.send(request("GET", "/api/health"));
    QTest::qWait(100);
    ApiServer::broadcastEvent(QStringLiteral("new_order"), QVariantMap { { "order_id", 5 } });
    // No HTTP answer in between: only the event.
    const auto [size, message] = c.chunk();
    // An HTTP answer would stand in front of the event. Its status line is no hex number, so
    // chunk() would run into its deadline and return an empty message.
    QVERIFY(message.startsWith("event: new_order\n"));
    QCOMPARE(ApiServer::eventClientCount(), 1);
}

void TestApiEvents::pushClientEndToEnd()
{
    ServerFixture f;
    QVERIFY(f.start());
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
    Speech::clearRecord();
    StationNotices::instance().start();
    auto& notices = NotificationService::instance();
    notices.resetForTest();
    const auto noticesOf = [&notices](const QString& type) { return notices.getByType(type).size(); };
    // What the push client emits, as the typed signals carry it.
    QStringList heard;
    auto& events = StationEvents::instance();
    // The lambdas refer to the local heard while the emitter is a singleton, so the handles are
    // kept and the connections cut at the end of the test.
    const QList<QMetaObject::Connection> conns {
        connect(&events, &StationEvents::orderPlaced, this,
            [&](qint64 order, qint64 table) {
                heard << QStringLiteral("new_order %1 %2").arg(order).arg(table);
            }),
        connect(&events, &StationEvents::waiterCalled, this,
            [&](qint64 table) { heard << QStringLiteral("call_waiter %1").arg(table); }),
        connect(&events, &StationEvents::itemUrgent, this,
            [&](qint64 item) { heard << QStringLiteral("item_urgent %1").arg(item); }),
        connect(&events, &StationEvents::itemDone, this,
            [&](qint64 item, qint64 order) {
                heard << QStringLiteral("item_done %1 %2").arg(item).arg(order);
            }),
        connect(&events, &StationEvents::kitchenChanged, this,
            [&](qint64 order) { heard << QStringLiteral("kitchen_update %1").arg(order); }),
    };
    auto& sse = SSEService::instance();
    SSEService::setRetryDelayMs(200);
    sse.listen(QUrl(QStringLiteral("http://127.0.0.1:%1/api/events").arg(f.port)));
    QTRY_COMPARE(ApiServer::eventClientCount(), 1);

    const QVariantList items { QVariantMap { { "dish_name", "水煮鱼" }, { "quantity", 2 } } };
    ApiServer::broadcastEvent(EventNames::NewOrder,
        QVariantMap { { "order_id", 11 }, { "order_no", "OV202612141200000001" }, { "table_name", "雅间三" },
            { "total_amount", 88.0 }, { "items", items } });
    // A type this station does not know and a call whose table id is text are dropped; the
    // stream goes on.
    ApiServer::broadcastEvent(QStringLiteral("table_moved"), QVariantMap { { "table_id", 1 } });
    ApiServer::broadcastEvent(
        EventNames::CallWaiter, QVariantMap { { "table_id", "2" }, { "table_name", "A2" } });
    ApiServer::broadcastEvent(EventNames::ItemUrgent,
        QVariantMap { { "item_id", 5 }, { "table_name", "雅间三" }, { "message", "催菜" } });
    ApiServer::broadcastEvent(EventNames::ItemDone,
        QVariantMap {
            { "item_id", 7 }, { "order_id", 11 }, { "table_name", "雅间三" }, { "dish_name", "水煮鱼" } });
    ApiServer::broadcastEvent(
        EventNames::KitchenUpdate, QVariantMap { { "order_id", 11 }, { "kitchen_status", "已出餐" } });
    // The order was sent without a table_id, so orderPlaced carries 0 for the table. The two
    // dropped events leave no trace between their neighbours, and the other four keep their order
    // of sending.
    QTRY_COMPARE(
        heard, QStringList({ "new_order 11 0", "item_urgent 5", "item_done 7 11", "kitchen_update 11" }));
    QCOMPARE(noticesOf("order"), 1);
    QVERIFY(notices.getByType("order").first().message.contains(QStringLiteral("雅间三")));
    QVERIFY(notices.getByType("order").first().message.contains(QStringLiteral("水煮鱼")));
    QCOMPARE(noticesOf("kitchen"), 1);
    QCOMPARE(noticesOf("call"), 0);
    QCOMPARE(Speech::spoken(), QStringList { QStringLiteral("催菜提醒，雅间三，催菜，请优先制作") });

    // The server drops the stream; the client comes back and gets the next event.
    ApiServer::resetForTest();
    // The client's URL names the port of the first start, so the server must come back on f.port;
    // with a new ephemeral port the client would retry in vain. The next two lines repeat the
    // fixture's own setup after its resetForTest().
    ApiServer::setPortForTest(f.port);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    QVERIFY(QCoro::waitFor(ApiServer::start()));
    QTRY_COMPARE_WITH_TIMEOUT(ApiServer::eventClientCount(), 1, 10000);
    ApiServer::broadcastEvent(
        EventNames::CallWaiter, QVariantMap { { "table_id", 4 }, { "table_name", "靠窗四号" } });
    QTRY_COMPARE(heard.size(), 5);
    QCOMPARE(heard.last(), QStringLiteral("call_waiter 4"));
    QTRY_COMPARE(noticesOf("call"), 1);
    QCOMPARE(notices.getByType("call").first().message, QStringLiteral("靠窗四号 顾客呼叫服务员！"));
    QCOMPARE(noticesOf("order"), 1);
    // Stopped while the server still runs; otherwise the singleton would go on trying to reconnect
    // once the fixture has ended it.
    sse.stop();
    for (const auto& c : conns)
        disconnect(c);
    SSEService::resetTimings();
}

QTEST_GUILESS_MAIN(TestApiEvents)
#include "tst_api_events.moc"
