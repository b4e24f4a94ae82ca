#pragma once

// Shared by the server tests: a real ApiServer on 127.0.0.1 with an ephemeral port, and a
// raw HTTP client over QTcpSocket that can bind its own 127.0.0.x address.

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <qcorotask.h>

#include <memory>

struct HttpReply {
    int status = 0;
    QByteArray statusLine; // e.g. "HTTP/1.1 200 OK"
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool complete = false;
    bool closed = false; // the server closed the connection after the answer

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
};

// Parses one answer from the front of `data`; removes it. head: no body expected.
inline bool takeReply(QByteArray& data, HttpReply& reply, bool head = false)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = data.left(end).split('\n');
    HttpReply r;
    r.statusLine = lines.first().trimmed();
    const QList<QByteArray> statusParts = r.statusLine.split(' ');
    r.status = statusParts.value(1).toInt();
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        r.headers.append({ name, value });
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    if (head)
        length = 0;
    if (data.size() < end + 4 + length)
        return false;
    r.body = data.mid(end + 4, length);
    r.complete = true;
    data.remove(0, end + 4 + length);
    reply = r;
    return true;
}

class RawClient
{
public:
    explicit RawClient(quint16 port, const QString& localAddress = QStringLiteral("127.0.0.1"))
    {
        if (localAddress != QLatin1String("127.0.0.1"))
            socket.bind(QHostAddress(localAddress), 0);
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(3000);
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Waits for one answer (or the close), serving the event loop meanwhile. The default limit
    // only ends a test whose answer never comes: a large body on a loaded machine under the
    // sanitizers took longer than 5 s.
    static constexpr int kAnswerWaitMs = 60000;
    HttpReply read(int timeoutMs = kAnswerWaitMs, bool head = false)
    {
        HttpReply reply;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            buffer.append(socket.readAll());
            if (takeReply(buffer, reply, head))
                break;
            if (socket.state() != QAbstractSocket::ConnectedState) {
                buffer.append(socket.readAll());
                takeReply(buffer, reply, head);
                reply.closed = true;
                return reply;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForReadyRead(5);
        }
        reply.closed = socket.state() != QAbstractSocket::ConnectedState;
        return reply;
    }
    // Reads raw bytes until `count` arrived or the time is up.
    QByteArray readRaw(qsizetype count, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (buffer.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForReadyRead(5);
            buffer.append(socket.readAll());
        }
        const QByteArray out = buffer.left(count);
        buffer.remove(0, out.size());
        return out;
    }
    // Waits for the close; the default limit, like read's, only ends a test that would hang.
    bool waitClosed(int timeoutMs = kAnswerWaitMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            socket.waitForReadyRead(5);
            buffer.append(socket.readAll());
        }
        return socket.state() != QAbstractSocket::ConnectedState;
    }

    QTcpSocket socket;
    QByteArray buffer;
    bool connected = false;
};

inline QByteArray request(const QByteArray& method, const QByteArray& target,
    const QList<std::pair<QByteArray, QByteArray>>& headers = {}, const QByteArray& body = {})
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    return out;
}

// A temporary station folder and a started server on 127.0.0.1:<ephemeral>.
class ServerFixture
{
public:
    ServerFixture()
    {
        AppPaths::setRoot(dir.path());
        Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        ApiServer::resetForTest();
        ApiServer::setPortForTest(0);
        ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
        ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
    }
    ~ServerFixture()
    {
        ApiServer::resetForTest();
        AppLogger::setSink({});
        Clock::reset();
        AppPaths::reset();
        Prefs::setStorePath({});
    }
    bool start()
    {
        started = QCoro::waitFor(ApiServer::start());
        port = ApiServer::boundPort();
        return started;
    }
    HttpReply call(
        const QByteArray& raw, const QString& from = QStringLiteral("127.0.0.1"), bool head = false)
    {
        RawClient client(port, from);
        client.send(raw);
        return client.read(RawClient::kAnswerWaitMs, head);
    }
    QByteArray token() const { return ApiServer::adminTokenForTest().toUtf8(); }
    QByteArray bearer() const { return "Bearer " + token(); }

    QTemporaryDir dir;
    quint16 port = 0;
    bool started = false;
};

// A station's evening in service, for tests that call it as phones and stations do: a fixed
// time, the seeded file, a shift open and no rate limit.
inline void openEvening()
{
    Clock::setNow(QDateTime(QDate(2026, 12, 14), QTime(18, 30, 5, 123)));
    DBHelper::init();
    DBHelper::startShift(1, QStringLiteral("管理员"));
    ApiServer::setRateLimitForTest(0);
}

// `body` with its "T3" replaced by table 3's token of the day.
inline QByteArray withTableToken(QByteArray body)
{
    return body.replace("\"T3\"", "\"" + QCoro::waitFor(ApiServer::generateTableToken(3)).toUtf8() + "\"");
}
