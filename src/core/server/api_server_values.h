#pragma once

// Checks of ids and numbers that route handlers receive, shared by the route files.

#include <QJsonValue>
#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

namespace ApiValues
{

enum class Num { Absent, Null, Whole, Fraction, NotNumber };

inline Num kindOf(const QJsonValue& v)
{
    if (v.isUndefined())
        return Num::Absent;
    if (v.isNull())
        return Num::Null;
    if (!v.isDouble())
        return Num::NotNumber;
    const double d = v.toDouble();
    return std::isfinite(d) && d == std::trunc(d) ? Num::Whole : Num::Fraction;
}

inline bool fitsInt32(const QJsonValue& v)
{
    const double d = v.toDouble();
    return d >= double(std::numeric_limits<qint32>::min()) && d <= double(std::numeric_limits<qint32>::max());
}

// A whole number that a 64-bit integer holds exactly (|d| < 2^53 keeps doubles exact).
inline std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (kindOf(v) != Num::Whole)
        return std::nullopt;
    const double d = v.toDouble();
    if (std::abs(d) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

// A decimal id as text in its one canonical form ("5", not "05", " 5", "+5" or "5.0"); the
// lookups that the routes do by text comparison are then made by key.
inline std::optional<qint64> canonicalId(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(0|-?[1-9][0-9]{0,17})$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

} // namespace ApiValues
