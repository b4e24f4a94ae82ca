/*
 * Turns texts into QR pictures and lays them out as a PDF of table codes. The export renders every
 * picture first, then draws the pages, nine cells each, and picks picture and entry by the same
 * index. It hands control back to the event loop between groups of codes and after each page. The
 * output goes through a QSaveFile, so the target name appears only when the final commit succeeds,
 * and the failures before it raise AppError.
 */
#include "core/network/qr_sheet.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"

#include <QBuffer>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTimer>
#include <qrencode.h>

#include <memory>

namespace
{
const QString kDefaultFamily = QStringLiteral("Noto Sans CJK SC");
QString& familyOverride()
{
    static QString f;
    return f;
}
int& codesPerTurn()
{
    static int n = 4;
    return n;
}

// kQuiet counts modules and kImageSide pixels; the qreal lengths are points on the page.
constexpr int kQuiet = 4;
constexpr int kImageSide = 400;
constexpr qreal kMargin = 20;
constexpr qreal kCellInset = 8;
constexpr qreal kCodeSide = 137.3;
constexpr int kPerPage = 9;
const QString kTooLong = QStringLiteral("内容过长，无法生成二维码");

// A zero timer fires once the events already waiting have been handled, so awaiting it lets input
// and repaints through before the export goes on.
QCoro::Task<void> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

QFont font(qreal points, bool bold)
{
    QFont f(QrSheet::fontFamily());
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setStyleStrategy(QFont::NoFontMerging); // boxes, never another font's glyphs in secret
    return f;
}
} // namespace

QString QrSheet::fontFamily()
{
    return familyOverride().isEmpty() ? kDefaultFamily : familyOverride();
}
void QrSheet::setFontFamilyForTest(const QString& family)
{
    familyOverride() = family;
}
void QrSheet::setSliceForTest(int n)
{
    // At least 1, because exportPdf takes a remainder by this number.
    codesPerTurn() = std::max(1, n);
}

QImage QrSheet::renderQrImage(const QString& text)
{
    if (text.isEmpty())
        return {};
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest version that fits. The bytes are passed with
    // their length, and a text too long for the largest version gives null.
    QRcode* code = QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L);
    if (!code)
        return {};
    const int w = code->width;
    QImage image(kImageSide, kImageSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Modules scale to fill the canvas with the quiet zone inside it.
    const qreal unit = qreal(kImageSide) / (w + 2 * kQuiet);
    // The data holds one byte per module, row by row, and its lowest bit means black. A code 21
    // modules wide has a unit of 400 / (21 + 8), about 13.79 pixels, so module edges fall on
    // fractional positions.
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
            if (code->data[y * w + x] & 1)
                p.fillRect(QRectF((x + kQuiet) * unit, (y + kQuiet) * unit, unit, unit), Qt::black);
    p.end();
    // The library allocated the code, so it must be released through the library, and only after
    // the last read of its modules.
    QRcode_free(code);
    return image;
}

QByteArray QrSheet::renderQrPng(const QString& text)
{
    const QImage image = renderQrImage(text);
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The arguments are taken by value because the coroutine suspends: references could outlive the
// caller's objects.
QCoro::Task<QString> QrSheet::exportPdf(QList<Entry> entries, QString modeLabel, bool publicMode)
{
    // Checked before any folder or file is made. Qt would otherwise quietly put another family in
    // place of a missing one.
    const QString family = fontFamily();
    if (!QFontDatabase::families().contains(family))
        throw AppError(QStringLiteral("缺少字体 ") + family);
    const QString folder = AppPaths::ensureDir(AppPaths::documentsDir());
    const QString path = QDir(folder).absoluteFilePath(
        QStringLiteral("orvanta_qrcodes_") + QString::number(Clock::nowMs()) + QStringLiteral(".pdf"));

    // The pictures first, a few per turn.
    QList<QImage> images;
    images.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray png = renderQrPng(entries[i].content);
        QImage img;
        if (!png.isEmpty())
            img.loadFromData(png, "PNG");
        // A null picture is added too when rendering failed, which keeps images[i] matched to
        // entries[i] for the drawing below.
        images << img;
        // With the default of 4, control goes back after the 4th, 8th and 12th code, and so on.
        if ((i + 1) % codesPerTurn() == 0)
            co_await nextTurn();
    }

    // Declared outside the block below so that it outlives the writer, which keeps a plain pointer
    // to it. Writing goes to a temporary file, which is discarded unless commit() is reached.
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("无法写入 ") + path + QStringLiteral(": ") + file->errorString());
    {
        QPdfWriter writer(file.get());
        writer.setPageSize(QPageSize(QPageSize::A4));
        // No page margins, so the origin is the corner of the paper and kMargin alone sets the
        // border. At 72 units per inch, A4 measures the 595.28 by 841.89 used below.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72); // one unit = one point
        writer.setTitle(QStringLiteral("拓岚饭店 - 桌台二维码"));
        QPainter p;
        if (!p.begin(&writer)) {
            file->cancelWriting();
            throw AppError(QStringLiteral("无法生成PDF页面"));
        }
        const qreal pageW = 595.28, pageH = 841.89;
        const qreal contentW = pageW - 2 * kMargin;
        const QString date
            = QDateTime::fromMSecsSinceEpoch(Clock::nowMs()).date().toString(QStringLiteral("yyyy-MM-dd"));
        const QFont titleFont = font(20, true), subFont = font(10, false), nameFont = font(16, true),
                    captionFont = font(9, false), footFont = font(8, false);
        const QString caption = publicMode ? QStringLiteral("4G扫码点餐") : QStringLiteral("扫码点餐");
        const QString footer = QStringLiteral(
            "建议每张二维码打印5x5cm，贴在桌面右上角或桌牌上 | 使用计算机名生成，IP变化不影响");
        const qreal cellW = contentW / 3;
        // Rounds up: 9 entries give (9 + 8) / 9 = 1 page, 10 give 2, none gives 0.
        const int pages = int((entries.size() + kPerPage - 1) / kPerPage);
        for (int page = 0; page < pages; ++page) {
            // Beginning the painter already opened the first page, so a new one is requested only
            // from the second on.
            if (page > 0 && !writer.newPage()) {
                p.end();
                file->cancelWriting();
                throw AppError(QStringLiteral("无法新建PDF页面"));
            }
            qreal y = kMargin;
            p.setPen(Qt::black);
            p.setFont(titleFont);
            // Metrics are taken for the writer, not the screen, so heights are in the page's
            // units. Drawing at a point places the baseline there, hence the added ascent.
            const QFontMetricsF tm(titleFont, &writer);
            p.drawText(QPointF(kMargin, y + tm.ascent()), QStringLiteral("拓岚饭店 - 桌台二维码"));
            y += tm.height() + 4;
            p.setFont(subFont);
            p.setPen(QColor(0x9E, 0x9E, 0x9E));
            const QFontMetricsF sm(subFont, &writer);
            p.drawText(QPointF(kMargin, y + sm.ascent()), modeLabel + QStringLiteral(" | ") + date);
            y += sm.height() + 4;
            p.setPen(QPen(QColor(0xBD, 0xBD, 0xBD), 0.8));
            p.drawLine(QPointF(kMargin, y), QPointF(pageW - kMargin, y));
            y += 8;

            const QFontMetricsF nm(nameFont, &writer), cm(captionFont, &writer);
            // Must add up the same steps by which `iy` moves inside a cell; a change to one
            // without the other makes rows overlap or drift apart.
            const qreal rowH = kCellInset + nm.height() + 6 + kCodeSide + 4 + cm.height() + kCellInset;
            for (int k = 0; k < kPerPage; ++k) {
                // Cells fill left to right, then down: on the second page (page = 1), k = 4 is
                // entry 13, in the middle column of the middle row.
                const qsizetype index = qsizetype(page) * kPerPage + k;
                if (index >= entries.size())
                    break;
                const qreal cx = kMargin + (k % 3) * cellW;
                const qreal cy = y + (k / 3) * rowH;
                const qreal innerW = cellW - 2 * kCellInset;
                qreal iy = cy + kCellInset;
                p.setFont(nameFont);
                p.setPen(Qt::black);
                const QString name = nm.elidedText(entries[index].name, Qt::ElideRight, innerW);
                p.drawText(
                    QRectF(cx + kCellInset, iy, innerW, nm.height()), Qt::AlignHCenter | Qt::AlignTop, name);
                iy += nm.height() + 6;
                const QRectF square(cx + (cellW - kCodeSide) / 2, iy, kCodeSide, kCodeSide);
                // An entry without content leaves its square blank; one with content but no
                // picture shows the too-long notice there.
                if (!images[index].isNull()) {
                    p.drawImage(square, images[index]);
                } else if (!entries[index].content.isEmpty()) {
                    p.setFont(captionFont);
                    p.setPen(QColor(0x66, 0x66, 0x66));
                    p.drawText(square, Qt::AlignCenter | Qt::TextWordWrap, kTooLong);
                }
                iy += kCodeSide + 4;
                p.setFont(captionFont);
                p.setPen(QColor(0x75, 0x75, 0x75));
                p.drawText(QRectF(cx + kCellInset, iy, innerW, cm.height()), Qt::AlignHCenter | Qt::AlignTop,
                    caption);
            }

            const QFontMetricsF fm(footFont, &writer);
            const qreal footY = pageH - kMargin - fm.height();
            p.setPen(QPen(QColor(0xBD, 0xBD, 0xBD), 0.8));
            p.drawLine(QPointF(kMargin, footY - 4), QPointF(pageW - kMargin, footY - 4));
            p.setFont(footFont);
            p.setPen(QColor(0x9E, 0x9E, 0x9E));
            p.drawText(
                QPointF(kMargin, footY + fm.ascent()), fm.elidedText(footer, Qt::ElideRight, contentW));
            co_await nextTurn();
        }
        // With no entries the loop never ran, so the blank document is dropped instead of saved.
        if (pages == 0) {
            p.end();
            file->cancelWriting();
            throw AppError(QStringLiteral("没有桌台"));
        }
        // Ending the painter finishes the PDF, and the writer then goes out of scope, so the whole
        // document has reached the file before commit() renames it into place.
        p.end();
    }
    if (!file->commit())
        throw AppError(QStringLiteral("无法写入 ") + path + QStringLiteral(": ") + file->errorString());
    co_return path;
}
