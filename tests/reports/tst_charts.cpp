/*
 * Paints the bar and pie charts into images and compares pixels at points worked out from the
 * layout, so a change of margins, baseline or starting angle shows up as a wrong colour. Each data
 * row gives values and the expected bar tops, slice colours or legend texts, and the test
 * recomputes where to look. Expected colours come mostly from the charts' own palettes, with one
 * bar checked against a literal colour. The remaining tests cover the switch between the empty
 * label and the canvas, and the percentages of the legend.
 */
#include "app/reports/charts.h"

#include <QImage>
#include <QLabel>
#include <QtTest>
#include <cmath>

// The two chart views painted into images and checked by pixels at computed points.
class TstCharts : public QObject
{
    Q_OBJECT
private slots:
    void barGeometry_data();
    void barGeometry();
    void barPaletteWraps();
    void emptyCharts();
    void pieSlices_data();
    void pieSlices();
    void pieLegend_data();
    void pieLegend();

private:
    // The fixed size makes the computed points valid, and RGB32 gives opaque pixels whose channels
    // can be compared directly.
    static QImage grabbed(QWidget& w, const QSize& size)
    {
        w.setFixedSize(size);
        return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

namespace
{
// Adds up the differences of the three channels and allows less than 24 in total, so slight
// blending passes while a different palette colour should not.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
}
} // namespace

void TstCharts::barGeometry_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<double>>("tops"); // expected top y of each bar on a 420 x 220 canvas
    // Slots of (420 - 20) / n; bars use H - 70 = 150 points above the baseline at 180.
    QTest::newRow("100 and 50") << QList<double> { 100, 50 } << QList<double> { 30, 105 };
    // A largest value of 0 is replaced by 1 to avoid dividing by zero, and a negative value gets
    // no height, so both tops stay on the baseline at 180.
    QTest::newRow("negative max -> 1, zero height") << QList<double> { 0, -5 } << QList<double> { 180, 180 };
    // NaN must not spoil the maximum: 20 remains the largest and fills the full 150, so its top is
    // 180 - 150 = 30.
    QTest::newRow("NaN counts as 0") << QList<double> { qQNaN(), 20 } << QList<double> { 180, 30 };
    QTest::newRow("three equal") << QList<double> { 7, 7, 7 } << QList<double> { 30, 30, 30 };
}

void TstCharts::barGeometry()
{
    QFETCH(QList<double>, values);
    QFETCH(QList<double>, tops);
    QList<ChartEntry> entries;
    for (double v : values)
        entries.append({ QStringLiteral("x"), v });
    SimpleBarChart chart(entries, 220, QStringLiteral("¥"), true);
    const QImage img = grabbed(chart, QSize(420, 220));
    const double slot = 400.0 / values.size();
    for (int i = 0; i < values.size(); ++i) {
        // The middle of the bar's slot. With two values a slot is 200 wide, which puts the centres
        // at x = 110 and x = 310.
        const int cx = int(10 + i * slot + slot / 2);
        const QColor colour = SimpleBarChart::palette()[i];
        // A bar without height has no inside to sample, so only the check above its top applies to
        // it.
        if (tops[i] < 180) {
            QVERIFY2(near(img.pixelColor(cx, int(tops[i]) + 6), colour),
                qPrintable(QString("bar %1 inside").arg(i)));
            QVERIFY2(near(img.pixelColor(cx, 175), colour), qPrintable(QString("bar %1 foot").arg(i)));
        }
        // Three points above the expected top there must be no bar colour. Together with the
        // sample 6 points below, this pins the top to a narrow band; for 50 out of 100 the samples
        // are at y = 102 and y = 111.
        QVERIFY2(!near(img.pixelColor(cx, int(tops[i]) - 3), colour),
            qPrintable(QString("bar %1 above top").arg(i)));
    }
}

void TstCharts::barPaletteWraps()
{
    QList<ChartEntry> entries;
    for (int i = 0; i < 10; ++i)
        entries.append({ QString::number(i), 10 });
    SimpleBarChart chart(entries);
    // A width of 1020 leaves 1000 for ten bars, 100 each. The values are equal, so the bars reach
    // from y = 30 to y = 180 and y = 100 lies inside each of them.
    const QImage img = grabbed(chart, QSize(1020, 220));
    // Slot 100: bar i is centred at 10 + 100 i + 50.
    QVERIFY(near(img.pixelColor(60 + 800, 100), SimpleBarChart::palette()[8]));
    // The palette has nine colours, so the tenth bar starts again with the first.
    QVERIFY(near(img.pixelColor(60 + 900, 100), SimpleBarChart::palette()[0]));
    // A literal colour for the seventh bar, so that the palette is not only compared with itself.
    QVERIFY(near(img.pixelColor(60 + 600, 100), QColor(0x8B, 0x00, 0x00)));
}

void TstCharts::emptyCharts()
{
    SimpleBarChart bars;
    QCOMPARE(bars.height(), 220);
    // The chart is never shown, so isVisible() would be false; isVisibleTo() asks whether the
    // label would show along with its parent.
    QVERIFY(bars.findChild<QLabel*>("chart_empty")->isVisibleTo(&bars));
    SimplePieChart pie;
    QVERIFY(pie.findChild<QLabel*>("chart_empty"));
    QCOMPARE(pie.findChild<QLabel*>("chart_empty")->height(), 160);
    QVERIFY(!pie.canvas());
    pie.setEntries({ { "a", 1 } });
    QVERIFY(pie.canvas());
    // The label has to be gone as soon as setEntries() returns. One merely scheduled with
    // deleteLater() would still be found here.
    QVERIFY(!pie.findChild<QLabel*>("chart_empty"));
}

void TstCharts::pieSlices_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<int>>("colourAtDegrees"); // palette index expected at 45, 135, 225, 315 degrees
                                                     // clockwise from twelve o'clock; -1 = nothing
    QTest::newRow("3 and 1") << QList<double> { 3, 1 } << QList<int> { 0, 0, 0, 1 };
    QTest::newRow("1 and 3") << QList<double> { 1, 3 } << QList<int> { 0, 1, 1, 1 };
    QTest::newRow("four equal") << QList<double> { 1, 1, 1, 1 } << QList<int> { 0, 1, 2, 3 };
    QTest::newRow("all zero") << QList<double> { 0, 0 } << QList<int> { -1, -1, -1, -1 };
    // The sum is 20, so each 1 spans 18 degrees: 45 / 18 = 2.5 hits index 2 and 135 / 18 = 7.5
    // hits index 7. The small slices end at 144 degrees, and index 8 fills the rest.
    QTest::newRow("nine: the ninth takes colour 0")
        << QList<double> { 1, 1, 1, 1, 1, 1, 1, 1, 12 } << QList<int> { 2, 7, 8, 8 };
}

void TstCharts::pieSlices()
{
    QFETCH(QList<double>, values);
    QFETCH(QList<int>, colourAtDegrees);
    QList<ChartEntry> entries;
    for (double v : values)
        entries.append({ QStringLiteral("x"), v });
    SimplePieChart chart(entries, 160);
    QWidget* canvas = chart.canvas();
    QVERIFY(canvas);
    const QImage img = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The corner lies outside the circle, so it gives the colour expected where no slice is drawn.
    const QColor background = img.pixelColor(1, 1);
    for (int k = 0; k < 4; ++k) {
        const double rad = (45.0 + 90.0 * k) * M_PI / 180.0;
        // Angles run clockwise from the top and y grows downwards, so x takes the sine and y
        // subtracts the cosine. At 45 degrees and radius 50 around (80, 80) this gives (115, 44).
        const int x = int(80 + 50 * std::sin(rad)), y = int(80 - 50 * std::cos(rad));
        const int want = colourAtDegrees[k];
        // The pie has eight colours, so index 8 takes colour 0 again. A negative index must not
        // reach the palette.
        const QColor expected = want < 0 ? background : SimplePieChart::palette()[want % 8];
        QVERIFY2(near(img.pixelColor(x, y), expected),
            qPrintable(QString("at %1 degrees: %2").arg(45 + 90 * k).arg(img.pixelColor(x, y).name())));
    }
}

void TstCharts::pieLegend_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("3 and 1") << QList<double> { 3, 1 } << QStringList { "a 75.0%", "b 25.0%" };
    // A total of zero must give 0.0% for both entries and not a division by zero.
    QTest::newRow("zeros") << QList<double> { 0, 0 } << QStringList { "a 0.0%", "b 0.0%" };
    QTest::newRow("thirds") << QList<double> { 1, 2 } << QStringList { "a 33.3%", "b 66.7%" };
    QTest::newRow("infinity counts as 0")
        << QList<double> { qInf(), 5 } << QStringList { "a 0.0%", "b 100.0%" };
}

void TstCharts::pieLegend()
{
    QFETCH(QList<double>, values);
    QFETCH(QStringList, texts);
    // Reads exactly two values, so each data row must supply two.
    SimplePieChart chart({ { "a", values[0] }, { "b", values[1] } }, 160);
    QCOMPARE(chart.legendTexts(), texts);
}

QTEST_MAIN(TstCharts)
#include "tst_charts.moc"
