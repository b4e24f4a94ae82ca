#pragma once

#include <QString>

#include <stdexcept>

// Why the station's database file did not open, told as a manager can act on it: what happened
// and what to do. The engine's own text is kept as a detail for the log, never shown as the
// message.
struct DbOpenFailure {
    enum class Kind {
        None, // the last open succeeded, or none was tried
        NotDatabase, // the file is something else (a text, another program's file)
        CutShort, // the file ends before its last page: a copy or a save that stopped
        Damaged, // the engine found its pages broken
        NoPermission, // the file cannot be read or written by this program's account
        FolderNotWritable, // the data folder takes no file
        DiskFull,
        DiskError, // the disk failed to read or write
        Held, // another program holds the file's lock
        Other,
    };

    Kind kind = Kind::None;
    QString path; // the file that was opened
    QString detail; // the engine's or the open's own text, for the log

    bool isNone() const { return kind == Kind::None; }
    // A file whose content is lost: putting a backup back is the way forward.
    bool offersRestore() const
    {
        return kind == Kind::NotDatabase || kind == Kind::CutShort || kind == Kind::Damaged;
    }
    // What happened and what to do.
    QString text() const;
    // Whether text() says what to do (an open that failed for a reason nobody knows does not).
    bool hasRemedy() const;

    // Judges a failed open of `path` by the file itself (its header and length), its folder
    // and the engine's text. Text of the open's own in words (what it found, which folder or
    // file it could not write) is kept as it stands, whatever English it quotes.
    static DbOpenFailure of(const QString& path, const QString& engineText, bool busy);
};

// A statement that met the station's file unable to take it: the file is down (its last open
// failed, and only the start and its retries open it again) or it is open for reading only.
// Nothing was written, and the same request may be sent again once the manager has mended the
// cause. Not an AppError: code that turns its own failures into an answer or an empty list
// lets it pass, and the HTTP pipeline answers it 503 in one place.
class DbUnavailableError : public std::runtime_error
{
public:
    enum class Why { Down, ReadOnly };

    // The file is down for `failure`: its message is the page's reason.
    static DbUnavailableError down(const DbOpenFailure& failure);
    // A write on the file opened read-only; `detail` is the engine's text, for the log.
    static DbUnavailableError readOnly(const QString& path, const QString& detail);

    Why why() const { return m_why; }
    // The manager's words: what happened and what to do (shown on the station's screens).
    QString message() const { return QString::fromUtf8(what()); }
    // The words another station shows its staff: the manager's, without the words a client
    // station reads as a lost login ("权限", "Token", "认证").
    QString stationText() const { return m_station; }
    // The words a guest's phone shows: no path, no cause, who can help.
    static QString guestText(bool ordering);
    QString detail() const { return m_detail; }

private:
    DbUnavailableError(Why why, const QString& message, const QString& station, const QString& detail);
    Why m_why;
    QString m_station;
    QString m_detail;
};
