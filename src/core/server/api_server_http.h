#pragma once

// The HTTP/1.1 layer under ApiServer: our own QTcpServer and connections, so that the body
// and header limits, the request and idle time-outs, Connection: close, HTTP/1.0, junk
// input and the event stream's taking over of a socket behave the same on every Qt 6.

#include "core/server/api_server.h"

#include <QPointer>
#include <QTcpServer>

namespace ApiHttp
{

struct Settings {
    qint64 maxBody = 16LL * 1024 * 1024; // cap over every route's own limit
    int maxHeader = 16 * 1024;
    int requestTimeoutMs = 30000;
    int idleTimeoutMs = 60000;
    // A streamed body's next piece is asked for only while less than this waits unsent.
    qint64 streamQueueLimit = 256 * 1024;
    // Unsent answers above this stop the reading of further requests until they drain.
    qint64 maxOutput = 1024 * 1024;
    int maxConnectionsPerAddress = 64;
    int acceptPauseMs = 200; // after accept() failed (no descriptors left)
};
Settings& settings();
// The most bytes seen waiting unsent behind a streamed body (test figure).
qint64& streamQueuePeak();

using Dispatch = std::function<QCoro::Task<ApiResponse>(ApiRequest)>;

// What the server decides from a request's head alone (method, path, headers, peer; no body).
struct HeadVerdict {
    // The answer does not depend on the body (unknown path, wrong method, refused caller):
    // the request is dispatched without its body, which is never read.
    bool withoutBody = false;
    qint64 maxBody = 0; // the route's body limit
};
using Screen = std::function<HeadVerdict(const ApiRequest&)>;

class Gate : public QTcpServer
{
public:
    // Without a screen every request's body is read, up to settings().maxBody.
    explicit Gate(Dispatch dispatch, Screen screen = {}, QObject* parent = nullptr);
    ~Gate() override;
    int connectionCount() const;
    // Closes every connection that is still served here (taken-over sockets are gone).
    void closeConnections();

protected:
    void incomingConnection(qintptr fd) override;

private:
    void onAcceptError();

    Dispatch m_dispatch;
    Screen m_screen;
    QList<QPointer<QObject>> m_connections;
    bool m_acceptPaused = false;
};

QByteArray reasonPhrase(int status);

} // namespace ApiHttp
