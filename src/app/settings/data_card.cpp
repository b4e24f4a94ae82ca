/*
 * Offers backup, restore and reset as three button rows built from one table. A press goes through
 * runGuarded() to runAction(), which awaits the row's member coroutine, and that one hands the
 * work to m_actions. When restore or reset reports that the data was replaced, reloadRequested is
 * emitted first and actionEnded after it. Progress text comes back through a handler into the
 * status box under the rows.
 */
#include "app/settings/data_card.h"
#include "app/shell/theme.h"

#include "app/data/data_actions.h"
#include "app/shell/admin_check.h"
#include "app/shell/floating_notices.h"
#include "app/widgets/guarded_action.h"
#include "app/widgets/status_box.h"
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
const QColor kOrange = Theme::kOrange500;
const QColor kRed = Theme::kRed500;
} // namespace

DataCard::DataCard(QWidget* parent)
    : SettingsCard(parent)
{
    setObjectName(QStringLiteral("settings_data_card"));
    m_actions = new DataActions(this, DataActions::Place::SettingsCard);
    Theme::setRole(this, "whiteCard");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 4, 0, 4);
    col->setSpacing(0);
    // One entry per row, in display order. The subtitle stands before the title, the reverse of
    // how they are shown, so take care when adding an entry.
    const struct {
        const char* name;
        QColor color;
        const char* glyph;
        const char* subtitle;
        const char* title;
        QCoro::Task<void> (DataCard::*action)();
    } rows[] = {
        { "settings_backup", Theme::kBlue500, "↓", "将当前数据库备份到本地", "备份数据",
            &DataCard::backupDatabase },
        { "settings_restore", kOrange, "⟲", "从备份文件恢复数据库", "恢复数据", &DataCard::restoreDatabase },
        { "settings_reset", kRed, "⚠", "清空所有数据，恢复初始状态", "重置数据库", &DataCard::resetDatabase },
    };
    bool first = true;
    for (const auto& r : rows) {
        if (!first) {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            Theme::setRole(line, "indentedLine");
            col->addWidget(line);
        }
        first = false;
        QPushButton* row = buildDataAction(QString::fromLatin1(r.name), r.color, QString::fromUtf8(r.glyph),
            QString::fromUtf8(r.subtitle), QString::fromUtf8(r.title));
        // Copied because rows is local to the constructor, while the click handler runs long after
        // it has returned.
        const auto action = r.action;
        connect(row, &QPushButton::clicked, this, [this, row, action] {
            runGuarded(
                row, [this, action] { return runAction(action); }, QStringLiteral("操作"));
        });
        col->addWidget(row);
    }
    // A backup of a large file takes a while: "正在备份…", then its result. Its line is kept
    // from the start, so the cards below never move when it fills.
    auto* status = new StatusBox(this);
    status->setObjectName(QStringLiteral("settings_data_status"));
    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(16, 4, 16, 4);
    statusRow->addWidget(status);
    col->addLayout(statusRow);
    m_actions->setProgressHandler([status](const QString& text) { status->setStatus(text); });
}

// Wraps all three actions so that actionEnded is emitted in one place, after the action's own
// signals. The card may be deleted while the action runs, hence the QPointer.
QCoro::Task<void> DataCard::runAction(QCoro::Task<void> (DataCard::*action)())
{
    QPointer<DataCard> self(this);
    co_await (this->*action)();
    if (self)
        emit actionEnded();
}

// The co_return is what makes this body a coroutine; without it the function would have to return
// a Task itself.
QCoro::Task<void> DataCard::load()
{
    co_return;
}

// Builds the row without connecting it; the constructor does that, since it knows the action.
QPushButton* DataCard::buildDataAction(const QString& name, const QColor& color, const QString& glyph,
    const QString& subtitle, const QString& title)
{
    auto* row = new QPushButton(this);
    row->setObjectName(name);
    row->setMinimumHeight(60);
    row->setCursor(Qt::PointingHandCursor);
    Theme::setRole(row, "listRow");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 16, 8);
    line->setSpacing(14);
    auto* icon = new QLabel(glyph, row);
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    // The labels lie on top of the button, so they let mouse events through; otherwise a press on
    // the icon or the text would not reach the row.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The action's own colour.
    Theme::setRole(icon, "rowIcon");
    Theme::setHue(icon, color);
    line->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* t = new QLabel(title, row);
    t->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::setRole(t, "rowTitle");
    auto* s = new QLabel(subtitle, row);
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::setRole(s, "rowHint");
    text->addWidget(t);
    text->addWidget(s);
    line->addLayout(text, 1);
    auto* chevron = new QLabel(QStringLiteral("›"), row);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    Theme::setRole(chevron, "chevron");
    line->addWidget(chevron);
    return row;
}

QCoro::Task<void> DataCard::backupDatabase()
{
    co_await m_actions->backup();
}

// Asks for a reload only when restore() returns true, so an attempt that replaced nothing leaves
// the screen as it is.
QCoro::Task<void> DataCard::restoreDatabase()
{
    QPointer<DataCard> self(this);
    const bool replaced = co_await m_actions->restore();
    if (self && replaced)
        emit reloadRequested();
}

QCoro::Task<void> DataCard::resetDatabase()
{
    QPointer<DataCard> self(this);
    const bool replaced = co_await m_actions->reset();
    if (self && replaced)
        emit reloadRequested();
}
