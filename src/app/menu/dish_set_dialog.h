#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Decodes a set's items_json: the objects of a JSON array, or nothing when the text is not
// valid JSON or not an array.
RecordList decodeSetItems(const QVariant& itemsJson);
// A typed quantity: a 32-bit integer, else 1.
int parseQuantity(const QString& text);

// "添加套餐" / "编辑套餐": name, price and the item rows (name and quantity; an item's
// price is kept as it came). Confirming writes the set, closes, reloads and tells.
class DishSetDialog : public QDialog
{
    Q_OBJECT
public:
    DishSetDialog(const Record& set, std::function<QCoro::Task<void>()> reload, QWidget* parent);
    const RecordList& items() const { return m_items; }
    // The record confirming would write; empty when the name is blank.
    Record buildRecord() const;

private:
    void rebuildItems();
    QCoro::Task<void> confirm();

    Record m_set;
    bool m_edit = false;
    std::function<QCoro::Task<void>()> m_reload;
    RecordList m_items;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_price = nullptr;
    QWidget* m_itemBox = nullptr;
    QVBoxLayout* m_itemLayout = nullptr;
    QPushButton* m_confirm = nullptr;
};
