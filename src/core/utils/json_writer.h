#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <utility>

// A JSON object whose keys stay in the order they were added. QJsonObject sorts its keys,
// but envelopes and events go out in a fixed key order.
class JsonObject
{
public:
    JsonObject() = default;
    JsonObject(std::initializer_list<std::pair<QString, QVariant>> fields);

    JsonObject& add(const QString& key, const QVariant& value);
    const QList<std::pair<QString, QVariant>>& fields() const { return m_fields; }
    QByteArray toJson() const;
    // As a QVariant, so that it can stand as a value inside another object or list.
    QVariant toVariant() const;

private:
    QList<std::pair<QString, QVariant>> m_fields;
};
Q_DECLARE_METATYPE(JsonObject)

namespace JsonWriter
{
// Compact UTF-8 JSON of a value: maps as objects (sorted keys), JsonObject in its own order,
// lists as arrays, integers as integers, finite doubles in their shortest form (others null),
// an invalid or null QVariant as null.
QByteArray write(const QVariant& value);
void append(QByteArray& out, const QVariant& value);
void appendString(QByteArray& out, const QString& text);
} // namespace JsonWriter
