#pragma once

#include "core/orders/order_draft.h"
#include "core/utils/app_error.h"
#include "core/utils/record.h"

#include <QList>
#include <QString>
#include <optional>

// What placing an order wrote: a new order, or the table's open order the lines joined.
struct PlacedOrder {
    qint64 orderId = 0;
    QString orderNo; // the new order's number, or the number of the open order the lines joined
    double totalAmount = 0.0; // the new order's total, or the open order's new total
    bool appended = false;
};

// Who prints the kitchen ticket of what an operation sends to the kitchen: a station's own
// ordering screen or checkout prints it itself; for a phone, nobody but the serving station can.
enum class KitchenTicketBy { Caller, ThisStation };

// What appending lines to an open order wrote.
struct AppendedItems {
    qint64 orderId = 0;
    double totalAmount = 0.0; // the order's new total
    qint64 added = 0; // lines written
};

// An order sent by an outside ordering platform: a takeaway priced from the menu.
struct OutsideOrderDraft {
    std::optional<qint64> tableId; // kept as sent
    QString tableName = QStringLiteral("外卖");
    QString customerName;
    QString customerPhone;
    QString remark;
    QList<OrderLineDraft> lines; // prices are not taken; a quantity below 1 leaves the line out
};

// The one owner of placing an order and of adding dishes to an open one, on every road: the
// ordering screen, the checkout, opening a table, the data client's local road, and the order
// routes of the HTTP server. Each operation checks its input before anything is written
// (refusing with the text and status the order routes answer), writes in one transaction,
// writes its log line, and announces itself once its writes are committed (inside a group
// commit: once the group has committed).
class OrderService
{
public:
    // ===== Operations =====

    // Writes the draft as a new order with its lines: a new number unless the draft carries
    // a new one of our own form; totals from the lines; the "下单" log line; "new_order".
    static PlacedOrder placeOrder(const OrderDraft& draft);
    // placeOrder, except that an order for a table (0 included) that has an open order adds
    // its lines to that order: what POST /api/order does for phones and client stations.
    // With ThisStation, the kitchen ticket of what goes to the kitchen (the whole new order,
    // or the added lines only) prints on this station's printer.
    static PlacedOrder placeOrAppend(
        const OrderDraft& draft, KitchenTicketBy ticket = KitchenTicketBy::Caller);
    // Adds lines to an open order (in progress, unpaid); its totals follow, and a finished
    // order goes back to the kitchen when a line needs cooking. Each line waits in the kitchen
    // from its own time. Announces "items_added" and prints a kitchen ticket of the added lines
    // that need cooking on this station's printer. placeOrAppend appends in the same way.
    static AppendedItems appendItems(qint64 orderId, const QList<OrderLineDraft>& lines);
    // An outside platform's order: lines named and priced from the menu (the platform's names
    // are not taken), the customer's details in the "外部订单" log line, no order number and
    // no event. Returns the new order's id and total.
    // Every failure is a refusal "解析订单失败: …": the menu's own text when it cannot be read,
    // "服务器内部错误" (the database's text logged) when the order cannot be written.
    static std::pair<qint64, double> placeOutsideOrder(const OutsideOrderDraft& draft);

    // ===== Checks and look-ups the order routes also call in their own order of answers =====

    // The name an order for `tableId` carries: `givenName` when not empty, else the table's
    // own name; "外卖" without either. Refuses a table id below 0 and one above 0 that no table
    // has.
    static QString tableNameFor(std::optional<qint64> tableId, const QString& givenName);
    // A line's sent price (not below 0) and quantity (above 0), refused in the body shape of
    // the route that asks: POST /api/order answers these bare, add-items in the envelope.
    static void checkPrice(double price, RefusedError::Body body);
    static void checkQuantity(double quantity, RefusedError::Body body);
    // The open order of a table: newest first, in progress and unpaid; empty when none. Only
    // what adding lines to it needs: id, order_no, table_id, table_name and kitchen_status.
    static Record openOrderOf(qint64 tableId);
    // An open order by id; refuses (404) one that is missing, finished or paid.
    static Record openOrder(qint64 orderId);

    // The dishes of the menu by id, read once and kept while no dish is written (also by
    // another program on the file). refreshMenu() once per order, then look lines up.
    static void refreshMenu();
    static Record menuDish(qint64 dishId); // empty when there is none
    // The name a line of `dish` (found by `dishId`) carries: the menu's, "菜品#<id>" when it
    // has none.
    static QString menuDishName(qint64 dishId, const Record& dish);
};
