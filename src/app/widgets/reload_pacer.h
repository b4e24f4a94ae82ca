#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

// Paces a screen's reloads through a burst of events: a request waits its quiet time (the
// screen's debounce; 0 for at once), but never longer than `longestMs` after the first request
// still unanswered, and two reloads are at least `gapMs` apart. A steady stream of requests so
// reloads every `longestMs` instead of never, and the last request is always followed by one.
// Give it the screen as parent: nothing runs once the screen has gone.
class ReloadPacer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLongestMs = 500;
    static constexpr int kGapMs = 250;

    ReloadPacer(
        std::function<void()> reload, QObject* parent, int longestMs = kLongestMs, int gapMs = kGapMs);

    void request(int quietMs);
    bool isPending() const { return m_timer.isActive(); }
    void cancel() { m_timer.stop(); }

private:
    void fire();

    std::function<void()> m_reload;
    int m_longestMs;
    int m_gapMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_firstMs = 0; // the first unanswered request
    qint64 m_dueMs = 0;
    qint64 m_lastRunMs = -1'000'000;
    bool m_urgent = false; // an at-once request is pending: later ones do not put it off
};
