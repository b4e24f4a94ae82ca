/*
 * Makes the widgets the settings cards have in common and answers whether the current role holds a
 * right. Each builder gives its widget to the parent passed in, but placing it in a layout is left
 * to the caller. Object names double as handles: callers find a row's labels again by the names
 * derived here. Both right checks read the role at the call and keep nothing.
 */
#include "app/settings/settings_rows.h"

#include "app/shell/floating_notices.h"
#include "app/shell/guarded_opener.h"
#include "app/shell/theme.h"
#include "core/roles/role_helper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace SettingsRows
{

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses the format, and text that looks like HTML would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QFrame* card(QWidget* parent, const QString& name, QVBoxLayout** body)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    Theme::setRole(frame, "settingsCard");
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(8);
    // Null is allowed for a caller that does not need the layout.
    if (body)
        *body = col;
    return frame;
}

QPushButton* entryRow(QWidget* parent, const QString& name, HomeIcons::Kind icon, const QColor& color,
    const QString& title, const QString& subtitle)
{
    auto* row = new QPushButton(parent);
    row->setObjectName(name);
    row->setCursor(Qt::PointingHandCursor);
    // A QPushButton takes its size hint from its own text and icon, not from a layout inside it;
    // without this the row would be too low for its two lines.
    row->setMinimumHeight(64);
    Theme::setRole(row, "entryRow");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 10, 12, 10);
    line->setSpacing(12);
    auto* iconLabel = new QLabel(row);
    iconLabel->setPixmap(HomeIcons::pixmap(icon, color, 28));
    // Without this on each label, a press on icon or text would not reach the button as its own.
    iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(iconLabel);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = plainLabel(title, row, name + QStringLiteral("_title"));
    Theme::setRole(titleLabel, "itemTitle");
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* subLabel = plainLabel(subtitle, row, name + QStringLiteral("_subtitle"));
    Theme::setRole(subLabel, "hint");
    subLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(titleLabel);
    texts->addWidget(subLabel);
    line->addLayout(texts, 1);
    auto* chevron = new QLabel(row);
    chevron->setPixmap(HomeIcons::pixmap(HomeIcons::Kind::Chevron, Theme::kTextDisabled, 20));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(chevron);
    return row;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    Theme::setRole(line, "rule");
    return line;
}

void styleFilled(QPushButton* button, const QColor& color)
{
    button->setMinimumHeight(40);
    Theme::setKindFor(button, color);
}

void styleOutlined(QPushButton* button, const QColor& color)
{
    button->setMinimumHeight(40);
    // The same height as a filled button, so the two line up side by side.
    Theme::setKindFor(button, color, true);
}

bool holdsRight(const QString& permissionKey)
{
    return RoleHelper::hasPermissionForRole(RoleHelper::getCurrentRole(), permissionKey);
}

bool checkRight(const QString& permissionKey)
{
    // Only a refusal gives a notice; callers that merely show or hide things use holdsRight().
    if (holdsRight(permissionKey))
        return true;
    Notices::error(QStringLiteral("无权访问此功能（当前角色：")
        + roleDisplayName(RoleHelper::getCurrentRole()) + QStringLiteral("）"));
    return false;
}

} // namespace SettingsRows
