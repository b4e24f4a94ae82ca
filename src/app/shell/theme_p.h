#pragma once

#include <QString>

// The screens' own parts of the application style sheet, one fragment per area, appended
// after the general rules (so they win on equal specificity). $name placeholders as in
// Theme::sheet().
namespace Theme
{
QString screensSheet();
} // namespace Theme
