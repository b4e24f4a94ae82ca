#pragma once

#include "app/settings/settings_card.h"

class QCheckBox;
class QPushButton;
class QDialog;

// Start at sign-in, the phone-app download page, the antivirus guide and the server mode.
// Object names: settings_autostart (the switch), settings_entry_apk_download,
// settings_antivirus, settings_server_mode (its subtitle settings_server_mode_subtitle),
// settings_antivirus_dialog with settings_antivirus_ok.
class SystemSettingsCard : public SettingsCard
{
    Q_OBJECT
public:
    explicit SystemSettingsCard(QWidget* parent = nullptr);

    // The switch follows the autostart entry; the server-mode row names the current mode.
    QCoro::Task<void> load() override;
    // Station configuration (the switch, server mode) only for roles that hold system_config.
    void applyRole();

    bool autostartOn() const { return m_autostart; }
    QDialog* showAntivirusGuide();

    // The server-mode row's subtitle for a mode and main-station address.
    static QString modeText(const QString& mode, const QString& serverUrl);

private:
    QCoro::Task<void> changeAutostart(bool turnOn);
    void showSwitch();

    bool m_autostart = false;
    QWidget* m_autostartRow = nullptr;
    QCheckBox* m_switch = nullptr;
    QWidget* m_serverRow = nullptr;
    QPushButton* m_server = nullptr;
};
