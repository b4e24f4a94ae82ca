#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QDate>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class Spinner;

// The stored orders, newest first, loaded 20 at a time while the list is scrolled. Search
// text, status and day narrow the orders already loaded; a tap opens the order's detail.
// Object names: order_page, order_pick_date, order_clear_date, order_refresh, order_search,
// order_search_clear, order_filter_<全部|进行中|已完成|已取消>, order_date_hint, order_date_clear,
// order_spinner, order_list, order_empty, order_more_spinner, order_card_<id> (a card, with
// order_no_<id>, order_badge_<id>, order_table_<id>, order_type_<id>, order_amount_<id>,
// order_time_<id>, order_payment_<id>), order_date_dialog (order_calendar, order_date_ok,
// order_date_cancel).
class OrderPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;

    explicit OrderPage(QWidget* parent = nullptr);

    const RecordList& orders() const { return m_orders; }
    RecordList filteredOrders() const;
    qint64 total() const { return m_total; }
    int currentPage() const { return m_currentPage; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    int loadCount() const { return m_loadCount; } // loads ended so far
    std::optional<QDate> selectedDate() const { return m_selectedDate; }

    void setSelectedDate(const std::optional<QDate>& day);

public slots:
    void reload(); // from page 1

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> loadOrders(bool reset);
    void onScroll();
    void loadMore();
    void pickDate();
    QCoro::Task<void> viewDetail(qint64 orderId);
    void setStatusFilter(const QString& status);
    void build();
    void rebuildList();
    QWidget* buildOrderCard(const Record& order, QWidget* parent);
    void refreshFilterBand();

    RecordList m_orders;
    bool m_isLoading = true;
    bool m_isLoadingMore = false;
    bool m_busy = false; // a load is in flight
    bool m_reloadPending = false; // a reset asked for while a load ran
    int m_currentPage = 1;
    qint64 m_total = 0;
    int m_loadCount = 0;
    bool m_started = false;
    QString m_searchQuery;
    std::optional<QDate> m_selectedDate;
    QString m_statusFilter = QStringLiteral("全部");

    QToolButton* m_clearDate = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_searchClear = nullptr;
    QList<QToolButton*> m_chips;
    QWidget* m_dateHint = nullptr;
    QLabel* m_dateHintText = nullptr;
    QStackedWidget* m_stack = nullptr;
    Spinner* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_listBody = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QWidget* m_empty = nullptr;
    Spinner* m_moreSpinner = nullptr;
};
