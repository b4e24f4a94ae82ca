// The kitchen display's model: statuses and stations, cards per order and station, their
// order, the "全部" view, waiting times and their colours, quantities, the grid.

#include "core/kitchen/kitchen_board.h"

#include <QtTest>

using namespace KitchenModel;

namespace
{

// A fixed load time handed to build(), elapsedText() and timeColor(), so no result here depends on
// the real clock. It is also the time an order gets when its own cannot be read.
const QDateTime kNow(QDate(2026, 12, 14), QTime(18, 30, 0));

// Station, status and urgency are QVariants so a test can pass null, text, 1 or 1.0 exactly as a
// record might carry them. The dish name comes from the id (52 gives "菜52"), and there is no
// created_at key, so the line falls back to its order's time.
QVariantMap line(qint64 id, const QVariant& station, const QVariant& status = QString("待制作"),
    const QVariant& urgent = 0)
{
    return { { "id", id }, { "dish_name", QStringLiteral("菜%1").arg(id) }, { "quantity", 1 },
        { "status", status }, { "kitchen_station", station }, { "is_urgent", urgent } };
}

// The table name follows the id, so order 5 sits at "5号桌". The record has order_id but no "id"
// key, which matters to the null order_id row of badRecords.
Record order(qint64 id, const QString& createdAt, const QVariantList& items, const QString& orderNo = "N")
{
    return { { "order_id", id }, { "order_no", orderNo }, { "table_name", QStringLiteral("%1号桌").arg(id) },
        { "created_at", createdAt }, { "items", items } };
}

// Keeps the cards' order, so comparing the result checks sorting as well as membership.
QList<qint64> ids(const QList<KitchenOrder>& cards)
{
    QList<qint64> out;
    for (const KitchenOrder& c : cards)
        out << c.orderId;
    return out;
}

// A station that is not on the board gives the same empty list as one without cards. Callers that
// take first() of the result need a card to be there, as first() on an empty list is not allowed.
QList<KitchenOrder> cardsOf(const KitchenBoard& b, const QString& station)
{
    for (const auto& e : b.stations)
        if (e.first == station)
            return e.second;
    return {};
}

// Lists stations without cards too, in board order, which is how emptyQueue can compare against
// the standard list.
QStringList stationNames(const KitchenBoard& b)
{
    QStringList out;
    for (const auto& e : b.stations)
        out << e.first;
    return out;
}

} // namespace

// Each test builds its own board from literal records and shares no state with the others, so any
// of them can run alone.
class TstKitchenBoard : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once per row
    // added there, so the two must be renamed together. QFETCH looks columns up by name and type,
    // and both must match addColumn.
    void statuses_data();
    void statuses();
    void stations_data();
    void stations();
    void emptyQueue();
    void cardsPerStation();
    void cardOrder();
    void createdAtForms_data();
    void createdAtForms();
    void lineTimes_data();
    void lineTimes();
    void badRecords_data();
    void badRecords();
    void urgentLinesReported();
    void tableNameForNotices();
    void elapsed_data();
    void elapsed();
    void quantities_data();
    void quantities();
    void grid_data();
    void grid();
};

void TstKitchenBoard::statuses_data()
{
    QTest::addColumn<QVariant>("in");
    QTest::addColumn<QString>("out");
    // A valid variant holding an empty string and an invalid variant are different inputs; both
    // must come out as a dish not yet started.
    QTest::newRow("empty") << QVariant(QString()) << "待制作";
    QTest::newRow("null") << QVariant() << "待制作";
    // Case is ignored when a known English status is looked up, while the last row shows that an
    // unknown one comes back with its capitals intact.
    QTest::newRow("Cooking") << QVariant("Cooking") << "制作中";
    QTest::newRow("READY") << QVariant("READY") << "已出餐";
    QTest::newRow("refunded") << QVariant("refunded") << "已退菜";
    QTest::newRow("old 正常 stays") << QVariant("正常") << "正常";
    QTest::newRow("unknown keeps case") << QVariant("Plated") << "Plated";
}

void TstKitchenBoard::statuses()
{
    QFETCH(QVariant, in);
    QFETCH(QString, out);
    QCOMPARE(mapStatus(in), out);
}

void TstKitchenBoard::stations_data()
{
    QTest::addColumn<QVariant>("in");
    QTest::addColumn<QString>("out");
    // A line that names no station lands in the hot kitchen instead of dropping off the board.
    QTest::newRow("empty") << QVariant(QString()) << "热菜间";
    QTest::newRow("null") << QVariant() << "热菜间";
    QTest::newRow("Hot") << QVariant("Hot") << "热菜间";
    QTest::newRow("SOUP") << QVariant("SOUP") << "汤品间";
    QTest::newRow("bar") << QVariant("bar") << "酒水间";
    QTest::newRow("Chinese name") << QVariant("汤品间") << "汤品间";
    QTest::newRow("unknown keeps case") << QVariant("Grill") << "Grill";
}

void TstKitchenBoard::stations()
{
    QFETCH(QVariant, in);
    QFETCH(QString, out);
    QCOMPARE(mapStation(in), out);
}

void TstKitchenBoard::emptyQueue()
{
    // With no orders the standard stations are still listed, each with an empty card list, while
    // the all-stations view has nothing to show.
    const KitchenBoard b = build({}, kNow);
    QCOMPARE(stationNames(b), kStandardStations);
    for (const auto& e : b.stations)
        QVERIFY(e.second.isEmpty());
    QVERIFY(allStationsView(b.stations).isEmpty());
}

void TstKitchenBoard::cardsPerStation()
{
    const KitchenBoard b
        = build({ order(1, "2026-12-14T18:00:00",
                      { line(11, "drinks"), line(12, "hot"), line(13, "热菜间", "正常") }),
                    order(2, "2026-12-14T18:10:00", { line(21, "hot", "已出餐"), line(22, "hot", "已退菜") }),
                    order(3, "2026-12-14T18:20:00", { line(31, "SOUP"), line(32, "Grill", "") }) },
            kNow);
    // Stations outside the four follow in the order met.
    QCOMPARE(stationNames(b), (kStandardStations + QStringList { "汤品间", "Grill" }));
    // Order 1 has a card at 热菜间 (two lines, arrival order) and one at 酒水间; order 2 none.
    const QList<KitchenOrder> hot = cardsOf(b, "热菜间");
    // Order 2 is missing because its two lines, one served and one refunded, leave nothing to
    // cook.
    QCOMPARE(ids(hot), QList<qint64> { 1 });
    QCOMPARE(hot.first().items.size(), 2);
    QCOMPARE(hot.first().items[0].id, 12);
    QCOMPARE(hot.first().items[1].status, QString("正常"));
    QCOMPARE(ids(cardsOf(b, "酒水间")), QList<qint64> { 1 });
    QCOMPARE(cardsOf(b, "Grill").first().items.first().status, QString("待制作"));
    // "全部": one card per order, the first station's in map order (酒水间 comes after 热菜间).
    const QList<KitchenOrder> all = allStationsView(b.stations);
    // Order 3 also has two cards, at 汤品间 and Grill, and appears here once. The extra parentheses
    // keep the macro from splitting its arguments at the comma inside the braces.
    QCOMPARE(ids(all), (QList<qint64> { 1, 3 }));
    QCOMPARE(all.first().station, QString("热菜间"));
    QCOMPARE(all.last().station, QString("汤品间"));
}

void TstKitchenBoard::cardOrder()
{
    // Orders 3 and 4 are rushed, at 18:25 and 18:10, so 4 leads 3; then come 2 from 18:00 and 1
    // from 18:20. Order 4's flag is the double 1.0, which must count the same as the integer 1.
    const KitchenBoard b
        = build({ order(1, "2026-12-14T18:20:00", { line(11, "hot") }),
                    order(2, "2026-12-14T18:00:00", { line(21, "hot") }),
                    order(3, "2026-12-14T18:25:00", { line(31, "hot", "待制作", 1), line(32, "cold") }),
                    order(4, "2026-12-14T18:10:00", { line(41, "hot", "制作中", 1.0) }) },
            kNow);
    // Urgent cards first (older first among them), then the rest by age.
    QCOMPARE(ids(cardsOf(b, "热菜间")), (QList<qint64> { 4, 3, 2, 1 }));
    QCOMPARE(ids(allStationsView(b.stations)), (QList<qint64> { 4, 3, 2, 1 }));
    // Order 3's 凉菜间 card has no rushed line.
    QVERIFY(!cardsOf(b, "凉菜间").first().isUrgent());
}

void TstKitchenBoard::createdAtForms_data()
{
    QTest::addColumn<QVariant>("createdAt");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("ISO with ms") << QVariant("2026-12-14T18:00:05.123")
                                 << QDateTime(QDate(2026, 12, 14), QTime(18, 0, 5, 123));
    QTest::newRow("blank separator") << QVariant("2026-12-14 18:00:05")
                                     << QDateTime(QDate(2026, 12, 14), QTime(18, 0, 5));
    QTest::newRow("not a time: the load's time") << QVariant("yesterday") << kNow;
    // The key is present with a null value here, since the test inserts the variant as it is.
    QTest::newRow("missing: the load's time") << QVariant() << kNow;
}

void TstKitchenBoard::createdAtForms()
{
    QFETCH(QVariant, createdAt);
    QFETCH(QDateTime, expected);
    Record o = order(1, QString(), { line(11, "hot") });
    o.insert("created_at", createdAt);
    // Taking the first station works because a "hot" line lands at 热菜间, the head of the board's
    // list.
    QCOMPARE(build({ o }, kNow).stations.first().second.first().createdAt, expected);
}

// A dish added later waits from its own time; a line without one from its order's.
void TstKitchenBoard::lineTimes_data()
{
    QTest::addColumn<QVariant>("lineAt");
    QTest::addColumn<QDateTime>("expected");
    // Must stay equal to the order time written in lineTimes(), which the two fallback rows expect
    // back.
    const QDateTime ordered(QDate(2026, 12, 14), QTime(18, 0, 0));
    QTest::newRow("its own time") << QVariant("2026-12-14T18:20:00.500")
                                  << QDateTime(QDate(2026, 12, 14), QTime(18, 20, 0, 500));
    QTest::newRow("blank separator") << QVariant("2026-12-14 18:20:00")
                                     << QDateTime(QDate(2026, 12, 14), QTime(18, 20, 0));
    QTest::newRow("missing: the order's time") << QVariant() << ordered;
    QTest::newRow("not a time: the order's time") << QVariant("later") << ordered;
}

void TstKitchenBoard::lineTimes()
{
    QFETCH(QVariant, lineAt);
    QFETCH(QDateTime, expected);
    QVariantMap added = line(12, "hot");
    added.insert("created_at", lineAt);
    const Record o = order(1, "2026-12-14T18:00:00.000", { line(11, "hot"), added });
    const QList<KitchenItem> items = build({ o }, kNow).stations.first().second.first().items;
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].createdAt, QDateTime(QDate(2026, 12, 14), QTime(18, 0, 0)));
    QCOMPARE(items[1].createdAt, expected);
}

// "onLine" chooses whether the value replaces a field of the line or of the order, and "fails"
// says whether build() must throw.
void TstKitchenBoard::badRecords_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<bool>("fails");
    // Text is refused even where it would convert to a number, as "7" would here.
    QTest::newRow("order_id as text") << "order_id" << QVariant("7") << false << true;
    QTest::newRow("order_id null: falls to id") << "order_id" << QVariant() << false << false;
    QTest::newRow("line id as text") << "id" << QVariant("11") << true << true;
    QTest::newRow("quantity as text") << "quantity" << QVariant("2") << true << true;
    QTest::newRow("quantity null: 0") << "quantity" << QVariant() << true << false;
    // The flag has to be a whole number: a boolean and 0.5 are refused, while 1.0 passes.
    QTest::newRow("is_urgent true") << "is_urgent" << QVariant(true) << true << true;
    QTest::newRow("is_urgent 0.5") << "is_urgent" << QVariant(0.5) << true << true;
    QTest::newRow("is_urgent 1.0") << "is_urgent" << QVariant(1.0) << true << false;
    QTest::newRow("items not a list") << "items" << QVariant("x") << false << true;
}

void TstKitchenBoard::badRecords()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, onLine);
    QFETCH(bool, fails);
    QVariantMap l = line(11, "hot");
    Record o = order(1, "2026-12-14T18:00:00", {});
    if (onLine)
        l.insert(key, value);
    else
        o.insert(key, value);
    // The good line goes in last so that it holds any altered field, except in the "items" row,
    // where it would overwrite the bad value under test.
    if (key != QLatin1String("items"))
        o.insert("items", QVariantList { l });
    bool threw = false;
    try {
        build({ o }, kNow);
    } catch (const std::exception&) {
        threw = true;
    }
    QCOMPARE(threw, fails);
}

void TstKitchenBoard::urgentLinesReported()
{
    // Every rushed line, also one already done, so the screen can remember it.
    const KitchenBoard b
        = build({ order(5, "2026-12-14T18:00:00",
                    { line(51, "hot", "已出餐", 1), line(52, "hot", "待制作", 1), line(53, "hot") }) },
            kNow);
    QCOMPARE(b.urgentLines.size(), 2);
    QCOMPARE(b.urgentLines[0].itemId, 51);
    QCOMPARE(b.urgentLines[1].tableName, QString("5号桌"));
    QCOMPARE(b.urgentLines[1].dishName, QString("菜52"));
}

void TstKitchenBoard::tableNameForNotices()
{
    // The order has cards at two stations with the same table name; an order number without a
    // card, such as 9, gives an empty name.
    Record a = order(1, "2026-12-14T18:00:00", { line(11, "hot"), line(12, "cold") }, QString());
    a.insert("table_name", "A");
    KitchenBoard b = build({ a }, kNow);
    QCOMPARE(tableNameOf(b.stations, 1), QString("A"));
    QCOMPARE(tableNameOf(b.stations, 9), QString());
}

void TstKitchenBoard::elapsed_data()
{
    QTest::addColumn<qint64>("agoSecs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRgb>("color");
    QTest::newRow("15 min") << qint64(15 * 60) << "15分钟" << kGreen;
    // Seconds are dropped before the limits apply: 959 seconds count as 15 minutes and stay green,
    // and orange starts at a full 16.
    QTest::newRow("15 min 59 s") << qint64(15 * 60 + 59) << "15分钟" << kGreen;
    QTest::newRow("16 min") << qint64(16 * 60) << "16分钟" << kOrange;
    QTest::newRow("30 min") << qint64(30 * 60) << "30分钟" << kOrange;
    QTest::newRow("31 min") << qint64(31 * 60) << "31分钟" << kRed;
    QTest::newRow("1 h 5 min") << qint64(65 * 60) << "1时5分" << kRed;
    // From a day on, the text gives days and hours: 26 hours are 1 day and 2 hours.
    QTest::newRow("26 h") << qint64(26 * 3600) << "1天2时" << kRed;
    QTest::newRow("just now") << qint64(0) << "0分钟" << kGreen;
    QTest::newRow("in the future") << qint64(-600) << "0分钟" << kGreen;
}

void TstKitchenBoard::elapsed()
{
    QFETCH(qint64, agoSecs);
    QFETCH(QString, text);
    QFETCH(QRgb, color);
    // A negative value puts the creation time after kNow: -600 means ten minutes ahead, which must
    // read as no wait at all.
    const QDateTime created = kNow.addSecs(-agoSecs);
    QCOMPARE(elapsedText(created, kNow), text);
    QCOMPARE(timeColor(created, kNow).rgba(), color);
}

void TstKitchenBoard::quantities_data()
{
    QTest::addColumn<double>("q");
    QTest::addColumn<QString>("text");
    QTest::newRow("2") << 2.0 << "x2";
    QTest::newRow("1.5") << 1.5 << "x1.5";
    // Zero is a real input, since a null quantity is read as 0.
    QTest::newRow("0") << 0.0 << "x0";
}

void TstKitchenBoard::quantities()
{
    QFETCH(double, q);
    QFETCH(QString, text);
    QCOMPARE(quantityText(q), text);
}

void TstKitchenBoard::grid_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("aspect");
    QTest::newRow("wide screen") << 1920 << 1000 << 5 << 0.85;
    // The column count is held between 2 and 6, and the aspect depends on orientation: 0.85 where
    // the width exceeds the height, 1.0 where it does not.
    QTest::newRow("very wide: at most 6") << 3000 << 1000 << 6 << 0.85;
    QTest::newRow("landscape tablet") << 900 << 600 << 3 << 0.85;
    QTest::newRow("portrait") << 600 << 900 << 2 << 1.0;
    QTest::newRow("narrow: at least 2") << 300 << 900 << 2 << 1.0;
}

void TstKitchenBoard::grid()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, columns);
    QFETCH(double, aspect);
    const GridShape g = gridShape(width, height);
    QCOMPARE(g.columns, columns);
    // QCOMPARE compares doubles with a small tolerance, so the aspect need not match to the last
    // bit.
    QCOMPARE(g.aspect, aspect);
}

// Runs on a QCoreApplication, which is enough because the tests create no widgets and need no
// display.
QTEST_GUILESS_MAIN(TstKitchenBoard)
#include "tst_kitchen_board.moc"
