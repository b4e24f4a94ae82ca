/*
 * Builds the whole settings screen in the constructor and fills it with data on the first show.
 * showEvent() checks the right and calls refresh(), which goes through the LoadGate into
 * loadAllData(): stored employee, role filter, shop name, the cards' loads side by side, then the
 * notification count and subscription. The refresh button and a card's reloadRequested take the
 * same path, so they share the gate's ordering. m_gated, m_sections and m_cards are filled while
 * building and read afterwards: applyRole() walks the first two, loadAllData() the third. Taps on
 * entries leave through openGuarded() with the right they need.
 */
#include "app/settings/settings_page.h"

#include "app/records/attendance_page.h"
#include "app/records/change_password_page.h"
#include "app/settings/cash_card.h"
#include "app/settings/data_card.h"
#include "app/settings/shift_card.h"
#include "app/settings/version_card.h"

#include "app/home/home_page_p.h"
#include "app/settings/area_card.h"
#include "app/settings/printer_card.h"
#include "app/settings/settings_card.h"
#include "app/settings/settings_rows.h"
#include "app/settings/system_settings_card.h"
#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/login_page.h"
#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/shell/top_bar.h"
#include "app/widgets/load_gate.h"
#include "core/notify/notification_service.h"
#include "core/platform/prefs.h"
#include "core/roles/role_helper.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

namespace
{
const QString kSettings = QStringLiteral("settings");
const QString kSystemConfig = QStringLiteral("system_config");
const QString kDefaultShopName = QStringLiteral("拓岚饭店");

// A card whose screen part is not built yet: it loads nothing.
// The cards of the hand-over ("shift"), the cash book ("cash"), the data tools ("data") and
// the version ("version"). The one place where those cards are made.
SettingsCard* makeLaterCard(const QString& key, QWidget* parent)
{
    if (key == QLatin1String("shift"))
        return new ShiftCard(parent);
    if (key == QLatin1String("cash"))
        return new CashCard(parent);
    if (key == QLatin1String("data"))
        return new DataCard(parent);
    // Reached by "version" and by any key not matched above: a mistyped key gives another version
    // card, not null.
    return new VersionCard(parent);
}

// The screens that act for the signed-in employee, given the employee's id (0 when none) and
// name ("" when none). The one place where they are made.
QWidget* makeStaffScreen(
    const QString& screenClass, const QString&, qint64 employeeId, const QString& employeeName)
{
    if (screenClass == QLatin1String("AttendancePage"))
        return new AttendancePage(employeeId, employeeName);
    return new ChangePasswordPage(employeeId, employeeName);
}

// Makes a count label that lies over its parent in no layout, so the caller has to place it with
// move(). It lets the mouse through, or a click on the number would miss the button below. It
// starts hidden; showUnread() decides when it shows.
QLabel* badge(QWidget* parent, const QString& name)
{
    auto* label = SettingsRows::plainLabel(QString(), parent, name);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(18, 18);
    Theme::setRole(label, "countBadge");
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    return label;
}
} // namespace

// Builds from top to bottom: addSection() appends to m_column and entry() to the section it is
// given, so the order of the calls is the order on the screen. No data is loaded here; that waits
// for showEvent().
SettingsPage::SettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings_page"));
    // A QWidget subclass paints no style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "page");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top bar: title, busy indicator, refresh (the desktop's pull to refresh), bell with badge.
    auto* bar = new TopBar(QStringLiteral("系统设置"), true, this);
    // The buttons join the bar's own row, reached through its layout. The cast gives null for any
    // other kind of layout, hence the check before adding to it.
    auto* barRow = qobject_cast<QHBoxLayout*>(bar->layout());
    m_spinner = new Spinner(bar, Qt::white);
    m_spinner->setObjectName(QStringLiteral("settings_spinner"));
    m_spinner->setFixedSize(22, 22);
    m_spinner->hide();
    m_refresh = new QToolButton(bar);
    m_refresh->setObjectName(QStringLiteral("settings_refresh"));
    m_refresh->setToolTip(QStringLiteral("刷新"));
    m_refresh->setIcon(HomeIcons::icon(HomeIcons::Kind::Refresh, Qt::white, 24));
    m_refresh->setIconSize(QSize(24, 24));
    connect(m_refresh, &QToolButton::clicked, this, &SettingsPage::refresh);
    m_bell = new QToolButton(bar);
    m_bell->setObjectName(QStringLiteral("settings_bell"));
    m_bell->setToolTip(QStringLiteral("通知中心"));
    m_bell->setIcon(HomeIcons::icon(HomeIcons::Kind::Bell, Qt::white, 24));
    m_bell->setIconSize(QSize(24, 24));
    m_bell->setFixedSize(40, 40);
    m_bellBadge = badge(m_bell, QStringLiteral("settings_bell_badge"));
    // The fixed 40 x 40 button gives the badge a known corner: at its least size of 18 it covers
    // 20 to 38 across and 2 to 20 down.
    m_bellBadge->move(20, 2);
    connect(m_bell, &QToolButton::clicked, this,
        [this] { openEntry(kSettings, QStringLiteral("NotificationPage"), QStringLiteral("通知中心")); });
    if (barRow) {
        barRow->addWidget(m_spinner);
        barRow->addWidget(m_refresh);
        barRow->addWidget(m_bell);
    }
    root->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("settings_content"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 12, 16, 24);
    // No spacing here, since each section brings its own gap of 20 as a bottom margin: a hidden
    // section then takes its gap with it.
    m_column->setSpacing(0);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    using K = HomeIcons::Kind;
    // Makes one row, adds it to the section and ties it to openEntry(). The permission is used
    // twice: applyRole() hides the row by it, and openEntry() hands it over again at the tap. The
    // screen stays a class name until then, so building the page builds none of the screens behind
    // it.
    auto entry
        = [this](QVBoxLayout* section, const QString& key, K icon, const QColor& color, const QString& title,
              const QString& subtitle, const QString& permission, const QString& screenClass) {
              auto* row = SettingsRows::entryRow(section->parentWidget(),
                  QStringLiteral("settings_entry_") + key, icon, color, title, subtitle);
              section->addWidget(row);
              connect(row, &QPushButton::clicked, this,
                  [this, permission, screenClass, title] { openEntry(permission, screenClass, title); });
              // Rows that need only kSettings are left out of the role filter: the page itself
              // loads nothing without that right.
              if (permission != kSettings)
                  m_gated.append({ row, permission });
              return row;
          };

    // 1 店铺信息
    QVBoxLayout* s = addSection(1, K::Storage, QStringLiteral("店铺信息"));
    QVBoxLayout* shopBody = nullptr;
    s->addWidget(SettingsRows::card(s->parentWidget(), QStringLiteral("settings_shop_card"), &shopBody));
    auto* shopLoading = new Spinner(shopBody->parentWidget(), Theme::kPrimary);
    shopLoading->setObjectName(QStringLiteral("settings_shop_loading"));
    shopLoading->setFixedSize(28, 28);
    // Spins from the start; the first loadShopName() swaps it for the form, and the two never
    // change places again.
    shopLoading->setRunning(true);
    m_shopLoading = shopLoading;
    shopBody->addWidget(shopLoading, 0, Qt::AlignCenter);
    m_shopForm = new QWidget(shopBody->parentWidget());
    auto* shopCol = new QVBoxLayout(m_shopForm);
    shopCol->setContentsMargins(0, 0, 0, 0);
    shopCol->addWidget(SettingsRows::plainLabel(QStringLiteral("店铺名称"), m_shopForm));
    m_shopName = new QLineEdit(m_shopForm);
    m_shopName->setObjectName(QStringLiteral("settings_shop_name"));
    m_shopName->setMinimumHeight(36);
    // A name longer than the field scrolls inside it; hovering shows it whole.
    connect(m_shopName, &QLineEdit::textChanged, m_shopName, &QWidget::setToolTip);
    shopCol->addWidget(m_shopName);
    auto* shopSave = new QPushButton(QStringLiteral("保存"), m_shopForm);
    shopSave->setObjectName(QStringLiteral("settings_shop_save"));
    SettingsRows::styleFilled(shopSave, Theme::kPrimary);
    shopCol->addWidget(shopSave);
    connect(shopSave, &QPushButton::clicked, this, &SettingsPage::saveShopName);
    m_shopForm->hide();
    shopBody->addWidget(m_shopForm);

    // 2 打印机设置
    s = addSection(2, K::Print, QStringLiteral("打印机设置"));
    m_printer = new PrinterCard(s->parentWidget());
    s->addWidget(m_printer);
    entry(s, QStringLiteral("hardware"), K::Settings, Theme::kInfo, QStringLiteral("硬件设备管理"),
        QStringLiteral("打印机 / 扫码枪 / 客显屏 / 钱箱 / 刷卡机"), kSystemConfig,
        QStringLiteral("HardwareDevicesPage"));
    entry(s, QStringLiteral("payment"), K::Payment, Theme::kSuccess, QStringLiteral("支付设置"),
        QStringLiteral("微信 / 支付宝 / 扫码枪 / 碰一碰 / 刷卡 / 聚合支付"), kSystemConfig,
        QStringLiteral("PaymentConfigPage"));
    entry(s, QStringLiteral("external_platform"), K::Receipt, Theme::kWarning, QStringLiteral("外卖平台对接"),
        QStringLiteral("美团 / 饿了么 / 自定义平台 / 开放API"), kSystemConfig,
        QStringLiteral("ExternalPlatformPage"));

    // 3 收款码管理
    s = addSection(3, K::QrCode, QStringLiteral("收款码管理"));
    entry(s, QStringLiteral("payment_qrcode"), K::QrCode, Theme::kSuccess, QStringLiteral("收款码管理"),
        QStringLiteral("微信 / 支付宝收款码配置"), kSystemConfig, QStringLiteral("PaymentQrcodePage"));

    // 4 网络配置
    s = addSection(4, K::Wifi, QStringLiteral("网络配置"));
    entry(s, QStringLiteral("network"), K::Wifi, Theme::kAccentTeal, QStringLiteral("网络配置中心"),
        QStringLiteral("WiFi扫码 / 内网穿透 / 二维码导出"), kSystemConfig,
        QStringLiteral("NetworkConfigPage"));

    // 5 系统设置
    s = addSection(5, K::Settings, QStringLiteral("系统设置"));
    m_system = new SystemSettingsCard(s->parentWidget());
    s->addWidget(m_system);

    // 6 交接班, 7 现金管理
    s = addSection(6, K::Person, QStringLiteral("交接班"));
    SettingsCard* shift = makeLaterCard(QStringLiteral("shift"), s->parentWidget());
    s->addWidget(shift);
    s = addSection(7, K::Money, QStringLiteral("现金管理"));
    SettingsCard* cash = makeLaterCard(QStringLiteral("cash"), s->parentWidget());
    s->addWidget(cash);

    // 8 区域管理
    s = addSection(8, K::Table, QStringLiteral("区域管理"));
    m_area = new AreaCard(s->parentWidget());
    s->addWidget(m_area);

    // 9 数据管理
    s = addSection(9, K::Backup, QStringLiteral("数据管理"));
    m_dataCard = makeLaterCard(QStringLiteral("data"), s->parentWidget());
    s->addWidget(m_dataCard);
    // The data card is hidden as a whole by the filter, while the system and area cards get their
    // own applyRole() call. Its section then holds nothing but the title and goes too.
    m_gated.append({ m_dataCard, kSystemConfig });

    // 10 操作员管理
    s = addSection(10, K::People, QStringLiteral("操作员管理"));
    entry(s, QStringLiteral("employee"), K::People, Theme::kInfo, QStringLiteral("员工管理"),
        QStringLiteral("添加、编辑员工信息，管理登录密码"), QStringLiteral("employee_manage"),
        QStringLiteral("EmployeePage"));
    // The password and attendance rows are made without entry(), because they open through
    // openStaffEntry(), which passes the employee on. They are not in m_gated, so the role filter
    // leaves them alone.
    auto* password
        = SettingsRows::entryRow(s->parentWidget(), QStringLiteral("settings_entry_change_password"),
            K::Shield, Theme::kWarning, QStringLiteral("修改密码"), QStringLiteral("修改当前账号的登录密码"));
    s->addWidget(password);
    connect(password, &QPushButton::clicked, this,
        [this] { openStaffEntry(QStringLiteral("ChangePasswordPage"), QStringLiteral("修改密码")); });
    auto* attendance
        = SettingsRows::entryRow(s->parentWidget(), QStringLiteral("settings_entry_attendance"), K::Person,
            Theme::kSuccess, QStringLiteral("考勤打卡"), QStringLiteral("上班/下班打卡，查看考勤记录"));
    s->addWidget(attendance);
    connect(attendance, &QPushButton::clicked, this,
        [this] { openStaffEntry(QStringLiteral("AttendancePage"), QStringLiteral("考勤打卡")); });
    entry(s, QStringLiteral("operation_logs"), K::Receipt, Theme::kAccentPurple, QStringLiteral("操作日志"),
        QStringLiteral("查看所有操作记录（下单、结账、出餐等）"), kSystemConfig,
        QStringLiteral("OperationLogsPage"));

    // 11 通知管理
    s = addSection(11, K::Bell, QStringLiteral("通知管理"));
    QPushButton* notify
        = entry(s, QStringLiteral("notifications"), K::Bell, Theme::kInfo, QStringLiteral("通知中心"),
            QStringLiteral("暂无未读通知"), kSettings, QStringLiteral("NotificationPage"));
    // Found by the name entryRow() builds: "settings_entry_" + key + "_subtitle". Changing the key
    // "notifications" without this string would leave a null pointer, which showUnread() uses
    // unchecked.
    m_notifySubtitle = notify->findChild<QLabel*>(QStringLiteral("settings_entry_notifications_subtitle"));
    m_notifyBadge = badge(notify, QStringLiteral("settings_notify_badge"));
    // The row's icon starts at its left margin of 16 and is 28 wide, so it ends at 44: a badge at
    // 30 overlaps its right half.
    m_notifyBadge->move(30, 6);

    // 12 版本信息
    s = addSection(12, K::Update, QStringLiteral("版本信息"));
    SettingsCard* version = makeLaterCard(QStringLiteral("version"), s->parentWidget());
    s->addWidget(version);

    // 13 账号
    s = addSection(13, K::Power, QStringLiteral("账号"));
    auto* logout = SettingsRows::entryRow(s->parentWidget(), QStringLiteral("settings_logout"), K::Power,
        Theme::kError, QStringLiteral("退出登录"), QStringLiteral("切换操作员账号"));
    if (auto* t = logout->findChild<QLabel*>(QStringLiteral("settings_logout_title"))) {
        Theme::setRole(t, "itemTitle");
        Theme::setTone(t, Theme::Tone::Error);
    }
    s->addWidget(logout);
    connect(logout, &QPushButton::clicked, this, &SettingsPage::showLogoutDialog);
    // Takes up the spare height, so the sections stay together at the top when a role sees few of
    // them.
    m_column->addStretch(1);

    // The order in which the loads start.
    m_cards = { m_printer, shift, cash, m_area, m_system, m_dataCard, version };
    // A request from one card reloads all of them, through the same gate as the button, so it
    // cannot start a second load beside a running one.
    for (SettingsCard* card : std::as_const(m_cards))
        connect(card, &SettingsCard::reloadRequested, this, &SettingsPage::refresh);

    m_gate = new LoadGate([this] { return loadAllData(); }, this);
    // Undoes what refresh() showed. It hangs on the gate and not on the end of loadAllData(), so
    // the spinner keeps turning when a further load is queued.
    connect(m_gate, &LoadGate::finished, this, [this] {
        m_spinner->setRunning(false);
        m_spinner->hide();
        m_refresh->setEnabled(true);
        emit loaded();
    });
    // Has to come last: it uses m_system, m_area and the finished lists. It sets the rows right
    // before the first show, and each load repeats it.
    applyRole();
}

SettingsPage::~SettingsPage()
{
    // Cuts the subscription while the members still exist. The connection's context object would
    // end it only in the QObject destructor, after this class's own members are gone. Without a
    // load the handle is empty and this does nothing.
    QObject::disconnect(m_subscription);
}

// Returns the layout into which the caller puts the section's rows; its parentWidget() is the
// section, the right parent for them. Icon and title are labels directly under the section, which
// is why applyRole() does not count direct QLabel children as content.
QVBoxLayout* SettingsPage::addSection(int number, HomeIcons::Kind icon, const QString& title)
{
    auto* section = new QWidget(m_column->parentWidget());
    section->setObjectName(QStringLiteral("settings_section_%1").arg(number));
    auto* col = new QVBoxLayout(section);
    col->setContentsMargins(0, 0, 0, 20); // the gap after each section
    col->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* iconLabel = new QLabel(section);
    iconLabel->setPixmap(HomeIcons::pixmap(icon, Theme::kPrimary, 20));
    head->addWidget(iconLabel);
    auto* titleLabel
        = SettingsRows::plainLabel(title, section, QStringLiteral("settings_section_%1_title").arg(number));
    Theme::setRole(titleLabel, "section");
    head->addWidget(titleLabel, 1);
    col->addLayout(head);
    m_column->addWidget(section);
    // Kept in building order, which visibleSections() relies on for its top to bottom result.
    m_sections << section;
    return col;
}

void SettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show loads; coming back to the page later shows what it had. The flag is set
    // before the right is checked, so a refused page does not repeat its notice on another show.
    if (m_opened)
        return;
    m_opened = true;
    if (!SettingsRows::checkRight(kSettings)) {
        // Opened without the right (the entry was drawn for another session): leave again.
        QPointer<SettingsPage> self(this);
        // Leaving waits for the next turn of the event loop, so the page is not popped in the
        // middle of its own show event. The timer is bound to the page and lapses if the page goes
        // first.
        QTimer::singleShot(0, this, [self] {
            if (Navigator* nav = self ? Navigator::of(self) : nullptr)
                nav->popPage(self);
        });
        return;
    }
    refresh();
}

void SettingsPage::refresh()
{
    // Asks without a notice, unlike the first show: a card may request a reload without the user
    // having pressed anything.
    if (!SettingsRows::holdsRight(kSettings))
        return;
    // Switched on before the gate is triggered, so the finished handler comes after it and has the
    // last word.
    m_spinner->show();
    m_spinner->setRunning(true);
    // Presses of one turn share a load; a press during a load gives exactly one more.
    m_gate->triggerSoon();
}

bool SettingsPage::isLoading() const
{
    return m_gate->isLoading();
}
int SettingsPage::loadsStarted() const
{
    return m_gate->loadsStarted();
}

// Goes by isHidden(), a section's own flag, so the answer also holds while the page is not on the
// screen; isVisible() would be false for every section then. The title of section 4 is found as
// "settings_section_4_title".
QStringList SettingsPage::visibleSections() const
{
    QStringList titles;
    for (QWidget* section : m_sections)
        if (!section->isHidden())
            if (auto* t = section->findChild<QLabel*>(section->objectName() + QStringLiteral("_title")))
                titles << t->text();
    return titles;
}

// Runs as a coroutine that the page may not outlive: self is taken before the first wait and
// tested after the last one. Members are used only before and after the waiting loop, never inside
// it.
QCoro::Task<void> SettingsPage::loadAllData()
{
    QPointer<SettingsPage> self(this);
    const QString idKey = QStringLiteral("current_employee_id");
    const QString nameKey = QStringLiteral("current_employee_name");
    // A missing key gives nullopt, which keeps "nobody signed in" apart from a stored 0. Both
    // values are read again on each load.
    m_employeeId = Prefs::contains(idKey) ? std::optional<qint64>(Prefs::getInt(idKey)) : std::nullopt;
    m_employeeName
        = Prefs::contains(nameKey) ? std::optional<QString>(Prefs::getString(nameKey)) : std::nullopt;
    // Run again on each load, since the role may have changed since the page was built.
    applyRole();

    // Every load starts now and runs beside the others; then all are awaited.
    loadShopName();
    // The tasks live in the coroutine's own frame, so waiting for them needs neither m_cards nor
    // the page.
    std::vector<QCoro::Task<void>> loads;
    loads.reserve(m_cards.size());
    // A QCoro task runs from its creation up to its first wait, so this loop sets all cards going
    // before any is awaited. Three loads waiting 1, 2 and 5 seconds are then done after about 5,
    // not 8.
    for (SettingsCard* card : std::as_const(m_cards))
        loads.push_back(card->load());
    for (QCoro::Task<void>& load : loads) {
        // A coroutine's exception is kept in its task and thrown again at co_await, so the try has
        // to stand here, around each wait by itself.
        try {
            co_await std::move(load);
        } catch (const std::exception&) {
            // Cards show their own failures; one that throws still lets the others finish.
        }
    }
    // The page may have been deleted during the waits; everything below touches its members.
    if (!self)
        co_return;
    listenNotifications();
    // Counts only loads that got to their end with the page still there, so it can stay behind
    // loadsStarted().
    ++m_loadsFinished;
}

void SettingsPage::loadShopName()
{
    // Every load overwrites the field: text typed and not saved is lost on refresh.
    m_shopName->setText(Prefs::getString(QStringLiteral("shop_name"), kDefaultShopName));
    // Only the first load swaps the spinner for the form; on a refresh the form stays in place and
    // just its text changes.
    if (!m_shopLoaded) {
        m_shopLoaded = true;
        m_shopLoading->hide();
        m_shopForm->show();
    }
}

void SettingsPage::saveShopName()
{
    // A name of blanks alone becomes empty and is refused. The trimmed name is what gets stored;
    // the field keeps the text as typed until the next load.
    const QString name = m_shopName->text().trimmed();
    if (name.isEmpty()) {
        Notices::error(QStringLiteral("店铺名称不能为空"));
        return;
    }
    Prefs::setString(QStringLiteral("shop_name"), name);
    Notices::success(QStringLiteral("店铺名称已保存"));
}

// Reads the count and renews the subscription with no wait in between. The count is read anew on
// each load, so it also takes in what arrived before the first subscription.
void SettingsPage::listenNotifications()
{
    NotificationService& service = NotificationService::instance();
    m_unread = service.unreadCount();
    showUnread();
    // One subscription at most: the one of the previous load goes first.
    QObject::disconnect(m_subscription);
    // Takes the service's own total instead of adding one, so the number cannot drift from it.
    // With the older connections left in place, one notification after three loads would raise
    // m_notificationUpdates by 3.
    m_subscription = connect(&service, &NotificationService::onNotification, this, [this] {
        m_unread = NotificationService::instance().unreadCount();
        ++m_notificationUpdates;
        showUnread();
    });
}

// Brings both badges and the subtitle in line with m_unread. The bell has little room and stops at
// "99+", the row shows the full number: 99 gives "99" in both, 120 gives "99+" on the bell and
// "120" in the row. At 0 both badges hide. adjustSize() is needed because no layout sizes them.
void SettingsPage::showUnread()
{
    m_bellBadge->setVisible(m_unread > 0);
    m_bellBadge->setText(m_unread >= 100 ? QStringLiteral("99+") : QString::number(m_unread));
    m_bellBadge->adjustSize();
    m_notifyBadge->setVisible(m_unread > 0);
    m_notifyBadge->setText(QString::number(m_unread));
    m_notifyBadge->adjustSize();
    m_notifySubtitle->setText(m_unread == 0 ? QStringLiteral("暂无未读通知")
                                            : QString::number(m_unread) + QStringLiteral(" 条未读通知"));
}

// Works from the inside out: first the gated rows and cards, then the two cards' own parts, and
// last the sections, whose visibility follows from what is left in them.
void SettingsPage::applyRole()
{
    for (const auto& [widget, permission] : std::as_const(m_gated))
        widget->setVisible(SettingsRows::holdsRight(permission));
    m_system->applyRole();
    m_area->applyRole();
    // A section whose every card is hidden goes with them.
    for (QWidget* section : std::as_const(m_sections)) {
        // Direct children only, because a widget inside a hidden card is not itself marked hidden
        // and would keep the section. isHidden() also works before the page is shown, where
        // isVisible() would be false throughout. Without system_config, section 3 loses its one
        // row and goes, while section 10 keeps its password row.
        bool any = false;
        for (QWidget* child : section->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (qobject_cast<QLabel*>(child) == nullptr && !child->isHidden())
                any = true;
        section->setVisible(any);
    }
}

// Hands over a function that makes the screen, not the screen itself, so nothing is built until
// openGuarded() calls it. The strings are copied into it, as it may run after this call has
// returned.
void SettingsPage::openEntry(const QString& permission, const QString& screenClass, const QString& title)
{
    openGuarded(
        this, permission, [screenClass, title] { return home_detail::makeScreen(screenClass, title); });
}

// Takes the employee from the fields the last load filled, and fixes id and name at the tap: a
// load that ends later does not change the screen being opened.
void SettingsPage::openStaffEntry(const QString& screenClass, const QString& title)
{
    // Read at the tap: 0 and "" when no login is stored.
    const qint64 id = m_employeeId.value_or(0);
    const QString name = m_employeeName.value_or(QString());
    openGuarded(this, kSettings,
        [screenClass, title, id, name] { return makeStaffScreen(screenClass, title, id, name); });
}

// Returns the dialog while it is still open. It deletes itself on closing, so a caller must not
// hold the bare pointer beyond that.
QDialog* SettingsPage::showLogoutDialog()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("settings_logout_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("确认退出"));
    dialog->setMinimumWidth(320);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = SettingsRows::plainLabel(dialog->windowTitle(), dialog);
    Theme::setRole(heading, "heading");
    col->addWidget(heading);
    col->addWidget(SettingsRows::plainLabel(QStringLiteral("确定要退出当前账号吗？"), dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("settings_logout_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* ok = new QPushButton(QStringLiteral("确定"), dialog);
    ok->setObjectName(QStringLiteral("settings_logout_ok"));
    SettingsRows::styleFilled(ok, Theme::kError);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Guards the page for the click, which comes long after this function has returned.
    QPointer<SettingsPage> self(this);
    connect(ok, &QPushButton::clicked, dialog, [dialog, self] {
        dialog->accept();
        Navigator* nav = self ? Navigator::of(self) : nullptr;
        if (!nav)
            return;
        // After the dialog has gone: the login screen becomes the only screen.
        QPointer<Navigator> navGuard(nav);
        // Bound to the navigator, not to the dialog or the page: the dialog is about to be
        // deleted, and a timer bound to it could go with it. The wait also lets this click handler
        // finish before the screens are replaced.
        QTimer::singleShot(0, nav, [navGuard] {
            if (navGuard)
                navGuard->resetTo(new LoginPage);
        });
    });
    // open() returns at once, unlike exec(), so no nested event loop runs and the pointer can be
    // handed back.
    dialog->open();
    return dialog;
}
