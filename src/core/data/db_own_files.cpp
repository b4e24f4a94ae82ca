/*
 * Handles a database file together with the engine's files beside it: copying, removing,
 * comparing, measuring and naming them. The one piece of shared state is the list of chosen
 * places, which a ChosenFile object extends while it lives and isChosen() searches. Removal, the
 * cleanup after a failed copy and freeName() ask isChosen() before they settle on a name. Failures
 * come back as false, an empty value or the path unchanged.
 */
#include "core/data/db_own_files_p.h"

#include "core/platform/app_paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cstdio>

#include <sys/stat.h>

namespace DbOwnFiles
{
namespace
{
// Used as a stack: each ChosenFile appends its places and cuts the list back to its earlier length
// when it ends, so these objects must end in reverse order of creation.
QStringList s_chosen;

// A file's place with its folder's links resolved, so that two spellings of one place compare
// equal whether the file exists or not.
QString placeOf(const QString& path)
{
    const QFileInfo f(path);
    const QString folder = QFileInfo(f.absolutePath()).canonicalFilePath();
    // The last name is left unresolved: with /a/link leading to /b, "/a/link/x.db" gives "/b/x.db"
    // even when x.db is itself a link. A missing folder keeps its absolute spelling.
    return (folder.isEmpty() ? f.absolutePath() : folder) + QLatin1Char('/') + f.fileName();
}
} // namespace

QStringList withSides(const QString& path)
{
    QStringList out { path };
    for (const QString& s : kSides)
        out << path + s;
    return out;
}

bool renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void removeWithSides(const QString& path)
{
    for (const QString& f : withSides(path)) {
        if (!isChosen(f))
            QFile::remove(f);
    }
}

QString fileBehind(const QString& path)
{
    const QFileInfo f(path);
    if (!f.isSymLink())
        return path;
    const QString target = f.canonicalFilePath();
    return target.isEmpty() ? path : target;
}

bool copyWithSides(const QString& from, const QString& to)
{
    const QString source = fileBehind(from);
    const QStringList parts = QStringList { QString() } + kSidesWithData;
    // Goes through all parts, including those the loop has not reached, so a failure also clears
    // what stood at `to` before, except chosen files.
    const auto removeCopy = [&to, &parts] {
        for (const QString& s : parts) {
            for (const QString& f : { to + s + kPart, to + s }) {
                if (!isChosen(f))
                    QFile::remove(f);
            }
        }
    };
    for (const QString& s : parts) {
        const QString part = to + s + kPart;
        // QFile::copy refuses an existing target, so a part left by an interrupted copy would make
        // this one fail.
        QFile::remove(part);
        // Only a side may be absent; a missing database file falls through to the copy below and
        // fails it.
        if (!s.isEmpty() && !QFile::exists(source + s)) {
            // A log of an earlier file at that name would be read as this one's.
            if (QFile::exists(to + s) && !QFile::remove(to + s)) {
                removeCopy();
                return false;
            }
            continue;
        }
        if (!QFile::copy(source + s, part) || !renameOver(part, to + s)) {
            removeCopy();
            return false;
        }
    }
    return true;
}

bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {
    };
    struct stat sb {
    };
    // stat follows links, and inode numbers are unique only within one device, so both are
    // compared. A name that cannot be reached equals nothing, not even itself.
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0
        && ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

QByteArray digestOf(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

qint64 bytesWithLog(const QString& path)
{
    const QFileInfo log(path + QStringLiteral("-wal"));
    return QFileInfo(path).size() + (log.exists() ? log.size() : 0);
}

qint64 importRoomOn(const QString& folder, const QString& live)
{
    const QStorageInfo at(folder);
    const auto onIt = [&at](const QString& other) {
        const QStorageInfo disk(other);
        return at.isValid() && disk.isValid() && disk.rootPath() == at.rootPath();
    };
    int copies = 0;
    if (onIt(AppPaths::dataDir()))
        copies += 2; // the copy read from and the new file
    if (onIt(AppPaths::backupsDir()))
        copies += 1; // the copy set aside
    // With a 10 MB file and a 2 MB log, a disk holding both folders needs 36 MB, one holding only
    // backups/ 12 MB, one holding neither 0.
    return bytesWithLog(live) * copies;
}

QString sizeText(qint64 bytes)
{
    // Tenths of a KB, as the text shows them: what would show as 1024.0 KB is 1.0 MB.
    const qint64 tenthsOfKb = (bytes * 10 + 512) / 1024;
    // 1048524 bytes give 10239 tenths, "1023.9 KB"; one byte more gives 10240 and "1.0 MB".
    if (tenthsOfKb < 10240)
        return QString::number(double(tenthsOfKb) / 10.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

ChosenFile::ChosenFile(const QString& path)
    : m_from(s_chosen.size())
{
    if (path.isEmpty())
        return;
    QStringList files = withSides(path);
    // A link chosen: the engine reads the file it leads to, and that file's sides.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty())
        files << withSides(target);
    for (const QString& f : std::as_const(files))
        s_chosen << placeOf(f);
}

ChosenFile::~ChosenFile()
{
    s_chosen.resize(m_from);
}

bool isChosen(const QString& path)
{
    if (s_chosen.isEmpty())
        return false;
    if (s_chosen.contains(placeOf(path)))
        return true;
    // placeOf() resolves only the folder, so a link under another name that leads to a chosen file
    // is caught here.
    const QString target = QFileInfo(path).canonicalFilePath();
    return !target.isEmpty() && s_chosen.contains(placeOf(target));
}

QString freeName(const QString& base)
{
    for (const QString& name : namesOf(base)) {
        bool free = true;
        // Parts are checked for each side too, since copyWithSides() writes through those names.
        for (const QString& f : withSides(name))
            free = free && !isChosen(f) && !isChosen(f + kPart);
        if (free)
            return name;
    }
    return namesOf(base).constLast();
}

QStringList namesOf(const QString& base)
{
    return { base, base + QStringLiteral("-2") };
}
} // namespace DbOwnFiles
