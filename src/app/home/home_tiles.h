#pragma once

#include "app/home/home_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>

// The tappable pieces of the home screen.

// A quick-action tile: rounded (16) with a diagonal gradient from its colour to a darker
// shade, a 52 x 52 translucent white square holding the white icon, the label under it, and
// a red pill in the top-right corner while the badge is above 0. The widget keeps a 4-point
// strip free at its top and right, where the pill sticks out of the tile.
class ActionTile : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int kOverhang = 4;

    ActionTile(const QString& key, const QString& label, HomeIcons::Kind icon, int iconSize,
        const QColor& color, QWidget* parent = nullptr);
    void setBadge(qint64 count);
    qint64 badge() const { return m_badge; }
    QLabel* badgeLabel() const { return m_pill; }

    // HSL lightness lowered by 0.15, clamped to 0..1.
    static QColor darken(const QColor& color);
    // "" for 0 or less, the count up to 99, "99+" from 100.
    static QString badgeText(qint64 count);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePill();

    HomeIcons::Kind m_icon;
    int m_iconSize;
    QColor m_color;
    qint64 m_badge = 0;
    QLabel* m_pill = nullptr;
};

// One figure of the day: icon, caption and value on a white card; the whole card is tappable.
class KpiTile : public QAbstractButton
{
    Q_OBJECT
public:
    KpiTile(const QString& objectName, const QString& caption, HomeIcons::Kind icon, const QColor& color,
        QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const;
    QString caption() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_caption = nullptr;
    QLabel* m_value = nullptr;
};

// The orange banner of waiting waiter calls, with a chevron; tappable.
class CallsBanner : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CallsBanner(QWidget* parent = nullptr);
    void setCount(qint64 count);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text = nullptr;
};
