/*
 * Keeps small settings as text in one INI file and reads them back with a default. The QSettings
 * object is opened at first use and shared by all calls; each change is synced to disk at once,
 * and lastWriteOk() tells how the latest one went. A failed sync drops the shared object, so a
 * reference from settings() must not be used after syncOrRestore(). Nothing here takes a lock
 * around that shared object.
 */
#include "core/platform/prefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace
{
QString& overridePath()
{
    static QString p;
    return p;
}

// Held by pointer so that it can be dropped and opened again, after a failed write or for another
// path.
std::unique_ptr<QSettings>& settingsHolder()
{
    static std::unique_ptr<QSettings> s;
    return s;
}

QSettings& settings()
{
    auto& s = settingsHolder();
    if (!s) {
        const QString path = Prefs::storePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        s = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    return *s;
}

bool& lastWriteOkFlag()
{
    static bool ok = true;
    return ok;
}

// Syncs and notes whether the store's file took it. After a failure the key is put back as
// it was, so that a value that never reached the file is not read back as stored, and the
// settings object is renewed (its error status would otherwise stick).
void syncOrRestore(QSettings& s, const QString& key, const QVariant& old)
{
    s.sync();
    lastWriteOkFlag() = s.status() == QSettings::NoError;
    if (lastWriteOkFlag())
        return;
    if (!key.isEmpty()) {
        // An invalid old value means the key was not there before, so undoing the change means
        // removing it.
        if (old.isValid())
            s.setValue(key, old);
        else
            s.remove(key);
    }
    // Destroys the object that s refers to; callers must not touch s after this returns.
    settingsHolder().reset();
}

void restrictToOwner(const QString& path)
{
    // Read and write for the owner alone. Skipped when a failed write left no file behind.
    if (QFile::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

QString Prefs::storePath()
{
    if (!overridePath().isEmpty())
        return overridePath();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config");
    return dir + QStringLiteral("/orvanta/orvanta_prefs.ini");
}

bool Prefs::lastWriteOk()
{
    return lastWriteOkFlag();
}

void Prefs::setStorePath(const QString& path)
{
    lastWriteOkFlag() = true;
    // Dropped so that the next call opens the new path; the success flag starts afresh with it.
    settingsHolder().reset();
    overridePath() = path;
}

bool Prefs::contains(const QString& key)
{
    return settings().contains(key);
}

bool Prefs::getBool(const QString& key, bool defaultValue)
{
    const QVariant v = settings().value(key);
    if (!v.isValid())
        return defaultValue;
    // Case and outer blanks do not matter: " TRUE " and "1" are true, while "yes" gives the
    // default.
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1"))
        return true;
    if (s == QLatin1String("false") || s == QLatin1String("0"))
        return false;
    return defaultValue;
}

qint64 Prefs::getInt(const QString& key, qint64 defaultValue)
{
    const QVariant v = settings().value(key);
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    // The whole text must be a number within 64 bits: "12" is read, "12a" gives the default.
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? n : defaultValue;
}

QString Prefs::getString(const QString& key, const QString& defaultValue)
{
    const QVariant v = settings().value(key);
    // A key stored with an empty string returns that string, not the default.
    return v.isValid() ? v.toString() : defaultValue;
}

void Prefs::write(const QString& key, const QVariant& value)
{
    auto& s = settings();
    // Copied now, because s may be gone by the time the permissions are set.
    const QString file = s.fileName();
    // Read before setValue() replaces it, as the value to go back to if the sync fails.
    const QVariant old = s.value(key);
    s.setValue(key, value);
    syncOrRestore(s, key, old);
    restrictToOwner(file);
}

void Prefs::setBool(const QString& key, bool value)
{
    write(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}
void Prefs::setInt(const QString& key, qint64 value)
{
    write(key, QString::number(value));
}
void Prefs::setString(const QString& key, const QString& value)
{
    write(key, value);
}

void Prefs::remove(const QString& key)
{
    auto& s = settings();
    // Invalid when the key was absent; a failed sync then has nothing to bring back.
    const QVariant old = s.value(key);
    s.remove(key);
    syncOrRestore(s, key, old);
}

void Prefs::clear()
{
    auto& s = settings();
    s.clear();
    // The empty key tells syncOrRestore() that there is no single value to put back.
    syncOrRestore(s, {}, {});
}
