#include "app/shell/guarded_opener.h"

#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "core/roles/role_helper.h"

#include <QWidget>

QString roleDisplayName(const QString& stored)
{
    // Stored aliases ("cashier", "waiter", "kitchen") read as the role they stand for.
    const QString role = RoleHelper::normalizeRole(stored);
    return role == QLatin1String("admin") ? QStringLiteral("管理员") : role;
}

namespace
{
// Read at the tap, not when the entry was drawn: the session may have changed since.
bool mayOpen(const QString& permissionKey)
{
    const QString role = RoleHelper::getCurrentRole();
    if (RoleHelper::hasPermissionForRole(role, permissionKey))
        return true;
    Notices::error(
        QStringLiteral("无权访问此功能（当前角色：") + roleDisplayName(role) + QStringLiteral("）"));
    return false;
}
} // namespace

bool openGuarded(QWidget* from, const QString& permissionKey, std::function<QWidget*()> makePage)
{
    if (!mayOpen(permissionKey))
        return false;
    Navigator* nav = from ? Navigator::of(from) : nullptr;
    if (!nav || !makePage)
        return false;
    QWidget* page = makePage();
    if (!page)
        return false;
    nav->open(page);
    return true;
}

QCoro::Task<bool> pushGuarded(QWidget* from, QString permissionKey, std::function<QWidget*()> makePage)
{
    if (!mayOpen(permissionKey))
        co_return false;
    Navigator* nav = from ? Navigator::of(from) : nullptr;
    if (!nav || !makePage)
        co_return false;
    QWidget* page = makePage();
    if (!page)
        co_return false;
    co_await nav->push(page);
    co_return true;
}
