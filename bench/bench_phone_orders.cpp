// Phone orders through the real server over a year of business (200,000 orders): new orders
// and appends at 10 and 50 connections, order tracking, and the delivery of "new_order" to
// 50 event-stream listeners in another process, and new orders once more on a disk whose flush
// takes 5 ms (a wrapping SQLite VFS). Uses wrk; prints figures next to targets.
//
//   bench_phone_orders                      the benchmark
//   bench_phone_orders --listen PORT N M    (internal) N stream clients until each has M orders
#ifdef ORVANTA_SLOW_SYNC_VFS
#include "slow_sync_vfs.h"
#endif
#include "phone_load.h"
#include "year_data.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace
{

using namespace PhoneLoad;

constexpr int kTablesPerPass = 80000; // more than one pass can order in its time (10,000 a second)
constexpr int kStreamClients = 50;
constexpr int kStreamOrders = 200;

// ---------- the listener process ----------

int listen(quint16 port, int clients, int expected)
{
    // Each client keeps its own buffer, because an event may arrive split over several reads, and
    // its own list of events, so that the parent can check order and completeness per client.
    struct Client {
        QTcpSocket socket;
        QByteArray buffer;
        QList<std::pair<qint64, qint64>> events; // order id, arrival
    };
    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_unique<Client>();
        // The plain pointer stays valid while the vector grows: moving the unique_ptr does not
        // move the Client it owns.
        Client* raw = c.get();
        QObject::connect(&raw->socket, &QTcpSocket::readyRead, &raw->socket, [raw] {
            // Stamped before reading and parsing, so that parsing does not count as delivery time.
            // Events that arrive in the same read share one stamp.
            const qint64 at = nowUs();
            raw->buffer.append(raw->socket.readAll());
            const QByteArray head = "event: new_order\ndata: ";
            qsizetype start;
            while ((start = raw->buffer.indexOf(head)) >= 0) {
                // The data line must have its newline before it is parsed. Without one the loop
                // stops and leaves the bytes in the buffer for the next read. A complete event is
                // cut off together with whatever stood before it, such as response headers or
                // other events.
                const qsizetype end = raw->buffer.indexOf('\n', start + head.size());
                if (end < 0)
                    break;
                const QJsonObject o
                    = QJsonDocument::fromJson(raw->buffer.mid(start + head.size(), end - start - head.size()))
                          .object();
                raw->events.append({ o.value("data").toObject().value("order_id").toInteger(), at });
                raw->buffer.remove(0, end + 1);
            }
        });
        raw->socket.connectToHost(QHostAddress::LocalHost, port);
        if (!raw->socket.waitForConnected(5000))
            return 1;
        raw->socket.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        all.push_back(std::move(c));
    }
    // Connected when each has its first bytes.
    QDeadlineTimer ready(10000);
    while (!ready.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        bool allIn = true;
        for (auto& c : all) {
            c->socket.waitForReadyRead(1);
            // Both places count, since the readyRead handler moves bytes from the socket to the
            // buffer: a client whose bytes were already taken over shows nothing in the socket any
            // more.
            allIn = allIn && c->socket.bytesAvailable() + c->buffer.size() > 0;
        }
        if (allIn)
            break;
    }
    // The parent waits for this word before it sends orders. Standard output is a pipe here and
    // therefore fully buffered, so without the flush the word would stay in this process.
    std::printf("ready\n");
    std::fflush(stdout);
    // Ends when each client has the expected number of events, or after 120 s with whatever came.
    // A client that missed events is then reported with a shorter list, which the parent notices.
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        bool done = true;
        for (auto& c : all)
            done = done && c->events.size() >= expected;
        if (done)
            break;
    }
    // Four fields separated by spaces: the letter e, client index, order id and arrival time.
    // Arrival order is kept within a client, because the parent compares the sequence of ids.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (const auto& [id, at] : all[i]->events)
            std::printf("e %zu %lld %lld\n", i, id, at);
    std::printf("end\n");
    std::fflush(stdout);
    return 0;
}

QString trackScript(const QString& dir, const QString& name, const QString& param, qint64 low, qint64 high)
{
    // The fixed seed repeats the same requests from run to run, and math.random includes both
    // bounds. With param id, low 1 and high 5 a request may read /api/order/track?id=5.
    const QString script = QStringLiteral(R"(
math.randomseed(7)
function request() return wrk.format("GET", "/api/order/track?%1=" .. math.random(%2, %3)) end
)")
                               .arg(param)
                               .arg(low)
                               .arg(high);
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(script.toUtf8());
    return path;
}

qint64 s_created = 0; // "下单成功" answers
qint64 s_appended = 0; // "追加点菜" answers

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The benchmark starts its own executable again with these arguments, so this branch must come
    // before any database or server is set up. Five arguments are the program name, the switch,
    // the port, the number of clients and the number of orders.
    if (argc == 5 && QByteArray(argv[1]) == "--listen")
        return listen(
            QByteArray(argv[2]).toUShort(), QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());

    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    initDesktopDb();
    DBHelper::init();
    YearData().build();
    // Tables get ids from 1001 on. With 80,000 a pass this gives 5 * 80,000 + 200 = 400,200
    // tables, ids 1001 to 401200. Each round takes its own range, so a table that already has an
    // order from one round is not met as a fresh one in the next.
    const int phoneTables = 5 * kTablesPerPass + kStreamOrders;
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1001 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT INTO tables_info (id, name, capacity, area, status) "
                       "SELECT i, i || '号桌', 4, '大厅', '空闲' FROM n"),
        { 1000 + phoneTables });
    DBHelper::startShift(1, QStringLiteral("管理员"));
    DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    std::printf("File: %lld orders, %lld lines, %lld tables; synchronous=%lld, journal=%s\n",
        Counts::now().orders, Counts::now().lines,
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM tables_info")).toLongLong(),
        DBHelper::scalar(QStringLiteral("PRAGMA synchronous")).toLongLong(),
        qPrintable(DBHelper::scalar(QStringLiteral("PRAGMA journal_mode")).toString()));

    // The request log goes to a file, as a station's console would take it.
    QFile logFile(dir.filePath(QStringLiteral("requests.log")));
    logFile.open(QIODevice::WriteOnly);
    // Counts what the server itself says it stored: a line with 新订单创建 is a new order, one with
    // 追加点菜 an append. orderPass compares these counters with the rows in the file. The sink refers
    // to logFile, a local of main, so it has to be removed before main ends.
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant&) {
        logFile.write(text.toUtf8());
        logFile.write("\n");
        if (text.contains(QStringLiteral("新订单创建")))
            ++s_created;
        else if (text.contains(QStringLiteral("追加点菜")))
            ++s_appended;
    });

    ApiServer::setRateLimitForTest(0);
    // The listeners all come from 127.0.0.1; in a shop they are stations at their own addresses.
    ApiServer::setEventClientsPerAddressForTest(kStreamClients);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    // Port 0 lets the system choose, so the port is known only after start and is read from
    // boundPort.
    ApiServer::setPortForTest(0);
    if (!QCoro::waitFor(ApiServer::start())) {
        std::printf("server did not start\n");
        return 1;
    }
    const quint16 port = ApiServer::boundPort();

    std::printf("\nPOST /api/order from phones, %d lines of available dishes, valid token (wrk %s):\n",
        kLines, kDuration);
    // One wrk pass of orders for the tables from `first` on: new orders, or appends to the
    // orders the new-orders pass gave those tables.
    const auto orderPass = [&](int connections, int first, bool isNew, const QString& target,
                               double raw = 0) {
        QList<int> tables;
        for (int t = first; t < first + kTablesPerPass; ++t)
            tables << t;
        // Appends need tables that have an order. The new-orders pass may have stopped before the
        // end of its range, so the tables are read back from the orders it really made instead of
        // taking the whole range.
        if (!isNew) {
            tables.clear();
            for (const Record& r : DBHelper::query(
                     QStringLiteral("SELECT table_id FROM orders WHERE table_id BETWEEN ? AND ? ORDER BY id"),
                     { first, first + kTablesPerPass - 1 }))
                tables << int(r.value(QStringLiteral("table_id")).toLongLong());
        }
        const QString script = orderScript(
            dir.path(), QStringLiteral("orders%1_%2_%3.lua").arg(connections).arg(isNew).arg(first), tables);
        // The file counts, log counters and group count are all read just before wrk starts, so
        // that the differences below belong to this pass alone.
        const Counts before = Counts::now();
        const qint64 created = s_created, appended = s_appended;
        const quint64 groups = DbWriteGroup::groupsCommitted();
        const WrkResult r = runWrk(port, connections, script, QStringLiteral("/api/order"));
        // Requests may still be under way in the server when wrk stops. This pause lets them reach
        // both the file and the log before the two are compared.
        pumpFor(200);
        const Counts after = Counts::now();
        const qint64 newAnswers = s_created - created, appendAnswers = s_appended - appended;
        // A new order adds one order row and kLines lines; an append adds kLines lines and no
        // order row. So 100 new orders and 20 appends must raise the orders by 100 and the lines
        // by 120 * kLines. The log counters are used because wrk does not count answers that come
        // after it has stopped.
        const bool exact = after.orders - before.orders == newAnswers
            && after.lines - before.lines == kLines * (newAnswers + appendAnswers);
        std::printf("  c=%-3d %-11s %8.0f orders/s  p50 %6.2f ms  p99 %6.2f ms  %s  target %s\n", connections,
            isNew ? "new orders" : "appends", r.rps, r.p50, r.p99,
            raw > 0 ? qPrintable(QStringLiteral("%1 x raw").arg(r.rps / raw, 0, 'f', 2)) : "",
            qPrintable(target));
        std::printf(
            "        wrk %lld answers (%lld not 2xx, %lld socket errors); server %lld new, %lld appended%s; "
            "file holds exactly the answered orders: %s\n",
            r.requests, r.non2xx, r.errors, newAnswers, appendAnswers,
            (isNew ? appendAnswers : newAnswers) ? " (the pass outran its tables)" : "",
            exact ? "yes" : "NO");
        const quint64 commits = DbWriteGroup::groupsCommitted() - groups;
        std::printf("        %llu group commits, %.1f orders each on average\n",
            static_cast<unsigned long long>(commits),
            commits ? double(newAnswers + appendAnswers) / double(commits) : 0.0);
        std::fflush(stdout);
    };

    int firstTable = 1001;
    for (const int connections : { 10, 50 }) {
        // The disk's own rate, measured right before the passes it is compared with.
        const double raw = rawCommitsPerSecond(dir.path());
        // Ten connections can share a commit among fewer orders, so less is asked of them. At
        // 2,000 raw commits/s the target is 1,400 orders/s for 10 connections and 2,000 for 50.
        const double share = connections == 10 ? 0.7 : 1.0;
        std::printf("  raw durable commits, one row each, same disk: %.0f commits/s\n", raw);
        const QString target = QStringLiteral(">= %1 x raw (%2 orders/s), p99 <= %3 ms")
                                   .arg(share, 0, 'f', 1)
                                   .arg(share * raw, 0, 'f', 0)
                                   .arg(connections == 10 ? 15 : 30);
        // The order of the two calls matters: the second appends to the orders that the first gave
        // to the same tables. Only then does firstTable move on, from 1001 to 81001 and then to
        // 161001.
        orderPass(connections, firstTable, true, target, raw);
        orderPass(connections, firstTable, false, target, raw);
        firstTable += kTablesPerPass;
    }

    std::printf("\nGET /api/order/track at 50 connections (wrk %s):\n", kDuration);
    // Read after the order passes, so that tracking by id also reaches the orders just made.
    // Tracking by table covers the range of the passes, 1001 to 161000.
    const qint64 maxId = DBHelper::scalar(QStringLiteral("SELECT MAX(id) FROM orders")).toLongLong();
    for (const auto& [what, param, low, high] : { std::tuple { "by id", "id", qint64(1), maxId },
             std::tuple { "by table", "table_id", qint64(1001), qint64(firstTable - 1) } }) {
        const QString script = trackScript(
            dir.path(), QStringLiteral("track_%1.lua").arg(param), QString::fromLatin1(param), low, high);
        const WrkResult r = runWrk(port, 50, script, QStringLiteral("/api/order/track"));
        std::printf("  %-9s %8.0f req/s  p50 %6.2f ms  p99 %6.2f ms   target p99 <= 10 ms  (%lld not 2xx)\n",
            what, r.rps, r.p50, r.p99, r.non2xx);
        std::fflush(stdout);
    }

    // 200 new orders while 50 stream clients of another process listen.
    std::printf("\n%d phone orders with %d event-stream listeners in another process:\n", kStreamOrders,
        kStreamClients);
    QProcess listener;
    listener.setProgram(QCoreApplication::applicationFilePath());
    listener.setArguments({ QStringLiteral("--listen"), QString::number(port),
        QString::number(kStreamClients), QString::number(kStreamOrders) });
    listener.start();
    QByteArray listenerOut;
    // The loop keeps turning this process's events while it waits, because the server lives here
    // and the listener reports ready only once its streams have received bytes. It also ends if
    // the listener exits early.
    while (!listenerOut.contains("ready\n") && listener.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        listener.waitForReadyRead(1);
        listenerOut += listener.readAllStandardOutput();
    }
    pumpFor(300);
    const Counts before = Counts::now();
    std::map<qint64, qint64> sentAt; // order id -> send time
    QList<qint64> answered;
    {
        // The same item list serves all the orders: dishes 1 to kLines, one of each, so the
        // expected number of lines is kLines per order.
        QByteArray items = "[";
        for (int i = 0; i < kLines; ++i)
            items += QByteArray(i ? "," : "") + "{\"menu_item_id\":" + QByteArray::number(i + 1)
                + ",\"quantity\":1}";
        items += "]";
        // A connection has at most one request under way, since the next is sent only after the
        // answer to the last. One sent field per connection is therefore enough.
        struct Poster {
            QTcpSocket socket;
            QByteArray buffer;
            qint64 sent = 0;
        };
        std::vector<std::unique_ptr<Poster>> posters;
        int next = 0;
        const int base = firstTable;
        // Hands out tables 161001 to 161200, each once, so every request opens a new order and
        // should raise one event. When the 200 are used up the connection simply falls idle.
        const auto send = [&](Poster& p) {
            if (next >= kStreamOrders)
                return;
            const int table = base + next++;
            const QByteArray body = "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\""
                + QCoro::waitFor(ApiServer::generateTableToken(table)).toUtf8() + "\",\"items\":" + items
                + "}";
            // Taken after the token and body are ready, so that preparing the request does not
            // count as delivery time.
            p.sent = nowUs();
            p.socket.write("POST /api/order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        };
        for (int i = 0; i < 10; ++i) {
            auto p = std::make_unique<Poster>();
            Poster* raw = p.get();
            QObject::connect(&raw->socket, &QTcpSocket::readyRead, &raw->socket, [&, raw] {
                raw->buffer.append(raw->socket.readAll());
                // An answer is taken only when it is complete: headers, the blank line of 4 bytes,
                // and the announced length. The number starts 16 characters after the start of the
                // header name; with the name at 30 and the line end at 48 it has 48 - 30 - 16 = 2
                // digits.
                const qsizetype end = raw->buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const qsizetype lengthAt = raw->buffer.indexOf("Content-Length: ");
                const qint64 length
                    = raw->buffer.mid(lengthAt + 16, raw->buffer.indexOf('\r', lengthAt) - lengthAt - 16)
                          .toLongLong();
                if (raw->buffer.size() < end + 4 + length)
                    return;
                const QJsonObject o = QJsonDocument::fromJson(raw->buffer.mid(end + 4, length)).object();
                raw->buffer.remove(0, end + 4 + length);
                const qint64 id = o.value("data").toObject().value("order_id").toInteger();
                // An answer without an order id is not recorded, though its table is used up. The
                // wait below then runs to its 60 s deadline, and the count printed as answered
                // falls short of 200.
                if (id > 0) {
                    // Has to happen before the send below, which overwrites the connection's send
                    // time.
                    sentAt[id] = raw->sent;
                    answered << id;
                }
                send(*raw);
            });
            raw->socket.connectToHost(QHostAddress::LocalHost, port);
            raw->socket.waitForConnected(3000);
            posters.push_back(std::move(p));
        }
        for (auto& p : posters)
            send(*p);
        QDeadlineTimer deadline(60000);
        while (answered.size() < kStreamOrders && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Again the events of this process are kept going, since the server still has to deliver what
    // the listener is waiting for. The word end marks that the list of events is complete.
    while (!listenerOut.contains("end\n") && listener.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        listener.waitForReadyRead(1);
        listenerOut += listener.readAllStandardOutput();
    }
    listener.waitForFinished(10000);
    listenerOut += listener.readAllStandardOutput();
    // Answers come in over ten connections and need not be in id order. Sorted, they are the
    // sequence a client should have seen: comparing whole lists catches a missing, doubled or
    // swapped event alike.
    std::sort(answered.begin(), answered.end());
    std::map<int, QList<qint64>> perClient;
    std::vector<double> delivery;
    for (const QByteArray& line : listenerOut.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 4 || parts[0] != "e")
            continue;
        const qint64 id = parts[2].toLongLong();
        perClient[parts[1].toInt()] << id;
        // Subtracts a stamp of this process from one of the listener, so nowUs must read a clock
        // that both share. Events of orders with no recorded answer have no send time and are left
        // out. Microseconds become milliseconds.
        if (sentAt.count(id))
            delivery.push_back((parts[3].toLongLong() - sentAt[id]) / 1000.0);
    }
    int complete = 0;
    for (const auto& [client, ids] : perClient)
        complete += ids == answered ? 1 : 0;
    std::sort(delivery.begin(), delivery.end());
    // An index into the sorted values: 50 clients with 200 events each give 10,000, so p99 is at
    // 9,900 and p50 at 5,000. An empty list gives 0.
    const double p99
        = delivery.empty() ? 0 : delivery[std::min(delivery.size() - 1, std::size_t(delivery.size() * 0.99))];
    const double p50 = delivery.empty() ? 0 : delivery[delivery.size() / 2];
    const Counts after = Counts::now();
    std::printf("  %d answered; %d of %d clients got all %d \"new_order\" events in order-id order\n",
        int(answered.size()), complete, kStreamClients, kStreamOrders);
    std::printf("  delivery (request sent -> event read): p50 %.2f ms, p99 %.2f ms over %zu events\n", p50,
        p99, delivery.size());
    std::printf("  file holds exactly the answered orders: %s\n",
        after.orders - before.orders == answered.size()
                && after.lines - before.lines == kLines * qint64(answered.size())
            ? "yes"
            : "NO");

    // The same file on a disk whose every flush takes 5 ms: group commit keeps the rate.
#ifdef ORVANTA_SLOW_SYNC_VFS
    std::printf(
        "\nPOST /api/order from phones with a flush that takes 5 ms (wrapping VFS), wrk %s:\n", kDuration);
    // A SQLite connection keeps the VFS it was opened with, so the database is closed first and
    // opened again after the slow one is installed.
    DBHelper::closeDb();
    SlowSyncVfs::install(5);
    DBHelper::init();
    // Starts behind the 200 tables of the stream round, at 161201. No raw rate is passed, so the
    // column comparing with it stays empty.
    orderPass(50, firstTable + kStreamOrders, true, QStringLiteral(">= 1000 orders/s, p99 <= 100 ms"));
#else
    std::printf("\n(no slow-flush round: built without SQLite's headers, libsqlite3-dev)\n");
#endif

    ApiServer::resetForTest();
    // The sink refers to logFile, which is destroyed when main returns; from here on no log line
    // may reach it.
    AppLogger::setSink({});
    DBHelper::closeDb();
    return 0;
}
