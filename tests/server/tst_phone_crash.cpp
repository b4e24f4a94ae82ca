// An order the phone was told about survives the station's end: the station runs as its own
// process, takes phone orders on ten connections and dies by SIGKILL mid-stream, or is
// stopped by TERM (as the update script and a service manager stop it), which ends it in
// order with status 0.

#include "../waits.h"
#include "server_fixture.h"

#include "core/data/db_helper.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <csignal>

#include <map>
#include <memory>

namespace
{

// Runs the station as a child process in a temporary folder, sends it phone orders over loopback,
// ends it by a signal and compares what the database file holds with what the answers promised.
// Station starts the child and talks to it in lines on its standard input and output, while
// Connection keeps the state of one socket that sends its next order when an answer arrives. The
// test opens the file through DBHelper once a child has exited; linesOfTable instead reads it
// beside a running station, over a connection of its own.
constexpr int kTables = 200;
constexpr int kConnections = 10;
// Several lines per order let a half-written batch show up: a stored count that is no multiple of
// five means that a batch was cut.
constexpr int kLinesPerOrder = 5;
constexpr int kAnswersBeforeKill = 300;

class Station
{
public:
    explicit Station(const QString& folder)
    {
        process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/station_fixture"));
        process.setArguments({ folder });
        process.start();
    }
    ~Station()
    {
        // A failed check returns from the test early, so the child may still be running here and
        // would outlive the test without the kill.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // The value of the next line "<key>=<value>" on its output.
    QString value(const QString& key)
    {
        // The ten seconds cover the whole wait, not one line. Lines with other keys that come
        // before the wanted one are read and dropped, so values must be asked for in the order the
        // station prints them.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(key + QLatin1Char('=')))
                    return line.mid(key.size() + 1);
            }
            process.waitForReadyRead(50);
        }
        // A timeout gives an empty string, which the callers notice as port 0 or as a token of the
        // wrong length.
        return {};
    }
    QString ask(const QByteArray& command, const QString& key)
    {
        process.write(command + '\n');
        return value(key);
    }
    QProcess process;
};

// One keep-alive connection that orders for its tables in turn, one request at a time.
struct Connection {
    QTcpSocket socket;
    // Bytes of an answer that has not arrived whole stay here until the next read.
    QByteArray buffer;
    QList<int> tables;
    int next = 0;
    int sentTable = 0;
};

} // namespace

class TestPhoneCrash : public QObject
{
    Q_OBJECT

private slots:
    void answeredOrdersSurviveTheEnd_data();
    void answeredOrdersSurviveTheEnd();
    void retryKeysSurviveSigkill();
};

namespace
{
// Without waitForAnswer the client is destroyed right after sending, which closes its socket, and
// the default reply that comes back says nothing about the order.
HttpReply phoneOrder(quint16 port, int table, const QString& token, const QByteArray& key, bool waitForAnswer)
{
    RawClient client(port);
    const QByteArray body = "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\""
        + token.toUtf8() + "\",\"items\":[{\"menu_item_id\":1,\"quantity\":1}]}";
    client.send(request(
        "POST", "/api/order", { { "Content-Type", "application/json" }, { "Idempotency-Key", key } }, body));
    return waitForAnswer ? client.read(10000) : HttpReply {};
}

qint64 linesOfTable(const QString& folder, int table)
{
    const QString name = QStringLiteral("peek%1").arg(table);
    // Stays -1 when the file cannot be opened or the query fails, so a failed read is not taken
    // for a table without lines.
    qint64 n = -1;
    {
        // The handle and its query live in this inner block because Qt wants no user of a
        // connection left when removeDatabase is called.
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(folder + QStringLiteral("/data/orvanta.db"));
        if (h.open()) {
            QSqlQuery q(h);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM order_items i JOIN orders o ON o.id = i.order_id "
                                      "WHERE o.table_id = %1")
                           .arg(table))
                && q.next())
                n = q.value(0).toLongLong();
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return n;
}
} // namespace

void TestPhoneCrash::retryKeysSurviveSigkill()
{
    // A phone resends an order after a network error with the same key. After the station
    // was killed and started again, the order is still written exactly once: the answered one
    // and the one whose answer never came alike.
    QTemporaryDir dir;
    // Both runs get this same folder, so the second one finds the database and the keys that the
    // first one left.
    const QString folder = dir.filePath(QStringLiteral("station"));
    QString answeredToken, lostToken;
    quint16 port = 0;
    {
        Station station(folder);
        port = station.value(QStringLiteral("port")).toUShort();
        QVERIFY(port > 0);
        answeredToken = station.ask("token 1", QStringLiteral("token"));
        lostToken = station.ask("token 2", QStringLiteral("token"));
        const HttpReply first = phoneOrder(port, 1, answeredToken, "answered-key", true);
        QCOMPARE(first.status, 200);
        // Sent, and the station killed before its answer is read.
        phoneOrder(port, 2, lostToken, "lost-key", false);
        ::kill(station.process.processId(), SIGKILL);
        QVERIFY(station.process.waitForFinished(5000));
    }
    Station again(folder);
    port = again.value(QStringLiteral("port")).toUShort();
    QVERIFY(port > 0);
    const HttpReply replay = phoneOrder(port, 1, answeredToken, "answered-key", true);
    QCOMPARE(replay.status, 200);
    // The header tells a stored answer from an order that was processed again.
    QCOMPARE(replay.header("Idempotent-Replayed"), QByteArray("true"));
    // Only the status is checked here: the signal may have come before or after this order was
    // written, so the resend may be its first write or a replay.
    QCOMPARE(phoneOrder(port, 2, lostToken, "lost-key", true).status, 200);
    // A second resend of each changes nothing either.
    QCOMPARE(
        phoneOrder(port, 2, lostToken, "lost-key", true).header("Idempotent-Replayed"), QByteArray("true"));
    // Lines are counted rather than orders, since a repeated order would join the open order of
    // its table and leave the order count at 1 but the line count at 2.
    QCOMPARE(linesOfTable(folder, 1), 1);
    QCOMPARE(linesOfTable(folder, 2), 1);
}

void TestPhoneCrash::answeredOrdersSurviveTheEnd_data()
{
    QTest::addColumn<int>("stopSignal");
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestPhoneCrash::answeredOrdersSurviveTheEnd()
{
    QFETCH(int, stopSignal);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("station"));
    {
        // First run makes the seeded file; then the file gets enough tables.
        Station first(folder);
        QVERIFY(!first.value(QStringLiteral("port")).isEmpty());
        first.process.write("quit\n");
        QVERIFY(first.process.waitForFinished(10000));
        AppPaths::setRoot(folder);
        DBHelper::init();
        // The recursion starts at 11 and stops at 200, which adds 190 tables after the seeded
        // ones, whose ids end at 10.
        DBHelper::exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 11 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "INSERT INTO tables_info (id, name, capacity, area, status) "
                           "SELECT i, i || '号桌', 4, '大厅', '空闲' FROM n"),
            { kTables });
        // Closed before the next station process opens the same file.
        DBHelper::closeDb();
    }

    Station station(folder);
    const quint16 port = station.value(QStringLiteral("port")).toUShort();
    QVERIFY(port > 0);
    QHash<int, QByteArray> tokens;
    for (int t = 1; t <= kTables; ++t) {
        tokens[t] = station.ask("token " + QByteArray::number(t), QStringLiteral("token")).toUtf8();
        QCOMPARE(tokens[t].size(), 8);
    }

    QByteArray items = "[";
    for (int i = 0; i < kLinesPerOrder; ++i)
        items += QByteArray(i ? "," : "") + "{\"menu_item_id\":" + QByteArray::number(i + 1)
            + ",\"quantity\":1}";
    items += "]";
    const auto send = [&](Connection& c) {
        // The counter runs on and wraps by the remainder. The first connection has tables 1, 11 up
        // to 191, twenty in all, so its 21st order goes to table 1 again and is an append to the
        // order still open there.
        const int table = c.tables[c.next++ % c.tables.size()];
        c.sentTable = table;
        const QByteArray body = "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\""
            + tokens[table] + "\",\"items\":" + items + "}";
        c.socket.write(request("POST", "/api/order", { { "Content-Type", "application/json" } }, body));
    };

    // Lines the station promised per order id; orders it said it created.
    std::map<qint64, int> promisedLines;
    QSet<qint64> created;
    int answers = 0;
    int failures = 0;
    std::vector<std::unique_ptr<Connection>> connections;
    for (int c = 0; c < kConnections; ++c) {
        auto conn = std::make_unique<Connection>();
        // Steps of ten keep the connections' tables apart, so no two of them order for the same
        // table.
        for (int t = c + 1; t <= kTables; t += kConnections)
            conn->tables << t;
        Connection* raw = conn.get();
        QObject::connect(&raw->socket, &QTcpSocket::readyRead, &raw->socket, [&, raw] {
            raw->buffer.append(raw->socket.readAll());
            HttpReply reply;
            while (takeReply(raw->buffer, reply)) {
                const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
                const qint64 id = o.value("data").toObject().value("order_id").toInteger();
                if (reply.status != 200 || id <= 0) {
                    // A failed answer also ends this connection's sending, because the send below
                    // is skipped.
                    ++failures;
                    continue;
                }
                ++answers;
                // Appends answer with the id of the order they joined, so two answers for one id
                // promise ten lines.
                promisedLines[id] += kLinesPerOrder;
                if (o.value("message").toString() == QStringLiteral("下单成功"))
                    created.insert(id);
                if (answers < kAnswersBeforeKill)
                    send(*raw);
            }
        });
        raw->socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(raw->socket.waitForConnected(3000));
        connections.push_back(std::move(conn));
    }
    for (auto& c : connections)
        send(*c);
    // Sending stops at 300 answers, so waiting for 290 normally leaves requests under way on the
    // connections when the signal goes out.
    QTRY_VERIFY_WITH_TIMEOUT(answers >= kAnswersBeforeKill - kConnections, 60000);
    // Ended while the last requests of every connection are on their way.
    QCOMPARE(::kill(pid_t(station.process.processId()), stopSignal), 0);
    QVERIFY(station.process.waitForFinished(kSlowWaitMs));
    // QProcess reports an end by SIGKILL as a crash, whereas TERM has to lead to a normal exit
    // with code 0.
    if (stopSignal == SIGKILL) {
        QCOMPARE(station.process.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(station.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.process.exitCode(), 0);
    }
    QCOMPARE(failures, 0);
    // The first order of each connection goes to a table without an open order, so at least ten
    // orders must be new ones.
    QVERIFY(created.size() >= kConnections);
    // The sockets go first, so no late answer can raise the promised counts while the file is
    // being checked.
    connections.clear();

    AppPaths::setRoot(folder);
    DBHelper::init();
    QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    // With two answers for an order, 10 stored lines pass and so do 15, where an unanswered batch
    // was written too; 5 means an answered batch is lost and 12 that one was cut.
    for (const auto& [id, lines] : promisedLines) {
        const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ?"), { id });
        QVERIFY2(!order.isEmpty(), qPrintable(QStringLiteral("order %1 lost").arg(id)));
        const qint64 stored
            = DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items WHERE order_id = ?"), { id })
                  .toLongLong();
        // Every answered batch is there; one still in flight at the kill is whole or absent.
        QVERIFY2(stored >= lines && stored % kLinesPerOrder == 0,
            qPrintable(QStringLiteral("order %1: %2 lines, %3 answered").arg(id).arg(stored).arg(lines)));
        // The total is changed by appends as well, so it has to agree with the lines after the
        // end, not just with the first batch.
        QCOMPARE(order.value("total_amount").toDouble(),
            DBHelper::scalar(
                QStringLiteral("SELECT SUM(subtotal) FROM order_items WHERE order_id = ?"), { id })
                .toDouble());
    }
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders o WHERE NOT EXISTS "
                                             "(SELECT 1 FROM order_items i WHERE i.order_id = o.id)"))
                 .toLongLong(),
        0);
    qint64 promised = 0;
    for (const auto& [id, lines] : promisedLines)
        promised += lines;
    qInfo("ended after %d answers; file: %lld orders, %lld lines; answered: %lld orders, %lld lines", answers,
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toLongLong(),
        qint64(promisedLines.size()), promised);
    // Each new order wrote its log entry with it.
    QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM operation_logs WHERE action = '下单'"))
                 .toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong());
    DBHelper::closeDb();
    // Puts the path root back, as the temporary folder is removed when this test returns.
    AppPaths::reset();
}

QTEST_GUILESS_MAIN(TestPhoneCrash)
#include "tst_phone_crash.moc"
