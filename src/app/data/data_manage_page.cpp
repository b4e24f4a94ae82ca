/*
 * Shows a column of cards, one for each data action, and makes sure that one action at a time
 * runs. A card's click goes through run(), which starts the matching coroutine and emits
 * actionEnded() once it finishes. Backup, restore and reset are handed to DataActions, which
 * reports back through the busy and progress handlers; the CSV export and the backup folder are
 * handled here. Coroutines that touch the page after an await hold a QPointer to it, because the
 * page may be closed meanwhile. A role without the configuration right gets a page that refuses
 * each action and closes itself.
 */
#include "app/data/data_manage_page.h"
#include "app/shell/theme.h"

#include "app/data/data_actions.h"
#include "app/data/data_dialogs.h"
#include "app/shell/admin_check.h"
#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/navigator.h"
#include "app/shell/spinner.h"
#include "app/shell/top_bar.h"
#include "core/client/api_client.h"
#include "core/roles/role_helper.h"
#include "core/utils/app_error.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace
{

// Holds the replacement picker for all pages. Being a function-local static, it is built at first
// use, and an empty function means that no replacement is set.
DataManagePage::FilePicker& picker()
{
    static DataManagePage::FilePicker p;
    return p;
}

const QColor kOrange = Theme::kOrange500;
const QColor kRed = Theme::kRed500;

} // namespace

void DataManagePage::setFilePicker(FilePicker p)
{
    picker() = std::move(p);
}

DataManagePage::DataManagePage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DataManagePage"));
    setAttribute(Qt::WA_StyledBackground, true);
    Theme::setRole(this, "page");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new TopBar(QStringLiteral("数据管理"), true, this));
    m_actions = new DataActions(this, DataActions::Place::DataScreen);
    // DataActions knows nothing of the widgets here: it asks for the busy layer through this
    // handler and sends its texts through the next one.
    m_actions->setBusyHandler([this](bool on) { setBusy(on); });
    // The same text goes to two labels: the one on the busy layer vanishes with it, while the
    // status line stays on the page with the last text received.
    m_actions->setProgressHandler([this](const QString& text) {
        m_busyText->setText(text);
        m_status->setText(text);
        m_status->show();
    });
    m_actions->setFilePicker([](QWidget* parent) {
        // The seam is looked up at each press: a test may set it after the screen opened.
        if (picker())
            return picker()(parent);
        return DataActions::systemPicker(parent);
    });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll);
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);
    // Ties a card to a member coroutine. The click goes through run() and not straight to the
    // action, so the checks there hold for each card.
    auto add = [&](const QString& name, const QColor& color, const QString& glyph, const QString& subtitle,
                   const QString& title, QCoro::Task<void> (DataManagePage::*action)()) {
        QPushButton* card = buildSectionCard(name, color, glyph, subtitle, title);
        connect(card, &QPushButton::clicked, this, [this, action] { run(action); });
        col->addWidget(card);
    };
    add(QStringLiteral("data_backup"), Theme::kBlue500, QStringLiteral("↓"),
        QStringLiteral("将数据库备份到本地文件"), QStringLiteral("数据备份"),
        &DataManagePage::backupDatabase);
    add(QStringLiteral("data_restore"), Theme::kSuccessBright, QStringLiteral("⟲"),
        QStringLiteral("从备份文件恢复数据库"), QStringLiteral("数据恢复"), &DataManagePage::restoreDatabase);
    add(QStringLiteral("data_export"), kOrange, QStringLiteral("⇪"),
        QStringLiteral("导出订单、会员、库存数据为CSV文件"), QStringLiteral("导出CSV"),
        &DataManagePage::showExportDialog);
    add(QStringLiteral("data_open_dir"), Theme::kPurple500, QStringLiteral("▤"),
        QStringLiteral("查看所有备份文件"), QStringLiteral("打开备份目录"), &DataManagePage::openBackupDir);
    auto* line = new QFrame(host);
    line->setFrameShape(QFrame::HLine);
    Theme::setRole(line, "line");
    // Inserting at count() appends, so the line lands between the cards added so far and the reset
    // card added next.
    col->insertWidget(col->count(), line);
    add(QStringLiteral("data_reset"), kRed, QStringLiteral("⚠"), QStringLiteral("清空所有数据，恢复初始状态"),
        QStringLiteral("重置数据库"), &DataManagePage::resetDatabase);
    // What the last backup or restore did, kept after its notice is gone.
    m_status = new QLabel(host);
    m_status->setObjectName(QStringLiteral("data_status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    Theme::setRole(m_status, "hint");
    m_status->hide();
    col->addWidget(m_status);
    col->addStretch(1);
    scroll->setWidget(host);
    root->addWidget(scroll, 1);

    // Covers the whole screen while an action runs: the cards take no taps.
    m_busyLayer = new QWidget(this);
    m_busyLayer->setObjectName(QStringLiteral("data_busy"));
    m_busyLayer->setAttribute(Qt::WA_StyledBackground, true);
    auto* busyCol = new QVBoxLayout(m_busyLayer);
    auto* spinner = new Spinner(m_busyLayer, Qt::white);
    busyCol->addStretch(1);
    busyCol->addWidget(spinner, 0, Qt::AlignCenter);
    m_busyText = new QLabel(m_busyLayer);
    m_busyText->setObjectName(QStringLiteral("data_busy_text"));
    m_busyText->setTextFormat(Qt::PlainText);
    m_busyText->setAlignment(Qt::AlignCenter);
    busyCol->addWidget(m_busyText, 0, Qt::AlignCenter);
    busyCol->addStretch(1);
    // Without this the layer would appear together with the page, as child widgets do unless they
    // are hidden explicitly.
    m_busyLayer->hide();

    // Offered only to station configuration; an entry from elsewhere (the assistant) is
    // refused here as well.
    const QString role = RoleHelper::getCurrentRole();
    if (!RoleHelper::hasPermissionForRole(role, QStringLiteral("system_config"))) {
        // The flag blocks run() at once, so the cards do nothing in the time before the queued
        // call below closes the page.
        m_refused = true;
        const QString refusal
            = QStringLiteral("无权访问此功能（当前角色：") + roleDisplayName(role) + QStringLiteral("）");
        // Queued, since the page is still being constructed and its caller has yet to place it;
        // the notice and the pop wait for the event loop. With the page as context, the call is
        // dropped if the page is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this, refusal] {
                Notices::error(refusal);
                if (Navigator* nav = Navigator::of(this))
                    nav->popPage(this);
            },
            Qt::QueuedConnection);
    }
}

void DataManagePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_busyLayer->setGeometry(rect());
}

// Builds a button whose content is a row of labels. The labels let mouse events through, so a
// press on the icon or text reaches the button and its hover and click work over the whole card.
QPushButton* DataManagePage::buildSectionCard(const QString& name, const QColor& color, const QString& glyph,
    const QString& subtitle, const QString& title)
{
    auto* card = new QPushButton(this);
    card->setObjectName(name);
    card->setMinimumHeight(76);
    card->setCursor(Qt::PointingHandCursor);
    // The action's own colour on hover; the rest is the theme's action card.
    Theme::setRole(card, "actionCard");
    Theme::setHue(card, color);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(14);
    auto* icon = new QLabel(glyph, card);
    icon->setFixedSize(44, 44);
    icon->setAlignment(Qt::AlignCenter);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The action's own colour.
    Theme::setRole(icon, "actionIcon");
    Theme::setHue(icon, color, "medium");
    row->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* t = new QLabel(title, card);
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::setRole(t, "cardTitle");
    auto* s = new QLabel(subtitle, card);
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::setRole(s, "cardHint");
    text->addWidget(t);
    text->addWidget(s);
    row->addLayout(text, 1);
    auto* chevron = new QLabel(QStringLiteral("›"), card);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::setRole(chevron, "chevron");
    row->addWidget(chevron);
    return card;
}

// m_running spans the whole coroutine, open dialogs included, while m_busy holds only while the
// layer is up. Both are tested, as is the refusal.
void DataManagePage::run(QCoro::Task<void> (DataManagePage::*action)())
{
    // One action at a time: a tap while one runs (its dialogs included) does nothing.
    if (m_refused || m_busy || m_running)
        return;
    // Set before the call, because the coroutine starts running at once and may even finish before
    // connect() returns. Set afterwards, the flag could stay on and block every later tap.
    m_running = true;
    // The page is the context object, so this callback is skipped if the page is deleted before
    // the action ends.
    QCoro::connect((this->*action)(), this, [this] {
        m_running = false;
        emit actionEnded();
    });
}

// Switches the flag, the layer and its spinner together. The geometry is set again here so that
// the layer fits the page's present size when it appears.
void DataManagePage::setBusy(bool busy)
{
    m_busy = busy;
    m_busyLayer->setGeometry(rect());
    m_busyLayer->setVisible(busy);
    if (auto* spinner = m_busyLayer->findChild<Spinner*>())
        spinner->setRunning(busy);
    // Raised above its siblings, or the scroll area could cover it and still take the clicks.
    if (busy)
        m_busyLayer->raise();
}

QCoro::Task<void> DataManagePage::backupDatabase()
{
    co_await m_actions->backup();
}

QCoro::Task<void> DataManagePage::restoreDatabase()
{
    co_await m_actions->restore();
}

QCoro::Task<void> DataManagePage::showExportDialog()
{
    QPointer<DataManagePage> self(this);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("export_dialog"));
    dialog->setWindowTitle(QStringLiteral("选择导出类型"));
    dialog->setMinimumWidth(320);
    auto* col = new QVBoxLayout(dialog);
    auto* head = new QLabel(QStringLiteral("选择导出类型"), dialog);
    Theme::setRole(head, "heading");
    col->addWidget(head);
    // Lives in the coroutine's frame, which survives the await below, so the buttons' lambdas may
    // hold it by reference. It stays empty when the dialog is dismissed without a choice.
    std::optional<CsvExport::Kind> chosen;
    const struct {
        const char* name;
        const char* text;
        QColor color;
        CsvExport::Kind kind;
    } entries[] = { { "export_orders", "🧾  导出订单", Theme::kBlue500, CsvExport::Kind::Orders },
        { "export_members", "👥  导出会员", Theme::kAccentPink, CsvExport::Kind::Members },
        { "export_inventory", "📦  导出库存", Theme::kSuccessBright, CsvExport::Kind::Inventory } };
    for (const auto& e : entries) {
        auto* b = new QPushButton(QString::fromUtf8(e.text), dialog);
        b->setObjectName(QString::fromLatin1(e.name));
        b->setMinimumHeight(44);
        Theme::setRole(b, "exportChoice");
        // The kind of export's own colour.
        Theme::setHue(b, e.color);
        const CsvExport::Kind kind = e.kind;
        // The choice is stored before accept(), since accept() emits finished and that resumes the
        // coroutine. Pressing "export_members", for example, sets Members, closes the dialog and
        // leads to exportKind(Members).
        connect(b, &QPushButton::clicked, dialog, [dialog, &chosen, kind] {
            chosen = kind;
            dialog->accept();
        });
        col->addWidget(b);
    }
    // The dialog is a child of the page and can be destroyed along with it, hence a guarded
    // pointer for use after the await.
    QPointer<QDialog> guard(dialog);
    dialog->open();
    co_await qCoro(dialog, &QDialog::finished);
    // Deferred deletion, because the code may be resumed from within the dialog's own finished
    // signal.
    if (guard)
        guard->deleteLater();
    // The page is tested before anything else, as exportKind() works on its members.
    if (!self || !chosen)
        co_return;
    co_await exportKind(*chosen);
}

// Runs one export under the busy layer. Success and a caught exception both fall through to
// setBusy(false); the early returns skip it only because the page and its layer no longer exist.
QCoro::Task<void> DataManagePage::exportKind(CsvExport::Kind kind)
{
    QPointer<DataManagePage> self(this);
    setBusy(true);
    try {
        // The file is written even when the screen closes meanwhile; only the notice is dropped.
        const QString path = co_await CsvExport::exportKind(kind);
        if (!self)
            co_return;
        Notices::success(QStringLiteral("已导出: ") + path);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        Notices::error(
            QStringLiteral("导出") + CsvExport::word(kind) + QStringLiteral("失败: ") + shownError(e));
    }
    setBusy(false);
}

// Shows the folder's path in a notice. The busy layer is not used here, so m_running alone holds
// off the other cards while the answer is awaited.
QCoro::Task<void> DataManagePage::openBackupDir()
{
    QPointer<DataManagePage> self(this);
    try {
        const QString dir = co_await ApiClient::getBackupDirectory();
        if (!self)
            co_return;
        NoticeHost::show({}, QStringLiteral("备份目录: ") + dir, NoticeKind::Info);
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("获取备份目录失败: ") + shownError(e));
    }
}

QCoro::Task<void> DataManagePage::resetDatabase()
{
    co_await m_actions->reset();
}
