#pragma once

#include <QString>
#include <optional>

class FieldError;
class QLabel;
class QWidget;

// Small pieces shared by the settings screen's data cards (shift, cash book, version).
namespace CardParts
{
// "M月d日 HH:mm" for a stored local time (ISO-8601, "T" or a blank between date and time);
// a text that is no date and time comes back unchanged, so "" stays "".
QString formatTime(const QString& text);

// An amount of money typed by staff: plain digits with at most two decimals, no sign,
// exponent or separator, below 10,000,000. Zero passes; callers that need more check it.
std::optional<double> parseAmount(const QString& text);

// "¥" and two decimals.
QString money(double value);

// The logged-in employee who acts at this station; none when nobody is stored. Shifts and
// cash entries name this employee and are refused without one.
struct Operator {
    qint64 id;
    QString name;
};
std::optional<Operator> currentOperator();

// A label that shows outside text literally.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName = {});
// The red message under a field; hidden while empty, its line kept so the buttons stay put.
FieldError* fieldError(const QString& objectName, QWidget* parent);
} // namespace CardParts
