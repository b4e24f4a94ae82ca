#pragma once

#include <QWidget>

class QTimer;

// A small turning arc shown while something is busy.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr, QColor color = Qt::white);
    void setRunning(bool running);
    bool isRunning() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* m_timer = nullptr;
    QColor m_color;
    int m_angle = 0;
};
