/*
 * Puts station-wide options on one settings card and keeps what it shows in step with the system.
 * The constructor builds the rows and ends with applyRole(), which hides the station rows from
 * roles without the right; load() then fills in the real autostart state and the current mode.
 * m_autostart holds the last known state and showSwitch() copies it to the switch. A press passes
 * the right check and runGuarded() to reach changeAutostart(), which waits for the service,
 * updates m_autostart and shows a notice. Both coroutines watch the card through a QPointer, since
 * it can be destroyed while they wait.
 */
#include "app/settings/system_settings_card.h"
#include "app/widgets/toggle_switch.h"

#include "app/home/home_page_p.h"
#include "app/settings/settings_rows.h"
#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/theme.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/platform/autostart_service.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace
{
// One key for the row visibility, the check on a switch press and the opening of the server-mode
// page, so the three cannot drift apart.
const QString kSystemConfig = QStringLiteral("system_config");

// A borderless row inside the card.
void flatten(QPushButton* row)
{
    Theme::setRole(row, "listRow");
}

// Returns a titled bullet list as one widget owned by parent; the caller still has to add it to a
// layout. Long steps wrap instead of widening the dialog.
QWidget* antivirusStep(QWidget* parent, const QString& title, const QStringList& steps)
{
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 6, 0, 6);
    col->setSpacing(4);
    auto* heading = SettingsRows::plainLabel(title, box);
    Theme::setRole(heading, "stepTitle");
    col->addWidget(heading);
    for (const QString& step : steps) {
        auto* line = SettingsRows::plainLabel(QStringLiteral("• ") + step, box);
        line->setWordWrap(true);
        Theme::setRole(line, "step");
        col->addWidget(line);
    }
    return box;
}
} // namespace

SystemSettingsCard::SystemSettingsCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("settings_system_card"));
    Theme::setRole(this, "settingsCard");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(0);

    // The switch and its texts share one holder widget, so applyRole() can hide the whole row with
    // a single call.
    m_autostartRow = new QWidget(this);
    auto* line = new QHBoxLayout(m_autostartRow);
    line->setContentsMargins(16, 10, 16, 10);
    auto* texts = new QVBoxLayout;
    auto* title = SettingsRows::plainLabel(QStringLiteral("开机自动启动"), m_autostartRow);
    Theme::setRole(title, "itemTitle");
    auto* sub
        = SettingsRows::plainLabel(QStringLiteral("电脑重启后软件自动运行，桌码不会失效"), m_autostartRow);
    Theme::setRole(sub, "hint");
    texts->addWidget(title);
    texts->addWidget(sub);
    line->addLayout(texts, 1);
    m_switch = new ToggleSwitch(m_autostartRow);
    m_switch->setAccessibleName(QStringLiteral("开机自启"));
    m_switch->setObjectName(QStringLiteral("settings_autostart"));
    line->addWidget(m_switch);
    col->addWidget(m_autostartRow);
    QPointer<SystemSettingsCard> self(this);
    // clicked comes from the user and not from setChecked(), so showSwitch() cannot start another
    // change. The wanted state travels in checked: with m_autostart false, a press gives checked =
    // true, showSwitch() puts the switch back to off, and changeAutostart(true) moves it to on
    // once the service has succeeded.
    connect(m_switch, &QCheckBox::clicked, this, [this, self](bool checked) {
        // The switch shows its old position until the change has answered.
        showSwitch();
        // Checked again on each press, because the row's visibility reflects the rights held when
        // applyRole() last ran.
        if (!SettingsRows::checkRight(kSystemConfig))
            return;
        runGuarded(
            m_switch,
            [self, checked]() -> QCoro::Task<void> {
                // The card may be gone by the time this body is run, so self is tested before the
                // member call.
                if (self)
                    co_await self->changeAutostart(checked);
            },
            QStringLiteral("设置"));
    });

    col->addWidget(SettingsRows::divider(this));
    auto* download
        = SettingsRows::entryRow(this, QStringLiteral("settings_entry_apk_download"), HomeIcons::Kind::Phone,
            Theme::kInfo, QStringLiteral("手机端下载"), QStringLiteral("扫码安装服务员/后厨/老板手机端"));
    flatten(download);
    col->addWidget(download);
    connect(download, &QPushButton::clicked, this, [this] {
        // The page is built inside the callback, so creating the card does not create the page.
        openGuarded(this, QStringLiteral("settings"), [] {
            return home_detail::makeScreen(QStringLiteral("ApkDownloadPage"), QStringLiteral("手机端下载"));
        });
    });

    col->addWidget(SettingsRows::divider(this));
    auto* antivirus = SettingsRows::entryRow(this, QStringLiteral("settings_antivirus"),
        HomeIcons::Kind::Shield, Theme::kSuccess, QStringLiteral("杀毒软件白名单"),
        QStringLiteral("如软件被误杀，添加到白名单即可"));
    flatten(antivirus);
    col->addWidget(antivirus);
    connect(antivirus, &QPushButton::clicked, this, [this] { showAntivirusGuide(); });

    // The divider lives inside the holder together with the row, so hiding the holder leaves no
    // stray line at the bottom of the card.
    m_serverRow = new QWidget(this);
    auto* serverCol = new QVBoxLayout(m_serverRow);
    serverCol->setContentsMargins(0, 0, 0, 0);
    serverCol->setSpacing(0);
    serverCol->addWidget(SettingsRows::divider(m_serverRow));
    // The subtitle starts with the mode known at construction; load() writes it again, so a mode
    // changed later shows after the next load.
    m_server = SettingsRows::entryRow(m_serverRow, QStringLiteral("settings_server_mode"),
        HomeIcons::Kind::Storage, Theme::kWarning, QStringLiteral("服务器模式"),
        modeText(ApiClient::mode(), ApiClient::serverUrl()));
    flatten(m_server);
    serverCol->addWidget(m_server);
    col->addWidget(m_serverRow);
    connect(m_server, &QPushButton::clicked, this, [this] {
        openGuarded(this, kSystemConfig, [] {
            return home_detail::makeScreen(QStringLiteral("ServerModePage"), QStringLiteral("服务器模式"));
        });
    });

    // Has to come after both holders are created, since applyRole() dereferences them.
    applyRole();
}

// Any mode other than "client" or "server", an empty one included, reads as stand-alone. The
// address is used for "client" alone: modeText("server", url) ignores url.
QString SystemSettingsCard::modeText(const QString& mode, const QString& serverUrl)
{
    if (mode == QLatin1String("client"))
        return QStringLiteral("客户端 · 连 ") + serverUrl;
    if (mode == QLatin1String("server"))
        return QStringLiteral("主服务器 · 数据在本机");
    return QStringLiteral("单机模式 · 独立运行");
}

// Sets visibility from the rights held at this moment. load() does not call it, so a change of
// role while the card exists needs another call.
void SystemSettingsCard::applyRole()
{
    const bool config = SettingsRows::holdsRight(kSystemConfig);
    m_autostartRow->setVisible(config);
    m_serverRow->setVisible(config);
}

QCoro::Task<void> SystemSettingsCard::load()
{
    QPointer<SystemSettingsCard> self(this);
    const bool on = co_await AutostartService::isAutoStartEnabled();
    // Nothing of the card may be touched after the wait until self is tested; m_server and the
    // switch die with it.
    if (!self)
        co_return;
    // The subtitle label belongs to the entry row, so it is looked up by object name. Renaming the
    // row or the label makes the lookup return null, and the text then stays as it was.
    if (auto* sub = m_server->findChild<QLabel*>(QStringLiteral("settings_server_mode_subtitle")))
        sub->setText(modeText(ApiClient::mode(), ApiClient::serverUrl()));
    m_autostart = on;
    showSwitch();
}

void SystemSettingsCard::showSwitch()
{
    // Keeps the switch's own signals, such as toggled, silent while its position is set from
    // m_autostart, so listeners do not take a refresh for a user's change.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(m_autostart);
}

// Expects the right check to have been done by the caller. The service call is awaited, so the
// switch keeps its earlier position until the answer is in.
QCoro::Task<void> SystemSettingsCard::changeAutostart(bool turnOn)
{
    QPointer<SystemSettingsCard> self(this);
    const bool ok = turnOn ? co_await AutostartService::enableAutoStart()
                           : co_await AutostartService::disableAutoStart();
    if (!self)
        co_return;
    m_autostart = turnOn && ok;
    showSwitch();
    if (!ok)
        Notices::error(QStringLiteral("设置失败：无法修改桌面的自启动项（~/.config/autostart/）"));
    else
        Notices::success(turnOn ? QStringLiteral("已开启开机自启") : QStringLiteral("已关闭开机自启"));
}

// open() returns at once, so the caller gets a dialog that is already showing. It is a child of
// the card and deletes itself on closing; do not keep the returned pointer beyond that.
QDialog* SystemSettingsCard::showAntivirusGuide()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("settings_antivirus_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("杀毒软件白名单设置"));
    dialog->resize(460, 520);
    auto* col = new QVBoxLayout(dialog);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(dialog);
    icon->setPixmap(HomeIcons::pixmap(HomeIcons::Kind::Shield, Theme::kSuccess, 28));
    head->addWidget(icon);
    auto* title = SettingsRows::plainLabel(dialog->windowTitle(), dialog);
    Theme::setRole(title, "heading");
    head->addWidget(title, 1);
    col->addLayout(head);

    auto* scroll = new QScrollArea(dialog);
    // Lets the content follow the viewport's width, which the word-wrapped labels need in order to
    // wrap instead of running out sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* body = new QVBoxLayout(content);
    // The guide of the platform the station runs on: here no antivirus exception is needed.
    auto* warning = SettingsRows::plainLabel(
        QStringLiteral("本机运行的是 Linux 系统：杀毒软件不会误杀本软件，通常无需添加白名单。"), content,
        QStringLiteral("settings_antivirus_warning"));
    warning->setWordWrap(true);
    Theme::setRole(warning, "goodNews");
    body->addWidget(warning);
    body->addWidget(antivirusStep(content, QStringLiteral("如果装有杀毒软件（如 ClamAV）"),
        { QStringLiteral("它一般只扫描下载的文件，不会拦截本软件"),
            QStringLiteral("如确有拦截：把拓岚饭店管理系统的文件夹加入排除目录"),
            QStringLiteral("ClamAV：在 clamd.conf 中添加 ExcludePath 一行，写上该文件夹") }));
    body->addWidget(antivirusStep(content, QStringLiteral("软件打不开或文件不见了"),
        { QStringLiteral("确认软件文件夹仍在，并且当前用户可以读写"),
            QStringLiteral("在“操作日志”中查看最近的操作和出错记录") }));
    // Takes up the spare height so that the steps stay together at the top.
    body->addStretch(1);
    // Called once the content has its layout, as QScrollArea requires; the scroll area owns the
    // content from here on.
    scroll->setWidget(content);
    // The stretch gives the scroll area the spare height, while the button added below stays
    // visible however long the guide is.
    col->addWidget(scroll, 1);

    auto* ok = new QPushButton(QStringLiteral("我知道了"), dialog);
    ok->setObjectName(QStringLiteral("settings_antivirus_ok"));
    SettingsRows::styleFilled(ok, Theme::kPrimary);
    col->addWidget(ok);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}
