/*
 * Writes a year of test orders, their lines and waiter calls with three set-based SQL statements,
 * so that no row is sent from C++. Recursive counters produce the row numbers, and remainders of
 * those numbers choose tables, payments, dishes and states, so the mix is the same on each run.
 * The orders must go in before their lines, which are selected from the orders table.
 */
#pragma once

// Fills the station's database with a year of business: orders spread evenly over the year
// with mixed payment methods and states, five lines each from the seeded menu, some waiter
// calls. Runs in one transaction on the program's own open file.
#include "core/data/db_helper.h"

#include <QDateTime>

struct YearData {
    int year = 2025;
    qint64 orders = 200000;
    int linesPerOrder = 5;
    int openOrders = 40; // the newest ones stay in progress and unpaid

    void build() const
    {
        const qint64 start = QDateTime(QDate(year, 1, 1), QTime(0, 0)).toSecsSinceEpoch();
        const qint64 span = QDateTime(QDate(year + 1, 1, 1), QTime(0, 0)).toSecsSinceEpoch() - start;
        // Seconds between orders: a year of 31,536,000 s with 200,000 orders gives 157.68, so
        // order 1 falls at 00:02:37 on 1 January.
        const double step = double(span) / double(orders);
        // The values bound below follow the order of the question marks. `i > orders - openOrders`
        // leaves orders 199,961 to 200,000 open, and the UTC offset is added because 'unixepoch'
        // formats in UTC.
        DBHelper::Transaction tx;
        // Local times, written as the program writes them (yyyy-MM-ddTHH:mm:ss.zzz).
        DBHelper::exec(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
                " INSERT INTO orders (order_no, table_id, table_name, total_amount, final_amount,"
                "  payment_method, payment_status, order_status, kitchen_status, order_type,"
                "  created_at, version)"
                " SELECT printf('B%08d', i), i % 11, CASE WHEN i % 11 = 0 THEN '柜台' ELSE (i % 11) || "
                "'号桌' END,"
                "  (i % 300) + 12.5, (i % 300) + 12.25,"
                "  CASE i % 10 WHEN 0 THEN '现金' WHEN 1 THEN '现金' WHEN 2 THEN '现金' WHEN 3 THEN '现金'"
                "   WHEN 4 THEN '微信' WHEN 5 THEN '微信' WHEN 6 THEN '微信' WHEN 7 THEN '支付宝'"
                "   WHEN 8 THEN '会员' ELSE '会员余额' END,"
                "  CASE WHEN i > ? - ? OR i % 50 = 0 THEN '未支付' ELSE '已支付' END,"
                "  CASE WHEN i > ? - ? THEN '进行中' ELSE '已完成' END,"
                "  CASE WHEN i > ? - ? THEN '待制作' ELSE '已出餐' END, '堂食',"
                "  strftime('%Y-%m-%dT%H:%M:%f', ? + CAST(i * ? AS INTEGER), 'unixepoch'), 1"
                " FROM n"),
            { orders, orders, openOrders, orders, openOrders, orders, openOrders,
                start + QDateTime::currentDateTime().offsetFromUtc(), step });
        DBHelper::exec(
            QStringLiteral(
                "WITH RECURSIVE k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < ?)"
                " INSERT INTO order_items (order_id, dish_id, dish_name, price, quantity, subtotal,"
                "  status, kitchen_station, skip_kitchen)"
                " SELECT o.id, d.id, d.name, d.price, (o.id + k.j) % 3 + 1, d.price * ((o.id + k.j) % 3 + 1),"
                "  CASE WHEN o.order_status = '进行中' THEN '待制作'"
                "       WHEN (o.id * 7 + k.j) % 97 = 0 THEN '已退菜' ELSE '已出餐' END,"
                "  d.kitchen_station, d.skip_kitchen"
                " FROM orders o CROSS JOIN k JOIN dishes d ON d.id = (o.id * 3 + k.j) % 15 + 1"),
            { linesPerOrder });
        // Calls 1991 to 2000 stay pending.
        DBHelper::exec(QStringLiteral(
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2000)"
            " INSERT INTO call_records (table_id, table_name, status, created_at)"
            " SELECT i % 10 + 1, (i % 10 + 1) || '号桌', CASE WHEN i > 1990 THEN '待处理' ELSE 'handled' END,"
            "  '2025-06-01T12:00:00.000' FROM c"));
        tx.commit();
    }
};
