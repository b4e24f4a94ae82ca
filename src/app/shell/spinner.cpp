/*
 * Draws a 270-degree arc that a timer turns by 30 degrees every 50 ms, so 12 steps make a full
 * turn in about 600 ms.
 */
#include "app/shell/spinner.h"

#include <QPainter>
#include <QTimer>

Spinner::Spinner(QWidget* parent, QColor color)
    : QWidget(parent)
    , m_color(color)
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(20, 20);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer = new QTimer(this);
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
    hide();
}

void Spinner::setRunning(bool running)
{
    setVisible(running);
    if (running)
        m_timer->start();
    else
        m_timer->stop();
}

bool Spinner::isRunning() const
{
    return m_timer->isActive();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus sign makes the
    // arc turn clockwise, and 270 * 16 leaves a 90-degree gap.
    p.drawArc(rect().adjusted(3, 3, -3, -3), -m_angle * 16, 270 * 16);
}
