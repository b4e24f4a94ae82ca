#include "app/widgets/load_gate.h"

#include "core/utils/app_logger.h"

#include <QPointer>
#include <QTimer>
#include <exception>

LoadGate::LoadGate(std::function<QCoro::Task<void>()> load, QObject* parent)
    : QObject(parent)
    , m_load(std::move(load))
{
}

void LoadGate::trigger()
{
    if (m_running) {
        m_dirty = true;
        return;
    }
    if (!m_load)
        return;
    m_run = run(m_load);
}

QCoro::Task<void> LoadGate::untilDone() const
{
    if (m_running && m_run)
        co_await *m_run;
}

void LoadGate::triggerSoon()
{
    if (m_running) {
        m_dirty = true;
        return;
    }
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        trigger();
    });
}

// The load is a parameter: its closure lives in this frame while it waits.
QCoro::Task<void> LoadGate::run(std::function<QCoro::Task<void>()> load)
{
    QPointer<LoadGate> self(this);
    m_running = true;
    do {
        m_dirty = false;
        ++m_started;
        try {
            co_await load();
        } catch (const std::exception& e) {
            AppLogger::error(QStringLiteral("加载失败"), {}, QString::fromUtf8(e.what()));
        } catch (...) {
            AppLogger::error(QStringLiteral("加载失败"), {}, QStringLiteral("未知错误"));
        }
        if (!self)
            co_return;
    } while (m_dirty);
    m_running = false;
    emit finished();
}
