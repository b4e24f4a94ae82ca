#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

class QAbstractButton;

// Shown when the main station answered a write without an error and without the new id:
// nothing was written, so the screen must not claim success.
inline const QString kRefusedByMainText = QStringLiteral("操作失败: 主站未接受该操作");

// One write per press. Use it for every button whose press writes (confirm, save, switch,
// toggle, delete): the button is disabled from the press until the write ends, so a double
// press cannot write twice. A write that raises shows "<failureAction>失败: <reason>" in red;
// either way the button is enabled again. The write shows its own success notice. The button
// is the context: once it is destroyed it is not touched again (a failure is still shown).
// A press while the button is disabled, or a null button, does nothing.
void runGuarded(QAbstractButton* button, std::function<QCoro::Task<void>()> write, QString failureAction);
