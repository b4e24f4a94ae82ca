#pragma once

// Finds the checkout's dialogs and their controls by object name, as a person sees them.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QWidget>

inline QWidget* shownDialog(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

template <typename T = QWidget> T* inDialog(const QString& dialog, const QString& child)
{
    QWidget* d = shownDialog(dialog);
    return d ? d->findChild<T*>(child) : nullptr;
}

inline int shownDialogCount(const QString& name)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->objectName() == name && w->isVisible();
    return n;
}

// Whether the widget, as painted, holds a pixel of about this colour (text colour checks).
inline bool paintsColour(QWidget* w, const QColor& c, int tolerance = 24)
{
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance
                && std::abs(p.blue() - c.blue()) <= tolerance)
                return true;
        }
    return false;
}

inline void closeAllDialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w))
            w->deleteLater();
    QApplication::processEvents();
}
