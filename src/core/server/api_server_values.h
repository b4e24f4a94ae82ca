#pragma once

// Readers of values sent to the routes as JSON or as path and query text, shared by the
// route files. Ids are never cast from a number that does not hold one exactly.

#include "core/data/db_id_range.h"
#include "core/utils/app_error.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <optional>

namespace ApiValues
{

// Why a body is no text (ApiServer::readBody throws it as an AppError).
inline QString notUtf8Text()
{
    return QStringLiteral("请求体不是有效的UTF-8");
}

// A body that is no JSON object (or no JSON at all): refused, as unreadable input.
inline RefusedError notAnObject()
{
    return RefusedError(QStringLiteral("请求体必须为JSON对象"));
}

// A body as text; nullopt when it is no valid UTF-8.
inline std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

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

// A whole number within the ids the program hands out (|n| <= 2^53 − 1, where a double is
// still exact); nullopt for anything else (text, fractions, 2^53, 1e30, absent).
inline std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (kindOf(v) != Num::Whole)
        return std::nullopt;
    const double d = v.toDouble();
    if (std::abs(d) > double(DbIdRange::kLargestId))
        return std::nullopt;
    return static_cast<qint64>(d);
}

// The text form of a scalar; refuses lists and objects as a field of the wrong kind.
inline QString textForm(const QJsonValue& v, const QString& field)
{
    switch (v.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return {};
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        if (kindOf(v) == Num::Whole && std::abs(v.toDouble()) < 1e15)
            return QString::number(v.toInteger());
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        throw RefusedError::badInput(field);
    }
}

// Who a station says took the step: employee_id (a whole number) and employee_name (a text),
// each optional; a value of another kind is refused as unreadable input.
struct SentOperator {
    std::optional<qint64> id;
    QString name;
};
inline SentOperator sentOperator(const QJsonObject& body)
{
    SentOperator by;
    const QJsonValue id = body.value(QStringLiteral("employee_id"));
    if (!id.isUndefined() && !id.isNull()) {
        by.id = wholeNumber(id);
        if (!by.id)
            throw RefusedError::badInput(QStringLiteral("employee_id"));
    }
    const QJsonValue name = body.value(QStringLiteral("employee_name"));
    if (!name.isUndefined() && !name.isNull()) {
        if (!name.isString())
            throw RefusedError::badInput(QStringLiteral("employee_name"));
        by.name = name.toString();
    }
    return by;
}

// A decimal id as text in its one canonical form ("5", not "05", " 5", "+5" or "5.0"), at most
// 16 digits within the ids the program hands out; the lookups that the routes do by text
// comparison are then made by key.
inline std::optional<qint64> canonicalId(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(0|-?[1-9][0-9]{0,15})$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    const qint64 id = text.toLongLong();
    return DbIdRange::carried(id) ? std::optional<qint64>(id) : std::nullopt;
}

// A path id as an integer: an optional sign and at most 16 digits (leading zeros allowed)
// within the ids the program hands out.
inline std::optional<qint64> parsedId(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]{1,16}$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    const qint64 id = text.toLongLong();
    return DbIdRange::carried(id) ? std::optional<qint64>(id) : std::nullopt;
}

// A path id in plain digits (at most 16) within the ids the program hands out.
inline std::optional<qint64> plainId(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,16}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 id = text.toLongLong();
    return id <= DbIdRange::kLargestId ? std::optional<qint64>(id) : std::nullopt;
}

// A decimal as the order log writes it: whole numbers with ".0" (38 -> "38.0").
inline QString decimalText(double d)
{
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 1e15)
        return QString::number(qint64(d)) + QStringLiteral(".0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Money in whole fen, for comparisons that must not depend on binary fractions.
inline qint64 fenOf(double yuan)
{
    return qint64(std::llround(yuan * 100.0));
}

} // namespace ApiValues
