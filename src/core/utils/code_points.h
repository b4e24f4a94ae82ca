#pragma once

#include <QStringView>

// Walks a UTF-16 text one code point at a time. A lone surrogate reads as `invalid`.
inline char32_t nextCodePoint(QStringView text, qsizetype& index, char32_t invalid = 0xFFFD)
{
    const QChar c = text[index++];
    if (c.isHighSurrogate() && index < text.size() && text[index].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[index++]);
    return c.isSurrogate() ? invalid : char32_t(c.unicode());
}
