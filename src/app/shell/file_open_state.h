#pragma once

#include <QObject>
#include <QString>

// Whether the station's own database file is open. While a start could not open it the
// station does not serve, and the window says why and what to do instead of offering a
// sign-in or the first-run wizard over a file that is not there to read.
class FileOpenState : public QObject
{
    Q_OBJECT
public:
    static FileOpenState& instance();

    // Why the file is not open, in a manager's words; "" while it is open or not needed.
    QString reason() const { return m_reason; }
    bool isOpen() const { return m_reason.isEmpty(); }
    // The file is held by another program and the station tries again by itself.
    bool retriesByItself() const { return m_retriesByItself; }

    void setFailed(const QString& reason, bool retriesByItself = false);
    void setOpen();

signals:
    void changed();

private:
    FileOpenState() = default;

    QString m_reason;
    bool m_retriesByItself = false;
};
