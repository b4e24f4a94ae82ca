/*
 * Reads the day's sales and the low-stock list from the database into one static cache, which the
 * getters then answer from without touching the database. The cache belongs to the process, so
 * every provider object sees the same figures. warmUp() and warmStock() never suspend: their work
 * is done when the call returns. Each catches its own failures, so one can fail without losing
 * what the other has read.
 */
#include "core/assistant/food_ai_provider.h"

#include "core/data/db_helper.h"
#include "core/platform/clock.h"

#include <optional>

namespace
{

// An empty optional means "not read yet", which is different from a day without sales or a stock
// list without entries.
struct Cache {
    std::optional<JsonObject> sales;
    std::optional<QVariantList> lowStock;
    QString err;
    QVariant lastBackup;
};

Cache& cache()
{
    static Cache c;
    return c;
}

QString today()
{
    return Clock::now().toString(QStringLiteral("yyyy-MM-dd"));
}

// Both the real figures and the loading form are built here, so they carry the same keys in the
// same order.
JsonObject salesMap(const QString& date, double cash, double wechat, double alipay, double member,
    double total, qint64 orders, qint64 unpaidTables)
{
    return JsonObject { { QStringLiteral("date"), date }, { QStringLiteral("cash"), cash },
        { QStringLiteral("wechat"), wechat }, { QStringLiteral("alipay"), alipay },
        { QStringLiteral("member"), member }, { QStringLiteral("total"), total },
        { QStringLiteral("order_count"), orders }, { QStringLiteral("unpaid_tables"), unpaidTables } };
}

} // namespace

QCoro::Task<void> FoodAiBusinessProvider::warmUp()
{
    const QString date = today();
    try {
        // Opening the file first: one that cannot be opened is an error, not a day of zeros.
        DBHelper::db();
        const DailyReport report = DBHelper::getDailyReport(date);
        qint64 inUse = 0;
        try {
            // In SQL a NULL status meets neither comparison, so such a table is not counted. The
            // count is what goes out as "unpaid_tables".
            const QVariant c = DBHelper::scalar(QStringLiteral(
                "SELECT COUNT(*) AS c FROM tables_info WHERE status != '空闲' AND status != '空'"));
            inUse = c.isNull() ? 0 : c.toLongLong();
        } catch (...) {
            // A failed table count costs only this figure; the sales already read are kept.
            inUse = 0;
        }
        cache().sales = salesMap(report.date.isEmpty() ? date : report.date, report.cash, report.wechat,
            report.alipay, 0.0, report.amount, report.orders, inUse);
        // The report carries no member figure of its own; "member" stays 0.
    } catch (const std::exception& e) {
        cache().err = QString::fromUtf8(e.what());
        // Figures from an earlier run are dropped, so after a failure todaySales() answers with
        // the loading form and lastError() holds the reason.
        cache().sales.reset();
    } catch (...) {
        cache().err = QStringLiteral("unknown error");
        cache().sales.reset();
    }
    co_return;
}

QCoro::Task<void> FoodAiBusinessProvider::warmStock()
{
    QVariantList list;
    try {
        DBHelper::db();
        // The limit is inclusive: a quantity of 5 is listed, 6 is not, and rows without a quantity
        // stay out. At most 20 rows come back, in no promised order.
        const RecordList rows
            = DBHelper::query(QStringLiteral("SELECT name, quantity AS qty FROM inventory WHERE quantity IS "
                                             "NOT NULL AND quantity <= 5 LIMIT 20"));
        for (const Record& row : rows) {
            const QVariant name = row.value(QStringLiteral("name"));
            const QVariant qty = row.value(QStringLiteral("qty"));
            list.append(JsonObject { { QStringLiteral("name"), name.isNull() ? QString() : name.toString() },
                { QStringLiteral("qty"), qty.isNull() ? QVariant(0) : qty } }
                            .toVariant());
        }
    } catch (...) {
        // A failure part of the way through gives an empty list, not a partial one, and is not
        // reported through lastError().
        list.clear();
    }
    cache().lowStock = list;
    co_return;
}

JsonObject FoodAiBusinessProvider::todaySales() const
{
    if (cache().sales)
        return *cache().sales;
    JsonObject loading = salesMap(today(), 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0);
    // The note is what tells these zeros from the zeros of a day without sales.
    loading.add(QStringLiteral("note"), QStringLiteral("loading"));
    return loading;
}

QVariantList FoodAiBusinessProvider::lowStock() const
{
    return cache().lowStock.value_or(QVariantList());
}

QVariant FoodAiBusinessProvider::lastBackupTime() const
{
    return cache().lastBackup;
}

JsonObject FoodAiBusinessProvider::systemStatus() const
{
    // Before warmUp() has succeeded, the nested sales object is the loading form, with its note.
    return JsonObject { { QStringLiteral("product"), QStringLiteral("food") },
        { QStringLiteral("sales"), todaySales().toVariant() }, { QStringLiteral("low_stock"), lowStock() } };
}

QString FoodAiBusinessProvider::lastError()
{
    return cache().err;
}

void FoodAiBusinessProvider::resetForTests()
{
    cache() = Cache();
}
