/*
 * Keeps preferences in one INI file, opened on first use and then shared by all calls. Each change
 * goes through noteSync, which writes it to disk at once and records the outcome for lastWriteOk.
 * A failed write or a new store path drops the open store, and the next access opens it afresh. A
 * reference from settings() must therefore not be used after either.
 */
#include "platform/prefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace {
QString& overridePath()
{
    static QString p;
    return p;
}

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

// Notes whether the store's file took the last write. After a failure the in-memory copy
// is dropped, so that values that never reached the file are not read back as stored.
void noteSync(QSettings& s)
{
    s.sync();
    // The status is read before the reset below, which destroys the object s refers to.
    lastWriteOkFlag() = s.status() == QSettings::NoError;
    if (!lastWriteOkFlag())
        settingsHolder().reset();
}

void restrictToOwner(const QString& path)
{
    // A failed first write may leave no file to restrict.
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

bool Prefs::lastWriteOk() { return lastWriteOkFlag(); }

void Prefs::setStorePath(const QString& path)
{
    // A failure in the old store says nothing about the new one.
    lastWriteOkFlag() = true;
    settingsHolder().reset();
    // An empty path brings back the default location.
    overridePath() = path;
}

bool Prefs::contains(const QString& key) { return settings().contains(key); }

bool Prefs::getBool(const QString& key, bool defaultValue)
{
    const QVariant v = settings().value(key);
    if (!v.isValid())
        return defaultValue;
    // Compared as text, so " TRUE " and "1" both read as true; any other word, such as "yes",
    // gives the default.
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
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    // Text such as "12x", or a number too large for 64 bits, gives the default.
    return ok ? n : defaultValue;
}

QString Prefs::getString(const QString& key, const QString& defaultValue)
{
    const QVariant v = settings().value(key);
    return v.isValid() ? v.toString() : defaultValue;
}

void Prefs::write(const QString& key, const QVariant& value)
{
    auto& s = settings();
    // Copied now, because noteSync may destroy the store.
    const QString file = s.fileName();
    s.setValue(key, value);
    noteSync(s);
    // Comes after the sync, since the first write creates the file.
    restrictToOwner(file);
}

void Prefs::setBool(const QString& key, bool value)
{
    write(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}
void Prefs::setInt(const QString& key, qint64 value) { write(key, QString::number(value)); }
void Prefs::setString(const QString& key, const QString& value) { write(key, value); }

void Prefs::remove(const QString& key)
{
    auto& s = settings();
    s.remove(key);
    noteSync(s);
}

void Prefs::clear()
{
    auto& s = settings();
    s.clear();
    noteSync(s);
}
