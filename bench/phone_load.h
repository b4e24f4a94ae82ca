#pragma once

// What the phone-order benchmarks share: wrk passes of phone orders and their figures, and the
// disk's own rate of durable commits.

#include "core/data/db_helper.h"
#include "core/server/api_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace PhoneLoad
{

inline constexpr int kLines = 5;
inline const char* const kDuration = "8s";

inline qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline void pumpFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// ---------- wrk ----------

struct WrkResult {
    double rps = 0;
    double p50 = 0;
    double p99 = 0;
    qint64 requests = 0;
    qint64 non2xx = 0;
    qint64 errors = 0;
    QString raw;
};

inline double toMs(const QString& value, const QString& unit)
{
    const double v = value.toDouble();
    if (unit == QLatin1String("us"))
        return v / 1000.0;
    if (unit == QLatin1String("s"))
        return v * 1000.0;
    return v;
}

inline WrkResult runWrk(quint16 port, int connections, const QString& script, const QString& path,
    const char* duration = kDuration)
{
    QProcess wrk;
    wrk.setProgram(QStringLiteral("wrk"));
    wrk.setArguments({ QStringLiteral("-t2"), QStringLiteral("-c%1").arg(connections),
        QStringLiteral("-d%1").arg(QLatin1String(duration)), QStringLiteral("--latency"),
        QStringLiteral("-s"), script, QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path) });
    // The server runs on this loop while wrk runs. The loop sleeps between events, as a
    // station's does: a loop spun by hand would see each request sooner than any station.
    QEventLoop waiting;
    QObject::connect(&wrk, &QProcess::finished, &waiting, &QEventLoop::quit);
    wrk.start();
    if (wrk.state() != QProcess::NotRunning)
        waiting.exec();
    WrkResult r;
    r.raw = QString::fromUtf8(wrk.readAllStandardOutput());
    const auto grab = [&](const QString& pattern) {
        return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(r.raw);
    };
    r.rps = grab(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).captured(1).toDouble();
    const auto p50 = grab(QStringLiteral("^\\s+50%\\s+([0-9.]+)(us|ms|s)"));
    const auto p99 = grab(QStringLiteral("^\\s+99%\\s+([0-9.]+)(us|ms|s)"));
    r.p50 = toMs(p50.captured(1), p50.captured(2));
    r.p99 = toMs(p99.captured(1), p99.captured(2));
    r.requests = grab(QStringLiteral("(\\d+) requests in")).captured(1).toLongLong();
    r.non2xx = grab(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).captured(1).toLongLong();
    const auto errors
        = grab(QStringLiteral("Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)"));
    r.errors = errors.captured(1).toLongLong() + errors.captured(2).toLongLong()
        + errors.captured(3).toLongLong() + errors.captured(4).toLongLong();
    if (r.requests == 0)
        std::printf("wrk said:\n%s\n%s\n", qPrintable(r.raw), wrk.readAllStandardError().constData());
    return r;
}

// A wrk script whose two threads each take their own half of the tables in turn: one order
// per table as long as the pass does not outrun its tables, then appends to their orders.
// `forwarded`: each request names another of 2,048 addresses in X-Forwarded-For, as phones
// behind the tunnel do, so that the station's limit per address refuses none of them.
// `keyed`: each request carries an Idempotency-Key of its own, as the ordering page sends one.
inline QString orderScript(const QString& dir, const QString& name, const QList<int>& tables,
    bool forwarded = false, bool keyed = false)
{
    QString ids;
    QString tokens;
    for (const int t : tables) {
        ids += QString::number(t) + QLatin1Char(',');
        tokens += QLatin1Char('"') + QCoro::waitFor(ApiServer::generateTableToken(t)) + QStringLiteral("\",");
    }
    QString items;
    for (int i = 0; i < kLines; ++i)
        items
            += QStringLiteral("%1{\\\"menu_item_id\\\":%2,\\\"quantity\\\":1}").arg(i ? "," : "").arg(i + 1);
    const QString script = QStringLiteral(R"(
local tokens = {%1}
local ids = {%2}
local count = %3
local threads, slice, base, n = {}, 0, 0, 0
function setup(thread) table.insert(threads, thread); thread:set("index", #threads - 1) end
function init(args)
  slice = math.floor(count / 2)
  base = index * slice
  math.randomseed(os.time() * 16 + index)
  prefix = os.time() .. "-" .. index .. "-" .. math.random(1, 1000000000)
end
function request()
  if n >= slice then n = 0 end
  local i = base + n
  n = n + 1
  local body = "{\"table_id\":" .. ids[i + 1] .. ",\"table_token\":\"" .. tokens[i + 1] .. "\",\"items\":[%4]}"
  local headers = {["Content-Type"] = "application/json"}
  if %5 then
    fwd = (fwd or 0) + 1
    headers["X-Forwarded-For"] = "10." .. (index + 1) .. "." .. math.floor(fwd / 256) % 4 .. "." .. fwd % 256
  end
  if %6 then
    sent = (sent or 0) + 1
    headers["Idempotency-Key"] = prefix .. "-" .. sent
  end
  return wrk.format("POST", "/api/order", headers, body)
end
)")
                               .arg(tokens, ids, QString::number(tables.size()), items,
                                   forwarded ? QStringLiteral("true") : QStringLiteral("false"),
                                   keyed ? QStringLiteral("true") : QStringLiteral("false"));
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(script.toUtf8());
    return path;
}

// What the disk itself allows: single durable commits of one small row, one after another,
// on a file of its own in the same folder, with the station's settings (WAL, synchronous=FULL).
inline double rawCommitsPerSecond(const QString& dir)
{
    const QString name = QStringLiteral("raw_commits");
    double rate = 0;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(dir + QStringLiteral("/raw_commits.db"));
        if (!h.open())
            return 0;
        QSqlQuery q(h);
        q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous = FULL"));
        q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v TEXT)"));
        QSqlQuery begin(h), insert(h), commit(h);
        begin.prepare(QStringLiteral("BEGIN IMMEDIATE"));
        insert.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
        commit.prepare(QStringLiteral("COMMIT"));
        QElapsedTimer t;
        t.start();
        qint64 commits = 0;
        while (t.elapsed() < 3000) {
            begin.exec();
            insert.bindValue(0, QStringLiteral("2026-01-01T12:00:00.000"));
            insert.exec();
            if (!commit.exec())
                break;
            ++commits;
        }
        rate = commits * 1000.0 / double(std::max<qint64>(1, t.elapsed()));
        begin.finish();
        insert.finish();
        commit.finish();
        q.finish();
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rate;
}

struct Counts {
    qint64 orders, lines;
    static Counts now()
    {
        return { DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM orders")).toLongLong(),
            DBHelper::scalar(QStringLiteral("SELECT COUNT(*) FROM order_items")).toLongLong() };
    }
};

} // namespace PhoneLoad
