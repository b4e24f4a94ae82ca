#include "core/assistant/async_turn.h"

#include <QCoreApplication>
#include <QMetaObject>

void AsyncTurn::release()
{
    if (m_waiters.empty() || !QCoreApplication::instance()) {
        m_busy = false;
        return;
    }
    // The turn passes straight to the next waiter, so no newcomer overtakes it.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}
