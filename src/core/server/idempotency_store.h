#pragma once

// The answers kept for writes sent with an Idempotency-Key: a retry with the same key is
// answered from the first request's answer instead of writing again. Used by the HTTP
// pipeline only (api_server_pipeline.cpp).

#include "core/server/api_server.h"

#include <QObject>

#include <memory>
#include <optional>

// Wakes requests that wait for an earlier one with the same Idempotency-Key.
class IdempotencyPending : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

struct IdempotencyEntry {
    QByteArray method;
    QString path;
    QByteArray digest; // of method, path and body (hex SHA-256); empty for rows kept before it
    ApiResponse response;
    qint64 storedAtMs = 0;
    quint64 seq = 0;
    std::shared_ptr<IdempotencyPending> pending; // set while the first request runs
};

// The key a running request holds until its answer is kept or given up.
struct IdempotencyClaim {
    QString key;
    quint64 seq = 0;
    std::shared_ptr<IdempotencyPending> pending;
    explicit operator bool() const { return bool(pending); }
};

// What a key says about a request that carries it.
struct IdempotencyLookup {
    enum class Kind {
        Run, // first of its key: run it under `claim`
        Replay, // answered before: send `replay` again
        OtherRequest, // the key was used for another method, path or body
    };
    Kind kind = Kind::Run;
    ApiResponse replay;
    IdempotencyClaim claim;
};

// Kept answers live in the database file (table idempotency_keys, outside the numbered
// schema, made and brought to its current columns when an answer is kept), written inside the
// transaction of the write they answer, so that after a crash both are in the file or neither
// is. Without an open, writable file they are kept in memory
// instead. Either way a key is forgotten after a day, and the oldest go first past the limit.
class IdempotencyStore
{
public:
    // 1 to 128 visible ASCII characters.
    static bool validKey(const QByteArray& key);
    // What binds a key to its request: hex SHA-256 of method, path and body.
    static QByteArray requestDigest(const QByteArray& method, const QString& path, const QByteArray& body);
    // Waits while an earlier request with the same key runs, then says what to do.
    static QCoro::Task<IdempotencyLookup> lookup(
        QString key, QByteArray method, QString path, QByteArray digest);

    // The database file can hold kept answers.
    static bool available();
    // The claim's answer in the database file, inside the caller's transaction.
    static void keepInFile(const IdempotencyClaim& claim, const ApiResponse& response);
    // The claim's answer in memory (no file to keep it in).
    static void keepInMemory(const IdempotencyClaim& claim, const ApiResponse& response);
    // Drops the claim's running entry: a later request with the key looks again.
    static void forget(const IdempotencyClaim& claim);
    // Wakes the requests that wait for the claim.
    static void wake(const IdempotencyClaim& claim);
    // forget and wake: the request ends without keeping its answer here.
    static void release(const IdempotencyClaim& claim);

    static void setLimits(int maxKeys, qint64 ttlMs);
    // Wakes every waiting request and forgets every key held in memory; default limits.
    static void reset();

private:
    static std::optional<IdempotencyEntry> find(const QString& key);
};
