#pragma once

// The names the program gives the files of its own steps, beside the live file (a restore's
// copy, the data kept before a restore, an import's new file and the copy it reads) and in
// backups/ (a copy under way); nothing else of those folders is ever removed as a leftover.
// And what every step that moves, copies or removes a database file shares: the engine's files
// beside it, a rename over a name, the room an import needs, and the file a manager chose to
// restore, which no step touches.
#include <QByteArray>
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
// The sides that hold data of the file (a log, a hot rollback journal): they go wherever the
// file goes. The log's index is the engine's own and is made again from the log.
inline const QStringList kSidesWithData { QStringLiteral("-wal"), QStringLiteral("-journal") };
// The damaged file set aside in backups/ before a backup goes back over it:
// "orvanta_损坏_20261214_093000.db", "-2" before ".db" when that name is taken.
inline const QString kDamagedMark = QStringLiteral("损坏");
// A copy under way in backups/: "orvanta_backup_20261214_093000.db.part" and the engine's files
// beside it.
inline const QString kBackupPartPattern
    = QStringLiteral("^orvanta_(backup|before_import|损坏)_[0-9]{8}_[0-9]{6}(-[0-9]+)?\\.db\\.part(")
    + kSides.join(QLatin1Char('|')) + QStringLiteral(")?$");

// `path` and the engine's files beside it.
QStringList withSides(const QString& path);

// POSIX rename replaces an existing target in one step; QFile::rename refuses one.
bool renameOver(const QString& from, const QString& to);

// Removes a database file and the engine's files beside it, each failure ignored; never the
// file a manager chose to restore, nor its sides.
void removeWithSides(const QString& path);

// The file the engine reads under `path`: a symbolic link's target (through every link), else
// `path` itself. Its sides are the engine's sides of the file.
QString fileBehind(const QString& path);

// Copies a database file and its log or hot journal to `to`, each through `to` + side + ".part"
// first, so that every part at `to` is complete or absent. A link is copied as what it points
// to, with the sides of its target: a file with its log is what the engine reads as that file,
// and a hot rollback journal is part of its file as a log is. Sides left at `to` from before
// are removed: they are no part of the copy. False when any part could not be copied; then
// nothing of the copy is left.
bool copyWithSides(const QString& from, const QString& to);

// The two names reach one file: the same device and inode, whichever links lead there.
bool sameFile(const QString& a, const QString& b);

// The SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray digestOf(const QString& path);

// The bytes of a database file with its log.
qint64 bytesWithLog(const QString& path);

// The room an import of `live` needs on the disk that holds `folder`: about three times the
// file with its log (the copy set aside in backups/, the copy read from and the new file in
// data/), the share of the three that lands on that disk.
qint64 importRoomOn(const QString& folder, const QString& live);

// A size as a room text says it: "1.5 MB"; below 1 MB in KB ("72.0 KB"), where MB would say 0.0.
QString sizeText(qint64 bytes);

// The file a manager chose to restore, with its sides, for as long as the restore runs (the
// object lives): no step deletes, moves or writes it, and no own name of a step is given to it.
// An empty path chooses nothing.
class ChosenFile
{
public:
    explicit ChosenFile(const QString& path);
    ~ChosenFile();
    ChosenFile(const ChosenFile&) = delete;
    ChosenFile& operator=(const ChosenFile&) = delete;

private:
    qsizetype m_from;
};
bool isChosen(const QString& path);

// `base` when neither it nor a side or a copy under way of it is the chosen file; otherwise
// base + "-2", which then is (one file and its sides cannot stand on both).
QString freeName(const QString& base);
// `base` and the name freeName() may give in its place.
QStringList namesOf(const QString& base);
} // namespace DbOwnFiles
