/*
 * Shows the installed version and takes an update from the check to a prepared package. A press on
 * the button runs checkUpdate(), which asks the server, compares versions, has askToUpdate() put
 * the question and, on a yes, awaits startDownload(). m_busy stays set across that whole chain, so
 * a second press cannot start another one. Every wait may outlast the card or a dialog, hence the
 * QPointer tests after them. Failures end in a notice, and checkFinished() is emitted at the end
 * if the card still exists.
 */
#include "app/settings/version_card.h"

#include "app/settings/card_parts.h"
#include "app/shell/floating_notices.h"
#include "app/shell/theme.h"
#include "core/client/api_client.h"
#include "core/platform/prefs.h"
#include "core/update/update_service.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace CardParts;

namespace
{
const QString kDefaultVersion = QStringLiteral("6.2.0");

// A dialog that Escape and the window's close do not dismiss unless allowed.
class HeldDialog : public QDialog
{
public:
    // With deleteOnClose the dialog frees itself when done() runs. Pass false when code still
    // needs the dialog after it has finished, and delete it there.
    HeldDialog(QWidget* parent, bool dismissable, bool deleteOnClose = true)
        : QDialog(parent)
        , m_dismissable(dismissable)
    {
        setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
        // CustomizeWindowHint drops the default window buttons, so the title bar offers no close
        // button that would do nothing.
        if (!dismissable)
            setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    }
    // Escape and the window's close both arrive here in QDialog, so ignoring the call keeps the
    // dialog open for either.
    void reject() override
    {
        if (m_dismissable)
            QDialog::reject();
    }
    // Goes straight to done(), past the reject() override, so code can close a dialog that the
    // user cannot. done() also emits finished, which askToUpdate() waits for.
    void finish(int code) { done(code); }

private:
    bool m_dismissable;
};

// Read afresh on each call, so the title and the next check follow a changed app_version.
QString currentVersion()
{
    return Prefs::getString(QStringLiteral("app_version"), kDefaultVersion);
}
} // namespace

VersionCard::VersionCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("version_card"));
    Theme::makeCard(this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    m_title = plainLabel({}, this, QStringLiteral("version_title"));
    Theme::setRole(m_title, "itemTitle");
    v->addWidget(m_title);
    m_check = new QPushButton(QStringLiteral("⟳ 检查更新"), this);
    m_check->setObjectName(QStringLiteral("version_check"));
    m_check->setMinimumHeight(38);
    Theme::setKind(m_check, Theme::Kind::Secondary);
    v->addWidget(m_check);
    m_title->setText(QStringLiteral("拓岚饭店管理系统 v") + currentVersion());
    // The m_busy test sits here and not in checkUpdate(), so any other caller must make sure that
    // no check is running. The returned task is dropped; a QCoro task starts at once and runs on
    // without its handle.
    connect(m_check, &QPushButton::clicked, this, [this] {
        if (m_busy)
            return;
        checkUpdate();
    });
}

// Has nothing to wait for; co_return makes it a coroutine, as the base class's signature asks.
QCoro::Task<void> VersionCard::load()
{
    m_title->setText(QStringLiteral("拓岚饭店管理系统 v") + currentVersion());
    co_return;
}

QCoro::Task<void> VersionCard::checkUpdate()
{
    QPointer<VersionCard> self(this);
    // One check at a time: two would lead to two downloads preparing the same folder.
    m_busy = true;
    m_check->setEnabled(false);
    try {
        // A station with its own file asks its own server: a main station's address kept from
        // an earlier client set-up is not the one to ask.
        const QString serverUrl = ApiClient::useLocalDb() ? QString() : ApiClient::serverUrl().trimmed();
        const QString version = currentVersion();
        // Without a main-station address the service's own base is asked. The same base goes on to
        // startDownload(), so the download address is resolved against the server that gave the
        // answer.
        const QString base = serverUrl.isEmpty() ? UpdateService::ownBaseUrl() : serverUrl;
        Notices::success(QStringLiteral("正在检查更新..."));
        const std::optional<UpdateInfo> info = co_await UpdateService::checkUpdate(version, base);
        if (!self)
            co_return;
        // No answer and an answer without a version both count as a failed check, and have to be
        // sorted out before info->version is compared.
        if (!info || info->version.isEmpty()) {
            Notices::error(QStringLiteral("检查更新失败，请稍后重试"));
        } else if (UpdateService::compareVersion(info->version, version) <= 0) {
            // The <= 0 also covers a server that offers something older: with 6.2.0 installed, an
            // offered 6.1.0 is reported as up to date and not as a downgrade.
            Notices::success(QStringLiteral("已是最新版本 v") + version);
        } else if (co_await askToUpdate(*info)) {
            // The question can stay open for a long time, so the card is tested again before its
            // next member function starts.
            if (!self)
                co_return;
            co_await startDownload(*info, base);
        }
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("检查更新异常: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    // Reached after success, refusal, failure and exception alike, because the catch above does
    // not return. An early return added to this path would leave the button disabled.
    m_busy = false;
    m_check->setEnabled(true);
    emit checkFinished();
}

// Returns true for 立即更新 and false for 稍后再说, Escape or closing. A forced update has no later button
// and its dialog ignores reject(), so the user can only accept. info is taken by value, so the
// coroutine holds its own copy across the wait.
QCoro::Task<bool> VersionCard::askToUpdate(UpdateInfo info)
{
    // Deleted only after its answer is taken: the wait for it ends with the dialog alive.
    QPointer<HeldDialog> dialog = new HeldDialog(this, !info.forceUpdate, false);
    dialog->setObjectName(QStringLiteral("update_dialog"));
    dialog->setWindowTitle(QStringLiteral("发现新版本 v") + info.version);
    dialog->setMinimumWidth(400);
    auto* v = new QVBoxLayout(dialog);
    auto* title
        = plainLabel(QStringLiteral("⟳ 发现新版本 v") + info.version, dialog, QStringLiteral("update_title"));
    Theme::setRole(title, "title");
    v->addWidget(title);
    v->addWidget(plainLabel(QStringLiteral("版本: v") + info.version + QStringLiteral("（当前: v6.2.0）"),
        dialog, QStringLiteral("update_version")));
    v->addWidget(
        plainLabel(QStringLiteral("大小: ") + info.fileSizeText(), dialog, QStringLiteral("update_size")));
    auto* notesTitle = plainLabel(QStringLiteral("更新内容:"), dialog);
    Theme::setRole(notesTitle, "strong");
    v->addWidget(notesTitle);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(200);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* notes = plainLabel(
        info.releaseNotes.isEmpty() ? QStringLiteral("优化体验，修复已知问题") : info.releaseNotes, scroll,
        QStringLiteral("update_notes"));
    notes->setWordWrap(true);
    notes->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(notes);
    v->addWidget(scroll);
    if (info.forceUpdate) {
        auto* forced
            = plainLabel(QStringLiteral("⚠️ 此版本为强制更新，需更新后才能继续使用"),
                dialog, QStringLiteral("update_forced"));
        Theme::setTone(forced, Theme::Tone::Error);
        v->addWidget(forced);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (!info.forceUpdate) {
        auto* later = new QPushButton(QStringLiteral("稍后再说"), dialog);
        later->setObjectName(QStringLiteral("update_later"));
        Theme::setKind(later, Theme::Kind::Plain);
        // reject() is virtual, so this runs HeldDialog's version; it closes the dialog because
        // this button exists only when the update is not forced.
        connect(later, &QPushButton::clicked, dialog.data(), &QDialog::reject);
        buttons->addWidget(later);
    }
    auto* now = new QPushButton(QStringLiteral("立即更新"), dialog);
    now->setObjectName(QStringLiteral("update_now"));
    Theme::setKind(now, Theme::Kind::Primary);
    connect(now, &QPushButton::clicked, dialog, [dialog] {
        if (dialog)
            dialog->finish(QDialog::Accepted);
    });
    buttons->addWidget(now);
    v->addLayout(buttons);
    dialog->open();
    // open() does not block, so the coroutine is suspended here until done() emits finished with
    // the result code.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog was created without delete-on-close, so it has to be released here or it would
    // stay a child of the card. deleteLater() leaves it alive while its own signal is still being
    // delivered.
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// The address, the verification data and the resolved URL are checked before any dialog appears,
// so a bad answer costs just a notice. Exceptions from the download and the preparation are caught
// here.
QCoro::Task<void> VersionCard::startDownload(UpdateInfo info, QString baseUrl)
{
    QPointer<VersionCard> self(this);
    if (info.downloadUrl.trimmed().isEmpty()) {
        Notices::error(QStringLiteral("下载地址无效，请联系客服"));
        co_return;
    }
    // Nothing is downloaded that could not be checked afterwards.
    if (!info.isVerifiable()) {
        Notices::error(QStringLiteral("更新信息不完整，请联系客服"));
        co_return;
    }
    const std::optional<QUrl> url = UpdateService::resolveDownloadUrl(info.downloadUrl, baseUrl);
    if (!url) {
        Notices::error(QStringLiteral("下载地址无效，请联系客服"));
        co_return;
    }
    // Not dismissable, so the user cannot hide a running download; it deletes itself once finish()
    // is called.
    QPointer<HeldDialog> dialog = new HeldDialog(this, false);
    dialog->setObjectName(QStringLiteral("update_download_dialog"));
    dialog->setWindowTitle(QStringLiteral("正在下载更新"));
    dialog->setMinimumWidth(360);
    auto* v = new QVBoxLayout(dialog);
    auto* title = plainLabel(QStringLiteral("正在下载更新"), dialog);
    Theme::setRole(title, "section");
    v->addWidget(title);
    auto* bar = new QProgressBar(dialog);
    bar->setObjectName(QStringLiteral("update_progress"));
    // A thousand steps move the bar more smoothly than whole percents: a fraction of 0.25 gives
    // the text 25% and the bar value 250.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(false);
    v->addWidget(bar);
    auto* percent = plainLabel(QStringLiteral("0%"), dialog, QStringLiteral("update_percent"));
    v->addWidget(percent);
    dialog->open();
    QPointer<QProgressBar> barPtr(bar);
    QPointer<QLabel> percentPtr(percent);
    const auto report = [barPtr, percentPtr](double fraction) {
        // Progress may arrive after the dialog is gone. Bar and label are children of the same
        // dialog and go together, so testing one covers both.
        if (!barPtr)
            return;
        percentPtr->setText(QString::number(fraction * 100, 'f', 0) + QStringLiteral("%"));
        barPtr->setValue(int(fraction * 1000));
    };
    try {
        const std::optional<QString> path
            = co_await UpdateService::downloadUpdate(*url, info.fileSize, info.md5, report);
        // Closed before the result is looked at, so that neither a notice nor the preparation runs
        // behind a finished progress bar.
        if (dialog)
            dialog->finish(QDialog::Accepted);
        if (!self)
            co_return;
        if (!path) {
            Notices::error(QStringLiteral("下载失败，请检查网络后重试"));
            co_return;
        }
        const bool prepared = co_await UpdateService::prepareUpdate(*path);
        if (!self)
            co_return;
        if (prepared)
            Notices::success(QStringLiteral("更新已准备，重启应用后生效"));
        else
            Notices::error(QStringLiteral("更新准备失败"));
    } catch (const std::exception& e) {
        // The exception can come from the download, with the dialog still open, or from
        // prepareUpdate(), after it was closed and perhaps deleted; hence the test.
        if (dialog)
            dialog->finish(QDialog::Rejected);
        if (self)
            Notices::error(QStringLiteral("下载异常: ") + QString::fromUtf8(e.what()));
    }
}
