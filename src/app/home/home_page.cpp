#include "app/home/home_page.h"
#include "app/home/home_page_p.h"

#include "app/home/home_icons.h"
#include "app/home/home_tiles.h"
#include "app/home/pending_page.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/load_gate.h"
#include "app/widgets/reload_pacer.h"
#include "core/client/api_client.h"
#include "core/notify/notice_host.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_events.h"
#include "core/notify/station_notices.h"
#include "core/roles/role_helper.h"
#include "core/server/api_server.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace
{

const QColor kModeGreen = Theme::kGreen600;
const QColor kModeBlue = Theme::kBlue400;

void consoleLine(const QString& line)
{
    qInfo().noquote() << line;
}

// A pushed name as text: missing or null is empty, anything else its text form.
QString nameOf(const QVariantMap& data, const char* key)
{
    const QVariant v = data.value(QLatin1String(key));
    if (!v.isValid() || v.isNull())
        return {};
    return v.toString();
}

QVariantMap mapOf(const QVariant& data)
{
    return data.typeId() == QMetaType::QVariantMap ? data.toMap() : QVariantMap();
}

QString elideName(const QString& name, int maxChars)
{
    return name.size() > maxChars ? name.left(maxChars - 1) + QStringLiteral("…") : name;
}

// Resizes of a watched widget call back into the page's layout.
class ResizeWatcher : public QObject
{
public:
    ResizeWatcher(QObject* parent, std::function<void()> onResize)
        : QObject(parent)
        , m_onResize(std::move(onResize))
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_onResize();
        return false;
    }

private:
    std::function<void()> m_onResize;
};

} // namespace

HomePage::HomePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("home_page"));
    // _loadRole: the session is a local read, so the role and name are known before the
    // first frame; until a login has stored a role it is "", which holds no permission.
    loadRole();
    build();

    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &HomePage::reloadStats);
    // The load starts within the pacer's call, so that the pacer sees how long its reads
    // hold the loop (on the local road they answer before the first wait).
    m_pacer = new ReloadPacer(
        [this] {
            updateBell();
            m_loadGate->trigger();
        },
        this);

    m_loadGate = new LoadGate([this] { return loadOnce(); }, this);
    m_loadGate->trigger();
    // The server button stays disabled while a start is under way: one start at a time.
    runGuarded(
        m_server, [this] { return startServer(); }, QStringLiteral("启动扫码点餐服务"));
    listenNotifications();
    m_refreshTimer.start();
    listenToEvents();
}

// Both subscriptions are connections with this page as context: they end with it, and so
// do the two timers, which are members.
HomePage::~HomePage() = default;

// ===== Rules =====

QString HomePage::roleLabel(const QString& role)
{
    return roleDisplayName(role);
}

QString HomePage::userBadgeText(const QString& name, const QString& role)
{
    if (!name.isEmpty())
        return name + QStringLiteral("·") + roleLabel(role);
    return RoleHelper::isKnownRole(role) ? roleLabel(role) : QString();
}

int HomePage::gridColumns(double width)
{
    if (width > 1400)
        return 5;
    if (width > 800)
        return 4;
    return 3;
}

double HomePage::gridAspect(double width)
{
    if (width > 1400)
        return 1.5;
    if (width > 800)
        return 1.35;
    return 1.0;
}

double HomePage::gridHeight(double width, int tiles)
{
    if (tiles <= 0)
        return 0;
    const int columns = gridColumns(width);
    const int rows = (tiles + columns - 1) / columns;
    const double tileWidth = (width - (columns - 1) * kGridGap) / columns;
    return rows * (tileWidth / gridAspect(width)) + (rows - 1) * kGridGap;
}

bool HomePage::isFreeTable(const Record& table)
{
    return TableCounts::isFree(table);
}

QString HomePage::itemDoneSpeech(const QVariant& data)
{
    const QVariantMap map = mapOf(data);
    const QString table = nameOf(map, "table_name");
    const QString dish = nameOf(map, "dish_name");
    const QString text = dish.isEmpty()
        ? table + QStringLiteral("菜品已出餐，请上菜")
        : table + QStringLiteral("，") + dish + QStringLiteral("已出餐，请上菜");
    return text.left(kSpokenMaxChars);
}

QString HomePage::itemDoneNotice(const QVariant& data)
{
    const QVariantMap map = mapOf(data);
    const QString table = elideName(nameOf(map, "table_name"), kNoticeNameMaxChars);
    const QString dish = elideName(nameOf(map, "dish_name"), kNoticeNameMaxChars);
    // A kitchen card served whole ("全部出餐") names its lines, not a dish.
    const QVariant lines = map.value(QStringLiteral("item_ids"));
    if (dish.isEmpty() && lines.typeId() == QMetaType::QVariantList && !lines.toList().isEmpty())
        return table + QLatin1Char(' ') + StationNotices::ServedMessage;
    return table + QStringLiteral(" ") + (dish.isEmpty() ? QString() : dish + QStringLiteral(" "))
        + QStringLiteral("已出餐，请上菜");
}

bool HomePage::roleMay(const QString& role, const QString& permission)
{
    return permission == QLatin1String("_always") || RoleHelper::hasPermissionForRole(role, permission);
}

// ===== Opening =====

void HomePage::loadRole()
{
    m_role = RoleHelper::getCurrentRole();
    m_name = RoleHelper::getCurrentName();
}

void HomePage::listenNotifications()
{
    // A new item reloads at once, without the debounce of the push events; through a burst of
    // items the bell and the figures follow at most once per gap of the pacer.
    connect(&NotificationService::instance(), &NotificationService::onNotification, this,
        [this] { m_pacer->request(0); });
}

// Loads never overlap: a trigger during a load is followed by exactly one more. The load
// starts on the next turn of the event loop, so triggers delivered together (a burst of
// events read at once) share one load, also when the load itself does not wait (the local
// database answers at once).
void HomePage::reloadStats()
{
    m_loadGate->triggerSoon();
}

bool HomePage::isLoadRunning() const
{
    return m_loadGate->isLoading();
}

bool HomePage::isReloadWaiting() const
{
    return m_pacer->isPending();
}

QCoro::Task<void> HomePage::loadOnce()
{
    QPointer<HomePage> self(this);
    ++m_loadsStarted;
    m_maxLoadsAtOnce = qMax(m_maxLoadsAtOnce, ++m_loadsAtOnce);
    QElapsedTimer took;
    took.start();
    try {
        const TodayStats stats = co_await ApiClient::getStats(DataClient::Read::Strict);
        if (!self)
            co_return;
        const qint64 calls = co_await ApiClient::getPendingCallCount(DataClient::Read::Strict);
        if (!self)
            co_return;
        const qint64 kitchen = co_await ApiClient::getPendingKitchenCount(DataClient::Read::Strict);
        if (!self)
            co_return;
        const qint64 unpaid = co_await ApiClient::getServedUnpaidCount(DataClient::Read::Strict);
        if (!self)
            co_return;
        const TableCounts tables = co_await ApiClient::getTableCounts(DataClient::Read::Strict);
        if (!self)
            co_return;
        m_figures.todayOrders = stats.orders;
        m_figures.turnover = std::isfinite(stats.amount) ? stats.amount : 0.0;
        m_figures.pendingCalls = calls;
        m_figures.pendingKitchen = kitchen;
        m_figures.servedUnpaid = unpaid;
        m_figures.freeTables = tables.free;
        m_figures.occupiedTables = tables.all - tables.free;
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // Read strictly: an unreachable main station is a failure, not a day of zeros. The
        // previous figures stay; the screen shows no error for a failed load.
        consoleLine(QStringLiteral("加载统计失败: ") + QString::fromUtf8(e.what()));
    }
    --m_loadsAtOnce;
    ++m_loadsFinished;
    m_longestLoadMs = qMax(m_longestLoadMs, took.elapsed());
    m_loading = false;
    applyFigures();
    emit statsLoaded();
}

QCoro::Task<void> HomePage::startServer()
{
    QPointer<HomePage> self(this);
    try {
        if (ApiClient::isClient()) {
            m_serverRunning = false;
            applyServerState();
            co_return;
        }
        if (ApiServer::isRunning()) {
            m_serverRunning = true;
            applyServerState();
            co_return;
        }
        const bool running = co_await ApiServer::start();
        if (!self)
            co_return;
        m_serverRunning = running;
        applyServerState();
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("启动服务器失败: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> HomePage::checkIpChange()
{
    if (!s_ipMonitor.checkIpChange) {
        consoleLine(QStringLiteral("IP地址检查已跳过: 地址监视服务不可用"));
        co_return;
    }
    QPointer<HomePage> self(this);
    try {
        const IpCheckResult result = co_await s_ipMonitor.checkIpChange();
        if (self && result.changed && s_ipMonitor.showIpChangeDialog)
            s_ipMonitor.showIpChangeDialog(self, result);
    } catch (const std::exception& e) {
        // A failed check shows nothing.
        consoleLine(QStringLiteral("IP地址检查失败: ") + QString::fromUtf8(e.what()));
    }
}

void HomePage::setIpMonitor(IpMonitor monitor)
{
    s_ipMonitor = std::move(monitor);
}

// The station's events, its own and those heard from a main station alike.
void HomePage::listenToEvents()
{
    auto& events = StationEvents::instance();
    // Restarts the debounce: a short burst reloads once, after its last event; a long one also
    // every so often on its way.
    const auto reloadSoon = [this] { m_pacer->request(kDebounceMs); };
    connect(&events, &StationEvents::orderPlaced, this, reloadSoon);
    connect(&events, &StationEvents::dishesAdded, this, reloadSoon);
    connect(&events, &StationEvents::orderPaid, this, reloadSoon);
    connect(&events, &StationEvents::waiterCalled, this, reloadSoon);
    connect(&events, &StationEvents::kitchenChanged, this, reloadSoon);
    // Opening, merging, switching or clearing tables changes the free and dining figures.
    connect(&events, &StationEvents::tablesChanged, this, reloadSoon);
    connect(&events, &StationEvents::itemDone, this, [this](qint64, qint64 orderId, const QVariantMap& data) {
        m_pacer->request(kDebounceMs);
        NotificationService::instance().speakForEvent(QStringLiteral("dish done"), itemDoneSpeech(data));
        // The kitchen screen that served it may have told already.
        if (NotificationService::instance().claimServedNotice(orderId))
            NoticeHost::show({}, itemDoneNotice(data), NoticeKind::Success, kItemDoneNoticeMs);
    });
    connect(&events, &StationEvents::itemUrgent, this, [] {
        NotificationService::instance().speakForEvent(
            QStringLiteral("urgent"), QStringLiteral("催菜提醒，请优先制作"));
    });
    // A client station's link to its main station: the badge follows it, and what changed
    // while the stream was down is read once when it is back.
    auto& stream = SSEService::instance();
    connect(&stream, &SSEService::connectionChanged, this, [this] { applyModeBadge(); });
    connect(&stream, &SSEService::reconnected, this, [this] {
        if (ApiClient::isClient())
            reloadStats();
    });
}

void HomePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateBell();
    if (!m_firstFrameDone) {
        m_firstFrameDone = true;
        // After the first frame has been drawn.
        QTimer::singleShot(0, this, [this] { checkIpChange(); });
    }
    relayout();
}

void HomePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// ===== Drawing =====

void HomePage::build()
{
    setAttribute(Qt::WA_StyledBackground, true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(buildAppBar());
    auto* rule = new QFrame(this);
    rule->setObjectName(QStringLiteral("home_rule"));
    rule->setFixedHeight(2);
    col->addWidget(rule);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("home_body"));
    auto* waiting = new QWidget(m_body);
    auto* waitCol = new QVBoxLayout(waiting);
    m_spinner = new Spinner(waiting, Theme::kPrimary);
    m_spinner->setObjectName(QStringLiteral("home_spinner"));
    m_spinner->setFixedSize(36, 36);
    waitCol->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->setRunning(true);
    m_body->addWidget(waiting);

    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("home_scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("home_content"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(16, 16, 16, 24);
    inner->setSpacing(14);
    inner->addWidget(buildStatsCard());
    inner->addWidget(buildPendingCallsBanner());
    inner->addWidget(buildQuickActions());
    inner->addStretch(1);
    m_scroll->setWidget(content);
    m_body->addWidget(m_scroll);
    col->addWidget(m_body, 1);

    applyServerState();
    applyFigures();
}

QWidget* HomePage::buildAppBar()
{
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("home_appbar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 10, 0);
    row->setSpacing(10);

    auto* brand = new QFrame(bar);
    brand->setFixedSize(4, 20);
    brand->setObjectName(QStringLiteral("home_brand"));
    row->addWidget(brand);
    auto* title = new ElidedLabel(QStringLiteral("拓岚饭店"), bar);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setObjectName(QStringLiteral("home_title"));
    row->addWidget(title, 1);

    // Mode badge: the configured mode; on a client station, whether its stream is up.
    m_mode = new QFrame(bar);
    m_mode->setObjectName(QStringLiteral("home_mode"));
    m_mode->setFixedHeight(24);
    auto* modeRow = new QHBoxLayout(m_mode);
    modeRow->setContentsMargins(8, 3, 10, 3);
    modeRow->setSpacing(4);
    m_modeIcon = new QLabel(m_mode);
    m_modeText = new QLabel(m_mode);
    m_modeText->setObjectName(QStringLiteral("home_mode_text"));
    m_modeText->setTextFormat(Qt::PlainText);
    modeRow->addWidget(m_modeIcon);
    modeRow->addWidget(m_modeText);
    applyModeBadge();
    row->addWidget(m_mode, 0, Qt::AlignVCenter);

    // An employee's name may be far longer than the bar: cut, whole on hover.
    m_user = new ElidedLabel(userBadgeText(m_name, m_role), bar);
    m_user->setObjectName(QStringLiteral("home_user"));
    m_user->setVisible(!m_user->text().isEmpty());
    row->addWidget(m_user);

    m_bell = new QToolButton(bar);
    m_bell->setObjectName(QStringLiteral("home_bell"));
    m_bell->setToolTip(QStringLiteral("通知中心"));
    m_bell->setIcon(HomeIcons::icon(HomeIcons::Kind::Bell, Theme::kSurface, 24));
    m_bell->setIconSize(QSize(24, 24));
    m_bell->setFixedSize(40, 40);
    m_bellBadge = new QLabel(m_bell);
    m_bellBadge->setObjectName(QStringLiteral("home_bell_badge"));
    m_bellBadge->setAlignment(Qt::AlignCenter);
    m_bellBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_bellBadge->hide();
    connect(m_bell, &QToolButton::clicked, this, [this] {
        // A plain push: no permission test and no reload on return.
        pushOnly(home_detail::makeScreen(QStringLiteral("NotificationPage"), QStringLiteral("通知中心")));
    });
    row->addWidget(m_bell);

    m_server = new QToolButton(bar);
    m_server->setObjectName(QStringLiteral("home_server"));
    m_server->setIconSize(QSize(24, 24));
    m_server->setFixedSize(40, 40);
    connect(m_server, &QToolButton::clicked, this, [this] {
        if (m_serverRunning) {
            NoticeHost::show({}, QStringLiteral("扫码点餐服务已在运行"), NoticeKind::Info, kServerNoticeMs);
            return;
        }
        runGuarded(
            m_server, [this] { return startServer(); }, QStringLiteral("启动扫码点餐服务"));
    });
    row->addWidget(m_server);
    return bar;
}

void HomePage::applyModeBadge()
{
    if (!m_mode)
        return;
    const bool client = ApiClient::isClient();
    // Red from the first failed attempt until the stream is up again.
    const bool lost = client && SSEService::instance().isDown();
    const QColor color = lost ? Theme::kError : client ? kModeGreen : kModeBlue;
    const HomeIcons::Kind icon = lost ? HomeIcons::Kind::CloudOff
        : client                      ? HomeIcons::Kind::CloudDone
                                      : HomeIcons::Kind::Storage;
    m_modeIcon->setPixmap(HomeIcons::pixmap(icon, color, 16));
    m_modeText->setText(lost ? QStringLiteral("主站连接已断开")
            : client         ? QStringLiteral("已连接")
                     : (ApiClient::isServer() ? QStringLiteral("主服务器") : QStringLiteral("单机")));
    m_mode->setProperty("lost", lost);
    // The badge's tint and text follow the mode (the sheet's rules for property "mode").
    m_mode->setProperty("mode", lost ? "lost" : client ? "client" : "local");
    for (QWidget* w : { static_cast<QWidget*>(m_mode), static_cast<QWidget*>(m_modeText) }) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
}

void HomePage::applyServerState()
{
    if (!m_server)
        return;
    m_server->setIcon(
        HomeIcons::icon(m_serverRunning ? HomeIcons::Kind::CloudDone : HomeIcons::Kind::CloudOff,
            m_serverRunning ? kModeGreen : Theme::kTextDisabled, 24));
    m_server->setToolTip(
        m_serverRunning ? QStringLiteral("扫码点餐服务运行中") : QStringLiteral("扫码点餐服务未启动"));
    m_server->setProperty("running", m_serverRunning);
}

void HomePage::updateBell()
{
    if (!m_bellBadge)
        return;
    const int unread = NotificationService::instance().unreadCount();
    m_bellBadge->setText(QString::number(unread)); // no cap on the bell
    m_bellBadge->setVisible(unread > 0);
    m_bellBadge->adjustSize();
    const int w = qMax(16, m_bellBadge->sizeHint().width());
    m_bellBadge->setGeometry(m_bell->width() - w, 0, w, 16);
}

QWidget* HomePage::buildStatsCard()
{
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("home_stats"));
    m_kpiGrid = new QGridLayout(card);
    m_kpiGrid->setContentsMargins(0, 0, 0, 0);
    m_kpiGrid->setSpacing(12);
    struct Kpi {
        const char* key;
        QString caption;
        HomeIcons::Kind icon;
        QColor color;
        QString screen;
        QString title;
        QString permission;
    };
    const QList<Kpi> kpis {
        { "turnover", QStringLiteral("今日营业额"), HomeIcons::Kind::Money, Theme::kErrorBright,
            QStringLiteral("ReportPage"), QStringLiteral("报表"), QStringLiteral("report") },
        { "orders", QStringLiteral("今日订单"), HomeIcons::Kind::Receipt, Theme::kBlue600,
            QStringLiteral("OrderPage"), QStringLiteral("订单记录"), QStringLiteral("order_create") },
        { "occupied", QStringLiteral("用餐中"), HomeIcons::Kind::Dining, Theme::kOrange600,
            QStringLiteral("TablePage"), QStringLiteral("桌台"), QStringLiteral("table_view") },
        { "free", QStringLiteral("空闲桌台"), HomeIcons::Kind::Chair, Theme::kGreen600,
            QStringLiteral("TablePage"), QStringLiteral("桌台"), QStringLiteral("table_view") },
    };
    for (const Kpi& k : kpis) {
        auto* tile = new KpiTile(
            QStringLiteral("home_kpi_") + QLatin1String(k.key), k.caption, k.icon, k.color, card);
        const QString screen = k.screen, title = k.title, permission = k.permission;
        connect(tile, &QAbstractButton::clicked, this, [this, screen, title, permission] {
            navigateTo([screen, title] { return home_detail::makeScreen(screen, title); }, permission);
        });
        m_kpis << tile;
    }
    return card;
}

QWidget* HomePage::buildPendingCallsBanner()
{
    m_banner = new CallsBanner(this);
    m_banner->hide();
    connect(m_banner, &QAbstractButton::clicked, this, [this] {
        navigateTo(
            [] {
                return home_detail::makeScreen(QStringLiteral("CallRecordPage"), QStringLiteral("呼叫记录"));
            },
            QStringLiteral("table_call_waiter"));
    });
    return m_banner;
}

void HomePage::applyFigures()
{
    if (m_kpis.size() == 4) {
        m_kpis[0]->setValue(QStringLiteral("¥") + QString::number(m_figures.turnover, 'f', 0));
        m_kpis[1]->setValue(QString::number(m_figures.todayOrders) + QStringLiteral(" 单"));
        m_kpis[2]->setValue(QString::number(m_figures.occupiedTables) + QStringLiteral(" 桌"));
        m_kpis[3]->setValue(QString::number(m_figures.freeTables) + QStringLiteral(" 桌"));
    }
    if (m_banner) {
        m_banner->setCount(m_figures.pendingCalls);
        m_banner->setVisible(m_figures.pendingCalls > 0);
    }
    if (ActionTile* t = m_tiles.value(QStringLiteral("checkout")))
        t->setBadge(m_figures.servedUnpaid);
    if (ActionTile* t = m_tiles.value(QStringLiteral("kitchen")))
        t->setBadge(m_figures.pendingKitchen);
    updateBell();
    if (m_body) {
        m_body->setCurrentIndex(m_loading ? 0 : 1);
        m_spinner->setRunning(m_loading);
    }
}

QWidget* HomePage::buildQuickActions()
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("home_quick"));
    auto* col = new QVBoxLayout(section);
    col->setContentsMargins(0, 6, 0, 0);
    col->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("快捷操作"), section);
    heading->setObjectName(QStringLiteral("home_quick_heading"));
    Theme::setRole(heading, "heading");
    col->addWidget(heading);

    m_grid = new QWidget(section);
    m_grid->setObjectName(QStringLiteral("home_quick_grid"));
    for (const QuickAction& a : quickActions()) {
        if (!roleMay(m_role, a.permission))
            continue;
        auto* tile = new ActionTile(a.key, a.label, a.icon, a.iconSize, a.color, m_grid);
        const QString key = a.key;
        connect(tile, &QAbstractButton::clicked, this, [this, key] { runQuickAction(key); });
        m_tiles.insert(a.key, tile);
        m_tileOrder << tile;
    }
    m_grid->installEventFilter(new ResizeWatcher(m_grid, [this] { relayout(); }));
    col->addWidget(m_grid);
    return section;
}

void HomePage::relayout()
{
    if (!m_kpiGrid)
        return;
    // Figures: one row of four when the screen is wider than 600, else two rows of two.
    const int kpiColumns = width() > kKpiOneRowAbove ? 4 : 2;
    if (kpiColumns != m_kpiColumns) {
        m_kpiColumns = kpiColumns;
        for (KpiTile* t : std::as_const(m_kpis))
            m_kpiGrid->removeWidget(t);
        for (int i = 0; i < m_kpis.size(); ++i)
            m_kpiGrid->addWidget(m_kpis[i], i / kpiColumns, i % kpiColumns);
        for (int c = 0; c < 4; ++c)
            m_kpiGrid->setColumnStretch(c, c < kpiColumns ? 1 : 0);
    }

    // Quick actions: the grid does not scroll; the page does. The tile widgets keep a strip
    // at the top and right for the badge pill, so the grid leaves that much room.
    const int width = m_grid->width() - ActionTile::kOverhang;
    if (width <= 0)
        return;
    const int columns = gridColumns(width);
    m_gridColumns = columns;
    const double aspect = gridAspect(width);
    const double tileWidth = (width - (columns - 1) * kGridGap) / double(columns);
    const double tileHeight = tileWidth / aspect;
    for (int i = 0; i < m_tileOrder.size(); ++i) {
        const int r = i / columns, c = i % columns;
        const double x = c * (tileWidth + kGridGap);
        const double y = r * (tileHeight + kGridGap);
        m_tileOrder[i]->setGeometry(int(std::lround(x)), int(std::lround(y)),
            int(std::lround(tileWidth)) + ActionTile::kOverhang,
            int(std::lround(tileHeight)) + ActionTile::kOverhang);
    }
    m_grid->setFixedHeight(
        int(std::ceil(gridHeight(width, int(m_tileOrder.size())))) + ActionTile::kOverhang);
}
