/*
 * Forms the text of single CSV fields; joining them into rows is left to the caller. Where a field
 * needs both steps, guarded must come before quoted: quoted text may start with a double quote,
 * which would hide a leading "=" from guarded.
 */
#include "core/utils/csv_field.h"

#include <QLocale>

#include <cmath>

QString Csv::guarded(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QChar c = text.front();
    if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@')
        || c == QLatin1Char('\t') || c == QLatin1Char('\r'))
        return QLatin1Char('\'') + text;
    return text;
}

QString Csv::quoted(const QString& text, bool always)
{
    if (!always && !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    // Works on a copy: a"b becomes "a""b".
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString Csv::realText(double value)
{
    // Returned early so that "inf" or "nan" does not get ".0" added.
    if (!std::isfinite(value))
        return QString::number(value);
    // 'f' with the shortest precision: never the exponent form of 'g'.
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}
