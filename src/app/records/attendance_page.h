#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QWidget>

class LoadGate;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

// Punching in and out, with the newest 100 punches of the whole staff.
class AttendancePage : public QWidget
{
    Q_OBJECT
public:
    AttendancePage(qint64 employeeId, const QString& employeeName, QWidget* parent = nullptr);

    qint64 employeeId() const { return m_employeeId; }
    QString employeeName() const { return m_employeeName; }
    bool isLoading() const;
    const RecordList& records() const { return m_records; }
    // The list again (after a punch, and for tests).
    void reload();

signals:
    void loadEnded();
    void punchEnded();

private:
    QCoro::Task<void> loadRecords();
    QCoro::Task<void> punch(QString action);
    void showState();

    qint64 m_employeeId = 0;
    QString m_employeeName;
    LoadGate* m_gate = nullptr;
    RecordList m_records;
    QPushButton* m_in = nullptr;
    QPushButton* m_out = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_listHost = nullptr;
    QVBoxLayout* m_list = nullptr;
};
