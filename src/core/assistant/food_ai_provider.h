#pragma once

#include "core/utils/json_writer.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantList>

// The day's figures for the assistant's interface: read once at start-up from the local
// database into a static cache, then only read, so every answer is synchronous. A sale made
// later shows after the next start.
class FoodAiBusinessProvider
{
public:
    static QCoro::Task<void> warmUp(); // fills the sales figures, or the error; never fails
    static QCoro::Task<void> warmStock(); // fills the low-stock list; never fails

    // date, cash, wechat, alipay, member, total, order_count, unpaid_tables; while nothing is
    // cached, the same with zeros and "note": "loading".
    JsonObject todaySales() const;
    QVariantList lowStock() const; // maps {name, qty}
    QVariant lastBackupTime() const; // nothing fills it: null
    JsonObject systemStatus() const; // {product, sales, low_stock}

    static QString lastError(); // the text that stopped warmUp, or ""

    static void resetForTests();
};
