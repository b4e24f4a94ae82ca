#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

class QJsonValue;
class QNetworkAccessManager;
class QNetworkReply;

// Keeps the station connected to its main station's event stream (GET /api/events) and
// emits what it hears as the station's typed events (StationEvents::emitFromStream), where
// the screens and the station's notices take them up. An event of a type the station does not
// know is dropped; one whose ids or waiter-call table name have the wrong type is logged and
// dropped; an echo of what this station announced itself (it listens to its own stream) is
// dropped. One per process; GUI thread only.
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
    // ended attempt followed by another one after the retry wait, until stop(). Starts the
    // station's notices (StationNotices) if they are not on yet.
    void listen(const QUrl& eventsUrl);
    // Ends the current connection and the pending reconnection.
    void stop();

    bool isListening() const { return m_active; }
    bool isConnected() const { return m_connected; }
    // Listening, and the last attempt failed or the stream ended (until it is up again).
    bool isDown() const { return m_active && m_link == Link::Down; }
    QString serverUrl() const { return m_serverUrl; }

    // A pending message (or line) longer than this ends the connection.
    static constexpr qsizetype MaxPendingBytes = 1024 * 1024;

    // Test seams (milliseconds). reset puts back 5 s, 10 s, 15 s and 75 s.
    static void setRetryDelayMs(int ms);
    static void setConnectTimeoutMs(int ms);
    static void setHeadTimeoutMs(int ms);
    static void setIdleTimeoutMs(int ms);
    static void resetTimings();
    // Test seam: while held, a reconnection whose time has come waits until release, so that a
    // test can act while the stream is surely down. resetTimings releases it.
    static void setReconnectHeldForTest(bool held);
    // A reconnection is due and held: no attempt is under way.
    bool reconnectHeld() const { return m_retryHeld; }

signals:
    // The stream came up (true) or an attempt failed or ended (false); only on a change, the
    // first failed attempt included.
    void connectionChanged(bool up);
    // The stream is up again after it had been up and went down: live screens reload once.
    void reconnected();

private:
    void setUp(bool up);
    SSEService();
    void connectOnce();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(const QString& reason);
    bool checkStatus();
    void parseAvailable(bool budgeted);
    void parseMessage(const QString& message);
    void rememberAnnounced(const QString& type, const QVariant& data);
    bool takeEcho(const QString& type, const QJsonValue& payload);

    enum class End { None, Quiet, Failure };

    QString m_serverUrl;
    QUrl m_url;
    bool m_active = false;
    bool m_connected = false;
    enum class Link { Unknown, Up, Down };
    Link m_link = Link::Unknown;
    bool m_wasUp = false;
    QPointer<QNetworkAccessManager> m_nam; // ended with the program (ProgramEnd)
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
    bool m_retryHeld = false;
    // What this station announced lately (type, payload as compact JSON, monotonic ms): a
    // stream that brings it back is this station's own, and it has been heard already.
    struct Announced {
        QString type;
        QByteArray payload;
        qint64 atMs = 0;
    };
    QList<Announced> m_announced;
};
