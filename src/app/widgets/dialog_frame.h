#pragma once

#include <QObject>
#include <QWidget>

class QApplication;
class QDialog;

// Every modal dialog of the application in one frame: white with a border on a dimmed
// backdrop over its window, centred in the window below the app bar and never taller than
// that area. Installed once on the application; dialogs need nothing of their own (a dialog
// with the property "keepPlace" set keeps the place it gave itself, as a bottom sheet does).
class DialogFrame : public QObject
{
    Q_OBJECT
public:
    static void install(QApplication& app);
    // The part of the dialog's window below its top bar, in global coordinates (empty
    // without a parent window).
    static QRect usableArea(const QWidget* dialog);
    // Places the dialog as the frame does: inside usableArea, centred.
    static void fit(QDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

// The dimmed layer over a window while one of its modal dialogs is open.
class DialogBackdrop : public QWidget
{
    Q_OBJECT
public:
    explicit DialogBackdrop(QWidget* window);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
