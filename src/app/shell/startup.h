#pragma once

#include "core/data/db_helper.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class MyApp;

// The start-up sequence that main runs: database engine, data client and mode, the local
// database, the station's services, the stored session and the first run; then the window
// opens on the login screen. Everything it reports goes to the console.
class Startup
{
public:
    static constexpr qint64 kSessionMs = 28'800'000; // 8 hours
    static constexpr int kSelfTestDelayMs = 2000;

    // Runs the sequence and answers the shown window. A failure inside the guarded steps
    // is printed with "[BOOT] init-warn " and the window still opens.
    static QCoro::Task<MyApp*> run();

    // One plain console line.
    static void print(const QString& line);

    // Goes on from the step at which the start stopped because the station's file could not
    // be opened: the open, then the server, the push client, the assistant, the update check,
    // the session and the first run. A step that has run does not run again. True once the
    // file is open; otherwise FileOpenState tells why.
    static QCoro::Task<bool> retry();
    // retry() after a restore whose closing open opened the station's file: that open's report
    // is taken as the start's (its warnings said as a start's are) and the file is not opened
    // again.
    static QCoro::Task<bool> retryOpened();

    // What an open did that the station says (an import, counters carried back, ids used up),
    // one warning a line; empty when there was nothing.
    static QStringList openWarnings(const DBHelper::FileImport& report);

    // The local model's self-test (run two seconds after the start): console lines only.
    static QCoro::Task<void> modelSelfTest();

private:
    static void reportConfigFolder();
    // Steps 2 to 11, from the first that has not run; stops before the services while the
    // station's file is not open.
    static QCoro::Task<void> resume();
    static void stepFailed(const QString& text);
    // Step 5: true when the file is open; otherwise the window's page says why (a held file is
    // tried again on the loop, and what follows runs once it opens).
    static bool openStationFile();
    // Steps 6 to 11.
    static QCoro::Task<void> startServices();
    // What follows an open that the file's holder delayed.
    static QCoro::Task<void> openedLate();
    static QCoro::Task<void> startAssistant();
    static bool settleSession();
    static QCoro::Task<void> settleFirstRun(bool loggedIn);
    static void scheduleSelfTest();
};
