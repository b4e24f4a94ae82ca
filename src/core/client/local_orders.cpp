#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"
#include "core/orders/order_service.h"
#include "core/orders/payment_service.h"

// Orders and their lines. The local road: this station's own database file.

// Always a new order: the main station adds the lines of a table's order to its open one.
QCoro::Task<CreatedOrder> LocalDataClient::createOrder(Record order, RecordList items)
{
    const PlacedOrder placed = OrderService::placeOrder(OrderDraft::fromRecords(order, items));
    co_return CreatedOrder { placed.orderId, placed.orderNo, placed.appended };
}

QCoro::Task<QString> LocalDataClient::genOrderNo()
{
    co_return DBHelper::genOrderNo();
}

QCoro::Task<RecordList> LocalDataClient::getOrders(Read)
{
    co_return DBHelper::getOrders();
}

QCoro::Task<RecordList> LocalDataClient::getOrdersByTableId(qint64 tableId, Read)
{
    co_return DBHelper::getOrdersByTableId(tableId);
}

QCoro::Task<PagedResult> LocalDataClient::getOrdersPaginated(int page, int pageSize, Read)
{
    co_return DBHelper::getOrdersPaginated(page, pageSize);
}

QCoro::Task<RecordList> LocalDataClient::getOrderItems(qint64 orderId, Read)
{
    co_return DBHelper::getOrderItems(orderId);
}

QCoro::Task<Record> LocalDataClient::getAddedItemsAfter(qint64 afterId, Read)
{
    constexpr int Limit = 500; // as the main station answers
    co_return DBHelper::getAddedItemsAfter(afterId, Limit);
}

QCoro::Task<qint64> LocalDataClient::updateOrder(qint64 orderId)
{
    co_return PaymentService::complete(orderId);
}

QCoro::Task<void> LocalDataClient::completeOrder(qint64 orderId, std::optional<qint64>)
{
    PaymentService::complete(orderId);
    co_return;
}

QCoro::Task<qint64> LocalDataClient::updateOrderFields(qint64 orderId, Record fields)
{
    co_return PaymentService::updateFields(orderId, fields);
}

QCoro::Task<Record> LocalDataClient::getOrderById(qint64 orderId)
{
    co_return DBHelper::getOrderById(orderId);
}
