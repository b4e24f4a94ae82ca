// Figures of the back-office routes (menu, pictures, members, staff login, a health request
// during a burst of logins, cash book), with
// the server in-process on 127.0.0.1 and a year of business in a real database file: 200,000
// orders with 1,000,000 lines, 500 dishes (each a 100 KiB picture and two spec groups),
// 50,000 members, 200 employees and 200,000 cash entries. Per-key rate limit off, request log
// to a file. Load rounds use wrk; single requests are timed one after another.

#include "year_data.h"

#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

// Runs a program and answers its standard output while the server in this process keeps answering;
// waiting with waitForFinished() alone would stop the event loop and leave wrk without replies.
// The local loop ends on whichever comes first: the process finished, an error, or the time limit,
// after which a process still running is killed.
QByteArray runServing(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, args);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    return process.readAllStandardOutput();
}

// Loads the server with wrk for 10 s and prints the figures picked out of its report. The 60 s
// limit leaves wrk room to start and to print. The target is only shown beside the figures.
void wrkRound(const QString& label, const QString& base, const QString& script, const QString& target)
{
    const QByteArray text = runServing(QStringLiteral("wrk"),
        { QStringLiteral("-t2"), QStringLiteral("-c50"), QStringLiteral("-d10s"), QStringLiteral("--latency"),
            QStringLiteral("-s"), script, base },
        60000);
    const QString s = QString::fromUtf8(text);
    // Answers the captured group, or a question mark when the report lacks the line. Multiline
    // matching makes ^ stand for the start of each line, which the percentile patterns need: a
    // line "  99%  12.30ms" gives 12.30ms.
    const auto grab = [&](const QString& pattern) {
        const auto m = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(s);
        return m.hasMatch() ? m.captured(1) : QStringLiteral("?");
    };
    out() << label << ", 50 connections: " << grab(QStringLiteral("Requests/sec:\\s+([0-9.]+)"))
          << " req/s, p50 " << grab(QStringLiteral("^\\s+50%\\s+(\\S+)")) << ", p99 "
          << grab(QStringLiteral("^\\s+99%\\s+(\\S+)")) << ", non-2xx "
          << (s.contains(QLatin1String("Non-2xx")) ? grab(QStringLiteral("Non-2xx or 3xx responses: (\\d+)"))
                                                   : QStringLiteral("0"))
          << "  (" << target << ")\n";
    out().flush();
}

// One request on a fresh connection while the loop keeps serving; answers the body size.
qint64 timedCall(quint16 port, const QByteArray& raw, double* ms, int* status = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Written before the connection stands: QTcpSocket keeps the bytes and sends them once it is
    // connected.
    socket.write(raw);
    QByteArray data;
    qint64 length = -1;
    qsizetype headEnd = -1;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // The server runs on this same event loop, so both sides get short turns: processEvents()
        // lets it accept, work and write, then the socket waits at most 1 ms for bytes. Without
        // the first, no answer would come before the deadline.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        socket.waitForReadyRead(1);
        data.append(socket.readAll());
        // Runs once, when the blank line that ends the head has arrived. Without a Content-Length
        // the body counts as empty. In "HTTP/1.1 200 OK" the status is the three characters from
        // position 9.
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            const auto m = QRegularExpression(
                QStringLiteral("Content-Length: (\\d+)"), QRegularExpression::CaseInsensitiveOption)
                               .match(QString::fromLatin1(data.left(headEnd)));
            length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
            if (status)
                *status = data.mid(9, 3).toInt();
        }
        if (headEnd >= 0 && data.size() >= headEnd + 4 + length)
            break;
    }
    *ms = timer.nsecsElapsed() / 1e6;
    // Still -1 if no full head came within the 60 s; status is then left as the caller set it.
    return length;
}

// Builds the raw bytes of a request. An empty token leaves out the Authorization header. The body
// is tested with isNull(), so the default sends no content headers, while an empty but non-null
// body is announced with length 0.
QByteArray requestOf(
    const QByteArray& method, const QByteArray& target, const QByteArray& token, const QByteArray& body = {})
{
    QByteArray raw = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.isEmpty())
        raw += "Authorization: Bearer " + token + "\r\n";
    if (!body.isNull())
        raw += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n";
    return raw + "\r\n" + body;
}

// The nearest-rank value of a sorted copy, or 0 for no values. With 20 times and p 0.5 the index
// is 19 * 0.5 + 0.5 = 10; with 500 and p 0.99 it is 494.51, cut to 494.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(std::min<double>(v.size() - 1, p * (v.size() - 1) + 0.5))];
}

// Exactly `size` bytes, which must be at least 8: the signature and then filler. There is no
// picture data behind the signature, so the result serves for transfer and storage but can't be
// decoded.
QByteArray pngOf(qsizetype size)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append(QByteArray(size - bytes.size(), 'p'));
    return bytes;
}

// Adds the back-office rows to what YearData built, in one transaction so that SQLite doesn't sync
// for each statement. The recursive queries count inside SQLite, which spares a call per row.
// Groups come before items because the items are selected from the groups.
void fill(const QString& pictureDir)
{
    DBHelper::Transaction tx;
    DBHelper::exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 16 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
        " INSERT INTO dishes (id, name, category, price) SELECT i, '菜品' || i, '热菜', 20 + i % 50 FROM n"));
    // Two groups for each dish by integer division: i = 1 and 2 give dish 1, 999 and 1000 give
    // dish 500. The odd i gets sort_order 1, the even one 0.
    DBHelper::exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
        " INSERT INTO dish_spec_groups (dish_id, group_name, is_required, sort_order)"
        " SELECT (i + 1) / 2, CASE i % 2 WHEN 1 THEN '辣度' ELSE '份量' END, 1, i % 2 FROM n"));
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 3)"
                       " INSERT INTO dish_spec_items (group_id, spec_name, price_adjust, sort_order)"
                       " SELECT g.id, '选项' || k.j, k.j - 1, k.j FROM dish_spec_groups g CROSS JOIN k"));
    DBHelper::exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)"
        " INSERT INTO members (name, phone, balance, points, created_at)"
        " SELECT '会员' || i, printf('138%08d', i), i % 1000, i % 500, '2025-01-01T10:00:00.000' FROM n"));
    // The password is hashed once and the same hash bound for all 196 rows, so seeding pays that
    // cost a single time. The login rounds in runAll() use one of these employees.
    DBHelper::exec(
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 196)"
                       " INSERT INTO employees (name, role, phone, password, status, created_at)"
                       " SELECT '员工' || i, 'waiter', '', ?, 'active', '2025-01-01T10:00:00.000' FROM n"),
        { DBHelper::hashPassword(QStringLiteral("bench123")) });
    // Spreads the entries over the past 400 days, about 500 a day: i / 500 is 0 for the first 499
    // entries and 400 for the last one.
    DBHelper::exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)"
        " INSERT INTO cash_records (type, amount, category, remark, operator_name, created_at)"
        " SELECT CASE i % 3 WHEN 0 THEN '收入' WHEN 1 THEN '支出' ELSE '期初' END, i % 300, '其他', '', "
        "'管理员',"
        "  strftime('%Y-%m-%dT%H:%M:%f', 'now', 'localtime', '-' || (i / 500) || ' days') FROM n"));
    const QByteArray picture = pngOf(100 * 1024);
    for (int id = 1; id <= 500; ++id) {
        // The images script in runAll() builds the same names, so a change to this pattern has to
        // be made there as well.
        const QString name = QStringLiteral("dish_%1_1700000000000.png").arg(id);
        QFile f(pictureDir + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(picture);
        DBHelper::exec(QStringLiteral("UPDATE dishes SET image_path = ? WHERE id = ?"), { name, id });
    }
    tx.commit();
}

int runAll()
{
    QTemporaryDir dir;
    AppPaths::setRoot(dir.path());
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    DBHelper::init();
    QElapsedTimer setup;
    setup.start();
    YearData {}.build();
    const QString pictureDir = AppPaths::ensureDir(AppPaths::documentsDir() + QStringLiteral("/dish_images"));
    fill(pictureDir);
    out() << "data ready in " << setup.elapsed() / 1000.0 << " s\n";
    QFile log(dir.filePath(QStringLiteral("request.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    AppLogger::setSink([&log](AppLogger::Level, const QString& text, const QVariant&) {
        log.write(text.toUtf8());
        log.write("\n", 1);
    });
    // These settings come before start(). Port 0 lets the system choose a free port, which
    // boundPort() tells afterwards; 0 turns the rate limit off.
    ApiServer::setPortForTest(0);
    ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
    ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    ApiServer::setRateLimitForTest(0);
    if (!QCoro::waitFor(ApiServer::start())) {
        out() << "server did not start\n";
        return 1;
    }
    const quint16 port = ApiServer::boundPort();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QByteArray token = ApiServer::adminTokenForTest().toUtf8();
#ifdef NDEBUG
    out() << "build: release\n";
#else
    out() << "build: debug (figures are lower than a release build's)\n";
#endif

    const QString specs = dir.filePath(QStringLiteral("specs.lua"));
    const QString images = dir.filePath(QStringLiteral("images.lua"));
    // Each pair holds a script file and a Lua expression for the path, whose inner quotes belong
    // to the Lua text. The script takes n from 1 to 500 and back to 1, so the load covers
    // different dishes instead of repeating one. wrk gives each thread its own Lua state, so both
    // threads count for themselves.
    for (const auto& [path, target] : { std::pair { specs, QByteArray("\"/api/dish/\" .. n .. \"/specs\"") },
             std::pair { images, QByteArray("\"/api/dish/image/dish_\" .. n .. \"_1700000000000.png\"") } }) {
        QFile lua(path);
        if (lua.open(QIODevice::WriteOnly))
            lua.write("local n = 0\nfunction request()\n  n = n % 500 + 1\n  return wrk.format(\"GET\", "
                + target + ")\nend\n");
    }
    wrkRound(QStringLiteral("GET /api/dish/<id>/specs (2 groups of 3 items)"), base, specs,
        QStringLiteral("target >= 5000 req/s, p99 <= 10 ms"));
    wrkRound(QStringLiteral("GET /api/dish/image/<name> (100 KiB)"), base, images,
        QStringLiteral("target >= 2000 req/s, p99 <= 20 ms"));

    double ms = 0;
    // The first page against a deep one: page 2000 of 20 ends at member 40,000, which shows
    // whether far pages cost more than near ones.
    for (const int page : { 1, 2000 }) {
        std::vector<double> times;
        for (int i = 0; i < 20; ++i) {
            timedCall(port,
                requestOf("GET", "/api/members?page=" + QByteArray::number(page) + "&pageSize=20", token),
                &ms);
            times.push_back(ms);
        }
        out() << "GET /api/members page " << page << " of 20: median " << percentile(times, 0.5)
              << " ms, max " << *std::max_element(times.begin(), times.end()) << " ms  (target <= 10 ms)\n";
    }
    // From here ApiClient talks HTTP to the server in this process. waitFor() runs an event loop
    // until the result is there, and that loop serves the requests too.
    ApiClient::setMode(QStringLiteral("client"));
    ApiClient::setServerUrl(base);
    ApiClient::setAuthToken(QString::fromUtf8(token));
    QElapsedTimer whole;
    whole.start();
    const RecordList members = QCoro::waitFor(ApiClient::getMembers());
    out() << "ApiClient::getMembers (pages of 500): " << members.size() << " members in " << whole.elapsed()
          << " ms  (target <= 500 ms)\n";
    out().flush();

    std::vector<double> logins;
    const QByteArray loginBody = R"({"username":"员工100","password":"bench123"})";
    // status starts at 0 for each call, so a timeout isn't taken for a login. Failed logins are
    // left out of the times and show as a count below 500.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        timedCall(port, requestOf("POST", "/api/auth/login", {}, loginBody), &ms, &status);
        if (status == 200)
            logins.push_back(ms);
    }
    out() << "POST /api/auth/login: " << logins.size() << " logins, p50 " << percentile(logins, 0.5)
          << " ms, p99 " << percentile(logins, 0.99) << " ms  (target p99 <= 10 ms)\n";

    // The loop during a burst of logins, each hashed at the real cost on the worker pool: twenty
    // at once from twenty addresses, then a health request once the loop has taken them in.
    std::vector<double> healthDuring;
    std::vector<double> bursts;
    int stillHashing = 0;
    const QByteArray login = requestOf("POST", "/api/auth/login", {}, loginBody);
    for (int round = 0; round < 10; ++round) {
        QElapsedTimer burst;
        burst.start();
        std::vector<std::unique_ptr<QTcpSocket>> burstClients;
        for (int i = 0; i < 20; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(i + 2)), 0);
            socket->connectToHost(QHostAddress::LocalHost, port);
            socket->write(login);
            burstClients.push_back(std::move(socket));
        }
        // Counts the sockets that have bytes to read or aren't connected, so a dropped client
        // can't hold the burst until its deadline. A socket still connecting counts too, so this
        // is asked only after the 50 ms of event processing below.
        const auto answered = [&] {
            int n = 0;
            for (const auto& c : burstClients)
                n += c->bytesAvailable() > 0 || c->state() != QAbstractSocket::ConnectedState ? 1 : 0;
            return n;
        };
        QDeadlineTimer taken(50);
        while (!taken.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        timedCall(port, requestOf("GET", "/api/health", {}), &ms);
        healthDuring.push_back(ms);
        // Counts the rounds in which health was answered before the last login was. Only those
        // show the loop answering while hashes were still being worked out; in the others the
        // burst was already over.
        stillHashing += answered() < 20 ? 1 : 0;
        QDeadlineTimer done(60000);
        while (answered() < 20 && !done.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The burst's time includes the 50 ms wait and the health request, so it can't fall below
        // 50 ms.
        bursts.push_back(burst.nsecsElapsed() / 1e6);
    }
    out() << "GET /api/health during 20 logins at once: median " << percentile(healthDuring, 0.5)
          << " ms, max " << *std::max_element(healthDuring.begin(), healthDuring.end())
          << " ms, answered while the burst still hashed in " << stillHashing
          << " of 10; the bursts took median " << percentile(bursts, 0.5)
          << " ms  (target: health <= 200 ms)\n";

    const QByteArray upload = "{\"dish_id\":7,\"image\":\"" + pngOf(1024 * 1024).toBase64() + "\"}";
    std::vector<double> uploads;
    for (int i = 0; i < 10; ++i) {
        int status = 0;
        timedCall(port, requestOf("POST", "/api/dish/image", token, upload), &ms, &status);
        if (status == 200)
            uploads.push_back(ms);
    }
    out() << "POST /api/dish/image, 1 MiB picture: " << uploads.size() << " uploads, median "
          << percentile(uploads, 0.5) << " ms, max "
          << (uploads.empty() ? 0 : *std::max_element(uploads.begin(), uploads.end()))
          << " ms  (target <= 50 ms)\n";

    std::vector<double> summaries;
    for (int i = 0; i < 20; ++i) {
        timedCall(port, requestOf("GET", "/api/cash/summary", token), &ms);
        summaries.push_back(ms);
    }
    out() << "GET /api/cash/summary over 200,000 entries: median " << percentile(summaries, 0.5)
          << " ms, max " << *std::max_element(summaries.begin(), summaries.end())
          << " ms  (target <= 50 ms)\n";
    const qint64 size = timedCall(port, requestOf("GET", "/api/cash/records", token), &ms);
    out() << "GET /api/cash/records, every entry: " << ms << " ms, " << size / 1024
          << " KiB  (for information)\n";
    out() << "request log: " << log.size() / 1024 << " kB written to a file\n";
    out().flush();
    // The sink refers to the local log file, so it has to go before that file does.
    AppLogger::setSink({});
    ApiServer::resetForTest();
    DBHelper::closeDb();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // The work sits in runAll() so that its sockets, files and temporary directory are destroyed
    // while the application object still exists.
    QCoreApplication app(argc, argv);
    return runAll();
}
