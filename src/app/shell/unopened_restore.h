#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The backups the not-serving page offers to put back over a station file whose content is lost.
// The damaged file is set aside by the data layer (DBHelper::setAsideDamaged).
namespace UnopenedRestore
{
struct Backup {
    QString path;
    QDateTime time; // when it was written
    qint64 size = 0;
};

// The database files in backups/, newest first; not the damaged files set aside there.
QList<Backup> listBackups();
// A row of the list: time, size and file name.
QString describe(const Backup& backup);
} // namespace UnopenedRestore
