#include "core/server/api_server_downloads.h"
#include "core/server/api_server_http.h"
#include "core/server/api_server_p.h"

#include "core/notify/station_events.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/utils/app_logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <qcorosignal.h>
#include <qcorotimer.h>

#include <cmath>
#include <memory>

// The update offer, files of the update folder and the phone installer.
//
// Files run to hundreds of megabytes and are never held in memory: after the headers, a file
// is read from disk as the socket drains, with at most a few hundred KiB queued per download,
// so the loop keeps serving phones meanwhile. The MD5 digest of an update file is computed in
// slices with a loop turn between them, once per version of the file. Names from the request
// never leave the update folder.

namespace
{

const QString kNoFile = QStringLiteral("文件不存在");
const QString kDownloadFailed = QStringLiteral("下载失败");
const QString kApkMissing = QStringLiteral("APK文件不存在，请确保apk/orvanta.apk文件已随安装包分发");
const QString kServerInternal = QStringLiteral("服务器内部错误");
const QString kBadRange = QStringLiteral("请求范围无效");

constexpr qint64 kQueueBound = 256 * 1024; // unsent bytes before reading pauses
constexpr qint64 kReadChunk = 128 * 1024; // one read from disk while sending
constexpr qint64 kMd5Slice = 8LL * 1024 * 1024; // digest work per loop turn
constexpr qint64 kMd5Read = 1024 * 1024;
constexpr qint64 kBroadcastIntervalMs = 4LL * 3600 * 1000; // the stations' check interval
constexpr int kMd5CacheSize = 64;

// ----- state -----

struct Md5Job {
    std::shared_ptr<Md5Pending> pending = std::make_shared<Md5Pending>();
    bool done = false;
    std::optional<QString> digest;
};

struct State {
    QHash<QString, QString> md5Cache; // "path|size|mtime" -> digest
    QStringList md5Order; // oldest first
    QHash<QString, std::shared_ptr<Md5Job>> md5Jobs;
    QHash<QString, qint64> lastOffer; // offered version -> last broadcast (ms)
    QSet<QString> warned; // "version|key" already warned about
    qint64 maxQueued = 0;
    int md5Computations = 0;
    qint64 readFailureAt = -1;
    QList<QPointer<QObject>> downloads;
};

State& st()
{
    static State s;
    return s;
}

// A read of `max` bytes at the file's position; empty on a failure (also the test fault).
QByteArray readSome(QFile& file, qint64 max)
{
    const qint64 failAt = st().readFailureAt;
    if (failAt >= 0 && file.pos() + max > failAt) {
        if (file.pos() >= failAt)
            return {};
        max = failAt - file.pos();
    }
    return file.read(max);
}

// ----- sending a file on the socket taken over from the HTTP layer -----

// Sends the answer's head, then `length` bytes of the file from its current position, reading
// only while less than kQueueBound waits unsent. A client that takes nothing for the idle
// time-out is dropped; a read failure closes the connection short of the length, so no client
// takes a cut file for a whole one. The connection closes after the body.
class FileSender : public QObject
{
public:
    FileSender(QTcpSocket* socket, std::shared_ptr<QFile> file, qint64 length, QString failureLog)
        : m_socket(socket)
        , m_file(std::move(file))
        , m_remaining(length)
        , m_failureLog(std::move(failureLog))
    {
        m_socket->setParent(this);
        st().downloads.removeIf([](const QPointer<QObject>& d) { return d.isNull(); });
        st().downloads.append(this);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, [this] { drop(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        // Input is read and dropped: unread input at the close would reset the connection
        // and could cut the end of the file on its way to the client.
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_socket->readAll(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                finish();
        });
    }

    void start(const QByteArray& head)
    {
        m_socket->readAll();
        m_socket->write(head);
        pump();
    }

private:
    void pump()
    {
        if (m_finished)
            return;
        m_idle.start(ApiHttp::settings().idleTimeoutMs);
        while (m_remaining > 0 && m_socket->bytesToWrite() < kQueueBound) {
            const QByteArray data = readSome(*m_file, std::min(kReadChunk, m_remaining));
            if (data.isEmpty()) {
                AppLogger::error(m_failureLog,
                    { { QStringLiteral("file"), QFileInfo(m_file->fileName()).fileName() } },
                    m_file->error() != QFileDevice::NoError ? m_file->errorString()
                                                            : QStringLiteral("读取中断"));
                drop();
                return;
            }
            m_socket->write(data);
            m_remaining -= data.size();
            st().maxQueued = std::max(st().maxQueued, m_socket->bytesToWrite());
        }
        if (m_remaining == 0 && !m_closing) {
            m_closing = true;
            m_file.reset();
            // What is queued still goes out; the idle timer still guards a client that stops.
            m_socket->disconnectFromHost();
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        }
    }

    void drop()
    {
        if (m_finished)
            return;
        m_socket->abort();
        finish();
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_idle.stop();
        m_file.reset();
        deleteLater();
    }

    QTcpSocket* m_socket;
    std::shared_ptr<QFile> m_file;
    qint64 m_remaining;
    QString m_failureLog;
    QTimer m_idle;
    bool m_closing = false;
    bool m_finished = false;
};

// The pipeline adds these to every answer it sends itself; a taken-over socket needs them too.
const QByteArray kSecurityHeaders[][2] = {
    { "X-Frame-Options", "SAMEORIGIN" },
    { "X-Content-Type-Options", "nosniff" },
    { "Referrer-Policy", "strict-origin-when-cross-origin" },
    { "X-XSS-Protection", "1; mode=block" },
};

// An answer whose body is `length` bytes of the opened file from its current position (none
// for HEAD). Headers go out only when the connection is still there to take them.
ApiResponse fileAnswer(const ApiRequest& request, int status, HttpHeaders headers,
    std::shared_ptr<QFile> file, qint64 length, const QString& failureLog, const QElapsedTimer& timer)
{
    const bool head = request.method == "HEAD";
    const QByteArray origin = request.header("Origin");
    if (ApiServer::originAllowed(QString::fromUtf8(origin), ApiServer::publicUrl())) {
        const auto set = [&headers](const QByteArray& name, const QByteArray& value) {
            headers.removeIf([&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
            headers.append({ name, value });
        };
        set("Access-Control-Allow-Origin", origin);
        set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        set("Access-Control-Allow-Headers", "Content-Type, Authorization");
        set("Access-Control-Allow-Credentials", "true");
    }
    for (const auto& h : kSecurityHeaders)
        headers.append({ h[0], h[1] });
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ApiHttp::reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";

    ApiResponse response;
    response.status = status;
    const QString method = QString::fromLatin1(request.method);
    const QString path = request.path;
    const qint64 elapsed = timer.elapsed();
    response.takeOver = [out, file, length = head ? 0 : length, failureLog, method, path, status, elapsed](
                            QTcpSocket* socket) {
        // The pipeline leaves the answer's log line to a socket it hands over.
        AppLogger::apiResponse(method, path, status, {}, elapsed);
        auto* sender = new FileSender(socket, file, length, failureLog);
        sender->start(out);
    };
    return response;
}

QByteArray contentDisposition(const QString& name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return "attachment; filename=\"" + escaped.toUtf8() + '"';
}

// ----- MD5 of update files -----

QCoro::Task<std::optional<QString>> computeMd5(QString path)
{
    ++st().md5Computations;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    const qint64 size = file.size();
    while (file.pos() < size) {
        qint64 slice = 0;
        while (slice < kMd5Slice && file.pos() < size) {
            const QByteArray data = readSome(file, std::min(kMd5Read, size - file.pos()));
            if (data.isEmpty())
                co_return std::nullopt;
            hash.addData(data);
            slice += data.size();
        }
        // Let the loop serve others between slices.
        if (file.pos() < size)
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return QString::fromLatin1(hash.result().toHex());
}

// The digest of the file as it is now (size and modification time); requests for one file
// that arrive while it is computed wait for that one computation.
QCoro::Task<std::optional<QString>> md5Of(QFileInfo info)
{
    const QString key = QStringLiteral("%1|%2|%3")
                            .arg(info.absoluteFilePath())
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch());
    if (const auto cached = st().md5Cache.constFind(key); cached != st().md5Cache.constEnd())
        co_return *cached;
    if (const auto running = st().md5Jobs.value(key)) {
        if (!running->done)
            co_await qCoro(running->pending.get(), &Md5Pending::finished);
        // A copy: QCoro's co_return moves from a non-const lvalue, which would empty the
        // shared result for the other waiters.
        const std::optional<QString> digest = running->digest;
        co_return digest;
    }
    const auto job = std::make_shared<Md5Job>();
    st().md5Jobs.insert(key, job);
    job->digest = co_await computeMd5(info.absoluteFilePath());
    job->done = true;
    if (st().md5Jobs.value(key) == job)
        st().md5Jobs.remove(key);
    if (job->digest) {
        st().md5Cache.insert(key, *job->digest);
        st().md5Order << key;
        while (st().md5Order.size() > kMd5CacheSize)
            st().md5Cache.remove(st().md5Order.takeFirst());
    }
    const std::optional<QString> digest = job->digest;
    emit job->pending->finished();
    co_return digest;
}

// ----- update files -----

QString updateFolder()
{
    const QString configured = Prefs::getString(QStringLiteral("update_server_dir"));
    return configured.trimmed().isEmpty() ? AppPaths::exeDir() + QStringLiteral("/orvanta-update-server")
                                          : configured;
}

// The file named by the route parameter, directly in the update folder; nullopt when the name
// is unsafe or no such file is there (links followed).
std::optional<QFileInfo> updateFile(const QString& param)
{
    QString name = param;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return std::nullopt;
    name = QString::fromUtf8(QByteArray::fromPercentEncoding(name.toUtf8()));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1String("..")))
        return std::nullopt;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    const QString folder = QFileInfo(updateFolder()).canonicalFilePath();
    if (folder.isEmpty())
        return std::nullopt;
    const QFileInfo resolved(QFileInfo(folder + QLatin1Char('/') + name).canonicalFilePath());
    if (resolved.filePath().isEmpty() || !resolved.isFile() || resolved.absolutePath() != folder)
        return std::nullopt;
    return resolved;
}

QCoro::Task<ApiResponse> handleDownloadUpdateFile(ApiRequest request)
{
    QElapsedTimer timer;
    timer.start();
    const auto found = updateFile(request.param(QStringLiteral("path")));
    if (!found)
        co_return ApiResponse::text(kNoFile, 404);
    const QFileInfo info = *found;
    const auto fail = [&info](const QString& error) {
        AppLogger::error(
            QStringLiteral("更新文件下载异常"), { { QStringLiteral("file"), info.fileName() } }, error);
        return ApiResponse::text(kDownloadFailed, 500);
    };
    const std::optional<QString> md5 = co_await md5Of(info);
    if (!md5)
        co_return fail(QStringLiteral("无法读取文件"));
    auto file = std::make_shared<QFile>(info.absoluteFilePath());
    if (!file->open(QIODevice::ReadOnly))
        co_return fail(file->errorString());
    HttpHeaders headers {
        { "Content-Type", "application/octet-stream" },
        { "Content-Disposition", contentDisposition(info.fileName()) },
        { "X-File-MD5", md5->toLatin1() },
    };
    co_return fileAnswer(
        request, 200, headers, file, file->size(), QStringLiteral("更新文件下载异常"), timer);
}

// ----- the installer -----

std::optional<QString> installerPath()
{
    const QString exe = AppPaths::exeDir();
    const QString work = AppPaths::workDir();
    const QStringList candidates {
        exe + QStringLiteral("/apk/orvanta.apk"),
        exe + QStringLiteral("/assets/orvanta.apk"),
        exe + QStringLiteral("/orvanta.apk"),
        work + QStringLiteral("/apk/orvanta.apk"),
        work + QStringLiteral("/assets/orvanta.apk"),
        work + QStringLiteral("/orvanta.apk"),
    };
    for (const QString& path : candidates)
        if (QFileInfo(path).isFile())
            return path;
    return std::nullopt;
}

// A decimal that fits 64 bits, digits only.
std::optional<qint64> rangeNumber(const QByteArray& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

struct Window {
    qint64 start = 0;
    qint64 end = 0; // inclusive
};
enum class RangeKind { None, Window, Unreadable, Unsatisfiable };

RangeKind parseRange(const ApiRequest& request, qint64 size, Window& window)
{
    if (!request.hasHeader("Range"))
        return RangeKind::None;
    const QByteArray value = request.header("Range");
    if (!value.startsWith("bytes="))
        return RangeKind::None;
    const QList<QByteArray> parts = value.mid(6).split('-');
    if (parts.size() != 2)
        return RangeKind::Unreadable;
    const std::optional<qint64> start = rangeNumber(parts[0]);
    if (!start)
        return RangeKind::Unreadable; // a suffix range included
    qint64 end = size - 1;
    if (!parts[1].isEmpty()) {
        const std::optional<qint64> e = rangeNumber(parts[1]);
        if (!e)
            return RangeKind::Unreadable;
        end = std::min(*e, size - 1);
    }
    if (*start >= size || end < *start)
        return RangeKind::Unsatisfiable;
    window = { *start, end };
    return RangeKind::Window;
}

QCoro::Task<ApiResponse> handleDownloadApk(ApiRequest request)
{
    QElapsedTimer timer;
    timer.start();
    const auto internal = [] { return ApiServerPrivate::refusal(500, kServerInternal); };
    const std::optional<QString> path = installerPath();
    if (!path)
        co_return ApiServerPrivate::refusal(404, kApkMissing);
    auto file = std::make_shared<QFile>(*path);
    if (!file->open(QIODevice::ReadOnly)) {
        AppLogger::error(QStringLiteral("APK下载失败"), {}, file->errorString());
        co_return internal();
    }
    const qint64 size = file->size();
    HttpHeaders headers {
        { "Content-Type", "application/vnd.android.package-archive" },
        { "Content-Disposition", "attachment; filename=\"orvanta_restaurant.apk\"" },
        { "Accept-Ranges", "bytes" },
        { "Access-Control-Allow-Origin", "*" },
    };
    Window window;
    switch (parseRange(request, size, window)) {
    case RangeKind::Unreadable:
        AppLogger::error(QStringLiteral("APK下载失败"), {},
            QStringLiteral("无法解析Range: ") + QString::fromLatin1(request.header("Range")));
        co_return internal();
    case RangeKind::Unsatisfiable: {
        ApiResponse refused = ApiServerPrivate::refusal(416, kBadRange);
        refused.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
        co_return refused;
    }
    case RangeKind::Window: {
        if (!file->seek(window.start)) {
            AppLogger::error(QStringLiteral("APK下载失败"), {}, file->errorString());
            co_return internal();
        }
        headers.append({ "Content-Range",
            "bytes " + QByteArray::number(window.start) + '-' + QByteArray::number(window.end) + '/'
                + QByteArray::number(size) });
        co_return fileAnswer(
            request, 206, headers, file, window.end - window.start + 1, QStringLiteral("APK下载失败"), timer);
    }
    case RangeKind::None:
        break;
    }
    co_return fileAnswer(request, 200, headers, file, size, QStringLiteral("APK下载失败"), timer);
}

// ----- the update offer -----

// Each part's integer value (0 when it is not one), position by position, missing parts 0.
int compareVersion(const QString& a, const QString& b)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const auto parts = [](const QString& v) {
        QList<qint64> out;
        for (const QString& p : v.split(QLatin1Char('.'))) {
            bool ok = false;
            const qint64 n = integer.match(p).hasMatch() ? p.toLongLong(&ok) : 0;
            out << (ok ? n : 0);
        }
        return out;
    };
    const QList<qint64> pa = parts(a);
    const QList<qint64> pb = parts(b);
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qint64 x = pa.value(i, 0);
        const qint64 y = pb.value(i, 0);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

struct Offer {
    QString latestVersion = QString::fromLatin1(ApiServer::kVersion);
    QString downloadUrl;
    qint64 fileSize = 0;
    QString releaseNotes;
    bool forceUpdate = false;
    QString md5;
};

// The deployer's description, or nullopt when no file is usable (a key of the wrong type
// makes the whole file unusable).
std::optional<Offer> readOffer(const QString& platform)
{
    QByteArray text;
    bool found = false;
    for (const QString& path : { AppPaths::configDir() + QStringLiteral("/update.json"),
             AppPaths::workDir() + QStringLiteral("/update.json") }) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            continue;
        text = file.readAll();
        if (file.error() != QFileDevice::NoError)
            continue;
        found = true;
        break;
    }
    if (!found)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    Offer offer;
    const auto text_ = [&o](const QString& key, QString& into) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            return true;
        if (!v.isString())
            return false;
        into = v.toString();
        return true;
    };
    const QString urlKey = platform == QLatin1String("android") ? QStringLiteral("android_download_url")
                                                                : QStringLiteral("windows_download_url");
    if (!text_(QStringLiteral("latest_version"), offer.latestVersion) || !text_(urlKey, offer.downloadUrl)
        || !text_(QStringLiteral("release_notes"), offer.releaseNotes)
        || !text_(QStringLiteral("md5"), offer.md5))
        return std::nullopt;
    if (const QJsonValue v = o.value(QStringLiteral("file_size")); !v.isUndefined()) {
        const double d = v.isDouble() ? v.toDouble() : std::nan("");
        if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 9007199254740992.0)
            return std::nullopt;
        offer.fileSize = qint64(d);
    }
    if (const QJsonValue v = o.value(QStringLiteral("force_update")); !v.isUndefined()) {
        if (!v.isBool())
            return std::nullopt;
        offer.forceUpdate = v.toBool();
    }
    return offer;
}

// A station checks size and checksum before using a download: say once per version when the
// offer lacks them.
void warnIncompleteOffer(const Offer& offer)
{
    const auto warn = [&offer](const QString& key) {
        const QString mark = offer.latestVersion + QLatin1Char('|') + key;
        if (st().warned.contains(mark))
            return;
        st().warned.insert(mark);
        AppLogger::warning(QStringLiteral("更新描述缺少校验信息"),
            { { QStringLiteral("version"), offer.latestVersion }, { QStringLiteral("key"), key } });
    };
    if (offer.md5.isEmpty())
        warn(QStringLiteral("md5"));
    if (offer.fileSize == 0)
        warn(QStringLiteral("file_size"));
}

QCoro::Task<ApiResponse> handleCheckUpdate(ApiRequest request)
{
    const QString version = request.queryValue(QStringLiteral("version"));
    const QString platform = request.queryValue(QStringLiteral("platform"), QStringLiteral("android"));
    const std::optional<Offer> read = readOffer(platform);
    const Offer offer = read.value_or(Offer {});
    const bool hasUpdate = read && compareVersion(offer.latestVersion, version) > 0;
    if (read)
        warnIncompleteOffer(offer);
    const JsonObject data {
        { QStringLiteral("has_update"), hasUpdate },
        { QStringLiteral("current_version"), QString::fromLatin1(ApiServer::kVersion) },
        { QStringLiteral("latest_version"), offer.latestVersion },
        { QStringLiteral("download_url"), hasUpdate ? offer.downloadUrl : QString() },
        { QStringLiteral("file_size"), offer.fileSize },
        { QStringLiteral("release_notes"), offer.releaseNotes },
        { QStringLiteral("force_update"), offer.forceUpdate },
        { QStringLiteral("md5"), offer.md5 },
    };
    if (hasUpdate) {
        // The route is open to anyone: one ring per offered version per check interval.
        const qint64 now = Clock::nowMs();
        const auto last = st().lastOffer.constFind(offer.latestVersion);
        if (last == st().lastOffer.constEnd() || now - *last >= kBroadcastIntervalMs || now < *last) {
            st().lastOffer.insert(offer.latestVersion, now);
            StationEvents::instance().announceUpdateAvailable(JsonObject {
                { QStringLiteral("version"), offer.latestVersion },
                { QStringLiteral("release_notes"), offer.releaseNotes },
                { QStringLiteral("force_update"),
                    offer.forceUpdate } }.toVariant());
        }
    }
    ApiResponse response = ApiServer::successResponse(data.toVariant());
    AppLogger::apiResponse(
        QStringLiteral("GET"), QStringLiteral("/api/check-update"), 200, QString::fromUtf8(response.body));
    co_return response;
}

} // namespace

namespace DownloadsForTest
{
void reset()
{
    auto& s = st();
    s.md5Cache.clear();
    s.md5Order.clear();
    s.lastOffer.clear();
    s.warned.clear();
    s.maxQueued = 0;
    s.md5Computations = 0;
    s.readFailureAt = -1;
}
qint64 maxQueuedBytes()
{
    return st().maxQueued;
}
int md5Computations()
{
    return st().md5Computations;
}
int openDownloads()
{
    st().downloads.removeIf([](const QPointer<QObject>& d) { return d.isNull(); });
    return int(st().downloads.size());
}
void setReadFailureAt(qint64 offset)
{
    st().readFailureAt = offset;
}
} // namespace DownloadsForTest

void ApiServer::installUpdateRoutes()
{
    addRoutes({
        { "GET", "/api/check-update", handleCheckUpdate, Body::Any,
            Failure::bare(QStringLiteral("检查更新异常"), QStringLiteral("服务器错误")) },
        { "GET", "/api/download/apk", handleDownloadApk },
        { "GET", "/updates/<path|.*>", handleDownloadUpdateFile },
    });
}
