#pragma once

#include <QString>

// One CSV field, as every CSV this system writes forms it.
namespace Csv
{
// Text that a spreadsheet would run as a formula ("=", "+", "-", "@", TAB or CR first)
// gets a leading "'". Names and phones come from phones and outside platforms.
QString guarded(const QString& text);
// Enclosed in double quotes (inner quotes doubled) when it holds a comma, a quote, CR or
// LF, or always when asked.
QString quoted(const QString& text, bool always = false);
// A real number in the shortest plain decimal form that reads back as the same value,
// whole values with ".0" (88 -> "88.0", 1e6 -> "1000000.0").
QString realText(double value);
} // namespace Csv
