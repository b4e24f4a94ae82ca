#pragma once

#include <QFrame>

class ElidedLabel;
class QLabel;
class QToolButton;

// The dark bar over a page: centred white title, and a back button that pops the page
// (or runs onBack when one is given).
class TopBar : public QFrame
{
    Q_OBJECT
public:
    explicit TopBar(const QString& title, bool withBack = true, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    // A thin red line under the bar.
    void setAccentLine(bool on);
    QToolButton* backButton() const { return m_back; }

signals:
    void backRequested();

private:
    ElidedLabel* m_title = nullptr;
    QToolButton* m_back = nullptr;
};

// The page (direct child of a Navigator) that holds the widget, or null.
QWidget* enclosingPage(QWidget* widget);
