#include "core/server/idempotency_store.h"

#include "core/data/db_helper.h"
#include "core/data/db_side_tables.h"
#include "core/platform/clock.h"

#include <QCryptographicHash>
#include <QHash>
#include <qcorosignal.h>

#include <algorithm>
#include <deque>

namespace
{

struct State {
    QHash<QString, IdempotencyEntry> entries;
    // Kept keys in the order they were kept, for dropping the oldest first.
    std::deque<std::pair<quint64, QString>> order;
    quint64 seq = 0;
    int maxKeys = 10000;
    qint64 ttlMs = 24LL * 3600 * 1000;
    quint64 fileStores = 0;
};

State& st()
{
    static State state;
    return state;
}

QByteArray headerText(const HttpHeaders& headers)
{
    QByteArray out;
    for (const auto& [name, value] : headers)
        out += name + ": " + value + '\n';
    return out;
}

HttpHeaders headersOf(const QByteArray& text)
{
    HttpHeaders out;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0)
            out.append({ line.left(colon), line.mid(colon + 2) });
    }
    return out;
}

// The columns of the table of kept answers; none when there is no table yet.
QStringList keptColumns()
{
    QStringList names;
    for (const Record& c : DBHelper::query(QStringLiteral("PRAGMA table_info(idempotency_keys)")))
        names << c.value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

bool IdempotencyStore::validKey(const QByteArray& key)
{
    bool valid = !key.isEmpty() && key.size() <= 128;
    for (const char c : key)
        valid = valid && c >= 0x21 && c <= 0x7e;
    return valid;
}

QByteArray IdempotencyStore::requestDigest(
    const QByteArray& method, const QString& path, const QByteArray& body)
{
    // A path never holds a line end (the HTTP reader refuses control bytes in it), so the three
    // parts cannot run into each other.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(method);
    hash.addData(QByteArrayView(" "));
    hash.addData(path.toUtf8());
    hash.addData(QByteArrayView("\n"));
    hash.addData(body);
    return hash.result().toHex();
}

QCoro::Task<IdempotencyLookup> IdempotencyStore::lookup(
    QString key, QByteArray method, QString path, QByteArray digest)
{
    auto& s = st();
    IdempotencyLookup result;
    for (;;) {
        auto it = s.entries.find(key);
        if (it != s.entries.end() && !it->pending && Clock::nowMs() - it->storedAtMs > s.ttlMs) {
            s.entries.erase(it);
            it = s.entries.end();
        }
        std::optional<IdempotencyEntry> stored;
        if (it != s.entries.end() && !it->pending)
            stored = *it;
        else if (it == s.entries.end())
            stored = find(key);
        if (it == s.entries.end() && !stored)
            break;
        const IdempotencyEntry& entry = stored ? *stored : *it;
        // A row kept before digests were kept is bound by method and path only.
        const bool otherBody = !entry.digest.isEmpty() && entry.digest != digest;
        if (entry.method != method || entry.path != path || otherBody) {
            result.kind = IdempotencyLookup::Kind::OtherRequest;
            co_return result;
        }
        if (!stored) {
            // The first request with this key is still running: wait for its answer.
            const std::shared_ptr<IdempotencyPending> first = it->pending;
            co_await qCoro(first.get(), &IdempotencyPending::finished);
            continue;
        }
        result.kind = IdempotencyLookup::Kind::Replay;
        result.replay = stored->response;
        co_return result;
    }
    IdempotencyEntry entry;
    entry.method = method;
    entry.path = path;
    entry.digest = digest;
    entry.pending = std::make_shared<IdempotencyPending>();
    entry.seq = ++s.seq;
    s.entries.insert(key, entry);
    result.claim = { key, entry.seq, entry.pending };
    co_return result;
}

bool IdempotencyStore::available()
{
    return DBHelper::isOpen() && !DBHelper::openedReadOnly();
}

std::optional<IdempotencyEntry> IdempotencyStore::find(const QString& key)
{
    if (!available())
        return std::nullopt;
    Record row;
    try {
        // A table older than the digest column has none. Never "SELECT *": a statement kept
        // prepared would change its columns under its reader once the column is added.
        const QStringList columns = keptColumns();
        if (columns.isEmpty())
            return std::nullopt; // no such table yet: nothing kept
        row = DBHelper::queryOne(columns.contains(QLatin1String("digest"))
                ? QStringLiteral("SELECT method, path, status, headers, body, stored_at, digest "
                                 "FROM idempotency_keys WHERE key = ?")
                : QStringLiteral("SELECT method, path, status, headers, body, stored_at "
                                 "FROM idempotency_keys WHERE key = ?"),
            { key });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (row.isEmpty())
        return std::nullopt;
    const qint64 storedAt = row.value(QStringLiteral("stored_at")).toLongLong();
    if (Clock::nowMs() - storedAt > st().ttlMs)
        return std::nullopt;
    IdempotencyEntry entry;
    entry.method = row.value(QStringLiteral("method")).toString().toLatin1();
    entry.path = row.value(QStringLiteral("path")).toString();
    entry.digest = row.value(QStringLiteral("digest")).toString().toLatin1();
    entry.storedAtMs = storedAt;
    entry.response.status = row.value(QStringLiteral("status")).toInt();
    entry.response.headers = headersOf(row.value(QStringLiteral("headers")).toByteArray());
    entry.response.body = row.value(QStringLiteral("body")).toByteArray();
    return entry;
}

void IdempotencyStore::keepInFile(const IdempotencyClaim& claim, const ApiResponse& response)
{
    auto& s = st();
    const IdempotencyEntry entry = s.entries.value(claim.key);
    // A file restored from a backup or made new may lack the table: made when missing. The
    // table lives outside the numbered schema, so a file already at the current version never
    // passes the migration ladder: an older table gets its digest column here, and its rows
    // keep an empty one.
    DBHelper::exec(DbSideTables::idempotencyKeys());
    if (!keptColumns().contains(QLatin1String("digest")))
        DBHelper::exec(QStringLiteral("ALTER TABLE idempotency_keys ADD COLUMN digest TEXT"));
    const qint64 now = Clock::nowMs();
    // An answer without headers or body keeps them as empty, never as no value: the columns
    // refuse a null, which would undo the write the answer belongs to.
    QString headers = QString::fromLatin1(headerText(response.headers));
    if (headers.isNull())
        headers = QStringLiteral("");
    const QByteArray body = response.body.isNull() ? QByteArrayLiteral("") : response.body;
    DBHelper::exec(QStringLiteral("INSERT OR REPLACE INTO idempotency_keys "
                                  "(key, method, path, status, headers, body, stored_at, digest) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        { claim.key, QString::fromLatin1(entry.method), entry.path, response.status, headers, body, now,
            QString::fromLatin1(entry.digest) });
    // Past the limit the oldest go first, by the time the station kept them: a row id is the
    // file's to hand out (after a row at the largest one they come at random) and tells no age.
    // A row the file brought is dated no later than the open (DBHelper::carryCountersAndDateKeys), so it
    // never outlives a key kept since.
    // The key just kept stays whatever times other rows claim. Ordering every kept key costs,
    // so the limit is restored every sixty-fourth of it and may be passed by as much meanwhile;
    // keys past their day go now and then.
    ++s.fileStores;
    if (s.fileStores % std::max<quint64>(1, quint64(s.maxKeys) / 64) == 0)
        DBHelper::exec(QStringLiteral("DELETE FROM idempotency_keys WHERE key <> ? AND rowid IN "
                                      "(SELECT rowid FROM idempotency_keys "
                                      "ORDER BY stored_at DESC, rowid DESC LIMIT -1 OFFSET ?)"),
            { claim.key, s.maxKeys });
    if (s.fileStores % 64 == 1)
        DBHelper::exec(QStringLiteral("DELETE FROM idempotency_keys WHERE stored_at < ?"), { now - s.ttlMs });
}

void IdempotencyStore::keepInMemory(const IdempotencyClaim& claim, const ApiResponse& response)
{
    if (!claim)
        return;
    auto& s = st();
    const auto found = s.entries.find(claim.key);
    if (found == s.entries.end() || found->seq != claim.seq)
        return;
    found->response = response;
    found->storedAtMs = Clock::nowMs();
    found->pending.reset();
    s.order.emplace_back(claim.seq, claim.key);
    // Oldest out first: expired ones, then whatever passes the key limit.
    while (!s.order.empty()) {
        const auto& [oldSeq, oldKey] = s.order.front();
        const auto old = s.entries.find(oldKey);
        const bool stale = old == s.entries.end() || old->seq != oldSeq;
        if (!stale) {
            const bool expired = Clock::nowMs() - old->storedAtMs > s.ttlMs;
            const bool over = s.entries.size() > s.maxKeys;
            if (!expired && !over)
                break;
            s.entries.erase(old);
        }
        s.order.pop_front();
    }
}

void IdempotencyStore::forget(const IdempotencyClaim& claim)
{
    if (!claim)
        return;
    auto& s = st();
    const auto found = s.entries.find(claim.key);
    if (found != s.entries.end() && found->seq == claim.seq)
        s.entries.erase(found);
}

void IdempotencyStore::wake(const IdempotencyClaim& claim)
{
    if (claim.pending)
        emit claim.pending->finished();
}

void IdempotencyStore::release(const IdempotencyClaim& claim)
{
    forget(claim);
    wake(claim);
}

void IdempotencyStore::setLimits(int maxKeys, qint64 ttlMs)
{
    st().maxKeys = maxKeys;
    st().ttlMs = ttlMs;
}

void IdempotencyStore::reset()
{
    for (auto& entry : st().entries)
        if (entry.pending)
            emit entry.pending->finished();
    st() = State {};
}
