#pragma once

#include <QNetworkReply>
#include <QObject>
#include <coroutine>

// `co_await ReplyFinished { reply }` waits until the reply has finished. The waiter is resumed
// directly from the reply's finished signal, not through a queued call as QCoro's signal
// awaiter does: once the application object is going no event loop delivers such a call, so
// a reply aborted then would leave its waiter suspended for good. The waiter must not delete
// the reply at once (deleteLater).
struct ReplyFinished {
    QNetworkReply* reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [waiter] { waiter.resume(); }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept { }
};
