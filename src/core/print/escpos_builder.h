#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// How a piece of text is printed.
struct PosStyle {
    enum class Align { Left = 0, Center = 1, Right = 2 };
    Align align = Align::Left;
    bool bold = false;
    bool underline = false;
    int width = 1; // character size factors, 1 to 8
    int height = 1;

    bool operator==(const PosStyle&) const = default;
};

// One column of a row, its width in twelfths of the line.
struct PosColumn {
    QString text;
    int width = 12;
    PosStyle style;
};

// Builds ESC/POS byte streams for 58 mm receipt printers: 372 dots, 32 characters of the standard
// font a line. Style commands are sent only when they change; Chinese runs go out as GBK after
// FS &, every other run as single bytes (ISO 8859-1) after FS . so that "¥" stays the byte A5.
class EscPosBuilder
{
public:
    static constexpr int kLineDots = 372;

    EscPosBuilder();

    // ESC @: the printer's defaults, and ours.
    EscPosBuilder& initialize();
    // One printed line from position 0; the justification places it.
    EscPosBuilder& textLine(const QString& text, const PosStyle& style = {});
    // Columns side by side; a text too long for its column goes on in that column on the next
    // rows. The widths must add up to 12.
    EscPosBuilder& row(const QList<PosColumn>& columns);
    // Feed three lines and five more, then a full cut.
    EscPosBuilder& feedAndCut();

    const QByteArray& bytes() const { return m_bytes; }

    // Drops the bytes a printer would take as commands: every control character but LF, and DEL.
    static QString withoutControls(const QString& text);
    // The character cells a text fills: two for a Chinese character (above U+00FF), one for others.
    static int cells(const QString& text);
    // Start dot and capacity in cells of a column at twelfth `from`, `width` twelfths wide.
    static int columnStart(int from);
    static int columnCapacity(int from, int width, int sizeFactor);

private:
    void position(int dots);
    void applyStyle(const PosStyle& style);
    void runs(const QString& text);

    QByteArray m_bytes;
    PosStyle m_sent; // the style the printer is in
};
