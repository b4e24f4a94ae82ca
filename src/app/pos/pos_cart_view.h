#pragma once

#include "core/pos/pos_cart.h"

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QFrame>
#include <QHash>

class QLabel;
class QToolButton;
class QVBoxLayout;

// The cart as a list model: each change announces exactly the rows it touched, so the panel
// redraws one tile, not all of them. changed() follows every change of lines or bill.
class PosCartModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit PosCartModel(QObject* parent = nullptr);

    const PosCart& cart() const { return m_cart; }
    const OrderItem* line(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    PosCart::AddOutcome addDish(const CatalogDish& dish, const QString& quantityInput);
    bool setQuantity(quint64 key, double quantity);
    bool setRemark(quint64 key, const QString& remark);
    bool remove(quint64 key);
    bool markRefunded(quint64 key, const QString& reason);
    void append(const OrderItem& line);
    void clear();
    // Replaces the whole cart and its bill in one change (a held cart, loaded orders).
    void replaceAll(const QList<OrderItem>& lines, double discountAmount, const QString& discountLabel,
        double roundingAmount);
    void select(std::optional<quint64> key);

    void applyRate(double rate);
    void applyAmount(double amount);
    void clearDiscount();
    void roundBill(BillChoice::Rounding mode);
    void clearRounding();
    void setBill(double discountAmount, const QString& discountLabel, double roundingAmount);
    void applyChoice(const BillChoice& choice);

signals:
    void changed();

private:
    // Announces a change of the selected row besides the given one.
    void touchRows(int row, int oldSelected);

    PosCart m_cart;
};

// One cart line: name and amount; minus, quantity, plus, unit price, urge, remark, remove;
// the remark row. Object names follow the row: pos_line_<i> and pos_line_<i>_<part>.
class PosLineTile : public QFrame
{
    Q_OBJECT
public:
    explicit PosLineTile(QWidget* parent = nullptr);
    void setRow(int row);
    void setLine(const OrderItem& line, bool selected, bool showUrge);
    quint64 key() const { return m_key; }

signals:
    void minusClicked(quint64 key);
    void plusClicked(quint64 key);
    void quantityClicked(quint64 key);
    void urgeClicked(quint64 key);
    void remarkClicked(quint64 key);
    void removeClicked(quint64 key);
    void tileClicked(quint64 key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideName();

    quint64 m_key = 0;
    QString m_fullName;
    QLabel* m_name = nullptr;
    QLabel* m_amount = nullptr;
    QToolButton* m_minus = nullptr;
    QToolButton* m_quantity = nullptr;
    QToolButton* m_plus = nullptr;
    QLabel* m_price = nullptr;
    QToolButton* m_urge = nullptr;
    QToolButton* m_remark = nullptr;
    QToolButton* m_remove = nullptr;
    QLabel* m_remarkText = nullptr;
    bool m_remarkOn = false;
    bool m_selected = false;
};

// The cart's lines as tiles, in cart order. Only the lines on screen have a tile: a tile is
// made or taken from the spare ones as its line scrolls into view, and let go when it leaves,
// so a cart of hundreds of lines costs a screenful of widgets. Each line's height is known
// before it has a tile (all lines without a remark share one; a remark is measured).
class PosCartView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit PosCartView(PosCartModel* model, QWidget* parent = nullptr);
    // The urge button shows only while stored orders are loaded.
    void setShowUrge(bool show);
    // The tile of a line on screen; nullptr for a line scrolled out of view.
    PosLineTile* tile(int row) const;
    int tileCount() const { return int(m_shown.size()); }
    // Scrolls the least needed to show the whole line.
    void scrollToRow(int row);
    // Where the line sits in the whole list, as if every line had a tile.
    QRect rowRect(int row) const;

signals:
    void minusClicked(quint64 key);
    void plusClicked(quint64 key);
    void quantityClicked(quint64 key);
    void urgeClicked(quint64 key);
    void remarkClicked(quint64 key);
    void removeClicked(quint64 key);
    void tileClicked(quint64 key);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void shiftRows(int from, int by);
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last);
    void modelReset();
    int tileWidth() const;
    int measure(int row);
    void remeasureAll();
    void relayout();
    void placeTiles();
    PosLineTile* takeTile();
    void letGo(PosLineTile* tile);

    PosCartModel* m_model;
    QList<int> m_heights; // per row, at the width below
    QList<int> m_tops; // per row, in the whole list
    int m_contentHeight = 0;
    int m_measuredWidth = -1;
    int m_plainHeight = -1; // a line without a remark
    PosLineTile* m_measure = nullptr;
    QHash<int, PosLineTile*> m_shown; // by the row shown
    QList<PosLineTile*> m_spare;
    bool m_showUrge = false;
};
