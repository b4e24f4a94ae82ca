/*
 * Reads and edits dishes, specs and dish sets. Most methods only choose a route, a body and the
 * key of the expected list, and leave the request and its checks to the shared helpers. Two do
 * more: getAvailableDishes filters the result of getDishes on this side, and addDishes sends many
 * rows in one request and turns the answer into one outcome per row.
 */
#include "core/client/remote_data_client.h"

#include "core/client/api_client.h"
#include "core/utils/app_error.h"

// Dishes, specs and dish sets. The client road: one request to the main station per call.

namespace
{
const QString kData = QStringLiteral("data");

// A flag as the menu may carry it: 1, 0, true, false or 1.0.
std::optional<qint64> flagValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Other whole numbers pass unchanged: 2 stays 2 and so matches neither the test for 1 nor
        // the one for 0 in getAvailableDishes.
        return v.toLongLong();
    case QMetaType::Double:
        // Accepts a double only if it survives the trip through an integer: 1.0 becomes 1 and
        // still compares equal, while 0.5 turns into a whole number that differs from it and gives
        // no value.
        if (v.toDouble() == static_cast<double>(v.toLongLong()))
            return v.toLongLong();
        return std::nullopt;
    // Text lands here too, so the string "1" is not read as a flag.
    default:
        return std::nullopt;
    }
}
} // namespace

QCoro::Task<RecordList> RemoteDataClient::getDishes(Read read)
{
    // With the admin token the main station answers whole rows of every dish; without it (or
    // from an older main station) the reduced menu of dishes on sale.
    co_return co_await listAt(QStringLiteral("/api/menu?full=1"), QStringLiteral("dishes"), read);
}

QCoro::Task<RecordList> RemoteDataClient::getAvailableDishes(Read read)
{
    // The menu lists dishes on sale with is_sold_out but without is_available.
    RecordList kept;
    // The awaited list is kept in a local so that it outlives the whole loop below.
    const RecordList dishes = co_await getDishes(read);
    for (const Record& dish : dishes) {
        const QString available = QStringLiteral("is_available");
        const QString soldOut = QStringLiteral("is_sold_out");
        bool keep = true;
        // is_available decides alone when present; is_sold_out counts only without it, and a dish
        // with neither is kept. An unreadable flag equals neither 1 nor 0 and drops the dish. So
        // is_available 1 with is_sold_out 1 is kept, while is_sold_out 1 alone is dropped.
        if (dish.contains(available))
            keep = flagValue(dish.value(available)) == 1;
        else if (dish.contains(soldOut))
            keep = flagValue(dish.value(soldOut)) == 0;
        if (keep)
            kept << dish;
    }
    co_return kept;
}

QCoro::Task<RecordList> RemoteDataClient::getMustOrderDishes(Read read)
{
    co_return co_await listAt(QStringLiteral("/api/must-order-dishes"), QStringLiteral("dishes"), read);
}

QCoro::Task<qint64> RemoteDataClient::addDish(Record dish)
{
    co_return co_await addition(QStringLiteral("/api/dish"), dish);
}

QCoro::Task<QList<DishAddOutcome>> RemoteDataClient::addDishes(RecordList dishes)
{
    QVariantList list;
    list.reserve(dishes.size());
    for (const Record& d : dishes)
        list << d;
    const Record body { { QStringLiteral("dishes"), list } };
    const Envelope answer = co_await ApiClient::httpPost(QStringLiteral("/api/dish/import"), body);
    ApiClient::requireSuccess(answer);
    // toMap and toList give empty values for a missing or wrongly typed part, so a malformed
    // answer arrives at the count below as zero results.
    const QVariantList results = answer.value(kData).toMap().value(QStringLiteral("results")).toList();
    // Outcomes carry no row number and belong to the rows by position, so 2 results for 3 dishes
    // could not be assigned. The station has already reported success here: this exception does
    // not mean that no dish was added.
    if (results.size() != dishes.size())
        throw AppError(QStringLiteral("主站的导入结果与提交的行数不符"));
    QList<DishAddOutcome> out;
    out.reserve(results.size());
    for (const QVariant& r : results) {
        const QVariantMap m = r.toMap();
        DishAddOutcome o;
        // A missing or unreadable id becomes 0, which counts as not added.
        o.id = m.value(QStringLiteral("id")).toLongLong();
        o.error = m.value(QStringLiteral("error")).toString();
        // Ensures that a row without a positive id has an error text, so a caller can't take it
        // for added. A text sent by the station is kept.
        if (o.id <= 0 && o.error.isEmpty())
            o.error = QStringLiteral("主站未接受该行");
        out << o;
    }
    co_return out;
}

QCoro::Task<qint64> RemoteDataClient::updateDish(qint64 dishId, Record fields)
{
    co_return co_await echoPut(idPath("/api/dish/", dishId), fields, dishId);
}

QCoro::Task<qint64> RemoteDataClient::delDish(qint64 dishId)
{
    co_return co_await echoDelete(idPath("/api/dish/", dishId), dishId);
}

QCoro::Task<qint64> RemoteDataClient::setDishAvailable(qint64 dishId, qint64 available)
{
    // This route takes the dish id in the body; the id handed to echoPut is only the value to
    // return.
    const Record body { { QStringLiteral("id"), dishId }, { QStringLiteral("is_available"), available } };
    co_return co_await echoPut(QStringLiteral("/api/dish/available"), body, dishId);
}

QCoro::Task<RecordList> RemoteDataClient::getDishSpecs(qint64 dishId, Read read)
{
    // The same flat rows as locally; /api/dish/<id>/specs answers spec groups instead.
    co_return co_await listAt(
        QStringLiteral("/api/dish-spec?dish_id=") + ApiClient::q(dishId), QStringLiteral("specs"), read);
}

QCoro::Task<qint64> RemoteDataClient::addDishSpec(Record spec)
{
    co_return co_await addition(QStringLiteral("/api/dish-spec"), spec);
}

QCoro::Task<qint64> RemoteDataClient::updateDishSpec(qint64 specId, Record fields)
{
    // The id is needed twice: in the path for the station, and as the result once the answer is
    // accepted.
    co_return co_await echoPut(idPath("/api/dish-spec/", specId), fields, specId);
}

QCoro::Task<qint64> RemoteDataClient::deleteDishSpec(qint64 specId)
{
    co_return co_await echoDelete(idPath("/api/dish-spec/", specId), specId);
}

QCoro::Task<RecordList> RemoteDataClient::getDishSets(Read read)
{
    co_return co_await listAt(QStringLiteral("/api/dish-sets"), QStringLiteral("sets"), read);
}

QCoro::Task<qint64> RemoteDataClient::addDishSet(Record set)
{
    co_return co_await addition(QStringLiteral("/api/dish-set"), set);
}

QCoro::Task<qint64> RemoteDataClient::updateDishSet(qint64 setId, Record fields)
{
    co_return co_await echoPut(idPath("/api/dish-set/", setId), fields, setId);
}

QCoro::Task<qint64> RemoteDataClient::deleteDishSet(qint64 setId)
{
    // Same path as updateDishSet; only the HTTP method tells a deletion from an update.
    co_return co_await echoDelete(idPath("/api/dish-set/", setId), setId);
}
