#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QDialog;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class Spinner;
class TopBar;

// One stored order in full: information, progress, dishes and amounts, with its actions
// (urge or refund a dish, take payment, print the receipt, complete the order). Reads and
// writes through the data client only; every write button is disabled from press to answer.
// Object names: order_detail_page, detail_refresh, detail_print_top, detail_spinner,
// detail_missing, detail_body; detail_order_no, detail_table, detail_type, detail_operator,
// detail_time; detail_steps with step_<0..3> (property "state": done, current, todo),
// detail_cancelled, chip_order, chip_kitchen, chip_pay; detail_item_count, item_row_<id>,
// item_name_<id>, item_urgent_<id>, item_refunded_<id>, item_spec_<id>, item_remark_<id>,
// item_reason_<id>, item_price_<id>, item_subtotal_<id>, item_menu_<id> with the actions
// item_urge_<id> and item_refund_<id>; amount_total, amount_discount, amount_rounding,
// amount_final, amount_method; detail_pay, detail_print, detail_complete.
// Dialogs: refund_dialog (refund_dish, refund_qty, refund_amount, refund_reason_<reason>,
// refund_cancel, refund_confirm) and pay_dialog (pay_method_<label>).
class OrderDetailPage : public QWidget
{
    Q_OBJECT
public:
    static const QStringList& paymentMethods();
    static const QStringList& refundReasons();

    explicit OrderDetailPage(qint64 orderId, QWidget* parent = nullptr);

    qint64 orderId() const { return m_orderId; }
    const Record& order() const { return m_order; } // empty = none
    const RecordList& items() const { return m_items; }
    bool isLoading() const { return m_isLoading; }
    int loadCount() const { return m_loadCount; } // loads ended so far

public slots:
    void reload();

private:
    QCoro::Task<void> loadOrder();
    void rebuild();
    QWidget* buildOrderInfo(QWidget* parent);
    QWidget* buildStatusSection(QWidget* parent);
    QWidget* buildItemsSection(QWidget* parent);
    QWidget* buildItemRow(const Record& item, QWidget* parent);
    QWidget* buildAmountSection(QWidget* parent);
    QCoro::Task<void> urgeItem(qint64 itemId);
    void showRefundDialog(const Record& item);
    void showPayDialog();
    QCoro::Task<void> payWith(QDialog* dialog, QString label, std::optional<qint64> memberId);
    QCoro::Task<void> printReceipt();
    QCoro::Task<void> completeOrder();
    bool mayRefund() const;

    qint64 m_orderId = 0;
    Record m_order;
    RecordList m_items;
    bool m_isLoading = true;
    bool m_busy = false;
    bool m_reloadPending = false;
    int m_loadCount = 0;

    TopBar* m_bar = nullptr;
    QToolButton* m_printTop = nullptr;
    QStackedWidget* m_stack = nullptr;
    Spinner* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
};
