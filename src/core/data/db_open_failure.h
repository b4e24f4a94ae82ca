#pragma once

#include <QString>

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
    // and the engine's text.
    static DbOpenFailure of(const QString& path, const QString& engineText, bool busy);
};
