/*
 * Puts a yes-or-no question in a dialog that coroutines can await, and separately finds the most
 * recently changed .db file in a folder.
 */
#include "app/data/data_dialogs.h"

#include "app/widgets/button_row.h"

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
    QWidget* parent, QString title, QString text, QString confirmText, Theme::Kind kind)
{
    QPointer<QWidget> self(parent);
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("confirm_dialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(380);
    dialog->setMaximumWidth(560);
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(12);
    auto* head = new QLabel(title, dialog);
    head->setObjectName(QStringLiteral("dialogTitle"));
    head->setTextFormat(Qt::PlainText);
    col->addWidget(head);
    auto* body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("confirm_text"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    col->addWidget(body);
    auto* row = new ButtonRow(QStringLiteral("取消"), confirmText, dialog, kind);
    row->setNames(QStringLiteral("confirm_cancel"), QStringLiteral("confirm_ok"));
    col->addWidget(row);
    QObject::connect(row->actionButton(), &QPushButton::clicked, dialog, &QDialog::accept);
    QPointer<QDialog> guard(dialog);
    dialog->open();
    // Suspends without blocking the event loop, so the parent may be destroyed meanwhile, taking
    // the dialog with it; both pointers are tested again afterwards.
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (guard)
        guard->deleteLater();
    // A parent that is gone counts as a refusal even after a click on the confirm button. The same
    // holds for a null parent, so callers must pass a real widget.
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
    // Newest first; files with equal times keep the listing's order, by name, so with a.db and
    // b.db changed at the same moment a.db is returned.
    std::stable_sort(files.begin(), files.end(),
        [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
    return files.first().absoluteFilePath();
}
