#pragma once

// The HTTP/1.1 layer under ApiServer: our own QTcpServer and connections, so that the body
// and header limits, the request and idle time-outs, Connection: close, HTTP/1.0, junk
// input and the event stream's taking over of a socket behave the same on every Qt 6.

#include "core/server/api_server.h"

#include <QPointer>
#include <QTcpServer>

namespace ApiHttp {

struct Settings {
    qint64 maxBody = 16LL * 1024 * 1024;
    int maxHeader = 16 * 1024;
    int requestTimeoutMs = 30000;
    int idleTimeoutMs = 60000;
    // A streamed body's next piece is asked for only while less than this waits unsent.
    qint64 streamQueueLimit = 256 * 1024;
};
Settings& settings();
// The most bytes seen waiting unsent behind a streamed body (test figure).
qint64& streamQueuePeak();

using Dispatch = std::function<QCoro::Task<ApiResponse>(ApiRequest)>;

class Gate : public QTcpServer {
public:
    explicit Gate(Dispatch dispatch, QObject* parent = nullptr);
    ~Gate() override;
    int connectionCount() const;
    // Closes every connection that is still served here (taken-over sockets are gone).
    void closeConnections();

protected:
    void incomingConnection(qintptr fd) override;

private:
    Dispatch m_dispatch;
    QList<QPointer<QObject>> m_connections;
};

QByteArray reasonPhrase(int status);

} // namespace ApiHttp
