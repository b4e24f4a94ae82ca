#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include "core/platform/sound.h"

class QNetworkAccessManager;
class QNetworkReply;

// Keeps the station connected to its main station's event stream (GET /api/events),
// re-publishes every event and turns new orders, waiter calls, finished and rushed dishes
// and update offers into sounds, notices and speech. One per process; GUI thread only.
class SSEService : public QObject
{
    Q_OBJECT
public:
    static SSEService& instance();

    // Reads server_mode and server_url and, by mode, starts listening; returns once the first
    // attempt has been launched. Client and standalone stations with an address listen,
    // servers never do.
    void start();
    // Listens on an events URL directly (start() uses the address + "/api/events"), every
    // ended attempt followed by another one after the retry wait, until stop().
    void listen(const QUrl& eventsUrl);
    // Ends the current connection and the pending reconnection.
    void stop();

    bool isListening() const { return m_active; }
    bool isConnected() const { return m_connected; }
    QString serverUrl() const { return m_serverUrl; }

    // A pending message (or line) longer than this ends the connection.
    static constexpr qsizetype MaxPendingBytes = 1024 * 1024;

    // Test seams (milliseconds). reset puts back 5 s, 10 s, 15 s and 75 s.
    static void setRetryDelayMs(int ms);
    static void setConnectTimeoutMs(int ms);
    static void setHeadTimeoutMs(int ms);
    static void setIdleTimeoutMs(int ms);
    static void resetTimings();

signals:
    // Every parsed event {type, data, time}, before it is handled; delivered after the
    // parsing call has returned. Connect with the screen as context object.
    void onEvent(const QVariantMap& event);

private:
    SSEService();
    void connectOnce();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(const QString& reason);
    bool checkStatus();
    void parseAvailable(bool budgeted);
    void parseMessage(const QString& message);
    void handleEvent(const QString& type, const QVariantMap& data);
    void handleNewOrder(const QVariantMap& data);
    void handleCallWaiter(const QVariantMap& data);
    void handleKitchenUpdate(const QVariantMap& data);
    void handleItemUrgent(const QVariantMap& data);
    void handleUpdateAvailable(const QVariantMap& data);
    void playDing();
    void playCallRing();
    void ringStep(int played);

    enum class End { None, Quiet, Failure };

    QString m_serverUrl;
    QUrl m_url;
    bool m_active = false;
    bool m_connected = false;
    QNetworkAccessManager* m_nam = nullptr;
    QPointer<QNetworkReply> m_reply;
    End m_end = End::None;
    QString m_failReason;
    QByteArray m_buffer;
    qsizetype m_scanFrom = 0;
    qsizetype m_tailStart = 0; // where the unfinished message begins
    quint64 m_attempt = 0;
    bool m_parsePosted = false;
    QTimer m_connectTimer;
    QTimer m_headTimer;
    QTimer m_idleTimer;
    QTimer m_retryTimer;
    SoundPlayer m_dingPlayer { QStringLiteral("ding") };
    SoundPlayer m_ringPlayer { QStringLiteral("ring") };
};
