#pragma once

#include <QColor>
#include <QString>

class QDialog;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Small building blocks shared by the ordering screen's dialogs.
namespace PosDialogs
{
// A window-modal dialog that deletes itself on close, with its title (plain text) on top.
// The content goes into the returned dialog's layout (a QVBoxLayout).
QDialog* make(QWidget* parent, const QString& objectName, const QString& title, int width = 360);
QVBoxLayout* body(QDialog* dialog);
// A row of buttons at the bottom; returns the button.
QPushButton* button(QDialog* dialog, const QString& objectName, const QString& text, bool primary,
    const QColor& color = QColor());
// A list tile with a title and a grey subtitle (the discount choice, the rounding choice).
QPushButton* tile(QWidget* parent, const QString& objectName, const QString& title, const QString& subtitle);
} // namespace PosDialogs
