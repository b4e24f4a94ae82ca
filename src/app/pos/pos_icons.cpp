/*
 * Draws icons with QPainter from coordinates written as fractions of a square, so one set of
 * numbers serves any size. paint() does the drawing, pixmap() runs it on a transparent image of
 * double resolution, and icon() calls pixmap() twice, for the normal and the disabled look.
 * Finished icons stay in a hash local to icon(), while paint() and pixmap() draw anew on each
 * call. The hash has no lock and QPixmap belongs to the GUI thread, so call these functions from
 * there.
 */
#include "app/pos/pos_icons.h"
#include "app/shell/theme.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace PosIcons
{

// The icon fills the largest centred square of the rectangle and is never stretched. For a
// rectangle of 40 by 20 at the origin, s is 20 and o is (10, 0), so pt(0.5, 0.5) lands on (20,
// 10), the middle. A new icon should take its points and radii from pt() and s, or it will not
// scale.
void paint(QPainter& p, Kind kind, const QRectF& r, const QColor& color)
{
    // The cases below change pen and brush freely; the restore() at the end gives the caller its
    // own settings back. Leave a case with break, as a return would skip that restore.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = qMin(r.width(), r.height());
    const QPointF o(r.center().x() - s / 2, r.center().y() - s / 2);
    auto pt = [&](double x, double y) { return QPointF(o.x() + x * s, o.y() + y * s); };
    // The stroke is 9 % of the side but at least 1.5: a side of 18 gives 1.62, a side of 12 would
    // give 1.08 and is raised to 1.5.
    QPen pen(color, qMax(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Shapes are outlines unless a case sets a brush itself.
    p.setBrush(Qt::NoBrush);

    switch (kind) {
    case Kind::Cart: {
        QPainterPath path;
        path.moveTo(pt(0.08, 0.18));
        path.lineTo(pt(0.22, 0.18));
        path.lineTo(pt(0.32, 0.64));
        path.lineTo(pt(0.80, 0.64));
        path.lineTo(pt(0.90, 0.30));
        path.lineTo(pt(0.26, 0.30));
        p.drawPath(path);
        // The brush is set only after the path is drawn: drawPath() fills open paths too, so an
        // earlier brush would turn the basket into a solid block. The same order holds in
        // RemoveFromCart.
        p.setBrush(color);
        p.drawEllipse(pt(0.38, 0.80), s * 0.06, s * 0.06);
        p.drawEllipse(pt(0.74, 0.80), s * 0.06, s * 0.06);
        break;
    }
    case Kind::Minus:
        p.drawLine(pt(0.22, 0.5), pt(0.78, 0.5));
        break;
    case Kind::Plus:
        p.drawLine(pt(0.22, 0.5), pt(0.78, 0.5));
        p.drawLine(pt(0.5, 0.22), pt(0.5, 0.78));
        break;
    case Kind::Bolt: {
        QPolygonF poly({ pt(0.58, 0.06), pt(0.22, 0.56), pt(0.48, 0.56), pt(0.40, 0.94), pt(0.78, 0.42),
            pt(0.52, 0.42) });
        p.setBrush(color);
        p.drawPolygon(poly);
        break;
    }
    case Kind::Note: {
        p.drawRoundedRect(QRectF(pt(0.2, 0.12), pt(0.8, 0.88)), s * 0.06, s * 0.06);
        p.drawLine(pt(0.32, 0.35), pt(0.68, 0.35));
        p.drawLine(pt(0.32, 0.52), pt(0.68, 0.52));
        p.drawLine(pt(0.32, 0.69), pt(0.56, 0.69));
        break;
    }
    case Kind::Cross:
        p.drawLine(pt(0.26, 0.26), pt(0.74, 0.74));
        p.drawLine(pt(0.74, 0.26), pt(0.26, 0.74));
        break;
    case Kind::Pause:
        p.drawLine(pt(0.36, 0.22), pt(0.36, 0.78));
        p.drawLine(pt(0.64, 0.22), pt(0.64, 0.78));
        break;
    case Kind::RemoveFromCart: {
        QPainterPath path;
        path.moveTo(pt(0.08, 0.22));
        path.lineTo(pt(0.2, 0.22));
        path.lineTo(pt(0.3, 0.66));
        path.lineTo(pt(0.8, 0.66));
        path.lineTo(pt(0.9, 0.32));
        p.drawPath(path);
        p.drawLine(pt(0.44, 0.44), pt(0.70, 0.44));
        p.setBrush(color);
        p.drawEllipse(pt(0.36, 0.82), s * 0.06, s * 0.06);
        p.drawEllipse(pt(0.74, 0.82), s * 0.06, s * 0.06);
        break;
    }
    case Kind::Bell: {
        QPainterPath path;
        path.moveTo(pt(0.22, 0.70));
        path.cubicTo(pt(0.30, 0.60), pt(0.26, 0.20), pt(0.50, 0.18));
        path.cubicTo(pt(0.74, 0.20), pt(0.70, 0.60), pt(0.78, 0.70));
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(pt(0.44, 0.82), pt(0.56, 0.82));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // left arc runs from 110 to 180 degrees and the right one from 0 to 70, so they mirror
        // each other.
        p.drawArc(QRectF(pt(0.02, 0.14), pt(0.26, 0.5)), 110 * 16, 70 * 16);
        p.drawArc(QRectF(pt(0.74, 0.14), pt(0.98, 0.5)), 0, 70 * 16);
        break;
    }
    case Kind::Dots:
        p.setBrush(color);
        // Without a pen the dots keep their exact radius; a stroke would add half its width all
        // round.
        p.setPen(Qt::NoPen);
        for (double x : { 0.22, 0.5, 0.78 })
            p.drawEllipse(pt(x, 0.5), s * 0.08, s * 0.08);
        break;
    case Kind::Payment:
        p.drawRoundedRect(QRectF(pt(0.1, 0.24), pt(0.9, 0.76)), s * 0.08, s * 0.08);
        p.drawLine(pt(0.1, 0.4), pt(0.9, 0.4));
        p.drawLine(pt(0.22, 0.62), pt(0.42, 0.62));
        break;
    case Kind::Send: {
        // The fourth point lies inside the left edge and makes the notch of the plane; the line
        // below starts from it.
        QPolygonF poly({ pt(0.1, 0.2), pt(0.92, 0.5), pt(0.1, 0.8), pt(0.22, 0.5) });
        p.drawPolygon(poly);
        p.drawLine(pt(0.22, 0.5), pt(0.6, 0.5));
        break;
    }
    case Kind::Menu: {
        p.drawRoundedRect(QRectF(pt(0.2, 0.1), pt(0.8, 0.9)), s * 0.06, s * 0.06);
        for (double y : { 0.32, 0.5, 0.68 })
            p.drawLine(pt(0.34, y), pt(0.66, y));
        break;
    }
    case Kind::Restaurant: {
        p.drawLine(pt(0.32, 0.1), pt(0.32, 0.9));
        p.drawLine(pt(0.22, 0.1), pt(0.22, 0.36));
        p.drawLine(pt(0.42, 0.1), pt(0.42, 0.36));
        // The lower half of an ellipse, from 180 to 360 degrees. Its ends lie at height 0.33, just
        // above the ends of the outer tines at 0.36, so the strokes join.
        p.drawArc(QRectF(pt(0.22, 0.2), pt(0.42, 0.46)), 180 * 16, 180 * 16);
        QPainterPath knife;
        knife.moveTo(pt(0.7, 0.9));
        knife.lineTo(pt(0.7, 0.1));
        // The curve returns to x 0.7, on the line just drawn, so blade and handle share one
        // stroke.
        knife.cubicTo(pt(0.82, 0.2), pt(0.84, 0.42), pt(0.7, 0.52));
        p.drawPath(knife);
        break;
    }
    case Kind::BrokenImage: {
        QPainterPath path;
        path.moveTo(pt(0.12, 0.5));
        path.lineTo(pt(0.12, 0.14));
        path.lineTo(pt(0.88, 0.14));
        path.lineTo(pt(0.88, 0.46));
        path.lineTo(pt(0.72, 0.56));
        path.lineTo(pt(0.56, 0.44));
        path.lineTo(pt(0.40, 0.56));
        path.lineTo(pt(0.24, 0.44));
        path.closeSubpath();
        p.drawPath(path);
        // The inner corners of this edge repeat the zigzag of the upper part 0.14 lower (0.44
        // becomes 0.58, 0.56 becomes 0.70), which leaves an even crack. Move both edges together.
        QPainterPath lower;
        lower.moveTo(pt(0.12, 0.66));
        lower.lineTo(pt(0.24, 0.58));
        lower.lineTo(pt(0.40, 0.70));
        lower.lineTo(pt(0.56, 0.58));
        lower.lineTo(pt(0.72, 0.70));
        lower.lineTo(pt(0.88, 0.60));
        lower.lineTo(pt(0.88, 0.86));
        lower.lineTo(pt(0.12, 0.86));
        lower.closeSubpath();
        p.drawPath(lower);
        break;
    }
    case Kind::Tick: {
        QPainterPath path;
        path.moveTo(pt(0.2, 0.52));
        path.lineTo(pt(0.42, 0.74));
        path.lineTo(pt(0.8, 0.28));
        p.drawPath(path);
        break;
    }
    case Kind::Discount: {
        p.drawLine(pt(0.24, 0.78), pt(0.76, 0.22));
        p.drawEllipse(pt(0.3, 0.3), s * 0.1, s * 0.1);
        p.drawEllipse(pt(0.7, 0.7), s * 0.1, s * 0.1);
        break;
    }
    case Kind::Rounding: {
        // The arc covers 300 degrees from 30 to 330 and leaves a gap on the right; the filled
        // arrowhead sits at its 30 degree end.
        p.drawArc(QRectF(pt(0.16, 0.16), pt(0.84, 0.84)), 30 * 16, 300 * 16);
        QPolygonF head({ pt(0.80, 0.14), pt(0.82, 0.36), pt(0.60, 0.32) });
        p.setBrush(color);
        p.drawPolygon(head);
        break;
    }
    case Kind::Print: {
        p.drawRect(QRectF(pt(0.28, 0.12), pt(0.72, 0.34)));
        p.drawRoundedRect(QRectF(pt(0.1, 0.34), pt(0.9, 0.7)), s * 0.06, s * 0.06);
        p.drawRect(QRectF(pt(0.28, 0.56), pt(0.72, 0.88)));
        break;
    }
    case Kind::Edit: {
        // A pencil leaning right, its tip at the bottom left.
        QPolygonF pencil({ pt(0.16, 0.84), pt(0.2, 0.66), pt(0.66, 0.2), pt(0.8, 0.34), pt(0.34, 0.8) });
        p.drawPolygon(pencil);
        p.drawLine(pt(0.58, 0.28), pt(0.72, 0.42));
        break;
    }
    case Kind::Delete: {
        // A bin with its lid and handle.
        p.drawLine(pt(0.16, 0.26), pt(0.84, 0.26));
        p.drawLine(pt(0.4, 0.26), pt(0.42, 0.14));
        p.drawLine(pt(0.42, 0.14), pt(0.58, 0.14));
        p.drawLine(pt(0.58, 0.14), pt(0.6, 0.26));
        QPolygonF bin({ pt(0.24, 0.26), pt(0.3, 0.88), pt(0.7, 0.88), pt(0.76, 0.26) });
        // A polyline stays open at the top, where the lid line already closes the bin.
        p.drawPolyline(bin);
        p.drawLine(pt(0.42, 0.42), pt(0.43, 0.74));
        p.drawLine(pt(0.58, 0.42), pt(0.57, 0.74));
        break;
    }
    case Kind::Lock: {
        p.drawRoundedRect(QRectF(pt(0.2, 0.44), pt(0.8, 0.88)), s * 0.06, s * 0.06);
        // The half circle ends at height 0.36, and the two short lines carry it down to the body
        // at 0.44.
        p.drawArc(QRectF(pt(0.32, 0.12), pt(0.68, 0.6)), 0, 180 * 16);
        p.drawLine(pt(0.32, 0.36), pt(0.32, 0.44));
        p.drawLine(pt(0.68, 0.36), pt(0.68, 0.44));
        p.drawLine(pt(0.5, 0.6), pt(0.5, 0.72));
        break;
    }
    }
    p.restore();
}

QPixmap pixmap(Kind kind, const QColor& color, int size)
{
    QPixmap pm(size * 2, size * 2);
    // The ratio must be set before the painter opens. The painter then works in logical units, so
    // a size of 18 is drawn as 18 by 18 onto 36 by 36 real pixels and stays sharp on dense
    // screens.
    pm.setDevicePixelRatio(2);
    // A new QPixmap has undefined content, so it is cleared before drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, kind, QRectF(0, 0, size, size), color);
    return pm;
}

QIcon icon(Kind kind, const QColor& color, int size)
{
    // Every cart line carries the same few icons: draw each once.
    static QHash<QString, QIcon> cache;
    // Kind, colour with alpha, and size make the key: Minus in opaque white at 18 gives
    // "1/#ffffffff/18". Nothing removes entries, so colours and sizes should come from a small
    // fixed set.
    const QString key = QString::number(int(kind)) + QLatin1Char('/') + color.name(QColor::HexArgb)
        + QLatin1Char('/') + QString::number(size);
    if (auto it = cache.constFind(key); it != cache.cend())
        return *it;
    QIcon i;
    i.addPixmap(pixmap(kind, color, size), QIcon::Normal);
    // The disabled form has its own colour whatever the caller asked for; without it Qt would
    // derive a grey one from the normal pixmap. That colour is not part of the key.
    i.addPixmap(pixmap(kind, Theme::kTextSoft, size), QIcon::Disabled);
    cache.insert(key, i);
    return i;
}

} // namespace PosIcons
