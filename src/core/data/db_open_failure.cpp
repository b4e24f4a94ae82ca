#include "core/data/db_open_failure.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace
{
constexpr int kHeaderSize = 100;

bool hasCjk(const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x3000)
            return true;
    }
    return false;
}

// The file's header is the engine's, but the file is shorter than the header says it is, or
// not a whole number of pages: the end was never written.
bool endsEarly(const QByteArray& head, qint64 size)
{
    if (head.size() < kHeaderSize)
        return true;
    const auto* b = reinterpret_cast<const uchar*>(head.constData());
    qint64 pageSize = qFromBigEndian<quint16>(b + 16);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return false; // a header that is itself broken: the engine says what it found
    if (size % pageSize != 0)
        return true;
    // The page count is valid while the change counter matches the one it was written with.
    const quint32 pages = qFromBigEndian<quint32>(b + 28);
    const bool countValid = qFromBigEndian<quint32>(b + 24) == qFromBigEndian<quint32>(b + 92);
    return countValid && pages > 0 && size < qint64(pages) * pageSize;
}
} // namespace

DbOpenFailure DbOpenFailure::of(const QString& path, const QString& engineText, bool busy)
{
    DbOpenFailure f;
    f.path = path;
    f.detail = engineText;
    const QString lower = engineText.toLower();
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (busy) {
        f.kind = Kind::Held;
        return f;
    }
    if (lower.contains(QLatin1String("disk is full")) || lower.contains(QLatin1String("no space"))) {
        f.kind = Kind::DiskFull;
        return f;
    }
    if (lower.contains(QLatin1String("disk i/o error"))) {
        f.kind = Kind::DiskError;
        return f;
    }
    if (!file.exists()) {
        f.kind = !folder.isDir() || !folder.isWritable() ? Kind::FolderNotWritable : Kind::Other;
        if (f.kind == Kind::Other && lower.contains(QLatin1String("unable to open")))
            f.kind = Kind::FolderNotWritable;
        return f;
    }
    if (!file.isFile()) {
        f.kind = Kind::NotDatabase;
        return f;
    }
    QFile in(path);
    if (!file.isReadable() || !in.open(QIODevice::ReadOnly)) {
        f.kind = in.error() == QFileDevice::PermissionsError || !file.isReadable() ? Kind::NoPermission
                                                                                   : Kind::DiskError;
        return f;
    }
    const QByteArray head = in.read(kHeaderSize);
    if (in.error() == QFileDevice::ReadError) {
        f.kind = Kind::DiskError;
        return f;
    }
    const qint64 size = file.size();
    if (size > 0 && !head.startsWith(QByteArrayLiteral("SQLite format 3\0"))) {
        f.kind = Kind::NotDatabase;
        return f;
    }
    if (size > 0 && endsEarly(head, size)) {
        f.kind = Kind::CutShort;
        return f;
    }
    if (lower.contains(QLatin1String("malformed")) || lower.contains(QLatin1String("corrupt")))
        f.kind = Kind::Damaged;
    else if (lower.contains(QLatin1String("not a database")))
        f.kind = Kind::NotDatabase;
    // The open's own findings already say in words what could not be written (data/, backups/,
    // a file of its own): an English "Permission denied" they quote does not make it the file's.
    else if (hasCjk(engineText))
        f.kind = Kind::Other;
    else if (lower.contains(QLatin1String("readonly")) || lower.contains(QLatin1String("read-only"))
        || lower.contains(QLatin1String("permission")) || lower.contains(QLatin1String("unable to open")))
        f.kind = folder.isWritable() ? Kind::NoPermission : Kind::FolderNotWritable;
    else
        f.kind = Kind::Other;
    return f;
}

bool DbOpenFailure::hasRemedy() const
{
    return kind != Kind::None && (kind != Kind::Other || hasCjk(detail));
}

QString DbOpenFailure::text() const
{
    const QString restore = QStringLiteral("请从备份恢复：在下面选一个备份，或选择其他备份文件。");
    switch (kind) {
    case Kind::None:
        return {};
    case Kind::NotDatabase:
        return QStringLiteral("数据库文件 %1 "
                              "不是本程序的数据库（可能被其他文件覆盖，或复制时出错），其中的数据无法读取。")
                   .arg(path)
            + restore;
    case Kind::CutShort:
        return QStringLiteral(
                   "数据库文件 %1 "
                   "不完整：文件在中途被截断（可能复制或保存时中断，或磁盘空间不足），其中的数据无法读取。")
                   .arg(path)
            + restore;
    case Kind::Damaged:
        return QStringLiteral("数据库文件 %1 已损坏（可能因磁盘故障或突然断电），其中的数据无法读取。")
                   .arg(path)
            + restore;
    case Kind::NoPermission:
        return QStringLiteral(
            "运行本程序的账户不能读写数据库文件 %1。请让电脑的管理员允许这个账户读写这个文件。")
            .arg(path);
    case Kind::FolderNotWritable:
        return QStringLiteral(
            "数据文件夹 %1 无法写入，数据库文件无法打开或创建。请让运行本程序的账户可以写入这个文件夹，"
            "或把程序移到可以写入的文件夹（不要放在只读的U盘、光盘或受保护的系统文件夹中）。")
            .arg(QFileInfo(path).absolutePath());
    case Kind::DiskFull:
        return QStringLiteral(
            "磁盘已满，数据库文件 %1 无法打开。请删除或移走这个磁盘上不需要的文件，腾出空间。")
            .arg(path);
    case Kind::DiskError:
        return QStringLiteral("读取数据库文件 %1 时磁盘出错（可能是磁盘故障，或U盘、网络盘已断开）。"
                              "请检查磁盘和连接；磁盘损坏时，请把程序和 backups 文件夹复制到其他磁盘。")
            .arg(path);
    case Kind::Held:
        return QStringLiteral(
            "数据库文件 %1 "
            "被其他程序占用。请关闭正在使用这个文件的程序（如数据库查看工具、备份或同步软件）。")
            .arg(path);
    case Kind::Other:
        break;
    }
    // The open's own findings are already in words (what the file holds that the program
    // never makes, a folder in the way); the engine's English is not.
    if (hasCjk(detail))
        return QStringLiteral("数据库文件 %1 未能打开: %2").arg(path, detail);
    return QStringLiteral("数据库文件 %1 未能打开，原因不明（详情已写入日志）。").arg(path);
}

namespace
{
// Words a client station takes for a lost login, whatever else the text says.
bool soundsLikeLogin(const QString& text)
{
    for (const char* word : { "权限", "Token", "token", "认证" }) {
        if (text.contains(QString::fromUtf8(word)))
            return true;
    }
    return false;
}
} // namespace

DbUnavailableError::DbUnavailableError(
    Why why, const QString& message, const QString& station, const QString& detail)
    : std::runtime_error(message.toStdString())
    , m_why(why)
    , m_station(soundsLikeLogin(station)
              ? QStringLiteral("主站的数据库文件暂时无法使用，本站暂不提供服务。请在主站电脑上按提示处理。")
              : station)
    , m_detail(detail)
{
}

DbUnavailableError DbUnavailableError::down(const DbOpenFailure& failure)
{
    const QString reason = failure.isNone() ? QStringLiteral("数据库文件未能打开") : failure.text();
    return DbUnavailableError(Why::Down, reason,
        QStringLiteral("主站暂不提供服务：") + reason + QStringLiteral("（在主站处理后点“重试”即可）"),
        failure.detail);
}

DbUnavailableError DbUnavailableError::readOnly(const QString& path, const QString& detail)
{
    const QString words = QStringLiteral("数据库文件 %1 只读，无法保存。请让电脑的管理员允许运行本程序的账户"
                                         "写入这个文件和它所在的 data 文件夹，然后再试一次。")
                              .arg(path);
    return DbUnavailableError(Why::ReadOnly, words, words, detail);
}

QString DbUnavailableError::guestText(bool ordering)
{
    return ordering ? QStringLiteral("暂时无法下单，请联系服务员")
                    : QStringLiteral("暂时无法使用，请联系服务员");
}
