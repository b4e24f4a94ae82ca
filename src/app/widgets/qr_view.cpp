#include "app/widgets/qr_view.h"
#include "app/shell/theme.h"

#include <QCache>
#include <QPainter>
#include <qrencode.h>

namespace
{
// Few distinct texts are shown (the shop's two codes, table links): a small cache keeps
// repaints and reopened dialogs from encoding again.
struct CacheEntry {
    QSharedPointer<const QrView::Matrix> matrix; // null: cannot be encoded
};
QCache<QString, CacheEntry>& cache()
{
    static QCache<QString, CacheEntry> c(256);
    return c;
}
} // namespace

QrView::QrView(QWidget* parent)
    : QWidget(parent)
{
    setSide(200);
}

QrView::QrView(const QString& text, int side, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setSide(side);
    setText(text);
}

void QrView::setText(const QString& text)
{
    m_text = text;
    m_matrix = text.isEmpty() ? nullptr : encode(text, m_level);
    update();
}

void QrView::setLevel(Level level)
{
    m_level = level;
    setText(m_text);
}

void QrView::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void QrView::setFinderColor(const QColor& color)
{
    m_finderColor = color;
    update();
}

void QrView::setSide(int side)
{
    setFixedSize(side, side);
}

bool QrView::hasCode() const
{
    return !m_matrix.isNull();
}

QSharedPointer<const QrView::Matrix> QrView::encode(const QString& text, Level level)
{
    const QString key = (level == Level::L ? QStringLiteral("L:") : QStringLiteral("M:")) + text;
    if (CacheEntry* hit = cache().object(key))
        return hit->matrix;
    QSharedPointer<const Matrix> result;
    const QByteArray bytes = text.toUtf8();
    // Byte mode takes any text as UTF-8; the smallest version that holds it.
    if (QRcode* code
        = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
            level == Level::L ? QR_ECLEVEL_L : QR_ECLEVEL_M)) {
        auto m = QSharedPointer<Matrix>::create();
        m->width = code->width;
        m->dark.resize(code->width * code->width);
        for (int i = 0; i < code->width * code->width; ++i)
            m->dark[i] = (code->data[i] & 1) != 0;
        QRcode_free(code);
        result = m;
    }
    cache().insert(key, new CacheEntry { result });
    return result;
}

void QrView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (m_text.isEmpty())
        return;
    if (!m_matrix) {
        p.setPen(Theme::kTextMedium);
        p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, tooLongText());
        return;
    }
    const int modules = m_matrix->width + 2 * kQuietZone;
    const int side = std::min(width(), height());
    // Whole pixels per module keep the edges sharp for scanners; centre what is left over.
    const int unit = std::max(1, side / modules);
    const int x0 = (width() - unit * modules) / 2 + unit * kQuietZone;
    const int y0 = (height() - unit * modules) / 2 + unit * kQuietZone;
    const int w = m_matrix->width;
    // The finder patterns: the 7 × 7 squares in three corners.
    const auto inFinder
        = [w](int x, int y) { return (x < 7 && y < 7) || (x >= w - 7 && y < 7) || (x < 7 && y >= w - 7); };
    const QColor finder = m_finderColor.isValid() ? m_finderColor : m_color;
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
            if (m_matrix->dark[y * w + x])
                p.fillRect(x0 + x * unit, y0 + y * unit, unit, unit, inFinder(x, y) ? finder : m_color);
}
