#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class Spinner;

// The cashier's desk: every stored order still open and unpaid, with today's paid orders
// and takings in the bar. Tapping an order hands it to the checkout. Needs `order_pay`.
//
// The list holds still under the pointer. Opening the desk and ⟳ list the orders newest first;
// every other reload (a payment anywhere, a checkout ended here) updates the cards where they
// stand and adds new orders at the end. A card whose order left the list stays in its place
// greyed and takes no tap (marked 已结账 when it was paid) until a moment after it left, and
// never leaves while a press is held on the list. A tap is a press and a release on the same
// card, and hands over the order as that card showed it at the press.
// Object names: desk_today, desk_refresh, desk_spinner, desk_list, desk_empty,
// desk_empty_refresh, desk_order_<id> (a card; property "closed", and "paid" when marked),
// desk_chip_<id>, desk_time_<id>, desk_amount_<id>, desk_table_<id>, desk_tag_<id> (结账 or
// 已结账), desk_refused.
class CheckoutPage : public QWidget
{
    Q_OBJECT
public:
    explicit CheckoutPage(QWidget* parent = nullptr);

    // The open orders in the order the list shows them, and today's figures.
    const RecordList& orders() const { return m_orders; }
    int todayCount() const { return m_todayCount; }
    double todayAmount() const { return m_todayAmount; }
    bool isLoading() const { return m_loading; }
    // True from a tap until its checkout has ended.
    bool checkoutRunning() const { return m_checkoutRunning; }
    // Loads done so far (each ends in one update of the screen).
    int loadCount() const { return m_loadCount; }

    // Chip colour of a kitchen status.
    static QColor statusColor(const QString& kitchenStatus);

    // Test seam (milliseconds): how long a card that left stays in its place. The kitchen
    // board's hold by default.
    static void setHoldForTest(int ms);

public slots:
    // The whole list again, newest first (opening, ⟳).
    void reload();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One card of the list and the order it shows.
    struct Card {
        QString id; // the order's id as text
        Record order;
        QPointer<QWidget> widget;
        bool closed = false; // left the list: greyed, takes no tap
        bool paid = false; // marked 已结账
        bool holdOver = false; // may leave at the next update
        bool stale = false; // its widget shows an older record (built again after the press)
        quint64 hold = 0; // which closing the hold's timer belongs to
    };

    QCoro::Task<void> loadData(bool inPlace);
    QCoro::Task<void> onOrderTap(Record order);
    void build();
    QWidget* buildEmptyState();
    QWidget* buildOrderCard(const Record& order);
    void applyFull(const RecordList& orders);
    void applyInPlace(const RecordList& orders);
    void closeCard(Card& card, bool paid);
    void markPaid(qint64 orderId);
    void showClosed(const Card& card);
    void rebuildCard(Card& card);
    // Cards whose hold is over leave, and changed cards are built again, unless a press is held.
    void settle();
    void showList();
    Card* cardAt(const QPointF& globalPos);
    Card* cardById(const QString& id);

    QList<Card> m_cards;
    quint64 m_holds = 0;
    quint64 m_loadsStarted = 0;
    quint64 m_loadApplied = 0;
    // The press on the list, while it is held: the card pressed and its order at that moment.
    bool m_pressHeld = false;
    QString m_pressedId;
    Record m_pressedOrder;

    RecordList m_orders;
    bool m_loading = true;
    int m_todayCount = 0;
    double m_todayAmount = 0;
    bool m_allowed = false;
    bool m_checkoutRunning = false;
    int m_loadCount = 0;

    QLabel* m_today = nullptr;
    QStackedWidget* m_stack = nullptr;
    Spinner* m_spinner = nullptr;
    QWidget* m_listBody = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QWidget* m_empty = nullptr;
};
