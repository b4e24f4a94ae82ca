#pragma once

#include "app/settings/settings_card.h"
#include "core/utils/record.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class Spinner;

// The settings screen's shift card: whether a cashier shift is open with its running takings,
// 接班, 交班 with a counted-cash hand-over, and the latest shifts. Works the same on the local
// database and, on a client station, against the main station.
class ShiftCard : public SettingsCard
{
    Q_OBJECT
public:
    explicit ShiftCard(QWidget* parent = nullptr);

    QCoro::Task<void> load() override;

    // What the card shows now (tests read it).
    const Record& currentShift() const { return m_currentShift; }
    const RecordList& shiftRecords() const { return m_shiftRecords; }
    bool isLoading() const { return m_loading; }

private:
    void render();
    void startShift();
    void showHandOverDialog();

    Record m_currentShift; // the open shift, its figures merged over it when they were read
    bool m_hasFigures = false;
    RecordList m_shiftRecords;
    bool m_loading = false;

    QStackedWidget* m_statusStack = nullptr;
    Spinner* m_spinner = nullptr;
    QLabel* m_status = nullptr;
    // The buttons' holders carry "is there an open shift"; the buttons themselves are left to
    // the write guard, which disables them from a press to its answer.
    QWidget* m_startHolder = nullptr;
    QWidget* m_endHolder = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_end = nullptr;
    QWidget* m_recordsBox = nullptr;
    QVBoxLayout* m_recordsLayout = nullptr;
};
