/*
 * Reads the bytes of each connection into requests and answers them from the scripts and handlers
 * a test has set up. accept() splits the byte stream, serve() decides what happens to a request,
 * answerFor() picks the answer and send() writes it, whole or broken in the way its mode asks. The
 * records, scripts and kept answers are shared by all connections. Everything is driven by Qt
 * signals and timers, so an event loop has to run while a client waits. Routes are set up before
 * the client asks for them: an unknown one gets a 404.
 */
#pragma once

// A scripted main station for the data client's tests and benchmark: a real HTTP/1.1
// server on 127.0.0.1 with an ephemeral port. Each test scripts answers per method and
// path; every request is recorded. Idempotency-Key is honoured like the real station
// does: a write carried out once is replayed, not carried out again. The admin login and
// the admin-token check can be played as well.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>
#include <functional>
#include <memory>

struct FakeRequest {
    QByteArray method;
    QString path; // without the query
    QMap<QString, QString> query; // fully decoded values
    // Keeps the order and repeats that the map loses: for a=1&a=2 the map holds only 2, this list
    // both pairs.
    QList<QPair<QString, QString>> queryItems;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;

    // A body that is not a JSON object gives an empty map, so a test then reads invalid values
    // rather than an error.
    QVariantMap json() const { return QJsonDocument::fromJson(body).object().toVariantMap(); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// One scripted answer. serve() acts on Drop and AnswerLost itself; the other modes shape what
// send() writes.
struct FakeResponse {
    enum class Mode {
        Normal,
        Drop, // close the connection without an answer; nothing carried out
        AnswerLost, // carried out (and kept for its Idempotency-Key), then closed unanswered
        MidBody, // headers and half the body, then closed
        Trickle, // headers, then one byte of body every trickleMs, never finishing
        HeadersOnly, // headers, then nothing, the connection kept open
        NoLength, // no Content-Length: the body, then the connection closed
    };
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    // Has no effect with Drop or AnswerLost, which close the connection before the delay is looked
    // at.
    int delayMs = 0;
    Mode mode = Mode::Normal;
    int trickleMs = 20;
    QByteArray extraHeaders; // whole lines, each ending in CRLF

    // Sends the object as it is; ok() and fail() are the ones that add the code, message and data
    // envelope.
    static FakeResponse json(const QVariantMap& object, int status = 200)
    {
        FakeResponse r;
        r.status = status;
        r.body = QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Compact);
        return r;
    }
    static FakeResponse ok(const QVariant& data = {})
    {
        QVariantMap m { { "code", 0 }, { "message", "success" } };
        // The data key is there even without a payload: the default QVariant is invalid and is
        // replaced by an explicit null.
        m.insert("data", data.isValid() ? data : QVariant::fromValue(nullptr));
        return json(m);
    }
    // The HTTP status and the code in the body are independent: fail("x", 409) answers 409 with
    // code -1.
    static FakeResponse fail(const QString& message, int status = 400, int code = -1)
    {
        return json(
            { { "code", code }, { "message", message }, { "data", QVariant::fromValue(nullptr) } }, status);
    }
    static FakeResponse raw(const QByteArray& body, const QByteArray& contentType, int status = 200)
    {
        FakeResponse r;
        r.status = status;
        r.contentType = contentType;
        r.body = body;
        return r;
    }
    static FakeResponse notFound() { return raw("Route not found", "text/plain", 404); }
    // Works on its own copy, so the answer passed in can be used again in its normal mode.
    static FakeResponse withMode(FakeResponse r, Mode m)
    {
        r.mode = m;
        return r;
    }
};

class FakeMainStation
{
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    FakeMainStation()
    {
        // Port 0 lets the system pick a free port, so url() is only meaningful after this call.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }
    // The socket callbacks use this object, so open connections are cut here, while the members
    // still exist. Sockets that have already deleted themselves read as null.
    ~FakeMainStation()
    {
        m_server.close();
        for (const auto& s : std::as_const(m_sockets))
            if (s)
                s->abort();
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // Answers in turn; the last one repeats.
    void script(const QByteArray& method, const QString& path, QList<FakeResponse> answers)
    {
        // Replaces whatever is left of an earlier script for the same route.
        m_scripts[key(method, path)] = std::move(answers);
    }
    void on(const QByteArray& method, const QString& path, FakeResponse answer)
    {
        script(method, path, { std::move(answer) });
    }
    // A handler takes precedence over a script for the same route, and over the login of
    // playAdmin().
    void handle(const QByteArray& method, const QString& path, Handler handler)
    {
        m_handlers[key(method, path)] = std::move(handler);
    }

    // Plays the admin login (POST /api/admin/login with {secret}) and the token check of
    // every route that is not open.
    void playAdmin(const QString& secret, const QString& token)
    {
        m_secret = secret;
        m_token = token;
        m_checkToken = true;
    }
    // A client still holding the previous token gets 403 from now on, until it logs in again and
    // receives this one. The check itself is switched on by playAdmin() only.
    void setToken(const QString& token) { m_token = token; }
    // The next `n` requests meet a station that is down: recorded, then closed unanswered
    // before anything is checked or carried out.
    void dropNext(int n) { m_dropNext = n; }

    // In order of arrival, including requests that were dropped, refused or replayed.
    const QList<FakeRequest>& requests() const { return m_requests; }
    QList<FakeRequest> requests(const QByteArray& method, const QString& path) const
    {
        QList<FakeRequest> out;
        for (const auto& r : m_requests)
            if (r.method == method && r.path == path)
                out << r;
        return out;
    }
    int count(const QByteArray& method, const QString& path) const { return requests(method, path).size(); }
    // How often a route's work was carried out (replays and refusals excluded).
    int executions(const QByteArray& method, const QString& path) const
    {
        return m_executions.value(key(method, path));
    }
    int replays() const { return m_replays; }
    // Scripts and answers kept for an Idempotency-Key stay: a key used before this call is still
    // replayed after it.
    void clearRecords()
    {
        m_requests.clear();
        m_executions.clear();
        m_replays = 0;
    }

private:
    // The request is kept beside its answer so that serve() can tell a true repeat from a key
    // reused for something else.
    struct Stored {
        QByteArray method;
        QString path;
        QByteArray body;
        FakeResponse answer;
    };

    // Routes match exactly, without patterns: /api/order/5 and /api/order/6 each need their own
    // answer. The query plays no part.
    static QString key(const QByteArray& method, const QString& path)
    {
        return QString::fromLatin1(method) + ' ' + path;
    }

    // Openness depends on the method too: POST /api/order is open, GET /api/order needs the token.
    // Login has to be open, as it is where a client gets its token.
    bool isOpen(const FakeRequest& r) const
    {
        if (r.method == "GET")
            return r.path == "/api/menu" || r.path == "/api/order/items" || r.path == "/api/tables"
                || r.path.startsWith("/api/table/") || r.path.startsWith("/api/dish/")
                || r.path == "/api/events";
        return r.method == "POST"
            && (r.path == "/api/order" || r.path == "/api/auth/login" || r.path == "/api/admin/login");
    }

    void accept(QTcpSocket* socket)
    {
        m_sockets << socket;
        // One buffer per connection, kept alive by the callback until the socket is deleted.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // One readyRead may bring part of a request or several at once, so the loop runs until
            // no complete request is left; the remainder waits in the buffer.
            while (true) {
                const int headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
                FakeRequest req;
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                req.method = first.value(0);
                const QUrl target(QString::fromLatin1(first.value(1)));
                req.path = target.path();
                const QUrlQuery query(target);
                for (const auto& [k, v] : query.queryItems(QUrl::FullyDecoded)) {
                    req.query.insert(k, v);
                    req.queryItems << qMakePair(k, v);
                }
                for (int i = 1; i < lines.size(); ++i) {
                    const int colon = lines[i].indexOf(':');
                    if (colon > 0)
                        req.headers.insert(
                            lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
                }
                const int length = req.headers.value("content-length", "0").toInt();
                // The 4 is the blank line's CRLFCRLF. With headerEnd 100 and a length of 20, the
                // body starts at 104 and 124 bytes are needed; until then the headers are parsed
                // afresh on each arrival.
                if (buffer->size() < headerEnd + 4 + length)
                    return;
                req.body = buffer->mid(headerEnd + 4, length);
                buffer->remove(0, headerEnd + 4 + length);
                serve(socket, req);
            }
        });
        // Deletion is deferred because serve() can abort the socket from inside the readyRead
        // callback, which still uses it afterwards.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    FakeResponse answerFor(const FakeRequest& req)
    {
        const QString k = key(req.method, req.path);
        if (m_handlers.contains(k))
            return m_handlers[k](req);
        if (m_checkToken && req.method == "POST" && req.path == "/api/admin/login") {
            if (req.json().value("secret").toString() == m_secret)
                return FakeResponse::ok(QVariantMap { { "admin_token", m_token } });
            return FakeResponse::json({ { "code", -1 }, { "message", "认证失败" } }, 401);
        }
        auto it = m_scripts.find(k);
        if (it == m_scripts.end() || it->isEmpty())
            return FakeResponse::notFound();
        // Answers A, B are given as A, B, B: the last is never removed.
        return it->size() > 1 ? it->takeFirst() : it->first();
    }

    void serve(QTcpSocket* socket, const FakeRequest& req)
    {
        m_requests << req;
        // Comes before the token and key checks, so a dropped write leaves nothing behind and its
        // retry is carried out as new.
        if (m_dropNext > 0) {
            --m_dropNext;
            socket->abort();
            return;
        }
        if (m_checkToken && !isOpen(req)) {
            const QByteArray auth = req.header("authorization");
            if (!auth.startsWith("Bearer "))
                return send(
                    socket, FakeResponse::json({ { "code", -1 }, { "message", "需要管理员权限" } }, 401));
            // 7 is the length of "Bearer ". No bearer token gives 401, a wrong one 403.
            if (QString::fromUtf8(auth.mid(7)) != m_token)
                return send(
                    socket, FakeResponse::json({ { "code", -1 }, { "message", "Token无效或已过期" } }, 403));
        }
        const QByteArray idem = req.header("idempotency-key");
        // Looked up before answerFor(), so a replay does not use up a scripted answer.
        if (!idem.isEmpty() && req.method != "GET" && m_stored.contains(idem)) {
            const Stored& s = m_stored[idem];
            ++m_replays;
            // Bodies are compared byte for byte: the same JSON with its keys in another order
            // counts as a different request.
            if (s.method != req.method || s.path != req.path || s.body != req.body)
                return send(socket,
                    FakeResponse::json({ { "code", -1 }, { "message", "幂等键已用于其他请求" } }, 422));
            return send(socket, s.answer, true);
        }
        FakeResponse answer = answerFor(req);
        // The scripted Drop is used up but neither counted nor kept, so with Drop, ok a retry
        // under the same key gets the ok.
        if (answer.mode == FakeResponse::Mode::Drop) {
            socket->abort();
            return;
        }
        ++m_executions[key(req.method, req.path)];
        if (!idem.isEmpty() && req.method != "GET") {
            // Error answers are kept as well, so a retry under the same key sees the same error
            // even if the script has moved on. Mode and delay are reset, or the replay of an
            // AnswerLost would be lost again.
            FakeResponse kept = answer;
            kept.mode = FakeResponse::Mode::Normal;
            kept.delayMs = 0;
            m_stored.insert(idem, { req.method, req.path, req.body, kept });
        }
        if (answer.mode == FakeResponse::Mode::AnswerLost) {
            socket->abort();
            return;
        }
        // The write is already counted and kept, so a client that gives up during the delay has
        // still had it carried out. The timer leaves the station free for other requests.
        if (answer.delayMs > 0) {
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(answer.delayMs, socket, [this, guard, answer] {
                if (guard)
                    send(guard, answer);
            });
            return;
        }
        send(socket, answer);
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 422:
            return "Unprocessable Entity";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
        }
    }

    void send(QTcpSocket* socket, const FakeResponse& r, bool replayed = false)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
        head += "Content-Type: " + r.contentType + "\r\n";
        // Trickle promises 1000000 bytes more than the body holds and then sends only spaces; at
        // one every 20 ms that takes over five hours, so the client's own timeout has to end it.
        const qsizetype length
            = r.mode == FakeResponse::Mode::Trickle ? r.body.size() + 1000000 : r.body.size();
        if (r.mode != FakeResponse::Mode::NoLength)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        if (replayed)
            head += "Idempotent-Replayed: true\r\n";
        head += r.extraHeaders;
        if (r.mode == FakeResponse::Mode::NoLength) {
            socket->write(head + "Connection: close\r\n\r\n" + r.body);
            // Closes after the pending bytes are written, where abort() would discard them. The
            // close is what marks the end of this body.
            socket->disconnectFromHost();
            return;
        }
        head += "Connection: keep-alive\r\n\r\n";
        // Content-Length still states the body's size, so the client waits only if the scripted
        // body is not empty.
        if (r.mode == FakeResponse::Mode::HeadersOnly) {
            socket->write(head);
            return;
        }
        if (r.mode == FakeResponse::Mode::MidBody) {
            // A body of 9 bytes is announced as 9 and cut after 4. It takes a non-empty body for
            // the answer to be incomplete.
            socket->write(head + r.body.left(r.body.size() / 2));
            socket->flush();
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(10, socket, [guard] {
                if (guard)
                    guard->disconnectFromHost();
            });
            return;
        }
        if (r.mode == FakeResponse::Mode::Trickle) {
            socket->write(head);
            // Owned by the socket, so the trickle ends with the connection.
            auto timer = new QTimer(socket);
            QPointer<QTcpSocket> guard(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [guard] {
                if (guard && guard->state() == QAbstractSocket::ConnectedState)
                    guard->write(" ");
            });
            timer->start(r.trickleMs);
            return;
        }
        socket->write(head + r.body);
    }

    QTcpServer m_server;
    // Entries turn null when their socket is deleted, and stay in the list.
    QList<QPointer<QTcpSocket>> m_sockets;
    QHash<QString, QList<FakeResponse>> m_scripts;
    QHash<QString, Handler> m_handlers;
    QList<FakeRequest> m_requests;
    QHash<QString, int> m_executions;
    QHash<QByteArray, Stored> m_stored;
    int m_replays = 0;
    int m_dropNext = 0;
    bool m_checkToken = false;
    QString m_secret;
    QString m_token;
};
