#include "app/settings/data_card.h"

#include "app/data/data_dialogs.h"
#include "app/shell/admin_check.h"
#include "app/shell/floating_notices.h"
#include "app/widgets/guarded_action.h"
#include "core/client/api_client.h"
#include "core/utils/app_error.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kRed(0xF4, 0x43, 0x36);
} // namespace

DataCard::DataCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("settings_data_card"));
    setStyleSheet(QStringLiteral("DataCard { background: white; border-radius: 12px; }"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 4, 0, 4);
    col->setSpacing(0);
    const struct {
        const char* name;
        QColor color;
        const char* glyph;
        const char* subtitle;
        const char* title;
        QCoro::Task<void> (DataCard::*action)();
    } rows[] = {
        { "settings_backup", QColor(0x21, 0x96, 0xF3), "↓", "将当前数据库备份到本地", "备份数据",
            &DataCard::backupDatabase },
        { "settings_restore", kOrange, "⟲", "从备份文件恢复数据库", "恢复数据", &DataCard::restoreDatabase },
        { "settings_reset", kRed, "⚠", "清空所有数据，恢复初始状态", "重置数据库", &DataCard::resetDatabase },
    };
    bool first = true;
    for (const auto& r : rows) {
        if (!first) {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: #EEEEEE; margin-left: 56px;"));
            col->addWidget(line);
        }
        first = false;
        QPushButton* row = buildDataAction(QString::fromLatin1(r.name), r.color, QString::fromUtf8(r.glyph),
            QString::fromUtf8(r.subtitle), QString::fromUtf8(r.title));
        const auto action = r.action;
        connect(row, &QPushButton::clicked, this, [this, row, action] {
            runGuarded(
                row, [this, action] { return runAction(action); }, QStringLiteral("操作"));
        });
        col->addWidget(row);
    }
}

QCoro::Task<void> DataCard::runAction(QCoro::Task<void> (DataCard::*action)())
{
    QPointer<DataCard> self(this);
    co_await (this->*action)();
    if (self)
        emit actionEnded();
}

QCoro::Task<void> DataCard::load()
{
    co_return;
}

QPushButton* DataCard::buildDataAction(const QString& name, const QColor& color, const QString& glyph,
    const QString& subtitle, const QString& title)
{
    auto* row = new QPushButton(this);
    row->setObjectName(name);
    row->setMinimumHeight(60);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(
        QStringLiteral("QPushButton#%1 { background: transparent; border: none; text-align: left; }"
                       "QPushButton#%1:hover { background: #FAFAFA; }"
                       "QPushButton#%1:disabled { background: #F5F5F5; }")
            .arg(name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 16, 8);
    line->setSpacing(14);
    auto* icon = new QLabel(glyph, row);
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setStyleSheet(
        QStringLiteral("color: %1; font-size: 20px; background: transparent;").arg(color.name()));
    line->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* t = new QLabel(title, row);
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    t->setStyleSheet(QStringLiteral("font-size: 15px; color: #212121; background: transparent;"));
    auto* s = new QLabel(subtitle, row);
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    s->setStyleSheet(QStringLiteral("font-size: 12px; color: #9E9E9E; background: transparent;"));
    text->addWidget(t);
    text->addWidget(s);
    line->addLayout(text, 1);
    auto* chevron = new QLabel(QStringLiteral("›"), row);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setStyleSheet(QStringLiteral("font-size: 22px; color: #BDBDBD; background: transparent;"));
    line->addWidget(chevron);
    return row;
}

QCoro::Task<void> DataCard::backupDatabase()
{
    QPointer<DataCard> self(this);
    try {
        const QString path = co_await ApiClient::backupDatabase();
        if (self)
            Notices::success(QStringLiteral("备份成功: ") + path);
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("备份失败: ") + shownError(e));
    }
}

QCoro::Task<void> DataCard::restoreDatabase()
{
    QPointer<DataCard> self(this);
    const bool go = co_await DataDialogs::confirm(this, QStringLiteral("恢复数据"),
        QStringLiteral("确定要从备份恢复数据库吗？\n当前数据将被覆盖，此操作不可撤销。"),
        QStringLiteral("确定恢复"), kOrange);
    if (!self || !go)
        co_return;
    try {
        const QString folder = co_await ApiClient::getBackupDirectory();
        if (!self)
            co_return;
        if (!QFileInfo(folder).isDir()) {
            Notices::error(QStringLiteral("备份目录不存在，请先备份数据"));
            co_return;
        }
        const QString newest = DataDialogs::newestBackup(folder);
        if (newest.isEmpty()) {
            Notices::error(QStringLiteral("没有找到备份文件，请先备份数据"));
            co_return;
        }
        // Every record is replaced: an administrator confirms, even one logged in for hours.
        if (!ApiClient::isClient()) {
            const bool admin = co_await confirmAdministrator(
                this, QStringLiteral("恢复数据需要管理员账号。"), QStringLiteral("恢复数据需要管理员账号。"));
            if (!self || !admin)
                co_return;
        }
        const bool ok = co_await ApiClient::restoreDatabase(newest);
        if (!self)
            co_return;
        if (ok) {
            Notices::success(QStringLiteral("恢复成功，建议重启应用"));
            emit reloadRequested();
        } else {
            Notices::error(QStringLiteral("恢复失败"));
        }
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("恢复失败: ") + shownError(e));
    }
}

QCoro::Task<void> DataCard::resetDatabase()
{
    QPointer<DataCard> self(this);
    const bool go = co_await DataDialogs::confirm(this, QStringLiteral("重置数据库"),
        QStringLiteral("⚠️ "
                       "警告：此操作将清空所有数据！\n\n包括：菜品、订单、会员、员工等所有记录。\n\n建议先备"
                       "份数据。确定继续吗？"),
        QStringLiteral("确定重置"), kRed);
    if (!self || !go)
        co_return;
    if (!ApiClient::isClient()) {
        const bool admin = co_await confirmAdministrator(
            this, QStringLiteral("重置数据库需要管理员账号。"), QStringLiteral("重置数据库需要管理员账号。"));
        if (!self || !admin)
            co_return;
    }
    try {
        co_await ApiClient::resetDatabase();
        if (!self)
            co_return;
        Notices::success(QStringLiteral("数据库已重置，建议重启应用"));
        emit reloadRequested();
    } catch (const std::exception& e) {
        if (self)
            Notices::error(QStringLiteral("重置失败: ") + shownError(e));
    }
}
