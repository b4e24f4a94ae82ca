/*
 * Keeps the whole text in the label and shortens it only while painting, to the width the label
 * has at that moment. The size hints are held small so that a long text cannot push its layout
 * wider.
 */
#include "app/widgets/elided_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    // The label's own text stays whole (what code and tests read); painting elides it.
    QLabel::setText(text);
    setToolTip(text);
    updateGeometry();
    update();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize base = QLabel::minimumSizeHint();
    return { fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, base.height() };
}

QSize ElidedLabel::sizeHint() const
{
    const QSize base = QLabel::sizeHint();
    // A text 500 wide asks for 360, one 200 wide for 200.
    return { qMin(base.width(), 360), base.height() };
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    // QLabel's own painting is not called, so the style sheet's background and border are drawn
    // here.
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
    const QRect r = contentsRect();
    // What the label holds now, even when set through QLabel::setText.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(r, int(alignment()) | Qt::TextSingleLine, shown);
}
