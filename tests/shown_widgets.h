#pragma once

// Finding and pressing what a person sees: a visible widget by object name on the screen or in
// any dialog or sheet over it, a click on it, and closing the dialogs left open.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QWidget>

namespace shown
{

template <typename T = QWidget> T* find(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->objectName() == name)
            if (auto* t = qobject_cast<T*>(top))
                return t;
        for (T* w : top->findChildren<T*>(name))
            if (w->isVisible())
                return w;
    }
    return nullptr;
}

// False when no enabled widget of that name shows.
inline bool click(const QString& name)
{
    auto* w = find<QWidget>(name);
    if (!w || !w->isEnabled())
        return false;
    // The pointer enters first: a press on a window it never entered can be lost.
    QTest::mouseMove(w, w->rect().center());
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
    return true;
}

inline QString text(const QString& name)
{
    auto* l = find<QLabel>(name);
    return l ? l->text() : QStringLiteral("<no %1>").arg(name);
}

inline void closeDialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible())
            w->close();
    QCoreApplication::processEvents();
}

} // namespace shown
