// The address typed for a network printer.

#include "core/print/printer_address.h"

#include <QtTest>

// Runs PrinterAddress::isValid() over a table of typed addresses. The check gives only yes or no,
// so the row name has to tell which rule an address breaks.
class TstPrinterAddress : public QObject
{
    Q_OBJECT

private slots:
    void validity_data();
    void validity();
};

void TstPrinterAddress::validity_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ipv4") << "192.168.1.100" << true;
    QTest::newRow("ipv4 and port") << "127.0.0.1:9100" << true;
    QTest::newRow("host name") << "printer-1.local" << true;
    QTest::newRow("host and highest port") << "kitchen:65535" << true;
    QTest::newRow("port 1") << "kitchen:1" << true;
    // Blanks at the ends are forgiven; one inside, as in "a b", is not.
    QTest::newRow("blanks around") << "  10.0.0.7:9100 " << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks only") << "   " << false;
    QTest::newRow("port 0") << "host:0" << false;
    // With 65535 and 1 accepted above and 0 refused, the rows pin down both ends of the port
    // range.
    QTest::newRow("port too high") << "host:70000" << false;
    QTest::newRow("port not a number") << "host:x" << false;
    QTest::newRow("empty port") << "host:" << false;
    QTest::newRow("no host") << ":9100" << false;
    QTest::newRow("blank inside") << "a b" << false;
    QTest::newRow("two colons") << "a:1:2" << false;
    // Would pass as a host name made of digits and dots, so such text has to be judged as an IPv4
    // address: four parts, none above 255.
    QTest::newRow("octet too big") << "192.168.1.300" << false;
    QTest::newRow("three octets") << "192.168.1" << false;
    QTest::newRow("slash") << "host/x" << false;
    QTest::newRow("label starts with dash") << "-host" << false;
    QTest::newRow("empty label") << "a..b" << false;
    QTest::newRow("signed port") << "host:+80" << false;
}

void TstPrinterAddress::validity()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(PrinterAddress::isValid(address), valid);
}

// No application object is created: the check works on a string and needs no event loop.
QTEST_APPLESS_MAIN(TstPrinterAddress)
#include "tst_printer_address.moc"
