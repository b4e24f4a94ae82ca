#include "core/orders/order_service.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"
#include "core/data/db_write_stamp.h"
#include "core/kitchen/kitchen_status.h"
#include "core/notify/station_events.h"
#include "core/orders/order_status.h"
#include "core/platform/clock.h"
#include "core/print/kitchen_ticket.h"
#include "core/utils/app_logger.h"
#include "core/utils/json_writer.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace
{

const QString kHotKitchen = QStringLiteral("热菜间");
const QString kNoTable = QStringLiteral("外卖");
const QString kDefaultOperator = QStringLiteral("管理员");
const QString kOutsideOperator = QStringLiteral("外部接口");
const QString kOutsideParseFailed = QStringLiteral("解析订单失败: ");

// ----- the menu, by id and by name -----

struct MenuCache {
    bool built = false;
    quint64 stamp = 0;
    qint64 dataVersion = 0;
    QHash<qint64, Record> byId;
    QHash<QString, qint64> firstIdByName; // the lowest id of each name, as a look-up by name finds it
};

MenuCache& menu()
{
    static MenuCache cache;
    return cache;
}

// The first dish of that name (the kitchen routes lines by name); empty when none.
Record dishNamed(const QVariant& name)
{
    const MenuCache& c = menu();
    if (name.isNull())
        return {};
    const auto found = c.firstIdByName.constFind(name.toString());
    return found == c.firstIdByName.cend() ? Record() : c.byId.value(*found);
}

// The same for the data layer (the menu must be current).
Record menuDishNamed(const QString& name)
{
    return dishNamed(QVariant(name));
}

// ----- values -----

// A quantity as stored: whole numbers as integers (the column is INTEGER, the event and the
// tickets show "2", not "2.0"), a cashier's half portion as it is.
QVariant quantityValue(double quantity)
{
    if (std::isfinite(quantity) && quantity == std::trunc(quantity) && std::abs(quantity) < 9.0e15)
        return qint64(quantity);
    return quantity;
}

// A total as the log line writes it: 38 as "38.0".
QString decimalText(double d)
{
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 1e15)
        return QString::number(qint64(d)) + QStringLiteral(".0");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Texts are written as texts: a caller's null string is stored as the empty text a client
// station's JSON would carry, so both roads write the same row.
QString text(const QString& s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

QVariant idOrNull(std::optional<qint64> id)
{
    return id ? QVariant(*id) : QVariant();
}

// A number of our own form ("OV", 14 digits of time, the sequence): a station that drew it
// from us may send it with its order.
bool isOrderNumber(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^OV[0-9]{18,30}$"));
    return re.match(text).hasMatch();
}

// ----- lines -----

// A line as written: a known dish sets the price, kitchen and skip_kitchen and, when the line
// has none, the name; an unknown one keeps what was given. The menu must be current.
Record resolvedLine(const OrderLineDraft& line)
{
    QString name = line.dishName;
    double price = line.price;
    QString station = kHotKitchen;
    qint64 skipKitchen = 0;
    if (line.dishId) {
        const Record dish = menu().byId.value(*line.dishId);
        const QString fallbackName = QStringLiteral("菜品#%1").arg(*line.dishId);
        if (!dish.isEmpty()) {
            if (name.isEmpty()) {
                const QVariant dishName = dish.value(QStringLiteral("name"));
                name
                    = dishName.isNull() || dishName.toString().isEmpty() ? fallbackName : dishName.toString();
            }
            price = dish.value(QStringLiteral("price")).toDouble();
            const QVariant s = dish.value(QStringLiteral("kitchen_station"));
            station = s.isNull() ? kHotKitchen : s.toString();
            skipKitchen = dish.value(QStringLiteral("skip_kitchen")).toLongLong();
        } else if (name.isEmpty()) {
            name = fallbackName;
        }
    } else if (name.isEmpty()) {
        name = QStringLiteral("未知菜品");
    }
    return Record { { QStringLiteral("dish_name"), name },
        { QStringLiteral("dish_id"), idOrNull(line.dishId) }, { QStringLiteral("price"), price },
        { QStringLiteral("quantity"), quantityValue(line.quantity) },
        { QStringLiteral("subtotal"), price * line.quantity },
        { QStringLiteral("remark"), text(line.remark) }, { QStringLiteral("spec_name"), text(line.specName) },
        { QStringLiteral("kitchen_station"), station }, { QStringLiteral("skip_kitchen"), skipKitchen } };
}

QVariantList eventItems(const RecordList& lines)
{
    QVariantList items;
    items.reserve(lines.size());
    for (const Record& line : lines)
        items << JsonObject {
            { QStringLiteral("dish_name"), line.value(QStringLiteral("dish_name")) },
            { QStringLiteral("quantity"), line.value(QStringLiteral("quantity")) }
        }.toVariant();
    return items;
}

// ----- placing -----

// A draft that passed the checks every order passes: its table's name and its lines as written.
struct Prepared {
    QString tableName;
    RecordList lines;
    double total = 0.0;
};

Prepared prepare(const OrderDraft& draft)
{
    Prepared p;
    p.tableName = OrderService::tableNameFor(draft.tableId, draft.tableName);
    for (const OrderLineDraft& line : draft.lines) {
        OrderService::checkPrice(line.price, RefusedError::Body::Bare);
        OrderService::checkQuantity(line.quantity, RefusedError::Body::Bare);
    }
    OrderService::refreshMenu();
    p.lines.reserve(draft.lines.size());
    for (const OrderLineDraft& line : draft.lines) {
        p.lines << resolvedLine(line);
        p.total += p.lines.last().value(QStringLiteral("subtotal")).toDouble();
    }
    if (p.lines.isEmpty())
        throw RefusedError(QStringLiteral("订单不能为空"), 400, RefusedError::Body::Bare);
    return p;
}

PlacedOrder writeNewOrder(const OrderDraft& draft, Prepared p, KitchenTicketBy ticketBy)
{
    // The discount and rounding take at most the order's total away (or add it).
    const double discount = draft.discountAmount;
    const double rounding = draft.roundingAmount;
    if (discount < 0)
        throw RefusedError(QStringLiteral("优惠金额不能为负数"));
    if (!std::isfinite(discount) || discount > p.total)
        throw RefusedError(QStringLiteral("优惠金额不能超过订单总额"));
    if (!std::isfinite(rounding) || std::abs(rounding) > p.total)
        throw RefusedError(QStringLiteral("抹零金额不能超过订单总额"));
    const QString operatorName = draft.operatorName.isEmpty() ? kDefaultOperator : draft.operatorName;

    qint64 orderId = 0;
    QString orderNo;
    {
        // Number, order, lines, table state and the log line commit together.
        DBHelper::Transaction tx;
        // A number of our form must be new: two orders with one number would be paid as one.
        const bool ownNumber = isOrderNumber(draft.orderNo);
        if (ownNumber
            && !DBHelper::queryOne(
                QStringLiteral("SELECT id FROM orders WHERE order_no = ? LIMIT 1"), { draft.orderNo })
                    .isEmpty())
            throw RefusedError(QStringLiteral("订单号已存在"));
        orderNo = ownNumber ? draft.orderNo : DBHelper::genOrderNo();
        Record order { { QStringLiteral("order_no"), orderNo },
            { QStringLiteral("table_id"), idOrNull(draft.tableId) },
            { QStringLiteral("table_name"), p.tableName }, { QStringLiteral("total_amount"), p.total },
            { QStringLiteral("final_amount"), std::max(p.total - discount + rounding, 0.0) },
            { QStringLiteral("discount_amount"), discount }, { QStringLiteral("rounding_amount"), rounding },
            { QStringLiteral("discount_type"), text(draft.discountType) },
            { QStringLiteral("order_status"), OrderStatus::InProgress },
            { QStringLiteral("kitchen_status"), KitchenStatus::ToCook },
            { QStringLiteral("payment_status"), OrderStatus::Unpaid },
            { QStringLiteral("order_type"),
                draft.orderType.isEmpty() ? OrderStatus::DineIn : draft.orderType },
            { QStringLiteral("operator_id"), idOrNull(draft.operatorId) },
            { QStringLiteral("operator_name"), operatorName },
            { QStringLiteral("created_at"), Clock::nowIso() } };
        orderId = DBHelper::createOrder(order, p.lines, menuDishNamed);
        DBHelper::addLog(draft.operatorId, operatorName, QStringLiteral("下单"),
            p.tableName + QStringLiteral(" ¥") + decimalText(p.total) + QLatin1Char(' ')
                + QString::number(p.lines.size()) + QStringLiteral("道菜"));
        tx.commit();
    }

    // Stations (and with them the kitchen ticket) hear of the order once it is on disk.
    const std::optional<qint64> tableId
        = draft.tableId && *draft.tableId > 0 ? draft.tableId : std::optional<qint64>();
    // The stream writes the payload's keys in this order.
    QVariant data = JsonObject {
        { QStringLiteral("order_id"), orderId }, { QStringLiteral("order_no"), orderNo },
        { QStringLiteral("table_id"), idOrNull(tableId) }, { QStringLiteral("table_name"), p.tableName },
        { QStringLiteral("total_amount"), p.total }, { QStringLiteral("items"), eventItems(p.lines) }
    }.toVariant();
    // Lines that skip the kitchen were written done: they are not on the ticket.
    const QVariantList toCook
        = ticketBy == KitchenTicketBy::ThisStation ? KitchenTicket::linesToCook(p.lines) : QVariantList();
    const Record ticket
        = toCook.isEmpty() ? Record() : KitchenTicket::of(orderId, orderNo, p.tableName, toCook);
    DbWriteGroup::afterCommit([orderId, orderNo, tableId, data = std::move(data), table = p.tableName,
                                  total = p.total, count = p.lines.size(), ticket] {
        StationEvents::instance().announceOrderPlaced(orderId, tableId.value_or(0), data);
        if (!ticket.isEmpty()) [[maybe_unused]]
            auto printing = KitchenTicket::print(ticket); // runs on by itself
        AppLogger::business(QStringLiteral("新订单创建"),
            QVariantMap { { QStringLiteral("order_id"), orderId }, { QStringLiteral("order_no"), orderNo },
                { QStringLiteral("table"), table }, { QStringLiteral("total"), total },
                { QStringLiteral("item_count"), count } });
    });
    return PlacedOrder { orderId, orderNo, p.total, false };
}

// ----- appending -----

// A dish that goes back to the kitchen brings a finished order back into the queue; what has
// been served stays served.
void reopenKitchen(qint64 orderId, const QVariant& kitchenStatus, bool addedToCook)
{
    const QString current = kitchenStatus.isNull() ? KitchenStatus::ToCook : kitchenStatus.toString();
    if (current != KitchenStatus::Done || !addedToCook)
        return;
    DBHelper::exec(QStringLiteral("UPDATE orders SET kitchen_status = ? WHERE id = ?"),
        { KitchenStatus::Cooking, orderId });
    DBHelper::orderChanged(orderId, DBHelper::OrderChange::BillAndCard);
}

// Lines resolved against a current menu, added to the open order `open`.
AppendedItems appendTo(
    const Record& open, RecordList lines, const QString& tableName, KitchenTicketBy ticketBy)
{
    const qint64 orderId = open.value(QStringLiteral("id")).toLongLong();
    double total = 0;
    {
        DBHelper::Transaction tx;
        bool toCook = false;
        // Added dishes wait from now, not from the order's time (where the file has the column).
        const QString now = Clock::nowIso();
        const bool lineTimes
            = DBHelper::columns(QStringLiteral("order_items")).contains(QStringLiteral("created_at"));
        for (Record& line : lines) {
            line.insert(QStringLiteral("order_id"), orderId);
            // Kitchen and state from the first dish of the line's name, as a new order's.
            const Record dish = dishNamed(line.value(QStringLiteral("dish_name")));
            const QVariant s = dish.value(QStringLiteral("kitchen_station"));
            line.insert(
                QStringLiteral("kitchen_station"), dish.isEmpty() || s.isNull() ? kHotKitchen : s.toString());
            const bool skips = dish.value(QStringLiteral("skip_kitchen")).toLongLong() == 1;
            line.insert(QStringLiteral("status"), skips ? KitchenStatus::Done : KitchenStatus::ToCook);
            if (lineTimes)
                line.insert(QStringLiteral("created_at"), now);
            toCook = toCook || !skips;
            line.insert(QStringLiteral("id"), DBHelper::addOrderItem(line));
        }
        total = DBHelper::recalcOrderTotal(orderId); // total, and final = total - discount, never below 0
        reopenKitchen(orderId, open.value(QStringLiteral("kitchen_status")), toCook);
        tx.commit();
    }
    const qint64 tableId = open.value(QStringLiteral("table_id")).toLongLong();
    const QString orderNo = open.value(QStringLiteral("order_no")).toString();
    QVariantList items;
    items.reserve(lines.size());
    for (const Record& line : lines)
        items << JsonObject {
            { QStringLiteral("id"), line.value(QStringLiteral("id")) }, // what a catch-up reads above
            { QStringLiteral("dish_name"), line.value(QStringLiteral("dish_name")) },
            { QStringLiteral("quantity"), line.value(QStringLiteral("quantity")) },
            { QStringLiteral("remark"), line.value(QStringLiteral("remark")) }
        }.toVariant();
    // The stream writes the payload's keys in this order.
    QVariant data = JsonObject {
        { QStringLiteral("order_id"), orderId },
        { QStringLiteral("order_no"), open.value(QStringLiteral("order_no")) }, // null: none given
        { QStringLiteral("table_id"), tableId > 0 ? QVariant(tableId) : QVariant() },
        { QStringLiteral("table_name"), tableName }, { QStringLiteral("items"), items }
    }.toVariant();
    // The kitchen gets a ticket of the added dishes only, not the whole order again.
    const QVariantList toCook
        = ticketBy == KitchenTicketBy::ThisStation ? KitchenTicket::linesToCook(lines) : QVariantList();
    const Record ticket
        = toCook.isEmpty() ? Record() : KitchenTicket::of(orderId, orderNo, tableName, toCook);
    DbWriteGroup::afterCommit(
        [orderId, tableId, data = std::move(data), ticket, tableName, count = lines.size(), total] {
            StationEvents::instance().announceDishesAdded(orderId, tableId, data);
            AppLogger::business(QStringLiteral("追加点菜"),
                QVariantMap { { QStringLiteral("order_id"), orderId }, { QStringLiteral("table"), tableName },
                    { QStringLiteral("item_count"), count }, { QStringLiteral("total"), total } });
            if (!ticket.isEmpty()) [[maybe_unused]]
                auto printing = KitchenTicket::print(ticket); // runs on by itself
        });
    return AppendedItems { orderId, total, qint64(lines.size()) };
}

} // namespace

// ===== Checks and look-ups =====

QString OrderService::tableNameFor(std::optional<qint64> tableId, const QString& givenName)
{
    if (tableId && *tableId < 0)
        throw RefusedError(QStringLiteral("无效的桌台ID"), 400, RefusedError::Body::Bare);
    if (!tableId || *tableId == 0)
        return givenName.isEmpty() ? kNoTable : givenName;
    Record table;
    try {
        // Only its name is needed; reading the whole row costs more than the look-up.
        table = DBHelper::queryOne(
            QStringLiteral("SELECT name FROM tables_info WHERE id = ? LIMIT 1"), { *tableId });
    } catch (const DbUnavailableError&) {
        throw; // the file's state, not the request's: answered as on every route
    } catch (const std::exception&) {
        throw RefusedError(QStringLiteral("桌台查询失败"));
    }
    if (table.isEmpty())
        throw RefusedError(QStringLiteral("桌台ID不存在，请选择有效的桌台"));
    if (!givenName.isEmpty())
        return givenName;
    const QVariant name = table.value(QStringLiteral("name"));
    return name.isNull() ? kNoTable : name.toString();
}

void OrderService::checkPrice(double price, RefusedError::Body body)
{
    if (!(price >= 0) || !std::isfinite(price))
        throw RefusedError(QStringLiteral("菜品价格不能为负数"), 400, body);
}

void OrderService::checkQuantity(double quantity, RefusedError::Body body)
{
    if (!(quantity > 0) || !std::isfinite(quantity))
        throw RefusedError(QStringLiteral("菜品数量必须大于等于1"), 400, body);
}

Record OrderService::openOrderOf(qint64 tableId)
{
    return DBHelper::openOrderOf(tableId);
}

Record OrderService::openOrder(qint64 orderId)
{
    // Dishes added to a paid order would never be paid for.
    const Record order = DBHelper::queryOne(QStringLiteral("SELECT * FROM orders WHERE id = ? "
                                                           "AND COALESCE(order_status, '') NOT IN (?, ?) "
                                                           "AND COALESCE(payment_status, '') <> ? LIMIT 1"),
        { orderId, OrderStatus::Completed, OrderStatus::Cancelled, OrderStatus::Paid });
    if (order.isEmpty())
        throw RefusedError(QStringLiteral("订单不存在或已完成"), 404);
    return order;
}

void OrderService::refreshMenu()
{
    // A price, a sold-out mark or a deletion is seen by the next order, whoever wrote it: the
    // data layer's write stamp for this program, SQLite's data_version for another one.
    static const QStringList tables { QStringLiteral("dishes") };
    MenuCache& c = menu();
    const quint64 stamp = DbWrites::stamp(tables);
    const qint64 dataVersion = DBHelper::scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    if (c.built && c.stamp == stamp && c.dataVersion == dataVersion)
        return;
    c.built = false;
    c.byId.clear();
    c.firstIdByName.clear();
    for (const Record& d : DBHelper::query(QStringLiteral("SELECT * FROM dishes ORDER BY id"))) {
        const qint64 id = d.value(QStringLiteral("id")).toLongLong();
        c.byId.insert(id, d);
        const QVariant name = d.value(QStringLiteral("name"));
        if (!name.isNull() && !c.firstIdByName.contains(name.toString()))
            c.firstIdByName.insert(name.toString(), id);
    }
    c.stamp = stamp;
    c.dataVersion = dataVersion;
    c.built = true;
}

Record OrderService::menuDish(qint64 dishId)
{
    return menu().byId.value(dishId);
}

QString OrderService::menuDishName(qint64 dishId, const Record& dish)
{
    const QVariant name = dish.value(QStringLiteral("name"));
    return name.isNull() || name.toString().isEmpty() ? QStringLiteral("菜品#%1").arg(dishId)
                                                      : name.toString();
}

// ===== Operations =====

PlacedOrder OrderService::placeOrder(const OrderDraft& draft)
{
    return writeNewOrder(draft, prepare(draft), KitchenTicketBy::Caller);
}

PlacedOrder OrderService::placeOrAppend(const OrderDraft& draft, KitchenTicketBy ticket)
{
    Prepared p = prepare(draft);
    if (draft.tableId) {
        const Record open = openOrderOf(*draft.tableId);
        if (!open.isEmpty()) {
            const AppendedItems added = appendTo(open, std::move(p.lines), p.tableName, ticket);
            // The lines went into this order: its number is the one to show and print.
            return PlacedOrder { added.orderId, open.value(QStringLiteral("order_no")).toString(),
                added.totalAmount, true };
        }
    }
    return writeNewOrder(draft, std::move(p), ticket);
}

AppendedItems OrderService::appendItems(qint64 orderId, const QList<OrderLineDraft>& lines)
{
    const Record order = openOrder(orderId);
    if (lines.isEmpty())
        throw RefusedError(QStringLiteral("缺少items"));
    // Every line is checked before the first is written.
    for (const OrderLineDraft& line : lines) {
        checkPrice(line.price, RefusedError::Body::Envelope);
        checkQuantity(line.quantity, RefusedError::Body::Envelope);
    }
    refreshMenu();
    RecordList resolved;
    resolved.reserve(lines.size());
    for (const OrderLineDraft& line : lines)
        resolved << resolvedLine(line);
    const QVariant tableName = order.value(QStringLiteral("table_name"));
    // No station screen stands behind this road to print the added lines.
    return appendTo(order, std::move(resolved), tableName.isNull() ? kNoTable : tableName.toString(),
        KitchenTicketBy::ThisStation);
}

std::pair<qint64, double> OrderService::placeOutsideOrder(const OutsideOrderDraft& draft)
{
    // Names, prices and kitchens come from the menu, never from the platform. A menu
    // that cannot be read refuses the order, telling the platform why.
    try {
        refreshMenu();
    } catch (const AppError& e) {
        throw RefusedError(kOutsideParseFailed + e.message());
    }
    RecordList lines;
    double total = 0;
    for (const OrderLineDraft& line : draft.lines) {
        if (!(line.quantity >= 1))
            continue;
        QString name = line.dishName;
        double price = 0;
        QVariant station = kHotKitchen;
        QVariant skipKitchen = qint64(0);
        if (line.dishId) {
            const Record dish = menuDish(*line.dishId);
            if (!dish.isEmpty()) {
                // The kitchen is told the menu's dish, whatever the platform called it.
                name = menuDishName(*line.dishId, dish);
                const QVariant p = dish.value(QStringLiteral("price"));
                price = p.isNull() ? 0.0 : p.toDouble();
                if (!dish.value(QStringLiteral("kitchen_station")).isNull())
                    station = dish.value(QStringLiteral("kitchen_station"));
                if (!dish.value(QStringLiteral("skip_kitchen")).isNull())
                    skipKitchen = dish.value(QStringLiteral("skip_kitchen")).toLongLong();
            }
        }
        const double subtotal = price * line.quantity;
        total += subtotal;
        lines << Record { { QStringLiteral("dish_name"), name },
            { QStringLiteral("dish_id"), idOrNull(line.dishId) }, { QStringLiteral("price"), price },
            { QStringLiteral("quantity"), quantityValue(line.quantity) },
            { QStringLiteral("subtotal"), subtotal }, { QStringLiteral("remark"), line.remark },
            { QStringLiteral("spec_name"), line.specName }, { QStringLiteral("kitchen_station"), station },
            { QStringLiteral("skip_kitchen"), skipKitchen } };
    }
    if (lines.isEmpty())
        throw RefusedError(QStringLiteral("有效订单项为空"));

    // The orders table has no customer, remark or employee columns: the platform's operator
    // goes into operator_id/operator_name, the customer's details into the log line.
    Record order { { QStringLiteral("table_id"), idOrNull(draft.tableId) },
        { QStringLiteral("table_name"), draft.tableName }, { QStringLiteral("total_amount"), total },
        { QStringLiteral("discount_amount"), 0.0 }, { QStringLiteral("final_amount"), total },
        { QStringLiteral("payment_status"), OrderStatus::Unpaid },
        { QStringLiteral("order_status"), OrderStatus::InProgress },
        { QStringLiteral("order_type"), OrderStatus::Takeaway }, { QStringLiteral("operator_id"), qint64(0) },
        { QStringLiteral("operator_name"), kOutsideOperator } };
    qint64 orderId = 0;
    try {
        DBHelper::Transaction tx;
        orderId = DBHelper::createOrder(order, lines, menuDishNamed);
        // Written directly (not through addLog, which swallows failures): a lost line rolls
        // the order back with it.
        DBHelper::insert(QStringLiteral("operation_logs"),
            { { QStringLiteral("employee_id"), qint64(0) },
                { QStringLiteral("employee_name"), kOutsideOperator },
                { QStringLiteral("action"), QStringLiteral("外部订单") },
                { QStringLiteral("detail"),
                    QStringLiteral("订单%1 顾客:%2 电话:%3 备注:%4")
                        .arg(QString::number(orderId), draft.customerName, draft.customerPhone,
                            draft.remark) },
                { QStringLiteral("created_at"), Clock::nowIso() } });
        tx.commit();
    } catch (const DbUnavailableError&) {
        throw; // nor is a file that cannot be written
    } catch (const std::exception& e) {
        // A full disk is not the platform's fault: the server answers it as such.
        if (QString::fromUtf8(e.what()).contains(QLatin1String("database or disk is full")))
            throw;
        // The database's own text goes to the log, not to the platform.
        AppLogger::error(QStringLiteral("外部订单写入失败"), { { QStringLiteral("table"), draft.tableName } },
            QString::fromUtf8(e.what()));
        throw RefusedError(kOutsideParseFailed + QStringLiteral("服务器内部错误"));
    }

    DbWriteGroup::afterCommit([orderId, table = draft.tableName, customer = draft.customerName,
                                  count = qint64(lines.size()), total] {
        AppLogger::business(QStringLiteral("外部订单创建"),
            QVariantMap { { QStringLiteral("order_id"), orderId }, { QStringLiteral("table"), table },
                { QStringLiteral("customer"), customer }, { QStringLiteral("item_count"), count },
                { QStringLiteral("total"), total } });
    });
    return { orderId, total };
}
