#pragma once

#include <QWidget>

// The window's page while the start still runs (the database file opening, an import or a
// migration under way): the window is there at once, and the login screen or the page that
// says why the station does not serve takes its place when the start is done.
class StartingPage : public QWidget
{
    Q_OBJECT
public:
    explicit StartingPage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
