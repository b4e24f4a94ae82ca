#pragma once

#include <QString>
#include <QVariant>

// The key-value preferences store: booleans, integers and texts by key. A key answers
// its caller's default until it is written; every write reaches the file at once.
class Prefs
{
public:
    static bool getBool(const QString& key, bool defaultValue = false);
    static qint64 getInt(const QString& key, qint64 defaultValue = 0);
    static QString getString(const QString& key, const QString& defaultValue = {});
    static bool contains(const QString& key);

    static void setBool(const QString& key, bool value);
    static void setInt(const QString& key, qint64 value);
    static void setString(const QString& key, const QString& value);
    static void remove(const QString& key);
    static void clear();
    // Whether the last write, removal or clear reached the file (false when the store
    // could not be written; the unsaved value is then not kept either).
    static bool lastWriteOk();

    // The INI file in use.
    static QString storePath();
    // Test seam: keep the store in another file (empty: back to the default).
    static void setStorePath(const QString& path);

private:
    static void write(const QString& key, const QVariant& value);
};
