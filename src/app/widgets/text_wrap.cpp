#include "app/widgets/text_wrap.h"

#include "app/widgets/dialog_frame.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>

QString TextWrap::breakable(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        out += ch;
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch == QLatin1Char('_'))
            out += QChar(0x200B); // a zero-width space: a place to break the line
    }
    return out;
}

void TextWrap::setWrappedText(QLabel* label, const QString& text)
{
    label->setWordWrap(true);
    label->setText(text);
    auto* dialog = qobject_cast<QDialog*>(label->window());
    if (!dialog || !dialog->isVisible() || !dialog->layout())
        return;
    // A window's layout does not grow the window for a label that wraps to more lines: its
    // height for its width does.
    dialog->layout()->activate();
    const int needed = dialog->heightForWidth(dialog->width());
    if (needed <= dialog->height())
        return;
    dialog->resize(dialog->width(), needed);
    const QRect area = DialogFrame::usableArea(dialog);
    if (!area.isEmpty() && !area.contains(QRect(dialog->pos(), dialog->size())))
        DialogFrame::fit(dialog);
}
