/*
 * Turns table records into decisions and texts by plain functions that keep no state; openingOrder
 * alone also reads the current operator from RoleHelper. The readers (statusOf, isLocked, idOf,
 * nameOf) settle missing values, and the later rules build on them. actionsFor holds the condition
 * for opening a table, and openRefusal asks it instead of repeating it. The refusal texts double
 * as identifiers: staleOpenRefusal recognises a failure by comparing its wording with the same
 * constants.
 */
#include "core/tables/table_rules.h"

#include "core/kitchen/kitchen_status.h"
#include "core/orders/order_status.h"
#include "core/roles/role_helper.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <limits>

namespace TableRules
{

QString statusOf(const Record& table)
{
    const QVariant v = table.value(QStringLiteral("status"));
    // Only a null or missing value becomes 空闲; any other text passes through, even one that
    // matches no constant.
    return v.isNull() || !v.isValid() ? kFree : v.toString();
}

int capacityOf(const Record& table)
{
    const QVariant v = table.value(QStringLiteral("capacity"));
    bool ok = false;
    const double d = v.toDouble(&ok);
    // Text that is no number, NaN and infinity fall back to 4 as well.
    if (v.isNull() || !ok || !std::isfinite(d))
        return 4;
    const double t = std::trunc(d);
    // The range is tested before the cast, because converting a double outside int's range is
    // undefined behaviour. 4.9 gives 4, and 3000000000 gives the fallback 4; zero and negative
    // numbers pass.
    if (t > std::numeric_limits<int>::max() || t < std::numeric_limits<int>::min())
        return 4;
    return static_cast<int>(t);
}

bool isLocked(const Record& table)
{
    // Exactly 1 means locked; a missing value converts to 0 and reads as unlocked.
    return table.value(QStringLiteral("is_locked")).toLongLong() == 1;
}

qint64 idOf(const Record& record)
{
    // A missing or non-numeric id gives 0, which openingOrder takes as no id.
    return record.value(QStringLiteral("id")).toLongLong();
}

QString nameOf(const Record& record)
{
    const QVariant v = record.value(QStringLiteral("name"));
    return v.isNull() ? QString() : v.toString();
}

quint32 statusColor(const QString& status)
{
    if (status == kDining)
        return 0xFFF57C00;
    if (status == kMerged)
        return 0xFFE0E0E0;
    if (status == kLockedStatus)
        return 0xFF666666;
    // 空闲 and every unrecognised status share this colour.
    return 0xFF2E7D32;
}

QList<Action> actionsFor(const Record& table, bool mayManage, bool mayOrder, bool mayPay)
{
    const QString status = statusOf(table);
    QList<Action> out;
    // The lock flag withholds Open alone: a locked table that is 用餐中 still offers its dishes,
    // checkout and switch.
    if (status == kFree && !isLocked(table) && mayManage)
        out << Action::Open;
    if (status == kDining) {
        if (mayOrder)
            out << Action::AddDishes;
        if (mayOrder && mayPay)
            out << Action::Checkout;
        if (mayManage)
            out << Action::Switch;
    }
    if (status == kMerged && mayManage)
        out << Action::Unmerge;
    out << Action::Qr;
    if (mayManage)
        out << Action::Lock;
    out << Action::Cancel;
    return out;
}

Counts countsOf(const RecordList& tables)
{
    Counts c;
    c.all = int(tables.size());
    for (const Record& t : tables) {
        const QVariant v = t.value(QStringLiteral("status"));
        if (v.isNull() || !v.isValid())
            continue; // a missing status is drawn 空闲 but not counted as such
        const QString s = v.toString();
        // Each comparison adds 0 or 1. Any other status counts in `all` alone, so the three counts
        // may sum to less than it.
        c.free += s == kFree;
        c.dining += s == kDining;
        c.merged += s == kMerged;
    }
    return c;
}

RecordList inArea(const RecordList& tables, std::optional<qint64> areaId)
{
    if (!areaId)
        return tables;
    RecordList out;
    for (const Record& t : tables) {
        const QVariant a = t.value(QStringLiteral("area_id"));
        // Without the null check, a table with no area would convert to 0 and match area 0.
        if (!a.isNull() && a.isValid() && a.toLongLong() == *areaId)
            out << t;
    }
    return out;
}

int countInArea(const RecordList& tables, qint64 areaId)
{
    return int(inArea(tables, areaId).size());
}

RecordList switchCandidates(const RecordList& tables, qint64 fromId)
{
    RecordList out;
    for (const Record& t : tables) {
        // Compares the stored text, so a table without a status is no candidate although statusOf
        // reads it as 空闲.
        if (idOf(t) != fromId && t.value(QStringLiteral("status")).toString() == kFree)
            out << t;
    }
    return out;
}

bool mayPickForMerge(const Record& table)
{
    const QString s = statusOf(table);
    return s == kFree || s == kDining;
}

namespace
{
// The three refusals after this word must begin with it, since staleOpenRefusal cuts off its
// length to put the table's name there.
const QString kTableWord = QStringLiteral("桌台");
const QString kRefusedMissing = QStringLiteral("桌台不存在");
const QString kRefusedLocked = QStringLiteral("桌台已锁定");
const QString kRefusedTaken = QStringLiteral("桌台不是空闲状态");
const QString kRefusedOpenOrder = QStringLiteral("该桌还有未结账的订单 ");
const QString kRefusedOpenOrderEnd = QStringLiteral("，请先到收银台结账");
} // namespace

QString openRefusal(const Record& table)
{
    // Must come first: an empty record reads as free and unlocked, so the checks below would let
    // it through.
    if (table.isEmpty())
        return kRefusedMissing;
    if (isLocked(table))
        return kRefusedLocked;
    // The rights are passed as constants, so the answer depends on the table and not on who asks.
    // A locked table lacks Open too, hence the lock's own message is chosen earlier.
    if (!actionsFor(table, true, false, false).contains(Action::Open))
        return kRefusedTaken;
    return {};
}

QString openOrderRefusal(const QString& orderNo)
{
    return kRefusedOpenOrder + orderNo + kRefusedOpenOrderEnd;
}

Record openOrderAmong(const RecordList& unpaidOrders)
{
    for (const Record& order : unpaidOrders) {
        const QString status = order.value(QStringLiteral("order_status")).toString();
        if (status != OrderStatus::Completed && status != OrderStatus::Cancelled
            && order.value(QStringLiteral("payment_status")).toString() != OrderStatus::Paid)
            return order;
    }
    return {};
}

QString staleOpenRefusal(const QString& tableName, const QString& error)
{
    // The order number varies, so only the fixed text on either side of it is matched.
    if (error.startsWith(kRefusedOpenOrder) && error.endsWith(kRefusedOpenOrderEnd))
        return error;
    if (error != kRefusedMissing && error != kRefusedLocked && error != kRefusedTaken)
        return {};
    return tableName + QLatin1Char(' ') + error.mid(kTableWord.size());
}

OrderDraft openingOrder(const Record& table, int guests, const RecordList& mustOrderDishes)
{
    OrderDraft out;
    out.tableId = idOf(table);
    out.tableName = nameOf(table);
    out.orderType = OrderStatus::DineIn;
    // The must-order dishes are booked by whoever opened the table, on whichever road.
    out.operatorName = RoleHelper::getCurrentName();
    out.operatorId = RoleHelper::getCurrentId();
    for (const Record& dish : mustOrderDishes) {
        OrderLineDraft line;
        // Without a positive id the line's dishId keeps its default.
        if (idOf(dish) > 0)
            line.dishId = idOf(dish);
        line.dishName = nameOf(dish);
        const QVariant price = dish.value(QStringLiteral("price"));
        line.price = price.isNull() ? 0.0 : price.toDouble();
        line.quantity = guests;
        const QVariant station = dish.value(QStringLiteral("kitchen_station"));
        // Only a null or missing station gets the default; an empty text is kept.
        line.kitchenStation
            = station.isNull() || !station.isValid() ? QStringLiteral("酒水间") : station.toString();
        line.status = KitchenStatus::Done;
        out.lines << line;
    }
    return out;
}

std::optional<int> parseWholeNumber(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = text.trimmed();
    // The pattern admits an optional sign and digits: "+5" gives 5 and "-3" gives -3, so callers
    // needing a positive number check that themselves.
    if (!re.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int n = t.toInt(&ok); // QString::toInt is locale-independent (C)
    // 2147483648 matches the pattern but overflows int, so toInt clears `ok` and the result is
    // nullopt.
    return ok ? std::optional<int>(n) : std::nullopt;
}

QString qrBase(const QString& publicUrl, bool clientMode, const QString& serverUrl, const QString& localIp)
{
    if (!publicUrl.isEmpty())
        return publicUrl;
    if (clientMode) {
        // A client station serves no ordering page: the main station does.
        const QUrl url(serverUrl);
        // An address without a usable host falls through to the LAN form below.
        if (url.isValid() && !url.host().isEmpty()) {
            QString base = url.scheme() + QStringLiteral("://") + url.host();
            // QUrl::port() returns -1 when the address names no port, and then none is appended.
            if (url.port() > 0)
                base += QLatin1Char(':') + QString::number(url.port());
            return base;
        }
    }
    const QString ip = localIp.isEmpty() ? QStringLiteral("127.0.0.1") : localIp;
    return QStringLiteral("http://") + ip + QStringLiteral(":8080");
}

QString orderingAddress(const QString& base, qint64 tableId)
{
    return base + QStringLiteral("/order?table=") + QString::number(tableId);
}

bool isLanBase(const QString& base)
{
    const QString host = QUrl(base).host();
    QHostAddress address;
    // setAddress parses literals without a name lookup, so a domain name, like an IPv6 literal,
    // returns false.
    if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    return host.startsWith(QLatin1String("192.168.")) || host.startsWith(QLatin1String("10."))
        || host.startsWith(QLatin1String("172."));
}

} // namespace TableRules
