/*
 * Lists the database files in the backups folder for the restore page, newest first, and words
 * each one as a row of time, size and file name.
 */
#include "app/shell/unopened_restore.h"

#include "core/data/db_own_files_p.h"
#include "core/platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

QList<UnopenedRestore::Backup> UnopenedRestore::listBackups()
{
    QList<Backup> list;
    const QDir dir(AppPaths::backupsDir());
    const QFileInfoList files = dir.entryInfoList({ QStringLiteral("*.db") }, QDir::Files);
    for (const QFileInfo& f : files) {
        // Damaged files set aside carry this mark and must not be offered as backups.
        if (f.fileName().contains(DbOwnFiles::kDamagedMark))
            continue;
        list.append({ f.absoluteFilePath(), f.lastModified(), f.size() });
    }
    std::sort(list.begin(), list.end(), [](const Backup& a, const Backup& b) {
        // Equal times fall back to the path, descending, which keeps the order stable between
        // listings.
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
    return list;
}

QString UnopenedRestore::describe(const Backup& backup)
{
    return QStringLiteral("%1    %2    %3")
        .arg(backup.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), DbOwnFiles::sizeText(backup.size),
            QFileInfo(backup.path).fileName());
}
