#include "app/tables/table_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TableDialogs {

void styleFilled(QPushButton* button, const QColor& color)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                         " padding: 8px 18px; font-size: 14px; }"
                                         "QPushButton:disabled { background: #BDBDBD; }")
                              .arg(color.name()));
}

QDialog* confirm(QWidget* parent, const QString& name, const QString& title, const QString& text,
                 const QString& okText, const QColor& okColor)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold;"));
    auto* body = new QLabel(text, dialog);
    body->setObjectName(name + QStringLiteral("_text"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    col->addWidget(heading);
    col->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(name + QStringLiteral("_cancel"));
    auto* ok = new QPushButton(okText, dialog);
    ok->setObjectName(name + QStringLiteral("_ok"));
    styleFilled(ok, okColor);
    row->addWidget(cancel);
    row->addWidget(ok);
    col->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setMinimumWidth(320);
    return dialog;
}

} // namespace TableDialogs
