#pragma once

#include <QString>

// Floating notices over whatever screen is shown. Core services call NoticeHost::show;
// the UI registers the real host at start-up. Without a host, notices are dropped.
// Kitchen: the kitchen's news (dishes served, dishes added, a new version), in the brand red
// with the restaurant icon, never drawn as a failure.
enum class NoticeKind { Success, Error, Warning, Info, Kitchen };

class NoticeHost
{
public:
    virtual ~NoticeHost() = default;
    virtual void showNotice(const QString& title, const QString& message, NoticeKind kind, int durationMs)
        = 0;

    static void setHost(NoticeHost* host) { s_host = host; }
    static NoticeHost* host() { return s_host; }
    static void show(const QString& title, const QString& message, NoticeKind kind, int durationMs = 3000)
    {
        if (s_host)
            s_host->showNotice(title, message, kind, durationMs);
    }

private:
    static inline NoticeHost* s_host = nullptr;
};
