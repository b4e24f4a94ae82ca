#pragma once

#include <QNetworkAccessManager>
#include <QPointer>
#include <functional>

// Ends what the program started, in order, before the application object goes (a normal
// quit and a test program's end alike): run once from a post routine of the application
// object, while it still stands.
//  1. The steps registered with onEnd, in the order given: each owner of waiting work stops
//     starting more and lets its waiters go (the data client's pauses, the push stream).
//  2. Every open reply of every adopted network manager is aborted; its waiter resumes.
//  3. Every adopted network manager still alive is deleted: in Qt 6 each runs its transfers on
//     a thread of its own, which its deletion ends and joins. Left running, that thread would
//     outlive the application object and deliver events to it after it is gone.
// GUI thread only.
class ProgramEnd
{
public:
    // Takes the manager into the end; it stays where it is owned (a parent, or the caller,
    // who may delete it earlier). Returns it.
    static QNetworkAccessManager* adopt(QNetworkAccessManager* manager);
    static void onEnd(std::function<void()> step);
    // True once the end has begun: nothing is sent or waited for from then on.
    static bool hasBegun();

    // TERM and INT end the program as closing its window does: the event loop ends, and what
    // follows it (the window's deletion, then this end as the application object goes) runs
    // in order, with exit status 0. The signal only wakes the loop; the quit comes between two
    // of its turns, so a write under way commits before it. The first TERM or INT always gets
    // this end, also when a closed window began it; only a second one ends the program at
    // once. Call once, after the application object exists.
    static void endOnStopSignals();

    ProgramEnd() = delete;
};

// A network manager for one piece of work (a probe, a check): adopted by the end, and let go
// when the holder goes. Never deleted from inside one of its replies' signals.
class ScopedNetwork
{
public:
    ScopedNetwork();
    ~ScopedNetwork();
    ScopedNetwork(const ScopedNetwork&) = delete;
    ScopedNetwork& operator=(const ScopedNetwork&) = delete;

    QNetworkAccessManager* get() const { return m_manager.data(); }
    QNetworkAccessManager* operator->() const { return m_manager.data(); }

private:
    QPointer<QNetworkAccessManager> m_manager;
};
