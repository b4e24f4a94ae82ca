/*
 * Turns styled text and column rows into a byte stream of printer commands and characters,
 * collected in one growing buffer. A line of output is made by setting the dot position, sending
 * the style changes, sending the text in runs by character set, and ending with a line feed. The
 * style last sent is remembered between calls, so a new stream must begin with initialize(), which
 * brings printer and memory to the same defaults. Control characters are removed from text before
 * it is measured or sent.
 */
#include "core/print/escpos_builder.h"

#include "core/utils/app_error.h"
#include "core/utils/code_points.h"
#include "core/utils/gbk_encoder.h"

namespace
{
// Command bytes carry NULs, so every one is appended with its length.
void put(QByteArray& out, std::initializer_list<unsigned char> bytes)
{
    for (unsigned char b : bytes)
        out.append(char(b));
}

// Decided by code point alone, so a sign such as € (U+20AC) also fills two cells and goes out as
// GBK.
bool isChinese(char32_t cp)
{
    return cp > 0xFF;
}

char latin1Byte(char32_t cp)
{
    switch (cp) {
    case 0x2019: // ’
    case 0x00B4: // ´
        return '\'';
    case 0x00BB: // »
        return '"';
    case 0x00A0: // no-break space
        return ' ';
    case 0x2022: // •
        return '.';
    default:
        return char(cp <= 0xFF ? cp : '?');
    }
}

// Dots per character of the standard font, as a fraction: 11.625 = 93 / 8.
constexpr int kCharDotsNum = 93;
constexpr int kCharDotsDen = 8;
// Gap left between a column's end and the next column's start.
constexpr int kColumnGap = 5;
} // namespace

EscPosBuilder::EscPosBuilder()
{
    m_bytes.reserve(4096);
}

EscPosBuilder& EscPosBuilder::initialize()
{
    put(m_bytes, { 0x1B, 0x40 });
    m_sent = PosStyle {};
    return *this;
}

EscPosBuilder& EscPosBuilder::textLine(const QString& text, const PosStyle& style)
{
    position(0);
    applyStyle(style);
    runs(withoutControls(text));
    put(m_bytes, { 0x0A });
    return *this;
}

// Widths are checked before a byte is written, so a throw leaves the buffer as it was. An empty
// column list sums to 0 and throws too.
EscPosBuilder& EscPosBuilder::row(const QList<PosColumn>& columns)
{
    int total = 0;
    for (const PosColumn& c : columns) {
        if (c.width < 1)
            throw AppError("列宽无效");
        total += c.width;
    }
    if (total != 12)
        throw AppError("行的列宽之和必须为 12");

    QStringList pending;
    for (const PosColumn& c : columns)
        pending << withoutControls(c.text);

    bool more = true;
    while (more) {
        more = false;
        QStringList next;
        int from = 0;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const PosColumn& col = columns[i];
            const int capacity = columnCapacity(from, col.width, col.style.width);
            const QString& text = pending[i];
            // Take whole characters while their cells fit; at least one, so a row always advances.
            int used = 0;
            // Counted in UTF-16 units, while used counts cells: 菜A gives cut 2 and used 3.
            qsizetype cut = 0;
            // Without the cut == 0 case, a character wider than its column would never be taken
            // and the outer loop would not end.
            while (cut < text.size() && (used < capacity || cut == 0)) {
                qsizetype at = cut;
                const int w = isChinese(nextCodePoint(text, at)) ? 2 : 1;
                if (used + w > capacity && cut > 0)
                    break;
                used += w;
                cut = at;
            }
            next << text.mid(cut);
            more = more || cut < text.size();

            position(columnStart(from));
            applyStyle(col.style);
            runs(text.left(cut));
            from += col.width;
        }
        // Sent once after all columns, which share the line because each was placed by its own
        // start dot.
        put(m_bytes, { 0x0A });
        pending = next;
    }
    return *this;
}

EscPosBuilder& EscPosBuilder::feedAndCut()
{
    put(m_bytes, { 0x1B, 0x64, 0x03, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x30 });
    return *this;
}

QString EscPosBuilder::withoutControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n') || u == 0x7F)
            continue;
        out.append(c);
    }
    return out;
}

int EscPosBuilder::cells(const QString& text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size();)
        n += isChinese(nextCodePoint(text, i)) ? 2 : 1;
    return n;
}

int EscPosBuilder::columnStart(int from)
{
    return from == 0 ? 0 : 31 * from - 1;
}

// Integer division rounds down to whole cells. Six twelfths from 0 span 180 dots: 180 * 8 / 93
// gives 15 cells, or 7 at double width.
int EscPosBuilder::columnCapacity(int from, int width, int sizeFactor)
{
    const int start = columnStart(from);
    const int end = columnStart(from + width) - kColumnGap;
    return (end - start) * kCharDotsDen / (kCharDotsNum * qMax(1, sizeFactor));
}

// The offset goes low byte first: column start 278 (0x116) is sent as 0x16, 0x01.
void EscPosBuilder::position(int dots)
{
    put(m_bytes,
        { 0x1B, 0x24, static_cast<unsigned char>(dots & 0xFF),
            static_cast<unsigned char>((dots >> 8) & 0xFF) });
}

void EscPosBuilder::applyStyle(const PosStyle& style)
{
    if (style.align != m_sent.align)
        put(m_bytes, { 0x1B, 0x61, static_cast<unsigned char>(0x30 + int(style.align)) });
    if (style.bold != m_sent.bold)
        put(m_bytes, { 0x1B, 0x45, static_cast<unsigned char>(style.bold ? 1 : 0) });
    if (style.underline != m_sent.underline)
        put(m_bytes, { 0x1B, 0x2D, static_cast<unsigned char>(style.underline ? 1 : 0) });
    if (style.width != m_sent.width || style.height != m_sent.height) {
        const int w = qBound(1, style.width, 8);
        const int h = qBound(1, style.height, 8);
        // Width sits in the high four bits and height in the low four, each less one: 2 by 2 gives
        // 0x11.
        put(m_bytes, { 0x1D, 0x21, static_cast<unsigned char>((w - 1) * 16 + (h - 1)) });
    }
    m_sent = style;
}

void EscPosBuilder::runs(const QString& text)
{
    // Maximal runs of Chinese and of other characters; an empty text is one (empty) other run.
    qsizetype runStart = 0;
    bool runChinese = false;
    bool first = true;
    auto flush = [&](qsizetype end) {
        const QStringView run = QStringView(text).mid(runStart, end - runStart);
        if (runChinese) {
            put(m_bytes, { 0x1C, 0x26 });
            m_bytes += GbkEncoder::encode(run);
        } else {
            put(m_bytes, { 0x1C, 0x2E });
            for (qsizetype i = 0; i < run.size();)
                m_bytes.append(latin1Byte(nextCodePoint(run, i)));
        }
    };
    for (qsizetype i = 0; i < text.size();) {
        // Kept because nextCodePoint moves i past the character, and a run must end before the
        // character that differs. A菜B flushes at 1, 2 and 3.
        const qsizetype at = i;
        const bool chinese = isChinese(nextCodePoint(text, i));
        if (first) {
            runChinese = chinese;
            first = false;
        } else if (chinese != runChinese) {
            flush(at);
            runStart = at;
            runChinese = chinese;
        }
    }
    // Sends the last run, which the loop leaves open.
    flush(text.size());
}
