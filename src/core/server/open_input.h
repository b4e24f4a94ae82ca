#pragma once

// Rules for what the open routes take from anyone (phones' orders and appends, waiter calls,
// outside platforms' orders), each held here once.

#include <QString>

class QJsonDocument;
class QJsonValue;

namespace OpenInput
{

constexpr int kMaxGuestQuantity = 99;

// A control character (U+0000 to U+001F) other than tab, line feed and carriage return.
bool hasControlCharacter(const QString& text);
// Refuses (400 "文本包含无效字符") a body that holds such a character in any text value, nested
// too: receipts, kitchen tickets, logs and exports would carry it on. Call before any write.
void refuseControlCharacters(const QJsonDocument& body);

// A line's quantity as sent: a whole JSON number that fits 32 bits ("菜品数量必须为整数",
// else "菜品数量格式无效"; a missing quantity too).
double wholeQuantity(const QJsonValue& quantity);
// A guest's quantity: from 1 (the order service's own check) to 99 ("菜品数量不能超过99").
void checkGuestQuantity(double quantity);

} // namespace OpenInput
