#include "app/widgets/status_box.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QStyle>

StatusBox::StatusBox(QWidget* parent, int lines)
    : QLabel(parent)
    , m_lines(qMax(1, lines))
{
    setTextFormat(Qt::PlainText);
    setProperty("statusBox", true);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    reserve();
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Theme::setTone(this, Theme::Tone::Normal);
}

void StatusBox::reserve()
{
    // The reserved space: the lines, the padding of the style sheet and a little air.
    setFixedHeight(QFontMetrics(font()).lineSpacing() * m_lines + 22);
}

void StatusBox::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        reserve();
        relayoutText();
    }
}

void StatusBox::setStatus(const QString& text, Theme::Tone tone)
{
    m_full = text;
    setToolTip(text);
    // Its colours are the style sheet's status box rules for the tone; an empty box shows no ground.
    setProperty("blank", text.isEmpty());
    Theme::setTone(this, tone);
    relayoutText();
}

void StatusBox::clearStatus()
{
    setStatus(QString(), Theme::Tone::Normal);
}

void StatusBox::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayoutText();
}

void StatusBox::relayoutText()
{
    // The whole text (it is what the screen says); what does not fit the reserved lines is
    // clipped by the box and shown whole in the tooltip.
    QLabel::setText(m_full);
}
