/*
 * Makes the small widgets that screens share and gives each the object name, property or theme
 * role that style sheets and lookups go by. The makers hand back a widget owned by the given
 * parent. A dialog is built in two steps: makeDialog creates it with a column layout and title,
 * then, once the fields are in, addDialogButtons puts the button row at the end of the form.
 */
#include "app/people/people_widgets.h"
#include "app/shell/theme.h"

#include "app/widgets/button_row.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/field_error.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace people
{

void ClickableFrame::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // A release outside the card does not count, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Names typed by users may hold markup such as <b>; plain text shows it as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton* toolButton(const QString& name, const QString& text, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(tip);
    b->setMinimumSize(36, 36);
    return b;
}

QLabel* statChip(const QString& name, QWidget* parent)
{
    auto* label = plainLabel(QString(), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    Theme::setRole(label, "stat");
    return label;
}

QLabel* emptyState(const QString& name, QWidget* parent)
{
    auto* label = plainLabel(QString(), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("emptyState", true);
    return label;
}

QPushButton* fabButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty("fab", true);
    return b;
}

FieldError* errorLabel(const QString& name, QWidget* parent)
{
    return new FieldError(name, parent);
}

QDialog* makeDialog(const QString& name, const QString& title, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    // The dialog is gone after closing, so a pointer kept beyond that dangles.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(380);
    auto* col = new QVBoxLayout(dialog);
    auto* head = new ElidedLabel(title, dialog);
    head->setObjectName(name + QStringLiteral("_title"));
    head->setProperty("dialogTitle", true);
    Theme::setRole(head, "title");
    col->addWidget(head);
    return dialog;
}

void addDialogButtons(QDialog* dialog, QVBoxLayout* form, const QString& prefix, const QString& confirmText,
    Theme::Kind confirmKind, QPushButton** confirm)
{
    auto* row = new ButtonRow(QStringLiteral("取消"), confirmText, dialog, confirmKind);
    // The prefix member_delete gives member_delete_cancel and member_delete_confirm.
    row->setNames(prefix + QStringLiteral("_cancel"), prefix + QStringLiteral("_confirm"));
    form->addWidget(row);
    *confirm = row->actionButton();
}

} // namespace people
