/*
 * Serves a server-sent event stream and pushes events into it. A GET that passes the slot check is
 * answered with a takeover callback, which hands the raw socket to openEventStream; from then on
 * the stream lives as an entry in the shared eventClients map, keyed by a running id. Broadcasts
 * and heartbeats both write through sendToClient, which only reports failure, and the caller then
 * removes the stream with endEventClient. Socket errors and disconnects lead to that same removal,
 * so an id may already be gone when it is used.
 */
#include "core/server/api_server_p.h"

#include "core/notify/station_events.h"
#include "core/platform/clock.h"
#include "core/utils/app_logger.h"

#include <QTcpSocket>

// The event stream: GET /api/events keeps a chunked text/event-stream open, and
// broadcastEvent writes every event to all open streams.

namespace
{
// Written to the socket by hand, as the stream takes it over. Because it declares chunked
// encoding, everything sent after it must pass through chunk().
const QByteArray kStreamHead = QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                                 "Content-Type: text/event-stream\r\n"
                                                 "Cache-Control: no-cache\r\n"
                                                 "Connection: keep-alive\r\n"
                                                 "Access-Control-Allow-Origin: *\r\n"
                                                 "Transfer-Encoding: chunked\r\n"
                                                 "\r\n");
const QByteArray kConnected
    = QByteArrayLiteral("event: connected\ndata: {\"message\":\"SSE connected\"}\n\n");
// A line that starts with a colon is a comment in the event-stream format, so clients raise no
// event for it.
const QByteArray kHeartbeat = QByteArrayLiteral(": heartbeat\n\n");

// With 20 slots, callers without the admin token are refused from 15 open streams on, leaving 5
// for stations. The division is whole: below 4 slots nothing is held back. HEAD comes after this
// check, so it too gets the 503 when full.
QCoro::Task<ApiResponse> handleSSE(ApiRequest request)
{
    auto& st = ApiServerPrivate::s();
    // Stations show the admin token and may take every slot; anyone else shares three quarters
    // of them, at most a few streams per address.
    const bool station = !ApiServer::requireAdminAuth(request);
    int sameAddress = 0;
    for (const auto& [id, client] : st.eventClients)
        sameAddress += client.address == request.callerKey() ? 1 : 0;
    const int total = static_cast<int>(st.eventClients.size());
    const bool full = station
        ? total >= st.maxEventClients
        : total >= st.maxEventClients - st.maxEventClients / 4 || sameAddress >= st.maxEventClientsPerAddress;
    if (full)
        co_return ApiServerPrivate::refusal(503, QStringLiteral("事件流连接数已满"));
    if (request.method == "HEAD") {
        // The headers of a stream, and no stream.
        ApiResponse head = ApiResponse::bytes({}, QByteArrayLiteral("text/event-stream"));
        head.setHeader("Cache-Control", "no-cache");
        co_return head;
    }
    ApiResponse response;
    response.takeOver = [address = request.callerKey()](
                            QTcpSocket* socket) { ApiServerPrivate::openEventStream(socket, address); };
    co_return response;
}
} // namespace

// Frames one HTTP chunk: the byte count in hex, then the data. The 13-byte heartbeat goes out
// under the size "d". An empty message would give size 0, which ends the whole response body.
QByteArray ApiServerPrivate::chunk(const QByteArray& message)
{
    QByteArray out;
    out.reserve(message.size() + 16);
    out.append(QByteArray::number(message.size(), 16));
    out.append("\r\n");
    out.append(message);
    out.append("\r\n");
    return out;
}

// The entry goes into the map before the first write, since sendToClient finds the socket by id
// and an error during a write must find an entry to remove.
void ApiServerPrivate::openEventStream(QTcpSocket* socket, const QString& address)
{
    auto& st = s();
    const int id = st.nextEventClientId++;
    EventClient client;
    client.socket = socket;
    client.address = address;
    client.heartbeat = new QTimer(socket);
    client.heartbeat->setInterval(st.heartbeatMs);
    // Captures the id, not the entry: a stream that has ended is simply not found.
    QObject::connect(client.heartbeat, &QTimer::timeout, socket, [id] {
        if (!sendToClient(id, chunk(kHeartbeat)))
            endEventClient(id);
    });
    // What a stream client sends is read and thrown away.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [id] { endEventClient(id); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
        [id](QAbstractSocket::SocketError) { endEventClient(id); });
    st.eventClients.emplace(id, client);
    // Drops what arrived before readyRead was connected.
    socket->readAll();
    socket->write(kStreamHead);
    if (!sendToClient(id, chunk(kConnected))) {
        endEventClient(id);
        return;
    }
    client.heartbeat->start();
}

bool ApiServerPrivate::sendToClient(int id, const QByteArray& bytes)
{
    auto& st = s();
    const auto it = st.eventClients.find(id);
    if (it == st.eventClients.end())
        return false;
    QTcpSocket* socket = it->second.socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket->write(bytes) != bytes.size())
        return false;
    // A client that stops reading would make its queue grow without end.
    if (socket->bytesToWrite() > st.eventBufferLimit)
        return false;
    // Flushing can raise a socket error that removes this entry at once, so the iterator must not
    // be used after it.
    socket->flush();
    return true;
}

// Safe to call twice for one id. The entry is erased and the signals are cut before abort, so
// closing cannot re-enter here. Deletion is deferred because the call may come from one of the
// socket's own signals.
void ApiServerPrivate::endEventClient(int id)
{
    auto& st = s();
    const auto it = st.eventClients.find(id);
    if (it == st.eventClients.end())
        return;
    QPointer<QTcpSocket> socket = it->second.socket;
    st.eventClients.erase(it);
    if (socket) {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
}

void ApiServerPrivate::closeAllEventClients()
{
    auto& st = s();
    // Restarts from begin each time, as every call erases the entry it was given.
    while (!st.eventClients.empty())
        endEventClient(st.eventClients.begin()->first);
}

void ApiServer::broadcastEvent(const QString& type, const QVariant& data)
{
    try {
        auto& st = ApiServerPrivate::s();
        if (st.eventClients.empty())
            return;
        const JsonObject event { { QStringLiteral("type"), type }, { QStringLiteral("data"), data },
            { QStringLiteral("time"), Clock::nowIso() } };
        QByteArray message = QByteArrayLiteral("event: ") + type.toUtf8() + QByteArrayLiteral("\ndata: ");
        message.append(event.toJson());
        message.append("\n\n");
        const QByteArray bytes = ApiServerPrivate::chunk(message);
        QList<int> failed;
        // Sending can remove entries from the map, so the loop runs over a copy of the ids.
        std::vector<int> ids;
        ids.reserve(st.eventClients.size());
        for (const auto& [id, client] : st.eventClients)
            ids.push_back(id);
        for (const int id : ids)
            if (!ApiServerPrivate::sendToClient(id, bytes))
                failed.append(id);
        for (const int id : failed)
            ApiServerPrivate::endEventClient(id);
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("推送事件失败"), { { QStringLiteral("type"), type } },
            QString::fromUtf8(e.what()));
    }
}

void ApiServer::broadcastEvent(const QString& type, const QVariantMap& data)
{
    // The explicit QVariant selects the other overload; passing the map itself would call this one
    // again.
    broadcastEvent(type, QVariant(data));
}

int ApiServer::eventClientCount()
{
    return static_cast<int>(ApiServerPrivate::s().eventClients.size());
}

void ApiServer::installEventRoutes()
{
    addRoutes({ { "GET", "/api/events", handleSSE } });
    // What this station announces goes out to the other stations' streams, once.
    static const bool connected = [] {
        // The static initializer runs once per process, so installing the routes again does not
        // connect twice and send each announcement double.
        QObject::connect(&StationEvents::instance(), &StationEvents::announced,
            [](const QString& type, const QVariant& data) {
                if (!type.isEmpty())
                    ApiServer::broadcastEvent(type, data);
            });
        return true;
    }();
    Q_UNUSED(connected);
}
