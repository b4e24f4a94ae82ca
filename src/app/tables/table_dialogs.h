#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

class QPushButton;

// Small dialogs of the table screen. Each is non-modal towards the event loop (opened with
// open(), awaited through its finished signal) and deletes itself once closed.
namespace TableDialogs {

// A question with 取消 and a coloured confirm button; object names <name>, <name>_cancel and
// <name>_ok. Accepted by the confirm button only.
QDialog* confirm(QWidget* parent, const QString& name, const QString& title, const QString& text,
                 const QString& okText, const QColor& okColor);

// The house style of a filled button.
void styleFilled(QPushButton* button, const QColor& color);

} // namespace TableDialogs
