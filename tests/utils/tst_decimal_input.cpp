// Decimals typed by staff: C locale, trimmed, finite only.

#include "core/utils/decimal_input.h"

#include <QtTest>
#include <cmath>

class TstDecimalInput : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TstDecimalInput::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("value");
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blank") << " " << false << 0.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    // A comma is refused in either role, so "1,000" is read neither as 1000 nor as 1.
    QTest::newRow("group separator") << "1,000" << false << 0.0;
    QTest::newRow("decimal comma") << "2,5" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("NaN") << "NaN" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("-inf") << "-inf" << false << 0.0;
    // Above the largest double, about 1.8e308, so it is refused rather than returned as infinity.
    QTest::newRow("overflow") << "1e400" << false << 0.0;
    QTest::newRow("trailing text") << "12元" << false << 0.0;
    QTest::newRow("minus zero") << "-0" << true << 0.0;
    QTest::newRow("plain") << "12.5" << true << 12.5;
    QTest::newRow("surrounding spaces") << "  8.8 " << true << 8.8;
    QTest::newRow("negative") << "-3" << true << -3.0;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("exponent in range") << "1e3" << true << 1000.0;
}

void TstDecimalInput::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(double, value);
    const std::optional<double> got = parseDecimalInput(text);
    QCOMPARE(got.has_value(), accepted);
    // In refused rows the value column is a filler, and dereferencing the empty optional would be
    // undefined behaviour.
    if (!accepted)
        return;
    QCOMPARE(*got, value);
    QVERIFY(std::isfinite(*got));
    // -0.0 and 0.0 compare equal, so the QCOMPARE above passes for both; the sign bit is what
    // tells them apart.
    QVERIFY(!std::signbit(*got) || value < 0); // "-0" comes back as 0
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TstDecimalInput)
#include "tst_decimal_input.moc"
