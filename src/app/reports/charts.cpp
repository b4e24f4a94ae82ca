/*
 * Draws simple bar and pie charts with QPainter. In both classes setEntries() replaces non-finite
 * values by 0 before storing them. The bar chart then only repaints, while the pie chart rebuilds
 * its child widgets: a canvas that reads the entries back from the chart when it paints, and a
 * legend of swatches and percentages. The static paintBars() and paintPie() work from their
 * arguments alone and leave the total or maximum to the caller. Colours go by entry position,
 * which keeps slices and legend in step.
 */
#include "app/reports/charts.h"
#include "app/shell/theme.h"

#include "app/widgets/flow_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace
{

// A single NaN or infinity would spoil the sum or maximum and with it every bar or slice.
double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

QFont pixelFont(int px)
{
    QFont f;
    f.setPixelSize(px);
    return f;
}

QLabel* emptyLabel(QWidget* parent)
{
    auto* l = new QLabel(QStringLiteral("暂无数据"), parent);
    l->setObjectName(QStringLiteral("chart_empty"));
    l->setAlignment(Qt::AlignCenter);
    Theme::setRole(l, "muted");
    return l;
}

QList<ChartEntry> sanitized(QList<ChartEntry> entries)
{
    for (ChartEntry& e : entries)
        e.value = finiteOr0(e.value);
    return entries;
}

// The pie's square canvas.
class PieCanvas : public QWidget
{
public:
    // Keeps a plain pointer to the chart, which is also its parent, and reads the entries at each
    // paint instead of copying them.
    PieCanvas(const SimplePieChart* chart, int size, QWidget* parent)
        : QWidget(parent)
        , m_chart(chart)
    {
        setObjectName(QStringLiteral("pie_canvas"));
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        double total = 0;
        for (const ChartEntry& e : m_chart->entries())
            total += e.value;
        QPainter p(this);
        // paintPie() divides by the total without a check, so 1.0 stands in when the sum is not
        // positive. With all values 0 each sweep is then 0 and the canvas stays blank.
        SimplePieChart::paintPie(p, size(), m_chart->entries(), total > 0 ? total : 1.0);
    }

private:
    const SimplePieChart* m_chart;
};

// One legend item: a 12 x 12 rounded square in the slice's colour, then the text.
class LegendSwatch : public QWidget
{
public:
    LegendSwatch(const QColor& colour, QWidget* parent)
        : QWidget(parent)
        , m_colour(colour)
    {
        setFixedSize(12, 12);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colour);
        p.drawRoundedRect(QRectF(0, 0, 12, 12), 2, 2);
    }

private:
    QColor m_colour;
};

} // namespace

// ---------- bars ----------

SimpleBarChart::SimpleBarChart(
    QList<ChartEntry> entries, int chartHeight, QString valuePrefix, bool showValues, QWidget* parent)
    : QWidget(parent)
    , m_prefix(std::move(valuePrefix))
    , m_showValues(showValues)
{
    setObjectName(QStringLiteral("bar_chart"));
    setFixedHeight(chartHeight);
    setMinimumWidth(120);
    // Has to exist before setEntries() below, which switches its visibility.
    m_empty = emptyLabel(this);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_empty);
    setEntries(std::move(entries));
}

const QList<QColor>& SimpleBarChart::palette()
{
    static const QList<QColor> colours
        = { Theme::kPrimary, Theme::kInfo, Theme::kSuccess, Theme::kWarningBright, Theme::kError,
              Theme::kRedRose, Theme::kDarkRed, Theme::kWeChat, Theme::kAlipay };
    return colours;
}

void SimpleBarChart::setEntries(QList<ChartEntry> entries)
{
    m_entries = sanitized(std::move(entries));
    m_empty->setVisible(m_entries.isEmpty());
    update();
}

void SimpleBarChart::paintEvent(QPaintEvent*)
{
    if (m_entries.isEmpty())
        return;
    double maximum = m_entries.first().value;
    for (const ChartEntry& e : m_entries)
        maximum = std::max(maximum, e.value);
    // Written as a negation so that NaN would be caught too. With no positive value the scale
    // becomes 1, and zeros give bars of no height.
    if (!(maximum > 0))
        maximum = 1;
    QPainter p(this);
    paintBars(p, size(), m_entries, maximum, m_prefix, m_showValues);
}

void SimpleBarChart::paintBars(QPainter& p, const QSize& size, const QList<ChartEntry>& entries,
    double maximum, const QString& prefix, bool showValues)
{
    if (entries.isEmpty())
        return;
    const double W = size.width(), H = size.height();
    // Leaves 10 pixels free at each side and shares the rest equally. With a width of 320 and 5
    // entries a slot is 60, the bar 36 and the inset 12, so the first bar starts at x = 22 and the
    // second at 82.
    const double slot = (W - 20) / double(entries.size());
    const double bar = 0.6 * slot;
    const double inset = (slot - bar) / 2;
    // The 40 pixels below the baseline hold the labels. The tallest bar ends 30 pixels below the
    // top edge, which leaves room for its value text. At a height of 200 the baseline is 160 and
    // 130 is usable, so 50 of a maximum of 100 gives a bar 65 high.
    const double baseline = H - 40;
    const double usable = H - 70;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = pixelFont(10);
    p.setFont(font);
    const QFontMetricsF fm(font);
    for (int i = 0; i < entries.size(); ++i) {
        const double v = finiteOr0(entries[i].value);
        const double h = maximum > 0 ? v / maximum * usable : 0;
        const double x = 10 + i * slot + inset;
        QPainterPath path;
        // A negative value gives a negative height; normalized() turns the rectangle over so that
        // the bar hangs below the baseline.
        path.addRoundedRect(QRectF(x, baseline - h, bar, h).normalized(), 4, 4);
        p.fillPath(path, palette()[i % palette().size()]);
        if (showValues) {
            // The nearest whole number, halves away from zero.
            const QString text = prefix + QString::number(qint64(std::round(v)));
            p.setPen(Theme::kText);
            // drawText() with a point expects the text's baseline, so the ascent is added to a top
            // edge 16 pixels above the bar. Half the leftover width centres the text, also when it
            // is wider than the bar.
            p.drawText(
                QPointF(x + (bar - fm.horizontalAdvance(text)) / 2, baseline - h - 16 + fm.ascent()), text);
        }
        const QString label = entries[i].label;
        p.setPen(Theme::kTextMedium);
        p.drawText(QPointF(x + (bar - fm.horizontalAdvance(label)) / 2, baseline + 4 + fm.ascent()), label);
    }
}

// ---------- pie ----------

SimplePieChart::SimplePieChart(QList<ChartEntry> entries, int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setObjectName(QStringLiteral("pie_chart"));
    // The column must be in place before setEntries(), whose rebuild() fills it.
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    setEntries(std::move(entries));
}

const QList<QColor>& SimplePieChart::palette()
{
    static const QList<QColor> colours = { Theme::kPrimary, Theme::kInfo, Theme::kSuccess,
        Theme::kWarningBright, Theme::kError, Theme::kRedRose, Theme::kWeChat, Theme::kAlipay };
    return colours;
}

// One decimal, without the percent sign: 1 of 3 gives "33.3". Each share is rounded alone, so
// three equal ones add up to 99.9. A total that is not positive gives "0.0" instead of a division
// by zero.
QString SimplePieChart::percentText(double value, double total)
{
    if (!(total > 0))
        return QStringLiteral("0.0");
    return QString::number(finiteOr0(value) / total * 100.0, 'f', 1);
}

void SimplePieChart::setEntries(QList<ChartEntry> entries)
{
    m_entries = sanitized(std::move(entries));
    rebuild();
}

QStringList SimplePieChart::legendTexts() const
{
    QStringList out;
    // No legend exists while the chart is empty, so the list is empty too.
    if (!m_legend)
        return out;
    for (QLabel* l : m_legend->findChildren<QLabel*>(QStringLiteral("legend_text")))
        out << l->text();
    return out;
}

void SimplePieChart::rebuild()
{
    // Each old widget leaves the layout and the chart at once, but is destroyed later, from the
    // event loop. Detaching it keeps a search through the chart's children from finding old and
    // new parts together.
    for (QWidget* w : { m_canvas, m_legend, static_cast<QWidget*>(m_empty) }) {
        if (!w)
            continue;
        m_column->removeWidget(w);
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    m_canvas = m_legend = nullptr;
    m_empty = nullptr;
    // removeWidget() took out the widgets' items, but the 12 pixel spacing is not a widget and
    // would pile up with every rebuild.
    while (QLayoutItem* item = m_column->takeAt(0))
        delete item;

    if (m_entries.isEmpty()) {
        m_empty = emptyLabel(this);
        // The text gets the height of the canvas it replaces.
        m_empty->setFixedHeight(m_size);
        m_column->addWidget(m_empty);
        return;
    }
    double total = 0;
    for (const ChartEntry& e : m_entries)
        total += e.value;

    m_canvas = new PieCanvas(this, m_size, this);
    m_column->addWidget(m_canvas, 0, Qt::AlignHCenter);
    m_column->addSpacing(12);
    m_legend = new QWidget(this);
    m_legend->setObjectName(QStringLiteral("pie_legend"));
    auto* flow = new FlowLayout(m_legend, 16, 4);
    for (int i = 0; i < m_entries.size(); ++i) {
        auto* item = new QWidget(m_legend);
        auto* row = new QHBoxLayout(item);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // The same index into the same palette as in paintPie(). Past the last of the eight
        // colours it starts over, so the ninth entry looks like the first.
        row->addWidget(new LegendSwatch(palette()[i % palette().size()], item), 0, Qt::AlignVCenter);
        auto* text = new QLabel(
            m_entries[i].label + QLatin1Char(' ') + percentText(m_entries[i].value, total) + QLatin1Char('%'),
            item);
        text->setObjectName(QStringLiteral("legend_text"));
        text->setTextFormat(Qt::PlainText);
        text->setFont(pixelFont(12));
        Theme::setRole(text, "muted");
        row->addWidget(text);
        flow->addWidget(item);
    }
    m_column->addWidget(m_legend);
    update();
}

void SimplePieChart::paintPie(QPainter& p, const QSize& size, const QList<ChartEntry>& entries, double total)
{
    const double W = size.width(), H = size.height();
    // Keeps 4 pixels free around the circle: a canvas of 200 gives a radius of 96.
    const double r = std::min(W, H) / 2 - 4;
    const QRectF square(W / 2 - r, H / 2 - r, 2 * r, 2 * r);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Qt counts 1/16 degree, counter-clockwise positive from three o'clock: twelve o'clock is
    // 90 * 16 and a clockwise sweep is negative. Ends are taken from the running sum so that
    // rounding never opens a gap between slices.
    double done = 0;
    // For values 1 and 3 the total is 4. The first sweep is 90 degrees, from 1440 to 0, a span of
    // -1440; the second runs from 0 to -4320.
    for (int i = 0; i < entries.size(); ++i) {
        const double sweep = finiteOr0(entries[i].value) / total * 360.0;
        const int start16 = int(std::lround((90.0 - done) * 16));
        const int end16 = int(std::lround((90.0 - done - sweep) * 16));
        done += sweep;
        // A slice too thin for 1/16 degree is not drawn, but its sweep has already been added to
        // done, so the following slices keep their true position.
        if (end16 == start16)
            continue;
        p.setBrush(palette()[i % palette().size()]);
        p.drawPie(square, start16, end16 - start16);
    }
}
