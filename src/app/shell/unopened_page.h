#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class StatusBox;

// The window's page while the station's database file is not open: the station does not
// serve, why, what to do, and a way to try again. Once the file opens the login screen takes
// its place.
class UnopenedPage : public QWidget
{
    Q_OBJECT
public:
    explicit UnopenedPage(QWidget* parent = nullptr);

    bool isRetrying() const { return m_retrying; }

signals:
    // Each try by hand has ended (tests wait on it).
    void retryFinished(bool opened);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QCoro::Task<void> retry();

    bool m_retrying = false;
    bool m_leaving = false;
    QLabel* m_reason = nullptr;
    QLabel* m_next = nullptr;
    StatusBox* m_status = nullptr;
    QPushButton* m_retry = nullptr;
};
