#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// "Text begins with P" as the range low <= text < high, so that a filter on a date prefix
// runs on the index of the time column and reads P literally ('%' and '_' are no wildcards).
// high is P with its last character raised by one code point; SQLite compares text by its
// UTF-8 bytes, which is code point order. An empty P matches nothing.
struct PrefixRange {
    QVariant low;
    QVariant high;

    static PrefixRange of(const QString& prefix)
    {
        if (prefix.isEmpty())
            return { QString(), QString() };
        QList<uint> cps = prefix.toUcs4();
        while (!cps.isEmpty()) {
            uint& last = cps.last();
            if (last < 0x10FFFF) {
                last = (last == 0xD7FF) ? 0xE000 : last + 1;
                return { prefix,
                    QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), cps.size()) };
            }
            cps.removeLast();
        }
        // Every character is the highest code point: no text bound above; a blob sorts after
        // every text.
        return { prefix, QByteArray("\xff", 1) };
    }
};
