#include "core/platform/program_end.h"

#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <utility>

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
