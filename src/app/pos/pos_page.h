#pragma once

#include "core/pos/checkout_service.h"
#include "core/pos/pos_cart.h"
#include "core/utils/record.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class PosCartModel;
class PosCartView;
class PosCategoryBar;
class PosDishGrid;
class QBoxLayout;
class QFrame;
class QKeyEvent;
class QLabel;
class QPushButton;
class QToolButton;
class TopBar;

// The cashier's ordering screen. Opened with no table it is the counter (checkout of the
// cart as a counter sale); opened with a table it takes orders for that table. The mode is
// fixed for the life of the screen. The catalogue is loaded once per opening.
class PosPage : public QWidget
{
    Q_OBJECT
public:
    explicit PosPage(std::optional<qint64> tableId = std::nullopt,
        std::optional<QString> tableName = std::nullopt, QWidget* parent = nullptr);
    ~PosPage() override;

    std::optional<qint64> tableId() const { return m_tableId; }
    std::optional<QString> tableName() const { return m_tableName; }
    bool isTableMode() const { return m_tableId.has_value(); }

    // Read-only views of the screen's state.
    // Whether the signed-in role may take payment here (a waiter may order only).
    static bool mayPay();
    // At the counter the cart goes to the kitchen unpaid (a waiter) instead of to the checkout.
    static bool counterSubmits();
    const PosCart& cart() const;
    QString operatorName() const { return m_operatorName; }
    const QList<CatalogDish>& dishes() const { return m_dishes; }
    QString selectedCategory() const { return m_selectedCategory; }
    bool catalogueLoaded() const { return m_catalogueLoaded; }

    // Carts paid while the screen is open, newest first: table_name, amount, method,
    // item_count, time.
    const RecordList& settledOrders() const { return m_settledOrders; }
    const QList<qint64>& loadedOrderIds() const { return m_loadedOrderIds; }
    // An order the checkout stored for this cart but could not pay; the next 结账 pays it.
    std::optional<qint64> unpaidSaleId() const { return m_unpaidSaleId; }
    QString quantityInput() const { return m_quantityInput; }
    // A submit or a checkout is under way: 下单 and 结账 do nothing until it has ended.
    bool handOffRunning() const { return m_handOff != HandOff::None; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // ===== Building (pos_page.cpp) =====
    void build();
    QWidget* buildDishSide();
    QWidget* buildOrderPanel();
    QWidget* buildBottomBar();
    void buildCategoryTabs();
    void applyArrangement();
    void refreshOrderPanel();
    void refreshBottomBar();
    void placeAddedNotice();
    QString tableNameOrCounter() const;

    // ===== Catalogue =====
    void loadDishes();
    void loadOperatorName();
    void applyDishes(const RecordList& dishes);
    void selectCategory(const QString& category);
    QList<int> filteredDishes() const;

    // ===== Cart lines (pos_page_cart.cpp) =====
    void addDish(const CatalogDish& dish);
    void updateItemQuantity(quint64 key, double quantity);
    void showQuantityEditDialog(quint64 key);
    void showRemarkDialog(quint64 key);
    void removeItem(quint64 key);
    void showRefundDialog(quint64 key);
    QCoro::Task<void> doRefundItem(OrderItem line, QString reason);
    void urgeDish(quint64 key);
    void hideAddedNoticeLater();

    // ===== Bill and more actions (pos_page_bill.cpp) =====
    double subtotal() const;
    double finalAmount() const;
    void showDiscountDialog();
    void showDiscountRateDialog();
    void showDiscountAmountDialog();
    void showRoundingDialog();
    void showMoreActions();

    // ===== Holding, submitting and checkout (pos_page_orders.cpp) =====
    enum class HandOff { None, Storing, Sending, Checkout };
    void buildOrderFlow();
    void refreshOrderFlow();
    void mainAction();
    // Whether cart changes are refused now; shows why.
    bool cartLocked();
    void printCurrentOrder();
    QCoro::Task<void> doPrintCurrentOrder(QStringList lines);
    QStringList cartPrintLines() const;
    bool hangOrder();
    void showPendingOrders();
    void takePending(int index);
    QCoro::Task<void> submitOrder();
    QCoro::Task<void> loadTableOrderForCheckout();
    void showCheckoutDialog();
    void openCheckout();
    void fillSettledOrdersList();
    void leaveScreen();

    // ===== Keyboard (pos_page_keys.cpp) =====
    bool handleKeyEvent(QKeyEvent* event);
    void showExitConfirmDialog();

    // ===== State =====
    std::optional<qint64> m_tableId;
    std::optional<QString> m_tableName;
    QList<CatalogDish> m_dishes;
    QStringList m_categories;
    QString m_selectedCategory;
    bool m_catalogueLoaded = false;
    PosCartModel* m_cartModel = nullptr; // the cart lines and the bill
    QList<qint64> m_loadedOrderIds;
    QHash<qint64, ShownBill> m_shownBills; // the loaded orders' bills as the cart shows them
    QString m_changedNotice; // why the bill was reloaded, shown by the next checkout
    // A refused stale bill: the cashier's discount and rounding, and the amount shown, to be
    // applied again to the bill as it reloads.
    struct StaleBill {
        QString reason;
        BillChoice choice;
        double shownFinal = 0;
    };
    std::optional<StaleBill> m_staleBill;
    QString m_quantityInput;
    bool m_showAddedNotice = false;
    QString m_lastAddedName;
    QString m_operatorName = QStringLiteral("收银员");
    RecordList m_settledOrders;
    std::optional<qint64> m_unpaidSaleId;
    HandOff m_handOff = HandOff::None;

    // ===== Widgets =====
    TopBar* m_topBar = nullptr;
    QWidget* m_body = nullptr;
    QBoxLayout* m_split = nullptr;
    QBoxLayout* m_barLayout = nullptr;
    QWidget* m_dishSide = nullptr;
    QWidget* m_orderPanel = nullptr;
    PosCategoryBar* m_categoryBar = nullptr;
    PosDishGrid* m_grid = nullptr;
    PosCartView* m_cartView = nullptr;
    QLabel* m_orderTitle = nullptr;
    QLabel* m_orderCount = nullptr;
    QWidget* m_cartEmpty = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_billDetail = nullptr;
    QPushButton* m_mainButton = nullptr;
    QPushButton* m_checkoutButton = nullptr; // table mode only
    QToolButton* m_hangButton = nullptr;
    QToolButton* m_refundButton = nullptr;
    QToolButton* m_urgeButton = nullptr;
    QToolButton* m_moreButton = nullptr;
    QFrame* m_addedNotice = nullptr;
    QToolButton* m_heldButton = nullptr;
    QWidget* m_settledPanel = nullptr;
};
