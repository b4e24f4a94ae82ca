/*
 * Provides stateless helpers that turn stored times and amounts into display text, check typed
 * amounts, read the acting employee from the preferences and create labels. Input that cannot be
 * used comes back unchanged from the time formatter and as an empty optional from the amount
 * parser and the employee lookup.
 */
#include "app/settings/card_parts.h"

#include "app/records/record_time.h"
#include "app/shell/theme.h"
#include "app/widgets/field_error.h"
#include "core/platform/prefs.h"
#include "core/utils/decimal_input.h"

#include <QLabel>
#include <QRegularExpression>

namespace CardParts
{

QString formatTime(const QString& text)
{
    const QDateTime t = RecordTime::parse(text);
    if (!t.isValid())
        return text;
    // Month and day carry no leading zero, hours and minutes do: 2025-03-07T09:05:00 gives "3月7日
    // 09:05".
    return QStringLiteral("%1月%2日 %3")
        .arg(t.date().month())
        .arg(t.date().day())
        .arg(t.time().toString(QStringLiteral("HH:mm")));
}

std::optional<double> parseAmount(const QString& text)
{
    // The form first: the shared parser alone would take "+5", "1e3" or "0x".
    static const QRegularExpression form(QStringLiteral("^[0-9]+(\\.[0-9]{1,2})?$"));
    const QString t = text.trimmed();
    if (!form.match(t).hasMatch())
        return std::nullopt;
    const std::optional<double> value = parseDecimalInput(t);
    // The pattern sets no limit on the digits before the point, so the size is checked here:
    // "9999999.99" passes, "10000000" does not.
    if (!value || *value >= 10000000.0)
        return std::nullopt;
    return value;
}

QString money(double value)
{
    return QStringLiteral("¥") + QString::number(value, 'f', 2);
}

std::optional<Operator> currentOperator()
{
    const qint64 id = Prefs::getInt(QStringLiteral("current_employee_id"), 0);
    const QString name = Prefs::getString(QStringLiteral("current_employee_name")).trimmed();
    // Both parts must be present; an id without a name, or a name of blanks only, counts as
    // nobody.
    if (id <= 0 || name.isEmpty())
        return std::nullopt;
    return Operator { id, name };
}

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName)
{
    auto* label = new QLabel(text, parent);
    // QLabel's default format would render a text such as "<b>A</b>" as markup.
    label->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

FieldError* fieldError(const QString& objectName, QWidget* parent)
{
    return new FieldError(objectName, parent);
}

} // namespace CardParts
