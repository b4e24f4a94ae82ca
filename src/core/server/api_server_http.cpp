#include "core/server/api_server_http.h"

#include "core/utils/app_logger.h"
#include "core/utils/json_writer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#endif

namespace ApiHttp
{

Settings& settings()
{
    static Settings s;
    return s;
}

qint64& streamQueuePeak()
{
    static qint64 peak = 0;
    return peak;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

namespace
{

// Ends our sending on a connection whose reading goes on (a half-close), which QTcpSocket
// cannot do. Elsewhere the end comes with the close instead.
void shutdownWrite(qintptr fd)
{
#if defined(Q_OS_UNIX)
    if (fd >= 0)
        ::shutdown(static_cast<int>(fd), SHUT_WR);
#else
    Q_UNUSED(fd);
#endif
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// A line end without its CR. Readers that take a bare LF for a line end and readers that do
// not see different requests in the same bytes (request smuggling through a proxy), so a head
// that holds one is refused.
bool hasBareLf(const QByteArray& bytes, qsizetype upto)
{
    for (qsizetype i = bytes.indexOf('\n'); i >= 0 && i < upto; i = bytes.indexOf('\n', i + 1))
        if (i == 0 || bytes[i - 1] != '\r')
            return true;
    return false;
}

struct Head {
    QByteArray method;
    QByteArray target;
    bool http10 = false;
    HttpHeaders headers;
    qint64 contentLength = 0;
    bool keepAlive = true;
    bool expectContinue = false;
    bool chunked = false;
};

// Parses a request line (without its line end). False when it cannot be one.
bool parseRequestLine(QByteArray requestLine, Head& head)
{
    if (requestLine.endsWith('\r'))
        requestLine.chop(1);
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3)
        return false;
    const QByteArray& method = parts[0];
    if (method.isEmpty() || method.size() > 32)
        return false;
    for (const char c : method)
        if (!isTokenChar(c))
            return false;
    head.method = method.toUpper();
    head.target = parts[1];
    if (head.target.isEmpty())
        return false;
    for (const char c : head.target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f)
            return false;
    }
    if (parts[2] == "HTTP/1.1")
        head.http10 = false;
    else if (parts[2] == "HTTP/1.0")
        head.http10 = true;
    else
        return false;
    return true;
}

// Parses the request line and header lines (without the blank line). False on junk.
bool parseHead(const QByteArray& block, Head& head)
{
    const QList<QByteArray> lines = block.split('\n');
    if (lines.isEmpty() || !parseRequestLine(lines.first(), head))
        return false;

    bool haveLength = false;
    QByteArray connection;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue; // only the split's tail
        if (line.startsWith(' ') || line.startsWith('\t'))
            return false; // folded lines are obsolete and ambiguous
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = line.left(colon);
        for (const char c : name)
            if (!isTokenChar(c))
                return false;
        const QByteArray value = line.mid(colon + 1).trimmed();
        for (const char c : value)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                return false;
        const QByteArray lower = name.toLower();
        if (lower == "content-length") {
            bool ok = false;
            if (value.isEmpty() || value.size() > 18)
                return false;
            for (const char c : value)
                if (c < '0' || c > '9')
                    return false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || (haveLength && n != head.contentLength))
                return false;
            head.contentLength = n;
            haveLength = true;
        } else if (lower == "transfer-encoding") {
            head.chunked = true;
        } else if (lower == "connection") {
            connection = value.toLower();
        } else if (lower == "expect") {
            head.expectContinue = value.toLower() == "100-continue";
        }
        head.headers.append({ name, value });
    }
    bool closeToken = false;
    bool keepAliveToken = false;
    for (const QByteArray& token : connection.split(',')) {
        const QByteArray t = token.trimmed();
        closeToken = closeToken || t == "close";
        keepAliveToken = keepAliveToken || t == "keep-alive";
    }
    head.keepAlive = head.http10 ? (keepAliveToken && !closeToken) : !closeToken;
    return true;
}

class Connection : public QObject
{
public:
    Connection(QTcpSocket* socket, Gate* gate, Dispatch* dispatch, Screen* screen)
        : QObject(gate)
        , m_socket(socket)
        , m_dispatch(dispatch)
        , m_screen(screen)
    {
        m_socket->setParent(this);
        m_peer = m_socket->peerAddress();
        // Unread input stays in Qt's buffer while a request is served; this bounds it.
        m_socket->setReadBufferSize(64 * 1024);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Connection::onTimer);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onBytesWritten);
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onGone);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                onGone();
        });
        arm();
    }

    const QHostAddress& peer() const { return m_peer; }
    bool gone() const { return m_state == State::Gone; }
    // Counts against its address's limit: until its last answer is on its way and nothing more
    // is read (a drain still reads).
    bool holdsPlace() const { return m_state != State::Closing && m_state != State::Gone; }
    // Reading and dropping the rest of a refused request: its sender has had its answer.
    bool draining() const { return m_state == State::Draining; }

    void closeNow()
    {
        if (m_state == State::Gone)
            return;
        enter(State::Closing);
        m_socket->abort();
        onGone();
    }

    // Answers at once, before anything was read; what the client sends meanwhile is dropped
    // (see drainThenClose). Its length is not known: up to a head and the largest body.
    void refuse(int status, const QString& message)
    {
        write(errorAnswer(status, message), false, false, false);
        drainThenClose(settings().maxHeader + settings().maxBody);
    }

private:
    // A connection's life, and the time each state is given (its timer starts as the state is
    // entered and runs on while the state stays). Waiting: no request under way; the idle time,
    // then the connection closes. Reading: a request is coming in; the request time from its
    // first byte, then 408. Serving: a request's answer is being made or streamed; a streamed
    // body's reader gets the idle time for each piece, then is dropped. Held: the peer has not
    // read the answers given; no request is read until they drain, within the idle time.
    // Draining: answered before the body was read; our side has ended (or ends once the answer
    // has left), and what the client still sends within the request time is read and dropped.
    // Closing: the last answer leaves within the idle time, then the socket closes; nothing is
    // read. Gone: closed, deleted later.
    enum class State { Waiting, Reading, Serving, Held, Draining, Closing, Gone };

    bool takesRequests() const { return m_state == State::Waiting || m_state == State::Reading; }

    // Gone is for good: a flush that finds the peer gone ends the connection in the middle of
    // a step, and what the step does after it changes nothing.
    void enter(State next)
    {
        if (m_state == State::Gone || m_state == next)
            return;
        m_state = next;
        arm();
    }

    // (Re)starts the timer with the current state's time, or stops it.
    void arm()
    {
        int ms = 0;
        switch (m_state) {
        case State::Waiting:
        case State::Held:
        case State::Closing:
            ms = settings().idleTimeoutMs;
            break;
        case State::Serving:
            ms = m_stream ? settings().idleTimeoutMs : 0;
            break;
        case State::Reading:
        case State::Draining:
            ms = settings().requestTimeoutMs;
            break;
        case State::Gone:
            break;
        }
        if (ms > 0)
            m_timer.start(ms);
        else
            m_timer.stop();
    }

    void onTimer()
    {
        switch (m_state) {
        case State::Waiting:
            if (m_socket->bytesToWrite() > 0)
                closeNow();
            else
                closeQuietly();
            break;
        case State::Reading:
            fail(408, QStringLiteral("请求超时"));
            break;
        case State::Serving:
            // The client took nothing of the streamed body for the idle time: drop it and
            // what waits for it.
            if (m_stream)
                closeNow();
            break;
        case State::Held:
        case State::Closing:
            // Output that a peer does not read is dropped.
            closeNow();
            break;
        case State::Draining:
            closeQuietly();
            break;
        case State::Gone:
            break;
        }
    }

    void onGone()
    {
        if (m_state == State::Gone)
            return;
        enter(State::Gone);
        m_stream.reset();
        deleteLater();
    }

    void onReadyRead()
    {
        if (m_state == State::Draining) {
            discard();
            return;
        }
        if (!takesRequests())
            return;
        m_buffer.append(m_socket->readAll());
        process();
    }

    void onBytesWritten()
    {
        if (m_state == State::Draining) {
            endSending();
            return;
        }
        if (m_state != State::Held || m_socket->bytesToWrite() > settings().maxOutput)
            return;
        enter(State::Waiting);
        if (m_socket->bytesAvailable() > 0)
            m_buffer.append(m_socket->readAll());
        process();
    }

    // Takes complete requests off the buffer, one at a time.
    void process()
    {
        if (!takesRequests())
            return;
        // Blank lines before a request line are allowed.
        qsizetype skip = 0;
        while (skip < m_buffer.size() && (m_buffer[skip] == '\r' || m_buffer[skip] == '\n'))
            ++skip;
        if (skip && !m_haveHead) {
            m_buffer.remove(0, skip);
        }
        if (m_buffer.isEmpty() && !m_haveHead) {
            enter(State::Waiting);
            return;
        }
        enter(State::Reading);

        const Settings& cfg = settings();
        if (!m_haveHead) {
            // Bytes that cannot start a request are answered at once: nothing after them can be
            // trusted to begin the next request, so the connection closes.
            if (!looksLikeRequestStart()) {
                fail(400, {});
                return;
            }
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (hasBareLf(m_buffer, end < 0 ? m_buffer.size() : end)) {
                fail(400, {});
                return;
            }
            if (end < 0) {
                if (m_buffer.size() > cfg.maxHeader)
                    fail(431, QStringLiteral("请求头过大"));
                return;
            }
            if (end + 4 > cfg.maxHeader) {
                fail(431, QStringLiteral("请求头过大"));
                return;
            }
            m_head = Head {};
            if (!parseHead(m_buffer.left(end), m_head)) {
                fail(400, {});
                return;
            }
            if (m_head.chunked) {
                fail(501, {});
                return;
            }
            m_request = ApiRequest {};
            if (!takeTarget(m_request)) {
                fail(400, {});
                return;
            }
            m_buffer.remove(0, end + 4);
            m_haveHead = true;

            // Decided from the head: refusals that do not depend on the body never read it,
            // and a body over the route's limit is refused before it is read.
            const HeadVerdict verdict
                = *m_screen ? (*m_screen)(m_request) : HeadVerdict { false, cfg.maxBody };
            if (verdict.withoutBody) {
                if (m_head.contentLength > 0) {
                    // Answered from the head: the body still on its way is dropped after the
                    // answer, and the connection closes.
                    m_head.keepAlive = false;
                    m_unreadBody = std::min(m_head.contentLength, cfg.maxBody) - m_buffer.size();
                    m_buffer.clear();
                }
                startServing();
                return;
            }
            if (m_head.contentLength > std::min(verdict.maxBody, cfg.maxBody)) {
                refuseBody();
                return;
            }
            if (m_head.expectContinue && m_head.contentLength > m_buffer.size())
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (m_buffer.size() < m_head.contentLength)
            return;
        m_request.body = m_buffer.left(m_head.contentLength);
        m_buffer.remove(0, m_head.contentLength);
        startServing();
    }

    // Method, path, query, headers and peer of the request whose head was just parsed.
    bool takeTarget(ApiRequest& request)
    {
        request.method = m_head.method;
        QByteArray target = m_head.target;
        if (!target.startsWith('/')) {
            // Absolute form ("http://host/path") from proxies; "*" and others are junk here.
            const qsizetype scheme = target.indexOf("://");
            if (scheme <= 0)
                return false;
            const qsizetype slash = target.indexOf('/', scheme + 3);
            target = slash < 0 ? QByteArray("/") : target.mid(slash);
        }
        const qsizetype q = target.indexOf('?');
        const QByteArray rawPath = q < 0 ? target : target.left(q);
        request.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
        const qsizetype hash = request.rawQuery.indexOf('#');
        if (hash >= 0)
            request.rawQuery.truncate(hash);
        request.path = QString::fromUtf8(rawPath);
        request.headers = std::move(m_head.headers);
        request.peer = m_peer;
        bool ok = false;
        const quint32 v4 = request.peer.toIPv4Address(&ok);
        if (ok)
            request.peer = QHostAddress(v4);
        return true;
    }

    void startServing()
    {
        m_haveHead = false;
        enter(State::Serving);
        serve(QPointer<Connection>(this), std::move(m_request), m_head.method == "HEAD", m_head.keepAlive,
            m_head.http10);
    }

    bool looksLikeRequestStart() const
    {
        // A complete first line must be a request line, ended by CR LF.
        const qsizetype lineEnd = m_buffer.indexOf('\n');
        if (lineEnd >= 0) {
            Head probe;
            return lineEnd > 0 && m_buffer[lineEnd - 1] == '\r'
                && parseRequestLine(m_buffer.left(lineEnd), probe);
        }
        // Before it is complete, catch bytes that can never start one.
        const qsizetype space = m_buffer.indexOf(' ');
        const qsizetype upto = space < 0 ? m_buffer.size() : space;
        if (upto > 32)
            return false;
        for (qsizetype i = 0; i < upto; ++i)
            if (!isTokenChar(m_buffer[i]))
                return false;
        if (space >= 0) {
            for (qsizetype i = space + 1; i < m_buffer.size(); ++i) {
                const auto u = static_cast<unsigned char>(m_buffer[i]);
                if ((u < 0x20 && u != '\r') || u == 0x7f)
                    return false;
            }
        }
        return true;
    }

    static QCoro::Task<> serve(
        QPointer<Connection> self, ApiRequest request, bool head, bool keepAlive, bool http10)
    {
        ApiResponse response;
        try {
            response = co_await (*self->m_dispatch)(std::move(request));
        } catch (...) {
            response = ApiResponse::text(QStringLiteral("Internal Server Error"), 500);
        }
        if (!self || self->gone())
            co_return;
        self->answer(response, head, keepAlive, http10);
    }

    void answer(ApiResponse& response, bool head, bool keepAlive, bool http10)
    {
        if (response.takeOver) {
            QTcpSocket* socket = m_socket;
            enter(State::Gone);
            disconnect(socket, nullptr, this, nullptr);
            socket->setParent(nullptr);
            socket->setReadBufferSize(64 * 1024);
            deleteLater();
            response.takeOver(socket);
            return;
        }
        if (response.stream) {
            // Without a length, HTTP/1.0 can only end the body with the connection.
            if (response.stream->length < 0 && http10)
                keepAlive = false;
            if (!head) {
                startStream(response, keepAlive, http10);
                return;
            }
        }
        write(response, head, keepAlive, http10);
        finishAnswer(keepAlive);
    }

    void finishAnswer(bool keepAlive)
    {
        enter(State::Waiting);
        if (!keepAlive) {
            if (const qint64 unread = std::exchange(m_unreadBody, 0); unread > 0)
                drainThenClose(unread);
            else
                closeQuietly();
            return;
        }
        // A peer that sends requests but does not read the answers: stop taking requests
        // until the answers drain, so they cannot pile up here.
        if (m_socket->bytesToWrite() > settings().maxOutput) {
            enter(State::Held);
            return;
        }
        // Requests that arrived meanwhile (pipelining) are served next.
        if (m_socket->bytesAvailable() > 0)
            m_buffer.append(m_socket->readAll());
        process();
    }

    void write(const ApiResponse& response, bool head, bool keepAlive, bool http10)
    {
        QByteArray out;
        out.reserve(256 + (head ? 0 : response.body.size()));
        out.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
        out.append(QByteArray::number(response.status));
        out.append(' ');
        out.append(reasonPhrase(response.status));
        out.append("\r\n");
        for (const auto& [name, value] : response.headers) {
            const QByteArray lower = name.toLower();
            if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
                continue;
            out.append(name);
            out.append(": ");
            out.append(value);
            out.append("\r\n");
        }
        if (!response.stream) {
            out.append("Content-Length: ");
            out.append(QByteArray::number(response.body.size()));
            out.append("\r\n");
        } else if (response.stream->length >= 0) {
            out.append("Content-Length: ");
            out.append(QByteArray::number(response.stream->length));
            out.append("\r\n");
        } else if (!http10) {
            out.append("Transfer-Encoding: chunked\r\n");
        }
        if (!keepAlive)
            out.append("Connection: close\r\n");
        else if (http10)
            out.append("Connection: keep-alive\r\n");
        out.append("\r\n");
        if (!head && !response.stream)
            out.append(response.body);
        m_socket->write(out);
        // Straight to the kernel: saves a loop turn and the write notifier's toggling.
        m_socket->flush();
    }

    // ----- streamed bodies -----

    void startStream(const ApiResponse& response, bool keepAlive, bool http10)
    {
        m_stream = response.stream;
        m_streamChunked = m_stream->length < 0 && !http10;
        m_streamKeepAlive = keepAlive;
        m_streamSent = 0;
        write(response, false, keepAlive, http10);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onStreamProgress);
        arm();
        pump();
    }

    void onStreamProgress()
    {
        if (!m_stream)
            return;
        arm();
        pump();
    }

    // Writes one piece per turn of the event loop, so that other connections are served
    // between pieces even when the client takes everything at once.
    void pump()
    {
        m_pumpQueued = false;
        if (m_pumping)
            return;
        m_pumping = true;
        bool ended = false;
        const qint64 limit = settings().streamQueueLimit;
        if (m_state == State::Serving && m_stream && m_socket->bytesToWrite() < limit) {
            QByteArray piece;
            try {
                piece = m_stream->next();
                if (m_stream->length >= 0 && m_streamSent + piece.size() > m_stream->length)
                    throw std::runtime_error("body longer than its length");
            } catch (const std::exception& e) {
                cutStream(QString::fromUtf8(e.what()));
                m_pumping = false;
                return;
            } catch (...) {
                cutStream(QStringLiteral("unknown"));
                m_pumping = false;
                return;
            }
            if (piece.isEmpty()) {
                ended = true;
            } else {
                m_streamSent += piece.size();
                if (m_streamChunked)
                    m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                else
                    m_socket->write(piece);
                streamQueuePeak() = std::max(streamQueuePeak(), m_socket->bytesToWrite());
                m_socket->flush();
                // Room left: the next piece on the next turn; else when bytes are written.
                if (m_state == State::Serving && m_stream && m_socket->bytesToWrite() < limit
                    && !m_pumpQueued) {
                    m_pumpQueued = true;
                    QMetaObject::invokeMethod(this, &Connection::pump, Qt::QueuedConnection);
                }
            }
        }
        m_pumping = false;
        // Outside the loop: ending may serve the next pipelined request, which may stream.
        if (ended)
            endStream();
    }

    void endStream()
    {
        if (m_stream->length >= 0 && m_streamSent != m_stream->length) {
            cutStream(QStringLiteral("body shorter than its length"));
            return;
        }
        // Done with the source first: the flush below may signal progress at once.
        m_stream.reset();
        disconnect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onStreamProgress);
        if (m_streamChunked)
            m_socket->write("0\r\n\r\n");
        m_socket->flush();
        finishAnswer(m_streamKeepAlive);
    }

    // The source failed after the headers: what was sent goes out, then the connection
    // closes without the body's end. A body that ends with the connection (HTTP/1.0 without
    // a length) is reset instead, so that its reader sees an error, not an end.
    void cutStream(const QString& error)
    {
        AppLogger::error(QStringLiteral("流式响应中断"),
            { { QStringLiteral("request"), m_stream->name }, { QStringLiteral("sent"), m_streamSent } },
            error);
        const bool endsWithClose = !m_streamChunked && m_stream->length < 0;
        m_stream.reset();
        disconnect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onStreamProgress);
        if (endsWithClose)
            closeNow();
        else
            closeQuietly();
    }

    static ApiResponse errorAnswer(int status, const QString& message)
    {
        if (message.isEmpty())
            return ApiResponse::text(QString::fromLatin1(reasonPhrase(status)), status);
        return ApiResponse::json(
            JsonObject { { QStringLiteral("code"), -1 }, { QStringLiteral("message"), message } }.toJson(),
            status);
    }

    // Answers a request that cannot be served and closes the connection.
    void fail(int status, const QString& message)
    {
        write(errorAnswer(status, message), false, false, false);
        closeQuietly();
    }

    // 413 for a body over the limit, before the body is read.
    void refuseBody()
    {
        write(errorAnswer(413, QStringLiteral("请求体过大")), false, false, false);
        drainThenClose(std::min(m_head.contentLength, settings().maxBody) - m_buffer.size());
    }

    // After an answer given before the body was read. A client that sends its body without
    // waiting would, if the connection closed with its bytes unread, get a reset that can wipe
    // the answer before it is read, however slowly it sends; so our side ends right after the
    // answer, and what the client still sends is read and dropped within the limits of an
    // accepted body: until `left` bytes (at most the largest body) have come, the client
    // hangs up, or the request time is over. Then the connection closes. Nothing of it is
    // kept, and the connection counts against its address's limit meanwhile.
    void drainThenClose(qint64 left)
    {
        enter(State::Draining);
        m_discardLeft = left;
        m_buffer.clear();
        endSending();
        discard();
    }

    // Half-closes once the answer has gone to the kernel, so that it is not cut off; until
    // then bytesWritten brings us back here (a drain writes nothing more). A drain that ends
    // before leaves the end to the close.
    void endSending()
    {
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0)
            shutdownWrite(m_socket->socketDescriptor());
    }

    void discard()
    {
        // readAll, not skip: it also lets the socket take more from the kernel once its
        // bounded buffer was full.
        while (m_discardLeft > 0 && m_socket->bytesAvailable() > 0)
            m_discardLeft -= m_socket->readAll().size();
        if (m_discardLeft <= 0)
            closeQuietly();
    }

    void closeQuietly()
    {
        // A peer that never reads does not keep the answer here: the closing state's time.
        enter(State::Closing);
        m_buffer.clear();
        // Let what was written go out, then close; unread input is dropped.
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            onGone();
    }

    QTcpSocket* m_socket;
    Dispatch* m_dispatch;
    Screen* m_screen;
    QHostAddress m_peer;
    QByteArray m_buffer;
    QTimer m_timer;
    Head m_head;
    ApiRequest m_request;
    State m_state = State::Waiting;
    bool m_haveHead = false;
    std::shared_ptr<ApiBodyStream> m_stream;
    qint64 m_streamSent = 0;
    bool m_streamChunked = false;
    bool m_streamKeepAlive = false;
    bool m_pumping = false;
    bool m_pumpQueued = false;
    qint64 m_discardLeft = 0; // bytes still to read and drop after an early answer
    qint64 m_unreadBody = 0; // body bytes of a request answered from its head, not yet come
};

} // namespace

Gate::Gate(Dispatch dispatch, Screen screen, QObject* parent)
    : QTcpServer(parent)
    , m_dispatch(std::move(dispatch))
    , m_screen(std::move(screen))
{
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) { onAcceptError(); });
}

Gate::~Gate()
{
    closeConnections();
}

int Gate::connectionCount() const
{
    int n = 0;
    for (const auto& c : m_connections)
        n += c ? 1 : 0;
    return n;
}

void Gate::closeConnections()
{
    const auto connections = std::exchange(m_connections, {});
    for (const auto& c : connections)
        if (c)
            static_cast<Connection*>(c.data())->closeNow();
}

void Gate::onAcceptError()
{
    // Out of descriptors (or another failure of accept): wait a moment instead of trying
    // again at once, then take connections again.
    pauseAccepting();
    if (m_acceptPaused)
        return;
    m_acceptPaused = true;
    AppLogger::warning(
        QStringLiteral("接受连接失败，稍后重试"), { { QStringLiteral("error"), errorString() } });
    QTimer::singleShot(settings().acceptPauseMs, this, [this] {
        m_acceptPaused = false;
        resumeAccepting();
    });
}

void Gate::incomingConnection(qintptr fd)
{
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        return;
    }
    m_connections.removeIf([](const QPointer<QObject>& c) {
        return c.isNull() || static_cast<const Connection*>(c.data())->gone();
    });
    auto* connection = new Connection(socket, this, &m_dispatch, &m_screen);
    // One address cannot take every descriptor or all the memory. Connections that drain a
    // refused request count too; the oldest of them gives way to a new connection, since
    // its sender has had its answer.
    const auto sameAddress = [&connection](const Connection* c) { return c->peer() == connection->peer(); };
    int same = 0;
    for (const auto& c : std::as_const(m_connections)) {
        const auto* other = static_cast<const Connection*>(c.data());
        same += other->holdsPlace() && sameAddress(other) ? 1 : 0;
    }
    const int limit = settings().maxConnectionsPerAddress;
    for (const auto& c : std::as_const(m_connections)) {
        if (same < limit)
            break;
        auto* other = static_cast<Connection*>(c.data());
        if (other && other->draining() && sameAddress(other)) {
            other->closeNow();
            --same;
        }
    }
    m_connections.append(connection);
    if (same >= limit)
        connection->refuse(503, QStringLiteral("连接数过多，请稍后重试"));
}

} // namespace ApiHttp
