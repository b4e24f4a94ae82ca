#include "core/utils/decimal_input.h"

#include <QLocale>
#include <cmath>

std::optional<double> parseDecimalInput(const QString& text)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    // Qt reads "nan" and "inf" as numbers: only finite values are input.
    const double v = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v == 0 ? 0.0 : v; // no "-0" shown back
}
