// Kitchen progress: dishes marked done, whole-order kitchen states, rushed dishes, the queue.
#include "../client/task_runner.h"
#include "db_fixture.h"
#include "old_db_files.h"

#include "core/data/db_write_group.h"
#include "core/kitchen/kitchen_service.h"
#include "core/orders/order_service.h"
#include "core/orders/payment_service.h"
#include "core/utils/app_error.h"
#include "core/utils/app_logger.h"

#include <QSet>

#include <algorithm>

class TstDbKitchen : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_db.fresh(); }
    void cleanup() { m_db.done(); }

    void dishesMarkedDone();
    void lastDish_data();
    void lastDish();
    void refundedAndOldLines();
    void lineOfAnUpgradedFile();
    void fileWithoutUpdatedAt();
    void laterStateStays();
    void wrongOrderIdJudgesTheLinesOwnOrder();
    void wholeOrderStates_data();
    void wholeOrderStates();
    void unknownOrderChangesNoLine();
    void rushedDish();
    void kitchenQueueMatchesFilteredOrders();
    void boardReadFromTheFile_data();
    void boardReadFromTheFile();
    void boardReadApartSeesEveryWrite();
    void boardReadOfChangedOrders();
    void everyWriterShowsAtTheNextRead_data();
    void everyWriterShowsAtTheNextRead();

private:
    // An order of table `table` with three dishes that need cooking.
    static qint64 order(qint64 table = 3, const QString& pay = "未支付")
    {
        return DBHelper::createOrder(Record { { "table_id", table }, { "payment_status", pay } },
            RecordList { { { "dish_name", "宫保鸡丁" }, { "quantity", 1 } },
                { { "dish_name", "麻婆豆腐" }, { "quantity", 1 } },
                { { "dish_name", "水饺" }, { "quantity", 2 } } });
    }
    static QList<qint64> lines(qint64 orderId)
    {
        QList<qint64> ids;
        for (const Record& r : DBHelper::getOrderItems(orderId))
            ids << r.value("id").toLongLong();
        return ids;
    }
    static QString orderField(qint64 id, const char* column)
    {
        return DBHelper::scalar(QString("SELECT %1 FROM orders WHERE id = ?").arg(column), { id }).toString();
    }
    static QString lineStatus(qint64 id)
    {
        return DBHelper::scalar("SELECT status FROM order_items WHERE id = ?", { id }).toString();
    }
    static QString tableStatus(qint64 id)
    {
        return DBHelper::scalar("SELECT status FROM tables_info WHERE id = ?", { id }).toString();
    }
    DbFixture m_db;
};

void TstDbKitchen::dishesMarkedDone()
{
    const qint64 id = order();
    const QList<qint64> l = lines(id);
    QCOMPARE(orderField(id, "kitchen_status"), QString("待制作"));
    DBHelper::markItemDone(l[0], id);
    QCOMPARE(lineStatus(l[0]), QString("已出餐"));
    QCOMPARE(DBHelper::scalar("SELECT updated_at FROM order_items WHERE id = ?", { l[0] }).toString(),
        QString("2026-12-14T18:30:05.123"));
    QCOMPARE(orderField(id, "kitchen_status"), QString("制作中"));
    DBHelper::markItemDone(l[1], id);
    QCOMPARE(orderField(id, "kitchen_status"), QString("制作中"));
    DBHelper::markItemDone(l[2], id);
    QCOMPARE(orderField(id, "kitchen_status"), QString("已出餐"));
    // Each dish out raises the kitchen's stamp once (a board reads again the orders whose stamp
    // moved), and leaves the bill's version alone: a payment read before is still taken.
    QCOMPARE(orderField(id, "kitchen_stamp"), QString("3"));
    QCOMPARE(orderField(id, "version"), QString("0"));
}

void TstDbKitchen::lastDish_data()
{
    QTest::addColumn<bool>("paid");
    QTest::addColumn<bool>("otherOpenOrder");
    QTest::addColumn<QString>("orderStatus");
    QTest::addColumn<QString>("table");

    QTest::newRow("unpaid keeps the table") << false << false << "进行中"
                                            << "用餐中";
    QTest::newRow("paid frees the table") << true << false << "已完成"
                                          << "空闲";
    QTest::newRow("paid, another open order") << true << true << "已完成"
                                              << "用餐中";
}

void TstDbKitchen::lastDish()
{
    QFETCH(bool, paid);
    QFETCH(bool, otherOpenOrder);
    QFETCH(QString, orderStatus);
    QFETCH(QString, table);

    const qint64 id = order(3, paid ? "已支付" : "未支付");
    if (otherOpenOrder)
        order(3);
    for (qint64 line : lines(id))
        DBHelper::markItemDone(line, id);
    QCOMPARE(orderField(id, "kitchen_status"), QString("已出餐"));
    QCOMPARE(orderField(id, "order_status"), orderStatus);
    QCOMPARE(tableStatus(3), table);
}

void TstDbKitchen::refundedAndOldLines()
{
    const qint64 id = order();
    const QList<qint64> l = lines(id);
    DBHelper::markItemDone(l[0], id);
    DBHelper::refundOrderItem(l[1], "不要了", "收银员");
    // A line of an older file that still reads 正常 counts as not done.
    DBHelper::exec("UPDATE order_items SET status = '正常' WHERE id = ?", { l[2] });

    // Marking the refunded line leaves it alone, yet the order is judged again.
    DBHelper::exec("UPDATE orders SET kitchen_status = '待制作' WHERE id = ?", { id });
    DBHelper::markItemDone(l[1], id);
    QCOMPARE(lineStatus(l[1]), QString("已退菜"));
    QVERIFY(DBHelper::scalar("SELECT updated_at FROM order_items WHERE id = ?", { l[1] }).isNull());
    QCOMPARE(orderField(id, "kitchen_status"), QString("制作中"));

    DBHelper::markItemDone(l[2], id);
    QCOMPARE(lineStatus(l[2]), QString("已出餐"));
    QCOMPARE(orderField(id, "kitchen_status"), QString("已出餐"));
}

void TstDbKitchen::lineOfAnUpgradedFile()
{
    m_db.fromOldFile(OldDbFiles::build(4, OldDbFiles::Shifts::None));
    // In a file that came through the version-5 step, a line written without a status is 正常.
    const qint64 id
        = DBHelper::createOrder(Record { { "table_id", 1 } }, RecordList { { { "dish_name", "宫保鸡丁" } } });
    const qint64 old = DBHelper::addOrderItem({ { "order_id", id }, { "dish_name", "面条" } });
    QCOMPARE(lineStatus(old), QString("正常"));
    DBHelper::markItemDone(lines(id)[0], id);
    QCOMPARE(orderField(id, "kitchen_status"), QString("制作中"));
    auto queued = [] {
        QList<qint64> ids;
        for (const Record& o : DBHelper::getKitchenOrders())
            ids << o.value("id").toLongLong();
        return ids;
    };
    // The old file's open order (2) waits in the queue too. Its paid one (1) was paid before lines
    // kept their own time, when paying took an order off the queue: its dishes, never marked
    // done, do not come back.
    QCOMPARE(queued(), (QList<qint64> { id, 2 }));
    DBHelper::markItemDone(old, id);
    QCOMPARE(lineStatus(old), QString("已出餐"));
    QCOMPARE(orderField(id, "kitchen_status"), QString("已出餐"));
    QCOMPARE(queued(), (QList<qint64> { 2 }));
    // A paid order written now stays until its dishes are out.
    const qint64 paid = order(3, "已支付");
    QCOMPARE(queued(), (QList<qint64> { paid, 2 }));
}

void TstDbKitchen::fileWithoutUpdatedAt()
{
    // A file of a later program version that never got updated_at is judged as any other: it is
    // imported into a new file that has the column, its orders kept.
    QStringList sql = OldDbFiles::build(12, OldDbFiles::Shifts::Current);
    sql.last() = QStringLiteral("PRAGMA user_version = %1").arg(DBHelper::kSchemaVersion + 1);
    m_db.fromOldFile(sql);
    QVERIFY(DBHelper::lastFileImport().imported);
    QVERIFY(DBHelper::columns("order_items").contains("updated_at"));

    // Order 2 of that file is open with two lines still to cook.
    DBHelper::markItemDone(3, 2);
    QCOMPARE(lineStatus(3), QString("已出餐"));
    QCOMPARE(orderField(2, "kitchen_status"), QString("制作中"));
    DBHelper::markItemDone(4, 2);
    QCOMPARE(orderField(2, "kitchen_status"), QString("已出餐"));
    QCOMPARE(orderField(2, "order_status"), QString("进行中"));
}

void TstDbKitchen::laterStateStays()
{
    // A caller's state is kept at creation, so an order can be 已出餐 with dishes open.
    const qint64 id = DBHelper::createOrder(Record { { "table_id", 2 }, { "kitchen_status", "已出餐" } },
        RecordList { { { "dish_name", "红烧肉" } }, { { "dish_name", "面条" } } });
    DBHelper::markItemDone(lines(id)[0], id);
    QCOMPARE(orderField(id, "kitchen_status"), QString("已出餐"));
}

void TstDbKitchen::wrongOrderIdJudgesTheLinesOwnOrder()
{
    const qint64 mine = order(3, "已支付");
    const qint64 other = order(4);
    const QList<qint64> l = lines(mine);
    DBHelper::markItemDone(l[0], mine);
    DBHelper::markItemDone(l[1], mine);

    QStringList warnings;
    AppLogger::setSink([&](AppLogger::Level level, const QString& text, const QVariant&) {
        if (level == AppLogger::Level::Warning)
            warnings << text;
    });
    DBHelper::markItemDone(l[2], other);
    AppLogger::setSink({});

    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings[0].contains(QString("owner_order_id=%1").arg(mine)));
    // The line's own order is finished and freed; the named one is untouched.
    QCOMPARE(orderField(mine, "kitchen_status"), QString("已出餐"));
    QCOMPARE(orderField(mine, "order_status"), QString("已完成"));
    QCOMPARE(tableStatus(3), QString("空闲"));
    QCOMPARE(orderField(other, "kitchen_status"), QString("待制作"));
    QCOMPARE(tableStatus(4), QString("用餐中"));

    // The right id logs nothing.
    const qint64 third = order(5);
    warnings.clear();
    AppLogger::setSink([&](AppLogger::Level level, const QString& text, const QVariant&) {
        if (level == AppLogger::Level::Warning)
            warnings << text;
    });
    DBHelper::markItemDone(lines(third)[0], third);
    AppLogger::setSink({});
    QVERIFY(warnings.isEmpty());
    QCOMPARE(orderField(third, "kitchen_status"), QString("制作中"));
}

void TstDbKitchen::wholeOrderStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("paid");
    QTest::addColumn<QStringList>("lineStates"); // after; the second line is refunded first
    QTest::addColumn<QString>("orderStatus");
    QTest::addColumn<QString>("table");

    QTest::newRow("cooking, done lines included")
        << "制作中" << false << QStringList { "制作中", "已退菜", "制作中" } << "进行中"
        << "用餐中";
    QTest::newRow("done, unpaid") << "已出餐" << false << QStringList { "已出餐", "已退菜", "已出餐" }
                                  << "进行中"
                                  << "用餐中";
    QTest::newRow("done, paid") << "已出餐" << true << QStringList { "已出餐", "已退菜", "已出餐" }
                                << "已完成"
                                << "空闲";
    QTest::newRow("served changes the order only")
        << "已上菜" << true << QStringList { "已出餐", "已退菜", "待制作" } << "进行中"
        << "用餐中";
    QTest::newRow("back to waiting") << "待制作" << false << QStringList { "已出餐", "已退菜", "待制作" }
                                     << "进行中"
                                     << "用餐中";
}

void TstDbKitchen::wholeOrderStates()
{
    QFETCH(QString, state);
    QFETCH(bool, paid);
    QFETCH(QStringList, lineStates);
    QFETCH(QString, orderStatus);
    QFETCH(QString, table);

    const qint64 id = order(3, paid ? "已支付" : "未支付");
    const QList<qint64> l = lines(id);
    DBHelper::markItemDone(l[0], id);
    DBHelper::refundOrderItem(l[1], "不要了", "收银员");
    DBHelper::exec("UPDATE orders SET version = NULL, kitchen_stamp = NULL WHERE id = ?", { id });

    QCOMPARE(DBHelper::updateKitchenStatus(id, state), 1);
    QCOMPARE(orderField(id, "kitchen_status"), state);
    QCOMPARE(orderField(id, "version"), QString("1"));
    QCOMPARE(orderField(id, "kitchen_stamp"), QString("1"));
    QStringList got;
    for (qint64 line : l)
        got << lineStatus(line);
    QCOMPARE(got, lineStates);
    QCOMPARE(orderField(id, "order_status"), orderStatus);
    QCOMPARE(tableStatus(3), table);
}

void TstDbKitchen::unknownOrderChangesNoLine()
{
    DBHelper::addOrderItem({ { "order_id", 999 }, { "dish_name", "米饭" }, { "status", "待制作" } });
    const QString before = DbFixture::dump();
    QCOMPARE(DBHelper::updateKitchenStatus(999, "已出餐"), 0);
    QCOMPARE(DBHelper::updateKitchenStatus(999, "制作中"), 0);
    QCOMPARE(DbFixture::dump(), before);
}

void TstDbKitchen::rushedDish()
{
    const qint64 id = order();
    const qint64 line = lines(id)[1];
    QCOMPARE(DBHelper::markOrderItemUrgent(line), 1);
    QCOMPARE(DBHelper::markOrderItemUrgent(line), 1);
    QCOMPARE(DBHelper::scalar("SELECT is_urgent FROM order_items WHERE id = ?", { line }).toLongLong(), 1);
    QCOMPARE(DBHelper::scalar("SELECT SUM(is_urgent) FROM order_items").toLongLong(), 1);
}

void TstDbKitchen::kitchenQueueMatchesFilteredOrders()
{
    // Same creation time for several orders: the queue keeps getOrders' order among them.
    const QString t = "2026-12-14T12:00:00.000";
    auto make = [&](const QVariant& kitchen, const QString& state, const QString& at) {
        const qint64 id = DBHelper::createOrder(
            Record { { "table_id", 3 }, { "created_at", at }, { "order_status", state } },
            RecordList { { { "dish_name", "红烧肉" } }, { { "dish_name", "可乐" } } });
        DBHelper::exec("UPDATE orders SET kitchen_status = ? WHERE id = ?", { kitchen, id });
        return id;
    };
    make("待制作", "进行中", t);
    make("制作中", "进行中", t);
    make(QVariant::fromValue(nullptr), "进行中", t); // kept
    make("已出餐", "进行中", t);
    make("已上菜", "进行中", t);
    make("待制作", "已完成", t); // paid or completed, its dishes still to cook: kept
    make("待制作", "已取消", t);
    const qint64 newest = make("待制作", "进行中", "2026-12-14T13:00:00.000");

    const RecordList queue = DBHelper::getKitchenOrders();
    QList<qint64> got;
    for (const Record& o : queue)
        got << o.value("id").toLongLong();
    QList<qint64> filtered;
    for (const Record& o : DBHelper::getOrders()) {
        const QVariant k = o.value("kitchen_status");
        if (o.value("order_status").toString() != "已取消"
            && (k.isNull() || (k.toString() != "已上菜" && k.toString() != "已出餐")))
            filtered << o.value("id").toLongLong();
    }
    QCOMPARE(got, filtered);
    QCOMPARE(got.size(), 5);
    QCOMPARE(got.first(), newest);
    for (const Record& o : queue) {
        const QVariantList items = o.value("items").toList();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].toMap(), DBHelper::getOrderItems(o.value("id").toLongLong())[0]);
    }
}

namespace
{
// Everything the board holds, as text: two boards alike print alike.
QString boardText(const KitchenBoard& board)
{
    QStringList out;
    for (const auto& [station, cards] : board.stations) {
        out << "station " + station;
        for (const KitchenOrder& c : cards) {
            out << QStringLiteral("  card %1 %2 %3 %4 %5")
                       .arg(c.orderId)
                       .arg(c.orderNo, c.tableName, c.createdAt.toString(Qt::ISODateWithMs), c.station);
            for (const KitchenItem& i : c.items)
                out << QStringLiteral("    line %1 %2 %3 [%4] [%5] %6 %7 %8")
                           .arg(i.id)
                           .arg(i.dishName)
                           .arg(i.quantity)
                           .arg(i.remark, i.specName, i.status)
                           .arg(i.isUrgent)
                           .arg(i.createdAt.toString(Qt::ISODateWithMs));
        }
    }
    for (const KitchenUrgentLine& u : board.urgentLines)
        out << QStringLiteral("urgent %1 %2 %3").arg(u.itemId).arg(u.tableName, u.dishName);
    return out.join('\n');
}

// The board, or the refusal's message.
QString boardOrRefusal(const std::function<KitchenBoard()>& read)
{
    try {
        return boardText(read());
    } catch (const AppError& e) {
        return QStringLiteral("refused: ") + QString::fromUtf8(e.what());
    }
}
} // namespace

void TstDbKitchen::boardReadFromTheFile_data()
{
    QTest::addColumn<QStringList>("changes"); // run on the queue below
    // Cards on the board, -1 when refused: each order's 水饺 is cooked at 面点间, its other
    // dishes at 热菜间.
    QTest::addColumn<int>("cards");
    QTest::newRow("as placed") << QStringList {} << 10;
    QTest::newRow("done, refunded and rushed lines") << QStringList {
        "UPDATE order_items SET status = '已出餐', is_urgent = 1 WHERE dish_name = '宫保鸡丁'",
        "UPDATE order_items SET status = 'refunded' WHERE dish_name = '水饺'",
        "UPDATE order_items SET is_urgent = 1 WHERE dish_name = '麻婆豆腐' AND order_id = 2"
    } << 5;
    QTest::newRow("stations, words and missing texts")
        << QStringList { "UPDATE order_items SET kitchen_station = 'Soup' WHERE dish_name = '水饺'",
               "UPDATE order_items SET kitchen_station = '烧烤间', status = 'cooking' WHERE id % 4 = 1",
               "UPDATE order_items SET kitchen_station = NULL, remark = NULL, spec_name = NULL, "
               "status = NULL WHERE id % 4 = 2",
               "UPDATE order_items SET remark = '少辣', spec_name = '大份', quantity = 1.5 WHERE id % 4 = 3",
               "UPDATE orders SET kitchen_status = NULL, order_no = NULL WHERE id = 3" }
        << 11;
    QTest::newRow("times: shared, missing, unreadable")
        << QStringList { "UPDATE orders SET created_at = '2026-12-14T12:00:00.000' WHERE id IN (1, 2, 4)",
               "UPDATE order_items SET created_at = NULL WHERE id % 3 = 0",
               "UPDATE order_items SET created_at = 'gestern' WHERE id % 3 = 1",
               "UPDATE orders SET created_at = '2026-12-14 11:00:00' WHERE id = 3" }
        << 10;
    QTest::newRow("a quantity that is no number")
        << QStringList { "UPDATE order_items SET quantity = 'viel' WHERE id = 4" } << -1;
    QTest::newRow("nothing to cook") << QStringList { "UPDATE order_items SET status = '已出餐'" } << 0;
}

// The board the station reads straight from its file is the one the queue's records make.
void TstDbKitchen::boardReadFromTheFile()
{
    QFETCH(QStringList, changes);
    QFETCH(int, cards);
    for (int t = 1; t <= 5; ++t)
        order(t, t % 2 ? "未支付" : "已支付");
    DBHelper::exec("UPDATE orders SET order_status = '已取消' WHERE id = 5");
    order(6);
    for (const QString& sql : changes)
        DBHelper::exec(sql);
    const QDateTime now = Clock::now();
    const QString read = boardOrRefusal([&] { return KitchenService::kitchenBoard(now); });
    const QString built
        = boardOrRefusal([&] { return KitchenModel::build(KitchenService::kitchenOrders(), now); });
    QCOMPARE(read, built);
    // The same board read apart from the loop, on a connection of its own.
    QCOMPARE(boardOrRefusal([&] { return run(KitchenService::kitchenBoardLater(now)); }), read);
    if (cards < 0) {
        QVERIFY2(read.startsWith("refused: "), qPrintable(read));
    } else {
        QCOMPARE(read.count("\n  card "), cards);
    }
}

// A board read apart from the loop still shows every write of the station: one waiting for its
// group, and one inside a transaction still open (which only the station's connection sees).
void TstDbKitchen::boardReadApartSeesEveryWrite()
{
    const qint64 first = order(1);
    const QDateTime now = Clock::now();
    // The orders with a card on the board.
    const auto onBoard = [&] {
        QList<qint64> out;
        for (const auto& [station, cards] : run(KitchenService::kitchenBoardLater(now)).stations)
            for (const KitchenOrder& c : cards)
                if (!out.contains(c.orderId))
                    out << c.orderId;
        std::sort(out.begin(), out.end());
        return out;
    };
    QCOMPARE(onBoard(), QList<qint64> { first });

    qint64 grouped = 0;
    const auto ticket = DbWriteGroup::join([&] { grouped = order(2); });
    QCOMPARE(DbWriteGroup::waiting(), 1);
    const QList<qint64> both = onBoard();
    QVERIFY(ticket->isCommitted());
    QCOMPARE(both, (QList<qint64> { first, grouped }));

    DBHelper::Transaction tx;
    DBHelper::exec("UPDATE order_items SET status = '已出餐' WHERE order_id = ?", { first });
    QCOMPARE(onBoard(), QList<qint64> { grouped });
}

// A read naming the changed orders reads those, the new ones and the added lines, and keeps the
// others' cards; orders that left the queue leave the board, named or not.
void TstDbKitchen::boardReadOfChangedOrders()
{
    const qint64 a = order(1);
    const qint64 b = order(2);
    const qint64 c = order(3);
    const QDateTime now = Clock::now();
    const auto board = [&](std::optional<QSet<qint64>> changed) {
        return boardText(run(KitchenService::kitchenBoardLater(now, std::move(changed))));
    };
    const auto built = [&] { return boardText(KitchenModel::build(KitchenService::kitchenOrders(), now)); };
    QCOMPARE(board(std::nullopt), built());
    QCOMPARE(board(QSet<qint64> {}), built());

    // Named or not, what the read sees: a's dish done (named), b's dish done (not named), c
    // cancelled, a new order d, and lines added to a, b and d (one rushed, one at a new station).
    DBHelper::exec(
        "UPDATE order_items SET status = '已出餐' WHERE order_id IN (?, ?) AND dish_name = '宫保鸡丁'",
        { a, b });
    DBHelper::exec("UPDATE orders SET order_status = '已取消' WHERE id = ?", { c });
    const qint64 d = order(4);
    for (const qint64 owner : { a, b, d })
        DBHelper::addOrderItem(Record { { "order_id", owner }, { "dish_name", "啤酒" }, { "quantity", 2 } });
    DBHelper::addOrderItem(Record { { "order_id", b }, { "dish_name", "烤串" }, { "quantity", 1 },
        { "kitchen_station", "烧烤间" }, { "is_urgent", 1 } });
    const QString partial = board(QSet<qint64> { a });
    QVERIFY(partial != built()); // b's dish done was not named: its cards are the last read's
    QCOMPARE(board(std::nullopt), built());
    // Every change named: the same board as a whole read.
    DBHelper::exec("UPDATE order_items SET is_urgent = 1 WHERE order_id = ?", { d });
    DBHelper::exec(
        "UPDATE order_items SET status = '已出餐' WHERE order_id = ? AND dish_name = '水饺'", { b });
    DBHelper::addOrderItem(Record { { "order_id", a }, { "dish_name", "米饭" }, { "quantity", 3 } });
    const qint64 e = order(5);
    QCOMPARE(board(QSet<qint64> { b, d }), built());
    QVERIFY(board(QSet<qint64> {}).contains(QStringLiteral("card %1 ").arg(e)));
    QVERIFY(!partial.contains(QStringLiteral("card %1 ").arg(c)));
    QVERIFY(partial.contains(QStringLiteral("card %1 ").arg(d)));
    QVERIFY(partial.contains("烧烤间"));
}

void TstDbKitchen::everyWriterShowsAtTheNextRead_data()
{
    // What a station does to order a (table 1) between two reads of the board; b (table 2) and
    // c (table 3) stay as they are.
    QTest::addColumn<QString>("change");
    for (const char* change : { "refund a line", "switch the table", "merge the table", "cancel the order",
             "one dish done", "the whole order done", "rush a dish", "append dishes", "append and refund",
             "append and switch" })
        QTest::newRow(change) << QString::fromLatin1(change);
}

// A read that names no order (the next reload after an event of another order) shows every
// change made by the station's writers since the last read, as a whole read of the queue does.
void TstDbKitchen::everyWriterShowsAtTheNextRead()
{
    QFETCH(QString, change);
    const qint64 a = order(1);
    order(2);
    order(3);
    const QDateTime now = Clock::now();
    const auto board = [&](std::optional<QSet<qint64>> changed) {
        return boardText(run(KitchenService::kitchenBoardLater(now, std::move(changed))));
    };
    const auto built = [&] { return boardText(KitchenModel::build(KitchenService::kitchenOrders(), now)); };
    const QString before = board(std::nullopt);
    QCOMPARE(before, built());

    const qint64 first = lines(a).first();
    const auto append = [&] {
        OrderLineDraft line;
        line.dishName = QStringLiteral("麻婆豆腐"); // cooked: the added line goes on the board
        line.price = 22;
        line.quantity = 2;
        OrderService::appendItems(a, { line });
    };
    // Dishes added beside another change: the added lines do not hide it.
    if (change.startsWith("append and ")) {
        append();
        change = change == "append and refund" ? "refund a line" : "switch the table";
    }
    if (change == "refund a line") {
        RefundRequest refund;
        refund.itemId = first;
        refund.reason = QStringLiteral("上错菜");
        PaymentService::refundLine(refund);
    } else if (change == "switch the table") {
        QCOMPARE(DBHelper::switchTable(1, 8), 1);
    } else if (change == "merge the table") {
        QVERIFY(DBHelper::mergeTables(5, { 1 }, QString(), QStringLiteral("管理员")) > 0);
    } else if (change == "cancel the order") {
        PaymentService::updateFields(a, { { "order_status", "已取消" } });
    } else if (change == "one dish done") {
        KitchenService::markItemDone(first, a);
    } else if (change == "the whole order done") {
        KitchenService::setOrderKitchenStatus(a, QStringLiteral("done"));
    } else if (change == "rush a dish") {
        KitchenService::markItemUrgent(first);
    } else if (change == "append dishes") {
        append();
    }
    DbWriteGroup::flush();
    QVERIFY2(built() != before, "the change shows on a whole read");
    QCOMPARE(board(QSet<qint64> {}), built());
}

QTEST_GUILESS_MAIN(TstDbKitchen)
#include "tst_db_kitchen.moc"
