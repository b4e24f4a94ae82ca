#pragma once

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

// SQLite's own handle behind an open Qt connection; null when the driver is not SQLite's.
inline sqlite3* sqliteHandleOf(const QSqlDatabase& h)
{
    const QVariant v = h.driver() ? h.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

// A value as Qt's SQLite driver reads it: integers 64-bit, decimals double, text as text,
// blobs as bytes, and NULL as a null text.
inline QVariant sqliteColumnValue(sqlite3_stmt* stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, i));
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    case SQLITE_BLOB:
        return QVariant(QByteArray(
            static_cast<const char*>(sqlite3_column_blob(stmt, i)), sqlite3_column_bytes(stmt, i)));
    default: {
        const auto* text = static_cast<const QChar*>(sqlite3_column_text16(stmt, i));
        return QVariant(QString(text, sqlite3_column_bytes16(stmt, i) / int(sizeof(QChar))));
    }
    }
}
