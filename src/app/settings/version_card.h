#pragma once

#include "app/settings/settings_card.h"
#include "core/update/update_info.h"

class QPushButton;
class QLabel;

// The settings screen's version card: the program's title and version, and "检查更新", which
// checks a station's server, offers a newer version, downloads, verifies and prepares it.
class VersionCard : public SettingsCard
{
    Q_OBJECT
public:
    explicit VersionCard(QWidget* parent = nullptr);

    // Shows the stored version; reads nothing else.
    QCoro::Task<void> load() override;

    // Busy from the press until the check, and any download and preparation after it, end.
    bool isBusy() const { return m_busy; }

signals:
    void checkFinished();

private:
    QCoro::Task<void> checkUpdate();
    QCoro::Task<void> startDownload(UpdateInfo info, QString baseUrl);
    // The update dialog; true when "立即更新" was chosen.
    QCoro::Task<bool> askToUpdate(UpdateInfo info);

    QLabel* m_title = nullptr;
    QPushButton* m_check = nullptr;
    bool m_busy = false;
};
