#pragma once

#include <coroutine>
#include <deque>

// One holder at a time for work that must not overlap (a copy, an outside process): callers
// wait their turn on the event loop, in the order they came.
class AsyncTurn
{
public:
    struct Awaiter {
        AsyncTurn* turn;
        bool await_ready() noexcept
        {
            if (turn->m_busy)
                return false;
            turn->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { turn->m_waiters.push_back(waiter); }
        void await_resume() noexcept { }
    };

    // `co_await take()` completes once the caller holds the turn; pair it with one release.
    Awaiter take() { return Awaiter { this }; }
    // Hands the turn to the next waiter (resumed from the event loop, not from inside this
    // call), or frees it.
    void release();
    bool busy() const { return m_busy; }

private:
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
