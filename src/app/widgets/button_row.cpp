/*
 * Builds two equally stretched buttons, wires the cancel to the enclosing dialog and marks the
 * action as the default. What the action does is left to the caller, who connects to
 * actionButton().
 */
#include "app/widgets/button_row.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

ButtonRow::ButtonRow(
    const QString& cancelText, const QString& actionText, QWidget* parent, Theme::Kind actionKind)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("buttonRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(12);
    m_cancel = new QPushButton(cancelText, this);
    Theme::setKind(m_cancel, Theme::Kind::Plain);
    m_action = new QPushButton(actionText, this);
    Theme::setKind(m_action, actionKind);
    for (QPushButton* b : { m_cancel, m_action }) {
        b->setMinimumHeight(40);
        b->setMinimumWidth(96);
        row->addWidget(b, 1);
    }
    // Enter in the dialog's fields is the action; on the focused cancel it is the cancel.
    m_action->setAutoDefault(false);
    // In a row built before it is in a dialog this only marks the button; settleDefault() in
    // dialog_frame.cpp finds the mark when the dialog is shown and sets it again, now for that
    // dialog.
    m_action->setDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->reject();
    });
}

void ButtonRow::setNames(const QString& cancelName, const QString& actionName)
{
    m_cancel->setObjectName(cancelName);
    m_action->setObjectName(actionName);
}
