/*
 * Drives the SSE push client over a real local HTTP connection and checks what comes out of it:
 * typed events, sounds, notices, speech and log lines. initTestCase() installs the recorders once,
 * and init() empties them before a data row runs. Test rows write raw event-stream bytes through
 * m_server; the client turns them into StationEvents signals, which the lambdas store in m_events.
 * Because the client is a single shared instance, a stream may stay open from one row to the next,
 * so tests that count requests stop it first. A sentinel message marks the end of a script, so
 * most checks need no guessed delay.
 */
#include "core/notify/event_names.h"
#include "core/notify/notice_host.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/platform/prefs.h"
#include "core/platform/sound.h"
#include "core/platform/speech.h"
#include "core/utils/app_logger.h"
#include "sse_test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// One captured log call. The error is kept as text, so a test can search it for the reason of a
// dropped connection.
struct LogLine {
    AppLogger::Level level;
    QString text;
    QString error;
};

// Stands in for the real notice display and keeps each notice as kind|title|message|ms, so one
// string comparison covers all four arguments.
class RecordingHost : public NoticeHost
{
public:
    QStringList shown;
    void showNotice(const QString& title, const QString& message, NoticeKind kind, int ms) override
    {
        // A kind not named here becomes "other", which matches no expected row, so an unexpected
        // kind fails the comparison.
        const QString k = kind == NoticeKind::Warning ? "warning"
            : kind == NoticeKind::Error               ? "error"
            : kind == NoticeKind::Kitchen             ? "kitchen"
                                                      : "other";
        shown << k + "|" + title + "|" + message + "|" + QString::number(ms);
    }
};

// A typed event as one comparable line: type|ids|data as JSON
QString eventLine(const QVariantMap& e)
{
    // QJsonObject writes its keys in sorted order, so expected lines list keys alphabetically
    // whatever order the payload used. An event without a data map comes out as {}.
    const QByteArray data
        = QJsonDocument(QJsonObject::fromVariantMap(e.value("data").toMap())).toJson(QJsonDocument::Compact);
    return e.value("type").toString() + "|" + e.value("ids").toString() + "|" + QString::fromUtf8(data);
}

// Ends a script. It travels the same path as the messages under test and arrives as table_update,
// which carries no ids; having no "data" member, the whole object becomes the event's data, where
// sendScript() looks for end_of_script.
const QByteArray Sentinel = "event: table_update\ndata: {\"end_of_script\":1}\n\n";

} // namespace

// Qt Test calls initTestCase() once and wraps each data row in init() and cleanup(). The server,
// the recorders and the signal connections therefore last for the whole run, while the recorded
// contents belong to a single row.
class TstSseService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void parsing_data();
    void parsing();
    void handlers_data();
    void handlers();
    void modes_data();
    void modes();
    void dropAndReconnect_data();
    void dropAndReconnect();
    void retriesWhileServerDown();
    void stopEndsTheLoop();

private:
    void connectStream();
    void sendScript(const QList<QByteArray>& chunks);
    int logCount(const QString& text, AppLogger::Level level) const;

    // Holds the preference file for this run, so modes() can clear and rewrite settings without
    // touching real ones.
    QTemporaryDir m_dir;
    SseTestServer m_server;
    QList<QVariantMap> m_events;
    QList<LogLine> m_logs;
    RecordingHost m_host;
};

// Sets up what lasts for the whole run. Nothing here is repeated per row, since a second round of
// connects would record each event twice.
void TstSseService::initTestCase()
{
    Prefs::setStorePath(m_dir.filePath("prefs.ini"));
    SoundPlayer::useRecorder(true);
    Speech::useRecorder(true);
    NoticeHost::setHost(&m_host);
    AppLogger::setSink([this](AppLogger::Level level, const QString& text, const QVariant& error) {
        m_logs << LogLine { level, text, error.toString() };
    });
    QVERIFY(m_server.listen());
    StationNotices::instance().start();
    // Every typed event the push client emits, with its ids.
    auto& events = StationEvents::instance();
    // The ids are joined in the order given, so item 1 of order 2 reads "1,2". This lambda is a
    // local, but the slots below capture it by value with [=] and so keep working after this
    // function returns; capturing it by reference would leave them dangling.
    const auto record = [this](const QString& type, const QList<qint64>& ids, const QVariantMap& data) {
        QStringList idText;
        for (const qint64 id : ids)
            idText << QString::number(id);
        m_events << QVariantMap { { "type", type }, { "ids", idText.join(',') }, { "data", data } };
    };
    connect(
        &events, &StationEvents::orderPlaced, this, [=](qint64 order, qint64 table, const QVariantMap& d) {
            record(EventNames::NewOrder, { order, table }, d);
        });
    connect(&events, &StationEvents::waiterCalled, this,
        [=](qint64 table, const QVariantMap& d) { record(EventNames::CallWaiter, { table }, d); });
    connect(&events, &StationEvents::itemUrgent, this,
        [=](qint64 item, const QVariantMap& d) { record(EventNames::ItemUrgent, { item }, d); });
    // The item comes first and the order second, the reverse of what "order before detail" might
    // suggest. An event without an order shows 0 there, as in "7,0".
    connect(&events, &StationEvents::itemDone, this, [=](qint64 item, qint64 order, const QVariantMap& d) {
        record(EventNames::ItemDone, { item, order }, d);
    });
    connect(&events, &StationEvents::kitchenChanged, this,
        [=](qint64 order, const QVariantMap& d) { record(EventNames::KitchenUpdate, { order }, d); });
    // This event and table_update carry no ids, so their ids text is empty.
    connect(&events, &StationEvents::updateAvailable, this,
        [=](const QVariantMap& d) { record(EventNames::UpdateAvailable, {}, d); });
    connect(&events, &StationEvents::tablesChanged, this,
        [=](const QVariantMap& d) { record(EventNames::TableUpdate, {}, d); });
}

// Runs before each data row. It does not stop the client, which lets connectStream() reuse an open
// stream.
void TstSseService::init()
{
    // Short enough that reconnect tests finish quickly. The waits of 300 ms in modes() and 500 ms
    // in stopEndsTheLoop() are chosen against this value, so raising it means raising them too.
    SSEService::setRetryDelayMs(150);
    m_events.clear();
    m_logs.clear();
    m_host.shown.clear();
    SoundPlayer::clearRecord();
    Speech::clearRecord();
    NotificationService::instance().resetForTest();
    // dropAndReconnect() sets 404 or 0 on the shared server. Setting 200 here keeps a row that
    // failed halfway from spoiling the next one.
    m_server.setStatus(200);
}

// Undoes the retry delay from init() and the 400 ms timeouts from dropAndReconnect(), which would
// otherwise cut off quiet streams in later tests.
void TstSseService::cleanup()
{
    SSEService::resetTimings();
}

// Counts by level and by the start of the text, so whatever follows the prefix does not matter,
// but the same text at another level is not counted.
int TstSseService::logCount(const QString& text, AppLogger::Level level) const
{
    int n = 0;
    for (const auto& l : m_logs)
        n += (l.level == level && l.text.startsWith(text)) ? 1 : 0;
    return n;
}

// Leaves an open stream alone and otherwise opens one. Both ends are asked, because a script can
// only be sent once the server holds a client and the client has accepted the response.
void TstSseService::connectStream()
{
    if (SSEService::instance().isConnected() && m_server.clientConnected())
        return;
    SSEService::instance().listen(m_server.url());
    QTRY_VERIFY(SSEService::instance().isConnected());
    QTRY_VERIFY(m_server.clientConnected());
}

// Writes each chunk on its own, with a pause so the client reads them apart, then a
// sentinel message and waits until it has been published.
void TstSseService::sendScript(const QList<QByteArray>& chunks)
{
    for (const QByteArray& c : chunks) {
        m_server.send(c);
        QTest::qWait(15);
    }
    m_server.send(Sentinel);
    // Only the last event is examined. Messages are published in the order they were sent, so once
    // the sentinel is last, everything before it has been handled, including messages that were
    // dropped or logged as errors.
    QTRY_VERIFY(!m_events.isEmpty() && m_events.last().value("data").toMap().contains("end_of_script"));
    // Leaves only the script's own events, so callers can compare m_events directly.
    m_events.removeLast();
}

// Rows give the raw chunks and the events they must yield. beforeLastChunk is the number of events
// already out when only the last chunk is still unsent; it is checked only for rows with more than
// one chunk.
void TstSseService::parsing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("beforeLastChunk");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("parseErrors");

    const QByteArray hall = "大厅3号桌"; // 厅 is E5 8E 85
    // The character starts at byte 3, so cut is 5: the first chunk ends after two of its three
    // bytes. Decoding chunk by chunk would garble it, so bytes have to be collected before they
    // are turned into text.
    const int cut = hall.indexOf("\xe5\x8e\x85") + 2;
    const QByteArray doneMsg = "event: item_done\ndata: {\"data\":{\"item_id\":7,\"table_name\":\"" + hall
        + "\"},\"time\":\"t1\"}\n\n";
    const QString doneLine = QString::fromUtf8("item_done|7,0|{\"item_id\":7,\"table_name\":\"大厅3号桌\"}");

    // The outer "type" and "time" members are not passed on; only the inner "data" object reaches
    // the signal. The second message shows that one read may hold several.
    QTest::newRow("two messages in one chunk")
        << QList<QByteArray> { "event: item_done\ndata: "
                               "{\"type\":\"item_done\",\"data\":{\"item_id\":1,\"order_id\":2},"
                               "\"time\":\"2026-12-14T18:00:00.000\"}"
                               "\n\nevent: kitchen_update\ndata: {\"data\":{\"order_id\":2}}\n\n" }
        << 0
        << QStringList { "item_done|1,2|{\"item_id\":1,\"order_id\":2}", "kitchen_update|2|{\"order_id\":2}" }
        << 0;
    QTest::newRow("split inside the data line")
        << QList<QByteArray> { "event: item_done\ndata: {\"data\":{\"item_id\"", ":1}}\n\n" } << 0
        << QStringList { "item_done|1,0|{\"item_id\":1}" } << 0;
    // The first newline only ends the data line. The message is complete at the blank line, so
    // nothing may be published until the second newline arrives.
    QTest::newRow("split between the two newlines")
        << QList<QByteArray> { "event: kitchen_update\ndata: {\"data\":{\"order_id\":4}}\n", "\n" } << 0
        << QStringList { "kitchen_update|4|{\"order_id\":4}" } << 0;
    QTest::newRow("character split across chunks") << QList<QByteArray> {
        doneMsg.left(doneMsg.indexOf(hall) + cut), doneMsg.mid(doneMsg.indexOf(hall) + cut)
    } << 0 << QStringList { doneLine } << 0;
    QList<QByteArray> bytes;
    const int at = doneMsg.indexOf("\xe5\x8e\x85");
    // The pieces end after E5, hold 8E alone, and start at 85, so the middle chunk is a single
    // byte that is neither the start nor the end of a character.
    bytes << doneMsg.left(at + 1) << doneMsg.mid(at + 1, 1) << doneMsg.mid(at + 2);
    QTest::newRow("character split over three chunks") << bytes << 0 << QStringList { doneLine } << 0;
    QList<QByteArray> sevens;
    const QByteArray twice = doneMsg + doneMsg;
    for (int i = 0; i < twice.size(); i += 7)
        sevens << twice.mid(i, 7);
    // One message is 88 bytes, so two make 176, or 25 chunks of seven and one of a single byte.
    // Before that last newline the first message has ended and the second has not, hence 1.
    QTest::newRow("seven-byte chunks") << sevens << 1 << QStringList { doneLine, doneLine } << 0;
    // The comment line yields no event. The number 1 is valid JSON but not an object, so the event
    // still goes out with empty data and ids of 0.
    QTest::newRow("heartbeat, then a payload that is no object")
        << QList<QByteArray> { ": heartbeat\n\n", "event: item_done\ndata: 1\n\n" } << 0
        << QStringList { "item_done|0,0|{}" } << 0;
    // The text table_id would be an error in a known type. Here the type is unknown, so the ids
    // are never judged and no parse error is logged.
    QTest::newRow("greeting and unknown types are dropped quietly")
        << QList<QByteArray> { "event: connected\ndata: {\"message\":\"SSE connected\"}\n\n",
               "event: table_moved\ndata: {\"data\":{\"table_id\":\"x\"}}\n\n" }
        << 0 << QStringList {} << 0;
    QTest::newRow("no event line is a plain message")
        << QList<QByteArray> { "data: {\"data\":{\"item_id\":1},\"time\":null}\n\n" } << 0 << QStringList {}
        << 0;
    // The last event line and the last data line win. Several data lines are not joined, so the
    // lone 1 leaves no trace.
    QTest::newRow("later lines replace earlier ones")
        << QList<QByteArray> { "event: kitchen_update\nevent: item_done\ndata: 1\ndata: {\"item_id\":2}\n\n" }
        << 0 << QStringList { "item_done|2,0|{\"item_id\":2}" } << 0;
    // Without the space, "event:item_done" is not taken as an event line. The message then has no
    // type and is dropped like the plain one above.
    QTest::newRow("prefix without its space")
        << QList<QByteArray> { "event:item_done\ndata: {\"item_id\":1}\ndata:2\n\n" } << 0 << QStringList {}
        << 0;
    // A null "data" counts as absent, so the fields are read from the outer object, and the null
    // member stays in what is passed on.
    QTest::newRow("null data member keeps the whole object")
        << QList<QByteArray> { "event: item_done\ndata: {\"data\":null,\"item_id\":3}\n\n" } << 0
        << QStringList { "item_done|3,0|{\"data\":null,\"item_id\":3}" } << 0;
    QTest::newRow("no data or empty data is dropped")
        << QList<QByteArray> { "event: item_done\n\n", "event: item_done\ndata: \n\n" } << 0 << QStringList {}
        << 0;
    // The broken object and "1,2" each log one error, which makes 2. The list [3] parses, so it
    // goes out with empty data instead.
    QTest::newRow("not JSON is logged, the stream goes on") << QList<QByteArray> {
        "event: item_done\ndata: {oops\n\nevent: item_done\ndata: 1,2\n\n", "event: item_done\ndata: [3]\n\n"
    } << 0 << QStringList { "item_done|0,0|{}" } << 2;
    // Text, a fraction, a boolean and an object are each refused as an id, giving 4 errors. The
    // closing message shows the limits: 7.0 is whole and accepted as 7, and a null order_id
    // becomes 0.
    QTest::newRow("ids of the wrong type are logged, the stream goes on")
        << QList<QByteArray> { "event: item_done\ndata: {\"item_id\":\"7\"}\n\n"
                               "event: kitchen_update\ndata: {\"order_id\":1.5}\n\n"
                               "event: new_order\ndata: {\"order_id\":true}\n\n"
                               "event: item_urgent\ndata: {\"item_id\":{\"n\":1}}\n\n",
               "event: item_done\ndata: {\"item_id\":7.0,\"order_id\":null}\n\n" }
        << 0 << QStringList { "item_done|7,0|{\"item_id\":7,\"order_id\":null}" } << 4;
}

void TstSseService::parsing()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, beforeLastChunk);
    QFETCH(QStringList, expected);
    QFETCH(int, parseErrors);
    connectStream();
    // Sends everything but the last chunk first, so the row can show that nothing is published too
    // early. The last chunk then goes through sendScript() with the sentinel behind it.
    if (chunks.size() > 1) {
        for (int i = 0; i + 1 < chunks.size(); ++i) {
            m_server.send(chunks[i]);
            QTest::qWait(15);
        }
        // A message must not be published before its end has come; one that has ended may
        // still be on its way through a busy machine.
        QTest::qWait(30);
        // QTRY_COMPARE passes as soon as the count matches, so it is the wait before it that gives
        // a message published too early the time to show up.
        QTRY_COMPARE(m_events.size(), beforeLastChunk);
        chunks = { chunks.last() };
    }
    sendScript(chunks);
    QStringList got;
    for (const auto& e : m_events)
        got << eventLine(e);
    QCOMPARE(got, expected);
    QCOMPARE(logCount("SSE解析失败", AppLogger::Level::Error), parseErrors);
    // None of these rows reaches a state that notifies staff: they carry finished dishes, kitchen
    // updates without a served status, or messages that are refused.
    QVERIFY(NotificationService::instance().notifications().isEmpty());
}

// "item" is type|title|message|id prefix for the stored notification, "notice" is a line as
// RecordingHost writes it, and "business" is the one expected log line starting with 💼. An empty
// column means that nothing of that sort may appear.
void TstSseService::handlers_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("dings");
    QTest::addColumn<int>("rings");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QStringList>("spoken");
    QTest::addColumn<QString>("business");
    QTest::addColumn<bool>("heard"); // emitted as a typed event; else logged and dropped

    const QString none;
    // The amount 88.5 is shown rounded as ¥89. The dish with an empty name stays in the
    // notification as "×1" but is left out of the dishes in the log line.
    QTest::newRow("new order") << QByteArray(
        "event: new_order\ndata: {\"type\":\"new_order\",\"data\":{\"order_id\":42,\"order_no\":\"N1\","
        "\"table_name\":\"大厅1\",\"total_amount\":88.5,\"items\":[{\"dish_name\":\"宫保鸡丁\",\"quantity\":"
        "2},"
        "{\"dish_name\":\"\",\"quantity\":1},{\"dish_name\":\"米饭\",\"quantity\":3}]}}\n\n")
                               << 1 << 0 << "order|🔔 新订单|大厅1 | ¥89 | 宫保鸡丁×2、×1、米饭×3|order_42_"
                               << none << QStringList {}
                               << "💼 新订单SSE {dishes: 宫保鸡丁、米饭, table: 大厅1}" << true;
    // A missing order id leaves a gap in the notification id, "order__", whereas a waiter call
    // without a table id gets "call_0_".
    QTest::newRow("new order without keys")
        << QByteArray("event: new_order\ndata: {\"data\":{\"x\":1}}\n\n") << 1 << 0
        << "order|🔔 新订单|未知桌 | ¥0 | |order__" << none << QStringList {}
        << "💼 新订单SSE {dishes: , table: 未知桌}" << true;
    // A number sent as text still counts as an amount, so "12.5" becomes ¥13. List entries that
    // are not objects, here 3 and "x", are skipped, and a quantity of 2.5 is kept as it is.
    QTest::newRow("new order with odd fields") << QByteArray(
        "event: new_order\ndata: {\"data\":{\"order_id\":7,\"table_name\":null,\"total_amount\":\"12.5\","
        "\"items\":[3,{\"dish_name\":\"汤\",\"quantity\":2.5},\"x\"]}}\n\n")
                                               << 1 << 0 << "order|🔔 新订单|未知桌 | ¥13 | 汤×2.5|order_7_"
                                               << none << QStringList {}
                                               << "💼 新订单SSE {dishes: 汤, table: 未知桌}" << true;
    // An amount that is no number shows as ¥0, and an object in place of the list counts as no
    // items. Neither stops the order from being announced.
    QTest::newRow("new order, items not a list") << QByteArray(
        "event: new_order\ndata: {\"data\":{\"order_id\":8,\"table_name\":\"A1\",\"total_amount\":\"abc\","
        "\"items\":{\"dish_name\":\"汤\"}}}\n\n") << 1
                                                 << 0 << "order|🔔 新订单|A1 | ¥0 | |order_8_" << none
                                                 << QStringList {} << "💼 新订单SSE {dishes: , table: A1}"
                                                 << true;
    QTest::newRow("waiter call") << QByteArray(
        "event: call_waiter\ndata: {\"data\":{\"table_id\":3,\"table_name\":\"包间·牡丹\"}}\n\n")
                                 << 0 << 3 << "call|🙋 呼叫服务员|包间·牡丹 顾客呼叫服务员！|call_3_"
                                 << "warning|🙋 呼叫服务员|包间·牡丹 顾客呼叫服务员！|5000" << QStringList {}
                                 << "💼 呼叫服务员 {table: 包间·牡丹}" << true;
    QTest::newRow("waiter call with defaults")
        << QByteArray("event: call_waiter\ndata: {\"data\":{}}\n\n") << 0 << 3
        << "call|🙋 呼叫服务员|未知桌 顾客呼叫服务员！|call_0_"
        << "warning|🙋 呼叫服务员|未知桌 顾客呼叫服务员！|5000" << QStringList {}
        << "💼 呼叫服务员 {table: 未知桌}" << true;
    // A call the station cannot type makes no sound and no notice.
    QTest::newRow("waiter call, fractional table id")
        << QByteArray("event: call_waiter\ndata: {\"data\":{\"table_id\":2.5,\"table_name\":\"A2\"}}\n\n")
        << 0 << 0 << none << none << QStringList {} << none << false;
    QTest::newRow("waiter call, table id as text")
        << QByteArray("event: call_waiter\ndata: {\"data\":{\"table_id\":\"2\",\"table_name\":\"A2\"}}\n\n")
        << 0 << 0 << none << none << QStringList {} << none << false;
    QTest::newRow("waiter call, table name not text")
        << QByteArray("event: call_waiter\ndata: {\"data\":{\"table_id\":2,\"table_name\":5}}\n\n") << 0 << 0
        << none << none << QStringList {} << none << false;
    QTest::newRow("new order, order id as text")
        << QByteArray("event: new_order\ndata: {\"data\":{\"order_id\":\"9\",\"table_name\":\"A9\"}}\n\n")
        << 0 << 0 << none << none << QStringList {} << none << false;
    QTest::newRow("dish served") << QByteArray(
        "event: kitchen_update\ndata: {\"data\":{\"order_id\":1,\"kitchen_status\":\"已出餐\"}}\n\n")
                                 << 1 << 0 << "kitchen|🍳 出餐提醒|未知桌 全部菜品已出餐，请上菜|kitchen_"
                                 << "kitchen|🍳 出餐提醒|未知桌 全部菜品已出餐，请上菜|5000" << QStringList {}
                                 << "💼 菜品已出餐SSE {table: 未知桌}" << true;
    // The typed event still goes out, so heard is true, but only the status 已出餐 leads to a sound
    // or a notice.
    QTest::newRow("kitchen still cooking") << QByteArray(
        "event: kitchen_update\ndata: {\"data\":{\"order_id\":1,\"kitchen_status\":\"制作中\"}}\n\n")
                                           << 0 << 0 << none << none << QStringList {} << none << true;
    QTest::newRow("rushed dish") << QByteArray(
        "event: item_urgent\ndata: "
        "{\"data\":{\"item_id\":5,\"table_name\":\"大厅2\",\"dish_name\":\"鱼香肉丝\","
        "\"message\":\"催菜\"}}\n\n")
                                 << 0 << 3 << none << none
                                 << QStringList { "催菜提醒，大厅2，鱼香肉丝，请优先制作" }
                                 << "💼 催菜SSE {dish: 鱼香肉丝, table: 大厅2}" << true;
    // Without a dish name the message text takes its place, both in the spoken sentence and in the
    // log line.
    QTest::newRow("rushed dish without its name")
        << QByteArray("event: item_urgent\ndata: {\"data\":{\"item_id\":5,\"message\":\"催菜\"}}\n\n") << 0
        << 3 << none << none << QStringList { "催菜提醒，未知桌，催菜，请优先制作" }
        << "💼 催菜SSE {dish: 催菜, table: 未知桌}" << true;
    // An update notice uses the kitchen type and title but makes no sound, which sets it apart
    // from a served dish.
    QTest::newRow("update on offer") << QByteArray(
        "event: update_available\ndata: {\"data\":{\"version\":\"1.2.0\",\"release_notes\":\"修复打印\","
        "\"force_update\":false}}\n\n")
                                     << 0 << 0 << "kitchen|🍳 出餐提醒|发现新版本 v1.2.0 修复打印|kitchen_"
                                     << "kitchen|🍳 出餐提醒|发现新版本 v1.2.0 修复打印|5000" << QStringList {}
                                     << "💼 收到更新通知 {version: 1.2.0}" << true;
    // Empty release notes are replaced by a hint to look in the settings. A missing version leaves
    // a bare "v".
    QTest::newRow("update without notes")
        << QByteArray("event: update_available\ndata: {\"data\":{\"release_notes\":\"\"}}\n\n") << 0 << 0
        << "kitchen|🍳 出餐提醒|发现新版本 v 请前往设置 → 检查更新|kitchen_"
        << "kitchen|🍳 出餐提醒|发现新版本 v 请前往设置 → 检查更新|5000" << QStringList {}
        << "💼 收到更新通知 {version: }" << true;
    QTest::newRow("finished dish is for the screens") << QByteArray(
        "event: item_done\ndata: {\"data\":{\"item_id\":5,\"dish_name\":\"汤\",\"table_name\":\"A\"}}\n\n")
                                                      << 0 << 0 << none << none << QStringList {} << none
                                                      << true;
    // A payload that is no object carries no fields: the call stands with its defaults.
    QTest::newRow("data not a map") << QByteArray("event: call_waiter\ndata: {\"data\":[1,2]}\n\n") << 0 << 3
                                    << "call|🙋 呼叫服务员|未知桌 顾客呼叫服务员！|call_0_"
                                    << "warning|🙋 呼叫服务员|未知桌 顾客呼叫服务员！|5000" << QStringList {}
                                    << "💼 呼叫服务员 {table: 未知桌}" << true;
}

// Sends one message and then checks each way it can reach staff. Rings and notices may come after
// the sentinel, so those are polled or given a short wait.
void TstSseService::handlers()
{
    QFETCH(QByteArray, message);
    QFETCH(int, dings);
    QFETCH(int, rings);
    QFETCH(QString, item);
    QFETCH(QString, notice);
    QFETCH(QStringList, spoken);
    QFETCH(QString, business);
    QFETCH(bool, heard);
    connectStream();
    sendScript({ message });
    QCOMPARE(m_events.size(), heard ? 1 : 0);

    auto count = [](const QString& player) {
        int n = 0;
        for (const auto& p : SoundPlayer::plays())
            n += p.player == player ? 1 : 0;
        return n;
    };
    // Rings are at least 560 ms apart, so three of them take over a second and are still playing
    // when sendScript() returns.
    QTRY_COMPARE(count("ring"), rings);
    // The 700 ms wait is longer than the smallest gap between rings, giving a surplus ring time to
    // be recorded. Only this row pays for it.
    if (QByteArray(QTest::currentDataTag()) == "waiter call") {
        QTest::qWait(700); // no fourth ring
        QCOMPARE(count("ring"), rings);
    }
    QCOMPARE(count("ding"), dings);
    const auto plays = SoundPlayer::plays();
    QList<qint64> ringTimes;
    for (const auto& p : plays) {
        QCOMPARE(p.asset, QString("sounds/ding.wav"));
        // Both players use the same sound file, so the volume is what tells a ring from a ding.
        QCOMPARE(p.volume, p.player == "ring" ? 1.0 : 0.8);
        if (p.player == "ring")
            ringTimes << p.atMs;
    }
    // Three rings give two gaps. Only the lower bound is checked, so a slow machine does not fail
    // the test.
    for (int i = 1; i < ringTimes.size(); ++i)
        QVERIFY2(ringTimes[i] - ringTimes[i - 1] >= 560,
            qPrintable(QString::number(ringTimes[i] - ringTimes[i - 1])));

    const auto items = NotificationService::instance().notifications();
    if (item.isEmpty()) {
        QVERIFY(items.isEmpty());
    } else {
        QCOMPARE(items.size(), 1);
        const auto parts = item.split('|');
        QCOMPARE(items[0].type, parts[0]);
        QCOMPARE(items[0].title, parts[1]);
        // The message may itself contain '|', so everything between the title and the last part is
        // joined again. "order|🔔 新订单|大厅1 | ¥89 | …|order_42_" splits into six parts, and the
        // middle three form the message.
        QCOMPARE(items[0].message, QStringList(parts.mid(2, parts.size() - 3)).join('|'));
        // Only the start of the id is compared; what follows the prefix is not fixed by the row.
        QVERIFY2(items[0].id.startsWith(parts.last()), qPrintable(items[0].id));
    }
    if (notice.isEmpty()) {
        QTest::qWait(20);
        QVERIFY(m_host.shown.isEmpty());
    } else {
        QTRY_COMPARE(m_host.shown, QStringList { notice });
    }
    QCOMPARE(Speech::spoken(), spoken);

    QStringList businessLines;
    for (const auto& l : m_logs)
        if (l.text.startsWith("💼"))
            businessLines << l.text;
    QCOMPARE(businessLines, business.isEmpty() ? QStringList {} : QStringList { business });
    // A refused message must log exactly one parse error, and an accepted one none, even when its
    // fields fell back to defaults.
    QCOMPARE(logCount("SSE解析失败", AppLogger::Level::Error), heard ? 0 : 1);
}

// The client connects only with a URL and a mode of client, standalone or unset. Server mode and
// an unknown mode stay silent even when a URL is stored.
void TstSseService::modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("withUrl");
    QTest::addColumn<bool>("connects");
    QTest::newRow("server with url") << "server" << true << false;
    QTest::newRow("client without url") << "client" << false << false;
    QTest::newRow("standalone without url") << "standalone" << false << false;
    QTest::newRow("unknown mode") << "kiosk" << true << false;
    QTest::newRow("client with url") << "client" << true << true;
    QTest::newRow("standalone with url") << "standalone" << true << true;
    QTest::newRow("mode unset, with url") << "" << true << true;
}

void TstSseService::modes()
{
    QFETCH(QString, mode);
    QFETCH(bool, withUrl);
    QFETCH(bool, connects);
    // An open stream from an earlier test would make the request count and isListening()
    // meaningless, and clearing the preferences keeps one row's mode or URL out of the next.
    SSEService::instance().stop();
    Prefs::clear();
    if (!mode.isEmpty())
        Prefs::setString("server_mode", mode);
    if (withUrl)
        Prefs::setString("server_url", m_server.baseUrl());
    const int before = m_server.requestCount();
    SSEService::instance().start();
    QCOMPARE(SSEService::instance().isListening(), connects);
    if (connects) {
        QTRY_COMPARE(m_server.requestCount(), before + 1);
        // Only the base URL is stored, so start() has to add the /api/events path itself.
        QCOMPARE(m_server.requestLines().last(), QByteArray("GET /api/events HTTP/1.1"));
        QTRY_VERIFY(SSEService::instance().isConnected());
        QCOMPARE(logCount("🔄 [server→client] SSE已连接", AppLogger::Level::Info), 1);
    } else {
        // Twice the 150 ms retry delay, so a connection made by a delayed retry would be counted
        // too.
        QTest::qWait(300);
        QCOMPARE(m_server.requestCount(), before);
    }
    SSEService::instance().stop();
}

// Each row makes the first connection end in a different way. "published" counts the events that
// must still get through from it.
void TstSseService::dropAndReconnect_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QString>("reason"); // empty: no "SSE连接断开" line
    QTest::addColumn<int>("published");

    // 1100 KiB without a newline, just over the 1 MiB the client will hold for a single line.
    QTest::newRow("endless line") << 200 << QByteArray("event: a\ndata: " + QByteArray(1100 * 1024, 'x'))
                                  << false << "1MiB" << 0;
    QByteArray lines;
    // Every line is 1007 bytes, so the loop stops at 1042 lines, or 1,049,294 bytes. All lines end
    // properly but no blank line follows, which shows that the limit covers a whole message and
    // not just one line.
    while (lines.size() <= 1024 * 1024)
        lines += "data: " + QByteArray(1000, 'y') + "\n";
    QTest::newRow("message that never ends") << 200 << lines << false << "1MiB" << 0;
    QTest::newRow("silent stream") << 200 << QByteArray(": heartbeat\n\nevent: item_done\ndata: 1\n\n")
                                   << false << "无数据超时" << 1;
    QTest::newRow("no response head") << 0 << QByteArray() << false << "等待响应超时" << 0;
    // The numbered table names let the test tell that the end of the burst came through and came
    // last.
    QByteArray burst;
    for (int i = 0; i < 3000; ++i)
        burst += "event: item_done\ndata: {\"data\":{\"table_name\":\"大厅" + QByteArray::number(i)
            + "\"}}\n\n";
    QTest::newRow("burst, then the server ends the stream") << 200 << burst << true << "" << 3000;
    QTest::newRow("not found") << 404 << QByteArray() << false << "" << 0;
}

// Lets the first connection fail as the row describes, then requires one reconnect that carries
// events again.
void TstSseService::dropAndReconnect()
{
    QFETCH(int, status);
    QFETCH(QByteArray, payload);
    QFETCH(bool, closeAfter);
    QFETCH(QString, reason);
    QFETCH(int, published);
    SSEService::instance().stop();
    // The timeouts are set while the client is stopped, so the connection opened below already
    // uses them.
    SSEService::setHeadTimeoutMs(400);
    SSEService::setIdleTimeoutMs(400);
    m_server.setStatus(status);
    const int before = m_server.requestCount();
    SSEService::instance().listen(m_server.url());
    QTRY_COMPARE(m_server.requestCount(), before + 1);
    if (status == 200)
        QTRY_VERIFY(SSEService::instance().isConnected());
    // The first request has been counted by now and met the row's status, so only the retry sees
    // 200. Switching earlier could let the first attempt succeed.
    m_server.setStatus(200);
    if (!payload.isEmpty())
        m_server.send(payload);
    if (closeAfter)
        m_server.closeClient();
    // The count must reach exactly one further request. The longer limit leaves room for a
    // megabyte of data, a timeout and the retry delay.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(), before + 2, 10000);
    QTRY_VERIFY(SSEService::instance().isConnected());
    bool found = false;
    for (const auto& l : m_logs)
        if (l.level == AppLogger::Level::Warning && l.text.startsWith("SSE连接断开"))
            found = found || l.error.contains(reason);
    QCOMPARE(found, !reason.isEmpty());
    // Every message completed before the end was published, in order.
    QTRY_COMPARE(m_events.size(), published);
    // With 3000 messages the last name must be 大厅2999. Together with the count, this shows that
    // closing the connection lost nothing at the tail.
    if (published > 1)
        QCOMPARE(m_events.last().value("data").toMap().value("table_name").toString(),
            QString("大厅%1").arg(published - 1));
    // The new connection works.
    m_events.clear();
    sendScript({ "event: item_done\ndata: 2\n\n" });
    QCOMPARE(m_events.size(), 1);
    SSEService::instance().stop();
}

// Keeps the client trying against a closed port, then opens that port and expects it to connect
// without another call to listen().
void TstSseService::retriesWhileServerDown()
{
    SSEService::instance().stop();
    SseTestServer down;
    QVERIFY(down.listen());
    const quint16 port = down.port();
    // Listening once and closing again yields a port number that was free a moment ago and now
    // refuses connections.
    down.close();
    SSEService::instance().listen(QUrl(QString("http://127.0.0.1:%1/api/events").arg(port)));
    // Three warnings show that the loop goes on after repeated failures and is not limited to one
    // retry.
    QTRY_VERIFY_WITH_TIMEOUT(logCount("SSE连接断开", AppLogger::Level::Warning) >= 3, 5000);
    QVERIFY(SSEService::instance().isListening());
    QVERIFY(down.listen(port));
    // Refused attempts never reached this server, so the first successful one is request number 1.
    QTRY_COMPARE(down.requestCount(), 1);
    QTRY_VERIFY(SSEService::instance().isConnected());
    // The local server goes away when this function ends, so the client has to stop first or it
    // would go on retrying into the next test.
    SSEService::instance().stop();
}

void TstSseService::stopEndsTheLoop()
{
    connectStream();
    const int before = m_server.requestCount();
    SSEService::instance().stop();
    QVERIFY(!SSEService::instance().isListening());
    // More than three retry delays of 150 ms, enough for a reconnect that was still scheduled to
    // show up as a request.
    QTest::qWait(500);
    QCOMPARE(m_server.requestCount(), before);
    // A requested stop is not a lost connection and must not be logged as one.
    QCOMPARE(logCount("SSE连接断开", AppLogger::Level::Warning), 0);
}

// The moc file is included below because a Q_OBJECT class defined in a .cpp file needs its
// generated code compiled in the same unit.
QTEST_MAIN(TstSseService)
#include "tst_sse_service.moc"
