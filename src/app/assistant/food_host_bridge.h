#pragma once

#include "core/assistant/assistant_conversation.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

// Opens the system's screens for the assistant's actions, and the assistant itself.
class FoodHostBridge
{
public:
    // The screen an action id leads to: its class name and title.
    struct Target {
        QString screenClass;
        QString title;
    };
    static std::optional<Target> targetFor(const QString& actionId);

    // The screen of the action, built by the home screen's factory (a screen not built yet
    // is its placeholder); null when the id has no screen.
    static QWidget* pageFor(const QString& actionId);

    // Opens the action's screen above `context` when the current role holds that screen's
    // right, and completes once it has been closed: true. No screen, a refusal, or no
    // navigator: false, with the notice that says why.
    static QCoro::Task<bool> open(QWidget* context, OrvantaAction action);

    // Pushes the assistant screen above `context`; completes when it is closed.
    static QCoro::Task<void> openAssistant(QWidget* context);
};

// The executor the assistant screen gets from the bridge: opens screens above `context`.
class FoodExecutor : public OrvantaActionExecutor
{
public:
    explicit FoodExecutor(QWidget* context)
        : m_context(context)
    {
    }
    QCoro::Task<bool> execute(OrvantaAction action) override;

private:
    QPointer<QWidget> m_context;
};
