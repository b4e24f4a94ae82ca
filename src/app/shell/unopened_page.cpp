/*
 * Shows why the database file is not open and drives the two ways out: a plain retry, or putting a
 * backup in place of a damaged file. FileOpenState is the source of what is shown: its changed
 * signal runs refresh(), which rewrites the texts, offers or hides the restore box, and finally
 * swaps in the login page. retry() and restoreFrom() are coroutines sharing one busy flag, so only
 * one of them runs at a time. Both can outlive the page while suspended, and so check that it
 * still exists before touching it again.
 */
#include "app/shell/unopened_page.h"

#include "app/shell/admin_check.h"
#include "app/shell/file_open_state.h"
#include "app/shell/login_page.h"
#include "app/shell/navigator.h"
#include "app/shell/startup.h"
#include "app/shell/theme.h"
#include "app/shell/unopened_restore.h"
#include "app/widgets/status_box.h"
#include "app/widgets/text_wrap.h"
#include "core/data/db_helper.h"
#include "core/notify/notification_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
// Shared by every page in the process; while it is empty, pickFile() opens the real dialog.
std::function<QString()> s_pickerForTest;

// Plain text keeps file names and error reasons from being read as markup. The parent owns the
// label.
QLabel* wrapped(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
} // namespace

UnopenedPage::UnopenedPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("unopened_page"));
    auto* outer = new QVBoxLayout(this);
    // A reason that lists many findings scrolls inside the window rather than leaving it.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("unopened_scroll"));
    // The host widget follows the viewport's width, which lets the stretches below centre the card
    // and long text wrap and grow downwards.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false); // the page's gradient shows through
    outer->addWidget(scroll);
    auto* host = new QWidget(scroll);
    scroll->setWidget(host);
    host->setAutoFillBackground(false);
    auto* hostCol = new QVBoxLayout(host);
    hostCol->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* card = new QFrame(host);
    card->setObjectName(QStringLiteral("unopened_card"));
    // With side margins of 32 each, the texts inside wrap at 560 - 64 = 496 pixels.
    card->setFixedWidth(560);
    Theme::makeCard(card);
    row->addWidget(card);
    row->addStretch(1);
    hostCol->addLayout(row);
    hostCol->addStretch(1);

    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(32, 28, 32, 24);
    col->setSpacing(12);
    auto* app = wrapped(QStringLiteral("拓岚饭店管理系统"), card, QStringLiteral("unopened_app"));
    Theme::setRole(app, "muted");
    col->addWidget(app);
    auto* title
        = wrapped(QStringLiteral("本站暂停服务：数据库文件未能打开"), card, QStringLiteral("unopened_title"));
    Theme::setRole(title, "heading");
    col->addWidget(title);
    col->addWidget(wrapped(QStringLiteral("在问题处理好之前，本站不接单、不对其他设备提供服务，也不能登录。"),
        card, QStringLiteral("unopened_effect")));
    m_reason = wrapped({}, card, QStringLiteral("unopened_reason"));
    Theme::setRole(m_reason, "chipBox");
    col->addWidget(m_reason);
    m_next = wrapped({}, card, QStringLiteral("unopened_next"));
    Theme::setRole(m_next, "hint");
    col->addWidget(m_next);

    // A file whose content is lost: a backup goes back in its place, chosen here.
    m_restoreBox = new QWidget(card);
    m_restoreBox->setObjectName(QStringLiteral("unopened_restore_box"));
    auto* restoreCol = new QVBoxLayout(m_restoreBox);
    restoreCol->setContentsMargins(0, 4, 0, 0);
    restoreCol->setSpacing(8);
    auto* listTitle = wrapped(
        QStringLiteral("从备份恢复（最新的在前）"), m_restoreBox, QStringLiteral("unopened_backups_title"));
    Theme::setRole(listTitle, "strong");
    restoreCol->addWidget(listTitle);
    m_backups = new QListWidget(m_restoreBox);
    m_backups->setObjectName(QStringLiteral("unopened_backups"));
    m_backups->setMaximumHeight(150);
    m_backups->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_backups->setTextElideMode(Qt::ElideMiddle);
    restoreCol->addWidget(m_backups);
    auto* restoreRow = new QHBoxLayout;
    m_pick = new QPushButton(QStringLiteral("选择其他文件…"), m_restoreBox);
    m_pick->setObjectName(QStringLiteral("unopened_pick"));
    m_pick->setMinimumHeight(40);
    Theme::setKind(m_pick, Theme::Kind::Secondary);
    m_restore = new QPushButton(QStringLiteral("用所选备份恢复"), m_restoreBox);
    m_restore->setObjectName(QStringLiteral("unopened_restore"));
    m_restore->setMinimumHeight(40);
    restoreRow->addWidget(m_pick);
    restoreRow->addStretch(1);
    restoreRow->addWidget(m_restore);
    restoreCol->addLayout(restoreRow);
    col->addWidget(m_restoreBox);
    // The selection can also change while a restore runs, for example in markRefused(), so the
    // busy flag is tested here as well as the selection.
    connect(m_backups, &QListWidget::itemSelectionChanged, this,
        [this] { m_restore->setEnabled(!m_retrying && !m_backups->selectedItems().isEmpty()); });
    connect(m_backups, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (!m_retrying)
            restoreFrom(item->data(Qt::UserRole).toString());
    });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        const QList<QListWidgetItem*> picked = m_backups->selectedItems();
        if (!picked.isEmpty())
            restoreFrom(picked.first()->data(Qt::UserRole).toString());
    });
    connect(m_pick, &QPushButton::clicked, this, [this] { pickFile(); });

    m_status = new StatusBox(card, 2);
    m_status->setObjectName(QStringLiteral("unopened_status"));
    col->addWidget(m_status);
    m_retry = new QPushButton(QStringLiteral("重试"), card);
    m_retry->setObjectName(QStringLiteral("unopened_retry"));
    m_retry->setMinimumHeight(44);
    // The returned task is dropped: the coroutine starts at once and carries on by itself after
    // its first suspension, so the outcome is told through the status box and retryFinished.
    connect(m_retry, &QPushButton::clicked, this, [this] { retry(); });
    col->addWidget(m_retry);

    // The signal reports later changes only; the call after it fills in the state as it is now.
    connect(&FileOpenState::instance(), &FileOpenState::changed, this, &UnopenedPage::refresh);
    refresh();
}

void UnopenedPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, Theme::kPrimary);
    g.setColorAt(1, Theme::kWine);
    p.fillRect(rect(), g);
}

void UnopenedPage::refresh()
{
    const FileOpenState& state = FileOpenState::instance();
    if (state.isOpen()) {
        // The file is open: the station serves again, and staff sign in. After the signal that
        // told of it has been handled, not inside it.
        if (m_leaving)
            return;
        // A further change signal before the timer fires would otherwise queue a second login
        // page. The timer is bound to this page, so it is dropped if the page is destroyed first.
        m_leaving = true;
        QTimer::singleShot(0, this, [this] {
            if (Navigator* nav = Navigator::of(this))
                nav->resetTo(new LoginPage);
        });
        return;
    }
    m_reason->setText(TextWrap::breakable(state.reason()));
    // A file another program holds is tried again every few seconds without a hand.
    m_retry->setVisible(!state.retriesByItself());
    // The pointer to a hint goes with a hint only.
    if (state.retriesByItself())
        m_next->setText(QStringLiteral("本站每隔几秒自动重试，打开后自动进入登录页。"));
    else if (state.offersRestore())
        m_next->setText(
            QStringLiteral("恢复前需要输入所选备份中的管理员用户名和密码。损坏的文件会先保存到 backups "
                           "文件夹（文件名含“损坏”），不会删除。恢复后本站自动打开。"));
    else if (state.hasRemedy())
        m_next->setText(QStringLiteral("按上面的提示处理好后，点“重试”即可，不必重新启动程序。"));
    else
        m_next->setText(QStringLiteral("点“重试”再试一次；仍然打不开时，请联系技术支持。"));
    // Each refresh that offers a restore reads the folder again and rebuilds the rows, so the
    // selection returns to the newest backup.
    m_restoreBox->setVisible(state.offersRestore());
    if (state.offersRestore())
        listBackups();
}

void UnopenedPage::setFilePickerForTest(std::function<QString()> picker)
{
    s_pickerForTest = std::move(picker);
}

void UnopenedPage::listBackups()
{
    m_backups->clear();
    const QList<UnopenedRestore::Backup> backups = UnopenedRestore::listBackups();
    for (const UnopenedRestore::Backup& b : backups) {
        auto* item = new QListWidgetItem(UnopenedRestore::describe(b), m_backups);
        // The full path travels with the row, because the visible text holds only the time, size
        // and file name.
        item->setData(Qt::UserRole, b.path);
        item->setToolTip(b.path);
    }
    if (backups.isEmpty()) {
        auto* item
            = new QListWidgetItem(QStringLiteral("backups 文件夹中没有备份，可点“选择其他文件…”"), m_backups);
        // Without flags the row cannot be selected, so this message is never taken for a backup
        // and the restore button stays disabled.
        item->setFlags(Qt::NoItemFlags);
    } else {
        // The list is sorted newest first, so the latest backup is chosen without a click.
        m_backups->setCurrentRow(0);
    }
    m_restore->setEnabled(!m_retrying && !m_backups->selectedItems().isEmpty());
}

void UnopenedPage::setBusy(bool busy)
{
    // Set before the widgets change, so the selection handler already sees the new value if it
    // runs. This flag is also what retry(), pickFile() and restoreFrom() test on entry.
    m_retrying = busy;
    m_retry->setEnabled(!busy);
    m_pick->setEnabled(!busy);
    m_backups->setEnabled(!busy);
    // Ending the busy state does not enable the button by itself: after a refused backup has been
    // deselected there may be nothing to restore from.
    m_restore->setEnabled(!busy && !m_backups->selectedItems().isEmpty());
}

QCoro::Task<void> UnopenedPage::pickFile()
{
    if (m_retrying)
        co_return;
    // The page is not marked busy while the dialog is open; restoreFrom() tests the flag again
    // once a path is known.
    const QString path = s_pickerForTest
        ? s_pickerForTest()
        : QFileDialog::getOpenFileName(this, QStringLiteral("选择备份文件"), AppPaths::backupsDir(),
            QStringLiteral("数据库文件 (*.db);;所有文件 (*)"));
    // An empty path means the dialog was cancelled; the status box keeps its last message.
    if (path.isEmpty())
        co_return;
    co_await restoreFrom(path);
}

void UnopenedPage::markRefused(const QString& path)
{
    for (int i = 0; i < m_backups->count(); ++i) {
        QListWidgetItem* item = m_backups->item(i);
        // Compares the stored path exactly. A file picked from outside the list normally matches
        // no row, and then only the status box tells of the refusal.
        if (item->data(Qt::UserRole).toString() != path)
            continue;
        item->setText(QStringLiteral("不能使用    ") + item->text());
        // Dropping the flags makes the row unselectable; clearing the selection and the current
        // item as well leaves no refused path for the restore button to pick up.
        item->setFlags(Qt::NoItemFlags);
        item->setSelected(false);
        if (m_backups->currentItem() == item)
            m_backups->setCurrentItem(nullptr);
    }
}

// The path is taken by value because the coroutine outlives the caller's string: it is still
// needed after the password prompt, when the row it came from may have been rebuilt.
QCoro::Task<void> UnopenedPage::restoreFrom(QString path)
{
    if (m_retrying)
        co_return;
    // Becomes null if the page is destroyed during a co_await. Each co_await below is followed by
    // this check before any member is used.
    QPointer<UnopenedPage> self(this);
    setBusy(true);
    // Common ending for each outcome: the page is made usable first, then the result is shown,
    // then announced, so a listener finds isRetrying() false. It captures the bare page pointer,
    // so call it only after the check on self.
    auto done = [this](bool restored, const QString& text, Theme::Tone tone) {
        setBusy(false);
        if (text.isEmpty())
            m_status->clearStatus();
        else
            m_status->setStatus(text, tone);
        emit restoreFinished(restored);
    };
    // The chosen file is read once, into the restore's own copy, and judged before anyone is
    // asked for a password: a file the restore would refuse is refused with its reason.
    m_status->setStatus(QStringLiteral("正在检查所选文件…"));
    DBHelper::RestoreCopy copy = DBHelper::copyForRestore(path);
    if (!copy.usable()) {
        // Must come before done(), whose setBusy(false) decides from the remaining selection
        // whether the restore button is enabled.
        markRefused(path);
        done(false, QStringLiteral("未恢复，所选文件不能使用：") + copy.refusal(), Theme::Tone::Error);
        co_return;
    }
    m_status->setStatus(QStringLiteral("请输入所选备份中的管理员账号…"));
    const QString note = QStringLiteral("用备份 %1 恢复，需要这个备份中的管理员用户名和密码。")
                             .arg(QFileInfo(path).fileName());
    // Checked on the copy, which is what will be served, never on the chosen file in place.
    const bool admin = co_await confirmFileAdministrator(this, copy.copy(), note);
    if (!self)
        co_return;
    // No administrator was confirmed. Nothing on disk has been replaced yet, so the prompt text is
    // simply cleared and no error is shown.
    if (!admin) {
        done(false, {}, Theme::Tone::Normal);
        co_return;
    }
    // The damaged file is kept where a manager finds it before anything replaces it; when it
    // cannot be, nothing is restored.
    try {
        DBHelper::setAsideDamaged();
    } catch (const std::exception& e) {
        done(false, QStringLiteral("未恢复：") + errorText(e), Theme::Tone::Error);
        co_return;
    }
    m_status->setStatus(QStringLiteral("正在恢复…"));
    if (!DBHelper::putInPlace(copy)) {
        done(false, QStringLiteral("未恢复：") + DBHelper::restoreRefusal(), Theme::Tone::Error);
        co_return;
    }
    const QString restored = DBHelper::restoredText(path);
    AppLogger::warning(
        QStringLiteral("本站未服务时已从备份恢复数据库"), { { QStringLiteral("from"), path } });
    NotificationService::instance().notifySystem(QStringLiteral("数据恢复"), restored);
    // The station goes on as after a try by hand, from the restore's own open: what the failed
    // start skipped runs now, and what that open did is said as a start's open says it.
    m_status->setStatus(restored, Theme::Tone::Success);
    const bool opened = co_await Startup::retryOpened();
    if (!self)
        co_return;
    // The first argument says that a file was put in place, not that it opened. If the open
    // failed, restoreFinished(true) is still sent and the status is cleared, leaving the reason
    // label to explain.
    done(true, opened ? restored + QStringLiteral("，正在进入登录页…") : QString(),
        opened ? Theme::Tone::Success : Theme::Tone::Normal);
}

QCoro::Task<void> UnopenedPage::retry()
{
    if (m_retrying)
        co_return;
    QPointer<UnopenedPage> self(this);
    setBusy(true);
    m_status->setStatus(QStringLiteral("正在重试…"));
    const bool opened = co_await Startup::retry();
    if (!self)
        co_return;
    setBusy(false);
    // The time in the failure text, such as 14:03:07, makes a second failed try look different
    // from the first.
    if (opened)
        m_status->setStatus(QStringLiteral("已打开，正在进入登录页…"), Theme::Tone::Success);
    else
        m_status->setStatus(QStringLiteral("仍未能打开（%1），原因见上")
                                .arg(Clock::now().toString(QStringLiteral("HH:mm:ss"))),
            Theme::Tone::Error);
    // Sent last, when the buttons work again and the result is on screen.
    emit retryFinished(opened);
}
