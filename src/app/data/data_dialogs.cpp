#include "app/data/data_dialogs.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

QCoro::Task<bool> DataDialogs::confirm(
    QWidget* parent, QString title, QString text, QString confirmText, QColor color)
{
    QPointer<QWidget> self(parent);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("confirm_dialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    auto* col = new QVBoxLayout(dialog);
    auto* head = new QLabel(title, dialog);
    head->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold;"));
    col->addWidget(head);
    auto* body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("confirm_text"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    col->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("confirm_cancel"));
    auto* ok = new QPushButton(confirmText, dialog);
    ok->setObjectName(QStringLiteral("confirm_ok"));
    ok->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                       "padding: 6px 16px; }")
            .arg(color.name()));
    row->addWidget(cancel);
    row->addWidget(ok);
    col->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QPointer<QDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (guard)
        guard->deleteLater();
    co_return self&& result == QDialog::Accepted;
}

QString DataDialogs::newestBackup(const QString& folder)
{
    QFileInfoList files;
    for (const QFileInfo& info :
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden))
        if (info.isFile() && info.fileName().endsWith(QLatin1String(".db"), Qt::CaseSensitive))
            files << info;
    if (files.isEmpty())
        return {};
    std::stable_sort(files.begin(), files.end(),
        [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    return files.first().absoluteFilePath();
}
