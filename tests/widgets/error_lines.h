#pragma once

// Forms at the sizes of the stations' screens: a refusal shows whole on the line kept for it
// under its field, and the button that was pressed stays where the finger found it, in its
// window and on the screen.
#include "../shots.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>
#include <QTextLayout>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace ErrorLines
{
inline const QList<QSize> kScreenSizes { QSize(1366, 768), QSize(1280, 720) };

// A widget's place in its window and on the screen, once pending layout work is done.
struct Place {
    QRect inWindow;
    QPoint onScreen;
    bool operator==(const Place&) const = default;
};

inline Place placeOf(QWidget* window, const QString& name)
{
    QCoreApplication::processEvents();
    auto* w = window->findChild<QWidget*>(name);
    if (!w)
        return {};
    return { QRect(w->mapTo(window, QPoint(0, 0)), w->size()), w->mapToGlobal(QPoint(0, 0)) };
}

// A refusal line and the text it must show.
struct Line {
    QString name;
    QString text;
};

// The widget's rectangle in its window as its parents clip it.
inline QRect shownPart(QWidget* w)
{
    QRect shown(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p && !w->isWindow(); p = p->isWindow() ? nullptr : p->parentWidget())
        shown &= QRect(p->mapTo(w->window(), QPoint(0, 0)), p->size());
    return shown;
}

// The label's text shows whole: laid out as the label lays it out (wrapped or on one line),
// no line is wider than the label's room and the lines are no taller than it, and no parent
// cuts the label off.
inline void textWhole(QLabel* label)
{
    QCoreApplication::processEvents();
    const QRect room = label->contentsRect();
    const QFontMetrics metrics(label->font());
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout.setTextOption(option);
    int lines = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room.width());
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    const int height = lines > 0 ? (lines - 1) * metrics.lineSpacing() + metrics.height() : 0;
    QVERIFY2(std::ceil(widest) <= room.width() && height <= room.height(),
        qPrintable(QStringLiteral("%1 needs %2 line(s), %3 px wide, %4 px high for \"%5\"; has %6x%7")
                       .arg(label->objectName())
                       .arg(lines)
                       .arg(std::ceil(widest))
                       .arg(height)
                       .arg(label->text())
                       .arg(room.width())
                       .arg(room.height())));
    QVERIFY2(shownPart(label).size() == label->size(),
        qPrintable(QStringLiteral("%1 is cut at its window's edge").arg(label->objectName())));
}

// `refuse` does what the person does (types, presses the button); then each line shows its text
// whole, and each widget of `stay` (the button pressed, and fields below the lines) is where it
// was. With a shot name, the window is saved before and after. The caller checks
// QTest::currentTestFailed() after it.
inline void check(QWidget* window, const QStringList& stay, const QList<Line>& lines,
    const std::function<void()>& refuse, const QString& shotName = {})
{
    QList<Place> before;
    for (const QString& name : stay) {
        before.append(placeOf(window, name));
        QVERIFY2(!before.last().inWindow.isEmpty(), qPrintable(QStringLiteral("no ") + name));
    }
    if (!shotName.isEmpty())
        shots::shot(window, shotName);
    refuse();
    if (QTest::currentTestFailed())
        return;
    for (const Line& l : lines) {
        auto* label = window->findChild<QLabel*>(l.name);
        QVERIFY2(label, qPrintable(QStringLiteral("no ") + l.name));
        QCOMPARE(label->text(), l.text);
        QVERIFY2(label->isVisible(), qPrintable(l.name));
        textWhole(label);
        if (QTest::currentTestFailed())
            return;
    }
    if (!shotName.isEmpty())
        shots::shot(window, shotName + QStringLiteral("_refused"));
    for (qsizetype i = 0; i < stay.size(); ++i) {
        const Place after = placeOf(window, stay[i]);
        QVERIFY2(after == before[i],
            qPrintable(QStringLiteral("%1 moved from %2,%3 to %4,%5 in its window")
                           .arg(stay[i])
                           .arg(before[i].inWindow.x())
                           .arg(before[i].inWindow.y())
                           .arg(after.inWindow.x())
                           .arg(after.inWindow.y())));
    }
}

// The widget shows whole: no scroll area around it needs scrolling, and nothing of it is cut.
inline void wholeInView(QWidget* w)
{
    QCoreApplication::processEvents();
    QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
    for (QWidget* p = w->parentWidget(); p && !w->isWindow(); p = p->isWindow() ? nullptr : p->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(p))
            QVERIFY2(scroll->verticalScrollBar()->maximum() == 0,
                qPrintable(QStringLiteral("%1 scrolls by %2 px")
                               .arg(scroll->objectName())
                               .arg(scroll->verticalScrollBar()->maximum())));
    const QRect shown = shownPart(w);
    QVERIFY2(shown.size() == w->size(),
        qPrintable(QStringLiteral("%1 shows %2x%3 of %4x%5")
                       .arg(w->objectName())
                       .arg(shown.width())
                       .arg(shown.height())
                       .arg(w->width())
                       .arg(w->height())));
}
} // namespace ErrorLines
