#pragma once

// Small building blocks shared by the member, employee and stock screens.

#include "app/shell/theme.h"

#include <QColor>
#include <QFrame>
#include <QString>

class FieldError;
class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace people
{
// A card that reports a press of the left button.
class ClickableFrame : public QFrame
{
    Q_OBJECT
public:
    using QFrame::QFrame;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

QLabel* plainLabel(const QString& text, QWidget* parent);
QToolButton* toolButton(const QString& name, const QString& text, const QString& tip, QWidget* parent);
QLabel* statChip(const QString& name, QWidget* parent);
QLabel* emptyState(const QString& name, QWidget* parent);
QPushButton* fabButton(const QString& name, const QString& text, QWidget* parent);
// The red refusal under a field; hidden while empty, its line kept so the buttons stay put.
FieldError* errorLabel(const QString& name, QWidget* parent);
// A window-modal dialog that deletes itself when closed, with its title on top.
QDialog* makeDialog(const QString& name, const QString& title, QWidget* parent);
// "取消" (<prefix>_cancel, closes) and the confirm button (<prefix>_confirm) under the form.
void addDialogButtons(QDialog* dialog, QVBoxLayout* form, const QString& prefix, const QString& confirmText,
    Theme::Kind confirmKind, QPushButton** confirm);
} // namespace people
