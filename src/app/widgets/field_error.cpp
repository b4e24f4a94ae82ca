#include "app/widgets/field_error.h"

#include <QEvent>
#include <QFontMetrics>

FieldError::FieldError(const QString& objectName, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
    setProperty("fieldError", true); // the style sheet's small red text
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    reserve();
    hide();
}

void FieldError::setError(const QString& text)
{
    setText(text);
    setVisible(!text.isEmpty());
}

void FieldError::reserve()
{
    // One line of its own font, which the style sheet sets when the dialog is first shown.
    setFixedHeight(QFontMetrics(font()).lineSpacing());
}

void FieldError::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        reserve();
}
