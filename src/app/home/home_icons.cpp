/*
 * Turns an icon kind and a colour into strokes on a painter, a pixmap or a QIcon. icon() asks
 * pixmap() for two renderings, pixmap() opens a painter on a transparent image and calls paint(),
 * and paint() maps the 24-unit grid onto the target rectangle before draw() picks the shapes. The
 * helpers in the unnamed namespace work in grid units alone. Nothing is kept between calls; draw()
 * leaves the pen and brush changed and relies on paint() to save and restore the painter around
 * it.
 */
#include "app/home/home_icons.h"
#include "app/shell/theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace HomeIcons
{
namespace
{

// Runs clockwise from the bottom left: left lobe, top, right lobe. arcTo() joins each arc to the
// previous end with a straight line, so small gaps between the lobes need no extra points, and
// closing the path draws the flat base at y 19.
QPainterPath cloudPath()
{
    QPainterPath path;
    path.moveTo(6.5, 19);
    path.arcTo(QRectF(1.5, 10, 9, 9), 270, -180);
    path.arcTo(QRectF(5, 4.5, 12, 12), 160, -150);
    path.arcTo(QRectF(14, 10, 8.5, 9), 90, -180);
    path.closeSubpath();
    return path;
}

// Draws the innermost arcs first dropped from the outside: the three squares share the centre (12,
// 15), and 3 skips none while 2 starts at index 1. The argument must stay within 0 to 3, as 4
// would start at index -1. Angles are in sixteenths of a degree, so each arc spans 45 to 135
// degrees.
void wifiArcs(QPainter& p, int arcs)
{
    const QRectF rects[] = { QRectF(2, 5, 20, 20), QRectF(5.5, 8.5, 13, 13), QRectF(9, 12, 6, 6) };
    for (int i = 3 - arcs; i < 3; ++i)
        p.drawArc(rects[i], 45 * 16, 90 * 16);
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(12, 19), 1.3, 1.3);
    // The dot needed a fill; without this reset the lock body that WifiLock draws next would be
    // filled too.
    p.setBrush(Qt::NoBrush);
}

// The figure is 15 * scale high, measured from top, and 12 * scale wide around cx. The shoulders
// are an open curve with no line along the bottom.
void personAt(QPainter& p, double cx, double top, double scale)
{
    p.drawEllipse(QPointF(cx, top + 3.5 * scale), 3.2 * scale, 3.2 * scale);
    QPainterPath body;
    body.moveTo(cx - 6 * scale, top + 15 * scale);
    body.cubicTo(
        cx - 6 * scale, top + 9 * scale, cx + 6 * scale, top + 9 * scale, cx + 6 * scale, top + 15 * scale);
    p.drawPath(body);
}

// Expects a painter already scaled to the grid. The pen is 2 grid units wide and scales with the
// icon. Its round cap makes drawPoint() a round dot, which several icons use. The brush starts
// empty, so a case that wants solid shapes sets it. A kind without a case here would draw nothing.
void draw(QPainter& p, Kind kind, const QColor& c)
{
    QPen pen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case Kind::CloudDone:
        p.drawPath(cloudPath());
        p.drawPolyline(QPolygonF({ { 8.5, 13.5 }, { 11, 16 }, { 15.5, 11.5 } }));
        break;
    case Kind::CloudOff:
        p.drawPath(cloudPath());
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    case Kind::Storage:
        for (double y : { 3.0, 9.5, 16.0 }) {
            p.drawRoundedRect(QRectF(3, y, 18, 5), 1, 1);
            p.drawPoint(QPointF(6.5, y + 2.5));
        }
        break;
    case Kind::Bell:
    case Kind::CallBell:
        if (kind == Kind::Bell) {
            QPainterPath b;
            b.moveTo(5, 17);
            b.lineTo(6.5, 15);
            b.lineTo(6.5, 10.5);
            b.cubicTo(6.5, 4, 17.5, 4, 17.5, 10.5);
            b.lineTo(17.5, 15);
            b.lineTo(19, 17);
            b.closeSubpath();
            p.drawPath(b);
            p.drawArc(QRectF(10, 17.5, 4, 4), 180 * 16, 180 * 16);
            p.drawLine(QPointF(12, 2.5), QPointF(12, 4.2));
        } else {
            // A half circle closed by its flat side at y 16, unlike drawArc(), which would leave
            // it open.
            p.drawChord(QRectF(4, 8, 16, 16), 0, 180 * 16);
            p.drawLine(QPointF(2.5, 19), QPointF(21.5, 19));
            p.drawLine(QPointF(12, 5), QPointF(12, 8));
            p.drawLine(QPointF(10, 5), QPointF(14, 5));
        }
        break;
    case Kind::Pos:
        p.drawRoundedRect(QRectF(4, 3, 16, 9), 1.5, 1.5);
        p.drawLine(QPointF(7, 7.5), QPointF(14, 7.5));
        p.drawRoundedRect(QRectF(2.5, 14, 19, 7), 1.5, 1.5);
        p.drawLine(QPointF(12, 12), QPointF(12, 14));
        p.drawLine(QPointF(6, 17.5), QPointF(10, 17.5));
        break;
    case Kind::Payment:
        p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2, 2);
        p.drawLine(QPointF(2.5, 9.5), QPointF(21.5, 9.5));
        p.drawLine(QPointF(6, 15), QPointF(10, 15));
        break;
    case Kind::Table:
        p.drawLine(QPointF(3, 8), QPointF(21, 8));
        p.drawLine(QPointF(5, 8), QPointF(4, 20));
        p.drawLine(QPointF(19, 8), QPointF(20, 20));
        p.drawLine(QPointF(6, 13), QPointF(18, 13));
        p.drawEllipse(QRectF(9, 2.5, 6, 3.5));
        break;
    case Kind::Kitchen: {
        QPainterPath hat;
        hat.moveTo(7, 15);
        hat.cubicTo(1, 14, 2, 5, 8, 7);
        hat.cubicTo(9, 2, 15, 2, 16, 7);
        hat.cubicTo(22, 5, 23, 14, 17, 15);
        p.drawPath(hat);
        p.drawRect(QRectF(7, 15, 10, 5));
        break;
    }
    case Kind::Chart:
        p.drawLine(QPointF(3, 21), QPointF(21, 21));
        // The pen still outlines the filled bars, adding one unit on each side: a bar 3 wide
        // appears 5 wide, and the 2.5 gap between bars shrinks to 0.5.
        p.setBrush(c);
        p.drawRect(QRectF(5, 12, 3, 8));
        p.drawRect(QRectF(10.5, 6, 3, 14));
        p.drawRect(QRectF(16, 9, 3, 11));
        break;
    case Kind::Wifi:
        wifiArcs(p, 3);
        break;
    case Kind::WifiOff:
        wifiArcs(p, 3);
        p.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    case Kind::WifiLock:
        wifiArcs(p, 2);
        p.drawRoundedRect(QRectF(15, 15, 7, 6), 1, 1);
        p.drawArc(QRectF(16.5, 11.5, 4, 6), 0, 180 * 16);
        break;
    case Kind::Member:
        p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2, 2);
        p.drawEllipse(QPointF(8.5, 10.5), 2, 2);
        p.drawArc(QRectF(5, 13.5, 7, 6), 0, 180 * 16);
        p.drawLine(QPointF(14, 10), QPointF(18.5, 10));
        p.drawLine(QPointF(14, 14), QPointF(18.5, 14));
        break;
    case Kind::Settings: {
        QPainterPath gear;
        // Eight teeth, 45 degrees apart, each an outer edge at radius 9 followed by one point at
        // radius 6.5. For i = 0 the edge runs from -12 to 12 degrees, the inner point lies near 26
        // degrees (0.25 is in radians, about 14 degrees), and the next tooth starts at 33.
        for (int i = 0; i < 8; ++i) {
            const double a0 = qDegreesToRadians(i * 45.0 - 12);
            const double a1 = qDegreesToRadians(i * 45.0 + 12);
            const QPointF o0(12 + 9 * qCos(a0), 12 + 9 * qSin(a0));
            const QPointF o1(12 + 9 * qCos(a1), 12 + 9 * qSin(a1));
            const QPointF i1(12 + 6.5 * qCos(a1 + 0.25), 12 + 6.5 * qSin(a1 + 0.25));
            if (i == 0)
                gear.moveTo(o0);
            else
                gear.lineTo(o0);
            gear.lineTo(o1);
            gear.lineTo(i1);
        }
        gear.closeSubpath();
        p.drawPath(gear);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        break;
    }
    case Kind::Assistant: {
        QPainterPath star;
        // Control points close to the centre pull the four sides inward, giving long thin tips.
        star.moveTo(10, 3);
        star.quadTo(11, 10, 17, 11);
        star.quadTo(11, 12, 10, 19);
        star.quadTo(9, 12, 3, 11);
        star.quadTo(9, 10, 10, 3);
        p.setBrush(c);
        p.drawPath(star);
        QPainterPath small;
        small.moveTo(18, 14);
        small.quadTo(18.5, 17, 21, 17.5);
        small.quadTo(18.5, 18, 18, 21);
        small.quadTo(17.5, 18, 15, 17.5);
        small.quadTo(17.5, 17, 18, 14);
        p.drawPath(small);
        break;
    }
    case Kind::Apps:
        p.setBrush(c);
        for (double x : { 3.5, 10.0, 16.5 })
            for (double y : { 3.5, 10.0, 16.5 })
                p.drawEllipse(QRectF(x + 0.4, y + 0.4, 3.2, 3.2));
        break;
    case Kind::Money:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawPolyline(QPolygonF({ { 8.5, 6.5 }, { 12, 11 }, { 15.5, 6.5 } }));
        p.drawLine(QPointF(12, 11), QPointF(12, 18));
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 15), QPointF(15.5, 15));
        break;
    case Kind::Receipt:
        // drawPolyline() does not close its shape, so the first point is repeated at the end. The
        // bottom edge zigzags between y 21 and 19.5.
        p.drawPolyline(QPolygonF({ { 5, 21 }, { 5, 3 }, { 19, 3 }, { 19, 21 }, { 16.5, 19.5 }, { 14, 21 },
            { 12, 19.5 }, { 10, 21 }, { 7.5, 19.5 }, { 5, 21 } }));
        for (double y : { 8.0, 12.0, 16.0 })
            p.drawLine(QPointF(8.5, y), QPointF(15.5, y));
        break;
    case Kind::Dining:
        p.drawLine(QPointF(7, 3), QPointF(7, 21));
        p.drawPolyline(QPolygonF({ { 4.5, 3 }, { 4.5, 8 }, { 9.5, 8 }, { 9.5, 3 } }));
        p.drawLine(QPointF(17, 13), QPointF(17, 21));
        p.drawRoundedRect(QRectF(14.5, 3, 5, 10), 2.5, 2.5);
        break;
    case Kind::Chair:
        p.drawLine(QPointF(7, 3), QPointF(7, 21));
        p.drawLine(QPointF(7, 13), QPointF(17, 13));
        p.drawLine(QPointF(17, 13), QPointF(17, 21));
        p.drawLine(QPointF(7, 9), QPointF(12, 9));
        break;
    case Kind::Menu:
        p.drawRoundedRect(QRectF(4, 3, 16, 18), 1.5, 1.5);
        p.drawLine(QPointF(8, 3), QPointF(8, 21));
        p.drawLine(QPointF(11, 8), QPointF(17, 8));
        p.drawLine(QPointF(11, 12), QPointF(17, 12));
        break;
    case Kind::Inventory:
        p.drawPolygon(QPolygonF({ { 12, 2.5 }, { 21, 7 }, { 21, 17 }, { 12, 21.5 }, { 3, 17 }, { 3, 7 } }));
        p.drawPolyline(QPolygonF({ { 3, 7 }, { 12, 11.5 }, { 21, 7 } }));
        p.drawLine(QPointF(12, 11.5), QPointF(12, 21.5));
        break;
    case Kind::People:
        // Both scales end on one baseline: 5 + 15 * 0.9 and 3.5 + 15 * 1.0 are both 18.5. Change
        // top and scale together.
        personAt(p, 8.5, 5, 0.9);
        personAt(p, 16, 3.5, 1.0);
        break;
    case Kind::Person:
        personAt(p, 12, 3, 1.2);
        break;
    case Kind::Lock:
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        // The upper half of this ellipse ends at y 11, exactly on the top edge of the body.
        p.drawArc(QRectF(8, 4, 8, 14), 0, 180 * 16);
        p.drawLine(QPointF(8, 11), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 11), QPointF(16, 10.5));
        break;
    case Kind::LockOpen:
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        // The ends of the shackle stop at y 9 instead of 11, which sets this icon apart from Lock.
        p.drawArc(QRectF(8, 3, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 6.5));
        break;
    case Kind::Help:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        // A negative span runs clockwise: from 160 degrees by 250 to -90, the bottom of the circle
        // at (12, 12), where the stem begins.
        p.drawArc(QRectF(9, 6, 6, 6), 160 * 16, -250 * 16);
        p.drawLine(QPointF(12, 12), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17.5));
        break;
    case Kind::Chevron:
        p.drawPolyline(QPolygonF({ { 9, 5 }, { 16, 12 }, { 9, 19 } }));
        break;
    case Kind::Download:
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawPolyline(QPolygonF({ { 7, 10 }, { 12, 15 }, { 17, 10 } }));
        p.drawLine(QPointF(4, 20), QPointF(20, 20));
        break;
    case Kind::Shield:
        p.drawPolygon(
            QPolygonF({ { 12, 2.5 }, { 20, 5.5 }, { 20, 11 }, { 12, 21.5 }, { 4, 11 }, { 4, 5.5 } }));
        p.drawPolyline(QPolygonF({ { 8.5, 11.5 }, { 11, 14 }, { 15.5, 9 } }));
        break;
    case Kind::Power:
        // Clockwise from 60 degrees by 300 leaves the top open between 60 and 120 for the upright
        // line.
        p.drawArc(QRectF(4, 4.5, 16, 16), 60 * 16, -300 * 16);
        p.drawLine(QPointF(12, 2.5), QPointF(12, 11));
        break;
    case Kind::QrCode:
        for (QPointF o : { QPointF(3, 3), QPointF(14, 3), QPointF(3, 14) }) {
            p.drawRect(QRectF(o, QSizeF(7, 7)));
            // fillRect() ignores the pen, so these blocks keep their exact size. An offset of 2.5
            // centres a block of 2 in the frame of 7.
            p.fillRect(QRectF(o + QPointF(2.5, 2.5), QSizeF(2, 2)), c);
        }
        p.fillRect(QRectF(14, 14, 3, 3), c);
        p.fillRect(QRectF(18, 18, 3, 3), c);
        p.fillRect(QRectF(18, 14, 3, 2), c);
        break;
    case Kind::Refresh:
        // The opening is on the right, from -30 to 30 degrees, with the arrowhead at its upper
        // end.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 300 * 16);
        p.drawPolyline(QPolygonF({ { 19.5, 3.5 }, { 19.5, 8.5 }, { 14.5, 8.5 } }));
        break;
    case Kind::Backup:
        p.drawPath(cloudPath());
        p.drawLine(QPointF(12, 17), QPointF(12, 10));
        p.drawPolyline(QPolygonF({ { 9, 13 }, { 12, 10 }, { 15, 13 } }));
        break;
    case Kind::Print:
        p.drawRect(QRectF(7, 3, 10, 5));
        p.drawRoundedRect(QRectF(3, 8, 18, 9), 1.5, 1.5);
        p.drawRect(QRectF(7, 14, 10, 7));
        break;
    case Kind::Error:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 17));
        break;
    case Kind::Phone:
        p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2, 2);
        p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
        break;
    case Kind::Update:
        p.drawArc(QRectF(3, 3, 18, 18), 100 * 16, 300 * 16);
        p.drawLine(QPointF(12, 16), QPointF(12, 8));
        p.drawPolyline(QPolygonF({ { 9, 11 }, { 12, 8 }, { 15, 11 } }));
        break;
    case Kind::Search:
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
        break;
    case Kind::Clear:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Kind::Gavel:
        // The head and handle are laid out around their own origin and turned together. Restoring
        // before the base line keeps that line level and in plain grid coordinates.
        p.save();
        p.translate(10, 9);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-6, -3, 12, 6), 1, 1);
        p.drawLine(QPointF(0, 3), QPointF(0, 13));
        p.restore();
        p.drawLine(QPointF(4, 21), QPointF(20, 21));
        break;
    case Kind::Support:
        // The band ends at y 11, where the two ear pieces begin.
        p.drawArc(QRectF(4, 3, 16, 16), 0, 180 * 16);
        p.drawRoundedRect(QRectF(3, 11, 4, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(17, 11, 4, 7), 1.5, 1.5);
        p.drawPolyline(QPolygonF({ { 19, 18 }, { 19, 20.5 }, { 13, 20.5 } }));
        break;
    }
}

} // namespace

// Width and height scale separately, so a rectangle that is not square stretches the icon and its
// strokes. In a 16 x 16 rectangle the factor is 2/3 and the 2-unit pen becomes about 1.3 wide. The
// caller's painter gets its transform, hints, pen and brush back.
void paint(QPainter& p, Kind kind, const QRectF& rect, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(rect.topLeft());
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    draw(p, kind, color);
    p.restore();
}

// size is in logical pixels: 24 at a ratio of 1.5 gives an image of 36 x 36 device pixels. Without
// an application object the ratio falls back to 1.
QPixmap pixmap(Kind kind, const QColor& color, int size)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(size, size) * dpr);
    // Must precede the painter, which then works in logical units, so the rectangle of size x size
    // below covers the whole image.
    pm.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents, and the icons paint only their strokes.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, kind, QRectF(0, 0, size, size), color);
    return pm;
}

// The colours are baked in, so a change of state needs a new icon. The disabled picture is
// supplied here so that Qt does not derive a greyed one from the normal picture.
QIcon icon(Kind kind, const QColor& color, int size)
{
    QIcon result;
    result.addPixmap(pixmap(kind, color, size), QIcon::Normal);
    result.addPixmap(pixmap(kind, Theme::kTextDisabled, size), QIcon::Disabled);
    return result;
}

} // namespace HomeIcons
