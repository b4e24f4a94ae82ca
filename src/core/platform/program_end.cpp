#include "core/platform/program_end.h"

#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSocketNotifier>
#include <utility>

#if defined(Q_OS_UNIX)
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

struct State {
    QList<std::function<void()>> steps;
    QList<QPointer<QNetworkAccessManager>> managers;
    bool registered = false;
    bool begun = false;
};

State& st()
{
    static State s;
    return s;
}

#if defined(Q_OS_UNIX)
// The signal handler's way to the event loop: it writes a byte, the loop reads it.
int g_wake[2] = { -1, -1 };
// Set by the first stop signal: the second one ends at once. An end that a closed window
// began sets nothing, so the first stop signal during it leaves it to finish in order.
std::atomic<bool> g_stopSignalled { false };
static_assert(std::atomic<bool>::is_always_lock_free, "read and set in a signal handler");

// Only what a signal handler may do: an atomic flag, write(2), signal(2) and raise(3).
void onStopSignal(int sig)
{
    if (g_stopSignalled.exchange(true)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_wake[1], &byte, 1);
    errno = saved;
}
#endif

void runEnd()
{
    State& s = st();
    if (s.begun)
        return;
    s.begun = true;
    // Steps may resume waiters that register nothing new; a copy keeps the loop sound anyway.
    const auto steps = s.steps;
    for (const auto& step : steps)
        step();
    // Aborting resumes the waiters of the replies; they may delete other replies later only.
    for (const QPointer<QNetworkAccessManager>& manager : std::as_const(s.managers))
        if (manager)
            for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>())
                if (reply->isRunning())
                    reply->abort();
    const auto managers = std::exchange(s.managers, {});
    for (const QPointer<QNetworkAccessManager>& manager : managers)
        delete manager.data();
}

// One post routine for the whole end, added with the first thing to end.
void registerOnce()
{
    State& s = st();
    if (s.registered)
        return;
    s.registered = true;
    qAddPostRoutine(runEnd);
}

} // namespace

QNetworkAccessManager* ProgramEnd::adopt(QNetworkAccessManager* manager)
{
    registerOnce();
    State& s = st();
    s.managers.removeIf([](const QPointer<QNetworkAccessManager>& m) { return m.isNull(); });
    s.managers.append(manager);
    return manager;
}

void ProgramEnd::onEnd(std::function<void()> step)
{
    registerOnce();
    st().steps.append(std::move(step));
}

bool ProgramEnd::hasBegun()
{
    return st().begun;
}

void ProgramEnd::endOnStopSignals()
{
    registerOnce();
#if defined(Q_OS_UNIX)
    if (g_wake[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_wake[0] = g_wake[1] = -1;
        qWarning("stop signals: no pipe (%s)", std::strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(g_wake[0], bytes, sizeof bytes) > 0) { }
        // exit, not quit: a window that declines to close does not hold a stop. Every loop
        // ends (a dialog's too); what follows the main one ends the rest in order.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
#endif
}

ScopedNetwork::ScopedNetwork()
    : m_manager(ProgramEnd::adopt(new QNetworkAccessManager))
{
}

ScopedNetwork::~ScopedNetwork()
{
    // Later, not now: the holder may be going from inside a reply's finished signal (a
    // coroutine resumed by it). Once the end has begun no event loop runs again; the end
    // deletes it then.
    if (m_manager)
        m_manager->deleteLater();
}
