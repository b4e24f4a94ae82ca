#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class StatusBox;

// The window's page while the station's database file is not open: the station does not
// serve, why, what to do, and a way to try again. For a file whose content is lost it offers
// to put a backup back. Once the file opens the login screen takes its place.
class UnopenedPage : public QWidget
{
    Q_OBJECT
public:
    explicit UnopenedPage(QWidget* parent = nullptr);

    bool isRetrying() const { return m_retrying; }

    // Tests only: answers the file "选择其他文件…" would pick ("" for a cancelled dialog).
    static void setFilePickerForTest(std::function<QString()> picker);

signals:
    // Each try by hand has ended (tests wait on it).
    void retryFinished(bool opened);
    // Each restore from the page has ended, whether it put a file back or not.
    void restoreFinished(bool restored);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void listBackups();
    QCoro::Task<void> retry();
    QCoro::Task<void> pickFile();
    QCoro::Task<void> restoreFrom(QString path);
    // A backup of the list the restore refused: said so, and no longer offered.
    void markRefused(const QString& path);
    void setBusy(bool busy);

    bool m_retrying = false;
    bool m_leaving = false;
    QLabel* m_reason = nullptr;
    QLabel* m_next = nullptr;
    StatusBox* m_status = nullptr;
    QPushButton* m_retry = nullptr;
    QWidget* m_restoreBox = nullptr;
    QListWidget* m_backups = nullptr;
    QPushButton* m_pick = nullptr;
    QPushButton* m_restore = nullptr;
};
