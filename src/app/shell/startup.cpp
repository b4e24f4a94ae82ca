#include "app/shell/startup.h"

#include "app/shell/bench_screen.h"
#include "app/shell/file_open_state.h"
#include "app/shell/login_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "app/shell/starting_page.h"
#include "app/shell/unopened_page.h"
#include "app/station/ip_change_dialogs.h"
#include "core/assistant/ai_api_server.h"
#include "core/assistant/orvanta_llm.h"
#include "core/client/api_client.h"
#include "core/data/db_busy_error.h"
#include "core/data/db_helper.h"
#include "core/notify/notice_host.h"
#include "core/notify/notification_service.h"
#include "core/notify/sse_service.h"
#include "core/notify/station_notices.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/platform/program_end.h"
#include "core/server/api_server.h"
#include "core/update/update_service.h"
#include "core/utils/app_logger.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <optional>

namespace
{
const QString kEmployeeId = QStringLiteral("current_employee_id");
const QString kEmployeeName = QStringLiteral("current_employee_name");
const QString kEmployeeRole = QStringLiteral("current_employee_role");
const QString kLoginTimestamp = QStringLiteral("login_timestamp");

// A stored integer, or nothing when it is absent or not a number.
std::optional<qint64> storedInt(const QString& key)
{
    if (!Prefs::contains(key))
        return std::nullopt;
    bool ok = false;
    const qint64 v = Prefs::getString(key).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// server_mode holds a text; a number there is a wrong type and counts as absent.
bool serverModeAbsent()
{
    if (!Prefs::contains(QStringLiteral("server_mode")))
        return true;
    bool isNumber = false;
    Prefs::getString(QStringLiteral("server_mode")).trimmed().toDouble(&isNumber);
    return isNumber;
}

// At most once in 4 hours: ask the station's own server (the main station's on a client) for
// an offer, and log a forced one. Never fails.
QCoro::Task<void> checkUpdateBackground()
{
    try {
        if (!UpdateService::shouldCheckUpdate())
            co_return;
        const QString base = ApiClient::useLocalDb() ? UpdateService::ownBaseUrl() : ApiClient::serverUrl();
        if (base.isEmpty())
            co_return;
        const QString version = Prefs::getString(QStringLiteral("app_version"), QStringLiteral("6.2.0"));
        const std::optional<UpdateInfo> info = co_await UpdateService::checkUpdate(version, base);
        if (info && info->forceUpdate)
            AppLogger::warning(
                QStringLiteral("发现强制更新"), { { QStringLiteral("version"), info->version } });
    } catch (const std::exception& e) {
        AppLogger::warning(QStringLiteral("后台检查更新失败"), {}, errorText(e));
    }
}

// The start's warnings wait for the window to show theirs.
struct PendingNotice {
    QString text;
    int durationMs;
};
QList<PendingNotice>& pendingNotices()
{
    static QList<PendingNotice> notices;
    return notices;
}

bool& windowShown()
{
    static bool shown = false;
    return shown;
}

const QString kStartWarningTitle = QStringLiteral("启动警告");

// A warning's floating notice: its first sentence whole, and where the rest is. A warning that
// names many findings would otherwise run past the window or over the page below it.
QString startNoticeText(const QString& text)
{
    qsizetype end = text.size();
    for (const QChar stop : { QChar(u'。'), QChar(u'；'), QChar(u'\n') }) {
        const qsizetype at = text.indexOf(stop);
        if (at >= 0 && at < end)
            end = stop == QChar(u'。') ? at + 1 : at;
    }
    QString first = text.left(end).trimmed();
    if (first.endsWith(QLatin1Char(':')) || first.endsWith(QChar(u'：')))
        first.chop(1);
    return first + QStringLiteral("\n详见通知中心");
}

// A warning of the start: its console and log lines now, an entry of the notification centre
// that stays there until it is read (across restarts too), and a red notice once the window
// shows its first page.
void warnAtStart(const QString& text, int durationMs = 10000)
{
    Startup::print(QStringLiteral("[BOOT] init-warn ") + text);
    AppLogger::warning(kStartWarningTitle, {}, text);
    NotificationService::instance().notifySystem(kStartWarningTitle, text);
    if (windowShown())
        NoticeHost::show(kStartWarningTitle, startNoticeText(text), NoticeKind::Error, durationMs);
    else
        pendingNotices().append({ startNoticeText(text), durationMs });
}

// The station's own file could not be opened: it does not serve, and the window's page says
// why until the file opens (a notice that goes after a few seconds would leave a sign-in that
// answers as if the accounts were gone).
// The console says it as the page does; the engine's own text goes to the log.
void fileNotOpen(const QString& text, bool retriesByItself)
{
    FileOpenState::instance().setFailed(text, retriesByItself);
    Startup::print(QStringLiteral("[BOOT] init-warn ") + FileOpenState::instance().reason());
    AppLogger::warning(QStringLiteral("数据库文件未能打开，本站不提供服务"),
        { { QStringLiteral("path"), DBHelper::dbPath() } }, text);
}

const QString kDamagedNotice
    = QStringLiteral("数据库文件检查发现损坏，请先备份，再在“数据管理”中从备份恢复: ");

// What the file held that the program never makes, and what the open did with it; "" when
// there was nothing.
QString fileImportWarning(const DBHelper::FileImport& report)
{
    const QStringList done = report.describe();
    if (report.problems.isEmpty() && done.isEmpty())
        return {};
    if (report.problems.isEmpty())
        return QStringLiteral("数据库文件升级: ") + done.join(QStringLiteral("；"));
    return QStringLiteral("数据库文件含有程序不创建的内容: ")
        + (report.problems + done).join(QStringLiteral("；"));
}

// The id counters the open found past the ids the routes carry, and what it did with them.
QStringList counterWarnings(const DBHelper::FileImport& report)
{
    QStringList out;
    for (const QString& line : report.counters)
        out << QStringLiteral("数据库文件的编号计数: ") + line;
    return out;
}

void warnOfOpen(const DBHelper::FileImport& report)
{
    for (const QString& text : Startup::openWarnings(report))
        warnAtStart(text);
}

// A restore's closing open has opened the file: the next open of the start takes its report.
bool s_openedByRestore = false;

// How often a start that found the file locked by another program tries again.
constexpr int kDbRetryMs = 3000;

// What follows a successful open: the read-only warning and the full check off the loop.
void afterDbOpen()
{
    if (DBHelper::openedReadOnly()) {
        // Named as what cannot be written: the file itself, or the folder it lies in.
        const QString path = DBHelper::dbPath();
        const QString what = QFileInfo(path).isWritable()
            ? QStringLiteral("数据文件夹 %1 不能写入").arg(QFileInfo(path).absolutePath())
            : QStringLiteral("这个文件不能写入");
        warnAtStart(
            QStringLiteral("数据库文件只能以只读方式打开，无法保存任何数据: %1，%2。请让电脑的管理员允许"
                           "运行本程序的账户写入它，之后的保存会自动恢复。")
                .arg(path, what));
    }
    DBHelper::startQuickCheck(QCoreApplication::instance(), [](const QString& problem) {
        if (problem.isEmpty())
            return;
        warnAtStart(kDamagedNotice + problem, 15000);
    });
}

QCoro::Task<void> startServer()
{
    co_await ApiServer::start();
    const bool running = ApiServer::isRunning();
    Startup::print(QStringLiteral("API Server启动完成: ")
        + (running ? QStringLiteral("true") : QStringLiteral("false")));
    AppLogger::info(QStringLiteral("主服务器模式启动"),
        { { QStringLiteral("port"), ApiServer::port() }, { QStringLiteral("running"), running } });
}

} // namespace

void Startup::print(const QString& line)
{
    qInfo().noquote() << line;
}

namespace
{
// How far the sequence has come: a start that stopped at a step (the file could not be opened)
// goes on from that step when it is tried again, and never runs a finished step a second time.
enum class Stage { Engine, Mode, File, Services, Done };
Stage s_next = Stage::Engine;

// Waits until the window has been drawn once (the window system may take a few turns to show
// it), so that what the start does next on the loop happens under a window already there.
QCoro::Task<void> untilDrawn(QPointer<MyApp> window)
{
    for (int turn = 0; turn < 100 && window && !ProgramEnd::hasBegun(); ++turn) {
        if (window->windowHandle() && window->windowHandle()->isExposed()) {
            window->repaint();
            co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
}
} // namespace

QCoro::Task<MyApp*> Startup::run()
{
    // Step 1, the toolkit, is the QApplication that exists before this runs.
    // Every station rings and lists its notices, for the events it announces itself (a server
    // hears its phone orders and waiter calls) and for those its push client hears.
    StationNotices::instance().start();
    FileOpenState::instance().setOpen();
    windowShown() = false;
    s_next = Stage::Engine;
    // The start's warnings of earlier starts that nobody has read yet.
    NotificationService::instance().restoreKept();
    if (BenchScreen::requested())
        BenchScreen::prepare();
    reportConfigFolder();
    // The window first: nothing waits on the database file (another program's lock, an import,
    // a migration) before there is one. Its first page says that the start runs.
    QPointer<MyApp> window;
    if (!BenchScreen::requested()) {
        window = new MyApp(new StartingPage);
        window->fitToScreen();
        window->show();
        co_await untilDrawn(window);
    }
    try {
        co_await resume();
    } catch (const std::exception& e) {
        stepFailed(errorText(e));
    }
    // A stop signal during the start ended the program while a step waited: nothing more
    // starts. The window goes with the program's end.
    if (ProgramEnd::hasBegun())
        co_return window.data();
    scheduleSelfTest();
    if (BenchScreen::requested())
        co_return co_await BenchScreen::open();
    if (!window)
        co_return nullptr;
    // The home screen checks the LAN address after its first frame.
    IpChangeDialogs::install();
    // A station whose file is not open shows why instead of the login screen.
    window->navigator()->resetTo(
        FileOpenState::instance().isOpen() ? static_cast<QWidget*>(new LoginPage) : new UnopenedPage);
    windowShown() = true;
    // The page laid out first: its notices keep clear of what it shows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (const PendingNotice& n : std::exchange(pendingNotices(), {}))
        NoticeHost::show(kStartWarningTitle, n.text, NoticeKind::Error, n.durationMs);
    co_return window.data();
}

void Startup::stepFailed(const QString& text)
{
    if (ApiClient::useLocalDb() && !DBHelper::isOpen())
        fileNotOpen(text, false);
    else
        warnAtStart(text);
}

QCoro::Task<bool> Startup::retry()
{
    print(QStringLiteral("[BOOT] 重试打开数据库文件: ") + DBHelper::dbPath());
    try {
        co_await resume();
    } catch (const std::exception& e) {
        stepFailed(errorText(e));
    }
    co_return FileOpenState::instance().isOpen();
}

QCoro::Task<bool> Startup::retryOpened()
{
    s_openedByRestore = true;
    const bool opened = co_await retry();
    s_openedByRestore = false;
    co_return opened;
}

QStringList Startup::openWarnings(const DBHelper::FileImport& report)
{
    const QString text = fileImportWarning(report);
    return (text.isEmpty() ? QStringList() : QStringList { text }) + counterWarnings(report);
}

QCoro::Task<void> Startup::openedLate()
{
    print(QStringLiteral("[BOOT] 数据库已打开，启动 API Server"));
    warnOfOpen(DBHelper::lastFileImport());
    afterDbOpen();
    if (s_next == Stage::File)
        s_next = Stage::Services;
    else
        FileOpenState::instance().setOpen();
    try {
        co_await resume();
    } catch (const std::exception& e) {
        stepFailed(errorText(e));
    }
}

void Startup::reportConfigFolder()
{
    // Secrets fall back to built-in values when their files cannot be read: the log names the
    // folder read, and one that cannot be read is a start-up warning.
    const QString dir = AppPaths::configDir();
    AppLogger::info(QStringLiteral("读取配置文件夹"),
        { { QStringLiteral("path"), dir }, { QStringLiteral("exists"), QFileInfo::exists(dir) } });
    const QString problem = AppPaths::configProblem();
    if (problem.isEmpty())
        return;
    AppLogger::warning(QStringLiteral("配置文件夹无法读取"), { { QStringLiteral("path"), dir } }, problem);
    warnAtStart(problem);
}

QCoro::Task<void> Startup::resume()
{
    // 2. The desktop SQLite engine.
    if (s_next == Stage::Engine) {
        initDesktopDb();
        s_next = Stage::Mode;
    }

    if (s_next == Stage::Mode) {
        // 3. Mode, server address and token (catches its own failures, keeping defaults).
        co_await ApiClient::init();
        if (ProgramEnd::hasBegun())
            co_return;
        // 4. First start: a standalone station.
        if (serverModeAbsent()) {
            Prefs::setString(QStringLiteral("server_mode"), QStringLiteral("standalone"));
            AppLogger::info(QStringLiteral("首次运行，默认单机模式"));
        }
        s_next = Stage::File;
    }

    // 5. The local database. Until it is open, nothing after it runs: the server, the
    // assistant's figures and the first-run check all read the file, and a file that is not
    // there to read is no answer. They run once it opens.
    if (s_next == Stage::File) {
        if (ApiClient::useLocalDb() && !openStationFile())
            co_return;
        s_next = Stage::Services;
    } else if (s_next == Stage::Done && ApiClient::useLocalDb()
        && (!DBHelper::isOpen() || s_openedByRestore)) {
        // The file was closed after the start (a restore or reset whose last open failed):
        // only the open is tried again; what followed it runs already.
        if (openStationFile())
            FileOpenState::instance().setOpen();
        co_return;
    }

    if (s_next == Stage::Services) {
        s_next = Stage::Done;
        co_await startServices();
    }
}

bool Startup::openStationFile()
{
    // A restore's closing open opened the file: its report is this open's, said once.
    if (std::exchange(s_openedByRestore, false) && DBHelper::isOpen()) {
        warnOfOpen(DBHelper::lastFileImport());
        afterDbOpen();
        return true;
    }
    // A restore cut off between its steps may have left no file but its set-aside one.
    const QString putBack = DBHelper::putBackRestoreLeftover();
    if (!putBack.isEmpty())
        warnAtStart(putBack);
    DBHelper::removeLeftovers();
    // Created and seeded, or migrated; what the program never makes is named with what the open
    // did with it: the file set aside and imported into a new one, before anything runs on it.
    // A lock that another program holds is waited for only a moment: the window says so, and
    // the tries go on on the loop.
    try {
        DBHelper::tryOpen();
    } catch (const DbOpenBusyError&) {
        fileNotOpen(QStringLiteral("数据库文件被其他程序占用，每隔%1秒重试打开，打开后启动服务: %2。"
                                   "请关闭正在使用这个文件的程序（如数据库查看工具、备份或同步软件）")
                        .arg(kDbRetryMs / 1000)
                        .arg(DBHelper::dbPath()),
            true);
        DBHelper::retryOpen(
            QCoreApplication::instance(), kDbRetryMs, [] { openedLate(); },
            [](const QString& why) { fileNotOpen(why, false); });
        return false;
    }
    warnOfOpen(DBHelper::lastFileImport());
    // A file that opens for reading only takes no order: say so now. Its full check runs off
    // the start path.
    afterDbOpen();
    return true;
}

QCoro::Task<void> Startup::startServices()
{
    // 6. The station's HTTP server (a port that cannot be bound is logged by the server and
    // shows in its running flag).
    if (ApiClient::useLocalDb()) {
        co_await startServer();
        if (ProgramEnd::hasBegun())
            co_return;
    } else {
        print(QStringLiteral("客户端模式：不启动本地API Server"));
        AppLogger::info(
            QStringLiteral("客户端模式启动"), { { QStringLiteral("server"), ApiClient::serverUrl() } });
    }

    // 7. The push client: listens to the main station's stream when the mode and address
    // ask for it; its connection loop runs on by itself.
    SSEService::instance().start();

    // 8. The assistant's figures and its loopback interface, in every mode (a client station
    // opens its file for them here, under the window). A failure is logged and start-up goes on.
    co_await startAssistant();
    if (ProgramEnd::hasBegun())
        co_return;

    // 9. The background update check, not awaited: it only logs.
    checkUpdateBackground();

    // 10. Session expiry; 11. first run and the client station's session.
    const bool loggedIn = settleSession();
    co_await settleFirstRun(loggedIn);
    if (ApiClient::useLocalDb())
        FileOpenState::instance().setOpen();
}

QCoro::Task<void> Startup::startAssistant()
{
    try {
        co_await FoodAiBusinessProvider::warmUp();
        co_await FoodAiBusinessProvider::warmStock();
        // One interface for the process: a second start-up in the same process reuses it.
        if (!AiApiServer::processInstance()) {
            auto server = std::make_unique<AiApiServer>(
                QStringLiteral("food"), FoodAiBusinessProvider(), AiApiServer::kDefaultPort);
            co_await server->start();
            AiApiServer::setProcessInstance(std::move(server));
        }
        print(QStringLiteral("[AI-API] food 8091 started"));
        AppLogger::info(
            QStringLiteral("AI API 已启动"), { { QStringLiteral("port"), AiApiServer::kDefaultPort } });
    } catch (const std::exception& e) {
        AppLogger::error(QStringLiteral("AI API 启动失败: ") + errorText(e));
    }
}

bool Startup::settleSession()
{
    if (!storedInt(kEmployeeId))
        return false;
    const auto ts = storedInt(kLoginTimestamp);
    if (!ts)
        return false;
    if (Clock::nowMs() - *ts >= kSessionMs) {
        for (const QString& key : { kEmployeeId, kEmployeeName, kEmployeeRole, kLoginTimestamp })
            Prefs::remove(key);
        print(QStringLiteral("登录会话已过期（超过8小时），请重新登录"));
        return false;
    }
    return true;
}

QCoro::Task<void> Startup::settleFirstRun(bool loggedIn)
{
    if (!Prefs::getBool(QStringLiteral("first_run_done"), false)) {
        try {
            const RecordList employees = co_await ApiClient::getEmployees();
            if (!employees.isEmpty()) {
                Prefs::setBool(QStringLiteral("first_run_done"), true);
                print(QStringLiteral("seedData初始化完成，需手动登录"));
            }
        } catch (const std::exception& e) {
            print(QStringLiteral("首次安装检测失败: ") + errorText(e));
        }
        co_return;
    }
    if (loggedIn)
        co_return;
    if (!ApiClient::isClient()) {
        print(QStringLiteral("未登录状态，跳转登录页"));
        co_return;
    }
    try {
        const RecordList employees = co_await ApiClient::getEmployees();
        for (const Record& e : employees) {
            if (e.value(QStringLiteral("role")).toString() != QLatin1String("admin"))
                continue;
            Prefs::setInt(kEmployeeId, e.value(QStringLiteral("id")).toLongLong());
            Prefs::setString(kEmployeeName, e.value(QStringLiteral("name")).toString());
            Prefs::setString(kEmployeeRole, e.value(QStringLiteral("role")).toString());
            Prefs::setInt(kLoginTimestamp, Clock::nowMs());
            print(QStringLiteral("客户端模式自动登录: ") + e.value(QStringLiteral("name")).toString());
            break;
        }
    } catch (const std::exception& e) {
        print(QStringLiteral("客户端模式自动登录失败: ") + errorText(e));
    }
}

void Startup::scheduleSelfTest()
{
    QTimer::singleShot(kSelfTestDelayMs, QCoreApplication::instance(), [] { modelSelfTest(); });
}

QCoro::Task<void> Startup::modelSelfTest()
{
    try {
        // This desktop platform has no storage-permission request: access is granted.
        print(QStringLiteral("[LLM-TEST] storage=granted"));
        OrvantaLlm& llm = OrvantaLlm::instance();
        QString answer;
        const bool ok = co_await llm.init();
        if (ok)
            answer = co_await llm.generate(
                QStringLiteral("你是拓岚助手，回答短。"), QStringLiteral("怎么结账"), 40);
        const QString shown = !answer.isNull() ? answer
            : !llm.lastError().isNull()        ? llm.lastError()
                                               : QStringLiteral("NULL");
        print(QStringLiteral("[LLM-TEST] ") + Clock::nowIso() + QStringLiteral(" ok=")
            + (ok ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" ans=") + shown);
    } catch (const std::exception& e) {
        print(QStringLiteral("[LLM-TEST] err ") + errorText(e));
    }
}
