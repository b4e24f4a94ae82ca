#include "app/shell/my_app.h"
#include "app/shell/startup.h"
#include "app/shell/theme.h"
#include "core/platform/program_end.h"

#include <QApplication>
#include <QPointer>

int main(int argc, char* argv[])
{
    // Before the application object: a start cut short by a stop signal still answers while
    // the end runs as that object goes.
    QPointer<MyApp> window;
    Theme::prepareSystemLocale();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvanta"));
    QApplication::setApplicationDisplayName(MyApp::kTitle);
    // Closing the window (the last one) ends the event loop; TERM and INT (the update script,
    // a service manager, Ctrl+C) end it the same way. Then the window goes, and ProgramEnd
    // runs as the application object goes: the same end, exit status 0.
    ProgramEnd::endOnStopSignals();

    // The start-up sequence runs on the event loop and opens the window when it is done;
    // a failing step is reported as "[BOOT] init-warn ..." and the window still opens.
    QCoro::connect(Startup::run(), &app, [&window](MyApp* w) { window = w; });
    const int rc = QApplication::exec();
    // The window opens before the start is done: a stop during the start finds it unanswered.
    delete (window ? window.data() : MyApp::instance());
    return rc;
}
