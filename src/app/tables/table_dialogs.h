#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

class QPushButton;
class QVBoxLayout;

// Small dialogs of the table screen, opened with open() and awaited through their finished
// signal. The awaiting side deletes the dialog afterwards: a dialog deleted on close may be
// gone before the awaiting coroutine is resumed.
namespace TableDialogs
{

// A question with 取消 and a coloured confirm button; object names <name>, <name>_cancel and
// <name>_ok. Accepted by the confirm button only.
QDialog* confirm(QWidget* parent, const QString& name, const QString& title, const QString& text,
    const QString& okText, const QColor& okColor);

// A sheet along the bottom of the parent's window that other dialogs may stack on (a
// popup sheet would close as soon as a dialog opens over it): handle, title, and the
// returned body layout. Opens at 60 % of the window's height, between 30 % and 80 %.
QDialog* stackableSheet(QWidget* parent, const QString& name, const QString& title, QVBoxLayout** body);

// The house style of a filled button.
void styleFilled(QPushButton* button, const QColor& color);

} // namespace TableDialogs
