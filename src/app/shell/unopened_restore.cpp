#include "app/shell/unopened_restore.h"

#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace
{
const QString kDamagedMark = QStringLiteral("损坏");

bool copyReplacing(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}
} // namespace

QList<UnopenedRestore::Backup> UnopenedRestore::listBackups()
{
    QList<Backup> list;
    const QDir dir(AppPaths::backupsDir());
    const QFileInfoList files = dir.entryInfoList({ QStringLiteral("*.db") }, QDir::Files);
    for (const QFileInfo& f : files) {
        if (f.fileName().contains(kDamagedMark))
            continue;
        list.append({ f.absoluteFilePath(), f.lastModified(), f.size() });
    }
    std::sort(list.begin(), list.end(), [](const Backup& a, const Backup& b) {
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
    return list;
}

QString UnopenedRestore::sizeText(qint64 bytes)
{
    constexpr qint64 kMb = 1024 * 1024;
    if (bytes < kMb)
        return QStringLiteral("%1 KB").arg(std::max<qint64>(1, (bytes + 1023) / 1024));
    return QStringLiteral("%1 MB").arg(double(bytes) / kMb, 0, 'f', 1);
}

QString UnopenedRestore::describe(const Backup& backup)
{
    return QStringLiteral("%1    %2    %3")
        .arg(backup.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), sizeText(backup.size),
            QFileInfo(backup.path).fileName());
}

QString UnopenedRestore::setAsideDamaged()
{
    const QString live = DBHelper::dbPath();
    const QString dirPath = AppPaths::backupsDir();
    const QFileInfo dirInfo(dirPath);
    if (dirInfo.exists() && !dirInfo.isDir())
        throw AppError(
            QStringLiteral("备份文件夹 %1 不是文件夹（同名的文件挡住了它），损坏的数据库文件无法保存到那里。"
                           "请移走或改名这个文件后再恢复。")
                .arg(dirPath));
    if (!QDir().mkpath(dirPath))
        throw AppError(QStringLiteral(
            "无法创建备份文件夹 %1，损坏的数据库文件无法保存到那里。请检查这个文件夹的写入权限。")
                           .arg(dirPath));
    const QString target = QDir(dirPath).filePath(
        QStringLiteral("orvanta_%1_%2.db")
            .arg(kDamagedMark, Clock::now().toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    const QStringList sides { QString(), QStringLiteral("-wal"), QStringLiteral("-journal") };
    for (const QString& side : sides) {
        if (!side.isEmpty() && !QFile::exists(live + side))
            continue;
        if (!copyReplacing(live + side, target + side)) {
            for (const QString& s : sides)
                QFile::remove(target + s);
            throw AppError(QStringLiteral(
                "损坏的数据库文件无法复制到备份文件夹 %1（可能没有写入权限，或磁盘已满）。请先处理好再恢复。")
                               .arg(dirPath));
        }
    }
    AppLogger::warning(QStringLiteral("损坏的数据库文件已保存到备份文件夹"),
        { { QStringLiteral("from"), live }, { QStringLiteral("to"), target } });
    return target;
}
