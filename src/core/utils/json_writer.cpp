/*
 * Writes variants as compact JSON by appending to one byte array. write starts an empty buffer and
 * append picks the form by the value's type, calling itself for nested values, while appendString
 * escapes both keys and texts. JsonObject keeps its fields in a list and travels inside a
 * QVariant, so ordered objects can be nested among maps and lists.
 */
#include "core/utils/json_writer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <cmath>

JsonObject::JsonObject(std::initializer_list<std::pair<QString, QVariant>> fields)
    : m_fields(fields)
{
}

JsonObject& JsonObject::add(const QString& key, const QVariant& value)
{
    // No search for an earlier field of that name: a key added twice is written twice.
    m_fields.append({ key, value });
    return *this;
}

QByteArray JsonObject::toJson() const
{
    return JsonWriter::write(toVariant());
}

QVariant JsonObject::toVariant() const
{
    return QVariant::fromValue(*this);
}

namespace JsonWriter
{

void appendString(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        // Bytes of multi-byte UTF-8 characters are 0x80 or more. Where char is signed they would
        // be negative and pass the control-character test below, so that test uses the unsigned
        // value.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        default:
            if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                const char esc[6] = { '\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xf] };
                out.append(esc, 6);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

static void appendDouble(QByteArray& out, double d)
{
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(d)) {
        out.append("null", 4);
        return;
    }
    // Whole numbers within the exact range print without a fraction, like QJsonDocument.
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        // The cast is exact in this range: 88.0 prints as 88, and -0.0 loses its sign and prints
        // as 0.
        out.append(QByteArray::number(static_cast<qint64>(d)));
        return;
    }
    // Fractions and larger values land here. The exponent form that 'g' may choose, such as 1e+20,
    // is valid JSON.
    out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
}

void append(QByteArray& out, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        out.append("null", 4);
        return;
    }
    const int type = value.typeId();
    // The id of a custom type is only known at run time, so it cannot be a case label in the
    // switch below.
    if (type == qMetaTypeId<JsonObject>()) {
        const auto obj = value.value<JsonObject>();
        out.append('{');
        bool first = true;
        for (const auto& [key, v] : obj.fields()) {
            if (!first)
                out.append(',');
            first = false;
            appendString(out, key);
            out.append(':');
            append(out, v);
        }
        out.append('}');
        return;
    }
    switch (type) {
    case QMetaType::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::SChar:
        out.append(QByteArray::number(value.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        out.append(QByteArray::number(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        appendDouble(out, value.toDouble());
        return;
    case QMetaType::QString:
        appendString(out, value.toString());
        return;
    case QMetaType::QByteArray:
        appendString(out, QString::fromUtf8(value.toByteArray()));
        return;
    case QMetaType::QVariantMap: {
        const auto map = value.toMap();
        out.append('{');
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it != map.cbegin())
                out.append(',');
            appendString(out, it.key());
            out.append(':');
            append(out, it.value());
        }
        out.append('}');
        return;
    }
    case QMetaType::QVariantHash: {
        const auto hash = value.toHash();
        // A hash has no fixed order; sorting the keys makes equal hashes give the same bytes.
        QStringList keys = hash.keys();
        keys.sort();
        out.append('{');
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i)
                out.append(',');
            appendString(out, keys[i]);
            out.append(':');
            append(out, hash.value(keys[i]));
        }
        out.append('}');
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const auto list = value.toList();
        out.append('[');
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i)
                out.append(',');
            append(out, list[i]);
        }
        out.append(']');
        return;
    }
    case QMetaType::QDateTime:
        // Milliseconds are always written, but no zone or offset: a reader has to know which zone
        // the time is in.
        appendString(out, value.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
        return;
    case QMetaType::QJsonValue:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
        // Converted to plain variants, which then take the map, list or scalar branches above.
        append(out, value.toJsonValue().toVariant());
        return;
    default:
        break;
    }
    // Other sequence types, such as RecordList, have their own type ids and miss the list case.
    // toList turns them into a QVariantList, so the second call ends in that case.
    if (value.canConvert<QVariantList>() && type != QMetaType::QString) {
        append(out, value.toList());
        return;
    }
    // Whatever remains is written as a string; a type without a text form gives "".
    appendString(out, value.toString());
}

QByteArray write(const QVariant& value)
{
    QByteArray out;
    append(out, value);
    return out;
}

} // namespace JsonWriter
