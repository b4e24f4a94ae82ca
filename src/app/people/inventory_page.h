#pragma once

#include "core/data/db_types.h"

#include "app/widgets/list_page.h"

#include <QWidget>
#include <qcorotask.h>

class LoadGate;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QStackedWidget;
class QTimer;

namespace people
{
class InventoryModel;
}

// "库存管理": the stock items with their category, unit, quantity and minimum; items below
// their minimum are marked and counted in the title bar; add, edit and delete. The list is a
// model and a view with a painted card per item, so thousands of items stay quick.
//
// Object names: inventory_page, inventory_low_badge, inventory_search, inventory_list (the
// view; a click on an item's card edits it, holding it down asks to delete it; cardRect()
// tells where a card is), inventory_empty (with inventory_empty_text and the button
// inventory_empty_add), inventory_add.
// Dialogs: inventory_dialog (inventory_name, inventory_category, inventory_unit,
// inventory_quantity, inventory_min_quantity, inventory_form_cancel, inventory_form_confirm),
// inventory_delete_dialog (inventory_delete_text, inventory_delete_cancel,
// inventory_delete_confirm).
class InventoryPage : public ListPage
{
    Q_OBJECT
public:
    explicit InventoryPage(QWidget* parent = nullptr);

    static constexpr int kHoldMs = 600;
    // Below its minimum; a missing number counts as 0.
    static bool isLow(const Record& item);
    // Whole numbers without decimals, others with one.
    static QString shownNumber(double value);
    // The text a number field starts with when editing.
    static QString fieldText(const QVariant& value);

    int lowStockCount() const;
    QList<qint64> shownIds() const;
    // Where the card of the item is in the view's viewport; empty when it is not shown.
    QRect cardRect(qint64 id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    QCoro::Task<void> load() override;

private:
    void applyFilter();
    void showItemDialog(const Record* item);
    void showDeleteDialog(const Record& item);

    RecordList m_items;
    people::InventoryModel* m_model = nullptr;
    QLabel* m_badge = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_view = nullptr;
    QTimer* m_hold = nullptr;
    qint64 m_heldId = -1;
    bool m_holdFired = false;
};
