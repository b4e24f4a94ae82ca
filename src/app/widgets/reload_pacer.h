#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

// Paces a screen's reloads through a burst of events. A request waits its quiet time (the
// screen's debounce), but never longer than `longestMs` after the first request still waiting;
// a request with no quiet time reloads at once. Two reloads are at least `gapMs` apart, so a
// steady stream of requests reloads every so often instead of never, and the last request is
// always followed by a reload. An at-once request and a debounced one are answered each by a
// reload of its own: the one does not put off nor swallow the other.
// A reload that holds the loop long waits longer for the next one: after a reload that took
// `cost`, the next starts no sooner than kCostShare times that cost after its end (the screen
// keeps at most a fifth or so of the loop), but no later than kLongestGapMs after its start (or
// at its end, if it ran longer), so the reload after a burst still comes soon.
// Give it the screen as parent: nothing runs once the screen has gone.
class ReloadPacer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLongestMs = 500;
    static constexpr int kGapMs = 250;
    static constexpr int kCostShare = 4;
    static constexpr int kLongestGapMs = 700;

    ReloadPacer(
        std::function<void()> reload, QObject* parent, int longestMs = kLongestMs, int gapMs = kGapMs);

    void request(int quietMs);
    bool isPending() const { return m_timer.isActive(); }
    // For a reload whose work runs after the call returns (on a later turn of the loop): the
    // time that work held the loop, told once it is done. The next reload keeps its distance.
    void reloadTook(qint64 costMs);

    // The earliest start of the next reload after one that ran from `startMs` to `endMs`.
    static qint64 nextEarliest(qint64 startMs, qint64 endMs, int gapMs);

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
    qint64 m_earliestMs = 0; // no reload starts before
};
