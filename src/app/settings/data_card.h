#pragma once

#include "app/settings/settings_card.h"

class DataActions;
class QPushButton;

// The settings screen's "数据管理" card: backup, restore of the newest backup, reset. Each
// row is disabled from its press to its answer, so no second restore or reset starts over
// a running one.
class DataCard : public SettingsCard
{
    Q_OBJECT
public:
    explicit DataCard(QWidget* parent = nullptr);

    // Nothing to read: the rows ask the data layer when pressed.
    QCoro::Task<void> load() override;

signals:
    // A row's action ended, whatever its outcome.
    void actionEnded();

private:
    QCoro::Task<void> runAction(QCoro::Task<void> (DataCard::*action)());
    QCoro::Task<void> backupDatabase();
    QCoro::Task<void> restoreDatabase();
    QCoro::Task<void> resetDatabase();
    DataActions* m_actions = nullptr;
    QPushButton* buildDataAction(const QString& name, const QColor& color, const QString& glyph,
        const QString& subtitle, const QString& title);
};
