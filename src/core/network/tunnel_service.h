#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QProcess;
class QTimer;

enum class TunnelProvider { cpolar, natapp, none };
enum class TunnelStatus { inactive, starting, active, error };

QString tunnelProviderName(TunnelProvider provider);

// The tunnel configuration as stored under the preference `tunnel_config`.
struct TunnelConfig {
    TunnelProvider provider = TunnelProvider::cpolar;
    QString authtoken;
    QString subdomain;
    int localPort = 8080;
    QString region = QStringLiteral("cn");

    // "provider", "authtoken", "subdomain", "localPort", "region" (the token as given).
    QVariantMap toMap() const;
    // Missing or null keys take the defaults; an unknown provider reads as cpolar. Throws
    // AppError when "localPort" is not an integer in 1..65535.
    static TunnelConfig fromMap(const QVariantMap& map);
    bool operator==(const TunnelConfig&) const = default;
};

// Publishes the station's HTTP server at a public address through an outside tunnel client
// (cpolar or natapp), watches it, and builds the addresses table codes carry. One instance
// for the process; everything runs on the event loop. The client it starts is the only one:
// a new start, `stop` and the program's exit end it first.
class TunnelService : public QObject
{
    Q_OBJECT
public:
    static TunnelService& instance();

    TunnelStatus status() const { return m_status; }
    QString publicUrl() const { return m_publicUrl; }
    QString errorMessage() const { return m_errorMessage; }
    const std::optional<TunnelConfig>& config() const { return m_config; }
    bool hasClient() const;

    // Reads `tunnel_config` (absent: `config` unchanged). Throws AppError for a value that
    // is not a JSON object or has a bad "localPort"; `config` then keeps its value.
    QCoro::Task<void> loadConfig();
    // Holds the configuration, then stores it with the token protected.
    QCoro::Task<void> saveConfig(TunnelConfig config);
    // True when the tunnel is active (and for the provider none); every failure is false
    // with the status error and the reason in errorMessage.
    QCoro::Task<bool> start();
    QCoro::Task<void> stop();

    // publicUrl + "/order?table=<id>&name=<name as a URI component>", or "" without an address.
    QString getQrContent(qint64 tableId, const QString& tableName) const;
    // "http://<ip>:<localPort>" (8080 without a configuration).
    QString getLanUrl(const QString& ip) const;

    QCoro::Task<bool> isCpolarInstalled();
    QCoro::Task<bool> installCpolar();
    QCoro::Task<bool> configureCpolar(QString authtoken);
    QCoro::Task<bool> installCpolarService();

    // Where a client program is run from: the program's folder, then PATH; empty when missing.
    static QString findClient(const QString& name);
    // encodeURIComponent: UTF-8, A-Z a-z 0-9 - _ . ! ~ * ' ( ) kept, the rest %XX.
    static QString encodeUriComponent(const QString& text);

    static constexpr int kStatusApiPort = 9200;
    static constexpr qint64 kMaxLineBytes = 64 * 1024;
    static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;
    static const char* const kCpolarSite;
    static const char* const kNatappSite;

    // ===== Test seams =====
    static void setClientDirForTest(const QString& dir); // search only there (empty: back to normal)
    static void setStatusApiPortForTest(int port);
    // One wait of the start and how many of them before the time-out (1 s and 30).
    static void setWaitForTest(std::chrono::milliseconds tick, int ticks);
    static void setHealthForTest(std::chrono::milliseconds interval, const QString& url);
    // Console lines (client output, progress); default: standard error.
    static void setConsoleForTest(std::function<void(const QString&)> sink);
    void setStatusForTest(TunnelStatus status);
    void setPublicUrlForTest(const QString& url);
    void setConfigForTest(std::optional<TunnelConfig> config);
    // Ends any client and puts everything back as at start-up.
    void resetForTest();
    qint64 clientPid() const;

signals:
    // status, publicUrl or errorMessage changed.
    void changed();
    // Internal: wakes a start waiting for its address.
    void wake();

private:
    TunnelService();

    QCoro::Task<bool> startCpolar(quint64 generation);
    QCoro::Task<bool> startNatapp(quint64 generation);
    QCoro::Task<bool> createCpolarTunnel(quint64 generation);
    QCoro::Task<bool> queryCpolarTunnels(quint64 generation);
    void parseCpolarOutput(const QString& line);
    void parseNatappOutput(const QString& line);
    void startHealthCheck();
    QCoro::Task<void> healthTick();

    // Starts the client (after ending the held one); false when it could not start.
    // Throws AppError when it does not start.
    QCoro::Task<void> launchClient(QString program, QStringList arguments, QString tag);
    QCoro::Task<bool> waitForAddress(quint64 generation, QString timeoutMessage, QString failurePrefix);
    bool stale(quint64 generation) const { return generation != m_generation; }
    void becomeActive(const QString& url);
    void handleLine(const QByteArray& bytes, bool errorChannel);
    QCoro::Task<void> endClient();
    void endClientNow();
    void readClient(bool errorChannel);
    void console(const QString& line) const;
    QString mask(QString text) const;
    void setStatus(TunnelStatus status);
    void setPublicUrl(const QString& url);
    void setError(const QString& message);

    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        QString error; // empty when an answer came
    };
    QCoro::Task<Answer> http(
        QByteArray method, QString url, QByteArray body, std::chrono::milliseconds limit);

    TunnelStatus m_status = TunnelStatus::inactive;
    QString m_publicUrl;
    QString m_errorMessage;
    std::optional<TunnelConfig> m_config;
    QPointer<QProcess> m_client;
    QString m_clientTag; // "cpolar" or "natapp"
    QString m_clientToken; // the token the running client got, masked in its output
    QByteArray m_outBuffer, m_errBuffer;
    QTimer* m_healthTimer = nullptr;
    QPointer<QNetworkAccessManager> m_nam; // ended with the program (ProgramEnd)
    quint64 m_generation = 0; // raised by every start and stop
};
