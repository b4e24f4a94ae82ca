/*
 * Carries an update from the question to a server up to a script ready to run. checkUpdate yields
 * an offer, resolveDownloadUrl makes its address absolute, downloadUpdate returns the path of a
 * checked package, and prepareUpdate unpacks that package and calls writeApplyScript; the caller
 * hands each result on to the next step. The network and unpacking steps are coroutines on the
 * event loop; they read the process-wide limits(), which the test setters change, and both
 * transfers share one access manager. Failures inside them are thrown, caught at the end of the
 * public method, logged and turned into an empty result or false.
 */
#include "core/update/update_service.h"

#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/program_end.h"
#include "core/server/api_server.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"
#include "core/utils/reply_finished.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <unzip.h>

#include <chrono>
#include <memory>

namespace
{
constexpr int kConnectMs = 10000;
constexpr int kDefaultAnswerMs = 15000;
constexpr qint64 kDefaultAnswerBytes = 1024 * 1024;
constexpr int kDefaultStallMs = 30000;
constexpr qint64 kDefaultMaxEntries = 100000;
constexpr qint64 kDefaultMaxUnpacked = 2LL * 1024 * 1024 * 1024;
// Size of the unpacking buffer: 16 full reads of it make up the 4 MiB of one turn.
constexpr qint64 kReadChunk = 256 * 1024;
constexpr qint64 kBytesPerTurn = 4LL * 1024 * 1024; // unpacked before the loop gets a turn
// Small or empty entries hardly move the byte count, so entries are counted too; without this a
// long run of them would hold up the event loop.
constexpr int kEntriesPerTurn = 32;

// The bounds are read at the moment of use, not copied at the start of a step. An empty exePath
// stands for the running program.
struct Limits {
    int answerMs = kDefaultAnswerMs;
    qint64 answerBytes = kDefaultAnswerBytes;
    int stallMs = kDefaultStallMs;
    qint64 maxEntries = kDefaultMaxEntries;
    qint64 maxUnpacked = kDefaultMaxUnpacked;
    QString exePath;
};

Limits& limits()
{
    // Built on first use; handing out a reference lets the test setters write the same object that
    // the coroutines read.
    static Limits l;
    return l;
}

// One for the whole process, like the data client's: destroyed with the application object,
// it would leave the internals of a connection still open (an aborted check's) unfreed. The
// program's end (ProgramEnd) aborts a check or download still waiting, so that its coroutine
// resumes and ends instead of staying suspended with its frame for good, and then ends it.
QNetworkAccessManager* network()
{
    // The pointer turns null once the manager is deleted, so a later call makes a new one instead
    // of using a dangling address.
    static QPointer<QNetworkAccessManager> nam;
    if (!nam)
        nam = ProgramEnd::adopt(new QNetworkAccessManager);
    return nam;
}

// The handlers of a reply hold references into the waiting coroutine's frame: none may run
// once it has left.
void dropReply(QNetworkReply* reply)
{
    // Disconnecting comes first because abort() itself emits signals, and the locals their
    // handlers refer to may already be destroyed. The deletion is deferred because the coroutine
    // may have been resumed from within one of the reply's own signals.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

// Removes a folder tree without following links out of it.
void removeTree(const QString& path)
{
    QFileInfo info(path);
    // The link test comes first: a link to a folder is removed as a link, and a dangling one, for
    // which exists() is false, is still caught.
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    else if (info.exists())
        QDir(path).removeRecursively();
}

// One in single quotes for sh: an embedded quote closes, is escaped and reopens.
QString shQuote(const QString& text)
{
    QString out = text;
    // For example a'b becomes 'a'\''b', which sh joins back into a'b. Inside single quotes spaces,
    // $ and backslashes have no special meaning, so the quote is the only character to treat.
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// An entry name of the archive, checked: a relative path of plain components.
std::optional<QString> safeEntryName(const QByteArray& raw)
{
    // Stateless makes a multi-byte sequence cut off at the end an error instead of something kept
    // for a next call. Storing the result in a QString runs the decoding, so hasError() is
    // meaningful only after that.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = utf8.decode(raw);
    if (utf8.hasError() || name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return std::nullopt;
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':')))
        return std::nullopt; // absolute, or a drive letter
    // Only a whole component of two dots is refused: a/../b fails, a..b passes. Empty parts are
    // skipped, so a//b is accepted, and a trailing slash stays in the returned name, which is how
    // unpack knows a folder.
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    for (const QString& p : parts)
        if (p == QLatin1String(".."))
            return std::nullopt;
    return name;
}

// The file type bits of an entry made on Unix (0 when the entry carries none).
unsigned unixType(const unz_file_info64& info)
{
    // The high byte tells which system made the entry. Only for Unix are the upper 16 bits of
    // external_fa taken as a mode, of which 0170000 keeps the file type.
    const unsigned host = unsigned(info.version >> 8);
    if (host != 3) // not made on Unix: no type bits
        return 0;
    return unsigned((info.external_fa >> 16) & 0170000);
}

// Owns the archive handle across the suspensions and throws of unpack, closing it when the
// coroutine's frame unwinds. The handle is null when the archive could not be opened, so get()
// must be tested before use.
class Unzip
{
public:
    explicit Unzip(const QString& path)
        : m_file(unzOpen64(QFile::encodeName(path).constData()))
    {
    }
    ~Unzip()
    {
        if (m_file)
            unzClose(m_file);
    }
    unzFile get() const { return m_file; }

private:
    unzFile m_file;
};

// Unpacks into `into`; raises AppError naming the reason for a refused archive.
QCoro::Task<void> unpack(QString packagePath, QString into)
{
    Unzip zip(packagePath);
    if (!zip.get())
        throw AppError(QStringLiteral("不是有效的ZIP文件"));
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK)
        throw AppError(QStringLiteral("ZIP目录无法读取"));
    // Refused from the directory's own count, before the first entry is written.
    if (qint64(global.number_entry) > limits().maxEntries)
        throw AppError(QStringLiteral("条目过多: %1").arg(global.number_entry));
    const QDir root(into);
    qint64 unpacked = 0;
    qint64 files = 0;
    qint64 sinceTurn = 0;
    int entriesSinceTurn = 0;
    QByteArray buffer(kReadChunk, Qt::Uninitialized);
    int at = unzGoToFirstFile(zip.get());
    while (at == UNZ_OK) {
        unz_file_info64 info {};
        QByteArray name(4096, Qt::Uninitialized);
        if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0)
            != UNZ_OK)
            throw AppError(QStringLiteral("条目无法读取"));
        // The library ends the name with a zero only when it is shorter than the buffer, so the
        // search for the end is bounded by the buffer's size.
        name.truncate(int(qstrnlen(name.constData(), size_t(name.size()))));
        const std::optional<QString> entry = safeEntryName(name);
        if (!entry)
            throw AppError(QStringLiteral("条目名不安全: ") + QString::fromUtf8(name));
        const unsigned type = unixType(info);
        const bool isDir = entry->endsWith(QLatin1Char('/'));
        // Passes regular files, folders whose name ends in a slash, and entries without type bits.
        // A symbolic link (0120000) stops the whole archive, so no later entry can be written
        // through it.
        if (type != 0 && type != 0100000 && !(isDir && type == 0040000))
            throw AppError(QStringLiteral("条目不是普通文件: ") + *entry);
        // A second barrier after the name check. The entry ./ passes that check but cleans to the
        // root itself, which lacks the slash after the root's path and is refused here.
        const QString target = QDir::cleanPath(root.filePath(*entry));
        if (!target.startsWith(root.path() + QLatin1Char('/')))
            throw AppError(QStringLiteral("条目名不安全: ") + *entry);
        if (isDir) {
            if (!QDir().mkpath(target))
                throw AppError(QStringLiteral("无法创建文件夹: ") + *entry);
        } else {
            // The declared size is tested before the file is created, so an archive that admits to
            // being too large costs no writing for this entry.
            if (unpacked + qint64(info.uncompressed_size) > limits().maxUnpacked)
                throw AppError(QStringLiteral("解压后过大"));
            // An archive need not list a folder before the files in it, so the parent is made here
            // as well.
            if (!QDir().mkpath(QFileInfo(target).path()))
                throw AppError(QStringLiteral("无法创建文件夹: ") + *entry);
            QFile out(target);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw AppError(QStringLiteral("无法写入: ") + *entry);
            if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
                throw AppError(QStringLiteral("条目无法打开: ") + *entry);
            qint64 written = 0;
            int got = 0;
            // A read gives the number of bytes, 0 at the end of the entry or a negative error; the
            // loop ends on both, and the test after closing tells them apart.
            while ((got = unzReadCurrentFile(zip.get(), buffer.data(), unsigned(buffer.size()))) > 0) {
                written += got;
                unpacked += got;
                // The header's size may lie: count what really comes out.
                if (unpacked > limits().maxUnpacked) {
                    unzCloseCurrentFile(zip.get());
                    throw AppError(QStringLiteral("解压后过大"));
                }
                if (out.write(buffer.constData(), got) != got) {
                    unzCloseCurrentFile(zip.get());
                    throw AppError(QStringLiteral("无法写入: ") + *entry);
                }
                // Carried over from entry to entry, so many middle-sized files also reach the 4
                // MiB at which the event loop gets its turn.
                sinceTurn += got;
                if (sinceTurn >= kBytesPerTurn) {
                    sinceTurn = 0;
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                }
            }
            // The library reports a CRC mismatch on closing, and only when the entry was read to
            // its end. Comparing the written bytes with the header's size covers an entry that
            // stopped short.
            const int closed = unzCloseCurrentFile(zip.get());
            if (got < 0 || closed != UNZ_OK || written != qint64(info.uncompressed_size))
                throw AppError(QStringLiteral("条目损坏(CRC): ") + *entry);
            // Closing flushes what is still buffered, so a full disk may show up only in error()
            // afterwards.
            out.close();
            if (out.error() != QFileDevice::NoError)
                throw AppError(QStringLiteral("无法写入: ") + *entry);
            // The program's own files keep their executable bit.
            const unsigned mode = unsigned((info.external_fa >> 16) & 0777);
            QFile::Permissions perms
                = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
            // Only the owner's execute bit is taken over, and only when the entry has Unix type
            // bits: 0755 and 0775 both end as 0755, while 0644 stays 0644.
            if (type != 0 && (mode & 0100))
                perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
            out.setPermissions(perms);
            ++files;
        }
        if (++entriesSinceTurn >= kEntriesPerTurn) {
            entriesSinceTurn = 0;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
        at = unzGoToNextFile(zip.get());
    }
    // The walk must end with the end-of-list code; another code means the directory broke off, and
    // the entries unpacked so far must not pass for the whole package.
    if (at != UNZ_END_OF_LIST_OF_FILE)
        throw AppError(QStringLiteral("ZIP目录损坏"));
    // Folders do not count, so an archive of empty folders is refused too.
    if (files == 0)
        throw AppError(QStringLiteral("压缩包中没有文件"));
}
} // namespace

bool UpdateService::shouldCheckUpdate()
{
    const qint64 last = Prefs::getInt(QStringLiteral("update_last_check"), 0);
    // With no stored time `last` is 0 and the difference is the whole clock value, so a first run
    // checks. Exactly 4 hours is not yet enough.
    return Clock::nowMs() - last > kCheckIntervalMs;
}

QString UpdateService::ownBaseUrl()
{
    // The port really bound wins over the configured one; 0 is taken as not bound.
    const int port = ApiServer::boundPort() != 0 ? ApiServer::boundPort() : ApiServer::port();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

int UpdateService::compareVersion(const QString& a, const QString& b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    // Parts are compared as numbers, so 1.10 is newer than 1.9, and a missing part is 0, so 1.2
    // equals 1.2.0. With 1.2-beta the second part is not a number and counts 0, which makes it
    // older than 1.2.
    const auto part = [](const QStringList& parts, qsizetype i) -> qint64 {
        if (i >= parts.size())
            return 0;
        bool ok = false;
        const qint64 v = parts[i].toLongLong(&ok);
        return ok ? v : 0;
    };
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const qint64 x = part(pa, i);
        const qint64 y = part(pb, i);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkUpdate(QString currentVersion, QString baseUrl)
{
    try {
        // Trailing slashes are cut so that the path appended next does not begin with two.
        QString base = baseUrl.trimmed();
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        QUrl url(base + QStringLiteral("/api/check-update"));
        if (!url.isValid()
            || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            throw AppError(QStringLiteral("服务器地址无效: ") + baseUrl);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("version"), currentVersion);
        query.addQueryItem(QStringLiteral("platform"), QStringLiteral("windows"));
        url.setQuery(query);
        QNetworkRequest request(url);
        // At most 10 s may pass without any transfer, while the timer below bounds the whole
        // answer at 15 s. A limit of 200 ms set by a test lowers both.
        request.setTransferTimeout(qMin(kConnectMs, limits().answerMs));
        QNetworkReply* reply = network()->get(request);
        // Ends the reply on each way out of the block, by co_return or throw. It is declared
        // before the flags and the timer and so destroyed after them, which is why dropReply must
        // disconnect before it aborts.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
            reply, [](QNetworkReply* r) { dropReply(r); });
        // The whole answer within its limit, and no more than 1 MiB of it.
        bool tooLong = false;
        bool tooBig = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &tooLong] {
            tooLong = true;
            reply->abort();
        });
        deadline.start(limits().answerMs);
        QObject::connect(
            reply, &QNetworkReply::downloadProgress, reply, [reply, &tooBig](qint64 received, qint64) {
                if (received > limits().answerBytes && !tooBig) {
                    tooBig = true;
                    reply->abort();
                }
            });
        co_await ReplyFinished { reply };
        deadline.stop();
        // The flags are read before the reply's error, because abort() leaves only a general
        // "canceled" error that would hide the real reason.
        if (tooLong)
            throw AppError(QStringLiteral("检查更新超时"));
        if (tooBig)
            throw AppError(QStringLiteral("应答过大"));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means that no HTTP answer came, so the network error is the only explanation.
        // For an answer such as 404 Qt sets an error too; the status is tested first so that the
        // number gets logged.
        if (status == 0 && reply->error() != QNetworkReply::NoError)
            throw AppError(reply->errorString());
        if (status != 200) {
            AppLogger::warning(QStringLiteral("检查更新失败"), { { QStringLiteral("status"), status } });
            co_return std::nullopt;
        }
        // Reached with status 200 when the connection broke or stalled within the body.
        if (reply->error() != QNetworkReply::NoError)
            throw AppError(reply->errorString());
        const QByteArray body = reply->readAll();
        // Progress signals need not report each size reached, so the body itself is measured too.
        // Exactly 1,048,576 bytes still pass.
        if (body.size() > limits().answerBytes)
            throw AppError(QStringLiteral("应答过大"));
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(body);
        if (utf8.hasError())
            throw AppError(QStringLiteral("应答不是UTF-8文本"));
        QJsonParseError parse {};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject())
            throw AppError(QStringLiteral("应答不是JSON对象"));
        const QJsonObject answer = doc.object();
        const QJsonValue code = answer.value(QStringLiteral("code"));
        // A missing `code` or one sent as the text "0" is not a number and counts as no update,
        // not as an error.
        if (!code.isDouble() || code.toDouble() != 0) {
            AppLogger::info(QStringLiteral("无可用更新"),
                { { QStringLiteral("msg"), answer.value(QStringLiteral("message")).toVariant() } });
            co_return std::nullopt;
        }
        const QJsonValue data = answer.value(QStringLiteral("data"));
        if (!data.isObject())
            throw AppError(QStringLiteral("data 不是对象"));
        const UpdateInfo info = UpdateInfo::fromJson(data.toObject());
        // Written only after fromJson has accepted the data, so a check that failed before this
        // leaves the stored time as it was.
        Prefs::setInt(QStringLiteral("update_last_check"), Clock::nowMs());
        AppLogger::info(QStringLiteral("发现新版本"),
            { { QStringLiteral("version"), info.version }, { QStringLiteral("size"), info.fileSize } });
        co_return info;
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("检查更新异常"), {}, errorText(e));
    }
    co_return std::nullopt;
}

std::optional<QUrl> UpdateService::resolveDownloadUrl(const QString& downloadUrl, const QString& baseUrl)
{
    const QString text = downloadUrl.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text);
    if (!url.isValid())
        return std::nullopt;
    if (url.isRelative()) {
        QString base = baseUrl.trimmed();
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        url = QUrl(base).resolved(url);
    }
    // Tested after resolving, because a relative address takes its scheme and host from the base;
    // a base without a host fails here too.
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return std::nullopt;
    return url;
}

QCoro::Task<std::optional<QString>> UpdateService::downloadUpdate(
    QUrl url, qint64 expectedSize, QString md5, std::function<void(double)> progress)
{
    QString savePath;
    std::unique_ptr<QFile> file;
    QString folder;
    // Undoes whatever exists so far. The three variables live outside the try block so that this
    // still reaches them after an exception.
    const auto discard = [&] {
        if (file) {
            file->close();
            file->remove();
        }
        // The folder is still empty text when creating it failed. QDir would take that as the
        // current folder, so without this test the removal would hit the wrong tree.
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    };
    try {
        // The segment runs to the end of the address, query included: x.zip?t=1 becomes x.zipt1,
        // and x%20y.zip becomes x20y.zip. An address ending in a slash leaves nothing, and the
        // file is then called update_.
        const QString text = url.toString(QUrl::FullyEncoded);
        QString name;
        for (const QChar c : text.mid(text.lastIndexOf(QLatin1Char('/')) + 1))
            if ((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                || c == QLatin1Char('-') || c == QLatin1Char('_'))
                name += c;
        // A fresh folder of our own (owner only) in the shared temporary folder: nobody can
        // have planted a link under the file's name there.
        QTemporaryDir dir(QDir(AppPaths::tempDir()).filePath(QStringLiteral("orvanta-update-XXXXXX")));
        if (!dir.isValid())
            throw AppError(QStringLiteral("无法创建下载文件夹: ") + dir.errorString());
        // The folder must outlive this object, since the caller gets a path inside it. From here
        // on only discard() removes it in this method.
        dir.setAutoRemove(false);
        folder = dir.path();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        savePath = folder + QStringLiteral("/update_") + name;
        AppLogger::info(QStringLiteral("开始下载更新"),
            { { QStringLiteral("url"), text }, { QStringLiteral("savePath"), savePath } });
        file = std::make_unique<QFile>(savePath);
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw AppError(QStringLiteral("无法写入: ") + savePath);

        QNetworkRequest request(url);
        request.setTransferTimeout(limits().stallMs);
        // Redirects stay on the same scheme, host and port.
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        QNetworkReply* reply = network()->get(request);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
            reply, [](QNetworkReply* r) { dropReply(r); });
        // Bounds the memory used: Qt stops reading from the connection once 1 MiB waits here,
        // until the readyRead handler has taken it.
        reply->setReadBufferSize(1024 * 1024);
        QCryptographicHash hash(QCryptographicHash::Md5);
        qint64 received = 0;
        // -1 means no length was announced, as with a chunked answer; the size is then judged only
        // by the bytes that arrive.
        qint64 announced = -1;
        QString refused;
        QFile* out = file.get();
        // Keeps the first reason only. The text is set before abort(), because the abort can end
        // the wait and the code after it looks at this text to tell a refusal from a network
        // error.
        const auto refuse = [&](const QString& why) {
            if (refused.isEmpty())
                refused = why;
            reply->abort();
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
            // The headers are judged as soon as they arrive, so a wrong status or length stops the
            // transfer early instead of after the whole body.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status >= 300 && status < 400)
                return; // followed, or refused by the redirect policy
            if (status != 200) {
                refuse(QStringLiteral("HTTP %1").arg(status));
                return;
            }
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) {
                announced = length.toLongLong();
                if (announced != expectedSize)
                    refuse(QStringLiteral("长度不符: %1").arg(announced));
            }
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            if (!refused.isEmpty())
                return;
            const QByteArray chunk = reply->readAll();
            // Tested before writing, so the file never grows beyond the expected size even if the
            // server keeps sending.
            if (received + chunk.size() > expectedSize) {
                refuse(QStringLiteral("数据超过文件大小"));
                return;
            }
            if (out->write(chunk) != chunk.size()) {
                refuse(QStringLiteral("无法写入: ") + savePath);
                return;
            }
            // Hashing each chunk as it is written spares a second reading of the file at the end.
            hash.addData(chunk);
            received += chunk.size();
            // Without an announced length there is no progress report; the test also prevents a
            // division by 0.
            if (announced > 0 && progress)
                progress(double(received) / double(announced));
        });
        co_await ReplyFinished { reply };
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A status refused by the handler above has its reason in `refused` already. What is left
        // for this branch is no answer at all (status 0) or a redirect that was not followed.
        if (refused.isEmpty() && status != 200) {
            AppLogger::error(QStringLiteral("下载更新失败"), { { QStringLiteral("status"), status } });
            discard();
            co_return std::nullopt;
        }
        if (!refused.isEmpty())
            throw AppError(refused);
        if (reply->error() != QNetworkReply::NoError)
            throw AppError(reply->errorString());
        // Closed before its error is read, since the last buffered bytes reach the disk only now;
        // the path must not be handed out before that.
        out->close();
        if (out->error() != QFileDevice::NoError)
            throw AppError(QStringLiteral("无法写入: ") + savePath);
        AppLogger::info(QStringLiteral("更新下载完成"),
            { { QStringLiteral("size"), received }, { QStringLiteral("path"), savePath } });
        // More bytes were refused on arrival, so what this catches is a body that ended early
        // without an announced length.
        if (received != expectedSize)
            throw AppError(QStringLiteral("大小不符: %1/%2").arg(received).arg(expectedSize));
        // toHex() gives lower case while an offer may carry upper case, so case is ignored.
        if (QString::fromLatin1(hash.result().toHex()).compare(md5, Qt::CaseInsensitive) != 0)
            throw AppError(QStringLiteral("MD5不符"));
        co_return savePath;
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("下载更新异常"), {}, errorText(e));
    }
    // By now unwinding has dropped the reply, so no handler can write to the file while it is
    // being removed.
    discard();
    co_return std::nullopt;
}

QString UpdateService::stagingDir()
{
    return AppPaths::updateDir() + QStringLiteral("/staging");
}

QString UpdateService::scriptPath()
{
    return AppPaths::updateDir() + QStringLiteral("/apply_update.sh");
}

QString UpdateService::executablePath()
{
    return limits().exePath.isEmpty() ? QCoreApplication::applicationFilePath() : limits().exePath;
}

QCoro::Task<bool> UpdateService::prepareUpdate(QString packagePath)
{
    // Kept outside the try block so that the failure path can remove it. It is a neighbour of the
    // staging folder, so putting it in place is a rename and not a copy.
    const QString partial = AppPaths::updateDir() + QStringLiteral("/staging.partial");
    try {
        AppPaths::ensureDir(AppPaths::updateDir());
        // Leftovers of an interrupted run would otherwise mix with the new package.
        removeTree(partial);
        if (!QDir().mkpath(partial))
            throw AppError(QStringLiteral("无法创建: ") + partial);
        co_await unpack(packagePath, partial);
        // Complete: only now does it replace an older staging folder.
        const QString staging = stagingDir();
        const QString old = AppPaths::updateDir() + QStringLiteral("/staging.old");
        // The rename needs a free target name, so an earlier leftover goes first. The current
        // staging folder is moved aside, not deleted, and is removed only after the new one has
        // taken its place.
        removeTree(old);
        if (QFileInfo::exists(staging) && !QDir().rename(staging, old))
            throw AppError(QStringLiteral("无法替换: ") + staging);
        if (!QDir().rename(partial, staging))
            throw AppError(QStringLiteral("无法改名: ") + partial);
        removeTree(old);
        // Comes last, so the script is written only once the folder it copies from is complete.
        if (!writeApplyScript())
            co_return false;
        co_return true;
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("Windows更新准备异常"), {}, errorText(e));
    }
    removeTree(partial);
    co_return false;
}

bool UpdateService::writeApplyScript()
{
    // The script runs later and perhaps from another folder, so the paths put into it must be
    // absolute.
    const QString exe = QFileInfo(executablePath()).absoluteFilePath();
    const QString appDir = QFileInfo(exe).absolutePath();
    const QString script = scriptPath();
    // The order of the script's steps matters. Processes are matched by being the same file as
    // EXE, not by name; they get TERM, then after 3 s those still running get KILL, since a
    // running executable cannot be overwritten on Linux. Copying staging/. includes hidden files
    // and leaves files absent from the package alone. If the copy fails the script stops there,
    // keeping the staging folder and itself; otherwise it starts the program detached and deletes
    // itself last.
    const QStringList lines {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# 拓岚饭店管理系统 - 正在更新..."),
        QStringLiteral("EXE=") + shQuote(exe),
        QStringLiteral("APP_DIR=") + shQuote(appDir),
        QStringLiteral("STAGING=") + shQuote(stagingDir()),
        QStringLiteral("SELF=") + shQuote(script),
        QStringLiteral("sleep 2"),
        QString(),
        QStringLiteral("# 结束正在运行的本程序: 只认可执行文件就是这个文件的进程 (/proc/<pid>/exe)"),
        QStringLiteral("running() {"),
        QStringLiteral("  for d in /proc/[0-9]*; do"),
        QStringLiteral("    [ \"$d/exe\" -ef \"$EXE\" ] 2>/dev/null && echo \"${d#/proc/}\""),
        QStringLiteral("  done"),
        QStringLiteral("}"),
        QStringLiteral("for pid in $(running); do kill -TERM \"$pid\" 2>/dev/null; done"),
        QStringLiteral("sleep 3"),
        QStringLiteral("for pid in $(running); do kill -KILL \"$pid\" 2>/dev/null; done"),
        QString(),
        QStringLiteral("# 替换文件"),
        QStringLiteral("cp -R \"$STAGING\"/. \"$APP_DIR\"/ || exit 1"),
        QString(),
        QStringLiteral("# 删除临时文件"),
        QStringLiteral("rm -rf \"$STAGING\""),
        QString(),
        QStringLiteral("# 启动新版本: 在程序所在文件夹中启动, 它在那里找到 config"),
        QStringLiteral("cd \"$APP_DIR\" || exit 1"),
        QStringLiteral("if command -v setsid >/dev/null 2>&1; then"),
        QStringLiteral("  setsid \"$EXE\" </dev/null >/dev/null 2>&1 &"),
        QStringLiteral("else"),
        QStringLiteral("  nohup \"$EXE\" </dev/null >/dev/null 2>&1 &"),
        QStringLiteral("fi"),
        QStringLiteral("rm -f \"$SELF\""),
    };
    try {
        AppPaths::ensureDir(AppPaths::updateDir());
        QFile file(script);
        // Removed first because NewOnly refuses an existing file; a link under this name is
        // removed itself, so the script is not written through it to another place.
        file.remove();
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw AppError(QStringLiteral("无法写入: ") + script);
        const QByteArray bytes = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
        // QFile buffers its writes, so success is reported only after flush() has shown that the
        // bytes could be written.
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw AppError(QStringLiteral("无法写入: ") + script);
        file.close();
        // The owner may run it directly; group and others get no access.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        AppLogger::info(QStringLiteral("Windows更新准备完成"), { { QStringLiteral("bat"), script } });
        return true;
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("Windows更新准备异常"), {}, errorText(e));
    }
    return false;
}

void UpdateService::setExecutablePathForTests(const QString& path)
{
    // Through executablePath() this also decides which folder the script copies into and which
    // processes it stops.
    limits().exePath = path;
}

void UpdateService::setCheckLimitsForTests(int answerMs, qint64 maxBytes)
{
    // A check already waiting keeps the timer it started with, but compares its size with the new
    // byte limit.
    limits().answerMs = answerMs;
    limits().answerBytes = maxBytes;
}

void UpdateService::setStallTimeoutForTests(int ms)
{
    // Read when a download builds its request, so a transfer under way keeps its old timeout.
    limits().stallMs = ms;
}

void UpdateService::setArchiveLimitsForTests(qint64 maxEntries, qint64 maxUnpackedBytes)
{
    // unpack tests the entry count once at its start but the byte limit at each read, so a change
    // of the latter reaches an archive being unpacked.
    limits().maxEntries = maxEntries;
    limits().maxUnpacked = maxUnpackedBytes;
}

void UpdateService::resetLimitsForTests()
{
    // Replaces the whole object, so the executable path set for tests is cleared as well.
    limits() = Limits {};
}
