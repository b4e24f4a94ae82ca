#pragma once

#include "core/utils/record.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

// The kitchen display's model without widgets: the queue read from the data client split
// into cards (one per order and kitchen station), their order, and the texts and colours a
// card shows.

// One dish line on a card.
struct KitchenItem {
    qint64 id = 0;
    QString dishName;
    double quantity = 0;
    QString remark;
    QString status; // normalised
    bool isUrgent = false;
    QString specName;
    QDateTime createdAt; // when the line was ordered; the order's time for a line without one
};

// The lines of one order that belong to one station.
struct KitchenOrder {
    qint64 orderId = 0;
    QString orderNo;
    QString tableName;
    QDateTime createdAt;
    QString station;
    QList<KitchenItem> items;

    bool isUrgent() const;
};

// A rushed line met by a load, with what an announcement names.
struct KitchenUrgentLine {
    qint64 itemId = 0;
    QString tableName;
    QString dishName;
};

using KitchenStationMap = QList<std::pair<QString, QList<KitchenOrder>>>; // insertion-ordered

// One order's part of a board: its cards, each with its station, in the order the order's
// lines first name them, and its rushed lines.
struct KitchenOrderCards {
    qint64 orderId = 0;
    KitchenOrder order; // the order's own fields, no station and no lines
    QList<KitchenOrder> cards;
    QList<KitchenUrgentLine> urgentLines;
};

struct KitchenBoard {
    KitchenStationMap stations; // the four standard stations first, then others as met
    QList<KitchenUrgentLine> urgentLines; // every line with is_urgent 1, whatever its status
};

namespace KitchenModel
{

inline const QStringList kStandardStations { QStringLiteral("热菜间"), QStringLiteral("凉菜间"),
    QStringLiteral("面点间"), QStringLiteral("酒水间") };

inline constexpr QRgb kGreen = 0xFF2E7D32;
inline constexpr QRgb kOrange = 0xFFF57C00;
inline constexpr QRgb kRed = 0xFFD32F2F;
inline constexpr QRgb kBlue = 0xFF1976D2;
inline constexpr QRgb kAccent = 0xFFC41E3A;

QString mapStatus(const QVariant& status);
QString mapStation(const QVariant& station);

// Builds the board from KitchenOrderView records. Throws AppError when a record breaks the
// type rules (an id or quantity that is no number, an is_urgent that is no integer).
KitchenBoard build(const RecordList& queue, const QDateTime& now);

// Builds the board from the queue's values one order and one line at a time, by the rules of
// build(): what a station reads from its own file goes straight to the cards, with no record
// made of every order and line on the way. Missing texts read as empty, a missing is_urgent as
// 0. Throws AppError as build() does.
class BoardBuilder
{
public:
    explicit BoardBuilder(const QDateTime& now);
    // The next order of the queue (newest first); answers its number for addLine.
    int addOrder(const QVariant& id, const QVariant& orderNo, const QVariant& tableName,
        const QVariant& createdAt, const QString& idKey = QStringLiteral("order_id"));
    // An order already read, with its fields as they were read then.
    int addOrder(const KitchenOrder& order);
    // A line of order `order`, in the line order of that order.
    void addLine(int order, const QVariant& id, const QVariant& dishName, const QVariant& quantity,
        const QVariant& remark, const QVariant& specName, const QVariant& status, const QVariant& station,
        const QVariant& isUrgent, const QVariant& createdAt);
    KitchenBoard finish();
    // Each order's part, in the order added. Empties the builder, as finish() does.
    QList<KitchenOrderCards> finishOrders();
    // The board of the orders' parts, given in queue order: what finish() makes of them.
    static KitchenBoard assemble(const QList<const KitchenOrderCards*>& orders);
    // Adds `later`'s cards and rushed lines (lines of the same order with higher ids) to `part`.
    static void extend(KitchenOrderCards& part, const KitchenOrderCards& later);

private:
    QDateTime timeOf(const QVariant& v, const QDateTime& fallback);

    struct Pending {
        KitchenOrder base;
        QList<std::pair<QString, KitchenItem>> lines; // station, line
    };
    QDateTime m_now;
    QList<Pending> m_orders;
    QHash<QString, QDateTime> m_times; // lines of one request share their time: parsed once
};

// Urgent cards first, then the older first.
void sortCards(QList<KitchenOrder>& cards);
// The "全部" view: every station's cards in map order, one card per order (its first station).
QList<KitchenOrder> allStationsView(const KitchenStationMap& stations);
// The "全部" view's number of cards and of their lines, without building it.
std::pair<qint64, qint64> allStationsCounts(const KitchenStationMap& stations);
// A sum over the "全部" view's cards of their order, table name and lines, whatever their order:
// two boards that show the same differ in it only by chance.
quint64 allStationsDigest(const KitchenStationMap& stations);
// The table name of an order as the cards show it (a later card with an order number wins
// over one without); "" when no card holds the order.
QString tableNameOf(const KitchenStationMap& stations, qint64 orderId);

QString elapsedText(const QDateTime& createdAt, const QDateTime& now);
QColor timeColor(const QDateTime& createdAt, const QDateTime& now);
QString quantityText(double quantity); // "x2", "x1.5"

// Grid of the views: columns and the card's width-to-height ratio for the space available.
struct GridShape {
    int columns = 2;
    double aspect = 1.0;
};
GridShape gridShape(int width, int height);

} // namespace KitchenModel
