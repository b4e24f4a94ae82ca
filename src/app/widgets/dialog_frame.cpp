#include "app/widgets/dialog_frame.h"

#include "app/shell/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QHash>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>

namespace
{
QHash<const QDialog*, QPointer<DialogBackdrop>>& backdrops()
{
    static QHash<const QDialog*, QPointer<DialogBackdrop>> all;
    return all;
}

bool framedDialog(const QDialog* dialog)
{
    // windowType(), not a test of flag bits: Qt::Tool shares its bits with Qt::Dialog.
    const Qt::WindowType type = dialog->windowType();
    return dialog->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::Tool
        && (dialog->isModal() || dialog->windowModality() != Qt::NonModal);
}

QWidget* ownerWindow(const QWidget* dialog)
{
    QWidget* parent = dialog->parentWidget();
    return parent ? parent->window() : nullptr;
}

bool isPlain(const QPushButton* b)
{
    return b->property("kind").toString() == Theme::kindName(Theme::Kind::Plain);
}

// The layout that holds the widget itself, searched from `layout` down.
QLayout* rowOf(QLayout* layout, QWidget* w)
{
    if (!layout)
        return nullptr;
    if (layout->indexOf(w) >= 0)
        return layout;
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* found = rowOf(layout->itemAt(i)->layout(), w))
            return found;
    return nullptr;
}

// Enter acts as the dialog's action, as a click on it would, and never as its cancel. Qt gives
// Enter to the first auto-default button after the focused field, which in a row laid out
// cancel first is the cancel; so a dialog that names no default of its own gets the last
// filled button of its cancel's row (the action sits on the right). A focused button still
// takes Enter itself, and dialogs whose buttons opted out of auto-default answer Enter on
// their own.
void settleDefault(QDialog* dialog)
{
    const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->isDefault()) {
            b->setDefault(true); // named before it was in the dialog: now the dialog's own
            return;
        }
    }
    for (QPushButton* cancel : buttons) {
        if (!isPlain(cancel) || !cancel->autoDefault() || cancel->isHidden() || !cancel->parentWidget())
            continue;
        QLayout* row = rowOf(cancel->parentWidget()->layout(), cancel);
        if (!row)
            continue;
        QPushButton* action = nullptr;
        for (int i = row->indexOf(cancel) + 1; i < row->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(row->itemAt(i)->widget());
                b && !b->isHidden() && !isPlain(b))
                action = b;
        if (action) {
            action->setDefault(true);
            return;
        }
    }
}
} // namespace

void DialogFrame::install(QApplication& app)
{
    static QPointer<DialogFrame> installed;
    if (installed)
        return;
    installed = new DialogFrame(&app);
    app.installEventFilter(installed);
}

QRect DialogFrame::usableArea(const QWidget* dialog)
{
    QWidget* win = ownerWindow(dialog);
    if (!win)
        return {};
    QRect area(win->mapToGlobal(QPoint(0, 0)), win->size());
    // Below the visible top bar of the page on show: the app bar stays readable.
    int barBottom = 0;
    const auto bars = win->findChildren<QFrame*>(QStringLiteral("topBar"));
    for (QFrame* bar : bars) {
        if (!bar->isVisible())
            continue;
        const QPoint bottom = bar->mapTo(win, QPoint(0, bar->height()));
        if (bar->mapTo(win, QPoint(0, 0)).y() == 0)
            barBottom = qMax(barBottom, bottom.y());
    }
    area.setTop(area.top() + barBottom + 8);
    area.setBottom(area.bottom() - 8);
    return area;
}

void DialogFrame::fit(QDialog* dialog)
{
    const QRect area = usableArea(dialog);
    if (area.isEmpty())
        return;
    QSize size = dialog->size();
    if (size.height() > area.height() || size.width() > area.width()) {
        size = size.boundedTo(area.size());
        dialog->resize(size);
        size = dialog->size();
    }
    const QPoint topLeft(area.left() + (area.width() - size.width()) / 2,
        area.top() + qMax(0, (area.height() - size.height()) / 2));
    dialog->move(topLeft);
}

bool DialogFrame::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide)
        return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !framedDialog(dialog))
        return false;
    if (type == QEvent::Show) {
        if (!dialog->property("framed").toBool()) {
            dialog->setProperty("framed", true);
            dialog->style()->unpolish(dialog);
            dialog->style()->polish(dialog);
        }
        // Qt's own dialogs (file picker, message boxes): their cancel is plain, like ours.
        for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
            for (QAbstractButton* b : box->buttons()) {
                const QDialogButtonBox::ButtonRole role = box->buttonRole(b);
                if (role == QDialogButtonBox::RejectRole || role == QDialogButtonBox::NoRole)
                    Theme::setKind(b, Theme::Kind::Plain);
                else if (role == QDialogButtonBox::DestructiveRole)
                    Theme::setKind(b, Theme::Kind::Danger);
            }
        }
        settleDefault(dialog);
        // A scrolled form lies on the dialog's white, not on the window's grey that Qt fills a
        // scroll area's content with.
        for (QScrollArea* scroll : dialog->findChildren<QScrollArea*>())
            if (QWidget* content = scroll->widget(); content && !content->property("role").isValid())
                content->setAutoFillBackground(false);
        if (!dialog->property("keepPlace").toBool())
            fit(dialog);
        QWidget* win = ownerWindow(dialog);
        if (win && !backdrops().value(dialog)) {
            auto* layer = new DialogBackdrop(win);
            backdrops().insert(dialog, layer);
            connect(dialog, &QObject::destroyed, layer, [layer, dialog] {
                backdrops().remove(dialog);
                layer->deleteLater();
            });
        }
    } else if (QPointer<DialogBackdrop> layer = backdrops().take(dialog)) {
        layer->deleteLater();
    }
    return false;
}

DialogBackdrop::DialogBackdrop(QWidget* window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("dialogBackdrop"));
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    window->installEventFilter(this);
    raise();
    show();
}

void DialogBackdrop::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::kBackdrop);
}

bool DialogBackdrop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}
