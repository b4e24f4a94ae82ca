#pragma once

#include <QColor>
#include <QString>

class QApplication;
class QWidget;

// The station's look: one application style sheet and palette, plus the Chinese locale
// with Qt's own translations so standard dialogs and editing menus read in Chinese.
namespace Theme
{
inline const QColor kPrimary { 0xC4, 0x1E, 0x3A }; // red: primary and selected things
inline const QColor kBackground { 0xF5, 0xF5, 0xF5 };
inline const QColor kBar { 0x1A, 0x1A, 0x2E }; // top bars, bottom navigation
inline const QColor kChip { 0xFD, 0xE8, 0xEC };
inline const QColor kBorder { 0xE0, 0xE0, 0xE0 };
inline const QColor kText { 0x1A, 0x1A, 0x1A };
inline const QColor kTextMedium { 0x66, 0x66, 0x66 };
inline const QColor kSuccess { 0x2E, 0x7D, 0x32 };
inline const QColor kError { 0xD3, 0x2F, 0x2F };
inline const QColor kWarning { 0xEF, 0x6C, 0x00 };
inline const QColor kInfo { 0x19, 0x76, 0xD2 };

QString styleSheet();

// Palette, font and style sheet on the whole application. Safe to call again.
void apply(QApplication& app);

// zh_CN as the default locale and Qt's zh_CN translations installed once. Answers whether
// the translations were found (the set-up script installs qt6-translations-l10n).
bool installLocale(QApplication& app);

// Cards are white with radius 14 (style sheet) and a faint shadow (black, alpha 20).
void makeCard(QWidget* card);
} // namespace Theme
