#pragma once

#include <QWidget>

// A screen that is not built yet: a top bar with its title, a line saying so, and the back
// button. Object name "pending_" + the screen's class name (e.g. "pending_TablePage").
class PendingPage : public QWidget
{
    Q_OBJECT
public:
    PendingPage(const QString& screenClass, const QString& title, QWidget* parent = nullptr);
    QString screenClass() const { return m_screenClass; }

private:
    QString m_screenClass;
};
