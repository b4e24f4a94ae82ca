#pragma once

#include "core/utils/record.h"

#include <QColor>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// How the order screens show an order: texts, colours, the progress step and the list filter.
namespace OrderView
{

// The record's text, or the fallback when the value is missing or null.
QString textOr(const QVariant& value, const QString& fallback);
double amountOf(const QVariant& value); // missing or null: 0
// "¥" and two decimals.
QString money(double yuan);
// A created_at of 16 characters or more: its first 16, the first "T" as a blank; else unchanged.
QString timeText(const QVariant& createdAt);
// Rounding with its own sign: -0.3 -> "-¥0.30", 0.5 -> "+¥0.50".
QString roundingText(double rounding);

QColor orderStatusColor(const QString& status); // 已完成 green, 已取消 red, else orange
QColor kitchenStatusColor(const QString& status); // 已出餐 green, 制作中 blue, else orange
QColor paymentStatusColor(const QString& status); // 已支付 green, else orange
// The style sheet's tone of one of the colours above: "success", "error", "info" or "warning".
QString toneOf(const QColor& statusColor);

// The states ("done", "current", "todo") of the four progress steps 待制作, 制作中, 已出餐 and
// 已支付; empty for a cancelled order. The kitchen's steps follow the kitchen status alone: a
// paid order whose dishes are still to cook shows them so, with 已支付 done.
QStringList stepStates(const Record& order);

// The loaded orders narrowed by search text (order number or table, any case), day and status
// ("全部" = any).
RecordList filtered(
    const RecordList& orders, const QString& query, const std::optional<QDate>& day, const QString& status);

} // namespace OrderView
