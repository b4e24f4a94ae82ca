#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class DishListModel;
class LoadGate;
class QAbstractButton;
class QListView;
class SpecDetailSheet;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

// "菜品管理": the dish list by category with its cards, sold-out and availability
// controls, the dish dialog and deletion; the dish sets; each dish's specs in a
// sheet; the batch import from a workbook. Every change reloads the whole list; loads never overlap (a change
// during a load is followed by exactly one more load).
class MenuPage : public QWidget
{
    Q_OBJECT
public:
    explicit MenuPage(QWidget* parent = nullptr);
    ~MenuPage() override;

    void reload();
    bool isLoading() const;
    int loadsStarted() const;
    const RecordList& dishes() const { return m_dishes; }
    const RecordList& dishSets() const { return m_dishSets; }
    const QStringList& categories() const { return m_categories; }
    int selectedCategory() const { return m_selectedCategory; }
    RecordList filteredDishes() const;

    // Fixed choices of the dish dialog.
    static const QStringList& categoryChoices();
    static const QStringList& stationChoices();
    // The placeholder picture of a category (the "热菜" one outside the table).
    static QString placeholderFor(const QString& category);

    // Opens the dish dialog; in add mode without a dish.
    void showDishDialog(const Record& dish = {});
    // Opens the set dialog; in add mode without a set.
    void showDishSetDialog(const Record& set = {});
    // Opens the spec sheet of a dish.
    SpecDetailSheet* showSpecDetail(const Record& dish);
    // "批量导入": the import dialog, leading to the template or to a file to import.
    void showImportDialog();

    // The dish list (a view over a model) and the spec tab's list of dishes.
    QListView* dishView() const { return m_dishView; }
    DishListModel* dishModel() const { return m_dishModel; }
    QListView* specDishView() const { return m_specView; }
    DishListModel* specDishModel() const { return m_specModel; }

signals:
    // A load ended and none follows.
    void loaded();

private:
    QCoro::Task<void> loadData();
    void rebuild();
    void rebuildCategories();
    void rebuildDishList();
    void selectCategory(int index);
    void onDishPressed(qint64 id, int part);
    void runDishWrite(qint64 id, std::function<QCoro::Task<void>()> write, QString failureAction);
    QCoro::Task<void> reloadAndWait();
    QCoro::Task<void> toggleSoldOut(qint64 id, int soldOut);
    QCoro::Task<void> toggleAvailable(qint64 id, int available);
    QCoro::Task<void> deleteDish(qint64 id, QString name);
    QWidget* buildSetTab();
    void rebuildSetList();
    QWidget* buildSetCard(const Record& set);
    QCoro::Task<void> deleteDishSet(qint64 id, QString name);
    QWidget* buildSpecTab();
    QCoro::Task<void> importFromExcel();
    QCoro::Task<void> downloadTemplate();
    std::function<QCoro::Task<void>()> reloader();

    LoadGate* m_gate = nullptr;
    RecordList m_dishes;
    RecordList m_dishSets;
    QStringList m_categories { QStringLiteral("全部") };
    int m_selectedCategory = 0;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_categoryBar = nullptr;
    QHBoxLayout* m_categoryLayout = nullptr;
    QLabel* m_count = nullptr;
    QListView* m_dishView = nullptr;
    DishListModel* m_dishModel = nullptr;
    QLabel* m_dishEmpty = nullptr;
    QWidget* m_setList = nullptr;
    QVBoxLayout* m_setLayout = nullptr;
    QListView* m_specView = nullptr;
    DishListModel* m_specModel = nullptr;
    QLabel* m_specEmpty = nullptr;
};

// Asks "确认删除" with the given text; true when the user pressed "删除".
QCoro::Task<bool> confirmDelete(QWidget* parent, QString text);

// The flags of a dish as the list reads them: is_available counts as set unless it is an
// integer other than 1; is_sold_out and is_must_order only when they are the integer 1.
bool dishAvailable(const Record& dish);
bool dishFlag(const Record& dish, const QString& key);
