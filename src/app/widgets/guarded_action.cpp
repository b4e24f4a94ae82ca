#include "app/widgets/guarded_action.h"

#include "app/shell/floating_notices.h"

#include <QAbstractButton>
#include <QPointer>
#include <exception>

namespace
{
// The write is a parameter, so its closure lives in this frame for the whole write, even
// when whoever asked for it is gone.
QCoro::Task<void> guardedWrite(
    QPointer<QAbstractButton> button, std::function<QCoro::Task<void>()> write, QString failureAction)
{
    try {
        co_await write();
    } catch (const std::exception& e) {
        Notices::failure(failureAction, QString::fromUtf8(e.what()));
    } catch (...) {
        Notices::failure(failureAction, QStringLiteral("未知错误"));
    }
    if (button)
        button->setEnabled(true);
}
} // namespace

void runGuarded(QAbstractButton* button, std::function<QCoro::Task<void>()> write, QString failureAction)
{
    if (!button || !button->isEnabled() || !write)
        return;
    button->setEnabled(false);
    guardedWrite(QPointer<QAbstractButton>(button), std::move(write), std::move(failureAction));
}
