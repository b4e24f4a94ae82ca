/*
 * Turns the assistant's action ids into screens and opens them through the navigator. FoodExecutor
 * passes each action to FoodHostBridge::open(), which looks up the target, asks for the right of
 * that screen and then pushes it, guarded or directly. The lookup table is shared by open() and
 * pageFor(), so an id is added in one place.
 */
#include "app/assistant/food_host_bridge.h"

#include "app/assistant/orvanta_actionable_page.h"
#include "app/home/home_page_p.h"
#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/navigator.h"
#include "core/roles/screen_rights.h"

#include <QHash>

// Several ids may lead to one screen, as food.menu and food.import_dish do. The table is built at
// the first call, and ids must match exactly, case included.
std::optional<FoodHostBridge::Target> FoodHostBridge::targetFor(const QString& actionId)
{
    static const QHash<QString, Target> targets = {
        { QStringLiteral("food.pos"), { QStringLiteral("PosPage"), QStringLiteral("收银台") } },
        { QStringLiteral("food.install_guide"), { QStringLiteral("PosPage"), QStringLiteral("收银台") } },
        { QStringLiteral("food.help"), { QStringLiteral("HelpCenterPage"), QStringLiteral("帮助中心") } },
        { QStringLiteral("food.checkout"), { QStringLiteral("CheckoutPage"), QStringLiteral("结账") } },
        { QStringLiteral("food.kitchen"), { QStringLiteral("KitchenPage"), QStringLiteral("后厨") } },
        { QStringLiteral("food.menu"), { QStringLiteral("MenuPage"), QStringLiteral("菜品管理") } },
        { QStringLiteral("food.import_dish"), { QStringLiteral("MenuPage"), QStringLiteral("菜品管理") } },
        { QStringLiteral("food.tables"), { QStringLiteral("TablePage"), QStringLiteral("桌台管理") } },
        { QStringLiteral("food.member"), { QStringLiteral("MemberPage"), QStringLiteral("会员管理") } },
        { QStringLiteral("food.import_member"),
            { QStringLiteral("MemberPage"), QStringLiteral("会员管理") } },
        { QStringLiteral("food.inventory"), { QStringLiteral("InventoryPage"), QStringLiteral("库存管理") } },
        { QStringLiteral("food.printer"),
            { QStringLiteral("HardwareDevicesPage"), QStringLiteral("硬件设备管理") } },
        { QStringLiteral("food.printer_test"),
            { QStringLiteral("HardwareDevicesPage"), QStringLiteral("硬件设备管理") } },
        { QStringLiteral("food.backup"), { QStringLiteral("DataManagePage"), QStringLiteral("数据管理") } },
        { QStringLiteral("food.server_mode"),
            { QStringLiteral("NetworkConfigPage"), QStringLiteral("网络配置") } },
        { QStringLiteral("food.network"),
            { QStringLiteral("NetworkConfigPage"), QStringLiteral("网络配置") } },
        { QStringLiteral("food.qr_order"), { QStringLiteral("QrcodePage"), QStringLiteral("桌台二维码") } },
        { QStringLiteral("food.pay_wechat"),
            { QStringLiteral("PaymentConfigPage"), QStringLiteral("支付设置") } },
        { QStringLiteral("food.pay_alipay"),
            { QStringLiteral("PaymentConfigPage"), QStringLiteral("支付设置") } },
        { QStringLiteral("food.pay_test"),
            { QStringLiteral("PaymentConfigPage"), QStringLiteral("支付设置") } },
        { QStringLiteral("food.pay_qrcode"),
            { QStringLiteral("PaymentQrcodePage"), QStringLiteral("收款码管理") } },
        { QStringLiteral("food.api_open"), { QStringLiteral("SettingsPage"), QStringLiteral("系统设置") } },
    };
    const auto it = targets.constFind(actionId);
    if (it == targets.constEnd())
        return std::nullopt;
    return *it;
}

// Passes nullopt on as null, so callers must check the result for an id that comes from elsewhere.
QWidget* FoodHostBridge::pageFor(const QString& actionId)
{
    const auto target = targetFor(actionId);
    return target ? home_detail::makeScreen(target->screenClass, target->title) : nullptr;
}

// The action is taken by value because the coroutine can stay suspended for as long as the screen
// is open, longer than a caller's reference might last.
QCoro::Task<bool> FoodHostBridge::open(QWidget* context, OrvantaAction action)
{
    const auto target = targetFor(action.id);
    if (!target) {
        Notices::warning(
            QStringLiteral("还没接上「") + action.label + QStringLiteral("」，请先在设置里操作"));
        co_return false;
    }
    // The factory owns a copy of the id and builds the page when called, so on the direct path
    // below no page is created unless there is a navigator to take it.
    const QString id = action.id;
    const auto make = [id] { return pageFor(id); };
    // The same right as every other entry to that screen, for the role signed in at the tap.
    const QString right = ScreenRights::rightFor(target->screenClass);
    // An empty right means that the screen needs none, and it is pushed without the guard.
    if (!right.isEmpty())
        co_return co_await pushGuarded(context, right, make);
    Navigator* nav = context ? Navigator::of(context) : nullptr;
    if (!nav)
        co_return false;
    co_await nav->push(make());
    co_return true;
}

// The page is created after the navigator check, so nothing is left without an owner when there is
// none. Its executor holds the opener's `context`, not the new page.
QCoro::Task<void> FoodHostBridge::openAssistant(QWidget* context)
{
    Navigator* nav = context ? Navigator::of(context) : nullptr;
    if (!nav)
        co_return;
    auto* page
        = new OrvantaActionableAssistantPage(QStringLiteral("food"), std::make_unique<FoodExecutor>(context));
    co_await nav->push(page);
}

// Gives false when the widget has been destroyed since the executor was made. Nothing after the
// await reads a member, so the wait does not depend on the executor.
QCoro::Task<bool> FoodExecutor::execute(OrvantaAction action)
{
    const QPointer<QWidget> context = m_context;
    if (!context)
        co_return false;
    co_return co_await FoodHostBridge::open(context, std::move(action));
}
