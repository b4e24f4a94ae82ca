#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// What the not-serving page needs to put a backup back over a station file whose content is
// lost: the backups to choose from, and the damaged file set aside where a manager finds it.
namespace UnopenedRestore
{
struct Backup {
    QString path;
    QDateTime time; // when it was written
    qint64 size = 0;
};

// The database files in backups/, newest first; not the damaged files set aside there.
QList<Backup> listBackups();
// "12 KB", "3.4 MB": below 1 MB in KB.
QString sizeText(qint64 bytes);
// A row of the list: time, size and file name.
QString describe(const Backup& backup);

// Copies the station's file (with the side files the engine keeps beside it) into backups/
// under a name that says it is damaged, before anything else touches it. Answers the copy's
// path; throws AppError with why when it cannot, and then nothing was changed.
QString setAsideDamaged();
} // namespace UnopenedRestore
