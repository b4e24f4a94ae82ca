// The home screen's quick actions, its "更多功能" sheet, the permission-checked navigation
// and the assistant launcher.

#include "app/assistant/food_host_bridge.h"
#include "app/assistant/orvanta_actionable_page.h"
#include "app/checkout/payment_qrcode_page.h"
#include "app/data/data_manage_page.h"
#include "app/devices/external_platform_page.h"
#include "app/devices/hardware_devices_page.h"
#include "app/devices/payment_config_page.h"
#include "app/home/help_center_page.h"
#include "app/home/home_icons.h"
#include "app/home/home_page_p.h"
#include "app/home/pending_page.h"
#include "app/kitchen/kitchen_page.h"
#include "app/menu/menu_page.h"
#include "app/network/network_config_page.h"
#include "app/orders/order_page.h"
#include "app/people/employee_page.h"
#include "app/people/inventory_page.h"
#include "app/people/member_page.h"
#include "app/records/attendance_page.h"
#include "app/records/call_record_page.h"
#include "app/records/change_password_page.h"
#include "app/records/notification_page.h"
#include "app/records/operation_logs_page.h"
#include "app/reports/report_page.h"
#include "app/settings/settings_page.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/station/apk_download_page.h"
#include "app/station/server_mode_page.h"
#include "app/tables/qrcode_page.h"
#include "app/tables/table_page.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/flow_layout.h"
#include "core/notify/notice_host.h"
#include "core/platform/prefs.h"
#include "core/roles/role_helper.h"
#include "core/roles/screen_rights.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

// The ordering screen and the checkout desk are opened once they are part of the build;
// until then their tiles lead to the placeholder like the other screens not built yet.
#if __has_include("app/pos/pos_page.h")
#include "app/pos/pos_page.h"
// With this set, makeScreen gets its PosPage branch. Without it that branch is not compiled, and
// the name "PosPage" falls through to the PendingPage at the end of makeScreen, so the tile still
// opens something.
#define ORVANTA_HAS_POS_PAGE 1
#endif
#if __has_include("app/checkout/checkout_page.h")
#include "app/checkout/checkout_page.h"
// Tested separately from the macro above, so either screen can join the build without the other.
// It switches on the CheckoutPage branch of makeScreen in the same way.
#define ORVANTA_HAS_CHECKOUT_PAGE 1
#endif

namespace
{

// Stands in the permission field of entries that need no right. navigateTo compares against it and
// then pushes the page directly instead of going through openGuarded, so an entry carrying this
// value gets no permission check on the tap.
const QString kAlways = QStringLiteral("_always");
// The network screen's entries show for every role; opening it needs this right.
const QString kNetworkPermission = ScreenRights::rightFor(QStringLiteral("NetworkConfigPage"));

// A transient screen that opens the assistant above itself and closes itself once the
// assistant is closed. Opened through the permission-checked navigation, so the home
// figures reload when it goes.
class AiLauncherPage : public QWidget
{
public:
    // The page holds nothing but a spinner, because the assistant opens above it. The spinner is
    // what shows before the assistant appears and in the moment between its closing and the pop of
    // this page.
    AiLauncherPage()
    {
        setObjectName(QStringLiteral("ai_launcher"));
        auto* col = new QVBoxLayout(this);
        auto* spinner = new Spinner(this, Theme::kPrimary);
        spinner->setFixedSize(36, 36);
        col->addWidget(spinner, 0, Qt::AlignCenter);
        spinner->setRunning(true);
    }

protected:
    // A page can be shown more than once, for example when whatever covered it goes away.
    // m_started lets only the first show start the assistant; without it, coming back to this page
    // could open the assistant again.
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (m_started)
            return;
        // Set before the timer is queued, so a second show event that arrives before the timer
        // fires cannot queue a second run.
        m_started = true;
        // The zero timer lets the show event finish before another screen is opened from it. With
        // the page as context object, the call is dropped if the page is destroyed first.
        QTimer::singleShot(0, this, [this] { run(); });
    }

private:
    // Started from the timer without being awaited: the coroutine runs on by itself, suspended for
    // as long as the assistant is open, and then removes the page from the navigator.
    QCoro::Task<void> run()
    {
        // The page may be deleted while the coroutine is suspended. The guarded pointer turns null
        // in that case, and the check after the wait keeps the code from touching a dead object.
        QPointer<AiLauncherPage> self(this);
        co_await HomePage::openAssistant(this);
        if (!self)
            co_return;
        // The navigator is looked up after the wait rather than kept across it. The pop names this
        // page explicitly and is the last step, so no member is used once the page has been taken
        // off.
        if (Navigator* nav = Navigator::of(this))
            nav->popPage(this);
    }

    bool m_started = false;
};

// The sheet entry's picture: the icon in brand red on a light brand-red rounded square.
QPixmap moreItemPicture(HomeIcons::Kind icon)
{
    // The pixmap is made in device pixels and then marked with the ratio, so the drawing below can
    // stay in logical units. At a ratio of 1.5 it is 84 by 84 pixels but still measures 56 by 56
    // for the painter.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(56, 56) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content. Without this fill the four corners outside the rounded
    // square would show whatever was in memory.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, 56, 56), 14, 14);
    p.fillPath(square, Theme::kChip);
    // The 28 unit icon is centred in the 56 unit square: 14 on the left, 28 for the icon and 14 on
    // the right, and the same vertically.
    HomeIcons::paint(p, icon, QRectF(14, 14, 28, 28), Theme::kPrimary);
    return pm;
}

} // namespace

namespace home_detail
{

// Turns a screen's class name into a new page without a parent, which the caller must hand to a
// navigator or delete. The names are compared as exact text, so a misspelt one compiles and ends
// in the placeholder. The title is used only for that placeholder; the real screens are built
// without it.
QWidget* makeScreen(const QString& screenClass, const QString& title)
{
    if (screenClass == QLatin1String("HelpCenterPage"))
        return new HelpCenterPage;
    if (screenClass == QLatin1String("ReportPage"))
        return new ReportPage;
    if (screenClass == QLatin1String("TablePage"))
        return new TablePage;
    if (screenClass == QLatin1String("OrderPage"))
        return new OrderPage;
#ifdef ORVANTA_HAS_POS_PAGE
    if (screenClass == QLatin1String("PosPage"))
        return new PosPage; // no table: the counter
#endif
#ifdef ORVANTA_HAS_CHECKOUT_PAGE
    if (screenClass == QLatin1String("CheckoutPage"))
        return new CheckoutPage;
#endif
    if (screenClass == QLatin1String("KitchenPage"))
        return new KitchenPage;
    if (screenClass == QLatin1String("MenuPage"))
        return new MenuPage;
    if (screenClass == QLatin1String("CallRecordPage"))
        return new CallRecordPage;
    if (screenClass == QLatin1String("NotificationPage"))
        return new NotificationPage;
    if (screenClass == QLatin1String("DataManagePage"))
        return new DataManagePage;
    if (screenClass == QLatin1String("OperationLogsPage"))
        return new OperationLogsPage;
    if (screenClass == QLatin1String("ChangePasswordPage")
        || screenClass == QLatin1String("AttendancePage")) {
        // The stored login: id 0 and no name when nobody is logged in.
        const qint64 id = Prefs::getInt(QStringLiteral("current_employee_id"), 0);
        const QString name = Prefs::getString(QStringLiteral("current_employee_name"));
        if (screenClass == QLatin1String("AttendancePage"))
            return new AttendancePage(id, name);
        return new ChangePasswordPage(id, name);
    }
    if (screenClass == QLatin1String("MemberPage"))
        return new MemberPage;
    if (screenClass == QLatin1String("EmployeePage"))
        return new EmployeePage;
    if (screenClass == QLatin1String("InventoryPage"))
        return new InventoryPage;
    if (screenClass == QLatin1String("ApkDownloadPage"))
        return new ApkDownloadPage;
    if (screenClass == QLatin1String("ServerModePage"))
        return new ServerModePage;
    if (screenClass == QLatin1String("SettingsPage"))
        return new SettingsPage;
    if (screenClass == QLatin1String("PaymentQrcodePage"))
        return new PaymentQrcodePage;
    if (screenClass == QLatin1String("QrcodePage"))
        return new QrcodePage;
    if (screenClass == QLatin1String("HardwareDevicesPage"))
        return new HardwareDevicesPage;
    if (screenClass == QLatin1String("PaymentConfigPage"))
        return new PaymentConfigPage;
    if (screenClass == QLatin1String("ExternalPlatformPage"))
        return new ExternalPlatformPage;
    if (screenClass == QLatin1String("PaymentQrcodePage"))
        return new PaymentQrcodePage;
    if (screenClass == QLatin1String("OrvantaActionableAssistantPage"))
        return new OrvantaActionableAssistantPage(QStringLiteral("food"), nullptr);
    if (screenClass == QLatin1String("NetworkConfigPage"))
        return new NetworkConfigPage;
    // Reached for every name without a compiled branch above, so the function never returns null.
    return new PendingPage(screenClass, title);
}

} // namespace home_detail

using home_detail::makeScreen;

// Built on the first call and shared afterwards; the returned reference stays valid until the
// program ends. The permission here decides only whether a tile is shown. runQuickAction names the
// right for opening on its own, so a changed right has to be changed in both places, and a new key
// needs a branch there or its tile does nothing.
const QList<HomePage::QuickAction>& HomePage::quickActions()
{
    using K = HomeIcons::Kind;
    // The checkout tile needs order_pay: settling orders is the cashier's right, not
    // every role's.
    static const QList<QuickAction> list {
        { QStringLiteral("pos"), QStringLiteral("收银台"), K::Pos, 44, Theme::kErrorBright,
            QStringLiteral("pos") },
        { QStringLiteral("checkout"), QStringLiteral("结账"), K::Payment, 42, Theme::kGreen600,
            QStringLiteral("order_pay") },
        { QStringLiteral("table"), QStringLiteral("桌台"), K::Table, 42, Theme::kBlue600,
            QStringLiteral("table_view") },
        { QStringLiteral("kitchen"), QStringLiteral("后厨"), K::Kitchen, 44, Theme::kOrange900,
            QStringLiteral("kitchen") },
        { QStringLiteral("report"), QStringLiteral("报表"), K::Chart, 42, Theme::kAccentPurple,
            QStringLiteral("report") },
        // Network configuration is station configuration: the same right as in the settings.
        { QStringLiteral("network"), QStringLiteral("网络"), K::Wifi, 42, Theme::kAccentTeal,
            QStringLiteral("system_config") },
        { QStringLiteral("member"), QStringLiteral("会员"), K::Member, 42, Theme::kPink600,
            QStringLiteral("member") },
        { QStringLiteral("settings"), QStringLiteral("设置"), K::Settings, 42, Theme::kBlueGrey600,
            QStringLiteral("settings") },
        { QStringLiteral("assistant"), QStringLiteral("AI小助手"), K::Assistant, 48, Theme::kAccentIndigo,
            kAlways },
        { QStringLiteral("more"), QStringLiteral("更多"), K::Apps, 42, Theme::kBrown600, kAlways },
    };
    return list;
}

// Unlike the quick actions, the permission here serves twice: it filters the sheet and travels
// with the tap through runMoreItem to navigateTo. The exception is "network", which is opened
// under kNetworkPermission. Each key except "assistant" also needs a row in the table of
// runMoreItem.
const QList<HomePage::MoreItem>& HomePage::moreItems()
{
    using K = HomeIcons::Kind;
    static const QList<MoreItem> list {
        { QStringLiteral("assistant"), QStringLiteral("AI小助手"), K::Assistant, kAlways },
        { QStringLiteral("dish"), QStringLiteral("菜品管理"), K::Menu, QStringLiteral("dish_manage") },
        { QStringLiteral("orders"), QStringLiteral("订单记录"), K::Receipt, QStringLiteral("order_create") },
        { QStringLiteral("member"), QStringLiteral("会员管理"), K::Member, QStringLiteral("member") },
        { QStringLiteral("inventory"), QStringLiteral("库存管理"), K::Inventory,
            QStringLiteral("inventory") },
        { QStringLiteral("calls"), QStringLiteral("呼叫记录"), K::CallBell,
            QStringLiteral("table_call_waiter") },
        { QStringLiteral("employees"), QStringLiteral("员工管理"), K::People,
            QStringLiteral("employee_manage") },
        { QStringLiteral("notifications"), QStringLiteral("通知中心"), K::Bell, kAlways },
        { QStringLiteral("network"), QStringLiteral("网络配置"), K::Wifi, QStringLiteral("system_config") },
        { QStringLiteral("help"), QStringLiteral("帮助中心"), K::Help, kAlways },
    };
    return list;
}

// Keeps the order of quickActions and depends on nothing but the role passed in, so the filter can
// be checked without building a page.
QStringList HomePage::quickActionKeys(const QString& role)
{
    QStringList keys;
    for (const QuickAction& a : quickActions())
        if (roleMay(role, a.permission))
            keys << a.key;
    return keys;
}

QStringList HomePage::moreItemKeys(const QString& role)
{
    QStringList keys;
    for (const MoreItem& m : moreItems())
        if (roleMay(role, m.permission))
            keys << m.key;
    return keys;
}

// Maps a tile's key to its way of opening. Most branches go through navigateTo and so reload the
// figures on return; "network" and "assistant" do not, and "more" only opens the sheet. The pages
// are passed as factories, so no screen is built here. An unknown key is ignored.
void HomePage::runQuickAction(const QString& key)
{
    // Every entry that needs a right is guarded again on the tap: the session may have
    // changed since the grid was drawn.
    if (key == QLatin1String("pos")) {
        navigateTo([] { return makeScreen(QStringLiteral("PosPage"), QStringLiteral("收银台")); },
            QStringLiteral("pos"));
    } else if (key == QLatin1String("checkout")) {
        navigateTo([] { return makeScreen(QStringLiteral("CheckoutPage"), QStringLiteral("结账")); },
            QStringLiteral("order_pay"));
    } else if (key == QLatin1String("table")) {
        navigateTo([] { return makeScreen(QStringLiteral("TablePage"), QStringLiteral("桌台")); },
            QStringLiteral("table_view"));
    } else if (key == QLatin1String("kitchen")) {
        navigateTo([] { return makeScreen(QStringLiteral("KitchenPage"), QStringLiteral("后厨")); },
            QStringLiteral("kitchen"));
    } else if (key == QLatin1String("report")) {
        navigateTo([] { return makeScreen(QStringLiteral("ReportPage"), QStringLiteral("报表")); },
            QStringLiteral("report"));
    } else if (key == QLatin1String("network")) {
        // Shown only with the station configuration right, and checked again at the tap: the
        // screen can publish the station to the Internet. Nothing reloads on return.
        openGuarded(this, kNetworkPermission,
            [] { return makeScreen(QStringLiteral("NetworkConfigPage"), QStringLiteral("网络配置")); });
    } else if (key == QLatin1String("member")) {
        navigateTo([] { return makeScreen(QStringLiteral("MemberPage"), QStringLiteral("会员管理")); },
            QStringLiteral("member"));
    } else if (key == QLatin1String("settings")) {
        navigateTo([] { return makeScreen(QStringLiteral("SettingsPage"), QStringLiteral("设置")); },
            QStringLiteral("settings"));
    } else if (key == QLatin1String("assistant")) {
        // Straight to the assistant: nothing reloads when it closes.
        openAssistant(this);
    } else if (key == QLatin1String("more")) {
        showMoreMenu();
    }
}

// The sheet is built anew on each call, so it is filtered by the role held in m_role at that
// moment and needs no update when the role changes later.
void HomePage::showMoreMenu()
{
    auto* sheet = new BottomSheet(this, QStringLiteral("更多功能"));
    sheet->setObjectName(QStringLiteral("more_sheet"));
    auto* entries = new QWidget(sheet);
    entries->setObjectName(QStringLiteral("more_entries"));
    auto* flow = new FlowLayout(entries, 16);
    for (const MoreItem& m : moreItems()) {
        if (!roleMay(m_role, m.permission))
            continue;
        auto* entry = new QToolButton(entries);
        entry->setObjectName(QStringLiteral("more_") + m.key);
        entry->setText(m.label);
        entry->setAccessibleName(m.label);
        entry->setIcon(QIcon(moreItemPicture(m.icon)));
        // Equal to the logical size of moreItemPicture, so the picture is drawn unscaled. The
        // fixed button height of 88 leaves 32 for the label and the padding under the 56 high
        // icon.
        entry->setIconSize(QSize(56, 56));
        entry->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        entry->setCursor(Qt::PointingHandCursor);
        entry->setFixedSize(80, 88);
        Theme::setRole(entry, "moreEntry");
        // Copied for the click handler, which runs long after this loop has ended.
        const QString key = m.key, permission = m.permission;
        // The connection's context is the sheet, not this page, so the connection alone does not
        // protect against the page being gone. The handler checks this pointer after closing the
        // sheet and before using the page.
        QPointer<HomePage> self(this);
        connect(entry, &QToolButton::clicked, sheet, [sheet, self, key, permission] {
            // The sheet is closed first, so that it is no longer open when runMoreItem brings up
            // the next screen.
            sheet->close();
            if (self)
                self->runMoreItem(key, permission);
        });
        flow->addWidget(entry);
    }
    sheet->body()->addWidget(entries);
    sheet->popup();
    // Emitted after the entries are in place and popup() has been called, so a receiver can look
    // up the more_<key> buttons straight away.
    emit moreSheetOpened(sheet);
}

void HomePage::runMoreItem(const QString& key, const QString& permission)
{
    // Key to class name and title. The class name must match a branch of makeScreen exactly.
    // Rights are not kept here; they arrive with the call.
    static const QHash<QString, std::pair<QString, QString>> screens {
        { QStringLiteral("dish"), { QStringLiteral("MenuPage"), QStringLiteral("菜品管理") } },
        { QStringLiteral("orders"), { QStringLiteral("OrderPage"), QStringLiteral("订单记录") } },
        { QStringLiteral("member"), { QStringLiteral("MemberPage"), QStringLiteral("会员管理") } },
        { QStringLiteral("inventory"), { QStringLiteral("InventoryPage"), QStringLiteral("库存管理") } },
        { QStringLiteral("calls"), { QStringLiteral("CallRecordPage"), QStringLiteral("呼叫记录") } },
        { QStringLiteral("employees"), { QStringLiteral("EmployeePage"), QStringLiteral("员工管理") } },
        { QStringLiteral("notifications"),
            { QStringLiteral("NotificationPage"), QStringLiteral("通知中心") } },
        { QStringLiteral("network"), { QStringLiteral("NetworkConfigPage"), QStringLiteral("网络配置") } },
        { QStringLiteral("help"), { QStringLiteral("HelpCenterPage"), QStringLiteral("帮助中心") } },
    };
    // Handled before the table because AiLauncherPage is not known to makeScreen. Going through
    // the launcher makes the assistant a page on the navigator: it is pushed by pushAndReload,
    // pops itself when the assistant closes, and the figures then reload. The quick action calls
    // openAssistant directly and skips that reload.
    if (key == QLatin1String("assistant")) {
        navigateTo([]() -> QWidget* { return new AiLauncherPage; }, permission);
        return;
    }
    const auto it = screens.constFind(key);
    if (it == screens.constEnd())
        return;
    // Copied into the factory, which may be called after this function has returned.
    const QString cls = it->first, title = it->second;
    navigateTo([cls, title] { return makeScreen(cls, title); },
        key == QLatin1String("network") ? kNetworkPermission : permission);
}

// Two ways to the same result, a reload on return. An entry marked kAlways is pushed and awaited
// by pushAndReload. Any other goes through openGuarded, which reports only whether it opened the
// page, so the return is noticed through the navigator's topChanged signal instead.
void HomePage::navigateTo(std::function<QWidget*()> page, QString permission)
{
    if (permission == kAlways) {
        pushAndReload(std::move(page));
        return;
    }
    // A false result ends here without a connection. Otherwise a refused tap would leave a handler
    // waiting and cause a reload at some later, unrelated change of the top page.
    if (!openGuarded(this, permission, std::move(page)))
        return;
    // The figures reload once this screen is on top again.
    Navigator* nav = Navigator::of(this);
    // The handler has to disconnect itself, but its connection exists only once connect() has
    // returned. The shared handle is captured first and filled in afterwards.
    auto link = std::make_shared<QMetaObject::Connection>();
    *link = connect(nav, &Navigator::topChanged, this, [this, link](QWidget* top) {
        // Changes to other pages are ignored. If the report opens a further page, and both are
        // then closed, only the last change names this page and triggers the reload.
        if (top != this)
            return;
        // Makes the handler fire once. Without this, each visit to a screen would leave another
        // handler behind, and after three visits a single return would call reloadStats three
        // times.
        QObject::disconnect(*link);
        reloadStats();
    });
}

// The factory is taken by value, so it lives in the coroutine's frame across the wait. navigateTo
// drops the returned task; the coroutine still runs to its end.
QCoro::Task<void> HomePage::pushAndReload(std::function<QWidget*()> page)
{
    Navigator* nav = Navigator::of(this);
    // Checked before page() is called, so without a navigator no page is created that nobody would
    // own.
    if (!nav)
        co_return;
    // This page can be destroyed while the pushed one is open, for instance if the whole stack is
    // replaced, so it is checked again before the reload.
    QPointer<HomePage> self(this);
    co_await nav->push(page());
    if (self)
        self->reloadStats();
}

// Takes ownership of the page in both cases: the navigator receives it, or it is deleted here when
// there is none. The caller must not use the pointer to clean up afterwards, and nothing reloads
// on return.
void HomePage::pushOnly(QWidget* page)
{
    if (Navigator* nav = Navigator::of(this))
        nav->open(page);
    else
        delete page;
}

void HomePage::setAssistantOpener(AssistantOpener opener)
{
    // The opener is static and so shared by every HomePage and by AiLauncherPage. A replacement
    // affects only later calls to openAssistant.
    s_assistantOpener = std::move(opener);
}

QCoro::Task<void> HomePage::openAssistant(QWidget* context)
{
    if (s_assistantOpener) {
        // The local copy keeps the callable and its captures alive while its coroutine is
        // suspended. Calling the static directly would let setAssistantOpener destroy them in the
        // middle of a run.
        const AssistantOpener opener = s_assistantOpener;
        co_await opener(context);
        co_return;
    }
    co_await FoodHostBridge::openAssistant(context);
}
