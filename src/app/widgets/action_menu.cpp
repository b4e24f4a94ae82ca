/*
 * Builds menu entries out of widget actions, each showing a push button with the entry's text and
 * icon. A click on the button closes the menu and then triggers the action, so callers connect to
 * the returned action, not to the button.
 */
#include "app/widgets/action_menu.h"

#include <QIcon>
#include <QPushButton>
#include <QWidgetAction>

ActionMenu::ActionMenu(QWidget* parent)
    : QMenu(parent)
{
}

QAction* ActionMenu::addEntry(const QString& objectName, const QString& text, const QIcon& icon, bool danger)
{
    auto* action = new QWidgetAction(this);
    action->setObjectName(objectName);
    action->setText(text);
    action->setIcon(icon);
    auto* button = new QPushButton(this);
    button->setObjectName(objectName + QStringLiteral("_button"));
    button->setText(text);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setProperty("menuEntry", danger ? QStringLiteral("danger") : QStringLiteral("normal"));
    connect(button, &QPushButton::clicked, action, [this, action] {
        // Closed first: the entry may open a dialog.
        hide();
        action->trigger();
    });
    // The action takes over the button here and deletes it with itself.
    action->setDefaultWidget(button);
    addAction(action);
    return action;
}
