#pragma once

#include <QString>
#include <optional>

// A decimal number as staff type it into a field: read in the C locale with surrounding
// spaces ignored; no group separators, no decimal comma, finite values only ("nan", "inf"
// and overflowing texts such as "1e400" are refused). "-0" reads as 0. Every decimal field
// typed by staff goes through this; the field then checks its own range.
std::optional<double> parseDecimalInput(const QString& text);
