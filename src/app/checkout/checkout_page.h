#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class Spinner;

// The cashier's desk: every stored order still open and unpaid, with today's paid orders
// and takings in the bar. Tapping an order hands it to the checkout. Needs `order_pay`.
// Object names: desk_today, desk_refresh, desk_spinner, desk_list, desk_empty,
// desk_empty_refresh, desk_order_<id> (a card), desk_chip_<id>, desk_time_<id>,
// desk_amount_<id>, desk_table_<id>, desk_refused.
class CheckoutPage : public QWidget
{
    Q_OBJECT
public:
    explicit CheckoutPage(QWidget* parent = nullptr);

    // The list as last loaded, and today's figures.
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

public slots:
    void reload();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> loadData();
    QCoro::Task<void> onOrderTap(Record order);
    void build();
    QWidget* buildEmptyState();
    QWidget* buildOrderCard(const Record& order);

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
