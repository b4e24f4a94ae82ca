#pragma once

#include <QCoroTask>
#include <QString>

// Starting the station at the user's sign-in, through an XDG autostart entry:
// OrvantaRestaurant.desktop in the user's autostart folder. The entry counts while it exists
// and is not marked Hidden=true, whichever executable its Exec names (another copy of the
// program at another path counts too). Each change stores `autostart_enabled`; nothing reads
// that key back: the entry itself is the state.
class AutostartService
{
public:
    static constexpr const char* kEntryName = "OrvantaRestaurant.desktop";

    static QCoro::Task<bool> isAutoStartEnabled();
    // Writes the entry for the running executable; false when it cannot be written.
    static QCoro::Task<bool> enableAutoStart();
    // Removes the entry; false when there was none or it cannot be removed.
    static QCoro::Task<bool> disableAutoStart();

    // The entry's contents for an executable, started in its own folder (Path); empty when the
    // path cannot be written into an entry (a line break or another control character in it).
    static QByteArray entryContent(const QString& executable);
    // The program an entry's Exec names; empty when there is none or the quoting is broken.
    static QString executableOf(const QByteArray& content);

    static QString autostartDir();
    static QString entryPath();
    static QString executablePath();
    // Test seams: the autostart folder and the running executable's path (empty: the real ones).
    static void setAutostartDir(const QString& dir);
    static void setExecutablePath(const QString& path);
};
