#pragma once

#include <QCoroTask>
#include <QWidget>

class QLineEdit;
class QPushButton;
class Spinner;

// The logged-in employee changes their own password. The old one is checked where the
// digest is kept (this station's database, or the main station), never here.
class ChangePasswordPage : public QWidget
{
    Q_OBJECT
public:
    ChangePasswordPage(qint64 employeeId, const QString& employeeName, QWidget* parent = nullptr);

    qint64 employeeId() const { return m_employeeId; }
    QString employeeName() const { return m_employeeName; }
    bool isBusy() const { return m_busy; }

signals:
    // A submission ended (refused, failed or done).
    void submitEnded();

private:
    QCoro::Task<void> submit();
    void setBusy(bool busy);

    qint64 m_employeeId = 0;
    QString m_employeeName;
    bool m_busy = false;
    QLineEdit* m_old = nullptr;
    QLineEdit* m_new = nullptr;
    QLineEdit* m_confirm = nullptr;
    QPushButton* m_submit = nullptr;
    Spinner* m_spinner = nullptr;
};
