#pragma once

#include "app/settings/settings_card.h"
#include "core/data/db_report_types.h"
#include "core/utils/record.h"

class QLabel;
class QVBoxLayout;
class QWidget;

// The settings screen's cash card: the cash in the drawer today, the five latest entries and
// the dialog that adds an income or an expense.
class CashCard : public SettingsCard
{
    Q_OBJECT
public:
    explicit CashCard(QWidget* parent = nullptr);

    QCoro::Task<void> load() override;

    // The categories the dialog offers for a type ("收入" or "支出").
    static QStringList categoriesFor(const QString& type);

    const RecordList& cashRecords() const { return m_cashRecords; }
    const CashSummary& cashSummary() const { return m_cashSummary; }

private:
    void render();
    void showCashRecordDialog();

    RecordList m_cashRecords; // at most the five shown, newest first
    CashSummary m_cashSummary;

    QLabel* m_initial = nullptr;
    QLabel* m_income = nullptr;
    QLabel* m_expense = nullptr;
    QLabel* m_refund = nullptr;
    QLabel* m_balance = nullptr;
    QWidget* m_recordsBox = nullptr;
    QVBoxLayout* m_recordsLayout = nullptr;
};
