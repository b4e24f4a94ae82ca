#pragma once

#include "core/utils/record.h"

#include <QList>
#include <QTimer>
#include <QWidget>

// One table of the floor plan, painted in its status colour: icon (a lock when locked), name,
// capacity and status label. A tap emits tapped; a long press or a right click emits
// longPressed. Object name "table_card_<id>".
class TableCard : public QWidget
{
    Q_OBJECT
public:
    TableCard(const Record& table, bool picked, bool mergeMode, QWidget* parent = nullptr);
    qint64 tableId() const { return m_id; }
    bool isPicked() const { return m_picked; }
    QString name() const { return m_name; }
    QString status() const { return m_status; }
    int capacity() const { return m_capacity; }
    bool isLocked() const { return m_locked; }
    // Shows the table's current state in place; repaints only when something changed.
    void setTable(const Record& table, bool picked, bool mergeMode);

signals:
    void tapped(qint64 tableId);
    void longPressed(qint64 tableId);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    qint64 m_id;
    QString m_name;
    QString m_status;
    int m_capacity;
    bool m_locked;
    bool m_picked;
    bool m_mergeMode;
    QTimer m_hold;
    bool m_held = false;
};

// The grid of cards: square tiles at most 200 px wide, 12 px apart and around, as many
// columns as fit the width; its height follows the rows. Hidden cards take no place.
class TableGrid : public QWidget
{
    Q_OBJECT
public:
    explicit TableGrid(QWidget* parent = nullptr);
    void setCards(const QList<TableCard*>& cards);
    const QList<TableCard*>& cards() const { return m_cards; }
    // Places the cards again after some were shown or hidden.
    void relayout();
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void place();
    int columnsFor(int width) const;
    int placedCount() const;
    QList<TableCard*> m_cards;
};
