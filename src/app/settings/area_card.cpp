/*
 * Shows the table areas as a list in a settings card and lets staff who hold the table_manage
 * right add, edit and delete them. load() reads the list, compares it with the one held and
 * rebuilds the painted rows after a change, while showState() chooses between spinner, empty text
 * and list. Each row's button stores a copy of its area before opening the shared menu, whose
 * actions open the edit dialog or the delete confirmation. The dialogs hand their values to
 * saveArea() or deleteArea(), coroutines that write through the API client, close the dialog and
 * then await load(). Since the card or a dialog can go away during a wait, both are held by
 * QPointer and tested afterwards.
 */
#include "app/settings/area_card.h"

#include "app/settings/settings_rows.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/widgets/field_error.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/toggle_switch.h"
#include "core/client/api_client.h"
#include "core/tables/table_rules.h"

#include <QCheckBox>
#include <QCoroSignal>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
const QString kTableManage = QStringLiteral("table_manage");
const QColor kCrimson = Theme::kPrimary;

qint64 idOf(const Record& r)
{
    return r.value(QStringLiteral("id")).toLongLong();
}
// Counts as private just when the stored value reads as 1; a missing field converts to 0 and so
// gives an ordinary area. The dialog writes the same 1 or 0 back.
bool isPrivate(const Record& r)
{
    return r.value(QStringLiteral("is_private")).toLongLong() == 1;
}
qint64 sortOf(const Record& r)
{
    return r.value(QStringLiteral("sort_order")).toLongLong();
}
} // namespace

AreaRow::AreaRow(const QPixmap& icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_title(title)
    , m_subtitle(subtitle)
{
    // paintEvent() uses fixed positions that rely on this height: the title takes y 4 to 26 and
    // the subtitle 26 to 44, so a change here needs a change there.
    setFixedHeight(48);
}

void AreaRow::paintEvent(QPaintEvent*)
{
    // Painted, not built from labels: a list of 200 areas is built in one go. drawText shows
    // the names as plain text.
    QPainter p(this);
    // A pixmap's size is in device pixels while the painter works in logical ones. A 48-pixel icon
    // with ratio 2 therefore counts as 24, is drawn at y = (48 - 24) / 2 = 12, and the text starts
    // at x = 24 + 12 = 36.
    const qreal dpr = m_icon.devicePixelRatio();
    const QSizeF iconSize = QSizeF(m_icon.size()) / dpr;
    p.drawPixmap(QPointF(0, (height() - iconSize.height()) / 2), m_icon);
    const int left = int(iconSize.width()) + 12;
    QFont titleFont = font();
    titleFont.setPixelSize(14);
    QFont subFont = font();
    subFont.setPixelSize(12);
    // Keeps the last 48 pixels free for the menu button, which is a child widget lying over the
    // painted row. In a row 400 wide with a 24-pixel icon the text runs from 36 to 352.
    const int right = width() - 48;
    p.setFont(titleFont);
    p.setPen(Theme::kText);
    // The title is shortened with the metrics of its own font and to the same width as its
    // rectangle, so a long name ends in an ellipsis instead of being cut off.
    p.drawText(QRect(left, 4, right - left, 22), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetrics(titleFont).elidedText(m_title, Qt::ElideRight, right - left));
    p.setFont(subFont);
    p.setPen(Theme::kTextSoft);
    p.drawText(
        QRect(left, 26, right - left, 18), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_subtitle);
}

// Builds the widgets once and starts no read; the list stays empty until load() runs. showState()
// and applyRole() come last because they use the labels, the button and the list host created
// above them.
AreaCard::AreaCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("settings_area_card"));
    Theme::setRole(this, "settingsCard");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 8, 8, 12);
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    m_count = SettingsRows::plainLabel(
        QStringLiteral("共 0 个区域"), this, QStringLiteral("settings_area_count"));
    Theme::setRole(m_count, "muted");
    head->addWidget(m_count, 1);
    m_add = new QPushButton(
        HomeIcons::icon(HomeIcons::Kind::Table, kCrimson, 18), QStringLiteral("添加区域"), this);
    m_add->setObjectName(QStringLiteral("settings_area_add"));
    m_add->setCursor(Qt::PointingHandCursor);
    Theme::setKind(m_add, Theme::Kind::Secondary);
    head->addWidget(m_add);
    col->addLayout(head);
    // The right is tested at the click as well, because the button's visibility only reflects the
    // moment applyRole() last ran.
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (SettingsRows::checkRight(kTableManage))
            showAreaDialog(std::nullopt);
    });

    m_spinner = new Spinner(this, kCrimson);
    m_spinner->setObjectName(QStringLiteral("settings_area_loading"));
    m_spinner->setFixedSize(28, 28);
    m_spinner->hide();
    col->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_empty
        = SettingsRows::plainLabel(QStringLiteral("暂无区域"), this, QStringLiteral("settings_area_empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    Theme::setRole(m_empty, "noData");
    col->addWidget(m_empty);

    // One menu for every row, opened for the row whose button was pressed.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("settings_area_row_menu"));
    QAction* edit = m_menu->addAction(QStringLiteral("编辑"));
    edit->setObjectName(QStringLiteral("settings_area_edit"));
    QAction* del = m_menu->addAction(QStringLiteral("删除"));
    del->setObjectName(QStringLiteral("settings_area_delete"));
    // The area comes from m_menuArea, set by the row button just before the menu pops up; while it
    // is still unset, the action does nothing.
    connect(edit, &QAction::triggered, this, [this] {
        if (m_menuArea && SettingsRows::checkRight(kTableManage))
            showAreaDialog(*m_menuArea);
    });
    connect(del, &QAction::triggered, this, [this] {
        if (m_menuArea && SettingsRows::checkRight(kTableManage))
            confirmDeleteArea(*m_menuArea);
    });

    m_listHost = new QWidget(this);
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    col->addWidget(m_listHost);
    showState();
    applyRole();
}

// Text that gives no number becomes 0, so a bad sort order never stops a save, unlike an empty
// name.
int AreaCard::sortOrderOf(const QString& text)
{
    return TableRules::parseWholeNumber(text).value_or(0);
}

// Call this again when the rights change: it updates the add button and the menu buttons of rows
// already built, found at any depth under the list host. Rows built later get their visibility in
// rebuildRows().
void AreaCard::applyRole()
{
    const bool manage = SettingsRows::holdsRight(kTableManage);
    m_add->setVisible(manage);
    for (QToolButton* menu : m_listHost->findChildren<QToolButton*>())
        menu->setVisible(manage);
}

QCoro::Task<void> AreaCard::load()
{
    QPointer<AreaCard> self(this);
    // The counter is 1 from the start of a read until its last pass ends. If a second load arrives
    // during the first one's read, it sets m_again, the first reads once more, and areasShown then
    // releases the second.
    if (m_readsRunning > 0) {
        // A read is under way: it reads once more after it and this load waits for that.
        m_again = true;
        co_await qCoro(this, &AreaCard::areasShown);
        co_return;
    }
    ++m_readsRunning;
    m_loading = true;
    showState();
    do {
        // Cleared before the read, not after it, so that a request arriving during the wait is
        // still seen by the loop condition and gets a fresh read.
        m_again = false;
        try {
            RecordList areas = co_await ApiClient::getTableAreas(ApiClient::Read::Strict);
            // The card may have been destroyed during the wait; no member may be touched before
            // this test, and the same holds in the catch block.
            if (!self)
                co_return;
            // An unchanged answer keeps the existing rows and spares a rebuild. The flag outlives
            // the pass, so rows are still rebuilt if a first pass brings new areas and the
            // repeated one fails.
            if (areas != m_areas) {
                m_areas = std::move(areas);
                m_rowsStale = true;
            }
        } catch (const std::exception& e) {
            if (!self)
                co_return;
            // A failed read leaves the earlier list in place and goes on to the end, where
            // areasShown is emitted too; otherwise loads waiting for that signal would hang.
            qWarning().noquote() << QStringLiteral("加载区域失败: ") + QString::fromUtf8(e.what());
        }
    } while (m_again);
    // The counter drops before the signal, so a load started in response to areasShown begins its
    // own read instead of waiting for a signal already sent.
    --m_readsRunning;
    m_loading = false;
    if (m_rowsStale)
        rebuildRows();
    showState();
    emit areasShown();
}

// At most one of spinner, empty text and list is visible: the spinner alone while loading, then
// the text for 0 areas or the list for 1 and more. The count keeps showing the held list during a
// reload.
void AreaCard::showState()
{
    m_count->setText(QStringLiteral("共 %1 个区域").arg(m_areas.size()));
    m_spinner->setVisible(m_loading);
    m_spinner->setRunning(m_loading);
    m_empty->setVisible(!m_loading && m_areas.isEmpty());
    m_listHost->setVisible(!m_loading && !m_areas.isEmpty());
}

void AreaCard::rebuildRows()
{
    m_rowsStale = false;
    while (QLayoutItem* item = m_list->takeAt(0)) {
        // takeAt() hands over the layout item but not its widget, so the two are removed
        // separately. deleteLater() waits for the event loop, hence the hide() that takes the old
        // row off the screen at once.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Drawn once: painting the icons for every row was most of a rebuild's time.
    static const QPixmap roomIcon = HomeIcons::pixmap(HomeIcons::Kind::Chair, kCrimson, 24);
    static const QPixmap hallIcon = HomeIcons::pixmap(HomeIcons::Kind::Dining, kCrimson, 24);
    const bool manage = SettingsRows::holdsRight(kTableManage);
    for (const Record& area : std::as_const(m_areas)) {
        const QString key = QString::number(idOf(area));
        auto* row = new AreaRow(isPrivate(area) ? roomIcon : hallIcon,
            area.value(QStringLiteral("name")).toString(),
            QStringLiteral("排序: %1").arg(sortOf(area))
                + (isPrivate(area) ? QStringLiteral(" | 包厢") : QString()),
            m_listHost);
        row->setObjectName(QStringLiteral("settings_area_row_") + key);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addStretch(1);
        auto* menuButton = new QToolButton(row);
        menuButton->setObjectName(QStringLiteral("settings_area_menu_") + key);
        menuButton->setText(QStringLiteral("⋮"));
        menuButton->setAutoRaise(true);
        menuButton->setVisible(manage);
        // The lambda holds its own copy of the area, since a later load replaces m_areas and would
        // leave a reference dangling.
        connect(menuButton, &QToolButton::clicked, this, [this, area, menuButton] {
            m_menuArea = area;
            m_menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
        });
        line->addWidget(menuButton);
        m_list->addWidget(row);
    }
}

// Serves both cases: without an area the fields start empty, at 0 and switched off, with one they
// show its values. The dialog is opened without blocking and deletes itself on close, so the
// returned pointer is valid only until then.
QDialog* AreaCard::showAreaDialog(std::optional<Record> area)
{
    const bool editing = area.has_value();
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("settings_area_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(editing ? QStringLiteral("编辑区域") : QStringLiteral("添加区域"));
    dialog->setMinimumWidth(380);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = SettingsRows::plainLabel(dialog->windowTitle(), dialog);
    Theme::setRole(heading, "heading");
    col->addWidget(heading);

    col->addWidget(SettingsRows::plainLabel(QStringLiteral("区域名称 *"), dialog));
    auto* name = new QLineEdit(editing ? area->value(QStringLiteral("name")).toString() : QString(), dialog);
    name->setObjectName(QStringLiteral("settings_area_name"));
    col->addWidget(name);
    auto* nameError = new FieldError(QStringLiteral("settings_area_name_error"), dialog);
    col->addWidget(nameError);

    col->addWidget(SettingsRows::plainLabel(QStringLiteral("排序号"), dialog));
    auto* sort = new QLineEdit(QString::number(editing ? sortOf(*area) : 0), dialog);
    sort->setObjectName(QStringLiteral("settings_area_sort"));
    sort->setInputMethodHints(Qt::ImhDigitsOnly);
    col->addWidget(sort);

    auto* privateRow = new QHBoxLayout;
    auto* privateTexts = new QVBoxLayout;
    privateTexts->addWidget(SettingsRows::plainLabel(QStringLiteral("包厢区域"), dialog));
    auto* privateSub = SettingsRows::plainLabel(QStringLiteral("开启后该区域桌台设为包厢"), dialog);
    Theme::setRole(privateSub, "hint");
    privateTexts->addWidget(privateSub);
    privateRow->addLayout(privateTexts, 1);
    // The row's switch: a pill with a knob, named by the row's title.
    auto* privateBox = new ToggleSwitch(dialog);
    privateBox->setAccessibleName(QStringLiteral("包厢区域"));
    privateBox->setObjectName(QStringLiteral("settings_area_private"));
    privateBox->setChecked(editing && isPrivate(*area));
    privateRow->addWidget(privateBox);
    col->addLayout(privateRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("settings_area_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* save = new QPushButton(QStringLiteral("保存"), dialog);
    save->setObjectName(QStringLiteral("settings_area_save"));
    SettingsRows::styleFilled(save, kCrimson);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    QPointer<AreaCard> self(this);
    QPointer<QDialog> guard(dialog);
    // The id is fixed when the dialog opens, so a reload of the list meanwhile cannot redirect the
    // save; no id means a new area.
    const std::optional<qint64> id = editing ? std::optional<qint64>(idOf(*area)) : std::nullopt;
    // The dialog is the connection's context, so the captured field pointers are used only while
    // their owner exists. The values are copied into fields before the coroutine starts, which
    // lets it go on after the dialog is gone.
    connect(save, &QPushButton::clicked, dialog, [=] {
        const QString trimmed = name->text().trimmed();
        nameError->setError(trimmed.isEmpty() ? QStringLiteral("请输入名称") : QString());
        if (trimmed.isEmpty())
            return;
        Record fields;
        fields.insert(QStringLiteral("name"), trimmed);
        fields.insert(QStringLiteral("sort_order"), sortOrderOf(sort->text()));
        fields.insert(QStringLiteral("is_private"), privateBox->isChecked() ? 1 : 0);
        runGuarded(
            save,
            [self, guard, id, fields]() -> QCoro::Task<void> {
                if (self)
                    co_await self->saveArea(guard, id, fields);
            },
            QStringLiteral("操作"));
    });
    dialog->open();
    return dialog;
}

// The id and fields are taken by value because they must live in the coroutine across its waits. A
// refused addition or an exception leaves before the close, so the typed values stay in an open
// dialog.
QCoro::Task<void> AreaCard::saveArea(QDialog* dialogPtr, std::optional<qint64> id, Record fields)
{
    QPointer<QDialog> dialog(dialogPtr);
    QPointer<AreaCard> self(this);
    // Tested again at the write: the session may have changed since the dialog opened.
    if (!SettingsRows::checkRight(kTableManage))
        co_return;
    if (id) {
        co_await ApiClient::updateTableArea(*id, fields);
    } else if (co_await ApiClient::addTableArea(fields) == 0) {
        // The main station answered without the new area: nothing was added.
        Notices::error(kRefusedByMainText);
        co_return;
    }
    // The dialog closes before the reload, so it does not stay up for a second wait; it may
    // already be gone if the user cancelled during the write.
    if (dialog)
        dialog->close();
    if (!self)
        co_return;
    Notices::success(id ? QStringLiteral("区域已更新") : QStringLiteral("区域已添加"));
    co_await load();
}

// Nothing is deleted here: the confirm button passes on the id taken at opening, and cancelling
// just closes the dialog.
QDialog* AreaCard::confirmDeleteArea(const Record& area)
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("settings_area_delete_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("删除区域"));
    auto* col = new QVBoxLayout(dialog);
    auto* heading = SettingsRows::plainLabel(dialog->windowTitle(), dialog);
    Theme::setRole(heading, "heading");
    col->addWidget(heading);
    auto* text = SettingsRows::plainLabel(QStringLiteral("确定要删除区域 \"")
            + area.value(QStringLiteral("name")).toString()
            + QStringLiteral("\" 吗？\n该区域下的桌台不会被删除。"),
        dialog, QStringLiteral("settings_area_delete_text"));
    text->setWordWrap(true);
    col->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("settings_area_delete_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* ok = new QPushButton(QStringLiteral("删除"), dialog);
    ok->setObjectName(QStringLiteral("settings_area_delete_ok"));
    SettingsRows::styleFilled(ok, Theme::kError);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<AreaCard> self(this);
    QPointer<QDialog> guard(dialog);
    const qint64 id = idOf(area);
    connect(ok, &QPushButton::clicked, dialog, [=] {
        runGuarded(
            ok,
            [self, guard, id]() -> QCoro::Task<void> {
                if (self)
                    co_await self->deleteArea(guard, id);
            },
            QStringLiteral("删除"));
    });
    dialog->open();
    return dialog;
}

QCoro::Task<void> AreaCard::deleteArea(QDialog* dialogPtr, qint64 id)
{
    QPointer<QDialog> dialog(dialogPtr);
    QPointer<AreaCard> self(this);
    // Tested at the write because the confirmation can stay open while the logged-in employee's
    // rights change.
    if (!SettingsRows::checkRight(kTableManage))
        co_return;
    co_await ApiClient::deleteTableArea(id);
    if (dialog)
        dialog->close();
    if (!self)
        co_return;
    Notices::success(QStringLiteral("区域已删除"));
    co_await load();
}
