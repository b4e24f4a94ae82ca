/*
 * Lets the user choose how the station runs, stores that choice and restarts the program to apply
 * it. A card press changes only m_mode and the look of the page; the mode is stored in
 * saveAndRestart(), which then opens a dialog leading either to restart() or back off the page.
 * For a client, testConnection() and autoDetect() are coroutines that check or find the main
 * station's address, and each holds the page through a QPointer because it can close while they
 * wait. Restarting pauses the listening servers before the new process starts and resumes them if
 * that start fails.
 */
#include "app/station/server_mode_page.h"

#include "app/shell/theme.h"
#include "app/widgets/status_box.h"

#include "core/network/tunnel_service.h"

#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/navigator.h"
#include "app/shell/top_bar.h"
#include "core/assistant/ai_api_server.h"
#include "core/client/api_client.h"
#include "core/platform/app_paths.h"
#include "core/roles/role_helper.h"
#include "core/server/api_server_listening.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace
{
// Process-wide replacement for starting and quitting. While it is empty, restart() uses the real
// process functions. The function-local static is created on first use and returned by reference,
// so the setter and restart() see the same object.
std::optional<ServerModePage::Restarter>& restarterSeam()
{
    static std::optional<ServerModePage::Restarter> r;
    return r;
}

// Replacement for the search options, used whole when set: autoDetect() then does not ask the
// system for its network prefix.
std::optional<LanSearch::Options>& searchSeam()
{
    static std::optional<LanSearch::Options> o;
    return o;
}

struct ModeText {
    QString icon, title, text;
};

// Whatever is neither "server" nor "client" gets the standalone text, so an additional mode needs
// its own branch here.
ModeText modeText(const QString& mode)
{
    if (mode == QLatin1String("server"))
        return { QStringLiteral("🖥"), QStringLiteral("主服务器"),
            QStringLiteral("运行数据库和API服务，其他设备连你。适合收银台电脑。") };
    if (mode == QLatin1String("client"))
        return { QStringLiteral("🔗"), QStringLiteral("客户端"),
            QStringLiteral("连主服务器，数据通过网络读取。适合后厨屏、服务员手机。") };
    return { QStringLiteral("📱"), QStringLiteral("单机模式"),
        QStringLiteral("独立运行，数据存在本机。适合一个人用。") };
}

QLabel* plain(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// The station's mode and its main station's address are the station configuration's: the
// right is checked again at every write, not only when the screen opened.
bool mayConfigure()
{
    // The role is read at the moment of the call, so a change of user while the page is open takes
    // effect.
    const QString role = RoleHelper::getCurrentRole();
    if (RoleHelper::hasPermissionForRole(role, QStringLiteral("system_config")))
        return true;
    // The refusal is announced here, which is why callers simply return on false.
    Notices::error(
        QStringLiteral("无权访问此功能（当前角色：") + roleDisplayName(role) + QStringLiteral("）"));
    return false;
}

// An empty answer means the process started. A failure must therefore carry some text, so a fixed
// message stands in when QProcess has no error string; otherwise restart() would take the failure
// for success and quit.
QString startDetached(const ServerModePage::RestartRequest& r)
{
    QProcess process;
    process.setProgram(r.program);
    process.setArguments(r.arguments);
    process.setWorkingDirectory(r.workDir);
    if (process.startDetached())
        return {};
    return process.errorString().isEmpty() ? QStringLiteral("无法启动新进程") : process.errorString();
}
} // namespace

// The order is the order of the cards on the page, and selectMode() accepts only what is listed
// here.
const QStringList& ServerModePage::modes()
{
    static const QStringList all { QStringLiteral("standalone"), QStringLiteral("server"),
        QStringLiteral("client") };
    return all;
}

// Passing std::nullopt brings the real start and quit back. The value is shared by all pages of
// the process, so a test that sets it should also clear it.
void ServerModePage::setRestarterForTest(std::optional<Restarter> restarter)
{
    restarterSeam() = std::move(restarter);
}

void ServerModePage::setSearchOptionsForTest(std::optional<LanSearch::Options> options)
{
    searchSeam() = std::move(options);
}

// Returns the message to show, or an empty string for an acceptable address. Outer blanks are
// ignored here, and saveAndRestart() stores the address trimmed in the same way.
QString ServerModePage::addressError(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return QStringLiteral("请先输入服务器地址");
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty() || text.contains(QLatin1Char(' ')))
        return QStringLiteral("服务器地址无效");
    return {};
}

ServerModePage::ServerModePage(QWidget* parent)
    : QWidget(parent)
    , m_mode(ApiClient::mode())
{
    setObjectName(QStringLiteral("server_mode_page"));
    setAttribute(Qt::WA_StyledBackground);
    Theme::setRole(this, "page");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new TopBar(QStringLiteral("服务器模式"), true, this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(16, 12, 16, 16);
    bl->setSpacing(10);

    auto* intro = new QFrame(body);
    intro->setObjectName(QStringLiteral("server_mode_intro"));
    intro->setAttribute(Qt::WA_StyledBackground, true);
    auto* il = new QVBoxLayout(intro);
    auto* ih = plain(QStringLiteral("多设备协同"), intro);
    Theme::setRole(ih, "section");
    il->addWidget(ih);
    il->addWidget(
        plain(QStringLiteral(
                  "真实饭店场景：收银台电脑当主服务器，后厨屏、服务员手机作为客户端连它，所有数据互通。"),
            intro));
    bl->addWidget(intro);

    // One card per mode. The handler captures the mode by value, because the loop variable is gone
    // by the time a card is pressed.
    for (const QString& mode : modes()) {
        const ModeText t = modeText(mode);
        auto* card
            = new QPushButton(t.icon + QStringLiteral("  ") + t.title + QLatin1Char('\n') + t.text, body);
        card->setObjectName(QStringLiteral("server_mode_card_") + mode);
        card->setCheckable(true);
        card->setMinimumHeight(64);
        // refreshCards() compares this property with m_mode to find the selected card, so the
        // visible text can change freely.
        card->setProperty("mode", mode);
        connect(card, &QPushButton::clicked, this, [this, mode] { selectMode(mode); });
        bl->addWidget(card);
        m_cards << card;
    }

    m_clientBox = new QWidget(body);
    auto* cl = new QVBoxLayout(m_clientBox);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(plain(QStringLiteral("主服务器地址"), m_clientBox));
    auto* urlRow = new QHBoxLayout;
    // The field starts with the stored address, so saving again as a client without typing keeps
    // it.
    m_url = new QLineEdit(ApiClient::serverUrl(), m_clientBox);
    m_url->setObjectName(QStringLiteral("server_mode_url"));
    m_url->setPlaceholderText(QStringLiteral("例如: http://192.168.1.100:8080"));
    m_test = new QPushButton(QStringLiteral("测试"), m_clientBox);
    m_test->setObjectName(QStringLiteral("server_mode_test"));
    urlRow->addWidget(m_url, 1);
    urlRow->addWidget(m_test);
    cl->addLayout(urlRow);
    // Results keep their space: the buttons below do not move when a line appears.
    m_testResult = new StatusBox(m_clientBox);
    m_testResult->setObjectName(QStringLiteral("server_mode_test_result"));
    cl->addWidget(m_testResult);
    m_scan = new QPushButton(QStringLiteral("自动检测服务器"), m_clientBox);
    m_scan->setObjectName(QStringLiteral("server_mode_scan"));
    m_scan->setMinimumHeight(40);
    cl->addWidget(m_scan);
    m_scanResult = new StatusBox(m_clientBox, 2);
    m_scanResult->setObjectName(QStringLiteral("server_mode_scan_result"));
    cl->addWidget(m_scanResult);
    bl->addWidget(m_clientBox);

    m_save = new QPushButton(QStringLiteral("保存并重启"), body);
    m_save->setObjectName(QStringLiteral("server_mode_save"));
    m_save->setMinimumHeight(44);
    Theme::setKind(m_save, Theme::Kind::Primary);
    bl->addWidget(m_save);
    bl->addStretch();
    scroll->setWidget(body);
    col->addWidget(scroll, 1);

    // The lambdas drop the returned tasks; the coroutines keep running and report through the
    // page's widgets and signals.
    connect(m_test, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(m_scan, &QPushButton::clicked, this, [this] { autoDetect(); });
    connect(m_save, &QPushButton::clicked, this, &ServerModePage::saveAndRestart);
    // Comes after all cards and the client box exist: it marks the card of the stored mode and
    // hides the address part for the other modes.
    refreshCards();
}

// Changes the selection in memory only. An unknown mode leaves m_mode as it was, but the cards are
// still refreshed.
void ServerModePage::selectMode(const QString& mode)
{
    if (modes().contains(mode))
        m_mode = mode;
    refreshCards();
}

void ServerModePage::refreshCards()
{
    for (QAbstractButton* card : m_cards) {
        const bool on = card->property("mode").toString() == m_mode;
        // A checkable button toggles itself on a press, so pressing the selected card would leave
        // it unchecked. Setting the state from m_mode on every refresh puts that right and also
        // clears the other cards.
        card->setChecked(on);
        if (card->property("role").toString() != QLatin1String("modeCard"))
            Theme::setRole(card, "modeCard");
        // Only the first line carries the mark, so it is taken apart and rebuilt: "🔗  客户端" becomes
        // "🔗  客户端  ✓", followed by the untouched description. Removing an old mark first keeps
        // repeated refreshes from adding a second one. The two blanks after the icon survive,
        // since the removal matches them only together with the mark.
        card->setText(card->text().section(QLatin1Char('\n'), 0, 0).remove(QStringLiteral("  ✓"))
            + (on ? QStringLiteral("  ✓") : QString()) + QLatin1Char('\n')
            + card->text().section(QLatin1Char('\n'), 1));
    }
    m_clientBox->setVisible(m_mode == QLatin1String("client"));
}

// The tone is derived from the text itself: ✅ gives success, ❌ error, and progress lines such as
// "测试中..." info. The prompt for a missing address has no mark, so it is matched word for word;
// rewording it in testConnection() means rewording it here.
void ServerModePage::showResult(StatusBox* box, const QString& text)
{
    const bool good = text.contains(QStringLiteral("✅"));
    const bool bad = text.contains(QStringLiteral("❌")) || text == QStringLiteral("请先输入服务器地址");
    box->setStatus(text, good ? Theme::Tone::Success : bad ? Theme::Tone::Error : Theme::Tone::Info);
}

QCoro::Task<void> ServerModePage::testConnection()
{
    if (m_url->text().isEmpty()) { // blanks are text here: the test shows what they give
        showResult(m_testResult, QStringLiteral("请先输入服务器地址"));
        co_return;
    }
    // Checked before anything is touched, because the test below writes the typed address into the
    // client's settings.
    if (!mayConfigure())
        co_return;
    QPointer<ServerModePage> self(this);
    m_testing = true;
    // The disabled button keeps a second test from starting while this one waits.
    m_test->setEnabled(false);
    m_test->setText(QStringLiteral("⏳"));
    showResult(m_testResult, QStringLiteral("测试中..."));
    // The connection test takes no address of its own, so the typed one has to be set first.
    ApiClient::setServerUrl(m_url->text());
    const bool ok = co_await ApiClient::testConnection();
    // The page may have been closed during the wait; from here on members may be used only if it
    // still exists.
    if (!self)
        co_return;
    m_testing = false;
    m_test->setEnabled(true);
    m_test->setText(QStringLiteral("测试"));
    showResult(m_testResult,
        ok ? QStringLiteral("✅ 连接成功！主服务器在线") : QStringLiteral("❌ 连接失败，请检查地址和网络"));
    emit testFinished();
}

// Searches the LAN and shows one result line for the three outcomes: found, not found and failed.
// It stores no setting: a found address only fills the form, and saving remains the user's step.
QCoro::Task<void> ServerModePage::autoDetect()
{
    QPointer<ServerModePage> self(this);
    m_scanning = true;
    m_scan->setEnabled(false);
    m_scan->setText(QStringLiteral("⏳ 扫描中..."));
    showResult(m_scanResult, QStringLiteral("正在扫描局域网..."));
    // Both strings live in the coroutine and not in the page, so the search can finish and fill
    // them even when the page is gone.
    QString result;
    QString found;
    try {
        LanSearch::Options options;
        if (searchSeam())
            options = *searchSeam();
        else
            options.prefix = LanSearch::systemPrefix();
        found = co_await LanSearch::search(options);
        result = found.isEmpty() ? QStringLiteral("❌ 未找到服务器，请确认主服务器已启动且在同一局域网")
                                 : QStringLiteral("✅ 发现服务器: ") + found;
    } catch (const std::exception& e) {
        result = QStringLiteral("❌ 扫描失败: ") + QString::fromUtf8(e.what());
    }
    // Placed after the try block so that success and exception pass the same check before the
    // button and the result line are touched.
    if (!self)
        co_return;
    m_scanning = false;
    m_scan->setEnabled(true);
    m_scan->setText(QStringLiteral("自动检测服务器"));
    showResult(m_scanResult, result);
    // Selecting the client mode also makes the address field visible, so the user sees what was
    // filled in.
    if (!found.isEmpty()) {
        selectMode(QStringLiteral("client"));
        m_url->setText(found);
    }
    emit scanFinished();
}

// Stores the choice before asking about the restart: "稍后重启" leaves the new mode stored and merely
// postpones the restart. The address is checked and stored only for a client; in the other modes
// whatever stands in the hidden field is ignored.
void ServerModePage::saveAndRestart()
{
    if (!mayConfigure())
        return;
    const QString typed = m_url->text();
    const bool client = m_mode == QLatin1String("client");
    // A client station without a usable address could log nobody in, nor reach this screen
    // again to mend it.
    if (client) {
        // The refusal comes before the first write, so a bad address leaves both the stored mode
        // and the stored address unchanged.
        const QString refusal = addressError(typed);
        if (!refusal.isEmpty()) {
            Notices::error(refusal);
            return;
        }
    }
    m_save->setEnabled(false); // one dialog per press
    ApiClient::setMode(m_mode);
    if (client)
        ApiClient::setServerUrl(typed.trimmed());

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("server_mode_restart_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("需要重启"));
    auto* dl = new QVBoxLayout(dialog);
    auto* title = plain(QStringLiteral("需要重启"), dialog);
    Theme::setRole(title, "title");
    dl->addWidget(title);
    QString text;
    if (client)
        text = QStringLiteral("已切换到客户端模式。\n重启APP后将连接主服务器:\n") + typed;
    else if (m_mode == QLatin1String("server"))
        text = QStringLiteral("已切换到主服务器模式。\n重启APP后将启动本地数据库和API服务。");
    else
        text = QStringLiteral("已切换到单机模式。\n重启APP后恢复独立运行。");
    dl->addWidget(plain(text, dialog, QStringLiteral("server_mode_restart_text")));
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* later = new QPushButton(QStringLiteral("稍后重启"), dialog);
    later->setObjectName(QStringLiteral("server_mode_restart_later"));
    Theme::setKind(later, Theme::Kind::Plain);
    auto* now = new QPushButton(QStringLiteral("确定重启"), dialog);
    now->setObjectName(QStringLiteral("server_mode_restart_now"));
    row->addWidget(later);
    row->addWidget(now);
    dl->addLayout(row);
    QPointer<ServerModePage> self(this);
    // Postponing also leaves the page, provided the page still exists and sits on a Navigator.
    connect(later, &QPushButton::clicked, dialog, [dialog, self] {
        dialog->close();
        if (self)
            if (Navigator* nav = Navigator::of(self))
                nav->popPage(self);
    });
    // The page is held weakly because the restart runs on it after the dialog has been closed.
    connect(now, &QPushButton::clicked, dialog, [dialog, self] {
        dialog->close();
        if (self)
            self->restart();
    });
    // The save button comes back when the dialog is destroyed, whichever way it was closed. The
    // extra pointer check covers the case where the dialog goes down together with the page and
    // its button.
    connect(dialog, &QObject::destroyed, m_save, [save = QPointer<QPushButton>(m_save)] {
        if (save)
            save->setEnabled(true);
    });
    dialog->open();
}

// Hands the station over to a new process. The order matters: listening stops first, then the new
// process starts, and only after a successful start is this one told to quit.
void ServerModePage::restart()
{
    if (!mayConfigure())
        return;
    // The new instance reads config/ from the working directory: it starts in this one.
    const RestartRequest request { QCoreApplication::applicationFilePath(), AppPaths::workDir(), {} };
    // Free the ports for the new instance; open them again if it cannot start.
    const bool pausedServer = ApiServerListening::pause();
    AiApiServer* assistant = AiApiServer::processInstance();
    // The two flags record what was really paused here, so a failed start does not open a server
    // that was not listening before. Without an assistant instance the flag is false and the
    // pointer is not used again.
    const bool pausedAssistant = assistant && assistant->pauseListening();
    // The tunnel's client goes too: the new instance may start its own.
    if (TunnelService::instance().status() != TunnelStatus::inactive)
        TunnelService::instance().stop();
    // The replacement is consulted for the start and again for the quit, so a test can follow the
    // whole sequence without a second process.
    const QString error = restarterSeam() ? restarterSeam()->start(request) : startDetached(request);
    // This instance stays in service after a failed start: it listens again where it had paused
    // and asks the user to restart by hand.
    if (!error.isEmpty()) {
        if (pausedServer)
            ApiServerListening::resume();
        if (pausedAssistant)
            assistant->resumeListening();
        Notices::error(QStringLiteral("重启失败: ") + error + QStringLiteral("，请手动重启"));
        return;
    }
    // The function is copied, so the timer does not depend on the replacement still being set when
    // it fires.
    const auto quit
        = restarterSeam() ? restarterSeam()->quit : std::function<void()>([] { QCoreApplication::quit(); });
    // The timer is bound to the application and not to the page, so the quit still happens if the
    // page closes within the half second.
    QTimer::singleShot(500, qApp, quit);
}
