#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

// The program's one console logger. Lines reach the console only in debug builds.
class AppLogger
{
public:
    enum class Level { Info, Warning, Error };
    using Sink = std::function<void(Level, const QString& text, const QVariant& error)>;

    static void info(const QString& message, const QVariantMap& data = {});
    static void warning(const QString& message, const QVariantMap& data = {}, const QVariant& error = {});
    static void error(const QString& message, const QVariantMap& data = {}, const QVariant& error = {});
    static void business(const QString& message, const QVariant& data = {});
    static void apiRequest(const QString& method, const QString& path);
    static void apiResponse(const QString& method, const QString& path, int statusCode,
        const QVariant& body = {}, std::optional<qint64> durationMs = std::nullopt);
    static void sync(const QString& action, const QVariantMap& data, const QString& from, const QString& to);

    static QString formatMessage(const QString& message, const QVariantMap& data);
    // The ordinary printed form of a value: maps as {k: v, ...}, lists as [a, b].
    static QString plainForm(const QVariant& value);

    // Whether lines pass the console filter: true only in debug builds.
    static bool filterPasses();

    // Test seams: capture every formatted line (before the filter) and force the filter.
    static void setSink(Sink sink);
    static void setFilterOverride(std::optional<bool> passes);

private:
    static void emitLine(Level level, const QString& text, const QVariant& error = {});
};
