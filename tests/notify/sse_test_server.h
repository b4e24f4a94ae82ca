#pragma once

// A scripted event-stream server on 127.0.0.1 for the push client's tests and benchmark.
// It answers each GET with a head of the chosen status (or none at all) and then writes
// exactly the chunks the test hands it, so chunk boundaries fall where the test wants.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class SseTestServer : public QObject
{
public:
    explicit SseTestServer(QObject* parent = nullptr)
        : QObject(parent)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &SseTestServer::accept);
    }

    // port 0: an ephemeral one.
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    void close() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString& path = QStringLiteral("/api/events")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // Status of the head sent to later requests; 0 sends no head at all.
    void setStatus(int status) { m_status = status; }

    int requestCount() const { return m_requests.size(); }
    QList<QByteArray> requestLines() const { return m_requests; }
    bool clientConnected() const { return m_client && m_client->state() == QAbstractSocket::ConnectedState; }

    // Writes one chunk to the newest client, unbuffered.
    void send(const QByteArray& chunk)
    {
        if (!m_client)
            return;
        m_client->write(chunk);
        m_client->flush();
    }
    qint64 pendingBytes() const { return m_client ? m_client->bytesToWrite() : 0; }
    void closeClient()
    {
        if (m_client)
            m_client->disconnectFromHost();
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
                if (head->endsWith("\r\n\r\n"))
                    return;
                head->append(socket->readAll());
                if (!head->contains("\r\n\r\n"))
                    return;
                m_requests << head->left(head->indexOf("\r\n"));
                *head = "\r\n\r\n";
                if (m_client && m_client != socket)
                    m_client->abort();
                m_client = socket;
                if (m_status == 0)
                    return;
                const QByteArray reason = m_status == 200 ? "OK" : "Error";
                QByteArray answer = "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason + "\r\n";
                if (m_status == 200)
                    answer += "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                              "Connection: close\r\n\r\n";
                else
                    answer += "Content-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot "
                              "found";
                socket->write(answer);
                socket->flush();
            });
        }
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QList<QByteArray> m_requests;
    int m_status = 200;
};
