/*
 * Builds a settings page for a station's network and drives the tunnel that gives it a public
 * address. The constructor assembles the cards once; after that a loader or a button handler
 * changes member state and redraw() carries that state into the labels, buttons and row
 * visibility. A refresh runs loadAll(), which starts four loads together and looks up the computer
 * name after they have ended. Starting or stopping the tunnel goes through the shared
 * TunnelService, after a check of the current role. Coroutines that suspend hold a QPointer to the
 * page and test it before touching members again, because the page may be destroyed during the
 * wait.
 */
#include "app/network/network_config_page.h"
#include "app/shell/theme.h"

#include "app/home/home_icons.h"
#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "core/client/api_client.h"
#include "core/network/network_info.h"
#include "core/network/table_qr.h"
#include "core/platform/prefs.h"
#include "core/roles/role_helper.h"
#include "core/server/api_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

const QColor kAccent = Theme::kPrimary;
const QColor kOrange = Theme::kWarningBright;
constexpr int kNoticeMs = 2000;

QLabel* plain(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* l = new QLabel(text, parent);
    // QLabel guesses the format by default and would render markup. Error messages, addresses and
    // computer names pass through these labels, so the text is fixed as literal.
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

// The card comes back with a QVBoxLayout already installed. The builders reach it with an
// unchecked static_cast on layout(), so a different layout type here would break them.
QFrame* card(QWidget* parent, const QString& name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    Theme::setRole(f, "whiteCard");
    auto* col = new QVBoxLayout(f);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(8);
    return f;
}

// The title takes all the spare width, so a widget appended to the row later lands at the right
// edge; the status badge is placed that way. That append casts the layout to QHBoxLayout
// unchecked, so the row must remain one.
QWidget* header(QWidget* parent, HomeIcons::Kind icon, const QString& title, QLabel** iconOut = nullptr)
{
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    auto* pic = new QLabel(w);
    pic->setPixmap(HomeIcons::pixmap(icon, kAccent, 22));
    row->addWidget(pic);
    auto* t = plain(title, w);
    Theme::setRole(t, "section");
    row->addWidget(t, 1);
    if (iconOut)
        *iconOut = pic;
    return w;
}

// One label-and-value row; the value is right-aligned on one line and elided when long.
QWidget* infoRow(
    QWidget* parent, const QString& label, const QString& valueName, QLabel** value, bool highlight = false)
{
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 2, 0, 2);
    auto* l = plain(label, w);
    Theme::setRole(l, "muted");
    row->addWidget(l);
    auto* v = plain({}, w, valueName);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored takes the text's width out of the layout's reckoning. A long address list therefore
    // cannot force the card wider than the scroll area, whose horizontal bar is switched off.
    v->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (highlight)
        Theme::setRole(v, "money");
    row->addWidget(v, 1);
    *value = v;
    return w;
}

QString tokenHost(TunnelProvider p)
{
    return p == TunnelProvider::natapp ? QStringLiteral("natapp.cn") : QStringLiteral("dashboard.cpolar.com");
}

QString signupHost(TunnelProvider p)
{
    return p == TunnelProvider::natapp ? QStringLiteral("natapp.cn") : QStringLiteral("dashboard.cpolar.com");
}

} // namespace

// The order of the tests sets the priority. With both a public address and a computer name the
// result is "4G扫码模式"; once the tunnel stops and the address is cleared, the same name gives
// "局域网永久模式".
QString NetworkConfigPage::modeLabel(const QString& publicUrl, const QString& computerName)
{
    if (!publicUrl.isEmpty())
        return QStringLiteral("4G扫码模式");
    if (!computerName.isEmpty())
        return QStringLiteral("局域网永久模式");
    return QStringLiteral("局域网扫码模式");
}

bool NetworkConfigPage::networkOk(bool serverRunning, const QString& localIp)
{
    return serverRunning && localIp != QLatin1String("127.0.0.1") && localIp != QStringLiteral("检测中...");
}

NetworkConfigPage::NetworkConfigPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("network_config_page"));
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "page");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* bar = new TopBar(QStringLiteral("网络配置中心"), true, this);
    // The desktop form of pulling the list down.
    auto* refreshButton = new QToolButton(bar);
    refreshButton->setObjectName(QStringLiteral("net_refresh"));
    refreshButton->setText(QStringLiteral("⟳"));
    refreshButton->setToolTip(QStringLiteral("刷新"));
    connect(refreshButton, &QToolButton::clicked, this, &NetworkConfigPage::refresh);
    // The cast gives null if the bar has no horizontal layout; the button then remains the bar's
    // child but gets no place in a row.
    if (auto* barRow = qobject_cast<QHBoxLayout*>(bar->layout()))
        barRow->addWidget(refreshButton);
    root->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("net_scroll"));
    // The host widget follows the viewport's width, which the cards need because there is no
    // sideways scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(scroll);
    host->setObjectName(QStringLiteral("net_list"));
    auto* list = new QVBoxLayout(host);
    list->setContentsMargins(12, 12, 12, 12);
    list->setSpacing(12);
    list->addWidget(buildStatusCard());
    list->addWidget(buildWifiCard());
    list->addWidget(buildTunnelCard());
    list->addWidget(buildQrCard());
    list->addStretch(1);
    scroll->setWidget(host);
    root->addWidget(scroll, 1);

    // redraw() uses the cards' widgets without null checks, so it must follow the four builders.
    // This first call shows the initial state before any load has answered.
    redraw();
    // On the next turn, once the page is on screen and a failure can be shown.
    QTimer::singleShot(0, this, &NetworkConfigPage::refresh);
}

// ===== Cards =====

QFrame* NetworkConfigPage::buildStatusCard()
{
    QFrame* f = card(this, QStringLiteral("net_status_card"));
    auto* col = static_cast<QVBoxLayout*>(f->layout());
    QWidget* head = header(f, HomeIcons::Kind::Wifi, QStringLiteral("网络状态"));
    // The badge is created empty; its text and tone come from redraw().
    m_badge = plain({}, head, QStringLiteral("net_badge"));
    static_cast<QHBoxLayout*>(head->layout())->addWidget(m_badge);
    col->addWidget(head);
    col->addWidget(infoRow(f, QStringLiteral("本机IP"), QStringLiteral("net_local_ip"), &m_localIpValue));
    // Both the row and its value are kept: redraw() writes the value but hides the whole row,
    // label included.
    m_allIpsRow = infoRow(f, QStringLiteral("所有IP"), QStringLiteral("net_all_ips"), &m_allIpsValue);
    col->addWidget(m_allIpsRow);
    // The port is a constant, so its label is filled here and needs no member for later redraws.
    QLabel* port = nullptr;
    col->addWidget(infoRow(f, QStringLiteral("服务端口"), QStringLiteral("net_port"), &port));
    port->setText(QString::number(kServerPort));
    col->addWidget(
        infoRow(f, QStringLiteral("服务状态"), QStringLiteral("net_server_state"), &m_serverValue));
    col->addWidget(infoRow(f, QStringLiteral("当前模式"), QStringLiteral("net_mode"), &m_modeValue));
    m_computerRow
        = infoRow(f, QStringLiteral("计算机名"), QStringLiteral("net_computer_name"), &m_computerValue, true);
    col->addWidget(m_computerRow);
    m_publicRow
        = infoRow(f, QStringLiteral("公网地址"), QStringLiteral("net_public_url"), &m_publicValue, true);
    col->addWidget(m_publicRow);
    return f;
}

// Widgets that depend on the provider or on the tunnel's state are stored in members and left
// without their final text, the start button's caption among them; redraw() supplies it.
QFrame* NetworkConfigPage::buildTunnelCard()
{
    QFrame* f = card(this, QStringLiteral("net_tunnel_card"));
    auto* col = static_cast<QVBoxLayout*>(f->layout());
    col->addWidget(header(f, HomeIcons::Kind::CloudDone, QStringLiteral("内网穿透")));
    auto* sub = plain(QStringLiteral("开启后顾客4G直接扫码（¥0~99/年）"), f);
    Theme::setRole(sub, "hint");
    col->addWidget(sub);

    auto* strip = new QWidget(f);
    strip->setObjectName(QStringLiteral("net_tunnel_strip"));
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(10, 6, 10, 6);
    m_stripDot = plain(QStringLiteral("●"), strip, QStringLiteral("net_tunnel_dot"));
    stripRow->addWidget(m_stripDot);
    m_stripText = plain({}, strip, QStringLiteral("net_tunnel_state"));
    m_stripText->setWordWrap(true);
    stripRow->addWidget(m_stripText, 1);
    auto* spinner = new Spinner(strip, kOrange);
    spinner->setFixedSize(16, 16);
    // The spinner is set running once and stays so; redraw() merely shows or hides it, which is
    // why a plain QWidget pointer is enough to keep.
    spinner->setRunning(true);
    m_stripSpinner = spinner;
    stripRow->addWidget(spinner);
    col->addWidget(strip);

    m_publicBox = new QFrame(f);
    m_publicBox->setObjectName(QStringLiteral("net_public_box"));
    m_publicBox->setAttribute(Qt::WA_StyledBackground, true);
    auto* boxRow = new QHBoxLayout(m_publicBox);
    boxRow->addWidget(plain(QStringLiteral("🔗"), m_publicBox));
    m_publicBoxText = plain({}, m_publicBox, QStringLiteral("net_public_box_url"));
    // Lets the user mark the address and copy it, which a label does not allow by default.
    m_publicBoxText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setRole(m_publicBoxText, "strong");
    Theme::setTone(m_publicBoxText, Theme::Tone::Success);
    boxRow->addWidget(m_publicBoxText, 1);
    col->addWidget(m_publicBox);

    auto* line = new QFrame(f);
    line->setFrameShape(QFrame::HLine);
    Theme::setRole(line, "lineSoft");
    col->addWidget(line);
    col->addWidget(plain(QStringLiteral("穿透服务商"), f));
    auto* chips = new QHBoxLayout;
    const auto chip = [f](const QString& text, const QString& name) {
        auto* b = new QPushButton(text, f);
        b->setObjectName(name);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        Theme::setRole(b, "choiceChip");
        return b;
    };
    m_cpolarChip = chip(QStringLiteral("cpolar"), QStringLiteral("net_provider_cpolar"));
    m_natappChip = chip(QStringLiteral("natapp"), QStringLiteral("net_provider_natapp"));
    connect(m_cpolarChip, &QPushButton::clicked, this, [this] { selectProvider(TunnelProvider::cpolar); });
    connect(m_natappChip, &QPushButton::clicked, this, [this] { selectProvider(TunnelProvider::natapp); });
    chips->addWidget(m_cpolarChip);
    chips->addWidget(m_natappChip);
    chips->addStretch(1);
    col->addLayout(chips);

    auto* tokenRow = new QHBoxLayout;
    tokenRow->addWidget(plain(QStringLiteral("Authtoken"), f));
    tokenRow->addStretch(1);
    m_tokenHint = plain({}, f, QStringLiteral("net_token_hint"));
    Theme::setRole(m_tokenHint, "hint");
    tokenRow->addWidget(m_tokenHint);
    col->addLayout(tokenRow);
    auto* fieldRow = new QHBoxLayout;
    m_authtoken = new QLineEdit(f);
    m_authtoken->setObjectName(QStringLiteral("net_authtoken"));
    m_authtoken->setPlaceholderText(QStringLiteral("粘贴你的authtoken"));
    // A credential: masked, no reveal, no copy (a password field refuses copy and cut).
    m_authtoken->setEchoMode(QLineEdit::Password);
    // Removing the context menu also removes its paste entry; the button beside the field offers
    // that instead.
    m_authtoken->setContextMenuPolicy(Qt::NoContextMenu);
    fieldRow->addWidget(m_authtoken, 1);
    auto* paste = new QToolButton(f);
    paste->setObjectName(QStringLiteral("net_authtoken_paste"));
    paste->setText(QStringLiteral("📋"));
    paste->setToolTip(QStringLiteral("粘贴"));
    connect(paste, &QToolButton::clicked, this, [this] {
        const QString text = QGuiApplication::clipboard()->text();
        // A clipboard without text, for instance one holding an image, gives an empty string; the
        // token already in the field is then left alone.
        if (!text.isEmpty())
            m_authtoken->setText(text);
    });
    fieldRow->addWidget(paste);
    col->addLayout(fieldRow);

    col->addWidget(plain(QStringLiteral("固定子域名（付费版选填）"), f));
    m_subdomain = new QLineEdit(f);
    m_subdomain->setObjectName(QStringLiteral("net_subdomain"));
    m_subdomain->setPlaceholderText(QStringLiteral("付费版可填固定子域名"));
    col->addWidget(m_subdomain);

    auto* buttons = new QHBoxLayout;
    m_startButton = new QPushButton(f);
    m_startButton->setObjectName(QStringLiteral("net_tunnel_start"));
    Theme::setKind(m_startButton, Theme::Kind::Primary);
    // A QCoro task begins at the call and runs on even when the returned Task is dropped, so the
    // lambda may ignore it.
    connect(m_startButton, &QPushButton::clicked, this, [this] { startTunnel(); });
    m_stopButton = new QPushButton(QStringLiteral("■ 停止"), f);
    m_stopButton->setObjectName(QStringLiteral("net_tunnel_stop"));
    Theme::setKind(m_stopButton, Theme::Kind::Secondary);
    connect(m_stopButton, &QPushButton::clicked, this, [this] { stopTunnel(); });
    buttons->addWidget(m_startButton, 3);
    buttons->addWidget(m_stopButton, 2);
    col->addLayout(buttons);

    auto* notes = new QFrame(f);
    notes->setObjectName(QStringLiteral("net_tunnel_notes"));
    notes->setAttribute(Qt::WA_StyledBackground, true);
    auto* notesCol = new QVBoxLayout(notes);
    for (const QString& text :
        { QStringLiteral("💡 说明"), QStringLiteral("• 开启后顾客可用4G扫码点餐（无需连WiFi）"),
            QStringLiteral("• 免费版地址每次重启会变，¥99/年固定地址"),
            QStringLiteral("• 不开启时顾客需连店里WiFi扫码") }) {
        auto* l = plain(text, notes);
        Theme::setRole(l, "note");
        notesCol->addWidget(l);
    }
    m_signupLine = plain({}, notes, QStringLiteral("net_signup"));
    Theme::setRole(m_signupLine, "note");
    notesCol->addWidget(m_signupLine);
    col->addWidget(notes);
    return f;
}

// ===== Drawing =====

void NetworkConfigPage::redraw()
{
    // Everything below is derived from members, so a caller sets its state first and redraws
    // afterwards. The token and subdomain fields are filled by loadTunnelConfig() instead.
    const bool ok = networkOk(m_serverRunning, m_localIp);
    m_badge->setText(ok ? QStringLiteral("正常") : QStringLiteral("检测中"));
    Theme::setRole(m_badge, "stateBadge");
    Theme::setTone(m_badge, ok ? Theme::Tone::Success : Theme::Tone::Warning);
    m_localIpValue->setText(m_localIp);
    // A single address would repeat the row above, so the list appears from two addresses on,
    // joined as "a, b".
    m_allIpsRow->setVisible(m_allIps.size() > 1);
    m_allIpsValue->setText(m_allIps.join(QStringLiteral(", ")));
    m_serverValue->setText(m_serverRunning ? QStringLiteral("运行中 ✓") : QStringLiteral("未启动"));
    m_modeValue->setText(modeLabel());
    m_computerRow->setVisible(!m_computerName.isEmpty());
    m_computerValue->setText(
        QStringLiteral("http://") + m_computerName + QLatin1Char(':') + QString::number(kServerPort));
    m_publicRow->setVisible(!m_publicUrl.isEmpty());
    m_publicValue->setText(m_publicUrl);

    // Warning is the tone for both the starting and the inactive state; just the active and error
    // cases replace it.
    Theme::Tone strip = Theme::Tone::Warning;
    QString text;
    switch (m_tunnelStatus) {
    case TunnelStatus::active:
        strip = Theme::Tone::Success;
        text = QStringLiteral("已连接 - 4G可扫码");
        break;
    case TunnelStatus::starting:
        text = QStringLiteral("启动中...");
        break;
    case TunnelStatus::error:
        strip = Theme::Tone::Error;
        text = QStringLiteral("错误: ") + m_tunnelError;
        break;
    case TunnelStatus::inactive:
        text = QStringLiteral("未启动 - 仅WiFi扫码");
        break;
    }
    Theme::setTone(m_stripDot, strip);
    m_stripText->setText(text);
    Theme::setTone(m_stripText, strip);
    // The busy flag covers a start pressed on this page, during which m_tunnelStatus keeps its old
    // copy until the service answers. The second test covers a start already under way in the
    // service when the state was copied.
    m_stripSpinner->setVisible(m_tunnelBusy || m_tunnelStatus == TunnelStatus::starting);
    m_publicBox->setVisible(m_tunnelStatus == TunnelStatus::active && !m_publicUrl.isEmpty());
    m_publicBoxText->setText(m_publicUrl);

    // A checkable button flips itself when clicked, so pressing the chosen provider again would
    // uncheck it. Setting both chips from m_tunnelProvider restores the mark and keeps exactly one
    // checked.
    m_cpolarChip->setChecked(m_tunnelProvider == TunnelProvider::cpolar);
    m_natappChip->setChecked(m_tunnelProvider == TunnelProvider::natapp);
    m_tokenHint->setText(QStringLiteral("在 ") + tokenHost(m_tunnelProvider) + QStringLiteral(" 获取"));
    m_signupLine->setText(QStringLiteral("• 注册地址：") + signupHost(m_tunnelProvider));
    m_startButton->setText(m_tunnelBusy ? QStringLiteral("▶ 启动中...") : QStringLiteral("▶ 启动穿透"));
    // One start at a time: disabled from the press to the answer as well.
    m_startButton->setEnabled(
        !m_tunnelBusy && m_tunnelStatus != TunnelStatus::active && m_tunnelStatus != TunnelStatus::starting);
    // With no start pending, the inactive and error states offer Start, the active state offers
    // Stop, and the starting state offers neither.
    m_stopButton->setEnabled(m_tunnelStatus == TunnelStatus::active);

    redrawQr();
}

// The choice lives in this page until startTunnel() writes it into the saved configuration. A
// refresh before that puts the stored provider back if a configuration exists.
void NetworkConfigPage::selectProvider(TunnelProvider provider)
{
    m_tunnelProvider = provider;
    redraw();
}

// Status, address and error are taken together so that they describe the same moment. The caller
// has to redraw afterwards.
void NetworkConfigPage::copyTunnelState()
{
    const TunnelService& svc = TunnelService::instance();
    m_tunnelStatus = svc.status();
    m_publicUrl = svc.publicUrl();
    m_tunnelError = svc.errorMessage();
}

// ===== Loads =====

void NetworkConfigPage::refresh()
{
    loadAll();
}

QCoro::Task<void> NetworkConfigPage::loadAll()
{
    QPointer<NetworkConfigPage> self(this);
    // A counter rather than a flag, because a second refresh can begin before the first has ended.
    // Two overlapping loads take it to 2, then 1, then 0, and isLoading() stays true until the
    // last is done.
    ++m_loadsRunning;
    // Each call already starts its load, so the four are in flight together; the co_awaits below
    // merely wait for them to end, and their order does not slow anything down.
    auto network = detectNetwork();
    auto tunnel = loadTunnelConfig();
    auto tables = loadTables();
    auto wifi = loadWifiConfig();
    co_await network;
    co_await tunnel;
    co_await tables;
    co_await wifi;
    // The name comes last because initComputerName() copies m_localIp into the fallback address,
    // and detectNetwork() must have set it by then.
    if (self)
        co_await initComputerName();
    if (!self)
        co_return;
    // The count drops before the signal, so a slot that asks isLoading() no longer finds this load
    // counted.
    --m_loadsRunning;
    emit loadFinished();
}

QCoro::Task<void> NetworkConfigPage::detectNetwork()
{
    QPointer<NetworkConfigPage> self(this);
    const QString ip = co_await ApiServer::getLocalIp();
    if (!self)
        co_return;
    m_localIp = ip;
    // Nothing suspends from here to the redraw, so the address, the list and the server state
    // appear together.
    m_allIps = NetworkInfo::allIpv4Addresses();
    m_serverRunning = ApiServer::isRunning();
    redraw();
}

QCoro::Task<void> NetworkConfigPage::initComputerName()
{
    QPointer<NetworkConfigPage> self(this);
    const QString name = co_await NetworkInfo::computerName();
    if (!self)
        co_return;
    // An empty answer keeps the name found by an earlier load, so a failed lookup does not hide
    // the row or change the mode label.
    if (!name.isEmpty())
        m_computerName = name;
    // Updated even without a name; testNameResolution() suggests this address when the name does
    // not resolve.
    m_fallbackIp = m_localIp;
    redraw();
}

QCoro::Task<void> NetworkConfigPage::loadTunnelConfig()
{
    QPointer<NetworkConfigPage> self(this);
    TunnelService& svc = TunnelService::instance();
    // An exception is dealt with here because it would otherwise surface at the co_await in
    // loadAll(), which would then leave before lowering its counter and emitting loadFinished().
    try {
        co_await svc.loadConfig();
    } catch (const std::exception& e) {
        if (self)
            Notices::failure(QStringLiteral("读取穿透配置"), QString::fromUtf8(e.what()), kNoticeMs);
        co_return;
    }
    // Without a stored configuration the provider, the fields and the copied tunnel state stay as
    // they are.
    if (!self || !svc.config())
        co_return;
    const TunnelConfig& c = *svc.config();
    m_tunnelProvider = c.provider;
    // A refresh replaces whatever was typed into the two fields but not yet saved by a start.
    m_authtoken->setText(c.authtoken);
    m_subdomain->setText(c.subdomain);
    copyTunnelState();
    redraw();
}

QCoro::Task<void> NetworkConfigPage::loadTables()
{
    QPointer<NetworkConfigPage> self(this);
    // Set before the first suspension, so the loading state is on screen as soon as the call
    // returns to loadAll().
    m_loadingTables = true;
    redraw();
    try {
        // The answer goes into a local first, since m_tables may no longer exist when it arrives;
        // it is moved over after the check.
        RecordList tables = co_await ApiClient::getTables(ApiClient::Read::Strict);
        if (!self)
            co_return;
        m_tables = std::move(tables);
    } catch (const std::exception&) {
        // The list keeps what it showed; no notice.
    }
    // The exception path arrives here without having tested the page, so the check is needed a
    // second time.
    if (!self)
        co_return;
    // Reached after success and failure alike, so a failed request cannot leave the loading state
    // standing.
    m_loadingTables = false;
    redraw();
}

QCoro::Task<void> NetworkConfigPage::loadWifiConfig()
{
    // The one reader of the three keys that the table QR-code screen uses too.
    const TableQr::WifiSettings wifi = TableQr::readWifiSettings();
    m_wifiQrEnabled = wifi.enabled;
    m_wifiName = wifi.name;
    m_wifiPassword = wifi.password;
    m_wifiSwitch->setChecked(wifi.enabled);
    m_wifiNameEdit->setText(wifi.name);
    m_wifiPasswordEdit->setText(wifi.password);
    redraw();
    // Nothing here suspends, so the work is finished when the call returns. The co_return makes
    // the function a coroutine, which lets loadAll() await it like the other loads.
    co_return;
}

QCoro::Task<void> NetworkConfigPage::testNameResolution()
{
    if (m_computerName.isEmpty())
        co_return;
    QPointer<NetworkConfigPage> self(this);
    // Copies, because a refresh during the wait of up to five seconds may change the members; the
    // message then still names what was tested.
    const QString name = m_computerName;
    const QString fallback = m_fallbackIp;
    Notices::success(QStringLiteral("正在测试 ") + name + QStringLiteral(" 解析..."), kNoticeMs);
    const QList<QHostAddress> found = co_await NetworkInfo::resolve(name, std::chrono::seconds(5));
    if (!self)
        co_return;
    // Any address at all counts as success and the first one is shown; an empty list leads to the
    // advice to use the fallback address.
    if (!found.isEmpty())
        Notices::success(QStringLiteral("✅ ") + name + QStringLiteral(" → ") + found.first().toString()
                + QStringLiteral("，解析成功！"),
            kNoticeMs);
    else
        Notices::error(
            QStringLiteral("⚠️ ") + name + QStringLiteral(" 无法解析，建议使用备用IP ") + fallback,
            kNoticeMs);
}

// ===== Tunnel =====

bool NetworkConfigPage::mayConfigure() const
{
    // Exposing the station to the Internet is the station configuration right, checked at
    // each press: the session may have changed since the screen opened.
    const QString role = RoleHelper::getCurrentRole();
    if (RoleHelper::hasPermissionForRole(role, QStringLiteral("system_config")))
        return true;
    // The refusal is announced here, so callers simply return on false.
    Notices::error(
        QStringLiteral("无权访问此功能（当前角色：") + roleDisplayName(role) + QStringLiteral("）"));
    return false;
}

QCoro::Task<void> NetworkConfigPage::startTunnel()
{
    // The busy test comes first: a second call during a start ends silently, without a role check
    // or its notice.
    if (m_tunnelBusy || !mayConfigure())
        co_return;
    // Pasted text often brings spaces or a line break: " abc " is saved as "abc", and a field
    // holding nothing but spaces is refused as empty.
    const QString token = m_authtoken->text().trimmed();
    if (token.isEmpty()) {
        Notices::error(QStringLiteral("请先填写authtoken"), kNoticeMs);
        co_return;
    }
    QPointer<NetworkConfigPage> self(this);
    // Raised after the checks, so a refused press cannot leave it set, and before the first
    // co_await, so no second start can slip in during the wait.
    m_tunnelBusy = true;
    redraw();
    TunnelConfig c;
    c.provider = m_tunnelProvider;
    c.authtoken = token;
    c.subdomain = m_subdomain->text().trimmed();
    c.localPort = kServerPort;
    c.region = QStringLiteral("cn");
    TunnelService& svc = TunnelService::instance();
    bool ok = false;
    try {
        // start() takes no arguments, so the settings have to reach the service through
        // saveConfig() first.
        co_await svc.saveConfig(c);
        ok = co_await svc.start();
    } catch (const std::exception& e) {
        if (self) {
            // This path leaves early and must lower the flag itself, or the start button would
            // stay disabled.
            m_tunnelBusy = false;
            redraw();
            Notices::failure(QStringLiteral("保存穿透配置"), QString::fromUtf8(e.what()), kNoticeMs);
            emit tunnelActionEnded();
        }
        co_return;
    }
    if (!self)
        co_return;
    m_tunnelBusy = false;
    // Copied whether or not the start succeeded, so that a failure's status and message reach the
    // strip as well.
    copyTunnelState();
    redraw();
    if (ok)
        Notices::success(QStringLiteral("内网穿透已启动"), kNoticeMs);
    else
        Notices::error(QStringLiteral("启动失败：") + svc.errorMessage(), kNoticeMs);
    emit tunnelActionEnded();
}

QCoro::Task<void> NetworkConfigPage::stopTunnel()
{
    if (!mayConfigure())
        co_return;
    QPointer<NetworkConfigPage> self(this);
    co_await TunnelService::instance().stop();
    if (!self)
        co_return;
    // The stopped state is written directly rather than read back from the service. Clearing the
    // address also hides its row and takes the mode label back to one of the LAN modes.
    m_tunnelStatus = TunnelStatus::inactive;
    m_publicUrl.clear();
    m_tunnelError.clear();
    redraw();
    Notices::success(QStringLiteral("内网穿透已停止"), kNoticeMs);
    emit tunnelActionEnded();
}
