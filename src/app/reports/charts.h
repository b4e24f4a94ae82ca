#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// One bar or slice: its label and its value (a value that is not finite counts as 0).
struct ChartEntry {
    QString label;
    double value = 0;
};

// A bar chart painted with QPainter: one bar per entry, the value above and the label below.
class SimpleBarChart : public QWidget
{
    Q_OBJECT
public:
    explicit SimpleBarChart(QList<ChartEntry> entries = {}, int chartHeight = 220,
        QString valuePrefix = QStringLiteral("¥"), bool showValues = true, QWidget* parent = nullptr);
    void setEntries(QList<ChartEntry> entries); // repaints
    const QList<ChartEntry>& entries() const { return m_entries; }

    static const QList<QColor>& palette(); // 9 colours, by position

    // The drawing itself, for a canvas of the given size.
    static void paintBars(QPainter& p, const QSize& size, const QList<ChartEntry>& entries, double maximum,
        const QString& prefix, bool showValues);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<ChartEntry> m_entries;
    QString m_prefix;
    bool m_showValues;
    QLabel* m_empty = nullptr;
};

// A pie painted with QPainter, its slices clockwise from twelve o'clock, with a wrapping
// legend of "label pct%" below.
class SimplePieChart : public QWidget
{
    Q_OBJECT
public:
    explicit SimplePieChart(QList<ChartEntry> entries = {}, int size = 160, QWidget* parent = nullptr);
    void setEntries(QList<ChartEntry> entries); // rebuilds the legend and repaints
    const QList<ChartEntry>& entries() const { return m_entries; }
    QStringList legendTexts() const;
    QWidget* canvas() const { return m_canvas; }

    static const QList<QColor>& palette(); // 8 colours, by position
    static void paintPie(QPainter& p, const QSize& size, const QList<ChartEntry>& entries, double total);
    // "75.0" for 3 of 4; "0.0" when the total is not positive.
    static QString percentText(double value, double total);

private:
    void rebuild();

    QList<ChartEntry> m_entries;
    int m_size;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_canvas = nullptr;
    QWidget* m_legend = nullptr;
    QLabel* m_empty = nullptr;
};
