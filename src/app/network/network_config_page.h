#pragma once

#include "core/network/tunnel_service.h"
#include "core/utils/record.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QrView;

// The network configuration centre: the station's addresses and server state, its computer
// name, the tunnel that publishes the ordering page to phones on mobile data, and the
// places of the Wi-Fi scan-mode and QR export cards. The tunnel's state belongs to the
// shared TunnelService; the screen shows copies taken at its loads, starts and stops.
class NetworkConfigPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kServerPort = 8080;

    explicit NetworkConfigPage(QWidget* parent = nullptr);

    // "4G扫码模式" with a public address, else "局域网永久模式" with a computer name, else
    // "局域网扫码模式".
    static QString modeLabel(const QString& publicUrl, const QString& computerName);
    // The server runs and the LAN address is a real one.
    static bool networkOk(bool serverRunning, const QString& localIp);

    // The full load (opening, the refresh button): four loads together, then the name.
    void refresh();
    bool isLoading() const { return m_loadsRunning > 0; }
    QCoro::Task<void> testNameResolution();

    QString localIp() const { return m_localIp; }
    QStringList allIps() const { return m_allIps; }
    bool serverRunning() const { return m_serverRunning; }
    QString computerName() const { return m_computerName; }
    QString fallbackIp() const { return m_fallbackIp; }
    QString modeLabel() const { return modeLabel(m_publicUrl, m_computerName); }
    TunnelStatus tunnelStatus() const { return m_tunnelStatus; }
    QString publicUrl() const { return m_publicUrl; }
    bool tunnelBusy() const { return m_tunnelBusy; }
    const RecordList& tables() const { return m_tables; }
    bool loadingTables() const { return m_loadingTables; }
    bool wifiQrEnabled() const { return m_wifiQrEnabled; }
    QString wifiName() const { return m_wifiName; }
    QString wifiPassword() const { return m_wifiPassword; }

    // The addresses the table codes carry (see TableQr).
    QString lanBaseUrl() const;
    QString scanUrl(qint64 tableId) const;
    QString qrContent(qint64 tableId) const;
    bool isExporting() const { return m_exporting; }

signals:
    void loadFinished(); // a full load ended
    void tunnelActionEnded(); // a start or stop from this screen ended
    void qrRefreshed(); // the QR card's refresh ended
    void exportEnded(); // a PDF export ended, whatever its outcome

private:
    QCoro::Task<void> loadAll();
    QCoro::Task<void> detectNetwork();
    QCoro::Task<void> initComputerName();
    QCoro::Task<void> loadTunnelConfig();
    QCoro::Task<void> loadTables();
    QCoro::Task<void> loadWifiConfig();
    QCoro::Task<void> startTunnel();
    QCoro::Task<void> stopTunnel();
    bool mayConfigure() const;
    void copyTunnelState();
    void selectProvider(TunnelProvider provider);
    void redraw();
    void redrawQr();
    void rebuildTiles();
    QWidget* buildTile(const Record& table, QWidget* parent);
    void wifiEdited();
    QCoro::Task<void> refreshQrCodes();
    QCoro::Task<void> exportQrPdf();
    void saveQrCode(qint64 tableId, const QString& name);

    QFrame* buildStatusCard();
    QFrame* buildWifiCard();
    QFrame* buildTunnelCard();
    QFrame* buildQrCard();

    // State
    QString m_localIp = QStringLiteral("检测中...");
    bool m_serverRunning = false;
    QStringList m_allIps;
    TunnelProvider m_tunnelProvider = TunnelProvider::cpolar;
    TunnelStatus m_tunnelStatus = TunnelStatus::inactive;
    QString m_publicUrl;
    QString m_tunnelError;
    bool m_tunnelBusy = false;
    bool m_wifiQrEnabled = false;
    QString m_wifiName;
    QString m_wifiPassword;
    RecordList m_tables;
    bool m_loadingTables = false;
    QString m_computerName;
    QString m_fallbackIp;
    int m_loadsRunning = 0;

    // Status card
    QLabel* m_badge = nullptr;
    QLabel* m_localIpValue = nullptr;
    QWidget* m_allIpsRow = nullptr;
    QLabel* m_allIpsValue = nullptr;
    QLabel* m_serverValue = nullptr;
    QLabel* m_modeValue = nullptr;
    QWidget* m_computerRow = nullptr;
    QLabel* m_computerValue = nullptr;
    QWidget* m_publicRow = nullptr;
    QLabel* m_publicValue = nullptr;
    // Tunnel card
    QLabel* m_stripDot = nullptr;
    QLabel* m_stripText = nullptr;
    QWidget* m_stripSpinner = nullptr;
    QFrame* m_publicBox = nullptr;
    QLabel* m_publicBoxText = nullptr;
    QPushButton* m_cpolarChip = nullptr;
    QPushButton* m_natappChip = nullptr;
    QLabel* m_tokenHint = nullptr;
    QLineEdit* m_authtoken = nullptr;
    QLineEdit* m_subdomain = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_signupLine = nullptr;
    // Wi-Fi card
    QLabel* m_lanUrl = nullptr;
    QWidget* m_sampleBox = nullptr;
    QrView* m_sample = nullptr;
    QLabel* m_sampleCaption = nullptr;
    QCheckBox* m_wifiSwitch = nullptr;
    QWidget* m_wifiFields = nullptr;
    QLineEdit* m_wifiNameEdit = nullptr;
    QLineEdit* m_wifiPasswordEdit = nullptr;
    QLabel* m_howFirstLine = nullptr;
    // QR export card
    QLabel* m_qrSummary = nullptr;
    QWidget* m_qrLoading = nullptr;
    QLabel* m_qrEmpty = nullptr;
    QWidget* m_tilesHost = nullptr;
    QVBoxLayout* m_tiles = nullptr;
    QWidget* m_qrButtons = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_nameTest = nullptr;
    QLabel* m_tipComputer = nullptr;
    QLabel* m_tip4g = nullptr;
    QString m_tilesSignature; // what the tiles were built from
    bool m_exporting = false;
    bool m_loadingWifi = false;
};
