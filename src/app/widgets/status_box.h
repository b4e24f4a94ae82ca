#pragma once

#include "app/shell/theme.h"

#include <QLabel>

// A line of result or progress (还差, 找零, a test's outcome) that keeps its height whether it
// shows something or not, so the buttons below it never move under a finger. Long texts wrap
// within the reserved lines and are clipped there; the whole text is the tooltip.
class StatusBox : public QLabel
{
    Q_OBJECT
public:
    explicit StatusBox(QWidget* parent = nullptr, int lines = 1);

    void setStatus(const QString& text, Theme::Tone tone = Theme::Tone::Normal);
    void clearStatus();
    QString status() const { return m_full; }
    int reservedLines() const { return m_lines; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void reserve();
    void relayoutText();

    int m_lines;
    QString m_full;
};
