/*
 * Turns log calls into text and sends it to two places. Calls that carry data print it through
 * formatMessage or plainForm, then hand the text to emitLine. That gives it first to the sink, if
 * one is set, and then to the console, if filterPasses agrees. The sink and the filter override
 * are process-wide and stay in force until they are set again.
 */
#include "core/utils/app_logger.h"

#include <QDebug>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcOrvanta, "orvanta")

namespace
{
// Built on the first call, so logging from another file's static initialiser finds it ready. An
// empty function means no sink.
AppLogger::Sink& sink()
{
    static AppLogger::Sink s;
    return s;
}
std::optional<bool>& filterOverride()
{
    static std::optional<bool> o;
    return o;
}
} // namespace

bool AppLogger::filterPasses()
{
    // Tests whether an override is present, not its value: an override of false must silence a
    // debug build too.
    if (filterOverride())
        return *filterOverride();
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

void AppLogger::setSink(Sink s)
{
    sink() = std::move(s);
}
void AppLogger::setFilterOverride(std::optional<bool> passes)
{
    filterOverride() = passes;
}

// Recurses into maps and lists. Strings get no quotes or escapes, so the result is for reading,
// not for parsing back.
QString AppLogger::plainForm(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    const auto typeId = value.typeId();
    if (typeId == QMetaType::QVariantMap) {
        QStringList parts;
        const auto map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(": ") + plainForm(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (typeId == QMetaType::QVariantList || typeId == QMetaType::QStringList) {
        QStringList parts;
        for (const auto& v : value.toList())
            parts << plainForm(v);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (typeId == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // JSON values become plain variants and go round once more, so a JSON object prints just like
    // a map.
    if (typeId == QMetaType::QJsonObject || typeId == QMetaType::QJsonArray
        || typeId == QMetaType::QJsonValue)
        return plainForm(value.toJsonValue().toVariant());
    return value.toString();
}

// Keys come out sorted, as QVariantMap holds them: "saved" with b=2 and a=1 gives "saved | a=1,
// b=2".
QString AppLogger::formatMessage(const QString& message, const QVariantMap& data)
{
    if (data.isEmpty())
        return message;
    QStringList parts;
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + plainForm(it.value());
    return message + QStringLiteral(" | ") + parts.join(QStringLiteral(", "));
}

void AppLogger::emitLine(Level level, const QString& text, const QVariant& error)
{
    // Runs before the filter, so a sink also gets the lines a release build keeps off the console.
    // It receives the error apart from the text; only the console line below joins the two.
    if (sink())
        sink()(level, text, error);
    if (!filterPasses())
        return;
    const QString line = error.isValid() ? text + QStringLiteral("\n  error: ") + plainForm(error) : text;
    switch (level) {
    case Level::Info:
        qCInfo(lcOrvanta).noquote() << line;
        break;
    case Level::Warning:
        qCWarning(lcOrvanta).noquote() << line;
        break;
    case Level::Error:
        qCCritical(lcOrvanta).noquote() << line;
        break;
    }
}

void AppLogger::info(const QString& message, const QVariantMap& data)
{
    emitLine(Level::Info, formatMessage(message, data));
}

void AppLogger::warning(const QString& message, const QVariantMap& data, const QVariant& error)
{
    emitLine(Level::Warning, formatMessage(message, data), error);
}

void AppLogger::error(const QString& message, const QVariantMap& data, const QVariant& error)
{
    emitLine(Level::Error, formatMessage(message, data), error);
}

void AppLogger::business(const QString& message, const QVariant& data)
{
    QString text = QStringLiteral("💼 ") + message;
    // An argument left out is an invalid variant and adds nothing; an empty map is valid and adds
    // " {}".
    if (data.isValid())
        text += QLatin1Char(' ') + plainForm(data);
    emitLine(Level::Info, text);
}

void AppLogger::apiRequest(const QString& method, const QString& path)
{
    emitLine(Level::Info, QStringLiteral("→ ") + method + QLatin1Char(' ') + path);
}

void AppLogger::apiResponse(const QString& method, const QString& path, int statusCode, const QVariant& body,
    std::optional<qint64> durationMs)
{
    // Only 2xx gets the tick. A 304 gets the cross but no body line, since the body is logged from
    // 400 up, as a separate warning.
    const bool ok = statusCode >= 200 && statusCode <= 299;
    const QString duration = durationMs ? QString::number(*durationMs) + QStringLiteral("ms") : QString();
    emitLine(Level::Info,
        QStringLiteral("← ") + (ok ? QStringLiteral("✓") : QStringLiteral("✗")) + QLatin1Char(' ') + method
            + QLatin1Char(' ') + path + QStringLiteral(" [") + QString::number(statusCode)
            + QStringLiteral("] ") + duration);
    if (statusCode >= 400 && body.isValid() && !body.isNull())
        emitLine(Level::Warning, QStringLiteral("  响应体: ") + plainForm(body));
}

void AppLogger::sync(const QString& action, const QVariantMap& data, const QString& from, const QString& to)
{
    emitLine(Level::Info,
        QStringLiteral("🔄 [") + from + QStringLiteral("→") + to + QStringLiteral("] ") + action
            + QLatin1Char(' ') + plainForm(data));
}
