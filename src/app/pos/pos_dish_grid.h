#pragma once

#include "core/pos/pos_cart.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QScrollArea>
#include <QStyledItemDelegate>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QTimer;

// Dish pictures at card size, decoded on first sight a few per event-loop turn and kept, so
// neither a rush of taps nor a folder of large photos stalls the grid.
class DishThumbCache : public QObject
{
    Q_OBJECT
public:
    enum class State { Pending, Ready, Missing, Broken };
    struct Entry {
        State state = State::Pending;
        QPixmap pixmap;
    };

    explicit DishThumbCache(QObject* parent = nullptr);

    // The picture of a resolved path at that size; Pending schedules its decoding.
    Entry lookup(const QString& path, const QSize& size);
    // A category placeholder (a resource) at that size; a null pixmap when it cannot load.
    QPixmap placeholder(const QString& resource, const QSize& size);

    // Pictures read from files so far (not placeholders).
    int decodedCount() const { return m_decoded; }
    bool hasPending() const { return !m_queue.isEmpty(); }

signals:
    void picturesReady();

private:
    void decodeSome();
    static QString keyOf(const QString& path, const QSize& size);

    QCache<QString, Entry> m_cache;
    QHash<QString, QPixmap> m_placeholders;
    QList<QPair<QString, QSize>> m_queue;
    QSet<QString> m_queued;
    QTimer* m_timer = nullptr;
    int m_decoded = 0;
};

// The dishes of the selected category, as rows over the loaded catalogue.
class PosDishModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { ObjectNameRole = Qt::UserRole + 1, DishIdRole, SoldOutRole };

    explicit PosDishModel(QObject* parent = nullptr);
    void setCatalogue(const QList<CatalogDish>* dishes, const QList<int>& rows);
    const CatalogDish* dishAt(int row) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const QList<CatalogDish>* m_dishes = nullptr;
    QList<int> m_rows;
};

class PosDishGrid;

// Paints a dish card: picture, name and price, quantity badge, sold-out veil.
class PosDishDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit PosDishDelegate(PosDishGrid* grid);
    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintPicture(QPainter* p, const QRect& area, const CatalogDish& dish) const;
    PosDishGrid* m_grid;
};

// The dish grid: columns by width (180 per column, 2 to 5), gaps and margin 12, cards 0.9 as
// wide as high. A tap on a card that is not sold out emits dishTapped.
class PosDishGrid : public QListView
{
    Q_OBJECT
public:
    static constexpr int kGap = 12;

    explicit PosDishGrid(QWidget* parent = nullptr);

    void setCatalogue(const QList<CatalogDish>* dishes, const QList<int>& rows);
    void setBadges(const PosCart::Badges& badges);
    const PosCart::Badges& badges() const { return m_badges; }

    int columns() const { return m_columns; }
    QSize cardSize() const { return m_card; }
    // The picture area of a card: its upper part, above the name and price row.
    QSize pictureSize() const;
    PosDishModel* dishModel() const { return m_model; }
    DishThumbCache* thumbs() const { return m_thumbs; }
    // The card of a dish in the current rows, by its object name "pos_dish_<id>".
    QModelIndex indexOfDish(qint64 dishId) const;
    QRect cardRect(qint64 dishId) const;

signals:
    void dishTapped(const CatalogDish& dish);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayoutCards();
    void updateEmptyNotice();

    PosDishModel* m_model = nullptr;
    DishThumbCache* m_thumbs = nullptr;
    QLabel* m_empty = nullptr;
    PosCart::Badges m_badges;
    int m_columns = 2;
    QSize m_card { 160, 178 };
};

// The horizontally scrolling row of category chips; the selected chip is filled red.
class PosCategoryBar : public QScrollArea
{
    Q_OBJECT
public:
    explicit PosCategoryBar(QWidget* parent = nullptr);
    void setCategories(const QStringList& categories, const QString& selected);
    void setSelected(const QString& category);

signals:
    void categoryChosen(const QString& category);

private:
    QWidget* m_row = nullptr;
    QHBoxLayout* m_layout = nullptr;
    QButtonGroup* m_group = nullptr;
    QStringList m_categories;
};
