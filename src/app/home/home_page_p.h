#pragma once

// Shared between the home screen's two source files.

#include "app/home/home_icons.h"
#include "app/home/home_page.h"

#include <QColor>
#include <QList>
#include <QString>

// One tile of the quick-action grid, as the grid table lists it.
struct HomePage::QuickAction {
    QString key;
    QString label;
    HomeIcons::Kind icon;
    int iconSize;
    QColor color;
    QString permission; // a RoleHelper key, or "_always"
};

// One entry of the "更多功能" sheet.
struct HomePage::MoreItem {
    QString key;
    QString label;
    HomeIcons::Kind icon;
    QString permission;
};

namespace home_detail
{
// The screen of that class, or the placeholder of a screen that is not built yet.
QWidget* makeScreen(const QString& screenClass, const QString& title);
} // namespace home_detail
