/*
 * Shows a dish picture in a small tile and lets the user pick or remove one. Neither action
 * changes the tile itself: both only emit changed(), and the owner answers with setImagePath(),
 * which resolves the path and decodes the file once. Painting then works from that decoded image
 * alone. The file chooser is shared by all tiles.
 */
#include "app/menu/dish_image_picker.h"
#include "app/shell/theme.h"

#include "app/shell/floating_notices.h"
#include "core/menu/dish_images.h"
#include "core/utils/app_logger.h"

#include <QFileDialog>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace
{
// Returns a reference to the single function object, created on first use, so setChooser()
// replaces it for every tile at once.
DishImagePicker::Chooser& chooserSlot()
{
    static DishImagePicker::Chooser c = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("选择图片"), QString(),
            QStringLiteral("图片 (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
    };
    return c;
}
} // namespace

void DishImagePicker::setChooser(Chooser chooser)
{
    chooserSlot() = std::move(chooser);
}
DishImagePicker::Chooser DishImagePicker::chooser()
{
    return chooserSlot();
}

// Asks for a reduced decode only when the picture exceeds the box in some direction; a smaller
// one, or one whose size is unknown, is read in full. For a box of 120 by 120, a picture of 4000
// by 3000 is read at 160 by 120: the short side fits and the long side overhangs.
QImage decodeScaled(const QString& path, QSize box)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > box.width() || full.height() > box.height()))
        reader.setScaledSize(full.scaled(box, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

DishImagePicker::DishImagePicker(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dish_image_picker"));
    setFixedSize(120, 120);
    setCursor(Qt::PointingHandCursor);
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("dish_image_remove"));
    m_remove->setText(QStringLiteral("✕"));
    m_remove->setFixedSize(22, 22);
    // Needs the fixed size set above: the mark lands at x = 120 - 4 - 22 = 94.
    m_remove->move(width() - 4 - 22, 4);
    m_remove->hide();
    connect(m_remove, &QToolButton::clicked, this, [this] { emit changed(QString()); });
}

// m_first lets the very first call through even with an empty path, which would otherwise equal
// the initial m_path. Later calls with the same path return without decoding again.
void DishImagePicker::setImagePath(const QString& path)
{
    if (!m_first && path == m_path)
        return;
    m_first = false;
    m_path = path;
    m_resolved = DishImages::resolveForTile(path);
    m_image = m_resolved.isEmpty() ? QImage() : decodeScaled(m_resolved, size());
    // Depends on the resolved path, not on the decoding, so a file that cannot be read as a
    // picture can still be removed.
    m_remove->setVisible(!m_resolved.isEmpty());
    update();
}

void DishImagePicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The half-pixel inset puts the one-pixel border on pixel centres, inside the widget.
    clip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(clip, Theme::kBackground);
    p.setClipPath(clip);
    if (!m_image.isNull()) {
        // Fills the tile and crops evenly: 160 by 120 is drawn at x = (120 - 160) / 2 = -20,
        // losing 20 pixels on either side.
        const QImage cover = m_image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage((width() - cover.width()) / 2, (height() - cover.height()) / 2, cover);
    } else {
        const QColor grey = Theme::kTextMedium;
        p.setPen(QPen(grey, 2));
        const QRectF icon(width() / 2.0 - 16, 30, 32, 26);
        p.drawRoundedRect(icon, 4, 4);
        p.drawEllipse(icon.center(), 6, 6);
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.drawText(QRect(0, 64, width(), 24), Qt::AlignCenter, QStringLiteral("点击选择"));
    }
    // The border is centred on the clip's edge, so its outer half would be cut off with clipping
    // still on.
    p.setClipping(false);
    p.setPen(Theme::kBorder);
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
}

// Acts on release inside the tile, so dragging out before letting go cancels the click.
void DishImagePicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        pick();
}

// An empty answer is a cancel and must not be emitted, because changed("") means removal.
// Exceptions from the chooser end here, as they must not travel through Qt's event handling.
void DishImagePicker::pick()
{
    try {
        const QString chosen = chooserSlot()(this);
        if (!chosen.isEmpty())
            emit changed(chosen);
    } catch (const std::exception& e) {
        const QString text = QStringLiteral("选择图片失败: ") + QString::fromUtf8(e.what());
        AppLogger::warning(text);
        Notices::error(text, 2000);
    }
}
