#pragma once

// The names the program gives the files of its own steps, beside the live file (a restore's
// copy, the data kept before a restore, an import's new file and the copy it reads) and in
// backups/ (a copy under way); nothing else of those folders is ever removed as a leftover.
#include <QString>
#include <QStringList>

namespace DbOwnFiles
{
inline const QString kRestoreCopy = QStringLiteral(".restore"); // after the live file's name
inline const QString kKeptBeforeRestore = QStringLiteral(".old"); // kept: the data that was live
inline const QString kImportNew = QStringLiteral(".import");
inline const QString kImportSource = QStringLiteral(".import-source");
inline const QString kPart = QStringLiteral(".part"); // a copy under way, renamed when whole
// What the engine keeps beside a database file: its logs and the log's index.
inline const QStringList kSides { QStringLiteral("-wal"), QStringLiteral("-shm"),
    QStringLiteral("-journal") };
// A copy under way in backups/: "orvanta_backup_20261214_093000.db.part" and the engine's files
// beside it.
inline const QString kBackupPartPattern
    = QStringLiteral("^orvanta_(backup|before_import)_[0-9]{8}_[0-9]{6}\\.db\\.part(-wal|-shm|-journal)?$");
} // namespace DbOwnFiles
