/*
 * Turns the queue of orders into the cards of the kitchen display and works out what a card shows.
 * build feeds records to BoardBuilder, which checks and normalises each value as it comes in and
 * keeps orders with their lines pending. finishOrders then splits each order into cards by
 * station, and assemble spreads these over the station lists and sorts them. The later functions
 * only read a finished station map, or format times, quantities and the grid. A builder's order
 * numbers hold only until finishOrders empties it.
 */
#include "core/kitchen/kitchen_board.h"

#include "core/utils/app_error.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{

// The words that mapStatus maps to. finishOrders compares with them to drop finished lines, so a
// status must go through mapStatus before it is stored in an item.
const QString kToCook = QStringLiteral("待制作");
const QString kDone = QStringLiteral("已出餐");
const QString kRefunded = QStringLiteral("已退菜");

bool missing(const QVariant& v)
{
    return !v.isValid() || v.isNull();
}

// Text and booleans are left out on purpose of strictness: a quantity of "2" or an is_urgent of
// true raises an error instead of being converted.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// An integer, or a number with no fraction (JSON readers may hand 1 over as 1.0).
std::optional<qint64> integerOf(const QVariant& v)
{
    if (!isNumber(v))
        return std::nullopt;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        // The bound lies just under 2^63 (about 9.223e18), beyond which the cast to qint64 would
        // be undefined. So 1.0 gives 1, while 1.5, an infinity or 1e19 gives no value.
        if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) >= 9.2e18)
            return std::nullopt;
        return qint64(d);
    }
    return v.toLongLong();
}

// A number field: absent or null gives the fallback; anything else must be a finite number.
double numberValue(const QVariant& v, const QString& key, double fallback)
{
    if (missing(v))
        return fallback;
    if (!isNumber(v) || !std::isfinite(v.toDouble()))
        throw AppError(QStringLiteral("%1 不是数字").arg(key));
    return v.toDouble();
}

// A missing id reads as 0, and a fraction is cut off toward zero, 12.7 giving 12. The range is
// checked before the cast, which is undefined for a double that does not fit.
qint64 idValue(const QVariant& v, const QString& key)
{
    const double d = numberValue(v, key, 0);
    if (std::abs(d) >= 9.2e18)
        throw AppError(QStringLiteral("%1 超出范围").arg(key));
    return qint64(std::trunc(d));
}

QString textValue(const QVariant& v)
{
    return missing(v) ? QString() : v.toString();
}

// The time a record was ordered; `fallback` when it has none that reads.
QDateTime createdAtOf(const QVariant& v, const QDateTime& fallback)
{
    if (missing(v))
        return fallback;
    QString text = v.toString().trimmed();
    // Index 10 is the place right after yyyy-MM-dd: "2025-03-07 18:30:00" becomes
    // "2025-03-07T18:30:00", the ISO form.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return fallback;
    // A text with a zone or offset is converted to local time; one without is already read as
    // local and stays as it is.
    return t.toLocalTime();
}

} // namespace

// Looks only at the lines on the card. finishOrders leaves out served and refunded lines, so a
// card stops being urgent once its rushed lines are done. A card without lines is not urgent.
bool KitchenOrder::isUrgent() const
{
    return std::any_of(items.cbegin(), items.cend(), [](const KitchenItem& i) { return i.isUrgent; });
}

namespace KitchenModel
{

// A missing or empty status counts as still to cook. English words are matched in any case, so
// "Done" gives 已出餐, and a word that is not in the table comes back unchanged and keeps its line on
// the board.
QString mapStatus(const QVariant& status)
{
    const QString text = missing(status) ? QString() : status.toString();
    if (text.isEmpty())
        return kToCook;
    // The stored words are Chinese; only the English ones are looked up.
    if (text.at(0).unicode() >= 0x80)
        return text;
    static const QHash<QString, QString> words {
        { QStringLiteral("pending"), kToCook },
        { QStringLiteral("cooking"), QStringLiteral("制作中") },
        { QStringLiteral("preparing"), QStringLiteral("制作中") },
        { QStringLiteral("done"), kDone },
        { QStringLiteral("served"), kDone },
        { QStringLiteral("ready"), kDone },
        { QStringLiteral("cancelled"), kRefunded },
        { QStringLiteral("refunded"), kRefunded },
    };
    return words.value(text.toLower(), text);
}

// A line without a station goes to the first standard one, so that it still shows up somewhere.
// "soup" maps to a station outside the standard four, which assemble adds to the board when it
// meets it.
QString mapStation(const QVariant& station)
{
    const QString text = missing(station) ? QString() : station.toString();
    if (text.isEmpty())
        return kStandardStations.first();
    if (text.at(0).unicode() >= 0x80)
        return text;
    static const QHash<QString, QString> words {
        { QStringLiteral("hot"), QStringLiteral("热菜间") },
        { QStringLiteral("cold"), QStringLiteral("凉菜间") },
        { QStringLiteral("pastry"), QStringLiteral("面点间") },
        { QStringLiteral("drinks"), QStringLiteral("酒水间") },
        { QStringLiteral("bar"), QStringLiteral("酒水间") },
        { QStringLiteral("soup"), QStringLiteral("汤品间") },
    };
    return words.value(text.toLower(), text);
}

// A single malformed record raises and no board results, rather than one that silently lacks a
// dish.
KitchenBoard build(const RecordList& queue, const QDateTime& now)
{
    BoardBuilder builder(now);
    for (const Record& order : queue) {
        // The order's id may come under either key. The key chosen is passed on so that an error
        // message names the field that was really read.
        const QString idKey = !missing(order.value(QStringLiteral("order_id"))) ? QStringLiteral("order_id")
                                                                                : QStringLiteral("id");
        const int index = builder.addOrder(order.value(idKey), order.value(QStringLiteral("order_no")),
            order.value(QStringLiteral("table_name")), order.value(QStringLiteral("created_at")), idKey);

        const QVariant itemsValue = order.value(QStringLiteral("items"));
        // Missing items are allowed and leave an order without lines, which gets no card. Any
        // other type than a list is refused, as toList() would turn it into an empty list and hide
        // the dishes.
        if (!missing(itemsValue) && itemsValue.typeId() != QMetaType::QVariantList)
            throw AppError(QStringLiteral("items 不是列表"));
        const QVariantList lines = itemsValue.toList();
        for (const QVariant& lineValue : lines) {
            if (lineValue.typeId() != QMetaType::QVariantMap)
                throw AppError(QStringLiteral("菜品记录格式错误"));
            const QVariantMap line = lineValue.toMap();
            builder.addLine(index, line.value(QStringLiteral("id")), line.value(QStringLiteral("dish_name")),
                line.value(QStringLiteral("quantity")), line.value(QStringLiteral("remark")),
                line.value(QStringLiteral("spec_name")), line.value(QStringLiteral("status")),
                line.value(QStringLiteral("kitchen_station")), line.value(QStringLiteral("is_urgent")),
                line.value(QStringLiteral("created_at")));
        }
    }
    return builder.finish();
}

BoardBuilder::BoardBuilder(const QDateTime& now)
    : m_now(now)
{
}

// The cache holds the parsed text alone, with an invalid time for text that does not parse, and
// the fallback is applied afterwards. The fallback differs from order to order, so caching it
// would give one order's time to another's lines.
QDateTime BoardBuilder::timeOf(const QVariant& v, const QDateTime& fallback)
{
    if (missing(v))
        return fallback;
    const QString text = v.toString();
    auto it = m_times.constFind(text);
    if (it == m_times.cend())
        it = m_times.insert(text, createdAtOf(v, QDateTime()));
    return it->isValid() ? *it : fallback;
}

// An order whose time is missing or unreadable counts as placed at m_now, so it starts with no
// waiting time. The order's time is settled here because addLine uses it as the fallback of the
// lines.
int BoardBuilder::addOrder(const QVariant& id, const QVariant& orderNo, const QVariant& tableName,
    const QVariant& createdAt, const QString& idKey)
{
    Pending order;
    order.base.orderId = idValue(id, idKey);
    order.base.orderNo = textValue(orderNo);
    order.base.tableName = textValue(tableName);
    order.base.createdAt = timeOf(createdAt, m_now);
    m_orders.append(std::move(order));
    return int(m_orders.size() - 1);
}

int BoardBuilder::addOrder(const KitchenOrder& order)
{
    Pending pending;
    pending.base = order;
    m_orders.append(std::move(pending));
    return int(m_orders.size() - 1);
}

// `order` must be a number that addOrder gave since the last finish; it is used as an index
// without a check. All values are read before the line is appended, so a throw leaves no
// half-filled line behind.
void BoardBuilder::addLine(int order, const QVariant& id, const QVariant& dishName, const QVariant& quantity,
    const QVariant& remark, const QVariant& specName, const QVariant& status, const QVariant& station,
    const QVariant& isUrgent, const QVariant& createdAt)
{
    Pending& owner = m_orders[order];
    KitchenItem item;
    item.id = idValue(id, QStringLiteral("id"));
    item.dishName = textValue(dishName);
    item.quantity = numberValue(quantity, QStringLiteral("quantity"), 0);
    item.remark = textValue(remark);
    item.specName = textValue(specName);
    item.status = mapStatus(status);
    // A dish added later waits from its own time; older lines carry none.
    item.createdAt = timeOf(createdAt, owner.base.createdAt);
    if (!missing(isUrgent)) {
        const std::optional<qint64> flag = integerOf(isUrgent);
        if (!flag)
            throw AppError(QStringLiteral("is_urgent 不是整数"));
        // Only 1 marks a rushed line: 1.0 counts too, 0 and 2 do not, and 1.5 was refused above.
        item.isUrgent = *flag == 1;
    }
    owner.lines.append({ mapStation(station), std::move(item) });
}

KitchenBoard BoardBuilder::finish()
{
    // Must outlive the call to assemble, which gets pointers into this list. The board copies the
    // cards, so nothing points here afterwards.
    const QList<KitchenOrderCards> orders = finishOrders();
    QList<const KitchenOrderCards*> parts;
    parts.reserve(orders.size());
    for (const KitchenOrderCards& o : orders)
        parts.append(&o);
    return assemble(parts);
}

// Groups the open lines of each order by station. An order with hot, cold and hot dishes gives two
// cards, the first with two lines. An order whose lines are all served or refunded still gives a
// part, with no cards, so the result has one entry for each order added.
QList<KitchenOrderCards> BoardBuilder::finishOrders()
{
    QList<KitchenOrderCards> out;
    out.reserve(m_orders.size());
    for (const Pending& order : std::as_const(m_orders)) {
        KitchenOrderCards part;
        part.orderId = order.base.orderId;
        part.order = order.base;
        for (const auto& [station, item] : order.lines) {
            // Every rushed line is reported, done or not, so that the caller can remember it.
            if (item.isUrgent)
                part.urgentLines.append({ item.id, order.base.tableName, item.dishName });
            if (item.status == kRefunded || item.status == kDone)
                continue;
            auto it = std::find_if(part.cards.begin(), part.cards.end(),
                [&](const KitchenOrder& c) { return c.station == station; });
            if (it == part.cards.end()) {
                // The base fields are copied to each card, so cards of one order share its id,
                // number, table and time and differ in station and lines.
                KitchenOrder card = order.base;
                card.station = station;
                part.cards.append(std::move(card));
                it = part.cards.end() - 1;
            }
            it->items.append(item);
        }
        out.append(std::move(part));
    }
    // Order numbers start again from 0 after this. The parsed times are kept, as the same text
    // still means the same time.
    m_orders.clear();
    return out;
}

// Both parts must belong to the same order; this is not checked. Lines join the card of their
// station, and a station new to the order gets its card at the end, which keeps the cards in the
// order in which the lines first name them.
void BoardBuilder::extend(KitchenOrderCards& part, const KitchenOrderCards& later)
{
    part.urgentLines.append(later.urgentLines);
    for (const KitchenOrder& card : later.cards) {
        auto it = std::find_if(part.cards.begin(), part.cards.end(),
            [&](const KitchenOrder& c) { return c.station == card.station; });
        if (it == part.cards.end())
            part.cards.append(card);
        else
            it->items.append(card.items);
    }
}

// The standard stations are entered first and stay even when empty, so their places do not depend
// on the orders. stationIndex maps a name to its place in the list; as entries are only appended,
// the places stay valid.
KitchenBoard BoardBuilder::assemble(const QList<const KitchenOrderCards*>& orders)
{
    KitchenBoard board;
    QHash<QString, int> stationIndex;
    for (const QString& s : kStandardStations) {
        stationIndex.insert(s, int(board.stations.size()));
        board.stations.append({ s, {} });
    }
    for (const KitchenOrderCards* order : orders) {
        board.urgentLines.append(order->urgentLines);
        for (const KitchenOrder& card : order->cards) {
            auto it = stationIndex.constFind(card.station);
            if (it == stationIndex.cend()) {
                it = stationIndex.insert(card.station, int(board.stations.size()));
                board.stations.append({ card.station, {} });
            }
            board.stations[*it].second.append(card);
        }
    }
    for (auto& entry : board.stations)
        sortCards(entry.second);
    return board;
}

// The sorts are stable, so cards with the same time keep the order they came in. Urgent cards of
// 18:10 and 18:05 and a plain one of 17:50 end up as 18:05, 18:10, 17:50: being urgent outweighs a
// longer wait.
void sortCards(QList<KitchenOrder>& cards)
{
    // Urgent cards first, each part by time. Whether a card is urgent walks its lines: found
    // once a card, not twice a comparison (thousands of cards on a busy night).
    const auto urgentEnd = std::stable_partition(
        cards.begin(), cards.end(), [](const KitchenOrder& c) { return c.isUrgent(); });
    const auto byTime
        = [](const KitchenOrder& a, const KitchenOrder& b) { return a.createdAt < b.createdAt; };
    std::stable_sort(cards.begin(), urgentEnd, byTime);
    std::stable_sort(urgentEnd, cards.end(), byTime);
}

namespace
{
// Each order's first card, in map order: the cards of the "全部" view.
template <typename Take> void eachFirstCard(const KitchenStationMap& stations, Take take)
{
    // An order with cards at two stations is taken at the first one and skipped at the second.
    // Which card stands for the order thus depends on the order of the stations in the map.
    QSet<qint64> seen;
    for (const auto& entry : stations)
        for (const KitchenOrder& card : entry.second) {
            if (seen.contains(card.orderId))
                continue;
            seen.insert(card.orderId);
            take(card);
        }
}
} // namespace

// The card taken keeps only the lines of its own station; those at other stations are not merged
// in. allStationsCounts walks the same cards, so its line count agrees with this view.
QList<KitchenOrder> allStationsView(const KitchenStationMap& stations)
{
    QList<KitchenOrder> out;
    eachFirstCard(stations, [&](const KitchenOrder& card) { out.append(card); });
    sortCards(out);
    return out;
}

std::pair<qint64, qint64> allStationsCounts(const KitchenStationMap& stations)
{
    std::pair<qint64, qint64> counts { 0, 0 };
    eachFirstCard(stations, [&](const KitchenOrder& card) {
        ++counts.first;
        counts.second += card.items.size();
    });
    return counts;
}

// Each card's value is added up, and addition does not depend on order, so sorting has no effect.
// Within a card a line counts by its id and status. The multiplications spread small differences
// over the bits, and unsigned overflow simply wraps. The fixed seed 0 makes equal texts hash alike
// on each call.
quint64 allStationsDigest(const KitchenStationMap& stations)
{
    quint64 digest = 0;
    eachFirstCard(stations, [&](const KitchenOrder& card) {
        quint64 h = quint64(card.orderId) * 1000003u + quint64(qHash(card.tableName, 0)) * 31u;
        for (const KitchenItem& item : card.items)
            h += quint64(item.id) * 2654435761u + quint64(qHash(item.status, 0));
        digest += h * 0x9E3779B97F4A7C15ull;
    });
    return digest;
}

// Returns at the first card of the order that has an order number. If none has one, the name from
// the last station holding the order is the answer.
QString tableNameOf(const KitchenStationMap& stations, qint64 orderId)
{
    QString name;
    for (const auto& entry : stations)
        for (const KitchenOrder& card : entry.second) {
            if (card.orderId != orderId)
                continue;
            name = card.tableName;
            if (!card.orderNo.isEmpty())
                return name;
            break; // a card without a number: a later station may hold a better one
        }
    return name;
}

namespace
{
qint64 elapsedSecs(const QDateTime& createdAt, const QDateTime& now)
{
    // Stations' clocks differ: an order from "the future" has waited no time yet.
    return std::max<qint64>(0, createdAt.secsTo(now));
}
} // namespace

// Each step drops the remainder instead of rounding: 59 minutes give "59分钟", 125 give "2时5分", and
// 1500 give "1天1时", where minutes are no longer shown.
QString elapsedText(const QDateTime& createdAt, const QDateTime& now)
{
    const qint64 minutes = elapsedSecs(createdAt, now) / 60;
    if (minutes < 60)
        return QStringLiteral("%1分钟").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1时%2分").arg(hours).arg(minutes % 60);
    return QStringLiteral("%1天%2时").arg(hours / 24).arg(hours % 24);
}

// Works on whole minutes, with the bounds belonging to the calmer colour: up to 15 is green, 16 to
// 30 orange, from 31 red. 15 minutes 59 seconds is still green.
QColor timeColor(const QDateTime& createdAt, const QDateTime& now)
{
    const qint64 minutes = elapsedSecs(createdAt, now) / 60;
    if (minutes / 60 >= 2 || minutes > 30)
        return QColor::fromRgba(kRed);
    if (minutes > 15)
        return QColor::fromRgba(kOrange);
    return QColor::fromRgba(kGreen);
}

QString quantityText(double quantity)
{
    // Whole numbers lose their decimals, 2.0 giving "x2". The size limit keeps the cast within
    // qint64; anything else is shown with one decimal.
    if (quantity == std::trunc(quantity) && std::abs(quantity) < 1e15)
        return QStringLiteral("x%1").arg(qint64(quantity));
    return QStringLiteral("x") + QString::number(quantity, 'f', 1);
}

GridShape gridShape(int width, int height)
{
    const bool landscape = width > height;
    // The target is the wanted card width in pixels, and the division gives the columns, held
    // between 2 and 6. A 1920 by 1080 view gives 1920 / 360 = 5 columns, an 800 by 1280 one 800 /
    // 280 = 2, and 500 wide would give 1 but is raised to 2.
    const int target = width > 900 ? 360 : landscape ? 300 : 280;
    return { std::clamp(width / target, 2, 6), landscape ? 0.85 : 1.0 };
}

} // namespace KitchenModel
