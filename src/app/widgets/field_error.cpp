#include "app/widgets/field_error.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

FieldError::FieldError(const QString& objectName, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
    setProperty("fieldError", true); // the style sheet's small red text
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    // Its height is set here from its width (see reserve), which a window's layout keeps to;
    // a height-for-width item would leave the dialog's height to chance.
    policy.setHeightForWidth(false);
    setSizePolicy(policy);
    reserve();
    hide();
}

void FieldError::setError(const QString& text)
{
    setText(text);
    reserve();
    setVisible(!text.isEmpty());
}

void FieldError::reserve()
{
    // One line of its own font, which the style sheet sets when the dialog is first shown; more
    // only for a text that needs them at the width the line has.
    const QFontMetrics metrics(font());
    const int line = metrics.lineSpacing();
    const bool oneLine = metrics.horizontalAdvance(text()) <= contentsRect().width();
    setFixedHeight(oneLine ? line : qMax(line, heightForWidth(width())));
}

void FieldError::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        reserve();
}

void FieldError::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        reserve();
}
