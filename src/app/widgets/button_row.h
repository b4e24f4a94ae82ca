#pragma once

#include "app/shell/theme.h"

#include <QWidget>

class QPushButton;

// The foot of a dialog: the cancel on the left, plain, and the action on the right, filled
// (danger only for a destructive action). The cancel rejects the dialog that holds the row;
// the action is the dialog's default button (Enter in a field presses it).
class ButtonRow : public QWidget
{
    Q_OBJECT
public:
    ButtonRow(const QString& cancelText, const QString& actionText, QWidget* parent,
        Theme::Kind actionKind = Theme::Kind::Primary);
    // The object names of the two buttons.
    void setNames(const QString& cancelName, const QString& actionName);

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* actionButton() const { return m_action; }

private:
    QPushButton* m_cancel = nullptr;
    QPushButton* m_action = nullptr;
};
