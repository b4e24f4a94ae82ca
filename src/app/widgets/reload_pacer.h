#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

// Paces a screen's reloads through a burst of events. A request waits its quiet time (the
// screen's debounce), but never longer than `longestMs` after the first request still waiting;
// a request with no quiet time reloads at once. Two reloads are at least `gapMs` apart, so a
// steady stream of requests reloads every so often instead of never, and the last request is
// always followed by a reload. An at-once request and a debounced one are answered each by a
// reload of its own: the one does not put off nor swallow the other.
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

private:
    void fire();
    void schedule();

    std::function<void()> m_reload;
    int m_longestMs;
    int m_gapMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_firstMs = 0; // the first debounced request still waiting
    std::optional<qint64> m_debouncedDueMs;
    std::optional<qint64> m_atOnceDueMs;
    qint64 m_lastRunMs = -1'000'000;
};
