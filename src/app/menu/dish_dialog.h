#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QDialog>
#include <functional>

class DishImagePicker;
class FieldError;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// "添加菜品" / "编辑菜品". The working values live in the dialog; confirming checks the
// fields, writes the dish (and copies a new picture into the dish-image folder), closes,
// reloads through `reload` and tells the result.
class DishDialog : public QDialog
{
    Q_OBJECT
public:
    DishDialog(const Record& dish, std::function<QCoro::Task<void>()> reload, QWidget* parent);

    bool isEdit() const { return m_edit; }
    // The record the confirm button would write, or an empty record when a field check
    // fails (the messages then show under their fields).
    Record buildRecord();
    QString imagePath() const { return m_imagePath; }
    int spicyLevel() const { return m_spicy; }

private:
    QCoro::Task<void> confirm();
    void setSpicy(int level);
    Record values(double price) const;
    bool changed(const QString& key, const QVariant& value) const;

    Record m_dish;
    bool m_edit = false;
    std::function<QCoro::Task<void>()> m_reload;
    QString m_category;
    QString m_station;
    QString m_imagePath;
    int m_spicy = 0;
    // What the fields showed when the dialog opened, to tell an untouched field.
    Record m_initial;

    DishImagePicker* m_picker = nullptr;
    QLineEdit* m_name = nullptr;
    FieldError* m_nameError = nullptr;
    QComboBox* m_categoryBox = nullptr;
    QLineEdit* m_price = nullptr;
    FieldError* m_priceError = nullptr;
    QLineEdit* m_unit = nullptr;
    QLineEdit* m_cost = nullptr;
    QComboBox* m_stationBox = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QCheckBox* m_skip = nullptr;
    QCheckBox* m_must = nullptr;
    QList<QToolButton*> m_flames;
    QPushButton* m_confirm = nullptr;
};
