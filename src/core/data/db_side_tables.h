#pragma once

#include <QString>
#include <QStringList>

// Tables the station makes when it first needs them, outside the numbered schema: a file may
// lack one, or hold an older shape of it that its owner brings up to date when it next writes.
namespace DbSideTables
{

// Retry keys of the HTTP server, with the answers kept for them.
inline constexpr char kIdempotencyKeysName[] = "idempotency_keys";
inline QString idempotencyKeys()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS idempotency_keys (key TEXT PRIMARY KEY, "
                          "method TEXT NOT NULL, path TEXT NOT NULL, status INTEGER NOT NULL, "
                          "headers TEXT NOT NULL, body BLOB NOT NULL, stored_at INTEGER NOT NULL, "
                          "digest TEXT)");
}

inline QStringList all()
{
    return { idempotencyKeys() };
}

inline bool isSideTable(const QString& name)
{
    return name == QLatin1String(kIdempotencyKeysName);
}

} // namespace DbSideTables
