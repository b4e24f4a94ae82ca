#include "core/utils/gbk_encoder.h"

#include "core/utils/code_points.h"

#include <QStringEncoder>

#include <iconv.h>

#include <algorithm>
#include <optional>

namespace
{
const QByteArray kUnencodable("\xA3\xBF", 2);

// Qt's converter where it knows GBK (ICU builds), else glibc's iconv.
class Converter
{
public:
    Converter()
        : m_qt("GBK")
    {
        if (!m_qt.isValid())
            m_iconv = iconv_open("GBK", "UTF-8");
    }
    ~Converter()
    {
        if (m_iconv != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_iconv);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The GBK bytes of the text, or nullopt when any character has no code.
    std::optional<QByteArray> convert(QStringView text)
    {
        if (m_qt.isValid()) {
            QByteArray out = m_qt.encode(text);
            if (m_qt.hasError()) {
                // resetState() leaves the error flag set on Qt 6.4: start a new converter.
                m_qt = QStringEncoder("GBK");
                return std::nullopt;
            }
            return out;
        }
        if (m_iconv == reinterpret_cast<iconv_t>(-1))
            return std::nullopt;
        QByteArray in = text.toUtf8();
        QByteArray out(in.size() * 2 + 4, Qt::Uninitialized);
        char* inPtr = in.data();
        size_t inLeft = size_t(in.size());
        char* outPtr = out.data();
        size_t outLeft = size_t(out.size());
        iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
        if (iconv(m_iconv, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1))
            return std::nullopt;
        out.truncate(out.size() - qsizetype(outLeft));
        return out;
    }

private:
    QStringEncoder m_qt;
    iconv_t m_iconv = reinterpret_cast<iconv_t>(-1);
};

Converter& converter()
{
    static Converter c;
    return c;
}
} // namespace

QByteArray GbkEncoder::encode(QStringView text)
{
    const bool bmpOnly = std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    if (bmpOnly) {
        if (auto whole = converter().convert(text); whole && whole->size() == 2 * text.size())
            return *whole;
    }
    // Some character has no code: go one character at a time so only that one is replaced.
    QByteArray out;
    out.reserve(text.size() * 2);
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype from = i;
        if (nextCodePoint(text, i, 0xFFFFFFFF) == 0xFFFFFFFF) { // a lone surrogate
            out += kUnencodable;
            continue;
        }
        auto one = converter().convert(text.mid(from, i - from));
        // ICU may map a missing character to a one-byte substitute without flagging it; a
        // character above U+00FF always has two bytes in GBK.
        out += (one && one->size() == 2) ? *one : kUnencodable;
    }
    return out;
}
