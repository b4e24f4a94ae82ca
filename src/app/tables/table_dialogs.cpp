/*
 * Builds the table screen's question dialog and bottom sheet and returns them unshown, leaving it
 * to the caller to open them. They differ in lifetime: the sheet deletes itself on closing, while
 * the question stays until its caller or its parent deletes it. The sheet's caller fills it
 * through the layout handed back in body.
 */
#include "app/tables/table_dialogs.h"
#include "app/shell/theme.h"
#include "app/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TableDialogs
{

void styleFilled(QPushButton* button, const QColor& color)
{
    Theme::setKindFor(button, color);
}

QDialog* stackableSheet(QWidget* parent, const QString& name, const QString& title, QVBoxLayout** body)
{
    // The top-level window, not the parent itself, sets the sheet's width and place; parent must
    // not be null.
    QWidget* win = parent->window();
    auto* sheet = new QDialog(win, Qt::Dialog | Qt::FramelessWindowHint);
    sheet->setObjectName(name);
    // A pointer to the sheet, or to widgets in it, must not be used after it closes.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // A sheet along the window's bottom: the dialog frame leaves its place as it is.
    sheet->setProperty("keepPlace", true);
    sheet->setProperty("tableSheet", true);
    auto* col = new QVBoxLayout(sheet);
    col->setContentsMargins(20, 10, 20, 24);
    auto* handle = new QFrame(sheet);
    handle->setFixedSize(40, 4);
    Theme::setRole(handle, "grip");
    col->addWidget(handle, 0, Qt::AlignHCenter);
    auto* heading = new ElidedLabel(title, sheet);
    Theme::setRole(heading, "heading");
    col->addWidget(heading);
    *body = new QVBoxLayout;
    // Stretch 1 gives the body the height left over by the handle and the title.
    col->addLayout(*body, 1);
    const QRect area(win->mapToGlobal(QPoint(0, 0)), win->size());
    sheet->setMinimumHeight(int(area.height() * 0.3));
    sheet->setMaximumHeight(int(area.height() * 0.8));
    const int h = int(area.height() * 0.6);
    // QRect::bottom() is top + height - 1, hence the + 1. For a window at 100 and 800 high, bottom
    // is 899 and h 480, so the sheet starts at 420 and ends at 899 too.
    sheet->setGeometry(area.left(), area.bottom() - h + 1, area.width(), h);
    return sheet;
}

QDialog* confirm(QWidget* parent, const QString& name, const QString& title, const QString& text,
    const QString& okText, const QColor& okColor)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(20, 18, 20, 16);
    col->setSpacing(10);
    auto* heading = new QLabel(title, dialog);
    // Plain text shows a name holding markup as typed; by default QLabel would detect and render
    // it.
    heading->setTextFormat(Qt::PlainText);
    Theme::setRole(heading, "heading");
    auto* body = new QLabel(text, dialog);
    body->setObjectName(name + QStringLiteral("_text"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    // A name with no break in it never widens the dialog past the window; hover shows it all.
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    body->setToolTip(text);
    col->addWidget(heading);
    col->addWidget(body);
    // As every dialog's foot: cancel plain on the left, the action filled on the right, both wide.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(name + QStringLiteral("_cancel"));
    Theme::setKind(cancel, Theme::Kind::Plain);
    auto* ok = new QPushButton(okText, dialog);
    ok->setObjectName(name + QStringLiteral("_ok"));
    styleFilled(ok, okColor);
    for (QPushButton* b : { cancel, ok }) {
        b->setMinimumHeight(40);
        row->addWidget(b, 1);
    }
    col->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // The body's Ignored policy asks for no width, so this floor keeps short questions from
    // wrapping in a very narrow dialog.
    dialog->setMinimumWidth(320);
    return dialog;
}

} // namespace TableDialogs
