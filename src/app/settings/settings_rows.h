#pragma once

#include "app/home/home_icons.h"

#include <QColor>
#include <QFrame>
#include <QPushButton>
#include <QString>

class QLabel;
class QVBoxLayout;

// Building blocks shared by the settings screen's cards.
namespace SettingsRows
{

// A label showing outside or fixed text as plain text.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = {});

// A white rounded card with a vertical layout (returned through `body`).
QFrame* card(QWidget* parent, const QString& name, QVBoxLayout** body);

// A tappable row: icon, bold title, grey subtitle, chevron. The subtitle label is named
// <name>_subtitle.
QPushButton* entryRow(QWidget* parent, const QString& name, HomeIcons::Kind icon, const QColor& color,
    const QString& title, const QString& subtitle);

// A thin grey divider line.
QFrame* divider(QWidget* parent);

// The style of a filled button.
void styleFilled(QPushButton* button, const QColor& color);
void styleOutlined(QPushButton* button, const QColor& color);

// Whether the signed-in role holds the right now; when not, the refusal shows in red.
bool checkRight(const QString& permissionKey);
// Whether the signed-in role holds it (no notice).
bool holdsRight(const QString& permissionKey);

} // namespace SettingsRows
