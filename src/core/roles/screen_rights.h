#pragma once

#include <QString>

// The right (a RoleHelper key) that opening a screen needs, by the screen's class name, read by
// every entry that opens a screen: the home screen, the settings screen and the assistant.
namespace ScreenRights
{
// The key, or an empty text when every role may open the screen. A class not listed needs
// `settings` (the back office's own pages).
QString rightFor(const QString& screenClass);
} // namespace ScreenRights
