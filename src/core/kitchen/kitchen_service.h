#pragma once

#include "core/kitchen/kitchen_board.h"
#include "core/utils/record.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

// The kitchen's operations: rushing a dish, marking a dish done, setting a whole order's
// kitchen state, and the queue as the kitchen display reads it. Every road (the main
// station's routes, the data client's local road) goes through here, so each rule, log line
// and event holds wherever the operation starts. Refusals throw RefusedError before anything
// is written; events go out after the commit.
class KitchenService
{
public:
    // Keys of a KitchenOrderView, of each of its lines, and of a line just done, in the order
    // the main station writes them.
    static const QStringList& viewKeys();
    static const QStringList& lineKeys();
    static const QStringList& doneKeys();

    // The queue: orders with a dish still to cook, not cancelled, paid or not (paying hides
    // no dish), newest first, each shaped by kitchenView().
    static RecordList kitchenOrders();
    // An order (with its lines under "items") as the display reads it: kitchen_status
    // "待制作" when null, each line reduced to lineKeys() with empty texts and flags 0 for what
    // is missing.
    static Record kitchenView(const Record& order);
    // The board KitchenModel::build makes of kitchenOrders(), read straight from the file;
    // empty when the read fails. Throws AppError where build would.
    static KitchenBoard kitchenBoard(const QDateTime& now);
    // The same board, read and built on a worker thread with a connection of its own, so that a
    // queue of thousands of lines does not hold the loop; on the loop where only the station's
    // connection sees every write (inside a transaction). With `changed`, only the orders named
    // there, those new to the queue, those whose kitchen stamp moved since the last read and the
    // lines added since are read, the rest is the last read's: every writer of what a card
    // shows raises its order's kitchen stamp, so such a read shows what a whole read would.
    static QCoro::Task<KitchenBoard> kitchenBoardLater(
        QDateTime now, std::optional<QSet<qint64>> changed = std::nullopt);
    // Lines marked done within the last five minutes, newest first, at most 20, as doneKeys().
    // Throws when the read fails.
    static RecordList recentlyDone();

    // Sets the line's is_urgent and announces "item_urgent" with its order's table name.
    // Refuses a line that does not exist (404 "菜品不存在").
    static void markItemUrgent(qint64 itemId);
    // Marks the line done, moves its order's kitchen state on (a paid order whose last dish is
    // out is completed; the order's last dish logs "出餐"), and announces "item_done" and then
    // "kitchen_update" with the state stored. Refuses an unknown line (404), a line of another order (400
    // "菜品与订单不匹配") and a refunded line (400 "该菜品已退"). The "出餐" line names the employee
    // given (none named: "管理员").
    static void markItemDone(qint64 itemId, qint64 orderId, std::optional<qint64> employeeId = std::nullopt,
        const QString& employeeName = {});
    // Marks the lines of one card done together ("全部出餐"), under the rules of markItemDone:
    // one refused line (or an empty list, 400) refuses them all. Announces one "item_done" with
    // dish_name "" and the lines' ids under item_ids, then "kitchen_update" with the state stored.
    static void markItemsDone(qint64 orderId, const QList<qint64>& itemIds,
        std::optional<qint64> employeeId = std::nullopt, const QString& employeeName = {});

    // The kitchen word a request may send ("done", "Served", ...) as stored; other words as sent.
    static QString storedWord(const QString& word);
    // Stores the order's kitchen state from `word` (storedWord) and raises its version; with
    // `version`, only when the order is still at it. "已出餐" finishes every unrefunded line,
    // logs "出餐" and announces "item_done" after "kitchen_update"; "已上菜" completes the order.
    // Refuses an unknown order (404 "订单不存在") and a stale version (409), both answered
    // without data. Answers the word stored. The "出餐" line names the employee given, as
    // markItemDone's does.
    static QString setOrderKitchenStatus(qint64 orderId, const QString& word,
        std::optional<qint64> version = std::nullopt, std::optional<qint64> employeeId = std::nullopt,
        const QString& employeeName = {});
};
