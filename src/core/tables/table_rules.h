#pragma once

#include "core/orders/order_draft.h"
#include "core/utils/record.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The floor plan's rules, free of widgets: how a table record reads, which actions a table
// offers to a role, the order that opening a table books, the ordering address of its QR
// code, and the whole numbers typed into the table and area dialogs.
namespace TableRules
{

inline const QString kFree = QStringLiteral("空闲");
inline const QString kDining = QStringLiteral("用餐中");
inline const QString kMerged = QStringLiteral("已合并");
inline const QString kLockedStatus = QStringLiteral("已锁定");

// The status as the screen shows it: the stored text, 空闲 when missing.
QString statusOf(const Record& table);
// The capacity truncated to a whole number, 4 when missing.
int capacityOf(const Record& table);
bool isLocked(const Record& table);
qint64 idOf(const Record& record);
QString nameOf(const Record& record); // "" when missing
// ARGB colour of a status (icon, name, label, frame, tint).
quint32 statusColor(const QString& status);

// Entries of the action sheet, in the sheet's order.
enum class Action { Open, AddDishes, Checkout, Switch, Unmerge, Qr, Lock, Cancel };
// What the sheet offers for a table to a role holding these rights. Opening, switching,
// unmerging and locking need table_manage; adding dishes needs pos, and checkout order_pay
// besides.
QList<Action> actionsFor(const Record& table, bool mayManage, bool mayOrder, bool mayPay);
// Why a table cannot be opened ("桌台不存在" for an empty record, locked, not free); empty
// when it can.
QString openRefusal(const Record& table);
// Why a table that holds an open order is not opened for a new party: it names the order
// ("该桌还有未结账的订单 OV…，请先到收银台结账").
QString openOrderRefusal(const QString& orderNo);
// The open order among a table's unpaid orders (as GET /api/order?table_id= lists them):
// the first neither 已完成 nor 已取消, an order without a status counting as open; empty
// when none.
Record openOrderAmong(const RecordList& unpaidOrders);
// An opening refused by openRefusal on either road means the floor plan shown was behind the
// file: that refusal with the table's name in place of the word 桌台 ("8号桌 不是空闲状态");
// an opening refused for an open order, its words as they stand; empty for any other failure.
QString staleOpenRefusal(const QString& tableName, const QString& error);

// The four counts of the summary bar over every table, by the stored status text.
struct Counts {
    int all = 0, free = 0, dining = 0, merged = 0;
};
Counts countsOf(const RecordList& tables);

// The tables of an area (all when none), in the same order.
RecordList inArea(const RecordList& tables, std::optional<qint64> areaId);
int countInArea(const RecordList& tables, qint64 areaId);
// Free tables other than the one given, in list order.
RecordList switchCandidates(const RecordList& tables, qint64 fromId);
// Merge mode picks 空闲 and 用餐中 tables only.
bool mayPickForMerge(const Record& table);

// The order that opening a table for `guests` books for the must-order dishes: a portion of
// each per guest at the dish's price, served at once (nothing to cook). The order service
// draws its number.
OrderDraft openingOrder(const Record& table, int guests, const RecordList& mustOrderDishes);

// A whole number typed by staff: C locale, surrounding blanks ignored, within 32 bits.
// "nan", "1e3", "4.0" and "99999999999" are not whole numbers.
std::optional<int> parseWholeNumber(const QString& text);

// The base of the table ordering address: the public address when set; on a client station
// the scheme, host and port of the main station's address; else http://<LAN address>:8080.
QString qrBase(const QString& publicUrl, bool clientMode, const QString& serverUrl, const QString& localIp);
QString orderingAddress(const QString& base, qint64 tableId);
// A base whose host is a private IPv4 literal (192.168., 10., 172.): guests must join the Wi-Fi.
bool isLanBase(const QString& base);

} // namespace TableRules
