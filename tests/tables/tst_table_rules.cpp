// The floor plan's rules without widgets: whole numbers typed by staff, the QR base and its
// hint, and the order that opening a table books.

#include "core/platform/prefs.h"
#include "core/tables/table_rules.h"

#include <QtTest>

// Checks the TableRules functions by value: text to number, the address behind a table's QR code,
// whether such an address is on a LAN, and the order draft for a newly opened table. The first
// three are table driven: Qt Test runs the slot ending in _data, then the slot of the same name
// once per row, with QFETCH reading that row's columns. The draft is checked in a single pass and
// takes its operator from Prefs, so the employee is stored before the draft is built.
class TestTableRules : public QObject
{
    Q_OBJECT

private slots:
    void wholeNumbers_data();
    void wholeNumbers();
    void qrBase_data();
    void qrBase();
    void lanHint_data();
    void lanHint();
    void openingOrder();
};

void TestTableRules::wholeNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // -999 = not a whole number
    QTest::newRow("plain") << "6" << 6;
    QTest::newRow("blanks") << "  12 " << 12;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-3" << -3;
    // The largest value a 32-bit int holds. The next row no longer fits and must give no number,
    // not a wrapped one.
    QTest::newRow("largest") << "2147483647" << 2147483647;
    QTest::newRow("beyond 32 bits") << "99999999999" << -999;
    QTest::newRow("exponent") << "1e3" << -999;
    QTest::newRow("decimal") << "4.0" << -999;
    QTest::newRow("nan") << "nan" << -999;
    QTest::newRow("grouped") << "1,000" << -999;
    QTest::newRow("empty") << "" << -999;
    QTest::newRow("letters") << "abc" << -999;
}

void TestTableRules::wholeNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    // value_or folds "no number" into -999, so a row whose text really is -999 could not tell a
    // parsed value from a refusal.
    QCOMPARE(TableRules::parseWholeNumber(text).value_or(-999), expected);
}

void TestTableRules::qrBase_data()
{
    QTest::addColumn<QString>("publicUrl");
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("serverUrl");
    QTest::addColumn<QString>("localIp");
    QTest::addColumn<QString>("expected");
    // The public address wins even on a client that has both a server URL and a LAN address.
    QTest::newRow("public address") << "https://shop.example.net" << true << "http://10.0.0.2:8080"
                                    << "192.168.1.20"
                                    << "https://shop.example.net";
    QTest::newRow("LAN address") << "" << false << ""
                                 << "192.168.1.20"
                                 << "http://192.168.1.20:8080";
    QTest::newRow("no LAN address") << "" << false << ""
                                    << ""
                                    << "http://127.0.0.1:8080";
    QTest::newRow("client: the main station") << "" << true << "http://192.168.1.5:9090/base"
                                              << "10.1.1.1"
                                              << "http://192.168.1.5:9090";
    // A server URL without a port stays without one: 8080 is not added here.
    QTest::newRow("client without port") << "" << true << "https://main.example.org"
                                         << "10.1.1.1"
                                         << "https://main.example.org";
}

void TestTableRules::qrBase()
{
    QFETCH(QString, publicUrl);
    QFETCH(bool, client);
    QFETCH(QString, serverUrl);
    QFETCH(QString, localIp);
    QFETCH(QString, expected);
    QCOMPARE(TableRules::qrBase(publicUrl, client, serverUrl, localIp), expected);
    // Starts from the expected base, so the path and the table number are checked apart from how
    // qrBase chose its result.
    QCOMPARE(TableRules::orderingAddress(expected, 7), expected + QStringLiteral("/order?table=7"));
}

void TestTableRules::lanHint_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("lan");
    QTest::newRow("192.168") << "http://192.168.1.20:8080" << true;
    QTest::newRow("10.") << "http://10.0.0.8:8080" << true;
    QTest::newRow("172.") << "http://172.16.3.1:8080" << true;
    // Finding "10." inside a host name, or "192.168" at the start of one as in the next row, does
    // not make it a LAN address.
    QTest::newRow("name containing 10.") << "http://abc10.example.top" << false;
    QTest::newRow("name starting 192.168") << "http://192.168.example.com" << false;
    QTest::newRow("public IPv4") << "http://8.8.8.8:8080" << false;
    // This is the base qrBase falls back to without a LAN address. A phone that opens it would
    // reach itself, so it does not count as LAN.
    QTest::newRow("loopback") << "http://127.0.0.1:8080" << false;
}

void TestTableRules::lanHint()
{
    QFETCH(QString, base);
    QFETCH(bool, lan);
    QCOMPARE(TableRules::isLanBase(base), lan);
}

void TestTableRules::openingOrder()
{
    QTemporaryDir dir;
    // Must come before the first write, so that the employee set below lands in the temporary
    // directory and not in the settings kept on this machine.
    Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
    Prefs::setInt(QStringLiteral("current_employee_id"), 7);
    Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("小王"));
    const Record table { { QStringLiteral("id"), 3 }, { QStringLiteral("name"), QStringLiteral("A1") } };
    // One dish without a station, one with its own station and one without a price, to show what
    // the draft fills in for each gap.
    const RecordList dishes { { { QStringLiteral("name"), QStringLiteral("茶位") },
                                  { QStringLiteral("price"), 2.0 } },
        { { QStringLiteral("name"), QStringLiteral("纸巾") }, { QStringLiteral("price"), 3.0 },
            { QStringLiteral("kitchen_station"), QStringLiteral("吧台") } },
        { { QStringLiteral("name"), QStringLiteral("无价") } } };
    const OrderDraft o = TableRules::openingOrder(table, 4, dishes);
    // Each dish is booked once per guest: 4 x 2.0 + 4 x 3.0 + 4 x 0 = 20. Nothing is taken off, so
    // the final amount is the same.
    QCOMPARE(o.totalAmount(), 20.0);
    QCOMPARE(o.finalAmount(), 20.0);
    QCOMPARE(o.tableId, std::optional<qint64>(3));
    QCOMPARE(o.tableName, QStringLiteral("A1"));
    QCOMPARE(o.orderType, QStringLiteral("堂食"));
    QVERIFY(o.orderNo.isEmpty()); // drawn when the order is written
    QCOMPARE(o.lines.size(), 3);
    QCOMPARE(o.lines[0].kitchenStation, QStringLiteral("酒水间"));
    QCOMPARE(o.lines[1].kitchenStation, QStringLiteral("吧台"));
    QCOMPARE(o.lines[1].subtotal(), 12.0);
    QCOMPARE(o.lines[2].price, 0.0);
    QCOMPARE(o.lines[0].status, QStringLiteral("已出餐"));
    QCOMPARE(o.lines[0].quantity, 4.0);
    QCOMPARE(o.operatorName, QStringLiteral("小王"));
    QCOMPARE(o.operatorId, std::optional<qint64>(7));
}

QTEST_GUILESS_MAIN(TestTableRules)
#include "tst_table_rules.moc"
