// Phone orders at rush hour through the whole program, with a screen on: the real executable
// (offscreen, server mode, signed in) with its home screen shown, and another with its kitchen
// board shown, against the same file served by the core alone in this process, and the disk's
// own rate of single durable commits. Each of the three serves its own copy of one file: a year
// of business and 3,000 tables. Phone orders of five lines, each request from another forwarded
// address, come at 10 connections (new orders, then appends once every table has one) and then
// at 50 (appends).
//
// This disk's commit rate moves by a quarter and more from one pass to the next, so the core
// alone, run twice in a row, differs from itself by as much as the targets allow. So the three
// take turns: at each number of connections, three rounds of one short pass each, the order of
// the three turned by one every round, the programs stopped (SIGSTOP) while another is loaded.
// The figures are each one's median pass; the ratios are medians against the core's median.
// Each pass lasts 10 s and starts as its program is let go, so the screen's own timers (the
// board's poll among them) fall inside it. Every phone request carries its own Idempotency-Key.
// During every pass, the core's included, a station sends what the floor does meanwhile: 全部出餐
// of the cards at the top of the board's 全部 view, as the card's own button sends it (the
// card's lines by id), a refunded line, a switched table and one order of the day paid. After
// each pass of a program it prints whether, and how long after the last answer, its screen
// showed what the file holds: the board as a whole read of the file makes it; the home screen's
// takings and paid orders of the day, which the payment moves in every pass, and its orders
// waiting for the kitchen, as the file counts them. Uses wrk; prints figures next to targets, and
// exits 1 when a screen did not show what the file holds.
//
//   bench_rush_hour [--port P]     the core's port; the programs take P + 10 and P + 20 (and
//                                  the next port each for their assistant's interface)
#include "phone_load.h"
#include "year_data.h"

#include "core/data/db_helper.h"
#include "core/data/db_kitchen.h"
#include "core/kitchen/kitchen_board.h"
#include "core/kitchen/kitchen_status.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace
{

using namespace PhoneLoad;

constexpr int kTables = 3000;
constexpr int kFirstTable = 1001;
constexpr int kConnections[] = { 10, 50 };
constexpr int kRounds = 3;
// Three rounds of this at each number of connections; long enough for the board's 10 s poll.
constexpr const char* kPass = "10s";
// When, into a pass, the floor's own requests go: cards out, a refund, a switch, a payment.
constexpr int kMarksAtMs = 1000;
constexpr int kRefundAtMs = 3000;
constexpr int kSwitchAtMs = 5000;
constexpr int kPayAtMs = 7000;
constexpr int kMarkedCards = 20;

QList<int> tableIds()
{
    QList<int> ids;
    for (int t = kFirstTable; t < kFirstTable + kTables; ++t)
        ids << t;
    return ids;
}

bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

// The board a whole read of the station's file makes (its cards as the kitchen screen builds
// them); nullopt when the file cannot be read.
std::optional<KitchenBoard> boardOfFile(const QString& dbPath, const KitchenQueue::Reads& reads)
{
    KitchenModel::BoardBuilder builder(QDateTime::currentDateTime());
    QHash<qint64, int> indexOf;
    try {
        KitchenQueue::readApart(dbPath, [&](KitchenQueue::ApartReader& r) {
            r.each(reads.orders, [&](const DbRows::Row& row) {
                indexOf.insert(row.value(0).toLongLong(),
                    builder.addOrder(row.value(0), row.value(1), row.value(2), row.value(3)));
            });
            r.each(reads.lines, [&](const DbRows::Row& row) {
                const auto it = indexOf.constFind(row.value(0).toLongLong());
                if (it != indexOf.cend())
                    builder.addLine(*it, row.value(1), row.value(2), row.value(3), row.value(4), row.value(5),
                        row.value(6), row.value(7), row.value(8), row.value(9));
            });
        });
        return builder.finish();
    } catch (const std::exception& e) {
        std::printf("  the file's board could not be read: %s\n", e.what());
        return std::nullopt;
    }
}

// One kitchen card's 全部出餐: its order and the lines it shows not yet done, as the card sends them.
struct CardOut {
    qint64 orderId = 0;
    QList<qint64> lines;
};

// What the floor does during a pass, picked from the station's file before it: 全部出餐 of the
// cards at the top of the board's 全部 view, where a cook looks first; the newest line to cook
// of another open order (refunded); an occupied table moved to a free one. The order paid is
// picked when it is paid (the first pass of a program finds no order of the day before it).
struct FloorWork {
    QList<CardOut> cards;
    qint64 refundLine = 0;
    qint64 switchFrom = 0;
    qint64 switchTo = 0;
};

FloorWork floorWork(const QString& dbPath)
{
    FloorWork w;
    QSet<qint64> marked;
    if (const auto board = boardOfFile(dbPath, KitchenQueue::reads())) {
        for (const KitchenOrder& card : KitchenModel::allStationsView(board->stations)) {
            CardOut out { card.orderId, {} };
            for (const KitchenItem& item : card.items)
                if (item.status != KitchenStatus::Done)
                    out.lines << item.id;
            if (out.lines.isEmpty())
                continue;
            w.cards << out;
            marked.insert(card.orderId);
            if (w.cards.size() == kMarkedCards)
                break;
        }
    }
    const QString name = QStringLiteral("floor");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral(
                "SELECT i.id, o.table_id, o.id FROM order_items i JOIN orders o ON o.id = i.order_id "
                "WHERE i.status = '待制作' AND o.order_status = '进行中' "
                "ORDER BY i.id DESC LIMIT 200"));
            QList<std::pair<qint64, qint64>> recent; // line, table
            while (q.next())
                if (!marked.contains(q.value(2).toLongLong()))
                    recent.append({ q.value(0).toLongLong(), q.value(1).toLongLong() });
            if (!recent.isEmpty())
                w.refundLine = recent.first().first;
            for (const auto& [line, table] : recent)
                if (table > 0 && table != recent.first().second) {
                    w.switchFrom = table;
                    break;
                }
            // A party moves only to a table whose bills are all paid: one saying 空闲 over an open
            // bill is refused, as its bill would take the party in.
            q.exec(QStringLiteral(
                "SELECT id FROM tables_info t WHERE status = '空闲' AND id < %1 AND NOT EXISTS ("
                "SELECT 1 FROM orders o WHERE o.table_id = t.id AND COALESCE(o.payment_status, '') <> "
                "'已支付' "
                "AND COALESCE(o.order_status, '') NOT IN ('已完成', '已取消')) ORDER BY id LIMIT 1")
                       .arg(kFirstTable));
            if (q.next())
                w.switchTo = q.value(0).toLongLong();
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return w;
}

// The first and the day after the last day of today's orders, as their created_at text begins.
std::pair<QString, QString> todayRange()
{
    const QDate today = QDate::currentDate();
    return { today.toString(Qt::ISODate), today.addDays(1).toString(Qt::ISODate) };
}

// The newest unpaid open order of the day with at least ¥1 to pay, so that the takings shown
// in whole yuan move when it is paid; 0 when there is none.
qint64 orderToPay(const QString& dbPath)
{
    const QString name = QStringLiteral("payable");
    qint64 id = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "SELECT id FROM orders WHERE order_status = '进行中' AND IFNULL(payment_status, '') <> "
                "'已支付' "
                "AND created_at >= ? AND created_at < ? AND final_amount >= 1 ORDER BY id DESC LIMIT 1"));
            const auto [from, to] = todayRange();
            q.addBindValue(from);
            q.addBindValue(to);
            if (q.exec() && q.next())
                id = q.value(0).toLongLong();
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return id;
}

// Sends the floor's requests to the station on `port` at their times into the pass; counts the
// answers that succeeded and those that did not.
class Floor
{
public:
    Floor(quint16 port, QString token, FloorWork work, QString dbPath)
        : m_base(QStringLiteral("http://127.0.0.1:%1").arg(port))
        , m_token(std::move(token))
        , m_work(std::move(work))
        , m_dbPath(std::move(dbPath))
    {
    }
    void start()
    {
        QTimer::singleShot(kMarksAtMs, &m_net, [this] {
            for (const CardOut& card : std::as_const(m_work.cards)) {
                QJsonArray lines;
                for (const qint64 line : card.lines)
                    lines.append(line);
                send("PUT", "/api/order/item-done",
                    { { QStringLiteral("order_id"), card.orderId }, { QStringLiteral("item_ids"), lines } });
            }
        });
        QTimer::singleShot(kRefundAtMs, &m_net, [this] {
            if (m_work.refundLine > 0)
                send("POST", "/api/order/refund",
                    { { QStringLiteral("item_id"), m_work.refundLine },
                        { QStringLiteral("reason"), QStringLiteral("测试") } });
        });
        QTimer::singleShot(kSwitchAtMs, &m_net, [this] {
            if (m_work.switchFrom > 0 && m_work.switchTo > 0)
                send("POST", "/api/table/switch",
                    { { QStringLiteral("from_id"), m_work.switchFrom },
                        { QStringLiteral("to_id"), m_work.switchTo } });
        });
        QTimer::singleShot(kPayAtMs, &m_net, [this] {
            m_paid = orderToPay(m_dbPath);
            if (m_paid > 0)
                send("PUT", "/api/order/pay",
                    { { QStringLiteral("order_id"), m_paid },
                        { QStringLiteral("payment_method"), QStringLiteral("现金") } });
        });
    }
    // Whether an order was paid in this pass and the station said so.
    bool paidWell() const { return m_paidWell; }
    // Turns the loop until every request sent has its answer (at most `ms`).
    void finish(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (m_open > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QString summary() const
    {
        return QStringLiteral("floor: %1 cards out, refund %2, switch %3, paid %4; %5 answered well, %6 not")
            .arg(m_work.cards.size())
            .arg(m_work.refundLine > 0 ? QStringLiteral("of line %1").arg(m_work.refundLine)
                                       : QStringLiteral("none"))
            .arg(m_work.switchFrom > 0 && m_work.switchTo > 0
                    ? QStringLiteral("%1 -> %2").arg(m_work.switchFrom).arg(m_work.switchTo)
                    : QStringLiteral("none"))
            .arg(m_paid > 0 ? QStringLiteral("order %1").arg(m_paid) : QStringLiteral("none"))
            .arg(m_ok)
            .arg(m_failed);
    }

private:
    void send(const QByteArray& verb, const QString& path, const QJsonObject& body)
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        QNetworkReply* reply
            = m_net.sendCustomRequest(request, verb, QJsonDocument(body).toJson(QJsonDocument::Compact));
        ++m_open;
        QObject::connect(reply, &QNetworkReply::finished, &m_net, [this, reply] {
            const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
            const bool ok = reply->error() == QNetworkReply::NoError
                && answer.value(QStringLiteral("code")).toInt(-1) == 0;
            ok ? ++m_ok : ++m_failed;
            if (ok && reply->url().path() == QLatin1String("/api/order/pay"))
                m_paidWell = true;
            if (!ok && m_failed <= 3)
                std::printf("           floor %s: %s\n", qPrintable(reply->url().path()),
                    qPrintable(reply->errorString()));
            --m_open;
            reply->deleteLater();
        });
    }

    QString m_base;
    QString m_token;
    FloorWork m_work;
    QString m_dbPath;
    qint64 m_paid = 0;
    bool m_paidWell = false;
    QNetworkAccessManager m_net;
    int m_open = 0;
    int m_ok = 0;
    int m_failed = 0;
};

// The station's admin token, from its admin login (the deployment's default secret).
QString adminToken(quint16 port)
{
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/admin/login").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = net.post(request, QByteArray("{\"secret\":\"marlowe8316\"}"));
    QDeadlineTimer deadline(10000);
    while (!reply->isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QString token = QJsonDocument::fromJson(reply->readAll())
                              .object()
                              .value(QStringLiteral("data"))
                              .toObject()
                              .value(QStringLiteral("admin_token"))
                              .toString();
    delete reply;
    return token;
}

// What a screen should show of the station's file: the board a whole read of the queue makes
// (its 全部 view's cards, lines and digest); the home screen's paid orders of the day, its orders
// with a dish waiting and its takings of the day in whole yuan, as the file counts them.
std::optional<std::tuple<qint64, qint64, quint64>> expectedBoard(
    const QString& dbPath, const KitchenQueue::Reads& reads)
{
    const auto board = boardOfFile(dbPath, reads);
    if (!board)
        return std::nullopt;
    const auto [cards, lines] = KitchenModel::allStationsCounts(board->stations);
    return std::tuple { cards, lines, KitchenModel::allStationsDigest(board->stations) };
}

std::optional<std::tuple<qint64, qint64, quint64>> expectedHome(const QString& dbPath)
{
    const QString name = QStringLiteral("home");
    std::optional<std::tuple<qint64, qint64, quint64>> want;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            // One snapshot for both counts.
            db.transaction();
            q.prepare(
                QStringLiteral("SELECT COUNT(*), TOTAL(final_amount) FROM orders "
                               "WHERE created_at >= ? AND created_at < ? AND payment_status = '已支付'"));
            const auto [from, to] = todayRange();
            q.addBindValue(from);
            q.addBindValue(to);
            if (q.exec() && q.next()) {
                const qint64 paid = q.value(0).toLongLong();
                const quint64 takings = QString::number(q.value(1).toDouble(), 'f', 0).toULongLong();
                if (q.exec(QStringLiteral(
                        "SELECT COUNT(DISTINCT order_id) FROM order_items WHERE status = '待制作'"))
                    && q.next())
                    want = std::tuple { paid, q.value(0).toLongLong(), takings };
            }
            q.finish();
            db.commit();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return want;
}

// The program, started on a round's folder, and the lines "shown <orders> <lines> <digest>" it
// writes.
class Program
{
public:
    struct Shown {
        qint64 atMs; // the program's clock, epoch milliseconds
        qint64 orders;
        qint64 lines;
        quint64 digest;
        bool operator==(const Shown& o) const
        {
            return orders == o.orders && lines == o.lines && digest == o.digest;
        }
    };

    Program(const QString& exe, const QString& root, const QString& screen, quint16 port)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ORVANTA_BENCH_SCREEN"), screen);
        env.insert(QStringLiteral("ORVANTA_BENCH_PORT"), QString::number(port));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(root);
        m_process.setStandardErrorFile(root + QStringLiteral("/console.log"));
        m_process.setProgram(exe);
        m_process.start();
    }
    ~Program()
    {
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Stopped while another is loaded, so that its timers and workers take nothing from it.
    void pause() { ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT); }
    // Reads what the program wrote; call while the loop turns.
    void poll()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QList<QByteArray> parts = m_buffer.left(end).trimmed().split(' ');
            m_buffer.remove(0, end + 1);
            if (parts.size() == 5 && parts[0] == "shown")
                m_shown.append({ parts[4].toLongLong(), parts[1].toLongLong(), parts[2].toLongLong(),
                    parts[3].toULongLong() });
        }
    }
    const QList<Shown>& shown() const { return m_shown; }
    // Turns the loop until `done` or the time-out; false on the time-out.
    bool waitFor(const std::function<bool()>& done, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && running()) {
            m_process.waitForReadyRead(5);
            poll();
            if (done())
                return true;
        }
        return done();
    }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QList<Shown> m_shown;
};

void printPass(const QString& who, int connections, int round, const WrkResult& r)
{
    std::printf(
        "  %-8s c=%-3d round %d %8.0f orders/s  p50 %7.2f ms  p99 %7.2f ms  (wrk %lld answers, %lld not "
        "2xx, %lld socket errors)\n",
        qPrintable(who), connections, round + 1, r.rps, r.p50, r.p99, r.requests, r.non2xx, r.errors);
    std::fflush(stdout);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quint16 port = 18160;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--port")
            port = QByteArray(argv[i + 1]).toUShort();
    const QString exe = QStringLiteral(ORVANTA_EXECUTABLE);
    if (!QFile::exists(exe)) {
        std::printf("the program is not built: %s\n", qPrintable(exe));
        return 1;
    }

    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base"));
    QDir().mkpath(base + QStringLiteral("/config"));
    AppPaths::setRoot(base);
    Prefs::setStorePath(base + QStringLiteral("/prefs.ini"));
    initDesktopDb();
    DBHelper::init();
    YearData().build();
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                       "INSERT OR IGNORE INTO tables_info (id, name, capacity, area, status) "
                       "SELECT i, i || '号桌', 4, '大厅', '空闲' FROM n"),
        { kFirstTable, kFirstTable + kTables - 1 });
    DBHelper::startShift(1, QStringLiteral("管理员"));
    // The table tokens' secret is made now and copied with the file to every round.
    const QString script = orderScript(dir.path(), QStringLiteral("orders.lua"), tableIds(), true, true);
    DBHelper::scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const QString dbName = QFileInfo(DBHelper::dbPath()).fileName();
    std::printf("File: %lld orders, %lld tables; synchronous=%lld, journal=%s\n",
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
        DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM tables_info")).toLongLong(),
        DBHelper::scalar(QStringLiteral("PRAGMA synchronous")).toLongLong(),
        qPrintable(DBHelper::scalar(QStringLiteral("PRAGMA journal_mode")).toString()));
    DBHelper::closeDb();

    // The request log goes to a file, as a station's console would take it.
    QFile logFile(dir.filePath(QStringLiteral("requests.log")));
    logFile.open(QIODevice::WriteOnly);
    AppLogger::setSink([&](AppLogger::Level, const QString& text, const QVariant&) {
        logFile.write(text.toUtf8());
        logFile.write("\n");
    });

    const double rawBefore = rawCommitsPerSecond(dir.path());
    std::printf("\nraw durable commits, one row each, same disk: %.0f commits/s\n", rawBefore);

    // The core alone: the station's server in this process, no screen.
    const QString coreRoot = dir.filePath(QStringLiteral("core"));
    {
        if (!copyTree(base, coreRoot))
            return 1;
        AppPaths::setRoot(coreRoot);
        Prefs::setStorePath(coreRoot + QStringLiteral("/prefs.ini"));
        DBHelper::init();
        ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
        ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
        ApiServer::setPortForTest(port);
        if (!QCoro::waitFor(ApiServer::start())) {
            std::printf("server did not start on port %u\n", port);
            return 1;
        }
    }

    // The programs, each in a folder of its own with the program, its data and its preferences.
    struct Screen {
        QString name;
        quint16 port;
        QString root;
        std::unique_ptr<Program> program;
        QString token;
    };
    std::vector<Screen> screens;
    screens.push_back({ QStringLiteral("home"), quint16(port + 10), {}, {}, {} });
    screens.push_back({ QStringLiteral("kitchen"), quint16(port + 20), {}, {}, {} });
    for (Screen& screen : screens) {
        screen.root = dir.filePath(screen.name);
        if (!copyTree(base, screen.root) || !QFile::copy(exe, screen.root + QStringLiteral("/orvanta"))) {
            std::printf("could not set up %s\n", qPrintable(screen.root));
            return 1;
        }
        QFile::setPermissions(screen.root + QStringLiteral("/orvanta"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Prefs::setStorePath(screen.root + QStringLiteral("/home/.config/orvanta/orvanta_prefs.ini"));
        Prefs::setString(QStringLiteral("server_mode"), QStringLiteral("server"));
        Prefs::setBool(QStringLiteral("first_run_done"), true);
        Prefs::setStorePath(coreRoot + QStringLiteral("/prefs.ini"));
        screen.program = std::make_unique<Program>(
            screen.root + QStringLiteral("/orvanta"), screen.root, screen.name, screen.port);
        Program& program = *screen.program;
        if (!program.waitFor([&] { return !program.shown().isEmpty(); }, 120000)) {
            std::printf("  the program showed nothing (see %s/console.log)\n", qPrintable(screen.root));
            return 1;
        }
        // Its start-up work (the file's check) is over before the first pass.
        program.waitFor([] { return false; }, 3000);
        screen.token = adminToken(screen.port);
        if (screen.token.isEmpty())
            std::printf(
                "  no admin token from %s: its floor requests will be refused\n", qPrintable(screen.name));
        program.pause();
    }

    struct Figures {
        QList<double> rps;
        QList<double> p50;
        QList<double> p99;
        qint64 slowestShownMs = 0; // after the last answer; 0: before it
        bool allShown = true;
    };
    std::printf("\nPasses of %s, the three in turns: \"core\" the server in the benchmark's process, no "
                "screen;\n\"home\" and \"kitchen\" the program, offscreen, server mode, signed in, with that "
                "screen shown.\n",
        kPass);
    std::map<int, std::map<QString, Figures>> figures;
    const QStringList turn { QStringLiteral("core"), QStringLiteral("home"), QStringLiteral("kitchen") };
    for (const int c : kConnections) {
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < turn.size(); ++k) {
                const QString who = turn.at((k + round) % turn.size());
                Figures& f = figures[c][who];
                Screen* screen = nullptr;
                for (Screen& s : screens)
                    if (s.name == who)
                        screen = &s;
                // Every pass has the same pauses around it. A program is let go as its pass
                // starts: the timers that fell due while it was stopped fire inside the pass.
                const QString dbPath = screen ? screen->root + QStringLiteral("/data/") + dbName
                                              : coreRoot + QStringLiteral("/data/") + dbName;
                Floor floor(screen ? screen->port : port,
                    screen ? screen->token : ApiServer::adminTokenForTest(), floorWork(dbPath), dbPath);
                if (screen)
                    screen->program->resume();
                floor.start();
                const WrkResult r
                    = runWrk(screen ? screen->port : port, c, script, QStringLiteral("/api/order"), kPass);
                const qint64 endMs = QDateTime::currentMSecsSinceEpoch();
                floor.finish(3000);
                // No order comes after wrk's last answer: what the screen settles on is the final state.
                if (screen)
                    screen->program->waitFor([] { return false; }, 3000);
                else
                    pumpFor(3000);
                printPass(who, c, round, r);
                std::printf("           %s\n", qPrintable(floor.summary()));
                f.rps << r.rps;
                f.p50 << r.p50;
                f.p99 << r.p99;
                if (!screen)
                    continue;
                Program& program = *screen->program;
                const bool home = who == QLatin1String("home");
                Program::Shown want { 0, 0, 0, 0 };
                if (const auto file
                    = home ? expectedHome(dbPath) : expectedBoard(dbPath, KitchenQueue::reads())) {
                    want.orders = std::get<0>(*file);
                    want.lines = std::get<1>(*file);
                    want.digest = std::get<2>(*file);
                }
                const Program::Shown final = program.shown().last();
                qint64 firstFinalMs = final.atMs;
                for (auto it = program.shown().rbegin(); it != program.shown().rend(); ++it) {
                    if (!(*it == final))
                        break;
                    firstFinalMs = it->atMs;
                }
                // The home screen's takings and paid orders of the day move with the pass's payment
                // (a pass that paid nothing proves nothing and counts as a miss); the board shows
                // its cards, their lines and what they show.
                const bool same = final == want && (!home || floor.paidWell());
                f.allShown = f.allShown && same;
                f.slowestShownMs = std::max(f.slowestShownMs, firstFinalMs - endMs);
                const QString when = firstFinalMs <= endMs
                    ? QStringLiteral("before the last answer")
                    : QStringLiteral("%1 ms after the last answer").arg(firstFinalMs - endMs);
                if (home)
                    std::printf(
                        "           screen takings ¥%llu, %lld paid orders, %lld orders waiting for the "
                        "kitchen; file ¥%llu, %lld, %lld; %s, shown %s\n",
                        static_cast<unsigned long long>(final.digest), final.orders, final.lines,
                        static_cast<unsigned long long>(want.digest), want.orders, want.lines,
                        same                ? "the same"
                            : final == want ? "the same, but no order was paid: NOT TESTED"
                                            : "DIFFERENT",
                        qPrintable(when));
                else
                    std::printf("           screen %lld cards, %lld lines, digest %llx; a whole read of the "
                                "file %lld cards, %lld lines, digest %llx; %s, shown %s\n",
                        final.orders, final.lines, static_cast<unsigned long long>(final.digest), want.orders,
                        want.lines, static_cast<unsigned long long>(want.digest),
                        same ? "the same" : "DIFFERENT", qPrintable(when));
                std::fflush(stdout);
                if (!program.running())
                    std::printf("  the program stopped (see %s/console.log)\n", qPrintable(screen->root));
                program.pause();
            }
        }
    }
    screens.clear();
    ApiServer::resetForTest();
    DBHelper::closeDb();

    std::printf("\nEach one's median pass (p99: the median and the highest of its passes):\n");
    bool everyScreenShown = true;
    for (const int c : kConnections) {
        const double core = median(figures[c][QStringLiteral("core")].rps);
        for (const QString& who : turn) {
            const Figures& f = figures[c][who];
            std::printf("  %-8s c=%-3d %8.0f orders/s  p50 %7.2f ms  p99 %7.2f ms (highest %7.2f)",
                qPrintable(who), c, median(f.rps), median(f.p50), median(f.p99),
                *std::max_element(f.p99.begin(), f.p99.end()));
            if (who != QLatin1String("core")) {
                std::printf("  %.2f x core (target >= 0.80)", median(f.rps) / core);
                if (c == 50)
                    std::printf("  p99 target <= 60 ms");
                std::printf("\n           rounds: ");
                for (int round = 0; round < f.rps.size(); ++round)
                    std::printf("%s%.2f x", round ? ", " : "",
                        f.rps.at(round) / figures[c][QStringLiteral("core")].rps.value(round, core));
                everyScreenShown = everyScreenShown && f.allShown;
                std::printf(" the core's pass of that round; screen %s, %s (target: within 1,000 ms)",
                    f.allShown ? "showed what the file holds" : "DID NOT show what the file holds",
                    f.slowestShownMs <= 0
                        ? "always before the last answer"
                        : qPrintable(
                            QStringLiteral("at most %1 ms after the last answer").arg(f.slowestShownMs)));
            } else if (c == 50) {
                std::printf("  p99 target <= 60 ms");
            }
            std::printf("\n");
        }
    }

    const double rawAfter = rawCommitsPerSecond(dir.path());
    std::printf(
        "\nraw durable commits, one row each, same disk, after the rounds: %.0f commits/s\n", rawAfter);
    AppLogger::setSink({});
    // A screen that did not show what the file holds is a fault, not a figure.
    if (!everyScreenShown)
        std::printf("A SCREEN DID NOT SHOW WHAT THE FILE HOLDS\n");
    return everyScreenShown ? 0 : 1;
}
