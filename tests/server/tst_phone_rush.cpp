// A dining room ordering at once, over the real server on 127.0.0.1 and a real database file:
// phone orders that arrive together share one commit and are answered after it, a failing
// order is taken back alone, a failing commit answers every order of its group a failure and
// keeps none, and the menu, built once, never outlives a write of a dish.

#include "server_fixture.h"

#include "core/data/db_helper.h"
#include "core/data/db_write_group.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>
#include <vector>

using Headers = QList<std::pair<QByteArray, QByteArray>>;

namespace
{

const QByteArray kJson = "application/json";

QJsonObject jsonOf(const HttpReply& r)
{
    // A body that does not parse to a JSON object gives an empty object, so a later value() lookup
    // yields undefined, and the comparison in the test fails instead of the helper.
    return QJsonDocument::fromJson(r.body).object();
}

// One statement by another program on the station's file, through a connection of its own.
bool byOtherProgram(const QString& sql)
{
    const QString name = QStringLiteral("other_program");
    // The inner block ends the life of the query and the database handle before removeDatabase
    // runs. Qt warns that the connection is still in use, and its queries stop working, if a
    // handle outlives that call.
    bool ok = false;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(DBHelper::dbPath());
        if (h.open()) {
            QSqlQuery q(h);
            ok = q.exec(sql);
            // Releases the statement before the connection that carries it is closed.
            q.finish();
            h.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

qint64 count(const QString& sql, const QVariantList& args = {})
{
    // A null or non-numeric value converts to 0.
    return DBHelper::scalar(sql, args).toLongLong();
}

// What another connection to the file sees: committed rows only.
qint64 committed(const QString& sql)
{
    const QString name = QStringLiteral("peek");
    // Stays -1 when the file does not open, the statement fails or no row comes back, so none of
    // these can pass for a count of 0.
    qint64 n = -1;
    {
        QSqlDatabase h = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        h.setDatabaseName(DBHelper::dbPath());
        // Read-only, so looking can't change what is looked at. Connect options take effect only
        // when set before open().
        h.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (h.open()) {
            QSqlQuery q(h);
            if (q.exec(sql) && q.next())
                n = q.value(0).toLongLong();
        }
        h.close();
    }
    QSqlDatabase::removeDatabase(name);
    return n;
}

// A seeded station with a shift open and the server started; dish 11 sold out.
class Station
{
public:
    // The database is prepared before the server starts. The result of the start is kept in a
    // member because QVERIFY only returns from the function it stands in: used here it would leave
    // the constructor and let the test go on. Each test therefore checks started first.
    Station()
    {
        DBHelper::init();
        DBHelper::startShift(1, QStringLiteral("管理员"));
        DBHelper::exec(QStringLiteral("UPDATE dishes SET is_sold_out = 1 WHERE id = 11"));
        ApiServer::setRateLimitForTest(0);
        started = f.start();
    }
    // The commit hook is static and would outlive this object, so it is cleared here. That also
    // holds when a failing QVERIFY or QCOMPARE leaves a test early. The body runs before the
    // member f is destroyed.
    ~Station()
    {
        DbWriteGroup::setBeforeCommitForTest({});
        DBHelper::closeDb();
    }

    // Blocks on the coroutine while the event loop keeps running, and returns once the token is
    // there.
    static QByteArray token(qint64 table)
    {
        return QCoro::waitFor(ApiServer::generateTableToken(table)).toUtf8();
    }
    // Builds the raw bytes of a request without sending them. There is one item per order, so an
    // accepted order adds one row to order_items; the tests count on that.
    static QByteArray order(qint64 table, int dish)
    {
        return request("POST", "/api/order", { { "Content-Type", kJson } },
            "{\"table_id\":" + QByteArray::number(table) + ",\"table_token\":\"" + token(table)
                + "\",\"items\":[{\"menu_item_id\":" + QByteArray::number(dish) + ",\"quantity\":2}]}");
    }
    // The blank line that ends the headers becomes the new header plus a blank line:
    // "...\r\n\r\n{...}" turns into "...\r\nIdempotency-Key: rush-key-1\r\n\r\n{...}". replace()
    // changes each match, which works because the JSON body made by order() holds no blank line.
    // The copy leaves the caller's bytes as they were.
    static QByteArray keyed(const QByteArray& raw, const QByteArray& key)
    {
        return QByteArray(raw).replace("\r\n\r\n", "\r\nIdempotency-Key: " + key + "\r\n\r\n");
    }
    // Every request on its own connection, all sent before the first answer is read: they
    // reach the server in the same turns of its loop.
    std::vector<HttpReply> together(const QList<QByteArray>& requests)
    {
        // The pointers let the vector grow without moving a client, and keep the connections open
        // until the last answer is read.
        std::vector<std::unique_ptr<RawClient>> clients;
        for (const QByteArray& raw : requests) {
            clients.push_back(std::make_unique<RawClient>(f.port));
            clients.back()->send(raw);
        }
        // Answers are read in the order of the requests, whichever the server finished first, so
        // replies[i] belongs to requests[i].
        std::vector<HttpReply> replies;
        for (auto& c : clients)
            replies.push_back(c->read(10000));
        return replies;
    }
    HttpReply get(const QByteArray& target, const Headers& headers = {})
    {
        return f.call(request("GET", target, headers));
    }

    ServerFixture f;
    bool started = false;
};

// The menu's dish of that id, or an empty object when the menu lacks it.
QJsonObject menuDish(const HttpReply& menu, qint64 id)
{
    // A missing "data" or "dishes" turns into an empty array, so a failed reply looks the same as
    // a menu without the dish. Callers check the status first.
    for (const QJsonValue& d : jsonOf(menu).value("data").toObject().value("dishes").toArray())
        if (d.toObject().value("id").toInteger() == id)
            return d.toObject();
    return {};
}

} // namespace

// Each test builds its own Station, and a _data slot supplies the rows its test is run with, one
// run per row.
class TestPhoneRush : public QObject
{
    Q_OBJECT

private slots:
    void ordersTogetherAnsweredAfterTheirCommit();
    void failedCommitAnswersEveryOrder();
    void ordersFollowEveryDishWrite_data();
    void ordersFollowEveryDishWrite();
    void appendedLinesFollowDishWrites_data();
    void appendedLinesFollowDishWrites();
    void menuFollowsEveryDishWrite_data();
    void menuFollowsEveryDishWrite();
    void menuRevalidation();
};

void TestPhoneRush::ordersTogetherAnsweredAfterTheirCommit()
{
    Station s;
    QVERIFY(s.started);
    // Taken as a baseline, so the later check is on the difference and does not depend on how many
    // orders exist at the start.
    const qint64 ordersBefore = count(QStringLiteral("SELECT COUNT(*) FROM orders"));
    // Five tables order at once; table 3 asks for the sold-out dish.
    const std::vector<HttpReply> replies
        = s.together({ s.order(1, 1), s.order(2, 2), s.order(3, 11), s.order(4, 3), s.order(5, 4) });
    QList<qint64> ids;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const HttpReply& r = replies[i];
        // Index 2 is the order of table 3 for dish 11, as together() keeps the order of the
        // requests.
        if (i == 2) {
            QCOMPARE(r.status, 400);
            QVERIFY(jsonOf(r).value("message").toString().contains(QStringLiteral("售罄")));
            continue;
        }
        QCOMPARE(r.status, 200);
        const qint64 id = jsonOf(r).value("data").toObject().value("order_id").toInteger();
        QVERIFY(id > 0);
        ids << id;
        // Answered: already committed, as another connection sees.
        QCOMPARE(
            committed(QStringLiteral("SELECT COUNT(*) FROM order_items WHERE order_id = %1").arg(id)), 1);
    }
    // Five requests, four new orders: the refused one neither left a row nor took its neighbours
    // with it.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), ordersBefore + 4);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders WHERE table_id = 3")), 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM operation_logs WHERE action = '下单'")), 4);
    QCOMPARE(DBHelper::scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    // Printed and not checked: the test passes whether the orders shared one group or were spread
    // over several.
    qInfo("last group held %d orders", DbWriteGroup::lastGroupSize());
}

void TestPhoneRush::failedCommitAnswersEveryOrder()
{
    Station s;
    QVERIFY(s.started);
    // The event stream is opened, and its first bytes awaited, before any order is sent. Otherwise
    // the absence of an event further down could just mean that nobody was listening yet.
    RawClient stream(s.f.port);
    stream.send(request("GET", "/api/events"));
    QVERIFY(!stream.readRaw(64, 3000).isEmpty());
    const qint64 ordersBefore = count(QStringLiteral("SELECT COUNT(*) FROM orders"));

    // The engine refuses every commit: a foreign key left broken until the commit checks it.
    DbWriteGroup::setBeforeCommitForTest([] {
        DBHelper::exec(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
        DBHelper::exec(QStringLiteral("INSERT INTO dish_specs (dish_id, spec_name) VALUES (987654, 'x')"));
    });
    // The finished bytes are kept, so the three rounds below send identical requests with
    // identical keys. Table t orders dish t, for t from 1 to 4, which stays clear of the sold-out
    // dish 11.
    QList<QByteArray> keyed;
    for (int t = 1; t <= 4; ++t)
        keyed << s.keyed(s.order(t, t), "rush-key-" + QByteArray::number(t));
    for (const HttpReply& r : s.together(keyed)) {
        // "data" has to be present and null: a missing field would be undefined, which does not
        // equal null.
        QCOMPARE(r.status, 500);
        QCOMPARE(jsonOf(r).value("data"), QJsonValue(QJsonValue::Null));
    }
    // The orders had been written inside the transaction; with the commit refused, neither they,
    // their lines nor their log entries may remain.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), ordersBefore);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM order_items")), 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM operation_logs WHERE action = '下单'")), 0);
    // The table of kept answers is made with the first one: absent, or empty.
    QVERIFY(count(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idempotency_keys'")) == 0
        || count(QStringLiteral("SELECT COUNT(*) FROM idempotency_keys")) == 0);
    // Gives a late event 300 ms to show up before its absence counts.
    stream.buffer.append(stream.readRaw(1 << 20, 300));
    QVERIFY(!stream.buffer.contains("new_order"));

    // The disk is sound again: the same keys order once each, and a second retry replays.
    DbWriteGroup::setBeforeCommitForTest({});
    // This round also shows that the failures were not kept under their keys: a kept 500 would be
    // replayed here instead of a 200.
    for (const HttpReply& r : s.together(keyed))
        QCOMPARE(r.status, 200);
    for (const HttpReply& r : s.together(keyed)) {
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Idempotent-Replayed"), QByteArray("true"));
    }
    // Twelve requests in three rounds, four orders: the first round kept none, the second made one
    // per key, the third only replayed.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders")), ordersBefore + 4);
    // The total alone would also fit two orders of one table and none of another.
    QCOMPARE(
        count(QStringLiteral("SELECT COUNT(DISTINCT table_id) FROM orders WHERE table_id BETWEEN 1 AND 4")),
        4);
    // Each committed order is told once: the four events, then nothing more.
    QDeadlineTimer deadline(5000);
    // Stops at the fourth event or after five seconds, whichever comes first. The extra read after
    // the loop leaves room for a fifth event, which the exact count would then catch.
    while (stream.buffer.count("event: new_order") < 4 && !deadline.hasExpired())
        stream.buffer.append(stream.readRaw(1 << 20, 50));
    stream.buffer.append(stream.readRaw(1 << 20, 200));
    QCOMPARE(stream.buffer.count("event: new_order"), 4);
}

void TestPhoneRush::ordersFollowEveryDishWrite_data()
{
    // The prices repeat the literals written in the test body, 41.5 and 7, and must change
    // together with them. For a status of 400 the price column is not looked at.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("status"); // of the order after the write
    QTest::addColumn<double>("price");
    QTest::newRow("price, from a screen") << "price" << 200 << 41.5;
    QTest::newRow("sold out, from a screen") << "soldOut" << 400 << 0.0;
    QTest::newRow("deleted, from a client station") << "clientDelete" << 400 << 0.0;
    QTest::newRow("price, by another program on the file") << "otherProgram" << 200 << 7.0;
}

void TestPhoneRush::ordersFollowEveryDishWrite()
{
    // The dishes of orders are read once and kept: the next order after a write sees it.
    QFETCH(QString, how);
    QFETCH(int, status);
    QFETCH(double, price);
    Station s;
    QVERIFY(s.started);
    // This order makes the server read dish 5 before the write. Without it the second order could
    // be the first read of the dish, and would see the new values even if a stale copy were
    // possible.
    QCOMPARE(s.f.call(s.order(1, 5)).status, 200);
    if (how == QLatin1String("price")) {
        DBHelper::updateDish(5, { { QStringLiteral("price"), 41.5 } });
    } else if (how == QLatin1String("soldOut")) {
        DBHelper::updateDish(5, { { QStringLiteral("is_sold_out"), 1 } });
    } else if (how == QLatin1String("clientDelete")) {
        const Headers admin { { "Authorization", s.f.bearer() } };
        QCOMPARE(s.f.call(request("DELETE", "/api/dish/5", admin)).status, 200);
    } else {
        // This write goes around DBHelper, so no call there can announce the change.
        QVERIFY(byOtherProgram(QStringLiteral("UPDATE dishes SET price = 7 WHERE id = 5")));
    }
    // Table 2 has not ordered yet, so this makes a new order and does not add lines to the open
    // order of table 1.
    const HttpReply second = s.f.call(s.order(2, 5));
    QCOMPARE(second.status, status);
    if (status == 200) {
        const qint64 id = jsonOf(second).value("data").toObject().value("order_id").toInteger();
        // The order has a single line, so the one value returned is the price that was charged for
        // dish 5.
        QCOMPARE(DBHelper::scalar(QStringLiteral("SELECT price FROM order_items WHERE order_id = ?"), { id })
                     .toDouble(),
            price);
    } else {
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM orders WHERE table_id = 2")), 0);
    }
}

void TestPhoneRush::appendedLinesFollowDishWrites_data()
{
    // The statement is empty for the screen row, which takes the updateDish branch. In the row
    // that sets skip_kitchen, the kitchen stays 热菜间 as set at the start of the test, and only the
    // state of the line differs.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("station"); // of the appended line
    QTest::addColumn<QString>("lineStatus");
    QTest::newRow("kitchen, from a screen") << "screen"
                                            << ""
                                            << "凉菜间"
                                            << "待制作";
    QTest::newRow("no cooking, by another program") << "other"
                                                    << "UPDATE dishes SET skip_kitchen = 1 WHERE id = 5"
                                                    << "热菜间"
                                                    << "已出餐";
    QTest::newRow("kitchen, by another program")
        << "other"
        << "UPDATE dishes SET kitchen_station = '面点间' WHERE id = 5"
        << "面点间"
        << "待制作";
}

void TestPhoneRush::appendedLinesFollowDishWrites()
{
    // A second order of a table adds lines to its open order; their kitchen and state come
    // from the dish as it is now.
    QFETCH(QString, how);
    QFETCH(QString, statement);
    QFETCH(QString, station);
    QFETCH(QString, lineStatus);
    Station s;
    QVERIFY(s.started);
    // Sets a known kitchen first, so the expected value of the first line does not depend on the
    // seeded dish.
    DBHelper::updateDish(5, { { QStringLiteral("kitchen_station"), QStringLiteral("热菜间") } });
    QCOMPARE(s.f.call(s.order(1, 5)).status, 200);
    if (how == QLatin1String("screen")) {
        DBHelper::updateDish(5, { { QStringLiteral("kitchen_station"), QStringLiteral("凉菜间") } });
    } else {
        QVERIFY(byOtherProgram(statement));
    }
    QCOMPARE(s.f.call(s.order(1, 5)).status, 200);
    // Sorting by id puts the line of the first order at index 0 and the appended one at index 1.
    const RecordList lines
        = DBHelper::query(QStringLiteral("SELECT kitchen_station, status FROM order_items ORDER BY id"));
    QCOMPARE(lines.size(), 2);
    // The earlier line keeps the kitchen it was ordered with: a write to the dish does not reach
    // back into existing lines.
    QCOMPARE(lines[0].value("kitchen_station").toString(), QStringLiteral("热菜间"));
    QCOMPARE(lines[1].value("kitchen_station").toString(), station);
    QCOMPARE(lines[1].value("status").toString(), lineStatus);
}

void TestPhoneRush::menuFollowsEveryDishWrite_data()
{
    // The expected values repeat the literals written in the branches of the test. Each row works
    // on a dish of its own, from 1 to 8.
    QTest::addColumn<QString>("how");
    QTest::addColumn<qint64>("dish");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected"); // invalid: the dish is off the menu
    QTest::newRow("price, from a screen") << "updateDish" << qint64(1) << "price" << QVariant(99.5);
    QTest::newRow("sold out, from a screen") << "soldOut" << qint64(2) << "is_sold_out" << QVariant(1);
    QTest::newRow("off the menu") << "unavailable" << qint64(3) << "" << QVariant();
    QTest::newRow("deleted") << "delete" << qint64(4) << "" << QVariant();
    QTest::newRow("price, by a statement of an import")
        << "statement" << qint64(5) << "price" << QVariant(12.5);
    QTest::newRow("price, from a client station") << "clientRoad" << qint64(6) << "price" << QVariant(33.0);
    QTest::newRow("deleted, from a client station") << "clientDelete" << qint64(7) << "" << QVariant();
    QTest::newRow("price, by another program on the file")
        << "otherProgram" << qint64(8) << "price" << QVariant(7.0);
}

void TestPhoneRush::menuFollowsEveryDishWrite()
{
    QFETCH(QString, how);
    QFETCH(qint64, dish);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);
    Station s;
    QVERIFY(s.started);
    const HttpReply before = s.get("/api/menu");
    QCOMPARE(before.status, 200);
    // The dish has to be on the menu beforehand, or its absence afterwards would say nothing about
    // the write.
    QVERIFY(!menuDish(before, dish).isEmpty());
    // With no write in between, a second read gives the same bytes.
    QCOMPARE(s.get("/api/menu").body, before.body);

    const Headers admin { { "Authorization", s.f.bearer() }, { "Content-Type", kJson } };
    if (how == QLatin1String("updateDish")) {
        DBHelper::updateDish(dish, { { QStringLiteral("price"), 99.5 } });
    } else if (how == QLatin1String("soldOut")) {
        DBHelper::updateDish(dish, { { QStringLiteral("is_sold_out"), 1 } });
    } else if (how == QLatin1String("unavailable")) {
        DBHelper::setDishAvailable(dish, 0);
    } else if (how == QLatin1String("delete")) {
        DBHelper::delDish(dish);
    } else if (how == QLatin1String("statement")) {
        DBHelper::exec(QStringLiteral("UPDATE dishes SET price = 12.5 WHERE id = ?"), { dish });
    } else if (how == QLatin1String("clientRoad")) {
        QCOMPARE(
            s.f.call(request("PUT", "/api/dish/" + QByteArray::number(dish), admin, "{\"price\":33}")).status,
            200);
    } else if (how == QLatin1String("clientDelete")) {
        QCOMPARE(s.f.call(request("DELETE", "/api/dish/" + QByteArray::number(dish), admin)).status, 200);
    } else if (how == QLatin1String("otherProgram")) {
        QVERIFY(byOtherProgram(QStringLiteral("UPDATE dishes SET price = 7 WHERE id = %1").arg(dish)));
    } else {
        // A mistyped row fails here instead of running with no write at all.
        QFAIL("unknown way");
    }

    const HttpReply after = s.get("/api/menu");
    QCOMPARE(after.status, 200);
    // The tag has to move with the content, or a client that revalidates with the old one would be
    // told that its copy is still good.
    QVERIFY(after.header("ETag") != before.header("ETag"));
    const QJsonObject d = menuDish(after, dish);
    // Rows without an expected value are about a dish leaving the menu. The others compare as
    // doubles, so a 1 for is_sold_out and a price of 99.5 go through the same check.
    if (!expected.isValid())
        QVERIFY(d.isEmpty());
    else
        QCOMPARE(d.value(field).toVariant().toDouble(), expected.toDouble());
}

void TestPhoneRush::menuRevalidation()
{
    Station s;
    QVERIFY(s.started);
    const HttpReply first = s.get("/api/menu");
    const QByteArray etag = first.header("ETag");
    QVERIFY(!etag.isEmpty());
    // The tag just received still matches, so the answer is a bare 304; the request with a
    // different tag below gets the full menu.
    const HttpReply same = s.get("/api/menu", { { "If-None-Match", etag } });
    QCOMPARE(same.status, 304);
    QVERIFY(same.body.isEmpty());
    QCOMPARE(s.get("/api/menu", { { "If-None-Match", "\"other\"" } }).status, 200);

    // A dish moves to a new category: the menu and the category list follow.
    const HttpReply categories = s.get("/api/menu/categories");
    // The category must be new, or finding it at the end would prove nothing.
    QVERIFY(!jsonOf(categories).value("data").toArray().contains(QStringLiteral("时令")));
    DBHelper::updateDish(1, { { QStringLiteral("category"), QStringLiteral("时令") } });
    // The same tag that earned a 304 above now brings the full menu, because the dish has changed
    // since.
    const HttpReply changed = s.get("/api/menu", { { "If-None-Match", etag } });
    QCOMPARE(changed.status, 200);
    QCOMPARE(menuDish(changed, 1).value("category").toString(), QStringLiteral("时令"));
    QVERIFY(jsonOf(s.get("/api/menu/categories")).value("data").toArray().contains(QStringLiteral("时令")));
}

// Runs the tests under a QCoreApplication, so there is an event loop but no need for a display.
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestPhoneRush)
#include "tst_phone_rush.moc"
