/*
 * Throws a RefusedError for input that breaks a rule. The text check walks a whole JSON body,
 * while the quantity checks take one number: wholeQuantity settles its kind and 32-bit range,
 * checkGuestQuantity its limits.
 */
#include "core/server/open_input.h"

#include "core/orders/order_service.h"
#include "core/server/api_server_values.h"
#include "core/utils/app_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace
{

bool holdsControlCharacter(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return OpenInput::hasControlCharacter(value.toString());
    case QJsonValue::Array: {
        // The function passes itself to any_of, so nesting of any depth is walked and the first
        // hit ends the search.
        const QJsonArray list = value.toArray();
        return std::any_of(list.cbegin(), list.cend(), holdsControlCharacter);
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        return std::any_of(object.constBegin(), object.constEnd(), holdsControlCharacter);
    }
    default:
        return false;
    }
}

} // namespace

bool OpenInput::hasControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')
            && c != QLatin1Char('\r');
    });
}

void OpenInput::refuseControlCharacters(const QJsonDocument& body)
{
    // A document holding neither a list nor an object gives an empty object here and passes.
    const QJsonValue root = body.isArray() ? QJsonValue(body.array()) : QJsonValue(body.object());
    if (holdsControlCharacter(root))
        throw RefusedError(QStringLiteral("文本包含无效字符"));
}

double OpenInput::wholeQuantity(const QJsonValue& quantity)
{
    using namespace ApiValues;
    const Num kind = kindOf(quantity);
    if (kind == Num::Fraction)
        throw RefusedError(QStringLiteral("菜品数量必须为整数"));
    // Absent, null and text values end here, as does 2147483648, which is whole but one past the
    // 32-bit range; 2.5 was already refused above.
    if (kind != Num::Whole || !fitsInt32(quantity))
        throw RefusedError(QStringLiteral("菜品数量格式无效"));
    return quantity.toDouble();
}

void OpenInput::checkGuestQuantity(double quantity)
{
    OrderService::checkQuantity(quantity, RefusedError::Body::Bare);
    // 99 passes, 100 is refused.
    if (quantity > kMaxGuestQuantity)
        throw RefusedError(QStringLiteral("菜品数量不能超过%1").arg(kMaxGuestQuantity));
}
