/*
 * Tells staff that the LAN address has changed and whether printed table codes still work.
 * install() hands the home screen two callbacks: one checks for a change, the other calls show()
 * with the result. For a changed address show() starts a coroutine that waits for the computer
 * name and then picks the dialog: with a name the codes are described as unaffected, without one
 * as dead, along with two remedies. The coroutine holds the context weakly, because the screen can
 * close during the lookup. Both dialogs delete themselves when closed.
 */
#include "app/station/ip_change_dialogs.h"
#include "app/shell/theme.h"

#include "app/home/home_page.h"
#include "app/home/home_page_p.h"
#include "app/shell/navigator.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Plain text matters here because addresses and the computer name come from outside this code: a
// name containing markup characters is shown as it is.
QLabel* plain(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// Returns an unopened dialog that already holds its title. Both callers cast the layout to
// QVBoxLayout with static_cast and append below the title, so the layout made here must stay of
// that type.
QDialog* makeDialog(QWidget* context, const QString& name, const QString& icon)
{
    auto* dialog = new QDialog(context);
    dialog->setObjectName(name);
    // The dialogs are opened without blocking and the coroutine keeps no pointer to them, so
    // closing is what frees them. A caller that stores the returned pointer must expect it to
    // dangle after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("IP地址已变化"));
    dialog->setMinimumWidth(420);
    auto* col = new QVBoxLayout(dialog);
    auto* title = plain(icon + QStringLiteral(" IP地址已变化"), dialog);
    Theme::setRole(title, "title");
    col->addWidget(title);
    return dialog;
}

// A numbered tip: the number in a small filled circle, then the text.
QWidget* tipRow(int number, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 2, 0, 2);
    auto* n = plain(QString::number(number), row);
    n->setFixedSize(22, 22);
    n->setAlignment(Qt::AlignCenter);
    Theme::setRole(n, "stepNumber");
    Theme::setTone(n, Theme::Tone::Warning);
    l->addWidget(n);
    l->addWidget(plain(text, row), 1);
    return row;
}
} // namespace

namespace IpChangeDialogs
{

QDialog* showNameDialog(QWidget* context, const IpCheckResult& result, const QString& computerName)
{
    auto* dialog = makeDialog(context, QStringLiteral("ip_change_name_dialog"), QStringLiteral("ℹ"));
    auto* col = static_cast<QVBoxLayout*>(dialog->layout());
    col->addWidget(
        plain(QStringLiteral("局域网IP: ") + result.previous + QStringLiteral(" → ") + result.current, dialog,
            QStringLiteral("ip_change_line")));
    auto* box = new QFrame(dialog);
    box->setObjectName(QStringLiteral("ip_change_ok_box"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    auto* bl = new QVBoxLayout(box);
    auto* head = plain(QStringLiteral("✔ 二维码不受影响"), box);
    Theme::setRole(head, "strong");
    Theme::setTone(head, Theme::Tone::Success);
    bl->addWidget(head);
    bl->addWidget(plain(QStringLiteral("当前使用计算机名 ") + computerName
            + QStringLiteral(" 生成二维码，IP变化不影响已打印的桌码"),
        box, QStringLiteral("ip_change_name_text")));
    col->addWidget(box);
    auto* ok = new QPushButton(QStringLiteral("知道了"), dialog);
    ok->setObjectName(QStringLiteral("ip_change_ok"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::close);
    col->addWidget(ok, 0, Qt::AlignRight);
    dialog->open();
    return dialog;
}

QDialog* showFallbackDialog(QWidget* context, const IpCheckResult& result)
{
    auto* dialog = makeDialog(context, QStringLiteral("ip_change_fallback_dialog"), QStringLiteral("⚠"));
    // Only its buttons close it.
    dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* col = static_cast<QVBoxLayout*>(dialog->layout());
    auto* box = new QFrame(dialog);
    box->setObjectName(QStringLiteral("ip_change_box"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    auto* bl = new QVBoxLayout(box);
    bl->addWidget(
        plain(QStringLiteral("上次IP: ") + result.previous, box, QStringLiteral("ip_change_previous")));
    auto* current
        = plain(QStringLiteral("当前IP: ") + result.current, box, QStringLiteral("ip_change_current"));
    Theme::setRole(current, "strong");
    bl->addWidget(current);
    col->addWidget(box);
    auto* dead = plain(QStringLiteral("⚠️ 二维码中的IP地址已失效！"), dialog);
    Theme::setRole(dead, "strong");
    Theme::setTone(dead, Theme::Tone::Error);
    col->addWidget(dead);
    col->addWidget(plain(QStringLiteral("请采取以下措施之一："), dialog));
    // No third tip: its link would be built from the computer name this dialog lacks.
    col->addWidget(tipRow(1, QStringLiteral("重新生成所有桌码二维码（推荐）"), dialog));
    col->addWidget(tipRow(2, QStringLiteral("设置固定IP，防止再次变化"), dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* later = new QPushButton(QStringLiteral("稍后处理"), dialog);
    later->setObjectName(QStringLiteral("ip_change_later"));
    Theme::setKind(later, Theme::Kind::Plain);
    auto* configure = new QPushButton(QStringLiteral("前往配置"), dialog);
    configure->setObjectName(QStringLiteral("ip_change_configure"));
    buttons->addWidget(later);
    buttons->addWidget(configure);
    col->addLayout(buttons);
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::close);
    QPointer<QWidget> ctx(context);
    // Closing with WA_DeleteOnClose defers the deletion to the event loop, so the captures stay
    // valid after close(). If the context is gone by then, or has no Navigator, the press only
    // closes the dialog.
    QObject::connect(configure, &QPushButton::clicked, dialog, [dialog, ctx] {
        dialog->close();
        if (!ctx)
            return;
        if (Navigator* nav = Navigator::of(ctx))
            nav->open(
                home_detail::makeScreen(QStringLiteral("NetworkConfigPage"), QStringLiteral("网络配置")));
    });
    dialog->setModal(true);
    dialog->open();
    return dialog;
}

namespace
{
// Both parameters are taken by value because the coroutine outlives the call to show(): a
// reference to the caller's result could dangle after the first suspension.
QCoro::Task<void> lookUpAndShow(QPointer<QWidget> context, IpCheckResult result)
{
    const QString name = co_await IpMonitorService::getComputerName();
    // A dialog about a screen the user has already left would appear over something else, so a
    // hidden context drops the message just as a destroyed one does.
    if (!context || !context->isVisible())
        co_return;
    // The name decides the message: codes built on a computer name survive an address change,
    // codes built on the IP do not.
    if (name.isEmpty())
        showFallbackDialog(context, result);
    else
        showNameDialog(context, result, name);
}
} // namespace

void show(QWidget* context, const IpCheckResult& result)
{
    if (!result.changed)
        return;
    // The returned task is dropped on purpose of returning at once; a QCoro coroutine runs on
    // without its Task object.
    lookUpAndShow(QPointer<QWidget>(context), result);
}

void install()
{
    // Neither callback captures anything, so the registration depends on no object's lifetime.
    HomePage::setIpMonitor({ [] { return IpMonitorService::checkIpChange(); },
        [](QWidget* context, const IpCheckResult& result) { show(context, result); } });
}

} // namespace IpChangeDialogs
