#pragma once

#include <QObject>
#include <QString>

// Whether the station serves from its own database file. The file's own state and why its last
// open failed are DBHelper's (isOpen, lastOpenFailure); this says only whether the station has
// gone down for it, which every failed open of the file does (the start's, a retry's, the
// closing open of a restore or reset), and whether it is back up, which the start says once
// what the failed start skipped has run. While it is down the window says why and what to do
// instead of offering a sign-in or the first-run wizard over a file that is not there to read.
class FileOpenState : public QObject
{
    Q_OBJECT
public:
    static FileOpenState& instance();

    // Why the station does not serve, in a manager's words: what happened and what to do;
    // "" while it serves.
    QString reason() const;
    bool isOpen() const { return !m_down; }
    // The reason says what to do (an open that failed for a reason nobody knows does not).
    bool hasRemedy() const;
    // The file's content is lost (not a database, cut short, damaged): a backup can be put back.
    bool offersRestore() const;
    // The file is held by another program and the station tries again by itself.
    bool retriesByItself() const { return m_retriesByItself; }

    // `reason` is said when no failed open of the file tells more (a step before the open
    // failed), and as it is while the station retries by itself.
    void setFailed(const QString& reason, bool retriesByItself = false);
    void setOpen();

signals:
    void changed();

private:
    FileOpenState();
    void openFailed();

    bool m_down = false;
    QString m_given;
    bool m_retriesByItself = false;
};
