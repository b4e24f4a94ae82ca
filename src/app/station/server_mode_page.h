#pragma once

#include "core/station/lan_search.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class StatusBox;
class QLineEdit;
class QPushButton;

// "服务器模式": the station works alone, as the main station or as a client of one. For a
// client it takes the main station's address, tests it or searches the LAN for one. Saving
// stores the mode (and the address) and offers to restart the program.
//
// Object names: server_mode_page, server_mode_card_<standalone|server|client>, server_mode_url,
// server_mode_test, server_mode_test_result, server_mode_scan, server_mode_scan_result,
// server_mode_save; the dialog server_mode_restart_dialog (server_mode_restart_text,
// server_mode_restart_later, server_mode_restart_now).
class ServerModePage : public QWidget
{
    Q_OBJECT
public:
    explicit ServerModePage(QWidget* parent = nullptr);

    static const QStringList& modes();
    QString selectedMode() const { return m_mode; }
    void selectMode(const QString& mode);
    bool isTesting() const { return m_testing; }
    bool isScanning() const { return m_scanning; }
    // The refusal of an address a client station is saved with, or empty.
    static QString addressError(const QString& typed);

    // The restart: start the program anew in the working directory, then quit. Tests replace
    // both; a start answers the reason it failed, or empty.
    struct RestartRequest {
        QString program;
        QString workDir;
        QStringList arguments;
    };
    struct Restarter {
        std::function<QString(const RestartRequest&)> start;
        std::function<void()> quit;
    };
    static void setRestarterForTest(std::optional<Restarter> restarter);
    // The LAN search's range and limits (tests: 127.0.0 and an ephemeral port).
    static void setSearchOptionsForTest(std::optional<LanSearch::Options> options);

signals:
    void testFinished();
    void scanFinished();

private:
    QCoro::Task<void> testConnection();
    QCoro::Task<void> autoDetect();
    void saveAndRestart();
    void restart();
    void showResult(StatusBox* box, const QString& text);
    void refreshCards();

    QString m_mode;
    bool m_testing = false;
    bool m_scanning = false;
    QList<QAbstractButton*> m_cards;
    QWidget* m_clientBox = nullptr;
    QLineEdit* m_url = nullptr;
    QPushButton* m_test = nullptr;
    StatusBox* m_testResult = nullptr;
    QPushButton* m_scan = nullptr;
    StatusBox* m_scanResult = nullptr;
    QPushButton* m_save = nullptr;
};
