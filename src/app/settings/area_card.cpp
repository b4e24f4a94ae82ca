#include "app/settings/area_card.h"

#include "app/settings/settings_rows.h"
#include "app/shell/floating_notices.h"
#include "app/shell/spinner.h"
#include "app/shell/theme.h"
#include "app/widgets/guarded_action.h"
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
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
const QString kTableManage = QStringLiteral("table_manage");
const QColor kCrimson(0xC4, 0x1E, 0x3A);

qint64 idOf(const Record& r)
{
    return r.value(QStringLiteral("id")).toLongLong();
}
bool isPrivate(const Record& r)
{
    return r.value(QStringLiteral("is_private")).toLongLong() == 1;
}
qint64 sortOf(const Record& r)
{
    return r.value(QStringLiteral("sort_order")).toLongLong();
}
} // namespace

AreaCard::AreaCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("settings_area_card"));
    setStyleSheet(
        QStringLiteral("AreaCard { background: white; border: 1px solid #EEEEEE; border-radius: 12px; }"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 8, 8, 12);
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    m_count = SettingsRows::plainLabel(
        QStringLiteral("共 0 个区域"), this, QStringLiteral("settings_area_count"));
    m_count->setStyleSheet(QStringLiteral("color: #888888;"));
    head->addWidget(m_count, 1);
    m_add = new QPushButton(
        HomeIcons::icon(HomeIcons::Kind::Table, kCrimson, 18), QStringLiteral("添加区域"), this);
    m_add->setObjectName(QStringLiteral("settings_area_add"));
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setStyleSheet(QStringLiteral("QPushButton { border: none; color: #C41E3A; padding: 6px 8px; }"));
    head->addWidget(m_add);
    col->addLayout(head);
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (SettingsRows::checkRight(kTableManage))
            showAreaDialog(std::nullopt);
    });

    m_listHost = new QWidget(this);
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    col->addWidget(m_listHost);
    rebuild();
    applyRole();
}

int AreaCard::sortOrderOf(const QString& text)
{
    return TableRules::parseWholeNumber(text).value_or(0);
}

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
    if (m_readsRunning > 0) {
        // A read is under way: it reads once more after it and this load waits for that.
        m_again = true;
        co_await qCoro(this, &AreaCard::areasShown);
        co_return;
    }
    ++m_readsRunning;
    m_loading = true;
    rebuild();
    do {
        m_again = false;
        try {
            RecordList areas = co_await ApiClient::getTableAreas(ApiClient::Read::Strict);
            if (!self)
                co_return;
            m_areas = std::move(areas);
        } catch (const std::exception& e) {
            if (!self)
                co_return;
            qWarning().noquote() << QStringLiteral("加载区域失败: ") + QString::fromUtf8(e.what());
        }
    } while (m_again);
    --m_readsRunning;
    m_loading = false;
    rebuild();
    emit areasShown();
}

void AreaCard::rebuild()
{
    m_count->setText(QStringLiteral("共 %1 个区域").arg(m_areas.size()));
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (m_loading) {
        auto* spinner = new Spinner(m_listHost, kCrimson);
        spinner->setObjectName(QStringLiteral("settings_area_loading"));
        spinner->setFixedSize(28, 28);
        spinner->setRunning(true);
        m_list->addWidget(spinner, 0, Qt::AlignCenter);
        return;
    }
    if (m_areas.isEmpty()) {
        auto* empty = SettingsRows::plainLabel(
            QStringLiteral("暂无区域"), m_listHost, QStringLiteral("settings_area_empty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: #9E9E9E; padding: 16px;"));
        m_list->addWidget(empty);
        return;
    }
    const bool manage = SettingsRows::holdsRight(kTableManage);
    QPointer<AreaCard> self(this);
    for (const Record& area : std::as_const(m_areas)) {
        const QString key = QString::number(idOf(area));
        auto* row = new QWidget(m_listHost);
        row->setObjectName(QStringLiteral("settings_area_row_") + key);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(12);
        auto* icon = new QLabel(row);
        icon->setPixmap(HomeIcons::pixmap(
            isPrivate(area) ? HomeIcons::Kind::Chair : HomeIcons::Kind::Dining, kCrimson, 24));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(SettingsRows::plainLabel(area.value(QStringLiteral("name")).toString(), row,
            QStringLiteral("settings_area_row_%1_title").arg(key)));
        auto* sub = SettingsRows::plainLabel(QStringLiteral("排序: %1").arg(sortOf(area))
                + (isPrivate(area) ? QStringLiteral(" | 包厢") : QString()),
            row, QStringLiteral("settings_area_row_%1_subtitle").arg(key));
        sub->setStyleSheet(QStringLiteral("color: #888888; font-size: 12px;"));
        texts->addWidget(sub);
        line->addLayout(texts, 1);
        auto* menuButton = new QToolButton(row);
        menuButton->setObjectName(QStringLiteral("settings_area_menu_") + key);
        menuButton->setText(QStringLiteral("⋮"));
        menuButton->setPopupMode(QToolButton::InstantPopup);
        menuButton->setStyleSheet(
            QStringLiteral("QToolButton { border: none; font-size: 18px; padding: 4px 8px; }"
                           " QToolButton::menu-indicator { image: none; }"));
        auto* menu = new QMenu(menuButton);
        QAction* edit = menu->addAction(QStringLiteral("编辑"));
        edit->setObjectName(QStringLiteral("settings_area_edit_") + key);
        QAction* del = menu->addAction(QStringLiteral("删除"));
        del->setObjectName(QStringLiteral("settings_area_delete_") + key);
        menuButton->setMenu(menu);
        menuButton->setVisible(manage);
        connect(edit, &QAction::triggered, this, [self, area] {
            if (self && SettingsRows::checkRight(kTableManage))
                self->showAreaDialog(area);
        });
        connect(del, &QAction::triggered, this, [self, area] {
            if (self && SettingsRows::checkRight(kTableManage))
                self->confirmDeleteArea(area);
        });
        line->addWidget(menuButton);
        m_list->addWidget(row);
    }
}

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
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold;"));
    col->addWidget(heading);

    col->addWidget(SettingsRows::plainLabel(QStringLiteral("区域名称 *"), dialog));
    auto* name = new QLineEdit(editing ? area->value(QStringLiteral("name")).toString() : QString(), dialog);
    name->setObjectName(QStringLiteral("settings_area_name"));
    col->addWidget(name);
    auto* nameError = SettingsRows::plainLabel(
        QStringLiteral("请输入名称"), dialog, QStringLiteral("settings_area_name_error"));
    nameError->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
    nameError->hide();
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
    privateSub->setStyleSheet(QStringLiteral("color: #888888; font-size: 12px;"));
    privateTexts->addWidget(privateSub);
    privateRow->addLayout(privateTexts, 1);
    auto* privateBox = new QCheckBox(dialog);
    privateBox->setObjectName(QStringLiteral("settings_area_private"));
    privateBox->setChecked(editing && isPrivate(*area));
    privateRow->addWidget(privateBox);
    col->addLayout(privateRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("settings_area_cancel"));
    auto* save = new QPushButton(QStringLiteral("保存"), dialog);
    save->setObjectName(QStringLiteral("settings_area_save"));
    SettingsRows::styleFilled(save, kCrimson);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    QPointer<AreaCard> self(this);
    QPointer<QDialog> guard(dialog);
    const std::optional<qint64> id = editing ? std::optional<qint64>(idOf(*area)) : std::nullopt;
    connect(save, &QPushButton::clicked, dialog, [=] {
        const QString trimmed = name->text().trimmed();
        nameError->setVisible(trimmed.isEmpty());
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
    if (dialog)
        dialog->close();
    if (!self)
        co_return;
    Notices::success(id ? QStringLiteral("区域已更新") : QStringLiteral("区域已添加"));
    co_await load();
}

QDialog* AreaCard::confirmDeleteArea(const Record& area)
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("settings_area_delete_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("删除区域"));
    auto* col = new QVBoxLayout(dialog);
    auto* heading = SettingsRows::plainLabel(dialog->windowTitle(), dialog);
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold;"));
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
