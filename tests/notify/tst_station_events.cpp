// The station's typed events for added dishes and paid orders: what an announcement emits and
// writes to the stream, and what a received "items_added" or "order_paid" turns into (or is
// ignored as).

#include "core/notify/event_names.h"
#include "core/notify/station_events.h"
#include "core/utils/json_writer.h"

#include <QJsonDocument>
#include <QtTest>

namespace
{

// Every dishesAdded and announced() while it lives.
struct Heard {
    // The connections have no receiver object, so the lambdas run directly inside the emit. The
    // lists are filled by the time an announce or emitFromStream() call returns, and the tests
    // need no waiting.
    Heard()
    {
        auto& events = StationEvents::instance();
        conns << QObject::connect(&events, &StationEvents::dishesAdded,
            [this](qint64 orderId, qint64 tableId, const QVariantMap& data) {
                added << QVariantList { orderId, tableId, data };
            });
        conns << QObject::connect(&events, &StationEvents::orderPaid,
            [this](qint64 orderId, qint64 tableId, const QVariantMap& data) {
                paid << QVariantList { orderId, tableId, data };
            });
        conns << QObject::connect(
            &events, &StationEvents::announced, [this](const QString& type, const QVariant& data) {
                // One line per announcement, the type, a space and then the JSON as JsonWriter
                // writes it, so key order and number format are compared as well.
                stream << type + QLatin1Char(' ') + QString::fromUtf8(JsonWriter::write(data));
            });
    }
    // The lambdas hold a pointer to this object, while StationEvents outlives it. Without a
    // receiver object Qt cannot drop the connections itself, so a later emit would write into a
    // dead Heard.
    ~Heard()
    {
        for (const auto& c : std::as_const(conns))
            QObject::disconnect(c);
    }
    // Each entry is order id, table id and data, in that order; the tests read them by index 0, 1
    // and 2.
    QList<QVariantList> added;
    QList<QVariantList> paid;
    QStringList stream;
    // What the typed signal of `type` carried.
    const QList<QVariantList>& of(const QString& type) const
    {
        // Any type other than order_paid reads the added list, so a further event type would need
        // its own list and a case here.
        return type == EventNames::OrderPaid ? paid : added;
    }
    QList<QMetaObject::Connection> conns;
};

// A payload as the push client hands it over: parsed from the stream's JSON.
QVariantMap parsed(const QByteArray& json)
{
    // Text that is not a JSON object yields an empty map, which has no order_id, so a typing slip
    // in an accepted row shows up as a refused event.
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

} // namespace

// Each test function makes its own Heard, so the counts start at zero in every data row although
// StationEvents is one shared instance.
class TstStationEvents : public QObject
{
    Q_OBJECT
private slots:
    void announcedOntoTheStream();
    void paymentAnnouncedWithItsTable();
    void receivedFromTheStream_data();
    void receivedFromTheStream();
    void badPayloadsIgnored_data();
    void badPayloadsIgnored();
};

// One announcement must reach local listeners as a typed signal and also go out as a stream line,
// each exactly once.
void TstStationEvents::announcedOntoTheStream()
{
    Heard heard;
    // JsonObject keeps its keys in the order written here. The expected text relies on that:
    // "items" comes last, where a sorted map would put it first.
    const QVariant data = JsonObject {
        { "order_id", qint64(7) }, { "order_no", "OV1" }, { "table_id", qint64(3) },
        { "table_name", "3号桌" },
        { "items",
            QVariantList { JsonObject { { "dish_name", "米饭" }, { "quantity", qint64(2) }, { "remark", "" } }
                               .toVariant() } }
    }.toVariant();
    StationEvents::instance().announceDishesAdded(7, 3, data);
    QCOMPARE(heard.added.size(), 1);
    QCOMPARE(heard.added[0][0].toLongLong(), 7);
    QCOMPARE(heard.added[0][1].toLongLong(), 3);
    QCOMPARE(heard.added[0][2].toMap().value("items").toList().first().toMap().value("dish_name").toString(),
        QString("米饭"));
    QCOMPARE(heard.stream,
        QStringList { EventNames::ItemsAdded
            + QString(R"( {"order_id":7,"order_no":"OV1","table_id":3,"table_name":"3号桌",)"
                      R"("items":[{"dish_name":"米饭","quantity":2,"remark":""}]})") });
}

// The same double path for a payment, but with a plain QVariantMap as payload, which changes the
// key order on the stream.
void TstStationEvents::paymentAnnouncedWithItsTable()
{
    Heard heard;
    const QVariantMap paid { { "order_id", 7 }, { "order_no", "OV1" }, { "table_id", 3 },
        { "table_name", "3号桌" }, { "payment_method", "微信" }, { "final_amount", 68.0 } };
    StationEvents::instance().announceOrderPaid(7, 3, paid);
    QCOMPARE(heard.paid.size(), 1);
    // The signal carries 64-bit ids and the expected list plain ints; QVariant compares numbers by
    // value, so 7 equals 7 across the two types.
    QCOMPARE(heard.paid[0], (QVariantList { 7, 3, paid }));
    // QVariantMap sorts its keys, so final_amount comes first even though it was listed last, and
    // the double 68.0 is written as 68.
    QCOMPARE(heard.stream,
        QStringList { EventNames::OrderPaid
            + QString(R"( {"final_amount":68,"order_id":7,"order_no":"OV1","payment_method":"微信",)"
                      R"("table_id":3,"table_name":"3号桌"})") });
}

// Rows are payloads that must be accepted, with the ids the signal should carry.
void TstStationEvents::receivedFromTheStream_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("orderId");
    QTest::addColumn<qint64>("tableId");
    QTest::newRow("table order") << EventNames::ItemsAdded
                                 << QByteArray(
                                        R"({"order_id":7,"order_no":"OV1","table_id":3,"table_name":"3号桌",)"
                                        R"("items":[{"dish_name":"米饭","quantity":2,"remark":""}]})")
                                 << qint64(7) << qint64(3);
    // The line id is optional: the row above leaves it out, and here it is present as a number.
    QTest::newRow("lines with their ids")
        << EventNames::ItemsAdded
        << QByteArray(R"({"order_id":7,"table_id":3,"items":[{"id":41,"dish_name":"米饭","quantity":1}]})")
        << qint64(7) << qint64(3);
    QTest::newRow("paid at a table")
        << EventNames::OrderPaid
        << QByteArray(R"({"order_id":7,"order_no":"OV1","table_id":3,)"
                      R"("table_name":"3号桌","payment_method":"微信","final_amount":68})")
        << qint64(7) << qint64(3);
    // A null table_id is allowed and becomes table 0, and a null order_no is allowed too. order_id
    // has no such freedom, as the rows of bad payloads show.
    QTest::newRow("paid takeaway")
        << EventNames::OrderPaid
        << QByteArray(R"({"order_id":9,"order_no":null,"table_id":null,)"
                      R"("table_name":"外卖","payment_method":"现金","final_amount":12.5})")
        << qint64(9) << qint64(0);
    // An empty items list is also accepted, so the event says that the order changed even when it
    // names no dish.
    QTest::newRow("takeaway: null table, no number")
        << EventNames::ItemsAdded
        << QByteArray(R"({"order_id":9,"order_no":null,"table_id":null,"table_name":"外卖","items":[]})")
        << qint64(9) << qint64(0);
    // 12.0 and 4.0 have no fractional part and pass as 12 and 4. A quantity is not an id, so 1.5
    // is fine there.
    QTest::newRow("whole number written with a fraction")
        << EventNames::ItemsAdded
        << QByteArray(R"({"order_id":12.0,"table_id":4.0,"items":[{"dish_name":"面","quantity":1.5}]})")
        << qint64(12) << qint64(4);
}

void TstStationEvents::receivedFromTheStream()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    QFETCH(qint64, orderId);
    QFETCH(qint64, tableId);
    Heard heard;
    const QVariantMap data = parsed(json);
    QVERIFY(StationEvents::instance().emitFromStream(type, data));
    // One event in total and one in the list for this type together rule out both a duplicate and
    // a signal of the wrong kind.
    QCOMPARE(heard.added.size() + heard.paid.size(), 1);
    QCOMPARE(heard.of(type).size(), 1);
    QCOMPARE(heard.of(type)[0][0].toLongLong(), orderId);
    QCOMPARE(heard.of(type)[0][1].toLongLong(), tableId);
    // The data is passed on unchanged: nulls stay null and 12.0 is not rewritten, although the ids
    // beside it have been converted.
    QCOMPARE(heard.of(type)[0][2].toMap(), data);
    QVERIFY(heard.stream.isEmpty()); // heard from a main station, never written out again
}

// Each row breaks a single field. One wrong type anywhere refuses the whole event, so listeners
// never get a partly usable payload.
void TstStationEvents::badPayloadsIgnored_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no order_id") << EventNames::ItemsAdded << QByteArray(R"({"table_id":3,"items":[]})");
    // Null is treated like a missing order_id and refused, in contrast to table_id, where null
    // means no table.
    QTest::newRow("null order_id") << EventNames::ItemsAdded
                                   << QByteArray(R"({"order_id":null,"table_id":3})");
    QTest::newRow("order_id as text")
        << EventNames::ItemsAdded << QByteArray(R"({"order_id":"7","table_id":3})");
    // The counterpart of the accepted 12.0: 7.5 is refused and not rounded to a neighbouring
    // order.
    QTest::newRow("order_id with a fraction") << EventNames::ItemsAdded << QByteArray(R"({"order_id":7.5})");
    QTest::newRow("table_id as text")
        << EventNames::ItemsAdded << QByteArray(R"({"order_id":7,"table_id":"3"})");
    QTest::newRow("order_no as number")
        << EventNames::ItemsAdded << QByteArray(R"({"order_id":7,"order_no":12})");
    QTest::newRow("table_name as object")
        << EventNames::ItemsAdded << QByteArray(R"({"order_id":7,"table_name":{}})");
    QTest::newRow("items as object") << EventNames::ItemsAdded << QByteArray(R"({"order_id":7,"items":{}})");
    // The list itself is valid here, so this row and those below need the check to go into each
    // entry and its fields.
    QTest::newRow("item as text") << EventNames::ItemsAdded
                                  << QByteArray(R"({"order_id":7,"items":["米饭"]})");
    QTest::newRow("quantity as text")
        << EventNames::ItemsAdded
        << QByteArray(R"({"order_id":7,"items":[{"dish_name":"米饭","quantity":"2"}]})");
    QTest::newRow("dish_name as number")
        << EventNames::ItemsAdded << QByteArray(R"({"order_id":7,"items":[{"dish_name":5}]})");
    QTest::newRow("remark as list") << EventNames::ItemsAdded
                                    << QByteArray(R"({"order_id":7,"items":[{"remark":[]}]})");
    // The same id 41 is accepted as a number above; as text it makes the whole event fail, even
    // though the id is optional.
    QTest::newRow("line id as text") << EventNames::ItemsAdded
                                     << QByteArray(
                                            R"({"order_id":7,"items":[{"id":"41","dish_name":"米饭"}]})");
    QTest::newRow("paid: no order_id") << EventNames::OrderPaid << QByteArray(R"({"table_id":3})");
    QTest::newRow("paid: order_id as text") << EventNames::OrderPaid << QByteArray(R"({"order_id":"7"})");
    QTest::newRow("paid: table_id as text")
        << EventNames::OrderPaid << QByteArray(R"({"order_id":7,"table_id":"3"})");
    QTest::newRow("paid: table_name as number")
        << EventNames::OrderPaid << QByteArray(R"({"order_id":7,"table_name":3})");
    QTest::newRow("paid: method as object")
        << EventNames::OrderPaid << QByteArray(R"({"order_id":7,"payment_method":{}})");
    // An amount must be a JSON number here, although a new_order message may carry its total as
    // text.
    QTest::newRow("paid: amount as text")
        << EventNames::OrderPaid << QByteArray(R"({"order_id":7,"final_amount":"68"})");
}

void TstStationEvents::badPayloadsIgnored()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, json);
    Heard heard;
    // The false return tells the caller that the payload was refused; the checks below make sure
    // no signal went out before the fault was found.
    QVERIFY(!StationEvents::instance().emitFromStream(type, parsed(json)));
    QVERIFY(heard.added.isEmpty());
    QVERIFY(heard.paid.isEmpty());
    QVERIFY(heard.stream.isEmpty());
}

// Needs only a QCoreApplication, so this test runs without a display.
QTEST_GUILESS_MAIN(TstStationEvents)
#include "tst_station_events.moc"
