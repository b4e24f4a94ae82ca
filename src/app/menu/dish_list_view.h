#pragma once

#include "core/utils/record.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

// The dish list of the menu screen as a model and a painted card per row, so thousands of
// dishes cost one row each, not a dozen widgets each.
class DishListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        RecordRole = Qt::UserRole + 1,
        IdRole,
        ThumbStateRole, // "placeholder", "icon", "picture" or "pending"
        BusyRole, // a write on this dish is running
    };
    static constexpr int kThumb = 56;

    explicit DishListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setDishes(RecordList dishes);
    const Record& record(int row) const { return m_dishes.at(row); }
    int rowOf(qint64 id) const;
    QList<qint64> ids() const;
    void setBusy(qint64 id, bool busy);
    bool isBusy(qint64 id) const { return m_busy.contains(id); }

    // The thumbnail of a row: a picture decoded earlier, a placeholder, or an empty pixmap
    // while its picture waits for its turn (asking queues it).
    QPixmap thumbnail(int row) const;
    QString thumbState(int row) const;
    int pendingThumbnails() const { return m_queue.size(); }

private:
    struct Thumb {
        QString path; // resolved picture path; "" = placeholder of the category
        bool resolved = false;
    };
    const QString& pathOf(int row) const;
    QString cacheKey(const QString& path) const;
    void schedule() const;
    void decodeNext();

    RecordList m_dishes;
    QSet<qint64> m_busy;
    mutable std::vector<Thumb> m_thumbs;
    mutable QHash<QString, QString> m_keys; // path -> path|mtime, read once per load
    mutable QStringList m_queue; // newest request first: what came into view last
    mutable QSet<QString> m_queued;
    mutable bool m_scheduled = false;
};

// Paints a dish card and turns presses on it into actions.
class DishCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum Part { Card, Available, SoldOut, Edit, Delete };
    static constexpr int kHeight = 92;

    // What a card shows, from its record.
    struct Look {
        QString name;
        QString meta; // category | station
        QString price; // ¥price / unit
        QStringList badges; // "必点", "沽清"
        QString soldOutTip; // 标记沽清 / 取消沽清
        bool available = true;
        bool soldOut = false;
        QColor nameColor;
    };
    static Look look(const Record& dish);
    static QColor badgeColor(const QString& badge);
    static QFont nameFont(const QFont& base, bool soldOut);
    // Where a part of the card lies within the row's rectangle.
    static QRect partRect(const QRect& row, Part part);
    static Part partAt(const QRect& row, const QPoint& pos);

    explicit DishCardDelegate(DishListModel* model, QObject* parent = nullptr);

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

signals:
    void pressed(qint64 dishId, DishCardDelegate::Part part);

private:
    DishListModel* m_model;
};

// The placeholder picture of a category (the "热菜" one outside the table).
QString dishPlaceholderFor(const QString& category);
