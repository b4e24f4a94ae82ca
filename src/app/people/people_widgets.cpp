#include "app/people/people_widgets.h"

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
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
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
    label->setStyleSheet(QStringLiteral("font-weight: bold; padding: 8px;"));
    return label;
}

QLabel* emptyState(const QString& name, QWidget* parent)
{
    auto* label = plainLabel(QString(), parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #999999; font-size: 16px;"));
    return label;
}

QPushButton* fabButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setMinimumHeight(44);
    b->setStyleSheet(QStringLiteral("QPushButton { background: #C41E3A; color: white; border-radius: 22px;"
                                    " padding: 0 18px; font-weight: bold; }"));
    return b;
}

QLabel* errorLabel(const QString& name, QWidget* parent)
{
    auto* label = plainLabel(QString(), parent);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
    label->hide();
    return label;
}

QDialog* makeDialog(const QString& name, const QString& title, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(380);
    auto* col = new QVBoxLayout(dialog);
    auto* head = plainLabel(title, dialog);
    head->setObjectName(name + QStringLiteral("_title"));
    head->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    col->addWidget(head);
    return dialog;
}

void addDialogButtons(QDialog* dialog, QVBoxLayout* form, const QString& prefix, const QString& confirmText,
    const QColor& confirmColor, QPushButton** confirm)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(prefix + QStringLiteral("_cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    auto* ok = new QPushButton(confirmText, dialog);
    ok->setObjectName(prefix + QStringLiteral("_confirm"));
    ok->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; padding: 6px 16px; }"
                       " QPushButton:disabled { background: #BDBDBD; }")
            .arg(confirmColor.name()));
    row->addWidget(cancel);
    row->addWidget(ok);
    form->addLayout(row);
    *confirm = ok;
}

} // namespace people
