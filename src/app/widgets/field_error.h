#pragma once

#include <QLabel>

// The line under a form field that says why the field was refused. It keeps its room while it
// says nothing, as the status box does, so a refusal never moves the buttons under the form.
// A refusal longer than the field is wide wraps inside that width: the line takes the lines
// it needs, never cut and never widening its dialog.
class FieldError : public QLabel
{
    Q_OBJECT
public:
    // Blank until setError() gives it a text.
    explicit FieldError(const QString& objectName, QWidget* parent = nullptr);

    // Shows the refusal, or with an empty text blanks the line (its room stays).
    void setError(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reserve();
};
