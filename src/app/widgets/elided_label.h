#pragma once

#include <QLabel>

// A one-line label for outside text (a shop, dish or member name): it never asks for more
// width than it gets, cuts what does not fit with an ellipsis and shows the whole text on
// hover. text() answers the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_full;
};
